// The GUI size and application-surface switches in a running game, and an old-format room view
// following its instance from frame to frame (also when a script gives another view values that
// are no number or at the end of the integers).
#include <cstdio>
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/TextureWriter.h"

namespace GuiViews_game {

namespace {

using namespace gamecode;

// "TAG value" of a value.
std::string Report(const std::string& tag, const std::string& value) {
    return Show(Add(Str(tag + " "), Call("string", {value})));
}
std::string GuiWidth() { return Call("display_get_gui_width"); }
// A number written in full (Num rounds to six decimals).
std::string Exact(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return std::string("push.d ") + text + "\nconv.d.v\n";
}

// The control object's one instance in a 64 x 48 room, on an instance layer.
void ControlRoom(kit::Package& p, const char* name) {
    kit::RoomDef room{.name = name, .width = 64, .height = 48, .flags = kit::kRoomLayered};
    room.instances = {{.object = 0, .id = 100001}};
    room.layers = {{.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100001;
}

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
        // A scale so small its inverse is infinite counts as 1 as well: the mouse stays a number.
        Do("display_set_gui_maximise", {Exact(1e-45), Exact(1e-45)}) + Report("tiny", GuiWidth()) +
        Report("tiny mouse", Call("device_mouse_x_to_gui", {Num(0)})) +
        Do("display_set_gui_size", {Num(0), Num(0)}) + Report("zero", GuiWidth()) +
        Report("surface", Call("application_surface_is_enabled")) +
        Do("application_surface_enable", {Num(0)}) + Report("surface off", Call("application_surface_is_enabled")) +
        Do("application_surface_enable", {Num(1)}) + Report("surface on", Call("application_surface_is_enabled")) +
        Do("application_surface_draw_enable", {Num(0)}) + games::Print("done") + games::EndGame(0) + "exit.i";
    kit::ObjectDef control{.name = "o_control"};
    control.events = {{0, 0, p.AddCode("vsl_Object_o_control_Create_0", create)}};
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
                                          "maximised " + window, "halved " + half, "tiny " + window,
                                          "tiny mouse 0", "zero " + window, "surface 1",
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
    control.events = {{0, 0, p.AddCode("vsl_Object_o_control_Create_0", SetGlobal("steps", Num(0)) + "exit.i")},
                      {3, 0, p.AddCode("vsl_Object_o_control_Step_0", step)}};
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

namespace {

using namespace gamecode;

// "if (global.steps == n) { body }" for a step counter kept in global.steps.
std::string OnStep(int n, const std::string& body) {
    const std::string skip = "notstep" + std::to_string(n);
    return "push.v global.steps\npush.d " + std::to_string(n) + "\ncmp.d.v eq\nbf " + skip + "\n" + body + skip +
           ":\n";
}
std::string Builtin(const std::string& name) { return "push.v builtin." + name + "\n"; }
// The index of script n of the package, as a script reference.
std::string ScriptIndexOf(int n) { return "push.i " + std::to_string(100000 + n) + "\nconv.i.v\n"; }

// The application surface switched off and on every frame while the GUI settings take values at
// and past every limit (no size, sizes past the integers, maximise with no arguments, scales and
// offsets that are no number, infinite or below the smallest float), and the GUI events draw and
// map the mouse through each; the last settings, a GUI half the window's size, draw a GUI rectangle
// twice as large on the window.
TEST(GuiViewsGame, HostileGuiSettingsAndAnApplicationSurfaceSwitchedEveryFrame) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const std::string gui = Report("gui", GuiWidth()) + Report("gui height", Call("display_get_gui_height"));
    const std::vector<std::string> settings = {
        Do("display_set_gui_size", {Num(0), Num(0)}),
        Do("display_set_gui_size", {Num(-5), Num(-2147483648.0)}),
        Do("display_set_gui_maximise"),
        Do("display_set_gui_maximise", {Builtin("NaN")}),
        Do("display_set_gui_maximise", {Builtin("NaN"), Builtin("infinity"), Builtin("NaN")}),
        Do("display_set_gui_maximise", {Num(0), Num(0), Num(1e30), Num(-1e30)}),
        Do("display_set_gui_maximise", {Exact(1e-45), Exact(-1e-45), Num(0), Num(0)}),
        Do("display_set_gui_maximise", {Num(-1), Num(-1)}),
        Do("display_set_gui_size", {Num(2147483647.0), Num(1)}),
        Do("display_set_gui_size", {Num(32), Num(24)}),
    };
    std::string step = SetGlobal("steps", Add(Global("steps"), Num(1)));
    for (size_t i = 0; i < settings.size(); ++i)
        step += OnStep(int(i) + 1, Do("application_surface_enable", {Num(double((i + 1) % 2))}) + settings[i] +
                                       games::Print("setting " + std::to_string(i + 1)) + gui);
    // The last setting stays with the surface on for two frames, then the game ends.
    step += OnStep(int(settings.size()) + 1, Do("application_surface_enable", {Num(1)}));
    step += OnStep(int(settings.size()) + 3, games::EndGame(0));
    step += "exit.i";
    const std::string drawGui = Do("draw_set_colour", {Num(0x00FF00)}) +
                                Do("draw_rectangle", {Num(0), Num(0), Num(7), Num(7), Num(0)}) +
                                Do("device_mouse_x_to_gui", {Num(0)}) + Do("device_mouse_y_to_gui", {Num(0)}) +
                                "exit.i";
    kit::ObjectDef control{.name = "o_control"};
    control.events = {{0, 0, p.AddCode("vsl_Object_o_control_Create_0", SetGlobal("steps", Num(0)) + "exit.i")},
                      {3, 0, p.AddCode("vsl_Object_o_control_Step_0", step)},
                      {8, 64, p.AddCode("vsl_Object_o_control_Draw_64", drawGui)}};
    p.objects = {control};
    ControlRoom(p, "r_gui");

    const auto shot = games::RunScreenshot(p, "64x48");  // not a binding: clang 14 cannot capture one
    const auto& run = shot.run;
    const auto& image = shot.image;
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"setting 1", "gui 64", "gui height 48",        // no size: the window's
                                          "setting 2", "gui 64", "gui height 48",        // below 0: not set
                                          "setting 3", "gui 64", "gui height 48",        // maximised, scales 1
                                          "setting 4", "gui 64", "gui height 48",        // no number counts as 1
                                          "setting 5", "gui 64", "gui height 48",        // infinity too
                                          "setting 6", "gui 64", "gui height 48",        // 0 counts as 1
                                          "setting 7", "gui 64", "gui height 48",        // inverse infinite
                                          "setting 8", "gui 64", "gui height 48",        // both -1 keep 1
                                          "setting 9", "gui 2147483647", "gui height 1",
                                          "setting 10", "gui 32", "gui height 24"}));
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    auto green = [&](int x, int y) {
        const games::Rgba px = games::PixelAt(image, x, y);
        return px.r < 8 && px.g > 247 && px.b < 8;
    };
    // GUI (0, 0) .. (7, 7) at a scale of 2: window pixels 0 .. 15.
    EXPECT_TRUE(green(1, 1));
    EXPECT_TRUE(green(14, 14));
    EXPECT_FALSE(green(18, 18));
    EXPECT_FALSE(green(40, 30));
}

// Camera update scripts run by the view pass destroy the cameras of the views being walked (their
// own and the next view's), hide a view, make a new camera for another, and leave the room; the
// next room's views draw on.
TEST(GuiViewsGame, CameraUpdateScriptsThatDestroyCamerasAndLeaveTheRoom) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    auto viewCamera = [](int view) { return Call("view_get_camera", {Num(view)}); };
    // Script 0: counts its calls; in the second frame it destroys the cameras of views 0 and 1,
    // hides view 1, gives view 2 a new camera updated by this script too, and goes to room 1.
    const std::string script =
        SetGlobal("calls", Add(Global("calls"), Num(1))) + "push.v global.steps\npush.d 2\ncmp.d.v eq\nbf quiet\n" +
        Do("camera_destroy", {viewCamera(0)}) + Do("camera_destroy", {viewCamera(1)}) +
        Do("view_set_visible", {Num(1), Num(0)}) +
        SetGlobal("fresh", Call("camera_create_view", {Num(0), Num(0), Num(32), Num(24)})) +
        Do("camera_set_update_script", {Global("fresh"), ScriptIndexOf(0)}) +
        Do("view_set_camera", {Num(2), Global("fresh")}) + Do("room_goto", {Num(1)}) + "quiet:\nexit.i";
    p.scripts.push_back({"scr_camera", p.AddCode("vsl_Script_scr_camera", script)});
    std::string setScripts;
    for (int v = 0; v < 3; ++v) setScripts += Do("camera_set_update_script", {viewCamera(v), ScriptIndexOf(0)});
    const std::string create = SetGlobal("calls", Num(0)) + SetGlobal("steps", Num(0)) + setScripts + "exit.i";
    const std::string step =
        SetGlobal("steps", Add(Global("steps"), Num(1))) + Report("calls", Global("calls")) +
        "push.v global.steps\npush.d 5\ncmp.d.v eq\nbf going\n" + games::EndGame(0) + "going:\nexit.i";
    kit::ObjectDef control{.name = "o_control", .persistent = true};
    control.events = {{0, 0, p.AddCode("vsl_Object_o_control_Create_0", create)},
                      {3, 0, p.AddCode("vsl_Object_o_control_Step_0", step)}};
    p.objects = {control};
    const kit::RoomViewDef view{.visible = true, .wview = 32, .hview = 24, .wport = 32, .hport = 24};
    kit::RoomDef first{.name = "r_first", .width = 64, .height = 48, .flags = kit::kRoomLayered | 1};
    first.views = {view, view, view};
    first.instances = {{.object = 0, .id = 100001}};
    first.layers = {{.name = "inst", .id = 1, .kind = 2, .depth = 0, .instances = {100001}}};
    kit::RoomDef second{.name = "r_second", .width = 64, .height = 48, .flags = kit::kRoomLayered | 1};
    second.views = {view};
    p.rooms = {first, second};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100001;

    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    // Frame 2: view 0's script ran, view 1 lost its camera, view 2's new camera ran the script too.
    EXPECT_TRUE(games::LinesInOrder(run, {"calls 0", "calls 3", "SwitchRoom to r_second", "calls 5"})) << run.output;
}

