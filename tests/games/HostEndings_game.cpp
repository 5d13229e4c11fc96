// The ways a user ends a run, and the files it leaves: a closed standard output ends nothing, a
// signal while the game waits for a debugger ends it through the terminate call, a second signal
// ends it at once with every file it leaves well-formed, and an output file that cannot be written
// is said on standard error and ends the run with status 1. What is checked is what the user gets:
// the exit status the shell sees and the files on disk.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/LoopbackPort.h"
#include "kit/PackageWriter.h"
#include "kit/TextureWriter.h"

namespace HostEndings_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A game that prints "running" at its first step and then runs until something ends it.
kit::Package EndlessGame() {
    return games::SingleRoomGame(SetSelf("shown", Num(0)) + "exit.i",
                                 IfEq(Self("shown"), Num(0), Show(Str("running")) + SetSelf("shown", Num(1))) + "exit.i");
}

// Step code that runs `code` at the instance's step number `step` (self.n counts them; the create
// event sets it to 0).
std::string Counted(int step, const std::string& code) {
    return SetSelf("n", Add(Self("n"), Num(1))) + IfEq(Self("n"), Num(step), code);
}

std::string WriteBundle(kit::Package& game, const std::string& dir) {
    const std::string bundle = dir + "/bundle";
    fs::create_directories(bundle + "/games");
    game.WriteFile(bundle + "/games/game.ios");
    return bundle;
}

