// CScriptArray and the element operations of the interpreter and the array built-ins: reads, nested
// writes, stores with growth, copy-on-write cloning and the array-index error record.
#include "Platform/ScriptArray.h"

#include <algorithm>

#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray_Results.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"

int64_t g_CurrentArrayOwner = 0;
bool g_fArrayCopyOnWrite = false;
CScriptArray* g_pLastWrittenArray = nullptr;
CScriptArray* g_pSavedArray = nullptr;
CScriptObject* g_pCurrentContainer = nullptr;
ArrayIndexError g_ArrayIndexError = {0, 0, 0, 0, -1};

namespace {

inline void ScriptArraySetRaw(RValue* v, uint32_t kind, int64_t bits) {
    v->v64 = bits;
    v->flags = 0;
    v->kind = kind;
}

// The array whose element vector holds the value, when that is the array last written through
// (a nested store's element); else null.
inline CScriptObject* ElementHolder(const RValue* variable) {
    const CScriptArray* a = g_pLastWrittenArray;
    if (a && a->elements && variable >= a->elements && variable < a->elements + a->length) return g_pLastWrittenArray;
    return nullptr;
}
// A new or cloned array stored into an element names that element's array for the write barrier:
// an older array holding a young clone must remember it whatever container the caller had current.
inline CScriptObject* CurrentContainer(const RValue* variable) {
    if (CScriptObject* holder = ElementHolder(variable)) return holder;
    return g_pCurrentContainer ? g_pCurrentContainer : GC_GetGlobalObject();
}
inline CScriptObject* TopRootOrGlobals(const RValue* variable) {
    if (CScriptObject* holder = ElementHolder(variable)) return holder;
    CScriptObject* top = GC_TopRoot();
    return top ? top : GC_GetGlobalObject();
}

void ReportIndexError(RValue* result, int32_t index, const CScriptArray* array) {
    g_ArrayIndexError = {1, index, 0, array ? array->length : 0, -1};
    if (result) RValue_SetReal(result, 0.0);
}

// Replaces the variable's array by a clone owned by the current owner.
CScriptArray* CloneInto(RValue* variable, CScriptObject* container) {
    CScriptArray* clone = CScriptArray::Clone(variable->pArray, g_CurrentArrayOwner, 0, ARRAY_ALL_ELEMENTS);
    variable->pArray = clone;
    GC_WriteBarrier(container, clone);
    return clone;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Services the value core calls for array values.

void ScriptArray_IncRef(CScriptArray* array) { array->IncRef(); }
int32_t ScriptArray_DecRef(CScriptArray* array) { return array->DecRef(); }
void ScriptArray_SetOwnerIfUnset(CScriptArray* array) { array->SetOwnerIfUnset(); }
CScriptObject* ScriptArray_AsObject(CScriptArray* array) { return array; }

// ---------------------------------------------------------------------------------------------
// CScriptArray

CScriptArray::CScriptArray()
    : CScriptObject(0, KIND_UNSET), refCount(1), arrayFlags(0), elements(nullptr), owner(0), length(0), capacity(0) {
    className = "Array";
    Register(OBJECT_KIND_ARRAY);
}

CScriptArray::~CScriptArray() {
    for (int32_t i = 0; i < length; ++i) RValue_Free(&elements[i]);
    MM_Free(elements);
    elements = nullptr;
    length = 0;
    capacity = 0;
}

CScriptArray* CScriptArray::New() { return new CScriptArray(); }

CScriptArray* RValue_NewArray(RValue* value) {
    CScriptArray* array = CScriptArray::New();
    value->flags = 0;
    value->kind = KIND_ARRAY;
    value->pArray = array;
    return array;
}

void CreateRealArray(RValue* result, int32_t count, const double* values) {
    CScriptArray* array = ScriptArray_NewWithLength(count > 0 ? count : 0);
    for (int32_t i = 0; i < array->length; ++i) array->elements[i].val = values[i];
    result->kind = KIND_ARRAY;
    result->pArray = array;
}

void ArrayAppendValue(RValue* arrayValue, const RValue* value) {
    if (!arrayValue || !value || arrayValue->Kind() != KIND_ARRAY || !arrayValue->pArray) return;
    arrayValue->pArray->PushBack(value);
}

void CreateMixedArray(RValue* result, int32_t count, const MixedArrayItem* items) {
    CScriptArray* array = ScriptArray_NewWithLength(count > 0 ? count : 0);
    result->kind = KIND_ARRAY;
    result->pArray = array;
    for (int32_t i = 0; i < array->length; ++i)
        if (items[i].text) RValue_SetString(&array->elements[i], items[i].text);
        else array->elements[i].val = items[i].real;
}

bool CScriptArray::PushBack(const RValue* value) {
    if (!value) return false;
    // The value may be an element of this array: keep pointing at it after the vector moves.
    const RValue* old = elements;
    const bool inside = old && value >= old && value < old + length;
    const ptrdiff_t offset = inside ? value - old : 0;
    if (!GrowByOne()) return false;
    if (inside) value = elements + offset;
    RValue* last = &elements[length - 1];
    last->kind = KIND_UNDEFINED;
    GCRootScope root(this);
    RValue_Copy(last, value);
    GC_WriteBarrierValue(this, last);
    return true;
}

bool CScriptArray::Resize(int64_t newLength) {
    if (newLength < 0) return false;
    if (newLength > ARRAY_MAX_LENGTH) {
        Error_Report("Array length %lld is more than an array holds (%lld elements)", (long long)newLength, (long long)ARRAY_MAX_LENGTH);
        return false;  // silent mode: the error is flagged and the array stays as it was
    }
    if (newLength == length) return true;
    if (newLength == 0) {
        for (int32_t i = 0; i < length; ++i) RValue_Free(&elements[i]);
        MM_Free(elements);
        elements = nullptr;
        length = 0;
        capacity = 0;
        return true;
    }
    for (int32_t i = static_cast<int32_t>(newLength); i < length; ++i) RValue_Free(&elements[i]);
    // The vector keeps room to grow: an array grown an element at a time (a[i] = v for rising i)
    // reallocates a logarithmic number of times instead of once per element. A first allocation
    // and an explicit resize to a larger length get exactly what they ask for; a vector that shrinks
    // below a quarter of its room gives the rest back.
    int64_t room = capacity;
    if (newLength > capacity) {
        room = newLength;
        int64_t step = int64_t(capacity) * 2 + 4;
        if (capacity > 0 && newLength <= step) room = std::min<int64_t>(step, INT32_MAX);
    } else if (newLength < capacity / 4) {
        room = newLength;
    }
    if (room != capacity) {
        // Resized where it stands when the allocator can (no copy of the elements in use); a failed
        // resize leaves the old vector as it was. The room past the length is not zeroed here: the
        // elements added below are, and the rest is zeroed when a later growth takes it.
        auto* moved = static_cast<RValue*>(MM_ReAllocNoFill(elements, sizeof(RValue) * static_cast<size_t>(room)));
        if (!moved && room > newLength) {
            room = newLength;  // the spare room is not there: the exact length may still be
            moved = static_cast<RValue*>(MM_ReAllocNoFill(elements, sizeof(RValue) * static_cast<size_t>(room)));
        }
        if (!moved) return false;
        elements = moved;
        capacity = static_cast<int32_t>(room);
    }
    if (newLength > length)
        std::memset(static_cast<void*>(elements + length), 0, sizeof(RValue) * static_cast<size_t>(newLength - length));
    length = static_cast<int32_t>(newLength);
    return true;
}

CScriptArray* CScriptArray::Clone(CScriptArray* source, int64_t newOwner, int32_t start, int32_t count) {
    if (!source) return nullptr;
    CScriptArray* clone = New();
    clone->owner = newOwner;
    if (count == ARRAY_ALL_ELEMENTS) count = source->length;
    if (start < 0) start = 0;
    if (count > source->length - start) count = source->length - start;
    if (count > 0 && clone->Resize(count)) {
        GCRootScope root(clone);
        for (int32_t i = 0; i < count; ++i) RValue_Copy(&clone->elements[i], &source->elements[start + i]);
    }
    source->DecRef();
    return clone;
}

bool CScriptArray::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    for (int32_t i = 0; i < length; ++i) GC_MarkValue(&elements[i]);
    return true;
}

void CScriptArray::ReleaseContents(GCDeferredContext* context) {
    FreeMembers(this, false, context);
    for (int32_t i = 0; i < length; ++i) {
        RValue* e = &elements[i];
        uint32_t k = e->Kind();
        if (context && (k == KIND_STRING || k == KIND_ARRAY))
            GCDeferredContext_Defer(context, e);
        else
            RValue_Free(e);
        ScriptArraySetRaw(e, KIND_UNDEFINED, 0);
    }
    MM_Free(elements);
    elements = nullptr;
    length = 0;
    capacity = 0;
}

void CScriptArray::Free(bool flag) {
    CScriptObject::Free(flag);
    delete this;
}

void CScriptArray::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    ReleaseContents(context);
    // References to this array may still wait in the context; it is deleted in the thread's next pass.
    if (!context) delete this;
}

