// Drawing paths in real runs, read back from the screenshot pixel by pixel: texture filtering and
// repeating, a port larger than its view, the application surface stretched and letter-boxed on a
// larger display, a view drawing into a surface, a tiled background scrolling with its layer, and
// layer elements brought back by game_load.
#include <cstdlib>

#include "games/GameExpr.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace DrawPaths_game {

namespace {

using namespace gamecode;
using games::Rgba;

constexpr int32_t kDraw = 8, kStep = 3, kCreate = 0, kDrawGui = 64;
constexpr uint32_t kViews = 1;
constexpr uint32_t kRedPixel = 0xFF0000FFu, kGreenPixel = 0xFF00FF00u, kBluePixel = 0xFFFF0000u;
enum { kRedSprite, kGreenSprite, kBlueSprite, kPairSprite, kHalvesSprite };
constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

::testing::AssertionResult Near(const kit::PngFile& image, int x, int y, Rgba want) {
    const Rgba got = games::PixelAt(image, x, y);
    if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3 &&
        got.a == want.a)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got << " not " << want;
}

// Sprites: 16 x 16 red, green and blue on page 0; a 2 x 1 red-blue pair on page 1 (a power of two
// wide, so it can repeat); a 16 x 16 sprite red in its left half and blue in its right on page 2.
// One object, o_draw, runs `create`, `draw` in its Draw event, `gui` in Draw GUI, and ends the game
// in the step of frame `frames`; it sits on layer "inst" at depth 0 of the room.
kit::Package DrawGame(kit::RoomDef room, const std::string& create, const std::string& draw, int frames = 3,
                      const std::string& gui = "") {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const auto solid = kit::AddSpriteFrames(p, 16, 16, 3, {kRedPixel, kGreenPixel, kBluePixel});
    const uint32_t pair[2] = {kRedPixel, kBluePixel};
    p.textures.push_back({kit::RawImage(reinterpret_cast<const uint8_t*>(pair), 2, 1)});
    p.pageEntries.push_back({0, 0, 2, 1, 0, 0, 2, 1, 2, 1, 1});
    std::vector<uint32_t> halves(16 * 16);
    for (int i = 0; i < 256; ++i) halves[size_t(i)] = i % 16 < 8 ? kRedPixel : kBluePixel;
    p.textures.push_back({kit::RawImage(reinterpret_cast<const uint8_t*>(halves.data()), 16, 16)});
    p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 2});
    std::vector<kit::SpriteDef> sprites;
    const char* names[] = {"spr_red", "spr_green", "spr_blue"};
    for (int i = 0; i < 3; ++i)
        sprites.push_back({.name = names[i], .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15,
                           .frames = {solid[size_t(i)]}});
    sprites.push_back({.name = "spr_pair", .width = 2, .height = 1, .bboxRight = 1, .bboxBottom = 0, .frames = {3}});
    sprites.push_back({.name = "spr_halves", .width = 16, .height = 16, .bboxRight = 15, .bboxBottom = 15, .frames = {4}});
    kit::AddSprites(p, sprites);
    kit::ObjectDef o{.name = "o_draw"};
    const std::string count = SetGlobal("frame", Add(Global("frame"), Num(1)));
    const std::string end = Global("frame") + "push.d " + std::to_string(frames) + "\ncmp.d.v lt\nbt go\n" +
                            games::EndGame(0) + "go:\n";
    o.events = {{kCreate, 0, p.AddCode("vsl_Object_o_draw_Create_0", SetGlobal("frame", Num(0)) + create + "exit.i")},
                {kStep, 0, p.AddCode("vsl_Object_o_draw_Step_0", count + end + "exit.i")},
                {kDraw, 0, p.AddCode("vsl_Object_o_draw_Draw_0", draw + "exit.i")},
                {kDraw, kDrawGui, p.AddCode("vsl_Object_o_draw_Draw_64", gui + "exit.i")}};
    p.objects = {o};
    room.flags |= kit::kRoomLayered;
    room.instances = {{.object = 0, .id = 100001}};
    room.layers.push_back({.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}});
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
    return p;
}

