// The general built-in unit's registrar, the type tests and typeof, and the maths and random family:
// rounding, powers, trigonometry with epsilon snapping, aggregates, conversions, points and angles.
#include "Files/Function/Function_Math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math_Families.h"
#include "Files/Function/Function_String.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/Random.h"
#include "Platform/ScriptObject.h"
#include "Platform/Timing.h"
#include "Files/Function/Function_Variadic.h"

// Implements script built-ins as routines of one shape: each reads its inputs from args and leaves
// its answer in result. Most set result to real 0 before reading an argument, so a read that
// raises an error leaves 0 behind, and the later writes to result->val rely on the real kind set
// there; result must therefore not overlap args. Small double-to-double functions are wrapped by
// one template, and a table pairs script names with routines, which Function_Math_Init registers
// in order. The state shared between calls is the random generator, the seed lock and the maths
// epsilon.
bool Random_SeedLocked = false;

namespace {

// Used by the double-precision conversions between degrees and radians.
constexpr double kPi = 3.141592653589793;
// The float twin keeps the point and direction formulas in single precision; kPi there would
// promote the whole expression to double and change the last digits of results.
constexpr float kPiF = 3.1415927f;

// ---------------------------------------------------------------------------------------------
// Type tests
// ---------------------------------------------------------------------------------------------

// The tests that name one kind compare the whole kind word, so a value with flag bits above the
// low 24 does not pass them.
template <uint32_t Kind>
void F_IsKind(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The answer is a real 1 or 0, not a value of the bool kind; the other yes/no tests here
    // answer the same way.
    RValue_SetReal(result, args[0].kind == Kind ? 1.0 : 0.0);
}

// Masks off the flag bits first, so a flagged number still counts, unlike in F_IsKind. Bools and
// references count as numeric too.
bool IsNumericKind(uint32_t kind) {
    switch (kind & KIND_MASK) {
        case KIND_REAL: case KIND_INT32: case KIND_INT64: case KIND_BOOL: case KIND_REF:
            return true;
        default:
            return false;
    }
}

void F_IsNumeric(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, IsNumericKind(args[0].kind) ? 1.0 : 0.0);
}

// True for exactly 16 elements that are all real, int32 or int64. Bools and references are refused
// here although IsNumericKind accepts them. The length is checked before the elements are fetched,
// so the loop can read 16 of them without further checks.
bool IsMatrixArray(CScriptArray* array) {
    if (!array || ScriptArray_Length(array) != 16) return false;
    const RValue* elements = ScriptArray_Elements(array);
    for (int32_t i = 0; i < 16; ++i) {
        // Kind() is used instead of the raw kind field, so that each element is judged by its kind
        // alone.
        const uint32_t k = elements[i].Kind();
        if (k != KIND_REAL && k != KIND_INT32 && k != KIND_INT64) return false;
    }
    return true;
}

void F_IsMatrix(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const RValue& v = args[0];
    // A value can qualify in two ways: as a native 4x4 kind or as a plain array of 16 numbers.
    // pArray is read only once the kind says that the value holds an array.
    const bool yes = v.Kind() == KIND_VEC44 || (v.kind == KIND_ARRAY && IsMatrixArray(v.pArray));
    RValue_SetReal(result, yes ? 1.0 : 0.0);
}

// Method values and weak references count as structs; instances do not.
void F_IsStruct(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const RValue& v = args[0];
    // The order of the tests matters: the kind must say object before pObj is read, and pObj must
    // be non-null before its own kind is read.
    const bool yes = v.kind == KIND_OBJECT && v.pObj && v.pObj->kind != OBJECT_KIND_INSTANCE;
    RValue_SetReal(result, yes ? 1.0 : 0.0);
}

void F_IsMethod(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const RValue& v = args[0];
    // A method is told apart by the kind stored in the object, not by the kind of the value, which
    // is the same for structs and instances.
    const bool yes = v.kind == KIND_OBJECT && v.pObj && v.pObj->kind == OBJECT_KIND_METHOD;
    RValue_SetReal(result, yes ? 1.0 : 0.0);
}

// Reads argument 0 as a real with the getter's message suppressed: a value that is no number reads
// as 0. The silent mode and the error flag are both put back as they were.
double ReadRealQuietly(const RValue* args) {
    // The flag is sampled before the read, since the read itself may set it. Without this copy an
    // error that was already pending would be lost at the clear below.
    const bool hadFlag = Error_GetFlag();
    double x;
    {
        // The inner braces end the silent mode right after the read, before the flag is dealt with
        // and before the caller goes on.
        ErrorSilentScope silent;
        x = PZGR(args, 0);
    }
    if (!hadFlag) Error_ClearFlag();
    return x;
}

void F_IsNan(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Because unreadable values come back as 0, a string that is no number answers 0 here instead
    // of stopping the script.
    RValue_SetReal(result, std::isnan(ReadRealQuietly(args)) ? 1.0 : 0.0);
}

void F_IsInfinity(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, std::isinf(ReadRealQuietly(args)) ? 1.0 : 0.0);
}

