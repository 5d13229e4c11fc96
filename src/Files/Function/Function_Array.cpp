// Array built-ins: lengths, one- and two-dimensional access with their pre/post forms, equality,
// creation, copying, resizing, push/pop/insert/delete, sorting, shuffling, first and last; the range
// rule and the result arrays the iteration members share.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math_Families.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"
#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray.h"

namespace {

inline CScriptObject* AsObject(CInstance* instance) { return reinterpret_cast<CScriptObject*>(instance); }

// Argument 0 of the element-access members: an array value, or a reference to an element holding
// one (array_get(a, i, true) makes such references). A reference whose element is gone, and any
// other pointer value, are taken as they are: not an array. A reference gives an address inside
// another array's storage, which a conversion's script may move or free: the members resolve it
// only after converting every other argument.
RValue* ArrayOrReference(RValue* args) {
    if (RValue* element = Array_ElementOfRef(&args[0])) return element;
    return &args[0];
}

inline void ClearIndexError() { g_ArrayIndexError.pending = 0; }

// Reports `format` with the recorded index and length when the last access recorded a bad index.
bool ReportIndexError(const char* format) {
    if (!g_ArrayIndexError.pending) return false;
    const ArrayIndexError e = g_ArrayIndexError;
    ClearIndexError();
    Error_Report(format, e.index, e.length);
    return true;
}

// Moves raw 16-byte values without touching reference counts.
inline void MoveValues(RValue* dest, const RValue* src, int32_t count) {
    if (count > 0) std::memmove(static_cast<void*>(dest), src, sizeof(RValue) * size_t(count));
}
inline void ZeroValues(RValue* dest, int32_t count) {
    if (count > 0) std::memset(static_cast<void*>(dest), 0, sizeof(RValue) * size_t(count));
}

// Stores a counted copy with the array as the container the write barrier sees.

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared services
// ---------------------------------------------------------------------------------------------

ArrayRange Array_ComputeRangeOf(int32_t c, double offset, double length) {
    ArrayRange range{0, 0, 1};
    if (c <= 0) return range;
    const double o1 = offset > -c ? offset : -double(c);  // NaN gives -c
    const double o2 = o1 < c - 1 ? o1 : double(c - 1);
    int32_t s = int32_t(std::trunc(o2));
    range.start = s < 0 ? s + c : s;
    double n;
    if (length < 0) {
        range.step = -1;
        n = std::trunc(std::min(-length, double(range.start) + 1));
    } else {
        // A NaN length counts as the default: to the end of the array.
        n = std::trunc(std::fmin(length + range.start, double(c))) - range.start;
    }
    range.count = n > 0 ? int32_t(n) : 0;
    return range;
}

ArrayRange Array_ComputeRange(const CScriptArray* array, int32_t argc, const RValue* args, int32_t offsetArg) {
    const double offset = argc > offsetArg ? PZGR(args, offsetArg) : 0.0;
    const bool hasLength = argc > offsetArg + 1;
    const double length = hasLength ? PZGR(args, offsetArg + 1) : 0.0;
    const int32_t c = array ? array->length : 0;
    return Array_ComputeRangeOf(c, offset, hasLength ? length : double(c));
}

void FunctionMath_StoreCopy(CScriptArray* array, int32_t index, const RValue* value) {
    GC_PushRoot(array);
    RValue_Copy(&array->elements[index], value);
    GC_PopRoots(1);
}

CScriptArray* FunctionMath_NewResultArray(RValue* result, int32_t length) {
    CScriptArray* array = CScriptArray::New();
    array->owner = g_CurrentArrayOwner;
    if (length > 0) array->Resize(length);
    RValue_SetArrayAdopt(result, array);
    return array;
}

// ---------------------------------------------------------------------------------------------
// Lengths
// ---------------------------------------------------------------------------------------------

void F_ArrayLength(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (args[0].Kind() != KIND_ARRAY) return;
    RValue_SetReal(result, double(ScriptArray_Length(args[0].pArray)));
}

void F_ArrayLength2d(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    if (args[0].Kind() != KIND_ARRAY || !args[0].pArray) return;
    CScriptArray* array = args[0].pArray;
    const int32_t n = PZGI32(args, 1);
    if (n < 0 || n >= array->length) return;
    const RValue& element = array->elements[n];
    if (element.Kind() == KIND_ARRAY) result->val = double(ScriptArray_Length(element.pArray));
}

void F_ArrayHeight2d(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    if (argc == 1 && args[0].Kind() == KIND_ARRAY) result->val = double(ScriptArray_Length(args[0].pArray));
}

// ---------------------------------------------------------------------------------------------
// One-dimensional access
// ---------------------------------------------------------------------------------------------

void F_ArrayGet(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const int32_t index = PZGI32(args, 1);
    const bool slot = argc > 2 && PZGB(args, 2);
    RValue* value = ArrayOrReference(args);
    if (value->Kind() != KIND_ARRAY) {
        Error_Report("array_get :: argument 0 is not an array %d(%08x)", value->kind, value->kind);
        return;
    }
    if (!value->pArray) {
        Error_Report("array_get :: takes 2 arguments");
        return;
    }
    ClearIndexError();
    Array_GetElement(result, value, AsObject(self), index, slot, false);
    ReportIndexError("array_get :: Index [%d] out of range [%d]");
}

namespace {

enum class StoreResult { None, Stored, Old };

struct SetForm {
    const char* takesArguments;
    const char* notAnArray;
    const char* badIndex;
    StoreResult result;
};

constexpr SetForm kSet{"array_set :: takes 3 arguments", "array_set :: argument 0 is not an array",
                       "array_set :: variable Index [%d] out of range [%d]", StoreResult::None};
constexpr SetForm kSetPre{"array_set_pre :: takes 3 arguments", "array_set_pre :: argument 0 is not an array",
                          "array_set_pre :: variable Index [%d] out of range [%d]", StoreResult::Stored};

void ArraySet(const SetForm& form, RValue* result, CInstance* self, int32_t argc, RValue* args) {
    const int32_t index = argc == 3 ? PZGI32(args, 1) : 0;
    RValue* value = ArrayOrReference(args);
    if (argc != 3 || value->Kind() != KIND_ARRAY || !value->pArray) {
        Error_Report("%s", value->Kind() == KIND_ARRAY ? form.takesArguments : form.notAnArray);
        return;
    }
    ClearIndexError();
    Array_SetValue(value, &args[2], AsObject(self), index);
    if (ReportIndexError(form.badIndex)) return;
    if (form.result == StoreResult::Stored) RValue_Copy(result, &args[2]);
}

}  // namespace

void F_ArraySet(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ArraySet(kSet, result, self, argc, args);
}

void F_ArraySetPre(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ArraySet(kSetPre, result, self, argc, args);
}

// Reads the old element first (the interpreter's own message for a non-array), then stores.
void F_ArraySetPost(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 1);
    RValue* value = ArrayOrReference(args);
    Array_GetElement(result, value, AsObject(self), index, false, false);
    ClearIndexError();  // an index at or past the end is a growing store, not an error
    // The read may have run a getter that moved the referenced element: look it up again.
    value = ArrayOrReference(args);
    if (value->Kind() != KIND_ARRAY) return;
    Array_SetValue(value, &args[2], AsObject(self), index);
    ReportIndexError("array_set_post :: variable Index [%d] out of range [%d]");
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional access
// ---------------------------------------------------------------------------------------------

namespace {

// The outer element is reached as its own array's owner, so reaching it never clones the array.
class OwnerScope {
public:
    explicit OwnerScope(int64_t owner) : m_saved(g_CurrentArrayOwner) { g_CurrentArrayOwner = owner; }
    ~OwnerScope() { g_CurrentArrayOwner = m_saved; }
    OwnerScope(const OwnerScope&) = delete;
    OwnerScope& operator=(const OwnerScope&) = delete;

private:
    int64_t m_saved;
};

struct Set2DForm {
    const char* takesArguments;
    const char* notAnArray;
    const char* innerNotArray;
    const char* badIndex;
    StoreResult result;
};

constexpr Set2DForm kSet2D{"array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
                           "array_set_2D :: first referenced entry is not an array",
                           "array_set_2d :: variable Index [%d] out of range [%d]", StoreResult::None};
constexpr Set2DForm kSet2DPre{"array_set_2d_pre :: takes 4 arguments", "array_set_2d_pre :: argument 0 is not an array",
                              "array_set_2D_pre :: first referenced entry is not an array",
                              "array_set_2d_pre :: variable Index [%d] out of range [%d]", StoreResult::Stored};
constexpr Set2DForm kSet2DPost{"array_set_2d_post :: takes 4 arguments",
                               "array_set_2d_post :: argument 0 is not an array",
                               "array_set_2D_post :: first referenced entry is not an array",
                               "array_set_2d_post :: variable Index [%d] out of range [%d]", StoreResult::Old};

void ArraySet2D(const Set2DForm& form, RValue* result, CInstance* self, int32_t argc, RValue* args) {
    if (argc != 4) {
        Error_Report("%s", form.takesArguments);
        return;
    }
    const int32_t i = PZGI32(args, 1);
    const int32_t j = PZGI32(args, 2);
    RValue* value = ArrayOrReference(args);
    if (value->Kind() != KIND_ARRAY || !value->pArray) {
        Error_Report("%s", form.notAnArray);
        return;
    }
    RValue slot;
    slot.v64 = 0;
    slot.flags = 0;
    slot.kind = KIND_UNDEFINED;
    ClearIndexError();
    {
        OwnerScope owner(value->pArray->owner);
        Array_GetElement(&slot, value, AsObject(self), i, true, true);
    }
    if (ReportIndexError(form.badIndex)) return;
    RValue* inner = Array_ElementOfRef(&slot);
    if (!inner || inner->Kind() != KIND_ARRAY || !inner->pArray) {
        Error_Report("%s", form.innerNotArray);
        return;
    }
    if (form.result == StoreResult::Old) {
        Array_GetElement(result, inner, AsObject(self), j, false, false);
        ClearIndexError();
        // The read may have run a getter that resized either array: look the element up again.
        inner = Array_ElementOfRef(&slot);
        if (!inner || inner->Kind() != KIND_ARRAY || !inner->pArray) {
            Error_Report("%s", form.innerNotArray);
            return;
        }
    }
    Array_SetValue(inner, &args[3], AsObject(self), j);
    if (ReportIndexError(form.badIndex)) return;
    if (form.result == StoreResult::Stored) RValue_Copy(result, &args[3]);
}

}  // namespace

void F_ArrayGet2D(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    const int32_t i = argc == 3 ? PZGI32(args, 1) : 0;
    const int32_t j = argc == 3 ? PZGI32(args, 2) : 0;
    RValue* value = ArrayOrReference(args);
    if (value->Kind() != KIND_ARRAY) {
        Error_Report("array_get_2D :: argument 0 is not an array");
        return;
    }
    if (argc != 3 || !value->pArray) {
        Error_Report("array_get_2D :: takes 3 arguments");
        return;
    }
    RValue inner;
    inner.v64 = 0;
    inner.flags = 0;
    inner.kind = KIND_UNDEFINED;
    ClearIndexError();
    {
        OwnerScope owner(value->pArray->owner);
        Array_GetElement(&inner, value, AsObject(self), i, false, false);
    }
    if (ReportIndexError("array_get_2d :: variable Index [%d] out of range [%d]")) return;
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&inner};
    if (inner.Kind() != KIND_ARRAY) {
        Error_Report("array_get_2D :: first referenced entry is not an array");
        return;
    }
    Array_GetElement(result, &inner, AsObject(self), j, false, false);
    ReportIndexError("array_get_2d :: variable Index [%d] out of range [%d]");
}

