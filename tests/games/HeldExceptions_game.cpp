// Finally blocks as games write them, run by vantle: the exception a finally block rethrows at its end
// survives the other exceptions the block runs through, and a try statement nested inside the block
// lets the block run to its end.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace HeldExceptions_game {
namespace {

using games::Drop;
using games::Invoke;
using games::Num;
using games::Show;
using games::Str;

std::string Hook(const std::string& catchAt, const std::string& finallyAt) {
    return "push.i " + finallyAt + "\nconv.i.v\npush.i " + catchAt + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n";
}
const std::string kUnhook = "call.i @@try_unhook@@, 0\npopz.v\n";
const std::string kFinishFinally = "call.i @@finish_finally@@, 0\npopz.v\n";

class HeldExceptionsGame : public ::testing::TestWithParam<bool> {
protected:
    games::GameResult Run(const std::string& create) {
        kit::Package game = games::GameWithScripts(create, {});
        game.code[0].locals = 4;
        return games::RunWithLoop(game, GetParam());
    }
};

// try { throw { k: "held" } } finally { repeat (20) { try { throw { k: "inner" } } catch (x) {}
// gc_collect() } }: the finally entry drops its copy of the exception, and the inner throws replace
// the last one thrown, so the block's own hold is all that keeps the struct until it is rethrown to
// the catch around it, which shows it. (gc_collect only asks for a collection at the frame's end:
// nothing collects while the block runs, so this does not show that the hold is a root.)
TEST_P(HeldExceptionsGame, AHeldStructSurvivesInnerThrowsUntilItIsRethrown) {
    const std::string inner = Num(0) + "pop.v.v local.n\nloop:\npushloc.v local.n\n" + Num(20) + "cmp.v.v lt\nbf done\n" +
                              Hook("%ic", "-1") + games::Struct({{"k", Str("inner")}}) + "call.i @@throw@@, 1\npopz.v\n" + kUnhook +
                              "b ij\nic:\npop.v.v local.x\npopz.v\npopz.v\ncall.i @@finish_catch@@, 0\npopz.v\nij:\n" +
                              Drop(Invoke("gc_collect")) + "pushloc.v local.n\n" + Num(1) + "add.v.v\npop.v.v local.n\nb loop\ndone:\n";
    const std::string body = Hook("-1", "%gf") + games::Struct({{"k", Str("held")}}) + "call.i @@throw@@, 1\npopz.v\n" + kUnhook +
                              "b gb\ngf:\npopz.v\ngb:\n" + inner + Show(Str("finally ends")) + kFinishFinally;
    const games::GameResult run = Run(games::TryShowMessage("g", body));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("finally ends")) << run.output;
    EXPECT_TRUE(run.Has("caught g")) << run.output;
    EXPECT_TRUE(run.OutputContains("held")) << run.output;
    EXPECT_FALSE(run.OutputContains("inner")) << run.output;
}

// try { throw "outer" } finally { try {} finally {} show_debug_message("after inner") }
TEST_P(HeldExceptionsGame, ATryFinallyInsideAFinallyBlockLetsTheBlockRunToItsEnd) {
    const std::string body = Hook("-1", "%of") + Str("outer") + "call.i @@throw@@, 1\npopz.v\n" + kUnhook + "b ob\nof:\npopz.v\nob:\n" +
                             Hook("-1", "%if") + kUnhook + "b ib\nif:\npopz.v\nib:\n" + kFinishFinally + Show(Str("after inner")) +
                             kFinishFinally;
    const games::GameResult run = Run(games::TryShowMessage("n", body));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"after inner", "caught n", "outer"}));
}

// try { [throw "kept"] } finally { try { throw "dropped" } finally { try {} catch (e) { break } break }
// show_debug_message("outer ends") } (the breaks as jumps past the inner statement): the inner
// block's exception goes with its break, and the outer block rethrows its own, or nothing. The break
// out of the catch ends the catch before the catch's own end does: the end of the outer block must
// still not take the inner block's entry ("dropped" rethrown).
TEST_P(HeldExceptionsGame, AFinallyBlockLeftByBreakOverACatchLeftByBreakLetsItsExceptionGo) {
    for (bool outerThrows : {false, true}) {
        SCOPED_TRACE(outerThrows ? "the outer block holding kept" : "the outer block without an exception");
        const std::string inner = Hook("%tc", "-1") + kUnhook + "b tj\ntc:\npop.v.v local.x\ncall.i @@finish_catch@@, 0\npopz.v\nb done\n" +
                                  "call.i @@finish_catch@@, 0\npopz.v\ntj:\nb done\n";
        const std::string left = Hook("-1", "%ff") + Str("dropped") + "call.i @@throw@@, 1\npopz.v\n" + kUnhook + "b fb\nff:\npopz.v\nfb:\n" +
                                 inner + kFinishFinally;
        const std::string body = Hook("-1", "%gf") + (outerThrows ? Str("kept") + "call.i @@throw@@, 1\npopz.v\n" : std::string()) +
                                 kUnhook + "b gb\ngf:\npopz.v\ngb:\n" + left + "done:\n" + Show(Str("outer ends")) + kFinishFinally;
        const games::GameResult run = Run(games::TryShowMessage("g", body));
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(run.Has("outer ends")) << run.output;
        EXPECT_FALSE(run.OutputContains("dropped")) << run.output;
        EXPECT_EQ(run.Has("caught g"), outerThrows) << run.output;
        EXPECT_EQ(run.OutputContains("kept"), outerThrows) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, HeldExceptionsGame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Plain" : "Threaded"; });

}  // namespace
}  // namespace HeldExceptions_game
