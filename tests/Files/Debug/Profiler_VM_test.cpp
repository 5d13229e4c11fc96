// The profiler's sections around real interpreter runs: a profiled frame gives the same values as an
// unprofiled one in every loop, and whatever way a script frame is left (return, exit, a caught or
// uncaught throw, deep recursion) its section closes with it, so nothing stays open on the profiler's
// stack and later sections hang under the right parent.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Profiler.h"
#include "Platform/ScriptSemantics.h"
#include "Files/Runner/Runner_GameData.h"
#include "../Code/VM_TestSupport.h"
#include "kit/RuntimeState.h"
#include "kit/ScopedBuiltins.h"

namespace Profiler_VM_test {

namespace {

// profile_depth(): the number of sections open on the profiler's stack, this built-in's own included.
void ProfileDepth(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_Free(result);
    *result = RValue{{0}, 0, KIND_REAL};
    result->val = double(g_Profiler.Depth());
}

enum class Interpreter { kThreaded, kPlain, kDebugger };

class ProfilerVM : public ::testing::Test {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        if (Function_Find("@@try_hook@@") < 0) JS_RegisterBuiltins();
        if (Function_Find("profile_depth") < 0) Function_Register("profile_depth", &ProfileDepth, 0);
        m_newFormat = g_GameHeader.newFormat;
        g_GameHeader.newFormat = true;
        m_plain = g_VMPlainLoop;
    }
    void TearDown() override {
        g_Profiler.Shutdown();
        g_GameHeader.newFormat = m_newFormat;
        g_VMPlainLoop = m_plain;
        g_VMDebuggerAttached = false;
        Code_UnloadPackage();
        kit::ResetErrorState();
    }
    static void Select(Interpreter loop) {
        g_VMPlainLoop = loop == Interpreter::kPlain;
        g_VMDebuggerAttached = loop == Interpreter::kDebugger;
    }
    // Runs entry 0 of the program, inside a profiled frame when asked; its value as a real (NaN
    // when it raised).
    static double Run(vmtest::Program& p, bool profiled, int32_t* depthAfter = nullptr, int32_t* nodes = nullptr) {
        if (profiled) {
            g_Profiler.Setup(nullptr, 0);
            g_Profiler.SetEnabled(true);
            g_Profiler.StartFrame();
        }
        double value = std::nan("");
        try {
            RValue r = p.Run(0);
            value = RValue_ToReal(&r);
            RValue_Free(&r);
        } catch (const PZVSLException&) {
        }
        if (depthAfter) *depthAfter = g_Profiler.Depth();
        if (nodes) *nodes = g_Profiler.tree.count;
        if (profiled) {
            g_Profiler.EndFrame();
            g_Profiler.Shutdown();
        }
        return value;
    }

    bool m_newFormat = false;
    bool m_plain = false;
};

std::string Call(const char* name, int argc) { return vmtest::Call(name, argc); }
// try { body } catch (e) {}; the catch drops the exception and the hook's two slots.
std::string TryCatch(const std::string& tag, const std::string& body) {
    return "push.d @fin" + tag + "\nconv.d.v\npush.d @catch" + tag + "\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n" +
           body + Call("@@try_unhook@@", 0) + "popz.v\nb fin" + tag + "\ncatch" + tag + ":\npopz.v\npopz.v\npopz.v\n" +
           Call("@@finish_catch@@", 0) + "popz.v\nfin" + tag + ":\n" + Call("@@finish_finally@@", 0) + "popz.v\n";
}
// The callee (entry 1): throw 7.
std::string Thrower() { return vmtest::Num(7) + Call("@@throw@@", 1) + "popz.v\n" + vmtest::Num(0) + "ret.v\n"; }

}  // namespace