void F_ArraySet2D(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ArraySet2D(kSet2D, result, self, argc, args);
}
void F_ArraySet2DPre(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ArraySet2D(kSet2DPre, result, self, argc, args);
}
void F_ArraySet2DPost(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    ArraySet2D(kSet2DPost, result, self, argc, args);
}

void F_ArraySetOwner(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    g_CurrentArrayOwner = Arg_GetInt64(args, 0);
}

// ---------------------------------------------------------------------------------------------
// Equality and creation
// ---------------------------------------------------------------------------------------------

namespace {

// Nesting deeper than this is taken as a cycle (an array holding itself) and compares unequal,
// where following it would never end.
constexpr int32_t kMaxEqualsDepth = 256;

bool ArraysEqual(CScriptArray* a, CScriptArray* b, int32_t depth) {
    if (depth > kMaxEqualsDepth) return false;
    const int32_t n = ScriptArray_Length(a);
    if (n != ScriptArray_Length(b)) return false;
    for (int32_t i = 0; i < n; ++i) {
        const RValue& x = a->elements[i];
        const RValue& y = b->elements[i];
        if (x.Kind() == KIND_ARRAY && y.Kind() == KIND_ARRAY) {
            if (!ArraysEqual(x.pArray, y.pArray, depth + 1)) return false;
        } else if (RValue_Compare(&x, &y, Math_GetEpsilon()) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

void F_ArrayEquals(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(result, false);
    if (argc != 2) Error_Report("array_equals :: takes 2 arguments");
    if (argc < 2) return;
    CScriptArray* a = Arg_GetArray(args, 0, false);
    if (!a) return;
    CScriptArray* b = Arg_GetArray(args, 1, false);
    if (!b) return;
    result->val = ArraysEqual(a, b, 0) ? 1.0 : 0.0;
}

void F_ArrayCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t size = argc > 0 ? PZGI32(args, 0) : 0;
    CScriptArray* array = FunctionMath_NewResultArray(result, std::max(size, 0));
    if (argc < 2) return;
    for (int32_t i = array->length - 1; i >= 0; --i) FunctionMath_StoreCopy(array, i, &args[1]);
}

void F_ArrayCreateExt(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    const RValue* function = FunctionMath_FunctionArg(args, 1, true);
    const int32_t size = PZGI32(args, 0);
    CScriptArray* array = FunctionMath_NewResultArray(result, 0);
    if (!function || size <= 0) return;
    if (!array->Resize(size)) return;
    // The array is not visible to the callback; it stays rooted while the calls run.
    GCRootScope root(array);
    for (int32_t i = size - 1; i >= 0; --i) {
        ValueSlots<2> slots;  // the index, then the answer
        RValue_SetReal(&slots[0], double(i));
        FunctionMath_Call(self, other, &slots[1], function, 1, &slots[0]);
        if (i < array->length) RValue_Copy(&array->elements[i], &slots[1]);
    }
}

// Copies like memmove: within one array the direction follows the overlap, so no element is read
// after the copy has overwritten it, whichever way the range moves.
void F_ArrayCopy(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 5) Error_Report("array_copy :: takes 5 arguments");
    if (argc < 5) return;
    // Every number first: converting one can run script that resizes either array.
    const int32_t destIndex = PZGI32(args, 1);
    const int32_t srcIndex = PZGI32(args, 3);
    const int32_t length = PZGI32(args, 4);
    CScriptArray* dest = Arg_GetArray(args, 0, true);
    if (!dest) return;
    CScriptArray* src = Arg_GetArray(args, 2, false);
    if (!src) return;
    if (length <= 0) return;
    // Only the offsets whose source element exists and whose destination index fits are copied: the
    // range is clamped to them first, so a huge length costs no more than the source holds. Growing
    // the destination never adds source elements that are read (when both are one array, a growing
    // copy runs from its far end, before the growth).
    const int64_t first = std::max<int64_t>({0, -int64_t(srcIndex), -int64_t(destIndex)});
    const int64_t last = std::min<int64_t>({int64_t(length), int64_t(src->length) - srcIndex, int64_t(INT32_MAX) - destIndex});
    if (first >= last) return;
    const bool forward = dest == src && destIndex < srcIndex;
    GC_PushRoot(dest);
    for (int64_t k = first; k < last; ++k) {
        const int64_t n = forward ? k : last - 1 - (k - first);
        const int64_t from = int64_t(srcIndex) + n;
        const int64_t to = int64_t(destIndex) + n;
        if (from >= src->length) continue;
        if (to >= dest->length && !dest->Resize(int32_t(to + 1))) break;
        // Both addresses after any growth: the source may live in the same storage.
        if (from != to) RValue_Copy(&dest->elements[to], &src->elements[from]);
    }
    GC_PopRoots(1);
}

void F_ArrayResize(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    array->Resize(std::max(PZGI32(args, 1), 0));
}

// ---------------------------------------------------------------------------------------------
// Push, pop, insert, delete
// ---------------------------------------------------------------------------------------------

void F_ArrayPush(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array || argc < 2) return;
    const int32_t old = array->length;
    if (!array->Resize(int64_t(old) + argc - 1)) return;
    for (int32_t k = argc - 2; k >= 0; --k) FunctionMath_StoreCopy(array, old + k, &args[1 + k]);
}

void F_ArrayPop(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array || array->length == 0) return;
    RValue_Free(result);
    RValue* last = &array->elements[array->length - 1];
    *result = *last;  // takes over the element's reference
    ZeroValues(last, 1);
    array->Resize(array->length - 1);
}

