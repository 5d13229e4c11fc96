// Try blocks as compiled code lays them out: the hook takes the catch and finally offsets, and a
// catch or finally block starts with the exception pushed just below the hook's two argument
// slots, which stay on the stack. Code may drop those slots at the block's entry, or leave them
// until the frame ends (its paths then meet the path without an exception at another depth). The
// table runs both layouts with break, continue, return and exit out of the try body, the catch and
// the finally block, in a loop whose odd turns throw; in the threaded loop and in the plain one.
#include <algorithm>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace TryBlocks_game {
namespace {

using games::Num;
using games::Str;

enum class Shape { kCatchKeepsSlots, kCatchDropsSlots, kFinallyOnly, kCatchAndFinally };
enum class Where { kNowhere, kTry, kCatch, kFinally };
enum class How { kBreak, kContinue, kReturn, kExit };

bool HasCatch(Shape s) { return s != Shape::kFinallyOnly; }
bool HasFinally(Shape s) { return s == Shape::kFinallyOnly || s == Shape::kCatchAndFinally; }

std::string AppendLog(const std::string& value) {
    return "push.v self.log\n" + value + "add.v.v\npop.v.v self.log\n";
}
// if (local.i == n) { code }
std::string WhenTurn(int n, const std::string& label, const std::string& code) {
    return "pushloc.v local.i\n" + Num(n) + "cmp.v.v eq\nbf " + label + "\n" + code + label + ":\n";
}

// How each way out leaves the block it is in: a try body ends its try block first, a catch block
// finishes its catch; a finally block has no record left to end.
std::string Leave(Where where, How how) {
    std::string code;
    if (where == Where::kTry) code = "call.i @@try_unhook@@, 0\npopz.v\n";
    if (where == Where::kCatch) code = "call.i @@finish_catch@@, 0\npopz.v\n";
    switch (how) {
    case How::kBreak: return code + "b done\n";
    case How::kContinue: return code + "b next\n";
    case How::kReturn: return code + AppendLog(Str("|return")) + "push.v self.log\nret.v\n";
    case How::kExit: return code + AppendLog(Str("|exit")) + "exit.i\n";
    }
    return code;
}

// The script: for (i = 0; i < 4; i++) { try { log += "t" + i; if (i odd) throw i; A(try, i == 2) }
// catch (e) { log += "c" + e; A(catch, i == 1) } finally { log += "f"; A(finally, i == 1) } log += ";" }
std::string Script(Shape shape, Where where, How how) {
    const std::string catchAt = HasCatch(shape) ? "%catch" : "-1";
    const std::string finallyAt = HasFinally(shape) ? "%finally" : "-1";
    auto action = [&](Where here, int turn, const std::string& label) {
        return where == here ? WhenTurn(turn, label, Leave(here, how)) : std::string();
    };
    std::string s = Str("") + "pop.v.v self.log\n" + Num(0) + "pop.v.v local.i\n" +
                    "loop:\npushloc.v local.i\n" + Num(4) + "cmp.v.v lt\nbf done\n" +
                    "push.i " + finallyAt + "\nconv.i.v\npush.i " + catchAt + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" +
                    AppendLog(Str("t") + "pushloc.v local.i\ncall.i string, 1\nadd.v.v\n") +
                    "pushloc.v local.i\n" + Num(2) + "mod.v.v\n" + Num(1) + "cmp.v.v eq\nbf quiet\n" +
                    "pushloc.v local.i\ncall.i @@throw@@, 1\npopz.v\nquiet:\n" + action(Where::kTry, 2, "try_action") +
                    "call.i @@try_unhook@@, 0\npopz.v\n";
    // The path without an exception jumps over the blocks' entries to the code they share.
    s += HasFinally(shape) ? "b finally_body\n" : "b after\n";
    if (HasCatch(shape)) {
        s += "catch:\npop.v.v local.e\n";
        if (shape == Shape::kCatchDropsSlots) s += "popz.v\npopz.v\n";
        s += AppendLog(Str("c") + "pushloc.v local.e\ncall.i string, 1\nadd.v.v\n") + action(Where::kCatch, 1, "catch_action") +
             "call.i @@finish_catch@@, 0\npopz.v\n";
        s += HasFinally(shape) ? "b finally_body\n" : "b after\n";
    }
    if (HasFinally(shape)) {
        // The finally entry keeps the exception in a local, then runs the code the other paths share.
        s += "finally:\npop.v.v local.f\nfinally_body:\n" + AppendLog(Str("f")) + action(Where::kFinally, 1, "finally_action") +
             "call.i @@finish_finally@@, 0\npopz.v\n";
    }
    s += "after:\n" + AppendLog(Str(";")) + "next:\npushloc.v local.i\n" + Num(1) + "add.v.v\npop.v.v local.i\nb loop\n" +
         "done:\n" + AppendLog(Str("|done")) + "push.v self.log\nret.v\n";
    return games::WithLabelOffsets(s);
}

struct Row {
    Shape shape;
    Where where;
    How how;
    const char* log;  // self.log after the call; an uncaught rethrow ends the game before it is shown
};

const char* ShapeName(Shape s) {
    switch (s) {
    case Shape::kCatchKeepsSlots: return "catch keeping the hook's slots";
    case Shape::kCatchDropsSlots: return "catch dropping the hook's slots";
    case Shape::kFinallyOnly: return "finally only";
    case Shape::kCatchAndFinally: return "catch and finally";
    }
    return "";
}

std::vector<Row> Rows() {
    using S = Shape;
    using W = Where;
    using H = How;
    std::vector<Row> rows;
    for (Shape s : {S::kCatchKeepsSlots, S::kCatchDropsSlots}) {
        rows.push_back({s, W::kNowhere, H::kBreak, "t0;t1c1;t2;t3c3;|done"});
        rows.push_back({s, W::kTry, H::kBreak, "t0;t1c1;t2|done"});
        rows.push_back({s, W::kTry, H::kContinue, "t0;t1c1;t2t3c3;|done"});
        rows.push_back({s, W::kTry, H::kReturn, "t0;t1c1;t2|return"});
        rows.push_back({s, W::kTry, H::kExit, "t0;t1c1;t2|exit"});
        rows.push_back({s, W::kCatch, H::kBreak, "t0;t1c1|done"});
        rows.push_back({s, W::kCatch, H::kContinue, "t0;t1c1t2;t3c3;|done"});
        rows.push_back({s, W::kCatch, H::kReturn, "t0;t1c1|return"});
        rows.push_back({s, W::kCatch, H::kExit, "t0;t1c1|exit"});
    }
    rows.push_back({S::kCatchAndFinally, W::kNowhere, H::kBreak, "t0f;t1c1f;t2f;t3c3f;|done"});
    rows.push_back({S::kCatchAndFinally, W::kTry, H::kContinue, "t0f;t1c1f;t2t3c3f;|done"});
    rows.push_back({S::kCatchAndFinally, W::kCatch, H::kReturn, "t0f;t1c1|return"});
    rows.push_back({S::kCatchAndFinally, W::kFinally, H::kBreak, "t0f;t1c1f|done"});
    rows.push_back({S::kCatchAndFinally, W::kFinally, H::kContinue, "t0f;t1c1ft2f;t3c3f;|done"});
    rows.push_back({S::kCatchAndFinally, W::kFinally, H::kReturn, "t0f;t1c1f|return"});
    rows.push_back({S::kCatchAndFinally, W::kFinally, H::kExit, "t0f;t1c1f|exit"});
    // Without a catch the exception of turn 1 reaches the finally block, which rethrows it to the
    // caller's catch.
    rows.push_back({S::kFinallyOnly, W::kNowhere, H::kBreak, "t0f;t1f"});
    rows.push_back({S::kFinallyOnly, W::kTry, H::kBreak, "t0f;t1f"});
    return rows;
}

// One game: script n is row n; the create event calls each twice (the second call meets whatever
// the first left behind), catching what escapes, and shows the result and the log.
kit::Package Game(const std::vector<Row>& rows, std::vector<std::string>* expected) {
    std::string create = games::Show(Str("rows begin"));
    for (size_t n = 0; n < rows.size(); ++n) {
        const Row& r = rows[n];
        for (int call = 0; call < 2; ++call) {
            const std::string tag = std::to_string(n) + "_" + std::to_string(call);
            create += games::TryShowMessage(tag, games::Show(games::CallScript((int)n))) + games::Show("push.v self.log\n");
            const bool rethrows = r.shape == Shape::kFinallyOnly;
            if (rethrows) {
                expected->push_back("caught " + tag);
                expected->push_back("1");
            } else {
                expected->push_back(r.how == How::kExit && r.where != Where::kNowhere ? "undefined" : r.log);
            }
            expected->push_back(r.log);
        }
    }
    create += games::Show(Str("rows end"));
    kit::Package game = games::GameWithScripts(create, {});
    for (size_t n = 0; n < rows.size(); ++n) {
        const Row& r = rows[n];
        const int code = game.AddCode("vsl_Script_row" + std::to_string(n), Script(r.shape, r.where, r.how), 3, 0);
        game.scripts.push_back({"vsl_Script_row" + std::to_string(n), code});
    }
    return game;
}

class TryBlocksGame : public ::testing::TestWithParam<bool> {};

TEST_P(TryBlocksGame, EveryLayoutAndWayOutRunsAsWrittenAndLeavesNothingBehind) {
    std::vector<std::string> expected;
    const std::vector<Row> rows = Rows();
    kit::Package game = Game(rows, &expected);
    const games::GameResult run = games::RunWithLoop(game, GetParam());
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    const auto begin = std::find(run.lines.begin(), run.lines.end(), "rows begin");
    const auto end = std::find(begin, run.lines.end(), "rows end");
    ASSERT_NE(end, run.lines.end()) << run.output;
    const std::vector<std::string> shown(begin + 1, end);
    // Row by row, so that a failure names its row.
    size_t at = 0;
    for (size_t n = 0; n < rows.size() && at < shown.size(); ++n) {
        SCOPED_TRACE(std::string(ShapeName(rows[n].shape)) + ", row " + std::to_string(n));
        const size_t lines = rows[n].shape == Shape::kFinallyOnly ? 6 : 4;
        for (size_t k = at; k < at + lines && k < expected.size(); ++k)
            EXPECT_EQ(k < shown.size() ? shown[k] : "(missing)", expected[k]) << "line " << k - at;
        at += lines;
    }
    EXPECT_EQ(shown.size(), expected.size());
}

// Each caught exception leaves the hook's two slots below the catch's stack; the loop's branch back
// to its head drops them, so a loop that catches on every turn runs as long as it likes.
TEST_P(TryBlocksGame, ALoopThatCatchesOnEveryTurnDoesNotPileUpTheSlotsItsCatchesLeave) {
    const std::string create = games::WithLabelOffsets(
        Num(0) + "pop.v.v local.e\n" + Num(0) + "pop.v.v self.caught\nloop:\npushloc.v local.e\n" + Num(300000) +
        "cmp.v.v lt\nbf done\npush.i -1\nconv.i.v\npush.i %catch\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n"
        "pushloc.v local.e\ncall.i @@throw@@, 1\npopz.v\ncall.i @@try_unhook@@, 0\npopz.v\nb next\n"
        "catch:\npopz.v\n" + games::SetSelf("caught", "push.v self.caught\n" + Num(1) + "add.v.v\n") +
        "call.i @@finish_catch@@, 0\npopz.v\nnext:\npushloc.v local.e\n" + Num(1) + "add.v.v\npop.v.v local.e\nb loop\n"
        "done:\n" + games::Show(Str("caught ") + "push.v self.caught\ncall.i string, 1\nadd.v.v\n"));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunWithLoop(game, GetParam());
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("caught 300000")) << run.output;
}

