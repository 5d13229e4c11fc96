// Printing structs and arrays as a game does: member lists with quoted strings, a toString whose
// answer is printed as it is, structs made by built-ins, and toString methods that change the very
// array or struct being printed while it is printed.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace {

using namespace games;

// A game whose create event runs `create`, with these scripts (SCPT order) beside it.
kit::Package GameWithScripts(const std::string& create, std::initializer_list<std::pair<std::string, std::string>> scripts) {
    kit::Package game = SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    for (const auto& [name, source] : scripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 2)});
    return game;
}

TEST(PrintingGame, StructsAndArraysPrintTheirMembersAndElements) {
    const std::string custom = Struct({{"toString", Method("scr_custom")}});
    kit::Package game = GameWithScripts(
        Show(Struct({{"a", Num(1)}, {"b", Str("x")}})) +
            Show(Array({Num(1), Str("a"), Array({Num(2)})})) +
            Show(Struct({})) +
            Show(custom) +
            Show(Array({custom, Str("q")})) +
            Show(Struct({{"inner", custom}})) +
            Show(Invoke("debug_event", {Str("UsedMem"), "push.i 1\nconv.i.v\n"})) +
            SetGlobal("r", Array({Num(1)})) + Drop(Invoke("array_push", {Global("r"), Global("r")})) + Show(Global("r")),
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
    // scr_empty: global.arr = [] through array_resize(global.arr, 0); answers "e".
    // scr_grow: adds twelve members to global.s (its map grows several times); answers "g".
    std::string grow;
    for (int i = 0; i < 12; ++i) grow += Num(i) + Global("s") + "pop.v.v stacktop.m" + std::to_string(i) + "\n";
    kit::Package game = GameWithScripts(
        SetGlobal("arr", Array({Struct({{"toString", Method("scr_empty")}}), Num(2), Num(3)})) + Show(Global("arr")) +
            SetGlobal("s", Struct({{"only", Struct({{"toString", Method("scr_grow")}})}})) + Show(Global("s")) +
            Show(Invoke("variable_struct_names_count", {Global("s")})) +
            SetGlobal("arr", Array({Struct({{"toString", Method("scr_empty")}}), Num(2), Num(3)})) +
            Show(Invoke("string_join_ext", {Str("-"), Global("arr")})) +
            SetGlobal("arr", Array({Struct({{"toString", Method("scr_empty")}}), Num(2), Num(3)})) +
            Show(Invoke("string_concat_ext", {Global("arr")})) +
            SetGlobal("arr", Array({Struct({{"toString", Method("scr_empty")}}), Num(2), Num(3)})) +
            Show(Invoke("string_ext", {Str("{0}/{1}/{2}"), Global("arr")})) +
            SetGlobal("arr", Array({Struct({{"toString", Method("scr_empty")}}), Str(","), Str(";")})) +
            Show(Invoke("string_split_ext", {Str("a,b;c"), Global("arr")})),
        {{"scr_empty", Drop(Invoke("array_resize", {Global("arr"), Num(0)})) + Str("e") + "ret.v\n"},
         {"scr_grow", grow + Str("g") + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"[ e ]", "{ only : g }", "13", "e", "e", "e/{1}/{2}", "[ \"a,b;c\" ]"}));
}

}  // namespace
