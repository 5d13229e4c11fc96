// Particle systems on the layers of a game with layers: where a new system's element goes, systems
// made on a named layer, moves between layers and depths (a depth takes effect at the end of the step
// pass), re-attaching by a clear, and a persistent system carried into the next rooms on the layer of
// its layer's name, while a non-persistent one ends with its room.
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace ParticleLayers_game {

namespace {

using namespace gamecode;

constexpr int32_t kOther = 7, kRoomStart = 4, kStep = 3, kCreate = 0;

std::string ShowWith(const std::string& prefix, const std::string& value) {
    return Show(Add(Str(prefix), Call("string", {value})));
}
std::string LayerOf(const std::string& system) { return Call("part_system_get_layer", {Global(system)}); }
std::string DepthOf(const std::string& system) { return Call("layer_get_depth", {LayerOf(system)}); }

kit::Package LayeredGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef keeper{.name = "o_keeper", .persistent = true};
    std::string create = SetGlobal("f", Num(0)) + SetGlobal("visits", Num(0));
    create += SetGlobal("a", Call("part_system_create"));
    create += ShowWith("a depth ", DepthOf("a"));
    create += ShowWith("missing ", Call("part_system_create_layer", {Str("missing"), Num(1)}));
    create += SetGlobal("p", Call("part_system_create_layer", {Str("effects"), Num(1)}));
    create += SetGlobal("n", Call("part_system_create_layer", {Num(10)}));
    create += ShowWith("p layer ", LayerOf("p")) + ShowWith("n layer ", LayerOf("n"));
    create += ShowWith("ids ", Add(Add(Global("a"), Global("p")), Global("n")));  // 0 + 1 + 2
    create += ShowWith("moved ", Call("part_system_layer", {Global("a"), Str("Effects")}));
    create += ShowWith("a layer ", LayerOf("a"));
    create += Do("part_system_depth", {Global("a"), Num(30)});
    create += ShowWith("a layer after depth ", LayerOf("a"));
    std::string step = SetGlobal("f", Add(Global("f"), Num(1)));
    step += InFrame(1, ShowWith("a depth ", DepthOf("a")) + Do("part_system_clear", {Global("a")}) +
                           ShowWith("cleared depth ", DepthOf("a")));
    step += InFrame(2, Do("room_goto_next"));
    std::string start = SetGlobal("visits", Add(Global("visits"), Num(1)));
    start += ShowWith("visit ", Global("visits"));
    start += ShowWith("p on ", Call("layer_get_name", {LayerOf("p")}));
    start += ShowWith("p layer ", LayerOf("p"));
    start += ShowWith("p depth ", DepthOf("p"));
    start += ShowWith("n exists ", Call("part_system_exists", {Global("n")}));
    start += "push.v global.visits\npush.d 3\ncmp.d.v eq\nbf more\n" + games::EndGame(0) + "more:\n";
    start += "push.v global.visits\npush.d 2\ncmp.d.v eq\nbf done\n" + Do("room_goto_next") + "done:\n";
    keeper.events = {{kCreate, 0, p.AddCode("vsl_Object_o_keeper_Create_0", create + "exit.i")},
                     {kStep, 0, p.AddCode("vsl_Object_o_keeper_Step_0", step + "exit.i")},
                     {kOther, kRoomStart, p.AddCode("vsl_Object_o_keeper_Other_4", start + "exit.i")}};
    p.objects = {keeper};
    kit::RoomDef r0{.name = "r_first", .flags = kit::kRoomLayered};
    r0.instances = {{.object = 0, .id = 100001}};
    r0.layers = {{.name = "Instances", .id = 5, .kind = 2, .depth = 0, .instances = {100001}},
                 {.name = "Effects", .id = 10, .kind = 2, .depth = 20}};
    kit::RoomDef r1{.name = "r_second", .flags = kit::kRoomLayered};
    r1.layers = {{.name = "Effects", .id = 30, .kind = 2, .depth = 5}};
    kit::RoomDef r2{.name = "r_third", .flags = kit::kRoomLayered};
    r2.layers = {{.name = "Ground", .id = 40, .kind = 2, .depth = 10}};
    p.rooms = {r0, r1, r2};
    p.gen8.roomOrder = {0, 1, 2};
    p.gen8.lastInstanceId = 100001;
    return p;
}

TEST(ParticleLayersGame, SystemsFollowTheirLayersAndAPersistentOneCarriesAcrossRooms) {
    kit::Package p = LayeredGame();
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {
        "a depth 0",       // a new system: a dynamic layer at depth 0
        "missing -1",      // no such layer: no system
        "p layer 10", "n layer 10",
        "ids 3",           // the missing layer took no slot
        "moved -1",        // part_system_layer answers -1 even when it moved the system
        "a layer 10",
        "a layer after depth 10",  // the depth applies at the end of the step pass
        "visit 1", "p on Effects", "p layer 10", "p depth 20", "n exists 1",
        "a depth 30", "cleared depth 0",
        "visit 2", "p on Effects", "p layer 30", "p depth 5", "n exists 0",
        "visit 3", "p on Effects"}))
        << run.output;
    // In the third room a layer of that name is made at the system's depth.
    EXPECT_TRUE(run.Has("p depth 20")) << run.output;
}

}  // namespace

}  // namespace ParticleLayers_game
