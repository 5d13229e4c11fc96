// Method values made and dropped in bulk: every frame makes thousands of methods bound to one global
// struct, calls each once and keeps none. The collector between frames frees them, so the objects
// alive stay near one frame's worth however many frames run; every call still reached the struct.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace ClosureChurn_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Global;
using gamecode::SetGlobal;

constexpr int kFrames = 40;
constexpr int kPerFrame = 5000;

// The objects of the five generations, from gc_get_stats.
std::string LiveObjects() {
    const std::string counts = "push.v self.counts\n";
    auto at = [&](int g) { return Invoke("array_get", {counts, Num(g)}); };
    return SetSelf("counts", Invoke("variable_struct_get", {Invoke("gc_get_stats"), Str("num_objects_in_generation")})) +
           Add(Add(Add(Add(at(0), at(1)), at(2)), at(3)), at(4));
}

kit::Package Game() {
    const std::string create = SetGlobal("c", Struct({{"n", Num(0)}})) + SetSelf("frames", Num(0)) +
                               SetSelf("peak", Num(0)) + "exit.i";
    // kPerFrame times: f = method(global.c, bump); f(i). Then the live objects, and at the last frame
    // the figures.
    const std::string step =
        SetSelf("i", Num(0)) + "b test\nbody:\n" + SetSelf("f", Invoke("method", {Global("c"), ScriptIndex(0)})) +
        Self("i") + Global("c") + Self("f") + "call.v 1\npopz.v\n" + SetSelf("i", Add(Self("i"), Num(1))) +
        "test:\n" + Self("i") + Num(kPerFrame) + "cmp.v.v lt\nbt body\n" +
        SetSelf("peak", Invoke("max", {Self("peak"), LiveObjects()})) +
        SetSelf("frames", Add(Self("frames"), Num(1))) + Self("frames") + Num(kFrames) + "cmp.v.v eq\nbf notyet\n" +
        Show(Str("peak")) + Show(Invoke("string", {Self("peak")})) + Show(Str("sum")) +
        Show(Invoke("string", {Invoke("variable_struct_get", {Global("c"), Str("n")})})) + EndGame(0) +
        "notyet:\nexit.i";
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create), WithLabelOffsets(step));
    const int bump = game.AddCode("bump", "push.v self.n\npush.v arg.#0\nadd.v.v\npop.v.v self.n\nexit.i", 0, 1);
    game.scripts.push_back({"bump", bump});
    return game;
}

}  // namespace

TEST(ClosureChurnGame, MethodsDroppedEachFrameDoNotPileUp) {
    RunOptions options;
    options.frames = 2 * kFrames;
    kit::Package game = Game();
    const GameResult run = RunGame(game, options);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    const double perFrameSum = double(kPerFrame) * double(kPerFrame - 1) / 2;
    EXPECT_EQ(run.NumberOnLineAfter("sum"), kFrames * perFrameSum) << run.output;
    // Kept, they would number kFrames * kPerFrame by the end.
    const double peak = run.NumberOnLineAfter("peak");
    EXPECT_GT(peak, 0) << run.output;
    EXPECT_LT(peak, 8.0 * kPerFrame) << run.output;
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
}

}  // namespace ClosureChurn_game
