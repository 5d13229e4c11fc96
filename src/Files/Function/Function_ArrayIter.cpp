// Array iteration and set built-ins: value searches, walks that call a function per element of a
// range, reduce, filter, map, copy-while, unique, reverse, concat, union and intersection.
#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math_Families.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptArray.h"

namespace {

// One member's walk over a range with a function. Each element is re-read by index with a bound
// check at the moment it is handed out, and handed out as a counted copy: a callback that grows or
// shrinks the array moves or frees its storage without the walk ever reading freed memory.
struct Walk {
    CScriptArray* array;
    ArrayRange range;
    const RValue* function;
    CInstance* self;
    CInstance* other;

    // The k-th element of the range while it still exists.
    const RValue* Element(int32_t k) const {
        const int32_t i = range.At(k);
        return i >= 0 && i < array->length ? &array->elements[i] : nullptr;
    }

    // Calls the function with (element k, its index); false when the element no longer exists.
    // `element` receives the copy that was passed.
    bool Call(int32_t k, RValue* answer, RValue* element = nullptr) const {
        const RValue* source = Element(k);
        if (!source) return false;
        ValueSlots<2> argv;
        RValue_Copy(&argv[0], source);
        RValue_SetReal(&argv[1], double(range.At(k)));
        RValue_Clear(answer);
        FunctionMath_Call(self, other, answer, function, 2, &argv[0]);
        if (g_VMUnwind.active) return false;  // the callback raised: the walk ends here
        if (element) RValue_Copy(element, &argv[0]);
        return true;
    }
};

// Reads (array, function [, offset [, length]]); false when either is refused (reported).
bool StartWalk(Walk* walk, RValue* args, int32_t argc, CInstance* self, CInstance* other, bool mutableArray,
               int32_t offsetArg = 2) {
    walk->array = Arg_GetArray(args, 0, mutableArray);
    if (!walk->array) return false;
    walk->function = FunctionMath_FunctionArg(args, 1, true);
    if (!walk->function) return false;
    walk->range = Array_ComputeRange(walk->array, argc, args, offsetArg);
    walk->self = self;
    walk->other = other;
    return true;
}


}  // namespace

// ---------------------------------------------------------------------------------------------
// Walks with a function
// ---------------------------------------------------------------------------------------------

void F_ArrayFindIndex(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, false)) return;
    GCRootScope root(walk.array);
    ValueSlots<1> answer;
    for (int32_t k = 0; k < walk.range.count && walk.Call(k, &answer[0]); ++k) {
        if (RValue_ToBool(&answer[0])) {
            result->val = double(walk.range.At(k));
            return;
        }
    }
}

namespace {

// any stops at the first true, all at the first false.
void AnyAll(bool all, RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetBool(result, all);
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, false)) return;
    GCRootScope root(walk.array);
    ValueSlots<1> answer;
    for (int32_t k = 0; k < walk.range.count && walk.Call(k, &answer[0]); ++k) {
        if (RValue_ToBool(&answer[0]) != all) {
            result->val = all ? 0.0 : 1.0;
            return;
        }
    }
}

}  // namespace

void F_ArrayAny(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    AnyAll(false, result, self, other, argc, args);
}

void F_ArrayAll(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    AnyAll(true, result, self, other, argc, args);
}

void F_ArrayForeach(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, false)) return;
    GCRootScope root(walk.array);
    ValueSlots<1> answer;
    for (int32_t k = 0; k < walk.range.count && walk.Call(k, &answer[0]); ++k) {
    }
}

void F_ArrayReduce(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, false, 3)) return;
    GCRootScope root(walk.array);
    ValueSlots<4> slots;  // accumulator, element, index, answer
    int32_t k = 0;
    if (argc > 2) {
        RValue_Copy(&slots[0], &args[2]);
    } else {
        const RValue* first = walk.range.count > 0 ? walk.Element(0) : nullptr;
        if (!first) return;
        RValue_Copy(&slots[0], first);
        k = 1;
    }
    for (; k < walk.range.count; ++k) {
        const RValue* element = walk.Element(k);
        if (!element) break;
        RValue_Copy(&slots[1], element);
        RValue_SetReal(&slots[2], double(walk.range.At(k)));
        RValue_Clear(&slots[3]);
        FunctionMath_Call(self, other, &slots[3], walk.function, 3, &slots[0]);
        if (g_VMUnwind.active) return;
        RValue_Copy(&slots[0], &slots[3]);
    }
    RValue_Copy(result, &slots[0]);
}

