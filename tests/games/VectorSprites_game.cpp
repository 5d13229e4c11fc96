// Vector sprites in real runs, read back from the screenshot: a package sprite's solid square, a
// clipping mask that lets a shape show only where it covers and is popped before a deeper object,
// a colour transform, a linear gradient, a ".pzs" file added with sprite_add, a mesh past the
// vertex limit reported and skipped, corrupt vector data refused at load naming the sprite,
// embedded bitmaps held in all to what the file's size can describe, and the vector sprites of a
// package sharing one budget for their embedded bitmaps.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"
#include "kit/VectorWriter.h"

namespace VectorSprites_game {

namespace {

using namespace gamecode;
using games::Rgba;

constexpr int32_t kDraw = 8, kStep = 3, kCreate = 0;
constexpr uint32_t kRedFill = 0xFF0000FFu, kGreenFill = 0xFF00FF00u, kBlueFill = 0xFFFF0000u;

::testing::AssertionResult Near(const kit::PngFile& image, int x, int y, Rgba want, int tolerance = 3) {
    const Rgba got = games::PixelAt(image, x, y);
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got << " not " << want;
}

kit::VectorItemDef Square(float side, uint32_t colour, int32_t id) {
    kit::VectorItemDef item;
    item.id = id;
    kit::VectorSubShapeDef sub;
    kit::VectorFillDef fill;
    fill.colour = colour;
    sub.fills.push_back(fill);
    sub.meshes.push_back(kit::SquareMesh(0, 0, side));
    item.subShapes.push_back(sub);
    return item;
}

kit::VectorObjectDef Placed(int32_t item, int32_t depth, float x = 0, int32_t clip = 0) {
    kit::VectorObjectDef o;
    o.item = item;
    o.depth = depth;
    o.clipDepth = clip;
    o.matrix[2] = x * 20;
    return o;
}

kit::VectorDataDef OneFrame(std::vector<kit::VectorItemDef> items, std::vector<kit::VectorObjectDef> objects,
                            float side, int32_t version = 6) {
    kit::VectorDataDef d;
    d.version = version;
    d.items = std::move(items);
    d.bounds[1] = d.bounds[3] = side * 20;
    kit::VectorFrameDef f;
    f.bounds[1] = f.bounds[3] = side * 20;
    f.objects = std::move(objects);
    d.frames.push_back(f);
    return d;
}

kit::SpriteDef VectorSprite(const std::string& name, const kit::VectorDataDef& data) {
    kit::SpriteDef s{.name = name, .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15};
    s.extended = true;
    s.type = kit::kSpriteVector;
    s.vector.version = data.version.value_or(4);
    s.vector.data = kit::WriteVectorData(data);
    return s;
}

// One object draws `draw` each frame and ends the game in the step of the third frame.
kit::Package VectorGame(std::vector<kit::SpriteDef> sprites, const std::string& create, const std::string& draw) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::AddSprites(p, std::move(sprites));
    kit::ObjectDef o{.name = "o_draw"};
    const std::string count = SetGlobal("frame", Add(Global("frame"), Num(1)));
    const std::string end = Global("frame") + "push.d 3\ncmp.d.v lt\nbt go\n" + games::EndGame(0) + "go:\n";
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_draw_Create_0", SetGlobal("frame", Num(0)) + create + "exit.i")},
                {kStep, 0, p.AddCode("vsl_Object_o_draw_Step_0", count + end + "exit.i")},
                {kDraw, 0, p.AddCode("vsl_Object_o_draw_Draw_0", draw + "exit.i")}};
    p.objects = {o};
    kit::RoomDef room{.name = "r_draw", .width = 96, .height = 64};
    room.flags |= kit::kRoomLayered;
    room.instances = {{.object = 0, .id = 100001}};
    room.layers.push_back({.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}});
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    return p;
}

std::string DrawAt(const std::string& sprite, int x, int y) { return Do("draw_sprite", {sprite, Num(0), Num(x), Num(y)}); }

