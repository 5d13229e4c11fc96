// Physics particles in real runs: a circle of water and a rigid box of particles fall into a static
// container and stay in it, drawn with a sprite; an export after three seconds finds every particle
// above the floor; outside a physics room the particle built-ins raise the world message.
#include <cmath>
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/SpriteWriter.h"

namespace PhysicsParticles_game {

namespace {

using games::Invoke;
using games::Num;
using games::Self;
using games::SetSelf;
using games::Show;
using games::Str;

constexpr int32_t kCreate = 0, kStep = 3, kDraw = 8;

std::string Text(const std::string& prefix, const std::string& value) {
    return Show(Str(prefix) + Invoke("string", {value}) + "add.v.v\n");
}
std::string Do(const std::string& name, std::initializer_list<std::string> args) {
    return games::Drop(Invoke(name, args));
}
std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// A static box of half extents (hw, hh) pixels bound to the calling instance.
std::string StaticBox(double hw, double hh) {
    return SetSelf("fx", Invoke("physics_fixture_create")) +
           Do("physics_fixture_set_box_shape", {Self("fx"), Num(hw), Num(hh)}) +
           Do("physics_fixture_set_density", {Self("fx"), Num(0)}) + Do("physics_fixture_bind", {Self("fx"), Num(-1)}) +
           Do("physics_fixture_delete", {Self("fx")});
}

// The container: a floor whose top is at y 175 and walls whose insides are at x 25 and 175. The
// driver makes a water circle (blue) and a rigid box (red) of particles of radius 2 px, counts steps,
// draws the particles with a white 2 x 2 sprite and after 180 steps exports the positions and prints
// the count and the largest y.
kit::Package Container() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const int32_t floorCreate = p.AddCode("vsl_Object_o_floor_Create_0", StaticBox(80, 5) + "exit.i");
    const int32_t wallCreate = p.AddCode("vsl_Object_o_wall_Create_0", StaticBox(5, 60) + "exit.i");
    const std::string create =
        SetGlobal("f", Num(0)) + Do("physics_particle_set_radius", {Num(2)}) +
        Do("physics_particle_group_begin", {Num(0), Num(0), Num(80), Num(110), Num(0), Num(0), Num(0), Num(0),
                                            Num(0xFF0000), Num(1), Num(1), Num(0)}) +
        Do("physics_particle_group_circle", {Num(15)}) + SetGlobal("water", Invoke("physics_particle_group_end")) +
        Do("physics_particle_group_begin", {Num(0), Num(2), Num(130), Num(60), Num(0), Num(0), Num(0), Num(0),
                                            Num(0x0000FF), Num(1), Num(1), Num(0)}) +
        Do("physics_particle_group_box", {Num(10), Num(10)}) + SetGlobal("rigid", Invoke("physics_particle_group_end")) +
        Text("groups ", Global("water") + Global("rigid") + "add.v.v\n") +
        Text("made ", Invoke("physics_particle_count")) + "exit.i";
    const std::string loop =
        SetGlobal("n", Invoke("physics_particle_count")) +
        SetGlobal("b", Invoke("buffer_create", {Num(8), Num(1), Num(1)})) +
        Text("data ", Invoke("physics_particle_get_data", {Global("b"), Num(2)})) + SetGlobal("i", Num(0)) +
        SetGlobal("maxy", Num(-1)) + "loop:\n" + Global("i") + Global("n") + "cmp.v.v lt\nbf done\n" +
        games::Drop(Invoke("buffer_read", {Global("b"), Num(8)})) +
        SetGlobal("maxy", Invoke("max", {Global("maxy"), Invoke("buffer_read", {Global("b"), Num(8)})})) +
        SetGlobal("i", Global("i") + Num(1) + "add.v.v\n") + "b loop\ndone:\n" + Text("count ", Global("n")) +
        Text("maxy ", Invoke("round", {Global("maxy")})) + Text("water left ", Invoke("physics_particle_group_count", {Global("water")})) +
        games::EndGame(0);
    const std::string step = SetGlobal("f", Global("f") + Num(1) + "add.v.v\n") + Global("f") + Num(180) +
                             "cmp.v.v eq\nbf go\n" + loop + "go:\nexit.i";
    const int32_t driverCreate = p.AddCode("vsl_Object_o_driver_Create_0", create);
    const int32_t driverStep = p.AddCode("vsl_Object_o_driver_Step_0", step);
    const int32_t driverDraw = p.AddCode(
        "vsl_Object_o_driver_Draw_0", Do("physics_particle_draw", {Num(1), Num(0), Num(0), Num(0)}) + "exit.i");
    p.objects = {{.name = "o_floor", .events = {{kCreate, 0, floorCreate}}},
                 {.name = "o_wall", .events = {{kCreate, 0, wallCreate}}},
                 {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}, {kDraw, 0, driverDraw}}}};
    kit::RoomDef room{.name = "r_particles", .width = 200, .height = 200, .speed = 60};
    room.physics = true;
    room.gravityX = 0, room.gravityY = 10, room.pixelsToMetres = 0.1f;
    room.instances = {{.x = 100, .y = 180, .object = 0}, {.x = 20, .y = 120, .object = 1},
                      {.x = 180, .y = 120, .object = 1}, {.x = 0, .y = 0, .object = 2}};
    int32_t id = 100001;
    for (auto& i : room.instances) i.id = id++;
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = id - 1;
    const auto frames = kit::AddSpriteFrames(p, 2, 2, 1, {0xFFFFFFFFu});
    kit::AddSprites(p, {{.name = "spr_dot", .width = 2, .height = 2, .bboxRight = 1, .bboxBottom = 1, .xOrigin = 1,
                         .yOrigin = 1, .frames = frames}});
    return p;
}

