// The layer built-ins in real runs: a game moves instances between layers, puts a sprite, a layer
// and an instance into another room and writes a tile of that room's tilemap through the target
// room, then enters the room, whose screenshot shows the tile and both sprites; draw_tilemap and
// draw_tile draw where they are told whatever the tilemap's layer offset; the pending sequence
// members stop the game with their name.
#include <cmath>
#include <cstdlib>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "games/RowRuns.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace LayerBuiltins_game {

namespace {

using namespace gamecode;
using games::EndGame;
using games::Rgba;

constexpr int32_t kStep = 3, kDraw = 8;
constexpr uint32_t kRedPixel = 0xFF0000FFu, kGreenPixel = 0xFF00FF00u, kBluePixel = 0xFFFF0000u;
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

::testing::AssertionResult Near(const kit::PngFile& image, int x, int y, Rgba want) {
    const Rgba got = games::PixelAt(image, x, y);
    if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got.r << "," << got.g << ","
                                         << got.b << " not " << want.r << "," << want.g << "," << want.b;
}

std::string Labelled(const std::string& label, const std::string& value) {
    return Show(Add(Str(label), Call("string", {value})));
}

// Sprites 0 red and 1 green (16 x 16) and tile set 0: 16 x 16 tiles, tile 1 blue.
kit::Package Base() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    p.gen8.major = 2;  // tile-set fields are read for new-format data
    const auto frames = kit::AddSpriteFrames(p, 16, 16, 2, {kRedPixel, kGreenPixel});
    kit::AddSprites(p, {{.name = "spr_red", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                         .frames = {frames[0]}},
                        {.name = "spr_green", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                         .frames = {frames[1]}}});
    const uint32_t halves[4] = {0, kBluePixel, kBluePixel, 0};  // clockwise from the top left
    const auto px = kit::QuadrantPixels(32, 16, halves);
    const int16_t page = int16_t(p.textures.size());
    p.textures.push_back({kit::RawImage(px.data(), 32, 16)});
    p.pageEntries.push_back({0, 0, 32, 16, 0, 0, 32, 16, 32, 16, page});
    kit::AddBackgrounds(p, {{.name = "ts_blue", .preload = true, .entry = int32_t(p.pageEntries.size()) - 1, .version = 2,
                             .tileWidth = 16, .tileHeight = 16, .tileColumns = 2, .framesPerTile = 1,
                             .tileCount = 2, .frames = {0, 1}}});
    return p;
}

