// Scripts whose direct calls store plain values into their locals, run by the real program with its
// threaded loop and with the plain one (both print the same lines): a recursion storing each frame's
// local before its inner call and reading it after, one storing after its inner call returns, a
// callback a built-in runs (array_map) storing two locals, a script throwing a value it computed
// from its locals, one calling out while it holds a stored local, a recursion 300 deep holding two
// locals across each call, and a throw through 40 frames holding a local each, caught by the event.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace HeldLocalStores_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Local;
using gamecode::SetLocal;

const std::string kArg = "push.v arg.#0\n";

kit::Package Game() {
    // scr_rec(n): r = n * 10; if (n < 1) return r; return scr_rec(n - 1) + r;  (scr_rec(4) = 100)
    const std::string rec = SetLocal("r", kArg + Num(10) + "mul.v.v\n") + kArg + Num(1) + "cmp.v.v lt\nbf more\n" +
                            Local("r") + "ret.v\nmore:\n" + Add(kArg + Num(1) + "sub.v.v\n" + CallScript(0, 1), Local("r")) +
                            "ret.v\n";
    // scr_after(n): if (n < 1) return 0; t = scr_after(n - 1); u = t + n; return u;  (scr_after(10) = 55)
    const std::string after = kArg + Num(1) + "cmp.v.v lt\nbf more\n" + Num(0) + "ret.v\nmore:\n" +
                              SetLocal("t", kArg + Num(1) + "sub.v.v\n" + CallScript(1, 1)) + SetLocal("u", Add(Local("t"), kArg)) +
                              Local("u") + "ret.v\n";
    // scr_cb(x): a = x * 2; b = a + 1; return a + b;  (scr_cb(40) = 161)
    const std::string cb = SetLocal("a", kArg + Num(2) + "mul.v.v\n") + SetLocal("b", Add(Local("a"), Num(1))) +
                           Add(Local("a"), Local("b")) + "ret.v\n";
    // scr_throw(n): r = n + 1; s = r * 2; throw s;
    const std::string thrower = SetLocal("r", Add(kArg, Num(1))) + SetLocal("s", Local("r") + Num(2) + "mul.v.v\n") +
                                Local("s") + "call.i @@throw@@, 1\npopz.v\n" + Num(0) + "ret.v\n";
    // scr_mix(n): a = n; b = scr_cb(a); c = a + b; return c;  (scr_mix(1) = 6)
    const std::string mix = SetLocal("a", kArg) + SetLocal("b", Local("a") + CallScript(2, 1)) +
                            SetLocal("c", Add(Local("a"), Local("b"))) + Local("c") + "ret.v\n";
    // scr_deep(n): a = n * 2; b = a + n; if (n < 1) return 0; r = scr_deep(n - 1); return r + a + b;
    // (scr_deep(300) = 225750)
    const std::string deep = SetLocal("a", kArg + Num(2) + "mul.v.v\n") + SetLocal("b", Add(Local("a"), kArg)) + kArg + Num(1) +
                             "cmp.v.v lt\nbf more\n" + Num(0) + "ret.v\nmore:\n" +
                             SetLocal("r", kArg + Num(1) + "sub.v.v\n" + CallScript(5, 1)) + Add(Add(Local("r"), Local("a")), Local("b")) +
                             "ret.v\n";
    // scr_dt(n): a = n + 1; if (n < 1) throw "deep"; return scr_dt(n - 1) + a;
    const std::string deepThrow = SetLocal("a", Add(kArg, Num(1))) + kArg + Num(1) + "cmp.v.v lt\nbf more\n" + Str("deep") +
                                  "call.i @@throw@@, 1\npopz.v\nmore:\n" + Add(kArg + Num(1) + "sub.v.v\n" + CallScript(6, 1), Local("a")) +
                                  "ret.v\n";
    const std::string create =
        Show(Num(4) + CallScript(0, 1)) + Show(Num(10) + CallScript(1, 1)) +
        Show(Invoke("array_get", {Invoke("array_map", {Array({Num(1), Num(2), Num(40)}), ScriptIndex(2)}), Num(2)})) +
        TryShowMessage("t", Show(Num(4) + CallScript(3, 1))) + Show(Num(1) + CallScript(4, 1)) +
        Show(Num(300) + CallScript(5, 1)) + TryShowMessage("deep", Show(Num(40) + CallScript(6, 1))) +
        Show(Num(4) + CallScript(0, 1)) + Show(Str("done"));
    kit::Package game = GameWithScripts(
        create, {{"scr_rec", rec}, {"scr_after", after}, {"scr_cb", cb}, {"scr_throw", thrower}, {"scr_mix", mix},
                 {"scr_deep", deep}, {"scr_dt", deepThrow}});
    for (auto& code : game.code) code.locals = 3;
    // One argument each, as the calls pass: a callee declaring more than it is given goes through the
    // handler, whose frames make their locals object at once.
    for (const auto& script : game.scripts) game.code[size_t(script.codeIndex)].args = 1;
    return game;
}

TEST(HeldLocalStoresGame, RecursionsCallbacksAndThrowsOfStoredLocalsPrintTheSameInBothLoops) {
    kit::Package forThreaded = Game(), forPlain = Game();
    const GameResult threaded = RunWithLoop(forThreaded, false);
    const GameResult plain = RunWithLoop(forPlain, true);
    for (const GameResult* run : {&threaded, &plain}) {
        EXPECT_TRUE(ExitedWith(*run, 0)) << run->output << run->errors;
        EXPECT_TRUE(LinesInOrder(*run, {"100", "55", "161", "caught t", "10", "6", "225750", "caught deep", "100", "done"})) << run->output << run->errors;
        EXPECT_FALSE(run->OutputContains("AddressSanitizer")) << run->errors;
        EXPECT_FALSE(run->OutputContains("runtime error")) << run->errors;
    }
    EXPECT_EQ(LinesBetween(threaded, "About to startroom", "done"), LinesBetween(plain, "About to startroom", "done"));
}

}  // namespace

}  // namespace HeldLocalStores_game
