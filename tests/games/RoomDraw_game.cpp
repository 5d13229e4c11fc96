// Rooms drawn in real runs: layers from the greatest depth, a background element without a sprite
// filling the room with its colour and alpha, a room without layers cleared opaque with a legacy
// tile over an instance of equal depth, views each showing their part with Draw Begin and Draw End
// once per view, a scrolled layer's tile inside a view, which instances get the draw-family events,
// draw events that move instances between layers while the layers are walked, and an unbalanced
// surface stack.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace RoomDraw_game {

namespace {

using namespace gamecode;
using games::EndGame;
using games::Print;

constexpr int32_t kDraw = 8, kStep = 3;
constexpr int32_t kDrawNormal = 0, kDrawGui = 64, kDrawBegin = 72, kDrawEnd = 73, kPreDraw = 76, kPostDraw = 77,
                  kDrawGuiBegin = 74, kDrawGuiEnd = 75;
// Frame colours (0xAABBGGRR) of the sprites every game here has: 0 red, 1 green, 2 blue.
constexpr uint32_t kRedPixel = 0xFF0000FFu, kGreenPixel = 0xFF00FF00u, kBluePixel = 0xFFFF0000u;
enum { kRedSprite, kGreenSprite, kBlueSprite };

using games::Rgba;
::testing::AssertionResult Near(const kit::PngFile& image, int x, int y, Rgba want) {
    const Rgba got = games::PixelAt(image, x, y);
    if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3 &&
        got.a == want.a)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got.r << "," << got.g << "," << got.b
                                         << "," << got.a << " not " << want.r << "," << want.g << "," << want.b
                                         << "," << want.a;
}
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

// Three 16 x 16 sprites (red, green, blue) and an object that ends the game in its first step.
kit::Package Base() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const auto frames = kit::AddSpriteFrames(p, 16, 16, 3, {kRedPixel, kGreenPixel, kBluePixel});
    std::vector<kit::SpriteDef> sprites;
    const char* names[] = {"spr_red", "spr_green", "spr_blue"};
    for (int i = 0; i < 3; ++i)
        sprites.push_back({.name = names[i], .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                           .frames = {frames[size_t(i)]}});
    kit::AddSprites(p, sprites);
    kit::ObjectDef ender{.name = "o_ender"};
    ender.events = {{kStep, 0, p.AddCode("vsl_Object_o_ender_Step_0", EndGame(0) + "exit.i")}};
    p.objects = {ender};
    p.gen8.roomOrder = {0};
    return p;
}

kit::LayerSpriteDef SpriteAt(int32_t sprite, int32_t x, int32_t y, float xscale = 1, float yscale = 1) {
    return {.sprite = sprite, .x = x, .y = y, .xscale = xscale, .yscale = yscale};
}

