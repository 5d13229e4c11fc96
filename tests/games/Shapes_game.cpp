// Shapes, colours, primitives and pixels in real runs: a game converts colours, draws shapes and reads
// their pixels back within the frame, saves parts of the screen as PNGs, draws a textured primitive,
// and draws a scene in its Draw GUI event that the screenshot of the last frame shows.
#include <cmath>
#include <filesystem>

#include "games/GameExpr.h"
#include "kit/TextureWriter.h"

namespace Shapes_game {

namespace {

using namespace gamecode;

constexpr double kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

std::string Pixel(double x, double y) { return ShowString(Call("draw_getpixel", {Num(x), Num(y)})); }

TEST(ShapesGame, ColoursConvertWithoutClampingAndMergeWithoutAlpha) {
    std::string create;
    create += ShowString(Call("make_colour_rgb", {Num(300), Num(0), Num(0)}));
    create += ShowString(Call("make_color_rgb", {Num(1), Num(2), Num(3)}));
    create += ShowString(Call("colour_get_red", {Num(300)}));
    create += ShowString(Call("color_get_green", {Num(300)}));
    create += ShowString(Call("colour_get_blue", {Num(0x123456)}));
    // The same colour merged with itself at any amount; its alpha byte is dropped.
    for (double t : {0.0, 0.3, 1.0}) create += ShowString(Call("merge_colour", {Num(0x123456), Num(0x123456), Num(t)}));
    create += ShowString(Call("merge_color", {Num(4278190335.0), Num(4278190335.0), Num(0.5)}));
    // Halves round to even: 127.5 gives 128.
    create += ShowString(Call("merge_colour", {Num(kRed), Num(kBlue), Num(0.5)}));
    // Hue, saturation and value are clamped to 0..255 before the conversion.
    create += ShowString(Call("make_colour_hsv", {Num(300), Num(-5), Num(400)}));
    create += ShowString(Call("make_color_hsv", {Num(-20), Num(900), Num(255)}));
    create += ShowString(Call("colour_get_hue", {Num(kBlue)}));
    create += ShowString(Call("color_get_saturation", {Num(0x808080)}));
    create += ShowString(Call("colour_get_value", {Num(0x4080FF)}));
    // The draw colour keeps the draw alpha; reading it back gives the colour alone.
    create += Do("draw_set_alpha", {Num(0.5)});
    create += Do("draw_set_colour", {Num(4278255360.0)});
    create += ShowString(Call("draw_get_colour"));
    create += ShowString(Call("draw_get_alpha"));
    create += Do("draw_set_circle_precision", {Num(48)});
    create += ShowString(Call("draw_get_circle_precision"));
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"300", "197121", "44", "1", "18", "1193046", "1193046", "1193046", "255",
                                          "8388736", "16777215", "255", "170", "0", "255", "65280", "0.50", "48",
                                          "###game_end###0"}))
        << run.output;
}

