// GPU state, matrices and lights in real runs: a game sets and reads blend, fog and colour-write
// states, keeps them in a ds_map and puts them back, builds and multiplies matrices, fills its own
// matrix stack, defines lights; it draws red over blue additively (magenta, read back from a surface
// and seen in the screenshot of a display it set the matrices of itself) and lights a shader of its own.
#include <cstdio>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/ShaderWriter.h"
#include "kit/TextureWriter.h"

namespace Gpu3D_game {

namespace {

using namespace games;

constexpr double kRed = 4278190335.0;      // 0xFF0000FF
constexpr double kBlue = 4294901760.0;     // 0xFFFF0000
constexpr double kMagenta = 4294902015.0;  // 0xFFFF00FF
constexpr double kGreen = 4278255360.0;    // 0xFF00FF00
constexpr double kBlack = 4278190080.0;    // 0xFF000000

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string ShowCall(const std::string& name, std::initializer_list<std::string> args = {}) {
    return Show(Invoke(name, args));
}

// A w x h surface of one colour (0xAABBGGRR), filled from a buffer, in global `name`.
std::string FilledSurface(const std::string& name, int w, int h, double colour) {
    const int bytes = w * h * 4;
    return SetGlobal(name, Invoke("surface_create", {Num(w), Num(h)})) +
           SetGlobal("fill", Invoke("buffer_create", {Num(bytes), Num(0), Num(1)})) +
           Drop(Invoke("buffer_fill", {Global("fill"), Num(0), Num(5), Num(colour), Num(bytes)})) +
           Drop(Invoke("buffer_set_surface", {Global("fill"), Global(name), Num(0)})) +
           Drop(Invoke("buffer_delete", {Global("fill")}));
}

TEST(Gpu3DGame, StatesMatricesAndLightsAsAGameSeesThem) {
    std::string create;
    // Blend modes.
    create += Drop(Invoke("gpu_set_blendmode", {Num(1)}));
    create += ShowCall("gpu_get_blendmode");
    create += Drop(Invoke("gpu_set_blendmode_ext_sepalpha", {Num(5), Num(6), Num(1), Num(4)}));
    create += ShowCall("gpu_get_blendmode");
    // Fog switched off keeps its colour, shown with an opaque top byte.
    create += Drop(Invoke("gpu_set_fog", {Num(1), Num(255), Num(10), Num(20)}));
    create += Drop(Invoke("gpu_set_fog", {Num(0), Num(65280), Num(1), Num(2)}));
    create += ShowCall("gpu_get_fog");
    create += Drop(Invoke("gpu_set_colourwriteenable", {Num(1), Num(0), Num(1), Num(0)}));
    create += ShowCall("gpu_get_colorwriteenable");
    create += Drop(Invoke("gpu_set_colourwriteenable", {Num(1), Num(1), Num(1), Num(1)}));
    // A state map taken now puts the blend mode back after it changed.
    create += Drop(Invoke("gpu_set_blendmode", {Num(2)}));
    create += SetGlobal("states", Invoke("gpu_get_state"));
    create += ShowCall("ds_map_size", {Global("states")});
    create += Drop(Invoke("gpu_set_blendmode", {Num(3)}));
    create += Drop(Invoke("gpu_set_state", {Global("states")}));
    create += ShowCall("gpu_get_blendmode");
    create += TryShowMessage("blend", Drop(Invoke("gpu_set_blendenable", {Num(1), Num(1)})));
    // Called as written, with no argument and with a stage.
    create += ShowCall("gpu_get_tex_max_aniso");
    create += ShowCall("gpu_get_tex_max_aniso_ext", {Num(2)});
    create += Drop(Invoke("gpu_set_blendmode", {Num(0)}));

    // Matrices.
    create += ShowCall("matrix_build", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(90), Num(1), Num(1), Num(1)});
    create += TryShowMessage("multiply", Drop(Invoke("matrix_multiply", {Array({Num(1), Num(2), Num(3), Num(4), Num(5),
                                                                                 Num(6), Num(7), Num(8), Num(9), Num(10),
                                                                                 Num(11), Num(12), Num(13), Num(14), Num(15)}),
                                                                          Invoke("matrix_build_identity")})));
    create += ShowCall("matrix_transform_vertex", {Invoke("matrix_build_identity"), Num(1), Num(2), Num(3)});
    create += TryShowMessage("short", Drop(Invoke("matrix_transform_vertex", {Array({Num(1)}), Num(1), Num(2), Num(3)})));
    for (int i = 0; i < 50; ++i) create += Drop(Invoke("matrix_stack_push"));
    create += TryShowMessage("full", Drop(Invoke("matrix_stack_push")));
    create += ShowCall("matrix_stack_is_empty");
    create += Drop(Invoke("matrix_stack_clear"));
    create += ShowCall("matrix_stack_is_empty");

