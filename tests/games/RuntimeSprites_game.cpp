// Sprites made while a game runs, in a real run: PNG strips from the bundle split into frames,
// copies, merges, frames from surfaces, deletion, saving frames and strips (decoded here), the box
// and mask changes and the instances they tell; and images downloaded from a loopback server whose
// address the game reads from a bundle file, arriving with the "Image Loaded" event.
#include <filesystem>
#include <map>

#include <zlib.h>

#include "Files/Graphics_API/ImageFixtures.h"
#include "Files/Support/LoopbackHttpServer.h"
#include "games/GameCode.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"
#include "kit/LoopbackPort.h"

namespace RuntimeSprites_game {

namespace {

using games::Drop;
using games::Invoke;
using games::Num;
using games::Show;
using games::Str;
namespace fs = std::filesystem;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string Builtin(const std::string& name) { return "push.v self." + name + "\n"; }
std::string SetBuiltin(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
std::string ShowCall(const std::string& name, std::initializer_list<std::string> args = {}) {
    return Show(Invoke(name, args));
}

// A 100 x 10 strip whose pixel (x, y) is red x, green 10 y, blue 7, opaque: a frame's first column
// tells where it was cut.
std::vector<uint8_t> StripPixels(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            p[0] = uint8_t(x), p[1] = uint8_t(10 * y), p[2] = 7, p[3] = 255;
        }
    return px;
}

// 16 x 16, transparent but for an opaque 4 x 4 block at (6, 6).
std::vector<uint8_t> DotPixels() {
    std::vector<uint8_t> px(16 * 16 * 4, 0);
    for (int y = 6; y < 10; ++y)
        for (int x = 6; x < 10; ++x) {
            uint8_t* p = &px[(size_t(y) * 16 + size_t(x)) * 4];
            p[0] = 200, p[3] = 255;
        }
    return px;
}

std::vector<uint8_t> Png(const std::vector<uint8_t>& rgba, int w, int h) { return imagefix::EncodePNGRGBA(rgba.data(), w, h); }

// A buffer of w x h pixels of one colour (0xAABBGGRR) written into a surface.
std::string FillSurface(const std::string& surface, int w, int h, double colour) {
    const int bytes = w * h * 4;
    return SetGlobal("fill", Invoke("buffer_create", {Num(bytes), Num(0), Num(1)})) +
           Drop(Invoke("buffer_fill", {Global("fill"), Num(0), Num(5), Num(colour), Num(bytes)})) +
           Drop(Invoke("buffer_set_surface", {Global("fill"), surface, Num(0)})) +
           Drop(Invoke("buffer_delete", {Global("fill")}));
}

struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Pixel& p) { return o << p.r << "," << p.g << "," << p.b << "," << p.a; }
Pixel At(const kit::PngFile& image, int x, int y) {
    const size_t i = (size_t(y) * image.width + size_t(x)) * 4;
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

TEST(RuntimeSpritesGame, StripsAreSplitCopiedMergedDeletedAndSaved) {
    std::string create;
    // A missing file gives -1 twice; the slot both tried is the one the next addition takes.
    create += ShowCall("sprite_add", {Str("missing.png"), Num(1), Num(0), Num(0), Num(0), Num(0)});
    create += ShowCall("sprite_add", {Str("missing.png"), Num(1), Num(0), Num(0), Num(0), Num(0)});
    create += SetGlobal("a", Invoke("sprite_add", {Str("strip.png"), Num(3), Num(0), Num(0), Num(0), Num(0)}));
    create += Show(Global("a"));
    create += ShowCall("sprite_get_name", {Global("a")});
    create += ShowCall("sprite_get_number", {Global("a")});
    create += ShowCall("sprite_get_width", {Global("a")});
    create += ShowCall("sprite_get_height", {Global("a")});
    for (int i = 0; i < 3; ++i)
        create += Drop(Invoke("sprite_save", {Global("a"), Num(i), Str("out/f" + std::to_string(i) + ".png")}));
    create += Drop(Invoke("sprite_save_strip", {Global("a"), Str("out/strip.png")}));
    // No bitmap: a frame outside the sprite, and a package sprite's frame.
    create += Drop(Invoke("sprite_save", {Global("a"), Num(-1), Str("out/never.png")}));
    create += Drop(Invoke("sprite_save", {Num(0), Num(0), Str("out/never.png")}));
    create += Drop(Invoke("sprite_save_strip", {Num(0), Str("out/never.png")}));
    // A copy merged with itself has twice the frames.
    create += SetGlobal("d", Invoke("sprite_duplicate", {Global("a")}));
    create += Show(Global("d"));
    create += ShowCall("sprite_get_name", {Global("d")});
    create += Drop(Invoke("sprite_merge", {Global("d"), Global("d")}));
    create += ShowCall("sprite_get_number", {Global("d")});
    create += Drop(Invoke("sprite_save_strip", {Global("d"), Str("out/merged.png")}));
    // Deleting: 1, then -1; the slot stays, empty, and the table keeps its length.
    create += ShowCall("sprite_delete", {Global("d")});
    create += ShowCall("sprite_delete", {Global("d")});
    create += ShowCall("sprite_get_name", {Global("d")});
    create += ShowCall("sprite_exists", {Global("d")});
    create += ShowCall("sprite_get_number", {Global("d")});
    // 0 frames count as 1.
    create += SetGlobal("w", Invoke("sprite_add", {Str("strip.png"), Num(0), Num(0), Num(0), Num(0), Num(0)}));
    create += Show(Global("w"));
    create += ShowCall("sprite_get_number", {Global("w")});
    create += ShowCall("sprite_get_width", {Global("w")});
    // Assigning a sprite to itself changes nothing; to another slot copies it, keeping that name.
    create += Drop(Invoke("sprite_assign", {Global("a"), Global("a")}));
    create += ShowCall("sprite_get_number", {Global("a")});
    create += Drop(Invoke("sprite_assign", {Global("w"), Global("a")}));
    create += ShowCall("sprite_get_number", {Global("w")});
    create += ShowCall("sprite_get_name", {Global("w")});
    // Replacing: a missing sprite -1, a loaded file 1 (its frames and size now), a missing file 0.
    create += ShowCall("sprite_replace", {Num(99), Str("strip.png"), Num(2), Num(0), Num(0), Num(0), Num(0)});
    create += ShowCall("sprite_replace", {Global("w"), Str("strip.png"), Num(2), Num(0), Num(0), Num(0), Num(0)});
    create += ShowCall("sprite_get_number", {Global("w")});
    create += ShowCall("sprite_get_width", {Global("w")});
    create += ShowCall("sprite_get_name", {Global("w")});
    create += ShowCall("sprite_replace", {Global("w"), Str("missing.png"), Num(2), Num(0), Num(0), Num(0), Num(0)});
    create += games::TryShowMessage("assign", Drop(Invoke("sprite_assign", {Num(99), Global("a")})));
    create += games::TryShowMessage("merge", Drop(Invoke("sprite_merge", {Num(0), Global("a")})));
    create += games::TryShowMessage("mergesrc", Drop(Invoke("sprite_merge", {Global("a"), Num(0)})));
    kit::Package game = kit::SingleRoomGame(games::WithLabelOffsets(create + games::EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    const auto entries = kit::AddSpriteFrames(game, 16, 16, 1, {0xFF0000FFu});
    kit::AddSprites(game, {{.name = "spr_package", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                            .frames = entries}});
    games::RunOptions options;
    options.saveDir = games::FreshDir("save");
    options.prepare = [](const std::string& bundle) {
        kit::WriteSideFile(bundle, "games/strip.png", Png(StripPixels(100, 10), 100, 10));
    };
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {
        "-1", "-1", "1", "__newsprite1", "3", "33", "10",
        "sprite_save() failed - no bitmap data available", "sprite_save() failed - no bitmap data available",
        "sprite_save_strip() failed - Missing bitmap data",
        "2", "__newsprite2", "6",
        "1", "-1", "<undefined>", "0", "-1",
        "3", "1", "100",
        "3", "3", "__newsprite3",
        "-1", "1", "2", "50", "__newsprite3", "0",
        "caught assign", "Cannot assign to or from non-existing sprite",
        "caught merge", "sprite_merge() requires the destination sprite to have been duplicated",
        "caught mergesrc", "sprite_merge() requires the source sprite to have been duplicated",
        "###game_end###0"})) << run.output;

    const fs::path out = fs::path(options.saveDir) / "out";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const kit::PngFile frame = kit::ReadPngFile((out / ("f" + std::to_string(i) + ".png")).string());
        ASSERT_TRUE(frame.ok);
        EXPECT_EQ(frame.width, 33u);
        EXPECT_EQ(frame.height, 10u);
        EXPECT_EQ(At(frame, 0, 0), (Pixel{33 * i, 0, 7, 255}));
        EXPECT_EQ(At(frame, 32, 9), (Pixel{33 * i + 32, 90, 7, 255}));
    }
    EXPECT_FALSE(fs::exists(out / "never.png"));
    const kit::PngFile strip = kit::ReadPngFile((out / "strip.png").string());
    ASSERT_TRUE(strip.ok);
    EXPECT_EQ(strip.width, 99u);
    EXPECT_EQ(strip.height, 10u);
    for (int x : {0, 32, 33, 65, 66, 98}) EXPECT_EQ(At(strip, x, 5), (Pixel{x, 50, 7, 255})) << x;
    const kit::PngFile merged = kit::ReadPngFile((out / "merged.png").string());
    ASSERT_TRUE(merged.ok);
    EXPECT_EQ(merged.width, 6u * 33u);
    EXPECT_EQ(At(merged, 3 * 33 + 1, 0), (Pixel{1, 0, 7, 255})) << "the copy of frame 0 follows frame 2";
}

// Hostile files and counts, and sprites changed under the instance that shows them: counts beyond
// the strip's columns (up to 1e9), truncated, empty and oversized images give -1; merges of
// different sizes and of a sprite into itself keep the destination's size; a package sprite shown by
// the instance is replaced and then deleted, and the instance goes on drawing and colliding; a file
// name climbing out of the save area writes nothing outside it.
TEST(RuntimeSpritesGame, HostileFilesAndSpritesChangedUnderTheirInstance) {
    std::string create;
    for (const char* name : {"strip.png", "trunc.png", "empty.png", "huge.png"})
        for (double frames : {1.0, 101.0, 1e9})
            if (frames == 1.0 ? std::string(name) != "strip.png" : std::string(name) == "strip.png")
                create += ShowCall("sprite_add", {Str(name), Num(frames), Num(0), Num(0), Num(0), Num(0)});
    create += SetGlobal("a", Invoke("sprite_add", {Str("strip.png"), Num(2), Num(0), Num(0), Num(0), Num(0)}));
    create += SetGlobal("b", Invoke("sprite_add", {Str("dot.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    create += Drop(Invoke("sprite_merge", {Global("a"), Global("b")}));
    for (int i = 0; i < 4; ++i) create += Drop(Invoke("sprite_merge", {Global("a"), Global("a")}));
    create += Drop(Invoke("sprite_set_alpha_from_sprite", {Global("a"), Global("b")}));
    create += ShowCall("string", {games::Array({Invoke("sprite_get_number", {Global("a")}),
                                                Invoke("sprite_get_width", {Global("a")}),
                                                Invoke("sprite_get_height", {Global("a")})})});
    create += Drop(Invoke("sprite_save_strip", {Global("b"), Str("../escaped.png")}));
    create += Drop(Invoke("sprite_save", {Global("b"), Num(0), Str("/tmp/../escaped.png")}));
    // The instance shows the package sprite, which is copied, replaced and deleted under it.
    create += SetBuiltin("sprite_index", Num(0));
    create += SetGlobal("c", Invoke("sprite_duplicate", {Num(0)}));
    create += ShowCall("sprite_replace", {Num(0), Str("strip.png"), Num(2), Num(0), Num(0), Num(0), Num(0)});
    create += Show(Builtin("bbox_right"));
    create += ShowCall("sprite_delete", {Num(0)});
    create += ShowCall("sprite_get_number", {Global("c")});
    create += ShowCall("sprite_get_width", {Global("c")});
    create += ShowCall("place_meeting", {Builtin("x"), Builtin("y"), Num(0)});
    // Each step the instance shows another sprite, deleting the one it showed before.
    std::string step = Invoke("sprite_delete", {Builtin("sprite_index")}) + "popz.v\n";
    step += SetBuiltin("sprite_index", Global("a"));
    step += SetGlobal("steps", Global("steps") + Num(1) + "add.v.v\n");
    step += Global("steps") + Num(3) + "cmp.v.v lt\nbt more\n" + games::EndGame(0) + "more:\nexit.i";
    kit::Package game = kit::SingleRoomGame(SetGlobal("steps", Num(0)) + create + "exit.i", step);
    const auto entries = kit::AddSpriteFrames(game, 16, 16, 1, {0xFF0000FFu});
    kit::AddSprites(game, {{.name = "spr_package", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                            .frames = entries}});
    games::RunOptions options;
    options.saveDir = games::FreshDir("save/inner");
    const std::vector<uint8_t> png = Png(StripPixels(100, 10), 100, 10);
    std::vector<uint8_t> huge = Png(StripPixels(1, 1), 1, 1);
    // The header claims 100000 x 100000 pixels (its check sum made to match).
    const uint32_t side = 100000;
    for (int i = 0; i < 4; ++i) huge[16 + i] = huge[20 + i] = uint8_t(side >> (24 - 8 * i));
    const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), huge.data() + 12, 17));
    for (int i = 0; i < 4; ++i) huge[29 + i] = uint8_t(crc >> (24 - 8 * i));
    options.prepare = [&](const std::string& bundle) {
        kit::WriteSideFile(bundle, "games/strip.png", png);
        kit::WriteSideFile(bundle, "games/trunc.png", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
        kit::WriteSideFile(bundle, "games/empty.png", {});
        kit::WriteSideFile(bundle, "games/huge.png", huge);
        kit::WriteSideFile(bundle, "games/dot.png", Png(DotPixels(), 16, 16));
    };
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"-1", "-1", "-1", "-1", "-1", "[ 48,50,10 ]", "1", "50", "1", "1", "16",
                                          "0", "###game_end###0"}))
        << run.output;
    EXPECT_FALSE(fs::exists(fs::path(options.saveDir).parent_path() / "escaped.png"));
    EXPECT_FALSE(fs::exists("/tmp/escaped.png"));
}

