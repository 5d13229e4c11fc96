// Writes the demo game bundle (BUNDLE/games/game.ios) with the test kit: two rooms, a controller
// that counts steps and moves on to the next room, a ball that moves by its speed, and a finisher
// that ends the game with code 7. Every event prints a "demo:" line, so the run's output shows the
// order in which the frame ran them (draw events print nothing: they run once per frame).
//
// The second room is drawn by layers, from the back: a sky-blue colour layer (scrolling), a tilemap
// of 16-pixel tiles (ground, a row of bricks, water, and a water tile its script writes), an
// instance layer with three star sprites (one standing on
// the bricks) and a heads-up display whose Draw GUI event draws a white bar over it all (in GUI
// coordinates, which without a GUI size of their own are the room's here).
// The game ends in that room, so a screenshot of the run shows it (tests/games/Demo_game.cpp looks
// for it at the positions written here). The finisher plays a short chime as the room starts and
// ends the game three seconds (180 frames) later, so the options that watch a run (--audio wav:,
// --profiledump, --debugger) have something to work on.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/BackgroundWriter.h"
#include "kit/PackageWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace {

// Event types and subtypes of the object table.
constexpr int32_t kCreate = 0, kStep = 3, kOther = 7, kDraw = 8;
constexpr int32_t kOtherOutsideRoom = 0, kOtherRoomStart = 4, kOtherRoomEnd = 5, kOtherGameStart = 2;
constexpr int32_t kDrawGui = 64;

// The layered room: 320 x 240, 20 x 15 cells of 16 pixels.
constexpr int32_t kRoomWidth = 320, kRoomHeight = 240, kTile = 16;
constexpr int32_t kColumns = kRoomWidth / kTile, kRows = kRoomHeight / kTile;
// Colours as the package stores them: 0xAABBGGRR.
constexpr uint32_t kSky = 0xFFE0A040u;     // the colour layer
constexpr uint32_t kGrass = 0xFF30B040u;   // tile 1
constexpr uint32_t kBrick = 0xFF2040C0u;   // tile 2, with a darker mortar line along its bottom
constexpr uint32_t kMortar = 0xFF102060u;
constexpr uint32_t kWater = 0xFFC06020u;   // tile 3
constexpr uint32_t kStar = 0xFF00E0FFu;    // the star sprite

// Image tiles 0..3 side by side (0 is the empty tile, never drawn).
std::vector<uint8_t> TilesetPixels() {
    std::vector<uint8_t> px(size_t(4 * kTile) * kTile * 4, 0);
    for (int32_t y = 0; y < kTile; ++y)
        for (int32_t x = 0; x < 4 * kTile; ++x) {
            const int32_t tile = x / kTile;
            uint32_t c = 0;
            if (tile == 1) c = kGrass;
            if (tile == 2) c = y >= kTile - 4 ? kMortar : kBrick;
            if (tile == 3) c = kWater;
            for (int k = 0; k < 4; ++k) px[(size_t(y) * 4 * kTile + size_t(x)) * 4 + size_t(k)] = uint8_t(c >> (8 * k));
        }
    return px;
}

// The tilemap's cells, row after row: two rows of ground with a pool of water, a row of bricks.
std::vector<uint32_t> TilemapCells() {
    std::vector<uint32_t> cells(size_t(kColumns) * kRows, 0);
    auto at = [&](int32_t column, int32_t row) -> uint32_t& { return cells[size_t(row) * kColumns + size_t(column)]; };
    for (int32_t column = 0; column < kColumns; ++column) {
        at(column, kRows - 2) = column >= 14 && column < 18 ? 3 : 1;
        at(column, kRows - 1) = 1;
    }
    for (int32_t column = 4; column < 10; ++column) at(column, kRows - 3) = 2;
    return cells;
}

// The chime: a quarter of a second of 880 Hz fading out, 16-bit mono at 44.1 kHz.
std::vector<uint8_t> Chime() {
    constexpr int32_t kRate = 44100, kCount = kRate / 4;
    std::vector<int16_t> samples(kCount);
    for (int32_t i = 0; i < kCount; ++i) {
        const double t = double(i) / kRate, fade = 1.0 - double(i) / kCount;
        samples[size_t(i)] = int16_t(std::lround(12000.0 * fade * std::sin(2.0 * M_PI * 880.0 * t)));
    }
    return kit::WavFile(1, 16, kRate, kit::Samples16(samples));
}

