// Binding and destroying bodies in a running physics room. A scene of several object types with
// their own collision categories (a child type sharing its parent's, a type whose first instance
// comes late and widens another type's mask), instances made in rows, more made inside the pile in
// later steps and some destroyed: every collision event, in the order raised, folds into one hash
// with the pair of instances it is for, taken from a run of the first binding code (which refiltered
// every fixture of the world at every bind); changes to binding and destruction must keep it. And
// 8,000 bodies bound in one step and half of them destroyed in another end the game (the count of
// refilters per bind is the physics unit tests'; the speed figure the binding benchmark's).
#include <string>

#include "games/GameCode.h"
#include "games/PhysicsGames.h"

namespace PhysicsBinding_game {

namespace {

using namespace games::physics;
using games::Invoke;
using games::Num;
using games::Self;

enum : int32_t { kGround, kA, kB, kC, kD, kE, kDriver };

std::string Spawn(double x, double y, int32_t object) {
    return Do("instance_create_depth", {Num(x), Num(y), Num(0), Num(object)});
}

// Objects: o_ground (static, 580 x 20 at (300, 580)); o_a (10 x 10 boxes, events with o_a and
// o_ground); o_b (circles of radius 5, events with o_a); o_c (8 x 8 boxes of density 2, events with
// o_ground and o_b); o_d (o_a's child: its events and create, so its category); o_e (6 x 6 boxes,
// events with o_c: its first instances, at step 30, widen o_c's mask); o_driver, which makes the
// rows, makes instances inside the pile at steps 20, 30 and 50, and prints the number of o_a
// (with o_d) and the events' count and hash at step 90, where the game ends. At step 40 each o_a (and o_d) whose id is a multiple of 3
// destroys itself.
kit::Package SceneGame() {
    kit::Package p = games::RoomZeroPackage(100002);
    auto foldAs = [&](const std::string& name) { return p.AddCode(name, kFoldEvent); };
    const int32_t groundCreate = p.AddCode("vsl_Object_o_ground_Create_0", Bind(BoxShape(290, 10), 0) + "exit.i");
    const int32_t aCreate = p.AddCode("vsl_Object_o_a_Create_0", Bind(BoxShape(5, 5), 1) + "exit.i");
    const int32_t aStep = p.AddCode(
        "vsl_Object_o_a_Step_0",
        InFrame(40, "push.v self.id\ncall.i real, 1\npush.d 3\nmod.d.v\npush.d 0\ncmp.d.v eq\nbf keep\n" +
                        Do("instance_destroy", {}) + "keep:\n") +
            "exit.i");
    const int32_t bCreate = p.AddCode("vsl_Object_o_b_Create_0", Bind(CircleShape(5), 1) + "exit.i");
    const int32_t cCreate = p.AddCode("vsl_Object_o_c_Create_0", Bind(BoxShape(4, 4), 2) + "exit.i");
    const int32_t eCreate = p.AddCode("vsl_Object_o_e_Create_0", Bind(BoxShape(3, 3), 1) + "exit.i");
    std::string rows;
    for (int32_t k = 0; k < 30; ++k) rows += Spawn(30 + 18 * k, 555, kA) + Spawn(35 + 18 * k, 535, kA);
    for (int32_t k = 0; k < 30; ++k) rows += Spawn(32 + 18 * k, 515, kB) + Spawn(38 + 18 * k, 495, kC);
    for (int32_t k = 0; k < 15; ++k) rows += Spawn(40 + 36 * k, 475, kD) + Spawn(50 + 36 * k, 455, kA);
    std::string at20, at30, at50;
    for (int32_t k = 0; k < 6; ++k) at20 += Spawn(100 + 60 * k, 548, kC) + Spawn(110 + 60 * k, 528, kB);
    for (int32_t k = 0; k < 4; ++k) at30 += Spawn(80 + 120 * k, 520, kE);
    for (int32_t k = 0; k < 5; ++k) at50 += Spawn(70 + 100 * k, 540, kA) + Spawn(75 + 100 * k, 530, kD);
    const int32_t driverCreate = p.AddCode(
        "vsl_Object_o_driver_Create_0",
        "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.h\npush.d 0\npop.v.d global.n\n" + rows + "exit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        kCountStep + InFrame(20, at20) + InFrame(30, at30) +
            InFrame(50, at50) +
            InFrame(90, Text("a left ", Invoke("instance_number", {Num(kA)})) + Text("events ", "push.v global.n\n") +
                            Text("hash ", "push.v global.h\n") + games::EndGame(0)) +
            "exit.i");
    p.objects = {
        {.name = "o_ground", .events = {{kCreate, 0, groundCreate}}},
        {.name = "o_a",
         .events = {{kCreate, 0, aCreate}, {kStep, 0, aStep}, {kCollision, kA, foldAs("vsl_Object_o_a_Collision_1")},
                    {kCollision, kGround, foldAs("vsl_Object_o_a_Collision_0")}}},
        {.name = "o_b", .events = {{kCreate, 0, bCreate}, {kCollision, kA, foldAs("vsl_Object_o_b_Collision_1")}}},
        {.name = "o_c",
         .events = {{kCreate, 0, cCreate}, {kCollision, kGround, foldAs("vsl_Object_o_c_Collision_0")},
                    {kCollision, kB, foldAs("vsl_Object_o_c_Collision_2")}}},
        {.name = "o_d", .parent = kA},
        {.name = "o_e", .events = {{kCreate, 0, eCreate}, {kCollision, kC, foldAs("vsl_Object_o_e_Collision_3")}}},
        {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}}};
    kit::RoomDef room = PhysicsRoom("r_scene", 600, 600, 10);
    room.instances = {{.x = 300, .y = 580, .object = kGround, .id = 100001},
                      {.x = 0, .y = 0, .object = kDriver, .id = 100002}};
    p.rooms = {room};
    return p;
}

TEST(PhysicsBindingGame, ASceneOfSeveralCategoriesRaisesItsCollisionEventsInTheOrderItAlwaysHas) {
    kit::Package game = SceneGame();
    const games::GameResult run = games::RunGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    // 90 of o_a and o_d, a third of them destroyed at step 40, 10 more at step 50.
    EXPECT_TRUE(run.Has("a left 70")) << run.output;
    EXPECT_TRUE(run.Has("events 6442")) << run.output;
    EXPECT_TRUE(run.Has("hash 975648573")) << run.output;
}

// Objects: o_box (a 10 x 10 box of density 1 with a collision event for itself that counts in
// global.n, and, at step 3, destroys itself when its id is even) and o_driver, which makes `count`
// boxes in its create event, 120 to a row, 9 px apart (each overlapping its neighbours, so the
// first steps push them apart), and at step 4 prints how many events ran and how many boxes are left, and ends.
kit::Package CrowdGame(int32_t count) {
    kit::Package p = games::RoomZeroPackage(100001);
    const int32_t boxCreate = p.AddCode("vsl_Object_o_box_Create_0", Bind(BoxShape(5, 5), 1) + "exit.i");
    const int32_t boxHit =
        p.AddCode("vsl_Object_o_box_Collision_0", "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\nexit.i");
    const int32_t boxStep = p.AddCode(
        "vsl_Object_o_box_Step_0",
        InFrame(3, "push.v self.id\ncall.i real, 1\npush.d 2\nmod.d.v\npush.d 0\ncmp.d.v eq\nbf keep\n" +
                       Do("instance_destroy", {}) + "keep:\n") +
            "exit.i");
    const int32_t driverCreate = p.AddCode("vsl_Object_o_driver_Create_0",
                                           "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.n\n" +
                                               MakeRows(count, 120, 20, 9, 100, 9, 0) + "exit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        kCountStep + InFrame(4, Text("events ", "push.v global.n\n") + Text("boxes ", Invoke("instance_number", {Num(0)})) +
                           games::EndGame(0)) +
            "exit.i");
    p.objects = {{.name = "o_box", .events = {{kCreate, 0, boxCreate}, {kStep, 0, boxStep}, {kCollision, 0, boxHit}}},
                 {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}}};
    kit::RoomDef room = PhysicsRoom("r_crowd", 1600, 1200, 0);
    room.instances = {{.x = 0, .y = 0, .object = 1, .id = 100001}};
    p.rooms = {room};
    return p;
}

TEST(PhysicsBindingGame, EightThousandBodiesBoundInOneStepAndHalfDestroyedInAnother) {
    // Each bind once asked the library to look again at every fixture of the world: 32 million
    // looks before the first step, minutes of it on the sanitizer build, past the harness's time-out;
    // a destroyed body's walk started again from the world's first body.
    kit::Package game = CrowdGame(8000);
    const games::GameResult run = games::RunGame(game);
    ASSERT_FALSE(run.timedOut) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(run.Has("boxes 4000")) << run.output;
    EXPECT_GT(run.NumberAfter("events "), 8000) << run.output;  // rows resting on each other
}

}  // namespace

}  // namespace PhysicsBinding_game