// A throw inside a script that a caller catches unwinds the script's frame while the @@throw@@
// built-in's section is the top of the profiler's stack: the frame closes down to its own depth, so
// after the catch the caller's next call sits under the caller (depth 2), not under the dead script.
// The same in every loop.
TEST_F(ProfilerVM, ACaughtThrowFromAScriptLeavesNoSectionOpen) {
    vmtest::Program p;
    p.Add("main", vmtest::WithOffsets(TryCatch("a", "call.i 100001, 0\npopz.v\n") + Call("profile_depth", 0) + "ret.v\n"), 0, 4);
    p.Add("thrower", Thrower(), 0, 0);
    p.Load();
    for (Interpreter loop : {Interpreter::kThreaded, Interpreter::kPlain, Interpreter::kDebugger}) {
        SCOPED_TRACE(loop == Interpreter::kThreaded ? "threaded" : loop == Interpreter::kPlain ? "plain" : "debugger");
        Select(loop);
        // main's section and profile_depth's.
        EXPECT_EQ(Run(p, true), 2.0);
    }
}

// A script left by its return or exit closes its own section in every loop (the threaded loop's
// inline return must not skip the pop while the profiler watches calls): after 500 calls in one
// code entry nothing of theirs is open and the tree holds one node for the callee.
TEST_F(ProfilerVM, AReturnedScriptLeavesNoSectionOpen) {
    struct Case {
        const char* what;
        std::string callee;
    };
    for (const Case& c : {Case{"ret.v", vmtest::Num(5) + "ret.v\n"}, Case{"exit.i", "exit.i\n"}}) {
        SCOPED_TRACE(c.what);
        vmtest::Program p;
        // repeat (500) callee(); return profile_depth()
        const std::string body = vmtest::Num(500) + "pop.v.v local.n\nloop:\npushloc.v local.n\n" + vmtest::Num(0) +
                                 "cmp.v.v le\nbt done\ncall.i 100001, 0\npopz.v\npushloc.v local.n\n" + vmtest::Num(1) +
                                 "sub.v.v\npop.v.v local.n\nb loop\ndone:\n" + Call("profile_depth", 0) + "ret.v\n";
        p.Add("main", vmtest::WithOffsets(body), 0, 4);
        p.Add("callee", c.callee, 0, 0);
        p.Load();
        for (Interpreter loop : {Interpreter::kThreaded, Interpreter::kPlain, Interpreter::kDebugger}) {
            SCOPED_TRACE(loop == Interpreter::kThreaded ? "threaded" : loop == Interpreter::kPlain ? "plain" : "debugger");
            Select(loop);
            int32_t nodes = 0;
            g_Profiler.Setup(nullptr, 0);
            g_Profiler.SetEnabled(true);
            g_Profiler.StartFrame();
            RValue r = p.Run(0);
            EXPECT_EQ(RValue_ToReal(&r), 2.0);
            RValue_Free(&r);
            nodes = g_Profiler.tree.count;
            g_Profiler.EndFrame();
            g_Profiler.Shutdown();
            // The root, main, callee and profile_depth.
            EXPECT_LE(nodes, 4);
        }
    }
}

// A loop of caught throws leaves one node for the thrower, not one more open section and tree level
// a turn (up to the caps: a million sections, a million nodes).
TEST_F(ProfilerVM, CaughtThrowsInALoopDoNotGrowTheTree) {
    vmtest::Program p;
    // repeat (200) try { thrower() } catch (e) {}; return profile_depth()
    const std::string body = vmtest::Num(200) + "pop.v.v local.n\nloop:\npushloc.v local.n\n" + vmtest::Num(0) +
                             "cmp.v.v le\nbt done\n" + TryCatch("a", "call.i 100001, 0\npopz.v\n") + "pushloc.v local.n\n" +
                             vmtest::Num(1) + "sub.v.v\npop.v.v local.n\nb loop\ndone:\n" + Call("profile_depth", 0) + "ret.v\n";
    p.Add("main", vmtest::WithOffsets(body), 0, 4);
    p.Add("thrower", Thrower(), 0, 0);
    p.Load();
    Select(Interpreter::kThreaded);
    g_Profiler.Setup(nullptr, 0);
    g_Profiler.SetEnabled(true);
    g_Profiler.StartFrame();
    RValue r = p.Run(0);
    const double depth = RValue_ToReal(&r);
    RValue_Free(&r);
    const int32_t nodes = g_Profiler.tree.count;
    g_Profiler.EndFrame();
    EXPECT_EQ(depth, 2.0);
    // The root, main, thrower, @@throw@@ and the try built-ins under main: a handful, not hundreds.
    EXPECT_LT(nodes, 16);
}