void F_ArrayFilter(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    CScriptArray* kept = FunctionMath_NewResultArray(result, 0);
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, false)) return;
    GCRootScope root(walk.array);
    if (!kept->Resize(walk.range.count)) return;
    int32_t count = 0;
    ValueSlots<2> slots;  // answer, element
    for (int32_t k = 0; k < walk.range.count && walk.Call(k, &slots[0], &slots[1]); ++k) {
        if (RValue_ToBool(&slots[0])) FunctionMath_StoreCopy(kept, count++, &slots[1]);
    }
    kept->Resize(count);
}

// Kept elements are written from the range's start in its direction; the length does not change.
void F_ArrayFilterExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, true)) return;
    GCRootScope root(walk.array);
    int32_t stored = 0;
    ValueSlots<2> slots;  // answer, element
    for (int32_t k = 0; k < walk.range.count && walk.Call(k, &slots[0], &slots[1]); ++k) {
        if (!RValue_ToBool(&slots[0])) continue;
        const int32_t to = walk.range.At(stored);
        if (to >= 0 && to < walk.array->length) FunctionMath_StoreCopy(walk.array, to, &slots[1]);
        ++stored;
    }
    result->val = double(stored);
}

void F_ArrayMap(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    CScriptArray* mapped = FunctionMath_NewResultArray(result, 0);
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, false)) return;
    GCRootScope root(walk.array);
    if (!mapped->Resize(walk.range.count)) return;
    ValueSlots<1> answer;
    for (int32_t k = 0; k < walk.range.count && walk.Call(k, &answer[0]); ++k) FunctionMath_StoreCopy(mapped, k, &answer[0]);
}

void F_ArrayMapExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, true)) return;
    GCRootScope root(walk.array);
    ValueSlots<1> answer;
    for (int32_t k = 0; k < walk.range.count && walk.Call(k, &answer[0]); ++k) {
        const int32_t i = walk.range.At(k);
        if (i < walk.array->length) FunctionMath_StoreCopy(walk.array, i, &answer[0]);
    }
    result->val = double(walk.range.count);
}

void F_ArrayCopyWhile(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    CScriptArray* copied = FunctionMath_NewResultArray(result, 0);
    Walk walk;
    if (!StartWalk(&walk, args, argc, self, other, false)) return;
    GCRootScope root(walk.array);
    if (!copied->Resize(int64_t(walk.range.count) + 1)) return;
    int32_t count = 0;
    ValueSlots<2> slots;  // answer, element
    for (int32_t k = 0; k < walk.range.count && walk.Call(k, &slots[0], &slots[1]); ++k) {
        if (!RValue_ToBool(&slots[0])) break;
        FunctionMath_StoreCopy(copied, count++, &slots[1]);
    }
    copied->Resize(count);
}

// ---------------------------------------------------------------------------------------------
// Value searches
// ---------------------------------------------------------------------------------------------

namespace {

// The first index of the range whose element equals value, or -1.
int32_t FindValue(CScriptArray* array, const ArrayRange& range, const RValue* value) {
    for (int32_t k = 0; k < range.count; ++k) {
        const int32_t i = range.At(k);
        if (RValue_Compare(&array->elements[i], value, Math_GetEpsilon()) == 0) return i;
    }
    return -1;
}

}  // namespace

void F_ArrayGetIndex(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    CScriptArray* array = Arg_GetArray(args, 0, false);
    if (!array) return;
    const ArrayRange range = Array_ComputeRange(array, argc, args, 2);
    result->val = double(FindValue(array, range, &args[1]));
}

void F_ArrayContains(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(result, false);
    CScriptArray* array = Arg_GetArray(args, 0, false);
    if (!array) return;
    const ArrayRange range = Array_ComputeRange(array, argc, args, 2);
    result->val = FindValue(array, range, &args[1]) >= 0 ? 1.0 : 0.0;
}

