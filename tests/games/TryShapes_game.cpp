// Try statements of every shape nested in every part of one of every shape, laid out as compiled
// games lay out a finally block (its unwinder entry ends the try block again and joins the code the
// path without an exception runs), run by vantle in the threaded and the plain loop: the game loads,
// and every case leaves the trace its statements mean (an inner finally block runs, then the outer
// catch receives the exception).
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/TryShapes.h"

namespace TryShapes_game {
namespace {

namespace shapes = kit::tryshapes;

std::string CallByName(const char* name, int argc) { return "call.i " + std::string(name) + ", " + std::to_string(argc) + "\n"; }

// Each case, then "case N ok" when its trace is the expected one, else "case N wrong " and the trace.
std::string AllCasesCode(const std::vector<shapes::Case>& cases) {
    std::string code;
    for (size_t n = 0; n < cases.size(); ++n) {
        const std::string tag = "k" + std::to_string(n), label = "case " + std::to_string(n);
        code += shapes::Source(cases[n], CallByName, '%', tag);
        code += gamecode::Local("s") + gamecode::Num(shapes::Expected(cases[n])) + "cmp.v.v eq\nbf bad" + tag + "\n" +
                games::Show(gamecode::Str(label + " ok")) + "b next" + tag + "\nbad" + tag + ":\n" +
                games::Show(gamecode::Add(gamecode::Str(label + " wrong "), gamecode::Call("string", {gamecode::Local("s")}))) +
                "next" + tag + ":\n";
    }
    return code;
}

class TryShapesGame : public ::testing::TestWithParam<bool> {};

TEST_P(TryShapesGame, EveryNestingOfTryStatementsLoadsAndRunsAsItsStatementsMean) {
    const std::vector<shapes::Case> cases = shapes::AllCases();
    kit::Package game = games::GameWithScripts(AllCasesCode(cases), {});
    game.code[0].locals = 8;
    const games::GameResult run = games::RunWithLoop(game, GetParam());
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    for (size_t n = 0; n < cases.size(); ++n)
        EXPECT_TRUE(run.Has("case " + std::to_string(n) + " ok")) << cases[n].Name() << "\n" << run.output;
    EXPECT_FALSE(run.OutputContains("wrong")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Loops, TryShapesGame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Plain" : "Threaded"; });

}  // namespace
}  // namespace TryShapes_game
