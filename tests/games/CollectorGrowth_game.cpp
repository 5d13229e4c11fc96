// Objects made while a collection is open over the object table: every frame makes structs (most of
// them kept in a global array, one garbage struct beside each) and a struct with a dispose function;
// each dispose, called inside the collection that frees its struct, makes hundreds of structs more
// and keeps them too, so that the table fills and grows while the collection's range is open. At the
// end every kept struct still holds the number it was made with.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace CollectorGrowth_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Global;
using gamecode::SetGlobal;

// The frame the check runs on, the structs each frame keeps, and the structs each dispose keeps.
constexpr int kFrames = 200;
constexpr int kKeptPerFrame = 400;
constexpr int kKeptPerDispose = 300;

// array_push(global.kept, {v: array_length(global.kept)}) and one garbage struct, `count` times,
// counting in self.<counter> (labels prefixed by `tag`).
std::string MakeKept(const std::string& tag, const std::string& counter, int count) {
    return SetSelf(counter, Num(0)) + "b " + tag + "test\n" + tag + "body:\n" +
           Drop(Invoke("array_push", {Global("kept"), Struct({{"v", Invoke("array_length", {Global("kept")})}})})) +
           Drop(Struct({{"g", Self(counter)}})) + SetSelf(counter, Add(Self(counter), Num(1))) + tag + "test:\n" +
           Self(counter) + Num(count) + "cmp.v.v lt\nbt " + tag + "body\n";
}

// bad = number of kept structs whose v is not their index; then "bad", bad, "kept", length.
std::string CheckKept() {
    const std::string element = Invoke("variable_struct_get", {Invoke("array_get", {Global("kept"), Self("j")}), Str("v")});
    return SetSelf("bad", Num(0)) + SetSelf("j", Num(0)) + "b ctest\ncbody:\n" + element + Self("j") +
           "cmp.v.v eq\nbt cgood\n" + SetSelf("bad", Add(Self("bad"), Num(1))) + "cgood:\n" +
           SetSelf("j", Add(Self("j"), Num(1))) + "ctest:\n" + Self("j") + Invoke("array_length", {Global("kept")}) +
           "cmp.v.v lt\nbt cbody\n" + Show(Str("bad")) + Show(Invoke("string", {Self("bad")})) + Show(Str("kept")) +
           Show(Invoke("string", {Invoke("array_length", {Global("kept")})})) + Show(Str("disposed")) +
           Show(Invoke("string", {Self("disposed")}));
}

kit::Package Game(bool threadOff) {
    const std::string create = SetSelf("disposed", Num(0)) + SetSelf("frames", Num(0)) +
                               SetGlobal("kept", Invoke("array_create", {Num(0)})) +
                               (threadOff ? Drop(Invoke("debug_event", {Str("MultithreadGCOff")})) : std::string()) +
                               "exit.i";
    // s = {}; s.dispose = method(the instance, disposer); the kept structs; at frame kFrames the check.
    const std::string step =
        "push.s \"{}\"\nconv.s.v\ncall.i json_parse, 1\npop.v.v self.s\n"
        "push.d 100000\nconv.d.v\npush.d 100001\nconv.d.v\ncall.i method, 2\n"
        "push.s \"dispose\"\nconv.s.v\npush.v self.s\ncall.i variable_struct_set, 3\npopz.v\n" +
        MakeKept("s", "i", kKeptPerFrame) + SetSelf("frames", Add(Self("frames"), Num(1))) + Self("frames") + Num(kFrames) +
        "cmp.v.v eq\nbf notyet\n" + Drop(Invoke("gc_collect")) + CheckKept() + EndGame(0) + "notyet:\nexit.i";
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create), WithLabelOffsets(step));
    // The dispose function, bound to the game instance: kKeptPerDispose kept structs more, disposed += 1.
    const int disposer = game.AddCode("disposer", WithLabelOffsets(MakeKept("d", "k", kKeptPerDispose) +
                                                                   SetSelf("disposed", Add(Self("disposed"), Num(1))) +
                                                                   "exit.i"));
    game.scripts.push_back({"disposer", disposer});
    return game;
}

}  // namespace

TEST(CollectorGrowthGame, StructsMadeInsideCollectionsAreKeptWhole) {
    for (bool threadOff : {true, false}) {
        SCOPED_TRACE(threadOff ? "collector thread off" : "collector thread on");
        kit::Package game = Game(threadOff);
        RunOptions options;
        options.frames = 2 * kFrames;  // room past the frame the game ends on
        const GameResult run = RunGame(game, options);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_EQ(run.NumberOnLineAfter("bad"), 0) << run.output;
        EXPECT_GE(run.NumberOnLineAfter("kept"), kFrames * kKeptPerFrame) << run.output;
        if (threadOff) {
            EXPECT_GE(run.NumberOnLineAfter("disposed"), 20) << "disposes ran inside collections";
        }
        EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    }
}

}  // namespace CollectorGrowth_game
