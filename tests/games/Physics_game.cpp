// Physics rooms in real runs: a box falling on the ground raises its collision event with the
// contact points, comes to rest and stays there; a pendulum swings on a revolute joint at its
// length; the world's debug drawing shows the shapes where the bodies are; the checks the physics
// library would abort on end the game with a run-time error instead.
#include <algorithm>
#include <cmath>
#include <string>

#include "games/GameCode.h"

namespace Physics_game {

namespace {

using games::Invoke;
using games::Num;
using games::Self;
using games::SetSelf;
using games::Show;
using games::Str;

constexpr int32_t kCreate = 0, kStep = 3, kCollision = 4, kDraw = 8;

std::string Text(const std::string& prefix, const std::string& value) {
    return Show(Str(prefix) + Invoke("string", {value}) + "add.v.v\n");
}
std::string Do(const std::string& name, std::initializer_list<std::string> args) {
    return games::Drop(Invoke(name, args));
}
// A fixture made, shaped by `shape`, bound to the calling instance and deleted.
std::string BindSelf(const std::string& shape) {
    return SetSelf("fx", Invoke("physics_fixture_create")) + shape + Do("physics_fixture_bind", {Self("fx"), Num(-1)}) +
           Do("physics_fixture_delete", {Self("fx")});
}
std::string Box(double hw, double hh, double density) {
    return Do("physics_fixture_set_box_shape", {Self("fx"), Num(hw), Num(hh)}) +
           Do("physics_fixture_set_density", {Self("fx"), Num(density)});
}
std::string Circle(double r, double density) {
    return Do("physics_fixture_set_circle_shape", {Self("fx"), Num(r)}) +
           Do("physics_fixture_set_density", {Self("fx"), Num(density)});
}
// Runs `code` in step `frame` of the counter global.f.
int s_label = 0;
std::string AtFrame(int frame, const std::string& code) {
    const std::string skip = "skip" + std::to_string(s_label++);
    return "push.v global.f\npush.d " + std::to_string(frame) + "\ncmp.d.v eq\nbf " + skip + "\n" + code + skip + ":\n";
}

void PhysicsRoom(kit::Package& p, std::vector<kit::ObjectDef> objects, std::vector<kit::RoomInstanceDef> instances) {
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    p.objects = std::move(objects);
    kit::RoomDef room{.name = "r_physics", .width = 200, .height = 200, .speed = 60};
    room.physics = true;
    room.gravityX = 0, room.gravityY = 10, room.pixelsToMetres = 0.1f;
    room.instances = std::move(instances);
    int32_t id = 100001;
    for (auto& i : room.instances) i.id = id++;
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = id - 1;
}

// Ground (a static box 160 x 20 centred at (100, 150)), a falling 20 x 20 box with a collision event
// for the ground, a static pivot at (150, 40) and a bob at (190, 40) hanging from it on a revolute
// joint, and a driver that counts steps, draws the world's debug shapes (flags 3) and ends the game.
kit::Package FallingBoxAndPendulum() {
    kit::Package p(17);
    const int32_t groundCreate = p.AddCode("gml_Object_o_ground_Create_0", BindSelf(Box(80, 10, 0)) + "exit.i");
    const int32_t boxCreate = p.AddCode("gml_Object_o_box_Create_0", BindSelf(Box(10, 10, 1)) + "exit.i");
    const int32_t boxHit = p.AddCode(
        "gml_Object_o_box_Collision_0",
        "push.v global.hit\npush.d 0\ncmp.d.v eq\nbf seen\npush.d 1\npop.v.d global.hit\n" +
            Text("points ", "push.v self.phy_collision_points\n") +
            Text("contact y ", Invoke("round", {"push.i 0\npush.v self.phy_collision_y[]\n"})) + "seen:\nexit.i");
    const int32_t boxStep = p.AddCode("gml_Object_o_box_Step_0", AtFrame(130, Text("y130 ", Self("y"))) +
                                                                     AtFrame(150, Text("y150 ", Self("y"))) + "exit.i");
    const int32_t pivotCreate = p.AddCode("gml_Object_o_pivot_Create_0", BindSelf(Circle(4, 0)) + "exit.i");
    const int32_t bobCreate = p.AddCode(
        "gml_Object_o_bob_Create_0",
        BindSelf(Circle(6, 1)) +
            Text("joint ", Invoke("physics_joint_revolute_create",
                                  {Num(2), Num(-1), Num(150), Num(40), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0),
                                   Num(0)})) +
            "exit.i");
    const int32_t bobStep = p.AddCode(
        "gml_Object_o_bob_Step_0",
        AtFrame(30, Text("bob x30 ", Invoke("round", {Self("x")}))) +
            AtFrame(150, Text("bob length ", Invoke("round", {Invoke("point_distance", {Num(150), Num(40), Self("x"),
                                                                                          Self("y")})}))) +
            "exit.i");
    const int32_t driverCreate = p.AddCode("gml_Object_o_driver_Create_0", "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.hit\nexit.i");
    const int32_t driverStep = p.AddCode(
        "gml_Object_o_driver_Step_0",
        "push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" + AtFrame(151, games::EndGame(0)) + "exit.i");
    const int32_t driverDraw =
        p.AddCode("gml_Object_o_driver_Draw_0", Do("physics_world_draw_debug", {Num(3)}) + "exit.i");
    PhysicsRoom(p,
        {{.name = "o_ground", .events = {{kCreate, 0, groundCreate}}},
         {.name = "o_box", .events = {{kCreate, 0, boxCreate}, {kCollision, 0, boxHit}, {kStep, 0, boxStep}}},
         {.name = "o_pivot", .events = {{kCreate, 0, pivotCreate}}},
         {.name = "o_bob", .events = {{kCreate, 0, bobCreate}, {kStep, 0, bobStep}}},
         {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}, {kDraw, 0, driverDraw}}}},
        {{.x = 0, .y = 0, .object = 4}, {.x = 100, .y = 150, .object = 0}, {.x = 100, .y = 50, .object = 1},
         {.x = 150, .y = 40, .object = 2}, {.x = 190, .y = 40, .object = 3}});
    return p;
}