void F_Typeof(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // An unset value is reported before anything is written, so on this path result keeps what the
    // caller put in it.
    if (args[0].Kind() == KIND_UNSET) {
        Error_Report("typeof : argument is unset");
        return;
    }
    RValue_SetString(result, RValue_KindName(&args[0]));
}

// ---------------------------------------------------------------------------------------------
// Random numbers
// ---------------------------------------------------------------------------------------------

bool SeedMayChange() {
    // The refusal works by Error_Report not returning. The return value is true either way and the
    // callers do not test it.
    if (Random_SeedLocked) Error_Report("The random number seed is set to be read-only");
    return true;  // in silent mode the call goes on and reseeds
}

// A 63-bit draw from two outputs: the first as the low word, the second's low 31 bits as the high.
uint64_t Draw63() {
    // Two separate statements fix the order of the draws; inside one expression the compiler could
    // take them in either order, and the same seed could then give different numbers. Each call
    // uses up two outputs, so changing that count would shift every later draw.
    const uint64_t u1 = Random_Next();
    const uint64_t u2 = Random_Next();
    // The mask drops the top bit of the second output, which keeps bit 63 of the sum clear.
    return u1 + ((u2 & 0x7FFFFFFFull) << 32);
}

void F_Random(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double n = PZGR(args, 0);
    // Scaling a unit draw lets a negative n work without a special case: a draw of 0.25 with n =
    // -8 gives -2.
    result->val = Random_Real(1.0) * n;
}

void F_RandomRange(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double a = PZGR(args, 0);
    const double b = PZGR(args, 1);
    // The bounds may come in either order. For 10 and 4 the base is 4 and the span 6, so a draw of
    // 0.5 gives 7.
    result->val = std::min(a, b) + Random_Real(1.0) * std::fabs(b - a);
}

// Gives a whole number between 0 and n, with both ends included. For n = 5 the modulus is 6 and a
// draw of 17 gives 5; for n = -5 the same draw gives -5.
void F_Irandom(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const int64_t n = Arg_GetInt64(args, 0);
    // |n| + 1 in unsigned arithmetic, so the most negative n does not overflow.
    const uint64_t magnitude = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    const uint64_t r = Draw63();
    const uint64_t modulus = magnitude + 1;
    // The conversion to double is exact up to 2^53; larger results are rounded to the nearest
    // double.
    const double k = double(modulus == 0 ? r : r % modulus);
    result->val = n < 0 ? -k : k;
}

// Gives a whole number between the two bounds, both included, in whichever order they come. For 7
// and 3, lo is 3, d is 4 and the modulus 5, so a draw of 13 leaves 3 and the result is 6.
void F_IrandomRange(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const int64_t a = Arg_GetInt64(args, 0);
    const int64_t b = Arg_GetInt64(args, 1);
    const int64_t lo = std::min(a, b);
    // Subtracting as unsigned gives the right distance even when it exceeds the signed range, as
    // between a large negative and a large positive bound.
    const uint64_t d = uint64_t(std::max(a, b)) - uint64_t(lo);
    const uint64_t r = Draw63();
    const uint64_t modulus = d + 1;
    // When the bounds span the whole 64-bit range, d + 1 wraps to 0. A remainder by 0 is
    // undefined, so the draw is then used as it is.
    const uint64_t k = modulus == 0 ? r : r % modulus;
    // The sum is taken in unsigned arithmetic, where wrapping is defined, and only then read as
    // signed. With lo = -3 and k = 5 it wraps round to 2.
    result->val = double(int64_t(uint64_t(lo) + k));
}

void F_RandomSetSeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    // The lock is checked before the argument is read and before the generator is touched.
    SeedMayChange();
    Random_SetSeed(PZGU32(args, 0));
}

void F_RandomGetSeed(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // Any 32-bit seed fits a double exactly, so a seed read here can be passed back to
    // F_RandomSetSeed without loss.
    RValue_SetReal(result, double(Random_GetSeed()));
}

}  // namespace

// Folds a 64-bit time into 32 bits. The sum of both halves wraps modulo 2^32, and the xor with the
// low half, its 16-bit halves swapped, carries the fast-changing low bits into the upper ones. For
// 0x0000000100020003 the sum is 0x00020004, the swapped half 0x00030002 and the seed 0x00010006.
// It has no state, so equal times give equal seeds.
uint32_t Random_SeedFromTime(uint64_t t) {
    const uint32_t c = uint32_t(t);
    const uint32_t high = uint32_t(t >> 32);
    const uint32_t rotated = (c >> 16) | (c << 16);
    return (high + c) ^ rotated;
}

namespace {

void F_Randomize(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, 0);
    SeedMayChange();
    // Both readings are added as unsigned 64-bit values, so an overflow wraps instead of being
    // undefined.
    const uint64_t t = uint64_t(Timing_GetMicroseconds()) + uint64_t(Timing_GetStartReading());
    const uint32_t seed = Random_SeedFromTime(t);
    Random_SetSeed(seed);
    // The chosen seed is returned, so a script can note it and replay the same run with
    // F_RandomSetSeed.
    result->val = double(seed);
}

