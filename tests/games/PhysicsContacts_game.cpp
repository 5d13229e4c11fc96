// A pile of 1,000 boxes dropped on a static ground: every collision event the pile raises, in the
// order raised, folds into one hash with the pair of instances it is for. The order of events is
// the order of the contact stack, so the hash is that order's fingerprint: the number here was
// taken from a run of the contact stack as first written (a scan of every entry for every
// contact), and any change to how the stack finds a pair's entry must keep it.
#include <string>

#include "games/GameCode.h"
#include "games/PhysicsGames.h"

namespace PhysicsContacts_game {

namespace {

using namespace games::physics;

constexpr int32_t kColumns = 40, kRows = 25;

// Objects: 0 o_ground (a static 520 x 20 box centred at (300, 520)), 1 o_box (a 10 x 10 box of
// density 1, with collision events for o_box and o_ground that fold into the hash), 2 o_driver,
// which makes the boxes in 25 rows of 40, 11 px apart, the lowest row 3 px above the ground, and
// prints the count and hash of the events at step `steps`, where the game ends.
kit::Package PileGame(int32_t steps) {
    kit::Package p = games::RoomZeroPackage(100002);
    const int32_t groundCreate = p.AddCode("vsl_Object_o_ground_Create_0", BindBox(260, 10, 0) + "exit.i");
    const int32_t boxCreate = p.AddCode("vsl_Object_o_box_Create_0", BindBox(5, 5, 1) + "exit.i");
    const int32_t boxHitsBox = p.AddCode("vsl_Object_o_box_Collision_1", kFoldEvent);
    const int32_t boxHitsGround = p.AddCode("vsl_Object_o_box_Collision_0", kFoldEvent);
    const int32_t driverCreate = p.AddCode(
        "vsl_Object_o_driver_Create_0",
        "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.h\npush.d 0\npop.v.d global.n\n" +
            MakeRows(kRows * kColumns, kColumns, 60, 11, 502, -11, 1) + "exit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        kCountStep +
            InFrame(steps, Text("events ", "push.v global.n\n") + Text("hash ", "push.v global.h\n") + games::EndGame(0)) +
            "exit.i");
    p.objects = {{.name = "o_ground", .events = {{kCreate, 0, groundCreate}}},
                 {.name = "o_box",
                  .events = {{kCreate, 0, boxCreate}, {kCollision, 1, boxHitsBox}, {kCollision, 0, boxHitsGround}}},
                 {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}}};
    kit::RoomDef room = PhysicsRoom("r_pile", 600, 600, 10);
    room.instances = {{.x = 300, .y = 520, .object = 0, .id = 100001}, {.x = 0, .y = 0, .object = 2, .id = 100002}};
    p.rooms = {room};
    return p;
}

TEST(PhysicsContactsGame, APileRaisesItsCollisionEventsInTheOrderItAlwaysHas) {
    kit::Package game = PileGame(90);
    games::RunOptions options;
    options.timeoutSeconds = 600;
    const games::GameResult run = games::RunGame(game, options);
    const auto tail = [](const std::string& text) { return text.substr(text.size() > 3000 ? text.size() - 3000 : 0); };
    ASSERT_EQ(run.exitCode, 0) << tail(run.output) << tail(run.errors);
    EXPECT_TRUE(run.Has("events 104520")) << run.output;
    EXPECT_TRUE(run.Has("hash 724195819")) << run.output;
}

}  // namespace

}  // namespace PhysicsContacts_game