// Scripts whose handler block is left by return or exit, as games write them: try { throw } catch (e)
// { return "c" }, and the same out of a finally block. A try/finally that the caller runs to its end
// afterwards, in the same event or in the next step, rethrows nothing.
std::string LeftByReturnOrExit(bool fromCatch, bool byExit) {
    const std::string catchAt = fromCatch ? "%handler" : "-1";
    const std::string finallyAt = fromCatch ? "-1" : "%handler";
    return games::WithLabelOffsets(
        "push.i " + finallyAt + "\nconv.i.v\npush.i " + catchAt + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + Str("thrown") +
        "call.i @@throw@@, 1\npopz.v\ncall.i @@try_unhook@@, 0\npopz.v\nb body\nhandler:\npop.v.v local.e\n" +
        // The path without an exception runs the finally block, or goes past the catch.
        (fromCatch ? "" : "body:\n") + (byExit ? std::string("exit.i\n") : Str(fromCatch ? "c" : "f") + "ret.v\n") +
        (fromCatch ? "body:\n" + Str("n") + "ret.v\n" : ""));
}
// try { log += "+t" } finally { log += "+f" }, the finally entry keeping the exception in a local.
std::string QuietTryFinally(const std::string& tag) {
    return "push.i %qf" + tag + "\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + AppendLog(Str("+t")) +
           "call.i @@try_unhook@@, 0\npopz.v\nb qb" + tag + "\nqf" + tag + ":\npop.v.v local.f\nqb" + tag + ":\n" +
           AppendLog(Str("+f")) + "call.i @@finish_finally@@, 0\npopz.v\n";
}

