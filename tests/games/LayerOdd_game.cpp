// Odd but valid scripts against the layers of a real run: destroy events that create instances and
// move themselves to another layer and an extreme depth, instances sent to depths beyond the int32
// range, and a room change with instances on dynamic layers; the run ends cleanly with the counts
// and layers a script reads.
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace LayerOdd_game {

namespace {

using namespace gamecode;

constexpr int32_t kDestroy = 1, kStep = 3;
constexpr int32_t kBomb = 0, kPiece = 1;

std::string ShowWith(const std::string& prefix, const std::string& value) {
    return Show(Add(Str(prefix), Call("string", {value})));
}
std::string Nth(int32_t object, int32_t n) { return Call("instance_find", {Num(object), Num(n)}); }

kit::Package LayerOddGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    // A bomb's destroy event makes a piece, then takes a named layer and a depth far past the int32
    // range while it is being destroyed.
    kit::ObjectDef bomb{.name = "o_bomb"};
    bomb.events = {{kDestroy, 0,
                    p.AddCode("vsl_Object_o_bomb_Destroy_0",
                              Do("instance_create_depth", {Num(0), Num(0), Num(0), Num(kPiece)}) +
                                  SetSelf("layer", Num(6)) + SetSelf("depth", Num(1e30)) + "exit.i")}};
    kit::ObjectDef piece{.name = "o_piece"};
    kit::ObjectDef main{.name = "o_main"};
    const std::string create =
        SetGlobal("steps", Num(0)) +
        Do("instance_create_layer", {Num(0), Num(0), Str("Actors"), Num(kBomb)}) +
        Do("instance_create_layer", {Num(0), Num(0), Str("actors"), Num(kBomb)}) +
        Do("instance_create_layer", {Num(0), Num(0), Num(6), Num(kBomb)}) + Do("instance_destroy", {Num(kBomb)}) +
        ShowWith("bombs ", Call("instance_number", {Num(kBomb)})) +
        ShowWith("pieces ", Call("instance_number", {Num(kPiece)})) + "exit.i";
    // Step 1: pieces to depths at and past both ends of the int32 range; step 2: read their layers
    // (dynamic ones read -1) and leave the room; in the next room end the game.
    const std::string step =
        SetGlobal("steps", Add(Global("steps"), Num(1))) + "push.v global.steps\npush.d 1\ncmp.d.v eq\nbf second\n" +
        Do("variable_instance_set", {Nth(kPiece, 0), Str("depth"), Num(1e30)}) +
        Do("variable_instance_set", {Nth(kPiece, 1), Str("depth"), Num(-1e30)}) +
        Do("variable_instance_set", {Nth(kPiece, 2), Str("depth"), Num(2147483647.0)}) + "b done\nsecond:\n" +
        "push.v global.steps\npush.d 2\ncmp.d.v eq\nbf third\n" +
        ShowWith("piece layer ", Call("variable_instance_get", {Nth(kPiece, 0), Str("layer")})) +
        ShowWith("piece layer ", Call("variable_instance_get", {Nth(kPiece, 2), Str("layer")})) +
        Do("variable_instance_set", {Nth(kPiece, 1), Str("layer"), Num(5)}) +
        ShowWith("moved layer ", Call("variable_instance_get", {Nth(kPiece, 1), Str("layer")})) +
        Do("room_goto_next") + "b done\nthird:\n" + games::EndGame(0) + "done:\nexit.i";
    main.persistent = true;
    main.events = {{0, 0, p.AddCode("vsl_Object_o_main_Create_0", create)},
                   {kStep, 0, p.AddCode("vsl_Object_o_main_Step_0", step)}};
    p.objects = {bomb, piece, main};

    kit::RoomDef r0{.name = "r_odd", .flags = kit::kRoomLayered};
    r0.instances = {{.object = 2, .id = 100001}};
    r0.layers = {{.name = "Actors", .id = 5, .kind = 2, .depth = 0},
                 {.name = "Floor", .id = 6, .kind = 2, .depth = 100, .instances = {100001}}};
    kit::RoomDef r1{.name = "r_after", .flags = kit::kRoomLayered};
    r1.layers = {{.name = "floor", .id = 20, .kind = 2, .depth = 10}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100001;
    return p;
}

TEST(LayerOddGame, DestroyEventsAndExtremeDepthsLeaveTheLayersSound) {
    kit::Package p = LayerOddGame();
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"bombs 0", "pieces 3", "piece layer -1", "piece layer -1",
                                          "moved layer 5"}))
        << run.output;
}

}  // namespace

}  // namespace LayerOdd_game
