// Comparisons feeding a branch over a member of the instance running its create event, run by the
// real program with its threaded interpreter loop and with the plain one (VANTLE_PLAIN_LOOP=1): the
// member holds a real, -0, a NaN, an infinity, an int64 past 2^53, a numeric string and a bool in
// turn, then the instance destroys itself and the loops read its member again. Both loops print the
// same lines.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace ComparisonRuns_game {

namespace {

using games::Invoke;
using games::Num;
using games::Show;
using games::Str;
using gamecode::Local;
using gamecode::SetLocal;

int g_loop = 0;

// c += bit
std::string Add(int bit) { return Local("c") + "pushi " + std::to_string(bit) + "\nadd.i.v\npop.v.v local.c\n"; }

// Five turns of tests on self.x (against a double constant, the counter both ways round, an int32
// constant) and on an operator's result, each adding its bit to c when it passes; c printed.
std::string Tests() {
    const std::string n = std::to_string(g_loop++);
    const std::string l = "_" + n;
    std::string s = SetLocal("c", Num(0)) + SetLocal("i", Num(0)) + "b test" + n + "\nbody" + n + ":\n";
    s += "push.v self.x\npush.d 2.5\ncmp.d.v gt\nbf a" + l + "\n" + Add(1) + "a" + l + ":\n";
    s += "push.v self.x\n" + Local("i") + "cmp.v.v le\nbt b" + l + "\n" + Add(2) + "b" + l + ":\n";
    s += Local("i") + "push.v self.x\ncmp.v.v ne\nbf c" + l + "\n" + Add(4) + "c" + l + ":\n";
    s += "push.v self.x\npushi 3\ncmp.i.v eq\nbf d" + l + "\n" + Add(8) + "d" + l + ":\n";
    s += Local("i") + Local("i") + "add.v.v\npushi 4\ncmp.i.v ge\nbt e" + l + "\n" + Add(16) + "e" + l + ":\n";
    s += Local("i") + "pushi 1\nadd.i.v\npop.v.v local.i\ntest" + n + ":\n" + Local("i") + "push.d 4.5\ncmp.d.v lt\nbt body" + n +
         "\n";
    return s + Show(Local("c"));
}

std::string Game() {
    std::string code = games::Print("runs begin");
    const std::vector<std::string> values = {
        Num(3),
        "push.d -0.0\nconv.d.v\n",
        "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n",
        "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n",
        "push.l 9007199254740993\nconv.l.v\n",
        Str("3"),
        "push.b 1\nconv.b.v\n",
    };
    for (const std::string& v : values) code += v + "pop.v.v self.x\n" + Tests();
    code += Invoke("instance_destroy") + "popz.v\n" + Tests() + Num(2) + "pop.v.v self.x\n" + Tests();
    return code + games::Print("runs end") + games::EndGame(0) + "exit.i";
}

TEST(ComparisonRunsGame, TestsOnAMemberOfSelfOfEveryKindPrintTheSameInTheThreadedAndThePlainLoop) {
    kit::Package game = games::SingleRoomGame(Game());
    game.code[0].locals = 2;
    const std::vector<std::string> lines = games::ExpectSameLinesInBothLoops(game, "runs begin", "runs end");
    ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(lines);
    // x = 3: 5 turns of x > 2.5, 3 of !(x <= i), 4 of i != x, 5 of x == 3, 2 of !(i + i >= 4).
    EXPECT_EQ(lines[0], "99");
}

}  // namespace

}  // namespace ComparisonRuns_game