// cleanup() { try { throw "inner" } catch (e) {} try {} finally {} return 0 }: what a finally block
// may call, with try statements of its own.
std::string Cleanup() {
    return games::WithLabelOffsets(
        "push.i -1\nconv.i.v\npush.i %c\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + Str("inner") +
        "call.i @@throw@@, 1\npopz.v\ncall.i @@try_unhook@@, 0\npopz.v\nb j\nc:\npop.v.v local.e\npopz.v\npopz.v\n"
        "call.i @@finish_catch@@, 0\npopz.v\nj:\npush.i %qf\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n"
        "call.i @@try_unhook@@, 0\npopz.v\nb qb\nqf:\npop.v.v local.f\nqb:\ncall.i @@finish_finally@@, 0\npopz.v\n" +
        Num(0) + "ret.v\n");
}

TEST_P(TryBlocksGame, AnExceptionEndsWithTheHandlerBlockItWasLeftTo) {
    // Script n: catch left by return, finally left by return, catch left by exit, finally left by exit;
    // script 4 is cleanup().
    std::string create;
    for (int n = 0; n < 4; ++n) {
        const std::string tag = std::to_string(n);
        const std::string call = n < 2 ? games::CallScript(n) : games::Drop(games::CallScript(n)) + Str("x");
        create += games::TryShowMessage(tag, call + "pop.v.v self.log\n" + QuietTryFinally(tag)) + games::Show("push.v self.log\n");
    }
    // try { throw "outer" } finally { cleanup(); log += "+after" }: the block ends by rethrowing "outer".
    create += games::TryShowMessage("5", Str("g") + "pop.v.v self.log\npush.i %of5\nconv.i.v\npush.i -1\nconv.i.v\n"
                                         "call.i @@try_hook@@, 2\npopz.v\n" + Str("outer") + "call.i @@throw@@, 1\npopz.v\n"
                                         "call.i @@try_unhook@@, 0\npopz.v\nb ob5\nof5:\npop.v.v local.f\nob5:\n" +
                                         games::Drop(games::CallScript(4)) + AppendLog(Str("+after")) +
                                         "call.i @@finish_finally@@, 0\npopz.v\n") +
              games::Show("push.v self.log\n");
    // The last calls leave their blocks just before the event ends: the next step's try/finally is
    // the first to run after them.
    create += games::Drop(games::CallScript(0)) + games::Drop(games::CallScript(1));
    const std::string step = Str("later") + "pop.v.v self.log\n" +
                             games::TryShowMessage("s", QuietTryFinally("s")) + games::Show("push.v self.log\n");
    kit::Package game = kit::SingleRoomGame(games::WithLabelOffsets(create + "exit.i"),
                                            games::WithLabelOffsets(step + games::EndGame(0) + "exit.i"));
    game.code[0].locals = 2;
    game.code[1].locals = 2;
    for (int n = 0; n < 4; ++n) {
        const std::string name = "vsl_Script_left" + std::to_string(n);
        game.scripts.push_back({name, game.AddCode(name, LeftByReturnOrExit(n % 2 == 0, n >= 2), 1, 0)});
    }
    game.scripts.push_back({"vsl_Script_cleanup", game.AddCode("vsl_Script_cleanup", Cleanup(), 2, 0)});
    const games::GameResult run = games::RunWithLoop(game, GetParam());
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    std::vector<std::string> shown;
    for (const std::string& line : run.lines)
        if (line.find("+t") != std::string::npos || line.find("+after") != std::string::npos || line.rfind("caught", 0) == 0 ||
            line == "thrown" || line == "inner" || line == "outer")
            shown.push_back(line);
    const std::vector<std::string> expected = {"c+t+f", "f+t+f", "x+t+f", "x+t+f", "caught 5", "outer", "g+after", "later+t+f"};
    EXPECT_EQ(shown, expected) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Loops, TryBlocksGame, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Plain" : "Threaded"; });

}  // namespace
}  // namespace TryBlocks_game
