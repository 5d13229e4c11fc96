// The typed arithmetic operators on values at their edges (NaN, the infinities, -0, 2^31, 2^53,
// 2^63 and past them, the ends of int32 and int64), on every pair of double, int32 and int64 slots,
// against a model written from the operators' rules: result type, truncation and wrapping, the
// divisor tests of the integer quotient and the remainder. Random pairs from a fixed seed plus fresh
// ones; a failure names its operands. The dynamic remainder and the number text of the dynamic
// concatenation are checked the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"
#include "kit/ProgramGen.h"

namespace GeneratedArithmetic_test {

namespace {

using vmtest::Mode;

struct Operand {
    char type;  // 'd', 'i', 'l'
    double d = 0;
    int32_t i = 0;
    int64_t l = 0;
};

struct Result {
    bool error = false;
    char type = 'd';
    double d = 0;
    int32_t i = 0;
    int64_t l = 0;
};

double AsD(const Operand& o) { return o.type == 'd' ? o.d : o.type == 'i' ? double(o.i) : double(o.l); }
int64_t TruncI64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}
int32_t TruncI32(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483648.0) return INT32_MAX;
    if (d < -2147483648.0) return INT32_MIN;
    return int32_t(d);
}
int64_t AsL(const Operand& o) { return o.type == 'd' ? TruncI64(o.d) : o.type == 'i' ? int64_t(o.i) : o.l; }
int64_t Quot64(int64_t a, int64_t b) { return (a == INT64_MIN && b == -1) ? a : a / b; }
int64_t Rem64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }
int32_t Quot32(int32_t a, int32_t b) { return (a == INT32_MIN && b == -1) ? a : a / b; }
int32_t Rem32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
int64_t Wrap64(uint64_t v) { return int64_t(v); }
int32_t Wrap32(uint32_t v) { return int32_t(v); }

enum Op { kAdd, kSub, kMul, kDiv, kRem, kMod, kOps };
const char* const kMnemonic[] = {"add", "sub", "mul", "div", "rem", "mod"};

// The slot type the operator leaves (also where it stops with an error: the check reads it).
char ResultType(Op op, const Operand& a, const Operand& b) {
    if (op == kRem && a.type == 'd' && b.type == 'l') return 'l';
    if (a.type == 'd' || b.type == 'd') return 'd';
    return a.type == 'i' && b.type == 'i' ? 'i' : 'l';
}

Result Model(Op op, const Operand& a, const Operand& b) {
    const bool anyD = a.type == 'd' || b.type == 'd';
    const bool bothI = a.type == 'i' && b.type == 'i';
    if (op == kRem) {
        const bool zero = b.type == 'd' ? !(std::fabs(b.d) >= 1) : AsL(b) == 0;
        if (zero) return Result{true};
        if (a.type == 'd' && b.type == 'l') return Result{false, 'l', 0, 0, Quot64(TruncI64(a.d), b.l)};
        if (a.type == 'i' && b.type == 'd') return Result{false, 'd', double(Quot32(a.i, TruncI32(b.d)))};
        if (anyD) return Result{false, 'd', double(Quot64(AsL(a), AsL(b)))};
        if (bothI) return Result{false, 'i', 0, Quot32(a.i, b.i)};
        return Result{false, 'l', 0, 0, Quot64(AsL(a), AsL(b))};
    }
    if (op == kMod) {
        const bool zero = b.type == 'd' ? std::fabs(b.d) < 1e-10 : AsL(b) == 0;
        if (zero) return Result{true};
        if (anyD) return Result{false, 'd', std::fmod(AsD(a), AsD(b))};
        if (bothI) return Result{false, 'i', 0, Rem32(a.i, b.i)};
        return Result{false, 'l', 0, 0, Rem64(AsL(a), AsL(b))};
    }
    if (anyD) {
        const double x = AsD(a), y = AsD(b);
        return Result{false, 'd', op == kAdd ? x + y : op == kSub ? x - y : op == kMul ? x * y : x / y};
    }
    if (bothI) {
        const uint32_t x = uint32_t(a.i), y = uint32_t(b.i);
        if (op == kDiv) return b.i == 0 ? Result{true} : Result{false, 'i', 0, Quot32(a.i, b.i)};
        return Result{false, 'i', 0, Wrap32(op == kAdd ? x + y : op == kSub ? x - y : x * y)};
    }
    const uint64_t x = uint64_t(AsL(a)), y = uint64_t(AsL(b));
    if (op == kDiv) return AsL(b) == 0 ? Result{true} : Result{false, 'l', 0, 0, Quot64(AsL(a), AsL(b))};
    return Result{false, 'l', 0, 0, Wrap64(op == kAdd ? x + y : op == kSub ? x - y : x * y)};
}

