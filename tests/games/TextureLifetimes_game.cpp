// Textures in real runs, read back from the screenshot pixel by pixel: what was drawn before its
// texture was freed in the same event keeps its pixels (sprite_delete, sprite_merge, font_delete);
// the frames of sprites made at run time texture primitives; draw_texture_flush spares the surface
// being drawn into; text measured past the int range saturates; a texture page that failed to load
// is reported once and draws nothing; an external page draws the fallback until it has loaded; the
// cursor sprite follows the mouse.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "games/GameExpr.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace TextureLifetimes_game {

namespace {

using namespace gamecode;
using games::InputScript;
using games::Rgba;

constexpr int32_t kDraw = 8, kStep = 3, kCreate = 0;
constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Frame colours (0xAABBGGRR) of the package's sprites: 0 red, 1 green, 2 blue.
constexpr uint32_t kRedPixel = 0xFF0000FFu, kGreenPixel = 0xFF00FF00u, kBluePixel = 0xFFFF0000u;
enum { kRedSprite, kGreenSprite, kBlueSprite };
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

::testing::AssertionResult Near(const kit::PngFile& image, int x, int y, Rgba want) {
    const Rgba got = games::PixelAt(image, x, y);
    if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3 &&
        got.a == want.a)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got << " not " << want;
}

long CountPrefix(const games::GameResult& run, const std::string& prefix) {
    return std::count_if(run.lines.begin(), run.lines.end(),
                         [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
}

std::vector<uint8_t> SolidPng(int w, int h, uint32_t abgr) { return kit::PngImage(kit::SolidPixels(w, h, abgr).data(), w, h); }

// A 64 x 48 layered room (cleared to its colour) with one instance of o_draw, which runs `create`
// once, `draw` in every Draw event and ends the game in the step of frame `frames`; three 16 x 16
// package sprites, red, green and blue, on page 0.
kit::Package DrawGame(const std::string& create, const std::string& draw, int frames = 3, int32_t colour = 0) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const auto frames3 = kit::AddSpriteFrames(p, 16, 16, 3, {kRedPixel, kGreenPixel, kBluePixel});
    std::vector<kit::SpriteDef> sprites;
    const char* names[] = {"spr_red", "spr_green", "spr_blue"};
    for (int i = 0; i < 3; ++i)
        sprites.push_back({.name = names[i], .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                           .frames = {frames3[size_t(i)]}});
    kit::AddSprites(p, sprites);
    kit::ObjectDef o{.name = "o_draw"};
    const std::string count = SetGlobal("frame", Add(Global("frame"), Num(1)));
    const std::string end = Global("frame") + "push.d " + std::to_string(frames) + "\ncmp.d.v lt\nbt go\n" +
                            games::EndGame(0) + "go:\n";
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_draw_Create_0", SetGlobal("frame", Num(0)) + create + "exit.i")},
                {kStep, 0, p.AddCode("vsl_Object_o_draw_Step_0", count + end + "exit.i")},
                {kDraw, 0, p.AddCode("vsl_Object_o_draw_Draw_0", draw + "exit.i")}};
    p.objects = {o};
    kit::RoomDef room{.name = "r_draw", .width = 64, .height = 48, .colour = colour, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    return p;
}

// Each frame a copy of the red sprite is drawn and deleted, a copy of the green one drawn and then
// merged with the blue one (its frames made again) and drawn once more, and a font file's "o" drawn
// in red and the font deleted, all in the same Draw event.
TEST(TextureLifetimesGame, WhatWasDrawnBeforeItsTextureWasFreedInTheSameEventKeepsItsPixels) {
    std::string draw;
    draw += SetGlobal("d", Call("sprite_duplicate", {Num(kRedSprite)}));
    draw += Do("draw_sprite", {Global("d"), Num(0), Num(0), Num(0)});
    draw += Do("sprite_delete", {Global("d")});
    draw += SetGlobal("m", Call("sprite_duplicate", {Num(kGreenSprite)}));
    draw += Do("draw_sprite", {Global("m"), Num(0), Num(16), Num(0)});
    draw += SetGlobal("b", Call("sprite_duplicate", {Num(kBlueSprite)}));
    draw += Do("sprite_merge", {Global("m"), Global("b")});
    draw += Do("sprite_delete", {Global("b")});
    draw += Do("draw_sprite", {Global("m"), Num(1), Num(32), Num(0)});
    draw += Do("sprite_delete", {Global("m")});
    draw += SetGlobal("f", Call("font_add", {Str("DejaVuSans.ttf"), Num(24), Num(0), Num(0), Num(32), Num(127)}));
    draw += Do("draw_set_font", {Global("f")});
    draw += Do("draw_set_colour", {Num(255)});
    draw += Do("draw_text", {Num(4), Num(16), Str("o")});
    draw += Do("font_delete", {Global("f")});
    draw += Do("draw_set_colour", {Num(16777215)});
    kit::Package p = DrawGame("", draw);
    games::RunOptions options;
    options.prepare = [](const std::string& bundle) {
        std::filesystem::copy_file(kFace, std::filesystem::path(bundle) / "games" / "dejavusans.ttf");
    };
    const auto& [run, image] = games::RunScreenshot(p, "64x48", options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 8, 8, kRed));
    EXPECT_TRUE(Near(image, 24, 8, kGreen));
    EXPECT_TRUE(Near(image, 40, 8, kBlue));
    // The glyph's ink is red; the hole of the "o" inside its box stays black (a freed glyph sheet
    // drew the whole box).
    int left = 64, right = -1, top = 48, bottom = -1;
    for (int y = 16; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (games::PixelAt(image, x, y).r > 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left) << "no text drawn";
    EXPECT_LT(right - left, 20);
    EXPECT_LT(games::PixelAt(image, (left + right) / 2, (top + bottom) / 2).r, 64)
        << "box " << left << "," << top << " - " << right << "," << bottom;
}

// A copy of the red sprite drawn and then given the blue one's brightness as its alpha in the same
// event, after draw_texture_flush released its texture: what was drawn first stays fully red.
TEST(TextureLifetimesGame, WhatWasDrawnBeforeItsAlphaChangedKeepsItsPixels) {
    std::string draw = Do("draw_texture_flush");
    draw += SetGlobal("d", Call("sprite_duplicate", {Num(kRedSprite)}));
    draw += SetGlobal("b", Call("sprite_duplicate", {Num(kBlueSprite)}));
    draw += Do("draw_texture_flush");
    draw += Do("draw_sprite", {Global("d"), Num(0), Num(0), Num(0)});
    draw += Do("sprite_set_alpha_from_sprite", {Global("d"), Global("b")});
    draw += Do("draw_sprite", {Global("d"), Num(0), Num(16), Num(0)});
    draw += Do("sprite_delete", {Global("d")});
    draw += Do("sprite_delete", {Global("b")});
    kit::Package p = DrawGame("", draw);
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 8, 8, kRed));
    // A third of full brightness as alpha, over black.
    EXPECT_TRUE(Near(image, 24, 8, {85, 0, 0, 255}));
}