// ---------------------------------------------------------------------------------------------
// Rounding and powers
// ---------------------------------------------------------------------------------------------

// One-argument members whose result is a plain function of the real argument.
template <double (*Fn)(double)>
void F_Unary(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Fn is a template argument, so each wrapped function gets its own routine with the signature
    // the table needs. Fn sees just the number; reading the argument and any error from it are
    // dealt with here.
    RValue_SetReal(result, 0);
    result->val = Fn(PZGR(args, 0));
}

// Through a signed 64-bit integer: out-of-range values come back as its limits, NaN as 0.
double SaturateToInt64(double x) {
    // NaN must be handled first: it fails both range tests below and would reach the cast, which
    // is undefined for it.
    if (std::isnan(x)) return 0.0;
    // The limit is 2^63, which a double holds exactly, whereas INT64_MAX itself does not fit and
    // rounds up to 2^63. Hence >= here and a strict < below, where -2^63 is a valid integer.
    if (x >= 9223372036854775808.0) return double(INT64_MAX);
    if (x < -9223372036854775808.0) return double(INT64_MIN);
    // Within range the cast drops any fraction towards 0, and it turns a negative zero into a
    // plain 0.
    return double(int64_t(x));
}

// Halves go to the even neighbour (the default rounding mode of nearbyint).
double RoundHalfEven(double x) { return SaturateToInt64(std::nearbyint(x)); }
// These small wrappers give F_Unary a plain function from double to double to take as its template
// argument.
double Abs(double x) { return std::fabs(x); }
// Floor and Ceil stay in double and do not pass through SaturateToInt64 as rounding does, so huge
// values and infinities come back unchanged.
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
// Both zeros give 0, and NaN counts as negative and gives -1.
double MathSign(double x) { return x == 0.0 ? 0.0 : (x < 0.0 || std::isnan(x)) ? -1.0 : 1.0; }
double Frac(double x) {
    double whole;
    // modf truncates towards 0, so the fraction keeps the sign of x: -2.75 gives -0.75, not 0.25.
    return std::modf(x, &whole);
}
double Sqr(double x) { return x * x; }
double Exp(double x) { return std::exp(x); }
// There is no check of the range here: 0 gives minus infinity and a negative number NaN, without
// an error report.
double Ln(double x) { return std::log(x); }
// The divisor is the natural logarithm of 2: for 8 this is about 2.0794 / 0.6931 = 3.
double Log2(double x) { return std::log(x) / 0.6931471805599453; }
double Log10(double x) { return std::log10(x); }
double RadToDeg(double x) { return x * 180.0 / kPi; }

void F_Sqrt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double x = PZGR(args, 0);
    // NaN needs its own test, because x < 0.0 is false for it. On both error paths result stays at
    // the 0 set above.
    if (std::isnan(x)) {
        Error_Report("Cannot apply sqrt to NaN");
        return;
    }
    if (x < 0.0) {
        Error_Report("Cannot apply sqrt to negative number.");
        return;
    }
    result->val = std::sqrt(x);
}

void F_Logn(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double n = PZGR(args, 0);
    const double x = PZGR(args, 1);
    // The base is the first argument and the number the second: base 2 and number 8 give about
    // 2.0794 / 0.6931 = 3.
    result->val = std::log(x) / std::log(n);
}

void F_Power(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double x = PZGR(args, 0);
    const double n = PZGR(args, 1);
    // Follows std::pow without checks, so a negative base with a fractional exponent gives NaN and
    // not an error.
    result->val = std::pow(x, n);
}

// ---------------------------------------------------------------------------------------------
// Trigonometry: every result within the maths epsilon of 0 is exactly 0
// ---------------------------------------------------------------------------------------------

double Snap(double v) { return std::fabs(v) < Math_GetEpsilon() ? 0.0 : v; }

double Sin(double x) { return Snap(std::sin(x)); }
double Cos(double x) { return Snap(std::cos(x)); }
double Tan(double x) { return Snap(std::tan(x)); }
double DSin(double x) { return Snap(std::sin(Math_DegToRad(x))); }
double DCos(double x) { return Snap(std::cos(Math_DegToRad(x))); }
// Just results near 0 are snapped. At 90 degrees the angle in radians is slightly off a quarter
// turn, so the result is a very large finite number, about 1.6e16.
double DTan(double x) { return Snap(std::tan(Math_DegToRad(x))); }
double Arctan(double x) { return Snap(std::atan(x)); }
// The snap comes after the conversion, so the epsilon is measured in degrees here and in radians
// in Arctan.
double DArctan(double x) { return Snap(std::atan(x) * 180.0 / kPi); }

void F_Arctan2(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double y = PZGR(args, 0);
    const double x = PZGR(args, 1);
    // The vertical part comes first in the argument list, as in std::atan2.
    result->val = Snap(std::atan2(y, x));
}

