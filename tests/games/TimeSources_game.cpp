// Time sources and call_later as a game uses them: frame-counted sources firing with their argument
// arrays and repetitions, a method callback kept alive through collections, ids that the two
// families keep apart, destruction from a source's own callback and the argument-count errors.
#include <algorithm>
#include <cmath>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace TimeSources_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string Concat(const std::string& left, const std::string& right) { return left + right + "add.v.v\n"; }
std::string AsText(const std::string& value) { return Invoke("string", {value}); }
// if (global.f == frame) { code }
std::string InFrame(int frame, const std::string& code) {
    static int s_label = 0;
    const std::string skip = "skip" + std::to_string(s_label++);
    return Global("f") + Num(frame) + "cmp.v.v eq\nbf " + skip + "\n" + code + skip + ":\n";
}

// The step event: global.f counts the steps; `perFrame` runs after the count; the game ends at `last`.
std::string StepEvent(const std::string& perFrame, int last) {
    return SetGlobal("f", Global("f") + Num(1) + "add.v.v\n") + perFrame + InFrame(last, EndGame(0)) + "exit.i";
}

kit::Package TimedGame(const std::string& create, const std::string& step,
                       std::initializer_list<std::pair<std::string, std::string>> scripts) {
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(SetGlobal("f", Num(0)) + create + "exit.i"), step);
    game.code[0].locals = 1;
    for (const auto& [name, source] : scripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 2)});
    return game;
}

// scr_tick(text): prints "text <step>".
const std::pair<std::string, std::string> kTick = {
    "scr_tick", Show(Concat(Concat("push.v arg.#0\n", Str(" ")), AsText(Global("f")))) + Num(0) + "ret.v\n"};

TEST(TimeSourcesGame, FrameSourcesFireOnTimeRepeatAndRestart) {
    const std::string create =
        SetGlobal("ts", Invoke("time_source_create", {Num(1), Num(3), Num(1), ScriptIndex(0), Array({Str("tick")}), Num(3)})) +
        Show(Global("ts")) + Show(Invoke("time_source_get_state", {Global("ts")})) +
        Drop(Invoke("time_source_start", {Global("ts")})) +
        // A method callback: only the holder keeps the method alive through the collections below.
        SetGlobal("cl", Invoke("call_later", {Num(5), Num(1), Method(ScriptIndex(1))})) + Show(Global("cl")) +
        Drop(Invoke("time_source_start", {Global("cl")})) +
        Show(Invoke("typeof", {Invoke("time_source_exists", {Global("ts")})})) +
        Show(Invoke("time_seconds_to_bpm", {Num(0.5)})) + Show(Invoke("time_bpm_to_seconds", {Num(120)}) + Num(100) + "mul.v.v\n") +
        Show(Invoke("string", {Invoke("time_seconds_to_bpm", {Num(0)})})) +
        SetGlobal("c", Invoke("time_source_create", {Num(1), Num(2.7), Num(1), ScriptIndex(0)})) +
        Show(Invoke("time_source_get_period", {Global("c")})) +
        SetGlobal("s", Invoke("time_source_create", {Num(1), Num(1.5e-6), Num(0), ScriptIndex(0)})) +
        Show(Invoke("time_source_get_period", {Global("s")}) + Num(1000000) + "mul.v.v\n") +
        Drop(Invoke("time_source_destroy", {Num(0)})) + Show(Invoke("time_source_get_units", {Num(999)})) +
        Show(Invoke("typeof", {Invoke("time_source_get_reps_remaining",
                                      {Invoke("time_source_create", {Num(1), Num(1), Num(1), ScriptIndex(0), Array({}), Num(-1)})})})) +
        TryShowMessage("few", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1)}))) +
        TryShowMessage("destroy", Drop(Invoke("time_source_destroy"))) +
        TryShowMessage("later", Drop(Invoke("call_later", {Num(1), Num(1)}))) +
        TryShowMessage("reps", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1), ScriptIndex(0), Array({}), Num(0)}))) +
        TryShowMessage("units", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(7), ScriptIndex(0)}))) +
        TryShowMessage("callback", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1), Str("no")})));
    const std::string step = StepEvent(
        Drop(Invoke("gc_collect")) +
            InFrame(12, Show(Invoke("time_source_get_state", {Global("ts")})) +
                            Show(Invoke("time_source_get_reps_completed", {Global("ts")})) +
                            Show(Invoke("time_source_get_reps_remaining", {Global("ts")})) +
                            Drop(Invoke("time_source_start", {Global("ts")}))) +
            InFrame(23, Show(Invoke("time_source_get_reps_completed", {Global("ts")}))),
        23);
    kit::Package game = TimedGame(create, step, {kTick, {"scr_later", Show(Str("later")) + Num(0) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    // The first source made in the process takes id 3; call_later ids come from the same counter.
    EXPECT_TRUE(LinesInOrder(run, {"3", "0", "4", "bool", "120", "50", "inf", "2", "1", "-1", "undefined"})) << run.output;
    EXPECT_TRUE(run.OutputContains("Error: Index 4 does not correspond to an existing time source")) << run.output;
    EXPECT_TRUE(run.OutputContains("Error: Index 999 does not correspond to an existing time source"));
    EXPECT_TRUE(run.OutputContains("Error: Cannot destroy a built-in time source"));
    EXPECT_TRUE(run.OutputContains("Warning: Non-integral period for a frame-based time source will be converted to an integer."));
    // 1.5e-6 s is above the floor: no warning, and the period truncates to 1 microsecond.
    EXPECT_FALSE(run.OutputContains("Second-based time source period was too low"));
    EXPECT_TRUE(LinesInOrder(run, {"caught few", "time_source_create: 4-7 arguments are required"})) << run.output;
    EXPECT_TRUE(LinesInOrder(run, {"caught destroy", "time_source_destroy: 1-2 arguments are required"}));
    EXPECT_TRUE(LinesInOrder(run, {"caught later", "call_later: 3-4 arguments are required"}));
    EXPECT_TRUE(run.OutputContains("Illegal time source repetition value: 0"));
    EXPECT_TRUE(run.OutputContains("Illegal time source unit type: 7"));
    EXPECT_TRUE(run.OutputContains("Time source callback must be a method or function"));
    // Steps 3, 6, 9 (the callback runs before the step event counts); stopped with 3 done; started
    // again at step 12, it fires at 15, 18 and 21. The call_later method runs once, at step 5.
    EXPECT_TRUE(LinesInOrder(run, {"tick 2", "later", "tick 5", "tick 8", "3", "3", "0", "tick 14", "tick 17", "tick 20", "6"}))
        << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "later"), 1);
    EXPECT_FALSE(run.HasPrefix("tick 11"));
}

