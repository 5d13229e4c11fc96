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

#include "games/GameRun.h"

namespace {

bool HaveXvfb() { return std::system("command -v xvfb-run >/dev/null 2>&1") == 0; }

std::string Demo() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path() / "examples" / "demo").string();
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct XRun {
    int status = -1;
    std::string output;
};

// Runs a shell command line under xvfb-run; stdout and stderr both land in output.
XRun UnderX(const std::string& command) {
    const std::string dir = games::FreshDir("window");
    const std::string out = dir + "/out.txt";
    const std::string line = "xvfb-run -a sh -c '" + command + "' > " + out + " 2>&1";
    const int raw = std::system(line.c_str());
    XRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = Slurp(out);
    return run;
}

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
    const std::string headless = std::string(games::VantleBinary()) + " --no-window --fast --screenshot " + headlessShot + " " +
                                 Demo() + " > /dev/null 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(headless.c_str())), 7);
    const std::string a = Slurp(windowShot), b = Slurp(headlessShot);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b) << "the window shows a copy of the display: the game drew the same";
}

TEST(HostWindowTest, AQuitAskedOfTheProcessTerminatesTheApplicationWithZero) {
    REQUIRE_XVFB();
    kit::Package game = games::SingleRoomGame("exit.i", games::Print("tick") + "exit.i");
    const std::string bundle = games::FreshDir("window-quit");
    std::filesystem::create_directories(bundle + "/games");
    game.WriteFile(bundle + "/games/game.ios");
    // SIGTERM reaches SDL as a quit event, as closing the window does.
    const std::string log = bundle + "/vantle.txt";
    const XRun run = UnderX(std::string(games::VantleBinary()) + " " + bundle + " > " + log + " 2>&1 & p=$!; " +
                           "for i in $(seq 300); do sleep 0.1; grep -q ^tick " + log + " && break; done; " +
                           "kill -TERM $p; wait $p; s=$?; cat " + log + "; exit $s");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("appWillTerminate!"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Window: "), std::string::npos) << run.output;
}

TEST(HostWindowTest, NoWindowRunsHeadlessWhereAWindowSystemIsThere) {
    REQUIRE_XVFB();
    const XRun run = UnderX(std::string("test -n \"$DISPLAY\" && ") + games::VantleBinary() + " --no-window --fast " + Demo());
    EXPECT_EQ(run.status, 7) << run.output;
    EXPECT_EQ(run.output.find("Window: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("###game_end###7"), std::string::npos);
}

}  // namespace