void F_Darctan2(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double y = PZGR(args, 0);
    const double x = PZGR(args, 1);
    // atan2 takes the quadrant from both signs: y = 1 and x = -1 give 135 degrees, where a plain
    // arctangent of the quotient would give -45.
    result->val = Snap(std::atan2(y, x) * 180.0 / kPi);
}

// The inverse sine and cosine accept arguments up to the epsilon outside [-1, 1] and clamp them.
struct InverseTrig {
    // Receives an argument already clamped to [-1, 1], so it needs no range check of its own.
    double (*fn)(double);
    // Set when the result is to be converted from radians to degrees.
    bool degrees;
    // Reported for NaN and for arguments beyond the tolerance; the radian and degree forms share
    // one text.
    const char* message;
};

void InverseTrigApply(RValue* result, double x, const InverseTrig& op) {
    RValue_SetReal(result, 0);
    const double e = Math_GetEpsilon();
    // NaN is tested by name because both comparisons are false for it and would let it through to
    // the clamp.
    if (std::isnan(x) || x < -1.0 - e || x > 1.0 + e) {
        Error_Report("%s", op.message);
        return;
    }
    // A computed value such as 1 + 1e-12 is accepted under an epsilon of 1e-11 but would make asin
    // or acos return NaN. Clamping turns it into 1, so the arccosine is 0.
    double v = op.fn(std::clamp(x, -1.0, 1.0));
    if (op.degrees) v = v * 180.0 / kPi;
    // The snap is last, so for the degree forms the epsilon applies to the value in degrees.
    result->val = Snap(v);
}

double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
constexpr InverseTrig kArcsin{Asin, false, "Error in function arcsin()."};
constexpr InverseTrig kDArcsin{Asin, true, "Error in function arcsin()."};
constexpr InverseTrig kArccos{Acos, false, "Error in function arccos()."};
constexpr InverseTrig kDArccos{Acos, true, "Error in function arccos()."};

// arcsin alone reads its argument in single precision.
void F_Arcsin(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Floats just above 1 lie about 1.2e-7 apart, so 1.00000001 is rounded to 1 here before the
    // range test sees it.
    InverseTrigApply(result, double(PZGF(args, 0)), kArcsin);
}
void F_Darcsin(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    InverseTrigApply(result, PZGR(args, 0), kDArcsin);
}
void F_Arccos(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    InverseTrigApply(result, PZGR(args, 0), kArccos);
}
void F_Darccos(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    InverseTrigApply(result, PZGR(args, 0), kDArccos);
}

// ---------------------------------------------------------------------------------------------
// Aggregates over the argument list
// ---------------------------------------------------------------------------------------------

// The first strictly smaller (larger) argument wins, returned as it was passed; NaN never wins.
template <bool Smaller>
void F_MinMax(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    if (argc <= 0) return;
    // The position of the best argument is kept beside its numeric value, because the comparison
    // works on doubles but the answer is the argument itself.
    int32_t best = 0;
    double c = PZGR(args, 0);
    for (int32_t i = 1; i < argc; ++i) {
        const double d = PZGR(args, i);
        if (Smaller ? d < c : d > c) {
            best = i;
            c = d;
        }
    }
    // Copying the argument instead of c keeps its kind, so an int64 stays an int64 and loses no
    // digits above 2^53. Among equal arguments the earliest is returned.
    RValue_Copy(result, &args[best]);
}

void F_Mean(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    // An empty list returns the 0 already set and never reaches the division by argc.
    if (argc <= 0) return;
    double sum = 0.0;
    for (int32_t i = 0; i < argc; ++i) sum += PZGR(args, i);
    result->val = sum / argc;
}

// NaN sorts after every number so that the order is total and the sort stays within the list.
bool MedianLess(double a, double b) {
    // Testing the left side first makes two NaNs compare as equal, which the strict ordering
    // needed by std::sort demands.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

void F_Median(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    if (argc <= 0) return;
    // Argument lists are short; a longer one than the stack buffer takes one block for the call.
    // An argument that is no number raises an error out of the loop: the block is freed either way.
    double local[64];
    // The destructor is what frees the block on every way out, including an error raised while an
    // argument is read. Comparing data with local tells an allocated block from the stack buffer,
    // which must not be freed.
    struct Values {
        double* data;
        double* local;
        ~Values() {
            if (data != local) MM_Free(data);
        }
    } values{argc <= 64 ? local : static_cast<double*>(MM_Alloc(sizeof(double) * size_t(argc))), local};
    // If the block could not be had, the result stays 0.
    if (!values.data) return;
    for (int32_t i = 0; i < argc; ++i) values.data[i] = PZGR(args, i);
    // The sort works on the copied numbers, so the caller's arguments keep their order.
    std::sort(values.data, values.data + argc, MedianLess);
    // An even count takes the upper of the two middle values, not their average: 1, 2, 3, 4 gives
    // index 2 and so 3. An odd count of five also gives index 2, the true middle.
    result->val = values.data[argc / 2];
}

void F_Choose(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, 0);
    if (argc <= 0) return;
    // The cap at argc - 1 keeps the index inside the list even if the draw should equal argc.
    const int32_t i = std::min(int32_t(Random_Int(argc)), argc - 1);
    RValue_Copy(result, &args[i]);
}