// Layers at 100 and -100: the one at -100 is drawn last, over the other; a background element
// without a sprite fills the whole room with its colour at its alpha.
TEST(RoomDrawGame, LayersDrawFromTheGreatestDepthOverABackgroundColourFill) {
    kit::Package p = Base();
    kit::RoomDef room{.name = "r_layers", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "near", .id = 1, .kind = 3, .depth = -100, .sprites = {SpriteAt(kGreenSprite, 16, 16)}},
                   {.name = "far", .id = 2, .kind = 3, .depth = 100, .sprites = {SpriteAt(kRedSprite, 8, 8, 2, 2)}},
                   {.name = "fill", .id = 3, .kind = 1, .depth = 200,
                    .background = {.sprite = -1, .colour = 0x80FF0000u}},
                   {.name = "inst", .id = 4, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    ASSERT_EQ(image.width, 64u);
    EXPECT_TRUE(Near(image, 10, 10, kRed));
    EXPECT_TRUE(Near(image, 20, 20, kGreen));
    EXPECT_TRUE(Near(image, 36, 36, kRed));
    // Blue at alpha 0x80 over the black the room was cleared with.
    EXPECT_TRUE(Near(image, 50, 40, {0, 0, 128, 255}));
    EXPECT_TRUE(Near(image, 2, 2, {0, 0, 128, 255}));
}

// A room without layers (an old-format game's) clears to its colour opaque (its alpha byte is 0
// here), and a legacy tile of the same depth as an instance lies over the instance's sprite.
TEST(RoomDrawGame, ARoomWithoutLayersClearsOpaqueAndDrawsTilesOverInstancesOfEqualDepth) {
    kit::Package p = Base();
    // An old-format game: its instances stay off layers, so the room has none.
    p.gen8.major = 1;
    // The green sprite's frame (page entry 1) is the background's image.
    kit::AddBackgrounds(p, {{.name = "bg_green", .preload = true, .entry = 1}});
    p.objects[0].sprite = kRedSprite;
    kit::RoomDef room{.name = "r_legacy", .width = 64, .height = 48, .colour = 0x00FF0000};
    room.instances = {{.x = 8, .y = 8, .object = 0, .id = 100001}};
    room.tiles = {{.x = 16, .y = 16, .background = 0, .width = 16, .height = 16, .depth = 0, .id = 10000001}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    const auto& [run, shot] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(shot.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(shot, 10, 10, kRed));
    EXPECT_TRUE(Near(shot, 20, 20, kGreen));
    EXPECT_TRUE(Near(shot, 28, 28, kGreen));
    EXPECT_TRUE(Near(shot, 50, 40, kBlue));
}

// Views 0 and 2 each draw the room once with their own camera: view 0 shows the right half of the
// room in the left half of the window and view 2 the other way round. Draw Begin and Draw End run
// once per view, Pre-Draw and Post-Draw once per frame.
TEST(RoomDrawGame, TwoViewsEachShowTheirPartAndRunDrawBeginAndEndOnce) {
    kit::Package p = Base();
    auto say = [&](int32_t subtype, const std::string& text) {
        return kit::ObjectEvent{kDraw, subtype, p.AddCode("vsl_Object_o_ender_Draw_" + std::to_string(subtype), Print(text) + "exit.i")};
    };
    for (auto [subtype, text] : {std::pair{kDrawBegin, "draw begin"}, {kDrawEnd, "draw end"}, {kPreDraw, "pre draw"},
                                 {kPostDraw, "post draw"}, {kDrawNormal, "draw"}})
        p.objects[0].events.push_back(say(subtype, text));
    kit::RoomDef room{.name = "r_views", .width = 64, .height = 48, .flags = kit::kRoomLayered | 1};
    room.instances = {{.object = 0, .id = 100001}};
    room.views = {{.visible = true, .xview = 32, .yview = 0, .wview = 32, .hview = 48, .xport = 0, .yport = 0,
                   .wport = 32, .hport = 48},
                  {},
                  {.visible = true, .xview = 0, .yview = 0, .wview = 32, .hview = 48, .xport = 32, .yport = 0,
                   .wport = 32, .hport = 48}};
    room.layers = {{.name = "art", .id = 1, .kind = 3, .depth = 100,
                    .sprites = {SpriteAt(kRedSprite, 0, 0, 2, 3), SpriteAt(kGreenSprite, 32, 0, 2, 3)}},
                   {.name = "inst", .id = 2, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "draw begin"), 2) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "draw end"), 2) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "draw"), 2) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "pre draw"), 1) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "post draw"), 1) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"pre draw", "draw begin", "draw", "draw end", "draw begin", "draw",
                                          "draw end", "post draw"}));
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 10, 20, kGreen));
    EXPECT_TRUE(Near(image, 50, 20, kRed));
}

// A tile at x 500 on a layer scrolled to x offset -400 is drawn at 100, inside a view over 0..200.
TEST(RoomDrawGame, AScrolledLayersTileShowsInTheView) {
    kit::Package p = Base();
    kit::RoomDef room{.name = "r_scrolled", .width = 1000, .height = 150, .flags = kit::kRoomLayered | 1};
    room.instances = {{.object = 0, .id = 100001}};
    room.views = {{.visible = true, .xview = 0, .yview = 0, .wview = 200, .hview = 150, .xport = 0, .yport = 0,
                   .wport = 200, .hport = 150}};
    room.layers = {{.name = "tiles", .id = 1, .kind = 3, .depth = 100, .xOffset = -400,
                    .tiles = {{.x = 500, .y = 50, .background = kGreenSprite, .width = 16, .height = 16}}},
                   {.name = "inst", .id = 2, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    const auto& [run, image] = games::RunScreenshot(p, "200x150");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 100, 50, kGreen));
    EXPECT_TRUE(Near(image, 115, 65, kGreen));
    EXPECT_TRUE(Near(image, 98, 58, kBlack));
    EXPECT_TRUE(Near(image, 117, 58, kBlack));
}

