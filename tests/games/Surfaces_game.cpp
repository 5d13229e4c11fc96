// Surfaces in a real run: a game fills a surface from a buffer, draws it into a second surface, reads
// pixels back, copies a half-transparent surface without blending, records a GIF frame from a
// surface and saves the result as a PNG that the test decodes.
#include <cmath>
#include <filesystem>

#include "games/GameExpr.h"
#include "kit/ShaderWriter.h"
#include "kit/TextureWriter.h"

namespace Surfaces_game {

namespace {

using namespace gamecode;

constexpr int kBufferFixed = 0, kBufferU32 = 5;

// A buffer of w x h pixels of one colour (0xAABBGGRR) written into a surface.
std::string FillSurface(const std::string& surface, int w, int h, double colour) {
    const int bytes = w * h * 4;
    return SetGlobal("fill", Call("buffer_create", {Num(bytes), Num(kBufferFixed), Num(1)})) +
           Do("buffer_fill", {Global("fill"), Num(0), Num(kBufferU32), Num(colour), Num(bytes)}) +
           Do("buffer_set_surface", {Global("fill"), surface, Num(0)}) + Do("buffer_delete", {Global("fill")});
}

TEST(SurfacesGame, ASurfaceDrawnIntoAnotherIsReadBackAndSavedAsPNG) {
    std::string create = SetGlobal("s", Call("surface_create", {Num(8), Num(6)}));
    create += SetGlobal("d", Call("surface_create", {Num(32), Num(24)}));
    create += ShowString(Global("s"));
    create += ShowString(Global("d"));
    create += FillSurface(Global("s"), 8, 6, 4278190335.0);  // opaque red
    // The default shader draws the red surface at (10, 4) of the other one.
    create += ShowString(Call("surface_set_target", {Global("d")}));
    create += Do("draw_surface", {Global("s"), Num(10), Num(4)});
    create += ShowString(Call("surface_reset_target"));
    create += ShowString(Call("surface_getpixel", {Global("d"), Num(10), Num(4)}));
    create += ShowString(Call("surface_getpixel_ext", {Global("d"), Num(17), Num(9)}));
    create += ShowString(Call("surface_getpixel_ext", {Global("d"), Num(9), Num(4)}));
    // A half-transparent surface copied in replaces the pixels it covers, alpha included.
    create += SetGlobal("h", Call("surface_create", {Num(4), Num(4)}));
    create += FillSurface(Global("h"), 4, 4, 2164326144.0);  // 0x8100FF00: green, alpha 129
    create += Do("surface_copy", {Global("d"), Num(0), Num(20), Global("h")});
    create += ShowString(Call("surface_getpixel_ext", {Global("d"), Num(1), Num(21)}));
    // A GIF frame from a surface.
    create += SetGlobal("g", Call("gif_open", {Num(32), Num(24)}));
    create += ShowString(Call("gif_add_surface", {Global("g"), Global("d"), Num(5)}));
    create += Do("gif_save", {Global("g"), Str("clips/d.gif")});
    create += Do("surface_save", {Global("d"), Str("shots/d.png")});
    create += Do("surface_free", {Global("s")});
    create += ShowString(Call("surface_exists", {Global("s")}));
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    games::RunOptions options;
    options.saveDir = games::FreshDir("save");
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"0", "1", "1", "1", "255", "4278190335", "0", "2164326144", "0", "0",
                                          "###game_end###0"}));

    const kit::PngFile image = kit::ReadPngFile((std::filesystem::path(options.saveDir) / "shots" / "d.png").string());
    ASSERT_TRUE(image.ok) << run.output;
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 24u);
    auto at = [&](int x, int y) {
        const size_t i = (size_t(y) * image.width + size_t(x)) * 4;
        return std::vector<int>{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
    };
    EXPECT_EQ(at(10, 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(17, 9), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(18, 9), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(10, 10), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(3, 23), (std::vector<int>{0, 255, 0, 129}));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(options.saveDir) / "clips" / "d.gif"));
}

// Channels rotated (red to green, green to blue, blue to red) and multiplied by u_tint, which GL
// starts at 0: a pixel only comes out coloured when the texture, the matrices and the uniform set by
// the script all reached the program.
const char* const kRotateChannels = R"(precision mediump float;
uniform sampler2D vt_BaseTexture;
uniform vec4 u_tint;
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    vec4 t = texture2D(vt_BaseTexture, v_uv);
    gl_FragColor = vec4(t.b, t.r, t.g, t.a) * u_tint;
}
)";