void F_Clamp(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double v = PZGR(args, 0);
    const double lo = PZGR(args, 1);
    const double hi = PZGR(args, 2);
    // The lower bound is applied first and the upper bound last, so the upper one wins when they
    // are crossed: 5 with bounds 10 and 3 is raised to 10 and then cut to 3. A NaN value fails
    // both comparisons and comes back as NaN.
    const double raised = v < lo ? lo : v;
    result->val = hi < raised ? hi : raised;
}

void F_Lerp(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const double a = PZGR(args, 0);
    const double b = PZGR(args, 1);
    const double t = PZGR(args, 2);
    // t is not limited to [0, 1], so values outside it extrapolate: from 10 to 20 with t = 1.5
    // gives 25.
    result->val = a + (b - a) * t;
}

// ---------------------------------------------------------------------------------------------
// Explicit conversions
// ---------------------------------------------------------------------------------------------

void F_Real(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    // A plain real is taken directly; every other kind, and a real with flag bits set, goes
    // through the general conversion.
    result->val = args[0].kind == KIND_REAL ? args[0].val : RValue_ToReal(&args[0]);
}

void F_Bool(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Here the result has the bool kind, so F_IsBool accepts it, unlike the real 1 or 0 of the
    // type tests. This and the next two conversions set no 0 beforehand.
    RValue_SetBool(result, RValue_ToBool(&args[0]));
}

void F_Int64(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetInt64(result, RValue_ToInt64(&args[0]));
}

void F_Ptr(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetPtr(result, reinterpret_cast<void*>(RValue_ToPointer(&args[0])));
}

// ---------------------------------------------------------------------------------------------
// Points, directions and dot products (the geometric ones in single precision)
// ---------------------------------------------------------------------------------------------

void F_PointDistance(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    // The arguments are x1, y1, x2, y2. From (1, 2) to (4, 6) the differences are 3 and 4 and the
    // distance 5. Coordinates are floats, so whole numbers above 2^24 are no longer all exact.
    const float dx = PZGF(args, 2) - PZGF(args, 0);
    const float dy = PZGF(args, 3) - PZGF(args, 1);
    result->val = double(std::sqrt(dx * dx + dy * dy));
}

void F_PointDistance3d(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    // The first point is arguments 0 to 2 and the second 3 to 5.
    const float dx = PZGF(args, 3) - PZGF(args, 0);
    const float dy = PZGF(args, 4) - PZGF(args, 1);
    const float dz = PZGF(args, 5) - PZGF(args, 2);
    result->val = double(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// Counter-clockwise on a screen whose y axis points down, in [0, 360).
void F_PointDirection(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const float x1 = PZGF(args, 0), y1 = PZGF(args, 1), x2 = PZGF(args, 2), y2 = PZGF(args, 3);
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    float direction;
    // A vertical line gets its exact angle without atan2. Two equal points also land here and give
    // 0.
    if (dx == 0.0f) {
        direction = dy > 0.0f ? 270.0f : dy < 0.0f ? 90.0f : 0.0f;
    } else {
        const float a = std::atan2(dy, dx) * 180.0f / kPiF;
        // atan2 with y pointing down turns clockwise, so the sign is reversed. From (0, 0) to (10,
        // 10), a is 45 and the result 315; to (10, -10), a is -45 and the result 45. The test
        // includes 0, since a line straight to the right would otherwise give 360.
        direction = a <= 0.0f ? -a : 360.0f - a;
    }
    result->val = double(direction);
}

// Only a fraction close to 0 snaps to the integer part; one close to +-1 stays as computed.
float SnapNearInteger(float v) {
    float whole;
    // modf truncates towards 0, so 5.00005 has the fraction 0.00005 and becomes 5, while 4.99995
    // has 0.99995 and is left alone. Negative values behave alike, thanks to the fabs below.
    const float fraction = std::modf(v, &whole);
    return std::fabs(fraction) < 0.0001f ? whole : v;
}

void F_LengthdirX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const float len = PZGF(args, 0);
    const float dir = PZGF(args, 1);
    // The snap hides the error of a float pi: length 10 at 90 degrees computes to about -4.4e-7
    // and becomes zero.
    result->val = double(SnapNearInteger(len * std::cos(dir * kPiF / 180.0f)));
}

void F_LengthdirY(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const float len = PZGF(args, 0);
    const float dir = PZGF(args, 1);
    // The negated pi makes positive angles point up the screen, towards smaller y: length 10 at 90
    // degrees gives -10. This matches F_PointDirection, which gives 90 for a negative dy.
    result->val = double(SnapNearInteger(len * std::sin(dir * -kPiF / 180.0f)));
}

void F_DotProduct(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    // The arguments are the two vectors in turn, x1, y1, x2, y2, so each part is paired with the
    // one two places later. Unlike the normalised form, this stays in double precision.
    result->val = PZGR(args, 0) * PZGR(args, 2) + PZGR(args, 1) * PZGR(args, 3);
}

void F_DotProduct3d(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    // With three parts to a vector the partner lies three places later.
    result->val = PZGR(args, 0) * PZGR(args, 3) + PZGR(args, 1) * PZGR(args, 4) + PZGR(args, 2) * PZGR(args, 5);
}

// No guard: a zero vector gives NaN or infinity.
void F_DotProductNormalised(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const float x1 = PZGF(args, 0), y1 = PZGF(args, 1), x2 = PZGF(args, 2), y2 = PZGF(args, 3);
    // Dividing by both lengths leaves the cosine of the angle between the vectors: (3, 4) and (4,
    // 3) give 24 / (5 * 5) = 0.96.
    const float lengths = std::sqrt(x1 * x1 + y1 * y1) * std::sqrt(x2 * x2 + y2 * y2);
    result->val = double((x1 * x2 + y1 * y2) / lengths);
}

void F_DotProduct3dNormalised(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const float x1 = PZGF(args, 0), y1 = PZGF(args, 1), z1 = PZGF(args, 2);
    const float x2 = PZGF(args, 3), y2 = PZGF(args, 4), z2 = PZGF(args, 5);
    const float lengths = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1) * std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
    result->val = double((x1 * x2 + y1 * y2 + z1 * z2) / lengths);
}

