// Scripts that store plain values into their locals and call other scripts before reading them back,
// run by the real program with its threaded loop and with the plain one (both print the same lines):
// a recursion far deeper than the frames that can keep their stores aside at once, one through a
// method value, a caller whose callee runs script from a built-in (array_map) that recurses in turn,
// and a throw from the bottom of a recursion caught above it, after which the recursion runs again.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace HeldAcrossCalls_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Global;
using gamecode::Local;
using gamecode::SetGlobal;
using gamecode::SetLocal;

const std::string kArg = "push.v arg.#0\n";
const std::string kLess1 = kArg + "pushi 1\nsub.i.v\n";

kit::Package Game() {
    // scr_deep(n): a = n; b = n * 2; if (n < 1) return b; r = scr_deep(n - 1); return r + a + b;  (3n(n + 1) / 2)
    const std::string deep = SetLocal("a", kArg) + SetLocal("b", kArg + "pushi 2\nmul.i.v\n") + kArg + "pushi 1\ncmp.i.v lt\nbf more\n" +
                             Local("b") + "ret.v\nmore:\n" + SetLocal("r", kLess1 + CallScript(0, 1)) +
                             Add(Add(Local("r"), Local("a")), Local("b")) + "ret.v\n";
    // scr_value(n): a = n + 1; if (n < 1) return a; r = global.mv(n - 1); return r + a;  ((n + 1)(n + 2) / 2)
    const std::string value = SetLocal("a", kArg + "pushi 1\nadd.i.v\n") + kArg + "pushi 1\ncmp.i.v lt\nbf more\n" + Local("a") +
                              "ret.v\nmore:\n" + SetLocal("r", kLess1 + Invoke("@@This@@") + Global("mv") + "call.v 1\n") +
                              Add(Local("r"), Local("a")) + "ret.v\n";
    // scr_cb(x): a = x * 3; r = scr_deep(x); return a + r;
    const std::string cb = SetLocal("a", kArg + "pushi 3\nmul.i.v\n") + SetLocal("r", Local("a") + "pushi 3\ndiv.i.v\n" + CallScript(0, 1)) +
                           Add(Local("a"), Local("r")) + "ret.v\n";
    // scr_mapper(n): return array_map([n, n + 1], scr_cb)[1];
    const std::string mapper =
        Invoke("array_get", {Invoke("array_map", {Array({kArg, kArg + "pushi 1\nadd.i.v\n"}), ScriptIndex(2)}), Num(1)}) + "ret.v\n";
    // scr_outer(n): a = n * 7; r = scr_mapper(n); return a + r;  (scr_outer(5) = 35 + 18 + 63)
    const std::string outer = SetLocal("a", kArg + "pushi 7\nmul.i.v\n") + SetLocal("r", kArg + CallScript(3, 1)) +
                              Add(Local("a"), Local("r")) + "ret.v\n";
    // scr_throw(n): a = n; b = n + 100; if (n < 1) throw b; r = scr_throw(n - 1); return r + a;
    const std::string thrower = SetLocal("a", kArg) + SetLocal("b", kArg + "pushi 100\nadd.i.v\n") + kArg +
                                "pushi 1\ncmp.i.v lt\nbf more\n" + Local("b") + "call.i @@throw@@, 1\npopz.v\nmore:\n" +
                                SetLocal("r", kLess1 + CallScript(5, 1)) + Add(Local("r"), Local("a")) + "ret.v\n";
    const std::string create = SetGlobal("mv", Method(ScriptIndex(1))) + Show(Num(600) + CallScript(0, 1)) +
                               Show(Num(300) + CallScript(1, 1)) + Show(Num(5) + CallScript(4, 1)) +
                               TryShowMessage("t", Show(Num(300) + CallScript(5, 1))) + Show(Num(300) + CallScript(0, 1)) +
                               Show(Str("done"));
    kit::Package game = GameWithScripts(create, {{"scr_deep", deep},
                                                 {"scr_value", value},
                                                 {"scr_cb", cb},
                                                 {"scr_mapper", mapper},
                                                 {"scr_outer", outer},
                                                 {"scr_throw", thrower}});
    // One argument each, as the calls pass (so that the threaded loop makes them inline), and the
    // locals they store.
    for (const auto& script : game.scripts) {
        game.code[size_t(script.codeIndex)].args = 1;
        game.code[size_t(script.codeIndex)].locals = 3;
    }
    return game;
}

TEST(HeldAcrossCallsGame, DeepRecursionsValueCallsCallbacksAndThrowsPrintTheSameInBothLoops) {
    kit::Package forThreaded = Game(), forPlain = Game();
    const GameResult threaded = RunWithLoop(forThreaded, false);
    const GameResult plain = RunWithLoop(forPlain, true);
    for (const GameResult* run : {&threaded, &plain}) {
        EXPECT_TRUE(ExitedWith(*run, 0)) << run->output << run->errors;
        EXPECT_TRUE(LinesInOrder(*run, {"540900", "45451", "116", "caught t", "100", "135450", "done"})) << run->output << run->errors;
        EXPECT_FALSE(run->OutputContains("AddressSanitizer")) << run->errors;
        EXPECT_FALSE(run->OutputContains("runtime error")) << run->errors;
    }
    EXPECT_EQ(LinesBetween(threaded, "About to startroom", "done"), LinesBetween(plain, "About to startroom", "done"));
}

}  // namespace

}  // namespace HeldAcrossCalls_game
