// The profile dump of a running game: `vantle --profiledump FILE SECONDS` profiles every frame and
// writes the header, the frame figures and one line per section (merged over the call tree) at the
// interval and at the game's end; a package that disables debugging is not profiled.
#include <fstream>
#include <sstream>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Profiler_game {

namespace {

using namespace games;

// Each step calls scr_work twice directly and once through a built-in's callback path (script_execute),
// and abs once; the game ends after 20 steps.
kit::Package WorkingGame(bool debugDisabled) {
    const std::string step = Drop(CallScript(0)) + Drop(CallScript(0)) +
                             Drop(Invoke("script_execute", {ScriptIndex(0)})) + Drop(Invoke("abs", {Num(-2)})) +
                             "push.v global.steps\npush.d 1\nadd.d.v\npop.v.v global.steps\n"
                             "push.v global.steps\npush.d 20\ncmp.d.v lt\nbt going\n" +
                             EndGame(0) + "going:\nexit.i";
    kit::Package game = kit::SingleRoomGame("push.d 0\nconv.d.v\npop.v.v global.steps\nexit.i", step);
    game.gen8.debugDisabled = debugDisabled ? 1 : 0;
    game.scripts.push_back({"scr_work", game.AddCode("vsl_Script_scr_work", Num(1) + "ret.v\n", 0, 0)});
    return game;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The dump line of a section: its name padded to 50, then the three figures.
const std::string* Row(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& l : lines)
        if (l.size() > 50 && l.compare(0, name.size(), name) == 0 && l[name.size()] == ' ') return &l;
    return nullptr;
}

TEST(ProfilerGame, DumpAtTheEndHoldsTheHeaderAndTheSections) {
    kit::Package game = WorkingGame(false);
    const std::string dump = FreshDir("profile") + "/profile.txt";
    RunOptions options;
    options.extraArgs = {"--profiledump", dump, "1"};
    const GameResult run = RunGame(game, options);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("Dumping profile data to " + dump));
    const std::vector<std::string> lines = ReadLines(dump);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], run.bundleDir + "/games/game.ios (iOS)");
    EXPECT_EQ(lines[1], "");
    // The first profiled frame runs the room's start; then 20 steps, the last ending the game.
    EXPECT_EQ(lines[2].substr(0, 31), "Frame Count:                   ");
    EXPECT_GE(std::stoi(lines[2].substr(31)), 19);
    EXPECT_EQ(lines[3].substr(0, 31), "Frame total ms:                ");
    EXPECT_EQ(lines[4].substr(0, 31), "Average frame time(ms):        ");
    EXPECT_EQ(lines[5].substr(0, 31), "Average step time(ms):         ");
    EXPECT_EQ(lines[6], "");
    char header[128];
    snprintf(header, sizeof header, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    EXPECT_EQ(lines[7], header);
    // (--fast runs without the frame wait, so there is no [RoomSpeedSync] section.)
    for (const char* name : {"[DoAStep]", "vsl_Object_o_game_Step_0", "vsl_Script_scr_work",
                             "script_execute", "abs"})
        EXPECT_NE(Row(lines, name), nullptr) << name;
    // The script under the step event and under script_execute is one line: three calls a step.
    const std::string* work = Row(lines, "vsl_Script_scr_work");
    ASSERT_NE(work, nullptr);
    std::istringstream figures(work->substr(50));
    double perFrame = 0, perCall = 0, callsPerFrame = 0;
    figures >> perFrame >> perCall >> callsPerFrame;
    EXPECT_GT(callsPerFrame, 2.5);
    EXPECT_LE(callsPerFrame, 3.0);
    int scripts = 0;
    for (const std::string& l : lines) scripts += l.rfind("vsl_Script_scr_work ", 0) == 0;
    EXPECT_EQ(scripts, 1);
}

TEST(ProfilerGame, APackageThatDisablesDebuggingIsNotProfiled) {
    kit::Package game = WorkingGame(true);
    const std::string dump = FreshDir("profile") + "/profile.txt";
    RunOptions options;
    options.extraArgs = {"--profiledump", dump, "1"};
    const GameResult run = RunGame(game, options);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(std::ifstream(dump).good());
}

TEST(ProfilerGame, TheDumpOptionNeedsAFileAndSeconds) {
    kit::Package game = WorkingGame(false);
    RunOptions options;
    options.extraArgs = {"--profiledump", "x.txt", "soon"};
    EXPECT_EQ(RunGame(game, options).exitCode, 2);
}

}  // namespace

}  // namespace Profiler_game
