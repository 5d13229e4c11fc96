// Structs kept in an array and changed while a loop reads and writes their members through the
// element, as a game meets it: passes over the array store a[i].v = a[i].v + i, and between turns a
// member is removed and made again, an element is replaced by a struct of another shape, and another
// struct gains a member; a switch on i mod 3 counts the turns on the way. Every store and read must
// reach the struct the element holds at that moment.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace MemberRecordsReview_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Local;
using gamecode::SetLocal;

std::string Increment(const std::string& name) { return SetLocal(name, Add(Local(name), Num(1))); }
// a[k] for the index k pushes; a[k] = value.
std::string Element(const std::string& index) { return index + "conv.v.i\npush.v local.a[]\n"; }
std::string SetElement(const std::string& index, const std::string& value) { return value + index + "conv.v.i\npop.v.v local.a[]\n"; }
// if (p == pass && i == turn) { body }
std::string At(int pass, int turn, const std::string& body) {
    const std::string skip = "skip" + std::to_string(pass) + "_" + std::to_string(turn);
    return Local("p") + Num(pass) + "cmp.v.v eq\nbf " + skip + "\n" + Local("i") + Num(turn) + "cmp.v.v eq\nbf " + skip + "\n" +
           body + skip + ":\n";
}

TEST(MemberRecordsReviewGame, StoresThroughArrayElementsFollowTheStructsAsTheyChange) {
    const std::string create =
        SetLocal("a", Array({})) + SetLocal("i", Num(0)) + "fill:\n" + Local("i") + Num(40) + "cmp.v.v lt\nbf filled\n" +
        SetElement(Local("i"), Struct({{"v", Num(0)}})) + Increment("i") + "b fill\nfilled:\n" +
        SetLocal("c0", Num(0)) + SetLocal("c1", Num(0)) + SetLocal("cd", Num(0)) + SetLocal("p", Num(0)) +
        "pass:\n" + Local("p") + Num(3) + "cmp.v.v lt\nbf passed\n" + SetLocal("i", Num(0)) +
        "turn:\n" + Local("i") + Num(40) + "cmp.v.v lt\nbf turned\n" +
        // a[i].v = a[i].v + i
        Element(Local("i")) + "push.v stacktop.v\n" + Local("i") + "add.v.v\n" + Element(Local("i")) + "pop.v.v stacktop.v\n" +
        // switch (i mod 3) { case 0: c0++; break; case 1: c1++; break; default: cd++; }
        Local("i") + Num(3) + "mod.v.v\n" + "dup.v 0\npushi 0\ncmp.i.v eq\nbt s0\ndup.v 0\npushi 1\ncmp.i.v eq\nbt s1\nb sd\n" +
        "s0:\n" + Increment("c0") + "b se\ns1:\n" + Increment("c1") + "b se\nsd:\n" + Increment("cd") + "se:\npopz.v\n" +
        // Pass 1: a[5] loses v and gets it back as 1000; a[7] becomes a struct of another shape.
        At(1, 10,
           Drop(Invoke("variable_struct_remove", {Element(Num(5)), Str("v")})) + Num(1000) + Element(Num(5)) +
               "pop.v.v stacktop.v\n") +
        At(1, 20, SetElement(Num(7), Struct({{"w", Num(1)}, {"x", Num(2)}, {"v", Num(100)}}))) +
        // Pass 2: a[9] gains a member before its turn.
        At(2, 0, Drop(Invoke("variable_struct_set", {Element(Num(9)), Str("extra"), Num(3)}))) +
        Increment("i") + "b turn\nturned:\n" + Increment("p") + "b pass\npassed:\n" +
        SetLocal("sum", Num(0)) + SetLocal("i", Num(0)) + "sum:\n" + Local("i") + Num(40) + "cmp.v.v lt\nbf summed\n" +
        SetLocal("sum", Add(Local("sum"), Element(Local("i")) + "push.v stacktop.v\n")) + Increment("i") + "b sum\nsummed:\n" +
        Show(Local("sum")) + Show(Element(Num(5)) + "push.v stacktop.v\n") + Show(Element(Num(7)) + "push.v stacktop.v\n") +
        Show(Element(Num(9)) + "push.v stacktop.extra\n") + Show(Local("c0")) + Show(Local("c1")) + Show(Local("cd"));
    kit::Package game = GameWithScripts(create, {});
    game.code[0].locals = 9;
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    // Three passes give a[k].v = 3k; a[5]: 1000 then + 5 = 1005; a[7]: 100 then + 7 = 107.
    // 3 * 780 - 15 - 21 + 1005 + 107 = 3416. Turns: i mod 3 is 0 for 14 of 40, 1 for 13, 2 for 13.
    EXPECT_TRUE(LinesInOrder(run, {"3416", "1005", "107", "3", "42", "39", "39"})) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
}

}  // namespace

}  // namespace MemberRecordsReview_game
