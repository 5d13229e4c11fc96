// Packages a game cannot start in: vantle refuses them at load with a message that says why and a
// non-zero exit, instead of running frames in no room for ever.
#include "games/GameRun.h"

namespace BadPackage_game {

namespace {

TEST(BadPackageGame, NowhereToStartIsRefusedWithAMessage) {
    const struct {
        const char* what;
        void (*bend)(kit::Package&);
        const char* message;
    } cases[] = {
        {"no header", [](kit::Package& p) { p.writeGen8 = false; }, "the package has no header chunk (GEN8)"},
        {"no room order", [](kit::Package& p) { p.gen8.roomOrder.clear(); }, "the package has no room order"},
        {"first room missing", [](kit::Package& p) { p.gen8.roomOrder = {4}; },
         "the first room of the room order (4) does not exist"},
        {"no rooms", [](kit::Package& p) { p.rooms.clear(); }, "the first room of the room order (0) does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package game = games::SingleRoomGame(games::Print("created") + "exit.i");
        c.bend(game);
        games::RunOptions options;
        options.frames = 30;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 1));
        EXPECT_TRUE(run.OutputContains(c.message)) << run.output << run.errors;
        EXPECT_FALSE(run.Has("created"));
    }
}

// A package cut inside its header chunk is refused the same way: the header reader checks its
// size before it reads a field.
TEST(BadPackageGame, AHeaderCutShortIsRefused) {
    kit::Package game = games::SingleRoomGame(games::Print("created") + "exit.i");
    game.writeGen8 = false;
    game.AddChunk("GEN8", [](kit::Out& o) { o.U8(0); });
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.OutputContains("GEN8")) << run.output << run.errors;
    EXPECT_FALSE(run.Has("created"));
}

}  // namespace

}  // namespace BadPackage_game
