// Script that a built-in runs (a sort's comparator, a struct's toString under string(), a
// string_foreach callback) frees what it makes at once when that built-in holds no record: a
// thousand ds_map create/destroy pairs there leave no more memory in use than in a create event.
// Where the running code holds a record (json_encode walking a map whose key's toString runs the
// pairs), the frees wait until it is done. Beside them, the built-ins that take an array and a count
// convert the count before they measure the array, which the count's valueOf shrinks, and the text
// a heavy frame's conversions made is given back when the frame ends.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace ScriptFreesAtOnce_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string MemoryInUse() {
    return Invoke("variable_struct_get", {Invoke("debug_event", {Str("DumpMemory"), Num(1)}), Str("totalUsed")});
}

constexpr int kPairs = 2000;

// Script 0: global.before = memory in use; kPairs times { global.m = ds_map_create(); ds_map_add(global.m,
// "k", 1); ds_map_destroy(global.m) }; global.grow = memory in use - global.before; return "x".
std::string Churn() {
    return SetGlobal("before", MemoryInUse()) + SetGlobal("i", Num(0)) + "loop:\n" + Global("i") + Num(kPairs) +
           "cmp.v.v lt\nbf done\n" + SetGlobal("m", Invoke("ds_map_create")) +
           Drop(Invoke("ds_map_add", {Global("m"), Str("k"), Num(1)})) + Drop(Invoke("ds_map_destroy", {Global("m")})) +
           SetGlobal("i", Global("i") + Num(1) + "add.v.v\n") + "b loop\ndone:\n" +
           SetGlobal("grow", MemoryInUse() + Global("before") + "sub.v.v\n") + Str("x") + "ret.v\n";
}
// Script 1: the churn, then 0 (a comparator's answer, a callback's).
std::string ChurnThenZero() { return Drop(CallScript(0)) + Num(0) + "ret.v\n"; }

std::string Measure(const std::string& tag, const std::string& call) {
    return SetGlobal("grow", Num(-1)) + Drop(call) + Show(Str(tag)) + Show(Global("grow"));
}

TEST(ScriptFreesAtOnceGame, PairsInsideASortAToStringOrAForeachFreeAtOnce) {
    const std::string churner = Struct({{"toString", Method(ScriptIndex(0))}});
    std::string create = Measure("create", CallScript(0)) +
                         Measure("sort", Invoke("array_sort", {Array({Num(2), Num(1)}), ScriptIndex(1)})) +
                         Measure("string", Invoke("string", {churner})) +
                         Measure("foreach", Invoke("string_foreach", {Str("a"), ScriptIndex(1)}));
    // json_encode holds the map it walks while the key's toString runs: the pairs' frees wait.
    create += SetGlobal("held", Invoke("ds_map_create")) + Drop(Invoke("ds_map_add", {Global("held"), churner, Num(1)})) +
              Measure("held", Invoke("json_encode", {Global("held")})) + Show(Str("end"));
    kit::Package game = GameWithScripts(create, {{"scr_churn", Churn()}, {"scr_churn_zero", ChurnThenZero()}});
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(run.Has("end")) << run.output;
    const double inCreate = run.NumberOnLineAfter("create");
    ASSERT_GE(inCreate, -1e9) << run.output;  // the churn ran (a number, not the -1 marker's absence)
    // Every context ran the churn and measured it.
    for (const char* tag : {"create", "sort", "string", "foreach", "held"})
        EXPECT_NE(run.NumberOnLineAfter(tag), -1.0) << tag << "\n" << run.output;
    // A held map record is far larger than this slack: kPairs of them waiting is megabytes.
    const double slack = 64.0 * 1024.0;
    for (const char* tag : {"sort", "string", "foreach"})
        EXPECT_LE(run.NumberOnLineAfter(tag), std::max(2.0 * inCreate, inCreate + slack)) << tag << "\n" << run.output;
    EXPECT_GT(run.NumberOnLineAfter("held"), inCreate + double(kPairs) * 64.0) << run.output;
}

// Script 0 empties global.a and returns n: a count or offset whose valueOf shrinks the array.
std::string Shrinker(int script) { return Struct({{"valueOf", Method(ScriptIndex(script))}}); }

