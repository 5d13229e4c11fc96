// Package shaders in real runs: the shaders of a game's SHDR chunk compile at load, the game selects
// them, looks up their uniforms and samplers and sets values, misuse raises its message, and a
// corrupt chunk stops the load naming it.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/ShaderWriter.h"
#include "kit/TextureWriter.h"

namespace Shaders_game {

namespace {

using namespace games;

std::string ShowCall(const std::string& name, std::initializer_list<std::string> args = {}) {
    return Show(Invoke(name, args));
}

kit::Package ShaderGame(const std::string& create) {
    kit::Package game = GameWithScripts(create, {});
    kit::ShaderDef empty;
    empty.name = "sh_empty";
    empty.vertex = "";
    empty.fragment = "";
    kit::ShaderDef gap;
    gap.absent = true;
    kit::AddShaders(game, {kit::Shader("sh_colour", kit::kShaderUniformColour), gap, empty,
                           kit::Shader("sh_bad", "precision mediump float;\nvoid main() { gl_FragColor = nope; }\n"),
                           kit::Shader("sh_three", kit::kShaderThreeSamplers),
                           kit::Shader("sh_single", "precision mediump float;\nuniform vec4 u_single[1];\n"
                                                    "void main() { gl_FragColor = u_single[0]; }\n")});
    const auto px = kit::SolidPixels(8, 4, 0xFF0000FFu);
    game.textures = {{kit::PngImage(px.data(), 8, 4)}};
    return game;
}

TEST(ShadersGame, PackageShadersCompileAtLoadAndTheBuiltInsWorkOnThem) {
    std::string create;
    create += ShowCall("shaders_are_supported");
    for (int i = 0; i < 5; ++i) create += ShowCall("shader_is_compiled", {Num(i)});
    create += ShowCall("shader_get_name", {Num(3)});
    create += ShowCall("shader_get_sampler_index", {Num(3), Str("vt_BaseTexture")});
    create += ShowCall("shader_get_sampler_index", {Num(3), Str("u_missing")});
    create += SetSelf("h", Invoke("shader_get_uniform", {Num(0), Str("u_colour")}));
    create += Show(Str("handle")) + Show(Self("h"));
    create += SetSelf("s", Invoke("shader_get_uniform", {Num(4), Str("u_single")}));
    create += Show(Self("s"));
    create += ShowCall("shader_get_uniform", {Num(4), Str("u_single[0]")});
    create += ShowCall("shader_current");
    create += Drop(Invoke("shader_set", {Num(0)}));
    create += ShowCall("shader_current");
    create += Drop(Invoke("shader_set_uniform_f", {Self("h"), Num(0), Num(1), Num(0), Num(1)}));
    create += Drop(Invoke("shader_set", {Num(4)}));
    create += TryShowMessage("large", Drop(Invoke("shader_set_uniform_f_array",
                                                  {Self("s"), Array({Num(1), Num(2), Num(3), Num(4), Num(5)})})));
    create += TryShowMessage("count", Drop(Invoke("shader_set_uniform_matrix_array", {Num(0), Array({Num(1)})})));
    create += TryShowMessage("handle", Drop(Invoke("shader_set", {Num(5)})));
    create += TryShowMessage("index", Drop(Invoke("shader_get_name", {Num(7)})));
    create += Drop(Invoke("shader_reset", {Num(0)}));
    create += ShowCall("shader_current");
    // Page 0 is the run-time's own 1 x 1 white page; the package's page follows it.
    create += ShowCall("texture_get_texel_width", {Num(1)});
    create += ShowCall("texture_get_texel_height", {Num(1)});
    create += ShowCall("texture_get_texel_width", {Num(-1)});
    create += Drop(Invoke("texture_set_stage", {Num(1), Num(1)}));
    create += Show(Str("done"));

    kit::Package game = ShaderGame(create);
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("Invalid shader (is it marked as incompatible type for this target?) \"sh_empty\":"))
        << run.output;
    EXPECT_TRUE(run.HasPrefix("Process Chunk: SHDR "));
    EXPECT_TRUE(LinesInOrder(run, {
        "1",                             // shaders_are_supported
        "1", "0", "0", "1", "1",         // compiled: colour, empty, bad, three, single
        "sh_three",
        "0", "-1",                       // sampler units
        // vt_Matrices of the kit vertex stage takes handle 0 in both.
        "handle", "1",
        "1", "1",                        // u_single and u_single[0]
        "-1", "0",                       // current before and after shader_set(0)
        "caught large", "shader_set_uniform_f_array: Array too large for shader",
        "caught count", "Illegal array count",
        "caught handle", "Illegal shader handle",
        "caught index", "Illegal shader index 7",
        "-1",                            // after shader_reset
        "0.12", "0.25",                  // texel size of the 8 x 4 page (shown to two places)
        "1",                             // no page
        "done",
    })) << run.output;
}

TEST(ShadersGame, ACorruptShaderChunkStopsTheLoadNamingIt) {
    kit::Package game = GameWithScripts(Show(Str("created")), {});
    game.AddChunk("SHDR", [](kit::Out& o) {
        o.U32(1);
        o.U32(0x7FFFFFF0u);
    });
    RunOptions options;
    options.frames = 30;
    const GameResult run = RunGame(game, options);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.signal, 0);
    EXPECT_FALSE(run.Has("created"));
    EXPECT_TRUE(run.OutputContains("SHDR: offset 2147483632")) << run.output << run.errors;
}

}  // namespace

}  // namespace Shaders_game
