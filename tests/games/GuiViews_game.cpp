// The GUI size and application-surface switches in a running game, and an old-format room view
// following its instance from frame to frame (also when a script gives another view values that
// are no number or at the end of the integers).
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace {

using namespace gamecode;

// "TAG value" of a value.
std::string Report(const std::string& tag, const std::string& value) {
    return Show(Add(Str(tag + " "), Call("string", {value})));
}
std::string GuiWidth() { return Call("display_get_gui_width"); }

TEST(GuiViewsGame, TheGuiSizeSettingsAndTheApplicationSurfaceSwitches) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const std::string create =
        Report("window", Call("window_get_width")) + Report("gui", GuiWidth()) +
        Do("display_set_gui_size", {Num(480), Num(270)}) + Report("sized", GuiWidth()) +
        Report("sized height", Call("display_get_gui_height")) +
        Report("mouse", Call("device_mouse_x_to_gui", {Num(0)})) +
        Show(Call("typeof", {Call("device_mouse_x_to_gui", {Num(10)})})) +
        // A maximise scale of 0 counts as 1, a GUI size of 0 as no size: both give the window.
        Do("display_set_gui_maximise", {Num(0), Num(0)}) + Report("maximised", GuiWidth()) +
        Do("display_set_gui_maximize", {Num(2)}) + Report("halved", GuiWidth()) +
        Do("display_set_gui_size", {Num(0), Num(0)}) + Report("zero", GuiWidth()) +
        Report("surface", Call("application_surface_is_enabled")) +
        Do("application_surface_enable", {Num(0)}) + Report("surface off", Call("application_surface_is_enabled")) +
        Do("application_surface_enable", {Num(1)}) + Report("surface on", Call("application_surface_is_enabled")) +
        Do("application_surface_draw_enable", {Num(0)}) + games::Print("done") + games::EndGame(0) + "exit.i";
    kit::ObjectDef control{.name = "o_control"};
    control.events = {{0, 0, p.AddCode("gml_Object_o_control_Create_0", create)}};
    p.objects = {control};
    p.rooms = {{.name = "r_gui", .instances = {{.object = 0, .id = 100001}}}};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;

    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    // The window's width, as the game sees it.
    std::string window;
    for (const std::string& line : run.lines)
        if (line.rfind("window ", 0) == 0) window = line.substr(7);
    ASSERT_FALSE(window.empty()) << run.output;
    const std::string half = std::to_string(std::stoi(window) / 2);
    EXPECT_TRUE(games::LinesInOrder(run, {"gui " + window, "sized 480", "sized height 270", "mouse 0", "undefined",
                                          "maximised " + window, "halved " + half, "zero " + window, "surface 1",
                                          "surface off 0", "surface on 1", "done"}));
}

// view_xview[0] of an old-format game: the view starts at 0 and follows the instance at x 700
// with a border of 32 in a 1000 wide room.
TEST(GuiViewsGame, AnOldFormatViewFollowsItsInstance) {
    kit::Package p(7);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    auto viewX = [] { return std::string("push.i 0\npush.v builtin.view_xview[]\n"); };
    auto setAt = [](const std::string& name, int index, const std::string& value) {
        return value + "push.i " + std::to_string(index) + "\npop.v.v builtin." + name + "[]\n";
    };
    // Frame 2: report, then move the player beyond the room's right edge and give view 1 values that
    // are no number and an integer port at the very end; frame 3: report and end.
    const std::string second = Report("x", viewX()) + Num(5000) + "pop.v.v 100001.x\n" +
                               setAt("view_visible", 1, Num(1)) + setAt("view_wview", 1, "push.v builtin.NaN\n") +
                               setAt("view_xport", 1, Num(2147483647)) + setAt("view_wport", 1, Num(2147483647)) +
                               setAt("view_object", 1, Num(0)) + setAt("view_hspeed", 1, Num(5));
    const std::string third = Report("x", viewX()) + games::EndGame(0);
    const std::string step = SetGlobal("steps", Add(Global("steps"), Num(1))) +
                             "push.v global.steps\npush.d 2\ncmp.d.v eq\nbf notsecond\n" + second +
                             "b done\nnotsecond:\npush.v global.steps\npush.d 3\ncmp.d.v eq\nbf done\n" + third +
                             "done:\nexit.i";
    kit::ObjectDef player{.name = "o_player"};
    kit::ObjectDef control{.name = "o_control"};
    control.events = {{0, 0, p.AddCode("gml_Object_o_control_Create_0", SetGlobal("steps", Num(0)) + "exit.i")},
                      {3, 0, p.AddCode("gml_Object_o_control_Step_0", step)}};
    p.objects = {player, control};
    kit::RoomDef room{.name = "r_follow", .width = 1000, .height = 1000, .flags = 1};
    room.views = {{.visible = true, .wview = 640, .hview = 480, .hborder = 32, .vborder = 32, .object = 0}};
    room.instances = {{.x = 700, .y = 300, .object = 0, .id = 100001}, {.object = 1, .id = 100002}};
    p.rooms = {room};
    p.gen8.lastInstanceId = 100002;

    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    // 700 + 32 - 640; then the room's right edge, 1000 - 640.
    EXPECT_TRUE(games::LinesInOrder(run, {"x 92", "x 360"}));
}

}  // namespace
