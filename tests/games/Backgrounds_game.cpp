// Backgrounds and nine-slices in a real run: a room's background slot reads the size of the
// background it names (0 for an empty one), and a game reads a sprite's nine-slice, makes its own,
// attaches it, lets go of every script reference to it and collects: the sprite keeps it alive,
// until it is detached.
#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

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

}  // namespace
