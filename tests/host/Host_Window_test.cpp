// vantle in a window, on a virtual X server (xvfb-run): the demo ends with its code and the same
// screenshot as headless, a quit asked of the process ends it through the terminate call with
// status 0, and --no-window keeps it headless though a window system is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace Host_Window_test {

namespace {

// Runs the built vantle program as a child process on a virtual display and judges it by its exit
// status, its output and the files it writes. The tests start with REQUIRE_XVFB, which skips them
// where this check finds no xvfb-run. UnderX then wraps a shell command, gathers what it prints in
// a file of a fresh folder and hands back status and text as an XRun. Games come either from the
// demo folder beside the test program or from packages built in the test and written to
// games/game.ios in a bundle folder.
bool HaveXvfb() { return std::system("command -v xvfb-run >/dev/null 2>&1") == 0; }

// Finds the demo from the running test program's own path, so the working directory does not
// matter; the answer is empty when that path cannot be read.
std::string Demo() {
    char self[PATH_MAX];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path() / "examples" / "demo").string();
}

// A file that cannot be opened reads as empty rather than as an error, so a caller that compares
// two files must also check that there is something in them.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A status of -1 means that the command did not exit by itself, for example because a signal ended
// it.
struct XRun {
    int status = -1;
    std::string output;
};

// Runs a shell command line under xvfb-run; stdout and stderr both land in output.
XRun UnderX(const std::string& command) {
    const std::string dir = games::FreshDir("window");
    const std::string out = dir + "/out.txt";
    // The command sits between single quotes and so must not contain one. In return, $ and double
    // quotes reach the inner shell untouched, and $DISPLAY is expanded where the virtual server
    // has set it. The redirection is outside the quotes, so messages of xvfb-run itself are
    // captured too.
    const std::string line = games::XvfbRun() + "sh -c '" + command + "' > " + out + " 2>&1";
    const int raw = std::system(line.c_str());
    XRun run;
    // system returns a wait status, not the exit code: a program that exits with 7 has to be
    // unpacked before it compares equal to 7.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = Slurp(out);
    return run;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on.
#define REQUIRE_XVFB()                                                                              \
    if (!HaveXvfb()) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it): no window test"

TEST(HostWindowTest, TheDemoInAWindowEndsWithItsCodeAndTheHeadlessScreenshot) {
    REQUIRE_XVFB();
    const std::string dir = games::FreshDir("window-shot");
    const std::string windowShot = dir + "/window.png", headlessShot = dir + "/headless.png";
    const XRun window = UnderX(std::string(games::VantleBinary()) + " --fast --screenshot " + windowShot + " " + Demo());
    EXPECT_EQ(window.status, 7) << window.output;
    EXPECT_NE(window.output.find("Window: 1024x768 at"), std::string::npos) << window.output;
    EXPECT_NE(window.output.find("###game_end###7"), std::string::npos);
    // Runs directly, not through UnderX, and discards the output: only the exit status and the
    // screenshot matter here.
    const std::string headless = std::string(games::VantleBinary()) + " --no-window --fast --screenshot " + headlessShot + " " +
                                 Demo() + " > /dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(headless.c_str())), 7);
    const std::string a = Slurp(windowShot), b = Slurp(headlessShot);
    // Two missing screenshots would both read as empty and compare equal below.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << "the window shows a copy of the display: the game drew the same";
}

TEST(HostWindowTest, AQuitAskedOfTheProcessTerminatesTheApplicationWithZero) {
    REQUIRE_XVFB();
    // The code given to the game prints and never ends it, so the run lasts until the signal
    // arrives.
    kit::Package game = games::SingleRoomGame("exit.i", games::Print("tick") + "exit.i");
    const std::string bundle = games::FreshDir("window-quit");
    std::filesystem::create_directories(bundle + "/games");
    game.WriteFile(bundle + "/games/game.ios");
    // SIGTERM reaches SDL as a quit event, as closing the window does.
    const std::string log = bundle + "/vantle.txt";
    // Starts vantle in the background and waits for a line beginning with "tick", looking up to
    // 300 times at 0.1 s, about 30 s, so that the signal meets a running game. The status of wait
    // is kept in s because cat would replace $?; the log is printed so that it ends up in
    // run.output.
    const XRun run = UnderX(std::string(games::VantleBinary()) + " " + bundle + " > " + log + " 2>&1 & p=$!; " +
                           "for i in $(seq 300); do sleep 0.1; grep -q ^tick " + log + " && break; done; " +
                           "kill -TERM $p; wait $p; s=$?; cat " + log + "; exit $s");
    // Had the signal itself killed the process, wait would report 128 + 15 = 143.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("appWillTerminate!"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Window: "), std::string::npos) << run.output;
}