kit::RoomDef Room(int w, int h) { return {.name = "r_draw", .width = w, .height = h}; }

std::string Quad(const std::string& texture, int x, int y, int w, int h, double u1) {
    std::string code = Do("draw_primitive_begin_texture", {Num(4), texture});
    const int corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners)
        code += Do("draw_vertex_texture", {Num(x + w * c[0]), Num(y + h * c[1]), Num(u1 * c[0]), Num(c[1])});
    return code + Do("draw_primitive_end");
}

// The 2 x 1 red-blue pair drawn 16 times larger, sampled nearest and then linearly; and a quad whose
// u runs to 2, with the texture repeated and then clamped.
TEST(DrawPathsGame, TextureFilteringAndRepeatingShowInThePixels) {
    std::string draw;
    draw += Do("gpu_set_texfilter", {Num(0)});
    draw += Do("draw_sprite_ext", {Num(kPairSprite), Num(0), Num(0), Num(0), Num(16), Num(16), Num(0), Num(16777215), Num(1)});
    draw += Do("gpu_set_texfilter", {Num(1)});
    draw += Do("draw_sprite_ext", {Num(kPairSprite), Num(0), Num(32), Num(0), Num(16), Num(16), Num(0), Num(16777215), Num(1)});
    draw += Do("gpu_set_texfilter", {Num(0)});
    const std::string texture = Call("sprite_get_texture", {Num(kPairSprite), Num(0)});
    draw += Do("gpu_set_texrepeat", {Num(1)});
    draw += Quad(texture, 0, 16, 32, 16, 2);
    draw += Do("gpu_set_texrepeat", {Num(0)});
    draw += Quad(texture, 32, 16, 32, 16, 2);
    kit::Package p = DrawGame(Room(64, 48), "", draw);
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    // Nearest: a hard edge between the two texels.
    EXPECT_TRUE(Near(image, 15, 8, kRed));
    EXPECT_TRUE(Near(image, 16, 8, kBlue));
    // Linear: the texel centres keep their colours, the edge between them is a blend.
    EXPECT_TRUE(Near(image, 36, 8, kRed));
    EXPECT_TRUE(Near(image, 59, 8, kBlue));
    for (int x : {47, 48}) {
        const Rgba mid = games::PixelAt(image, x, 8);
        EXPECT_TRUE(mid.r > 60 && mid.r < 200 && mid.b > 60 && mid.b < 200) << x << ": " << mid;
    }
    // Repeated: red, blue, red, blue across the quad; clamped: red, then blue to the end.
    for (auto [x, want] : {std::pair{4, kRed}, {12, kBlue}, {20, kRed}, {28, kBlue}, {36, kRed}, {44, kBlue},
                           {52, kBlue}, {60, kBlue}})
        EXPECT_TRUE(Near(image, x, 24, want));
}

// A 32 x 24 view of the room shown in a 64 x 48 port: what it sees is drawn twice as large.
TEST(DrawPathsGame, APortLargerThanItsViewScalesTheRoomUp) {
    kit::RoomDef room = Room(128, 96);
    room.flags = kViews;
    room.views = {{.visible = true, .xview = 16, .yview = 12, .wview = 32, .hview = 24, .xport = 0, .yport = 0,
                   .wport = 64, .hport = 48}};
    room.layers = {{.name = "art", .id = 2, .kind = 3, .depth = 10,
                    .sprites = {{.sprite = kRedSprite, .x = 16, .y = 12}, {.sprite = kGreenSprite, .x = 32, .y = 28}}}};
    kit::Package p = DrawGame(room, "", "");
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 1, 1, kRed));
    EXPECT_TRUE(Near(image, 30, 30, kRed));
    EXPECT_TRUE(Near(image, 34, 2, kBlack));
    // The green sprite's top-left quarter fills the port's bottom-right quarter.
    EXPECT_TRUE(Near(image, 33, 33, kGreen));
    EXPECT_TRUE(Near(image, 62, 46, kGreen));
}

