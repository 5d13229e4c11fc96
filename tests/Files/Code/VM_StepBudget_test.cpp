// The step budget that tools running untrusted packages set: backward branches and script calls take
// steps, the first step past the budget raises an error, and code that catches that error cannot go
// on (every further step ends its code). Without a budget nothing is counted.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Math.h"
#include "Platform/ScriptSemantics.h"
#include "fuzz/FuzzGames.h"

namespace VM_StepBudget_test {

namespace {

int s_probes = 0;
void Probe(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_probes;
    RValue_SetReal(result, 1);
}

const char* kSpent = "the step budget of this run is spent";

// Counts to n in a loop: n backward branches.
std::string CountTo(int n) {
    return "push.d 0\nconv.d.v\npop.v.v local.n\ntop:\npushloc.v local.n\npush.d " + std::to_string(n) +
           "\nconv.d.v\ncmp.v.v lt\nbf done\npushloc.v local.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.n\nb top\n"
           "done:\npushloc.v local.n\nret.v";
}

class StepBudget : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Function_Find("budget_probe") < 0) Function_Register("budget_probe", Probe, 0);
        if (Function_Find("@@try_hook@@") < 0) JS_RegisterBuiltins();
        if (Function_Find("method") < 0) Function_Math_Init();
    }
    void SetUp() override {
        Error_SetSilent(false);
        s_probes = 0;
    }
    void TearDown() override {
        VM_SetStepBudget(-1);
        EXPECT_EQ(g_pCurrentExec, nullptr);
    }
    vmtest::Program program;
};

TEST_F(StepBudget, ALoopRunsToTheLastStepOfTheBudgetAndRaisesOnTheNext) {
    struct Case {
        int64_t budget;
        int loops;
        bool raises;
    } cases[] = {{-1, 5000, false}, {5000, 5000, false}, {4999, 5000, true}, {0, 1, true}, {0, 0, false}};
    for (const Case& c : cases) {
        vmtest::Program p;
        p.Add("count", CountTo(c.loops), 0, 1);
        p.Load();
        VM_SetStepBudget(c.budget);
        if (c.raises) {
            EXPECT_EQ(p.RunError(0), kSpent) << c.budget << " steps, " << c.loops << " loops";
        } else {
            RValue r = p.Run(0);
            EXPECT_EQ(r.val, c.loops) << c.budget << " steps";
            RValue_Free(&r);
        }
    }
}

// The same count with the step and the test at the bottom (the threaded loop joins them): the taken
// branch back is the step, under the plain loop as under the threaded one.
TEST_F(StepBudget, ALoopWhoseStepAndTestAreJoinedSpendsTheSameSteps) {
    auto bottom = [](int n) {
        return "pushi 0\npop.v.i local.n\nb test\nbody:\npushloc.v local.n\npushi 1\nadd.i.v\npop.v.v local.n\n"
               "test:\npushloc.v local.n\npush.i " + std::to_string(n) + "\ncmp.i.v lt\nbt body\npushloc.v local.n\nret.v";
    };
    const bool startedPlain = g_VMPlainLoop;
    for (bool plain : {false, true}) {
        g_VMPlainLoop = plain;
        for (int64_t budget : {int64_t(-1), int64_t(300), int64_t(299), int64_t(0)}) {
            vmtest::Program p;
            p.Add("count", bottom(300), 0, 1);
            p.Load();
            VM_SetStepBudget(budget);
            if (budget >= 0 && budget < 300) {
                EXPECT_EQ(p.RunError(0), kSpent) << budget << (plain ? " plain" : " threaded");
            } else {
                RValue r = p.Run(0);
                EXPECT_EQ(r.val, 300) << budget << (plain ? " plain" : " threaded");
                RValue_Free(&r);
            }
            VM_SetStepBudget(-1);
        }
    }
    g_VMPlainLoop = startedPlain;
}

TEST_F(StepBudget, ACatchThatLoopsBackCannotRunOnAfterTheBudget) {
    // A loop for ever around a try block whose body loops for ever; the catch counts and loops back.
    const std::string tryHook = "push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n";
    program.Add("stubborn", fuzz::WithOffsets("top:\n" + tryHook + "spin:\nb spin\ncall.i @@try_unhook@@, 0\npopz.v\nb fin\n" +
                                "catch:\npopz.v\ncall.i @@finish_catch@@, 0\npopz.v\ncall.i budget_probe, 0\npopz.v\n" +
                                "fin:\ncall.i @@finish_finally@@, 0\npopz.v\nb top\nexit.i"));
    program.Load();
    VM_SetStepBudget(100);
    RValue r = program.Run(0);  // returns: the first branch after the catch ended the code
    RValue_Free(&r);
    EXPECT_EQ(s_probes, 1);
    EXPECT_TRUE(VM_StepBudgetSpent());
}

TEST_F(StepBudget, RunawayRecursionIsStoppedByScriptCalls) {
    program.Add("main", "call.i 100001, 0\nret.v");
    program.Add("recurse", "call.i budget_probe, 0\npopz.v\ncall.i 100001, 0\npopz.v\nexit.i");
    program.Load();
    VM_SetStepBudget(50);
    EXPECT_EQ(program.RunError(0), kSpent);
    EXPECT_EQ(s_probes, 50);  // the main's call and 49 recursive calls ran; the 51st call is refused
}


// A call the spent budget refuses releases its arguments before the error leaves (a string here: the
// leak check of the sanitizer build sees one kept), whether the callee has locals or not, in the
// threaded and the plain loop.
TEST_F(StepBudget, ACallRefusedByTheSpentBudgetReleasesItsArguments) {
    const std::string main = "push.s \"an argument long enough to be its own block\"\nconv.s.v\ncall.i 100001, 1\nret.v";
    const bool startedPlain = g_VMPlainLoop;
    for (bool calleeHasLocals : {true, false}) {
        for (bool plain : {false, true}) {
            SCOPED_TRACE(std::string(calleeHasLocals ? "callee with locals" : "callee without") + (plain ? " (plain loop)" : ""));
            g_VMPlainLoop = plain;
            vmtest::Program p;
            p.Add("main", main);
            if (calleeHasLocals) {
                p.Add("callee", "pushi 1\npop.v.i local.x\npushloc.v local.x\nret.v", 1, 1);
            } else {
                int callee = p.Add("callee", "push.v arg.#0\nret.v", 1, 0);
                p.package.code[size_t(callee)].flags = CODE_FLAG_NO_LOCALS;
            }
            p.Load();
            if (::testing::Test::HasFatalFailure()) break;
            for (int i = 0; i < 3; ++i) {
                VM_SetStepBudget(0);
                EXPECT_EQ(p.RunError(0), kSpent);
                VM_SetStepBudget(-1);
            }
        }
    }
    g_VMPlainLoop = startedPlain;
}

}  // namespace

}  // namespace VM_StepBudget_test