// The application surface resized by the game keeps that size when the game turns it off and on.
TEST(GuiViewsGame, TheApplicationSurfaceTurnedOffAndOnKeepsTheSizeTheGameGaveIt) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const std::string size = Add(Add(Call("string", {Call("surface_get_width", {"push.v builtin.application_surface\n"})}),
                                     Str(" x ")),
                                 Call("string", {Call("surface_get_height", {"push.v builtin.application_surface\n"})}));
    const std::string step =
        SetGlobal("steps", Add(Global("steps"), Num(1))) +
        OnStep(1, Do("surface_resize", {"push.v builtin.application_surface\n", Num(32), Num(24)})) +
        OnStep(3, Show(Add(Str("resized "), size)) + Do("application_surface_enable", {Num(0)})) +
        OnStep(5, Do("application_surface_enable", {Num(1)})) +
        OnStep(7, Show(Add(Str("on again "), size)) + games::EndGame(0)) + "exit.i";
    kit::ObjectDef control{.name = "o_control"};
    control.events = {{0, 0, p.AddCode("vsl_Object_o_control_Create_0", SetGlobal("steps", Num(0)) + "exit.i")},
                      {3, 0, p.AddCode("vsl_Object_o_control_Step_0", step)}};
    p.objects = {control};
    ControlRoom(p, "r_surface");
    games::RunOptions options;
    options.extraArgs = {"--display", "64x48"};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"resized 32 x 24", "on again 32 x 24"})) << run.output;
}

