// Structs still alive when a game ends: the collection at the end calls their dispose functions
// while the scripts, the code and the built-ins they use are still there, each once, and the
// collections that free what the rest of the teardown drops call none (no script can run by then).
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace EndOfGameDispose_game {

namespace {

TEST(EndOfGameDisposeGame, StructsAliveAtTheEndAreDisposedWhileTheirScriptsExist) {
    // One struct kept in a global, one on the game instance (dropped with the room), each with an
    // unbound dispose method (the struct is its self) that prints a member and calls a built-in.
    const std::string create =
        "push.s \"MultithreadGCOff\"\nconv.s.v\ncall.i debug_event, 1\npopz.v\n"
        // global.kept = json_parse("{}"); kept.tag = "global"; kept.dispose = method(undefined, disposer)
        "push.s \"{}\"\nconv.s.v\ncall.i json_parse, 1\npop.v.v global.kept\n"
        "push.s \"global\"\nconv.s.v\npush.s \"tag\"\nconv.s.v\npush.v global.kept\ncall.i variable_struct_set, 3\npopz.v\n"
        "push.d 100000\nconv.d.v\npushi -16\nconv.i.v\ncall.i method, 2\n"
        "push.s \"dispose\"\nconv.s.v\npush.v global.kept\ncall.i variable_struct_set, 3\npopz.v\n"
        // self.held: the same, dropped with the instance.
        "push.s \"{}\"\nconv.s.v\ncall.i json_parse, 1\npop.v.v self.held\n"
        "push.s \"instance\"\nconv.s.v\npush.s \"tag\"\nconv.s.v\npush.v self.held\ncall.i variable_struct_set, 3\npopz.v\n"
        "push.d 100000\nconv.d.v\npushi -16\nconv.i.v\ncall.i method, 2\n"
        "push.s \"dispose\"\nconv.s.v\npush.v self.held\ncall.i variable_struct_set, 3\npopz.v\n" +
        games::Print("running") + games::EndGame(0) + "exit.i";
    kit::Package game = games::SingleRoomGame(create);
    // disposer: show_debug_message("disposed " + self.tag + string(1 + 1))
    const int disposer = game.AddCode(
        "disposer", "push.s \"disposed \"\nconv.s.v\npush.v self.tag\nadd.v.v\npushi 2\nconv.i.v\ncall.i string, 1\nadd.v.v\n" +
                        games::PrintTop() + "exit.i");
    game.scripts.push_back({"disposer", disposer});

    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(run.signal, 0) << run.errors;
    int global = 0, instance = 0;
    for (const std::string& line : run.lines) {
        global += line == "disposed global2";
        instance += line == "disposed instance2";
    }
    EXPECT_EQ(global, 1) << run.output;
    EXPECT_EQ(instance, 1) << run.output;
}

// A struct kept in a global whose dispose (script 0) runs `body`.
kit::Package DisposingGame(const std::string& body) {
    const std::string create = games::Invoke("debug_event", {games::Str("MultithreadGCOff")}) + "popz.v\n" +
                               games::Str("cfg") + "pop.v.v global.config\n" +
                               games::Invoke("json_parse", {games::Str("{}")}) + "pop.v.v global.kept\n" +
                               games::Drop(games::Invoke("variable_struct_set",
                                                         {"push.v global.kept\n", games::Str("dispose"),
                                                          games::Method(games::ScriptIndex(0))})) +
                               games::Print("running") + games::EndGame(0) + "exit.i";
    kit::Package game = games::SingleRoomGame(create);
    game.scripts.push_back({"disposer", game.AddCode("disposer", body + "exit.i")});
    return game;
}

TEST(EndOfGameDisposeGame, ADisposeAtTheEndStillReadsTheGlobals) {
    kit::Package game = DisposingGame(games::Show(games::Invoke("string", {"push.v global.config\n"})));
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"running", "cfg"}));
}

TEST(EndOfGameDisposeGame, AnErrorInADisposeAtTheEndIsTheRunTimesOwn) {
    kit::Package game = DisposingGame(games::Drop(games::Invoke("real", {games::Str("xyz")})));
    const games::GameResult run = games::RunGame(game);
    EXPECT_EQ(run.signal, 0) << run.errors;
    EXPECT_TRUE(run.OutputContains("ERROR in the run-time (a dispose function called at game end)")) << run.output;
    EXPECT_FALSE(run.OutputContains("for object <undefined>")) << run.output;
    EXPECT_FALSE(run.OutputContains("Create Event")) << run.output;
}

TEST(EndOfGameDisposeGame, ADisposeThatMakesAnotherDisposableStructStillLetsTheGameEnd) {
    // Each dispose keeps a fresh struct whose dispose is this same script.
    kit::Package game = DisposingGame(
        games::Invoke("json_parse", {games::Str("{}")}) + "pop.v.v global.next\n" +
        games::Drop(games::Invoke("variable_struct_set",
                                  {"push.v global.next\n", games::Str("dispose"), games::Method(games::ScriptIndex(0))})) +
        games::Show(games::Str("disposed")));
    games::RunOptions options;
    options.timeoutSeconds = 30;
    const games::GameResult run = games::RunGame(game, options);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"running", "disposed"}));
}

}  // namespace

}  // namespace EndOfGameDispose_game