// Without all: some element equals some value. With all: the number of elements that equal at
// least one value must be exactly the number of values.
void F_ArrayContainsExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(result, false);
    CScriptArray* array = Arg_GetArray(args, 0, false);
    if (!array) return;
    CScriptArray* values = Arg_GetArray(args, 1, false);
    if (!values) return;
    // The flag and the range are converted before either array is measured: a conversion may
    // resize them.
    const bool all = argc > 2 && PZGB(args, 2);
    const ArrayRange range = Array_ComputeRange(array, argc, args, 3);
    if (values->length == 0) {
        result->val = 1.0;
        return;
    }
    int32_t matched = 0;
    for (int32_t k = 0; k < range.count; ++k) {
        const RValue* element = &array->elements[range.At(k)];
        bool equal = false;
        for (int32_t v = 0; v < values->length && !equal; ++v)
            equal = RValue_Compare(element, &values->elements[v], Math_GetEpsilon()) == 0;
        if (!equal) continue;
        if (!all) {
            result->val = 1.0;
            return;
        }
        ++matched;
    }
    result->val = all && matched == values->length ? 1.0 : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Distinct-value sets
// ---------------------------------------------------------------------------------------------

namespace {

// An open-addressing set of values keyed by the value hash; two values are the same when their
// hashes are equal and the comparison finds them equal. Sized once for the most values a call can
// add. The values stay owned by the arrays they live in (no callbacks run while a set is in use).
class ValueSet {
public:
    struct Entry {
        const RValue* value;  // null: empty slot
        uint32_t hash;
        int32_t counter;
    };

    explicit ValueSet(int64_t most) {
        int64_t capacity = 16;
        while (capacity < most * 2) capacity *= 2;
        m_mask = capacity - 1;
        m_entries = static_cast<Entry*>(MM_AllocZero(sizeof(Entry) * size_t(capacity)));
    }
    ~ValueSet() { MM_Free(m_entries); }
    ValueSet(const ValueSet&) = delete;
    ValueSet& operator=(const ValueSet&) = delete;

    bool Ok() const { return m_entries != nullptr; }

    // The entry of an equal value, or the empty slot where it would go.
    Entry* Slot(const RValue* value) {
        const uint32_t hash = uint32_t(RValue_Hash(value));
        for (int64_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Entry& e = m_entries[i];
            if (!e.value) {
                e.hash = hash;
                return &e;
            }
            if (e.hash == hash && RValue_Compare(e.value, value, Math_GetEpsilon()) == 0) return &e;
        }
    }
    Entry* Find(const RValue* value) {
        Entry* e = Slot(value);
        return e->value ? e : nullptr;
    }
    // True when the value was not in the set yet.
    bool Add(const RValue* value) {
        Entry* e = Slot(value);
        if (e->value) return false;
        e->value = value;
        return true;
    }

private:
    Entry* m_entries;
    int64_t m_mask;
};

// Owned counted copies of values, released with the list.
class ValueList {
public:
    explicit ValueList(int32_t n) : m_values(static_cast<RValue*>(MM_AllocZero(sizeof(RValue) * size_t(std::max(n, 1))))) {}
    ~ValueList() {
        if (m_values)
            for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_values[i]);
        MM_Free(m_values);
    }
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;
    bool Ok() const { return m_values != nullptr; }
    void Append(const RValue* v) { RValue_Copy(&m_values[m_count++], v); }
    int32_t Count() const { return m_count; }
    const RValue* At(int32_t i) const { return &m_values[i]; }

private:
    RValue* m_values;
    int32_t m_count = 0;
};

}  // namespace

void F_ArrayUnique(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CScriptArray* distinct = FunctionMath_NewResultArray(result, 0);
    CScriptArray* array = Arg_GetArray(args, 0, false);
    if (!array) return;
    const ArrayRange range = Array_ComputeRange(array, argc, args, 1);
    ValueSet set(range.count);
    if (!set.Ok() || !distinct->Resize(int64_t(range.count) + 1)) return;
    int32_t count = 0;
    for (int32_t k = 0; k < range.count; ++k) {
        const RValue* element = &array->elements[range.At(k)];
        if (set.Add(element)) FunctionMath_StoreCopy(distinct, count++, element);
    }
    distinct->Resize(count);
}

void F_ArrayUniqueExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    const ArrayRange range = Array_ComputeRange(array, argc, args, 1);
    ValueSet set(range.count);
    ValueList distinct(range.count);
    if (!set.Ok() || !distinct.Ok()) return;
    // Copies first: writing back overwrites slots that the set still points at.
    for (int32_t k = 0; k < range.count; ++k) {
        const RValue* element = &array->elements[range.At(k)];
        if (set.Add(element)) distinct.Append(element);
    }
    for (int32_t j = 0; j < distinct.Count(); ++j) FunctionMath_StoreCopy(array, range.At(j), distinct.At(j));
    result->val = double(distinct.Count());
}