TEST(TimeSourcesGame, ASourceDestroyedFromItsOwnCallbackGoesWithItsChildren) {
    // scr_kill: destroys its own tree (itself firing: marked), then asks whether it still exists.
    const std::pair<std::string, std::string> kill = {
        "scr_kill", Show(Str("kill")) + Drop(Invoke("time_source_destroy", {Global("p"), "push.e 1\nconv.b.v\n"})) +
                        Show(AsText(Invoke("time_source_exists", {Global("p")}))) + Num(0) + "ret.v\n"};
    const std::string create =
        SetGlobal("p", Invoke("time_source_create", {Num(1), Num(2), Num(1), ScriptIndex(1), Array({}), Num(-1)})) +
        SetGlobal("q", Invoke("time_source_create", {Global("p"), Num(1), Num(1), ScriptIndex(0), Array({Str("q")}), Num(-1)})) +
        Drop(Invoke("time_source_start", {Global("p")})) + Drop(Invoke("time_source_destroy", {Global("p")})) +
        Show(AsText(Invoke("array_length", {Invoke("time_source_get_children", {Global("p")})}))) +
        Show(Invoke("time_source_get_parent", {Global("q")}) + Global("p") + "sub.v.v\n") +
        SetGlobal("c", Invoke("call_later", {Num(1), Num(1), ScriptIndex(0)})) +
        Drop(Invoke("call_cancel", {Global("c")})) + Drop(Invoke("call_cancel", {Global("q")})) +
        SetGlobal("r", Invoke("time_source_create", {Num(1), Num(1), Num(1), ScriptIndex(0), Array({Str("r")}), Num(-1)})) +
        Drop(Invoke("time_source_start", {Global("r")}));
    // Step 4: q is gone. Step 5: destroying root 1's tree takes r with it.
    const std::string step = StepEvent(
        InFrame(4, Show(Invoke("time_source_get_state", {Global("q")}))) +
            InFrame(5, Drop(Invoke("time_source_destroy", {Num(1), "push.e 1\nconv.b.v\n"})) +
                           Show(Str("exists ") + AsText(Invoke("time_source_exists", {Global("r")})) + "add.v.v\n")),
        7);
    kit::Package game = TimedGame(create, step, {kTick, kill});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.OutputContains("until its children have been destroyed")) << run.output;
    // q fires at step 1 (period 1). At step 2 its parent fires first and its callback destroys
    // both: q is removed by the same walk, nothing of them fires again and q is gone by step 4.
    EXPECT_TRUE(LinesInOrder(run, {"1", "0", "q 0", "kill", "0", "-1", "r 4", "exists 0"})) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "kill"), 1);
    EXPECT_FALSE(run.HasPrefix("q 1"));
    EXPECT_FALSE(run.HasPrefix("r 5"));
    EXPECT_FALSE(run.HasPrefix("undefined")) << "the cancelled call_later ran";
    // Ids in a fresh process: p 3, q 4. call_cancel does not reach q, and at step 4 q is gone.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "Error: Index 4 does not correspond to an existing time source"), 2)
        << run.output;
}

