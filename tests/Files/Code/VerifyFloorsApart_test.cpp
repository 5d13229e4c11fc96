// Hand-assembled finally blocks whose entry keeps the try hook's slots, holding a switch whose case
// holds a try/catch: at the switch's end the path the finally entry brought (its slots, the
// selector, the catch's slots above it) meets the path without an exception (the selector alone,
// a floor under it once the block's start has met both). The selector lies between floors that lie
// apart on the two paths; each layout loads, and runs alike in every loop with every path taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/Assembler.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"

namespace VerifyFloorsApart_test {

namespace {

std::string Call(const char* name, int argc) { return vmtest::Call(name, argc); }
std::string Num(double v) { return vmtest::Num(v); }
std::string Hook(const std::string& catchAt, const std::string& finallyAt) {
    return "push.i " + finallyAt + "\nconv.i.v\npush.i " + catchAt + "\nconv.i.v\n" + Call("@@try_hook@@", 2) + "popz.v\n";
}
// s = s * 10 + digit: the trace the result shows.
std::string Mark(int digit) {
    return "pushloc.v local.s\n" + Num(10) + "mul.v.v\n" + Num(digit) + "add.v.v\npop.v.v local.s\n";
}
std::string ThrowIf(const std::string& local, double value, const std::string& copy) {
    const std::string skip = "no" + local + copy;
    return "pushloc.v local." + local + "\n" + Num(1) + "cmp.v.v eq\nbf " + skip + "\n" + Num(value) + Call("@@throw@@", 1) +
           "popz.v\n" + skip + ":\n";
}

struct Layout {
    const char* what;
    bool finallyKeeps;  // the finally entry leaves the hook's two slots on the stack
    bool catchKeeps;    // so do the catch entries
    bool nested;        // the finally block's switch is a case of another switch on the same selector
    int under = 0;      // texts pushed before it all, left for the frame's end to release
};

// The finally code: switch (t) { case 2: try { throw when u; mark 2 } catch (e) { mark 4 } } mark 3.
// Each copy has labels of its own (a jump out of the try body runs one).
std::string Finally(const Layout& l, const std::string& copy) {
    const std::string keep = "", drop = "popz.v\npopz.v\n", c = "c" + copy, jc = "jc" + copy, se = "se" + copy,
                      sc = "sc" + copy;
    std::string code = "pushloc.v local.t\ndup.v 0\n" + Num(2) + "cmp.v.v eq\nbt " + sc + "\nb " + se + "\n" + sc + ":\n" +
                       Hook("@" + c, "-1") + ThrowIf("u", 5, copy) + Mark(2) + Call("@@try_unhook@@", 0) + "popz.v\nb " + jc +
                       "\n" + c + ":\npop.v.v local.e\n" + (l.catchKeeps ? keep : drop) + Mark(4) + Call("@@finish_catch@@", 0) +
                       "popz.v\n" + jc + ":\nb " + se + "\n" + se + ":\npopz.v\n";
    if (l.nested)
        code = "pushloc.v local.t\ndup.v 0\n" + Num(1) + "cmp.v.v gt\nbt o" + sc + "\nb o" + se + "\no" + sc + ":\n" + code + "b o" +
               se + "\no" + se + ":\npopz.v\n";
    return code + Mark(3);
}

// try { throw when o; switch (t) { default: return; case 0: try { return } catch (e) {} } }
// finally { the finally code }, inside a try/catch that marks 9; the unit returns the trace. A
// return runs a copy of the finally code on its way.
std::string Source(const Layout& l) {
    const std::string keep = "", drop = "popz.v\npopz.v\n", ret = "pushloc.v local.s\nret.v\n";
    const std::string finish = Call("@@finish_finally@@", 0) + "popz.v\n";
    std::string texts;
    for (int i = 0; i < l.under; ++i) texts += "push.s \"under\"\nconv.s.v\n";
    return Num(0) + "pop.v.v local.s\n" + texts + Hook("@oc", "-1") + Hook("-1", "@fin") + ThrowIf("o", 7, "") +
           "pushloc.v local.t\ndup.v 0\n" + Num(0) + "cmp.v.v eq\nbt case0\nb default\n" +
           // default: return (the selector goes, the try body ends, its finally code runs)
           "default:\npopz.v\n" + Call("@@try_unhook@@", 0) + "popz.v\n" + Finally(l, "a") + finish + ret + "b se\n" +
           // case 0: try { return } catch (e) {}
           "case0:\n" + Hook("@c0", "-1") + Call("@@try_unhook@@", 0) + "popz.v\npopz.v\n" + Call("@@try_unhook@@", 0) +
           "popz.v\n" + Finally(l, "b") + finish + ret + Call("@@try_unhook@@", 0) + "popz.v\nb j0\nc0:\npop.v.v local.e\n" +
           (l.catchKeeps ? keep : drop) + Mark(8) + Call("@@finish_catch@@", 0) + "popz.v\nj0:\nb se\nse:\npopz.v\n" +
           Call("@@try_unhook@@", 0) + "popz.v\nb join\nfin:\npop.v.v local.x\n" + (l.finallyKeeps ? keep : drop) +
           Call("@@try_unhook@@", 0) + "popz.v\njoin:\n" + Finally(l, "c") + finish + Call("@@try_unhook@@", 0) +
           "popz.v\nb out\noc:\npop.v.v local.e\npopz.v\npopz.v\n" + Mark(9) + Call("@@finish_catch@@", 0) +
           "popz.v\nout:\n" + ret;
}

// What the statements mean for o, u and t.
double Expected(int o, int u, int t) {
    double s = 0;
    auto mark = [&](int d) { s = s * 10 + d; };
    if (t == 2) mark(u ? 4 : 2);
    mark(3);
    if (o) mark(9);
    return s;
}

// The inputs (o, u, t) are the arguments.
std::string WithInputs(const std::string& source) {
    return "push.v arg.#0\npop.v.v local.o\npush.v arg.#1\npop.v.v local.u\npush.v arg.#2\npop.v.v local.t\n" + source;
}

RValue Real(double d) {
    RValue v = {{0}, 0, KIND_REAL};
    v.val = d;
    return v;
}

class VerifyFloorsApart : public vmtest::TryBuiltins {};

}  // namespace

TEST_F(VerifyFloorsApart, ASelectorBetweenFloorsApartInAFinallyBlockLoadsAndRunsInEveryLoop) {
    const std::vector<Layout> layouts = {
        {"the finally entry's and the catch's slots kept", true, true, false},
        {"the finally entry's slots kept, the catch's dropped", true, false, false},
        {"the finally entry's slots dropped, the catch's kept", false, true, false},
        {"both kept, the switch inside another's case", true, true, true},
        {"the finally entry's slots kept, the catch's dropped, the switch inside another's case", true, false, true},
        {"both kept, the switch inside another's case, 60 texts under it all", true, true, true, 60},
    };
    int ran = 0;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        const std::string source = vmtest::WithOffsets(WithInputs(Source(l)));
        {
            kit::Package p;
            p.AddCode("main", source, 6, 3);
            std::vector<uint8_t> image = p.Build();
            Code_ClearLoadError();
            const bool ok = Code_LoadPackage(image.data(), uint32_t(image.size()));
            const std::string error = Code_LastLoadError();
            Code_UnloadPackage();
            EXPECT_TRUE(ok) << error;
            if (!ok) continue;
        }
        vmtest::Program program;
        program.Add("main", source, 3, 6);
        program.Load();
        if (HasFatalFailure()) return;
        for (int o = 0; o < 2; ++o)
            for (int u = 0; u < 2; ++u)
                for (int t : {0, 1, 2}) {
                    SCOPED_TRACE("o " + std::to_string(o) + ", u " + std::to_string(u) + ", t " + std::to_string(t));
                    vmtest::InEveryLoop(
                        [&](vmtest::Mode) {
                            RValue args[3] = {Real(o), Real(u), Real(t)};
                            try {
                                RValue r = program.Run(0, 3, args);
                                EXPECT_EQ(RValue_ToReal(&r), Expected(o, u, t));
                                RValue_Free(&r);
                                ++ran;
                            } catch (const PZVSLException& e) {
                                ADD_FAILURE() << "raised: " << vmtest::MessageOf(e);
                            }
                        },
                        true);
                }
    }
    // Every layout loaded and ran with every input in every loop.
    EXPECT_EQ(ran, int(layouts.size() * 12 * 4));
}

}  // namespace VerifyFloorsApart_test