void F_ArrayInsert(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    const int32_t index = PZGI32(args, 1);
    if (index < 0) {
        Error_Report("array_insert :: base index cannot be negative");
        return;
    }
    const int32_t k = argc - 2;
    if (k <= 0) return;
    const int32_t old = array->length;
    const int64_t newLength = int64_t(std::max(index, old)) + k;
    if (!array->Resize(newLength)) return;
    if (index < old) {
        MoveValues(array->elements + index + k, array->elements + index, old - index);
        ZeroValues(array->elements + index, k);
    }
    for (int32_t m = k - 1; m >= 0; --m) FunctionMath_StoreCopy(array, index + m, &args[2 + m]);
}

void F_ArrayDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    const int32_t index = PZGI32(args, 1);
    const int32_t number = PZGI32(args, 2);
    if (index < 0) {
        Error_Report("array_delete :: base index cannot be negative");
        return;
    }
    if (number < 0) {
        Error_Report("array_delete :: count delete cannot be negative");
        return;
    }
    const int32_t length = array->length;
    if (index > length) {
        Error_Report("array_delete :: index is not within the array bounds");
        return;
    }
    const int32_t count = std::min(number, length - index);
    if (count <= 0) return;
    for (int32_t i = index; i < index + count; ++i) RValue_Free(&array->elements[i]);
    MoveValues(array->elements + index, array->elements + index + count, length - index - count);
    ZeroValues(array->elements + length - count, count);
    array->Resize(length - count);
}

