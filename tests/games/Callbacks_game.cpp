// Built-ins that call script, as a game uses them: built-ins called with fewer arguments than they
// take (through method_call, array walks, calls of function values), a callback that replaces its
// argument and then fails, and runaway nesting through built-ins or over-deep data, each of which
// ends in a script error the game catches instead of a crash.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace {

using namespace games;

kit::Package GameWithScripts(const std::string& create, std::initializer_list<std::pair<std::string, std::string>> scripts) {
    kit::Package game = SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    for (const auto& [name, source] : scripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 2)});
    return game;
}

// f(): a call through a function value with no arguments and the calling instance as self.
std::string CallValue(const std::string& function) { return "push.i -1\nconv.i.v\n" + function + "call.v 0\n"; }

TEST(CallbacksGame, BuiltInsCalledWithTooFewArgumentsSeeUndefined) {
    kit::Package game = GameWithScripts(
        Show(Invoke("method_call", {"push.i fn:string_length\nconv.i.v\n", Array({})})) +
            SetGlobal("f", "push.i fn:string_length\nconv.i.v\n") + Show(CallValue(Global("f"))) +
            SetGlobal("f", Method("string_length")) + Show(CallValue(Global("f"))) +
            Show(Invoke("array_map", {Array({Str("abc")}), "push.i fn:string_replace\nconv.i.v\n"})) +
            Show(Invoke("method_call", {Method("string_replace"), Array({Str("xyz")})})) +
            TryShowMessage("rect", Show(CallValue("push.i fn:point_in_rectangle\nconv.i.v\n"))),
        {});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"9", "9", "9", "[ \"abc\" ]", "xyz",
                                   "caught: point_in_rectangle argument 1 incorrect type (undefined) expecting a Number (PZGR)"}));
}

TEST(CallbacksGame, ACallbackThatReplacesItsArgumentAndFailsLeavesTheCallersValue) {
    // scr_assign(a): a = "replaced"; real("xyz") fails.
    kit::Package game = GameWithScripts(
        SetGlobal("arr", Array({Invoke("string_repeat", {Str("s"), Num(3)})})) +
            TryShowMessage("map", Drop(Invoke("array_map", {Global("arr"), "push.i fn:scr_assign\nconv.i.v\n"}))) +
            TryShowMessage("call", Drop(Invoke("method_call", {Method("scr_assign"), Global("arr")}))) +
            Show(Global("arr")),
        {{"scr_assign", Str("replaced") + "pop.v.v arg.#0\n" + Invoke("real", {Str("xyz")}) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"[ \"sss\" ]"}));
    int caught = 0;
    for (const auto& line : run.lines) caught += line.rfind("caught: ", 0) == 0;
    EXPECT_EQ(caught, 2) << run.output;
}

TEST(CallbacksGame, RunawayNestingThroughBuiltInsIsACatchableError) {
    // scr_deep calls itself through method_call, scr_sort sorts an array with itself as comparator
    // from inside the comparator: neither ever returns.
    kit::Package game = GameWithScripts(
        TryShowMessage("deep", Drop(Invoke("scr_deep"))) +
            TryShowMessage("sort", Drop(Invoke("array_sort", {Array({Num(2), Num(1)}), "push.i fn:scr_sort\nconv.i.v\n"}))) +
            Show(Str("still running")),
        {{"scr_deep", Invoke("method_call", {Method("scr_deep"), Array({})}) + "ret.v\n"},
         {"scr_sort", Drop(Invoke("array_sort", {Array({Num(2), Num(1)}), "push.i fn:scr_sort\nconv.i.v\n"})) + Num(0) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    const std::string overflow = "caught: VM stack overflow: more than 256 nested script calls through built-ins (runaway recursion?)";
    EXPECT_TRUE(LinesInOrder(run, {overflow, overflow, "still running"}));
}

TEST(CallbacksGame, DataNestedTooDeepIsRefusedWithAnError) {
    // global.a = [[[...]]] 600 deep, built in a loop.
    const std::string build = SetGlobal("i", Num(0)) + SetGlobal("a", Array({})) +
                              "loop:\n" + Global("i") + Num(600) + "cmp.v.v lt\nbf done\n" +
                              SetGlobal("a", Array({Global("a")})) + SetGlobal("i", Global("i") + Num(1) + "add.v.v\n") +
                              "b loop\ndone:\n";
    kit::Package game = GameWithScripts(
        build + TryShowMessage("text", Show(Global("a"))) + TryShowMessage("json", Show(Invoke("json_stringify", {Global("a")}))) +
            Show(Str("still running")),
        {});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"caught: Value nested too deeply to convert to text: more than 512 arrays and structs inside each other",
                                   "caught: json_stringify :: value nested more than 512 deep", "still running"}));
}

}  // namespace
