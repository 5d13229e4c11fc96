// Garbage made while frames run back to back (--fast): every step makes two-member structs and drops
// each at once. The game's speed is low, so that frames come far faster than it: the collector
// thread must keep the pace of the frames that run, not of the game's speed. Each run prints, at
// its last step, how many collections completed and the allocator's peak; with the thread on, as
// many collections complete as without it, and the peak stays within twice the run without it.
#include <string>

#include "games/CollectorGames.h"
#include "games/GameCode.h"

namespace CollectorPace_game {

namespace {

using games::collector::kPaceFrames;
using games::collector::PaceFigures;

// The garbage of each step: {a: i, b: i}, 200 a step.
PaceFigures RunStructs(bool threadOff) {
    return games::collector::RunPace(threadOff, games::Struct({{"a", games::Self("i")}, {"b", games::Self("i")}}), 200);
}

}  // namespace

TEST(CollectorPaceGame, EveryUnpacedFrameCompletesItsCollection) {
    // Without the thread a small heap's collection completes in the frame that starts it.
    const PaceFigures off = RunStructs(true), on = RunStructs(false);
    EXPECT_EQ(off.collections, kPaceFrames - 1);
    EXPECT_EQ(on.collections, off.collections) << "collections left open for the thread";
    EXPECT_LE(on.peak, 2 * off.peak) << "peak " << on.peak << " bytes with the thread, " << off.peak << " without";
}

}  // namespace CollectorPace_game