// ---------------------------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------------------------

namespace {

// What one sort compares with; held by the call so a comparator may itself sort.
struct SortOrder {
    const RValue* function;  // null: by value
    bool ascending;
    CInstance* self;
    CInstance* other;

    bool Less(const RValue* a, const RValue* b) const {
        if (!function) {
            const int32_t c = RValue_Compare(a, b, Math_GetEpsilon());
            return ascending ? c < 0 : c > 0;
        }
        ValueSlots<3> slots;  // the two arguments, then the answer
        RValue_Copy(&slots[0], a);
        RValue_Copy(&slots[1], b);
        FunctionMath_Call(self, other, &slots[2], function, 2, &slots[0]);
        if (g_VMUnwind.active) return false;  // the comparator raised: its answer is not read
        return RValue_ToInt32(&slots[2]) < 0;
    }
};

// The values being sorted and the merge buffer. Between passes one of the two holds every value;
// that one is released however the sort ends (a comparator may raise an error).
class SortBuffer {
public:
    explicit SortBuffer(int32_t n) : m_n(n), m_full(static_cast<RValue*>(MM_AllocZero(sizeof(RValue) * size_t(n)))) {
        // A refused second block raises; the destructor does not run for a constructor left so.
        try {
            m_spare = static_cast<RValue*>(MM_AllocZero(sizeof(RValue) * size_t(n)));
        } catch (...) {
            MM_Free(m_full);
            throw;
        }
    }
    ~SortBuffer() {
        if (m_full)
            for (int32_t i = 0; i < m_n; ++i) RValue_Free(&m_full[i]);
        MM_Free(m_full);
        MM_Free(m_spare);
    }
    SortBuffer(const SortBuffer&) = delete;
    SortBuffer& operator=(const SortBuffer&) = delete;

