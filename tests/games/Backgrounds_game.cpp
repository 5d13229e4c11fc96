// Backgrounds and nine-slices in a real run: a room's background slot reads the size of the
// background it names (0 for an empty one), and a game reads a sprite's nine-slice, makes its own,
// attaches it, lets go of every script reference to it and collects: the sprite keeps it alive,
// until it is detached.
#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace Backgrounds_game {

namespace {

using namespace games;

std::string Labelled(const std::string& label, const std::string& value) {
    return Show(Str(label) + Invoke("string", {value}) + "add.v.v\n");
}
std::string Member(const std::string& holder, const std::string& name) {
    return Self(holder) + "push.v stacktop." + name + "\n";
}
// The body runs in the frame numbered `frame` only.
std::string At(int frame, const std::string& body) {
    const std::string tag = "at" + std::to_string(frame);
    return Self("frame") + Num(frame) + "cmp.v.v eq\nbf " + tag + "\n" + body + tag + ":\n";
}
std::string SetMember(const std::string& holder, const std::string& name, const std::string& value) {
    return value + Self(holder) + "pop.v.v stacktop." + name + "\n";
}

kit::Package BackgroundsGame() {
    const std::string create =
        Labelled("background ", "pushi.e 0\npush.v builtin.background_width[]\n") +
        Labelled("by ", "pushi.e 0\npush.v builtin.background_height[]\n") +
        Num(1) + "pushi.e 0\npop.v.v builtin.background_index[]\n" +
        Labelled("empty background ", "pushi.e 0\npush.v builtin.background_width[]\n") +
        // The record's nine-slice, then one the game makes and attaches.
        SetSelf("n", Invoke("sprite_get_nineslice", {Num(0)})) + Labelled("record left ", Member("n", "left")) +
        Labelled("record enabled ", Member("n", "enabled")) +
        Labelled("missing sprite ", Invoke("sprite_get_nineslice", {Num(7)})) +
        SetSelf("m", Invoke("sprite_nineslice_create")) + SetMember("m", "left", Num(3)) +
        SetMember("m", "tilemode", Invoke("array_create", {Num(5), Num(1)})) +
        SetMember("m", "tilemode", Array({Num(0), Num(1), Num(2), Num(3), Num(7)})) +
        Drop(Invoke("sprite_set_nineslice", {Num(0), Self("m")})) + SetSelf("w", Invoke("weak_ref_create", {Self("m")})) +
        SetSelf("m", Num(0)) + SetSelf("n", Num(0)) + SetSelf("frame", Num(0));
    // Collections run at the end of frames: every frame asks for one. At frame 20 the attached
    // nine-slice must still be there; then it is detached, and by frame 40 it is gone.
    const std::string step =
        SetSelf("frame", Self("frame") + Num(1) + "add.v.v\n") + Drop(Invoke("gc_collect")) +
        At(20, Labelled("alive after collections ", Invoke("weak_ref_alive", {Self("w")})) +
                   SetSelf("n", Invoke("sprite_get_nineslice", {Num(0)})) + Labelled("attached left ", Member("n", "left")) +
                   Drop(Invoke("sprite_set_nineslice", {Num(0), Struct({{"left", Num(1)}})})) +
                   Drop(Invoke("sprite_set_nineslice", {Num(0), Num(-1)})) + SetSelf("n", Num(0))) +
        At(40, Labelled("alive once detached ", Invoke("weak_ref_alive", {Self("w")})) +
                   SetSelf("n", Invoke("sprite_get_nineslice", {Num(0)})) + Labelled("fresh left ", Member("n", "left")) +
                   EndGame(0));

    kit::Package p = kit::SingleRoomGame(create + "exit.i", step + "exit.i");
    p.gen8.major = 2;
    const auto frames = kit::AddSpriteFrames(p, 32, 32, 1, {0xFF00FF00u});
    const uint32_t quadrants[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    const auto px = kit::QuadrantPixels(16, 24, quadrants);
    const int16_t page = int16_t(p.textures.size());
    p.textures.push_back({kit::RawImage(px.data(), 16, 24)});
    p.pageEntries.push_back({0, 0, 16, 24, 0, 0, 16, 24, 16, 24, page});
    const int32_t image = int32_t(p.pageEntries.size()) - 1;
    kit::AddBackgrounds(p, {{.name = "bg_quads", .entry = image, .version = 2, .tileWidth = 8, .tileHeight = 8,
                             .tileColumns = 2, .framesPerTile = 1, .tileCount = 6, .frames = {0, 1, 2, 3, 4, 5}},
                            {.name = "bg_empty"}});
    kit::SpriteDef d{.name = "spr_nine", .width = 32, .height = 32, .frames = frames, .extended = true, .version = 3};
    d.nineSlice = kit::NineSliceDef{8, 8, 8, 8, 1, {0, 0, 0, 0, 1}};
    kit::AddSprites(p, {d});
    p.rooms[0].backgrounds = {{.visible = false, .index = 0}};
    return p;
}

TEST(BackgroundsGame, RoomBackgroundsHaveSizesAndAnAttachedNineSliceOutlivesCollections) {
    kit::Package p = BackgroundsGame();
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(
        run, {"background 16", "by 24", "empty background 0", "record left 8", "record enabled 1", "Sprite id 7 not found",
              "missing sprite -1", "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode",
              "alive after collections 1", "attached left 3",
              "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object",
              "alive once detached 0", "fresh left 0", "###game_end###0"}));
}

// A 32 x 32 nine-slice sprite (insets 8: a red border around a green centre) stretched to 64 x 64
// keeps its 8-pixel border, with the centre repeating (the mesh) and with every region stretching
// (the nine-cell path); a plain stretch would double the border.
TEST(BackgroundsGame, NineSliceSpritesKeepTheirBordersWhenStretched) {
    const std::string sprite = Num(0);
    auto pixels = [&](const std::string& label) {
        std::string code = SetSelf("surf", Invoke("surface_create", {Num(64), Num(64)})) +
                           Drop(Invoke("surface_set_target", {Self("surf")})) +
                           Drop(Invoke("draw_clear_alpha", {Num(0), Num(0)})) +
                           Drop(Invoke("draw_sprite_stretched", {sprite, Num(0), Num(0), Num(0), Num(64), Num(64)})) +
                           Drop(Invoke("surface_reset_target"));
        for (int x : {4, 12, 32, 52, 60})
            code += Labelled(label + " " + std::to_string(x) + " ",
                             Invoke("surface_getpixel", {Self("surf"), Num(x), Num(32)}));
        return code + Drop(Invoke("surface_free", {Self("surf")}));
    };
    const std::string create = pixels("repeat") + SetSelf("n", Invoke("sprite_get_nineslice", {sprite})) +
                               SetMember("n", "tilemode", Array({Num(0), Num(0), Num(0), Num(0), Num(0)})) +
                               pixels("stretch") + EndGame(0);
    kit::Package p = kit::SingleRoomGame(create + "exit.i");
    p.gen8.major = 2;
    std::vector<uint8_t> px(32 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool border = x < 8 || y < 8 || x >= 24 || y >= 24;
            uint8_t* q = &px[size_t(y * 32 + x) * 4];
            q[0] = border ? 255 : 0;
            q[1] = border ? 0 : 255;
            q[2] = 0;
            q[3] = 255;
        }
    const int16_t page = int16_t(p.textures.size());
    p.textures.push_back({kit::RawImage(px.data(), 32, 32)});
    p.pageEntries.push_back({0, 0, 32, 32, 0, 0, 32, 32, 32, 32, page});
    kit::SpriteDef d{.name = "spr_nine", .width = 32, .height = 32, .frames = {int32_t(p.pageEntries.size()) - 1},
                     .extended = true, .version = 3};
    d.nineSlice = kit::NineSliceDef{8, 8, 8, 8, 1, {0, 0, 0, 0, 1}};
    kit::AddSprites(p, {d});
    const GameResult run = RunGame(p);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    std::vector<std::string> expected;
    for (const char* label : {"repeat", "stretch"})
        for (const auto& [x, colour] : {std::pair{4, "255"}, {12, "65280"}, {32, "65280"}, {52, "65280"}, {60, "255"}})
            expected.push_back(std::string(label) + " " + std::to_string(x) + " " + colour);
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
}

}  // namespace

}  // namespace Backgrounds_game
