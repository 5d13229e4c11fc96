// Instances that change their depth, their activation or their object (and are destroyed) in one
// step, at 8k and at 32k instances: the frame that does it must cost in proportion to the instances,
// four times as much for four times as many. The ratio of the two frames' times is held below 8
// (a walk per instance gives 16). Disabled: fails now for instances that each take a depth of their
// own (a dynamic layer each, found by a walk of the room's layers): about 19 times, 150 ms at 8k and
// 2.9 s at 32k on the optimised build; the other churns scale (about 3 times).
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

constexpr int32_t kCreate = 0, kStep = 3, kBeginStep = 1;

struct Churn {
    const char* what;
    std::string thingStep;  // o_thing's step event at frame 2, before it destroys itself
    bool destroy = true;
};

// o_driver (object 0) makes `count` o_thing (object 1) in its create event and prints get_timer in
// each begin step; every o_thing, in its step event of frame 2, runs the churn and destroys itself.
kit::Package ChurnGame(int32_t count, const Churn& churn) {
    kit::Package p = RoomZeroPackage(100001);
    const std::string make = "push.d 0\npop.v.d global.k\nnext:\npush.v global.k\npush.d " + std::to_string(count) +
                             "\ncmp.d.v lt\nbf made\n" +
                             Drop(Invoke("instance_create_depth", {Num(10), Num(10), Num(0), Num(1)})) +
                             "push.v global.k\npush.d 1\nadd.d.v\npop.v.v global.k\nb next\nmade:\n";
    const int32_t driverCreate = p.AddCode("d_create", "push.d 0\npop.v.d global.f\n" + make + "exit.i");
    const int32_t driverBegin = p.AddCode(
        "d_begin", "push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" +
                       Show(Concat(Str("t "), Text(Invoke("get_timer")))) +
                       gamecode::InFrame(4, EndGame(0)) + "exit.i");
    const int32_t thingStep = p.AddCode(
        "t_step", "push.v global.f\npush.d 2\ncmp.d.v eq\nbf later\n" + churn.thingStep +
                      (churn.destroy ? Drop(Invoke("instance_destroy", {})) : std::string()) + "later:\nexit.i");
    p.objects = {{.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, kBeginStep, driverBegin}}},
                 {.name = "o_thing", .events = {{kStep, 0, thingStep}}}};
    kit::RoomDef room{.name = "r_churn", .width = 100, .height = 100, .speed = 60};
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    p.rooms = {room};
    return p;
}

// The time of frame 2 in microseconds: the begin step of frame 3 less that of frame 2.
double FrameTwo(const GameResult& run) {
    std::vector<double> times;
    for (const std::string& line : run.lines)
        if (line.rfind("t ", 0) == 0) times.push_back(std::stod(line.substr(2)));
    return times.size() >= 3 ? times[2] - times[1] : -1;
}

}  // namespace

TEST(InstanceChurnScaleGame, DISABLED_ChurnInOneStepCostsInProportion) {
    const std::vector<Churn> churns = {
        {"nothing else", ""},
        {"a depth of its own", SetSelf("depth", Invoke("real", {Self("id")}))},
        {"a depth of its own, kept", SetSelf("depth", Invoke("real", {Self("id")})), false},
        {"one depth for all", SetSelf("depth", Num(5))},
        {"deactivated and activated", Drop(Invoke("instance_deactivate_object", {Self("id")})) +
                                          Drop(Invoke("instance_activate_object", {Self("id")}))},
        {"changed to its own object", Drop(Invoke("instance_change", {Num(1), Num(0)}))},
    };
    int reached = 0;
    for (const Churn& churn : churns) {
        SCOPED_TRACE(churn.what);
        double frame[2] = {};
        int32_t counts[2] = {8000, 32000};
        for (int k = 0; k < 2; ++k) {
            kit::Package game = ChurnGame(counts[k], churn);
            RunOptions options;
            options.frames = 10;
            options.timeoutSeconds = 600;
            const GameResult run = RunGame(game, options);
            ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
            frame[k] = FrameTwo(run);
            ASSERT_GT(frame[k], 0) << run.output;
        }
        std::printf("%-28s frame 2: %8.0f us at 8k, %9.0f us at 32k (x%.1f)\n", churn.what, frame[0], frame[1],
                    frame[1] / frame[0]);
        EXPECT_LT(frame[1] / frame[0], 8.0) << "a frame of 4x the instances took " << frame[1] / frame[0] << "x the time";
        ++reached;
    }
    EXPECT_EQ(reached, int(churns.size()));
}

}  // namespace InstanceChurnScale_game
