// Physics rooms in real runs: a box falling on the ground raises its collision event with the
// contact points, comes to rest and stays there; a pendulum swings on a revolute joint at its
// length; the world's debug drawing shows the shapes where the bodies are; the checks the physics
// library would abort on end the game with a run-time error instead; values that would leave a
// shape, joint or body degenerate or at NaN are refused with a catchable error, and a room's scale
// that is not a positive number gives way to the usual one.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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

// Gives the calling instance (`self`) an inertia of 1e-30 and joins it to `partner` by a revolute
// joint anchored at (x, 1e6), 100 km away: within every check, yet the solver's effective mass
// overflows at every step, so the pair goes bad at every step. Prints "joint <id>".
std::string PairThatGoesBad(double self, double partner, double x) {
    return Do("physics_mass_properties", {Num(1), Num(0), Num(0), Num(1e-30)}) +
           Text("joint ", Invoke("physics_joint_revolute_create", {Num(self), Num(partner), Num(x), Num(1e6), Num(0),
                                                                   Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}));
}

// The events of o_a in the games below: made with a 20 x 20 box and a frame count, `atTwo` runs at
// frame 2 and `atSixty` at frame 60, where the game ends.
struct CountedBoxEvents {
    int32_t create, step;
};
CountedBoxEvents CountedBox(kit::Package& p, const std::string& atTwo, const std::string& atSixty) {
    const int32_t create =
        p.AddCode("vsl_Object_o_a_Create_0", "push.d 0\npop.v.d global.f\n" + BindSelf(Box(10, 10, 1)) + "exit.i");
    const int32_t step = p.AddCode(
        "vsl_Object_o_a_Step_0",
        kit::WithOffsets("push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" + AtFrame(2, atTwo) +
                         AtFrame(60, atSixty + games::EndGame(0)) + "exit.i"));
    return {create, step};
}

// The game of a pair that goes bad ran to its end, made the joint, said once that a step was undone,
// and left o_a finite.
void ExpectThePairUndoneOnce(const games::GameResult& run) {
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_GE(run.NumberAfter("joint "), 0) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "physics: a step left a body at NaN or infinity and was undone"), 1)
        << run.output;
    EXPECT_TRUE(std::isfinite(run.NumberAfter("a y "))) << run.output;
}

