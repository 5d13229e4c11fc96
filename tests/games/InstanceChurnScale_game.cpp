// Instances that change their depth, their activation or their object (and are destroyed) in one
// step, 3,000 of them: every churn runs to the end of the game, and instances that took a depth of
// their own (a dynamic layer each) and stayed are drawn in depth order a frame later.
// What such a frame costs as the instances grow is measured by the OwnDepths benchmarks in
// bench/InstanceTeardown_bench.cpp, not here.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace InstanceChurnScale_game {

namespace {

using namespace games;
using expr::Concat;
using expr::Text;

constexpr int32_t kCreate = 0, kStep = 3, kBeginStep = 1, kDraw = 8;
constexpr int32_t kCount = 3000;

struct Churn {
    const char* what;
    std::string thingStep;  // o_thing's step event at frame 2, before it destroys itself
    bool destroy = true;
};

std::string Increment(const std::string& global) {
    return "push.v global." + global + "\npush.d 1\nadd.d.v\npop.v.v global." + global + "\n";
}

// o_driver (object 0) makes `count` o_thing (object 1) in its create event. Every o_thing, in its
// step event of frame 2, runs the churn and destroys itself (or stays); in frame 3 each one left
// counts itself in its step, and in its draw event whether it is drawn in depth order (the layers
// are drawn from the greatest depth to the smallest: no instance before it had a smaller depth). The
// driver's begin step of frame 4 prints "n <instances left> seen <stepped> own <drawn in order>"
// and ends the game.
kit::Package ChurnGame(int32_t count, const Churn& churn) {
    kit::Package p = RoomZeroPackage(100001);
    const std::string make = "push.d 0\npop.v.d global.k\nnext:\npush.v global.k\npush.d " + std::to_string(count) +
                             "\ncmp.d.v lt\nbf made\n" +
                             Drop(Invoke("instance_create_depth", {Num(10), Num(10), Num(0), Num(1)})) +
                             "push.v global.k\npush.d 1\nadd.d.v\npop.v.v global.k\nb next\nmade:\n";
    const int32_t driverCreate = p.AddCode(
        "d_create", "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.seen\npush.d 0\npop.v.d global.own\n"
                        "push.d 1e9\npop.v.d global.last\n" +
                        make + "exit.i");
    const int32_t driverBegin = p.AddCode(
        "d_begin", "push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" +
                       gamecode::InFrame(4, Show(Concat(Concat(Concat(Str("n "), Text(Invoke("instance_number", {Num(1)}))),
                                                               Concat(Str(" seen "), Text("push.v global.seen\n"))),
                                                        Concat(Str(" own "), Text("push.v global.own\n")))) +
                                                EndGame(0)) +
                       "exit.i");
    const int32_t thingStep = p.AddCode(
        "t_step", "push.v global.f\npush.d 2\ncmp.d.v eq\nbf later\n" + churn.thingStep +
                      (churn.destroy ? Drop(Invoke("instance_destroy", {})) : std::string()) + "later:\n" +
                      gamecode::InFrame(3, Increment("seen")) + "exit.i");
    const int32_t thingDraw = p.AddCode(
        "t_draw", gamecode::InFrame(3, Self("depth") + "push.v global.last\ncmp.v.v le\nbf disordered\n" +
                                           Increment("own") + "disordered:\n" + Self("depth") +
                                           "pop.v.v global.last\n") +
                      "exit.i");
    p.objects = {{.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, kBeginStep, driverBegin}}},
                 {.name = "o_thing", .events = {{kStep, 0, thingStep}, {kDraw, 0, thingDraw}}}};
    kit::RoomDef room{.name = "r_churn", .width = 100, .height = 100, .speed = 60};
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    p.rooms = {room};
    return p;
}

}  // namespace

TEST(InstanceChurnScaleGame, ChurnInOneStepKeepsTheInstancesInDrawOrder) {
    const std::string all = std::to_string(kCount);
    const struct {
        Churn churn;
        std::string expected;
    } cases[] = {
        {{"nothing else", ""}, "n 0 seen 0 own 0"},
        {{"a depth of its own", SetSelf("depth", Invoke("real", {Self("id")}))}, "n 0 seen 0 own 0"},
        {{"a depth of its own, kept", SetSelf("depth", Invoke("real", {Self("id")})), false},
         "n " + all + " seen " + all + " own " + all},
        {{"a depth of its own, falling, kept", SetSelf("depth", Invoke("real", {Self("id")}) + "neg.v\n"),
          false},
         "n " + all + " seen " + all + " own " + all},
        {{"one depth for all", SetSelf("depth", Num(5))}, "n 0 seen 0 own 0"},
        {{"one depth for all, kept", SetSelf("depth", Num(5)), false}, "n " + all + " seen " + all + " own " + all},
        {{"deactivated and activated", Drop(Invoke("instance_deactivate_object", {Self("id")})) +
                                           Drop(Invoke("instance_activate_object", {Self("id")}))},
         "n 0 seen 0 own 0"},
        {{"changed to its own object", Drop(Invoke("instance_change", {Num(1), Num(0)}))}, "n 0 seen 0 own 0"},
    };
    int reached = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.churn.what);
        kit::Package game = ChurnGame(kCount, c.churn);
        RunOptions options;
        options.frames = 10;
        options.timeoutSeconds = 600;
        const GameResult run = RunGame(game, options);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        std::vector<std::string> counts;
        for (const std::string& line : run.lines)
            if (line.rfind("n ", 0) == 0) counts.push_back(line);
        EXPECT_EQ(counts, (std::vector<std::string>{c.expected})) << run.output;
        ++reached;
    }
    EXPECT_EQ(reached, int(std::size(cases)));
}

}  // namespace InstanceChurnScale_game
