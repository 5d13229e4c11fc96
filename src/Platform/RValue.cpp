// The value core: kind names, the counted copy and the release, and the shared string records.
#include "Platform/RValue.h"
#include "Platform/SharedStringRecord.h"
#include <cstring>
#include <new>
#include "Platform/GC_Barrier.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// ---- Names ----

static const char* const s_kindNames[] = {
    "number", "string", "array", "ptr",  "vec3", "undefined", "struct",   "int32",
    "vec4",   "vec44",  "int64", "accessor", "null", "bool",  "iterator", "ref",
};

// The masked kind is the index into the name table, so the table's order must follow the kind
// values: 2 gives "array". A value past its 16 entries gives "unknown".
const char* RValue_KindNameOf(uint32_t kind) {
    uint32_t k = kind & KIND_MASK;
    return k < sizeof s_kindNames / sizeof s_kindNames[0] ? s_kindNames[k] : "unknown";
}

// Methods are stored under the same kind as structs, so the table alone would call them "struct";
// the object itself has to be asked.
const char* RValue_KindName(const RValue* v) {
    if (v->Kind() == KIND_OBJECT && v->pObj && JS_IsMethodObject(v->pObj)) return "method";
    return RValue_KindNameOf(v->kind);
}

// ---- Copy and release ----

void RValue_CopyRef(RValue* dest, const RValue* src) {
    // Fills in the payload alone and takes the new reference. The caller must already have
    // released what dest held and set its flags and kind, as RValue_Copy does.
    switch (src->Kind()) {
    case KIND_STRING:
        dest->pString = src->pString;
        if (dest->pString) SharedString_AddRef(dest->pString);
        break;
    case KIND_OBJECT:
        // Objects carry no count here; the collector learns of the new reference through the write
        // barrier.
        dest->pObj = src->pObj;
        GC_WriteBarrierTop(dest->pObj);
        break;
    case KIND_ARRAY:
        dest->pArray = src->pArray;
        if (dest->pArray) {
            ScriptArray_IncRef(dest->pArray);
            ScriptArray_SetOwnerIfUnset(dest->pArray);
            GC_WriteBarrierTop(ScriptArray_AsObject(dest->pArray));
        }
        break;
    default:
        dest->v64 = src->v64;
        break;
    }
}

// What a slot must give up before it is overwritten: counted references and an owned native object.
static inline void ReleaseHeld(RValue* v) {
    if (RValue_IsCounted(v) || (v->Kind() == KIND_PTR && (v->flags & RVALUE_FLAG_OWNED))) RValue_Free(v);
}

void RValue_Copy(RValue* dest, const RValue* src) {
    // Without this test a self-copy would release the value first and then read what may have been
    // its last reference.
    if (dest == src) return;
    ReleaseHeld(dest);
    dest->flags = src->flags;
    dest->kind = src->kind;
    if (RValue_IsCounted(src)) {
        RValue_CopyRef(dest, src);
    } else {
        dest->v64 = src->v64;
        // Only one value may own a native object, or it would be deleted once per copy.
        if (src->Kind() == KIND_PTR) dest->flags &= ~RVALUE_FLAG_OWNED;
    }
}

// What remains differs by kind: a string slot stays a string with a null record, an array slot
// becomes undefined, and a pointer slot keeps its address but loses ownership. Other kinds,
// objects among them, are left untouched. Use RValue_Clear when the slot must end up undefined.
void RValue_Free(RValue* v) {
    switch (v->Kind()) {
    case KIND_STRING:
        if (v->pString) SharedString_Release(v->pString);
        v->pString = nullptr;
        break;
    case KIND_ARRAY:
        if (v->pArray) {
            ScriptArray_DecRef(v->pArray);
            ScriptArray_SetOwnerIfUnset(v->pArray);
        }
        // A second release (an error raised before the slot is set again) counts nothing, and a
        // reader of the released slot finds no array rather than one it holds no count on.
        v->pArray = nullptr;
        v->kind = KIND_UNDEFINED;
        break;
    case KIND_PTR:
        if ((v->flags & RVALUE_FLAG_OWNED) && v->ptr) {
            delete static_cast<RValueOwned*>(v->ptr);
            v->flags &= ~RVALUE_FLAG_OWNED;  // a second release must not delete again
        }
        break;
    default:
        break;
    }
}

void RValue_Clear(RValue* v) {
    ReleaseHeld(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
}

// The cleared flags mean the slot only borrows p and will not delete it. Since the old content is
// released first, p must not be an object this slot already owns.
void RValue_SetPtr(RValue* v, void* p) {
    ReleaseHeld(v);
    v->ptr = p;
    v->flags = 0;
    v->kind = KIND_PTR;
}

void RValue_SetOwnedPtr(RValue* v, RValueOwned* p) {
    RValue_SetPtr(v, p);
    // Set last, because RValue_SetPtr clears the flags. From here on releasing the slot deletes p.
    v->flags = RVALUE_FLAG_OWNED;
}

// Takes over the count the caller holds, so none is added and the caller must not release it
// afterwards.
void RValue_SetArrayAdopt(RValue* v, CScriptArray* array) {
    ReleaseHeld(v);
    v->pArray = array;
    v->flags = 0;
    v->kind = KIND_ARRAY;
}

void RValue_SetObject(RValue* v, CScriptObject* object) {
    ReleaseHeld(v);
    v->pObj = object;
    v->flags = 0;
    v->kind = KIND_OBJECT;
    GC_WriteBarrierTop(object);
}

// ---- Shared strings ----

char* String_Duplicate(const char* text) {
    // A null text stays null, unlike "", which gives a new one-byte block.
    if (!text) return nullptr;
    size_t length = strlen(text);
    int previous = MemoryManager_PushContext("string copy");
    char* copy = static_cast<char*>(MM_Alloc(length + 1));
    MemoryManager_PopContext(previous);
    if (copy) memcpy(copy, text, length + 1);
    return copy;
}

void VM_Free(void* block) { MemoryManager::Free(block); }

size_t StrNLen(const char* buffer, size_t maximum) {
    // Looks at no byte past maximum, so the buffer need not end with a zero: "abc" gives 3 with a
    // maximum of 8, and 2 with a maximum of 2.
    const void* zero = memchr(buffer, 0, maximum);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - buffer) : maximum;
}

