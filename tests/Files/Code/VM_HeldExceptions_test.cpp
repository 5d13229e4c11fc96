// The exception a finally block holds until its end rethrows it: try statements nested inside such a
// block, and recursions whose every level runs a finally block with its exception held.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/RuntimeState.h"

namespace VM_HeldExceptions_test {

using vmtest::CaughtAs;
using vmtest::FinishCatch;
using vmtest::FinishFinally;
using vmtest::Hook;
using vmtest::Loop;
using vmtest::Set;
using vmtest::Throw;
using vmtest::TryCatch;
using vmtest::TryCatchFinally;
using vmtest::TryFinally;
using vmtest::Unhook;

namespace {

class HeldExceptions : public vmtest::TryBuiltins {
protected:
    void SetUp() override {
        TryBuiltins::SetUp();
        if (Function_Find("held_call") < 0) Function_Register("held_call", &CallBack, 1);
    }
    void TearDown() override {
        g_VMPlainLoop = plain_;
        g_VMDebuggerAttached = false;
        TryBuiltins::TearDown();
    }
    // held_call(v): runs entry 1 of the running program in a context of its own, as a built-in that
    // calls back into script does.
    static void CallBack(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
        RValue r = {{0}, 0, KIND_UNDEFINED};
        VM_Execute(s_callee, nullptr, nullptr, &r, nullptr, argc, args);
        RValue_Free(result);
        *result = r;
    }
    static inline CCode* s_callee = nullptr;
    const bool plain_ = g_VMPlainLoop;
};

struct Nested {
    const char* what;
    std::string main;
    std::string callee;
    double value;
};

std::vector<Nested> NestedRows() {
    const std::string z5 = Set("z", 5);
    const std::string quiet = vmtest::Num(0) + "ret.v\n";
    std::vector<Nested> rows;
    // try { throw 1 } finally { try { a = 1 } finally { a = 2 }; z = 5 }
    rows.push_back({"a try/finally run to its end inside a finally block whose exception is held",
                    CaughtAs(TryFinally("o", Throw(1), TryFinally("i", Set("a", 1), Set("a", 2)) + z5)), quiet, 51});
    // try { throw 1 } finally { try { throw 2 } catch (e) {} finally {}; z = 5 }
    rows.push_back({"a try/catch/finally that catches its own throw inside a finally block whose exception is held",
                    CaughtAs(TryFinally("o", Throw(1),
                                        TryCatchFinally("i", Throw(2), Set("a", 1), Set("a", 2)) + z5)),
                    quiet, 51});
    // try { throw 1 } finally { for (n = 0; n < 3; n++) { try {} finally {} }; z = 5 }
    rows.push_back({"a loop of try/finally statements inside a finally block whose exception is held",
                    CaughtAs(TryFinally("o", Throw(1),
                                        Loop(3, TryFinally("i", "", "")) + z5)),
                    quiet, 51});
    // try { throw 1 } catch (e) { throw 3 } finally { try {} finally {}; z = 5 }: the catch's throw is
    // the block's to rethrow.
    rows.push_back({"a try/finally inside the finally block of a catch that threw again",
                    CaughtAs(TryCatchFinally("o", Throw(1), Throw(3), TryFinally("i", "", "") + z5)),
                    quiet, 53});
    // The same nested statement run by a function the block calls (its frame holds nothing) works.
    rows.push_back({"a try/finally in a function called from a finally block whose exception is held",
                    CaughtAs(TryFinally("o", Throw(1), "call.i 100001, 0\npopz.v\n" + z5)),
                    TryFinally("i", "", "") + quiet, 51});
    return rows;
}

}  // namespace

// Each finally block ends with its own entry: the inner statements' ends take theirs (an empty mark,
// or the inner exception a catch took), and the outer block runs to its end before it rethrows.
TEST_F(HeldExceptions, ATryFinallyNestedInAFinallyBlockLetsTheOuterBlockRunToItsEnd) {
    for (const Nested& row : NestedRows()) {
        SCOPED_TRACE(row.what);
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(row.main), 0, 12);
        p.Add("callee", vmtest::WithOffsets(row.callee), 0, 4);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        s_callee = p.Code(1);
        vmtest::InEveryLoop([&](vmtest::Mode) { vmtest::ExpectReturns(p, 0, row.value); });
    }
}

