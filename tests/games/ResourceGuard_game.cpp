// Script that runs inside a built-in (an argument's toString or valueOf) destroys the resource the
// built-in takes, or destroys it and makes another of the same kind: fixtures, joints, motion grids,
// particle types and systems, surfaces, vertex buffers and cameras. Nothing touches freed memory, a
// record that was found before the script destroyed it is never written into the new one, and the
// game goes on.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace ResourceGuard_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// A struct whose toString and valueOf are script n.
std::string Converter(int script) {
    return Struct({{"toString", Method(ScriptIndex(script))}, {"valueOf", Method(ScriptIndex(script))}});
}

// A kind of resource: how one is made (a value), the built-in that destroys one, what is done to a
// new one before each call, and the calls, each with the handle (global.h) first and the converter
// in a later argument that the built-in reads as a number (a flag is read without running script).
struct Kind {
    const char* tag;
    std::string make;
    const char* destroy;
    std::string prepare;
    std::vector<std::pair<const char*, std::string (*)(const std::string& converter)>> calls;
};

std::string H() { return Global("h"); }

// The converters' scripts of every kind, two each: destroy global.h and return 3; destroy it, make
// global.q and return 3.
void AddScripts(kit::Package& game, const std::vector<Kind>& kinds) {
    for (const Kind& k : kinds) {
        const std::string destroy = Drop(Invoke(k.destroy, {H()}));
        const std::string name = std::string("scr_") + k.tag;
        game.scripts.push_back({name + "_d", game.AddCode(name + "_d", destroy + Num(3) + "ret.v\n", 0, 0)});
        game.scripts.push_back(
            {name + "_m", game.AddCode(name + "_m", destroy + SetGlobal("q", k.make) + Num(3) + "ret.v\n", 0, 0)});
    }
}

// Every call of every kind with each converter, each in its own try block and followed by a line
// saying it returned; `script` counts the scripts AddScripts made before the kinds'.
std::string Cases(const std::vector<Kind>& kinds, int script, std::vector<std::string>* afters) {
    std::string code;
    for (const Kind& k : kinds) {
        for (int variant = 0; variant < 2; ++variant, ++script) {
            for (const auto& [name, call] : k.calls) {
                const std::string tag = std::string(k.tag) + "_" + name + (variant == 0 ? "_d" : "_m");
                code += SetGlobal("h", k.make) + k.prepare + TryShowMessage(tag, Drop(call(Converter(script)))) +
                        Show(Str("after " + tag));
                afters->push_back("after " + tag);
                // The new resource (which may take the old one's index) is the script's to destroy.
                if (variant == 1) code += Drop(Invoke(k.destroy, {Global("q")}));
            }
        }
    }
    return code;
}

std::vector<Kind> TableKinds() {
    return {
        {"fixture", Invoke("physics_fixture_create"), "physics_fixture_delete", "",
         {{"density", [](const std::string& c) { return Invoke("physics_fixture_set_density", {H(), c}); }},
          {"restitution", [](const std::string& c) { return Invoke("physics_fixture_set_restitution", {H(), c}); }},
          {"friction", [](const std::string& c) { return Invoke("physics_fixture_set_friction", {H(), c}); }},
          {"group", [](const std::string& c) { return Invoke("physics_fixture_set_collision_group", {H(), c}); }},
          {"linear", [](const std::string& c) { return Invoke("physics_fixture_set_linear_damping", {H(), c}); }},
          {"angular", [](const std::string& c) { return Invoke("physics_fixture_set_angular_damping", {H(), c}); }}}},
        {"grid", Invoke("mp_grid_create", {Num(0), Num(0), Num(4), Num(4), Num(8), Num(8)}), "mp_grid_destroy", "",
         {{"add_cell", [](const std::string& c) { return Invoke("mp_grid_add_cell", {H(), c, Num(1)}); }},
          {"get_cell", [](const std::string& c) { return Invoke("mp_grid_get_cell", {H(), Num(1), c}); }},
          {"rectangle", [](const std::string& c) { return Invoke("mp_grid_add_rectangle", {H(), Num(0), Num(0), c, Num(20)}); }},
          {"path", [](const std::string& c) {
               return Invoke("mp_grid_path", {H(), Global("path"), Num(4), Num(4), c, Num(28), Num(1)});
           }}}},
        {"type", Invoke("part_type_create"), "part_type_destroy", "",
         {{"size", [](const std::string& c) { return Invoke("part_type_size", {H(), Num(1), c, Num(0), Num(0)}); }},
          {"life", [](const std::string& c) { return Invoke("part_type_life", {H(), c, Num(5)}); }},
          {"colour", [](const std::string& c) { return Invoke("part_type_colour1", {H(), c}); }}}},
        {"system", Invoke("part_system_create"), "part_system_destroy", "",
         {{"position", [](const std::string& c) { return Invoke("part_system_position", {H(), c, Num(0)}); }},
          {"particles", [](const std::string& c) {
               return Invoke("part_particles_create", {H(), Num(0), Num(0), Global("type"), c});
           }}}},
        {"surface", Invoke("surface_create", {Num(8), Num(8)}), "surface_free", "",
         {{"getpixel", [](const std::string& c) { return Invoke("surface_getpixel", {H(), c, Num(0)}); }},
          {"draw", [](const std::string& c) { return Invoke("draw_surface", {H(), c, Num(0)}); }},
          {"copy", [](const std::string& c) { return Invoke("surface_copy", {H(), c, Num(0), Global("source")}); }}}},
        {"vbuffer", Invoke("vertex_create_buffer"), "vertex_delete_buffer",
         Drop(Invoke("vertex_begin", {H(), Global("format")})),
         {{"position", [](const std::string& c) { return Invoke("vertex_position", {H(), c, Num(0)}); }},
          {"colour", [](const std::string& c) { return Invoke("vertex_colour", {H(), c, Num(1)}); }}}},
        {"camera", Invoke("camera_create"), "camera_destroy", "",
         {{"pos", [](const std::string& c) { return Invoke("camera_set_view_pos", {H(), c, Num(0)}); }},
          {"size", [](const std::string& c) { return Invoke("camera_set_view_size", {H(), Num(10), c}); }}}},
    };
}