// Drawn and read back within one frame, on a display of 320 x 240.
TEST(ShapesGame, ShapesDrawWhereTheirArgumentsSay) {
    std::string create = Do("draw_clear", {Num(kBlack)}) + Do("draw_set_colour", {Num(kRed)});
    // An outline of 0.5 is no bool, so the rectangle is filled; to the triangle any real above 0 is on.
    create += Do("draw_rectangle", {Num(10), Num(10), Num(30), Num(30), Num(0.5)});
    create += Pixel(20, 20);
    create += Do("draw_triangle", {Num(40), Num(10), Num(80), Num(10), Num(40), Num(50), Num(0.5)});
    create += Pixel(48, 18) + Pixel(60, 10);
    // Round rectangles without a radius use 10 (corner arcs 10 wide): the corner pixel is left out, which
    // arcs up to 2 wide would fill, and (102, 12) is in, which arcs 20 wide would leave out.
    create += Do("draw_roundrect", {Num(100), Num(10), Num(160), Num(60), Num(0)});
    create += Pixel(100, 10) + Pixel(102, 12) + Pixel(130, 35);
    create += Do("draw_roundrect_colour", {Num(100), Num(70), Num(160), Num(120), Num(kGreen), Num(kGreen), Num(0)});
    create += Pixel(100, 70) + Pixel(102, 72);
    create += Do("draw_roundrect_ext", {Num(170), Num(10), Num(230), Num(60), Num(2), Num(2), Num(0.25)});
    create += Pixel(200, 35) + Pixel(230, 35);
    // A health bar at 25 is halfway from the min colour to the mid colour (min and max merged at 0.5).
    create += Do("draw_healthbar", {Num(10), Num(200), Num(110), Num(220), Num(25), Num(kWhite), Num(kRed), Num(kBlue),
                                    Num(0), Num(0), Num(0)});
    create += Pixel(20, 210) + Pixel(60, 210);
    // At 0 no bar: only the back when it is asked for.
    create += Do("draw_healthbar", {Num(120), Num(200), Num(220), Num(220), Num(0), Num(kWhite), Num(kRed),
                                    Num(kBlue), Num(0), Num(0), Num(0)});
    create += Pixel(125, 210);
    create += Do("draw_healthbar", {Num(230), Num(200), Num(300), Num(220), Num(0), Num(kWhite), Num(kRed),
                                    Num(kBlue), Num(0), Num(1), Num(0)});
    create += Pixel(235, 210);
    // From the right edge, three quarters long.
    create += Do("draw_healthbar", {Num(10), Num(160), Num(110), Num(180), Num(75), Num(kWhite), Num(kRed), Num(kBlue),
                                    Num(1), Num(0), Num(0)});
    create += Pixel(20, 170) + Pixel(100, 170);
    // Coloured circles: the centre colour inside, the rim colour alone on an outline.
    create += Do("draw_circle_colour", {Num(270), Num(140), Num(20), Num(kGreen), Num(kBlue), Num(0)});
    // The centre pixel lies a little off the centre, so it carries a trace of the rim colour.
    const std::string centre = Call("draw_getpixel", {Num(270), Num(140)});
    create += ShowString(Call("round", {Call("colour_get_green", {centre}) + Num(32) + "div.v.v\n"}));
    create += ShowString(Call("round", {Call("colour_get_blue", {centre}) + Num(32) + "div.v.v\n"}));
    create += Do("draw_circle_colour", {Num(270), Num(90), Num(20), Num(kGreen), Num(kBlue), Num(1)});
    create += Pixel(270, 90) + Pixel(270, 70);
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.extraArgs = {"--display", "320x240"};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"255",                // filled rectangle
                                          "0", "255",           // hollow triangle, its top edge
                                          "0", "255", "255",    // round rectangle
                                          "0", "65280",         // round rectangle in colour
                                          "0", "255",           // radius 2, outlined (0.25 > 0)
                                          "4194496", "0",       // bar at 25: (192, 0, 64), 25 long
                                          "0", "16777215",      // no bar; the back alone
                                          "0", "12582976",      // bar at 75 from the right: (64, 0, 192)
                                          "8", "0",             // circle: centre colour (in 32nds)
                                          "0",                  // outline hollow
                                          "16711680",           // in the rim colour
                                          "###game_end###0"}))
        << run.output;
}

TEST(ShapesGame, PixelsAndScreenPartsAreReadFromTheFrame) {
    std::string create = Do("draw_clear", {Num(kRed)});
    // Outside view drawing a room position is the window position, rounded.
    create += Do("draw_point_colour", {Num(5), Num(7), Num(kGreen)});
    create += ShowString(Call("draw_getpixel", {Num(5.4), Num(6.6)}));
    create += ShowString(Call("draw_getpixel", {Num(5.6), Num(6.6)}));
    create += ShowString(Call("draw_getpixel_ext", {Num(5), Num(6)}));
    create += Do("draw_clear_alpha", {Num(kBlue), Num(0.5)});
    create += ShowString(Call("draw_getpixel_ext", {Num(1), Num(1)}));
    create += Do("draw_set_colour", {Num(kGreen)});
    create += Do("draw_rectangle", {Num(0), Num(0), Num(4), Num(4), Num(0)});
    // A part starting left of the display loses what lies outside; the alpha of every saved pixel is 255.
    create += Do("screen_save_part", {Str("shots/part.png"), Num(-10), Num(0), Num(100), Num(20)});
    create += Do("screen_save_part", {Str("shots/edge.png"), Num(300), Num(230), Num(100), Num(100)});
    create += Do("screen_save_part", {Str("shots/none.png"), Num(320), Num(0), Num(10), Num(10)});
    create += Do("screen_save_part", {Str("shots/empty.png"), Num(-20), Num(0), Num(20), Num(10)});
    create += Do("screen_save", {Str("shots/whole.png")});
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.extraArgs = {"--display", "320x240"};
    options.saveDir = games::FreshDir("save");
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"65280", "255", "4278190335", "2147418112", "###game_end###0"})) << run.output;

    const std::filesystem::path shots = std::filesystem::path(options.saveDir) / "shots";
    struct Shot {
        const char* file;
        uint32_t width, height;
    } expected[] = {{"part.png", 90, 20}, {"edge.png", 20, 10}, {"whole.png", 320, 240}};
    for (const Shot& s : expected) {
        const kit::PngFile image = kit::ReadPngFile((shots / s.file).string());
        ASSERT_TRUE(image.ok) << s.file << "\n" << run.output;
        EXPECT_EQ(image.width, s.width) << s.file;
        EXPECT_EQ(image.height, s.height) << s.file;
        bool opaque = true;
        for (size_t i = 3; i < image.rgba.size(); i += 4) opaque = opaque && image.rgba[i] == 255;
        EXPECT_TRUE(opaque) << s.file;
        // The top-left pixel of the display is the green square's, the rest the half-clear blue.
        const size_t last = image.rgba.size() - 4;
        EXPECT_EQ(std::vector<int>(image.rgba.begin() + last, image.rgba.begin() + last + 3),
                  (std::vector<int>{0, 0, 255}))
            << s.file;
    }
    for (const char* file : {"part.png", "whole.png"}) {
        const kit::PngFile image = kit::ReadPngFile((shots / file).string());
        EXPECT_EQ(std::vector<int>(image.rgba.begin(), image.rgba.begin() + 4), (std::vector<int>{0, 255, 0, 255}))
            << file;
    }
    EXPECT_FALSE(std::filesystem::exists(shots / "none.png"));
    EXPECT_FALSE(std::filesystem::exists(shots / "empty.png"));
}

