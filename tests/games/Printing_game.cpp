// Printing structs and arrays as a game does: member lists with quoted strings, a toString whose
// answer is printed as it is, structs made by built-ins, and toString methods that change the very
// array or struct being printed while it is printed.
#include <algorithm>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Printing_game {

namespace {

using namespace games;


TEST(PrintingGame, StructsAndArraysPrintTheirMembersAndElements) {
    const std::string custom = Struct({{"toString", Method(ScriptIndex(0))}});
    kit::Package game = GameWithScripts(
        Show(Struct({{"a", Num(1)}, {"b", Str("x")}})) +
            Show(Array({Num(1), Str("a"), Array({Num(2)})})) +
            Show(Struct({})) +
            Show(custom) +
            Show(Array({custom, Str("q")})) +
            Show(Struct({{"inner", custom}})) +
            Show(Invoke("debug_event", {Str("GetUsedMem"), "push.i 1\nconv.i.v\n"})) +
            SetSelf("r", Array({Num(1)})) + Drop(Invoke("array_push", {Self("r"), Self("r")})) + Show(Self("r")),
        {{"scr_custom", Str("custom text") + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {
                                      "{ a : 1, b : \"x\" }",
                                      "[ 1,\"a\",[ 2 ] ]",
                                      "{  }",
                                      "custom text",
                                      "[ custom text,\"q\" ]",
                                      "{ inner : custom text }",
                                      "{ usedMem : -1 }",
                                      "[ 1,\"Warning: recursive array found\" ]",
                                  }));
}

TEST(PrintingGame, AToStringThatChangesWhatIsPrintedIsSafe) {
    // scr_empty: empties the caller's arr through array_resize(other.arr, 0); answers "e".
    // scr_grow: adds twelve members to the caller's struct s (its map grows several times); answers "g".
    std::string grow;
    for (int i = 0; i < 12; ++i) grow += Num(i) + Other("s") + "pop.v.v stacktop.m" + std::to_string(i) + "\n";
    kit::Package game = GameWithScripts(
        SetSelf("arr", Array({Struct({{"toString", Method(ScriptIndex(0))}}), Num(2), Num(3)})) + Show(Self("arr")) +
            SetSelf("s", Struct({{"only", Struct({{"toString", Method(ScriptIndex(1))}})}})) + Show(Self("s")) +
            Show(Invoke("variable_struct_names_count", {Self("s")})) +
            SetSelf("arr", Array({Struct({{"toString", Method(ScriptIndex(0))}}), Num(2), Num(3)})) +
            Show(Invoke("string_join_ext", {Str("-"), Self("arr")})) +
            SetSelf("arr", Array({Struct({{"toString", Method(ScriptIndex(0))}}), Num(2), Num(3)})) +
            Show(Invoke("string_concat_ext", {Self("arr")})) +
            SetSelf("arr", Array({Struct({{"toString", Method(ScriptIndex(0))}}), Num(2), Num(3)})) +
            Show(Invoke("string_ext", {Str("{0}/{1}/{2}"), Self("arr")})) +
            SetSelf("arr", Array({Struct({{"toString", Method(ScriptIndex(0))}}), Str(","), Str(";")})) +
            Show(Invoke("string_split_ext", {Str("a,b;c"), Self("arr")})),
        {{"scr_empty", Drop(Invoke("array_resize", {Other("arr"), Num(0)})) + Str("e") + "ret.v\n"},
         {"scr_grow", grow + Str("g") + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"[ e ]", "{ only : g }", "13", "e", "e", "e/{1}/{2}", "[ \"a,b;c\" ]"}));
}

// A struct whose toString throws is not printed at all: the exception goes to the try block.
TEST(PrintingGame, AToStringThatThrowsPrintsNothing) {
    kit::Package game = GameWithScripts(
        Show(Str("before")) + TryShowMessage("t", Show(Struct({{"toString", Method(ScriptIndex(0))}}))),
        {{"scr_throw", Str("boom") + "call.i @@throw@@, 1\npopz.v\n" + Str("x") + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"before", "caught t", "boom"}));
    const auto before = std::find(run.lines.begin(), run.lines.end(), "before");
    ASSERT_NE(before, run.lines.end());
    ASSERT_NE(before + 1, run.lines.end());
    EXPECT_EQ(*(before + 1), "caught t") << "nothing is printed between";
}

}  // namespace

}  // namespace Printing_game
