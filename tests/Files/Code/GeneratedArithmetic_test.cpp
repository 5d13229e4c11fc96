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

class GeneratedArithmetic : public vmtest::LoopsWorld {
public:
    using LoopsWorld::Select;
    using LoopsWorld::SelectStarted;
};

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

namespace {

// ---- The dynamic operators and the conversions, on values of every kind a variable holds ----

// A variable operand: a real, an int64, or a text (whose number the table states, as the text-to-
// number rules read it: blanks skipped, hexadecimal beyond int32 an int64, strtod otherwise, NaN
// for anything else).
struct Value {
    char kind;  // 'd' real, 'l' int64, 's' text
    double d = 0;
    int64_t l = 0;
    const char* text = "";
    char numberKind = 'd';  // a text's number: 'd' or 'l'
};

Value Real(double d) { return Value{'d', d}; }
Value Int64(int64_t l) { return Value{'l', 0, l}; }
Value TextOf(const char* text, double d) { return Value{'s', d, 0, text, 'd'}; }
Value HexText(const char* text, int64_t l) { return Value{'s', 0, l, text, 'l'}; }

std::vector<Value> DynamicValues() {
    std::vector<Value> v;
    for (double d : {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 31.0, 32.0, 33.0, 2147483647.0, 2147483648.0, -2147483648.0,
                     -2147483649.0, 4294967295.0, 4294967296.0, 4294967297.0, 9007199254740992.0, 9007199254740994.0,
                     9223372036854775808.0, -9223372036854775808.0, 1.8446744073709552e19, 1e300, double(INFINITY),
                     double(-INFINITY), double(NAN)})
        v.push_back(Real(d));
    for (int64_t l : {int64_t(0), int64_t(1), int64_t(-1), int64_t(33), int64_t(2147483648LL), int64_t(4294967297LL),
                      int64_t(9007199254740993LL), int64_t(9007199254740995LL), int64_t(-9007199254740993LL),
                      int64_t(0x7FFFFFFF00000001LL), INT64_MAX, INT64_MIN})
        v.push_back(Int64(l));
    v.push_back(TextOf("12", 12));
    v.push_back(TextOf(" 7\t", 7));
    v.push_back(TextOf("-0", -0.0));
    v.push_back(TextOf("1e3", 1000));
    v.push_back(TextOf("", 0));
    v.push_back(TextOf("abc", NAN));
    v.push_back(TextOf("12abc", NAN));
    v.push_back(TextOf("Infinity", INFINITY));
    v.push_back(TextOf("4294967297", 4294967297.0));
    v.push_back(TextOf("9007199254740993", 9007199254740992.0));  // the nearest double
    v.push_back(TextOf("0x1F", 31));
    v.push_back(HexText("0x20000000000001", 9007199254740993LL));
    v.push_back(HexText("0xFFFFFFFF00000003", int64_t(0xFFFFFFFF00000003ULL)));
    return v;
}

std::string Describe(const Value& v) {
    char buffer[96];
    if (v.kind == 'd') std::snprintf(buffer, sizeof buffer, "real %.17g", v.d);
    else if (v.kind == 'l') std::snprintf(buffer, sizeof buffer, "int64 %lld", (long long)v.l);
    else std::snprintf(buffer, sizeof buffer, "text \"%s\"", v.text);
    return buffer;
}

std::string PushValue(const Value& v) {
    char buffer[96];
    if (v.kind == 'd') {
        if (std::isnan(v.d)) return "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v mode=1\n";  // 0/0
        if (std::isinf(v.d)) return std::string("push.d ") + (v.d > 0 ? "1" : "-1") + "\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v mode=1\n";
        std::snprintf(buffer, sizeof buffer, "push.d %.17g\nconv.d.v\n", v.d);
    } else if (v.kind == 'l') {
        std::snprintf(buffer, sizeof buffer, "push.l %lld\nconv.l.v\n", (long long)v.l);
    } else {
        std::snprintf(buffer, sizeof buffer, "push.s \"%s\"\nconv.s.v\n", v.text);
    }
    return buffer;
}

// A value's number as the struct layer reads it: a real, or an int64 kept whole.
bool NumberIsInt64(const Value& v) { return v.kind == 'l' || (v.kind == 's' && v.numberKind == 'l'); }
double NumberOf(const Value& v) { return NumberIsInt64(v) ? double(v.l) : v.d; }

// The 32-bit conversions: NaN, the infinities and 0 give 0; an int64 gives its own low 32 bits; a
// real is truncated and reduced modulo 2^32 (signed: 2^31 wraps to -2^31) or, unsigned, taken
// through the int64 truncation (saturating at the ends of int64).
int32_t ToInt32Model(const Value& v) {
    if (NumberIsInt64(v)) return int32_t(uint32_t(uint64_t(v.l)));
    const double d = v.d;
    if (!std::isfinite(d) || d == 0) return 0;
    double m = std::fmod(std::trunc(d), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return int32_t(uint32_t(m));
}
uint32_t ToUint32Model(const Value& v) {
    if (NumberIsInt64(v)) return uint32_t(uint64_t(v.l));
    const double d = v.d;
    if (!std::isfinite(d) || d == 0) return 0;
    return uint32_t(uint64_t(TruncI64(d)));
}

double EcmaRemainderModel(double x, double y) {
    if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0) return NAN;
    if (std::isinf(y) || x == 0) return x;
    return std::fmod(x, y);
}

enum DynOp { kDAnd, kDOr, kDXor, kDShl, kDShr, kDShrLogical, kDSub, kDMul, kDDiv, kDMod, kDynOps };
const char* const kDynName[] = {"and", "or", "xor", "shl", "shr", "shr (logical)", "sub", "mul", "div", "mod"};

double DynamicModel(DynOp op, const Value& a, const Value& b) {
    const int32_t x = ToInt32Model(a), y = ToInt32Model(b);
    const uint32_t n = ToUint32Model(b) & 31;
    switch (op) {
    case kDAnd: return double(x & y);
    case kDOr: return double(x | y);
    case kDXor: return double(x ^ y);
    case kDShl: return double(int32_t(uint32_t(x) << (uint32_t(y) & 31)));
    case kDShr: return double(x >> n);
    case kDShrLogical: return double(ToUint32Model(a) >> n);
    case kDSub: return NumberOf(a) - NumberOf(b);
    case kDMul: return NumberOf(a) * NumberOf(b);
    case kDDiv: return NumberOf(a) / NumberOf(b);
    default: return EcmaRemainderModel(NumberOf(a), NumberOf(b));
    }
}

std::string DynamicInstruction(DynOp op) {
    switch (op) {
    case kDAnd: return "and.v.v mode=1\n";
    case kDOr: return "or.v.v mode=1\n";
    case kDXor: return "xor.v.v mode=1\n";
    case kDShl: return "shl.v.v mode=1\n";
    case kDShr: return "shr.v.v mode=1\n";
    case kDShrLogical: {  // shr.v.v mode=1 with the unsigned bit (15)
        const uint32_t word = (20u << 24) | (5u << 20) | (5u << 16) | (1u << 8) | 0x8000u;
        return ".word " + std::to_string(word) + "\n";
    }
    case kDSub: return "sub.v.v mode=1\n";
    case kDMul: return "mul.v.v mode=1\n";
    case kDDiv: return "div.v.v mode=1\n";
    default: return "mod.v.v mode=1\n";
    }
}

std::string RealText(double d) {
    RValue r = {{0}, 0, KIND_REAL};
    r.val = d;
    return vmtest::Describe(r);
}

// What main leaves, as Describe gives it; an int64 value with its digits.
std::string ValueOutcome(vmtest::ScriptPackage& p) {
    try {
        RValue r = p.RunRaw("main");
        const std::string text = r.Kind() == KIND_INT64 ? "int64:" + std::to_string(r.v64) : vmtest::Describe(r);
        RValue_Free(&r);
        return text;
    } catch (const PZVSLException& e) {
        return "error:" + vmtest::MessageOf(e);
    }
}

// The outcome of main in each of the three loops, which must agree; the threaded one's is returned.
std::string InEveryLoop(vmtest::ScriptPackage& p, int64_t* runs) {
    std::string first;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        GeneratedArithmetic::Select(m);
        const std::string got = ValueOutcome(p);
        GeneratedArithmetic::SelectStarted();
        ++*runs;
        if (m == Mode::kThreaded) first = got;
        else EXPECT_EQ(got, first) << vmtest::Name(m);
    }
    return first;
}

}  // namespace