    bool Ok() const { return m_full && m_spare; }
    int32_t Size() const { return m_n; }
    RValue* Full() { return m_full; }
    RValue* Spare() { return m_spare; }
    void PassDone() { std::swap(m_full, m_spare); }

private:
    int32_t m_n;
    RValue* m_full;
    RValue* m_spare;
};

// Bottom-up merge sort. Every index it touches is bounded by the run limits alone, so a comparator
// that is not a strict weak order (or answers at random) gives some order but never makes the sort
// read or write outside its buffers.
void MergeSort(SortBuffer& buffer, const SortOrder& order) {
    const int32_t n = buffer.Size();
    for (int64_t width = 1; width < n; width *= 2) {
        const RValue* from = buffer.Full();
        RValue* to = buffer.Spare();
        for (int64_t start = 0; start < n; start += 2 * width) {
            const int32_t lo = int32_t(start);
            const int32_t mid = int32_t(std::min<int64_t>(start + width, n));
            const int32_t hi = int32_t(std::min<int64_t>(start + 2 * width, n));
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = order.Less(&from[j], &from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        buffer.PassDone();
    }
}

}  // namespace

// Sorts counted copies of the elements, then writes them back: a comparator that changes the array
// (resizes it, or sorts it again) can neither move the storage under the sort nor be read after it
// was freed. When the array is shorter afterwards only the slots that remain are written.
void F_ArraySort(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    SortOrder order{FunctionMath_FunctionArg(args, 1, false), true, self, other};
    if (!order.function) order.ascending = PZGB(args, 1);
    const int32_t n = array->length;
    if (n < 2) return;
    SortBuffer buffer(n);
    if (!buffer.Ok()) return;
    for (int32_t i = 0; i < n; ++i) RValue_Copy(&buffer.Full()[i], &array->elements[i]);
    GCRootScope root(array);
    MergeSort(buffer, order);
    const int32_t back = std::min(n, array->length);
    for (int32_t i = 0; i < back; ++i) RValue_Copy(&array->elements[i], &buffer.Full()[i]);
}

// ---------------------------------------------------------------------------------------------
// Shuffling, first and last
// ---------------------------------------------------------------------------------------------

namespace {

// 8n swaps of two drawn positions of the n values from base.
void Shuffle(RValue* base, int32_t n) {
    if (n <= 0) return;
    for (int32_t s = 0; s < 8 * n; ++s) {
        const uint32_t i = Random_Int(n);
        const uint32_t j = Random_Int(n);
        std::swap(base[i], base[j]);
    }
}

}  // namespace

void F_ArrayShuffle(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CScriptArray* source = Arg_GetArray(args, 0, false);
    if (!source) return;
    const ArrayRange range = Array_ComputeRange(source, argc, args, 1);
    CScriptArray* copy = FunctionMath_NewResultArray(result, range.count);
    const int32_t lowest = range.Lowest();
    for (int32_t k = 0; k < range.count; ++k) FunctionMath_StoreCopy(copy, k, &source->elements[lowest + k]);
    Shuffle(copy->elements, copy->length);
}

void F_ArrayShuffleExt(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    const ArrayRange range = Array_ComputeRange(array, argc, args, 1);
    if (range.count > 0) Shuffle(array->elements + range.Lowest(), range.count);
}

void F_ArrayFirst(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, false);
    if (array && array->length > 0) RValue_Copy(result, &array->elements[0]);
}

void F_ArrayLast(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    CScriptArray* array = Arg_GetArray(args, 0, false);
    if (array && array->length > 0) RValue_Copy(result, &array->elements[array->length - 1]);
}