// Room 0 sets up room 1 through the target room and goes there; room 1's instance reports its
// layer and ends the game.
kit::Package TargetRoomGame() {
    kit::Package p = Base();
    kit::ObjectDef main{.name = "o_main"};
    const std::string create =
        SetSelf("b", Call("layer_create", {Num(10), Str("Moved")})) + Labelled("created ", Self("b")) +
        Do("layer_add_instance", {Self("b"), Self("id")}) + Labelled("now on ", Self("layer")) +
        Labelled("has ", Call("layer_has_instance", {Str("MOVED"), Self("id")})) +
        Do("layer_set_target_room", {Num(1)}) +
        SetSelf("t", Call("layer_tilemap_get_id", {Str("ground")})) + Labelled("tilemap ", Self("t")) +
        Labelled("set ", Call("tilemap_set", {Self("t"), Num(1), Num(2), Num(1)})) +
        SetSelf("top", Call("layer_create", {Num(-50), Str("Top")})) + Labelled("top ", Self("top")) +
        Do("layer_sprite_create", {Self("top"), Num(48), Num(0), Num(0)}) +
        Do("layer_add_instance", {Self("top"), Num(100002)}) + Do("layer_reset_target_room") +
        Do("room_goto", {Num(1)}) + "exit.i";
    main.events = {{0, 0, p.AddCode("vsl_Object_o_main_Create_0", create)}};
    kit::ObjectDef show{.name = "o_show", .sprite = 1};
    const std::string showCreate =
        Labelled("show on ", Self("layer")) + Show(Call("layer_get_name", {Self("layer")})) + "exit.i";
    show.events = {{0, 0, p.AddCode("vsl_Object_o_show_Create_0", showCreate)},
                   {kStep, 0, p.AddCode("vsl_Object_o_show_Step_0", EndGame(0) + "exit.i")}};
    p.objects = {main, show};

    kit::RoomDef r0{.name = "r_start", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    r0.instances = {{.object = 0, .id = 100001}};
    r0.layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 0, .instances = {100001}}};
    kit::RoomDef r1{.name = "r_target", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    r1.instances = {{.x = 0, .y = 32, .object = 1, .id = 100002}};
    r1.layers = {{.name = "Inst", .id = 2, .kind = 2, .depth = 0, .instances = {100002}},
                 {.name = "Ground", .id = 3, .kind = 4, .depth = 100, .tileset = 0, .width = 4, .height = 3,
                  .cells = std::vector<uint32_t>(12, 0)}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100002;
    return p;
}

TEST(LayerBuiltinsGame, ATargetRoomIsEditedThenEnteredAndShowsTheTileAndTheSprites) {
    kit::Package p = TargetRoomGame();
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // Room 0's largest data layer id is 3: new layers are 4 and 5.
    EXPECT_TRUE(games::LinesInOrder(run, {"created 4", "now on 4", "has 1", "tilemap 2", "set 1", "top 5",
                                          "show on 5", "Top"}))
        << run.output;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 40, 24, kBlue));   // the tile written at cell (2, 1)
    EXPECT_TRUE(Near(image, 56, 8, kRed));     // the sprite element made on "Top"
    EXPECT_TRUE(Near(image, 8, 40, kGreen));   // the instance moved to "Top"
    EXPECT_TRUE(Near(image, 24, 24, kBlack));  // an empty cell
}

// draw_tilemap puts the tilemap's corner where it is told (its layer's offset and own position
// ignored) and draw_tile one tile; the layer itself draws the map at its offset, and a tilemap
// masked with 0 draws nothing.
TEST(LayerBuiltinsGame, DrawTilemapAndDrawTileDrawWhereTheyAreTold) {
    kit::Package p = Base();
    kit::ObjectDef painter{.name = "o_painter"};
    const std::string draw =
        Do("draw_tilemap", {Call("layer_tilemap_get_id", {Str("Ground")}), Num(0), Num(32)}) +
        Do("draw_tile", {Num(0), Num(1), Num(0), Num(48), Num(32)}) +
        Do("draw_tile", {Num(0), Num(2), Num(0), Num(48), Num(0)}) + "exit.i";
    // "Hidden" keeps its stored tile but its mask of 0 draws every cell as empty.
    const std::string create =
        Do("tilemap_set_mask", {Call("layer_tilemap_get_id", {Str("Hidden")}), Num(0)}) +
        Labelled("hidden word ", Call("tilemap_get", {Call("layer_tilemap_get_id", {Str("Hidden")}), Num(0), Num(0)})) +
        "exit.i";
    painter.events = {{0, 0, p.AddCode("vsl_Object_o_painter_Create_0", create)},
                      {kDraw, 0, p.AddCode("vsl_Object_o_painter_Draw_0", draw)},
                      {kStep, 0, p.AddCode("vsl_Object_o_painter_Step_0", EndGame(0) + "exit.i")}};
    p.objects = {painter};
    kit::RoomDef room{.name = "r_draw", .width = 64, .height = 48, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "Inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}},
                   {.name = "Ground", .id = 2, .kind = 4, .depth = 100, .xOffset = 8, .tileset = 0, .width = 1,
                    .height = 1, .cells = {1}},
                   {.name = "Hidden", .id = 3, .kind = 4, .depth = 90, .yOffset = 16, .tileset = 0, .width = 1,
                    .height = 1, .cells = {1}}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"hidden word 1", "draw_tile() - tile index outside tile set count"}))
        << run.output;
    EXPECT_TRUE(Near(image, 8, 24, kBlack));  // the masked tilemap draws nothing
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 12, 8, kBlue));   // the layer's own drawing, offset by 8
    EXPECT_TRUE(Near(image, 4, 8, kBlack));
    EXPECT_TRUE(Near(image, 4, 40, kBlue));   // draw_tilemap at (0, 32)
    EXPECT_TRUE(Near(image, 20, 40, kBlack));
    EXPECT_TRUE(Near(image, 56, 40, kBlue));  // draw_tile at (48, 32)
    EXPECT_TRUE(Near(image, 56, 8, kBlack));  // index 2 is past the tile count: nothing drawn
}

