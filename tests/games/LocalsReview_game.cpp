// Script locals across callbacks, as a game meets them: a create event keeps locals in a loop while
// built-ins call scripts that have locals of the same names (array_foreach, array_map, method_call,
// a sort comparator) and remove a member of a struct; after every call the event reads its own locals
// again. Each callback's locals object is made and freed per call, so a new one often sits where a
// freed one was: a cell cached for the event, or for an earlier callback, must never answer for it.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace LocalsReview_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Local;
using gamecode::SetLocal;

TEST(LocalsReviewGame, AnEventsLocalsSurviveCallbacksWithLocalsOfTheSameNames) {
    // scr_each(v): x = v * 2; keep = 7; global.total += x + keep - 7; also removes member "gone" of
    // global.s (a member cell going back to the pool while the event's cells are cached).
    const std::string each = SetLocal("keep", Num(7)) + SetLocal("x", "push.v arg.#0\n" + Num(2) + "mul.v.v\n") +
                             Drop(Invoke("variable_struct_remove", {"push.v global.s\n", Str("gone")})) +
                             Add(Add("push.v global.total\n", Local("x")), Local("keep")) + Num(7) + "sub.v.v\n" +
                             "pop.v.v global.total\n" + Num(0) + "ret.v\n";
    // scr_map(v): x = v + 1; keep = x; returns keep.
    const std::string map = SetLocal("x", "push.v arg.#0\n" + Num(1) + "add.v.v\n") + SetLocal("keep", Local("x")) +
                            Local("keep") + "ret.v\n";
    // scr_cmp(a, b): k = a - b; returns k (ascending).
    const std::string cmp = SetLocal("k", "push.v arg.#0\npush.v arg.#1\nsub.v.v\n") + Local("k") + "ret.v\n";
    const std::string create =
        SetLocal("k", Num(100)) + SetLocal("x", Num(-1)) + SetLocal("keep", Num(-2)) + SetLocal("sum", Num(0)) +
        SetSelf("i", Num(0)) + Num(0) + "pop.v.v global.total\n" +
        "loop:\n" + Self("i") + Num(50) + "cmp.v.v lt\nbf done\n" +
        Struct({{"gone", Num(1)}, {"kept", Num(2)}}) + "pop.v.v global.s\n" +
        Drop(Invoke("array_foreach", {Array({Self("i"), Add(Self("i"), Num(1)), Add(Self("i"), Num(2))}), ScriptIndex(0)})) +
        SetLocal("sum", Add(Local("sum"), Local("k"))) +
        SetLocal("sum", Add(Local("sum"), Invoke("array_get", {Invoke("array_map", {Array({Self("i")}), ScriptIndex(1)}), Num(0)}))) +
        SetLocal("arr", Array({Num(3), Num(1), Num(2)})) + Drop(Invoke("array_sort", {Local("arr"), ScriptIndex(2)})) +
        SetLocal("sum", Add(Local("sum"), Invoke("array_get", {Local("arr"), Num(0)}))) +
        SetLocal("sum", Add(Local("sum"), Invoke("method_call", {Method(ScriptIndex(1)), Array({Local("x")})}))) +
        SetLocal("sum", Add(Local("sum"), Local("keep"))) +
        SetSelf("i", Add(Self("i"), Num(1))) + "b loop\ndone:\n" +
        Show(Local("sum")) + Show("push.v global.total\n") + Show(Local("k")) + Show(Local("x")) + Show(Local("keep"));
    kit::Package game = GameWithScripts(create, {{"scr_each", each}, {"scr_map", map}, {"scr_cmp", cmp}});
    game.code[0].locals = 6;
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    // sum per turn: k (100) + (i + 1) + 1 (the sorted first) + (x + 1 = 0) + keep (-2).
    // 50 turns: 5000 + 1275 + 50 + 0 - 100 = 6225. total: 2 * sum of (3i + 3) = 7650.
    EXPECT_TRUE(LinesInOrder(run, {"6225", "7650", "100", "-1", "-2"})) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
}

TEST(LocalsReviewGame, ACollectionDuringAScriptKeepsWhatItsFramesLocalsHold) {
    // scr_hold(): a struct held only by this callee's local, a collection asked for, the struct read;
    // the event does the same around the call.
    const std::string hold = SetLocal("s", Struct({{"a", Num(5)}})) + Drop(Invoke("gc_collect")) +
                             Drop(Invoke("array_create", {Num(1000), Num(0)})) + Drop(Invoke("gc_collect")) +
                             "pushloc.v local.s\npush.v stacktop.a\nret.v\n";
    const std::string create = Drop(Invoke("debug_event", {Str("MultithreadGCOff")})) +
                               SetLocal("t", Struct({{"b", Num(7)}})) + Drop(Invoke("gc_collect")) +
                               Show(Invoke("array_get", {Invoke("array_map", {Array({Num(1), Num(2)}), ScriptIndex(0)}), Num(1)})) +
                               Show(Invoke("method_call", {Method(ScriptIndex(0)), Array({})})) +
                               Drop(Invoke("gc_collect")) + Show("pushloc.v local.t\npush.v stacktop.b\n");
    kit::Package game = GameWithScripts(create, {{"scr_hold", hold}});
    game.code[0].locals = 2;
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"5", "5", "7"})) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
}

