// game_save and game_load in a layered room: instances moved to other layers after the save, one
// sent to a dynamic layer by its depth and one created on a layer all come back as saved, and the
// restored layers are live ones (found by name, taken by `layer`, left again by a depth change).
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace LayerSaves_game {

namespace {

using namespace gamecode;

constexpr int32_t kStep = 3;
constexpr int32_t kTop = 5, kBottom = 6;

// "TAG NAME: layer depth" for the room instance `id`.
std::string Report(const std::string& tag, const std::string& name, int id) {
    const std::string at = std::to_string(id);
    return Show(Add(Add(Add(Str(tag + " " + name + ": "), Call("string", {"push.v " + at + ".layer\n"})), Str(" ")),
                    Call("string", {"push.v " + at + ".depth\n"})));
}
std::string ReportAll(const std::string& tag) {
    return Report(tag, "a", 100001) + Report(tag, "b", 100002) + Report(tag, "c", 100003);
}
std::string Set(int id, const std::string& name, double value) {
    return Num(value) + "pop.v.v " + std::to_string(id) + "." + name + "\n";
}
std::string Call1(const std::string& function, const std::string& text) { return Do(function, {Str(text)}); }

kit::Package LayerSaveGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef piece{.name = "o_piece"};
    // Create: save, then move a to Top, b off its layer by depth, c to Bottom and make a fourth
    // piece on Bottom; the load (at the start of the next frame) undoes all of it.
    const std::string create =
        ReportAll("saved") + Call1("game_save", "layers.sav") + Set(100001, "layer", kTop) +
        Set(100002, "depth", -30) + Set(100003, "layer", kBottom) +
        Do("instance_create_layer", {Num(0), Num(0), Str("Bottom"), Num(0)}) + ReportAll("changed") +
        Show(Call("string", {"push.v builtin.instance_count\n"})) + Call1("game_load", "layers.sav") + "exit.i";
    // Step 1 (after the load): report, then use the restored layers; step 2: report and end.
    const std::string step =
        SetGlobal("steps", Add(Global("steps"), Num(1))) + "push.v global.steps\npush.d 1\ncmp.d.v eq\nbf second\n" +
        ReportAll("loaded") + Show(Call("string", {"push.v builtin.instance_count\n"})) +
        Show(Add(Str("created on "), Call("string", {Call("variable_instance_get",
                                                          {Call("instance_create_layer", {Num(0), Num(0), Str("bottom"), Num(0)}),
                                                           Str("layer")})}))) +
        Set(100002, "depth", -30) + Set(100001, "layer", kTop) + Set(100003, "layer", kBottom) + "b done\nsecond:\n" +
        ReportAll("moved") + games::EndGame(0) + "done:\nexit.i";
    kit::ObjectDef control{.name = "o_control"};
    control.events = {{0, 0, p.AddCode("vsl_Object_o_control_Create_0", SetGlobal("steps", Num(0)) + create)},
                      {kStep, 0, p.AddCode("vsl_Object_o_control_Step_0", step)}};
    p.objects = {piece, control};

    kit::RoomDef room{.name = "r_layers", .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}, {.object = 0, .id = 100002}, {.object = 0, .id = 100003},
                      {.object = 1, .id = 100004}};
    room.layers = {{.name = "Top", .id = kTop, .kind = 2, .depth = -10, .instances = {100003, 100004}},
                   {.name = "Bottom", .id = kBottom, .kind = 2, .depth = 50, .instances = {100001, 100002}}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100004;
    return p;
}

TEST(LayerSavesGame, ALoadPutsInstancesBackOnTheirSavedLayers) {
    kit::Package p = LayerSaveGame();
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {
        "saved a: 6 50", "saved b: 6 50", "saved c: 5 -10",
        // Taking a layer takes its depth; a new depth moves the instance to another layer only after the event.
        "changed a: 5 -10", "changed b: 6 -30", "changed c: 6 50", "5",
        "loaded a: 6 50", "loaded b: 6 50", "loaded c: 5 -10", "4",
        "created on 6",  // "bottom" finds the restored "Bottom"
        "moved a: 5 -10", "moved b: -1 -30", "moved c: 6 50"}));
}

}  // namespace

}  // namespace LayerSaves_game
