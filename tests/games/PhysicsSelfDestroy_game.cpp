// Bodies destroyed and bound inside their own collision and destroy events, among persistent
// instances that carry their bodies' owners from one physics room to another and back: a collision
// event binds a fixture to the other instance, destroys it and itself, binds a fixture to itself once
// destroyed and makes a new box; a destroy event binds and destroys again. The game runs to its
// end with no sanitizer report, in both rooms, and says how many events ran.
#include <string>

#include "games/GameCode.h"
#include "games/PhysicsGames.h"

namespace PhysicsSelfDestroy_game {

namespace {

using namespace games::physics;
using games::Invoke;
using games::Num;
using games::Other;
using games::Self;

constexpr int32_t kDestroy = 1;

// global.fx: a 6 x 6 box fixture of density 1, kept for the whole game.
std::string SetGlobalFixture() {
    return Invoke("physics_fixture_create") + "pop.v.v global.fx\n" +
           Do("physics_fixture_set_box_shape", {"push.v global.fx\n", Num(3), Num(3)}) +
           Do("physics_fixture_set_density", {"push.v global.fx\n", Num(1)});
}

kit::Package SelfDestroyGame(bool persistentBoxes) {
    kit::Package p = games::RoomZeroPackage(100002);
    const std::string fx = "push.v global.fx\n";
    const int32_t boxCreate = p.AddCode("vsl_Object_o_box_Create_0", BindBox(5, 5, 1) + "exit.i");
    const int32_t boxHitsBox = p.AddCode(
        "vsl_Object_o_box_Collision_0",
        "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
        "push.v global.c\npush.d 400\ncmp.d.v lt\nbf nomore\n"
        "push.v global.c\npush.d 1\nadd.d.v\npop.v.v global.c\n" +
            Do("instance_create_depth", {Self("x"), Self("y") + "push.d 30\nsub.d.v\n", Num(0), Num(0)}) +
            "nomore:\n" + Do("physics_fixture_bind", {fx, Other("id")}) + Do("instance_destroy", {Other("id")}) +
            Do("instance_destroy", {}) + Do("physics_fixture_bind", {fx, Self("id")}) +
            Do("physics_apply_impulse", {Self("x"), Self("y"), Num(5), Num(5)}) + "exit.i");
    const int32_t boxDestroy = p.AddCode("vsl_Object_o_box_Destroy_0", "push.v global.d\npush.d 1\nadd.d.v\npop.v.v global.d\n" +
                                                                        Do("physics_fixture_bind", {fx, Self("id")}) +
                                                                        Do("instance_destroy", {}) + "exit.i");
    const int32_t groundCreate = p.AddCode("vsl_Object_o_ground_Create_0", BindBox(250, 10, 0) + "exit.i");
    const int32_t driverCreate = p.AddCode(
        "vsl_Object_o_driver_Create_0",
        "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.n\npush.d 0\npop.v.d global.c\npush.d 0\npop.v.d global.d\n" +
            SetGlobalFixture() + MakeRows(60, 12, 180, 9, 400, -9, 0) + "exit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        kCountStep + InFrame(40, Do("room_goto", {Num(1)})) + InFrame(41, MakeRows(30, 10, 200, 9, 300, -9, 0)) +
            InFrame(80, Do("room_goto", {Num(0)})) +
            InFrame(120, Text("events ", "push.v global.n\n") + Text("destroys ", "push.v global.d\n") + games::EndGame(0)) +
            "exit.i");
    p.objects = {{.name = "o_box",
                  .persistent = persistentBoxes,
                  .events = {{kCreate, 0, boxCreate}, {kDestroy, 0, boxDestroy}, {kCollision, 0, boxHitsBox}}},
                 {.name = "o_ground", .events = {{kCreate, 0, groundCreate}}},
                 {.name = "o_driver", .persistent = true, .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}}};
    kit::RoomDef first = PhysicsRoom("r_first", 600, 600, 10);
    first.instances = {{.x = 300, .y = 520, .object = 1, .id = 100001}, {.x = 0, .y = 0, .object = 2, .id = 100002}};
    kit::RoomDef second = PhysicsRoom("r_second", 600, 600, 10);
    second.instances = {{.x = 300, .y = 500, .object = 1, .id = 100003}};
    p.rooms = {first, second};
    return p;
}

}  // namespace

TEST(PhysicsSelfDestroyGame, BodiesGoAndBindInTheirOwnEventsAcrossRooms) {
    int reached = 0;
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent boxes" : "boxes of one room");
        kit::Package game = SelfDestroyGame(persistent);
        games::RunOptions options;
        options.frames = 200;
        const games::GameResult run = games::RunGame(game, options);
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_GT(run.NumberAfter("events "), 0) << run.output;
        EXPECT_GT(run.NumberAfter("destroys "), 0) << run.output;
        ++reached;
    }
    EXPECT_EQ(reached, 2);
}

}  // namespace PhysicsSelfDestroy_game
