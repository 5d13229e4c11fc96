// The profile dump against hostile runs: a dump file that cannot be opened, a seconds argument that
// is not a number, and a game whose step catches a script's throw every frame (the thrower's section
// must close with it, or the work after the catch is charged to the thrower).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace ProfilerDump_game {

namespace {

using namespace games;

// Each step: try { scr_throw() } catch (e) {...}; scr_work() (a 50,000-turn loop); the game ends
// after 10 steps.
kit::Package CatchingGame() {
    const std::string step = WithLabelOffsets(TryShowMessage("a", Drop(CallScript(0)))) + Drop(CallScript(1)) +
                             "push.v global.steps\npush.d 1\nadd.d.v\npop.v.v global.steps\n"
                             "push.v global.steps\npush.d 10\ncmp.d.v lt\nbt going\n" +
                             EndGame(0) + "going:\nexit.i";
    kit::Package game = kit::SingleRoomGame("push.d 0\nconv.d.v\npop.v.v global.steps\nexit.i", step);
    game.gen8.debugDisabled = 0;
    for (auto& code : game.code) code.locals = 1;
    game.scripts.push_back(
        {"scr_throw", game.AddCode("vsl_Script_scr_throw", Num(7) + "call.i @@throw@@, 1\npopz.v\n" + Num(0) + "ret.v\n", 0, 0)});
    game.scripts.push_back({"scr_work", game.AddCode("vsl_Script_scr_work",
                                                     Num(0) + "pop.v.v local.i\ntop:\npushloc.v local.i\npush.d 50000\n"
                                                              "cmp.d.v lt\nbf out\npushloc.v local.i\npush.d 1\nadd.d.v\n"
                                                              "pop.v.v local.i\nb top\nout:\n" + Num(1) + "ret.v\n",
                                                     1, 0)});
    return game;
}

kit::Package EndsAtOnce() {
    kit::Package game = kit::SingleRoomGame("exit.i", EndGame(0) + "exit.i");
    game.gen8.debugDisabled = 0;
    return game;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// A section's milliseconds per frame from its dump line (-1 when it has none).
double MsPerFrame(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& l : lines) {
        if (l.size() > 50 && l.compare(0, name.size(), name) == 0 && l[name.size()] == ' ') {
            std::istringstream figures(l.substr(50));
            double perFrame = -1;
            figures >> perFrame;
            return perFrame;
        }
    }
    return -1;
}

}  // namespace

// A dump file in a folder that does not exist: the failure is logged, the game runs and ends as
// without the option.
TEST(ProfilerDumpGame, AnUnopenableDumpFileIsRefusedBeforeTheGameStarts) {
    kit::Package game = EndsAtOnce();
    RunOptions options;
    const std::string path = FreshDir("profile") + "/no/such/folder/profile.txt";
    options.extraArgs = {"--profiledump", path, "0"};
    const GameResult run = RunGame(game, options);
    EXPECT_TRUE(ExitedWith(run, 1)) << run.output << run.errors;
    EXPECT_NE(run.errors.find("--profiledump " + path + " cannot be used"), std::string::npos) << run.errors;
    EXPECT_EQ(run.output, "");
}

// Seconds that are not a whole number from 0 to a day are refused in one line naming them.
TEST(ProfilerDumpGame, SecondsOutsideTheRangeAreRefused) {
    for (const char* seconds : {"-1", "nan", "1e3", "86401", "99999999999999999999999", "0x10"}) {
        SCOPED_TRACE(seconds);
        kit::Package game = EndsAtOnce();
    RunOptions options;
        options.extraArgs = {"--profiledump", FreshDir("profile") + "/p.txt", seconds};
        EXPECT_EQ(RunGame(game, options).exitCode, 2);
    }
}

// An empty seconds argument is refused too (strtol reads nothing and stops at the terminator).
TEST(ProfilerDumpGame, EmptySecondsAreRefused) {
    kit::Package game = EndsAtOnce();
    RunOptions options;
    options.extraArgs = {"--profiledump", FreshDir("profile") + "/p.txt", ""};
    EXPECT_EQ(RunGame(game, options).exitCode, 2);
}

// The throw unwinds scr_throw's frame while the @@throw@@ built-in's section is on top of the
// profiler's stack; scr_work, called after the catch, must not be timed inside scr_throw's section.
TEST(ProfilerDumpGame, ACaughtThrowDoesNotChargeTheWorkAfterItToTheThrower) {
    const std::string dump = FreshDir("profile") + "/profile.txt";
    kit::Package game = CatchingGame();
    RunOptions options;
    options.extraArgs = {"--profiledump", dump, "0"};
    const GameResult run = RunGame(game, options);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("caught a")) << run.output;
    const std::vector<std::string> lines = ReadLines(dump);
    const double work = MsPerFrame(lines, "vsl_Script_scr_work");
    const double thrower = MsPerFrame(lines, "vsl_Script_scr_throw");
    ASSERT_GT(work, 0.0);
    ASSERT_GE(thrower, 0.0);
    // A throw and its unwinding take a small part of a 50,000-turn loop.
    EXPECT_LT(thrower, work / 2);
}

// Disabled: a measurement, not a check. One step recursing 60,000 deep, run plain and profiled (with
// the profiler's stack grown ten entries at a time the sanitizer build's profiled run passed 120 s).
TEST(ProfilerDumpGame, DISABLED_DeepRecursionProfiledAgainstPlain) {
    const std::string step = Drop(Num(60000) + CallScript(0, 1)) + EndGame(0) + "exit.i";
    kit::Package game = kit::SingleRoomGame("exit.i", step);
    game.gen8.debugDisabled = 0;
    game.scripts.push_back({"scr_rec", game.AddCode("vsl_Script_scr_rec",
                                                    "push.v arg.#0\n" + Num(0) + "cmp.v.v eq\nbf deeper\n" + Num(0) +
                                                        "ret.v\ndeeper:\npush.v arg.#0\n" + Num(1) + "sub.v.v\n" +
                                                        CallScript(0, 1) + Num(1) + "add.v.v\nret.v\n",
                                                    0, 1)});
    for (bool profiled : {false, true}) {
        RunOptions options;
        if (profiled) options.extraArgs = {"--profiledump", FreshDir("profile") + "/p.txt", "0"};
        const auto t0 = std::chrono::steady_clock::now();
        const GameResult run = RunGame(game, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        std::printf("%s: %.2f s\n", profiled ? "profiled" : "plain", seconds);
    }
}

}  // namespace ProfilerDump_game
