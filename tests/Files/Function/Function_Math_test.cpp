// Type tests, typeof, and the maths and random members through the built-in function table:
// registration order, rounding, snapping, domain errors, aggregates, the seeded sequences and the
// seed lock.
#include <cmath>
#include <limits>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Code/Code_Args.h"
#include "Platform/Random.h"

namespace Function_Math_test {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using MathBuiltins = BuiltinTest;

TEST_F(MathBuiltins, RegistersEveryNameInItsFixedOrder) {
    // The count ties in with the last probe below: weak_ref_any_alive has index 177, so it fills
    // the final slot of 178.
    EXPECT_EQ(g_BuiltinCount, 178);
    // Positions are held as text because each row is a pair of C strings, and atoi converts them
    // for the comparison. The probes are spread across the table, so an entry added or removed
    // between two of them shifts the later ones and fails here.
    const char* probes[][2] = {{"is_bool", "0"},       {"pzAsm", "13"},          {"array_length", "24"},
                               {"@@array_set_owner@@", "70"}, {"random", "71"},  {"string_format", "121"},
                               {"point_distance", "161"}, {"weak_ref_any_alive", "177"}};
    for (auto& p : probes) EXPECT_EQ(Function_Find(p[0]), atoi(p[1])) << p[0];
    // Names registered twice share one entry.
    const char* pairs[][2] = {{"array_length", "array_length_1d"}, {"randomize", "randomise"},
                              {"dot_product_normalised", "dot_product_normalized"},
                              {"dot_product_3d_normalised", "dot_product_3d_normalized"}};
    // The entry pointers are compared rather than the indices, so the check holds whether or not
    // the two names share a slot.
    for (auto& p : pairs) {
        EXPECT_EQ(g_pBuiltins[Function_Find(p[0])].entry, g_pBuiltins[Function_Find(p[1])].entry) << p[0];
    }
    EXPECT_EQ(g_pBuiltins[Function_Find("angle_difference")].argc, 2);
    // An argc of -1 marks a member that takes a varying number of arguments. The tests below call
    // min with three and max with none, two or three.
    EXPECT_EQ(g_pBuiltins[Function_Find("min")].argc, -1);
}

TEST_F(MathBuiltins, TypeTestsCompareTheWholeKindWord) {
    // The values are not converted before the test: the string "3" is not numeric and the string
    // "[]" is not an array. A bool is numeric but not real.
    struct Case {
        const char* name;
        Val value;
        double expected;
    } cases[] = {
        {"is_real", Val::Real(5), 1},       {"is_numeric", Val::Real(5), 1},
        {"is_real", Val::Bool(true), 0},    {"is_numeric", Val::Bool(true), 1},
        {"is_bool", Val::Bool(true), 1},    {"is_string", Val::Str("x"), 1},
        {"is_string", Val::Real(1), 0},     {"is_undefined", Val::Undefined(), 1},
        {"is_int32", Val::Int32(3), 1},     {"is_int64", Val::Int64(3), 1},
        {"is_numeric", Val::Int64(3), 1},   {"is_numeric", Val::Str("3"), 0},
        {"is_method", Val::Real(3), 0},     {"is_struct", Val::Real(3), 0},
        {"is_array", Val::Str("[]"), 0},    {"is_matrix", Val::Real(1), 0},
        {"is_ptr", Val::Undefined(), 0},
    };
    for (Case& c : cases) {
        Val r = Call(c.name, {c.value});
        // The answer is a real 1 or 0, not a bool, even for is_bool.
        EXPECT_EQ(r.Kind(), KIND_REAL) << c.name;
        EXPECT_EQ(r.Real(), c.expected) << c.name << " of " << RValue_KindName(&c.value.v);
    }
    // A flag bit above the low 24 fails the one-kind tests but not is_numeric.
    Val flagged = Val::Real(1);
    // 0x01000000 is bit 24, the lowest one outside the low 24 bits, so the kind below it is still
    // that of a real.
    flagged.v.kind |= 0x01000000;
    EXPECT_EQ(Call("is_real", {flagged}).Real(), 0);
    EXPECT_EQ(Call("is_numeric", {flagged}).Real(), 1);
}

TEST_F(MathBuiltins, NanAndInfinityTestsNeverReport) {
    EXPECT_EQ(Call("is_nan", {Val::Real(kNaN)}).Real(), 1);
    EXPECT_EQ(Call("is_nan", {Val::Real(1)}).Real(), 0);
    // Either sign counts as infinity, while NaN does not.
    EXPECT_EQ(Call("is_infinity", {Val::Real(-kInf)}).Real(), 1);
    EXPECT_EQ(Call("is_infinity", {Val::Real(kNaN)}).Real(), 0);
    // Not a number: reads as 0 with no message, and the error flag stays as it was.
    Error_ClearFlag();
    // An empty message means that nothing was raised. The result is checked inside the lambda
    // because the call itself has to run under RaisedMessage.
    EXPECT_EQ(RaisedMessage([&] { EXPECT_EQ(Call("is_nan", {Val::Str("abc")}).Real(), 0); }), "");
    EXPECT_EQ(RaisedMessage([&] { EXPECT_EQ(Call("is_infinity", {Val::Undefined()}).Real(), 0); }), "");
    // The flag was cleared just before the two calls, so a set flag could only come from them.
    EXPECT_FALSE(Error_GetFlag());
    EXPECT_FALSE(Error_IsSilent());
}

TEST_F(MathBuiltins, TypeofNamesTheKind) {
    struct Case {
        Val value;
        const char* name;
    } cases[] = {{Val::Real(1), "number"}, {Val::Str("a"), "string"}, {Val::Undefined(), "undefined"},
                 {Val::Int32(1), "int32"}, {Val::Int64(1), "int64"},  {Val::Bool(false), "bool"}};
    for (Case& c : cases) EXPECT_EQ(Call("typeof", {c.value}).Text(), c.name);
    Val unset;
    // The kind is written straight into the value. Unset differs from undefined: typeof has a name
    // for undefined but reports an error for unset.
    unset.v.kind = KIND_UNSET;
    EXPECT_RAISES(Call("typeof", {unset}), "typeof : argument is unset");
}

// ---- Rounding, signs and powers ----

TEST_F(MathBuiltins, RoundingHalfToEvenAndThroughInt64) {
    // The values beyond int64 pin down saturation: 1e20 and infinity stop at the upper limit and
    // -1e20 at -2^63. As a double the upper literal is 2^63, since 2^63 - 1 cannot be represented.
    // The -0.5 row accepts either zero, because -0.0 equals 0.0.
    struct Case {
        double x, expected;
    } cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},    {3.5, 4},   {-0.5, 0},  {-1.5, -2},
                 {-2.5, -2}, {2.4, 2},   {2.6, 3},    {kNaN, 0},  {1e20, 9223372036854775807.0},
                 {-1e20, -9223372036854775808.0},     {kInf, 9223372036854775807.0}};
    for (const Case& c : cases) EXPECT_EQ(Call("round", {Val::Real(c.x)}).Real(), c.expected) << c.x;
}