// A game that destroys the default camera: the room (views off) and a surface made the target
// are still drawn over their own area, not through whatever view was set last (here the GUI's, at
// twice the scale).
TEST(GuiViewsGame, WithoutTheDefaultCameraRoomsAndSurfacesStillShowTheirArea) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const std::string create = Do("camera_destroy", {Call("camera_get_default")}) +
                               Do("display_set_gui_size", {Num(32), Num(24)}) + SetGlobal("steps", Num(0)) +
                               SetGlobal("surface", Call("surface_create", {Num(32), Num(32)})) + "exit.i";
    const std::string step = SetGlobal("steps", Add(Global("steps"), Num(1))) + OnStep(4, games::EndGame(0)) + "exit.i";
    const std::string draw = Do("draw_set_colour", {Num(0x00FF00)}) +
                             Do("draw_rectangle", {Num(0), Num(0), Num(15), Num(15), Num(0)}) +
                             Do("surface_set_target", {Global("surface")}) + Do("draw_clear", {Num(0xFF0000)}) +
                             Do("draw_rectangle", {Num(0), Num(0), Num(7), Num(7), Num(0)}) +
                             Do("surface_reset_target") + Do("draw_surface", {Global("surface"), Num(32), Num(0)}) +
                             "exit.i";
    kit::ObjectDef control{.name = "o_control"};
    control.events = {{0, 0, p.AddCode("vsl_Object_o_control_Create_0", create)},
                      {3, 0, p.AddCode("vsl_Object_o_control_Step_0", step)},
                      {8, 0, p.AddCode("vsl_Object_o_control_Draw_0", draw)}};
    p.objects = {control};
    ControlRoom(p, "r_nodefault");
    const auto shot = games::RunScreenshot(p, "64x48");  // not a binding: clang 14 cannot capture one
    const auto& run = shot.run;
    const auto& image = shot.image;
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(image.ok) << run.output << run.errors;
    auto rgb = [&](int x, int y) {
        const games::Rgba px = games::PixelAt(image, x, y);
        return (px.r << 16) | (px.g << 8) | px.b;
    };
    // The room's rectangle: 16 pixels.
    EXPECT_EQ(rgb(14, 14), 0x00FF00);
    EXPECT_EQ(rgb(20, 20), 0x000000);
    // The surface's: 8 of its 32 pixels, on blue.
    EXPECT_EQ(rgb(38, 6), 0x00FF00);
    EXPECT_EQ(rgb(44, 12), 0x0000FF);
}

}  // namespace

}  // namespace GuiViews_game
