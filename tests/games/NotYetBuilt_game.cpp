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
// try { body } catch (e) { show_debug_message(e.message) }; needs the local "e".
std::string CatchMessage(const std::string& tag, const std::string& body) {
    return "push.i %fin_" + tag + "\nconv.i.v\npush.i %catch_" + tag + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" +
           body + "call.i @@try_unhook@@, 0\npopz.v\nb fin_" + tag + "\ncatch_" + tag + ":\npop.v.v local.e\n" +
           Show("pushloc.v local.e\npush.v stacktop.message\n") + "call.i @@finish_catch@@, 0\npopz.v\nfin_" + tag +
           ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

TEST(NotYetBuiltGame, WhatTheReadmeSaysAGameSees) {
    const std::string create =
        Labelled("mouse_x ", "push.v builtin.mouse_x\n") +
        Labelled("os_type ", "push.v builtin.os_type\n") + Labelled("os_browser ", "push.v builtin.os_browser\n") +
        Labelled("background_width ", "pushi.e 0\npush.v builtin.background_width[]\n") +
        Drop(Invoke("path_start", {Num(0), Num(4), Num(0), Num(0)})) +
        Labelled("path_index ", "push.v builtin.path_index\n") +
        Labelled("os_device ", "push.v builtin.os_device\n") +
        CatchMessage("particles", Drop(Invoke("physics_particle_count")));
    kit::Package game = GameWithScripts(create, {});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0));
    EXPECT_TRUE(LinesInOrder(run, {"mouse_x 0", "os_type 3", "os_browser -1", "background_width 0",
                                   "path_index -1",
                                   "os_device 18",
                                   "physics_particle_count :: not yet available in this run-time", "###game_end###0"}));
}

}  // namespace

}  // namespace NotYetBuilt_game
