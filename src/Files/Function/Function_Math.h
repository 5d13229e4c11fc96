// The general built-in unit: type tests, methods and weak references, arrays, maths and random
// numbers (strings follow), with its registrar and the maths epsilon the interpreter shares.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// Enters the 178 built-ins of the unit into the built-in function table, in their fixed order.
void Function_Math_Init();

// The maths epsilon: tolerance of the trigonometric snapping, the array searches and sorts, and the
// interpreter's comparisons. 0.00001 at start; only math_set_epsilon changes it.
extern double g_MathEpsilon;
inline double Math_GetEpsilon() { return g_MathEpsilon; }

// x degrees in radians.
double Math_DegToRad(double x);

// The seed lock: set by the rollback layer while it owns the random generator; random_set_seed,
// randomize and randomise refuse to reseed while it is set.
extern bool Random_SeedLocked;

// The seed randomize makes from a 64-bit microsecond time t: with c its low word,
// ((t >> 32) + c) XOR (c rotated right by 16), in 32 bits.
uint32_t Random_SeedFromTime(uint64_t t);