TEST(ScriptFreesAtOnceGame, CountsConvertedBeforeTheArrayIsMeasured) {
    // Each call takes a 64-element array and a count whose valueOf shrinks it to one element: the
    // call passes no more elements than are left.
    // Numbers for the calls, weak references (which weak_ref_any_alive reads on to the end) for the
    // others.
    const std::string numbers = SetGlobal("a", Invoke("array_create", {Num(64), Num(7)}));
    const std::string weak = SetGlobal("a", Invoke("array_create", {Num(64), Invoke("weak_ref_create", {Global("keep")})}));
    struct Case {
        const char* tag;
        std::string call;
    };
    const Case cases[] = {
        {"execute_ext", Invoke("script_execute_ext", {ScriptIndex(1), Global("a"), Num(0), Shrinker(0)})},
        {"execute_offset", Invoke("script_execute_ext", {ScriptIndex(1), Global("a"), Shrinker(0)})},
        {"method_call", Invoke("method_call", {Method(ScriptIndex(1)), Global("a"), Num(0), Shrinker(0)})},
        {"method_offset", Invoke("method_call", {Method(ScriptIndex(1)), Global("a"), Shrinker(0)})},
        {"weak_any", Invoke("weak_ref_any_alive", {Global("a"), Num(0), Shrinker(0)})},
        {"weak_offset", Invoke("weak_ref_any_alive", {Global("a"), Shrinker(0)})},
        {"array_get_ref", Invoke("array_set", {Invoke("array_get", {Global("nest"), Num(0), Num(1)}), Shrinker(2), Num(5)})},
        // The asset kind's valueOf empties the tag array (whose texts the look-up would read).
        {"tags", SetGlobal("found", Invoke("tag_get_asset_ids", {Global("tags"), Shrinker(3)})) + Global("found")},
    };
    std::string create = SetGlobal("nest", Array({Invoke("array_create", {Num(4), Num(0)})})) +
                         SetGlobal("keep", Struct({{"n", Num(1)}})) +
                         Drop(Invoke("asset_add_tags", {Str("o_game"), Str("known")})) +  // tags are looked up
                         SetGlobal("tags", Array({Invoke("string_repeat", {Str("t"), Num(3)}),
                                                  Invoke("string_repeat", {Str("u"), Num(3)})}));
    for (const Case& c : cases)
        create += (std::string(c.tag).rfind("weak", 0) == 0 ? weak : numbers) + SetGlobal("argc", Num(-1)) + TryShowMessage(c.tag, Drop(c.call)) + Show(Str(c.tag)) +
                  Show(Global("argc"));
    create += Show(Invoke("array_length", {Global("found")})) + Show(Str("end"));
    kit::Package game = GameWithScripts(create, {});
    const std::pair<std::string, std::string> scripts[] = {
        // scr_shrink: array_resize(global.a, 1); return 40
        {"scr_shrink", Drop(Invoke("array_resize", {Global("a"), Num(1)})) + Num(40) + "ret.v\n"},
        // scr_count: global.argc = argument_count (it declares none: the count is what was passed)
        {"scr_count", SetGlobal("argc", "push.v builtin.argument_count\n") + Num(0) + "ret.v\n"},
        // scr_unnest: array_resize(global.nest, 0) (frees the storage the element reference points
        // into); return 1
        {"scr_unnest", Drop(Invoke("array_resize", {Global("nest"), Num(0)})) + Num(1) + "ret.v\n"},
        // scr_untag: array_resize(global.tags, 0); return 1 (sprites)
        {"scr_untag", Drop(Invoke("array_resize", {Global("tags"), Num(0)})) + Num(1) + "ret.v\n"},
    };
    for (const auto& [name, source] : scripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 0)});
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(run.Has("end")) << run.output;
    // An offset past what is left is refused; the element reference whose array was emptied is
    // no array any more.
    EXPECT_TRUE(run.Has("caught execute_offset")) << run.output;
    EXPECT_TRUE(run.Has("caught array_get_ref")) << run.output;
    // No tags were left to look for.
    EXPECT_TRUE(LinesInOrder(run, {"tags", "-1", "0", "end"})) << run.output;
    // The calls that pass elements passed at most the one that is left.
    for (const char* tag : {"execute_ext", "method_call", "method_offset"}) {
        const double argc = run.NumberOnLineAfter(tag);
        EXPECT_GE(argc, 0.0) << tag << "\n" << run.output;
        EXPECT_LE(argc, 1.0) << tag << "\n" << run.output;
    }
}

TEST(ScriptFreesAtOnceGame, TheTextArenaGivesBackAHeavyFramesTextAtItsEnd) {
    // The first step converts a 100-number array to text 20,000 times (about 24 MB of text); the
    // next step finds that memory given back, not kept as the arena's block for the rest of the run.
    constexpr int kConversions = 20000;
    const std::string heavy =
        SetGlobal("before", MemoryInUse()) + SetGlobal("i", Num(0)) + "loop:\n" + Global("i") + Num(kConversions) +
        "cmp.v.v lt\nbf done\n" + Drop(Invoke("string_length", {Global("a")})) +
        SetGlobal("i", Global("i") + Num(1) + "add.v.v\n") + "b loop\ndone:\n" +
        Show(Str("during")) + Show(MemoryInUse() + Global("before") + "sub.v.v\n");
    const std::string step = Global("steps") + Num(0) + "cmp.v.v eq\nbf later\n" + heavy +
                             SetGlobal("steps", Num(1)) + "b out\nlater:\n" + Show(Str("after")) +
                             Show(MemoryInUse() + Global("before") + "sub.v.v\n") + Show(Str("end")) + EndGame(0) +
                             "out:\nexit.i";
    kit::Package game = kit::SingleRoomGame(
        SetGlobal("steps", Num(0)) + SetGlobal("a", Invoke("array_create", {Num(100), Num(123456.789)})) + "exit.i", step);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    ASSERT_TRUE(run.Has("end")) << run.output;
    const double during = run.NumberOnLineAfter("during");
    const double after = run.NumberOnLineAfter("after");
    EXPECT_GT(during, 16.0 * 1024 * 1024) << run.output;  // the text was made in the arena
    EXPECT_LT(after, 2.0 * 1024 * 1024) << run.output;
}

}  // namespace

}  // namespace ScriptFreesAtOnce_game