TEST_F(MathBuiltins, UnaryMembers) {
    // Some rows fix choices that are easy to change by accident. The sign of NaN is -1 and that of
    // -0.0 is 0. frac cuts towards zero and keeps the sign, so -2.75 gives -0.75, where
    // subtracting the floor would give 0.25.
    struct Case {
        const char* name;
        double x, expected;
    } cases[] = {
        {"abs", -3, 3},      {"floor", -1.5, -2},   {"ceil", -1.5, -1},  {"sign", -0.0, 0},
        {"sign", kNaN, -1},  {"sign", -4, -1},      {"sign", 0.1, 1},    {"frac", -2.75, -0.75},
        {"frac", 2.75, 0.75}, {"sqr", -3, 9},       {"sqrt", 9, 3},      {"log2", 8, 3},
        {"log10", 1000, 3},  {"ln", 1, 0},          {"exp", 0, 1},       {"degtorad", 180, M_PI},
        {"radtodeg", M_PI, 180},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Call(c.name, {Val::Real(c.x)}).Real(), c.expected) << c.name << " " << c.x;
    // An equality check would pass for -0.0 as well, so the sign bit has to be looked at directly.
    EXPECT_TRUE(std::signbit(Call("abs", {Val::Real(-0.0)}).Real()) == false);
    // The base comes first: 2 to the power 10 is 1024. With the arguments swapped the result would
    // be 0.1.
    EXPECT_DOUBLE_EQ(Call("logn", {Val::Real(2), Val::Real(1024)}).Real(), 10);
    EXPECT_DOUBLE_EQ(Call("power", {Val::Real(2), Val::Real(-2)}).Real(), 0.25);
    EXPECT_TRUE(std::isnan(Call("ln", {Val::Real(-1)}).Real()));  // no domain check
}

