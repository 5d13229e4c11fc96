// The smallest games: one that prints and ends with a code, one that runs until the frame limit.
#include "games/GameRun.h"

namespace Smoke_game {

namespace {

TEST(SmokeGame, PrintsAndEndsWithGameEndsCode) {
    kit::Package game = games::SingleRoomGame(games::Print("hello from create") + "exit.i",
                                              games::Print("step") + games::EndGame(3) + "exit.i");
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 3));
    EXPECT_TRUE(games::LinesInOrder(run, {"hello from create", "step", "###game_end###3"}));
}

TEST(SmokeGame, AGameThatNeverEndsStopsAtTheFrameLimit) {
    kit::Package game = games::SingleRoomGame("exit.i", games::Print("tick") + "exit.i");
    games::RunOptions options;
    options.frames = 5;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    int ticks = 0;
    for (const auto& line : run.lines) ticks += line == "tick";
    EXPECT_EQ(ticks, 5);
}

}  // namespace

}  // namespace Smoke_game