TEST(VectorSpritesGame, MeshesMasksColourTransformsGradientsAndFilesDraw) {
    // 0: a red 16-pixel square. 1: the mask scenario (8-pixel mask at depth 3 clipping to 5, a green
    // 16-pixel square at depth 4 under it, a blue 8-pixel square at depth 6 placed 16 pixels right).
    // 2: red with multiply (128, 256, 256, 256) and add (10, 0, 0, 0). 3: a linear red-to-blue
    // gradient across 32 pixels.
    const auto red = OneFrame({Square(16, kRedFill, 1)}, {Placed(0, 1)}, 16);
    const auto masked = OneFrame({Square(8, kRedFill, 1), Square(16, kGreenFill, 2), Square(8, kBlueFill, 3)},
                                 {Placed(0, 3, 0, 5), Placed(1, 4), Placed(2, 6, 16)}, 24);
    kit::VectorObjectDef tinted = Placed(0, 1);
    tinted.multiply[0] = 128;
    tinted.add[0] = 10;
    const auto transformed = OneFrame({Square(16, kRedFill, 1)}, {tinted}, 16);
    kit::VectorItemDef ramp = Square(32, 0, 1);
    kit::VectorFillDef gradient;
    gradient.kind = kit::kFillGradient;
    gradient.records = {{0, kRedFill}, {255, kBlueFill}};
    gradient.matrix[0] = 32768.0f / (32 * 20);  // x across the square -> -16384 .. 16384
    gradient.matrix[2] = -16384.0f;
    ramp.subShapes[0].fills[0] = gradient;
    const auto gradientData = OneFrame({ramp}, {Placed(0, 1)}, 32);

    // 4: a sprite whose one mesh has 65,537 vertices: reported, skipped; a red square beside it draws.
    kit::VectorItemDef huge = Square(16, kGreenFill, 1);
    huge.subShapes[0].meshes[0].vertices.resize(65537 * 2, 0.0f);
    const auto tooMany = OneFrame({huge, Square(4, kRedFill, 2)}, {Placed(0, 1), Placed(1, 2)}, 16);

    const auto file = OneFrame({Square(8, kGreenFill, 1)}, {Placed(0, 1)}, 8, 4);
    const std::string create = SetGlobal("pzs", Call("sprite_add", {Str("shape.pzs"), Num(1), Num(0), Num(0), Num(3), Num(2)})) +
                               Show(Call("sprite_get_width", {Global("pzs")})) +
                               Show(Call("sprite_get_bbox_right", {Global("pzs")})) +
                               Show(Call("sprite_get_xoffset", {Global("pzs")})) +
                               Show(Call("sprite_get_bbox_mode", {Global("pzs")})) +
                               Show(Call("sprite_add", {Str("missing.pzs"), Num(1), Num(0), Num(0), Num(0), Num(0)}));
    const std::string draw = DrawAt(Num(0), 0, 0) + DrawAt(Num(1), 0, 20) + DrawAt(Num(2), 40, 0) +
                             DrawAt(Num(3), 60, 0) + DrawAt(Num(4), 60, 40) + DrawAt(Global("pzs"), 40, 40);
    kit::Package p = VectorGame({VectorSprite("spr_red", red), VectorSprite("spr_masked", masked),
                                 VectorSprite("spr_tinted", transformed), VectorSprite("spr_ramp", gradientData),
                                 VectorSprite("spr_huge", tooMany)},
                                create, draw);
    games::RunOptions options;
    const std::vector<uint8_t> fileBytes = kit::WriteVectorData(file);
    options.prepare = [&](const std::string& bundle) { kit::WriteSideFile(bundle, "games/shape.pzs", fileBytes); };
    const auto& [run, image] = games::RunScreenshot(p, "96x64", options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    const Rgba black{0, 0, 0, 255};
    // The package square.
    EXPECT_TRUE(Near(image, 2, 2, {255, 0, 0, 255}));
    EXPECT_TRUE(Near(image, 14, 14, {255, 0, 0, 255}));
    EXPECT_TRUE(Near(image, 18, 2, black));
    // The mask: green only inside its 8 pixels, never the mask itself; blue after the pop.
    EXPECT_TRUE(Near(image, 3, 23, {0, 255, 0, 255}));
    EXPECT_TRUE(Near(image, 12, 23, black));
    EXPECT_TRUE(Near(image, 3, 32, black));
    EXPECT_TRUE(Near(image, 20, 23, {0, 0, 255, 255}));
    // The colour transform: 255 -> 137.
    EXPECT_TRUE(Near(image, 48, 8, {137, 0, 0, 255}, 1));
    // The gradient: red at its left end, blue at its right, a blend between.
    const Rgba left = games::PixelAt(image, 61, 8), right = games::PixelAt(image, 90, 8), mid = games::PixelAt(image, 76, 8);
    EXPECT_GT(left.r, 200) << left;
    EXPECT_GT(right.b, 200) << right;
    EXPECT_TRUE(mid.r > 80 && mid.r < 180 && mid.b > 80 && mid.b < 180) << mid;
    // The mesh past the limit is skipped; the square beside it draws.
    EXPECT_TRUE(Near(image, 61, 41, {255, 0, 0, 255}));
    EXPECT_TRUE(Near(image, 70, 50, black));
    // The ".pzs" file: 8 pixels wide, its box the timeline's, its origin the one given (3, 2), box
    // mode automatic; drawn in green from (37, 38).
    EXPECT_TRUE(Near(image, 38, 39, {0, 255, 0, 255}));
    EXPECT_TRUE(Near(image, 44, 45, {0, 255, 0, 255}));
    EXPECT_TRUE(Near(image, 46, 44, black));
    EXPECT_TRUE(Near(image, 36, 44, black));
    EXPECT_TRUE(games::LinesInOrder(run, {"8", "8", "3", "0", "-1"}));
    EXPECT_TRUE(run.Has("SWF subshape has too many verts!!")) << run.output;
}

TEST(VectorSpritesGame, CorruptVectorDataFailsTheLoadNamingTheSprite) {
    auto bad = OneFrame({Square(16, kRedFill, 1)}, {Placed(0, 1)}, 16);
    bad.items[0].subShapes[0].meshes[0].triangles[2] = 9;  // past the square's 4 vertices
    kit::Package p = VectorGame({VectorSprite("spr_broken", bad)}, "", "");
    const games::GameResult run = games::RunGame(p);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.OutputContains("spr_broken")) << run.output << run.errors;
    EXPECT_TRUE(run.OutputContains("triangle index 9 is past 4")) << run.output << run.errors;
}

