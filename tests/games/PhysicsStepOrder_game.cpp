// The order of collision events when one step of a physics room binds fixtures and changes bodies
// in between: bodies switched back on, moved, and given more fixtures between two binds, in either
// order. Each run folds every collision event, in the order raised, into one hash with the pair of
// instances it is for; the hashes were taken from the binding code that refiltered every fixture of
// the world at every bind, and a change to binding must keep them.
#include <string>
#include <utility>

#include "games/GameCode.h"
#include "games/PhysicsGames.h"

namespace PhysicsStepOrder_game {

namespace {

using namespace games::physics;
using games::Invoke;
using games::Num;
using games::SetSelf;

enum : int32_t { kHub, kSpoke, kFar, kDriver, kLate };
// The room's instances: two spokes (switched off as they are made), then the hub between them.
constexpr int32_t kSpoke1 = 100002, kSpoke2 = 100003, kHubId = 100004;

// Sets variable `name` of instance `id`.
std::string SetOf(int32_t id, const std::string& name, const std::string& value) {
    return value + Num(id) + "pop.v.v stacktop." + name + "\n";
}

std::string Late(double x) { return Do("instance_create_depth", {Num(x), Num(60), Num(0), Num(kLate)}); }
std::string Far(double x) { return Do("instance_create_depth", {Num(x), Num(20), Num(0), Num(kFar)}); }

// A hub box overlapping two spoke boxes (each spoke switched off when made, so without contacts);
// at step 3 the driver runs `actions` (binds of far boxes that touch nothing, spokes switched on,
// moves); at step 12 it prints the events' count and hash and ends.
kit::Package OrderGame(const std::string& actions, bool hubFirst = false) {
    kit::Package p = games::RoomZeroPackage(kHubId);
    auto fold = [&](const std::string& name) { return p.AddCode(name, kFoldEvent); };
    const int32_t hubCreate = p.AddCode("vsl_Object_o_hub_Create_0", BindBox(5, 5, 1) + "exit.i");
    const int32_t spokeCreate = p.AddCode("vsl_Object_o_spoke_Create_0",
                                          BindBox(5, 5, 1) + SetSelf("phy_active", Num(0)) + "exit.i");
    const int32_t farCreate = p.AddCode("vsl_Object_o_far_Create_0", BindBox(4, 4, 1) + "exit.i");
    const int32_t driverCreate =
        p.AddCode("vsl_Object_o_driver_Create_0",
                  "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.h\npush.d 0\npop.v.d global.n\nexit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        kCountStep + InFrame(3, actions) +
            InFrame(12, Text("events ", "push.v global.n\n") + Text("hash ", "push.v global.h\n") + games::EndGame(0)) +
            "exit.i");
    p.objects = {
        {.name = "o_hub",
         .events = {{kCreate, 0, hubCreate}, {kCollision, kSpoke, fold("vsl_Object_o_hub_Collision_1")}}},
        {.name = "o_spoke",
         .events = {{kCreate, 0, spokeCreate}, {kCollision, kHub, fold("vsl_Object_o_spoke_Collision_0")}}},
        // Far boxes collide with each other (a slot of their own) but never come near.
        {.name = "o_far", .events = {{kCreate, 0, farCreate}, {kCollision, kFar, fold("vsl_Object_o_far_Collision_2")}}},
        {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}},
        // Its first instance makes a slot that widens the hub's mask.
        {.name = "o_late", .events = {{kCreate, 0, farCreate}, {kCollision, kHub, fold("vsl_Object_o_late_Collision_0")}}}};
    kit::RoomDef room = PhysicsRoom("r_order", 400, 300, 0);
    room.instances = {{.x = 0, .y = 0, .object = kDriver, .id = 100001},
                      {.x = 92, .y = 150, .object = kSpoke, .id = kSpoke1},
                      {.x = 108, .y = 150, .object = kSpoke, .id = kSpoke2},
                      {.x = 100, .y = 150, .object = kHub, .id = kHubId}};
    // The hub made first: its proxy is older than the spokes' (which are made again when switched on).
    if (hubFirst) std::swap(room.instances[1], room.instances[3]);
    p.rooms = {room};
    return p;
}

const std::string kOn1 = SetOf(kSpoke1, "phy_active", Num(1)), kOn2 = SetOf(kSpoke2, "phy_active", Num(1));

struct OrderCase {
    const char* label;
    std::string actions;
    const char* hash[2];  // the spokes made first, the hub made first
};

TEST(PhysicsStepOrderGame, BodiesSwitchedOnBetweenTwoBindsRaiseTheirEventsInTheOrderTheyAlwaysHave) {
    const OrderCase cases[] = {
        {"on, on", kOn1 + kOn2, {"1641536135", "1718157153"}},
        {"bind, on, on", Far(300) + kOn1 + kOn2, {"1641536135", "1718157153"}},
        {"bind, on, on, bind", Far(300) + kOn1 + kOn2 + Far(340), {"1641536135", "1718157153"}},
        {"bind, on 2, on 1, bind", Far(300) + kOn2 + kOn1 + Far(340), {"1718157153", "1718157153"}},
        {"bind, on 1, bind, on 2, bind", Far(300) + kOn1 + Far(340) + kOn2 + Far(380), {"1641536135", "1718157153"}},
        {"bind, bind, on, on", Far(300) + Far(340) + kOn1 + kOn2, {"1641536135", "1718157153"}},
        {"bind, on 2, move 1, on 1, bind", Far(300) + kOn2 + SetOf(kSpoke1, "phy_position_x", Num(93)) + kOn1 + Far(340),
         {"1718157153", "1718157153"}},
        {"bind, on 2, late, on 1", Far(300) + kOn2 + Late(200) + kOn1, {"1718157153", "1718157153"}},
        {"on 2, late, on 1, bind", kOn2 + Late(200) + kOn1 + Far(300), {"1718157153", "1718157153"}},
        {"late, on 2, on 1, bind", Late(200) + kOn2 + kOn1 + Far(300), {"1718157153", "1718157153"}},
        {"on 1, bind, on 2, late", kOn1 + Far(300) + kOn2 + Late(200), {"1641536135", "1718157153"}},
    };
    int reached = 0;
    for (const OrderCase& c : cases)
        for (bool hubFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (hubFirst ? ", hub first" : ""));
            kit::Package game = OrderGame(c.actions, hubFirst);
            const games::GameResult run = games::RunGame(game);
            ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
            // Each spoke touches the hub for the steps it takes them to part: 36 events in all.
            EXPECT_TRUE(run.Has("events 36")) << run.output;
            EXPECT_TRUE(run.Has(std::string("hash ") + c.hash[hubFirst])) << run.output;
            ++reached;
        }
    EXPECT_EQ(reached, 2 * int(sizeof cases / sizeof cases[0]));
}