// A textured primitive takes the texture of a frame of a sprite loaded from a file and of its copy.
TEST(TextureLifetimesGame, FramesOfSpritesMadeAtRunTimeTexturePrimitives) {
    const std::string create = SetGlobal("s", Call("sprite_add", {Str("red.png"), Num(1), Num(0), Num(0), Num(0), Num(0)})) +
                               SetGlobal("c", Call("sprite_duplicate", {Global("s")}));
    auto quad = [](const std::string& sprite, int x) {
        std::string code = Do("draw_primitive_begin_texture", {Num(4), Call("sprite_get_texture", {sprite, Num(0)})});
        const int corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners)
            code += Do("draw_vertex_texture", {Num(x + 16 * c[0]), Num(16 * c[1]), Num(c[0]), Num(c[1])});
        return code + Do("draw_primitive_end");
    };
    kit::Package p = DrawGame(create, quad(Global("s"), 0) + quad(Global("c"), 32));
    games::RunOptions options;
    options.prepare = [](const std::string& bundle) { kit::WriteSideFile(bundle, "games/red.png", SolidPng(16, 16, kRedPixel)); };
    const auto& [run, image] = games::RunScreenshot(p, "64x48", options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("Illegal texture supplied.")) << run.output;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 8, 8, kRed));
    EXPECT_TRUE(Near(image, 40, 8, kRed));
    EXPECT_TRUE(Near(image, 24, 8, {0, 0, 0, 255}));
}

// draw_texture_flush while a surface is the target: drawing goes on into that surface, and the
// package sprite drawn after it is made again from its pixels.
TEST(TextureLifetimesGame, DrawTextureFlushKeepsTheSurfaceBeingDrawnInto) {
    std::string create = SetGlobal("s", Call("surface_create", {Num(32), Num(16)}));
    create += Do("surface_set_target", {Global("s")});
    create += Do("draw_clear", {Num(255)});
    create += Do("draw_texture_flush");
    create += Do("draw_clear", {Num(65280)});
    create += Do("draw_sprite", {Num(kBlueSprite), Num(0), Num(16), Num(0)});
    create += Do("surface_reset_target");
    create += ShowString(Call("surface_getpixel", {Global("s"), Num(2), Num(2)}));
    create += ShowString(Call("surface_getpixel", {Global("s"), Num(20), Num(2)}));
    kit::Package p = DrawGame(create, Do("draw_surface", {Global("s"), Num(0), Num(0)}));
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"65280", "16711680"})) << run.output;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 4, 4, kGreen));
    EXPECT_TRUE(Near(image, 20, 4, kBlue));
}