// Draw-family events go to the instances on layers only: an instance that left every layer gets
// none, a deactivated instance stops its layer's walk, and an instance on a layer gets them all.
TEST(RoomDrawGame, DrawFamilyEventsReachOnlyInstancesOnLayers) {
    kit::Package p = Base();
    auto events = [&](const std::string& name) {
        std::vector<kit::ObjectEvent> out;
        for (int32_t subtype : {kDrawNormal, kDrawBegin, kDrawEnd, kPreDraw, kPostDraw, kDrawGuiBegin, kDrawGui,
                                kDrawGuiEnd})
            out.push_back({kDraw, subtype,
                           p.AddCode("vsl_Object_" + name + "_Draw_" + std::to_string(subtype),
                                     Print(name + " " + std::to_string(subtype)) + "exit.i")});
        return out;
    };
    kit::ObjectDef floater{.name = "o_floater"};
    floater.events = events("o_floater");
    // A layer id that names no layer: the instance leaves its layer and joins none.
    floater.events.push_back({0, 0, p.AddCode("vsl_Object_o_floater_Create_0", SetSelf("layer", Num(99)) + "exit.i")});
    kit::ObjectDef active{.name = "o_active"};
    active.events = events("o_active");
    active.events.push_back(
        {0, 0, p.AddCode("vsl_Object_o_active_Create_0", Do("instance_deactivate_object", {Num(3)}) + "exit.i")});
    kit::ObjectDef sleeper{.name = "o_sleeper"};
    sleeper.events = events("o_sleeper");
    p.objects.push_back(floater);
    p.objects.push_back(active);
    p.objects.push_back(sleeper);
    kit::RoomDef room{.name = "r_events", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}, {.object = 3, .id = 100003},
                      {.object = 2, .id = 100004}};
    room.layers = {{.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001, 100002, 100003, 100004}}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100004;
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("o_floater")) << run.output;
    EXPECT_FALSE(run.OutputContains("o_sleeper")) << run.output;
    for (int32_t subtype : {kPreDraw, kDrawBegin, kDrawNormal, kDrawEnd, kPostDraw, kDrawGuiBegin, kDrawGui, kDrawGuiEnd})
        EXPECT_TRUE(run.Has("o_active " + std::to_string(subtype))) << subtype << "\n" << run.output;
}

