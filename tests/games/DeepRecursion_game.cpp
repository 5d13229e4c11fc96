// A script that calls itself without end, with a string and a real under each call: the stack
// grows to its limit and the overflow is a script error the game catches (every level's values
// released on the way out, which the sanitizer build's leak check sees), after which it runs on
// and recurses again; an uncaught overflow ends the game with the message.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace DeepRecursion_game {

namespace {

using namespace games;

// scr_down(n): "under" and n + 1 stay under the call of scr_down(n + 1).
const std::pair<std::string, std::string> kDown = {
    "scr_down", Str("under") + "push.v arg.#0\n" + Num(1) + "add.v.v\n" + "dup.v 0\n" + CallScript(0, 1) +
                    "popz.v\npopz.v\npopz.v\n" + Num(0) + "ret.v\n"};

TEST(DeepRecursionGame, RunawayRecursionIsACatchableOverflow) {
    kit::Package game = GameWithScripts(TryShowMessage("first", Drop(Num(0) + CallScript(0, 1))) +
                                            Show(Str("still running")) +
                                            TryShowMessage("second", Drop(Num(0) + CallScript(0, 1))) +
                                            Show(Str("done")),
                                        {kDown});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught first", "still running", "caught second", "done"})) << run.output;
    EXPECT_TRUE(run.OutputContains("VM stack overflow: more than")) << run.output;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

TEST(DeepRecursionGame, AnUncaughtOverflowEndsTheGameWithItsMessage) {
    kit::Package game = GameWithScripts(Drop(Num(0) + CallScript(0, 1)) + Show(Str("not reached")), {kDown});
    const GameResult run = RunGame(game);
    EXPECT_EQ(run.signal, 0) << run.errors;
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.OutputContains("VM stack overflow: more than")) << run.output << run.errors;
    EXPECT_FALSE(run.Has("not reached"));
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

// scr_deep(n): calls itself down to n = 0, where it divides by zero.
const std::pair<std::string, std::string> kDeep = {
    "scr_deep", "push.v arg.#0\npushi.e 0\ncmp.i.v gt\nbf bottom\npush.v arg.#0\npush.i 1\nsub.i.v\n" + CallScript(0, 1) +
                    "ret.v\nbottom:\npushi.e 1\npushi.e 0\ndiv.i.i\npopz.i\n" + Num(0) + "ret.v\n"};

// try { scr_deep(depth) } catch (e) { show the number of stack lines, then the first and the last }.
std::string CatchDeep(int depth, const std::string& tag) {
    const std::string handler = "catch_" + tag, fin = "fin_" + tag, finally = "finally_" + tag;
    const std::string trace = "pushloc.v local.e\npush.v stacktop.stacktrace\n";
    return "push.i %" + finally + "\nconv.i.v\npush.i %" + handler + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" +
           Drop(Num(depth) + CallScript(0, 1)) + "call.i @@try_unhook@@, 0\npopz.v\nb " + fin + "\n" + handler +
           ":\npop.v.v local.e\npopz.v\npopz.v\n" + Show(Invoke("string", {trace + "call.i array_length, 1\n"})) +
           Show("pushi.e 0\nconv.i.v\n" + trace + "call.i array_get, 2\n") +
           Show(trace + "call.i array_length, 1\npush.i 1\nsub.i.v\n" + trace + "call.i array_get, 2\n") +
           "call.i @@finish_catch@@, 0\npopz.v\nb " + fin + "\n" + finally + ":\npopz.v\npopz.v\npopz.v\n" + fin +
           ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

// The stack lines of an error name its newest frames, innermost first: all of a shallow call
// stack's, down to the event; of a deep one only the newest hundred, all of them the script's (the
// count bounds the text each raise deep in a recursion formats).
TEST(DeepRecursionGame, AnErrorDeepInARecursionNamesOnlyTheNewestFrames) {
    kit::Package game = GameWithScripts(CatchDeep(3, "shallow") + CatchDeep(1000, "deep"), {kDeep});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"5", "scr_deep (line -1)", "vsl_Object_o_game_Create_0", "100", "scr_deep (line -1)", "scr_deep"}))
        << run.output;
}

// An error's action number comes from the outermost object code of the call stack, even where that
// frame lies below the ones the error names: the event's code is named as object code is, with the
// number at its end; 150 calls down, its frame is not among the stack lines, and 1500 calls down it
// lies deeper than the frames a raise walks for its texts, whether the recursion runs in the event's
// own run or in one a built-in started for it.
TEST(DeepRecursionGame, TheActionNumberComesFromAnEventBelowTheNamedFrames) {
    const std::string longMessage = "pushloc.v local.e\npush.v stacktop.longMessage\n";
    const std::pair<const char*, std::string> calls[] = {
        {"150 calls", Num(150) + CallScript(0, 1)},
        {"1500 calls", Num(1500) + CallScript(0, 1)},
        {"1500 calls through a built-in", Invoke("script_execute", {ScriptIndex(0), Num(1500)})},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        const std::string create =
            "push.i %finally\nconv.i.v\npush.i %handler\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" +
            Drop(call) +
            "call.i @@try_unhook@@, 0\npopz.v\nb fin\nhandler:\npop.v.v local.e\npopz.v\npopz.v\n" + Show(longMessage) +
            "call.i @@finish_catch@@, 0\npopz.v\nb fin\nfinally:\npopz.v\npopz.v\npopz.v\nfin:\n" +
            "call.i @@finish_finally@@, 0\npopz.v\n";
        kit::Package game = GameWithScripts(create, {kDeep});
        game.code[0].name = "vsl_Object_o_game_Create_7";
        const GameResult run = RunGame(game);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, {"ERROR in", "action number 7", "of Create Event", "for object o_game:",
                                       "DoDiv :: Divide by zero", "at scr_deep"}))
            << run.output;
    }
}

}  // namespace

}  // namespace DeepRecursion_game
