// Hostile games against the interpreter's hardening: dispose functions at game end that reach for
// rooms, instances and the game's own end; variadic built-ins called through method values and
// method_call with too few arguments.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace VmReview_game {

namespace {

using namespace games;

// A game whose create event keeps a struct in a global with a dispose (script 0) running `body`,
// and a second object type (1) whose create event says so.
kit::Package DisposeAtEndGame(const std::string& body) {
    const std::string create = Drop(Invoke("debug_event", {Str("MultithreadGCOff")})) +
                               Invoke("json_parse", {Str("{}")}) + "pop.v.v global.kept\n" +
                               Drop(Invoke("variable_struct_set",
                                           {"push.v global.kept\n", Str("dispose"), Method(ScriptIndex(0))})) +
                               Print("running") + EndGame(0) + "exit.i";
    kit::Package game = kit::SingleRoomGame(create);
    kit::ObjectDef child{.name = "o_child"};
    child.events.push_back({0, 0, game.AddCode("vsl_Object_o_child_Create_0", Print("child created") + "exit.i")});
    game.objects.push_back(child);
    game.scripts.push_back({"disposer", game.AddCode("disposer", body + Print("dispose done") + "exit.i")});
    return game;
}

// Each dispose body reaches for what the end of the game has already taken down (the rooms and
// their instances) or ends the game again: a clean error or a defined result, never a crash.
TEST(VmReviewGame, ADisposeAtGameEndThatReachesForRoomsAndInstancesEndsCleanly) {
    const struct {
        const char* tag;
        std::string body;
    } cases[] = {
        {"instance_create", Drop(Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(1)}))},
        {"instance_number", Show(Invoke("instance_number", {Num(0)}))},
        {"with_all", "pushi.e -3\npushenv end_all\nstart_all:\n" + Show(Self("x")) + "end_all:\npopenv start_all\n"},
        {"room_goto", Drop(Invoke("room_goto", {Num(0)}))},
        {"game_restart", Drop(Invoke("game_restart"))},
        {"game_end", Drop(Invoke("game_end", {Num(3)}))},
        {"draw_text", Drop(Invoke("draw_text", {Num(0), Num(0), Str("x")}))},
        {"instance_destroy", Drop(Invoke("instance_destroy"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        kit::Package game = DisposeAtEndGame(c.body);
        RunOptions options;
        options.timeoutSeconds = 30;
        const GameResult run = RunGame(game, options);
        EXPECT_EQ(run.signal, 0) << run.output << run.errors;
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(run.Has("running")) << run.output;
        EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
        EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
        EXPECT_FALSE(run.OutputContains("runtime error:")) << run.errors;
    }
}

// Every built-in registered with any number of arguments, called as f() / f(u) / f(u, u) / f(u, u, u)
// through a method value and through method_call with an empty array: a clean error each (caught),
// never a read past the arguments.
TEST(VmReviewGame, VariadicBuiltInsThroughMethodValuesWithFewArguments) {
    const std::vector<std::string> names = {
        "ds_map_keys_to_array", "ds_map_values_to_array", "ds_stack_push", "ds_queue_enqueue", "ds_list_add",
        "shader_set_uniform_i", "shader_set_uniform_f", "method_call", "array_create", "array_push",
        "array_insert", "array_shuffle", "array_shuffle_ext", "array_find_index", "array_get_index",
        "array_contains", "array_contains_ext", "array_any", "array_all", "array_foreach", "array_reduce",
        "array_filter", "array_filter_ext", "array_map", "array_map_ext", "array_copy_while", "array_unique",
        "array_unique_ext", "array_reverse", "array_reverse_ext", "array_concat", "array_union",
        "array_intersection", "min", "max", "mean", "median", "choose", "string", "string_split",
        "string_split_ext", "string_join", "string_join_ext", "string_concat", "string_concat_ext",
        "string_foreach", "weak_ref_any_alive",
        // registered with any count but checking it themselves
        "external_define", "external_call", "show_debug_message", "debug_get_callstack", "gif_open",
        "gpu_set_fog", "gpu_set_blendmode_ext", "gpu_set_blendmode_ext_sepalpha", "gpu_set_colorwriteenable"};
    std::string create;
    int block = 0;
    for (const std::string& name : names) {
        const std::string f = Method(BuiltinIndex(name));
        const std::string u = Num(0);
        const std::vector<std::string> calls = {
            f + "pop.v.v local.f\npushi -16\nconv.i.v\npush.v local.f\ncall.v 0\n",
            u + "push.v local.f\npop.v.v local.g\npushi -16\nconv.i.v\npush.v local.g\ncall.v 1\n",
            u + u + "pushi -16\nconv.i.v\npush.v local.f\ncall.v 2\n",
            u + u + u + "pushi -16\nconv.i.v\npush.v local.f\ncall.v 3\n",
            Invoke("method_call", {f, Array({})}),
            Invoke("method_call", {f, Array({u})}),
        };
        for (const std::string& call : calls) create += TryShowMessage("b" + std::to_string(block++), Drop(call));
    }
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create +
                                                             Print("done") + EndGame(0) + "exit.i"));
    game.code[0].locals = 3;
    const GameResult run = RunGame(game);
    EXPECT_EQ(run.signal, 0) << run.errors;
    EXPECT_TRUE(run.Has("done")) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    EXPECT_FALSE(run.OutputContains("runtime error:")) << run.errors;
}

