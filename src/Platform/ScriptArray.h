// CScriptArray, the script array: a collected object holding a vector of values (with room to grow),
// shared by reference count and copied on a write by another owner; its element operations.
#pragma once
#include "Platform/ScriptObject.h"
#include <cstring>

constexpr int32_t ARRAY_NO_INDEX = INT32_MIN;     // "no index given"
constexpr int32_t ARRAY_ALL_ELEMENTS = 0x7FFFFFFF;  // Clone count meaning the source's length
// The longest array (2 GiB of elements, as a grid's cells): a longer one is refused with an error the
// game can catch, before any of it is committed.
constexpr int64_t ARRAY_MAX_LENGTH = int64_t(1) << 27;
constexpr uint8_t ARRAY_FLAG_IMMUTABLE = 0x1;

class CScriptArray : public CScriptObject {
public:
    int32_t refCount;
    uint8_t arrayFlags;
    RValue* elements;
    int64_t owner;  // the array owner current when it was first stored; 0 until then
    int32_t length;
    int32_t capacity;  // elements the vector has room for (length and more; the rest is not in use)

    CScriptArray();
    ~CScriptArray() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;

    static CScriptArray* New();
    // A new array owned by `owner` with `count` elements copied from `start`; the source loses one reference.
    static CScriptArray* Clone(CScriptArray* source, int64_t owner, int32_t start, int32_t count);

    void IncRef() { ++refCount; }
    int32_t DecRef() { return --refCount; }
    // The current array owner becomes the owner of an array that has none (inline: element reads
    // of an array whose owner stays unset call it on every read).
    inline void SetOwnerIfUnset();
    int32_t GetLength() const { return length; }
    RValue* GetElement(int32_t i) { return &elements[i]; }
    // Resizes the array to `newLength` elements; new elements are the real 0. False for a negative
    // length; a length past ARRAY_MAX_LENGTH raises (as memory that is not there does), leaving the
    // array as it was.
    bool Resize(int64_t newLength);
    // Resize(length + 1), the growth of an array stored an element past its end: inline while the
    // vector has room (the element is zeroed and taken, as Resize would without moving anything).
    inline bool GrowByOne();
    // Grows the array by one and stores a counted copy of the value at the end (the value may be one
    // of this array's own elements). False when the array cannot grow.
    bool PushBack(const RValue* value);
    // Releases members and elements and empties the vector, leaving the object itself allocated.
    void ReleaseContents(GCDeferredContext* context);
};

// The array-index error record, read by the interpreter and the array built-ins to report a bad index.
struct ArrayIndexError {
    uint8_t pending;
    int32_t index;
    int32_t secondIndex;
    int32_t length;
    int32_t extra;
};

// Interpreter state the array operations read. The interpreter keeps the owner equal to the running
// self (as an integer), sets the container around member and global accesses and the copy-on-write
// flag from the game's options.
extern int64_t g_CurrentArrayOwner;
extern bool g_fArrayCopyOnWrite;
extern CScriptArray* g_pLastWrittenArray;
// The array break sub-code -8 saves and -9 gives back as the last written array.
extern CScriptArray* g_pSavedArray;
extern CScriptObject* g_pCurrentContainer;
extern ArrayIndexError g_ArrayIndexError;

inline void CScriptArray::SetOwnerIfUnset() {
    if (owner == 0) owner = g_CurrentArrayOwner;
}

inline bool CScriptArray::GrowByOne() {
    // Resize keeps the room it has unless the new length falls below a quarter of it.
    if (length < capacity && length + 1 >= capacity / 4) {
        std::memset(static_cast<void*>(elements + length), 0, sizeof(RValue));
        ++length;
        return true;
    }
    return Resize(int64_t(length) + 1);
}

// A reference to one element of an array (a pointer value, kind 3, flags 0): what a write access
// and a nested-store preparation leave for the store that follows. It names the array by its
// object-table slot and the element by its index, never by the element's address, so that an array
// grown, shrunk or freed meanwhile (a callback between the preparation and the store) is looked up
// again, not written through a stale address. The payload is odd: it is never an object's address.
void Array_MakeElementRef(RValue* out, CScriptArray* array, int32_t index);
bool Array_IsElementRef(const RValue* value);
// The element a reference names, with its array (and index); null when the value is not a
// reference, the array is gone, or it no longer has that element.
RValue* Array_ElementOfRef(const RValue* value, CScriptArray** array = nullptr, int32_t* index = nullptr);

// variable[index] for a read, or for a write into a nested index. 1 on success, 0 on a bad index.
int Array_GetElement(RValue* result, RValue* variable, CScriptObject* self, int32_t index, bool write, bool grow);
void Array_SetValue(RValue* arrayValue, const RValue* value, CScriptObject* self, int32_t index);
// Assigns to a variable, whole (ARRAY_NO_INDEX) or at an index, creating or cloning the array as needed.
void RValue_AssignIndexed(RValue* variable, const RValue* value, CScriptObject* self, int32_t index);
RValue* RValue_ArrayElementAddress(RValue* value, int32_t index);
// A new empty array in a slot that holds nothing counted (no release).
CScriptArray* RValue_NewArray(RValue* value);

// Whether an array refuses writes (its immutable flag).
bool ScriptArray_IsImmutable(CScriptArray* array);