// The first run (target room -1) sets the target room and the forced depth, edits the target room
// (a sprite element, a layer, a tilemap width) and restarts; the second run reports and ends.
games::GameResult RestartWithATargetRoom() {
    kit::Package p = Base();
    kit::ObjectDef o{.name = "o_restart"};
    const std::string first = Do("layer_set_target_room", {Num(1)}) +
                              Do("layer_force_draw_depth", {Num(1), Num(20000)}) +
                              Do("layer_sprite_create", {Str("Top"), Num(0), Num(0), Num(0)}) +
                              Do("layer_create", {Num(-5), Str("Made")}) +
                              Do("tilemap_set_width", {Call("layer_tilemap_get_id", {Str("Ground")}), Num(9)}) +
                              Do("game_restart");
    const std::string second =
        Labelled("target ", Call("layer_get_target_room")) + Labelled("forced ", Call("layer_is_draw_depth_forced")) +
        Labelled("depth ", Call("layer_get_forced_depth")) +
        Labelled("top elements ", Call("array_length", {Call("layer_get_all_elements", {Str("Top")})})) +
        Labelled("made ", Call("layer_exists", {Str("Made")})) +
        Labelled("ground width ", Call("tilemap_get_width", {Call("layer_tilemap_get_id", {Str("Ground")})})) +
        Do("layer_reset_target_room") + Do("layer_force_draw_depth", {Num(0), Num(0)}) + EndGame(0);
    o.events = {{0, 0, p.AddCode("vsl_Object_o_restart_Create_0",
                                 Call("layer_get_target_room") + "push.d 1\ncmp.d.v eq\nbf firstrun\n" + second +
                                     "b finish\nfirstrun:\n" + first + "finish:\nexit.i")}};
    p.objects = {o};
    kit::RoomDef r0{.name = "r_start", .flags = kit::kRoomLayered};
    r0.instances = {{.object = 0, .id = 100001}};
    r0.layers = {{.name = "Inst", .id = 1, .kind = 2, .instances = {100001}}};
    kit::RoomDef r1{.name = "r_other", .flags = kit::kRoomLayered};
    r1.layers = {{.name = "Top", .id = 2, .kind = 2, .depth = 0},
                 {.name = "Ground", .id = 3, .kind = 4, .depth = 100, .tileset = 0, .width = 4, .height = 3,
                  .cells = std::vector<uint32_t>(12, 0)}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100001;
    return games::RunGame(p);
}

// The target room and the forced depth outlive a game restart (and nothing leaks under LeakSanitizer).
TEST(LayerBuiltinsGame, TheTargetRoomAndForcedDepthOutliveARestart) {
    const games::GameResult run = RestartWithATargetRoom();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"target 1", "forced 1", "depth 16000"})) << run.output << run.errors;
}

// FAILS (a reading to settle): the edits made through the target room go into the room's record,
// which a restart does not build again from the package; the restarted game finds the sprite
// element, the layer and the wider tilemap of the run before.
TEST(LayerBuiltinsGame, DISABLED_ARestartBuildsTheEditedTargetRoomAgain) {
    const games::GameResult run = RestartWithATargetRoom();
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"top elements 0", "made 0", "ground width 4"})) << run.output << run.errors;
}


// Values a script may hand the layer built-ins that are not finite or far out of range: a layer
// offset, a sprite element's image index, tile and tilemap positions, then a frame drawn. Nothing
// may be undefined (the sanitizer build stops on a float-to-int conversion out of range).
struct OddCase {
    const char* what;
    std::string create, draw;
};