void F_MathSetEpsilon(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const double e = PZGR(args, 0);
    // Values outside [0, 1), and NaN, which fails both comparisons, are ignored without a report,
    // and the old epsilon stays. 0 is accepted but stored as 1e-11, so the stored epsilon is never
    // set to 0 here. The routine writes no result.
    if (e >= 0.0 && e < 1.0) g_VMEpsilon = e == 0.0 ? 1e-11 : e;
}

void F_MathGetEpsilon(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, Math_GetEpsilon());
}

// a - b folded into [-180, 180).
void F_AngleDifference(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const float a = PZGF(args, 0);
    const float b = PZGF(args, 1);
    // fmod keeps the sign of its dividend, so the inner call gives a value between -360 and 360.
    // Adding 540 makes it positive and shifts it by half a turn, which the final -180 takes back.
    // For 350 and 10: 340, 880, 160, then -20. A difference of exactly 180 comes out as -180.
    result->val = double(std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

// Aliases so that the registration table reads one line per name.
#define F_IsBool F_IsKind<KIND_BOOL>
#define F_IsReal F_IsKind<KIND_REAL>
#define F_IsString F_IsKind<KIND_STRING>
#define F_IsArray F_IsKind<KIND_ARRAY>
#define F_IsUndefined F_IsKind<KIND_UNDEFINED>
#define F_IsInt32 F_IsKind<KIND_INT32>
#define F_IsInt64 F_IsKind<KIND_INT64>
#define F_IsPtr F_IsKind<KIND_PTR>
#define F_IsVec3 F_IsKind<KIND_VEC3>
#define F_IsVec4 F_IsKind<KIND_VEC4>
#define F_Abs F_Unary<Abs>
#define F_Round F_Unary<RoundHalfEven>
#define F_Floor F_Unary<Floor>
#define F_Ceil F_Unary<Ceil>
#define F_Sign F_Unary<MathSign>
#define F_Frac F_Unary<Frac>
#define F_Sqr F_Unary<Sqr>
#define F_Exp F_Unary<Exp>
#define F_Ln F_Unary<Ln>
#define F_Log2 F_Unary<Log2>
#define F_Log10 F_Unary<Log10>
#define F_Sin F_Unary<Sin>
#define F_Cos F_Unary<Cos>
#define F_Tan F_Unary<Tan>
#define F_Arctan F_Unary<Arctan>
#define F_Dsin F_Unary<DSin>
#define F_Dcos F_Unary<DCos>
#define F_Dtan F_Unary<DTan>
#define F_Darctan F_Unary<DArctan>
// Math_DegToRad has its body outside the unnamed namespace, after the table; its declaration from
// the header is enough for a template argument.
#define F_Degtorad F_Unary<Math_DegToRad>
#define F_Radtodeg F_Unary<RadToDeg>
// In the table this name is itself an argument of Function_Variadic, so the template for the
// smaller value is nested inside the variadic wrapper.
#define F_Min F_MinMax<true>
#define F_Max F_MinMax<false>

struct MathRegistration {
    // Two spellings of one built-in, such as randomize and randomise, take a row each, and so an
    // index each, with the same routine.
    const char* name;
    BuiltinRoutine entry;
    // The routines with a fixed count index args without looking at their own argc, so this number
    // must cover the highest index they read: point_distance_3d reads argument 5 and is listed
    // with 6. A count of -1 marks a variable list, and in the table it goes together with the
    // Function_Variadic wrapper.
    int32_t argc;
};

// The order fixes the members' indices in the built-in table.
const MathRegistration kMathRegistrations[] = {
    {"is_bool", F_IsBool, 1},
    {"is_real", F_IsReal, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_string", F_IsString, 1},
    {"is_array", F_IsArray, 1},
    {"is_undefined", F_IsUndefined, 1},
    {"is_int32", F_IsInt32, 1},
    {"is_int64", F_IsInt64, 1},
    {"is_ptr", F_IsPtr, 1},
    {"is_vec3", F_IsVec3, 1},
    {"is_vec4", F_IsVec4, 1},
    {"is_matrix", F_IsMatrix, 1},
    {"is_struct", F_IsStruct, 1},
    {"pzAsm", F_PzAsm, 1},
    {"method", F_Method, 2},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"method_call", Function_Variadic<F_MethodCall>, -1},
    {"is_method", F_IsMethod, 1},
    {"is_nan", F_IsNan, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_Typeof, 1},
    {"instanceof", F_Instanceof, 1},
    {"is_instanceof", F_IsInstanceof, 2},
    {"array_length", F_ArrayLength, 1},
    {"array_length_1d", F_ArrayLength, 1},
    {"array_length_2d", F_ArrayLength2d, 2},
    {"array_height_2d", F_ArrayHeight2d, 1},
    {"array_get", F_ArrayGet, 2},
    {"array_set", F_ArraySet, 3},
    {"array_set_pre", F_ArraySetPre, 3},
    {"array_set_post", F_ArraySetPost, 3},
    {"array_get_2D", F_ArrayGet2D, 3},
    {"array_set_2D", F_ArraySet2D, 4},
    {"array_set_2D_pre", F_ArraySet2DPre, 4},
    {"array_set_2D_post", F_ArraySet2DPost, 4},
    {"array_equals", F_ArrayEquals, 2},
    {"array_create", Function_Variadic<F_ArrayCreate>, -1},
    {"array_copy", F_ArrayCopy, 5},
    {"array_resize", F_ArrayResize, 2},
    {"array_push", Function_Variadic<F_ArrayPush>, -1},
    {"array_pop", F_ArrayPop, 1},
    {"array_insert", Function_Variadic<F_ArrayInsert>, -1},
    {"array_delete", F_ArrayDelete, 3},
    {"array_sort", F_ArraySort, 2},
    {"array_shuffle", Function_Variadic<F_ArrayShuffle>, -1},
    {"array_shuffle_ext", Function_Variadic<F_ArrayShuffleExt>, -1},
    {"array_first", F_ArrayFirst, 1},
    {"array_last", F_ArrayLast, 1},
    {"array_create_ext", F_ArrayCreateExt, 2},
    {"array_find_index", Function_Variadic<F_ArrayFindIndex>, -1},
    {"array_get_index", Function_Variadic<F_ArrayGetIndex>, -1},
    {"array_contains", Function_Variadic<F_ArrayContains>, -1},
    {"array_contains_ext", Function_Variadic<F_ArrayContainsExt>, -1},
    {"array_any", Function_Variadic<F_ArrayAny>, -1},
    {"array_all", Function_Variadic<F_ArrayAll>, -1},
    {"array_foreach", Function_Variadic<F_ArrayForeach>, -1},
    {"array_reduce", Function_Variadic<F_ArrayReduce>, -1},
    {"array_filter", Function_Variadic<F_ArrayFilter>, -1},
    {"array_filter_ext", Function_Variadic<F_ArrayFilterExt>, -1},
    {"array_map", Function_Variadic<F_ArrayMap>, -1},
    {"array_map_ext", Function_Variadic<F_ArrayMapExt>, -1},
    {"array_copy_while", Function_Variadic<F_ArrayCopyWhile>, -1},
    {"array_unique", Function_Variadic<F_ArrayUnique>, -1},
    {"array_unique_ext", Function_Variadic<F_ArrayUniqueExt>, -1},
    {"array_reverse", Function_Variadic<F_ArrayReverse>, -1},
    {"array_reverse_ext", Function_Variadic<F_ArrayReverseExt>, -1},
    {"array_concat", Function_Variadic<F_ArrayConcat>, -1},
    {"array_union", Function_Variadic<F_ArrayUnion>, -1},
    {"array_intersection", Function_Variadic<F_ArrayIntersection>, -1},
    {"@@array_set_owner@@", F_ArraySetOwner, 1},
    {"random", F_Random, 1},
    {"random_range", F_RandomRange, 2},
    {"irandom", F_Irandom, 1},
    {"irandom_range", F_IrandomRange, 2},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomize", F_Randomize, 0},
    {"randomise", F_Randomize, 0},
    {"abs", F_Abs, 1},
    {"round", F_Round, 1},
    {"floor", F_Floor, 1},
    {"ceil", F_Ceil, 1},
    {"sign", F_Sign, 1},
    {"frac", F_Frac, 1},
    {"sqrt", F_Sqrt, 1},
    {"sqr", F_Sqr, 1},
    {"exp", F_Exp, 1},
    {"ln", F_Ln, 1},
    {"log2", F_Log2, 1},
    {"log10", F_Log10, 1},
    {"sin", F_Sin, 1},
    {"cos", F_Cos, 1},
    {"tan", F_Tan, 1},
    {"arcsin", F_Arcsin, 1},
    {"arccos", F_Arccos, 1},
    {"arctan", F_Arctan, 1},
    {"arctan2", F_Arctan2, 2},
    {"dsin", F_Dsin, 1},
    {"dcos", F_Dcos, 1},
    {"dtan", F_Dtan, 1},
    {"darcsin", F_Darcsin, 1},
    {"darccos", F_Darccos, 1},
    {"darctan", F_Darctan, 1},
    {"darctan2", F_Darctan2, 2},
    {"degtorad", F_Degtorad, 1},
    {"radtodeg", F_Radtodeg, 1},
    {"power", F_Power, 2},
    {"logn", F_Logn, 2},
    {"min", Function_Variadic<F_Min>, -1},
    {"max", Function_Variadic<F_Max>, -1},
    {"mean", Function_Variadic<F_Mean>, -1},
    {"median", Function_Variadic<F_Median>, -1},
    {"choose", Function_Variadic<F_Choose>, -1},
    {"clamp", F_Clamp, 3},
    {"lerp", F_Lerp, 3},
    {"real", F_Real, 1},
    {"bool", F_Bool, 1},
    {"string", Function_Variadic<F_String>, -1},
    {"int64", F_Int64, 1},
    {"ptr", F_Ptr, 1},
    {"string_format", F_StringFormat, 3},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
    {"string_length", F_StringLength, 1},
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_repeat", F_StringRepeat, 2},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersDigits, 1},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_count", F_StringCount, 2},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"string_ext", F_StringExt, 2},
    {"string_trim_start", F_StringTrimStart, 1},
    {"string_trim_end", F_StringTrimEnd, 1},
    {"string_trim", F_StringTrim, 1},
    {"string_starts_with", F_StringStartsWith, 2},
    {"string_ends_with", F_StringEndsWith, 2},
    {"string_split", Function_Variadic<F_StringSplit>, -1},
    {"string_split_ext", Function_Variadic<F_StringSplitExt>, -1},
    {"string_join", Function_Variadic<F_StringJoin>, -1},
    {"string_join_ext", Function_Variadic<F_StringJoinExt>, -1},
    {"string_concat", Function_Variadic<F_StringConcat>, -1},
    {"string_concat_ext", Function_Variadic<F_StringConcatExt>, -1},
    {"string_foreach", Function_Variadic<F_StringForeach>, -1},
    {"point_distance", F_PointDistance, 4},
    {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthdirX, 2},
    {"lengthdir_y", F_LengthdirY, 2},
    {"point_distance_3d", F_PointDistance3d, 6},
    {"dot_product", F_DotProduct, 4},
    {"dot_product_normalised", F_DotProductNormalised, 4},
    {"dot_product_normalized", F_DotProductNormalised, 4},
    {"dot_product_3d", F_DotProduct3d, 6},
    {"dot_product_3d_normalised", F_DotProduct3dNormalised, 6},
    {"dot_product_3d_normalized", F_DotProduct3dNormalised, 6},
    {"math_set_epsilon", F_MathSetEpsilon, 1},
    {"math_get_epsilon", F_MathGetEpsilon, 0},
    {"angle_difference", F_AngleDifference, 2},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", Function_Variadic<F_WeakRefAnyAlive>, -1},
};