namespace {

// callee(d) { try { throw d } finally { if (d > 0) callee(d - 1) } }: every level's finally block
// holds its exception while the next level runs, so d levels hold d exceptions at once. The
// catching form (catch (e) { if (d > 0) callee(d - 1); throw e }) does the same work holding none.
std::string RecursingCallee(bool finallyForm) {
    const std::string deeper = "push.v arg.#0\n" + vmtest::Num(0) + "cmp.v.v gt\nbf last\npush.v arg.#0\n" + vmtest::Num(1) +
                               "sub.v.v\ncall.i 100001, 1\npopz.v\nlast:\n";
    if (finallyForm) return TryFinally("r", Throw("push.v arg.#0\n"), deeper) + vmtest::Num(-1) + "ret.v\n";
    return Hook("@c", "-1") + Throw("push.v arg.#0\n") + Unhook() + vmtest::Num(-1) + "ret.v\nc:\npop.v.v local.e\n" + deeper +
           Throw("pushloc.v local.e\n") + vmtest::Num(-1) + "ret.v\n";
}
// try { callee(depth) } catch (x) { return x }
std::string CallsDeep(int depth) {
    return Hook("@oc", "-1") + vmtest::Num(depth) + "call.i 100001, 1\npopz.v\n" + Unhook() + vmtest::Num(-1) +
           "ret.v\noc:\nret.v\n";
}

double SecondsToRun(vmtest::Program& p, double* value, std::string* error) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        RValue r = p.Run(0);
        *value = RValue_ToReal(&r);
        RValue_Free(&r);
    } catch (const PZVSLException& e) {
        *error = vmtest::MessageOf(e);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A finally block holding its exception that never ends (a loop without end, stopped by the step
// budget) or that is left by break: the run's end, or the statement's, lets the exception go, and a
// later try/finally runs to its end.
struct Abandoned {
    const char* what;
    std::string main;
    int64_t budget;
    double value;  // NaN: the run ends with an error
};

std::vector<Abandoned> AbandonedRows() {
    std::vector<Abandoned> rows;
    // try { throw 1 } finally { while (true) {} }
    rows.push_back({"a finally block stopped by the step budget",
                    TryFinally("o", Throw(1), "spin:\nb spin\n") + vmtest::Num(-1) + "ret.v\n", 1000, NAN});
    // for (n = 0; n < 3; n++) { try { throw 1 } finally { break } }; try {} finally {}; return 7
    rows.push_back({"a finally block left by break, then another try/finally in the same frame",
                    Loop(3, TryFinally("o", Throw(1), "b done\n")) + TryFinally("q", "", "") + vmtest::Num(7) + "ret.v\n",
                    -1, 7});
    return rows;
}

}  // namespace

// The block left by break leaves its entry below the later statement's: that statement's end takes
// its own empty mark, and the frame's return lets the old exception go.
TEST_F(HeldExceptions, AFinallyBlockThatNeverEndsLetsItsExceptionGo) {
    for (const Abandoned& row : AbandonedRows()) {
        SCOPED_TRACE(row.what);
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(row.main), 0, 8);
        p.Add("later", vmtest::WithOffsets(TryFinally("l", "", "") + vmtest::Num(5) + "ret.v\n"), 0, 4);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        vmtest::InEveryLoop([&](vmtest::Mode) {
            VM_SetStepBudget(row.budget);
            double value = -2;
            std::string error;
            SecondsToRun(p, &value, &error);
            VM_SetStepBudget(-1);
            if (std::isnan(row.value)) {
                EXPECT_NE(error, "");
            } else {
                EXPECT_EQ(error, "");
                EXPECT_EQ(value, row.value);
            }
            vmtest::ExpectReturns(p, 1, 5);
        });
    }
}

// The recursion gives the deepest level's exception in every loop; the times are printed beside the
// catching form's (`vantle_bench Stack`'s BM_RecursionWithAHandlerAtEveryLevel and
// BM_RunawayRecursionThroughHandlers measure both on the optimised build).
TEST_F(HeldExceptions, ARecursionWithAFinallyBlockHoldingAtEveryLevel) {
    for (int depth : {1000, 4000}) {
        double seconds[2] = {0, 0};
        for (bool finallyForm : {false, true}) {
            SCOPED_TRACE(std::string(finallyForm ? "finally" : "catch") + " form, depth " + std::to_string(depth));
            vmtest::Program p;
            p.Add("main", vmtest::WithOffsets(CallsDeep(depth)), 0, 4);
            p.Add("callee", vmtest::WithOffsets(RecursingCallee(finallyForm)), 1, 4);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            vmtest::InEveryLoop([&](vmtest::Mode loop) {
                double value = -2;
                std::string error;
                const double s = SecondsToRun(p, &value, &error);
                if (loop == vmtest::Mode::kThreaded) seconds[finallyForm] = s;
                EXPECT_EQ(error, "");
                EXPECT_EQ(value, 0);
            });
        }
        std::printf("depth %d: %.3f s holding at every level, %.3f s catching (threaded loop)\n", depth, seconds[1], seconds[0]);
    }
}