// The cases in one run, each in a room of its own: room k's one instance does case k's create and
// draw code, and in the room's third step prints "done " and the case's name and moves on (the last
// room ends the game). Room k is torn down after its line, and a fault at the game's end follows
// every line, so a missing line does not name the case at fault: the test runs each case alone
// (a one-room game) when the shared run fails.
games::GameResult NonFiniteGames(const std::vector<OddCase>& cases) {
    kit::Package p = Base();
    for (size_t k = 0; k < cases.size(); ++k) {
        const std::string n = std::to_string(k);
        const std::string next = k + 1 < cases.size() ? Do("room_goto_next", {}) : EndGame(0);
        kit::ObjectDef o{.name = "o_odd" + n};
        o.events = {{0, 0, p.AddCode("vsl_Object_o_odd" + n + "_Create_0", SetGlobal("f", Num(0)) + cases[k].create + "exit.i")},
                    {kDraw, 0, p.AddCode("vsl_Object_o_odd" + n + "_Draw_0", cases[k].draw + "exit.i")},
                    {kStep, 0, p.AddCode("vsl_Object_o_odd" + n + "_Step_0",
                                         InFrame(2, Show(Str(std::string("done ") + cases[k].what)) + next) +
                                             SetGlobal("f", Add(Global("f"), Num(1))) + "exit.i")}};
        p.objects.push_back(o);
        const int32_t id = 100001 + int32_t(k), layer = 10 * int32_t(k);
        kit::RoomDef room{.name = "r_odd" + n, .width = 64, .height = 48, .flags = kit::kRoomLayered};
        room.instances = {{.object = int32_t(k), .id = id}};
        room.layers = {{.name = "Inst", .id = layer + 1, .kind = 2, .depth = 0, .instances = {id}},
                       {.name = "Art", .id = layer + 2, .kind = 3, .depth = 50},
                       {.name = "Ground", .id = layer + 3, .kind = 4, .depth = 100, .tileset = 0, .width = 4, .height = 3,
                        .cells = std::vector<uint32_t>(12, 1)}};
        p.rooms.push_back(room);
        p.gen8.roomOrder.push_back(int32_t(k));
        p.gen8.lastInstanceId = id;
    }
    return games::RunGame(p);
}

TEST(LayerBuiltinsGame, NonFiniteValuesDrawWithoutUndefinedBehaviour) {
    const double nan = std::nan(""), inf = HUGE_VAL, huge = 1e30;
    const std::string ground = Call("layer_tilemap_get_id", {Str("Ground")});
    const std::vector<OddCase> cases = {
        {"layer offset nan", Do("layer_x", {Str("Ground"), Num(nan)}), ""},
        {"layer offset huge", Do("layer_x", {Str("Ground"), Num(huge)}) + Do("layer_y", {Str("Ground"), Num(-huge)}), ""},
        {"tilemap x inf", Do("tilemap_x", {ground, Num(inf)}), ""},
        {"sprite index huge",
         SetSelf("s", Call("layer_sprite_create", {Str("Art"), Num(0), Num(0), Num(0)})) +
             Do("layer_sprite_index", {Self("s"), Num(huge)}) + Do("layer_sprite_speed", {Self("s"), Num(1)}),
         ""},
        {"sprite index nan",
         SetSelf("s", Call("layer_sprite_create", {Str("Art"), Num(0), Num(0), Num(0)})) +
             Do("layer_sprite_index", {Self("s"), Num(nan)}),
         ""},
        {"sprite scale and position nan",
         SetSelf("s", Call("layer_sprite_create", {Str("Art"), Num(0), Num(0), Num(0)})) +
             Do("layer_sprite_x", {Self("s"), Num(nan)}) + Do("layer_sprite_xscale", {Self("s"), Num(inf)}) +
             Do("layer_sprite_angle", {Self("s"), Num(nan)}),
         ""},
        {"background index inf",
         SetSelf("b", Call("layer_background_create", {Str("Art"), Num(0)})) +
             Do("layer_background_index", {Self("b"), Num(inf)}) + Do("layer_background_htiled", {Self("b"), Num(1)}) +
             Do("layer_background_xscale", {Self("b"), Num(0)}),
         ""},
        {"legacy tile nan",
         SetSelf("t", Call("layer_tile_create", {Str("Art"), Num(nan), Num(inf), Num(0), Num(0), Num(0), Num(16), Num(16)})) +
             Do("layer_tile_xscale", {Self("t"), Num(nan)}),
         ""},
        {"legacy tile huge region",
         Do("layer_tile_create", {Str("Art"), Num(0), Num(0), Num(0), Num(-2147483647), Num(2147483647),
                                  Num(2147483647), Num(2147483647)}),
         ""},
        {"draw_tilemap nan", "", Do("draw_tilemap", {ground, Num(nan), Num(inf)})},
        {"draw_tile nan", "", Do("draw_tile", {Num(0), Num(1), Num(2147483647), Num(nan), Num(-inf)})},
        {"wide tilemap drawn", Do("tilemap_set_width", {ground, Num(1 << 20)}), ""},
    };
    std::vector<std::string> names;
    for (const OddCase& c : cases) names.push_back(c.what);
    games::RunRowsTogetherOrAlone(
        names,
        [&] {
            const games::GameResult run = NonFiniteGames(cases);
            EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
            for (const OddCase& c : cases)
                EXPECT_TRUE(run.Has(std::string("done ") + c.what)) << c.what << "\n" << run.output;
        },
        [&](size_t row) {
            const games::GameResult run = NonFiniteGames({cases[row]});
            EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
            EXPECT_TRUE(run.Has(std::string("done ") + cases[row].what)) << run.output;
        });
}