// draw_texture_flush while the surface is not a target: its pixels live only on the GPU, so it keeps
// them, and a package sprite drawn after the flush is made again from its pixels.
TEST(TextureLifetimesGame, DrawTextureFlushKeepsTheSurfacesItIsNotDrawingInto) {
    std::string create = SetGlobal("s", Call("surface_create", {Num(16), Num(16)}));
    create += Do("surface_set_target", {Global("s")});
    create += Do("draw_clear", {Num(255)});
    create += Do("surface_reset_target");
    std::string draw = Do("draw_texture_flush");
    draw += Do("draw_surface", {Global("s"), Num(0), Num(0)});
    draw += Do("draw_sprite", {Num(kBlueSprite), Num(0), Num(32), Num(0)});
    draw += ShowString(Call("surface_getpixel", {Global("s"), Num(8), Num(8)}));
    kit::Package p = DrawGame(create, draw);
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"255", "255", "255"})) << run.output;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 8, 8, kRed));
    EXPECT_TRUE(Near(image, 40, 8, kBlue));
}

// A sprite font's separation past 16 bits is kept, and widths past the int range saturate, for
// string_width and for the gradient of draw_text_colour (the sanitizer build stops on an overflow).
TEST(TextureLifetimesGame, TextWiderThanTheIntRangeSaturates) {
    std::string create = SetGlobal("f", Call("font_add_sprite", {Num(kRedSprite), Num(65), Num(0), Num(40000)}));
    create += Do("draw_set_font", {Global("f")});
    create += ShowString(Call("string_width", {Str("AA")}));
    create += SetGlobal("g", Call("font_add_sprite", {Num(kRedSprite), Num(65), Num(0), Num(32000)}));
    create += Do("draw_set_font", {Global("g")});
    create += SetGlobal("long", Call("string_repeat", {Str("A"), Num(70000)}));
    create += ShowString(Call("string_width", {Global("long")}));
    create += ShowString(Call("string_width_ext", {Global("long"), Num(-1), Num(-1)}));
    create += Do("draw_text_colour", {Num(0), Num(0), Global("long"), Num(255), Num(255), Num(65280), Num(65280), Num(1)});
    create += Show(Str("drawn"));
    kit::Package p = DrawGame(create, "");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"80032", "2147483647", "2147483647", "drawn"})) << run.output << run.errors;
}

// ---- texture pages that fail ----------------------------------------------------------------------

// The blue sprite's frame is on page 1, loaded from "tex/ext_0.pzt" when first drawn (a group that
// loads page by page); `image` given makes page 1 a package page of those bytes instead. The room
// is cleared to grey; the fallback, when asked for, is the green sprite's frame.
kit::Package ExternalPageGame(const std::string& draw, bool fallback, const std::vector<uint8_t>& image = {}) {
    kit::Package p = DrawGame("", draw, 5, 0x808080);
    kit::TextureDef page{image, 0, 0, 16, 16, 0};
    p.textures.push_back(page);
    p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 1});
    // The blue sprite's frame entry is entry 2: it moves to the new page, whose whole image it is.
    p.pageEntries[2].page = 1;
    p.pageEntries[2].x = 0;
    if (image.empty()) p.textureGroups = {{"Default", "", "", 0, {0}, {}, {}, {}}, {"ext", "tex", ".pzt", 2, {1}, {}, {}, {}}};
    if (fallback) p.embeddedImages = {{"fallbacktexture", 1}};
    return p;
}

constexpr Rgba kGrey{128, 128, 128, 255};