// The aliases end with the table (the file may share a translation unit with others).
#undef F_IsBool
#undef F_IsReal
#undef F_IsString
#undef F_IsArray
#undef F_IsUndefined
#undef F_IsInt32
#undef F_IsInt64
#undef F_IsPtr
#undef F_IsVec3
#undef F_IsVec4
#undef F_Abs
#undef F_Round
#undef F_Floor
#undef F_Ceil
#undef F_Sign
#undef F_Frac
#undef F_Sqr
#undef F_Exp
#undef F_Ln
#undef F_Log2
#undef F_Log10
#undef F_Sin
#undef F_Cos
#undef F_Tan
#undef F_Arctan
#undef F_Dsin
#undef F_Dcos
#undef F_Dtan
#undef F_Darctan
#undef F_Degtorad
#undef F_Radtodeg
#undef F_Min
#undef F_Max

}  // namespace

// Stands outside the unnamed namespace so that other units can link to it. It does not snap, so
// 180 gives pi itself and it is Snap in the callers that clears the remainder.
double Math_DegToRad(double x) { return x * kPi / 180.0; }

void Function_Math_Init() {
    // Rows are registered from top to bottom, so a new row in the middle of the table moves the
    // index of every row after it. The array, string, method and weak reference built-ins are
    // registered here as well, in the same pass.
    for (const MathRegistration& r : kMathRegistrations) Function_Register(r.name, r.entry, r.argc);
}