// With a surface as the target, pixels and screen parts come from the surface, top row first; what
// lies outside it reads 0 even where the display is larger.
TEST(ShapesGame, PixelsAndScreenPartsOfASurfaceTarget) {
    std::string create = Do("draw_clear", {Num(kBlue)});
    create += SetGlobal("s", Call("surface_create", {Num(16), Num(8)}));
    create += Do("surface_set_target", {Global("s")}) + Do("draw_clear", {Num(kGreen)});
    create += Do("draw_point_colour", {Num(3), Num(2), Num(kRed)});
    create += Pixel(3, 2) + Pixel(3, 5) + Pixel(40, 40);
    create += Do("screen_save_part", {Str("surface.png"), Num(0), Num(0), Num(16), Num(8)});
    create += Do("surface_reset_target") + Pixel(3, 2);
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.extraArgs = {"--display", "64x48"};
    options.saveDir = games::FreshDir("save");
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"255", "65280", "0", "16711680", "###game_end###0"})) << run.output;
    const kit::PngFile image = kit::ReadPngFile(options.saveDir + "/surface.png");
    ASSERT_TRUE(image.ok) << run.output;
    ASSERT_EQ(image.width, 16u);
    ASSERT_EQ(image.height, 8u);
    EXPECT_EQ(games::PixelAt(image, 3, 2), (games::Rgba{255, 0, 0, 255}));
    EXPECT_EQ(games::PixelAt(image, 3, 5), (games::Rgba{0, 255, 0, 255}));
}

// Screenshots are written inside the save area only: names that climb out of it, absolute paths
// elsewhere, an empty name and a name that is a folder write nothing, and the game goes on.
TEST(ShapesGame, ScreenshotsNeverLeaveTheSaveArea) {
    namespace fs = std::filesystem;
    const fs::path root = games::FreshDir("area");
    const fs::path save = root / "save", elsewhere = root / "elsewhere";
    fs::create_directories(save / "shots");
    fs::create_directories(elsewhere);
    const std::string names[] = {"../escape.png", "a/../../climb.png", "..\\\\back.png",
                                 (elsewhere / "absolute.png").string(), "", "shots"};
    std::string create = Do("draw_clear", {Num(kRed)});
    for (const std::string& name : names) {
        create += Do("screen_save", {Str(name)});
        create += Do("screen_save_part", {Str(name), Num(0), Num(0), Num(4), Num(4)});
    }
    create += ShowString(Str("still running"));
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.extraArgs = {"--display", "64x48"};
    options.saveDir = save.string();
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("still running")) << run.output;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
    for (const std::string& file : files) EXPECT_EQ(file.rfind("save/", 0), 0u) << file;
    EXPECT_TRUE(fs::is_directory(save / "shots"));
}