SharedString* SharedString_NewJoined(const char* a, size_t la, const char* b, size_t lb) {
    // Written as a subtraction so the sum cannot wrap before it is checked. If la is 3 below the
    // limit, an lb of 4 is refused and 3 is accepted.
    if (la > SHAREDSTRING_MAX_LENGTH || lb > SHAREDSTRING_MAX_LENGTH - la) return nullptr;
    char* text = static_cast<char*>(MM_Alloc(la + lb + 1));
    if (!text) return nullptr;  // the out-of-memory report has been made
    SharedString* record = new (std::nothrow) SharedString;
    if (!record) {
        MM_Free(text);
        return nullptr;
    }
    // A part of length 0 may come with a null pointer, as SharedString_New passes for b, and
    // memcpy must not be given one.
    if (la) memcpy(text, a, la);
    if (lb) memcpy(text + la, b, lb);
    text[la + lb] = 0;
    record->text = text;
    // The caller owns this first count. Relaxed order is enough because no other thread can know
    // the record yet.
    record->refCount.store(1, std::memory_order_relaxed);
    record->length = static_cast<int32_t>(la + lb);
    return record;
}

SharedString* SharedString_New(const char* text) {
    // A null text still gets a counted record, with null text and length 0, so it stays distinct
    // from an empty string.
    if (!text) {
        SharedString* record = new (std::nothrow) SharedString;
        if (!record) return nullptr;
        record->text = nullptr;
        record->refCount.store(1, std::memory_order_relaxed);
        record->length = 0;
        return record;
    }
    int previous = MemoryManager_PushContext("string copy");
    SharedString* record = SharedString_NewJoined(text, strlen(text), nullptr, 0);
    MemoryManager_PopContext(previous);
    return record;
}

// Relaxed order is enough: the caller already has a reference, so the record cannot disappear
// meanwhile.
void SharedString_AddRef(SharedString* record) { record->refCount.fetch_add(1, std::memory_order_relaxed); }

void SharedString_Release(SharedString* record) {
    // fetch_sub returns the count before the decrease: 2 means another holder remains, 1 means
    // this was the last. The acquire and release order makes the other holders' earlier work on
    // the record visible before it is deleted.
    if (record->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The flag sits inside the length field and marks text the record merely points to, as
    // RValue_InitStaticString sets up. Such text is left alone and just the record goes.
    if (!(record->length & SHAREDSTRING_NOT_OWNED)) MM_Free(const_cast<char*>(record->text));
    record->text = nullptr;
    record->length = 0;
    delete record;
}

static Mutex& SharedStringMutex() {
    // Never destroyed: strings are still released by exit handlers (the sound device closing).
    static Mutex* mutex = new Mutex("MemoryManagerMutex");
    return *mutex;
}
void SharedString_Lock() { SharedStringMutex().Lock(); }
void SharedString_Unlock() { SharedStringMutex().Unlock(); }

// For a slot that holds nothing yet: the old content is not released and the flags are not
// written. If no record can be made, the slot stays as it was.
void RValue_InitString(RValue* v, const char* text) {
    SharedString* record = SharedString_New(text);
    if (!record) return;
    v->pString = record;
    v->kind = KIND_STRING;
}

void RValue_SetString(RValue* v, const char* text) {
    // The old string goes before the new text is copied, so text must not point into a string that
    // only this slot keeps alive. Resetting the slot first leaves it undefined if the copy fails.
    ReleaseHeld(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
    RValue_InitString(v, text);
}

// Does not copy the text, which must outlive every value sharing the record; a literal does. Like
// RValue_InitString, it releases nothing the slot held.
void RValue_InitStaticString(RValue* v, const char* text) {
    SharedString* record = new SharedString;
    record->text = text;
    record->refCount.store(1, std::memory_order_relaxed);
    record->length = text ? (static_cast<int32_t>(strlen(text)) | SHAREDSTRING_NOT_OWNED) : 0;
    v->pString = record;
    v->kind = KIND_STRING;
}

// Adds a count of its own, so the caller keeps the one it has, unlike RValue_SetArrayAdopt. A null
// record gives a string value without text.
void RValue_SetSharedString(RValue* v, SharedString* record) {
    ReleaseHeld(v);
    v->flags = 0;
    v->kind = KIND_STRING;
    v->pString = record;
    if (record) SharedString_AddRef(record);
}

// The text is borrowed and lasts only while some reference to the record remains. Null means
// either another kind or a string without text.
const char* RValue_GetText(const RValue* v) {
    return v->Kind() == KIND_STRING && v->pString ? v->pString->text : nullptr;
}

