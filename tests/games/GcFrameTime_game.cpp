// The collector's time budget per frame at the far ends of what a game may ask: the frames after it
// still run their collection and the game ends normally.
#include "games/GameExpr.h"

namespace GcFrameTime_game {

namespace {

using namespace gamecode;

// A budget past the 64-bit range (saturated to the largest count of microseconds) was added to the
// clock when a collection began, past the top of the 64-bit range.
TEST(GcFrameTimeGame, AHugeBudgetStillLetsTheFramesCollect) {
    for (const double budget : {1e300, 9.2233720368547758e18, 1e18}) {
        SCOPED_TRACE(budget);
        const std::string create = Do("gc_target_frame_time", {Num(budget)}) + Do("gc_collect") +
                                   SetGlobal("frames", Num(0)) + "exit.i";
        const std::string step = SetGlobal("frames", Add(Global("frames"), Num(1))) + Do("gc_collect") +
                                 Global("frames") + Num(3) + "cmp.v.v lt\nbt more\n" + Show(Str("collected")) +
                                 games::EndGame(0) + "more:\nexit.i";
        kit::Package p = games::SingleRoomGame(create, step);
        const games::GameResult run = games::RunGame(p);
        EXPECT_TRUE(games::ExitedWith(run, 0));
        EXPECT_TRUE(games::LinesInOrder(run, {"collected", "###game_end###0"}));
    }
}

}  // namespace

}  // namespace GcFrameTime_game
