// The polygon of physics_particle_delete_region_poly is read from a list whose values may be structs:
// converting one runs its valueOf, which may grow or clear that same list. Nothing may read the list's
// storage the conversion gave back, and the call still ends cleanly.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "games/PhysicsGames.h"

namespace ParticlePolyConversion_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }

// ds_list_add(global.l, 0 x 15): one call's worth of growth.
std::string Grow() {
    std::vector<std::string> args = {Global("l")};
    for (int i = 0; i < 15; ++i) args.push_back(Num(0));
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i ds_list_add, 16\npopz.v\n";
}

enum { kGrow, kClear, kDestroy };
const std::pair<std::string, std::string> kScripts[] = {
    // The list's storage moves: 60 values added; returns 5.
    {"scr_grow", Grow() + Grow() + Grow() + Grow() + Num(5) + "ret.v\n"},
    // The list is emptied; returns 5.
    {"scr_clear", Drop(Invoke("ds_list_clear", {Global("l")})) + Num(5) + "ret.v\n"},
    // The list is destroyed; returns 5.
    {"scr_destroy", Drop(Invoke("ds_list_destroy", {Global("l")})) + Num(5) + "ret.v\n"},
};

std::string Converter(int script) {
    return Struct({{"toString", Method(ScriptIndex(script))}, {"valueOf", Method(ScriptIndex(script))}});
}

TEST(ParticlePolyConversionGame, AValueOfThatReshapesThePolygonListIsSurvived) {
    std::string create;
    for (const int script : {kGrow, kClear, kDestroy}) {
        const std::string tag = std::to_string(script);
        // A triangle whose second corner's x is the struct: the list is reshaped while its values are read.
        create += SetGlobal("l", Invoke("ds_list_create"));
        for (const std::string& v : {Num(0), Num(0), Converter(script), Num(0), Num(0), Num(10)})
            create += Drop(Invoke("ds_list_add", {Global("l"), v}));
        create += TryShowMessage("poly" + tag, Drop(Invoke("physics_particle_delete_region_poly", {Global("l")}))) +
                  Show(Str("after " + tag));
        // Live: the valueOf ran inside the call (the list grew, or was emptied).
        if (script != kDestroy) create += Show(Invoke("ds_list_size", {Global("l")}));
    }
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.rooms[0] = [&] {
        kit::RoomDef room = physics::PhysicsRoom("rm_poly", 64, 64, 10);
        room.instances = game.rooms[0].instances;
        return room;
    }();
    game.code[0].locals = 1;
    for (const auto& [name, source] : kScripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 0)});
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"after 0", "66", "after 1", "0", "after 2", "###game_end###0"})) << run.output;
}

}  // namespace

}  // namespace ParticlePolyConversion_game
