// Native routines that run script while they hold their arguments: callbacks that raise, recurse or
// assign to arguments they were not passed, with the arguments lying off their alignment (a 4-byte
// value under them, as a repeat counter lies under its body), caught by try blocks around the call.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace NativeCalls_game {

namespace {

using namespace games;

// A 4-byte value under everything the body pushes, as a repeat counter lies under its body.
std::string UnderCounter(const std::string& body) { return "push.i 7\n" + body + "popz.i\n"; }

TEST(NativeCallsGame, CallbacksThatRaiseUnderACounterAreCaughtAndReleaseTheirArguments) {
    // scr_throw(a, b): throw a + "!"; scr_cmp(a, b): throw "cmp"; scr_deep(n): n > 0 ? scr_deep(n - 1) : "deep"
    kit::Package game = GameWithScripts(
        UnderCounter(TryShowMessage("map", Drop(Invoke("array_map", {Array({Str("one"), Str("two")}), ScriptIndex(0)}))) +
                     TryShowMessage("sort", Drop(Invoke("array_sort", {Array({Num(3), Num(1), Num(2)}), ScriptIndex(1)}))) +
                     TryShowMessage("call", Drop(Invoke("method_call", {Method(ScriptIndex(0)), Array({Str("three")})}))) +
                     Show(Invoke("array_map", {Array({Num(150)}), ScriptIndex(2)})) +
                     Show(Invoke("string_join", {Str("-"), Invoke("string_repeat", {Str("x"), Num(2)}), Invoke("array_map", {Array({Num(40)}), ScriptIndex(2)})}))) +
            Show(Str("still running")),
        {{"scr_throw", "push.v arg.#0\npush.s \"!\"\nconv.s.v\nadd.v.v\ncall.i @@throw@@, 1\nret.v\n"},
         {"scr_cmp", Str("cmp") + "call.i @@throw@@, 1\nret.v\n"},
         {"scr_deep", "push.v arg.#0\n" + Num(0) + "cmp.v.v gt\nbf base\n" + "push.v arg.#0\n" + Num(1) +
                          "sub.v.v\n" + CallScript(2, 1) + "ret.v\nbase:\n" + Str("deep") + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught map", "one!", "caught sort", "cmp", "caught call", "three!", "[ \"deep\" ]",
                                   "xx-[ \"deep\" ]", "still running"}))
        << run.output;
}

TEST(NativeCallsGame, AScriptAssigningAnArgumentItWasNotPassedLeaksNothing) {
    // scr_fill(a, b): b = [a, a]; argument 1 never came from the caller.
    kit::Package game = GameWithScripts(
        Drop(Invoke("method_call", {Method(ScriptIndex(0)), Array({Str("v")})})) +
            Drop(Invoke("string_repeat", {Str("w"), Num(2)}) + CallScript(0, 1)) +
            Drop(Invoke("string_repeat", {Str("t"), Num(2)}) + "push.i -1\nconv.i.v\n" + Method(ScriptIndex(0)) + "call.v 1\n") +
            UnderCounter(Drop(Invoke("method_call", {Method(ScriptIndex(0)), Array({Str("u")})}))) +
            Show(Str("done")),
        {{"scr_fill", Array({"push.v arg.#0\n", "push.v arg.#0\n"}) + "pop.v.v arg.#1\n" + Num(0) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"done"})) << run.output;
}

// with (target) { body }, labels kept apart by tag.
std::string With(const std::string& tag, const std::string& target, const std::string& body) {
    return target + "pushenv end_" + tag + "\nbody_" + tag + ":\n" + body + "end_" + tag + ":\npopenv body_" + tag + "\n";
}
std::string Throw(const std::string& value) { return value + "call.i @@throw@@, 1\npopz.v\n"; }
std::string CreateThing() { return Invoke("instance_create_depth", {Num(0), Num(0), Num(0), "push.i 1\nconv.i.v\n"}); }

TEST(NativeCallsGame, ThrowsOutOfWithBodiesAndCatchBlocksUnwindTheirWalks) {
    // Four things; with-blocks over them (nested, under a counter) throw out to a try around them,
    // catch inside the body and go on, or throw again from the catch block.
    std::string create;
    for (int i = 0; i < 4; ++i) create += Drop(CreateThing());
    create += TryShowMessage("out", With("w1", "pushi.e 1\n", With("w2", "pushi.e 1\n", Throw(Str("from inner with")))));
    create += UnderCounter(TryShowMessage("counted", With("w3", "pushi.e 1\n", Drop(Invoke("instance_destroy", {})) +
                                                                           Throw(Str("after destroy")))));
    create += Show(Invoke("instance_number", {"push.i 1\nconv.i.v\n"}));
    create += With("w4", "pushi.e 1\n", TryShowMessage("inside", Throw(Str("inside with"))));
    create += TryShowMessage("again", With("w5", "pushi.e 1\n", TryShowMessage("rethrow", Throw(Str("first"))) + Throw(Str("second"))));
    // scr_leave(): with (o_thing) return 1; called directly and from a native walk.
    create += Show(CallScript(0)) + Show(Invoke("array_map", {Array({Num(0)}), ScriptIndex(0)}));
    create += Show(Str("still running"));
    kit::Package game = GameWithScripts(create, {{"scr_leave", With("w6", "pushi.e 1\n", Num(1) + "ret.v\n") + Num(0) + "ret.v\n"}});
    game.objects.push_back({.name = "o_thing"});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught out", "from inner with", "caught counted", "after destroy", "3", "caught inside",
                                   "inside with", "caught inside", "inside with", "caught inside", "inside with", "caught rethrow",
                                   "first", "caught again", "second", "1", "[ 1 ]", "still running"}))
        << run.output;
}

}  // namespace

}  // namespace NativeCalls_game