// Draw events that move instances to other layers while the layers are walked: the first instance
// of a layer moves the others and then itself, an instance alone on a dynamic layer moves away
// (its layer goes). Nothing walks on to a record that was taken away; each instance is drawn where
// it is found.
TEST(RoomDrawGame, DrawEventsMovingInstancesBetweenLayersKeepTheWalkSound) {
    kit::Package p = Base();
    p.objects[0].events = {{kStep, 0,
                            p.AddCode("vsl_Object_o_ender_Step_0",
                                      SetGlobal("steps", Add(Global("steps"), Num(1))) +
                                          "push.v global.steps\npush.d 2\ncmp.d.v lt\nbt going\n" + EndGame(0) +
                                          "going:\nexit.i")},
                           {0, 0,
                            p.AddCode("vsl_Object_o_ender_Create_0",
                                      SetGlobal("steps", Num(0)) +
                                          Do("instance_create_depth", {Num(0), Num(0), Num(50), Num(3)}) + "exit.i")}};
    // o_lead (1): moves every o_rest (2) to the layer drawn after its own, then itself to one
    // drawn before it.
    kit::ObjectDef lead{.name = "o_lead"};
    lead.events = {{kDraw, kDrawNormal,
                    p.AddCode("vsl_Object_o_lead_Draw_0",
                              Print("lead draw") + "push.i 2\npushenv end_w\nbody_w:\n" + SetSelf("layer", Num(11)) +
                                  "end_w:\npopenv body_w\n" + SetSelf("layer", Num(12)) + "exit.i")}};
    kit::ObjectDef rest{.name = "o_rest"};
    rest.events = {{kDraw, kDrawNormal, p.AddCode("vsl_Object_o_rest_Draw_0", Print("rest draw") + "exit.i")}};
    // o_solo (3): made alone on a dynamic layer at depth 50, leaves it from its own draw event.
    kit::ObjectDef solo{.name = "o_solo"};
    solo.events = {{kDraw, kDrawNormal,
                    p.AddCode("vsl_Object_o_solo_Draw_0", Print("solo draw") + SetSelf("layer", Num(12)) + "exit.i")}};
    p.objects.push_back(lead);
    p.objects.push_back(rest);
    p.objects.push_back(solo);
    kit::RoomDef room{.name = "r_moves", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}, {.object = 2, .id = 100002}, {.object = 2, .id = 100003},
                      {.object = 1, .id = 100004}};
    // o_lead is drawn first on its layer; the elements after it are the ones it takes away.
    room.layers = {{.name = "inst", .id = 10, .kind = 2, .depth = 0, .instances = {100004, 100001, 100002, 100003}},
                   {.name = "after", .id = 11, .kind = 2, .depth = -10},
                   {.name = "before", .id = 12, .kind = 2, .depth = 10}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100004;
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("ERROR")) << run.output;
    // Two frames: o_lead once a frame, each o_rest once a frame on the layer it was moved to.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "lead draw"), 2) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "rest draw"), 4) << run.output;
    EXPECT_GE(std::count(run.lines.begin(), run.lines.end(), "solo draw"), 2) << run.output;
}

// A surface target still set after the room is drawn stops the frame with the stack's error before
// the GUI events.
TEST(RoomDrawGame, AnUnbalancedSurfaceStackRaisesItsErrorAndSkipsTheGui) {
    kit::Package p = Base();
    p.objects[0].events = {
        {kDraw, kDrawNormal,
         p.AddCode("vsl_Object_o_ender_Draw_0",
                   Do("surface_set_target", {Call("surface_create", {Num(8), Num(8)})}) + "exit.i")},
        {kDraw, kDrawGui, p.AddCode("vsl_Object_o_ender_Draw_64", Print("gui") + "exit.i")}};
    kit::RoomDef room{.name = "r_unbalanced", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    games::RunOptions options;
    options.frames = 5;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(run.Has("Unbalanced surface stack. You MUST use surface_reset_target() for each set."))
        << run.output << run.errors;
    EXPECT_FALSE(run.Has("gui")) << run.output;
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.signal, 0);
}

}  // namespace