// Runs a shell script; the status it exits with.
int Shell(const std::string& dir, const std::string& script) {
    std::ofstream(dir + "/run.sh") << script;
    const int raw = std::system(("sh " + dir + "/run.sh").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A WAV file is whole when its RIFF and data sizes agree with its length.
bool WellFormedWav(const std::string& path) {
    const std::string bytes = Slurp(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    auto le32 = [&bytes](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
               uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const uint32_t data = le32(40);
    return le32(4) + 8 >= bytes.size() - 1 && 44 + uint64_t(data) <= bytes.size();
}

TEST(HostEndingsGame, AClosedStandardOutputEndsNothing) {
    // The reader of the program's output goes after the first line: the program's later writes find
    // no reader. It runs on to game_end and writes its screenshot and WAV file.
    const std::string dir = games::FreshDir("closed-stdout");
    kit::Package game = games::SingleRoomGame(Show(Str("first")) + SetSelf("n", Num(0)) + "exit.i",
                                              Show(Str("again")) + Counted(30, games::EndGame(7)) + "exit.i");
    const std::string bundle = WriteBundle(game, dir);
    const int status = Shell(dir, "{ " + std::string(games::VantleBinary()) + " --fast --no-window --frames 600 --save " + dir +
                                      "/save --screenshot " + dir + "/shot.png --audio wav:" + dir + "/run.wav " + bundle +
                                      " 2>" + dir + "/err.txt; echo $? >" + dir + "/status; } | head -n 1 >/dev/null\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slurp(dir + "/status"), "7\n") << Slurp(dir + "/err.txt");
    EXPECT_TRUE(kit::ReadPngFile(dir + "/shot.png").ok);
    EXPECT_TRUE(WellFormedWav(dir + "/run.wav"));
}

TEST(HostEndingsGame, ClosedStandardStreamsTakeNoOutputFile) {
    // Started with standard output and error closed, the run's files must not take their numbers:
    // the recording holds whole records only, none of the console's text.
    const std::string dir = games::FreshDir("closed-streams");
    kit::Package game = games::SingleRoomGame(SetSelf("n", Num(0)) + "exit.i", Show(Str("step")) + Counted(30, games::EndGame(7)) + "exit.i");
    const std::string bundle = WriteBundle(game, dir);
    const int status = Shell(dir, std::string(games::VantleBinary()) + " --fast --no-window --frames 600 --save " + dir +
                                      "/save --record " + dir + "/input.rec " + bundle + " >&- 2>&-\necho $? >" + dir + "/status\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slurp(dir + "/status"), "7\n");
    const std::string record = Slurp(dir + "/input.rec");
    EXPECT_GT(record.size(), 0u);
    EXPECT_EQ(record.size() % 5146, 0u) << "the recording holds text that is not a frame's record";
    EXPECT_EQ(record.find("step"), std::string::npos);
}

TEST(HostEndingsGame, GameEndCodesOutsideAByteNeverReadAsSuccess) {
    const struct {
        std::string code;
        int status;
    } cases[] = {{Num(7), 7}, {Num(255), 255}, {Num(256), 255}, {Num(-1), 255}, {Num(4294967296.0), 255},
                 {Num(4294967297.0), 255}, {Call("real", {Str("nan")}), 255}, {Num(1e20), 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        kit::Package game = games::SingleRoomGame(c.code + "call.i game_end, 1\npopz.v\nexit.i");
        const games::GameResult run = games::RunGame(game);
        EXPECT_TRUE(games::ExitedWith(run, c.status)) << run.output << run.errors;
    }
}

TEST(HostEndingsGame, ASignalEndsTheWaitForADebugger) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        kit::Package game = EndlessGame();
        game.gen8.debugDisabled = 0;
        game.gen8.debuggerPort = uint32_t(kit::FreePort());
        const std::string dir = games::FreshDir("debugger-wait");
        games::RunOptions options;
        options.frames = -1;
        options.timeoutSeconds = 60;
        options.extraArgs = {"--debugger", "--audio", "wav:" + dir + "/run.wav"};
        options.signalToSend = signal;
        options.signalAfterLine = "Waiting for debugger to connect...";
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_EQ(run.signal, 0) << run.errors;
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(run.Has("appWillTerminate!")) << run.output;
        EXPECT_TRUE(WellFormedWav(dir + "/run.wav"));
    }
}

TEST(HostEndingsGame, ASecondSignalEndsTheRunAtOnceLeavingWholeFiles) {
    // A game stuck inside a frame never reaches the terminate call the first signal (SIGTERM) asks
    // for; the second (SIGHUP: a shell's background job ignores SIGINT) ends the process as SIGHUP
    // does. Its WAV file is absent, not cut short.
    const std::string dir = games::FreshDir("second-signal");
    kit::Package game = games::SingleRoomGame("exit.i", Show(Str("running")) + "stuck:\nb stuck\nexit.i");
    const std::string bundle = WriteBundle(game, dir);
    const int status = Shell(
        dir, std::string(games::VantleBinary()) + " --no-window --save " + dir + "/save --audio wav:" + dir + "/run.wav " +
                 bundle + " >" + dir + "/out.txt 2>&1 & game=$!\n"
                 "for i in $(seq 300); do grep -q '^running$' " + dir + "/out.txt && break; sleep 0.1; done\n"
                 "kill -TERM $game; sleep 0.5; kill -HUP $game 2>/dev/null\n"
                 "wait $game; echo $? >" + dir + "/status\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slurp(dir + "/status"), std::to_string(128 + SIGHUP) + "\n") << Slurp(dir + "/out.txt");
    if (fs::exists(dir + "/run.wav")) {
        EXPECT_TRUE(WellFormedWav(dir + "/run.wav"));
    }
}

TEST(HostEndingsGame, AnOutputFileThatCannotBeWrittenIsSaidAndFailsTheRun) {
    // Each failure is one line on stderr, the game runs to its end, and the status is 1.
    const struct {
        const char* name;
        const char* option;  // the option, its file and what follows
        const char* after;
        const char* said;
    } cases[] = {
        {"record", "--record", "", "vantle: the input record could not be written to"},
        {"profile", "--profiledump", " 0", "vantle: the profile could not be written to"},
        {"audio", "--audio wav:", "", "vantle: the audio could not be written to"},
        {"screenshot", "--screenshot", "", "vantle: the screenshot could not be written to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = games::FreshDir("full-disk");
        kit::Package game = games::SingleRoomGame(SetSelf("n", Num(0)) + "exit.i", Counted(20, games::EndGame(0)) + "exit.i");
        game.gen8.debugDisabled = 0;  // a game built without its debug data keeps no profile
        const std::string bundle = WriteBundle(game, dir);
        // No file of this run may hold a byte (a full disk); the signal such a write raises is
        // ignored, so the write fails as on a full disk.
        // The program's output goes through a pipe, which the limit does not touch.
        Shell(dir, "( ulimit -f 0; trap '' XFSZ; " + std::string(games::VantleBinary()) + " --fast --no-window --frames 100 --save " +
                       dir + "/save " + c.option + (std::string(c.option).back() == ':' ? "" : " ") + dir + "/out.file" + c.after + " " + bundle + " 2>&1; echo \"status=$?\" ) | cat >" +
                       dir + "/out.txt\n");
        const std::string output = Slurp(dir + "/out.txt");
        EXPECT_NE(output.find("status=1\n"), std::string::npos) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_NE(output.find("###game_end###0"), std::string::npos) << output;
    }
}

}  // namespace

}  // namespace HostEndings_game