// Downloads that stall while the game restarts and then ends (several of them into one slot): the
// restart and the end go ahead, and the run exits cleanly with the transfers unfinished.
TEST(RuntimeSpritesGame, DownloadsInFlightAcrossARestartAndTheEnd) {
    LoopbackHttpServer server;
    std::string create = Invoke("variable_global_exists", {Str("runs")}) + Num(0) + "cmp.v.v eq\nbf second\n";
    create += SetGlobal("runs", Num(0));
    create += SetGlobal("s", Invoke("sprite_add", {Str(server.Url("/stall")), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    for (int i = 0; i < 3; ++i)
        create += Drop(Invoke("sprite_replace", {Global("s"), Str(server.Url("/stall")), Num(1), Num(0), Num(0),
                                                 Num(0), Num(0)}));
    create += Drop(Invoke("game_restart", {}));
    create += "exit.i\nsecond:\n";
    create += SetGlobal("runs", Global("runs") + Num(1) + "add.v.v\n");
    create += Show(Global("runs"));
    create += Drop(Invoke("sprite_add", {Str(server.Url("/stall")), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    create += games::EndGame(0) + "exit.i";
    kit::Package game = kit::SingleRoomGame(games::WithLabelOffsets(create));
    games::RunOptions options;
    options.timeoutSeconds = 60;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"1", "###game_end###0"})) << run.output;
}

// Files are told apart by their first bytes, not their names: JPEG, GIF and PNG load whatever they
// are called; a ".json" file is tried as an image after it is found not to be a skeleton; vector
// files and bytes that are no image give -1. (Bundle names are folded to lower case.)
TEST(RuntimeSpritesGame, FilesDecodeByTheirFirstBytes) {
    const std::vector<uint8_t> rgb(12 * 6 * 3, 90);
    imagefix::GIFSpec gif;
    gif.screenWidth = gif.width = 10;
    gif.screenHeight = gif.height = 4;
    gif.globalColours = {255, 0, 0, 0, 255, 0};
    gif.raster.assign(40, 1);
    const std::map<std::string, std::vector<uint8_t>> files = {
        {"games/photo.jpg", imagefix::EncodeJPEG(rgb.data(), 12, 6, 3)},
        {"games/anim.gif", imagefix::EncodeGIF(gif)},
        {"games/named.dat", Png(StripPixels(8, 2), 8, 2)},
        {"games/skeleton.json", Png(StripPixels(6, 3), 6, 3)},
        {"games/shape.pzs", Png(StripPixels(6, 3), 6, 3)},
        {"games/text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}}};
    std::string create;
    for (const char* name : {"photo.jpg", "anim.gif", "named.dat", "skeleton.JSON", "shape.pzs", "text.png"}) {
        create += SetGlobal("n", Invoke("sprite_add", {Str(name), Num(1), Num(0), Num(0), Num(0), Num(0)}));
        create += Show(Invoke("string", {games::Array({Global("n"), Invoke("sprite_get_width", {Global("n")}),
                                                       Invoke("sprite_get_height", {Global("n")})})}));
    }
    kit::Package game = kit::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.prepare = [&](const std::string& bundle) {
        for (const auto& [name, bytes] : files) kit::WriteSideFile(bundle, name, bytes);
    };
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"[ 0,12,6 ]", "[ 1,10,4 ]", "[ 2,8,2 ]", "[ 3,6,3 ]",
                                          "CSprite::LoadVectorFile :: shape.pzs: vector data: the shared JPEG tables "
                                          "(1196314761 bytes) run past the end (at byte 4 of 83)",
                                          "[ -1,-1,-1 ]", "[ -1,-1,-1 ]", "###game_end###0"}))
        << run.output;
}

// Surfaces into sprites; the box, offset and mask built-ins and the instances they tell.
TEST(RuntimeSpritesGame, SurfacesBoxesAndMasks) {
    std::string create;
    // A surface that does not exist still gives a new, empty sprite.
    create += SetGlobal("e", Invoke("sprite_create_from_surface",
                                    {Num(12345), Num(0), Num(0), Num(4), Num(4), Num(0), Num(0), Num(0), Num(0)}));
    create += Show(Global("e"));
    create += ShowCall("sprite_get_number", {Global("e")});
    create += SetGlobal("s", Invoke("surface_create", {Num(8), Num(8)}));
    create += FillSurface(Global("s"), 8, 8, 4278255360.0);  // opaque green
    create += SetGlobal("c", Invoke("sprite_create_from_surface",
                                    {Global("s"), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0), Num(2), Num(3)}));
    create += ShowCall("sprite_get_number", {Global("c")});
    create += ShowCall("sprite_get_width", {Global("c")});
    create += ShowCall("sprite_get_yoffset", {Global("c")});
    // A package sprite has no bitmaps to add to; its copy has.
    create += games::TryShowMessage("package", Drop(Invoke("sprite_add_from_surface",
                                                           {Num(0), Global("s"), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0)})));
    create += SetGlobal("p", Invoke("sprite_duplicate", {Num(0)}));
    create += Drop(Invoke("sprite_add_from_surface", {Global("p"), Global("s"), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0)}));
    create += ShowCall("sprite_get_number", {Global("p")});
    create += ShowCall("sprite_get_width", {Global("p")});
    create += Drop(Invoke("sprite_save", {Global("p"), Num(0), Str("out/p0.png")}));
    create += Drop(Invoke("sprite_save", {Global("p"), Num(1), Str("out/p1.png")}));
    // Alpha from a black sprite: every pixel of the green one becomes clear.
    create += SetGlobal("k", Invoke("surface_create", {Num(8), Num(8)}));
    create += FillSurface(Global("k"), 8, 8, 4278190080.0);  // opaque black
    create += SetGlobal("black", Invoke("sprite_create_from_surface",
                                        {Global("k"), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0), Num(0), Num(0)}));
    create += Drop(Invoke("sprite_set_alpha_from_sprite", {Global("c"), Global("black")}));
    create += Drop(Invoke("sprite_save", {Global("c"), Num(0), Str("out/clear.png")}));
    create += games::TryShowMessage("alpha", Drop(Invoke("sprite_set_alpha_from_sprite", {Num(0), Global("black")})));

    // A copy of a sprite whose page holds it at half scale saves its 16-pixel bitmap as it is; its
    // strip is the sprite's size, the bitmap clipped into it.
    create += SetGlobal("h", Invoke("sprite_duplicate", {Num(1)}));
    create += Drop(Invoke("sprite_save", {Global("h"), Num(0), Str("out/half.png")}));
    create += Drop(Invoke("sprite_save_strip", {Global("h"), Str("out/halfstrip.png")}));
    // The instance shows a dot sprite: its automatic box is the opaque block.
    create += SetGlobal("b", Invoke("sprite_add", {Str("dot.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    create += SetBuiltin("sprite_index", Global("b"));
    create += Show(Builtin("bbox_right"));
    // A mask in full-image mode changes the sprite's box but tells no instance.
    create += Drop(Invoke("sprite_collision_mask",
                          {Global("b"), Num(0), Num(1), Num(0), Num(0), Num(0), Num(0), Num(1), Num(0)}));
    create += ShowCall("sprite_get_bbox_right", {Global("b")});
    create += Show(Builtin("bbox_right"));
    // A manual box outside manual mode changes nothing in the sprite, yet the instance is told.
    create += Drop(Invoke("sprite_set_bbox", {Global("b"), Num(1), Num(1), Num(2), Num(2)}));
    create += ShowCall("sprite_get_bbox_right", {Global("b")});
    create += Show(Builtin("bbox_right"));
    // Mode 3 is no mode.
    create += Drop(Invoke("sprite_set_bbox_mode", {Global("b"), Num(3)}));
    create += ShowCall("sprite_get_bbox_mode", {Global("b")});
    // Kind 1: the box decides, so a transparent corner collides; kind 0: the pixels decide.
    create += ShowCall("position_meeting", {Num(1), Num(1), Num(0)});
    create += Drop(Invoke("sprite_collision_mask",
                          {Global("b"), Num(0), Num(1), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}));
    create += ShowCall("position_meeting", {Num(1), Num(1), Num(0)});
    create += ShowCall("position_meeting", {Num(7), Num(7), Num(0)});
    // A new origin moves the instance's box.
    create += Drop(Invoke("sprite_set_offset", {Global("b"), Num(4), Num(5)}));
    create += ShowCall("sprite_get_xoffset", {Global("b")});
    create += Show(Builtin("bbox_left"));
    kit::Package game = kit::SingleRoomGame(games::WithLabelOffsets(create + games::EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    const auto entries = kit::AddSpriteFrames(game, 16, 16, 1, {0xFF0000FFu});
    const auto half = kit::AddSpriteFrames(game, 16, 16, 1, {0xFFFF0000u});
    game.pageEntries[size_t(half[0])] = {0, 0, 16, 16, 0, 0, 32, 32, 32, 32, game.pageEntries[size_t(half[0])].page};
    kit::AddSprites(game, {{.name = "spr_package", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                            .frames = entries},
                           {.name = "spr_half", .frames = half}});
    games::RunOptions options;
    options.saveDir = games::FreshDir("save");
    options.prepare = [](const std::string& bundle) { kit::WriteSideFile(bundle, "games/dot.png", Png(DotPixels(), 16, 16)); };
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {
        "2", "0",           // the empty sprite from no surface
        "1", "8", "3",      // the sprite from the surface
        "caught package", "sprite_add_from_surface() requires the destination sprite to have been duplicated",
        "2", "16",          // the copy took a frame, resized to its size
        "caught alpha", "sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated",
        "10",               // the dot's box (instance boxes end one past the last pixel)
        "15", "10",         // the sprite's box changed, the instance was not told
        "15", "16",         // unchanged sprite, told instance
        "1",
        "1", "0", "1",      // box only, then pixels
        "4", "-4",
        "###game_end###0"})) << run.output;
    const fs::path out = fs::path(options.saveDir) / "out";
    const kit::PngFile first = kit::ReadPngFile((out / "p0.png").string());
    const kit::PngFile added = kit::ReadPngFile((out / "p1.png").string());
    ASSERT_TRUE(first.ok && added.ok) << run.output;
    EXPECT_EQ(At(first, 3, 3), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(added.width, 16u);
    EXPECT_EQ(At(added, 15, 15), (Pixel{0, 255, 0, 255}));
    const kit::PngFile halfFrame = kit::ReadPngFile((out / "half.png").string());
    const kit::PngFile halfStrip = kit::ReadPngFile((out / "halfstrip.png").string());
    ASSERT_TRUE(halfFrame.ok && halfStrip.ok) << run.output;
    EXPECT_EQ(halfFrame.width, 16u);
    EXPECT_EQ(At(halfFrame, 15, 15), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(halfStrip.width, 32u);
    EXPECT_EQ(At(halfStrip, 15, 15), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(At(halfStrip, 16, 16), (Pixel{0, 0, 0, 255})) << "past the bitmap the strip keeps its fill";
    const kit::PngFile clear = kit::ReadPngFile((out / "clear.png").string());
    ASSERT_TRUE(clear.ok) << run.output;
    EXPECT_EQ(At(clear, 4, 4), (Pixel{0, 255, 0, 0}));
}

// The game reads four addresses from a bundle file and adds a sprite from each; every answer comes
// as an "Image Loaded" event with the sprite's id. The instance showing the downloaded sprite is
// told of its new frames.
TEST(RuntimeSpritesGame, ImagesFromALoopbackServerArriveWithTheImageLoadedEvent) {
    const std::vector<uint8_t> png = Png(StripPixels(20, 10), 20, 10);
    LoopbackHttpServer server({{"/image.png", {200, std::string(png.begin(), png.end())}},
                               {"/missing.png", {404, std::string(300, 'm')}},
                               {"/junk.png", {200, "this is not an image"}}});
    const std::string closed = "http://127.0.0.1:" + std::to_string(kit::FreePort()) + "/image.png";
    const std::string urls = server.Url("/image.png") + "\n" + server.Url("/missing.png") + "\n" + closed + "\n" +
                             server.Url("/junk.png") + "\n";

    std::string create = SetGlobal("events", Num(0));
    create += SetGlobal("file", Invoke("file_text_open_read", {Str("urls.txt")}));
    for (int i = 0; i < 4; ++i) {
        const std::string name = "s" + std::to_string(i);
        create += SetGlobal("url", Invoke("file_text_read_string", {Global("file")}));
        create += Drop(Invoke("file_text_readln", {Global("file")}));
        create += SetGlobal(name, Invoke("sprite_add", {Global("url"), Num(2), Num(0), Num(0), Num(0), Num(0)}));
        create += Show(Global(name));
    }
    create += Drop(Invoke("file_text_close", {Global("file")}));
    // Until the image arrives the sprite has no frames.
    create += ShowCall("sprite_get_number", {Global("s0")});
    create += ShowCall("sprite_get_name", {Global("s0")});
    create += SetBuiltin("sprite_index", Global("s0"));
    create += Show(Builtin("bbox_right"));
    create += "exit.i";

    auto find = [](const std::string& key) {
        return Invoke("ds_map_find_value", {"push.v builtin.async_load\n", Str(key)});
    };
    std::string loaded = Show(Invoke("string", {games::Array({find("id"), find("http_status"), find("status"),
                                                              Invoke("sprite_get_number", {find("id")})})}));
    loaded += find("id") + Global("s0") + "cmp.v.v eq\nbf other\n" + Show(Builtin("bbox_right")) + "other:\n";
    loaded += SetGlobal("events", Global("events") + Num(1) + "add.v.v\n");
    loaded += Global("events") + Num(4) + "cmp.v.v lt\nbt wait\n" + games::EndGame(0) + "wait:\nexit.i";
    kit::Package game = kit::SingleRoomGame(create);
    game.objects[0].events.push_back({7, 60, game.AddCode("vsl_Object_o_game_Other_60", loaded)});
    games::RunOptions options;
    options.frames = 100000000;
    options.fast = false;
    options.timeoutSeconds = 60;
    options.prepare = [&](const std::string& bundle) {
        kit::WriteSideFile(bundle, "games/urls.txt", std::vector<uint8_t>(urls.begin(), urls.end()));
    };
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"0", "1", "2", "3", "0", "__newsprite0", "1", "###game_end###0"})) << run.output;
    EXPECT_TRUE(run.Has("[ 0,200,0,2 ]")) << run.output;
    EXPECT_TRUE(run.Has("10")) << "the instance's box follows the new 10-pixel frames\n" << run.output;
    EXPECT_TRUE(run.Has("[ 1,404,0,0 ]")) << "a body arrived, but no image" << run.output;
    EXPECT_TRUE(run.Has("[ 2,0,-1,0 ]")) << "nothing arrived" << run.output;
    EXPECT_TRUE(run.Has("[ 3,200,0,0 ]")) << run.output;
    EXPECT_TRUE(run.Has("Failed to decode data in Sprite_Add " + server.Url("/junk.png"))) << run.output;
}

}  // namespace

}  // namespace RuntimeSprites_game