// A method bound to a struct that nothing else holds: the collector runs inside the callback, which
// replaces its own callback by a method bound to a fresh struct and collects again before it reads
// its own self. Both structs must live as long as the source (or the running call) needs them.
TEST(TimeSourcesGame, MethodCallbacksOnStructsOnlyTheSourceHolds) {
    const std::pair<std::string, std::string> method = {
        "scr_m", Show(Str("self ") + Self("name") + "add.v.v\n") + Drop(Invoke("gc_collect")) +
                     Drop(Invoke("time_source_reconfigure",
                                 {Global("ts"), Num(1), Num(1),
                                  Invoke("method", {Struct({{"name", Str("next")}, {"pad", Array({Num(1), Num(2)})}}), ScriptIndex(0)}),
                                  Array({Str("a")}), Num(-1)})) +
                     Drop(Invoke("time_source_start", {Global("ts")})) + Drop(Invoke("gc_collect")) +
                     Drop(Invoke("gc_collect")) + Show(Str("still ") + Self("name") + "add.v.v\n") + Num(0) + "ret.v\n"};
    const std::string create =
        SetGlobal("s", Struct({{"name", Str("first")}})) +
        SetGlobal("ts", Invoke("time_source_create",
                               {Num(1), Num(2), Num(1), Invoke("method", {Global("s"), ScriptIndex(0)}), Array({}), Num(-1)})) +
        Drop(Invoke("time_source_start", {Global("ts")})) + SetGlobal("s", Num(0));
    const std::string step = StepEvent(Drop(Invoke("gc_collect")), 12);
    kit::Package game = TimedGame(create, step, {method});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"self first", "still first", "self next", "still next", "self next"})) << run.output;
}

// Callbacks that restart and end the game: the sources outlive the restart (the create event sees
// source 3 still there and makes no other), keep firing with their script callbacks, and ending the
// game from a callback is clean.
TEST(TimeSourcesGame, CallbacksRestartAndEndTheGame) {
    const std::pair<std::string, std::string> restart = {
        "scr_r", Show(Str("fired ") + AsText(Invoke("time_source_get_reps_completed", {Num(3)})) + "add.v.v\n") +
                     Invoke("time_source_get_reps_remaining", {Num(3)}) + Num(0) + "cmp.v.v eq\nbt last\n" +
                     Drop(Invoke("game_restart")) + "b out\nlast:\n" + Drop(Invoke("game_end")) + "out:\n" + Num(0) +
                     "ret.v\n"};
    const std::string create = Show(Str("create")) + Invoke("time_source_exists", {Num(3)}) + "conv.v.b\nbt made\n" +
                               Drop(Invoke("time_source_create", {Num(1), Num(2), Num(1), ScriptIndex(0), Array({}), Num(3)})) +
                               Drop(Invoke("time_source_start", {Num(3)})) + "made:\n";
    kit::Package game = TimedGame(create, StepEvent("", 30), {restart});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"create", "fired 1", "create", "fired 2", "create", "fired 3"})) << run.output;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "create"), 3) << run.output;
}

// The callback assigns to its argument variables: the source's copy of the arguments must not
// change, so every call sees the values it was configured with.
TEST(TimeSourcesGame, ACallbackAssigningItsArgumentsDoesNotChangeTheNextCall) {
    const std::pair<std::string, std::string> assign = {
        "scr_a", Show(Str("arg ") + "push.v arg.#0\nadd.v.v\n" + Str(" ") + "add.v.v\n" + AsText("push.v arg.#1\n") + "add.v.v\n") +
                     "push.v arg.#0\n" + Str("!") + "add.v.v\npop.v.v arg.#0\n" +
                     "push.v arg.#1\npushi 2\nmul.i.v\npop.v.v arguments.argument1\n" + Num(0) + "ret.v\n"};
    const std::string create =
        SetGlobal("ts", Invoke("time_source_create",
                               {Num(1), Num(1), Num(1), ScriptIndex(0), Array({Str("orig"), Num(3)}), Num(3)})) +
        Drop(Invoke("time_source_start", {Global("ts")}));
    kit::Package game = TimedGame(create, StepEvent("", 6), {assign});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "arg orig 3"), 3) << run.output;
}