// A script that calls itself through a built-in (method_call, an array callback or map, a
// struct's toString met by string()) without end: the nesting stops as a catchable script error,
// every level's values released, and the game runs on.
TEST(VmReviewGame, RecursionThroughBuiltInsIsACatchableOverflow) {
    const struct {
        const char* tag;
        std::string recurse;
    } cases[] = {
        {"method_call", Drop(Invoke("method_call", {Method(ScriptIndex(0)), Array({Str("under")})}))},
        {"array_foreach", Drop(Invoke("array_foreach", {Array({Str("under")}), Method(ScriptIndex(0))}))},
        {"array_map", Drop(Invoke("array_map", {Array({Str("under")}), Method(ScriptIndex(0))}))},
        {"toString", Drop(Invoke("string", {Struct({{"toString", Method(ScriptIndex(0))}})}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        kit::Package game = GameWithScripts(TryShowMessage("first", Drop(CallScript(0, 0))) + Print("still running") +
                                                TryShowMessage("second", Drop(CallScript(0, 0))) + Print("done"),
                                            {{"scr_nest", Str("held") + c.recurse + "popz.v\n" + Str("x") + "ret.v\n"}});
        RunOptions options;
        options.timeoutSeconds = 60;
        const GameResult run = RunGame(game, options);
        EXPECT_EQ(run.signal, 0) << run.errors;
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(LinesInOrder(run, {"caught first", "still running", "caught second", "done"})) << run.output << run.errors;
        EXPECT_TRUE(run.OutputContains("VM stack overflow")) << run.output;
        EXPECT_FALSE(run.OutputContains("Sanitizer")) << run.errors;
    }
}

// Scripts that leave a string under a with block and leave the with block early: by a return, by an
// exit, or by an error the caller catches (a switch value under a with inside a case is such a
// string). What the frame held is released and the game runs on.
TEST(VmReviewGame, LeavingAWithBlockEarlyReleasesWhatLiesUnderIt) {
    auto with = [](const std::string& tag) { return "pushi.e -3\npushenv end" + tag + "\nbody" + tag + ":\n"; };
    auto close = [](const std::string& tag) { return "end" + tag + ":\npopenv body" + tag + "\n"; };
    const std::string after = "popz.v\n" + Num(0) + "ret.v\n";
    const struct {
        const char* tag;
        std::string script, call;
        std::vector<std::string> lines;
    } cases[] = {
        {"return", Str("under the with") + with("") + Num(5) + "ret.v\n" + close("") + after, Show(CallScript(0)), {"5"}},
        {"exit", Str("under the with") + with("") + "exit.i\n" + close("") + after, Show(CallScript(0)), {"undefined"}},
        {"error", Str("under the with") + with("") + Drop(Invoke("real", {Str("xyz")})) + close("") + after,
         TryShowMessage("error", Drop(CallScript(0))), {"caught error"}},
        {"nested return", Str("under") + with("a") + Str("between") + with("b") + Num(7) + "ret.v\n" + close("b") +
                              "popz.v\n" + close("a") + after,
         Show(CallScript(0)), {"7"}},
        {"string only, error", Str("under") + Drop(Invoke("real", {Str("xyz")})) + after,
         TryShowMessage("plain", Drop(CallScript(0))), {"caught plain"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // The second script overwrites the stack where the first one's frame was: a value left
        // there unreleased then has no reference anywhere, and the leak check sees it.
        std::string scrub;
        for (int i = 0; i < 16; ++i) scrub += Num(i);
        for (int i = 0; i < 16; ++i) scrub += "popz.v\n";
        kit::Package game =
            GameWithScripts(c.call + Drop(CallScript(1)) + Print("done"), {{"scr_with", c.script}, {"scr_scrub", scrub + Num(0) + "ret.v\n"}});
        const GameResult run = RunGame(game);
        std::vector<std::string> lines = c.lines;
        lines.push_back("done");
        EXPECT_TRUE(LinesInOrder(run, lines)) << run.output << run.errors;
        EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors.substr(0, 3000);
        EXPECT_FALSE(run.OutputContains("AddressSanitizer: heap")) << run.errors;
    }
}

// The same scripts called one after another from one event.
TEST(VmReviewGame, LeavingWithBlocksEarlyOneAfterAnother) {
    auto with = [](const std::string& tag) { return "pushi.e -3\npushenv end" + tag + "\nbody" + tag + ":\n"; };
    auto close = [](const std::string& tag) { return "end" + tag + ":\npopenv body" + tag + "\n"; };
    const std::string after = "popz.v\n" + Num(0) + "ret.v\n";
    kit::Package game = GameWithScripts(
        Show(CallScript(0)) + Show(CallScript(1)) + TryShowMessage("error", Drop(CallScript(2))) + Show(CallScript(3)) +
            Print("done"),
        {{"scr_ret", Str("under the with") + with("") + Num(5) + "ret.v\n" + close("") + after},
         {"scr_exit", Str("under the with") + with("") + "exit.i\n" + close("") + after},
         {"scr_error", Str("under the with") + with("") + Drop(Invoke("real", {Str("xyz")})) + close("") + after},
         {"scr_nested", Str("under") + with("a") + Str("between") + with("b") + Num(7) + "ret.v\n" + close("b") +
                            "popz.v\n" + close("a") + after}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(LinesInOrder(run, {"5", "undefined", "caught error", "7", "done"})) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors.substr(0, 3000);
}

// A script called with a 4-byte value under its call (a repeat counter, say) finds its arguments off
// the values' alignment: it reads them, replaces one (a string) and doubles the other through the
// argument variables, in the threaded and the plain loop alike.
TEST(VmReviewGame, ScriptArgumentsAboveAFourByteValue) {
    const std::string script = "push.v arg.#0\n" + Str("!") + "add.v.v\npop.v.v arg.#0\n" +
                               "push.v arg.#1\npushi 2\nmul.i.v\npop.v.v arguments.argument1\n" +
                               "push.v arg.#0\n" + Invoke("string", {"push.v arguments.argument1\n"}) + "add.v.v\nret.v\n";
    const std::string create = "pushi 3\n" + Show(Num(21) + Str("hi") + CallScript(0, 2)) + "popz.i\n" +
                               "pushi 4\n" + Show(Num(0.25) + Str("x") + CallScript(0, 2)) + "popz.i\n";
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain loop" : "threaded loop");
        kit::Package game = GameWithScripts(create, {{"scr_args", script}});
        const GameResult run = RunWithLoop(game, plain);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.errors;
        EXPECT_TRUE(LinesInOrder(run, {"hi!42", "x!0.50"})) << run.output;
    }
}

}  // namespace

}  // namespace VmReview_game