// A primitive drawn from a surface's texture shows the surface's pixels; untextured primitives take
// their vertex colours.
TEST(ShapesGame, PrimitivesDrawFromATextureOrInVertexColours) {
    std::string create = SetGlobal("s", Call("surface_create", {Num(8), Num(8)}));
    create += Do("surface_set_target", {Global("s")}) + Do("draw_clear", {Num(kGreen)}) + Do("surface_reset_target");
    create += Do("draw_clear", {Num(kBlack)}) + Do("draw_set_colour", {Num(kWhite)});
    create += Do("draw_primitive_begin_texture", {Num(4), Call("surface_get_texture", {Global("s")})});
    create += Do("draw_vertex_texture", {Num(0), Num(0), Num(0), Num(0)});
    create += Do("draw_vertex_texture", {Num(40), Num(0), Num(1), Num(0)});
    create += Do("draw_vertex_texture_colour", {Num(0), Num(40), Num(0), Num(1), Num(kWhite), Num(1)});
    create += Do("draw_primitive_end");
    create += Pixel(5, 5) + Pixel(35, 35);
    create += Do("draw_primitive_begin", {Num(4)});
    create += Do("draw_vertex_colour", {Num(50), Num(0), Num(kBlue), Num(1)});
    create += Do("draw_vertex_color", {Num(90), Num(0), Num(kBlue), Num(1)});
    create += Do("draw_vertex_colour", {Num(50), Num(40), Num(kBlue), Num(1)});
    create += Do("draw_primitive_end");
    create += Pixel(55, 5);
    create += Do("draw_set_colour", {Num(kRed)});
    create += Do("draw_primitive_begin", {Num(5)});
    for (const auto& [x, y] : {std::pair{100, 0}, {140, 0}, {100, 40}, {140, 40}})
        create += Do("draw_vertex", {Num(x), Num(y)});
    create += Do("draw_primitive_end");
    create += Pixel(130, 30);
    // A surface freed between begin and end: the primitive draws untextured, in its vertex colours.
    create += SetGlobal("s2", Call("surface_create", {Num(8), Num(8)}));
    create += Do("surface_set_target", {Global("s2")}) + Do("draw_clear", {Num(kGreen)}) + Do("surface_reset_target");
    create += Do("draw_primitive_begin_texture", {Num(4), Call("surface_get_texture", {Global("s2")})});
    create += Do("draw_vertex_texture", {Num(150), Num(0), Num(0), Num(0)});
    create += Do("draw_vertex_texture", {Num(190), Num(0), Num(1), Num(0)});
    create += Do("surface_free", {Global("s2")});
    create += Do("draw_vertex_texture", {Num(150), Num(40), Num(0), Num(1)});
    create += Do("draw_primitive_end");
    create += Pixel(155, 5);
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.extraArgs = {"--display", "320x240"};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"65280", "0", "16711680", "255", "255", "###game_end###0"})) << run.output;
}

// What a game cannot draw stops it with the message of the fault.
TEST(ShapesGame, MissingPathsAndUnknownTexturesStopTheGame) {
    struct Case {
        std::string code;
        std::string message;
    } cases[] = {
        {Do("draw_path", {Num(0), Num(10), Num(10), Num(1)}), "Trying to drawn non-existing path."},
        {Do("draw_path", {Num(-1), Num(10), Num(10), Num(0)}), "Trying to drawn non-existing path."},
        {Do("draw_primitive_begin_texture", {Num(4), Num(123456)}), "Illegal texture supplied."},
        // The texture of a surface that has been freed names nothing any more.
        {SetGlobal("s", Call("surface_create", {Num(8), Num(8)})) +
             SetGlobal("t", Call("surface_get_texture", {Global("s")})) + Do("surface_free", {Global("s")}) +
             Do("draw_primitive_begin_texture", {Num(4), Global("t")}),
         "Illegal texture supplied."},
    };
    for (const Case& c : cases) {
        kit::Package game = games::SingleRoomGame(c.code + games::EndGame(0) + "exit.i");
        const games::GameResult run = games::RunGame(game);
        EXPECT_TRUE(run.OutputContains(c.message)) << c.message << "\n" << run.output;
        EXPECT_FALSE(run.Has("###game_end###0")) << c.message;
    }
}