// A red surface with a green top-left corner is drawn into another surface through a package shader
// selected before the target was set (so the surface's view must reach the shader's matrices), then
// once more with the default shader; the pixels read back and the saved PNG show both.
TEST(SurfacesGame, ASurfaceDrawnIntoAnotherThroughAPackageShader) {
    std::string create = SetGlobal("s", Call("surface_create", {Num(8), Num(6)}));
    create += SetGlobal("d", Call("surface_create", {Num(32), Num(24)}));
    create += FillSurface(Global("s"), 8, 6, 4278190335.0);  // opaque red
    create += SetGlobal("c", Call("surface_create", {Num(4), Num(3)}));
    create += FillSurface(Global("c"), 4, 3, 4278255360.0);  // opaque green
    create += Do("surface_copy", {Global("s"), Num(0), Num(0), Global("c")});
    create += Do("surface_free", {Global("c")});
    create += SetGlobal("tint", Call("shader_get_uniform", {Num(0), Str("u_tint")}));
    create += ShowString(Call("shader_is_compiled", {Num(0)}));
    create += Do("shader_set", {Num(0)});
    create += Do("shader_set_uniform_f", {Global("tint"), Num(1), Num(1), Num(1), Num(1)});
    create += ShowString(Call("surface_set_target", {Global("d")}));
    create += Do("draw_surface", {Global("s"), Num(10), Num(4)});
    create += Do("shader_reset");
    create += Do("draw_surface", {Global("s"), Num(0), Num(14)});
    create += ShowString(Call("surface_reset_target"));
    create += ShowString(Call("shader_current"));
    for (const auto& [x, y] : {std::pair{10, 4}, {13, 6}, {14, 7}, {17, 9}, {18, 9}, {0, 14}, {7, 19}})
        create += ShowString(Call("surface_getpixel_ext", {Global("d"), Num(x), Num(y)}));
    create += ShowString(Call("surface_getpixel", {Global("d"), Num(10), Num(4)}));
    create += Do("surface_save", {Global("d"), Str("shots/through.png")});
    kit::Package game = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    kit::AddShaders(game, {kit::Shader("sh_rotate", kRotateChannels)});
    games::RunOptions options;
    options.saveDir = games::FreshDir("save");
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"1", "1", "1", "-1",
                                          "4294901760",  // green corner through the shader: blue
                                          "4294901760",  // the corner's last pixel
                                          "4278255360",  // red through the shader: green
                                          "4278255360",  // the last pixel of the drawn surface
                                          "0",           // just past it
                                          "4278255360",  // the default shader draws the green corner as it is
                                          "4278190335",  // and the red as it is
                                          "16711680", "###game_end###0"}))
        << run.output;

    const kit::PngFile image =
        kit::ReadPngFile((std::filesystem::path(options.saveDir) / "shots" / "through.png").string());
    ASSERT_TRUE(image.ok) << run.output;
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 24u);
    auto at = [&](int x, int y) {
        const size_t i = (size_t(y) * image.width + size_t(x)) * 4;
        return std::vector<int>{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
    };
    EXPECT_EQ(at(10, 4), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(at(17, 9), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(at(9, 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(0, 14), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(at(7, 19), (std::vector<int>{255, 0, 0, 255}));
}

// Odd but valid scripts around surfaces and shaders end cleanly: targets and a shader left set when
// the game ends or restarts, a surface copied into itself, rectangles and pixels at the int32 limits,
// NaN and huge drawing values, and uniform arrays far larger than a stack buffer.
TEST(SurfacesGame, OddScriptsEndCleanly) {
    const double nan = std::nan("");
    const std::string two = SetGlobal("s", Call("surface_create", {Num(8), Num(6)})) +
                            SetGlobal("d", Call("surface_create", {Num(16), Num(16)}));
    const std::string big = "push.d 2147483647\nconv.d.v\n", least = "push.d -2147483648\nconv.d.v\n";
    struct Case {
        const char* what;
        std::string create;
        std::string step = "exit.i";
        int frames = 3;
        // A target still set when the frame's room is drawn stops the game with the stack's error.
        bool leftSet = false;
    } cases[] = {
        {"targets and a shader left set at the end",
         two + Do("shader_set", {Num(0)}) + Do("surface_set_target", {Global("s")}) +
             Do("surface_set_target", {Global("d")}) + Do("draw_surface", {Global("s"), Num(1), Num(1)}) +
             games::EndGame(0),
         "exit.i", 3, true},
        {"a surface copied into itself and copies at the limits",
         two + Do("surface_copy", {Global("s"), Num(0), Num(0), Global("s")}) +
             Do("surface_copy_part", {Global("d"), least, big, Global("s"), least, least, big, big}) +
             Do("shader_set", {Num(0)}) + Do("surface_copy", {Global("d"), Num(-4), Num(-4), Global("s")}) +
             games::EndGame(0)},
        {"pixels and saved parts at the limits",
         two + ShowString(Call("surface_getpixel", {Global("s"), big, least})) +
             ShowString(Call("surface_getpixel_ext", {Global("s"), Num(nan), Num(1e300)})) +
             Do("surface_save_part", {Global("s"), Str("a.png"), big, big, big, Num(2)}) +
             Do("surface_save_part", {Global("s"), Str("b.png"), least, Num(0), big, Num(1)}) + games::EndGame(0)},
        {"NaN and huge drawing values",
         two + Do("surface_set_target", {Global("d")}) +
             Do("draw_surface_part_ext", {Global("s"), Num(nan), Num(nan), Num(1e30), Num(-1e30), Num(nan), Num(0),
                                          Num(1e38), Num(nan), Num(0), Num(1)}) +
             Do("draw_surface_general", {Global("s"), Num(0), Num(0), Num(1e30), Num(1e30), Num(0), Num(0), Num(nan),
                                         Num(1), Num(1e30), Num(0), Num(0), Num(0), Num(0), Num(1)}) +
             Do("draw_surface_tiled_ext", {Global("s"), Num(0), Num(0), Num(1e-30), Num(1e-30), Num(0), Num(1)}) +
             Do("draw_surface_stretched", {Global("s"), Num(0), Num(0), Num(1e30), Num(nan)}) +
             Do("surface_reset_target") + games::EndGame(0)},
        {"uniform arrays larger than a stack buffer",
         two + Do("shader_set", {Num(0)}) + SetGlobal("a", Call("array_create", {Num(200000), Num(1.5)})) +
             SetGlobal("b", Call("array_create", {Num(800), Num(0.25)})) +
             Do("shader_set_uniform_f_array", {Call("shader_get_uniform", {Num(0), Str("u_big")}), Global("b")}) +
             Do("shader_set_uniform_i_array", {Call("shader_get_uniform", {Num(0), Str("u_tint")}), Global("a")}) +
             Do("shader_set_uniform_matrix_array", {Call("shader_get_uniform", {Num(0), Str("vt_Matrices")}),
                                                    Global("a")}) +
             Do("shader_set_uniform_f", {Num(0), Num(nan), Num(1), Num(2), Num(3), Num(4), Num(5)}) +
             Do("shader_set_uniform_i", {Num(0), Num(nan), Num(1e300), Num(-1e300)}) + games::EndGame(0)},
        {"a restart with a target and a shader set",
         two + SetGlobal("n", Num(0)) + Do("shader_set", {Num(0)}) + Do("surface_set_target", {Global("d")}),
         "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\npush.v global.n\npush.d 2\ncmp.d.v lt\nbt done\n" +
             Do("game_restart") + "done:\nexit.i",
         6, true},
        {"room restarts with a target set", two + Do("surface_set_target", {Global("d")}), Do("room_restart"), 6},
    };
    for (const Case& c : cases) {
        kit::Package game = games::SingleRoomGame(c.create + "exit.i", c.step);
        kit::AddShaders(game, {kit::Shader("sh_tint", "precision mediump float;\nuniform vec4 u_tint;\n"
                                                      "uniform vec4 u_big[200];\nvarying vec2 v_uv;\n"
                                                      "void main() { gl_FragColor = u_tint + u_big[199]; }\n")});
        games::RunOptions options;
        options.frames = c.frames;
        options.saveDir = games::FreshDir("save");
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_EQ(run.signal, 0) << c.what << "\n" << run.errors;
        if (c.leftSet) {
            EXPECT_TRUE(run.Has("Unbalanced surface stack. You MUST use surface_reset_target() for each set."))
                << c.what << "\n" << run.output;
            continue;
        }
        EXPECT_FALSE(run.OutputContains("ERROR in")) << c.what << "\n" << run.output;
        EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.output << run.errors;
    }
}

// Misuse of the stack stops the game with the stack's own messages.
TEST(SurfacesGame, StackMisuseStopsTheGameWithItsMessage) {
    struct Case {
        std::string code;
        std::string message;
    } cases[] = {
        {Do("surface_reset_target"), "Unbalanced surface stack. you are trying to pop a surface that has not been set."},
        {SetGlobal("s", Call("surface_create", {Num(4), Num(4)})) + Do("surface_set_target", {Global("s")}) +
             Do("surface_free", {Global("s")}),
         "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
         "stack."},
        {Do("surface_create", {Num(0), Num(4)}),
         "Can't create a surface with either a width or height with a value less than or equal to zero"},
    };
    for (const Case& c : cases) {
        kit::Package game = games::SingleRoomGame(c.code + games::EndGame(0) + "exit.i");
        const games::GameResult run = games::RunGame(game);
        EXPECT_TRUE(run.OutputContains(c.message)) << c.message << "\n" << run.output;
        EXPECT_FALSE(run.Has("###game_end###0")) << c.message;
    }
}

}  // namespace

}  // namespace Surfaces_game