// Profiling changes no value: script calls, returns, exits, caught and uncaught throws and a deep
// recursion give the same results in every loop with a profiled frame as without, and the profiler's
// stack is back to empty once the outermost code entry has returned or raised.
TEST_F(ProfilerVM, ProfiledRunsGiveTheSameValuesAndCloseEverySection) {
    struct Case {
        const char* what;
        std::string main, callee;
    };
    const std::vector<Case> cases = {
        {"a script call and return", "call.i 100001, 0\nret.v\n", vmtest::Num(5) + "ret.v\n"},
        {"a script left by exit", "call.i 100001, 0\npopz.v\n" + vmtest::Num(3) + "ret.v\n", "exit.i\n"},
        {"an uncaught throw from a script", "call.i 100001, 0\nret.v\n", Thrower()},
        {"a caught throw from a script",
         TryCatch("a", "call.i 100001, 0\npopz.v\n") + vmtest::Num(9) + "ret.v\n", Thrower()},
        {"a recursion 3,000 deep",
         vmtest::Num(3000) + "call.i 100001, 1\nret.v\n",
         "push.v arg.#0\n" + vmtest::Num(0) + "cmp.v.v eq\nbf deeper\n" + vmtest::Num(0) + "ret.v\ndeeper:\npush.v arg.#0\n" +
             vmtest::Num(1) + "sub.v.v\ncall.i 100001, 1\n" + vmtest::Num(1) + "add.v.v\nret.v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(c.main), 0, 4);
        p.Add("callee", vmtest::WithOffsets(c.callee), 1, 2);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        for (Interpreter loop : {Interpreter::kThreaded, Interpreter::kPlain, Interpreter::kDebugger}) {
            SCOPED_TRACE(loop == Interpreter::kThreaded ? "threaded" : loop == Interpreter::kPlain ? "plain" : "debugger");
            Select(loop);
            const double plain = Run(p, false);
            int32_t depth = -1;
            const double profiled = Run(p, true, &depth);
            if (std::isnan(plain)) {
                EXPECT_TRUE(std::isnan(profiled));
            } else {
                EXPECT_EQ(profiled, plain);
            }
            EXPECT_EQ(depth, 0);
        }
    }
}

// A recursion 20,000 deep, profiled: the same value, every section closed, one node per level. (The
// profiler's stack once grew ten entries at a time, a whole reallocation each: this took 10.6 s
// profiled against 0.68 s plain under the sanitizers; the times are printed for comparison.)
TEST_F(ProfilerVM, DeepRecursionProfiled) {
    vmtest::Program p;
    p.Add("main", vmtest::Num(20000) + "call.i 100001, 1\nret.v\n", 0, 4);
    p.Add("rec",
          "push.v arg.#0\n" + vmtest::Num(0) + "cmp.v.v eq\nbf deeper\n" + vmtest::Num(0) + "ret.v\ndeeper:\npush.v arg.#0\n" +
              vmtest::Num(1) + "sub.v.v\ncall.i 100001, 1\n" + vmtest::Num(1) + "add.v.v\nret.v\n",
          1, 2);
    p.Load();
    Select(Interpreter::kThreaded);
    auto t0 = std::chrono::steady_clock::now();
    const double plain = Run(p, false);
    auto t1 = std::chrono::steady_clock::now();
    int32_t depth = -1, nodes = 0;
    const double profiled = Run(p, true, &depth, &nodes);
    auto t2 = std::chrono::steady_clock::now();
    EXPECT_EQ(profiled, plain);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(nodes, 20003);
    std::printf("recursion %.0f deep: %.3f s plain, %.3f s profiled, %d nodes\n", plain,
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(), nodes);
}

}  // namespace Profiler_VM_test