TEST(PhysicsGame, AFallingBoxRestsOnTheGroundAndAPendulumSwingsAtItsLength) {
    kit::Package game = FallingBoxAndPendulum();
    const auto shot = games::RunScreenshot(game, "200x200");
    const games::GameResult& run = shot.run;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(run.Has("joint 1")) << run.output;
    // A box face on a box face: one manifold of two points, on the ground's top face (y 140).
    EXPECT_TRUE(run.Has("points 2")) << run.output;
    EXPECT_TRUE(run.Has("contact y 140")) << run.output;
    const double y130 = run.NumberAfter("y130 "), y150 = run.NumberAfter("y150 ");
    EXPECT_NEAR(y130, 130, 1.0) << run.output;
    EXPECT_NEAR(y150, y130, 1.0) << run.output;
    // The bob starts level with the pivot and swings down and in; the joint keeps it 40 px away.
    EXPECT_LT(run.NumberAfter("bob x30 "), 190) << run.output;
    EXPECT_NEAR(run.NumberAfter("bob length "), 40, 1.0) << run.output;
    ASSERT_TRUE(shot.image.ok);
    // The static ground is drawn filled in the library's static colour (0.5, 0.9, 0.5 -> 128, 230, 128)
    // and nothing is drawn below it; the resting box is drawn over the ground's top.
    const games::Rgba ground = shot.At(30, 150);
    EXPECT_EQ(ground.r, 128);
    EXPECT_EQ(ground.g, 230);
    EXPECT_EQ(ground.b, 128);
    const games::Rgba below = shot.At(30, 185);
    EXPECT_EQ(below.r + below.g + below.b, 0) << below;
    const games::Rgba box = shot.At(100, 130);
    EXPECT_NE(box.r + box.g + box.b, 0) << box;
}

// A room whose one instance binds `shape` to itself at creation and then runs `step` every step;
// the driver ends the game at step 5.
kit::Package OneBody(const std::string& shape, const std::string& create, const std::string& step) {
    kit::Package p(17);
    const int32_t c = p.AddCode("gml_Object_o_body_Create_0",
                                "push.d 0\npop.v.d global.f\n" + create + BindSelf(shape) + Show(Str("bound")) + "exit.i");
    const int32_t s = p.AddCode("gml_Object_o_body_Step_0", "push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" + step +
                                                                AtFrame(5, games::EndGame(0)) + "exit.i");
    PhysicsRoom(p, {{.name = "o_body", .events = {{kCreate, 0, c}, {kStep, 0, s}}}}, {{.x = 100, .y = 100, .object = 0}});
    return p;
}

// A circle of 100 px at 0.1 px/m with density 1e38 overflows its mass: the bind is refused with the
// library's "m_I > 0.0f" check as a run-time error, where the library would abort the process.
TEST(PhysicsGame, AHugeDensityOnACircleEndsTheGameWithAnErrorNotAnAbort) {
    kit::Package game = OneBody(Circle(100, 1e38), "", "");
    games::RunOptions options;
    options.timeoutSeconds = 60;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_EQ(run.signal, 0) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("Assertion")) << run.errors;
    EXPECT_TRUE(run.OutputContains("m_I > 0.0f")) << run.output << run.errors;
}

// physics_world_update_speed(1 << 30) in a room of speed 60 once made each game step count 17895697
// library steps down in a float; the speed is held to the most with a line and the game ends.
TEST(PhysicsGame, AHugeUpdateSpeedDoesNotHangTheGame) {
    kit::Package game = OneBody(Box(10, 10, 1), Do("physics_world_update_speed", {Num(1 << 30)}), "");
    games::RunOptions options;
    options.timeoutSeconds = 30;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_FALSE(run.timedOut) << run.output << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(run.OutputContains("physics_world_update_speed: 1073741824 is more than this run-time runs, 10000 is used"))
        << run.output;
}

// The falling box and the pendulum (with its joint and collision events) restarted every 20 steps,
// by game_restart and by room_restart, for 300 steps: no sanitizer report, no leak, no abort.
TEST(PhysicsGame, RestartingAPhysicsRoomOrTheGameAgainAndAgainIsClean) {
    for (const char* restart : {"game_restart", "room_restart"}) {
        SCOPED_TRACE(restart);
        kit::Package game = FallingBoxAndPendulum();
        const int32_t again = game.AddCode("gml_Object_o_again_Step_0", AtFrame(20, Do(restart, {})) + "exit.i");
        game.objects.push_back({.name = "o_again", .events = {{kStep, 0, again}}});
        game.rooms[0].instances.push_back({.x = 0, .y = 0, .object = int32_t(game.objects.size() - 1), .id = 100006});
        game.gen8.lastInstanceId = 100006;
        games::RunOptions options;
        options.frames = 300;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_EQ(run.signal, 0) << run.errors;
        EXPECT_FALSE(run.OutputContains("Sanitizer")) << run.errors;
        // The pendulum's joint is made again after each restart (15 in 300 steps).
        EXPECT_GE(std::count_if(run.lines.begin(), run.lines.end(),
                                [](const std::string& l) { return l.rfind("joint ", 0) == 0; }),
                  10)
            << run.output;
    }
}

}  // namespace

}  // namespace Physics_game