// A ".pzs" file (version 6) carrying two embedded PNG bitmaps, added from the game's files: each is
// decoded into a buffer of its own (the PNG reader's shared slot, which the texture pages decoded
// later use too, is left alone) and the sprite loads and draws.
TEST(VectorSpritesGame, AFileWithEmbeddedPngBitmapsLoadsSafely) {
    auto data = OneFrame({Square(8, kGreenFill, 1)}, {Placed(0, 1)}, 8, 6);
    const std::vector<uint8_t> red = kit::SolidPixels(2, 2, 0xFF0000FFu), blue = kit::SolidPixels(4, 4, 0xFFFF0000u);
    for (int32_t i = 0; i < 2; ++i) {
        kit::VectorItemDef bitmap;
        bitmap.kind = kit::kItemBitmap;
        bitmap.id = 10 + i;
        bitmap.format = 3;
        bitmap.colourData = i == 0 ? kit::PngImage(red.data(), 2, 2) : kit::PngImage(blue.data(), 4, 4);
        data.items.push_back(bitmap);
    }
    const std::string create =
        SetGlobal("pzs", Call("sprite_add", {Str("pictures.pzs"), Num(1), Num(0), Num(0), Num(0), Num(0)})) +
        Show(Call("sprite_get_width", {Global("pzs")})) + Show(Str("added"));
    kit::Package p = VectorGame({}, create, DrawAt(Global("pzs"), 0, 0));
    games::RunOptions options;
    const std::vector<uint8_t> fileBytes = kit::WriteVectorData(data);
    options.prepare = [&](const std::string& bundle) { kit::WriteSideFile(bundle, "games/pictures.pzs", fileBytes); };
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"8", "added"})) << run.output << run.errors;
}

// A GIF of one pixel on a logical screen of side x side pixels (35 bytes): decoding it makes the
// whole screen.
std::vector<uint8_t> OnePixelOnAScreen(int32_t side) {
    const auto lo = [](int32_t v) { return uint8_t(v & 0xFF); };
    const auto hi = [](int32_t v) { return uint8_t((v >> 8) & 0xFF); };
    return {'G', 'I', 'F', '8', '9', 'a', lo(side), hi(side), lo(side), hi(side), 0x80, 0, 0,
            0xFF, 0, 0, 0, 0, 0xFF,                     // two colours: red, blue
            0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,            // a 1 x 1 frame at (0, 0)
            2, 2, 0x44, 0x01, 0,                        // clear, index 0, end in 3-bit codes
            0x3B};
}