// Objects: o_box (an 8 x 8 box of density 1, with a collision event for itself so that it has a
// slot) and o_driver, which makes `count` boxes 20 px apart in its create event and goes to an
// empty room at step `leaveAt` (1: the step the boxes were bound in), timing the change of rooms
// (the world and its bodies going) in the next room's create event.
kit::Package LeaveGame(int32_t count, int leaveAt) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const int32_t boxCreate = p.AddCode("vsl_Object_o_box_Create_0", BindBox(4, 4, 1) + "exit.i");
    const int32_t boxHit = p.AddCode("vsl_Object_o_box_Collision_0", "exit.i");
    const int32_t driverCreate =
        p.AddCode("vsl_Object_o_driver_Create_0",
                  "push.d 0\npop.v.d global.f\n" + MakeRows(count, 250, 20, 20, 20, 20, 0) + "exit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        kCountStep + InFrame(leaveAt, Invoke("get_timer") + "pop.v.v global.t0\n" + Do("room_goto", {Num(1)})) + "exit.i");
    const int32_t endCreate = p.AddCode(
        "vsl_Object_o_end_Create_0",
        Text("leave us ", Invoke("get_timer") + "push.v global.t0\nsub.v.v\n") + games::EndGame(0) + "exit.i");
    p.objects = {{.name = "o_box", .events = {{kCreate, 0, boxCreate}, {kCollision, 0, boxHit}}},
                 {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}},
                 {.name = "o_end", .events = {{kCreate, 0, endCreate}}}};
    kit::RoomDef room = PhysicsRoom("r_many", 6000, 4000, 0);
    room.instances = {{.x = 0, .y = 0, .object = 1, .id = 100001}};
    kit::RoomDef after{.name = "r_after", .width = 100, .height = 100, .speed = 60};
    after.instances = {{.x = 0, .y = 0, .object = 2, .id = 100002}};
    p.rooms = {room, after};
    p.gen8.roomOrder = {0, 1};
    return p;
}

// Leaving a room of N bodies in the step its bodies were bound in, or a step later, ends: each body's
// going is its own cost, not a look through everything bound since the last library step.
TEST(PhysicsLeaveGame, LeavingARoomInTheStepItsBodiesWereBoundOrALaterOneEnds) {
    constexpr int32_t kBoxes = 40000;
    double us[2] = {0, 0};
    for (int leaveAt : {2, 1}) {
        kit::Package game = LeaveGame(kBoxes, leaveAt);
        games::RunOptions options;
        options.timeoutSeconds = 300;
        const games::GameResult run = games::RunGame(game, options);
        ASSERT_FALSE(run.timedOut) << run.output;
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        us[leaveAt - 1] = run.NumberAfter("leave us ");
        RecordProperty("leave_at_step_" + std::to_string(leaveAt) + "_us", std::to_string(us[leaveAt - 1]));
    }
    // Recorded, not judged: the unit tests count the move-buffer entries the library scans as the
    // bodies go (none), and the benchmarks time it; the harness's time-out guards against a hang.
}

}  // namespace

}  // namespace PhysicsStepOrder_game