// A 64 x 48 room on a 256 x 96 display: stretched over the whole display, or, with the aspect ratio
// kept, 128 x 96 in the middle between black bars.
TEST(DrawPathsGame, TheApplicationSurfaceIsStretchedOrLetterBoxedOnALargerDisplay) {
    for (bool keepAspect : {false, true}) {
        SCOPED_TRACE(keepAspect ? "kept aspect" : "stretched");
        kit::RoomDef room = Room(64, 48);
        room.layers = {{.name = "art", .id = 2, .kind = 3, .depth = 10,
                        .sprites = {{.sprite = kRedSprite, .x = 0, .y = 0}, {.sprite = kBlueSprite, .x = 48, .y = 32}}}};
        kit::Package p = DrawGame(room, "", "");
        p.gen8.windowWidth = 64;
        p.gen8.windowHeight = 48;
        if (keepAspect) p.gen8.windowFlags |= 16;
        const auto& [run, image] = games::RunScreenshot(p, "256x96");
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        ASSERT_TRUE(image.ok) << run.output << run.errors;
        ASSERT_EQ(image.width, 256u);
        if (keepAspect) {
            EXPECT_TRUE(Near(image, 62, 2, kBlack));
            EXPECT_TRUE(Near(image, 66, 2, kRed));
            EXPECT_TRUE(Near(image, 94, 30, kRed));
            EXPECT_TRUE(Near(image, 98, 34, kBlack));
            EXPECT_TRUE(Near(image, 186, 92, kBlue));
            EXPECT_TRUE(Near(image, 194, 92, kBlack));
        } else {
            EXPECT_TRUE(Near(image, 2, 2, kRed));
            EXPECT_TRUE(Near(image, 62, 30, kRed));
            EXPECT_TRUE(Near(image, 66, 34, kBlack));
            EXPECT_TRUE(Near(image, 194, 66, kBlue));
            EXPECT_TRUE(Near(image, 254, 94, kBlue));
        }
    }
}

// View 0 draws into a surface, which Draw GUI shows at (32, 24), half size: the window itself shows
// only what the GUI drew.
TEST(DrawPathsGame, AViewDrawsIntoItsSurface) {
    kit::RoomDef room = Room(64, 48);
    room.flags = kViews;
    room.views = {{.visible = true, .xview = 0, .yview = 0, .wview = 64, .hview = 48, .xport = 0, .yport = 0,
                   .wport = 64, .hport = 48}};
    room.layers = {{.name = "art", .id = 2, .kind = 3, .depth = 10, .sprites = {{.sprite = kGreenSprite, .x = 0, .y = 0}}}};
    const std::string create = SetGlobal("s", Call("surface_create", {Num(64), Num(48)})) +
                               Do("view_set_surface_id", {Num(0), Global("s")});
    const std::string gui = Do("draw_surface_ext", {Global("s"), Num(32), Num(24), Num(0.5), Num(0.5), Num(0), Num(16777215), Num(1)}) +
                            ShowString(Call("surface_getpixel", {Global("s"), Num(4), Num(4)}));
    kit::Package p = DrawGame(room, create, "", 3, gui);
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("65280")) << run.output;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    EXPECT_TRUE(Near(image, 4, 4, kBlack));
    EXPECT_TRUE(Near(image, 34, 26, kGreen));
    EXPECT_TRUE(Near(image, 39, 31, kGreen));
    EXPECT_TRUE(Near(image, 41, 33, kBlack));
}