// The embedded bitmaps of a ".pzs" file may decode to no more in all than its size can describe:
// sixty GIFs of 35 bytes, each claiming a 2048 x 2048 screen, are refused whole with the reason
// (before, they made sixty textures of 16 MB each); one such GIF alone, and sixty on small
// screens, load. The refused file costs no more memory than one screen does.
TEST(VectorSpritesGame, EmbeddedBitmapsTogetherAreBoundedByTheFileSize) {
    struct Case {
        int32_t gifs, side;
        bool loads;
    };
    const Case cases[] = {{1, 2048, true}, {60, 16, true}, {60, 2048, false}};
    long onePeak = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.gifs << " GIFs on " << c.side << " x " << c.side << " screens");
        auto data = OneFrame({Square(8, kGreenFill, 1)}, {Placed(0, 1)}, 8, 6);
        for (int32_t i = 0; i < c.gifs; ++i) {
            kit::VectorItemDef bitmap;
            bitmap.kind = kit::kItemBitmap;
            bitmap.id = 10 + i;
            bitmap.format = 4;
            bitmap.colourData = OnePixelOnAScreen(c.side);
            data.items.push_back(bitmap);
        }
        const std::string create =
            SetGlobal("pzs", Call("sprite_add", {Str("screens.pzs"), Num(1), Num(0), Num(0), Num(0), Num(0)})) +
            Show(Call("sprite_exists", {Global("pzs")})) + Show(Str("added"));
        kit::Package p = VectorGame({}, create, "");
        games::RunOptions options;
        const std::vector<uint8_t> fileBytes = kit::WriteVectorData(data);
        options.prepare = [&](const std::string& bundle) { kit::WriteSideFile(bundle, "games/screens.pzs", fileBytes); };
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {c.loads ? "1" : "0", "added"})) << run.output << run.errors;
        EXPECT_EQ(run.OutputContains("the embedded bitmaps come to more than"), !c.loads) << run.output;
        if (c.gifs == 1) onePeak = run.peakKilobytes;
        if (!c.loads) {
            EXPECT_TRUE(run.OutputContains("CSprite::LoadVectorFile :: screens.pzs: vector data: the embedded bitmaps "
                                           "come to more than"))
                << run.output;
            EXPECT_LT(run.peakKilobytes, onePeak + 128 * 1024) << "one screen's run peaked at " << onePeak << " KB";
        }
    }
}

// The vector sprites of one package share one budget for what their embedded bitmaps decode to: a
// package of a hundred sprites, each a red square with a 35-byte GIF claiming a 2048 x 2048 screen,
// decodes one screen (the image any load is granted whatever its size) and names the other 99 on the
// console, each loading without its bitmap and drawing its square. Before, every sprite had that
// image of its own: a hundred screens of 16 MB, held twice, took gigabytes and most of a minute.
// The load peaks at no more than a run of one such sprite does, plus a margin.
TEST(VectorSpritesGame, APackagesVectorSpritesShareOneBitmapBudget) {
    struct Run {
        long peakKilobytes;
        double seconds;
    };
    const auto load = [](int32_t sprites) {
        std::vector<kit::SpriteDef> defs;
        for (int32_t i = 0; i < sprites; ++i) {
            auto data = OneFrame({Square(8, kRedFill, 1)}, {Placed(0, 1)}, 8, 6);
            kit::VectorItemDef bitmap;
            bitmap.kind = kit::kItemBitmap;
            bitmap.id = 10;
            bitmap.format = 4;
            bitmap.colourData = OnePixelOnAScreen(2048);
            data.items.push_back(bitmap);
            defs.push_back(VectorSprite("spr_screen" + std::to_string(i), data));
        }
        const std::string last = Num(sprites - 1);
        kit::Package p = VectorGame(std::move(defs), Show(Call("sprite_get_width", {last})) + Show(Str("loaded")),
                                    DrawAt(last, 0, 0));
        games::RunOptions options;
        options.timeoutSeconds = 60;
        const auto start = std::chrono::steady_clock::now();
        const auto& [run, image] = games::RunScreenshot(p, "96x64", options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"8", "loaded"})) << run.output << run.errors;
        // Every sprite past the first is named, and keeps its square.
        int32_t refused = 0;
        for (int32_t i = 0; i < sprites; ++i)
            if (run.OutputContains("SPRT sprite \"spr_screen" + std::to_string(i) +
                                   "\": vector data: the embedded bitmaps come to more than"))
                ++refused;
        EXPECT_EQ(refused, sprites - 1) << run.output;
        EXPECT_FALSE(run.OutputContains("spr_screen0\":")) << run.output;
        if (image.ok) {
            EXPECT_TRUE(Near(image, 4, 4, {255, 0, 0, 255}));
        } else {
            ADD_FAILURE() << "no screenshot: " << run.errors;
        }
        return Run{run.peakKilobytes, seconds};
    };
    const Run one = load(1);
    const Run hundred = load(100);
    EXPECT_LT(hundred.peakKilobytes, one.peakKilobytes + 64 * 1024)
        << "one sprite's run peaked at " << one.peakKilobytes << " KB";
    // Loading the other 99 costs their parsing, not their screens (a screen took a second or more).
    EXPECT_LT(hundred.seconds, one.seconds + 20) << "one sprite's run took " << one.seconds << " s";
    RecordProperty("one_sprite_peak_kb", std::to_string(one.peakKilobytes));
    RecordProperty("hundred_sprites_peak_kb", std::to_string(hundred.peakKilobytes));
}

}  // namespace

}  // namespace VectorSprites_game
