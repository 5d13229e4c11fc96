// Game-level test harness: writes a kit-built package into a fresh bundle folder, runs the real
// `vantle` program on it (headless, frames back to back) and hands back what it printed and how
// it ended, so a test reads like the game a user writes and checks what the user would see.
#pragma once
#include <cmath>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/PackageWriter.h"
#include "kit/TextureWriter.h"

namespace games {

struct RunOptions {
    long frames = 600;                    // --frames: a game that never ends stops here
    bool fast = true;                     // --fast: no waiting between frames
    // False gives --no-window: headless even where a window system is there, so that no test waits
    // on a real message box and every run draws on the same display.
    bool window = false;
    std::vector<std::string> extraArgs;   // further options, before the bundle folder
    std::string saveDir;                  // --save: empty gives a fresh folder per run
    std::string workDir;                  // the program's current folder (empty: the tests' own)
    int timeoutSeconds = 120;             // the process is killed past this (reported as a signal)
    // Called with the bundle folder after the package is written, to add side files.
    std::function<void(const std::string& bundleDir)> prepare;
    // Set, the whole command line after the program's name, in place of the one made of the
    // options above (a test of the command line itself).
    std::optional<std::vector<std::string>> commandLine;
    // A signal sent to the running program once its standard output holds a line equal to
    // signalAfterLine (started with the signal's default action, whatever the tests run with).
    int signalToSend = 0;
    std::string signalAfterLine;
    // Above 0, memory is short: no single allocation of more than this many megabytes succeeds. A
    // sanitizer build's allocator refuses them (returning null); an optimised build runs with an
    // allocator cap preloaded that refuses them the same way (tests/games/allocation_cap.c).
    int memoryCapMegabytes = 0;
};

struct GameResult {
    int exitCode = -1;  // -1 when the process ended by a signal
    int signal = 0;     // the signal that ended it, 0 when it exited
    bool timedOut = false;
    long peakKilobytes = 0;  // the process's peak resident size
    std::string output;              // standard output (the console channel)
    std::string errors;              // standard error
    std::vector<std::string> lines;  // standard output split into lines
    std::string bundleDir, saveDir;

    bool Has(const std::string& line) const;               // a line equal to `line`
    bool HasPrefix(const std::string& prefix) const;       // a line starting with `prefix`
    bool OutputContains(const std::string& text) const;    // anywhere in stdout or stderr
    double NumberAfter(const std::string& prefix) const;   // of the first line starting with `prefix`; NaN without one
    // The line printed right after the first line equal to `marker`, or a note that there is none;
    // NumberOnLineAfter reads it as a number (NaN without one).
    std::string LineAfter(const std::string& marker) const;
    double NumberOnLineAfter(const std::string& marker) const;
};

// Writes the package to BUNDLE/games/game.ios under a fresh folder and runs vantle on it.
GameResult RunGame(kit::Package& package, const RunOptions& options = {});
// Runs vantle on a bundle folder that already holds games/game.ios.
GameResult RunBundle(const std::string& bundleDir, const RunOptions& options = {});
// RunGame with the interpreter's plain loop asked for (VANTLE_PLAIN_LOOP=1) or not, whatever the
// tests themselves run with; the variable is left as it was found.
GameResult RunWithLoop(kit::Package& package, bool plain, const RunOptions& options = {});
// The lines a run printed after the line `begin` and before the line `end` (to its last line when
// no `end` follows); none when it never printed `begin`.
std::vector<std::string> LinesBetween(const GameResult& run, const std::string& begin, const std::string& end);
// The path of the vantle program under test: VANTLE_BINARY from the environment when set, else the
// one built beside the tests.
const char* VantleBinary();
// A fresh empty folder under the test's temporary directory.
std::string FreshDir(const std::string& tag);

// "xvfb-run -a -n N " with N a server number of this process's own to try first: xvfb-run -a takes the
// first free number, and two runs starting at the same moment (tests in parallel shards) can both
// take the same one, the later failing to start. VANTLE_NO_BROWSER: a game's URL never starts a
// browser (or reaches out to the network) from a test, whichever game runs in the window.
inline std::string XvfbRun() {
    return "env VANTLE_NO_BROWSER=1 xvfb-run -a -n " + std::to_string(100 + getpid() % 5000) + " ";
}

// Sets VANTLE_INPUT_SCRIPT to a file holding `lines` (the host's scripted input) for the life of the
// guard.
struct InputScript {
    explicit InputScript(const std::string& lines) {
        path = FreshDir("input") + "/events.txt";
        std::ofstream(path) << lines;
        setenv("VANTLE_INPUT_SCRIPT", path.c_str(), 1);
    }
    ~InputScript() { unsetenv("VANTLE_INPUT_SCRIPT"); }
    InputScript(const InputScript&) = delete;
    InputScript& operator=(const InputScript&) = delete;
    std::string path;
};

// Succeeds when every expected line equals a line of the output, in this order (other lines may
// come between them). The failure names the first line missing and shows the whole output.
::testing::AssertionResult LinesInOrder(const GameResult& result, const std::vector<std::string>& expected);
// Succeeds when the process exited (no signal, no time-out) with `code`.
::testing::AssertionResult ExitedWith(const GameResult& result, int code);
// Runs the package with the interpreter's threaded loop and with its plain one: each run must exit
// with 0 after printing `begin` and then `end`, and both must print the same lines between the two.
// Gives the threaded run's lines between them.
std::vector<std::string> ExpectSameLinesInBothLoops(kit::Package& package, const std::string& begin, const std::string& end);

// Assembly snippets most games need (text for kit::Package::AddCode).
std::string Print(const std::string& text);          // show_debug_message("text")
std::string PrintTop();                              // show_debug_message(<value on the stack>)
std::string EndGame(int code);                       // game_end(code)

using kit::SingleRoomGame;

// ---- Rendered sound ----

// The samples of a file written by --audio wav:FILE (48 kHz stereo float after its 44-byte header);
// none when it cannot be read.
std::vector<float> RenderedSamples(const std::string& path);
// A 16-bit sample of a source at the listener on the stereo output: spread evenly over both speakers.
inline float OnStereo(int16_t sample) { return float(1.0f / std::sqrt(2.0)) * (float(sample) * 0.000030517578f); }

// ---- Screenshots ----

// One pixel of a PNG read back, each channel 0 ... 255.
struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Rgba& p) {
    return out << p.r << "," << p.g << "," << p.b << "," << p.a;
}