TEST(ResourceGuardGame, EveryKindDestroyedUnderItsBuiltInLeavesTheGameRunning) {
    const std::vector<Kind> kinds = TableKinds();
    const std::string setup =
        SetGlobal("path", Invoke("path_add")) + SetGlobal("type", Invoke("part_type_create")) +
        SetGlobal("source", Invoke("surface_create", {Num(4), Num(4)})) + Drop(Invoke("vertex_format_begin")) +
        Drop(Invoke("vertex_format_add_position")) + Drop(Invoke("vertex_format_add_colour")) +
        SetGlobal("format", Invoke("vertex_format_end"));
    std::vector<std::string> afters;
    const std::string create = setup + Cases(kinds, 0, &afters) + Show(Str("end"));
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    AddScripts(game, kinds);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    afters.push_back("end");
    EXPECT_TRUE(LinesInOrder(run, afters)) << run.output;
}

// The physics room: o_a (100001) and o_b (100002) have 10 x 10 boxes; at its first step o_a runs
// `body` and ends the game.
kit::Package PhysicsGame(const std::string& body, const std::vector<Kind>& kinds) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const std::string box = SetGlobal("fx", Invoke("physics_fixture_create")) +
                            Drop(Invoke("physics_fixture_set_box_shape", {Global("fx"), Num(5), Num(5)})) +
                            Drop(Invoke("physics_fixture_set_density", {Global("fx"), Num(1)})) +
                            Drop(Invoke("physics_fixture_bind", {Global("fx"), Num(-1)})) +
                            Drop(Invoke("physics_fixture_delete", {Global("fx")}));
    const int32_t aCreate = p.AddCode("vsl_Object_o_a_Create_0", box + "exit.i");
    const int32_t aStep = p.AddCode("vsl_Object_o_a_Step_0", WithLabelOffsets(body + EndGame(0) + "exit.i"), 1, 0);
    const int32_t bCreate = p.AddCode("vsl_Object_o_b_Create_0", box + "exit.i");
    p.objects = {{.name = "o_a", .events = {{0, 0, aCreate}, {3, 0, aStep}}}, {.name = "o_b", .events = {{0, 0, bCreate}}}};
    kit::RoomDef room{.name = "r_physics", .width = 200, .height = 200, .speed = 60};
    room.physics = true;
    room.gravityX = 0, room.gravityY = 0, room.pixelsToMetres = 0.1f;
    room.instances = {{.x = 100, .y = 100, .object = 0, .id = 100001}, {.x = 164, .y = 100, .object = 1, .id = 100002}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100002;
    AddScripts(p, kinds);
    return p;
}

TEST(ResourceGuardGame, AJointDeletedUnderItsBuiltInIsNeverWrittenOrReadAgain) {
    // A distance joint of 64 pixels between the boxes; the calls set its length to 3 (or read a
    // value) with the joint deleted meanwhile, and deleted with another joint made in its place.
    const std::vector<Kind> kinds = {
        {"joint",
         Invoke("physics_joint_distance_create", {Num(100001), Num(100002), Num(100), Num(100), Num(164), Num(100), Num(0)}),
         "physics_joint_delete", "",
         {{"set", [](const std::string& c) { return Invoke("physics_joint_set_value", {H(), Num(15), c}); }},
          {"get", [](const std::string& c) { return Invoke("physics_joint_get_value", {H(), c}); }}}},
    };
    // The joint the make-variant's script made is checked before it goes: the calls never reached it.
    std::string body;
    std::vector<std::string> expected;
    int script = 0;
    for (int variant = 0; variant < 2; ++variant, ++script)
        for (const auto& [name, call] : kinds[0].calls) {
            const std::string tag = std::string("joint_") + name + (variant == 0 ? "_d" : "_m");
            body += SetGlobal("h", kinds[0].make) + TryShowMessage(tag, Drop(call(Converter(script)))) +
                    Show(Str("after " + tag));
            expected.push_back("after " + tag);
            if (variant == 1) {
                body += Show(Str("length " + tag)) +
                        Show(Invoke("round", {Invoke("physics_joint_get_value", {Global("q"), Num(15)})})) +
                        Drop(Invoke("physics_joint_delete", {Global("q")}));
                expected.insert(expected.end(), {"length " + tag, "64"});
            }
        }
    body += Show(Str("end"));
    expected.push_back("end");
    kit::Package game = PhysicsGame(body, kinds);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
}

}  // namespace

}  // namespace ResourceGuard_game
