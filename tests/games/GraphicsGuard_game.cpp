// Script run by a graphics built-in's own arguments (a struct's valueOf or toString) frees what the
// built-in works on: the surface whose texture goes to a sampler stage, the array of values a GPU
// state setter walks (grown or cleared under it), the map gpu_set_state reads, a vertex buffer or
// format. Each case shows that the fixture was live, that the struct's script ran, and what the
// built-in did with the values it was given; nothing reads freed memory and the game goes on.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace GraphicsGuard_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// A struct whose toString and valueOf are script n.
std::string Converter(int script) {
    return Struct({{"toString", Method(ScriptIndex(script))}, {"valueOf", Method(ScriptIndex(script))}});
}

// A script that shows `tag`, runs `body` and returns `value`.
std::string ConverterScript(const std::string& tag, const std::string& body, const std::string& value) {
    return Show(Str(tag)) + body + value + "ret.v\n";
}

// A game whose create event runs `create` (with its one local for TryShowMessage), with `scripts`
// as scripts 0, 1, ...
kit::Package Game(const std::string& create, const std::vector<std::string>& scripts) {
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + Show(Str("end")) + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    for (size_t i = 0; i < scripts.size(); ++i) {
        const std::string name = "scr_" + std::to_string(i);
        game.scripts.push_back({name, game.AddCode(name, scripts[i], 0, 0)});
    }
    return game;
}

TEST(GraphicsGuardGame, ASamplerStageWhoseValueFreesTheSurfaceBindsNoFreedTexture) {
    // texture_set_stage(stage, surface_get_texture(s)): the stage's valueOf frees the surface, or
    // frees it and makes another surface (which may take the texture's page).
    struct Case {
        const char* tag;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"free", Drop(Invoke("surface_free", {Global("s")}))},
        {"remake", Drop(Invoke("surface_free", {Global("s")})) + SetGlobal("q", Invoke("surface_create", {Num(16), Num(16)}))},
    };
    std::string create;
    std::vector<std::string> scripts, expected;
    for (const Case& c : cases) {
        const std::string tag = c.tag;
        scripts.push_back(ConverterScript("ran " + tag, c.body, Num(0)));
        create += SetGlobal("q", Num(-1)) + SetGlobal("s", Invoke("surface_create", {Num(8), Num(8)})) +
                  Show(Str("live " + tag)) + Show(Invoke("surface_exists", {Global("s")})) +
                  TryShowMessage(tag, Drop(Invoke("texture_set_stage", {Converter(int(scripts.size()) - 1),
                                                                         Invoke("surface_get_texture", {Global("s")})}))) +
                  Show(Invoke("surface_exists", {Global("s")})) +
                  // Something drawn with the stage as the call left it, then the stage reset.
                  Drop(Invoke("draw_rectangle", {Num(0), Num(0), Num(4), Num(4), Num(0)})) + Drop(Invoke("draw_flush")) +
                  Drop(Invoke("texture_set_stage", {Num(0), Num(-1)})) + Show(Str("after " + tag));
        create += Drop(Invoke("surface_free", {Global("q")}));
        expected.insert(expected.end(), {"live " + tag, "1", "ran " + tag, "0", "after " + tag});
    }
    expected.push_back("end");
    kit::Package game = Game(create, scripts);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
}

