// Particle drawing in real runs, read back from the frame: the shapes' extent, additive blending that
// ends with the walk, the draw order, rotation, an embedded image in place of a shape, stretched
// sprite animation, and (in the last frame's screenshot) how the room draws systems by depth, with
// automatic draw, around instances and with the effects above everything.
#include <cstdlib>

#include "games/GameExpr.h"
#include "kit/SpriteWriter.h"

namespace ParticleDraw_game {

namespace {

using namespace gamecode;

constexpr int32_t kCreate = 0, kStep = 3, kDraw = 8;
constexpr double kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;
constexpr uint32_t kRedPixel = 0xFF0000FFu, kGreenPixel = 0xFF00FF00u, kBluePixel = 0xFFFF0000u,
                   kWhitePixel = 0xFFFFFFFFu;

std::string Pixel(double x, double y) { return ShowString(Call("draw_getpixel", {Num(x), Num(y)})); }

// global.s: a fresh system the room does not draw; global.t: a fresh type of that shape and colour.
std::string NewSystem() {
    return SetGlobal("s", Call("part_system_create")) + Do("part_system_automatic_draw", {Global("s"), Num(0)});
}
std::string NewType(const std::string& name, int shape, double colour) {
    return SetGlobal(name, Call("part_type_create")) + Do("part_type_shape", {Global(name), Num(shape)}) +
           Do("part_type_colour1", {Global(name), Num(colour)});
}
std::string Emit(const std::string& type, double x, double y) {
    return Do("part_particles_create", {Global("s"), Num(x), Num(y), Global(type), Num(1)});
}
std::string DrawIt() { return Do("part_system_drawit", {Global("s")}); }
std::string Clear(double colour) { return Do("draw_clear", {Num(colour)}); }

// A legacy game of one 320 x 240 room (the display's size) whose one instance runs `create`; sprite 0
// has four 16 x 16 frames (red, green, blue, white); the embedded image "my_pt_shape_disk" is the
// green frame.
kit::Package ReadBackGame(const std::string& create) {
    kit::Package p = kit::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    p.rooms[0].width = 320;
    p.rooms[0].height = 240;
    const auto frames = kit::AddSpriteFrames(p, 16, 16, 4, {kRedPixel, kGreenPixel, kBluePixel, kWhitePixel});
    kit::AddSprites(p, {{.name = "spr_four", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                         .frames = frames}});
    p.embeddedImages = {{"my_pt_shape_disk", frames[1]}};
    return p;
}

games::GameResult RunReadBack(const std::string& create) {
    kit::Package p = ReadBackGame(create);
    games::RunOptions options;
    options.extraArgs = {"--display", "320x240"};
    return games::RunGame(p, options);
}

TEST(ParticleDrawGame, ASquareCoversItsImageAroundTheTruncatedCentre) {
    std::string create = Do("random_set_seed", {Num(7)}) + Clear(0) + NewSystem() + NewType("t", 2, kWhite);
    create += Emit("t", 100.7, 100.7) + DrawIt();
    for (double at : {70.0, 71.0, 128.0, 129.0}) create += Pixel(at, 100) + Pixel(100, at);
    const games::GameResult run = RunReadBack(create);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"0", "0", "16777215", "16777215", "16777215", "16777215", "0", "0",
                                          "###game_end###0"}))
        << run.output;
}

TEST(ParticleDrawGame, AdditiveParticlesAddAndWhatIsDrawnAfterAWalkThatEndsEarlyBlendsNormally) {
    std::string create = Clear(kBlue) + NewSystem() + NewType("add", 2, kRed) + NewType("stop", 2, kWhite);
    create += Do("part_type_blend", {Global("add"), Num(1)});
    create += Do("part_type_life", {Global("stop"), Num(0), Num(0)});
    // The life-0 particle after the additive one ends the walk there.
    create += Emit("add", 100, 100) + Emit("stop", 200, 100) + DrawIt();
    create += Do("draw_set_colour", {Num(kRed)}) + Do("draw_rectangle", {Num(200), Num(190), Num(220), Num(210), Num(0)});
    create += Pixel(100, 100) + Pixel(200, 100) + Pixel(210, 200);
    const games::GameResult run = RunReadBack(create);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"16711935", "16711680", "255", "###game_end###0"})) << run.output;
}

