// Built-ins that call script, as a game uses them: built-ins called with fewer arguments than they
// take (through method_call, array walks, calls of function values), a callback that replaces its
// argument and then fails, and runaway nesting through built-ins or over-deep data, each of which
// ends in a script error the game catches instead of a crash.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Callbacks_game {

namespace {

using namespace games;


// f(): a call through a function value with no arguments and the calling instance as self.
std::string CallValue(const std::string& function) { return "push.i -1\nconv.i.v\n" + function + "call.v 0\n"; }

TEST(CallbacksGame, BuiltInsCalledWithTooFewArgumentsSeeUndefined) {
    kit::Package game = GameWithScripts(
        Show(Invoke("method_call", {BuiltinIndex("string_length"), Array({})})) +
            SetSelf("f", BuiltinIndex("string_length")) + Show(CallValue(Self("f"))) +
            SetSelf("f", Method(BuiltinIndex("string_length"))) + Show(CallValue(Self("f"))) +
            Show(Invoke("array_map", {Array({Str("abc")}), BuiltinIndex("string_replace")})) +
            Show(Invoke("method_call", {Method(BuiltinIndex("string_replace")), Array({Str("xyz")})})) +
            TryShowMessage("rect", Show(CallValue(BuiltinIndex("point_in_rectangle")))),
        {});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"9", "9", "9", "[ \"abc\" ]", "xyz", "caught rect"}));
    EXPECT_TRUE(run.OutputContains("point_in_rectangle argument 1 incorrect type (undefined) expecting a Number (PZGF)"))
        << run.output;
}

TEST(CallbacksGame, ACallbackThatReplacesItsArgumentAndFailsLeavesTheCallersValue) {
    // scr_assign(a): a = "replaced"; real("xyz") fails.
    kit::Package game = GameWithScripts(
        SetSelf("arr", Array({Invoke("string_repeat", {Str("s"), Num(3)})})) +
            TryShowMessage("map", Drop(Invoke("array_map", {Self("arr"), ScriptIndex(0)}))) +
            TryShowMessage("call", Drop(Invoke("method_call", {Method(ScriptIndex(0)), Self("arr")}))) +
            Show(Self("arr")),
        {{"scr_assign", Str("replaced") + "pop.v.v arg.#0\n" + Invoke("real", {Str("xyz")}) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"caught map", "caught call", "[ \"sss\" ]"}));
}

TEST(CallbacksGame, RunawayNestingThroughBuiltInsIsACatchableError) {
    // scr_deep calls itself through method_call, scr_sort sorts an array with itself as comparator
    // from inside the comparator: neither ever returns.
    kit::Package game = GameWithScripts(
        TryShowMessage("deep", Drop(CallScript(0))) +
            TryShowMessage("sort", Drop(Invoke("array_sort", {Array({Num(2), Num(1)}), ScriptIndex(1)}))) +
            Show(Str("still running")),
        {{"scr_deep", Invoke("method_call", {Method(ScriptIndex(0)), Array({})}) + "ret.v\n"},
         {"scr_sort", Drop(Invoke("array_sort", {Array({Num(2), Num(1)}), ScriptIndex(1)})) + Num(0) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"caught deep", "caught sort", "still running"}));
    EXPECT_TRUE(run.OutputContains("VM stack overflow: more than 256 nested script calls through built-ins (runaway recursion?)"));
}

TEST(CallbacksGame, DataNestedTooDeepIsRefusedWithAnError) {
    // global.a = [[[...]]] 600 deep, built in a loop.
    const std::string build = SetSelf("i", Num(0)) + SetSelf("a", Array({})) +
                              "loop:\n" + Self("i") + Num(600) + "cmp.v.v lt\nbf done\n" +
                              SetSelf("a", Array({Self("a")})) + SetSelf("i", Self("i") + Num(1) + "add.v.v\n") +
                              "b loop\ndone:\n";
    kit::Package game = GameWithScripts(
        build + TryShowMessage("text", Show(Self("a"))) + TryShowMessage("json", Show(Invoke("json_stringify", {Self("a")}))) +
            Show(Str("still running")),
        {});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"caught text", "caught json", "still running"}));
    EXPECT_TRUE(run.OutputContains("Value nested too deeply to convert to text: more than 512 arrays and structs inside each other"));
    EXPECT_TRUE(run.OutputContains("json_stringify :: value nested more than 512 deep"));
}

}  // namespace

}  // namespace Callbacks_game
