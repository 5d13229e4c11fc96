// The display and window in a real run: a game reads the display size given on the command line,
// the settings it stores and the fixed answers of a window nobody can move; its options' colour
// reaches the window; a display reset frees its surfaces before the next frame; a touch is mapped
// from window pixels into the room.
#include <cstdlib>
#include <fstream>

#include "games/GameExpr.h"

namespace Window_game {

namespace {

using namespace gamecode;
using games::InputScript;

// Shows "label value".
std::string Say(const std::string& label, const std::string& value) {
    return Show(Add(Str(label + " "), Call("string", {value})));
}

TEST(WindowGame, TheDisplaySizeFromTheCommandLineAndTheWindowsStoredAndFixedAnswers) {
    std::string create = Say("display", Call("display_get_width")) + Say("display", Call("display_get_height"));
    // The window is the display, whatever size the game asks for.
    create += Do("window_set_size", {Num(100), Num(50)});
    create += Say("window", Call("window_get_width")) + Say("window", Call("window_get_height"));
    create += Say("frequency", Call("display_get_frequency"));
    create += Say("orientation", Call("display_get_orientation"));
    // The options chunk gave the window colour; the game changes it (alpha is not reported).
    create += Say("colour", Call("window_get_colour"));
    create += Do("window_set_colour", {Num(4278190335.0)});
    create += Say("colour", Call("window_get_color"));
    create += Say("caption", Call("window_get_caption"));
    create += Do("window_set_caption", {Str("Level 1")});
    create += Say("caption", Call("window_get_caption"));
    create += Do("window_set_cursor", {Num(3)}) + Say("cursor", Call("window_get_cursor"));
    create += Do("window_set_visible", {Num(0)}) + Say("visible", Call("window_get_visible"));
    create += Say("fullscreen", Call("window_get_fullscreen")) + Say("border", Call("window_get_showborder"));
    create += Say("x", Call("window_get_x"));
    create += Say("rects", Call("array_length", {Call("window_get_visible_rects", {Num(0), Num(0), Num(9), Num(9)})}));
    create += Say("timing", Call("display_get_timing_method"));
    create += Do("display_set_timing_method", {Num(0)}) + Do("display_set_timing_method", {Num(7)});
    create += Say("timing", Call("display_get_timing_method"));
    create += Do("display_set_timing_method", {Num(1)});
    create += Say("margin", Call("display_get_sleep_margin"));
    create += Do("display_set_sleep_margin", {Num(4)}) + Say("margin", Call("display_get_sleep_margin"));
    create += Do("draw_set_swf_aa_level", {Num(3)}) + Say("aa", Call("draw_get_swf_aa_level"));
    create += Say("ui", Call("display_set_ui_visibility", {Num(1)}));
    // A display reset frees every surface before the next frame starts.
    create += SetGlobal("s", Call("surface_create", {Num(8), Num(8)}));
    create += Do("display_reset", {Num(4), Num(1)});
    create += Say("surface", Call("surface_exists", {Global("s")}));
    create += SetGlobal("f", Num(0));
    std::string step = SetGlobal("f", Add(Global("f"), Num(1)));
    step += InFrame(1, Say("surface", Call("surface_exists", {Global("s")})) + games::EndGame(0));
    kit::Package game = games::SingleRoomGame(create + "exit.i", step + "exit.i");
    game.options->windowColour = 0x123456;
    games::RunOptions options;
    options.extraArgs = {"--display", "800x600"};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"display 800", "display 600", "window 800", "window 600", "frequency 60",
                                          "orientation 0", "colour 1193046", "colour 255", "caption ",
                                          "caption Level 1", "cursor 0", "visible 1", "fullscreen 1", "border 0",
                                          "x 0", "rects 0", "timing 1", "timing 0", "margin 10", "margin 4", "aa 1",
                                          "Calling DisplaySetUIVisibility", "ui 0", "surface 1", "surface 0",
                                          "###game_end###0"}))
        << run.output;
}

// A touch on an 800 x 600 display in a 640 x 480 room without views: the window position as it
// came, and scaled into the room for mouse_x and the views' mapping.
TEST(WindowGame, ATouchIsMappedFromWindowPixelsIntoTheRoom) {
    InputScript script("1 mouse down 400 300\n3 mouse up 400 300\n");
    std::string step = SetGlobal("f", Add(Global("f"), Num(1)));
    step += InFrame(3, Say("window", Call("window_mouse_get_x")) + Say("window", Call("window_mouse_get_y")) +
                           Say("room", Call("window_views_mouse_get_x")) +
                           Say("room", Call("window_views_mouse_get_y")) + Say("mouse_x", "push.v builtin.mouse_x\n") +
                           Say("mouse_y", "push.v builtin.mouse_y\n") +
                           Say("view 0", Call("window_view_mouse_get_x", {Num(0)})) + games::EndGame(0));
    kit::Package game = games::SingleRoomGame(SetGlobal("f", Num(0)) + "exit.i", step + "exit.i");
    games::RunOptions options;
    options.extraArgs = {"--display", "800x600"};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"window 400", "window 300", "room 320", "room 240", "mouse_x 320",
                                          "mouse_y 240", "view 0 0", "###game_end###0"}))
        << run.output;
}

}  // namespace

}  // namespace Window_game