inline bool Inside(const kit::PngFile& image, int x, int y) {
    return x >= 0 && y >= 0 && uint32_t(x) < image.width && uint32_t(y) < image.height;
}
// The pixel at (x, y), top row first; all 0 outside the image.
inline Rgba PixelAt(const kit::PngFile& image, int x, int y) {
    if (!Inside(image, x, y)) return {};
    const size_t i = (size_t(y) * image.width + size_t(x)) * 4;
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

// A run with --screenshot: how the game ended and the last frame it showed.
struct Screenshot {
    GameResult run;
    kit::PngFile image;  // image.ok is false when no screenshot was written
    Rgba At(int x, int y) const { return PixelAt(image, x, y); }
};

// Runs the package with --display DISPLAY (unless empty) and --screenshot into a fresh folder, after
// the options' own extra arguments, and reads the screenshot back.
inline Screenshot RunScreenshot(kit::Package& package, const std::string& display, RunOptions options = {}) {
    const std::string file = FreshDir("shot") + "/frame.png";
    if (!display.empty()) options.extraArgs.insert(options.extraArgs.end(), {"--display", display});
    options.extraArgs.insert(options.extraArgs.end(), {"--screenshot", file});
    Screenshot shot{RunGame(package, options), {}};
    shot.image = kit::ReadPngFile(file);
    return shot;
}
// The same for a bundle folder that already holds games/game.ios, at the display's own size.
inline Screenshot RunBundleScreenshot(const std::string& bundleDir, RunOptions options = {}) {
    const std::string file = FreshDir("shot") + "/frame.png";
    options.extraArgs.insert(options.extraArgs.end(), {"--screenshot", file});
    Screenshot shot{RunBundle(bundleDir, options), {}};
    shot.image = kit::ReadPngFile(file);
    return shot;
}

// A run of a game whose every step prints "bad" and then how many of its checks failed, for
// `frames` frames: every frame must have printed its count and the last count must be 0.
inline void ExpectEveryFrameCheckedIn(const GameResult& run, int frames) {
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0)
                                    << run.errors;
    std::string bad;
    int counted = 0;
    for (size_t i = 0; i + 1 < run.lines.size(); ++i) {
        if (run.lines[i] != "bad") continue;
        bad = run.lines[i + 1];
        ++counted;
    }
    EXPECT_EQ(counted, frames);
    EXPECT_EQ(bad, "0") << run.output.substr(run.output.size() > 2000 ? run.output.size() - 2000 : 0);
}

// Runs such a game for `frames` frames and checks it so.
inline void ExpectEveryFrameChecked(kit::Package& game, int frames) {
    RunOptions options;
    options.frames = frames;
    ExpectEveryFrameCheckedIn(RunGame(game, options), frames);
}

// Runs a game that ends on an uncaught run-time error raised outside any object's event, with "xyz"
// in its text (the games raise it with real("xyz")): the report must name `place` and never the
// Create event some earlier code left in the error context. Gives the console and error output.
inline std::string ExpectUncaughtErrorNamed(kit::Package& game, const std::string& place, const RunOptions& options = {}) {
    const GameResult run = RunGame(game, options);
    const std::string all = run.output + run.errors;
    EXPECT_EQ(run.signal, 0) << all;
    EXPECT_FALSE(ExitedWith(run, 0)) << all;
    EXPECT_NE(all.find("xyz"), std::string::npos) << all;
    EXPECT_NE(all.find(place), std::string::npos) << place << "\n" << all;
    EXPECT_EQ(all.find("Create Event"), std::string::npos) << all;
    return all;
}

}  // namespace games