TEST(GraphicsGuardGame, AStateSetterWhoseFirstElementResizesItsArrayTakesTheValuesItWasGiven) {
    // Each setter gets one array; its first element's valueOf grows the array past its room (the
    // elements move) or clears it, and returns the first value. The setter still takes the values
    // the array held when it was called.
    struct Setter {
        const char* name;
        std::vector<double> values;  // the first is the converter's
        const char* getter;
        const char* shown;
    };
    const std::vector<Setter> setters = {
        {"gpu_set_fog", {1, 255, 10, 20}, "gpu_get_fog", "[ 1,4278190335,10,20 ]"},
        {"gpu_set_blendmode_ext", {2, 4}, "gpu_get_blendmode_ext", "[ 2,4 ]"},
        {"gpu_set_blendmode_ext_sepalpha", {2, 4, 5, 6}, "gpu_get_blendmode_ext_sepalpha", "[ 2,4,5,6 ]"},
        {"gpu_set_colourwriteenable", {0, 1, 0, 1}, "gpu_get_colourwriteenable", "[ 0,1,0,1 ]"},
    };
    const std::vector<std::pair<const char*, double>> resizes = {{"grow", 1000}, {"clear", 0}};
    std::vector<std::string> scripts;
    for (const auto& [how, size] : resizes)
        scripts.push_back(ConverterScript(std::string("ran ") + how,
                                          Drop(Invoke("array_resize", {Global("arr"), Num(size)})), Global("first")));
    std::string create;
    std::vector<std::string> expected;
    int cases = 0;
    for (const Setter& s : setters)
        for (size_t r = 0; r < resizes.size(); ++r) {
            const std::string tag = std::string(s.name) + "_" + resizes[r].first;
            // An array literal pushes its last element first.
            std::string literal;
            for (size_t i = s.values.size(); i-- > 1;) literal += Num(s.values[i]);
            literal += Converter(int(r)) + "call.i @@NewVSLArray@@, " + std::to_string(s.values.size()) + "\n";
            create += SetGlobal("first", Num(s.values[0])) + SetGlobal("arr", literal) + Show(Str("live " + tag)) +
                      Show(Invoke("array_length", {Global("arr")})) +
                      TryShowMessage(tag, Drop(Invoke(s.name, {Global("arr")}))) +
                      Show(Invoke(s.getter)) + Show(Str("after " + tag));
            expected.insert(expected.end(), {"live " + tag, std::to_string(s.values.size()),
                                             std::string("ran ") + resizes[r].first, s.shown, "after " + tag});
            ++cases;
        }
    expected.push_back("end");
    kit::Package game = Game(create, scripts);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
    EXPECT_EQ(cases, 8);
}

TEST(GraphicsGuardGame, ArraysWalkedByMatrixAndUniformBuiltInsAreCopiedBeforeTheyAreConverted) {
    // matrix_set, matrix_multiply, camera_set_view_mat and the uniform array setters read every
    // element; the first one's valueOf clears the array. The matrices take the values they were given.
    std::string identity;
    for (int i = 15; i >= 1; --i) identity += Num(i % 5 == 0 ? 1 : 0);
    const std::string matrix = identity + Converter(0) + "call.i @@NewVSLArray@@, 16\n";
    const std::vector<std::string> scripts = {
        ConverterScript("ran", Drop(Invoke("array_resize", {Global("arr"), Num(0)})), Num(2))};
    struct Call {
        const char* tag;
        std::string call;
        std::string shown;  // a line the result shows, "" for none
    };
    const std::vector<Call> calls = {
        {"matrix_set", Drop(Invoke("matrix_set", {Num(2), Global("arr")})) + Show(Invoke("matrix_get", {Num(2)})),
         "[ 2,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]"},
        {"multiply", Show(Invoke("matrix_multiply", {Global("arr"), Invoke("matrix_build_identity")})),
         "[ 2,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]"},
        {"camera_view",
         SetGlobal("cam", Invoke("camera_create")) + Drop(Invoke("camera_set_view_mat", {Global("cam"), Global("arr")})) +
             Show(Invoke("camera_get_view_mat", {Global("cam")})) + Drop(Invoke("camera_destroy", {Global("cam")})),
         "[ 2,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]"},
        {"uniform_f", Drop(Invoke("shader_set_uniform_f_array", {Num(-1), Global("arr")})), ""},
        {"uniform_i", Drop(Invoke("shader_set_uniform_i_array", {Num(-1), Global("arr")})), ""},
        {"uniform_matrix", Drop(Invoke("shader_set_uniform_matrix_array", {Num(-1), Global("arr")})), ""},
    };
    std::string create;
    std::vector<std::string> expected;
    for (const Call& c : calls) {
        const std::string tag = c.tag;
        create += SetGlobal("arr", matrix) + Show(Str("live " + tag)) + Show(Invoke("array_length", {Global("arr")})) +
                  TryShowMessage(tag, c.call) + Show(Str("after " + tag));
        expected.insert(expected.end(), {"live " + tag, "16", "ran"});
        if (!c.shown.empty()) expected.push_back(c.shown);
        expected.push_back("after " + tag);
    }
    create += Drop(Invoke("matrix_set", {Num(2), Invoke("matrix_build_identity")}));
    expected.push_back("end");
    kit::Package game = Game(create, scripts);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
}