// Where a finally block left by a jump ends: the end of a finally block it ran inside drops the
// left block's entry only when the left block's own code does not reach that end. These layouts
// put the left block's end in awkward places: a catch left by break inside it, try statements
// nested 70 deep, and a second @@finish_finally@@ inside it.
namespace layouts {

namespace {

// if (z == 0) goto label
std::string WhileZeroGoTo(const std::string& label) {
    return "pushloc.v local.z\n" + vmtest::Num(0) + "cmp.v.v eq\nbt " + label + "\n";
}
// try { fin-code } nested `depth` deep, each in the finally block of the one around it.
std::string Nest(int depth) {
    if (depth == 0) return Set("a", 1);
    return TryFinally("n" + std::to_string(depth), "", Nest(depth - 1));
}

// try { [throw outer] } finally { try { throw 1 } finally { <left> }; done: z = 5 }: the inner
// block is left by a jump to `done` (its exception goes with the jump), the outer one runs to its
// end and rethrows its own exception, if any.
std::string LeftInsideAFinallyBlock(bool outerThrows, const std::string& left) {
    return CaughtAs(TryFinally("g", outerThrows ? Throw(2) : "", TryFinally("f", Throw(1), left) + "done:\n" + Set("z", 5)));
}

struct Row {
    const char* what;
    std::string main;
    double value;  // what the program returns
};

void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(row.main), 0, 400);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        vmtest::InEveryLoop([&](vmtest::Mode) { vmtest::ExpectReturns(p, 0, row.value); });
    }
}

}  // namespace

// The near misses of the layouts below, which end where they should: a block left by a plain jump,
// by a jump over a nest of ten try statements, and one with a single end.
TEST_F(HeldExceptions, ABlockLeftByAJumpInsideAFinallyBlockLetsItsExceptionGo) {
    RunRows({
        {"left by a jump, the outer block reached without an exception", LeftInsideAFinallyBlock(false, "b done\n"), -1},
        {"left by a jump, the outer block holding 2", LeftInsideAFinallyBlock(true, "b done\n"), 52},
        {"left by a jump over ten nested try statements", LeftInsideAFinallyBlock(false, WhileZeroGoTo("done") + Nest(10)), -1},
        {"a catch left by break, run to its end outside a finally block",
         CaughtAs(TryFinally("f", Throw(1), TryCatch("t", "", FinishCatch() + "b after\n")) + "after:\n" + Set("z", 5)), 1},
        {"an inner block with one end rethrows its exception", CaughtAs(TryFinally("g", "", TryFinally("f", Throw(1), "") + Set("z", 5))),
         1},
    });
}

// try { [throw 2] } finally { for (;;) { try { throw 1 } finally { try {} catch (e)
// { break } break } } z = 5 }: the break out of the catch ends it with a @@finish_catch@@ before the
// catch's own one. The outer block's @@finish_finally@@ ends the outer block, not the left one:
// taking the left block's entry would rethrow the 1 that break discarded (51 instead of -1, and
// instead of the outer block's own 52).
TEST_F(HeldExceptions, ACatchLeftByBreakInsideALeftFinallyBlockDoesNotKeepItsEntry) {
    const std::string left = TryCatch("t", "", FinishCatch() + "b done\n") + "b done\n";
    RunRows({
        {"the outer block reached without an exception", LeftInsideAFinallyBlock(false, left), -1},
        {"the outer block holding 2", LeftInsideAFinallyBlock(true, left), 52},
    });
}

// The left block holds try statements nested 70 deep (each in the finally block of the one around
// it) that the jump passes over: however deep, the outer end must not rethrow the discarded 1.
TEST_F(HeldExceptions, ALeftFinallyBlockWithTryStatementsNestedDeepLetsItsExceptionGo) {
    RunRows({
        {"left over 70 nested try statements, the outer block without an exception",
         LeftInsideAFinallyBlock(false, WhileZeroGoTo("done") + Nest(70)), -1},
        {"left over 70 nested try statements, the outer block holding 2", LeftInsideAFinallyBlock(true, WhileZeroGoTo("done") + Nest(70)),
         52},
    });
}

// A hand-laid finally block with a @@finish_finally@@ nothing reaches before
// its real end (the verifier walks only what is reached): taking the dead one for the block's end
// would make the block's entry seem left by a jump at the real end and drop it, losing the
// exception 1 (the run would return -1 as if nothing was thrown).
TEST_F(HeldExceptions, AnUnreachedFinishFinallyInsideAFinallyBlockLosesNoException) {
    RunRows({
        {"a dead end before the real one",
         CaughtAs(TryFinally("g", "", TryFinally("f", Throw(1), "b real\n" + FinishFinally() + "real:\n") + Set("z", 5))), 1},
    });
}

}  // namespace layouts

}  // namespace VM_HeldExceptions_test
