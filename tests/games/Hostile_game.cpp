// Well-formed games that try to break the run-time from script: callbacks and toString methods that
// change or drop what native code is walking, methods kept on instances that were destroyed, dispose
// functions that run script of every kind while the collector works, and the instance lists changed
// from inside with-blocks. Each must end cleanly (the sanitizer build of vantle finds what it reads
// or writes out of bounds).
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Hostile_game {

namespace {

using namespace games;

// Values the game keeps live on a store instance (o_store, id 100002) that nothing destroys.
std::string Var(const std::string& name) { return "push.v 100002." + name + "\n"; }
std::string SetVar(const std::string& name, const std::string& value) { return value + "pop.v.v 100002." + name + "\n"; }

// try { body } catch (e) { show_debug_message("caught: " + e.message) }, as the compiler lays it
// out (code offsets pushed as doubles). Needs the local "e".
std::string TryShow(const std::string& tag, const std::string& body) {
    std::string source = TryShowMessage(tag, body);
    for (const std::string& label : {"%finally_" + tag, "%catch_" + tag}) {
        const std::string from = "push.i " + label + "\nconv.i.v\n";
        source.replace(source.find(from), from.size(), "push.d " + label + "\nconv.d.v\n");
    }
    return source;
}

// A game of three objects: o_game (create and step events), o_thing and o_other (no events), and
// these scripts (SCPT order). The create event's code needs one local ("e").
kit::Package HostileGame(const std::string& create, const std::string& step,
                         std::initializer_list<std::pair<std::string, std::string>> scripts) {
    kit::Package p = SingleRoomGame(WithLabelOffsets(create + "exit.i"),
                                    step.empty() ? "" : WithLabelOffsets(step + "exit.i"));
    p.code[0].locals = 1;
    if (p.code.size() > 1) p.code[1].locals = 1;
    p.objects.push_back({.name = "o_thing"});
    p.objects.push_back({.name = "o_other"});
    p.objects.push_back({.name = "o_store"});
    p.rooms[0].instances.insert(p.rooms[0].instances.begin(), {.x = 0, .y = 0, .object = 3, .id = 100002});
    p.gen8.lastInstanceId = 100002;
    for (const auto& [name, source] : scripts)
        p.scripts.push_back({name, p.AddCode(name, WithLabelOffsets(source), 1, 2)});
    return p;
}

const std::string kThing = "push.i 1\nconv.i.v\n";
const std::string kOther = "push.i 2\nconv.i.v\n";
// The same objects as with-block targets.
const std::string kWithThing = "pushi.e 1\n";
const std::string kWithOther = "pushi.e 2\n";

// if (cond) { body }, labels kept apart by tag.
std::string If(const std::string& tag, const std::string& cond, const std::string& body) {
    return cond + "bf skip_" + tag + "\n" + body + "skip_" + tag + ":\n";
}
// frame == n, with the frame counted up by the step event's first line.
std::string AtFrame(int n) { return Var("frame") + Num(n) + "cmp.v.v eq\n"; }
const std::string kCountFrame = SetVar("frame", Var("frame") + Num(1) + "add.v.v\n");
// Calls a function value held in a global with no arguments, dropping the answer.
std::string CallVar(const std::string& name) { return "push.i -1\nconv.i.v\n" + Var(name) + "call.v 0\npopz.v\n"; }
std::string CreateThing(const std::string& object) {
    return Invoke("instance_create_depth", {Num(0), Num(0), Num(0), object});
}
// with (target) { body }
std::string With(const std::string& tag, const std::string& target, const std::string& body) {
    return target + "pushenv end_" + tag + "\nbody_" + tag + ":\n" + body + "end_" + tag + ":\npopenv body_" + tag + "\n";
}

TEST(HostileGame, AMethodOfADestroyedInstanceChangesNothingOfTheRoom) {
    // scr_poke runs on a destroyed instance through the method bound to it, a frame after the
    // destroy and again later; then the method is dropped and the collector frees the instance.
    const struct {
        const char* what;
        std::string poke;
    } cases[] = {
        {"move", Num(5) + "pop.v.v self.x\n" + Drop(Invoke("motion_set", {Num(0), Num(3)}))},
        {"change", Drop(Invoke("instance_change", {kOther, Num(1)}))},
        {"change quietly", Drop(Invoke("instance_change", {kOther, Num(0)}))},
        {"deactivate", Drop(Invoke("instance_deactivate_object", {"push.i -1\nconv.i.v\n"}))},
        {"activate", Drop(Invoke("instance_activate_object", {"push.i -1\nconv.i.v\n"}))},
        {"destroy again", Drop(Invoke("instance_destroy", {}))},
        {"copy", Drop(Invoke("instance_copy", {Num(1)}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string create = SetVar("frame", Num(0)) + SetVar("inst", CreateThing(kThing)) +
                                   SetVar("m", Invoke("method", {Var("inst"), BuiltinIndex("scr_poke")})) +
                                   Drop(Invoke("instance_destroy", {Var("inst")}));
        const std::string step =
            kCountFrame + If("f2", AtFrame(2), CallVar("m")) +
            If("f3", AtFrame(3), Show(Invoke("instance_number", {kThing})) + Show(Invoke("instance_number", {kOther})) +
                                     With("w3", kWithOther, Show(Str("ghost in with")))) +
            If("f4", AtFrame(4), CallVar("m") + SetVar("m", Num(0)) + SetVar("inst", Num(0))) +
            If("f5", AtFrame(5), Drop(Invoke("gc_collect"))) +
            If("f9", AtFrame(9), Show(Invoke("instance_number", {kOther})) + With("w9", kWithOther, Num(1) + "pop.v.v self.x\n") +
                                     EndGame(0));
        kit::Package game = HostileGame(create, step, {{"scr_poke", c.poke + Num(0) + "ret.v\n"}});
        const GameResult run = RunGame(game);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.errors;
        EXPECT_TRUE(LinesInOrder(run, {"0", "0", "0"}));
        EXPECT_FALSE(run.Has("ghost in with"));
    }
}

TEST(HostileGame, WithBlocksThatChangeCreateDeactivateAndDestroyWhatTheyWalk) {
    // Five things; a with over o_thing changes each into o_other, creates a new thing, deactivates
    // all things and destroys itself; the next frames walk both objects again and activate all.
    std::string create = SetVar("frame", Num(0));
    for (int i = 0; i < 5; ++i) create += Drop(CreateThing(kThing));
    auto body = [](const std::string& tag) { return Drop(Invoke("instance_change", {kOther, Num(1)})) + Drop(CreateThing(kThing)) +
                             Drop(Invoke("instance_deactivate_object", {kThing})) +
                             Drop(Invoke("instance_destroy", {})) +
                             With("inner" + tag, kWithOther, Drop(Invoke("instance_change", {kThing, Num(0)}))); };
    const std::string step =
        kCountFrame + If("f2", AtFrame(2), With("w2", kWithThing, body("2"))) +
        If("f3", AtFrame(3), Drop(Invoke("instance_activate_all")) + With("w3", kWithOther, body("3")) +
                                 Show(Invoke("instance_number", {kThing})) + Show(Invoke("instance_number", {kOther}))) +
        If("f4", AtFrame(4), Drop(Invoke("instance_activate_all")) + With("w4", kWithThing, Drop(Invoke("instance_change", {kOther, Num(1)}))) +
                                 Drop(Invoke("instance_deactivate_all", {Num(1)}))) +
        If("f5", AtFrame(5), Drop(Invoke("instance_activate_all")) + With("w5", kWithOther, Drop(Invoke("instance_destroy", {})))) +
        If("f8", AtFrame(8), Show(Str("done")) + EndGame(0));
    kit::Package game = HostileGame(create, step, {});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"done"}));
}

TEST(HostileGame, CallbacksThatThrowOutOfNativeWalksLeaveThemUsable) {
    // scr_cmp empties the array being sorted, fills it with fresh structs and throws on its third
    // call; scr_walk does the same to the array being walked. Each is caught; the arrays are then
    // printed, sorted and walked normally, and the collector runs between frames.
    const std::string refill = Drop(Invoke("array_resize", {Var("arr"), Num(0)})) +
                               Drop(Invoke("array_push", {Var("arr"), Struct({{"v", Num(1)}}), Struct({{"v", Num(2)}})})) +
                               SetVar("calls", Var("calls") + Num(1) + "add.v.v\n");
    // The comparator throws on its third call, a walk callback on its second (the refill leaves two
    // elements, so a walk that re-reads its bounds still makes a second call).
    auto throwAt = [](const std::string& tag, int call) {
        return If("throw" + tag, Var("calls") + Num(call) + "cmp.v.v ge\n", Str("boom") + "call.i @@throw@@, 1\npopz.v\n");
    };
    const std::string round =
        SetVar("calls", Num(0)) +
        SetVar("arr", Array({Struct({{"v", Num(3)}}), Struct({{"v", Num(1)}}), Struct({{"v", Num(2)}}), Num(4)})) +
        TryShow("sort", Drop(Invoke("array_sort", {Var("arr"), BuiltinIndex("scr_cmp")}))) +
        Show(Invoke("array_length", {Var("arr")})) + SetVar("calls", Num(0)) +
        SetVar("arr", Array({Num(1), Num(2), Num(3), Num(4), Num(5)})) +
        TryShow("map", Drop(Invoke("array_map", {Var("arr"), BuiltinIndex("scr_walk")}))) +
        SetVar("calls", Num(0)) +
        TryShow("filter", Drop(Invoke("array_filter", {Var("arr"), BuiltinIndex("scr_walk")}))) +
        SetVar("calls", Num(0)) +
        TryShow("reduce", Drop(Invoke("array_reduce", {Var("arr"), BuiltinIndex("scr_walk")}))) +
        SetVar("calls", Num(0)) +
        TryShow("mcall", Drop(Invoke("method_call", {Method(BuiltinIndex("scr_walk")), Var("arr")}))) +
        // Ascending as a bool: a plain number would name the built-in of that index as comparator.
        Show(Invoke("array_length", {Var("arr")})) + Drop(Invoke("array_sort", {Var("arr"), Invoke("bool", {Num(1)})}));
    const std::string step = kCountFrame + If("f6", AtFrame(6), Show(Var("arr")) + Show(Str("done")) + EndGame(0));
    kit::Package game = HostileGame(SetVar("frame", Num(0)) + round, step,
                                    {{"scr_cmp", refill + throwAt("c", 3) + Num(0) + "ret.v\n"},
                                     {"scr_walk", refill + throwAt("w", 2) + Num(1) + "ret.v\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught sort", "boom", "2", "caught map", "boom", "caught filter", "boom", "2",
                                   "done"}));
}

TEST(HostileGame, AToStringThatDropsOrShrinksWhatIsPrinted) {
    // scr_drop removes members of s (the struct being printed), drops the script's only
    // reference to it and to the array, destroys the game instance that prints, and answers a string.
    std::string drop;
    for (int i = 0; i < 6; ++i) drop += Drop(Invoke("variable_struct_remove", {Var("s"), Str("m" + std::to_string(i))}));
    drop += SetVar("s", Num(0)) + SetVar("arr", Num(0)) + Drop(Invoke("instance_destroy", {Num(100001)})) + Str("d") + "ret.v\n";
    std::initializer_list<std::pair<std::string, std::string>> members = {
        {"m0", Num(0)}, {"m1", Struct({{"toString", Method(BuiltinIndex("scr_drop"))}})}, {"m2", Str("x")},
        {"m3", Struct({{"toString", Method(BuiltinIndex("scr_drop"))}})}, {"m4", Num(4)}, {"m5", Array({Num(1)})}};
    const std::string create =
        SetVar("frame", Num(0)) + SetVar("s", Struct(members)) + Show(Var("s")) +
        SetVar("s", Struct(members)) + SetVar("arr", Array({Var("s"), Struct({{"toString", Method(BuiltinIndex("scr_drop"))}}), Var("s")})) +
        Show(Var("arr")) + SetVar("s", Struct(members)) + SetVar("arr", Array({Var("s"), Var("s")})) +
        Show(Invoke("string_join_ext", {Str(","), Var("arr")})) + SetVar("s", Struct(members)) +
        Show(Invoke("json_stringify", {Var("s")})) + SetVar("s", Struct(members)) +
        Show(Invoke("string", {Str("{0} {1}"), Var("s"), Var("s")})) + Drop(Invoke("gc_collect"));
    const std::string step = kCountFrame + If("f3", AtFrame(3), Show(Str("done")) + EndGame(0));
    // The instance is destroyed by the first print: the game ends from a second controller.
    kit::Package game = HostileGame(create, "", {{"scr_drop", drop}});
    game.objects[2].events.push_back({3, 0, game.AddCode("vsl_Object_o_other_Step_0", WithLabelOffsets(step + "exit.i"))});
    game.rooms[0].instances.push_back({.x = 0, .y = 0, .object = 2, .id = 100003});
    game.gen8.lastInstanceId = 100003;
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"done"}));
}