std::string Text(const Result& r) {
    if (r.error) return "error";
    char buffer[64];
    if (r.type == 'd') {
        if (std::isnan(r.d)) return "d:nan";
        std::snprintf(buffer, sizeof buffer, "d:%.17g%s", r.d, r.d == 0 && std::signbit(r.d) ? " (negative)" : "");
    } else if (r.type == 'i') {
        std::snprintf(buffer, sizeof buffer, "i:%d", r.i);
    } else {
        std::snprintf(buffer, sizeof buffer, "l:%lld", (long long)r.l);
    }
    return buffer;
}

std::string Push(const Operand& o) {
    char buffer[64];
    if (o.type == 'd') std::snprintf(buffer, sizeof buffer, "push.d %.17g\n", o.d);
    else if (o.type == 'i') std::snprintf(buffer, sizeof buffer, "push.i %d\n", o.i);
    else std::snprintf(buffer, sizeof buffer, "push.l %lld\n", (long long)o.l);
    return buffer;
}

const double kDoubles[] = {0.0, -0.0, 1, -1, 0.5, -2.5, 3, 7, -7, 1e-11, -1e-11, 1e-10, 0.999, 2147483647.0, 2147483648.0,
                           -2147483648.0, -2147483649.0, 4294967296.0, 9007199254740992.0, 9007199254740994.0,
                           9223372036854775808.0, -9223372036854775808.0, 1e19, -1e19, 1e300, 1e8, 1e-7, 1.5e21,
                           INFINITY, -INFINITY, NAN};
const int32_t kInt32s[] = {0, 1, -1, 7, -7, 3, INT32_MAX, INT32_MIN, 65536};
const int64_t kInt64s[] = {0, 1, -1, 7, -7, INT64_MAX, INT64_MIN, 1099511627779LL, 4294967296LL, 9007199254740993LL};

Operand RandomOperand(kit::programgen::Random& random) {
    switch (random.Below(3)) {
    case 0: return Operand{'d', kDoubles[random.Below(int(std::size(kDoubles)))]};
    case 1: return Operand{'i', 0, kInt32s[random.Below(int(std::size(kInt32s)))]};
    default: return Operand{'l', 0, 0, kInt64s[random.Below(int(std::size(kInt64s)))]};
    }
}

// The value the code leaves: the result slot made a variable (conv to v keeps an int64 whole).
std::string RunOutcome(vmtest::ScriptPackage& p) {
    try {
        RValue r = p.RunRaw("main");
        Result out;
        switch (r.Kind()) {
        case KIND_REAL: out.type = 'd'; out.d = r.val; break;
        case KIND_INT32: out.type = 'i'; out.i = r.v32; break;
        case KIND_INT64: out.type = 'l'; out.l = r.v64; break;
        default: RValue_Free(&r); return "kind " + std::to_string(r.Kind());
        }
        RValue_Free(&r);
        return Text(out);
    } catch (const PZVSLException& e) {
        const std::string message = vmtest::MessageOf(e);
        return message.find("Divide by zero") != std::string::npos ? "error" : "error: " + message;
    }
}

