// Arithmetic and bitwise instructions run through the interpreter: results over a table of kind
// pairs, wrap-around, strings, division by zero and the exact error messages.
#include "VM_TestSupport.h"

#include <cinttypes>
#include <cstdio>

#include "Files/Code/Code_Function.h"
#include "Platform/MemoryManager.h"
#include "kit/Assembler.h"
#include "Platform/ScriptSemantics.h"

namespace VM_Arith_test {

namespace {

// Built-ins that make operand values the instructions cannot push themselves.
void MakeInt32(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
    r->kind = KIND_INT32;
    r->flags = 0;
    r->v64 = 0;
    r->v32 = (int32_t)args[0].val;
}
void MakeUndefined(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { r->kind = KIND_UNDEFINED; }
void MakePointer(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    r->kind = KIND_PTR;
    r->flags = 0;
    r->ptr = (void*)r;
}

class VMArith : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Function_Find("vm_int32") < 0) {
            Function_Register("vm_int32", MakeInt32, 1);
            Function_Register("vm_undef", MakeUndefined, 0);
            Function_Register("vm_ptr", MakePointer, 0);
        }
    }
    void SetUp() override { Error_SetSilent(false); }
};

// "kind:value" of a result, or "error:message".
std::string Describe(const RValue& v) {
    char buf[128];
    switch (v.Kind()) {
    case KIND_REAL: snprintf(buf, sizeof buf, "real:%.15g", v.val); return buf;
    case KIND_BOOL: snprintf(buf, sizeof buf, "bool:%g", v.val); return buf;
    case KIND_INT32: snprintf(buf, sizeof buf, "int32:%d", v.v32); return buf;
    case KIND_INT64: snprintf(buf, sizeof buf, "int64:%" PRId64, v.v64); return buf;
    case KIND_STRING: return "string:" + vmtest::Text(v);
    case KIND_UNDEFINED: return "undefined";
    default: snprintf(buf, sizeof buf, "kind%u", v.Kind()); return buf;
    }
}

std::string Eval(const std::string& source) {
    std::string error;
    RValue r = vmtest::RunSource(source, &error);
    if (!error.empty()) return "error:" + error;
    std::string d = Describe(r);
    RValue_Free(&r);
    return d;
}

struct Case {
    const char* source;
    const char* expected;
};

void RunCases(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(Eval(cases[i].source), cases[i].expected) << cases[i].source;
}

// Operands: the left one is pushed first; "op.A.B" names the right (top) type first.
#define I32V(x) "push.d " #x "\nconv.d.v\ncall.i vm_int32, 1\n"

}  // namespace

