// Counted loops whose body is one arithmetic expression, run by the real program with its threaded
// interpreter loop and with the plain one (VANTLE_PLAIN_LOOP=1): both print the same lines. The
// loops store into the counter, into a local read second and into one not read, over -0, values
// past 2^53 and 2^63, fractions and remainders of negative dividends, and end within the
// comparison's epsilon below the bound and just past it.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace CountedLoops_game {

namespace {

using games::Invoke;
using games::Num;
using games::Show;
using games::Str;
using gamecode::Local;
using gamecode::SetLocal;

// Every digit of a real, then its inverse (which shows the sign of a zero).
std::string ShowExact(const std::string& name) {
    return Show(Invoke("string_format", {Local(name), Num(0), Num(17)})) +
           Show(Invoke("string", {Num(1) + Local(name) + "div.v.v\n"}));
}

int g_loop = 0;
// for (v = start; v < bound; v += 1) body  -- body one expression ending in its store.
std::string CountedOn(const std::string& v, const std::string& start, const std::string& body, int bound) {
    const std::string n = std::to_string(g_loop++);
    return SetLocal(v, start) + "b test" + n + "\nbody" + n + ":\n" + body + Local(v) + "pushi 1\nadd.i.v\npop.v.v local." + v + "\n" +
           "test" + n + ":\n" + Local(v) + "push.i " + std::to_string(bound) + "\ncmp.i.v lt\nbt body" + n + "\n";
}
std::string Counted(const std::string& start, const std::string& body, int bound) { return CountedOn("i", start, body, bound); }

std::string Game() {
    std::string code = games::Print("loops begin");
    auto round = [&](const std::string& s, const std::string& a, const std::string& start, const std::string& body, int bound) {
        code += SetLocal("s", s) + SetLocal("a", a) + SetLocal("t", Num(0)) + Counted(start, body, bound);
        for (const char* l : {"s", "t", "i"}) code += ShowExact(l);
    };
    const std::string sumSquares = Local("s") + Local("i") + Local("i") + "mul.v.v\npushi 7\nmod.i.v\nadd.v.v\npop.v.v local.s\n";
    const std::string intoCounter = Local("i") + Local("i") + Local("a") + "mul.v.v\npushi 3\nadd.i.v\nadd.v.v\npop.v.v local.i\n";
    const std::string secondRead = Local("i") + Local("s") + "pushi -7\nmul.i.v\nadd.v.v\npushi -5\nmod.i.v\npop.v.v local.s\n";
    const std::string notRead = Local("a") + Local("i") + "sub.v.v\npushi -1\nmul.i.v\n" + Local("s") + "mul.v.v\npop.v.v local.t\n";
    for (const char* a : {"1", "-0.0", "0.5", "9007199254740993", "-9223372036854775808", "1e19", "-3.75"}) {
        const std::string value = std::string("push.d ") + a + "\nconv.d.v\n";
        round(value, value, Num(0), sumSquares, 40);
        round(Num(1), value, Num(0), intoCounter, 40);
        round(value, value, Num(-3), secondRead, 12);
        round(Num(-0.0), value, Num(0), notRead, 9);
    }
    round(Num(0), Num(1), Num(0.9999995), sumSquares, 40);
    round(Num(0), Num(1), Num(0.99998), sumSquares, 40);
    return code + games::Print("loops end") + games::EndGame(0) + "exit.i";
}

TEST(CountedLoopsGame, LoopsOfOneExpressionPrintTheSameInTheThreadedAndThePlainLoop) {
    kit::Package game = games::SingleRoomGame(Game());
    game.code[0].locals = 4;
    EXPECT_EQ(games::ExpectSameLinesInBothLoops(game, "loops begin", "loops end").size(), 6u * (4 * 7 + 2));
}

// Loops whose body branches on an operator's result tested against a constant (if (i % 3 == 0) with
// an else, each arm a store) and switches on a remainder (cases that store and break, a default),
// from whole, negative, fractional and negative-zero starts: both loops print the same lines, and
// the first round's sums are what the script says.
int g_label = 0;
std::string IfElseOnRemainder(const std::string& cmp, int divisor, int against) {
    const std::string n = std::to_string(g_label++);
    return Local("i") + "pushi " + std::to_string(divisor) + "\nmod.i.v\npushi " + std::to_string(against) + "\ncmp.i.v " +
           cmp + "\nbf else" + n + "\n" + Local("s") + Local("i") + "add.v.v\npop.v.v local.s\nb next" + n + "\nelse" + n +
           ":\n" + Local("s") + "pushi 1\nsub.i.v\npop.v.v local.s\nnext" + n + ":\n";
}
std::string SwitchOnRemainder() {
    const std::string n = std::to_string(g_label++);
    return Local("i") + "pushi 4\nmod.i.v\ndup.v 0\npushi 0\ncmp.i.v eq\nbt zero" + n + "\ndup.v 0\npushi 1\ncmp.i.v eq\nbt one" +
           n + "\nb other" + n + "\nzero" + n + ":\n" + Local("s") + Local("i") + "add.v.v\npop.v.v local.s\nb end" + n +
           "\none" + n + ":\n" + Local("s") + "pushi 2\nsub.i.v\npop.v.v local.s\nb end" + n + "\nother" + n + ":\n" +
           Local("t") + "pushi 1\nadd.i.v\npop.v.v local.t\nend" + n + ":\npopz.v\n";
}

TEST(CountedLoopsGame, BranchesAndSwitchesOnARemainderPrintTheSameInBothLoops) {
    std::string code = games::Print("loops begin");
    for (const std::string& start : {Num(0), Num(-7), Num(0.5), Num(-0.0)})
        for (const std::string& body : {IfElseOnRemainder("eq", 3, 0), IfElseOnRemainder("ne", 5, 2),
                                        IfElseOnRemainder("lt", 7, 3), SwitchOnRemainder()})
            code += SetLocal("s", Num(0)) + SetLocal("t", Num(0)) + Counted(start, body, 30) +
                    games::Show(Invoke("string", {Local("s")})) + games::Show(Invoke("string", {Local("t")}));
    kit::Package game = games::SingleRoomGame(code + games::Print("loops end") + games::EndGame(0) + "exit.i");
    game.code[0].locals = 4;
    const std::vector<std::string> lines = games::ExpectSameLinesInBothLoops(game, "loops begin", "loops end");
    ASSERT_EQ(lines.size(), 2u * 4 * 4);
    // From 0: the multiples of 3 below 30 added, 20 turns taking one away (115); the switch adds the
    // multiples of 4 (112), takes 2 on 8 turns (96) and counts 14 others.
    EXPECT_EQ(lines[0], "115");
    EXPECT_EQ(lines[6], "96");
    EXPECT_EQ(lines[7], "14");
}

// Arrays filled and summed by counted loops whose bodies store and read elements at the counter: one
// dimension (a multiple of the counter, or the counter itself, stored), a grid of rows stored through
// their write access (i + j) and summed, over arrays made empty or by array_create, refilled over a
// string element, shared with a second local before a refill, and counted from a fraction: both loops
// print the same lines, and the first sums are what the script says.
TEST(CountedLoopsGame, ElementLoopsPrintTheSameInBothLoops) {
    const std::string storeThrice = Local("i") + "pushi 3\nmul.i.v\n" + Local("i") + "conv.v.i\npop.v.v local.a[]\n";
    const std::string storeCounter = Local("i") + Local("i") + "conv.v.i\npop.v.v local.a[]\n";
    const std::string sumA = Local("s") + Local("i") + "conv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n";
    const std::string storeGrid = Local("i") + Local("j") + "add.v.v\n" + Local("i") +
                                  "conv.v.i\npush.v local.g[]@0xB0000000\n" + Local("j") + "conv.v.i\nbreak.e -3\n";
    const std::string sumGrid =
        Local("s") + Local("i") + "conv.v.i\npush.v local.g[]\n" + Local("j") + "conv.v.i\nbreak.e -2\nadd.v.v\npop.v.v local.s\n";
    auto showSum = [](const std::string& sum) { return SetLocal("s", Num(0)) + sum + games::Show(Invoke("string", {Local("s")})); };
    std::string code = games::Print("loops begin");
    for (const std::string& made : {std::string("call.i @@NewVSLArray@@, 0\n"), Invoke("array_create", {Num(10), Num(0)})}) {
        code += SetLocal("a", made) + Counted(Num(0), storeThrice, 50) + showSum(Counted(Num(0), sumA, 50));
        code += Invoke("array_set", {Local("a"), Num(7), Str("x")}) + "popz.v\n" + Counted(Num(0), storeCounter, 50) +
                showSum(Counted(Num(0), sumA, 50));
        code += SetLocal("b", Local("a")) + Counted(Num(0.5), storeThrice, 60) + showSum(Counted(Num(0), sumA, 60)) +
                games::Show(Invoke("string", {Local("b")}));
        code += SetLocal("g", made) + CountedOn("i", Num(0), CountedOn("j", Num(0), storeGrid, 20), 20) +
                showSum(CountedOn("i", Num(0), CountedOn("j", Num(0), sumGrid, 20), 20));
    }
    kit::Package game = games::SingleRoomGame(code + games::Print("loops end") + games::EndGame(0) + "exit.i");
    game.code[0].locals = 6;
    const std::vector<std::string> lines = games::ExpectSameLinesInBothLoops(game, "loops begin", "loops end");
    ASSERT_EQ(lines.size(), 2u * 5);
    // 3 (0 + 1 + ... + 49), then 0 + 1 + ... + 49, and twice 20 * (0 + ... + 19).
    EXPECT_EQ(lines[0], "3675");
    EXPECT_EQ(lines[1], "1225");
    EXPECT_EQ(lines[4], "7600");
}

// Element loops around the collector and caught errors: each turn runs an element run, then makes a
// new array, stores it as a row of a grid and collects; a sum running past the end and one meeting a
// struct are caught inside a try block (the partial sums printed after); a grid whose row is the grid
// itself is filled through that row. Both loops print the same lines.
TEST(CountedLoopsGame, ElementLoopsAroundTheCollectorAndCaughtErrorsPrintTheSameInBothLoops) {
    const std::string doubleA = Local("i") + "conv.v.i\npush.v local.a[]\npushi 2\nmul.i.v\n" + Local("i") + "conv.v.i\npop.v.v local.a[]\n";
    const std::string newRow = Invoke("array_create", {Num(4), Local("i")}) + Local("i") + "conv.v.i\npop.v.v local.g[]\n";
    const std::string sumA = Local("s") + Local("i") + "conv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n";
    const std::string sumGrid =
        Local("s") + Local("i") + "conv.v.i\npush.v local.g[]\n" + Local("j") + "conv.v.i\nbreak.e -2\nadd.v.v\npop.v.v local.s\n";
    const std::string storeGrid = Local("i") + Local("j") + "add.v.v\n" + Local("i") +
                                  "conv.v.i\npush.v local.g[]@0xB0000000\n" + Local("j") + "conv.v.i\nbreak.e -3\n";
    auto show = [](const std::string& v) { return games::Show(Invoke("string", {Local(v)})); };
    std::string code = games::Print("loops begin");
    code += SetLocal("a", Invoke("array_create", {Num(12), Num(1)})) + SetLocal("g", "call.i @@NewVSLArray@@, 0\n");
    code += Counted(Num(0), doubleA + newRow + Invoke("gc_collect") + "popz.v\n" + doubleA, 12) + show("a") + show("g");
    code += SetLocal("s", Num(0)) + CountedOn("i", Num(0), CountedOn("j", Num(0), sumGrid, 4), 12) + show("s");
    code += SetLocal("b", Local("a")) + Counted(Num(0), doubleA + Invoke("gc_collect") + "popz.v\n", 12) + show("a") + show("b");
    code += SetLocal("s", Num(0)) + games::TryShowMessage("past", Counted(Num(0), sumA, 20)) + show("s");
    code += Invoke("array_set", {Local("a"), Num(5), games::Struct({{"v", Num(1)}})}) + "popz.v\n" + SetLocal("s", Num(0)) +
            games::TryShowMessage("struct", Counted(Num(0), sumA, 12)) + show("s");
    code += Invoke("array_set", {Local("a"), Num(5), Num(3)}) + "popz.v\n" + SetLocal("s", Num(0)) +
            games::TryShowMessage("doubled", Counted(Num(0), doubleA, 12) + Counted(Num(0), sumA, 12)) + show("s") + show("b");
    // g[1] = g, then g[1][j] = 1 + j for j below 8: the grid grows through its own row.
    code += SetLocal("g", Invoke("array_create", {Num(2), Num(0)})) + Local("g") + "pushi 1\npop.v.v local.g[]\n" + SetLocal("i", Num(1)) +
            CountedOn("j", Num(0), storeGrid, 8) + games::Show(Invoke("array_length", {Local("g")}));
    kit::Package game = games::SingleRoomGame(games::WithLabelOffsets(code + games::Print("loops end") + games::EndGame(0) + "exit.i"));
    game.code[0].locals = 7;
    const std::vector<std::string> lines = games::ExpectSameLinesInBothLoops(game, "loops begin", "loops end");
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

}  // namespace

}  // namespace CountedLoops_game
