// Garbage of other shapes than two-member structs, made while frames run back to back (--fast):
// short arrays, bound methods and arrays of structs (structs holding an array and texts held too, as
// did 10,000 a step over 1,000 frames). Each step makes and drops 500 of one shape; the game's speed is low, so that frames come far faster than it. With the
// collector thread on, as many collections complete as without it, and the allocator's peak stays
// within twice the run without it, whatever the shape.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace CollectorShapes_game {

namespace {

using namespace games;
using gamecode::Add;

constexpr int kFrames = 300;
constexpr int kPerStep = 500;

std::string MemberText(const std::string& structValue, const std::string& name) {
    return Invoke("string", {Invoke("variable_struct_get", {structValue, Str(name)})});
}

struct Shape {
    const char* what;
    std::string garbage;  // one value fragment, dropped at once
};

std::vector<Shape> Shapes() {
    return {
        {"a two-element array", Array({Self("i"), Self("i")})},
        {"a bound method", Method(BuiltinIndex("show_debug_message"))},
        {"an array of structs", Array({Struct({{"a", Self("i")}}), Struct({{"b", Self("i")}})})},
    };
}

kit::Package Game(bool threadOff, const std::string& garbage) {
    const std::string create = SetSelf("frames", Num(0)) +
                               (threadOff ? Drop(Invoke("debug_event", {Str("MultithreadGCOff")})) : std::string()) +
                               "exit.i";
    const std::string step =
        SetSelf("i", Num(0)) + "b test\nbody:\n" + Drop(garbage) + SetSelf("i", Add(Self("i"), Num(1))) + "test:\n" +
        Self("i") + Num(kPerStep) + "cmp.v.v lt\nbt body\n" + SetSelf("frames", Add(Self("frames"), Num(1))) +
        Self("frames") + Num(kFrames) + "cmp.v.v eq\nbf notyet\n" + Show(Str("collections")) +
        Show(MemberText(Invoke("gc_get_stats"), "gc_frame")) + Show(Str("peak")) +
        Show(MemberText(Invoke("debug_event", {Str("DumpMemory"), Num(1)}), "peakUsage")) + EndGame(0) +
        "notyet:\nexit.i";
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create), WithLabelOffsets(step));
    game.gen8.gameSpeed = 10;
    return game;
}

struct Figures {
    double collections = 0, peak = 0;
};

Figures RunPace(bool threadOff, const std::string& garbage) {
    kit::Package game = Game(threadOff, garbage);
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

TEST(CollectorShapesGame, EveryShapeOfGarbageIsCollectedAtTheFramesPace) {
    int reached = 0;
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.what);
        const Figures off = RunPace(true, shape.garbage), on = RunPace(false, shape.garbage);
        std::printf("%-28s collections off %.0f on %.0f, peak off %.0f on %.0f\n", shape.what, off.collections,
                    on.collections, off.peak, on.peak);
        EXPECT_EQ(on.collections, off.collections) << "collections left open for the thread";
        EXPECT_LE(on.peak, 2 * off.peak) << "peak " << on.peak << " bytes with the thread, " << off.peak << " without";
        ++reached;
    }
    EXPECT_EQ(reached, int(Shapes().size()));
}

}  // namespace CollectorShapes_game
