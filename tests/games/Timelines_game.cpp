// Time lines as games use them: a package time line an instance plays, the time line built-ins on
// package and script-made time lines, script moments, a moment that clears its own time line while
// it runs, and "TMLN" chunks the loader must refuse.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "kit/TimeLineWriter.h"

namespace Timelines_game {

namespace {

using namespace gamecode;

// global.steps counts the steps; the game ends in step `last`.
std::string CountSteps(int last) {
    // The count goes up before the comparison, and "bt going" skips the ending while the count is
    // below `last`. With last = 13, steps 1 to 12 branch past EndGame and step 13 falls through
    // into it.
    return SetGlobal("steps", Add(Global("steps"), Num(1))) + Global("steps") + "push.i " + std::to_string(last) +
           "\ncmp.i.v lt\nbt going\n" + games::EndGame(0) + "going:\nexit.i";
}

// `index` is code text that pushes a value, so a caller can pass Num(0) or Global("t"); in the
// second case global.t must be set earlier in the same event. The counter is reset here so that a
// moment can read it before the first step event has counted. No exit is appended: callers add
// "exit.i" themselves.
std::string StartTimeLine(const std::string& index) {
    return SetGlobal("steps", Num(0)) + SetSelf("timeline_index", index) + SetSelf("timeline_running", Num(1));
}

// The count is read when the moment runs, not when this text is built. It goes through string()
// first so that the addition joins two strings.
std::string ShowAtStep(const std::string& text) { return Show(Add(Str(text + " at "), Call("string", {Global("steps")}))); }

// A moment runs before the step event raises the count, so moment 0 reports 0 and moment 5 reports
// 5. Ending at 13 leaves room for the moment at 10.
TEST(TimelinesGame, APackageTimeLinePlaysItsMomentsAtTheirSteps) {
    kit::Package game = kit::SingleRoomGame(StartTimeLine(Num(0)) + "exit.i", CountSteps(13));
    std::vector<kit::TimeLineMomentDef> moments;
    for (int t : {0, 5, 10})
        moments.push_back({t, game.AddCode("vsl_Timeline_tl_main_" + std::to_string(t),
                                           ShowAtStep("moment " + std::to_string(t)) + "exit.i")});
    // The code entries have to be added first, because each moment refers to its code by the index
    // AddCode returned.
    kit::AddTimeLines(game, {{.name = "tl_main", .moments = moments}});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"moment 0 at 0", "moment 5 at 5", "moment 10 at 10"})) << run.output;
    EXPECT_FALSE(run.OutputContains("not yet available")) << run.output;
}