// Missing, not an image, an image that does not decode, and a package page of no known kind: each
// is reported once over five frames, and the sprite draws nothing over the grey room (no fallback).
TEST(TextureLifetimesGame, AFailedPageIsReportedOnceAndDrawsNothing) {
    std::vector<uint8_t> png = SolidPng(16, 16, kBluePixel);
    std::vector<uint8_t> broken(png.begin(), png.begin() + 40);
    broken.resize(png.size(), 0x5A);
    const std::vector<uint8_t> junk(64, 0x5A);
    const struct {
        const char* what;
        std::vector<uint8_t> file;  // empty: none
        std::vector<uint8_t> package;
        const char* message;
    } cases[] = {
        {"missing file", {}, {}, "Unable to open file"},
        {"not an image", junk, {}, "Loaded texture - tex/ext_0.pzt"},
        {"broken PNG", broken, {}, "ReadPNG :: a PNG error occured"},
        {"package page of no known kind", {}, junk, "FAILED: Unknown texture format. 5a5a5a5a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p = ExternalPageGame(Do("draw_sprite", {Num(kBlueSprite), Num(0), Num(8), Num(8)}), false, c.package);
        games::RunOptions options;
        const std::vector<uint8_t> file = c.file;
        options.prepare = [file](const std::string& bundle) {
            if (!file.empty()) kit::WriteSideFile(bundle, "games/tex/ext_0.pzt", file);
        };
        const auto& [run, image] = games::RunScreenshot(p, "64x48", options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_EQ(CountPrefix(run, c.message), 1) << run.output;
        ASSERT_TRUE(image.ok) << run.output << run.errors;
        EXPECT_TRUE(Near(image, 16, 16, kGrey));
        EXPECT_TRUE(Near(image, 4, 4, kGrey));
    }
}

// An external page draws the fallback texture while it loads, then its own image: each frame the
// sprite is drawn into a surface whose pixel is printed. The fallback is drawn with the page's own
// texture coordinates, so the whole of page 0 (red, green, blue) is squeezed into the frame: green
// in the middle.
TEST(TextureLifetimesGame, AnExternalPageDrawsTheFallbackUntilItsImageHasLoaded) {
    std::string draw = SetGlobal("s", Call("surface_create", {Num(16), Num(16)}));
    draw += Do("surface_set_target", {Global("s")});
    draw += Do("draw_clear_alpha", {Num(0), Num(0)});
    draw += Do("draw_sprite", {Num(kBlueSprite), Num(0), Num(0), Num(0)});
    draw += Do("surface_reset_target");
    draw += Show(Add(Str("pixel "), Call("string", {Call("surface_getpixel", {Global("s"), Num(8), Num(8)})})));
    draw += Do("surface_free", {Global("s")});
    draw += Do("draw_sprite", {Num(kBlueSprite), Num(0), Num(8), Num(8)});
    kit::Package p = ExternalPageGame(draw, true);
    games::RunOptions options;
    options.prepare = [](const std::string& bundle) {
        kit::WriteSideFile(bundle, "games/tex/ext_0.pzt", SolidPng(16, 16, kBluePixel));
    };
    const auto& [run, image] = games::RunScreenshot(p, "64x48", options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_GE(CountPrefix(run, "pixel "), 3) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"pixel 65280", "pixel 16711680"})) << run.output;
    // Never the fallback again once the image is there.
    const auto first = std::find(run.lines.begin(), run.lines.end(), "pixel 16711680");
    EXPECT_EQ(std::count(first, run.lines.end(), "pixel 65280"), 0) << run.output;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 16, 16, kBlue));
    EXPECT_TRUE(Near(image, 4, 4, kGrey));
}

// ---- the cursor ----------------------------------------------------------------------------------

// The cursor sprite is drawn where the input script moved the mouse, not at the window's corner.
TEST(TextureLifetimesGame, TheCursorSpriteIsDrawnAtTheMouse) {
    const InputScript input("0 mouse down 40 30\n");
    kit::Package p = DrawGame("push.d 0\nconv.d.v\npop.v.v builtin.cursor_sprite\n", "");
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 41, 31, kRed));
    EXPECT_TRUE(Near(image, 55, 45, kRed));
    EXPECT_TRUE(Near(image, 39, 29, {0, 0, 0, 255}));
    EXPECT_TRUE(Near(image, 2, 2, {0, 0, 0, 255}));
}

// The mouse maps to the room through the letter-box only while the application surface is drawn
// to the window. The 64 x 48 room is drawn through the surface at 128 x 96 in the middle of a
// 256 x 96 display (the aspect ratio kept), where the mouse at (96, 48) is at (16, 24) in the room;
// once the Draw event has turned the surface off, the room covers the whole display and the same
// mouse is a quarter across it, at (24, 24).
TEST(TextureLifetimesGame, TheMouseIsLetterBoxedOnlyWhileTheApplicationSurfaceIsShown) {
    for (bool turnedOff : {false, true}) {
        SCOPED_TRACE(turnedOff ? "surface turned off" : "surface kept");
        const InputScript input("0 mouse down 96 48\n");
        std::string draw = ShowString("push.v builtin.mouse_x\n") + ShowString("push.v builtin.mouse_y\n");
        if (turnedOff) draw += Do("application_surface_enable", {Num(0)});
        kit::Package p = DrawGame("", draw);
        p.gen8.windowWidth = 64;
        p.gen8.windowHeight = 48;
        p.gen8.windowFlags |= 16;
        const auto& [run, image] = games::RunScreenshot(p, "256x96");
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        if (turnedOff) {
            EXPECT_TRUE(games::LinesInOrder(run, {"16", "24", "24", "24", "24", "24"})) << run.output;
        } else {
            EXPECT_TRUE(games::LinesInOrder(run, {"16", "24", "16", "24", "16", "24"})) << run.output;
        }
    }
}

}  // namespace

}  // namespace TextureLifetimes_game
