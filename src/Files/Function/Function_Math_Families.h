// What the family files of the general built-in unit share: their entries for the registrar's table,
// the array range rule, calls of script function values from a member, and new result arrays.
#pragma once
#include <cstdint>

#include "Files/Function/Function_Math.h"
#include "Files/Support/Support_Data_Structures.h"  // RValue_Compare
#include "Platform/RValue.h"

class CInstance;
class CScriptArray;

#define FUNCTION_MATH_ENTRY(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// ---- Arrays ----
FUNCTION_MATH_ENTRY(F_ArrayLength);
FUNCTION_MATH_ENTRY(F_ArrayLength2d);
FUNCTION_MATH_ENTRY(F_ArrayHeight2d);
FUNCTION_MATH_ENTRY(F_ArrayGet);
FUNCTION_MATH_ENTRY(F_ArraySet);
FUNCTION_MATH_ENTRY(F_ArraySetPre);
FUNCTION_MATH_ENTRY(F_ArraySetPost);
FUNCTION_MATH_ENTRY(F_ArrayGet2D);
FUNCTION_MATH_ENTRY(F_ArraySet2D);
FUNCTION_MATH_ENTRY(F_ArraySet2DPre);
FUNCTION_MATH_ENTRY(F_ArraySet2DPost);
FUNCTION_MATH_ENTRY(F_ArraySetOwner);
FUNCTION_MATH_ENTRY(F_ArrayEquals);
FUNCTION_MATH_ENTRY(F_ArrayCreate);
FUNCTION_MATH_ENTRY(F_ArrayCreateExt);
FUNCTION_MATH_ENTRY(F_ArrayCopy);
FUNCTION_MATH_ENTRY(F_ArrayResize);
FUNCTION_MATH_ENTRY(F_ArrayPush);
FUNCTION_MATH_ENTRY(F_ArrayPop);
FUNCTION_MATH_ENTRY(F_ArrayInsert);
FUNCTION_MATH_ENTRY(F_ArrayDelete);
FUNCTION_MATH_ENTRY(F_ArraySort);
FUNCTION_MATH_ENTRY(F_ArrayShuffle);
FUNCTION_MATH_ENTRY(F_ArrayShuffleExt);
FUNCTION_MATH_ENTRY(F_ArrayFirst);
FUNCTION_MATH_ENTRY(F_ArrayLast);

// ---- Array iteration and sets ----
FUNCTION_MATH_ENTRY(F_ArrayFindIndex);
FUNCTION_MATH_ENTRY(F_ArrayGetIndex);
FUNCTION_MATH_ENTRY(F_ArrayContains);
FUNCTION_MATH_ENTRY(F_ArrayContainsExt);
FUNCTION_MATH_ENTRY(F_ArrayAny);
FUNCTION_MATH_ENTRY(F_ArrayAll);
FUNCTION_MATH_ENTRY(F_ArrayForeach);
FUNCTION_MATH_ENTRY(F_ArrayReduce);
FUNCTION_MATH_ENTRY(F_ArrayFilter);
FUNCTION_MATH_ENTRY(F_ArrayFilterExt);
FUNCTION_MATH_ENTRY(F_ArrayMap);
FUNCTION_MATH_ENTRY(F_ArrayMapExt);
FUNCTION_MATH_ENTRY(F_ArrayCopyWhile);
FUNCTION_MATH_ENTRY(F_ArrayUnique);
FUNCTION_MATH_ENTRY(F_ArrayUniqueExt);
FUNCTION_MATH_ENTRY(F_ArrayReverse);
FUNCTION_MATH_ENTRY(F_ArrayReverseExt);
FUNCTION_MATH_ENTRY(F_ArrayConcat);
FUNCTION_MATH_ENTRY(F_ArrayUnion);
FUNCTION_MATH_ENTRY(F_ArrayIntersection);

// ---- Methods and weak references ----
FUNCTION_MATH_ENTRY(F_PzAsm);
FUNCTION_MATH_ENTRY(F_MethodCall);
FUNCTION_MATH_ENTRY(F_MethodGetIndex);
FUNCTION_MATH_ENTRY(F_Instanceof);
FUNCTION_MATH_ENTRY(F_IsInstanceof);
FUNCTION_MATH_ENTRY(F_WeakRefCreate);
FUNCTION_MATH_ENTRY(F_WeakRefAlive);
FUNCTION_MATH_ENTRY(F_WeakRefAnyAlive);

// ---- Shared services ----

// A function argument: a function index (real, int32, int64) or a method value; null otherwise,
// reported as "%s :: argument %d is neither a method or a function" when required.
const RValue* FunctionMath_FunctionArg(const RValue* args, int32_t index, bool required);

// Calls a function value with argument values, writing its return value into result (which the
// caller has made empty). Errors raised inside propagate.
void FunctionMath_Call(CInstance* self, CInstance* other, RValue* result, const RValue* function, int32_t argc,
                       RValue* argv);

// A new array owned by the current array owner, `length` elements of the number 0, as the result.
CScriptArray* FunctionMath_NewResultArray(RValue* result, int32_t length);

// Stores a counted copy at an existing index, with the array as the container the write barrier sees.
void FunctionMath_StoreCopy(CScriptArray* array, int32_t index, const RValue* value);

// N value slots that start undefined and are released when the holder ends.
template <int N>
class ValueSlots {
public:
    ValueSlots() {
        for (RValue& v : m_values) {
            v.v64 = 0;
            v.flags = 0;
            v.kind = KIND_UNDEFINED;
        }
    }
    ~ValueSlots() {
        for (RValue& v : m_values) RValue_Free(&v);
    }
    ValueSlots(const ValueSlots&) = delete;
    ValueSlots& operator=(const ValueSlots&) = delete;
    RValue& operator[](int i) { return m_values[i]; }

private:
    RValue m_values[N];
};
