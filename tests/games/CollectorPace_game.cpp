// Garbage made while frames run back to back (--fast): every step makes two-member structs and drops
// each at once. The game's speed is low, so that frames come far faster than it: the collector
// thread must keep the pace of the frames that run, not of the game's speed. Each run prints, at
// its last step, how many collections completed and the allocator's peak; with the thread on, as
// many collections complete as without it, and the peak stays within twice the run without it.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace CollectorPace_game {

namespace {

using namespace games;
using gamecode::Add;

constexpr int kFrames = 300;

// variable_struct_get(<struct>, "name") as text.
std::string MemberText(const std::string& structValue, const std::string& name) {
    return Invoke("string", {Invoke("variable_struct_get", {structValue, Str(name)})});
}

// Each step: repeat perStep { {a: i, b: i} }; the step of frame kFrames prints "collections", the
// completed collections, "peak", the allocator's peak use in bytes, and ends the game.
kit::Package Game(bool threadOff, int perStep) {
    const std::string create = SetSelf("frames", Num(0)) +
                               (threadOff ? Drop(Invoke("debug_event", {Str("MultithreadGCOff")})) : std::string()) +
                               "exit.i";
    const std::string step =
        SetSelf("i", Num(0)) + "b test\nbody:\n" + Drop(Struct({{"a", Self("i")}, {"b", Self("i")}})) +
        SetSelf("i", Add(Self("i"), Num(1))) + "test:\n" + Self("i") + Num(perStep) + "cmp.v.v lt\nbt body\n" +
        SetSelf("frames", Add(Self("frames"), Num(1))) + Self("frames") + Num(kFrames) + "cmp.v.v eq\nbf notyet\n" +
        Show(Str("collections")) + Show(MemberText(Invoke("gc_get_stats"), "gc_frame")) + Show(Str("peak")) +
        Show(MemberText(Invoke("debug_event", {Str("DumpMemory"), Num(1)}), "peakUsage")) + EndGame(0) +
        "notyet:\nexit.i";
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create), WithLabelOffsets(step));
    game.gen8.gameSpeed = 10;
    return game;
}

struct Figures {
    double collections = 0, peak = 0;
};

Figures RunPace(bool threadOff, int perStep) {
    kit::Package game = Game(threadOff, perStep);
    RunOptions options;
    options.frames = kFrames + 10;
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const Figures figures{run.NumberOnLineAfter("collections"), run.NumberOnLineAfter("peak")};
    EXPECT_GT(figures.collections, 0) << run.output;
    EXPECT_GT(figures.peak, 0) << run.output;
    return figures;
}

}  // namespace

TEST(CollectorPaceGame, EveryUnpacedFrameCompletesItsCollection) {
    // Without the thread a small heap's collection completes in the frame that starts it.
    const Figures off = RunPace(true, 200), on = RunPace(false, 200);
    EXPECT_EQ(off.collections, kFrames - 1);
    EXPECT_EQ(on.collections, off.collections) << "collections left open for the thread";
    EXPECT_LE(on.peak, 2 * off.peak) << "peak " << on.peak << " bytes with the thread, " << off.peak << " without";
}

}  // namespace CollectorPace_game