TEST(PhysicsParticlesGame, WaterAndARigidBoxStayInTheContainerAndAreDrawnThere) {
    kit::Package game = Container();
    const auto shot = games::RunScreenshot(game, "200x200");
    const games::GameResult& run = shot.run;
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(run.Has("groups 1")) << run.output;
    const double made = run.NumberAfter("made ");
    EXPECT_GT(made, 100) << run.output;
    EXPECT_EQ(run.NumberAfter("count "), made) << run.output;
    EXPECT_TRUE(run.Has("data -1")) << run.output;
    EXPECT_GT(run.NumberAfter("water left "), 0) << run.output;
    const double maxy = run.NumberAfter("maxy ");
    EXPECT_LT(maxy, 175) << run.output;
    EXPECT_GT(maxy, 150) << run.output;
    ASSERT_TRUE(shot.image.ok);
    int32_t blue = 0, red = 0, outside = 0;
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            const games::Rgba c = shot.At(x, y);
            if (c.r + c.g + c.b == 0) continue;
            if (x < 25 || x >= 175 || y >= 176) ++outside;
            if (c.b > 200 && c.r < 50) ++blue;
            if (c.r > 200 && c.b < 50) ++red;
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(blue, 50);
    EXPECT_GT(red, 20);
}

// try { body } catch (e) { show_debug_message(e.message) }; needs the local "e".
std::string CatchMessage(const std::string& tag, const std::string& body) {
    return "push.i %fin_" + tag + "\nconv.i.v\npush.i %catch_" + tag + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" +
           body + "call.i @@try_unhook@@, 0\npopz.v\nb fin_" + tag + "\ncatch_" + tag + ":\npop.v.v local.e\n" +
           Show("pushloc.v local.e\npush.v stacktop.message\n") + "call.i @@finish_catch@@, 0\npopz.v\nfin_" + tag +
           ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

TEST(PhysicsParticlesGame, WithoutAPhysicsWorldTheBuiltinsRaiseTheWorldMessage) {
    const std::string create = CatchMessage("count", Do("physics_particle_count", {})) +
                               CatchMessage("data", Do("physics_particle_get_data", {Num(0), Num(2)}));
    kit::Package game = games::GameWithScripts(create, {});
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("physics_particle_count() The current room does not have a physics world representation"))
        << run.output;
    EXPECT_TRUE(run.Has("physics_particle_data() The current room does not have a physics world representation"))
        << run.output;
}