TEST_F(MathBuiltins, SqrtRefusesNegativeAndNan) {
    EXPECT_RAISES(Call("sqrt", {Val::Real(-1)}), "Cannot apply sqrt to negative number.");
    EXPECT_RAISES(Call("sqrt", {Val::Real(kNaN)}), "Cannot apply sqrt to NaN");
    // In silent mode the failing call returns normally, so its fallback result can be examined: a
    // real 0, with the error flag left set.
    Error_SetSilent(true);
    Val r = Call("sqrt", {Val::Real(-4)});
    EXPECT_EQ(r.Kind(), KIND_REAL);
    EXPECT_EQ(r.Real(), 0);
    EXPECT_TRUE(Error_GetFlag());
}

// ---- Trigonometry ----

TEST_F(MathBuiltins, TrigonometrySnapsNearZeroToTheEpsilon) {
    // Exact equality is the point of these checks. The library's sin(M_PI) is about 1.2e-16 and
    // its cos(M_PI / 2) about 6e-17, so a tolerance would hide a missing snap.
    EXPECT_EQ(Call("sin", {Val::Real(M_PI)}).Real(), 0.0);
    EXPECT_EQ(Call("cos", {Val::Real(M_PI / 2)}).Real(), 0.0);
    EXPECT_EQ(Call("dcos", {Val::Real(90)}).Real(), 0.0);
    EXPECT_EQ(Call("dsin", {Val::Real(180)}).Real(), 0.0);
    EXPECT_DOUBLE_EQ(Call("dsin", {Val::Real(90)}).Real(), 1.0);
    EXPECT_DOUBLE_EQ(Call("darctan2", {Val::Real(1), Val::Real(1)}).Real(), 45.0);
    EXPECT_DOUBLE_EQ(Call("arctan2", {Val::Real(1), Val::Real(0)}).Real(), M_PI / 2);
    EXPECT_EQ(Call("sin", {Val::Real(1e-6)}).Real(), 0.0);  // under the default 1e-5
    // Epsilon 0 means 1e-11: sin(pi) (about 1.2e-16) still snaps, 1e-6 no longer does.
    Call("math_set_epsilon", {Val::Real(0)});
    EXPECT_EQ(Call("math_get_epsilon").Real(), 1e-11);
    EXPECT_EQ(Call("sin", {Val::Real(M_PI)}).Real(), 0.0);
    // This is the same argument that gave exactly 0 under the default epsilon, so the pair shows
    // that the setter really changes what the trigonometry does.
    EXPECT_NE(Call("sin", {Val::Real(1e-6)}).Real(), 0.0);
    // 1, negatives and NaN leave it unchanged; the result of the setter is undefined.
    for (double bad : {1.0, -0.5, kNaN, 2.0}) {
        // After each refused value the getter still has to report 1e-11, the value in force since
        // the epsilon was set to 0.
        EXPECT_EQ(Call("math_set_epsilon", {Val::Real(bad)}).Kind(), KIND_UNDEFINED);
        EXPECT_EQ(Call("math_get_epsilon").Real(), 1e-11);
    }
    // The epsilon outlives the call that sets it, so the default is put back for tests that rely
    // on it.
    Call("math_set_epsilon", {Val::Real(0.00001)});
    EXPECT_EQ(Math_GetEpsilon(), 0.00001);
}