// Odd but valid arguments end cleanly: NaN, huge and int32-limit coordinates, sizes and amounts, wild
// precisions and primitive kinds, and pixels and screen parts far outside the display.
TEST(ShapesGame, OddArgumentsEndCleanly) {
    const double nan = std::nan("");
    const std::string big = "push.d 2147483647\nconv.d.v\n", least = "push.d -2147483648\nconv.d.v\n";
    struct Case {
        const char* what;
        std::string code;
    } cases[] = {
        {"colours",
         ShowString(Call("make_colour_rgb", {Num(1e300), Num(-1e300), Num(nan)})) +
             ShowString(Call("make_colour_hsv", {Num(nan), Num(nan), Num(nan)})) +
             ShowString(Call("merge_colour", {Num(1), Num(2), Num(nan)})) +
             ShowString(Call("merge_colour", {Num(-1), Num(0xFFFFFF), Num(1e30)})) +
             Do("draw_set_alpha", {Num(nan)}) + ShowString(Call("draw_get_alpha"))},
        {"shapes",
         Do("draw_set_circle_precision", {Num(-5)}) + Do("draw_circle", {Num(nan), Num(0), Num(1e30), Num(0)}) +
             Do("draw_set_circle_precision", {big}) +
             Do("draw_ellipse_colour", {Num(0), Num(0), Num(1e38), Num(nan), Num(1), Num(2), Num(1)}) +
             Do("draw_roundrect_ext", {Num(0), Num(0), Num(10), Num(10), Num(nan), Num(-1e30), Num(nan)}) +
             Do("draw_healthbar", {Num(0), Num(0), Num(nan), Num(10), Num(nan), Num(1), Num(2), Num(3), big, Num(1),
                                   Num(1)}) +
             Do("draw_line_width", {Num(0), Num(0), Num(1e30), Num(1e30), Num(nan)}) +
             Do("draw_arrow", {Num(0), Num(0), Num(1e30), Num(nan), Num(1e30)}) +
             Do("draw_button", {Num(nan), Num(nan), Num(1e30), Num(-1e30), Num(1)})},
        {"primitives",
         Do("draw_primitive_begin", {Num(99)}) + Do("draw_vertex", {Num(nan), Num(0)}) + Do("draw_primitive_end") +
             Do("draw_primitive_end") + Do("draw_vertex_colour", {Num(0), Num(0), Num(1), Num(nan)}) +
             Do("draw_primitive_begin_texture", {Num(4), Num(-1)}) + Do("draw_vertex", {Num(0), Num(0)}) +
             Do("draw_primitive_end") + Do("draw_primitive_begin", {Num(3)})},
        {"pixels and screen parts",
         ShowString(Call("draw_getpixel", {Num(nan), Num(1e300)})) +
             ShowString(Call("draw_getpixel_ext", {big, least})) +
             Do("screen_save_part", {Str("a.png"), least, least, big, big}) +
             Do("screen_save_part", {Str("b.png"), big, big, big, big}) +
             Do("screen_save_part", {Str("c.png"), Num(nan), Num(0), Num(1e300), Num(5)})},
    };
    for (const Case& c : cases) {
        kit::Package game = games::SingleRoomGame(c.code + games::EndGame(0) + "exit.i");
        games::RunOptions options;
        options.extraArgs = {"--display", "64x48"};
        options.saveDir = games::FreshDir("save");
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << c.what << "\n" << run.output << run.errors;
        EXPECT_FALSE(run.OutputContains("ERROR in")) << c.what << "\n" << run.output;
    }
}

// The room is drawn over whatever a step event drew: what the tests below draw goes in the Draw GUI
// event, which draws on the window in window pixels after the room.
void DrawInTheGuiEvent(kit::Package& game) {
    game.objects[0].events.back().type = 8;
    game.objects[0].events.back().subtype = 64;
}

