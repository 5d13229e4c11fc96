// A resize of the application surface whose texture cannot be made (memory short), once or every
// frame. The game goes on: its display keeps its size and the room is still drawn.
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace SurfaceResizeFailure_game {

namespace {

using namespace gamecode;
using games::Rgba;

constexpr int32_t kCreate = 0, kStep = 3, kDraw = 8;

std::string Said(const std::string& label, const std::string& value) {
    return Show(Add(Str(label + " "), Call("string", {value})));
}

// Frame 2 (or every frame) asks for the application surface 8192 x 8192; frame 6 says its size and the window's; each
// frame draws a red rectangle over the 64 x 48 room; frame 8 ends.
kit::Package ResizingGame(bool everyFrame) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const std::string create = SetGlobal("f", Num(0));
    const std::string resize = Do("surface_resize", {"push.v builtin.application_surface\n", Num(8192), Num(8192)});
    const std::string step = SetGlobal("f", Add(Global("f"), Num(1))) + (everyFrame ? resize : InFrame(2, resize)) +
                             InFrame(6, Said("app w", Call("surface_get_width", {"push.v builtin.application_surface\n"})) +
                                            Said("app exists", Call("surface_exists", {"push.v builtin.application_surface\n"})) +
                                            Said("window w", Call("window_get_width"))) +
                             InFrame(8, games::EndGame(0));
    const std::string draw = Do("draw_set_colour", {Num(255)}) + Do("draw_rectangle", {Num(0), Num(0), Num(63), Num(47), Num(0)});
    kit::ObjectDef main{.name = "o_main"};
    main.events = {{kCreate, 0, p.AddCode("main_create", create + "exit.i")},
                   {kStep, 0, p.AddCode("main_step", step + "exit.i")},
                   {kDraw, 0, p.AddCode("main_draw", draw + "exit.i")}};
    p.objects = {main};
    kit::RoomDef room{.name = "r_main", .width = 64, .height = 48};
    room.instances = {{.object = 0, .id = 100001}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    return p;
}

TEST(SurfaceResizeFailureGame, AFailedResizeLeavesTheDisplayItsSize) {
    for (const bool everyFrame : {false, true}) {
        SCOPED_TRACE(everyFrame ? "every frame" : "once");
        kit::Package game = ResizingGame(everyFrame);
        games::RunOptions options;
        options.memoryCapMegabytes = 200;  // no block as large as an 8192 x 8192 texture (256 MiB)
        const games::Screenshot shot = games::RunScreenshot(game, "64x48", options);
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