// A dynamic box hit by a particle of a huge radius (1e30 px: finite, so the setter takes it). The
// particle mass, density x stride squared, overflows to infinity; the box must take the whole push
// and stay finite (infinity x 0 would be a NaN impulse). The box prints its position after 30 steps.
kit::Package HugeRadiusOverABox() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const std::string boxCreate =
        SetSelf("fx", Invoke("physics_fixture_create")) +
        Do("physics_fixture_set_box_shape", {Self("fx"), Num(10), Num(10)}) +
        Do("physics_fixture_set_density", {Self("fx"), Num(1)}) + Do("physics_fixture_bind", {Self("fx"), Num(-1)}) +
        Do("physics_fixture_delete", {Self("fx")}) + "exit.i";
    const std::string boxStep = Global("f") + Num(30) + "cmp.v.v eq\nbf go\n" + Text("box x ", Self("x")) +
                                Text("box y ", Self("y")) + "go:\nexit.i";
    // The particle falls faster than the box: it meets it.
    const std::string driverCreate = SetGlobal("f", Num(0)) + Do("physics_particle_set_radius", {Num(1e30)}) +
                                     Do("physics_particle_create", {Num(0), Num(100), Num(80), Num(0), Num(100),
                                                                    Num(0xFFFFFF), Num(1), Num(0)}) +
                                     "exit.i";
    const std::string driverStep = SetGlobal("f", Global("f") + Num(1) + "add.v.v\n") + Global("f") + Num(31) +
                                   "cmp.v.v eq\nbf go\n" + games::EndGame(0) + "go:\nexit.i";
    const int32_t bc = p.AddCode("vsl_Object_o_box_Create_0", boxCreate);
    const int32_t bs = p.AddCode("vsl_Object_o_box_Step_0", boxStep);
    const int32_t dc = p.AddCode("vsl_Object_o_driver_Create_0", driverCreate);
    const int32_t ds = p.AddCode("vsl_Object_o_driver_Step_0", driverStep);
    p.objects = {{.name = "o_driver", .events = {{kCreate, 0, dc}, {kStep, 0, ds}}},
                 {.name = "o_box", .events = {{kCreate, 0, bc}, {kStep, 0, bs}}}};
    kit::RoomDef room{.name = "r_huge", .width = 200, .height = 200, .speed = 60};
    room.physics = true;
    room.gravityX = 0, room.gravityY = 10, room.pixelsToMetres = 0.1f;
    room.instances = {{.x = 0, .y = 0, .object = 0}, {.x = 100, .y = 100, .object = 1}};
    int32_t id = 100001;
    for (auto& i : room.instances) i.id = id++;
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = id - 1;
    return p;
}

// An infinite particle mass takes none of the push: the box takes it all and stays finite.
TEST(PhysicsParticlesGame, AHugeParticleRadiusNeverMakesABodyNaN) {
    kit::Package game = HugeRadiusOverABox();
    const games::GameResult run = games::RunGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(std::isfinite(run.NumberAfter("box x "))) << run.output;
    EXPECT_TRUE(std::isfinite(run.NumberAfter("box y "))) << run.output;
}