std::string Print(const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// Prints text followed by the value of an instance variable.
std::string PrintWith(const std::string& text, const std::string& variable) {
    return "push.s \"" + text + "\"\nconv.s.v\npush.v self." + variable + "\ncall.i string, 1\nadd.v.v\n"
           "call.i show_debug_message, 1\npopz.v\n";
}

std::string Set(const std::string& variable, double value) {
    char number[64];
    snprintf(number, sizeof number, "%.17g", value);
    return std::string("push.d ") + number + "\nconv.d.v\npop.v.v self." + variable + "\n";
}

std::string Increment(const std::string& variable) {
    return "push.v self." + variable + "\npush.d 1\nadd.d.v\npop.v.v self." + variable + "\n";
}

// Runs body when the instance variable equals value.
std::string When(const std::string& variable, int value, const std::string& body, const std::string& label) {
    return "push.v self." + variable + "\npush.d " + std::to_string(value) + "\ncmp.d.v eq\nbf " + label + "\n" +
           body + label + ":\n";
}

std::string Call(const std::string& name, int argc = 0) {
    return "call.i " + name + ", " + std::to_string(argc) + "\npopz.v\n";
}

kit::Package Demo() {
    kit::Package p(17);
    p.gen8.debugDisabled = 0;  // profiled under --profiledump, and open to --debugger
    p.gen8.lastInstanceId = 100010;
    p.gen8.roomOrder = {0, 1};
    p.gen8.gameSpeed = 60;
    p.options = kit::OptionsDef{};
    p.options->flags = 4;  // sound on
    p.sounds = {{.name = "snd_chime", .kind = kit::kSoundWav, .audioIndex = 0}};
    p.audio = {Chime()};

    enum { kController, kBall, kFinisher, kStarObject, kHud };
    const int controllerCreate = p.AddCode("vsl_Object_o_controller_Create_0",
                                           Print("demo: controller created") + Set("steps", 0) + "exit.i");
    const int controllerStart = p.AddCode("vsl_Object_o_controller_Other_2", Print("demo: game start") + "exit.i");
    const int controllerRoomStart = p.AddCode("vsl_Object_o_controller_Other_4", Print("demo: room start") + "exit.i");
    const int controllerStep = p.AddCode(
        "vsl_Object_o_controller_Step_0",
        Increment("steps") +
            When("steps", 1, PrintWith("demo: first step, steps=", "steps"), "first") +
            When("steps", 5, Print("demo: going to the next room") + Call("room_goto_next"), "leave") + "exit.i");
    const int controllerRoomEnd = p.AddCode("vsl_Object_o_controller_Other_5", Print("demo: room end") + "exit.i");

    const int ballCreate = p.AddCode("vsl_Object_o_ball_Create_0",
                                     Set("x", 40) + Set("hspeed", 4) + Print("demo: ball created") + Set("moves", 0) +
                                         "exit.i");
    const int ballStep = p.AddCode("vsl_Object_o_ball_Step_2",
                                   Increment("moves") + When("moves", 3, PrintWith("demo: ball at x=", "x"), "show") +
                                       "exit.i");
    const int ballOutside = p.AddCode("vsl_Object_o_ball_Other_0", Print("demo: ball left the room") + "exit.i");

    // The finisher scrolls the colour layer (its fill looks the same wherever it lies) and writes a
    // water tile into the tilemap's first column, three rows from the bottom.
    const std::string layerEdits =
        "push.d 2\nconv.d.v\npush.s \"Background\"\nconv.s.v\ncall.i layer_hspeed, 2\npopz.v\n"
        "push.d " + std::to_string(kRows - 3) + "\nconv.d.v\npush.d 0\nconv.d.v\npush.d 3\nconv.d.v\n"
        "push.s \"Tiles\"\nconv.s.v\ncall.i layer_tilemap_get_id, 1\ncall.i tilemap_set, 4\npopz.v\n";
    const std::string chime =
        "push.d 0\nconv.d.v\npush.d 1\nconv.d.v\npush.d 0\nconv.d.v\ncall.i audio_play_sound, 3\npopz.v\n";
    const int finisherCreate = p.AddCode("vsl_Object_o_finisher_Create_0",
                                         Print("demo: finisher created") + Set("ticks", 0) + layerEdits + "exit.i");
    const int finisherStep = p.AddCode(
        "vsl_Object_o_finisher_Step_0",
        Increment("ticks") + When("ticks", 1, Print("demo: chime") + chime, "chime") +
            When("ticks", 180, Print("demo: ending the game") +
                                                  "push.d 7\nconv.d.v\ncall.i game_end, 1\npopz.v\n",
                                  "end") +
            "exit.i");
    const int endScript = p.AddCode("vsl_GameEnd_0", Print("demo: game-end script") + "exit.i");
    // A white bar across the top left, drawn over the room.
    const int hudGui = p.AddCode("vsl_Object_o_hud_Draw_64",
                                 "push.d 16777215\nconv.d.v\ncall.i draw_set_colour, 1\npopz.v\n"
                                 "push.d 0\nconv.d.v\npush.d 47\nconv.d.v\npush.d 271\nconv.d.v\n"
                                 "push.d 16\nconv.d.v\npush.d 16\nconv.d.v\ncall.i draw_rectangle, 5\npopz.v\n"
                                 "exit.i");

    // The star sprite (16 x 16, origin at its centre) and the tile set, each on a page of its own.
    const std::vector<int32_t> starFrames = kit::AddSpriteFrames(p, kTile, kTile, 1, {kStar});
    kit::AddSprites(p, {{.name = "spr_star", .width = kTile, .height = kTile, .bboxRight = kTile - 1,
                         .bboxBottom = kTile - 1, .xOrigin = kTile / 2, .yOrigin = kTile / 2, .frames = starFrames}});
    const std::vector<uint8_t> tiles = TilesetPixels();
    const int16_t page = int16_t(p.textures.size());
    p.textures.push_back({kit::RawImage(tiles.data(), 4 * kTile, kTile)});
    p.pageEntries.push_back({0, 0, 4 * kTile, kTile, 0, 0, 4 * kTile, kTile, 4 * kTile, kTile, page});
    kit::AddBackgrounds(p, {{.name = "ts_ground", .entry = int32_t(p.pageEntries.size()) - 1, .tileWidth = kTile,
                             .tileHeight = kTile, .tileColumns = 4, .framesPerTile = 1, .tileCount = 4,
                             .frames = {0, 1, 2, 3}}});

    p.objects = {
        {.name = "o_controller",
         .persistent = true,
         .events = {{kCreate, 0, controllerCreate},
                    {kOther, kOtherGameStart, controllerStart},
                    {kOther, kOtherRoomStart, controllerRoomStart},
                    {kStep, 0, controllerStep},
                    {kOther, kOtherRoomEnd, controllerRoomEnd}}},
        {.name = "o_ball",
         .events = {{kCreate, 0, ballCreate},
                    {kStep, 2, ballStep},
                    {kOther, kOtherOutsideRoom, ballOutside}}},
        {.name = "o_finisher", .events = {{kCreate, 0, finisherCreate}, {kStep, 0, finisherStep}}},
        {.name = "o_star", .sprite = 0},
        {.name = "o_hud", .events = {{kDraw, kDrawGui, hudGui}}},
    };
    p.rooms = {
        {.name = "rm_start",
         .width = 320,
         .height = 240,
         .speed = 60,
         .instances = {{.x = 10, .y = 10, .object = kController, .id = 100001},
                       {.x = 40, .y = 100, .object = kBall, .id = 100002}}},
        {.name = "rm_end",
         .width = kRoomWidth,
         .height = kRoomHeight,
         .speed = 60,
         .flags = kit::kRoomLayered,
         .instances = {{.x = 10, .y = 10, .object = kFinisher, .id = 100003},
                       {.x = 88, .y = 200, .object = kStarObject, .id = 100004},  // on the bricks
                       {.x = 160, .y = 96, .object = kStarObject, .id = 100005},
                       {.x = 264, .y = 120, .object = kStarObject, .id = 100006},
                       {.x = 0, .y = 0, .object = kHud, .id = 100007}},
         .layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 100,
                     .instances = {100003, 100004, 100005, 100006, 100007}},
                    {.name = "Tiles", .id = 2, .kind = 4, .depth = 200, .tileset = 0, .width = kColumns,
                     .height = kRows, .cells = TilemapCells()},
                    {.name = "Background", .id = 3, .kind = 1, .depth = 300,
                     .background = {.sprite = -1, .colour = kSky}}}},
    };
    p.AddChunk("VTEN", [endScript](kit::Out& out) {
        out.U32(1);
        out.U32(uint32_t(endScript));
    });
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_demo BUNDLE_DIR\n");
        return 2;
    }
    const std::filesystem::path games = std::filesystem::path(argv[1]) / "games";
    std::error_code error;
    std::filesystem::create_directories(games, error);
    if (error) {
        fprintf(stderr, "make_demo: cannot create %s: %s\n", games.c_str(), error.message().c_str());
        return 1;
    }
    Demo().WriteFile((games / "game.ios").string());
    return 0;
}