// The interpreter pads a built-in call with fewer arguments than registered up to the registered
// count (undefined values): layer_create(100) and the one-argument layer_tile_exists still take
// their shorter forms from a game.
TEST(LayerBuiltinsGame, TheShorterFormsWorkFromAGame) {
    kit::Package p = Base();
    kit::ObjectDef o{.name = "o_short"};
    const std::string create =
        SetSelf("l", Call("layer_create", {Num(100)})) + Labelled("name ", Call("layer_get_name", {Self("l")})) +
        SetSelf("s", Call("layer_sprite_create", {Str("Inst"), Num(0), Num(0), Num(0)})) +
        Labelled("tile exists ", Call("layer_tile_exists", {Self("s")})) + EndGame(0) + "exit.i";
    o.events = {{0, 0, p.AddCode("vsl_Object_o_short_Create_0", create)}};
    p.objects = {o};
    kit::RoomDef room{.name = "r_short", .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "Inst", .id = 25, .kind = 2, .instances = {100001}}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"name _layer_1a", "tile exists 1"})) << run.output << run.errors;
}


// A NaN room point is outside the tilemap from a game too: no column (the optimised program would
// otherwise answer INT_MIN) and no write to the clamped cell (0, 0).
TEST(LayerBuiltinsGame, ANaNPointIsOutsideTheTilemap) {
    kit::Package p = Base();
    kit::ObjectDef o{.name = "o_nan"};
    const double nan = std::nan("");
    const std::string ground = Call("layer_tilemap_get_id", {Str("Ground")});
    const std::string create = Labelled("column ", Call("tilemap_get_cell_x_at_pixel", {ground, Num(nan), Num(5)})) +
                               Labelled("set ", Call("tilemap_set_at_pixel", {ground, Num(1), Num(nan), Num(5)})) +
                               Labelled("cell ", Call("tilemap_get", {ground, Num(0), Num(0)})) + EndGame(0) + "exit.i";
    o.events = {{0, 0, p.AddCode("vsl_Object_o_nan_Create_0", create)}};
    p.objects = {o};
    kit::RoomDef room{.name = "r_nan", .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "Inst", .id = 1, .kind = 2, .instances = {100001}},
                   {.name = "Ground", .id = 2, .kind = 4, .depth = 100, .tileset = 0, .width = 4, .height = 3,
                    .cells = std::vector<uint32_t>(12, 0)}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"column -1", "set 0", "cell 0"})) << run.output << run.errors;
}

}  // namespace

}  // namespace LayerBuiltins_game