// ---------------------------------------------------------------------------------------------
// Element references

namespace {
// Payload: the index in the high word, the slot shifted left by one and the low bit set in the low
// word (object addresses are aligned, so no object pointer is odd).
constexpr uint64_t kRefTag = 1;
}  // namespace

void Array_MakeElementRef(RValue* out, CScriptArray* array, int32_t index) {
    // An array the object table could not take has no slot to name: the reference is null, which
    // every use refuses.
    uint64_t bits = 0;
    if (array && array->gcSlot >= 0 && index >= 0)
        bits = (uint64_t(uint32_t(index)) << 32) | (uint64_t(uint32_t(array->gcSlot)) << 1) | kRefTag;
    ScriptArraySetRaw(out, KIND_PTR, static_cast<int64_t>(bits));
}

bool Array_IsElementRef(const RValue* value) {
    return value->Kind() == KIND_PTR && (static_cast<uint64_t>(value->v64) & kRefTag) != 0;
}

RValue* Array_ElementOfRef(const RValue* value, CScriptArray** arrayOut, int32_t* indexOut) {
    if (arrayOut) *arrayOut = nullptr;
    if (indexOut) *indexOut = 0;
    if (!Array_IsElementRef(value)) return nullptr;
    const uint64_t bits = static_cast<uint64_t>(value->v64);
    const int32_t slot = static_cast<int32_t>((bits & 0xFFFFFFFFu) >> 1);
    const int32_t index = static_cast<int32_t>(bits >> 32);
    if (indexOut) *indexOut = index;
    // The table holds live objects only: a freed array's slot is empty or holds another object.
    const GCObjectTable& table = g_GCObjectTable;
    if (!table.entries || slot < 0 || slot >= table.capacity) return nullptr;
    CScriptObject* object = table.entries[slot];
    if (!object || object->kind != OBJECT_KIND_ARRAY) return nullptr;
    auto* array = static_cast<CScriptArray*>(object);
    if (arrayOut) *arrayOut = array;
    if (index < 0 || index >= array->length || !array->elements) return nullptr;
    return &array->elements[index];
}