// Shapes drawn in the Draw GUI event show in the screenshot of the last frame, where their arguments
// put them.
TEST(ShapesGame, ADrawGuiEventsShapesShowInTheScreenshot) {
    std::string step = Do("draw_clear", {Num(0x404040)}) + Do("draw_set_colour", {Num(kRed)});
    step += Do("draw_rectangle", {Num(10), Num(10), Num(49), Num(29), Num(0)});
    step += Do("draw_set_colour", {Num(kGreen)});
    step += Do("draw_circle", {Num(100), Num(100), Num(20), Num(0)});
    step += Do("draw_line_width_colour", {Num(150), Num(20), Num(250), Num(20), Num(6), Num(kBlue), Num(kBlue)});
    step += Do("draw_set_colour", {Num(kWhite)});
    step += Do("draw_rectangle", {Num(200), Num(100), Num(260), Num(160), Num(1)});
    step += Do("draw_ellipse_colour", {Num(20), Num(150), Num(80), Num(190), Num(kBlue), Num(kBlue), Num(0)});
    step += Do("draw_point_colour", {Num(300), Num(5), Num(kGreen)});
    kit::Package game = games::SingleRoomGame("exit.i", step + "exit.i");
    DrawInTheGuiEvent(game);
    games::RunOptions options;
    options.frames = 3;
    const auto& [run, image] = games::RunScreenshot(game, "320x240", options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 240u);
    const games::Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
        grey{64, 64, 64, 255};
    struct Probe {
        int x, y;
        games::Rgba colour;
    } probes[] = {
        {10, 10, red},    {49, 29, red},    {50, 20, grey},   {30, 30, grey},   // filled rectangle, edges inclusive
        {100, 100, green}, {100, 83, green}, {100, 125, grey}, {121, 100, grey}, // circle
        {200, 18, blue},  {200, 22, blue},  {200, 26, grey},  {260, 20, grey},  // wide line
        {230, 100, white}, {200, 130, white}, {230, 130, grey},                 // outlined rectangle
        {50, 170, blue},  {21, 151, grey},                                     // ellipse
        {300, 5, green},  {301, 5, grey},                                      // point
    };
    for (const Probe& p : probes) EXPECT_EQ(games::PixelAt(image, p.x, p.y), p.colour) << p.x << ", " << p.y;
}

// Corner, end and vertex colours land at the corners, ends and vertices their arguments name: each
// probe lies next to one of them, so its colour is within a little of that one.
TEST(ShapesGame, ColouredShapesPutEachColourWhereItsArgumentSays) {
    std::string step = Do("draw_clear", {Num(kBlack)});
    step += Do("draw_line_colour", {Num(150), Num(40), Num(250), Num(40), Num(kRed), Num(kBlue)});
    step += Do("draw_rectangle_colour",
               {Num(10), Num(60), Num(50), Num(100), Num(kRed), Num(kGreen), Num(kBlue), Num(kWhite), Num(0)});
    step += Do("draw_triangle_colour", {Num(150), Num(60), Num(190), Num(60), Num(150), Num(100), Num(kRed),
                                        Num(kGreen), Num(kBlue), Num(0)});
    step += Do("draw_roundrect_colour_ext",
               {Num(100), Num(150), Num(160), Num(190), Num(20), Num(20), Num(kGreen), Num(kBlue), Num(0)});
    step += Do("draw_set_colour", {Num(kRed)});
    step += Do("draw_button", {Num(10), Num(200), Num(50), Num(230), Num(1)});
    step += Do("draw_set_colour", {Num(kWhite)});
    step += Do("draw_arrow", {Num(200), Num(200), Num(300), Num(200), Num(20)});
    kit::Package game = games::SingleRoomGame("exit.i", step + "exit.i");
    DrawInTheGuiEvent(game);
    games::RunOptions options;
    options.frames = 2;
    const auto& [run, image] = games::RunScreenshot(game, "320x240", options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    ASSERT_EQ(image.width, 320u);
    // Colour channels only: the alpha is not probed.
    const games::Rgba red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, grey{128, 128, 128},
        black{0, 0, 0};
    struct Probe {
        const char* what;
        int x, y;
        games::Rgba colour;
    } probes[] = {
        {"line, first end", 152, 40, red},          {"line, second end", 248, 40, blue},
        {"rectangle, top left", 10, 60, red},       {"rectangle, top right", 50, 60, green},
        {"rectangle, bottom right", 50, 100, blue}, {"rectangle, bottom left", 10, 100, white},
        {"triangle, first", 151, 61, red},          {"triangle, second", 186, 61, green},
        {"triangle, third", 151, 96, blue},         {"round rectangle, centre", 130, 170, green},
        {"button, light half", 11, 201, white},     {"button, dark half", 49, 229, grey},
        {"button, face", 30, 215, red},             {"arrow, shaft", 220, 200, white},
        {"arrow, head", 284, 203, white},           {"arrow, beside the head", 284, 210, black},
    };
    for (const Probe& p : probes) {
        const games::Rgba got = games::PixelAt(image, p.x, p.y);
        const int channels[3][2] = {{got.r, p.colour.r}, {got.g, p.colour.g}, {got.b, p.colour.b}};
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(channels[c][0], channels[c][1], 24) << p.what << ", channel " << c;
    }
}

}  // namespace

}  // namespace Shapes_game
