// The general built-in unit: type tests, methods and weak references, arrays, maths and random
// numbers (strings follow), with its registrar and the maths epsilon the interpreter shares.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;
class CScriptArray;

// Enters the 178 built-ins of the unit into the built-in function table, in their fixed order.
void Function_Math_Init();

// The maths epsilon: tolerance of the trigonometric snapping, the array searches and sorts, and the
// interpreter's comparisons. 0.00001 at start; only math_set_epsilon changes it. It is one double,
// the one the interpreter's comparisons read (defined with them), so that a script that changes it
// changes what its own comparisons find.
extern double g_VMEpsilon;
inline double Math_GetEpsilon() { return g_VMEpsilon; }

// x degrees in radians.
double Math_DegToRad(double x);

// The seed lock: set by the rollback layer while it owns the random generator; random_set_seed,
// randomize and randomise refuse to reseed while it is set.
extern bool Random_SeedLocked;

// The seed randomize makes from a 64-bit microsecond time t: with c its low word,
// ((t >> 32) + c) XOR (c rotated right by 16), in 32 bits.
uint32_t Random_SeedFromTime(uint64_t t);

// The offset/length rule of every member that takes an array range (arrays, shuffles, string joins
// and walks): offset and length are the reals at args[offsetArg] and args[offsetArg + 1] when passed
// (argc counts them), defaulting to 0 and the length c. Gives the first index, the element count and
// the direction (+1 or -1); an empty array has an empty range.
struct ArrayRange {
    int32_t start;
    int32_t count;
    int32_t step;
    // The k-th index of the range and the lowest index it covers.
    int32_t At(int32_t k) const { return start + k * step; }
    int32_t Lowest() const { return step > 0 ? start : start - count + 1; }
};
// The offset and length arguments are converted first (a struct's valueOf may resize the array):
// the range is cut to the array's length as it is afterwards. A null array gives an empty range.
ArrayRange Array_ComputeRange(const CScriptArray* array, int32_t argc, const RValue* args, int32_t offsetArg);
ArrayRange Array_ComputeRangeOf(int32_t c, double offset, double length);

// Entries other subsystems call directly with the built-in call shape: method(context, function)
// (the new operator, the interpreter's calls, sequences) and method_get_self(method).
void F_Method(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MethodGetSelf(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The function index of a method value (script index + 100000, or the built-in's index), -1 when no
// entry matches.
int32_t Method_GetIndex(const RValue* method);
// Whether method(context, index) makes a method: the index names a built-in or a script.
bool Method_IndexNamesFunction(int32_t index);
