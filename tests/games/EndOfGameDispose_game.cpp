// Structs still alive when a game ends: the collection at the end calls their dispose functions
// while the scripts, the code and the built-ins they use are still there, each once, and the
// collections that free what the rest of the teardown drops call none (no script can run by then).
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/SequenceWriter.h"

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

// A dispose at the end that drops its own struct (the global held it) for a fresh one and asks for a
// collection: no collection runs under the game end's walk (nothing is freed while a dispose runs,
// not even its self), the fresh struct gets no dispose, and the game ends cleanly.
TEST(EndOfGameDisposeGame, ADisposeAtTheEndThatAsksForACollectionFreesNothingUnderTheWalk) {
    kit::Package game = DisposingGame(games::Invoke("json_parse", {games::Str("{}")}) +
                                      "pop.v.v global.kept\n" + games::Drop(games::Invoke("gc_collect", {})) +
                                      games::Show(games::Str("disposed")));
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(run.signal, 0) << run.errors;
    int disposed = 0;
    for (const std::string& line : run.lines) disposed += line == "disposed";
    EXPECT_EQ(disposed, 1) << run.output;
}

// Disposes that make sequences and curves, around a game_restart and at the game's end. The restart
// keeps the tables (and the globals): what the restart's collection disposed made slot 1 of each,
// after the package's sequence and curve, which keep slot 0 on every start. At the end, a struct a
// global holds and one a script's statics hold (its dispose the built-in sequence_create, which could
// still run once the scripts are gone) are each disposed once, before the tables are emptied: the
// collections after that call none, so nothing of this game is left in the tables for the next one.
TEST(EndOfGameDisposeGame, DisposesMakingSequencesAroundARestartAndTheEndLeaveThePackageNumbering) {
    using gamecode::Call;
    using gamecode::Do;
    using gamecode::Num;
    using gamecode::SetGlobal;
    using gamecode::ShowString;
    using gamecode::Str;
    const std::string disposable = Call("json_parse", {Str("{}")});
    std::string create = Do("debug_event", {Str("MultithreadGCOff")});
    create += ShowString(Call("variable_struct_get", {Call("sequence_get", {Num(0)}), Str("name")}));
    create += ShowString(Call("variable_struct_get", {Call("animcurve_get", {Num(0)}), Str("name")}));
    create += Call("variable_global_exists", {Str("restarted")}) + "push.d 1\ncmp.d.v eq\nbt second\n";
    create += SetGlobal("restarted", Num(1));
    // Held by nothing: the restart's collection disposes it.
    create += Do("variable_struct_set", {disposable, Str("dispose"), games::Method(games::ScriptIndex(0))});
    create += Do("game_restart") + "exit.i\nsecond:\n";
    create += ShowString(Call("sequence_exists", {Num(1)}));
    create += ShowString(Call("animcurve_exists", {Num(1)}));
    create += ShowString(Call("sequence_exists", {Num(2)}));
    create += SetGlobal("kept", disposable);
    create += Do("variable_struct_set", {gamecode::Global("kept"), Str("dispose"), games::Method(games::ScriptIndex(0))});
    create += SetGlobal("held", disposable);
    create += Do("variable_struct_set",
                 {gamecode::Global("held"), Str("dispose"), games::Method(games::BuiltinIndex("sequence_create"))});
    create += Do("variable_struct_set", {Call("static_get", {games::ScriptIndex(0)}), Str("held"), gamecode::Global("held")});
    create += SetGlobal("held", Num(0));
    const std::string disposer = SetGlobal("made_s", Call("sequence_create")) +
                                 SetGlobal("made_c", Call("animcurve_create")) +
                                 gamecode::Show(Str("disposed")) + "exit.i";
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "collector off" : "collector on");
        kit::Package game = games::GameWithScripts(create, {{"disposer", disposer}});
        kit::SequenceDef intro;
        intro.name = "intro";
        kit::AddSequences(game, {intro});
        kit::CurveDef ease;
        ease.name = "ease";
        kit::AddCurves(game, {ease});
        games::RunOptions options;
        if (headless) options.extraArgs = {"--headless"};
        const games::GameResult run = games::RunGame(game, options);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_EQ(run.signal, 0) << run.errors;
        int disposed = 0;
        for (const std::string& line : run.lines) disposed += line == "disposed";
        if (headless) {
            // No collector, no dispose: nothing takes slot 1.
            EXPECT_TRUE(games::LinesInOrder(run, {"intro", "ease", "intro", "ease", "0", "0", "0", "###game_end###0"}))
                << run.output;
            EXPECT_EQ(disposed, 0) << run.output;
        } else {
            EXPECT_TRUE(games::LinesInOrder(run, {"intro", "ease", "disposed", "intro", "ease", "1", "1", "0",
                                                  "###game_end###0", "disposed"}))
                << run.output;
            EXPECT_EQ(disposed, 2) << run.output;
        }
    }
}

// The collector thread is on unless a game turns it off. Either way a struct a global holds and one a
// script's statics hold are disposed exactly once, whatever the final collections after the game
// end's call find; one dropped in the last frame is disposed at most once.
TEST(EndOfGameDisposeGame, EveryStructAliveAtTheEndIsDisposedOnceWithOrWithoutTheCollectorThread) {
    using gamecode::Call;
    using gamecode::Do;
    using gamecode::SetGlobal;
    using gamecode::Str;
    for (const bool thread : {true, false}) {
        SCOPED_TRACE(thread ? "collector thread" : "no collector thread");
        std::string create = thread ? "" : Do("debug_event", {Str("MultithreadGCOff")});
        const std::string disposable = Call("json_parse", {Str("{}")});
        create += SetGlobal("kept", disposable);
        create += Do("variable_struct_set", {gamecode::Global("kept"), Str("dispose"), games::Method(games::ScriptIndex(0))});
        create += SetGlobal("held", disposable);
        create += Do("variable_struct_set", {gamecode::Global("held"), Str("dispose"), games::Method(games::ScriptIndex(1))});
        create += Do("variable_struct_set", {Call("static_get", {games::ScriptIndex(0)}), Str("held"), gamecode::Global("held")});
        create += SetGlobal("held", disposable);
        create += Do("variable_struct_set", {gamecode::Global("held"), Str("dispose"), games::Method(games::ScriptIndex(2))});
        create += SetGlobal("held", gamecode::Num(0));
        create += games::Print("running");
        kit::Package game = games::GameWithScripts(
            create, {{"disposer", gamecode::Show(Str("disposed")) + "exit.i"},
                     {"statics_disposer", gamecode::Show(Str("statics disposed")) + "exit.i"},
                     {"dropped_disposer", gamecode::Show(Str("dropped disposed")) + "exit.i"}});
        const games::GameResult run = games::RunGame(game);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_EQ(run.signal, 0) << run.errors;
        int disposed = 0, statics = 0, dropped = 0;
        for (const std::string& line : run.lines) {
            disposed += line == "disposed";
            statics += line == "statics disposed";
            dropped += line == "dropped disposed";
        }
        EXPECT_EQ(disposed, 1) << run.output;
        EXPECT_EQ(statics, 1) << run.output;
        // With the thread a collection of the last frame may free it without calling its plain
        // "dispose" (the sweep leaves that member to the main-thread path); never twice either way.
        if (thread) {
            EXPECT_LE(dropped, 1) << run.output;
        } else {
            EXPECT_EQ(dropped, 1) << run.output;
        }
        EXPECT_TRUE(games::LinesInOrder(run, {"running", "###game_end###0"})) << run.output;
    }
}

}  // namespace

}  // namespace EndOfGameDispose_game
