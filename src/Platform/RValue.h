// The script value RValue: a 16-byte tagged value with reference-counted strings, arrays and objects,
// the shared string record, the counted copy and the release, and the conversions and text forms.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class CScriptArray;
class CScriptObject;
class IBuffer;

// Kinds held in the low 24 bits of the kind word. Every test masks with KIND_MASK.
enum RValueKind : uint32_t {
    KIND_REAL = 0,
    KIND_STRING = 1,
    KIND_ARRAY = 2,
    KIND_PTR = 3,
    KIND_VEC3 = 4,
    KIND_UNDEFINED = 5,
    KIND_OBJECT = 6,
    KIND_INT32 = 7,
    KIND_VEC4 = 8,
    KIND_VEC44 = 9,
    KIND_INT64 = 10,
    KIND_ACCESSOR = 11,
    KIND_NULL = 12,
    KIND_BOOL = 13,
    KIND_ITERATOR = 14,
    KIND_REF = 15,
    KIND_UNSET = 0x00FFFFFF,
};

constexpr uint32_t KIND_MASK = 0x00FFFFFF;
// Kinds that hold counted references: string, array, object.
constexpr uint32_t KIND_COUNTED_MASK = 0x46;

// Flags word. Object members carry their property attributes; a pointer value may own its object.
constexpr uint32_t RVALUE_ATTR_ENUMERABLE = 1;
constexpr uint32_t RVALUE_ATTR_CONFIGURABLE = 2;
constexpr uint32_t RVALUE_ATTR_WRITABLE = 4;
constexpr uint32_t RVALUE_FLAG_OWNED = 8;

// High word of an instance reference's payload; the low word is the instance id (-1 for none).
constexpr uint64_t RVALUE_REF_TAG = 0x7FF8000000000000ull;

// Reference-counted, immutable text shared by string values. 16 bytes.
// The count is atomic: the main thread raises it without a lock while the collector thread lowers it.
struct SharedString {
    const char* text;
    std::atomic<int32_t> refCount;
    int32_t length;  // byte length when stored; bit 31 set: the text is not owned by the record
};
constexpr int32_t SHAREDSTRING_NOT_OWNED = INT32_MIN;
static_assert(sizeof(SharedString) == 16, "SharedString is 16 bytes");

// A native object owned by a pointer value (flag RVALUE_FLAG_OWNED) is deleted through this base.
class RValueOwned {
public:
    virtual ~RValueOwned() = default;
};

struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
        SharedString* pString;
        CScriptArray* pArray;
        CScriptObject* pObj;
    };
    uint32_t flags;
    uint32_t kind;

    uint32_t Kind() const { return kind & KIND_MASK; }
};
static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");

inline bool RValue_IsCountedKind(uint32_t kind) {
    uint32_t k = kind & KIND_MASK;
    return k < 32 && ((1u << k) & KIND_COUNTED_MASK) != 0;
}
inline bool RValue_IsCounted(const RValue* v) { return RValue_IsCountedKind(v->kind); }

// ---- Names ----
// The printed name of the value's kind ("number", "string", ..., "method" for a method object, else "unknown").
const char* RValue_KindName(const RValue* v);
// The printed name of a bare kind number (object values print "struct").
const char* RValue_KindNameOf(uint32_t kind);

// ---- Copy and release ----
// Counted copy: releases a counted destination, copies flags and kind, takes a reference for counted kinds.
// A copy of an owning pointer value does not own: ownership stays with the source alone.
void RValue_Copy(RValue* dest, const RValue* src);
// The counted half of the copy for a counted source; the caller has copied flags and kind already.
void RValue_CopyRef(RValue* dest, const RValue* src);
// Release: drops the reference a counted value holds, deletes an owned native object. Kind word unchanged.
void RValue_Free(RValue* v);
// Release and make the slot undefined (flags 0).
void RValue_Clear(RValue* v);

// ---- Strings ----
void RValue_SetString(RValue* v, const char* text);        // release old; new record with a copy of text
void RValue_InitString(RValue* v, const char* text);       // same for an empty slot: no release, flags kept
void RValue_InitStaticString(RValue* v, const char* text); // record refers to text without copying it
void RValue_SetSharedString(RValue* v, SharedString* record);  // release old; share the record (+1)
// The value's text, or null when it is not a string or has no text.
const char* RValue_GetText(const RValue* v);

SharedString* SharedString_New(const char* text);  // record with a copy of text, refCount 1
void SharedString_AddRef(SharedString* record);
void SharedString_Release(SharedString* record);
// The lock named "MemoryManagerMutex" kept for callers that must hold record counts still across
// several steps; single increments and decrements are atomic and do not need it.
void SharedString_Lock();
void SharedString_Unlock();

char* String_Duplicate(const char* text);  // new memory-manager block; null stays null
void VM_Free(void* block);
size_t StrNLen(const char* buffer, size_t maximum);