TEST_F(MathBuiltins, InverseSineAndCosineDomainsWithTolerance) {
    // Inputs slightly outside -1 to 1 are treated as the end itself, so 1.000001 gives pi/2 for
    // arcsin and 0 for arccos. An overshoot of 9e-6 is accepted here and one of 2e-5 is refused in
    // the list below, so the limit lies between the two.
    struct Case {
        const char* name;
        double x;
        double expected;
    } ok[] = {{"arcsin", 1.000001, M_PI / 2}, {"arcsin", -1, -M_PI / 2}, {"arcsin", 0, 0},
              {"arccos", 1.000001, 0},        {"arccos", -1, M_PI},      {"darcsin", 1, 90},
              {"darccos", 0, 90},             {"darcsin", -1.000009, -90}};
    for (const Case& c : ok) EXPECT_NEAR(Call(c.name, {Val::Real(c.x)}).Real(), c.expected, 1e-6) << c.name << " " << c.x;
    // The degree forms report the name of the radian form, so darcsin complains about arcsin().
    // NaN is refused like a value out of range.
    struct Bad {
        const char* name;
        double x;
        const char* message;
    } bad[] = {{"arcsin", 1.1, "Error in function arcsin()."},   {"darcsin", -1.0001, "Error in function arcsin()."},
               {"arcsin", kNaN, "Error in function arcsin()."},  {"arccos", 2, "Error in function arccos()."},
               {"darccos", kNaN, "Error in function arccos()."}, {"arccos", -1.00002, "Error in function arccos()."}};
    for (const Bad& b : bad) EXPECT_RAISES(Call(b.name, {Val::Real(b.x)}), b.message);
    Error_SetSilent(true);
    // With errors silent, the result for an argument outside the domain is 0.
    EXPECT_EQ(Call("arcsin", {Val::Real(3)}).Real(), 0);
}

// ---- Aggregates ----

TEST_F(MathBuiltins, MinMaxReturnTheWinningArgumentAsPassed) {
    // The string takes part in the comparison as the number 1 and wins, yet it comes back as the
    // string it was, not as a real.
    Val r = Call("min", {Val::Real(3), Val::Str("1"), Val::Real(2)});
    EXPECT_EQ(r.Kind(), KIND_STRING);
    EXPECT_EQ(r.Text(), "1");
    EXPECT_EQ(Call("max", {Val::Real(3), Val::Int32(7), Val::Real(7)}).Kind(), KIND_INT32);  // first of equals
    Val none = Call("max");
    // Without arguments there is no winner to hand back, so the result is a real 0.
    EXPECT_EQ(none.Kind(), KIND_REAL);
    EXPECT_EQ(none.Real(), 0);
    EXPECT_EQ(Call("min", {Val::Real(2), Val::Real(kNaN), Val::Real(1)}).Real(), 1);  // NaN never wins
    EXPECT_TRUE(std::isnan(Call("max", {Val::Real(kNaN), Val::Real(5)}).Real()));     // nor is replaced
}

TEST_F(MathBuiltins, MeanMedianClampLerp) {
    EXPECT_EQ(Call("mean", {Val::Real(1), Val::Real(2), Val::Real(6)}).Real(), 3);
    EXPECT_EQ(Call("mean").Real(), 0);
    // With an even count the upper of the two middle values is returned, not their average.
    // Sorted, these are 1, 2, 3, 5, and index 4 / 2 = 2 holds 3, where averaging would give 2.5.
    EXPECT_EQ(Call("median", {Val::Real(5), Val::Real(1), Val::Real(3), Val::Real(2)}).Real(), 3);
    EXPECT_EQ(Call("median", {Val::Real(1), Val::Real(2), Val::Real(3), Val::Real(4)}).Real(), 3);
    EXPECT_EQ(Call("median").Real(), 0);
    // NaNs sort last, so the sort stays in bounds and the order is total.
    EXPECT_EQ(Call("median", {Val::Real(kNaN), Val::Real(1), Val::Real(kNaN), Val::Real(0), Val::Real(2)}).Real(), 2);
    std::vector<Val> many;
    // The 101 values run from 100 down to 0, so the sort has to reverse them all. Index 50 of the
    // sorted order then holds 50.
    for (int i = 0; i < 101; ++i) many.push_back(Val::Real(100 - i));
    EXPECT_EQ(CallWith("median", many).Real(), 50);
    // The bounds are not swapped when they come in the wrong order. The lower one is applied
    // first, raising 5 to 10, and the upper one then brings it down to 1.
    EXPECT_EQ(Call("clamp", {Val::Real(5), Val::Real(10), Val::Real(1)}).Real(), 1);
    EXPECT_EQ(Call("clamp", {Val::Real(-5), Val::Real(0), Val::Real(1)}).Real(), 0);
    // The amount is not limited to 0 to 1: 10 + (20 - 10) * 1.5 = 25.
    EXPECT_EQ(Call("lerp", {Val::Real(10), Val::Real(20), Val::Real(1.5)}).Real(), 25);
}