// Particles alive across room changes and a restart. r_a (persistent, physics) makes a water circle
// and goes to r_b (physics, not persistent), which makes a rigid box of particles and goes back:
// r_b's world goes with its particles alive, r_a's comes back with its own. Then game_restart
// drops every world with particles alive (the persistent room's too), and r_a starts afresh. Each
// room prints its particle count; a draw event draws the particles every frame.
kit::Package RoomsAndRestart() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const std::string count = Invoke("physics_particle_count");
    const std::string stageExists = Invoke("variable_global_exists", {Str("stage")}) + "conv.v.b\n";
    const std::string aCreate =
        SetSelf("t", Num(0)) + Do("physics_particle_set_radius", {Num(2)}) +
        Do("physics_particle_group_begin", {Num(0), Num(0), Num(100), Num(100), Num(0), Num(0), Num(0), Num(0),
                                            Num(0xFF0000), Num(1), Num(1), Num(0)}) +
        Do("physics_particle_group_circle", {Num(15)}) + Do("physics_particle_group_end", {}) +
        Text("a made ", count) + "exit.i";
    const std::string aStep =
        SetSelf("t", Self("t") + Num(1) + "add.v.v\n") + Self("t") + Num(5) + "cmp.v.v eq\nbf later\n" + stageExists +
        "bt again\n" + SetGlobal("stage", Num(1)) + Do("room_goto", {Num(1)}) + "b out\nagain:\n" +
        Text("a restarted ", count) + games::EndGame(0) + "b out\nlater:\n" + stageExists + "bf out\n" +
        Global("stage") + Num(2) + "cmp.v.v eq\nbf out\n" + Text("a back ", count) + SetGlobal("stage", Num(3)) +
        Do("game_restart", {}) + "out:\nexit.i";
    // Each world has its own settings: r_b sets its radius again.
    const std::string bCreate =
        SetSelf("t", Num(0)) + Do("physics_particle_set_radius", {Num(2)}) +
        Do("physics_particle_group_begin", {Num(0), Num(2), Num(60), Num(60), Num(0), Num(0), Num(0), Num(0),
                                            Num(0x0000FF), Num(1), Num(1), Num(0)}) +
        Do("physics_particle_group_box", {Num(10), Num(10)}) + Do("physics_particle_group_end", {}) +
        Text("b made ", count) + "exit.i";
    const std::string bStep = SetSelf("t", Self("t") + Num(1) + "add.v.v\n") + Self("t") + Num(5) +
                              "cmp.v.v eq\nbf out\n" + Text("b count ", count) + SetGlobal("stage", Num(2)) +
                              Do("room_goto", {Num(0)}) + "out:\nexit.i";
    const std::string draw = Do("physics_particle_draw", {Num(1), Num(0), Num(0), Num(0)}) + "exit.i";
    const int32_t ac = p.AddCode("vsl_Object_o_a_Create_0", aCreate);
    const int32_t as = p.AddCode("vsl_Object_o_a_Step_0", aStep);
    const int32_t ad = p.AddCode("vsl_Object_o_a_Draw_0", draw);
    const int32_t bc = p.AddCode("vsl_Object_o_b_Create_0", bCreate);
    const int32_t bs = p.AddCode("vsl_Object_o_b_Step_0", bStep);
    const int32_t bd = p.AddCode("vsl_Object_o_b_Draw_0", draw);
    p.objects = {{.name = "o_a", .events = {{kCreate, 0, ac}, {kStep, 0, as}, {kDraw, 0, ad}}},
                 {.name = "o_b", .events = {{kCreate, 0, bc}, {kStep, 0, bs}, {kDraw, 0, bd}}}};
    kit::RoomDef a{.name = "r_a", .width = 200, .height = 200, .speed = 60};
    a.persistent = true;
    kit::RoomDef b{.name = "r_b", .width = 200, .height = 200, .speed = 60};
    for (kit::RoomDef* r : {&a, &b}) r->physics = true, r->gravityX = 0, r->gravityY = 10, r->pixelsToMetres = 0.1f;
    a.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    b.instances = {{.x = 0, .y = 0, .object = 1, .id = 100002}};
    p.rooms = {a, b};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100002;
    const auto frames = kit::AddSpriteFrames(p, 2, 2, 1, {0xFFFFFFFFu});
    kit::AddSprites(p, {{.name = "spr_dot", .width = 2, .height = 2, .bboxRight = 1, .bboxBottom = 1, .xOrigin = 1,
                         .yOrigin = 1, .frames = frames}});
    return p;
}

TEST(PhysicsParticlesGame, ParticlesLiveThroughRoomChangesAPersistentRoomAndARestart) {
    kit::Package game = RoomsAndRestart();
    const games::GameResult run = games::RunGame(game);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    const double made = run.NumberAfter("a made ");
    EXPECT_GT(made, 10) << run.output;
    EXPECT_GT(run.NumberAfter("b made "), 10) << run.output;
    // r_b's world is its own: it holds only its rigid box.
    EXPECT_EQ(run.NumberAfter("b count "), run.NumberAfter("b made ")) << run.output;
    // The persistent room's world came back with its water.
    EXPECT_EQ(run.NumberAfter("a back "), made) << run.output;
    EXPECT_EQ(run.NumberAfter("a restarted "), made) << run.output;
}

}  // namespace

}  // namespace PhysicsParticles_game