// ---- Plain constructors (each releases the slot's old counted payload and sets flags 0) ----
inline void RValue_SetKindPayload(RValue* v, uint32_t kind, int64_t bits) {
    if (RValue_IsCounted(v) || v->Kind() == KIND_PTR) RValue_Free(v);
    v->v64 = bits;
    v->flags = 0;
    v->kind = kind;
}
inline void RValue_SetReal(RValue* v, double d) {
    RValue_SetKindPayload(v, KIND_REAL, 0);
    v->val = d;
}
inline void RValue_SetBool(RValue* v, bool b) {
    RValue_SetKindPayload(v, KIND_BOOL, 0);
    v->val = b ? 1.0 : 0.0;
}
inline void RValue_SetInt32(RValue* v, int32_t i) {
    RValue_SetKindPayload(v, KIND_INT32, 0);
    v->v32 = i;
}
inline void RValue_SetInt64(RValue* v, int64_t i) { RValue_SetKindPayload(v, KIND_INT64, i); }
inline void RValue_SetUndefined(RValue* v) { RValue_SetKindPayload(v, KIND_UNDEFINED, 0); }
inline void RValue_SetNull(RValue* v) { RValue_SetKindPayload(v, KIND_NULL, 0); }
inline void RValue_SetUnset(RValue* v) { RValue_SetKindPayload(v, KIND_UNSET, 0); }
inline void RValue_SetRef(RValue* v, int32_t instanceId) {
    RValue_SetKindPayload(v, KIND_REF, (int64_t)(RVALUE_REF_TAG | (uint32_t)instanceId));
}
// A pointer value; owned: the value deletes the object (through RValueOwned) when released.
void RValue_SetPtr(RValue* v, void* p);
void RValue_SetOwnedPtr(RValue* v, RValueOwned* p);
// An array value that takes over a reference the caller already holds (a new array's first count).
void RValue_SetArrayAdopt(RValue* v, CScriptArray* array);
// An object value; passes the write barrier with the top of the GC root stack as container.
void RValue_SetObject(RValue* v, CScriptObject* object);
// A new plain struct / method object in a slot that holds nothing (no release, flags unchanged).
void RValue_NewStruct(RValue* v);
void RValue_NewMethodObject(RValue* v);

// ---- Services of the script-object module used by the copy and the release ----
// Defined by the object model (ScriptArray.cpp, GC.cpp, ObjectSeams.cpp).
void ScriptArray_IncRef(CScriptArray* array);
int32_t ScriptArray_DecRef(CScriptArray* array);
void ScriptArray_SetOwnerIfUnset(CScriptArray* array);
CScriptObject* ScriptArray_AsObject(CScriptArray* array);
void GC_WriteBarrier(CScriptObject* container, CScriptObject* object);
CScriptObject* GC_TopRoot();
bool JS_IsMethodObject(CScriptObject* object);

// ---- Conversions ----
int32_t RValue_ToInt32(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
double RValue_ToReal(const RValue* v);
bool RValue_ToBool(const RValue* v);
intptr_t RValue_ToPointer(const RValue* v);
uint64_t RValue_Hash(const RValue* v);  // callers keep the low 32 bits

bool String_ToReal(const char* text, double* out);
bool String_ToInt32(const char* text, int32_t* out);
bool String_ToInt64(const char* text, int64_t* out);
bool String_ParseBool(const char* text, bool* out);
double String_ToRealChecked(const char* text, int report, bool* failed);
bool String_ToBoolChecked(const char* text, int report, bool* failed);
int64_t String_ToInt64Checked(const char* text, int report, bool* failed);

// ---- Text ----
// Appends the value's text to a growing memory-manager buffer; *pos always sits at the terminating NUL.
// Arrays and structs nested more than RVALUE_TEXT_NESTING_MAX deep raise a script error.
constexpr int32_t RVALUE_TEXT_NESTING_MAX = 512;
void RValue_AppendText(char** pos, char** buffer, int32_t* capacity, const RValue* v);
// Appends a value's text as an element of a container being printed (a string is quoted).
void RValue_AppendElementText(char** pos, char** buffer, int32_t* capacity, const RValue* v);
// Appends text as it is.
void RValue_AppendRaw(char** pos, char** buffer, int32_t* capacity, const char* text);
int32_t VisitedSet_Insert(const void* container);
void VisitedSet_RemoveAt(int32_t index, const void* container);
bool VisitedSet_Contains(const void* container);
char* IntToStringBase(int32_t value, char* buffer, int32_t base);
char* VM_IntToText(int32_t value, char* buffer, int32_t base);
char* DoubleToShortestString(char* buffer, double value, int32_t precision, int32_t size);

// ---- Serialisation (saved games) ----
// Appends the value's byte form at the buffer's position: the kind word, then a body by kind.
void RValue_Serialise(const RValue* v, IBuffer* buffer);
// Reads one value at the buffer's position into a slot that holds nothing; its flags are kept.
void RValue_Deserialise(RValue* v, IBuffer* buffer);