// The red-and-blue sprite tiled over the room by a background layer that moves 3 pixels a step:
// every row shows the same 16-pixel pattern, shifted by a multiple of 3 other than 0 from where it
// started.
TEST(DrawPathsGame, ATiledBackgroundScrollsWithItsLayer) {
    kit::RoomDef room = Room(64, 48);
    room.layers = {{.name = "bg", .id = 2, .kind = 1, .depth = 100, .hSpeed = 3,
                    .background = {.sprite = kHalvesSprite, .htiled = 1, .vtiled = 1}}};
    kit::Package p = DrawGame(room, "", "", 4);
    const auto& [run, image] = games::RunScreenshot(p, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    int shift = -1;
    for (int x = 0; x < 16 && shift < 0; ++x)
        if (games::PixelAt(image, x, 0).r > 128 && games::PixelAt(image, (x + 15) % 16, 0).b > 128) shift = x;
    ASSERT_GE(shift, 0) << "no red after blue in the first row";
    EXPECT_TRUE(shift % 16 != 0 && (shift % 3 == 0 || (shift + 16) % 3 == 0 || (shift + 32) % 3 == 0)) << shift;
    for (int y : {0, 17, 47})
        for (int x = 0; x < 64; ++x) {
            const bool red = ((x - shift) % 16 + 16) % 16 < 8;
            ASSERT_TRUE(Near(image, x, y, red ? kRed : kBlue)) << "shift " << shift;
        }
}

// Where the first red column after a blue one starts in row y of the halves pattern, -1 for none.
int PatternShift(const kit::PngFile& image, int y) {
    for (int x = 0; x < 16; ++x)
        if (games::PixelAt(image, x, y).r > 128 && games::PixelAt(image, (x + 15) % 16, y).b > 128) return x;
    return -1;
}

// game_save in frame 2 and game_load in frame 5 of a room whose background layer scrolls 3 pixels a
// step: the last frame shows the background rolled back by the three or four steps since the save
// (9 or 12 pixels of the 16-pixel pattern), beside a run without the load; the sprite element is
// still drawn over it.
TEST(DrawPathsGame, GameLoadBringsBackBackgroundAndSpriteElements) {
    kit::RoomDef room = Room(64, 48);
    room.layers = {{.name = "art", .id = 2, .kind = 3, .depth = 10,
                    .sprites = {{.sprite = kHalvesSprite, .x = 32, .y = 16, .speed = 0}}},
                   {.name = "bg", .id = 3, .kind = 1, .depth = 100, .hSpeed = 3,
                    .background = {.sprite = kHalvesSprite, .htiled = 1}}};
    auto inFrame = [](int frame, const std::string& code) {
        const std::string skip = "skip" + std::to_string(frame);
        return Global("frame") + "push.d " + std::to_string(frame) + "\ncmp.d.v eq\nbf " + skip + "\n" + code + skip + ":\n";
    };
    const std::string gui = inFrame(2, Do("game_save", {Str("layers.sav")}) + Show(Str("saved"))) +
                            inFrame(5, Do("game_load", {Str("layers.sav")}) + Show(Str("loaded")));
    kit::Package save = DrawGame(room, "", "", 7, gui);
    const auto& [run, image] = games::RunScreenshot(save, "64x48");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"saved", "loaded"})) << run.output;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    kit::Package plain = DrawGame(room, "", "", 7);
    const auto& [run2, ranOn] = games::RunScreenshot(plain, "64x48");
    ASSERT_TRUE(ranOn.ok) << run2.output << run2.errors;

    const int loaded = PatternShift(image, 4), running = PatternShift(ranOn, 4);
    ASSERT_GE(loaded, 0);
    ASSERT_GE(running, 0);
    const int back = ((running - loaded) % 16 + 16) % 16;
    EXPECT_TRUE(back == 9 || back == 12) << loaded << " " << running;
    // The sprite element stands over the background at (32, 16).
    EXPECT_TRUE(Near(image, 34, 20, kRed));
    EXPECT_TRUE(Near(image, 44, 20, kBlue));
}

}  // namespace

}  // namespace DrawPaths_game