// The dynamic bitwise operators (through the 32-bit conversions of the struct layer), the dynamic
// arithmetic (through the number conversion) and the bitwise not on random pairs of reals, int64
// values and texts at their edges (beyond 2^53 an int64's low bits are its own, not the nearest
// double's), against the model above, in the three loops.
TEST_F(GeneratedArithmetic, DynamicOperatorsOnValuesOfEveryKindFollowTheConversions) {
    const std::vector<Value> values = DynamicValues();
    const uint64_t fresh = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    int64_t cases = 0, runs = 0, failures = 0;
    for (uint64_t seed : {uint64_t(11), uint64_t(12), fresh}) {
        kit::programgen::Random random{seed};
        for (int n = 0; n < 150 && failures < 10; ++n) {
            const Value& a = values[size_t(random.Below(int(values.size())))];
            const Value& b = values[size_t(random.Below(int(values.size())))];
            const bool unary = random.Chance(10);
            const DynOp op = DynOp(random.Below(kDynOps));
            const std::string source = unary ? PushValue(a) + "not.v mode=2\nret.v\n"
                                             : PushValue(a) + PushValue(b) + DynamicInstruction(op) + "ret.v\n";
            const double expected = unary ? double(~ToInt32Model(a)) : DynamicModel(op, a, b);
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + (unary ? std::string("~") : std::string(kDynName[op])) +
                         " of " + Describe(a) + (unary ? "" : " and " + Describe(b)));
            vmtest::ScriptPackage p;
            p.Add("main", source, 0, 0);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            const std::string got = InEveryLoop(p, &runs);
            ++cases;
            EXPECT_EQ(got, RealText(expected));
            if (got != RealText(expected)) ++failures;
        }
    }
    EXPECT_EQ(cases, 3 * 150);
    EXPECT_EQ(runs, 3 * cases);
    std::printf("[ generated ] %lld dynamic operator cases on values of every kind\n", (long long)cases);
}

