// Garbage of other shapes than two-member structs, made while frames run back to back (--fast):
// short arrays, bound methods and arrays of structs (structs holding an array and texts held too, as
// did 10,000 a step over 1,000 frames). Each step makes and drops 500 of one shape; the game's speed is low, so that frames come far faster than it. With the
// collector thread on, as many collections complete as without it, and the allocator's peak stays
// within twice the run without it, whatever the shape.
#include <cstdio>
#include <string>
#include <vector>

#include "games/CollectorGames.h"
#include "games/GameCode.h"

namespace CollectorShapes_game {

namespace {

using namespace games;
using collector::PaceFigures;

constexpr int kPerStep = 500;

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

}  // namespace

TEST(CollectorShapesGame, EveryShapeOfGarbageIsCollectedAtTheFramesPace) {
    int reached = 0;
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.what);
        const PaceFigures off = collector::RunPace(true, shape.garbage, kPerStep), on = collector::RunPace(false, shape.garbage, kPerStep);
        std::printf("%-28s collections off %.0f on %.0f, peak off %.0f on %.0f\n", shape.what, off.collections,
                    on.collections, off.peak, on.peak);
        EXPECT_EQ(on.collections, off.collections) << "collections left open for the thread";
        EXPECT_LE(on.peak, 2 * off.peak) << "peak " << on.peak << " bytes with the thread, " << off.peak << " without";
        ++reached;
    }
    EXPECT_EQ(reached, int(Shapes().size()));
}

}  // namespace CollectorShapes_game