void F_ArrayReverse(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CScriptArray* reversed = FunctionMath_NewResultArray(result, 0);
    CScriptArray* array = Arg_GetArray(args, 0, false);
    if (!array) return;
    const ArrayRange range = Array_ComputeRange(array, argc, args, 1);
    if (!reversed->Resize(range.count)) return;
    for (int32_t k = 0; k < range.count; ++k) FunctionMath_StoreCopy(reversed, range.count - 1 - k, &array->elements[range.At(k)]);
}

void F_ArrayReverseExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    CScriptArray* array = Arg_GetArray(args, 0, true);
    if (!array) return;
    const ArrayRange range = Array_ComputeRange(array, argc, args, 1);
    for (int32_t k = 0; k < range.count / 2; ++k)
        std::swap(array->elements[range.At(k)], array->elements[range.At(range.count - 1 - k)]);
    result->val = double(range.count);
}

namespace {

// Every argument as an array (the getter reports the first that is not); the total length.
bool GatherArrays(int32_t argc, RValue* args, int64_t* total) {
    *total = 0;
    for (int32_t i = 0; i < argc; ++i) {
        CScriptArray* array = Arg_GetArray(args, i, false);
        if (!array) return false;
        *total += array->length;
    }
    return true;
}

}  // namespace

void F_ArrayConcat(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) {
        Error_Report("array_concat :: needs at least 2 arguments to operate on");
        return;
    }
    int64_t total = 0;
    if (!GatherArrays(argc, args, &total)) return;
    CScriptArray* joined = FunctionMath_NewResultArray(result, 0);
    if (!joined->Resize(total)) return;
    int32_t at = 0;
    for (int32_t i = 0; i < argc; ++i) {
        CScriptArray* array = args[i].pArray;
        for (int32_t e = 0; e < array->length; ++e) FunctionMath_StoreCopy(joined, at++, &array->elements[e]);
    }
}

void F_ArrayUnion(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) {
        Error_Report("array_union :: needs at least 2 arguments to operate on");
        return;
    }
    int64_t total = 0;
    if (!GatherArrays(argc, args, &total)) return;
    CScriptArray* joined = FunctionMath_NewResultArray(result, 0);
    ValueSet set(total);
    if (!set.Ok() || !joined->Resize(total)) return;
    int32_t count = 0;
    for (int32_t i = 0; i < argc; ++i) {
        CScriptArray* array = args[i].pArray;
        for (int32_t e = 0; e < array->length; ++e)
            if (set.Add(&array->elements[e])) FunctionMath_StoreCopy(joined, count++, &array->elements[e]);
    }
    joined->Resize(count);
}

// A counter per value of the second argument counts the later arguments that hold it; the first
// argument's values whose counter reached the last argument are taken once each.
void F_ArrayIntersection(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) {
        Error_Report("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    int64_t total = 0;
    if (!GatherArrays(argc, args, &total)) return;
    CScriptArray* first = args[0].pArray;
    CScriptArray* second = args[1].pArray;
    int32_t smallest = first->length;
    for (int32_t i = 1; i < argc; ++i) smallest = std::min(smallest, args[i].pArray->length);
    CScriptArray* common = FunctionMath_NewResultArray(result, 0);
    ValueSet set(second->length);
    if (!set.Ok() || !common->Resize(smallest)) return;
    for (int32_t e = 0; e < second->length; ++e) {
        ValueSet::Entry* entry = set.Slot(&second->elements[e]);
        if (!entry->value) entry->value = &second->elements[e];
        entry->counter = 1;
    }
    for (int32_t i = 2; i < argc; ++i) {
        CScriptArray* array = args[i].pArray;
        for (int32_t e = 0; e < array->length; ++e) {
            ValueSet::Entry* entry = set.Find(&array->elements[e]);
            if (entry && entry->counter == i - 1) entry->counter = i;
        }
    }
    int32_t count = 0;
    for (int32_t e = 0; e < first->length && count < smallest; ++e) {
        ValueSet::Entry* entry = set.Find(&first->elements[e]);
        if (!entry || entry->counter != argc - 1) continue;
        FunctionMath_StoreCopy(common, count++, &first->elements[e]);
        entry->counter = -1;
    }
    common->Resize(count);
}
