// Conversion and comparison instructions run through the interpreter: DoConv over its type table,
// DoSet with the comparison epsilon, NaN, strings, undefined and the exact error messages.
#include "VM_TestSupport.h"

#include <cstdio>

#include "Files/Code/Code_Function.h"

namespace VM_Compare_test {

namespace {

void MakeUndefined2(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { r->kind = KIND_UNDEFINED; }

class VMCompare : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Function_Find("vm_undefined") < 0) Function_Register("vm_undefined", MakeUndefined2, 0);
    }
    void SetUp() override {
        Error_SetSilent(false);
        g_VMEpsilon = 1e-05;
    }
    void TearDown() override {
        g_VMEpsilon = 1e-05;
        g_VMDebuggerAttached = false;
    }
};

std::string Eval(const std::string& source) {
    std::string error;
    RValue r = vmtest::RunSource(source, &error);
    if (!error.empty()) return "error:" + error;
    char buf[96];
    switch (r.Kind()) {
    case KIND_REAL: snprintf(buf, sizeof buf, "real:%.15g", r.val); break;
    case KIND_BOOL: snprintf(buf, sizeof buf, "bool:%g", r.val); break;
    case KIND_INT64: snprintf(buf, sizeof buf, "int64:%lld", (long long)r.v64); break;
    case KIND_STRING: snprintf(buf, sizeof buf, "string:%s", vmtest::Text(r).c_str()); break;
    default: snprintf(buf, sizeof buf, "kind%u", r.Kind()); break;
    }
    RValue_Free(&r);
    return buf;
}

// A comparison leaves a bool slot; the test turns it into a bool variable.
std::string Cmp(const std::string& operands, const std::string& cmp) {
    return Eval(operands + cmp + "\nconv.b.v\nret.v");
}

struct Case {
    const char* source;
    const char* expected;
};

}  // namespace

