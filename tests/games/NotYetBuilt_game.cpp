// What a game sees of the subsystems that are not built yet, as the README's "does not do" list
// says it: the variables that read a fixed value, and the stand-ins that raise "NAME :: not yet
// available in this run-time" (a try block catches each like any run-time error).
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace NotYetBuilt_game {

namespace {

using namespace games;

std::string Labelled(const std::string& label, const std::string& value) {
    return Show(Str(label) + Invoke("string", {value}) + "add.v.v\n");
}

TEST(NotYetBuiltGame, WhatTheReadmeSaysAGameSees) {
    const std::string create =
        Labelled("mouse_x ", "push.v builtin.mouse_x\n") +
        Labelled("os_type ", "push.v builtin.os_type\n") + Labelled("os_browser ", "push.v builtin.os_browser\n") +
        Labelled("background_width ", "pushi.e 0\npush.v builtin.background_width[]\n") +
        Drop(Invoke("path_start", {Num(0), Num(4), Num(0), Num(0)})) +
        Labelled("path_index ", "push.v builtin.path_index\n") +
        Labelled("os_device ", "push.v builtin.os_device\n");
    kit::Package game = GameWithScripts(create, {});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"mouse_x 0", "os_type 3", "os_browser -1", "background_width 0",
                                   "path_index -1",
                                   "os_device 18", "###game_end###0"}));
}

}  // namespace

}  // namespace NotYetBuilt_game