// Ground (a static box 160 x 20 centred at (100, 150)), a falling 20 x 20 box with a collision event
// for the ground, a static pivot at (150, 40) and a bob at (190, 40) hanging from it on a revolute
// joint, and a driver that counts steps, draws the world's debug shapes (flags 3) and ends the game.
kit::Package FallingBoxAndPendulum() {
    kit::Package p(17);
    const int32_t groundCreate = p.AddCode("vsl_Object_o_ground_Create_0", BindSelf(Box(80, 10, 0)) + "exit.i");
    const int32_t boxCreate = p.AddCode("vsl_Object_o_box_Create_0", BindSelf(Box(10, 10, 1)) + "exit.i");
    const int32_t boxHit = p.AddCode(
        "vsl_Object_o_box_Collision_0",
        "push.v global.hit\npush.d 0\ncmp.d.v eq\nbf seen\npush.d 1\npop.v.d global.hit\n" +
            Text("points ", "push.v self.phy_collision_points\n") +
            Text("contact y ", Invoke("round", {"push.i 0\npush.v self.phy_collision_y[]\n"})) + "seen:\nexit.i");
    const int32_t boxStep = p.AddCode("vsl_Object_o_box_Step_0", AtFrame(130, Text("y130 ", Self("y"))) +
                                                                     AtFrame(150, Text("y150 ", Self("y"))) + "exit.i");
    const int32_t pivotCreate = p.AddCode("vsl_Object_o_pivot_Create_0", BindSelf(Circle(4, 0)) + "exit.i");
    const int32_t bobCreate = p.AddCode(
        "vsl_Object_o_bob_Create_0",
        BindSelf(Circle(6, 1)) +
            Text("joint ", Invoke("physics_joint_revolute_create",
                                  {Num(2), Num(-1), Num(150), Num(40), Num(0), Num(0), Num(0), Num(0), Num(0), Num(0),
                                   Num(0)})) +
            "exit.i");
    const int32_t bobStep = p.AddCode(
        "vsl_Object_o_bob_Step_0",
        AtFrame(30, Text("bob x30 ", Invoke("round", {Self("x")}))) +
            AtFrame(150, Text("bob length ", Invoke("round", {Invoke("point_distance", {Num(150), Num(40), Self("x"),
                                                                                          Self("y")})}))) +
            "exit.i");
    const int32_t driverCreate = p.AddCode("vsl_Object_o_driver_Create_0", "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.hit\nexit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        "push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" + AtFrame(151, games::EndGame(0)) + "exit.i");
    const int32_t driverDraw =
        p.AddCode("vsl_Object_o_driver_Draw_0", Do("physics_world_draw_debug", {Num(3)}) + "exit.i");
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
    const int32_t c = p.AddCode("vsl_Object_o_body_Create_0",
                                "push.d 0\npop.v.d global.f\n" + create + BindSelf(shape) + Show(Str("bound")) + "exit.i");
    const int32_t s = p.AddCode("vsl_Object_o_body_Step_0", "push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" + step +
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
        const int32_t again = game.AddCode("vsl_Object_o_again_Step_0", AtFrame(20, Do(restart, {})) + "exit.i");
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

// ---- Values that would leave a shape, joint or body degenerate or at NaN ----

// What a script passes that the physics refuses, and the start of the error it raises (the check the
// library would have failed): run by o_a, whose box is fixture index self.bound; o_b's instance is
// 100003 and o_c's (no body: a refused bind would give it one) 100004; self.joint is a distance joint
// from a to b and self.fx a fixture that is not bound.
struct Refusal {
    const char* what;
    std::string code;
    const char* message;
};
std::vector<Refusal> Refusals() {
    const std::string b = Num(100003), c = Num(100004), inf = Num(INFINITY), nan = "push.v builtin.NaN\n";
    auto bindToC = [&](const std::string& shape) { return shape + Do("physics_fixture_bind", {Self("fx"), c}); };
    std::string loop = Do("physics_fixture_set_chain_shape", {Self("fx"), Num(1)});
    const double points[][2] = {{0, 0}, {50, 0}, {50, 50}, {0, 0}};
    for (const auto& point : points) loop += Do("physics_fixture_add_point", {Self("fx"), Num(point[0]), Num(point[1])});
    const char* scale = "b2IsValid(pixelToMetre) && pixelToMetre > 0.0f";
    const char* value = "b2IsValid(value)";
    const char* stiffness = "b2IsValid(stiffness)";
    const char* friction = "b2IsValid(friction) && friction >= 0.0f";
    const char* restitution = "b2IsValid(restitution)";
    const char* edge = "b2DistanceSquared(v1, v2) > b2_linearSlop * b2_linearSlop";
    const char* velocity = "b2IsValid(velocity)";
    return {
        {"a world scale of zero", Do("physics_world_create", {Num(0)}), scale},
        {"a negative world scale", Do("physics_world_create", {Num(-1)}), scale},
        {"a NaN world scale", Do("physics_world_create", {nan}), scale},
        {"a weld's reference angle past the float range once scaled",
         Do("physics_joint_weld_create", {Num(-1), b, Num(130), Num(100), Num(1e37), Num(0), Num(0), Num(0)}), value},
        {"a pulley's ratio times its length past the float range",
         Do("physics_joint_pulley_create",
            {Num(-1), b, Num(100), Num(0), Num(164), Num(0), Num(0), Num(0), Num(0), Num(0), Num(3e38), Num(0)}),
         value},
        {"a joint value past the float range", Do("physics_joint_set_value", {Self("joint"), Num(15), Num(1e39)}), value},
        // Finite once scaled, but the solver squares an anchor's offset from its body: both bodies would
        // go to NaN.
        {"a revolute joint anchored a hundred thousand kilometres from its bodies",
         Do("physics_joint_revolute_create", {Num(-1), b, Num(1e9), Num(100), Num(0), Num(0), Num(0), Num(0), Num(0),
                                              Num(0), Num(0)}),
         value},
        {"a joint length past the most reach", Do("physics_joint_set_value", {Self("joint"), Num(15), Num(1e30)}), value},
        {"a prismatic joint along the axis (0, 0)",
         Do("physics_joint_prismatic_create", {Num(-1), b, Num(130), Num(100), Num(0), Num(0), Num(0), Num(0), Num(0),
                                               Num(0), Num(0), Num(0), Num(0)}),
         "axis.Length() > b2_epsilon"},
        {"a weld spring of an infinite stiffness",
         Do("physics_joint_weld_create", {Num(-1), b, Num(130), Num(100), Num(0), Num(1e30), Num(0), Num(0)}), stiffness},
        {"a wheel spring of a negative damping",
         Do("physics_joint_wheel_create", {Num(-1), b, Num(130), Num(100), Num(0), Num(1), Num(0), Num(0), Num(0), Num(5),
                                           Num(-1), Num(0)}),
         stiffness},
        {"an infinite friction on the bound box", Do("physics_set_friction", {Self("bound"), inf}), friction},
        {"an infinite restitution on the bound box", Do("physics_set_restitution", {Self("bound"), inf}), restitution},
        {"an infinite friction on a fixture", Do("physics_fixture_set_friction", {Self("fx"), inf}), friction},
        {"an infinite restitution on a fixture", Do("physics_fixture_set_restitution", {Self("fx"), inf}), restitution},
        {"a box of negative half extents",
         bindToC(Do("physics_fixture_set_box_shape", {Self("fx"), Num(-5), Num(-5)})), "hx > 0.0f && hy > 0.0f"},
        {"an edge of no length",
         bindToC(Do("physics_fixture_set_edge_shape", {Self("fx"), Num(1), Num(1), Num(1), Num(1)})), edge},
        {"a closed loop whose last point is its first", bindToC(loop), edge},
        {"an impulse past the most speed", Do("physics_apply_impulse", {Num(100), Num(100), Num(1e38), Num(0)}), velocity},
        {"a velocity past the most speed", Num(1e37) + "pop.v.v self.phy_linear_velocity_x\n", velocity},
        // Not a refusal: o_c still has no body after the refused binds, so a joint to it is refused.
        {"a joint to o_c after the refused binds",
         Do("physics_joint_distance_create", {Num(-1), c, Num(100), Num(100), Num(40), Num(40), Num(0)}),
         "physics_joint_distance_create: An instance does not have an associated physics representation"},
    };
}

// Ground (a static 400 x 10 box whose top is at y 175), o_a's and o_b's 10 x 10 boxes at (100, 100)
// and (164, 100) with a collision event for it, and o_c with no body. At step 2 o_a joins a to b, tries every refusal (each in a
// try block that shows the case and then the caught message) and shows what the refused calls would
// have changed; at step 120 it shows where the boxes are and ends the game.
kit::Package RefusalsRoom(const std::vector<Refusal>& refusals) {
    kit::Package p(17);
    const int32_t groundCreate = p.AddCode("vsl_Object_o_ground_Create_0", BindSelf(Box(200, 5, 0)) + "exit.i");
    std::string tries;
    int n = 0;
    for (const Refusal& r : refusals)
        tries += Show(Str(std::string("case ") + r.what)) + games::TryShowCaughtMessage(r.code, ++n);
    const std::string made =
        SetSelf("joint", Invoke("physics_joint_distance_create",
                                {Num(-1), Num(100003), Num(100), Num(100), Num(164), Num(100), Num(0)})) +
        SetSelf("fx", Invoke("physics_fixture_create"));
    const std::string after = Text("friction ", Invoke("physics_get_friction", {Self("bound")})) +
                              Text("restitution ", Invoke("physics_get_restitution", {Self("bound")})) +
                              Text("joint length ", Invoke("round", {Invoke("physics_joint_get_value", {Self("joint"), Num(15)})})) +
                              Do("physics_fixture_delete", {Self("fx")});
    const std::string where = Text("a x ", Self("x")) + Text("a y ", Self("y")) +
                              Text("b x ", Invoke("variable_instance_get", {Num(100003), Str("x")})) +
                              Text("b y ", Invoke("variable_instance_get", {Num(100003), Str("y")})) +
                              Text("a speed ", Self("phy_speed"));
    const int32_t aCreate = p.AddCode(
        "vsl_Object_o_a_Create_0",
        "push.d 0\npop.v.d global.f\n" + SetSelf("fx", Invoke("physics_fixture_create")) + Box(5, 5, 1) +
            SetSelf("bound", Invoke("physics_fixture_bind", {Self("fx"), Num(-1)})) + Do("physics_fixture_delete", {Self("fx")}) +
            "exit.i");
    const int32_t aStep = p.AddCode(
        "vsl_Object_o_a_Step_0",
        kit::WithOffsets("push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" + AtFrame(2, made + tries + after) +
                         AtFrame(120, where + games::EndGame(0)) + "exit.i"));
    const int32_t bCreate = p.AddCode("vsl_Object_o_b_Create_0", BindSelf(Box(5, 5, 1)) + "exit.i");
    // Bodies collide only with the objects they have a collision event for.
    const int32_t onGround = p.AddCode("vsl_Object_o_a_Collision_0", "exit.i");
    PhysicsRoom(p,
        {{.name = "o_ground", .events = {{kCreate, 0, groundCreate}}},
         {.name = "o_a", .events = {{kCreate, 0, aCreate}, {kStep, 0, aStep}, {kCollision, 0, onGround}}},
         {.name = "o_b", .events = {{kCreate, 0, bCreate}, {kCollision, 0, onGround}}},
         {.name = "o_c"}},
        {{.x = 100, .y = 180, .object = 0}, {.x = 100, .y = 100, .object = 1}, {.x = 164, .y = 100, .object = 2},
         {.x = 40, .y = 40, .object = 3}});
    return p;
}

// Every refusal raises its check's error, which the game catches and goes on from; the refused
// calls change nothing (the box keeps its friction and restitution, the joint its length, o_c gets
// no body), and the world steps on with the boxes, joined, come to rest on the ground, every
// coordinate finite.
TEST(PhysicsGame, ValuesThatWouldLeaveAShapeJointOrBodyDegenerateAreRefusedAndTheWorldStaysFinite) {
    const std::vector<Refusal> refusals = Refusals();
    kit::Package game = RefusalsRoom(refusals);
    const games::GameResult run = games::RunGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        const auto at = std::find(run.lines.begin(), run.lines.end(), std::string("case ") + r.what);
        ASSERT_NE(at, run.lines.end()) << run.output;
        ASSERT_NE(at + 1, run.lines.end()) << run.output;
        EXPECT_EQ(at[1].rfind(r.message, 0), 0u) << at[1];
    }
    EXPECT_TRUE(run.Has("friction 0.20")) << run.output;
    EXPECT_TRUE(run.Has("restitution 0")) << run.output;
    EXPECT_TRUE(run.Has("joint length 64")) << run.output;
    for (const char* coordinate : {"a x ", "a y ", "b x ", "b y ", "a speed "})
        EXPECT_TRUE(std::isfinite(run.NumberAfter(coordinate))) << coordinate << run.output;
    // Resting on the ground's top (y 175): the boxes' centres 5 px above it, 64 px apart.
    EXPECT_NEAR(run.NumberAfter("a y "), 170, 1.5) << run.output;
    EXPECT_NEAR(run.NumberAfter("b y "), 170, 1.5) << run.output;
    EXPECT_NEAR(run.NumberAfter("b x ") - run.NumberAfter("a x "), 64, 1.5) << run.output;
}

// A room whose physics scale is not a positive number would turn every shape of its world inside out
// or to nothing: the usual 0.1 is used, with a console line, and a box falls in it as in a room of 0.1.
TEST(PhysicsGame, ARoomsPhysicsScaleThatIsNotAPositiveNumberGivesWayToTheUsualOne) {
    auto fall = [](float scale) {
        kit::Package game = OneBody(Box(10, 10, 1), "", AtFrame(5, Text("y5 ", Self("y"))));
        game.rooms[0].pixelsToMetres = scale;
        return games::RunGame(game);
    };
    const games::GameResult usual = fall(0.1f);
    ASSERT_EQ(usual.exitCode, 0) << usual.output << usual.errors;
    EXPECT_FALSE(usual.OutputContains("is not a positive number")) << usual.output;
    const double y5 = usual.NumberAfter("y5 ");
    EXPECT_GT(y5, 100) << usual.output;
    const struct {
        float scale;
        const char* line;
    } cases[] = {
        {0.0f, "Room r_physics: physics scale 0 is not a positive number, 0.1 is used"},
        {-0.5f, "Room r_physics: physics scale -0.5 is not a positive number, 0.1 is used"},
        {NAN, "Room r_physics: physics scale nan is not a positive number, 0.1 is used"},
        {INFINITY, "Room r_physics: physics scale inf is not a positive number, 0.1 is used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const games::GameResult run = fall(c.scale);
        ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_TRUE(run.Has(c.line)) << run.output;
        EXPECT_EQ(run.NumberAfter("y5 "), y5) << run.output;
    }
}

// Two 20 x 20 boxes held by a rope and a sliding joint along x from one point, at 100 metres a
// pixel, pushed: every value passes its check, but the solver divides by almost nothing and would
// leave both boxes at NaN for good. The step is undone (said once) and the boxes stay finite.
TEST(PhysicsGame, AStepThatWouldLeaveABodyAtNaNIsUndoneAndTheBodiesStayFinite) {
    kit::Package p(17);
    const std::string joints =
        Do("physics_world_create", {Num(100)}) + Do("physics_world_gravity", {Num(10), Num(0)}) +
        Do("physics_joint_rope_create", {Num(100001), Num(100002), Num(100), Num(100), Num(100), Num(100), Num(64), Num(0)}) +
        Do("physics_joint_prismatic_create", {Num(100001), Num(100002), Num(100), Num(100), Num(1), Num(0), Num(0), Num(1),
                                              Num(1), Num(0), Num(-1), Num(1), Num(1)}) +
        Do("physics_world_create", {Num(19)}) + Do("physics_apply_force", {Num(100), Num(100), Num(64), Num(64)});
    const std::string where = Text("a x ", Self("x")) + Text("a y ", Self("y")) +
                              Text("b x ", Invoke("variable_instance_get", {Num(100002), Str("x")})) +
                              Text("b y ", Invoke("variable_instance_get", {Num(100002), Str("y")}));
    const auto [aCreate, aStep] = CountedBox(p, joints, where);
    const int32_t bCreate = p.AddCode("vsl_Object_o_b_Create_0", BindSelf(Box(10, 10, 1)) + "exit.i");
    PhysicsRoom(p,
                {{.name = "o_a", .events = {{kCreate, 0, aCreate}, {kStep, 0, aStep}}},
                 {.name = "o_b", .events = {{kCreate, 0, bCreate}}}},
                {{.x = 100, .y = 100, .object = 0}, {.x = 110, .y = 140, .object = 1}});
    const games::GameResult run = games::RunGame(p);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "physics: a step left a body at NaN or infinity and was undone"), 1)
        << run.output;
    for (const char* coordinate : {"a x ", "a y ", "b x ", "b y "})
        EXPECT_TRUE(std::isfinite(run.NumberAfter(coordinate))) << coordinate << run.output;
}

// A box of a tiny inertia jointed to another by a revolute joint anchored 100 km from it (within
// every check) goes to NaN at every step, and a third box falls alone on the other side of the room.
// The pair's steps are undone; the third box falls as it would without them (it once hung where it
// started, the whole world undone with the pair at every step).
TEST(PhysicsGame, APairThatGoesBadAtEveryStepLeavesTheRestOfTheWorldFalling) {
    kit::Package p(17);
    const std::string pair = PairThatGoesBad(100001, 100002, 40);
    const std::string report =
        Text("a y ", Self("y")) + Text("c y ", Invoke("variable_instance_get", {Num(100003), Str("y")}));
    const auto [aCreate, aStep] = CountedBox(p, pair, report);
    const int32_t otherCreate = p.AddCode("vsl_Object_o_other_Create_0", BindSelf(Box(10, 10, 1)) + "exit.i");
    PhysicsRoom(p,
                {{.name = "o_a", .events = {{kCreate, 0, aCreate}, {kStep, 0, aStep}}},
                 {.name = "o_other", .events = {{kCreate, 0, otherCreate}}}},
                {{.x = 40, .y = 100, .object = 0}, {.x = 40, .y = 140, .object = 1}, {.x = 160, .y = 20, .object = 1}});
    const games::GameResult run = games::RunGame(p);
    ASSERT_NO_FATAL_FAILURE(ExpectThePairUndoneOnce(run));
    // 59 steps of 1/60 s at 10 m/s² from rest, at 10 px a metre: about 48 px.
    EXPECT_GT(run.NumberAfter("c y "), 60) << "the box falling alone hung where it started" << run.output;
}

// The same tiny-inertia box jointed far from its centre to a static box: the solver writes a static
// body back with its group, and a NaN times its zero mass left the static box at NaN, its instance
// with it, for good. It stays where it was put.
TEST(PhysicsGame, AStaticBoxJointedToAPairThatGoesBadStaysWhereItWas) {
    kit::Package p(17);
    const std::string pair = PairThatGoesBad(100001, 100002, 40);
    const std::string report = Text("a y ", Self("y")) +
                               Text("wall x ", Invoke("variable_instance_get", {Num(100002), Str("x")})) +
                               Text("wall y ", Invoke("variable_instance_get", {Num(100002), Str("y")}));
    const auto [aCreate, aStep] = CountedBox(p, pair, report);
    const int32_t wallCreate = p.AddCode("vsl_Object_o_wall_Create_0", BindSelf(Box(10, 10, 0)) + "exit.i");
    PhysicsRoom(p,
                {{.name = "o_a", .events = {{kCreate, 0, aCreate}, {kStep, 0, aStep}}},
                 {.name = "o_wall", .events = {{kCreate, 0, wallCreate}}}},
                {{.x = 40, .y = 100, .object = 0}, {.x = 40, .y = 140, .object = 1}});
    const games::GameResult run = games::RunGame(p);
    ASSERT_NO_FATAL_FAILURE(ExpectThePairUndoneOnce(run));
    EXPECT_EQ(run.NumberAfter("wall x "), 40) << run.output;
    EXPECT_EQ(run.NumberAfter("wall y "), 140) << run.output;
}

// A box slides along the ground that the same tiny-inertia box, jointed far from its centre, rests
// on at the other end. The library solves the pair first and the NaN it writes into the ground
// reached the sliding box, solved after it: the ground was left at NaN with its instance, and the
// box slept, stopped where it was. The ground stays put and the box slides on while the pair sleeps.
TEST(PhysicsGame, ABoxSlidesOnAlongTheGroundAPairThatGoesBadRestsOn) {
    kit::Package p(17);
    const std::string pair = PairThatGoesBad(100003, 100004, 150);
    const std::string report =
        Text("slider x ", Self("x")) + Text("slider y ", Self("y")) + Text("slider sleeping ", Self("phy_sleeping")) +
        Text("ground x ", Invoke("variable_instance_get", {Num(100001), Str("x")})) +
        Text("ground y ", Invoke("variable_instance_get", {Num(100001), Str("y")})) +
        Text("pair sleeping ", Invoke("variable_instance_get", {Num(100003), Str("phy_sleeping")}));
    const int32_t groundCreate = p.AddCode("vsl_Object_o_ground_Create_0", BindSelf(Box(100, 10, 0)) + "exit.i");
    const int32_t sliderCreate =
        p.AddCode("vsl_Object_o_slider_Create_0", "push.d 0\npop.v.d global.f\n" + BindSelf(Box(5, 5, 1)) + "exit.i");
    const int32_t sliderStep = p.AddCode(
        "vsl_Object_o_slider_Step_0",
        kit::WithOffsets("push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\n" +
                         AtFrame(5, SetSelf("phy_linear_velocity_x", Num(50))) +
                         AtFrame(60, report + games::EndGame(0)) + "exit.i"));
    const int32_t aCreate = p.AddCode("vsl_Object_o_a_Create_0", BindSelf(Box(5, 5, 1)) + "exit.i");
    const int32_t aStep = p.AddCode("vsl_Object_o_a_Step_0", kit::WithOffsets(AtFrame(2, pair) + "exit.i"));
    const int32_t bCreate = p.AddCode("vsl_Object_o_b_Create_0", BindSelf(Box(5, 5, 1)) + "exit.i");
    const int32_t none = p.AddCode("vsl_Object_o_slider_Collision_0", "exit.i");
    PhysicsRoom(p,
                {{.name = "o_ground", .events = {{kCreate, 0, groundCreate}}},
                 {.name = "o_slider", .events = {{kCreate, 0, sliderCreate}, {kStep, 0, sliderStep}, {kCollision, 0, none}}},
                 {.name = "o_a", .events = {{kCreate, 0, aCreate}, {kStep, 0, aStep}, {kCollision, 0, none}}},
                 {.name = "o_b", .events = {{kCreate, 0, bCreate}}}},
                // Made last, the pair is solved first.
                {{.x = 100, .y = 180, .object = 0}, {.x = 20, .y = 165, .object = 1}, {.x = 150, .y = 165, .object = 2},
                 {.x = 150, .y = 120, .object = 3}});
    const games::GameResult run = games::RunGame(p);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_GE(run.NumberAfter("joint "), 0) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "physics: a step left a body at NaN or infinity and was undone"), 1)
        << run.output;
    EXPECT_EQ(run.NumberAfter("ground x "), 100) << run.output;
    EXPECT_EQ(run.NumberAfter("ground y "), 180) << run.output;
    // 5 m/s, slowed by friction at 2 m/s², for 55 steps of 1/60 s: about 37 px at 10 px a metre (46
    // px without the ground's friction), on the ground.
    EXPECT_NEAR(run.NumberAfter("slider x "), 57, 3) << run.output;
    EXPECT_NEAR(run.NumberAfter("slider y "), 165, 1) << run.output;
    EXPECT_EQ(run.NumberAfter("slider sleeping "), 0) << run.output;
    EXPECT_EQ(run.NumberAfter("pair sleeping "), 1) << run.output;
}

}  // namespace

}  // namespace Physics_game
