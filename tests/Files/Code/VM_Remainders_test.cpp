// Remainders by an int32 constant inside expression runs, against the plain and debugger-aware loops
// and against fmod: dividends at the edges of the int32 range (where the 32-bit division stops), the
// most negative int64 and the largest integral reals below 2^63 (which the int64 division takes),
// negative dividends and divisors, and negative zero. And element stores into a row of a nested
// array that may not be written (an immutable row), in every loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/VM_Fast.h"
#include "Platform/ScriptArray.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_Remainders_test {

namespace {

const double kDividends[] = {2147483647.0,          -2147483647.0,         -2147483648.0,         2147483648.0,
                             -2147483649.0,         4294967297.0,          -0.0,                  -14.0,
                             13.0,                  9223372036854774784.0, -9223372036854775808.0, 9223372036854773760.0,
                             -9223372036854774784.0, 4503599627370497.0,   1e300,                 -7.5};
const int32_t kDivisors[] = {7, -7, 2147483647, -2147483647, 2, 1 << 30};

// The remainder as fmod gives it, the sign of a zero result following the dividend's.
double Expected(double a, int32_t k) { return std::fmod(a, (double)k); }

std::string Real(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", d);
    return text;
}

std::string s_printed;

// vm_remainders_freeze(a): makes the array a immutable.
void Freeze(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc == 1 && args[0].Kind() == KIND_ARRAY && args[0].pArray) args[0].pArray->arrayFlags |= ARRAY_FLAG_IMMUTABLE;
    RValue_SetReal(result, 0);
}

// vm_remainders_show(v): prints a real or the elements of an array of reals.
void Show(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc == 1 && args[0].Kind() == KIND_ARRAY && args[0].pArray) {
        s_printed += "[";
        for (int32_t i = 0; i < args[0].pArray->length; ++i) {
            const RValue& e = args[0].pArray->elements[i];
            s_printed += (i ? " " : "") + (e.Kind() == KIND_REAL ? Real(e.val) : std::string("?"));
        }
        s_printed += "]\n";
    } else {
        s_printed += argc == 1 && args[0].Kind() == KIND_REAL ? Real(args[0].val) + "\n" : "?\n";
    }
    RValue_SetReal(result, 0);
}

}  // namespace

// The remainder the expression runs use, for every pair of the tables.
TEST(VMRemainders, RemainderByAConstantIsTheOneFmodGives) {
    for (double a : kDividends)
        for (int32_t k : kDivisors) {
            const double r = vmfast::ModInt(a, k), want = Expected(a, k);
            EXPECT_EQ(Real(r), Real(want)) << Real(a) << " % " << k;
            EXPECT_EQ(std::signbit(r), std::signbit(want)) << Real(a) << " % " << k;
        }
}

class VMRemaindersLoops : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_remainders_freeze", &Freeze, 1);
        Register("vm_remainders_show", &Show, 1);
    }
};

// (a % k) + b and (a + b) % k as expression runs (a remainder alone, and paired with the operator
// before it), b zero: the value every loop returns, to the last bit.
TEST_F(VMRemaindersLoops, RemaindersInExpressionRunsGiveTheSameInEveryLoop) {
    using vmtest::Mode;
    for (double a : kDividends)
        for (int32_t k : kDivisors)
            for (int shape = 0; shape < 2; ++shape) {
                const std::string set = "push.d " + Real(a) + "\nconv.d.v\npop.v.v local.a\npush.d 0\nconv.d.v\npop.v.v local.b\n";
                const std::string kText = std::to_string(k);
                const std::string body = shape == 0
                                             ? "pushloc.v local.a\npush.i " + kText + "\nmod.i.v\npushloc.v local.b\nadd.v.v\n"
                                             : "pushloc.v local.a\npushloc.v local.b\nadd.v.v\npush.i " + kText + "\nmod.i.v\n";
                vmtest::ScriptPackage p;
                p.Add("main", set + body + "pop.v.v local.c\npushloc.v local.c\nret.v", 0, 3, false, 0);
                p.Load();
                std::string printed;
                const std::string threaded = Outcome(p, Mode::kThreaded, printed);
                SCOPED_TRACE(Real(a) + " % " + kText + (shape ? " (paired)" : ""));
                // (a % k) + 0 and (a + 0) % k, as the reals give them.
                RValue want{};
                RValue_SetReal(&want, shape == 0 ? Expected(a, k) + 0.0 : Expected(a + 0.0, k));
                const std::string expect = vmtest::Describe(want);
                EXPECT_EQ(threaded, expect + " | printed:");
                for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m, printed), threaded) << vmtest::Name(m);
            }
}

// g = [[0, 1], [10, 11]] built through the element references, row 1 then made immutable; then a store
// into it (inside, and one past its end), which every loop refuses with the same error, the row as it
// was; a store into row 0 still goes in.
TEST_F(VMRemaindersLoops, StoresIntoAnImmutableRowAreRefusedInEveryLoop) {
    using vmtest::Mode;
    const std::string grid =
        vmtest::Call("@@NewVSLArray@@", 0) +
        "pop.v.v local.g\npushi 0\npop.v.i local.i\nb rowTest\n"
        "row:\npushi 0\npop.v.i local.j\nb colTest\n"
        "col:\npushloc.v local.i\npushi 10\nmul.i.v\npushloc.v local.j\nadd.v.v\n"
        "pushloc.v local.i\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.j\nconv.v.i\nbreak.e -3\n"
        "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\n"
        "colTest:\npushloc.v local.j\npush.i 2\ncmp.i.v lt\nbt col\n"
        "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "rowTest:\npushloc.v local.i\npush.i 2\ncmp.i.v lt\nbt row\n"
        "pushi 1\npush.v local.g[]\ncall.i vm_remainders_freeze, 1\npopz.v\n";
    auto store = [](int i, int j) {
        return "pushi 7\nconv.i.v\npushi " + std::to_string(i) + "\npush.v local.g[]@0xB0000000\npushi " + std::to_string(j) +
               "\nbreak.e -3\n";
    };
    const std::string show = "pushi 0\npush.v local.g[]\ncall.i vm_remainders_show, 1\npopz.v\n"
                             "pushi 1\npush.v local.g[]\ncall.i vm_remainders_show, 1\npopz.v\n";
    const struct {
        std::string body, expect;
    } cases[] = {
        {store(0, 1) + show + store(1, 0) + show, "error:"},
        {store(1, 2) + show, "error:"},
        {store(0, 2) + show, "real:0 | printed:[0 1 7]\n[10 11]\n"},
    };
    for (const auto& c : cases) {
        vmtest::ScriptPackage p;
        p.Add("main", grid + c.body + "pushi 0\nconv.i.v\nret.v", 0, 3, false, 0);
        p.Load();
        const std::string threaded = Outcome(p, Mode::kThreaded, s_printed);
        SCOPED_TRACE(c.body);
        EXPECT_EQ(threaded.rfind(c.expect, 0), 0u) << threaded;
        if (c.expect == "error:") {
            EXPECT_NE(threaded.find("Unable to write to immutable array"), std::string::npos) << threaded;
        }
        for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m, s_printed), threaded) << vmtest::Name(m);
    }
}

}  // namespace VM_Remainders_test