namespace {

// Draw-family events that change what the draw pass walks: destroying, deactivating, re-layering
// and creating instances, leaving or restarting the room or the game, and switching the
// application surface every frame. Each case runs several frames in the sanitized run-time: it
// must end without a sanitizer report or a signal.
struct MayhemCase {
    const char* name;
    int32_t subtype;   // the draw-family event of the actor that does it
    std::string code;  // what it does
};
void PrintTo(const MayhemCase& c, std::ostream* out) { *out << c.name; }

std::vector<MayhemCase> MayhemCases() {
    using namespace gamecode;
    const std::string withVictims = "push.i 2\npushenv end_w\nbody_w:\n";
    const std::string endWith = "end_w:\npopenv body_w\n";
    return {
        {"destroy others", kDrawNormal, Do("instance_destroy", {Num(2)})},
        {"destroy self", kDrawNormal, Do("instance_destroy", {})},
        {"deactivate others", kDrawNormal, Do("instance_deactivate_object", {Num(2)})},
        {"deactivate then activate", kDrawBegin,
         Do("instance_deactivate_object", {Num(2)}) + Do("instance_activate_object", {Num(2)})},
        {"depth of self and others", kDrawNormal,
         SetSelf("depth", Add(Self("depth"), Num(-7))) + withVictims + SetSelf("depth", Add(Self("depth"), Num(30))) +
             endWith},
        {"layer of others", kDrawNormal, withVictims + SetSelf("layer", Num(11)) + endWith},
        {"create instances", kDrawNormal,
         Do("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)}) +
             Do("instance_create_depth", {Num(0), Num(0), Num(-500), Num(2)}) +
             Do("instance_create_layer", {Num(0), Num(0), Num(10), Num(2)})},
        {"create in pre-draw", kPreDraw, Do("instance_create_depth", {Num(0), Num(0), Num(0), Num(2)})},
        {"destroy in draw gui", kDrawGui, Do("instance_destroy", {Num(2)})},
        {"destroy in post-draw", kPostDraw, Do("instance_destroy", {Num(2)})},
        {"room_goto", kDrawNormal, Do("room_goto", {Num(1)})},
        {"room_restart", kDrawBegin, Do("room_restart", {})},
        {"room_goto in draw end", kDrawEnd, Do("room_goto", {Num(1)})},
        {"game_restart", kDrawNormal, Do("game_restart", {})},
        {"game_end", kDrawNormal, Do("game_end", {})},
        {"application surface toggled", kDrawNormal,
         Do("application_surface_draw_enable", {Num(0)}) +
             Do("application_surface_enable", {Call("application_surface_is_enabled", {}) + "conv.v.b\nnot.b\nconv.b.v\n"})},
    };
}

class RoomDrawMayhemGame : public ::testing::TestWithParam<MayhemCase> {};

TEST_P(RoomDrawMayhemGame, NeverTouchesAFreedRecord) {
    using namespace gamecode;
    const MayhemCase& c = GetParam();
    kit::Package p = Base();
    // The frame limit ends every run (a restarted game would start its count again).
    p.objects[0].events.clear();
    kit::ObjectDef actor{.name = "o_actor", .sprite = kBlueSprite};
    actor.events = {{kDraw, c.subtype, p.AddCode("vsl_Object_o_actor_Draw", c.code + "exit.i")}};
    kit::ObjectDef victim{.name = "o_victim", .sprite = kGreenSprite};
    victim.events = {{kDraw, kDrawNormal, p.AddCode("vsl_Object_o_victim_Draw_0", Do("draw_self", {}) + "exit.i")},
                     {kDraw, kDrawGui, p.AddCode("vsl_Object_o_victim_Draw_64", "exit.i")}};
    p.objects.push_back(actor);
    p.objects.push_back(victim);
    auto room = [](const char* name, int32_t firstId) {
        kit::RoomDef r{.name = name, .width = 64, .height = 48, .flags = kit::kRoomLayered};
        r.instances = {{.x = 4, .y = 4, .object = 2, .id = firstId},
                       {.x = 8, .y = 8, .object = 1, .id = firstId + 1},
                       {.x = 12, .y = 12, .object = 2, .id = firstId + 2},
                       {.x = 16, .y = 16, .object = 1, .id = firstId + 3},
                       {.x = 20, .y = 20, .object = 2, .id = firstId + 4}};
        r.layers = {{.name = "inst", .id = 10, .kind = 2, .depth = 0,
                     .instances = {firstId, firstId + 1, firstId + 2, firstId + 3, firstId + 4}},
                    {.name = "other", .id = 11, .kind = 2, .depth = -10},
                    {.name = "empty", .id = 12, .kind = 2, .depth = 20},
                    {.name = "art", .id = 13, .kind = 3, .depth = 50,
                     .tiles = {{.x = 30, .y = 30, .background = kGreenSprite, .width = 16, .height = 16}},
                     .sprites = {SpriteAt(kRedSprite, 0, 0, 4, 3)}},
                    {.name = "fill", .id = 14, .kind = 1, .depth = 200,
                     .background = {.sprite = 77, .colour = 0xFF202020u}}};
        return r;
    };
    kit::RoomDef first = room("r_first", 100001);
    first.instances.push_back({.object = 0, .id = 100010});
    first.layers[0].instances.push_back(100010);
    p.rooms = {first, room("r_second", 100020)};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100030;
    games::RunOptions options;
    options.frames = 12;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_EQ(run.signal, 0) << c.name << "\n" << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("Sanitizer") || run.OutputContains("runtime error"))
        << c.name << "\n" << run.output << run.errors;
    EXPECT_TRUE(run.exitCode == 0) << c.name << " exit " << run.exitCode << "\n" << run.output << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomDrawMayhemGame, ::testing::ValuesIn(MayhemCases()),
                         [](const ::testing::TestParamInfo<MayhemCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace

namespace {

// Layer content at the edges of what a package can hold: NaN and huge scales and frames, tiles of
// enormous or negative size and far away, a stretched and tiled background of a real sprite with a
// NaN frame, an empty layer and one holding only a deactivated instance. The room draws a few
// frames without a sanitizer report.
TEST(RoomDrawGame, LayerContentAtTheEdgesDrawsWithoutFault) {
    using namespace gamecode;
    kit::Package p = Base();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    p.objects[0].events = {{0, 0, p.AddCode("vsl_Object_o_ender_Create_0",
                                            Do("instance_deactivate_object", {Num(1)}) + "exit.i")}};
    kit::ObjectDef sleeper{.name = "o_sleeper", .sprite = kRedSprite};
    p.objects.push_back(sleeper);
    kit::RoomDef room{.name = "r_edges", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}};
    kit::LayerSpriteDef odd = SpriteAt(kGreenSprite, 8, 8, nan, inf);
    odd.position = nan;
    odd.angle = inf;
    kit::LayerSpriteDef huge = SpriteAt(kBlueSprite, -2000000000, 2000000000, 1e30f, -1e30f);
    huge.position = 3e9f;
    room.layers = {
        {.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}},
        {.name = "asleep", .id = 2, .kind = 2, .depth = 10, .instances = {100002}},
        {.name = "empty", .id = 3, .kind = 2, .depth = 20},
        {.name = "art", .id = 4, .kind = 3, .depth = 30, .xOffset = nan, .yOffset = 1e30f,
         .tiles = {{.x = 4, .y = 4, .background = kGreenSprite, .width = 2000000000, .height = 2000000000},
                   {.x = -2000000000, .y = 4, .background = kRedSprite, .left = -5, .top = 99999, .width = -16,
                    .height = 16, .xscale = nan, .yscale = -inf},
                   {.x = 4, .y = 4, .background = 999, .width = 16, .height = 16}},
         .sprites = {odd, huge, SpriteAt(12345, 0, 0)}},
        {.name = "art2", .id = 5, .kind = 3, .depth = 40,
         .tiles = {{.x = 4, .y = 4, .background = kBlueSprite, .width = 16, .height = 16, .xscale = 1e30f}}},
        {.name = "back", .id = 6, .kind = 1, .depth = 50,
         .background = {.sprite = kRedSprite, .htiled = 1, .vtiled = 1, .stretch = 1, .imageIndex = nan}},
        {.name = "back2", .id = 7, .kind = 1, .depth = 60,
         .background = {.sprite = kBlueSprite, .htiled = 1, .vtiled = 1, .imageIndex = -3e9f}}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100002;
    games::RunOptions options;
    options.frames = 4;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_EQ(run.signal, 0) << run.output << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("runtime error")) << run.errors;
}

// A game that dies on an uncaught error leaves its rooms standing; the background data of their
// layers' elements goes with the rest at exit (leak detection is on in every game run).
TEST(RoomDrawGame, AGameDyingOnAnErrorInARoomWithABackgroundLayerExitsClean) {
    kit::Package p = Base();
    p.objects[0].events = {{kStep, 0, p.AddCode("vsl_Object_o_ender_Step_0", "push.v self.nosuchvar\npopz.v\nexit.i")}};
    kit::RoomDef room{.name = "r_dies", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "fill", .id = 1, .kind = 1, .depth = 100, .background = {.sprite = kRedSprite}},
                   {.name = "inst", .id = 2, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100001;
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 1)) << run.output << run.errors;
    EXPECT_TRUE(run.OutputContains("nosuchvar")) << run.output;
    EXPECT_FALSE(run.errors.find("leaked") != std::string::npos) << run.errors;
}

}  // namespace

}  // namespace RoomDraw_game