// Arguments of the wrong kind, out of range or too many: each is a catchable error or a console
// line, never a fault, and no source is left behind by a refused creation.
TEST(TimeSourcesGame, EveryBuiltInRefusesArgumentsOfTheWrongKind) {
    const std::string cb = ScriptIndex(0);
    const struct {
        const char* tag;
        std::string body;
    } cases[] = {
        {"start", Drop(Invoke("time_source_start", {Str("x")}))},
        {"children", Drop(Invoke("time_source_get_children", {Array({})}))},
        {"struct", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1), Struct({{"a", Num(1)}})}))},
        {"args", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1), cb, Num(5)}))},
        {"nanreps", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1), cb, Array({}), Num(std::nan(""))}))},
        {"negreps", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1), cb, Array({}), Num(-5)}))},
        {"expiry", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1), cb, Array({}), Num(1), Num(2)}))},
        {"units", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(-1), cb}))},
        {"eight", Drop(Invoke("time_source_create", {Num(1), Num(1), Num(1), cb, Array({}), Num(1), Num(1), Num(1)}))},
        {"reconf", Drop(Invoke("time_source_reconfigure", {Num(1), Num(1), Num(1)}))},
        {"laterstr", Drop(Invoke("call_later", {Num(1), Num(1), Str("scr")}))},
        {"laterunits", Drop(Invoke("call_later", {Num(1), Num(9), cb}))},
        {"parent", Drop(Invoke("time_source_create", {Num(2), Num(1), Num(1), cb}))},
    };
    std::string create;
    for (const auto& c : cases) create += TryShowMessage(c.tag, c.body) + Show(Str(std::string("after ") + c.tag));
    // Extra arguments where a fixed count is read are ignored; call_later with five still works.
    create += Show(Str("later ") + AsText(Invoke("call_later", {Num(1), Num(1), cb, Num(0), Num(7)})) + "add.v.v\n");
    create += Show(Str("count ") + AsText(Invoke("array_length", {Invoke("time_source_get_children", {Num(1)})})) + "add.v.v\n");
    kit::Package game = TimedGame(create, StepEvent("", 3), {{"scr_nop", Num(0) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    for (const auto& c : cases) EXPECT_TRUE(run.OutputContains(std::string("after ") + c.tag)) << c.tag << run.output;
    EXPECT_TRUE(run.OutputContains("Illegal time source repetition value: 0")) << run.output;
    EXPECT_TRUE(run.OutputContains("Illegal time source repetition value: -5"));
    EXPECT_TRUE(run.OutputContains("Illegal time source expiry type: 2"));
    EXPECT_TRUE(run.OutputContains("Illegal time source unit type: -1"));
    EXPECT_TRUE(run.OutputContains("Illegal time source unit type: 9"));
    EXPECT_TRUE(run.OutputContains("Time source callback arguments must be an array"));
    EXPECT_TRUE(run.OutputContains("time_source_create: 4-7 arguments are required"));
    EXPECT_TRUE(run.OutputContains("time_source_reconfigure: 4-7 arguments are required"));
    EXPECT_TRUE(run.OutputContains("Error: Index 2 does not correspond to an existing time source"));
    EXPECT_TRUE(run.OutputContains("count 0")) << run.output;
    EXPECT_FALSE(run.HasPrefix("later -1")) << run.output;
}

// An uncaught error in a time-source callback: it runs in the time-source pass of the step, between
// the timelines and the alarms, so the report names that pass, not "Create Event" of object
// "<undefined>" left over from whatever set the error context last.
TEST(TimeSourcesGame, AnErrorInACallbackDoesNotNameAnEventThatIsNotRunning) {
    const std::pair<std::string, std::string> fail = {"scr_fail", Drop(Invoke("real", {Str("xyz")})) + Num(0) + "ret.v\n"};
    const std::string create = Drop(Invoke("call_later", {Num(3), Num(1), ScriptIndex(0)}));
    kit::Package game = TimedGame(create, StepEvent("", 10), {fail});
    const std::string all = games::ExpectUncaughtErrorNamed(game, "ERROR in a time source callback");
    EXPECT_EQ(all.find("<undefined>"), std::string::npos) << all;
}

// The same error after the callback ran an event (the Create event of an instance it makes): the
// event puts back the context it found, so the report still names the time-source pass.
TEST(TimeSourcesGame, AnErrorAfterAnEventInACallbackStillNamesTheTimeSourcePass) {
    const std::pair<std::string, std::string> fail = {
        "scr_fail", Drop(Invoke("instance_create_depth", {Num(0), Num(0), Num(0), Num(0)})) +
                        Drop(Invoke("real", {Str("xyz")})) + Num(0) + "ret.v\n"};
    const std::string create = Drop(Invoke("call_later", {Num(3), Num(1), ScriptIndex(0)}));
    kit::Package game = TimedGame(create, StepEvent("", 10), {fail});
    games::ExpectUncaughtErrorNamed(game, "ERROR in a time source callback");
}

}  // namespace

}  // namespace TimeSources_game