// Every int64 beyond 2^53 in a bitwise and with 1 gives its own lowest bit, odd or even, and the
// shifts and the 32-bit conversions read its own low bits.
TEST_F(GeneratedArithmetic, BitwiseOperatorsReadAnInt64BeyondTwoToThe53Whole) {
    const struct {
        const char* op;
        int64_t value;
        double expected;
    } cases[] = {
        {"and", 9007199254740993LL, 1},        {"and", 9007199254740995LL, 1},  {"and", 9007199254740994LL, 0},
        {"and", INT64_MAX, 1},                 {"and", -9007199254740993LL, 1}, {"or", 0x7FFFFFFF00000001LL, 1},
        {"xor", 0x40000000000000FFLL, 254},
    };
    for (const auto& c : cases) {
        char source[160];
        std::snprintf(source, sizeof source, "push.l %lld\nconv.l.v\npush.d 1\nconv.d.v\n%s.v.v mode=1\nret.v\n",
                      (long long)c.value, c.op);
        vmtest::ScriptPackage p;
        p.Add("main", source, 0, 0);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(vmtest::MainOutcome(p), RealText(c.expected)) << source;
    }
}

// The typed conversions between double, int32, int64 and text slots on edge values: a double to an
// integer truncates toward zero and saturates at the target's ends (NaN gives 0), an int64 to int32
// keeps the low 32 bits, an int32 to int64 extends the sign, an int64 to double rounds to nearest,
// a text reads as a number (strtod) or as a decimal int64 (saturating).
TEST_F(GeneratedArithmetic, TypedConversionsOnEdgeValuesFollowTheirRules) {
    struct Case {
        std::string source;
        std::string expected;
    };
    std::vector<Case> table;
    auto int64Text = [](int64_t l) { return "int64:" + std::to_string(l); };
    const double doubles[] = {0.0, -0.0, 0.9, -0.9, 2.5, -2.5, 2147483647.5, 2147483648.0, -2147483649.0, 4294967297.0,
                              9007199254740993.0, 9223372036854775808.0, -9223372036854775808.0, 1e19, -1e19, 1e300,
                              INFINITY, -INFINITY, NAN};
    for (double d : doubles) {
        char push[64];
        std::snprintf(push, sizeof push, "push.d %.17g\n", d);
        std::string pushed = push;
        if (std::isnan(d)) pushed = "push.d 0\npush.d 0\ndiv.d.d\n";
        else if (std::isinf(d)) pushed = std::string("push.d ") + (d > 0 ? "1" : "-1") + "\npush.d 0\ndiv.d.d\n";
        table.push_back({pushed + "conv.d.i\nconv.i.v\nret.v\n", RealText(double(TruncI32(d)))});
        table.push_back({pushed + "conv.d.l\nconv.l.v\nret.v\n", int64Text(TruncI64(d))});
    }
    for (int64_t l : {int64_t(0), int64_t(-1), int64_t(2147483648LL), int64_t(4294967297LL), int64_t(-4294967297LL),
                      int64_t(9007199254740993LL), INT64_MAX, INT64_MIN}) {
        const std::string pushed = "push.l " + std::to_string(l) + "\n";
        table.push_back({pushed + "conv.l.i\nconv.i.v\nret.v\n", RealText(double(int32_t(uint32_t(uint64_t(l)))))});
        table.push_back({pushed + "conv.l.d\nconv.d.v\nret.v\n", RealText(double(l))});
    }
    for (int32_t i : {0, -1, INT32_MAX, INT32_MIN})
        table.push_back({"push.i " + std::to_string(i) + "\nconv.i.l\nconv.l.v\nret.v\n", int64Text(int64_t(i))});
    const struct {
        const char* text;
        double number;
    } reals[] = {{"12", 12}, {"-0", -0.0}, {"1e3", 1000}, {"0.5", 0.5}, {"9007199254740993", 9007199254740992.0},
                 {"-2147483648.5", -2147483648.5}};
    for (const auto& r : reals)
        table.push_back({std::string("push.s \"") + r.text + "\"\nconv.s.d\nconv.d.v\nret.v\n", RealText(r.number)});
    const struct {
        const char* text;
        int64_t number;
    } integers[] = {{"12", 12}, {"-7", -7}, {"9007199254740993", 9007199254740993LL}, {"9223372036854775807", INT64_MAX},
                    {"9223372036854775808", INT64_MAX}, {"-9223372036854775809", INT64_MIN}};
    for (const auto& r : integers) {
        table.push_back({std::string("push.s \"") + r.text + "\"\nconv.s.l\nconv.l.v\nret.v\n", int64Text(r.number)});
        table.push_back({std::string("push.s \"") + r.text + "\"\nconv.s.i\nconv.i.v\nret.v\n",
                         RealText(double(int32_t(uint32_t(uint64_t(r.number)))))});
    }
    int64_t runs = 0;
    for (const Case& c : table) {
        SCOPED_TRACE(c.source);
        vmtest::ScriptPackage p;
        p.Add("main", c.source, 0, 0);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(InEveryLoop(p, &runs), c.expected);
    }
    EXPECT_EQ(runs, 3 * int64_t(table.size()));
    EXPECT_GE(table.size(), 70u);
}

}  // namespace GeneratedArithmetic_test