// Calls with locals take back the locals objects of calls that returned: a recursion 150 frames deep,
// run twice, gives every frame its own locals. A string built with + past 128 KB (each step a new
// block) keeps its text whole.
TEST(LocalsReviewGame, DeepRecursionWithLocalsAndAStringBuiltWithPlus) {
    // scr_sum(n): if (n < 1) return 0; var m = n; var r = scr_sum(n - 1) + m; return r;
    const std::string sum = "push.v arg.#0\n" + Num(1) + "cmp.v.v lt\nbf more\n" + Num(0) + "ret.v\nmore:\n" +
                            SetLocal("m", "push.v arg.#0\n") +
                            SetLocal("r", Add("push.v arg.#0\n" + Num(1) + "sub.v.v\n" + CallScript(0, 1), Local("m"))) +
                            Local("r") + "ret.v\n";
    const std::string create =
        Show(Add(Num(150) + CallScript(0, 1), Num(150) + CallScript(0, 1))) + SetLocal("s", Str("")) +
        SetLocal("i", Num(0)) + "loop:\n" + Local("i") + Num(2500) + "cmp.v.v lt\nbf done\n" +
        SetLocal("s", Add(Add(Local("s"), Invoke("string", {Local("i")})), Str("," + std::string(60, 'x')))) +
        SetLocal("i", Add(Local("i"), Num(1))) + "b loop\ndone:\n" + Show(Invoke("string_length", {Local("s")})) +
        Show(Invoke("string_copy", {Local("s"), Num(161326), Num(5)}));
    kit::Package game = GameWithScripts(create, {{"scr_sum", sum}});
    game.code[0].locals = 2;
    game.code.back().locals = 2;  // a compiler counts the script's locals
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    // 2 * (1 + ... + 150); the digits of 0..2499 (8,890) and 2,500 times a comma and 60 x; the last number.
    EXPECT_TRUE(LinesInOrder(run, {"22650", "161390", "2499,"})) << run.output << run.errors;
}

// Errors leave through frames that own locals: a throw 60 frames down a recursion (caught by the
// event), and a sort comparator with a local that throws out of the native sort. Every abandoned
// frame's locals object goes back exactly once: a later recursion deeper than the kept objects,
// whose frames each hold their own value, still adds up, and a string in a local is whole.
TEST(LocalsReviewGame, LocalsOfFramesAnErrorAbandonedAreTakenBackOnce) {
    // scr_deep(n): a = n + 1000; if (n < 1) throw "deep"; r = scr_deep(n - 1); return r + a;
    const std::string deep = SetLocal("a", "push.v arg.#0\n" + Num(1000) + "add.v.v\n") + "push.v arg.#0\n" + Num(1) +
                             "cmp.v.v lt\nbf more\n" + Str("deep") + "call.i @@throw@@, 1\npopz.v\nmore:\n" +
                             SetLocal("r", "push.v arg.#0\n" + Num(1) + "sub.v.v\n" + CallScript(1, 1)) +
                             Add(Local("r"), Local("a")) + "ret.v\n";
    // scr_sum(n): if (n < 1) return 0; m = string(n); r = scr_sum(n - 1) + real(m); return r;
    const std::string sum = "push.v arg.#0\n" + Num(1) + "cmp.v.v lt\nbf more\n" + Num(0) + "ret.v\nmore:\n" +
                            SetLocal("m", Invoke("string", {"push.v arg.#0\n"})) +
                            SetLocal("r", Add("push.v arg.#0\n" + Num(1) + "sub.v.v\n" + CallScript(0, 1),
                                              Invoke("real", {Local("m")}))) +
                            Local("r") + "ret.v\n";
    // scr_cmp(a, b): k = a - b; throw "cmp";
    const std::string cmp = SetLocal("k", "push.v arg.#0\npush.v arg.#1\nsub.v.v\n") + Str("cmp") +
                            "call.i @@throw@@, 1\npopz.v\n" + Local("k") + "ret.v\n";
    const std::string create =
        SetLocal("keep", Str("kept text")) + SetSelf("i", Num(0)) + "loop:\n" + Self("i") + Num(5) + "cmp.v.v lt\nbf done\n" +
        TryShowMessage("a", Drop(Num(60) + CallScript(1, 1))) +
        TryShowMessage("b", Drop(Invoke("array_sort", {Array({Num(3), Num(1), Num(2)}), ScriptIndex(2)}))) +
        Show(Num(150) + CallScript(0, 1)) + SetSelf("i", Add(Self("i"), Num(1))) + "b loop\ndone:\n" +
        Show(Local("keep"));
    kit::Package game = GameWithScripts(create, {{"scr_sum", sum}, {"scr_deep", deep}, {"scr_cmp", cmp}});
    game.code[0].locals = 2;
    for (size_t c = 1; c < game.code.size(); ++c) game.code[c].locals = 2;  // a compiler counts them
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught a", "deep", "caught b", "cmp", "11325", "caught a", "caught b", "11325",
                                   "11325", "11325", "11325", "kept text"}))
        << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
}

// A script whose code counts no locals stores one and reads it back, once before and once after a
// script with counted locals ran: both calls must end the same way. Found in review: the second
// call takes back the other script's locals object, slot array and all, and its store lands (5),
// where the first call's store was dropped (an error, caught).
TEST(LocalsReviewGame, AScriptWithoutCountedLocalsGivesTheSameBeforeAndAfterOneWithLocals) {
    const std::string zero = SetLocal("y", Num(5)) + Local("y") + "ret.v\n";
    const std::string one = SetLocal("x", Num(1)) + Local("x") + "ret.v\n";
    const std::string create = TryShowMessage("a", Show(CallScript(0, 0))) + Drop(CallScript(1, 0)) +
                               TryShowMessage("b", Show(CallScript(0, 0)));
    kit::Package game = GameWithScripts(create, {{"scr_zero", zero}, {"scr_one", one}});
    game.code.back().locals = 1;
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(run.OutputContains("caught a"), run.OutputContains("caught b")) << run.output << run.errors;
}

}  // namespace

}  // namespace LocalsReview_game
