// Hand-made Create events around the join of a catch that keeps its slots over a switch's selector
// with the path that dropped it. The selector and the exception are strings, so what the floor holds
// is counted: the sanitizer build reports a leak if a floor drop, a branch back or the event's exit
// leaves one behind, and a release of anything but those values would crash either build.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace HostileJoins_game {

namespace {

// Two turns: a string selector; try { throw a string on the first turn } catch { keep `kept` of the
// three slots } with the path without an exception doing `dropSelector`; then `after` where the
// paths meet, and the branch back; `end` after the loop.
std::string TwoTurns(const std::string& dropSelector, int kept, const std::string& after, const std::string& end) {
    using games::Num;
    std::string catchDrops;
    for (int i = kept; i < 3; ++i) catchDrops += "popz.v\n";
    return Num(0) + "pop.v.v local.n\nloop:\npushloc.v local.n\n" + Num(2) + "cmp.v.v lt\nbf done\n" +
           games::Str("the selector") + "push.d -1\nconv.d.v\npush.d %catch\nconv.d.v\ncall.i TRYHOOK, 2\npopz.v\n" +
           "pushloc.v local.n\n" + Num(0) + "cmp.v.v eq\nbf quiet\n" + games::Str("thrown") + "call.i THROW, 1\npopz.v\n" +
           "quiet:\ncall.i UNHOOK, 0\npopz.v\n" + dropSelector + "b join\ncatch:\n" + catchDrops +
           "call.i ENDCATCH, 0\npopz.v\njoin:\n" + after + "pushloc.v local.n\n" + Num(1) +
           "add.v.v\npop.v.v local.n\nb loop\ndone:\n" + end;
}

}  // namespace

TEST(HostileJoinsGame, StringsUnderAndInACatchsKeptSlotsAreReleasedOnce) {
    const std::string survived = games::Print("survived") + "exit.i\n";
    struct Row {
        const char* what;
        std::string create;
    } rows[] = {
        {"the selector dropped on one path, under one kept slot on the other; the floor dropped on the branch back",
         TwoTurns("popz.v\n", 1, "", survived)},
        {"the same under two kept slots", TwoTurns("popz.v\n", 2, "", survived)},
        {"the selector kept on one path; the drop at the join cuts under the kept slot",
         TwoTurns("", 1, "popz.v\n", survived)},
        {"the event left with the floor on its first turn",
         TwoTurns("popz.v\n", 1, games::Print("survived") + "exit.i\n", survived)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kit::Package game = games::SingleRoomGame("exit.i");
        kit::CodeEntry entry;
        entry.name = "vsl_Object_o_game_Create_0";
        entry.code = games::HandMadeUnit(row.create);
        entry.locals = 4;
        game.code[0] = entry;
        games::RunOptions options;
        options.frames = 30;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_EQ(run.signal, 0) << run.output << run.errors;
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(run.OutputContains("survived")) << run.output << run.errors;
        EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
        EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
        EXPECT_FALSE(run.OutputContains("runtime error:")) << run.errors;
    }
}

}  // namespace HostileJoins_game
