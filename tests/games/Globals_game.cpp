// Global variables in a real run: set by the global scripts before the first room, read and changed by
// create and step events, read by the game-end scripts, held across rooms, and kept alive (with what
// they refer to) through the collector's passes.
#include "games/GameRun.h"

namespace Globals_game {

namespace {

using games::EndGame;
using games::Print;
using games::PrintTop;

// show_debug_message(string(<global name>))
std::string PrintGlobal(const std::string& name) { return "push.v global." + name + "\ncall.i string, 1\n" + PrintTop(); }

// global.name += 1
std::string Increment(const std::string& name) {
    return "push.v global." + name + "\npush.d 1\nadd.d.v\npop.v.v global." + name + "\n";
}

// A game whose end scripts (VTEN) are the given code entries.
void AddGameEndScripts(kit::Package& p, std::vector<int> entries) {
    p.AddChunk("VTEN", [entries](kit::Out& out) {
        out.U32(uint32_t(entries.size()));
        for (int e : entries) out.U32(uint32_t(e));
    });
}

TEST(GlobalsGame, GlobalScriptsEventsAndGameEndScriptsShareTheGlobals) {
    // Create sets a global and prints it with the one the global script set; each step counts; the
    // third step ends the game, whose end script reads both.
    kit::Package p = games::SingleRoomGame(
        "push.d 5\nconv.d.v\npop.v.v global.g\n" + PrintGlobal("g") + PrintGlobal("h") + "exit.i",
        Increment("count") + PrintGlobal("count") +
            "push.v global.count\npush.d 3\ncmp.d.v eq\nbf more\n" + EndGame(3) + "more:\nexit.i");
    const int init = p.AddCode("vsl_GlobalScript_init",
                               "push.d 7\nconv.d.v\npop.v.v global.h\npush.d 0\nconv.d.v\npop.v.v global.count\n" +
                                   Print("global script ran") + "exit.i");
    p.globalInit.push_back(init);
    AddGameEndScripts(p, {p.AddCode("vsl_GameEnd_report", Print("game end script") + PrintGlobal("g") +
                                                               PrintGlobal("count") + "exit.i")});
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 3));
    EXPECT_TRUE(games::LinesInOrder(
        run, {"global script ran", "5", "7", "1", "2", "3", "###game_end###3", "game end script", "5", "3"}));
    EXPECT_FALSE(run.OutputContains("not set before reading")) << run.output;
}

TEST(GlobalsGame, GlobalArraysGrowAndKeepTheirElements) {
    // global.a[2] = 9 makes the array; the element, the untouched ones and the length read back.
    kit::Package p = games::SingleRoomGame(
        "push.d 9\nconv.d.v\npushi.e 2\npop.v.v global.a[]\n"
        "pushi.e 2\npush.v global.a[]\ncall.i string, 1\n" + PrintTop() +
        "push.v global.a\ncall.i array_length, 1\ncall.i string, 1\n" + PrintTop() + EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"9", "3", "###game_end###0"}));
}

TEST(GlobalsGame, ReadingAGlobalNeverSetIsAnErrorNamingIt) {
    kit::Package p = games::SingleRoomGame(PrintGlobal("missing") + EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.OutputContains("missing")) << run.output;
    EXPECT_FALSE(run.Has("###game_end###0")) << run.output;
}

TEST(GlobalsGame, WhatTheGlobalScriptsMakeOutlivesTheCollector) {
    // The global script keeps an array in a list before any instance exists; a full collection every
    // step must not free it, so the fifth step still reads its length.
    kit::Package p = games::SingleRoomGame(
        "exit.i",
        "call.i gc_collect, 0\npopz.v\n" + Increment("steps") +
            "push.v global.steps\npush.d 5\ncmp.d.v eq\nbf more\n"
            "push.d 0\nconv.d.v\npush.v global.list\ncall.i ds_list_find_value, 2\ncall.i array_length, 1\n"
            "call.i string, 1\n" + PrintTop() + EndGame(0) + "more:\nexit.i");
    const int init = p.AddCode("vsl_GlobalScript_keep",
                               "call.i ds_list_create, 0\npop.v.v global.list\n"
                               "push.d 1\nconv.d.v\npush.d 4\nconv.d.v\ncall.i array_create, 2\n"
                               "push.v global.list\ncall.i ds_list_add, 2\npopz.v\n"
                               "push.d 0\nconv.d.v\npop.v.v global.steps\nexit.i");
    p.globalInit.push_back(init);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"4", "###game_end###0"}));
}

}  // namespace

}  // namespace Globals_game