TEST(TimelinesGame, BuiltinsReadAndEditPackageAndScriptMadeTimeLines) {
    std::string create;
    // Each call appends to the create event, so the values are printed in the order written here
    // and the expected list below follows that order.
    auto show = [&create](const std::string& value) { create += ShowString(value); };
    show(Call("timeline_exists", {Num(0)}));
    show(Call("timeline_exists", {Num(3)}));
    show(Call("timeline_get_name", {Num(1)}));
    show(Call("timeline_size", {Num(0)}));
    show(Call("timeline_max_moment", {Num(1)}));
    show(Call("timeline_size", {Num(7)}));
    // The three package time lines hold indices 0 to 2, so the added one gets 3, and its default
    // name carries that number.
    create += SetGlobal("t", Call("timeline_add"));
    show(Global("t"));
    show(Call("timeline_get_name", {Global("t")}));
    show(Call("timeline_max_moment", {Global("t")}));
    create += Do("timeline_moment_add_script", {Global("t"), Num(10), games::ScriptIndex(0)});
    // A second script at step 10 replaces the first instead of adding a moment, so the size
    // printed next is 1.
    create += Do("timeline_moment_add_script", {Global("t"), Num(10), games::Method(games::ScriptIndex(1))});
    show(Call("timeline_size", {Global("t")}));
    for (int step : {30, 20, 40}) create += Do("timeline_moment_add_script", {Global("t"), Num(step), games::ScriptIndex(0)});
    // Clearing a moment does not lower the size: with steps 10, 20, 30 and 40 present, the size is
    // still 4 after this and after clearing step 25, which was never added. The largest moment
    // stays 40.
    create += Do("timeline_moment_clear", {Global("t"), Num(20)});
    create += Do("timeline_moment_clear", {Global("t"), Num(25)});
    show(Call("timeline_size", {Global("t")}));
    show(Call("timeline_max_moment", {Global("t")}));
    show(Call("asset_get_index", {Str("tl_q")}));
    // Deleting index 1 moves the later time lines down by one: tl_r goes from 2 to 1 and the
    // script-made one from 3 to 2. Index 3 then has no name, and looking up tl_q gives -1.
    show(Call("timeline_delete", {Num(1)}));
    show(Call("timeline_get_name", {Num(1)}));
    show(Call("timeline_get_name", {Num(2)}));
    show(Call("timeline_get_name", {Num(3)}));
    show(Call("asset_get_index", {Str("tl_r")}));
    show(Call("asset_get_index", {Str("tl_q")}));
    // Index 3 was valid until the deletion above shifted the list, so this delete must raise a
    // catchable error.
    create += games::TryShowMessage("gone", Do("timeline_delete", {Num(3)}));
    // Index 2 is now the script-made time line with its four moments; a clear, unlike a moment
    // clear, brings its size to 0.
    create += Do("timeline_clear", {Num(2)});
    show(Call("timeline_size", {Num(2)}));
    kit::Package game = games::GameWithScripts(create, {{"scr_a", "exit.i"}, {"scr_b", "exit.i"}});
    // tl_p's one moment has no action list; tl_q has no moments; a gap; tl_r.
    kit::AddTimeLines(game, {{.name = "tl_p", .moments = {{0, -1}}}, {.name = "tl_q"}, {.name = "tl_r"}});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"1", "0", "tl_q", "1", "0", "-1", "3", "__newtimeline3", "0", "1", "4", "40",
                                          "1", "1", "tl_r", "__newtimeline3", "<undefined>", "1", "-1", "caught gone",
                                          "Trying to delete non-existing timeline.", "0"}))
        << run.output;
}

TEST(TimelinesGame, ScriptMomentsRunForTheInstanceAndAReplacedMomentRunsItsNewScript) {
    std::string create = SetGlobal("t", Call("timeline_add"));
    create += Do("timeline_moment_add_script", {Global("t"), Num(2), games::ScriptIndex(0)});
    create += Do("timeline_moment_add_script", {Global("t"), Num(4), games::ScriptIndex(0)});
    // Step 4 already holds script 0. This replaces it with a method made from script 1, so both
    // kinds of callback are covered.
    create += Do("timeline_moment_add_script", {Global("t"), Num(4), games::Method(games::ScriptIndex(1))});
    // Only the instance that plays the time line has this variable, so printing it from a script
    // shows which self the script runs with.
    create += SetSelf("marker", Str("self"));
    create += StartTimeLine(Global("t")) + "exit.i";
    kit::Package game = kit::SingleRoomGame(create, CountSteps(7));
    // The order of this list fixes the script indices used above: scr_a is 0 and scr_b is 1.
    for (const char* name : {"scr_a", "scr_b"})
        game.scripts.push_back(
            {name, game.AddCode(name, Show(Add(Str(std::string(name) + " "), Self("marker"))) + ShowAtStep(name) + "exit.i")});
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"scr_a self", "scr_a at 2", "scr_b self", "scr_b at 4"})) << run.output;
    EXPECT_FALSE(run.OutputContains("scr_a at 4")) << run.output;
}