    // Lights.
    create += ShowCall("draw_light_get_ambient");
    create += Drop(Invoke("draw_light_define_direction", {Num(0), Num(0), Num(0), Num(2), Num(255)}));
    create += ShowCall("draw_light_get", {Num(0)});
    create += TryShowMessage("index", Drop(Invoke("draw_light_define_point", {Num(8), Num(0), Num(0), Num(0), Num(1), Num(255)})));

    // Additive red over blue in a surface reads back magenta.
    create += FilledSurface("blue", 8, 8, kBlue) + FilledSurface("red", 8, 8, kRed);
    create += SetGlobal("mix", Invoke("surface_create", {Num(8), Num(8)}));
    create += Drop(Invoke("surface_set_target", {Global("mix")}));
    create += Drop(Invoke("draw_surface", {Global("blue"), Num(0), Num(0)}));
    create += Drop(Invoke("gpu_set_blendmode", {Num(1)}));
    create += Drop(Invoke("draw_surface", {Global("red"), Num(0), Num(0)}));
    create += Drop(Invoke("gpu_set_blendmode", {Num(0)}));
    create += Drop(Invoke("surface_reset_target"));
    create += ShowCall("surface_getpixel_ext", {Global("mix"), Num(4), Num(4)});

    // A shader of the game's own shows the sum of its lights' colours: a defined light counts only
    // once it is on.
    create += Drop(Invoke("draw_light_define_direction", {Num(1), Num(0), Num(1), Num(0), Num(65280)}));
    for (int pass = 0; pass < 2; ++pass) {
        const std::string target = "lit" + std::to_string(pass);
        if (pass == 1) create += Drop(Invoke("draw_light_enable", {Num(1), Num(1)}));
        create += SetGlobal(target, Invoke("surface_create", {Num(8), Num(8)}));
        create += Drop(Invoke("shader_set", {Num(0)}));
        create += Drop(Invoke("surface_set_target", {Global(target)}));
        create += Drop(Invoke("draw_surface", {Global("red"), Num(0), Num(0)}));
        create += Drop(Invoke("surface_reset_target"));
        create += Drop(Invoke("shader_reset"));
        create += ShowCall("surface_getpixel_ext", {Global(target), Num(4), Num(4)});
    }
    create += ShowCall("draw_get_lighting");
    create += Drop(Invoke("draw_set_lighting", {Num(1)}));
    create += ShowCall("draw_get_lighting");
    create += Show(Str("end of create"));