TEST(HostileGame, DisposeFunctionsThatRunScriptOfEveryKind) {
    // Each frame: a struct whose dispose stores itself in a global (resurrection), makes garbage,
    // sorts with a comparator, prints itself, asks for a collection, creates and destroys an
    // instance and, every third call, throws. The collector runs with and without its thread.
    const std::string dispose =
        SetVar("kept", "push.v self.me\n") +
        SetVar("junk", Array({Struct({{"a", Num(1)}}), Array({Num(2)})})) +
        Drop(Invoke("array_sort", {Var("junk"), BuiltinIndex("scr_cmp")})) +
        Show(Str("disposing")) + Drop(Invoke("gc_collect")) + Drop(Invoke("instance_destroy", {CreateThing(kThing)})) +
        SetVar("ndisp", Var("ndisp") + Num(1) + "add.v.v\n") +
        If("throw", Var("ndisp") + Num(3) + "rem.v.v\n" + Num(0) + "cmp.v.v eq\n", Str("dispose failed") + "call.i @@throw@@, 1\npopz.v\n") +
        Num(0) + "ret.v\n";
    const std::string make = SetVar("d", Struct({{"dispose", Method(BuiltinIndex("scr_dispose"))}, {"payload", Array({Struct({})})}})) +
                             Var("d") + Var("d") + "pop.v.v stacktop.me\n" + SetVar("d", Num(0));
    const std::string step = kCountFrame + make + If("thread", AtFrame(60), Drop(Invoke("debug_event", {Str("MultithreadGCOn")}))) +
                             If("f120", AtFrame(120), Show(Str("done")) + EndGame(0));
    kit::Package game = HostileGame(SetVar("frame", Num(0)) + SetVar("ndisp", Num(0)) +
                                        Drop(Invoke("debug_event", {Str("MultithreadGCOff")})),
                                    step, {{"scr_dispose", dispose}, {"scr_cmp", Num(0) + "ret.v\n"}});
    RunOptions options;
    options.frames = 200;
    const GameResult run = RunGame(game, options);
    EXPECT_EQ(run.signal, 0) << run.errors;
    EXPECT_TRUE(run.Has("disposing")) << run.output;
}

}  // namespace

}  // namespace Hostile_game