TEST(ParticleDrawGame, DrawOrderRotationSpritesAndEmbeddedShapes) {
    std::string create = Clear(0) + NewSystem() + NewType("r", 2, kRed) + NewType("g", 2, kGreen);
    // Old to new: the newer green lies on top; new to old: the red.
    create += Emit("r", 100, 100) + Emit("g", 100, 100) + DrawIt() + Pixel(100, 100);
    create += Do("part_system_draw_order", {Global("s"), Num(0)}) + DrawIt() + Pixel(100, 100);
    // A line turned by 90 degrees stands upright.
    create += Clear(0) + NewSystem() + NewType("line", 3, kWhite);
    create += Do("part_type_orientation", {Global("line"), Num(90), Num(90), Num(0), Num(0), Num(0)});
    create += Emit("line", 100, 100) + DrawIt() + Pixel(100, 75) + Pixel(75, 100);
    // Stretched over a life of 40, four frames at age 20 show frame 2 (blue).
    create += Clear(0) + NewSystem() + SetGlobal("spr", Call("part_type_create"));
    create += Do("part_type_sprite", {Global("spr"), Num(0), Num(1), Num(1), Num(0)});
    create += Do("part_type_life", {Global("spr"), Num(40), Num(40)}) + Emit("spr", 100, 100);
    for (int i = 0; i < 20; ++i) create += Do("part_system_update", {Global("s")});
    create += DrawIt() + Pixel(104, 104);
    // The disc draws the embedded image of its name (origin 32, 32); the square keeps its own.
    create += Clear(0) + NewSystem() + NewType("disk", 1, kWhite) + Emit("disk", 100, 100) + DrawIt();
    create += Pixel(72, 72) + Pixel(100, 100);
    create += Clear(0) + NewType("square", 2, kWhite) + Emit("square", 200, 100) + DrawIt() + Pixel(200, 100);
    const games::GameResult run = RunReadBack(create);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"65280", "255",         // order
                                          "16777215", "0",        // upright line
                                          "16711680",             // frame 2
                                          "65280", "0", "16777215",  // embedded disc, built-in square
                                          "###game_end###0"}))
        << run.output;
}

// ---- the room's drawing, in the screenshot of the last frame ---------------------------------------

// A legacy room of 320 x 240 cleared to black; the instance (depth 0) runs `create`, and in its Draw
// event `draw` and a blue bar over (150..250, 90..110).
kit::Package RoomGame(const std::string& create, const std::string& draw) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.lastInstanceId = 100001;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    kit::ObjectDef o{.name = "o_scene"};
    const std::string count = SetGlobal("f", Add(Global("f"), Num(1)));
    const std::string end = InFrame(4, games::EndGame(0));
    const std::string bar = Do("draw_set_colour", {Num(kBlue)}) +
                            Do("draw_rectangle", {Num(150), Num(90), Num(250), Num(110), Num(0)});
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_scene_Create_0", SetGlobal("f", Num(0)) + create + "exit.i")},
                {kStep, 0, p.AddCode("vsl_Object_o_scene_Step_0", count + end + "exit.i")},
                {kDraw, 0, p.AddCode("vsl_Object_o_scene_Draw_0", bar + draw + "exit.i")}};
    p.objects = {o};
    p.rooms = {{.name = "rm_scene", .width = 320, .height = 240, .speed = 30,
                .instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}}}};
    return p;
}

// A system of the given depth in global.<name>, with one long-lived particle of a new type.
std::string SystemWith(const std::string& name, double depth, int shape, double colour, double x, double y,
                       bool additive = false) {
    std::string code = SetGlobal(name, Call("part_system_create"));
    code += Do("part_system_depth", {Global(name), Num(depth)});
    code += NewType(name + "_t", shape, colour);
    code += Do("part_type_life", {Global(name + "_t"), Num(1000), Num(1000)});
    if (additive) code += Do("part_type_blend", {Global(name + "_t"), Num(1)});
    code += Do("part_particles_create", {Global(name), Num(x), Num(y), Global(name + "_t"), Num(1)});
    return code;
}

bool Near(const games::Rgba& p, int r, int g, int b, int tolerance = 3) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

