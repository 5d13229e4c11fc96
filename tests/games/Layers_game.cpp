// Layers in a real run: instances placed on the room's instance layers read their layer's id, those
// left on dynamic layers read -1, `layer` moves an instance, instance_create_layer finds layers by
// name and id, and a persistent instance arrives on the layer of its layer's name in each room.
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace Layers_game {

namespace {

using namespace gamecode;

constexpr int32_t kOther = 7, kRoomStart = 4;

std::string ShowWith(const std::string& prefix, const std::string& value) {
    return Show(Add(Str(prefix), Call("string", {value})));
}

kit::Package LayersGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef show{.name = "o_show"};
    show.events = {{0, 0, p.AddCode("vsl_Object_o_show_Create_0", ShowWith("create ", Self("layer")) + "exit.i")}};
    kit::ObjectDef main{.name = "o_main"};
    const std::string mainCreate =
        Do("instance_create_layer", {Num(0), Num(0), Str("instances"), Num(0)}) +
        Do("instance_create_layer", {Num(0), Num(0), Num(6), Num(0)}) +
        Do("instance_create_layer", {Num(0), Num(0), Num(4242), Num(0)}) +  // no such id: a console line
        SetSelf("layer", Num(99)) + ShowWith("after 99: ", Self("layer")) +
        SetSelf("layer", Num(6)) + ShowWith("after 6: ", Self("layer")) + "exit.i";
    main.events = {{0, 0, p.AddCode("vsl_Object_o_main_Create_0", mainCreate)}};
    kit::ObjectDef keeper{.name = "o_keeper", .persistent = true, .depth = 50};
    const std::string keeperStart =
        SetGlobal("visits", Add(Global("visits"), Num(1))) + ShowWith("keeper ", Self("layer")) +
        "push.v global.visits\npush.d 3\ncmp.d.v eq\nbt last\n" + Do("room_goto_next") + "b done\nlast:\n" +
        games::EndGame(0) + "done:\nexit.i";
    keeper.events = {{0, 0, p.AddCode("vsl_Object_o_keeper_Create_0", SetGlobal("visits", Num(0)) + "exit.i")},
                     {kOther, kRoomStart, p.AddCode("vsl_Object_o_keeper_Other_4", keeperStart)}};
    p.objects = {show, main, keeper};

    kit::RoomDef r0{.name = "r_first", .flags = kit::kRoomLayered};
    r0.instances = {{.object = 0, .id = 100001}, {.object = 0, .id = 100002}, {.object = 2, .id = 100003},
                    {.object = 1, .id = 100004}};
    r0.layers = {{.name = "Instances", .id = 5, .kind = 2, .depth = 0, .instances = {100001}},
                 {.name = "Other", .id = 6, .kind = 2, .depth = 100},
                 {.name = "Actors", .id = 7, .kind = 2, .depth = 50, .instances = {100003}}};
    kit::RoomDef r1{.name = "r_second", .flags = kit::kRoomLayered};
    r1.layers = {{.name = "actors", .id = 20, .kind = 2, .depth = 10}};
    kit::RoomDef r2{.name = "r_third", .flags = kit::kRoomLayered};
    r2.layers = {{.name = "Ground", .id = 21, .kind = 4, .depth = 10, .tileset = -1}};
    p.rooms = {r0, r1, r2};
    p.gen8.roomOrder = {0, 1, 2};
    p.gen8.lastInstanceId = 100004;
    return p;
}

TEST(LayersGame, InstancesReadTheirLayersAndArriveOnLayersByName) {
    kit::Package p = LayersGame();
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {
        "create 5",   // placed on "Instances"
        "create -1",  // on no instance layer: a dynamic one
        "create 5", "create 6",  // instance_create_layer by name (any case) and by id
        "Specified layer does not exist",
        "after 99: -1",  // no layer 99: on none
        "after 6: 6",
        "keeper 7", "keeper 20"}));
    // In the third room the layer of that name is made for it (a named layer, not a dynamic one).
    int32_t last = -100;
    for (const std::string& line : run.lines)
        if (line.rfind("keeper ", 0) == 0) last = std::stoi(line.substr(7));
    EXPECT_GT(last, 21) << run.output;
}

}  // namespace

}  // namespace Layers_game
