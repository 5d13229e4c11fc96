// A frame's own locals objects under stress, run by the real program with its threaded loop and with
// the plain one (both print the same lines): a throw 100 frames down a recursion whose frames hold a
// struct and a string each (deeper than the kept objects), a recursion whose frames hold a struct and
// an array each, the same recursion through a native callback, a throw out of that callback, a script
// storing many locals past its counted slots, and scripts reading a local the call before them stored
// (never set in this call: an error, caught) and storing it anew.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace FrameLocalsAttack_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Local;
using gamecode::SetLocal;

kit::Package Game() {
    // scr_deep(n): s = {v: n}; t = string(n); if (n < 1) throw "bottom"; return scr_deep(n - 1) + s.v;
    const std::string deep = SetLocal("s", Struct({{"v", "push.v arg.#0\n"}})) +
                             SetLocal("t", Invoke("string", {"push.v arg.#0\n"})) + "push.v arg.#0\n" + Num(1) +
                             "cmp.v.v lt\nbf more\n" + Str("bottom") + "call.i @@throw@@, 1\npopz.v\nmore:\n" +
                             Add("push.v arg.#0\n" + Num(1) + "sub.v.v\n" + CallScript(0, 1), Local("s") + "push.v stacktop.v\n") +
                             "ret.v\n";
    // scr_sum(n): if (n < 1) return 0; m = {v: n}; q = [n]; gc_collect(); r = scr_sum(n - 1) + m.v + q[0];
    // return r;  (n * (n + 1))
    const std::string sum = "push.v arg.#0\n" + Num(1) + "cmp.v.v lt\nbf more\n" + Num(0) + "ret.v\nmore:\n" +
                            SetLocal("m", Struct({{"v", "push.v arg.#0\n"}})) + SetLocal("q", Array({"push.v arg.#0\n"})) +
                            Drop(Invoke("gc_collect")) +
                            SetLocal("r", Add(Add("push.v arg.#0\n" + Num(1) + "sub.v.v\n" + CallScript(1, 1),
                                                  Local("m") + "push.v stacktop.v\n"),
                                              Invoke("array_get", {Local("q"), Num(0)}))) +
                            Local("r") + "ret.v\n";
    // scr_many(): k0 = 0 ... k19 = 19; return k0 + ... + k19;  (190)
    std::string many, total = Num(0);
    for (int i = 0; i < 20; ++i) {
        many += SetLocal("k" + std::to_string(i), Num(i));
        total = Add(total, Local("k" + std::to_string(i)));
    }
    many += total + "ret.v\n";
    // scr_read(): return k3 + k19;  (neither set in this call)
    const std::string read = Add(Local("k3"), Local("k19")) + "ret.v\n";
    // scr_set(n): k3 = n; a = 1; return k3 + a;
    const std::string set = SetLocal("k3", "push.v arg.#0\n") + SetLocal("a", Num(1)) + Add(Local("k3"), Local("a")) + "ret.v\n";
    const std::string create =
        TryShowMessage("a", Show(Num(100) + CallScript(0, 1))) + Show(Num(100) + CallScript(1, 1)) +
        Show(Invoke("array_get", {Invoke("array_map", {Array({Num(1), Num(2), Num(40)}), ScriptIndex(1)}), Num(2)})) +
        TryShowMessage("b", Drop(Invoke("array_map", {Array({Num(3), Num(70)}), ScriptIndex(0)}))) + Show(CallScript(2, 0)) +
        TryShowMessage("c", Show(CallScript(3, 0))) + Show(Num(7) + CallScript(4, 1)) + Show(CallScript(2, 0)) +
        Show(Num(9) + CallScript(4, 1)) + TryShowMessage("d", Show(CallScript(3, 0))) + Show(Num(100) + CallScript(1, 1)) +
        Show(Str("done"));
    kit::Package game = GameWithScripts(
        create, {{"scr_deep", deep}, {"scr_sum", sum}, {"scr_many", many}, {"scr_read", read}, {"scr_set", set}});
    game.code[0].locals = 2;
    for (size_t c = 1; c < game.code.size(); ++c) game.code[c].locals = 2;
    return game;
}

GameResult RunWith(bool plain) {
    kit::Package game = Game();
    return RunWithLoop(game, plain);
}

TEST(FrameLocalsAttackGame, RecursionsThrowsAndStaleLocalsPrintTheSameInBothLoops) {
    const GameResult threaded = RunWith(false);
    const GameResult plain = RunWith(true);
    for (const GameResult* run : {&threaded, &plain}) {
        EXPECT_TRUE(ExitedWith(*run, 0)) << run->output << run->errors;
        EXPECT_TRUE(LinesInOrder(*run, {"caught a", "bottom", "10100", "1640", "caught b", "bottom", "190", "caught c",
                                        "8", "190", "10", "caught d", "10100", "done"}))
            << run->output << run->errors;
        EXPECT_FALSE(run->OutputContains("AddressSanitizer")) << run->errors;
        EXPECT_FALSE(run->OutputContains("runtime error")) << run->errors;
    }
    EXPECT_EQ(LinesBetween(threaded, "About to startroom", "done"), LinesBetween(plain, "About to startroom", "done"));
}

}  // namespace

}  // namespace FrameLocalsAttack_game
