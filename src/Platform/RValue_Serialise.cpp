// The byte form of one script value inside a buffer, as saved games write globals and instance
// members: the kind word, then a body by kind, arrays written element by element.
#include <cstring>
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"

// Nesting beyond this is refused on both sides: a stream of nested one-element arrays would otherwise
// let a corrupt or hostile file exhaust the native stack.
constexpr int32_t kMaxArrayNesting = 1024;

// ---- Writing ----

static void WriteInteger(IBuffer* buffer, int32_t type, int64_t value) {
    BufferEncoded item;
    if (Buffer_EncodeInt64(type, value, item)) buffer->WriteItem(type, item);
}

static void WriteReal(IBuffer* buffer, double value) {
    BufferEncoded item;
    if (Buffer_EncodeNumber(buffer_f64, value, item)) buffer->WriteItem(buffer_f64, item);
}

static void WriteText(IBuffer* buffer, const char* text) {
    static const char kMissing[] = "\x04";  // the buffer's text for a missing string
    BufferEncoded item;
    if (Buffer_EncodeText(buffer_string, text ? text : kMissing, item)) buffer->WriteItem(buffer_string, item);
}

// The arrays being written around the current value, innermost first.
struct ArrayPath {
    CScriptArray* array;
    const ArrayPath* outer;
    int32_t depth;
};

static bool PathContains(const ArrayPath* path, const CScriptArray* array) {
    for (; path; path = path->outer)
        if (path->array == array) return true;
    return false;
}

static void Serialise(const RValue* v, IBuffer* buffer, const ArrayPath* path) {
    WriteInteger(buffer, buffer_u32, v->kind);
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: WriteReal(buffer, v->val); break;
    case KIND_STRING: WriteText(buffer, RValue_GetText(v)); break;
    case KIND_ARRAY: {
        CScriptArray* array = v->pArray;
        int32_t depth = path ? path->depth + 1 : 1;
        if (array && PathContains(path, array)) {
            // An array inside itself has no finite byte form: refuse, and keep the stream readable.
            Error_Report("RValue_Serialise :: array contains itself");
            array = nullptr;
        } else if (array && depth > kMaxArrayNesting) {
            Error_Report("RValue_Serialise :: arrays nested more than %d deep", kMaxArrayNesting);
            array = nullptr;
        }
        int32_t length = array ? ScriptArray_Length(array) : 0;
        WriteInteger(buffer, buffer_s32, length);
        const ArrayPath inner{array, path, depth};
        RValue* elements = array ? ScriptArray_Elements(array) : nullptr;
        for (int32_t i = 0; i < length; ++i) Serialise(&elements[i], buffer, &inner);
        break;
    }
    case KIND_PTR:
    case KIND_INT64:
    case KIND_REF: WriteInteger(buffer, buffer_u64, v->v64); break;
    case KIND_INT32: WriteInteger(buffer, buffer_s32, v->v32); break;
    default: break;  // the kind alone: structs, methods, undefined, null, vectors and the rest
    }
}

void RValue_Serialise(const RValue* v, IBuffer* buffer) { Serialise(v, buffer, nullptr); }

// ---- Reading ----

// A read outside the data gives 0, so a truncated stream ends in zeros rather than stopping.
static int64_t ReadInteger(IBuffer* buffer, int32_t type) {
    BufferItem item;
    if (buffer->ReadItem(type, item) != BUFFER_OK) return 0;
    return item.kind == BufferItem::Real ? static_cast<int64_t>(item.real) : item.integer;
}

static double ReadReal(IBuffer* buffer) {
    BufferItem item;
    if (buffer->ReadItem(buffer_f64, item) != BUFFER_OK) return 0.0;
    return item.kind == BufferItem::Real ? item.real : static_cast<double>(item.integer);
}

static void ReadText(IBuffer* buffer, RValue* v) {
    BufferItem item;
    if (buffer->ReadItem(buffer_string, item) != BUFFER_OK || item.kind != BufferItem::Text || !item.text) {
        RValue_SetString(v, nullptr);
        return;
    }
    // The item may run to the end of the buffer without a terminator.
    char* copy = static_cast<char*>(MM_Alloc(static_cast<size_t>(item.length) + 1));
    if (!copy) {
        RValue_SetString(v, nullptr);
        return;
    }
    memcpy(copy, item.text, static_cast<size_t>(item.length));
    copy[item.length] = '\0';
    const MMOwned<char> ownedCopy(copy);  // freed however the string's making ends (it may raise)
    RValue_SetString(v, copy);
}

// Every element takes at least its 4-byte kind word, so a count above the bytes that are left cannot
// be genuine. A wrapping buffer reads round and round; its size is the bound there.
static bool CountIsPossible(const IBuffer* buffer, int32_t count) {
    if (count < 0) return false;
    int64_t left = buffer->IsWrap() ? buffer->m_size : static_cast<int64_t>(buffer->m_size) - buffer->m_position;
    return static_cast<int64_t>(count) * 4 <= (left < 0 ? 0 : left);
}

static void Deserialise(RValue* v, IBuffer* buffer, int32_t depth) {
    v->v64 = 0;
    v->kind = static_cast<uint32_t>(static_cast<int32_t>(ReadInteger(buffer, buffer_s32)));
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: v->val = ReadReal(buffer); break;
    case KIND_STRING: ReadText(buffer, v); break;
    case KIND_ARRAY: {
        int32_t count = static_cast<int32_t>(ReadInteger(buffer, buffer_s32));
        if (depth >= kMaxArrayNesting) {
            Error_Report("RValue_Deserialise :: arrays nested more than %d deep", kMaxArrayNesting);
            count = 0;
        } else if (!CountIsPossible(buffer, count)) {
            Error_Report("RValue_Deserialise :: invalid array element count %d", count);
            count = 0;
        }
        CScriptArray* array = ScriptArray_NewWithLength(count);
        v->pArray = array;
        if (!array) break;
        if (ScriptArray_Length(array) != count) break;  // no memory for the elements: reported already
        RValue* elements = ScriptArray_Elements(array);
        for (int32_t i = 0; i < count; ++i) Deserialise(&elements[i], buffer, depth + 1);
        break;
    }
    case KIND_PTR:
        // An address from another run (or from a forged file) is never made a pointer again: the
        // body is read past and the value comes back undefined.
        ReadInteger(buffer, buffer_u64);
        v->kind = KIND_UNDEFINED;
        break;
    case KIND_INT64:
    case KIND_REF: v->v64 = ReadInteger(buffer, buffer_u64); break;
    case KIND_INT32: v->v32 = static_cast<int32_t>(ReadInteger(buffer, buffer_s32)); break;
    case KIND_UNDEFINED:
    case KIND_NULL:
    case KIND_UNSET: break;
    default:
        // Structs, methods, vectors, accessors, iterators and unknown kinds hold a pointer in their
        // payload: with none from the file they come back undefined, never as a kind with no object.
        v->kind = KIND_UNDEFINED;
        break;
    }
}

void RValue_Deserialise(RValue* v, IBuffer* buffer) {
    uint32_t flags = v->flags;  // the flags word is not part of the byte form
    Deserialise(v, buffer, 0);
    v->flags = flags;
}