TEST_F(VMArith, AddSubMulDivOverKindPairs) {
    const Case cases[] = {
        // d, d / d, i / i, d / d, l: double results.
        {"push.d 1.5\npush.d 2.25\nadd.d.d\nconv.d.v\nret.v", "real:3.75"},
        {"push.d 1.5\npush.i 2\nsub.i.d\nconv.d.v\nret.v", "real:-0.5"},
        {"push.i 3\npush.d 0.5\nmul.d.i\nconv.d.v\nret.v", "real:1.5"},
        {"push.d 1\npush.l 4\ndiv.l.d\nconv.d.v\nret.v", "real:0.25"},
        // Integer pairs keep their width and wrap around.
        {I32V(2147483647) "push.i 1\nadd.i.v\nret.v", "int32:-2147483648"},
        {"push.l 9223372036854775807\nconv.l.v\npush.l 1\nadd.l.v\nret.v", "int64:-9223372036854775808"},
        {"push.i 7\npush.l 2\nmul.l.i\nconv.l.v\nret.v", "int64:14"},
        {I32V(-7) "push.i 2\ndiv.i.v\nret.v", "int32:-3"},
        {I32V(-2147483648) "push.i -1\ndiv.i.v\nret.v", "int32:-2147483648"},
        // A variable result takes the kind of its type; a bare int32 converts to a real variable.
        {"push.i 5\npush.i 6\nadd.i.i\nconv.i.v\nret.v", "real:11"},
        // Strings.
        {"push.d 1.5\npush.s \"2.9\"\nadd.s.d\nconv.d.v\nret.v", "real:3.5"},
        {"push.s \"2.9\"\npush.d 1.5\nadd.d.s\nconv.d.v\nret.v", "error:DoAdd :: Execution Error"},
        {"push.i 5\npush.s \"12abc\"\nadd.s.i\nconv.i.v\nret.v", "real:17"},
        {"push.i 5\npush.s \"xyz\"\nadd.s.i\nconv.i.v\nret.v", "error:unable to convert string \"xyz\" to int64"},
        {"push.s \"ab\"\npush.s \"cd\"\nadd.s.s\nconv.s.v\nret.v", "string:abcd"},
        {"push.s \"ab\"\nconv.s.v\npush.s \"cd\"\nadd.s.v\nret.v", "string:abcd"},
        {"push.i 3\npush.s \"ab\"\nmul.s.i\nconv.s.v\nret.v", "string:ababab"},
        {"push.d 2.9\npush.s \"ab\"\nmul.s.d\nconv.s.v\nret.v", "string:abab"},
        {"push.i -2\npush.s \"ab\"\nmul.s.i\nconv.s.v\nret.v", "string:"},
        {"push.s \"ab\"\npush.i 3\nmul.i.s\nconv.s.v\nret.v", "error:DoMul :: Execution Error"},
        {"push.s \"10\"\npush.s \"4\"\nsub.s.s\nconv.d.v\nret.v", "real:6"},
        {"push.s \"ref 12\"\npush.d 2\ndiv.d.s\nconv.d.v\nret.v", "real:6"},
        {"push.s \"abc\"\npush.d 1\nsub.d.s\nconv.d.v\nret.v", "error:unable to convert string \"abc\" to float"},
        // Division by zero: IEEE for doubles, an error for integers.
        {"push.d 1\npush.d 0\ndiv.d.d\nconv.d.v\nret.v", "real:inf"},
        {"push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v", "error:DoDiv :: Divide by zero"},
        // Pairs outside the tables.
        {"push.b 1\npush.d 1\nadd.d.b\nconv.d.v\nret.v", "error:DoAdd :: Execution Error"},
        {"push.b 1\npush.d 1\nsub.d.b\nconv.d.v\nret.v", "error:DoSub:: Execution Error"},
        {"push.f 1\npush.d 1\nmul.d.f\nconv.d.v\nret.v", "error:DoMul :: Execution Error"},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(VMArith, QuotientAndRemainder) {
    const Case cases[] = {
        {"push.d 7.9\npush.d 2\nrem.d.d\nconv.d.v\nret.v", "real:3"},
        {"push.i -7\npush.i 2\nrem.i.i\nconv.i.v\nret.v", "real:-3"},
        {"push.d 5\npush.l 2\nrem.l.d\nconv.l.v\nret.v", "int64:2"},
        {"push.i 7\npush.d 2.9\nrem.d.i\nconv.d.v\nret.v", "real:3"},
        {"push.d 5\npush.d 0.5\nrem.d.d\nconv.d.v\nret.v", "error:DoRem :: Divide by zero"},
        {"push.d 5.5\npush.d 2\nmod.d.d\nconv.d.v\nret.v", "real:1.5"},
        {"push.i -5\npush.i 3\nmod.i.i\nconv.i.v\nret.v", "real:-2"},
        {I32V(-2147483648) "push.i -1\nmod.i.v\nret.v", "int32:0"},
        {"push.d 5\npush.d 1e-11\nmod.d.d\nconv.d.v\nret.v", "error:DoMod :: Divide by zero"},
        {"push.i 7\npush.i 0\nmod.i.i\nconv.i.v\nret.v", "error:DoMod :: Divide by zero"},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(VMArith, BitwiseAndShifts) {
    const Case cases[] = {
        {"push.d 5.7\npush.d 3\nand.d.d\nconv.d.v\nret.v", "real:1"},
        {"push.b 1\npush.b 1\nand.b.b\nconv.b.v\nret.v", "bool:1"},
        {"push.b 1\npush.b 0\nxor.b.b\nconv.b.v\nret.v", "bool:1"},
        {"push.d 2\npush.b 1\nor.b.d\nconv.d.v\nret.v", "real:3"},
        {"push.d 2\npush.b 2\nor.b.d\nconv.d.v\nret.v", "real:2"},
        {"push.d 2\npush.b 1\nxor.b.d\nconv.d.v\nret.v", "error:DoXor :: Execution Error"},
        {I32V(12) "push.i 10\nxor.i.v\nret.v", "int32:6"},
        {"push.d 1\npush.d 64\nshl.d.d\nconv.d.v\nret.v", "real:1"},
        {"push.i 1\npush.i 33\nshl.i.i\nconv.i.v\nret.v", "real:2"},
        {"push.d -8\npush.d 1\nshr.d.d\nconv.d.v\nret.v", "real:1.84467440737096e+19"},
        {"push.i -8\npush.i 1\nshr.i.i\nconv.i.v\nret.v", "real:-4"},
        // Bit 15: the sign bit is cleared after the arithmetic shift.
        {"push.i -8\npush.i 1\n.word 0x14228000\nconv.i.v\nret.v", "real:2147483644"},
        {"push.i -8\npush.i 2\n.word 0x14228000\nconv.i.v\nret.v", "real:2147483646"},
        {"push.b 1\npush.b 1\nshl.b.b\nconv.b.v\nret.v", "error:DoShl :: Execution Error"},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(VMArith, NegateAndNot) {
    const Case cases[] = {
        {"push.b 1\nconv.b.v\nneg.v\nret.v", "bool:-1"},
        {"push.b 0\nnot.b\nconv.b.v\nret.v", "bool:1"},
        {"push.d 2.5\nneg.d\nconv.d.v\nret.v", "real:-2.5"},
        {"push.d 5.9\nnot.d\nconv.d.v\nret.v", "real:-6"},
        {I32V(-2147483648) "neg.v\nret.v", "int32:-2147483648"},
        {"push.l 5\nconv.l.v\nnot.v\nret.v", "int64:-6"},
        // A string slot becomes a 16-byte real variable in place.
        {"push.s \"2.5\"\nneg.s\nret.v", "real:-2.5"},
        {"push.s \"2.5\"\nconv.s.v\nnot.v\nret.v", "real:-3"},
        {"call.i vm_undef, 0\nneg.v\nret.v", "error:DoNeg :1: undefined value"},
        {"call.i vm_ptr, 0\nnot.v\nret.v", "error:DoNot :: Malformed variable"},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(VMArith, VariablesWithoutANumberKindNameTheOperand) {
    const Case cases[] = {
        {"push.d 1\ncall.i vm_undef, 0\nsub.v.d\nret.v", "error:DoSub :1: undefined value"},
        {"call.i vm_undef, 0\npush.d 1\nsub.d.v\nret.v", "error:DoSub :2: undefined value"},
        {"push.d 1\ncall.i vm_ptr, 0\nadd.v.d\nret.v", "error:DoAdd :1: illegal pointer use"},
        {"call.i vm_ptr, 0\npush.d 1\nshl.d.v\nret.v", "error:DoShl :2: illegal pointer use"},
        {"push.d 1\ncall.i vm_undef, 0\nshl.v.d\nret.v", "error:DoShl :: undefined value"},
        {"push.d 1\ncall.i vm_undef, 0\nmul.v.d\nret.v", "error:undefined value"},
        {"call.i vm_ptr, 0\npush.d 1\nmul.d.v\nret.v", "error:illegal pointer use"},
    };
    RunCases(cases, std::size(cases));
}

TEST_F(VMArith, DynamicModeReportsAMissingOperand) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    // Nibble 8 carries no operand: the left one is missing.
    EXPECT_EQ(Eval("push.d 1\nadd.d.8 mode=2\nret.v"), "error:could not find variable before '+'");
    EXPECT_EQ(Eval("push.d 1\nadd.8.d mode=1\nret.v"), "error:could not find variable after '+' operator");
}

TEST_F(VMArith, SilentModeLeavesAResultAndEndsTheCode) {
    Error_SetSilent(true);
    Error_ClearFlag();
    RValue r = vmtest::RunSource("push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v");
    Error_SetSilent(false);
    EXPECT_TRUE(Error_GetFlag());
    RValue_Free(&r);
    Error_ClearFlag();
}

// The interpreter takes shortcuts for real variables and int32 slots (the operands of loops). Each
// shortcut must give what the pair rules give the same numbers in other slot types: signed zeros,
// NaN and infinities, values past the int32 range, negative remainders and zero divisors included.
namespace {

std::string Exact(const std::string& source) {
    std::string error;
    RValue r = vmtest::RunSource(source, &error);
    if (!error.empty()) return "error:" + error;
    char buf[96];
    if (r.Kind() == KIND_REAL) {
        if (std::isnan(r.val)) return "real:nan";
        snprintf(buf, sizeof buf, "real:%.17g%s", r.val, (r.val == 0 && std::signbit(r.val)) ? "(-)" : "");
        return buf;
    }
    std::string d = Describe(r);
    RValue_Free(&r);
    return d;
}

std::string RealVar(const char* x) { return std::string("push.d ") + x + "\nconv.d.v\n"; }

}  // namespace

TEST_F(VMArith, FastShapesAgreeWithThePairRules) {
    const char* reals[] = {"0", "-0", "7", "-7", "3", "-3", "2.5", "-14", "14", "1e300", "2147483647", "-2147483648",
                           "4294967296", "9007199254740993", "-4.5e15", "1e-11", "nan", "inf", "-inf"};
    const int32_t ints[] = {0, 7, -7, 3, -3, 1, -1, 2147483647, -2147483647 - 1};
    const char* ops[] = {"add", "sub", "mul", "div", "mod"};
    for (const char* op : ops) {
        for (const char* a : reals) {
            for (const char* b : reals) {
                // Two real variables against two bare doubles.
                std::string fast = RealVar(a) + RealVar(b) + op + ".v.v\nret.v";
                std::string general = std::string("push.d ") + a + "\npush.d " + b + "\n" + op + ".d.d\nconv.d.v\nret.v";
                EXPECT_EQ(Exact(fast), Exact(general)) << op << " " << a << " " << b;
            }
            for (int32_t i : ints) {
                std::string n = std::to_string(i);
                // A real variable and an int32 slot, either side on top, against a bare double.
                std::string fastRight = RealVar(a) + "push.i " + n + "\n" + op + ".i.v\nret.v";
                std::string generalRight = std::string("push.d ") + a + "\npush.i " + n + "\n" + op + ".i.d\nconv.d.v\nret.v";
                EXPECT_EQ(Exact(fastRight), Exact(generalRight)) << op << " " << a << " " << n;
                std::string fastLeft = "push.i " + n + "\n" + RealVar(a) + op + ".v.i\nret.v";
                std::string generalLeft = "push.i " + n + "\npush.d " + a + "\n" + op + ".d.i\nconv.d.v\nret.v";
                EXPECT_EQ(Exact(fastLeft), Exact(generalLeft)) << op << " " << n << " " << a;
            }
        }
    }
}

TEST_F(VMArith, FastIntSlotsWrapAndKeepTheirRemainderSigns) {
    const Case cases[] = {
        {"push.i 2147483647\npush.i 1\nadd.i.i\nconv.i.v\nret.v", "real:-2147483648"},
        {"push.i -2147483648\npush.i 1\nsub.i.i\nconv.i.v\nret.v", "real:2147483647"},
        {"push.i 65536\npush.i 65536\nmul.i.i\nconv.i.v\nret.v", "real:0"},
        {"push.i -7\npush.i 3\nmod.i.i\nconv.i.v\nret.v", "real:-1"},
        {"push.i 7\npush.i -3\nmod.i.i\nconv.i.v\nret.v", "real:1"},
        {"push.i -2147483648\npush.i -1\nmod.i.i\nconv.i.v\nret.v", "real:0"},
        {"push.i 5\npush.i 0\nmod.i.i\nconv.i.v\nret.v", "error:DoMod :: Divide by zero"},
        // A real remainder of integral operands keeps the sign of the dividend, zero included.
        {"push.d -14\nconv.d.v\npush.i 7\nmod.i.v\nret.v", "real:-0"},
        {"push.d -15\nconv.d.v\npush.i 7\nmod.i.v\nret.v", "real:-1"},
        {"push.d 1e17\nconv.d.v\npush.i 7\nmod.i.v\nret.v", "real:5"},
        {"push.d 7.5\nconv.d.v\npush.d 0\nconv.d.v\nmod.v.v\nret.v", "error:DoMod :: Divide by zero"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

namespace {

// The operands of an instruction that fails are released with it (leak detection checks this run):
// heap strings on either side, as variables or typed slots.
TEST_F(VMArith, AFailingInstructionReleasesItsOwnOperands) {
    const Case cases[] = {
        {"push.s \"abc\"\nconv.s.v\npush.d 1.5\nconv.d.v\nsub.v.v\nret.v", "error:unable to convert string \"abc\" to float"},
        {"push.d 1.5\nconv.d.v\npush.s \"abc\"\nconv.s.v\nsub.v.v\nret.v", "error:unable to convert string \"abc\" to float"},
        {"push.s \"abc\"\nconv.s.v\npush.s \"xyz\"\nconv.s.v\ndiv.v.v\nret.v", "error:unable to convert string \"xyz\" to float"},
        {"push.s \"abc\"\npush.d 1.5\nsub.d.s\nconv.d.v\nret.v", "error:unable to convert string \"abc\" to float"},
        {"push.s \"abc\"\nconv.s.v\ncall.i vm_undef, 0\nsub.v.v\nret.v", "error:DoSub :1: undefined value"},
    };
    for (int repeat = 0; repeat < 3; ++repeat) RunCases(cases, std::size(cases));
}

// The blocks live once the collector has freed the exceptions the errors made.
int32_t LiveAfterCollection() {
    GC_Collect(4);
    GC_Collect(4);
    return MemoryManager::LiveBlocks();
}

// The source with the catch label's byte offset in place of "@c" (the built-ins' "@@" names stay).
std::string Resolved(const std::string& source) {
    const size_t at = source.find("@c\n");
    if (at == std::string::npos) return source;
    std::string probe = source;
    probe.replace(at, 2, "0");
    std::string out = source;
    out.replace(at, 2, std::to_string(kit::Assemble(probe).Label("c")));
    return out;
}

#define ARRAY2 "push.i 2\nconv.i.v\ncall.i @@NewVSLArray@@, 1\n"
// A string argument, an undefined self and the function value, called.
#define CALLV(function) "push.s \"arg\"\nconv.s.v\ncall.i vm_undef, 0\n" function "call.v 1\n"
// try { ... } catch { return "caught" }, the catch dropping the exception.
#define TRY "push.d -1\nconv.d.v\npush.d @c\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n"
#define CAUGHT                                                                                  \
    "popz.v\ncall.i @@try_unhook@@, 0\npopz.v\npush.s \"missed\"\nconv.s.v\nret.v\nc:\npopz.v\n" \
    "call.i @@finish_catch@@, 0\npopz.v\npush.s \"caught\"\nconv.s.v\nret.v\n"

// The same for the unary operators, the conversions and the comparisons of values: a string or an
// array each takes the error path, and the blocks live after a row (once warmed) stay as they were.
TEST_F(VMArith, AFailingUnaryConversionOrComparisonLeavesNothingLive) {
    if (Function_Find("@@NewVSLArray@@") < 0) JS_RegisterBuiltins();
    const Case cases[] = {
        {"push.s \"t0\"\nconv.s.v\nneg.v\nret.v", "error:unable to convert string \"t0\" to float"},
        {"push.s \"t0\"\nconv.s.v\nnot.v\nret.v", "error:unable to convert string \"t0\" to float"},
        {"push.s \"t0\"\nneg.s\nret.v", "error:unable to convert string \"t0\" to float"},
        {ARRAY2 "neg.v\nret.v", "error:DoNeg :1: illegal array use"},
        {ARRAY2 "not.v\nret.v", "error:DoNot :: illegal array use"},
        {ARRAY2 "conv.v.d\nconv.d.v\nret.v", "error:DoConv :1: illegal array use"},
        {ARRAY2 "push.d 1\nconv.d.v\ncmp.v.v lt\nconv.b.v\nret.v", "error:illegal array use"},
        // A call through a value that is no function: its arguments are its own operands too, with
        // or without a try block to take the error.
        {CALLV("push.d 100999\nconv.d.v\n") "ret.v", "error:attempting to call invalid function with script index 100999"},
        {CALLV("push.s \"f\"\nconv.s.v\n") "ret.v", "error:Invalid callv target #2"},
        {TRY CALLV("push.s \"f\"\nconv.s.v\n") CAUGHT, "string:caught"},
        {TRY CALLV("push.d 100999\nconv.d.v\n") CAUGHT, "string:caught"},
        {TRY "push.s \"t0\"\nconv.s.v\nneg.v\n" CAUGHT, "string:caught"},
    };
    for (const Case& c : cases) {  // what first runs keep (texts, tables) is not a leak
        SCOPED_TRACE(c.source);
        Eval(Resolved(c.source));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const int32_t live = LiveAfterCollection();
        for (int repeat = 0; repeat < 3; ++repeat) EXPECT_EQ(Eval(Resolved(c.source)), c.expected);
        EXPECT_EQ(LiveAfterCollection(), live);
    }
}

}  // namespace

}  // namespace VM_Arith_test

#undef I32V
#undef ARRAY2
#undef CALLV
#undef TRY
#undef CAUGHT