TEST(GraphicsGuardGame, AStateMapWhoseValueDestroysTheMapIsReadWhole) {
    // gpu_set_state(map): the first value read destroys the map; the states of the map as it was
    // are still set.
    const std::vector<std::string> scripts = {
        ConverterScript("ran", Drop(Invoke("ds_map_destroy", {Global("map")})), Num(2))};
    std::string create = SetGlobal("map", Invoke("ds_map_create"));
    for (const char* key : {"srcblend", "destblend", "srcblendalpha", "destblendalpha"})
        create += Drop(Invoke("ds_map_add", {Global("map"), Str(key), Converter(0)}));
    create += Show(Str("live")) + Show(Invoke("ds_map_size", {Global("map")})) +
              TryShowMessage("state", Drop(Invoke("gpu_set_state", {Global("map")}))) +
              Show(Invoke("gpu_get_blendmode_ext_sepalpha")) + Show(Str("after"));
    kit::Package game = Game(create, scripts);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"live", "4", "ran", "[ 2,2,2,2 ]", "after", "end"})) << run.output;
}

TEST(GraphicsGuardGame, AVertexBufferOrFormatDeletedByAnArgumentIsNeverUsedAfterward) {
    // Each call names a vertex buffer (global.h: a finished one of three vertices, or one being
    // built) and a format (global.fmt); its struct argument deletes the buffer or the format, or
    // deletes it and makes another of its kind. The calls act on nothing freed.
    const std::string deleteBuffer = Drop(Invoke("vertex_delete_buffer", {Global("h")}));
    const std::string deleteFormat = Drop(Invoke("vertex_format_delete", {Global("fmt")}));
    const std::string newBuffer = SetGlobal("other", Invoke("vertex_create_buffer"));
    const std::string newFormat = Drop(Invoke("vertex_format_begin")) + Drop(Invoke("vertex_format_add_position")) +
                                  SetGlobal("otherfmt", Invoke("vertex_format_end"));
    const char* const ran[] = {"ran buffer", "ran buffer remade", "ran format", "ran format remade", "ran buffer id"};
    const std::vector<std::string> scripts = {
        ConverterScript(ran[0], deleteBuffer, Num(0)),
        ConverterScript(ran[1], deleteBuffer + newBuffer, Num(0)),
        ConverterScript(ran[2], deleteFormat, Global("fmt")),
        ConverterScript(ran[3], deleteFormat + newFormat, Global("fmt")),
        ConverterScript(ran[4], deleteBuffer, Global("h")),
    };
    struct Call {
        const char* tag;
        const char* buffer;  // the buffer global.h names: "done" (three vertices) or "building"
        int script;
        std::string (*call)(const std::string& converter);
    };
    const std::vector<Call> calls = {
        {"position", "building", 0, [](const std::string& c) { return Invoke("vertex_position", {Global("h"), c, Num(0)}); }},
        {"colour", "building", 1, [](const std::string& c) { return Invoke("vertex_colour", {Global("h"), Num(255), c}); }},
        {"submit", "done", 0, [](const std::string& c) { return Invoke("vertex_submit", {Global("h"), Num(4), c}); }},
        {"submit_remade", "done", 1, [](const std::string& c) { return Invoke("vertex_submit", {Global("h"), Num(4), c}); }},
        {"freeze", "done", 4, [](const std::string& c) { return Invoke("vertex_freeze", {c}); }},
        {"begin", "building", 2, [](const std::string& c) { return Invoke("vertex_begin", {Global("h"), c}); }},
        {"begin_remade", "building", 3, [](const std::string& c) { return Invoke("vertex_begin", {Global("h"), c}); }},
        {"from_buffer", "done", 2,
         [](const std::string& c) { return Invoke("vertex_create_buffer_from_buffer", {Global("bytes"), c}); }},
        {"format_delete", "done", 2, [](const std::string& c) { return Invoke("vertex_format_delete", {c}); }},
        {"buffer_delete", "done", 4, [](const std::string& c) { return Invoke("vertex_delete_buffer", {c}); }},
        {"copy_out", "done", 0,
         [](const std::string& c) {
             return Invoke("buffer_copy_from_vertex_buffer", {Global("h"), Num(0), c, Global("bytes"), Num(0)});
         }},
        {"create_from", "done", 0,
         [](const std::string& c) { return Invoke("buffer_create_from_vertex_buffer", {Global("h"), c, Num(1)}); }},
    };
    // A fresh format, a buffer of three vertices in it and one being built, before each call.
    std::string fixtures = SetGlobal("other", Num(-1)) + SetGlobal("otherfmt", Num(-1)) +
                           Drop(Invoke("vertex_format_begin")) + Drop(Invoke("vertex_format_add_position")) +
                           Drop(Invoke("vertex_format_add_colour")) + SetGlobal("fmt", Invoke("vertex_format_end")) +
                           SetGlobal("done", Invoke("vertex_create_buffer")) +
                           Drop(Invoke("vertex_begin", {Global("done"), Global("fmt")}));
    for (int i = 0; i < 3; ++i)
        fixtures += Drop(Invoke("vertex_position", {Global("done"), Num(i), Num(i)})) +
                    Drop(Invoke("vertex_colour", {Global("done"), Num(255), Num(1)}));
    fixtures += Drop(Invoke("vertex_end", {Global("done")})) + SetGlobal("building", Invoke("vertex_create_buffer")) +
                Drop(Invoke("vertex_begin", {Global("building"), Global("fmt")}));
    std::string create = SetGlobal("bytes", Invoke("buffer_create", {Num(256), Num(0), Num(1)}));
    std::vector<std::string> expected;
    for (const Call& c : calls) {
        const std::string tag = c.tag;
        create += fixtures + SetGlobal("h", Global(c.buffer)) + Show(Str("live " + tag)) +
                  Show(Invoke("vertex_get_number", {Global("done")})) +
                  TryShowMessage(tag, Drop(c.call(Converter(c.script)))) + Show(Str("after " + tag));
        // What is left goes; deleting a buffer the script deleted already raises, and is caught.
        int n = 0;
        for (const char* name : {"done", "building", "other"})
            create += TryShowMessage(tag + "_clean" + std::to_string(n++),
                                     Global(name) + Num(0) + "cmp.v.v ge\nbf skip_" + tag + name + "\n" +
                                         Drop(Invoke("vertex_delete_buffer", {Global(name)})) + "skip_" + tag + name +
                                         ":\n");
        create += Drop(Invoke("vertex_format_delete", {Global("fmt")})) +
                  Drop(Invoke("vertex_format_delete", {Global("otherfmt")}));
        expected.insert(expected.end(), {"live " + tag, "3", ran[c.script], "after " + tag});
    }
    expected.push_back("end");
    kit::Package game = Game(create, scripts);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
}

}  // namespace

}  // namespace GraphicsGuard_game
