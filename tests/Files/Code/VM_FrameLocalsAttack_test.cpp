// Frames that own their locals, run on the threaded loop, the plain loop and the debugger loop: a
// throw 120 frames down a recursion whose frames hold a string, a real and locals past the counted
// slot (the error leaves through every frame), then a recursion deeper than the kept objects. All
// three loops give the same values, and every frame's locals object goes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../Platform/ObjectTestUtil.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"

namespace VM_FrameLocalsAttack_test {

namespace {

using namespace vmtest;

class FrameLocalsAttack : public ObjectWorld {
protected:
    void SetUp() override {
        ObjectWorld::SetUp();
        if (Function_Find("@@throw@@") < 0) JS_RegisterBuiltins();
    }
    void TearDown() override {
        g_VMDebuggerAttached = false;
        g_VMPlainLoop = false;
        ObjectWorld::TearDown();
    }
};

TEST_F(FrameLocalsAttack, ThrowsThroughAndRecursionsPastTheKeptObjectsGiveTheSameOnEveryLoop) {
    ScriptPackage p;
    // deep(n): t = "frame"; m = n; if (n == 0) throw t + "s"; r = deep(n - 1) + m; return r;
    p.Add("deep",
          Store("t", Str("frame")) + Store("m", "push.v arg.#0\n") + "push.v arg.#0\n" + Num(0) + "cmp.v.v eq\nbf more\n" +
              Loc("t") + Str("s") + "add.v.v\n" + Call("@@throw@@", 1) + "popz.v\nmore:\n" +
              Store("r", "push.v arg.#0\n" + Num(1) + "sub.v.v\n" + "call.i 100000, 1\n" + Loc("m") + "add.v.v\n") +
              Loc("r") + "ret.v\n",
          1, 1);
    // sum(n): t = "x"; if (n == 0) return t; r = sum(n - 1) + "x"; return r;  (n + 1 x's)
    p.Add("sum",
          Store("t", Str("x")) + "push.v arg.#0\n" + Num(0) + "cmp.v.v eq\nbf more\n" + Loc("t") + "ret.v\nmore:\n" +
              Store("r", "push.v arg.#0\n" + Num(1) + "sub.v.v\n" + "call.i 100001, 1\n" + Loc("t") + "add.v.v\n") +
              Loc("r") + "ret.v\n",
          1, 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::string> seen[3];
    for (int mode = 0; mode < 3; ++mode) {
        g_VMPlainLoop = mode == 1;
        g_VMDebuggerAttached = mode == 2;
        for (int turn = 0; turn < 2; ++turn) {
            seen[mode].push_back(Outcome("deep", 120));
            EXPECT_EQ(VM_UnlistedLocalsCount(), 0) << mode;
            seen[mode].push_back(Outcome("deep", 30));
            seen[mode].push_back(Outcome("sum", 90));
            EXPECT_EQ(VM_UnlistedLocalsCount(), 0) << mode;
        }
    }
    g_VMDebuggerAttached = false;
    g_VMPlainLoop = false;
    ASSERT_EQ(seen[0].size(), 6u);
    EXPECT_NE(seen[0][0].find("frames"), std::string::npos) << seen[0][0];
    EXPECT_EQ(seen[0][2], "text:" + std::string(91, 'x'));
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
}

}  // namespace

}  // namespace VM_FrameLocalsAttack_test