// ---- Conversions ----

TEST_F(MathBuiltins, ExplicitConversionsKeepTheirKinds) {
    Val real = Call("real", {Val::Str("2.5")});
    EXPECT_EQ(real.Kind(), KIND_REAL);
    EXPECT_EQ(real.Real(), 2.5);
    Val b = Call("bool", {Val::Real(0.6)});
    EXPECT_EQ(b.Kind(), KIND_BOOL);
    EXPECT_EQ(b.Real(), 1);
    // A value of exactly 0.5 is still false, while 0.6 above is true, so comparing with zero would
    // be wrong here.
    EXPECT_EQ(Call("bool", {Val::Real(0.5)}).Real(), 0);
    Val i = Call("int64", {Val::Real(-7.9)});
    EXPECT_EQ(i.Kind(), KIND_INT64);
    // The conversion cuts towards zero. Rounding or flooring -7.9 would give -8.
    EXPECT_EQ(i.v.v64, -7);
    Val p = Call("ptr", {Val::Str("ff")});
    EXPECT_EQ(p.Kind(), KIND_PTR);
    // The text is read as hexadecimal without a prefix, so "ff" becomes address 255. The pointer
    // is only compared as a number, never followed.
    EXPECT_EQ(reinterpret_cast<intptr_t>(p.v.ptr), 0xff);
    EXPECT_RAISES(Call("real", {Val::Str("abc")}), "unable to convert string \"abc\" to number");
    EXPECT_RAISES(Call("ptr", {Val::Undefined()}), "PTR argument is undefined");
}

// ---- Points and angles ----

TEST_F(MathBuiltins, PointsDirectionsAndAngles) {
    // Angles are in degrees and y grows downwards, so a target at (0, 10) lies at 270 and
    // lengthdir_y for 90 is negative. angle_difference takes the first angle minus the second and
    // wraps it: 350 - 10 = 340 becomes -20, and a half turn comes out as -180 rather than 180. In
    // the 3D distance the offsets 2, 3 and 6 give the root of 49, which is 7.
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    } cases[] = {
        {"point_direction", {0, 0, 0, 10}, 270},  {"point_direction", {0, 0, 1, -1}, 45},
        {"point_direction", {3, 3, 3, 3}, 0},     {"point_direction", {0, 0, 0, -4}, 90},
        {"point_direction", {0, 0, -1, 0}, 180},  {"point_direction", {0, 0, 1, 0}, 0},
        {"lengthdir_x", {10, 90}, 0},             {"lengthdir_y", {10, 90}, -10},
        {"lengthdir_x", {10, 180}, -10},          {"lengthdir_y", {10, 0}, 0},
        {"angle_difference", {350, 10}, -20},     {"angle_difference", {10, 350}, 20},
        {"angle_difference", {0, 180}, -180},     {"angle_difference", {720, 0}, 0},
        {"point_distance", {0, 0, 3, 4}, 5},      {"point_distance_3d", {1, 1, 1, 3, 4, 7}, 7},
        {"dot_product", {1, 2, 3, 4}, 11},        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        {"dot_product_normalised", {2, 0, 0, 5}, 0}, {"dot_product_normalized", {2, 0, 3, 0}, 1},
        {"dot_product_3d_normalised", {0, 0, 2, 0, 0, -1}, -1},
    };
    for (const Case& c : cases) {
        std::vector<Val> args;
        for (double a : c.args) args.push_back(Val::Real(a));
        // The tolerance leaves room for rounding in the sines, roots and divisions behind these
        // results.
        EXPECT_NEAR(CallWith(c.name, args).Real(), c.expected, 1e-5) << c.name;
    }
    // No guard for a zero vector.
    EXPECT_TRUE(std::isnan(Call("dot_product_normalised", {Val::Real(0), Val::Real(0), Val::Real(1), Val::Real(0)}).Real()));
    EXPECT_EQ(Math_DegToRad(180), 3.141592653589793);
}

// ---- Random numbers ----

class RandomBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        // These tests reseed the shared generator, so its state is kept from before the first draw
        // and put back in TearDown.
        Random_SaveState(&saved);
    }
    void TearDown() override {
        Random_RestoreState(&saved);
        // The lock is cleared for the tests that follow, even when a failed check ends the lock
        // test early.
        Random_SeedLocked = false;
        BuiltinTest::TearDown();
    }
    RandomState saved;
};

// How many generator outputs a call consumed: the next output after it, found in a fresh sequence.
int OutputsConsumed(uint32_t seed, const std::function<void()>& call) {
    Random_SetSeed(seed);
    call();
    // This output marks where the call left the sequence.
    const uint32_t next = Random_Next();
    Random_SetSeed(seed);
    // Seeded again, the sequence is walked until the marker turns up, and the outputs passed on
    // the way are those the call used. If a call takes two, the marker is the third output and the
    // loop returns 2.
    for (int n = 0; n < 64; ++n)
        if (Random_Next() == next) return n;
    // The marker was not among the first 64 outputs, and -1 cannot match an expected count.
    return -1;
}

TEST_F(RandomBuiltins, IntegerDrawsStayInTheirInclusiveRanges) {
    // A fixed seed makes the coverage check below repeatable, so it cannot fail by chance on some
    // runs.
    Call("random_set_seed", {Val::Real(12345)});
    struct Case {
        const char* name;
        std::vector<double> args;
        double lo, hi;
    } cases[] = {{"irandom", {3}, 0, 3},         {"irandom", {-3}, -3, 0},       {"irandom", {0}, 0, 0},
                 {"irandom_range", {5, 2}, 2, 5}, {"irandom_range", {-2, 2}, -2, 2}, {"irandom_range", {7, 7}, 7, 7}};
    for (const Case& c : cases) {
        // There is one slot for each integer in the inclusive range, for example 4 for
        // irandom(-3), which draws from -3 to 0.
        std::vector<bool> seen(size_t(c.hi - c.lo + 1));
        for (int i = 0; i < 400; ++i) {
            std::vector<Val> args;
            for (double a : c.args) args.push_back(Val::Real(a));
            const double r = CallWith(c.name, args).Real();
            // These have to be ASSERT checks: they end the test before a result outside the range
            // could be used as an index into seen.
            ASSERT_GE(r, c.lo) << c.name;
            ASSERT_LE(r, c.hi) << c.name;
            ASSERT_EQ(r, std::floor(r));
            // Subtracting the lower bound maps the range onto 0 and up, so -3 in the range -3 to 0
            // marks slot 0.
            seen[size_t(r - c.lo)] = true;
        }
        for (bool s : seen) EXPECT_TRUE(s) << c.name << " misses a value of its range";
    }
    // Extreme 64-bit arguments do not overflow.
    const double big = Call("irandom_range", {Val::Int64(INT64_MIN), Val::Int64(INT64_MAX)}).Real();
    // The range covers every int64, so there is no narrower bound to test. The check is that the
    // call comes back with a number.
    EXPECT_FALSE(std::isnan(big));
    EXPECT_LE(Call("irandom", {Val::Int64(INT64_MIN)}).Real(), 0);
}

TEST_F(RandomBuiltins, RealDrawsAndOutputsConsumed) {
    for (int i = 0; i < 200; ++i) {
        const double r = Call("random", {Val::Real(10)}).Real();
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 10);
        // The bounds are given in reverse order on purpose. The draw still falls in -5 up to, but
        // not including, 5.
        const double rr = Call("random_range", {Val::Real(5), Val::Real(-5)}).Real();
        ASSERT_GE(rr, -5);
        ASSERT_LT(rr, 5);
    }
    // Sequences for a seed depend on how many outputs each member uses, so these counts are part
    // of the behaviour. irandom takes two even when its range holds only 0, choose takes one but
    // none when it has nothing to choose from, and round serves as a control that takes none.
    struct Case {
        const char* name;
        std::vector<double> args;
        int outputs;
    } cases[] = {{"random", {1}, 1},      {"random_range", {0, 1}, 1}, {"irandom", {0}, 2},
                 {"irandom", {5}, 2},     {"irandom_range", {1, 9}, 2}, {"choose", {1, 2, 3}, 1},
                 {"choose", {}, 0},       {"round", {1.5}, 0}};
    for (const Case& c : cases) {
        std::vector<Val> args;
        for (double a : c.args) args.push_back(Val::Real(a));
        EXPECT_EQ(OutputsConsumed(99, [&] { CallWith(c.name, args); }), c.outputs) << c.name;
    }
}