// The compiled moment that is running is the one the clear frees: it has to keep running.
TEST(TimelinesGame, AMomentThatClearsOrDeletesItsOwnTimeLineFinishes) {
    for (const char* edit : {"timeline_clear", "timeline_delete"}) {
        kit::Package game = kit::SingleRoomGame(StartTimeLine(Num(0)) + "exit.i", CountSteps(5));
        const int code = game.AddCode("vsl_Timeline_tl_self_1",
                                      ShowAtStep("before") + Do(edit, {Self("timeline_index")}) + ShowAtStep("after") +
                                          ShowString(Call("timeline_size", {Num(0)})) + "exit.i");
        // Both moments share one code entry. If the edit had no effect, the moment at step 2 would
        // print "before at 2", which is ruled out below; the game runs until step 5 to give it the
        // chance.
        kit::AddTimeLines(game, {{.name = "tl_self", .moments = {{1, code}, {2, code}}}});
        const games::GameResult run = games::RunGame(game);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << edit << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"before at 1", "after at 1"})) << edit << run.output;
        EXPECT_FALSE(run.OutputContains("before at 2")) << edit << run.output;
    }
}

TEST(TimelinesGame, CorruptTimeLineChunksAreRefusedNamingTheChunk) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const kit::TimeLineChunk&)> corrupt;
    };
    // Writes the value low byte first, so 999 (0x3E7) becomes E7 03 00 00. There is no bounds
    // check: all four bytes must lie inside the buffer.
    auto put = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    // Each case overwrites a single 32-bit field and leaves the rest of the package intact. Values
    // near the top of the range also test the arithmetic of bounds checks: 0xFFFFFFF0 plus 16
    // wraps to 0 in 32 bits. As a signed number 0xFFFFFFFF is -1, while 0x7FFFFFFF is the largest
    // positive count.
    const Case cases[] = {
        {"a table longer than the chunk", [&](auto& b, const auto& c) { put(b, c.chunk, 0x10000000u); }},
        {"a record outside the package", [&](auto& b, const auto& c) { put(b, c.chunk + 4, 0xFFFFFF00u); }},
        {"a name outside the package", [&](auto& b, const auto& c) { put(b, c.records[0], 0xFFFFFF00u); }},
        {"more moments than the package holds", [&](auto& b, const auto& c) { put(b, c.records[0] + 4, 0x7FFFFFFFu); }},
        {"a negative moment count", [&](auto& b, const auto& c) { put(b, c.records[0] + 4, 0xFFFFFFFFu); }},
        {"an action list outside the package", [&](auto& b, const auto& c) { put(b, c.records[0] + 12, 0xFFFFFFF0u); }},
        {"an action record outside the package",
         [&](auto& b, const auto& c) { put(b, c.actionLists[0][0] + 4, 0xFFFFFFF0u); }},
        {"a code index past the code", [&](auto& b, const auto& c) { put(b, c.actionLists[0][0] + 8 + 32, 999u); }},
    };
    for (const Case& c : cases) {
        // The package is built anew for each case so that damage does not add up. The create event
        // prints a line whose absence later shows that the game never started.
        kit::Package game = kit::SingleRoomGame(Show(Str("game began")) + "exit.i");
        const int code = game.AddCode("vsl_Timeline_tl_bad_0", "exit.i");
        auto chunk = kit::AddTimeLines(game, {{.name = "tl_bad", .moments = {{0, code}}}});
        std::vector<uint8_t> bytes = game.Build();
        // The offsets in `chunk` are positions in the built bytes, so they are used only after
        // Build().
        c.corrupt(bytes, *chunk);
        const std::string dir = games::FreshDir("timelines-corrupt");
        std::filesystem::create_directories(dir + "/games");
        // The stream is a temporary: it is closed at the end of this statement, so the file is
        // complete before the game is launched.
        std::ofstream(dir + "/games/game.ios", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const games::GameResult run = games::RunBundle(dir);
        // No signal together with a non-zero exit code means the loader refused the package in an
        // orderly way instead of crashing on it.
        EXPECT_EQ(run.signal, 0) << c.what << run.errors;
        EXPECT_NE(run.exitCode, 0) << c.what << run.output;
        EXPECT_TRUE(run.OutputContains("TMLN")) << c.what << run.output << run.errors;
        EXPECT_FALSE(run.OutputContains("game began")) << c.what << run.output;
    }
}

}  // namespace

}  // namespace Timelines_game