TEST(HostWindowTest, NoWindowRunsHeadlessWhereAWindowSystemIsThere) {
    REQUIRE_XVFB();
    // With no display, test fails and vantle never starts, so a status of 7 also proves that a
    // window system was there to be ignored.
    const XRun run = UnderX(std::string("test -n \"$DISPLAY\" && ") + games::VantleBinary() + " --no-window --fast " + Demo());
    EXPECT_EQ(run.status, 7) << run.output;
    EXPECT_EQ(run.output.find("Window: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("###game_end###7"), std::string::npos);
}

// In a window the host's SDL events are the input: a script of mouse, finger, key and text events
// pushed into SDL's queue (the test hook) reaches the game's events, keyboard_string and the
// device built-ins.
TEST(HostWindowTest, PushedMouseFingerAndKeyEventsReachTheGame) {
    REQUIRE_XVFB();
    using namespace gamecode;
    // Builds game code that prints the text followed by the value turned into a string.
    auto say = [](const std::string& text, const std::string& value) {
        return Show(Add(Str(text), Call("string", {value})));
    };
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef in{.name = "o_in"};
    // Each row is an event's kind, its number within the kind and its code. Kinds 9 and 10 are a
    // key's press and release, numbered by key code (65 is A, 13 is Return); kind 6 is the mouse,
    // with 53 for left pressed and 56 for left released; kind 3 is the step.
    in.events = {
        {9, 65, p.AddCode("in_p65", say("press A ", "push.v builtin.keyboard_string\n") + "exit.i")},
        {10, 65, p.AddCode("in_r65", say("release A ", "push.v builtin.keyboard_string\n") + "exit.i")},
        {9, 13, p.AddCode("in_p13", say("press Return ", "push.v builtin.keyboard_string\n") + "exit.i")},
        {6, 53, p.AddCode("in_m53", say("left pressed at ", Call("device_mouse_raw_x", {Num(0)})) + "exit.i")},
        {6, 56, p.AddCode("in_m56", say("left released at ", Call("device_mouse_raw_y", {Num(0)})) + "exit.i")},
        {3, 0, p.AddCode("in_step",
                         "push.v builtin.keyboard_string\npush.s \"ab\"\nconv.s.v\ncmp.v.v eq\nbf go\n" +
                             Call("device_mouse_check_button", {Num(1), Num(1)}) + "push.d 1\ncmp.d.v eq\nbf go\n" +
                             say("finger on device 1 at ", Call("device_mouse_raw_x", {Num(1)})) + games::EndGame(5) +
                             "go:\nexit.i")},
    };
    games::OneInstanceRoom(p, in, "r_in");
    const std::string bundle = games::FreshDir("window-input");
    std::filesystem::create_directories(bundle + "/games");
    p.WriteFile(bundle + "/games/game.ios");
    // The release reports the last position moved to: a touch's end moves nothing.
    std::ofstream(bundle + "/events.txt") << "2 key down A\n2 text a\n3 key up A\n"
                                             "4 mouse down 30 40\n5 mouse move 31 41\n6 mouse up 32 42\n"
                                             "30 key down B\n30 text b\n31 key down Return\n"
                                             "31 mouse down 10 10\n31 finger down 5 100 90\n";
    // The assignment stands inside the quoted command, so it reaches vantle through the inner
    // shell. The frame limit ends the run even if the awaited input never arrives.
    const XRun run = UnderX("VANTLE_INPUT_SCRIPT=" + bundle + "/events.txt " + std::string(games::VantleBinary()) +
                           " --fast --frames 600 --display 320x240 " + bundle);
    // Only the step event ends the game with 5, and it does so once keyboard_string is "ab" and
    // device 1 is down: the typed text and the finger must both have arrived.
    EXPECT_EQ(run.status, 5) << run.output;
    EXPECT_NE(run.output.find("Window: 320x240"), std::string::npos) << run.output;
    // The release reports y 41, from the move to 31 41, and not the 42 given with the button's
    // release. Finger 5 appears as device 1 because the mouse, pressed just before it, is device
    // 0. The line ends are part of the search, so "at 30" cannot match "at 300".
    for (const char* line : {"press A a\n", "release A a\n", "left pressed at 30\n", "left released at 41\n",
                             "press Return ab\n", "finger on device 1 at 100\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
}

}  // namespace

}  // namespace Host_Window_test

#undef REQUIRE_XVFB
