// A resize of the application surface whose texture cannot be made (memory short), once or every
// frame. The game goes on: its display keeps its size and the room is still drawn.
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "games/SurfaceGames.h"

namespace SurfaceResizeFailure_game {

namespace {

using namespace gamecode;
using games::Rgba;
using games::surface::Said;

// Frame 2 (or every frame) asks for the application surface 8192 x 8192; frame 6 says its size and the window's; each
// frame draws a red rectangle over the 64 x 48 room; frame 8 ends.
kit::Package ResizingGame(bool everyFrame) {
    const std::string create = SetGlobal("f", Num(0));
    const std::string resize = Do("surface_resize", {"push.v builtin.application_surface\n", Num(8192), Num(8192)});
    const std::string step = SetGlobal("f", Add(Global("f"), Num(1))) + (everyFrame ? resize : InFrame(2, resize)) +
                             InFrame(6, Said("app w", Call("surface_get_width", {"push.v builtin.application_surface\n"})) +
                                            Said("app exists", Call("surface_exists", {"push.v builtin.application_surface\n"})) +
                                            Said("window w", Call("window_get_width"))) +
                             InFrame(8, games::EndGame(0));
    const std::string draw = Do("draw_set_colour", {Num(255)}) + Do("draw_rectangle", {Num(0), Num(0), Num(63), Num(47), Num(0)});
    return games::surface::MainObjectGame(create, step, draw);
}

TEST(SurfaceResizeFailureGame, AFailedResizeLeavesTheDisplayItsSize) {
    for (const bool everyFrame : {false, true}) {
        SCOPED_TRACE(everyFrame ? "every frame" : "once");
        kit::Package game = ResizingGame(everyFrame);
        // No block as large as an 8192 x 8192 texture (256 MiB).
        const games::Screenshot shot = games::surface::RunShortOfMemory(game, 200);
        const games::GameResult& run = shot.run;
        const std::string all = run.output + run.errors;
        ASSERT_TRUE(games::ExitedWith(run, 0)) << all;
        EXPECT_TRUE(run.Has("app exists 1")) << all;
        EXPECT_TRUE(run.Has("app w 64")) << all;
        EXPECT_TRUE(run.Has("window w 64")) << all;
        // Why, on the console once, however often the game asks again.
        const std::string why = "Surface 8192x8192 not made: its texture or framebuffer could not be made";
        const size_t first = all.find(why);
        EXPECT_NE(first, std::string::npos) << all;
        EXPECT_EQ(all.find(why, first + 1), std::string::npos) << all;
        ASSERT_TRUE(shot.image.ok) << all;
        EXPECT_EQ(shot.At(40, 30), (Rgba{255, 0, 0, 255})) << all;
    }
}

}  // namespace

}  // namespace SurfaceResizeFailure_game