TEST(ParticleDrawGame, TheRoomDrawsSystemsByDepthAroundInstancesAndOnlyThoseDrawnAutomatically) {
    std::string create = Do("random_set_seed", {Num(3)});
    // Behind the bar (depth 10) and before it (-10).
    create += SystemWith("behind", 10, 2, kRed, 160, 100) + SystemWith("before", -10, 2, kGreen, 240, 100);
    // Two additive systems 0.005 apart are each drawn once: 0x40 twice makes 0x80, not 0xFF.
    create += SystemWith("add1", 0, 2, 0x40, 40, 40, true) + SystemWith("add2", -0.005, 2, 0x40, 40, 40, true);
    // Automatic draw off: only part_system_drawit in the Draw event shows it.
    create += SystemWith("manual", 0, 2, kGreen, 120, 200) + Do("part_system_automatic_draw", {Global("manual"), Num(0)});
    create += SystemWith("hidden", 0, 2, kRed, 40, 200) + Do("part_system_automatic_draw", {Global("hidden"), Num(0)});
    // New to old with a life-0 particle made in each Draw event: nothing of the system shows.
    create += SystemWith("cut", 0, 2, kWhite, 280, 200) + Do("part_system_draw_order", {Global("cut"), Num(0)});
    create += NewType("zero", 2, kRed) + Do("part_type_life", {Global("zero"), Num(0), Num(0)});
    // A burst of one square at a point, and an additive red stream at another.
    create += SetGlobal("fx", Call("part_system_create")) + NewType("sq", 2, kWhite);
    create += Do("part_type_life", {Global("sq"), Num(1000), Num(1000)});
    create += SetGlobal("e", Call("part_emitter_create", {Global("fx")}));
    create += Do("part_emitter_region", {Global("fx"), Global("e"), Num(280), Num(280), Num(40), Num(40), Num(0), Num(0)});
    create += Do("part_emitter_burst", {Global("fx"), Global("e"), Global("sq"), Num(1)});
    create += NewType("glow", 2, 0x30) + Do("part_type_blend", {Global("glow"), Num(1)});
    create += Do("part_type_life", {Global("glow"), Num(1000), Num(1000)});
    create += SetGlobal("e2", Call("part_emitter_create", {Global("fx")}));
    create += Do("part_emitter_region", {Global("fx"), Global("e2"), Num(200), Num(200), Num(200), Num(200), Num(0), Num(0)});
    create += Do("part_emitter_stream", {Global("fx"), Global("e2"), Global("glow"), Num(1)});
    std::string draw = Do("part_system_drawit", {Global("manual")});
    draw += Do("part_particles_create", {Global("cut"), Num(280), Num(200), Global("zero"), Num(1)});
    kit::Package p = RoomGame(create, draw);
    const auto& [run, image] = games::RunScreenshot(p, "320x240");
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(games::PixelAt(image, 160, 100), 0, 0, 255)) << games::PixelAt(image, 160, 100);    // the bar hides the red
    EXPECT_TRUE(Near(games::PixelAt(image, 160, 80), 255, 0, 0)) << games::PixelAt(image, 160, 80);      // red around it
    EXPECT_TRUE(Near(games::PixelAt(image, 240, 100), 0, 255, 0)) << games::PixelAt(image, 240, 100);    // green over the bar
    EXPECT_TRUE(Near(games::PixelAt(image, 40, 40), 0x80, 0, 0)) << games::PixelAt(image, 40, 40);       // each additive once
    EXPECT_TRUE(Near(games::PixelAt(image, 120, 200), 0, 255, 0)) << games::PixelAt(image, 120, 200);    // drawn by drawit
    EXPECT_TRUE(Near(games::PixelAt(image, 40, 200), 0, 0, 0)) << games::PixelAt(image, 40, 200);        // never drawn
    EXPECT_TRUE(Near(games::PixelAt(image, 280, 200), 0, 0, 0)) << games::PixelAt(image, 280, 200);      // cut by the life-0 one
    EXPECT_TRUE(Near(games::PixelAt(image, 280, 40), 255, 255, 255)) << games::PixelAt(image, 280, 40);  // the burst
    // Four streamed particles (one a step) add up: 4 x 0x30.
    EXPECT_TRUE(Near(games::PixelAt(image, 200, 200), 0xC0, 0, 0)) << games::PixelAt(image, 200, 200);
}

TEST(ParticleDrawGame, AnEffectAboveShowsOverTheInstance) {
    std::string create = Do("random_set_seed", {Num(5)});
    create += Do("effect_create_above", {Num(6), Num(200), Num(100), Num(2), Num(kWhite)});
    create += Do("effect_create_below", {Num(6), Num(40), Num(100), Num(2), Num(kWhite)});
    kit::Package p = RoomGame(create, "");
    const auto& [run, image] = games::RunScreenshot(p, "320x240");
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    // The star's centre lightens the blue bar; the one below shows on the black room.
    const games::Rgba above = games::PixelAt(image, 200, 100), below = games::PixelAt(image, 40, 100);
    EXPECT_GT(above.r, 100) << above;
    EXPECT_GT(below.r, 100) << below;
}

TEST(ParticleDrawGame, ARoomChangeEmptiesTheEffectSystems) {
    constexpr int32_t kOther = 7, kRoomStart = 4;
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.lastInstanceId = 100001;
    p.gen8.roomOrder = {0, 1};
    p.options = kit::OptionsDef{};
    kit::ObjectDef o{.name = "o_keeper", .persistent = true};
    // The game makes no system of its own: the effect systems are 0 (below) and 1 (above).
    const std::string count = ShowString(Call("part_particles_count", {Num(1)}));
    const std::string create = SetGlobal("f", Num(0)) +
                               Do("effect_create_above", {Num(3), Num(50), Num(50), Num(0), Num(kWhite)}) + count;
    const std::string step = SetGlobal("f", Add(Global("f"), Num(1))) + InFrame(1, Do("room_goto_next")) +
                             InFrame(3, games::EndGame(0));
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_keeper_Create_0", create + "exit.i")},
                {kStep, 0, p.AddCode("vsl_Object_o_keeper_Step_0", step + "exit.i")},
                {kOther, kRoomStart, p.AddCode("vsl_Object_o_keeper_Other_4", count + "exit.i")}};
    p.objects = {o};
    p.rooms = {{.name = "rm_one", .instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}}}, {.name = "rm_two"}};
    const games::GameResult run = games::RunGame(p);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"75", "75", "0", "###game_end###0"})) << run.output;
}

}  // namespace

}  // namespace ParticleDraw_game