TEST_F(RandomBuiltins, SeedReproducesTheSequenceAndReadsBackUnsigned) {
    // Mixing the three members makes the sequence depend on their consumption as well as on their
    // values. One pass uses 1 + 2 + 1 outputs, so a member that took one more or less would shift
    // the draws after it.
    auto sequence = [&] {
        std::vector<double> out;
        for (int i = 0; i < 5; ++i) {
            out.push_back(Call("random", {Val::Real(1)}).Real());
            out.push_back(Call("irandom_range", {Val::Real(-100), Val::Real(100)}).Real());
            out.push_back(Call("choose", {Val::Real(1), Val::Real(2), Val::Real(3)}).Real());
        }
        return out;
    };
    Call("random_set_seed", {Val::Real(42)});
    const std::vector<double> first = sequence();
    Call("random_set_seed", {Val::Real(42)});
    EXPECT_EQ(sequence(), first);
    Call("random_set_seed", {Val::Real(43)});
    EXPECT_NE(sequence(), first);
    Call("random_set_seed", {Val::Real(-1)});
    // The seed is held as 32 unsigned bits, so -1 reads back as 2^32 - 1.
    EXPECT_EQ(Call("random_get_seed").Real(), 4294967295.0);
    // The first draw after a seed is the generator's first output for it.
    Call("random_set_seed", {Val::Real(7)});
    const double r = Call("random", {Val::Real(1)}).Real();
    Random_SetSeed(7);
    // Dividing by 2^32 keeps the result below 1 even for the largest output, 4294967295. The
    // product is exact in a double, so equality can be tested directly.
    EXPECT_EQ(r, Random_Next() * (1.0 / 4294967296.0));
}

TEST_F(RandomBuiltins, RandomizeSeedsFromTheClockAndReturnsTheSeed) {
    const Val seed = Call("randomize");
    EXPECT_EQ(seed.Kind(), KIND_REAL);
    // The returned value has to be the seed now in force, so that a script can store it and replay
    // the sequence later.
    EXPECT_EQ(seed.Real(), double(Random_GetSeed()));
    EXPECT_GE(seed.Real(), 0);
    const double again = Call("randomise").Real();
    EXPECT_EQ(again, double(Random_GetSeed()));
    // c = 0x12345678, high word 0x1: (1 + c) ^ (c rotated right by 16).
    EXPECT_EQ(Random_SeedFromTime(0x0000000112345678ull), (0x12345679u ^ 0x56781234u));
    // The high word is 0xFFFFFFFF and c is 1, so their sum wraps to 0 in 32 bits. Rotating c by 16
    // gives 0x00010000, which is then the whole result.
    EXPECT_EQ(Random_SeedFromTime(0xFFFFFFFF00000001ull), (0x00000000u ^ 0x00010000u));
}

TEST_F(RandomBuiltins, SeedLockRefusesReseeding) {
    // A known seed is set before locking, so each refused call can be shown to have left 5 in
    // place.
    Call("random_set_seed", {Val::Real(5)});
    Random_SeedLocked = true;
    for (const char* name : {"random_set_seed", "randomize", "randomise"}) {
        EXPECT_RAISES(Call(name, {Val::Real(9)}), "The random number seed is set to be read-only");
        EXPECT_EQ(Random_GetSeed(), 5u) << name;
    }
    // Caught silently the member goes on and reseeds.
    Error_SetSilent(true);
    Call("random_set_seed", {Val::Real(9)});
    EXPECT_EQ(Random_GetSeed(), 9u);
    EXPECT_TRUE(Error_GetFlag());
    Error_SetSilent(false);
    Random_SeedLocked = false;
    // Once the lock is off, reseeding works again, so the refusals above leave no lasting effect.
    Call("random_set_seed", {Val::Real(11)});
    EXPECT_EQ(Random_GetSeed(), 11u);
}

}  // namespace

}  // namespace Function_Math_test