TEST_F(VMCompare, NumbersCompareWithinTheEpsilon) {
    const Case cases[] = {
        {"push.d 0.1\npush.d 0.2\nadd.d.d\npush.d 0.3\ncmp.d.d eq", "bool:1"},
        {"push.d 1\npush.d 1.00002\ncmp.d.d eq", "bool:0"},
        {"push.d 1\npush.d 1.000005\ncmp.d.d eq", "bool:1"},
        {"push.d 1\npush.d 1.000005\ncmp.d.d lt", "bool:0"},
        {"push.d 1\npush.d 1.000005\ncmp.d.d le", "bool:1"},
        {"push.d 2\npush.i 1\ncmp.i.d gt", "bool:1"},
        {"push.l 3\npush.i 3\ncmp.i.l ge", "bool:1"},
        {"push.i 1\npush.b 1\ncmp.b.i eq", "bool:1"},
        {"push.d 0.6\npush.b 1\ncmp.b.d eq", "bool:1"},  // the difference truncates to 0
        // NaN: unequal to a number in every way; against NaN it is greater and unequal.
        {"push.d 0\npush.d 0\ndiv.d.d\npush.d 1\ncmp.d.d ne", "bool:0"},
        {"push.d 0\npush.d 0\ndiv.d.d\npush.d 1\ncmp.d.d eq", "bool:0"},
        {"push.d 0\npush.d 0\ndiv.d.d\npush.d 0\npush.d 0\ndiv.d.d\ncmp.d.d gt", "bool:1"},
        {"push.d 1\npush.d 0\ndiv.d.d\npush.d 1\npush.d 0\ndiv.d.d\ncmp.d.d eq", "bool:1"},  // inf == inf
        // A float slot compares only with a string.
        {"push.f 1\npush.d 1\ncmp.d.f eq", "bool:0"},
        {"push.f 1\npush.d 1\ncmp.d.f ne", "bool:1"},
        {"push.f 1.5\npush.s \"1.5\"\ncmp.s.f eq", "bool:1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Cmp(c.source, ""), c.expected) << c.source;
}

TEST_F(VMCompare, EpsilonIsProcessWide) {
    g_VMEpsilon = 0.5;
    EXPECT_EQ(Cmp("push.d 1\npush.d 1.4\ncmp.d.d eq", ""), "bool:1");
    EXPECT_EQ(Cmp("push.i 1\npush.i 2\ncmp.i.i eq", ""), "bool:0");
}

TEST_F(VMCompare, StringsUndefinedAndMixedKinds) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    const Case cases[] = {
        {"push.s \"10\"\npush.d 9.5\ncmp.d.s gt", "bool:1"},
        {"push.s \"abc\"\npush.d 1\ncmp.d.s eq", "bool:0"},
        {"push.s \"abc\"\npush.d 1\ncmp.d.s ne", "bool:1"},
        {"push.s \"abc\"\npush.d 1\ncmp.d.s lt", "error:unable to convert string \"abc\" to float"},
        {"push.i 1\npush.s \"x\"\ncmp.s.i le", "error:unable to convert string \"x\" to int64"},
        {"push.b 1\npush.s \"true\"\ncmp.s.b eq", "bool:1"},
        {"push.s \"abc\"\npush.s \"abd\"\ncmp.s.s lt", "bool:1"},
        {"push.s \"abc\"\nconv.s.v\npush.s \"abc\"\ncmp.s.v eq", "bool:1"},
        {"call.i vm_undefined, 0\ncall.i vm_undefined, 0\ncmp.v.v eq", "bool:1"},
        {"call.i vm_undefined, 0\ncall.i vm_undefined, 0\ncmp.v.v le", "bool:1"},
        {"call.i vm_undefined, 0\npush.d 0\ncmp.d.v eq", "bool:0"},
        {"call.i vm_undefined, 0\npush.d 0\ncmp.d.v ne", "bool:1"},
        // No left operand: not comparable. The string under the comparison is never read, so it
        // stays on the stack under the result: each branch pops it (the pooled stack is reused by
        // the next run, which would overwrite it unreleased).
        {"push.s \"a\"\npush.d 0\ncmp.d.8 lt\nbf no\npopz.s\npush.b 1\nb done\nno:\npopz.s\npush.b 0\ndone:\n",
         "bool:0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Cmp(c.source, ""), c.expected) << c.source;
}

TEST_F(VMCompare, ConversionTable) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    const Case cases[] = {
        {"push.i 7\nconv.i.v\nret.v", "real:7"},
        {"push.l 7\nconv.l.v\nret.v", "int64:7"},
        {"push.d 2.7\nconv.d.i\nconv.i.v\nret.v", "real:2"},
        {"push.d -2.7\nconv.d.i\nconv.i.v\nret.v", "real:-2"},
        {"push.d 1e300\nconv.d.i\nconv.i.v\nret.v", "real:2147483647"},
        {"push.d 0.5\nconv.d.b\nconv.b.v\nret.v", "bool:0"},
        {"push.d 0.51\nconv.d.b\nconv.b.v\nret.v", "bool:1"},
        {"push.i -1\nconv.i.b\nconv.b.v\nret.v", "bool:0"},
        {"push.l 4294967297\nconv.l.i\nconv.i.v\nret.v", "real:1"},
        {"push.f 2.5\nconv.f.d\nconv.d.v\nret.v", "real:2"},  // through its int32 truncation
        {"push.d 0.1\nconv.d.s\nconv.s.v\nret.v", "string:0.1"},
        {"push.d 1e20\nconv.d.s\nconv.s.v\nret.v", "string:1e+20"},
        {"push.b 1\nconv.b.s\nconv.s.v\nret.v", "string:true"},
        {"push.l -5\nconv.l.s\nconv.s.v\nret.v", "string:-5"},
        {"push.s \"42xyz\"\nconv.s.i\nconv.i.v\nret.v", "real:42"},
        {"push.s \"0.6\"\nconv.s.b\nconv.b.v\nret.v", "bool:1"},
        {"push.s \"2.5\"\nconv.s.d\nconv.d.v\nret.v", "real:2.5"},
        {"push.s \"2.5\"\nconv.s.v\nconv.v.d\nconv.d.v\nret.v", "real:2.5"},
        {"push.s \"nope\"\nconv.s.b\nconv.b.v\nret.v", "error:unable to convert string \"nope\" to bool"},
        {"call.i vm_undefined, 0\nconv.v.b\nconv.b.v\nret.v", "bool:0"},
        {"call.i vm_undefined, 0\nconv.v.d\nconv.d.v\nret.v", "error:DoConv :1: illegal undefined/null use"},
        {"push.i 1\nconv.i.8\nret.v", "error:DoConv :: Execution Error"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(VMCompare, DebuggerLoopUsesTheGeneralConversion) {
    // The fast loop runs the specialised int32-to-variable handler, the debugger-aware loop DoConv:
    // both must give a real.
    EXPECT_EQ(Eval("push.i -3\nconv.i.v\nret.v"), "real:-3");
    g_VMDebuggerAttached = true;
    EXPECT_EQ(Eval("push.i -3\nconv.i.v\nret.v"), "real:-3");
    EXPECT_EQ(Eval("push.i 2\npush.i 3\nmul.i.i\nconv.i.v\nret.v"), "real:6");
}

TEST_F(VMCompare, CallableValues) {
    RValue v = {{0}, 0, KIND_REAL};
    v.val = 0;
    EXPECT_EQ(VM_IsCallableValue(&v), g_BuiltinCount > 0);
    v.val = -1;
    EXPECT_FALSE(VM_IsCallableValue(&v));
    v.val = 99999;
    EXPECT_FALSE(VM_IsCallableValue(&v));
    v.kind = KIND_STRING;
    v.pString = nullptr;
    EXPECT_FALSE(VM_IsCallableValue(&v));
}

// The comparisons of loops (real variables, int32 slots) take a shortcut that must decide exactly as
// the typed rules decide for the same numbers as bare slots: the epsilon, NaN and infinities
// included.
TEST_F(VMCompare, FastShapesAgreeWithTheTypedRules) {
    const char* reals[] = {"0", "-0", "1", "1.000005", "-3", "2147483647", "-2147483648", "1e300", "nan", "inf", "-inf"};
    const int32_t ints[] = {0, 1, -3, 2147483647, -2147483647 - 1};
    const char* kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
    auto var = [](const std::string& x) { return "push.d " + x + "\nconv.d.v\n"; };
    for (const char* k : kinds) {
        for (const char* a : reals) {
            for (const char* b : reals) {
                std::string bare = std::string("push.d ") + a + "\npush.d " + b + "\n";
                EXPECT_EQ(Cmp(var(a) + var(b), std::string("cmp.v.v ") + k), Cmp(bare, std::string("cmp.d.d ") + k))
                    << a << " " << k << " " << b;
            }
            for (int32_t i : ints) {
                std::string n = std::to_string(i);
                EXPECT_EQ(Cmp(var(a) + "push.i " + n + "\n", std::string("cmp.i.v ") + k),
                          Cmp(std::string("push.d ") + a + "\npush.i " + n + "\n", std::string("cmp.i.d ") + k))
                    << a << " " << k << " " << n;
                EXPECT_EQ(Cmp("push.i " + n + "\n" + var(a), std::string("cmp.v.i ") + k),
                          Cmp("push.i " + n + "\npush.d " + a + "\n", std::string("cmp.d.i ") + k))
                    << n << " " << k << " " << a;
            }
        }
        for (int32_t i : ints)
            for (int32_t j : ints) {
                std::string x = std::to_string(i), y = std::to_string(j);
                // Two int32 slots against the same numbers as int64 slots.
                EXPECT_EQ(Cmp("push.i " + x + "\npush.i " + y + "\n", std::string("cmp.i.i ") + k),
                          Cmp("push.l " + x + "\npush.l " + y + "\n", std::string("cmp.l.l ") + k))
                    << x << " " << k << " " << y;
            }
    }
}

}  // namespace VM_Compare_test
