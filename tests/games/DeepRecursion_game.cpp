// A script that calls itself without end, with a string and a real under each call: the stack
// grows to its limit and the overflow is a script error the game catches (every level's values
// released on the way out, which the sanitizer build's leak check sees), after which it runs on
// and recurses again; an uncaught overflow ends the game with the message.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace DeepRecursion_game {

namespace {

using namespace games;

// scr_down(n): "under" and n + 1 stay under the call of scr_down(n + 1).
const std::pair<std::string, std::string> kDown = {
    "scr_down", Str("under") + "push.v arg.#0\n" + Num(1) + "add.v.v\n" + "dup.v 0\n" + CallScript(0, 1) +
                    "popz.v\npopz.v\npopz.v\n" + Num(0) + "ret.v\n"};

TEST(DeepRecursionGame, RunawayRecursionIsACatchableOverflow) {
    kit::Package game = GameWithScripts(TryShowMessage("first", Drop(Num(0) + CallScript(0, 1))) +
                                            Show(Str("still running")) +
                                            TryShowMessage("second", Drop(Num(0) + CallScript(0, 1))) +
                                            Show(Str("done")),
                                        {kDown});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught first", "still running", "caught second", "done"})) << run.output;
    EXPECT_TRUE(run.OutputContains("VM stack overflow: more than")) << run.output;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

TEST(DeepRecursionGame, AnUncaughtOverflowEndsTheGameWithItsMessage) {
    kit::Package game = GameWithScripts(Drop(Num(0) + CallScript(0, 1)) + Show(Str("not reached")), {kDown});
    const GameResult run = RunGame(game);
    EXPECT_EQ(run.signal, 0) << run.errors;
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.OutputContains("VM stack overflow: more than")) << run.output << run.errors;
    EXPECT_FALSE(run.Has("not reached"));
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

}  // namespace

}  // namespace DeepRecursion_game