// ---------------------------------------------------------------------------------------------
// Element operations

int Array_GetElement(RValue* result, RValue* variable, CScriptObject* self, int32_t index, bool write, bool grow) {
    bool isArray = variable->Kind() == KIND_ARRAY;
    if (!isArray && (!write || index == ARRAY_NO_INDEX)) {
        if (index != ARRAY_NO_INDEX && !RValue_IsNativeProperty(variable))
            Error_Report("trying to index a variable which is not an array");
        Accessor_GetValue(result, variable, self, index);
        return 1;
    }
    if (isArray && index == ARRAY_NO_INDEX) {
        if (variable->pArray) variable->pArray->SetOwnerIfUnset();
        RValue_Copy(result, variable);
        return 1;
    }
    if (!isArray) {
        RValue_Free(variable);
        RValue_NewArray(variable);
        GC_WriteBarrier(CurrentContainer(variable), variable->pArray);
    }
    CScriptArray* array = variable->pArray;
    if (!array) {
        ReportIndexError(result, index, nullptr);
        return 0;
    }
    array->SetOwnerIfUnset();
    if (index >= 0) {
        if (write && grow) {
            // Clone before growing: a foreign write must not change the owner's array, length included.
            if (g_fArrayCopyOnWrite && array->owner != g_CurrentArrayOwner) array = CloneInto(variable, CurrentContainer(variable));
            // An index past the longest array is out of range, like any index that has no element.
            if (index >= array->length && (index >= ARRAY_MAX_LENGTH || !array->Resize(static_cast<int64_t>(index) + 1))) {
                ReportIndexError(result, index, array);
                return 0;
            }
        }
        if (index < array->length) {
            RValue* element = &array->elements[index];
            if (!write) {
                Accessor_GetValue(result, element, self, ARRAY_NO_INDEX);
                g_pLastWrittenArray = nullptr;
                return 1;
            }
            if (element->Kind() != KIND_ARRAY) {
                RValue_Free(element);
                RValue_NewArray(element);
                GC_WriteBarrier(array, element->pArray);
            }
            RValue_Free(result);
            Array_MakeElementRef(result, array, index);
            g_pLastWrittenArray = array;
            return 1;
        }
    }
    ReportIndexError(result, index, array);
    return 0;
}

