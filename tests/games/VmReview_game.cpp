// Hostile games against the interpreter's hardening: dispose functions at game end that reach for
// rooms, instances and the game's own end; variadic built-ins called through method values and
// method_call with too few arguments.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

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
    child.events.push_back({0, 0, game.AddCode("gml_Object_o_child_Create_0", Print("child created") + "exit.i")});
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

}  // namespace
