// Cameras in a running game: a room view's camera follows the player from the first drawn frame,
// a camera a script made and the followed view survive a game_save / game_load at their ids, and
// what changed after the save is undone by the load.
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace Cameras_game {

namespace {

using namespace gamecode;

constexpr int32_t kStep = 3;

std::string ViewCamera() { return Call("view_get_camera", {Num(0)}); }
// "TAG x y" of a camera.
std::string Report(const std::string& tag, const std::string& camera) {
    return Show(Add(Add(Add(Str(tag + " "), Call("string", {Call("camera_get_view_x", {camera})})), Str(" ")),
                    Call("string", {Call("camera_get_view_y", {camera})})));
}

kit::Package CameraGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    // Frame 2 (after one drawn frame): report, make a camera, save, then change everything; the
    // load at the start of frame 3 puts it back.
    const std::string second =
        Report("before", ViewCamera()) +
        SetGlobal("extra", Call("camera_create_view", {Num(5), Num(6), Num(70), Num(80)})) +
        Show(Add(Str("extra "), Call("string", {Global("extra")}))) + Do("game_save", {Str("cam.sav")}) +
        Do("camera_destroy", {Global("extra")}) + Do("camera_set_view_pos", {ViewCamera(), Num(1), Num(2)}) +
        Num(900) + "pop.v.v 100001.x\n" + Report("moved", ViewCamera()) +
        Show(Add(Str("extra gone "), Call("string", {Call("camera_get_view_x", {Global("extra")})}))) +
        Do("game_load", {Str("cam.sav")});
    const std::string third = Report("after", ViewCamera()) + Report("extra after", Global("extra")) +
                              Show(Add(Str("player "), Call("string", {"push.v 100001.x\n"}))) + games::EndGame(0);
    const std::string step = SetGlobal("steps", Add(Global("steps"), Num(1))) +
                             "push.v global.steps\npush.d 2\ncmp.d.v eq\nbf notsecond\n" + second +
                             "b done\nnotsecond:\npush.v global.steps\npush.d 3\ncmp.d.v eq\nbf done\n" + third +
                             "done:\nexit.i";
    kit::ObjectDef player{.name = "o_player"};
    kit::ObjectDef control{.name = "o_control"};
    control.events = {{0, 0, p.AddCode("vsl_Object_o_control_Create_0", SetGlobal("steps", Num(0)) + "exit.i")},
                      {kStep, 0, p.AddCode("vsl_Object_o_control_Step_0", step)}};
    p.objects = {player, control};

    kit::RoomDef room{.name = "r_follow", .width = 1000, .height = 1000, .flags = 1};
    room.views = {{.visible = true, .xview = 0, .yview = 0, .wview = 100, .hview = 100, .hborder = 10, .vborder = 10,
                   .hspeed = -1, .vspeed = -1, .object = 0}};
    room.instances = {{.x = 500, .y = 300, .object = 0, .id = 100001}, {.object = 1, .id = 100002}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100002;
    return p;
}

TEST(CamerasGame, AViewCameraFollowsAndASaveKeepsTheCameras) {
    kit::Package p = CameraGame();
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {
        "before 410 210",  // the player 10 inside the view's right and bottom edges
        // Cameras are made in order: the default (0), the room's own (1), the room copy (2).
        "extra 3",
        "moved 1 2", "extra gone -1",
        "after 410 210", "extra after 5 6", "player 500"}));
}

}  // namespace

}  // namespace Cameras_game