void Array_SetValue(RValue* arrayValue, const RValue* value, CScriptObject* self, int32_t index) {
    if (arrayValue->Kind() != KIND_ARRAY || !arrayValue->pArray) return;
    CScriptArray* array = arrayValue->pArray;
    if (array->arrayFlags & ARRAY_FLAG_IMMUTABLE) {
        Error_Report("Unable to write to immutable array");
        return;
    }
    if (index < 0) {
        ReportIndexError(nullptr, index, array);
        return;
    }
    if (index >= array->length) {
        // The value may be an element of this array: keep pointing at it after the vector moves.
        const RValue* old = array->elements;
        bool inside = old && value >= old && value < old + array->length;
        ptrdiff_t offset = inside ? value - old : 0;
        if (index >= ARRAY_MAX_LENGTH || !array->Resize(static_cast<int64_t>(index) + 1)) {
            ReportIndexError(nullptr, index, array);
            return;
        }
        if (inside) value = array->elements + offset;
    }
    // A setter that raises leaves through here: the scope restores the root stack.
    GCRootScope root(array);
    Accessor_SetValue(&array->elements[index], value, self, ARRAY_NO_INDEX);
}

void RValue_AssignIndexed(RValue* variable, const RValue* value, CScriptObject* self, int32_t index) {
    bool isArray = variable->Kind() == KIND_ARRAY;
    if ((!isArray && index == ARRAY_NO_INDEX) || RValue_IsNativeProperty(variable)) {
        Accessor_SetValue(variable, value, self, index);
        return;
    }
    if (isArray && index == ARRAY_NO_INDEX) {
        if (value->Kind() == KIND_ARRAY && value->pArray && value->pArray->owner == 0)
            value->pArray->owner = g_CurrentArrayOwner;
        if (variable != value) RValue_Copy(variable, value);
        return;
    }
    if (isArray && variable->pArray) {
        CScriptArray* array = variable->pArray;
        if (g_fArrayCopyOnWrite && array->owner != g_CurrentArrayOwner && array->refCount != 1)
            array = CloneInto(variable, TopRootOrGlobals(variable));
        array->SetOwnerIfUnset();
        Array_SetValue(variable, value, self, index);
        return;
    }
    RValue_Free(variable);
    CScriptArray* array = RValue_NewArray(variable);
    GC_WriteBarrier(TopRootOrGlobals(variable), array);
    array->SetOwnerIfUnset();
    Array_SetValue(variable, value, self, index);
}

RValue* RValue_ArrayElementAddress(RValue* value, int32_t index) {
    if (value->Kind() == KIND_UNSET) {
        Error_Report("ARRAY argument is unset");
        return nullptr;
    }
    if (value->Kind() != KIND_ARRAY || !value->pArray) return nullptr;
    CScriptArray* array = value->pArray;
    if (index < 0 || index >= array->length) return nullptr;
    return &array->elements[index];
}

// ---------------------------------------------------------------------------------------------
// Services the value text writer and serialiser call for arrays.

int32_t ScriptArray_Length(CScriptArray* array) { return array ? array->length : 0; }

void ScriptArray_ReadElement(CScriptArray* array, int32_t index, RValue* result) {
    Accessor_GetValue(result, &array->elements[index], nullptr, ARRAY_NO_INDEX);
}

RValue* ScriptArray_Elements(CScriptArray* array) { return array ? array->elements : nullptr; }

CScriptArray* ScriptArray_NewWithLength(int32_t length) {
    CScriptArray* array = CScriptArray::New();
    if (length > 0) array->Resize(length);
    return array;
}

bool ScriptArray_IsImmutable(CScriptArray* array) { return array && (array->arrayFlags & ARRAY_FLAG_IMMUTABLE); }
