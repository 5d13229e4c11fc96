// A game that builds its texts with '+', the way a score line or a save string is put together:
// a long string grown a piece at a time, and strings kept in a global, an array and a struct while
// the string they came from grows on. Each keeps the text it had when it was stored. The
// interpreter's fast loop and its plain loop (VANTLE_PLAIN_LOOP=1) must print the same.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace StringBuilding_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Local;
using gamecode::SetLocal;

// s = s + string(i) + "," for i below 200; the middle of the way (i = 5) s is kept in a global, an
// array and a struct member, and the text built so far in a second local.
std::string BuildCreate() {
    return SetLocal("s", Str("")) + SetLocal("i", Num(0)) + SetLocal("a", Array({Str("")})) +
           SetLocal("t", Struct({{"kept", Str("")}})) +
           "b test\n"
           "body:\n" +
           SetLocal("s", Add(Add(Local("s"), Invoke("string", {Local("i")})), Str(","))) +
           Local("i") + Num(5) + "cmp.v.v eq\nbf next\n" +
           Local("s") + "pop.v.v global.kept\n" +
           Local("s") + "pushi 0\nconv.i.v\nconv.v.i\npop.v.v local.a[]\n" +
           Local("s") + Local("t") + "pop.v.v stacktop.kept\n" +
           SetLocal("k", Local("s")) +
           "next:\n" +
           SetLocal("i", Add(Local("i"), Num(1))) +
           "test:\n" + Local("i") + Num(200) + "cmp.v.v lt\nbt body\n" +
           Show(Add(Str("length "), Invoke("string", {Invoke("string_length", {Local("s")})}))) +
           Show(Add(Str("tail "), Invoke("string_copy", {Local("s"), Num(681), Num(12)}))) +
           Show(Add(Str("global "), "pushglb.v global.kept\n")) +
           Show(Add(Str("array "), "pushi 0\nconv.i.v\nconv.v.i\npush.v local.a[]\n")) +
           Show(Add(Str("struct "), Local("t") + "push.v stacktop.kept\n")) +
           Show(Add(Str("local "), Local("k"))) +
           // The kept text itself grown once more: a copy, the global stays.
           Show(Add(Str("grown "), Add("pushglb.v global.kept\n", Str("!")))) +
           Show(Add(Str("global again "), "pushglb.v global.kept\n"));
}

}  // namespace

TEST(StringBuildingGame, StringsBuiltByPlusKeepWhatWasStored) {
    std::string all;
    for (int i = 0; i < 200; ++i) all += std::to_string(i) + ",";
    const std::string kept = "0,1,2,3,4,5,";
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain loop" : "fast loop");
        kit::Package game = kit::SingleRoomGame(WithLabelOffsets(BuildCreate() + EndGame(0) + "exit.i"));
        game.code[0].locals = 6;
        const GameResult run = RunWithLoop(game, plain);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, {"length " + std::to_string(all.size()), "tail " + all.substr(680, 12),
                                       "global " + kept, "array " + kept, "struct " + kept, "local " + kept,
                                       "grown " + kept + "!", "global again " + kept}))
            << run.output << run.errors;
        EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    }
}

}  // namespace StringBuilding_game
