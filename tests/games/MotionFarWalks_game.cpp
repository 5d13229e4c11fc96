// Long moves to contact in a room where another instance stands at no finite place: the walk still
// ends, where it ends without that instance (the times are recorded, not judged: speed is the
// benchmarks' and the placement tests' step counts the unit tests').
#include <limits>
#include <string>

#include "games/GameCode.h"
#include "kit/SpriteWriter.h"

namespace MotionFarWalks_game {

namespace {

using namespace games;
using namespace games::expr;

// A probe (id 100001 at 100, 100) and a marker (id 100002) of a 4 x 4 sprite; the probe's create event
// runs `create` and ends the game.
kit::Package WalkGame(const std::string& create) {
    kit::Package p = RoomZeroPackage(100002);
    kit::AddSprites(p, {{.name = "spr_box", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                         .frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFF0000FFu})}});
    kit::ObjectDef probe{.name = "o_probe", .sprite = 0};
    const int32_t code = p.AddCode("vsl_Object_o_probe_Create_0", WithLabelOffsets(create + EndGame(0) + "exit.i"));
    p.code[size_t(code)].locals = 1;
    probe.events = {{0, 0, code}};
    kit::ObjectDef marker{.name = "o_marker", .sprite = 0};
    p.objects = {probe, marker};
    kit::RoomDef room{.name = "r_walk"};
    room.instances = {{.x = 300, .y = 300, .object = 1, .id = 100002}, {.x = 100, .y = 100, .object = 0, .id = 100001}};
    p.rooms = {room};
    return p;
}

TEST(MotionFarWalksGame, AWalkPastAnInstanceAtNoFinitePlaceEndsInBoundedTime) {
    std::string create;
    const double infinite = std::numeric_limits<double>::infinity();
    for (const double at : {1e30, infinite}) {
        const std::string label = at == infinite ? "infinite" : "far";
        create += Num(at) + Num(100002) + "pop.v.v stacktop.x\n";
        create += SetSelf("x", Num(100)) + SetSelf("y", Num(100)) + SetG("t0", Invoke("get_timer")) +
                  Drop(Invoke("move_contact_all", {Num(0), Num(1e10)})) +
                  Show(Concat(Str(label + " us "), Text(Invoke("get_timer") + G("t0") + "sub.v.v\n"))) +
                  Show(Concat(Str(label + " x "), Text(Self("x"))));
    }
    kit::Package game = WalkGame(create);
    // The harness's time-out is the hang guard: a walk that tested each of its 16.7 million steps
    // against the marker would not end within it on the sanitizer build.
    RunOptions options;
    options.timeoutSeconds = 120;
    const GameResult run = RunGame(game, options);
    ASSERT_FALSE(run.timedOut) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(run.Has("far x 16777216")) << run.output;
    EXPECT_TRUE(run.Has("infinite x 16777216")) << run.output;
    RecordProperty("far_us", std::to_string(run.NumberAfter("far us ")));
    RecordProperty("infinite_us", std::to_string(run.NumberAfter("infinite us ")));
}

}  // namespace

}  // namespace MotionFarWalks_game