    // Every Draw GUI event draws blue then red additively over the whole 64 x 48 display, under
    // matrices the game sets itself. The third ends the game.
    std::string step;
    step += SetGlobal("frames", Global("frames") + Num(1) + "add.v.v\n");
    step += Drop(Invoke("matrix_set", {Num(2), Invoke("matrix_build_identity")}));
    step += Drop(Invoke("matrix_set", {Num(0), Invoke("matrix_build_identity")}));
    step += Drop(Invoke("matrix_set", {Num(1), Invoke("matrix_build_projection_ortho", {Num(64), Num(48), Num(-1), Num(1)})}));
    step += Drop(Invoke("draw_surface_stretched", {Global("blue"), Num(-32), Num(-24), Num(64), Num(48)}));
    step += Drop(Invoke("gpu_set_blendmode", {Num(1)}));
    step += Drop(Invoke("draw_surface_stretched", {Global("red"), Num(-32), Num(-24), Num(64), Num(48)}));
    step += Drop(Invoke("gpu_set_blendmode", {Num(0)}));
    step += Drop(Invoke("draw_flush"));
    step += Global("frames") + Num(3) + "cmp.v.v lt\nbt going\n" + EndGame(0) + "going:\n";

    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(SetGlobal("frames", Num(0)) + create + "exit.i"), step + "exit.i");
    // Drawn in the Draw GUI event, after the room, straight on the window.
    game.objects[0].events.back().type = 8;
    game.objects[0].events.back().subtype = 64;
    game.code[0].locals = 1;
    kit::AddShaders(game, {kit::Shader("sh_lights", kit::kShaderLightsColour)});
    RunOptions options;
    const std::string shot = FreshDir("shot") + "/frame.png";
    options.extraArgs = {"--display", "64x48", "--screenshot", shot};
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    auto n = [](double d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", d);
        return std::string(text);
    };
    EXPECT_TRUE(LinesInOrder(run, {
        "1", "-1",                                   // blend mode 1, then separate alpha factors
        "[ 0,4278190335,10,20 ]",                    // fog off, colour kept
        "[ 1,0,1,0 ]",                               // colour write mask
        "98", "2",                                   // the state map and the mode it restored
        "caught blend",
        "gpu_set_blendenable() - wrong number of parameters (takes a single true\f" "alse parameter)",
        "16", "16",                                  // anisotropy of stage 0 and stage 2
        "[ -0.00,-1,0,0,1,-0.00,0,0,0,0,1,0,0,0,0,1 ]",  // z turned 90 degrees (about 0, -1, 1, 0)
        "caught multiply", "Illegal matrix expected array with 16 elements",
        "[ 1,2,3 ]",
        "caught short", "Illegal matrix",
        "caught full", "matrix_stack_push() - stack is full",
        "0", "1",                                    // stack not empty, then cleared
        "4294967295",                                // ambient at start
        "[ 0,0,0,0,-1,1,4278190335 ]",               // the red light along z
        "caught index", "Light index out of range - must be between 0 and 7 (inclusive)",
        n(kMagenta),                                 // additive red over blue
        n(kBlack), n(kGreen),                        // the shader's lights: defined, then on
        "0", "1",                                    // lighting off, then on
        "end of create", "###game_end###0",
    })) << run.output;
    const kit::PngFile image = kit::ReadPngFile(shot);
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 48u);
    size_t notMagenta = 0;
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        notMagenta += !(image.rgba[i] == 255 && image.rgba[i + 1] == 0 && image.rgba[i + 2] == 255 && image.rgba[i + 3] == 255);
    EXPECT_EQ(notMagenta, 0u) << "first pixel " << int(image.rgba[0]) << "," << int(image.rgba[1]) << ","
                              << int(image.rgba[2]) << "," << int(image.rgba[3]);
}

// An older package has only the matrix and flush names: one that calls a state built-in does not
// load, one that keeps to matrices runs.
TEST(Gpu3DGame, AnOlderPackageHasOnlyTheMatrixAndFlushNames) {
    const std::string matrices =
        Show(Invoke("matrix_transform_vertex", {Invoke("matrix_build", {Num(1), Num(2), Num(3), Num(0), Num(0), Num(0),
                                                                        Num(1), Num(1), Num(1)}),
                                                Num(0), Num(0), Num(0)})) +
        Show(Invoke("draw_flush"));
    for (int32_t major : {1, 2}) {
        SCOPED_TRACE(major);
        kit::Package keeps = kit::SingleRoomGame(matrices + EndGame(0) + "exit.i");
        keeps.gen8.major = major;
        const GameResult ran = RunGame(keeps);
        EXPECT_TRUE(ExitedWith(ran, 0)) << ran.output << ran.errors;
        EXPECT_TRUE(LinesInOrder(ran, {"[ 1,2,3 ]", "0"})) << ran.output;

        kit::Package states = kit::SingleRoomGame(ShowCall("gpu_get_blendmode") + EndGame(0) + "exit.i");
        states.gen8.major = major;
        const GameResult run = RunGame(states);
        if (major == 1) {
            EXPECT_TRUE(ExitedWith(run, 1)) << run.output << run.errors;
            EXPECT_TRUE(run.OutputContains("Unable to find function gpu_get_blendmode")) << run.output << run.errors;
        } else {
            EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
            EXPECT_TRUE(LinesInOrder(run, {"0"})) << run.output;
        }
    }
}

}  // namespace

}  // namespace Gpu3D_game