class GeneratedArithmetic : public vmtest::LoopsWorld {};

}  // namespace

// Each operator on random pairs of typed slots, in the threaded and the plain loop. The result slot
// is made a variable to be returned: an int64 stays an int64 value, an int32 becomes the real of
// the same value (the conversion's rule), a double stays a real.
TEST_F(GeneratedArithmetic, TypedOperatorsOnEdgeValuesFollowTheirRules) {
    const uint64_t fresh = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    int64_t cases = 0, failures = 0;
    for (uint64_t seed : {uint64_t(1), uint64_t(2), fresh}) {
        kit::programgen::Random random{seed};
        for (int n = 0; n < 120 && failures < 10; ++n) {
            const Op op = Op(random.Below(kOps));
            const Operand a = RandomOperand(random), b = RandomOperand(random);
            Result expected = Model(op, a, b);
            // conv.i.v gives a real; conv.l.v an int64 value; conv.d.v a real.
            if (!expected.error && expected.type == 'i') {
                expected.type = 'd';
                expected.d = expected.i;
            }
            const std::string source = Push(a) + Push(b) + kMnemonic[op] + "." + b.type + "." + a.type + "\n" +
                                       "conv." + ResultType(op, a, b) + ".v\nret.v\n";
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + source);
            vmtest::ScriptPackage p;
            p.Add("main", source, 0, 0);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            for (Mode m : {Mode::kThreaded, Mode::kPlain}) {
                Select(m);
                const std::string got = RunOutcome(p);
                SelectStarted();
                ++cases;
                EXPECT_EQ(got, Text(expected)) << vmtest::Name(m);
                if (got != Text(expected)) ++failures;
            }
        }
    }
    EXPECT_EQ(cases, 2 * 3 * 120);
    std::printf("[ generated ] %lld typed operator cases on edge values\n", (long long)cases);
}

// The dynamic remainder (mode 1) and the dynamic concatenation of a number with a text: the
// remainder as fmod with NaN for a NaN operand, an infinite dividend or a zero divisor; the number
// in the concatenation as its shortest text.
TEST_F(GeneratedArithmetic, DynamicRemainderAndConcatenationOnEdgeValues) {
    int64_t cases = 0;
    for (double a : kDoubles) {
        for (double b : {0.0, 1e-11, 2.0, -3.0, double(INFINITY), double(NAN), 1e300}) {
            double expected = (std::isnan(a) || std::isnan(b) || std::isinf(a) || b == 0) ? NAN
                              : (std::isinf(b) || a == 0)                                   ? a
                                                                                            : std::fmod(a, b);
            char source[160];
            std::snprintf(source, sizeof source, "push.d %.17g\nconv.d.v\npush.d %.17g\nconv.d.v\nmod.v.v mode=1\nret.v\n", a, b);
            vmtest::ScriptPackage p;
            p.Add("main", source, 0, 0);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            RValue want = {{0}, 0, KIND_REAL};
            want.val = expected;
            EXPECT_EQ(vmtest::MainOutcome(p), vmtest::Describe(want)) << source;
            ++cases;
        }
        char text[64];
        if (std::isnan(a)) std::snprintf(text, sizeof text, "NaN");
        else if (std::isinf(a)) std::snprintf(text, sizeof text, a > 0 ? "Infinity" : "-Infinity");
        else if (a == 0) std::snprintf(text, sizeof text, "0");
        else DoubleToShortestString(text, a, 0, sizeof text);
        char source[160];
        std::snprintf(source, sizeof source, "push.d %.17g\nconv.d.v\npush.s \"|\"\nconv.s.v\nadd.v.v mode=1\nret.v\n", a);
        vmtest::ScriptPackage p;
        p.Add("main", source, 0, 0);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(vmtest::MainOutcome(p), std::string("string:") + text + "|") << source;
        ++cases;
    }
    EXPECT_EQ(cases, int64_t(std::size(kDoubles)) * 8);
}

}  // namespace GeneratedArithmetic_test
