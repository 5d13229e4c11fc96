// The collector's pace games: garbage made while frames run back to back (--fast), the game's speed
// low so that frames come far faster than it, run with the collector thread off and on. Each run
// prints, at its last step, how many collections completed and the allocator's peak, for the test to
// compare the thread's figures with those without it.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace games::collector {

// The frames a pace game runs before it prints its figures and ends.
constexpr int kPaceFrames = 300;

// variable_struct_get(<struct>, "name") as text.
inline std::string MemberText(const std::string& structValue, const std::string& name) {
    return Invoke("string", {Invoke("variable_struct_get", {structValue, Str(name)})});
}

// Each step: repeat perStep { garbage } (`garbage` a value, dropped at once); the step of frame
// kPaceFrames prints "collections", the completed collections, "peak", the allocator's peak use in
// bytes, and ends the game. With threadOff the game turns the collector thread off first.
inline kit::Package PaceGame(bool threadOff, const std::string& garbage, int perStep) {
    using gamecode::Add;
    const std::string create = SetSelf("frames", Num(0)) +
                               (threadOff ? Drop(Invoke("debug_event", {Str("MultithreadGCOff")})) : std::string()) +
                               "exit.i";
    const std::string step =
        SetSelf("i", Num(0)) + "b test\nbody:\n" + Drop(garbage) + SetSelf("i", Add(Self("i"), Num(1))) + "test:\n" +
        Self("i") + Num(perStep) + "cmp.v.v lt\nbt body\n" + SetSelf("frames", Add(Self("frames"), Num(1))) +
        Self("frames") + Num(kPaceFrames) + "cmp.v.v eq\nbf notyet\n" + Show(Str("collections")) +
        Show(MemberText(Invoke("gc_get_stats"), "gc_frame")) + Show(Str("peak")) +
        Show(MemberText(Invoke("debug_event", {Str("DumpMemory"), Num(1)}), "peakUsage")) + EndGame(0) +
        "notyet:\nexit.i";
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create), WithLabelOffsets(step));
    game.gen8.gameSpeed = 10;
    return game;
}

struct PaceFigures {
    double collections = 0, peak = 0;
};

// Runs PaceGame to its end and reads its figures: the run exits with 0 and both figures are there.
inline PaceFigures RunPace(bool threadOff, const std::string& garbage, int perStep) {
    kit::Package game = PaceGame(threadOff, garbage, perStep);
    RunOptions options;
    options.frames = kPaceFrames + 10;
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const PaceFigures figures{run.NumberOnLineAfter("collections"), run.NumberOnLineAfter("peak")};
    EXPECT_GT(figures.collections, 0) << run.output;
    EXPECT_GT(figures.peak, 0) << run.output;
    return figures;
}

}  // namespace games::collector
