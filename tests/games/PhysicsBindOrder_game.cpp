// Binding one body a step into a crowd whose bodies come and go: every step the oldest box is
// destroyed and a new one is made overlapping several others, so the new body's broad-phase entry
// may take an index an earlier body freed. Each collision event folds into one hash with the pair
// it is for. The order of the events must be the order the library gave when every bind asked it to
// look again at every fixture of the world; the hash below was taken from a run built that way.
#include <string>

#include "games/GameCode.h"
#include "games/PhysicsGames.h"

namespace PhysicsBindOrder_game {

namespace {

using namespace games::physics;
using games::Invoke;
using games::Num;

// Objects: 0 o_box (a 10 x 10 box of density 1, collision events with o_box fold into the hash),
// 1 o_driver, which makes 30 overlapping boxes, then each step from the second destroys the first
// box instance_find gives and makes one box at a place cycling over the crowd, and prints the count
// and hash of the events at step `steps`, where the game ends.
kit::Package CrowdGame(int32_t steps, int32_t bindsPerStep) {
    kit::Package p = games::RoomZeroPackage(100001);
    const int32_t boxCreate = p.AddCode("vsl_Object_o_box_Create_0", BindBox(5, 5, 1) + "exit.i");
    const int32_t boxHitsBox = p.AddCode("vsl_Object_o_box_Collision_0", kFoldEvent);
    std::string replace;
    for (int32_t j = 0; j < bindsPerStep; ++j) {
        const std::string at = "push.v global.f\n" + Num(j * 7) + "add.v.v\n";
        replace += Do("instance_destroy", {Invoke("instance_find", {Num(0), Num(j)})}) +
                   Do("instance_create_depth", {at + "push.d 6\nmod.d.v\npush.d 7\nmul.d.v\npush.d 200\nadd.d.v\n",
                                                at + "push.d 5\nmod.d.v\npush.d 7\nmul.d.v\npush.d 200\nadd.d.v\n",
                                                Num(0), Num(0)});
    }
    const int32_t driverCreate = p.AddCode(
        "vsl_Object_o_driver_Create_0",
        "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.h\npush.d 0\npop.v.d global.n\n" +
            MakeRows(30, 6, 200, 7, 200, 7, 0) + "exit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        kCountStep + "push.v global.f\npush.d 2\ncmp.d.v lt\nbt skip\n" + replace + "skip:\n" +
            InFrame(steps, Text("events ", "push.v global.n\n") + Text("hash ", "push.v global.h\n") + games::EndGame(0)) +
            "exit.i");
    p.objects = {{.name = "o_box", .events = {{kCreate, 0, boxCreate}, {kCollision, 0, boxHitsBox}}},
                 {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}}};
    kit::RoomDef room = PhysicsRoom("r_crowd", 600, 600, 0);
    room.instances = {{.x = 0, .y = 0, .object = 1, .id = 100001}};
    p.rooms = {room};
    return p;
}


// Objects: 0 o_a, 1 o_b, 2 o_c (10 x 10 boxes; o_a has collision events with o_a and o_b, o_b with
// o_c, o_c with o_a, each folding into the hash), 3 o_driver. The driver makes 15 o_a, then in step
// 1 15 o_b; from step 2 each step destroys the first of one kind and makes one of it (the kinds in
// turn), and in step 30 the first o_c appear, which changes the other kinds' masks mid-game.
kit::Package KindsGame(int32_t steps) {
    kit::Package p = games::RoomZeroPackage(100001);
    const int32_t create = p.AddCode("vsl_Object_o_any_Create_0", BindBox(5, 5, 1) + "exit.i");
    const int32_t fold = p.AddCode("vsl_Object_o_any_Collision", kFoldEvent);
    auto makeAt = [](double x, double y, int32_t object) {
        return Do("instance_create_depth", {Num(x), Num(y), Num(0), Num(object)});
    };
    std::string kindB, kindC;
    for (int32_t k = 0; k < 15; ++k) kindB += makeAt(203 + 7 * (k % 5), 203 + 7 * (k / 5), 1);
    for (int32_t k = 0; k < 5; ++k) kindC += makeAt(205 + 6 * k, 210, 2);
    const std::string kind = "push.v global.f\npush.d 2\nmod.d.v\n";
    const std::string replace =
        Do("instance_destroy", {Invoke("instance_find", {kind, Num(0)})}) +
        Do("instance_create_depth", {"push.v global.f\npush.d 6\nmod.d.v\npush.d 7\nmul.d.v\npush.d 200\nadd.d.v\n",
                                     "push.v global.f\npush.d 5\nmod.d.v\npush.d 7\nmul.d.v\npush.d 200\nadd.d.v\n", Num(0),
                                     kind});
    const int32_t driverCreate = p.AddCode(
        "vsl_Object_o_driver_Create_0",
        "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.h\npush.d 0\npop.v.d global.n\n" +
            MakeRows(15, 5, 200, 7, 200, 7, 0) + "exit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        kCountStep + InFrame(1, kindB) + "push.v global.f\npush.d 2\ncmp.d.v lt\nbt skip\n" + replace + "skip:\n" +
            InFrame(30, kindC) +
            InFrame(steps, Text("events ", "push.v global.n\n") + Text("hash ", "push.v global.h\n") + games::EndGame(0)) +
            "exit.i");
    p.objects = {{.name = "o_a", .events = {{kCreate, 0, create}, {kCollision, 0, fold}, {kCollision, 1, fold}}},
                 {.name = "o_b", .events = {{kCreate, 0, create}, {kCollision, 2, fold}}},
                 {.name = "o_c", .events = {{kCreate, 0, create}, {kCollision, 0, fold}}},
                 {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}}};
    kit::RoomDef room = PhysicsRoom("r_kinds", 600, 600, 0);
    room.instances = {{.x = 0, .y = 0, .object = 3, .id = 100001}};
    p.rooms = {room};
    return p;
}

}  // namespace

// Events and hash from a build whose every bind refiltered every fixture of the world.
TEST(PhysicsBindOrderGame, BindsIntoACrowdKeepTheOrderOfCollisionEvents) {
    struct Case {
        int32_t bindsPerStep;
        const char* events;
        const char* hash;
    };
    int reached = 0;
    for (const Case& c : {Case{1, "events 13332", "hash 1718365920"}, Case{3, "events 15550", "hash 656173076"}}) {
        SCOPED_TRACE(c.bindsPerStep);
        kit::Package game = CrowdGame(120, c.bindsPerStep);
        const games::GameResult run = games::RunGame(game);
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_TRUE(run.Has(c.events)) << run.output;
        EXPECT_TRUE(run.Has(c.hash)) << run.output;
        ++reached;
    }
    EXPECT_EQ(reached, 2);
}

// Kinds whose categories and masks change while bodies come and go, a new kind appearing mid-game
// (events and hash from the build that refiltered every fixture at every bind).
TEST(PhysicsBindOrderGame, KindsAppearingKeepTheOrderOfCollisionEvents) {
    kit::Package game = KindsGame(90);
    const games::GameResult run = games::RunGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(run.Has("events 6457")) << run.output;
    EXPECT_TRUE(run.Has("hash 1101459275")) << run.output;
}

}  // namespace PhysicsBindOrder_game
