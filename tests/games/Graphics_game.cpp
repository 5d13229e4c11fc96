// The display in real runs: start-up brings the GL device up with its capability lines, every frame
// without a room change is presented, --screenshot writes the last presented frame as a PNG of the
// display's size (black for an empty room of colour black), and vantle stops with the failed EGL
// step named when there is no GL.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "games/GameRun.h"
#include "kit/TextureWriter.h"

namespace Graphics_game {

namespace {

using games::EndGame;
using games::Print;

// Ends with `code` in the step of frame `frames`.
kit::Package EndsAfter(int frames, int code) {
    return games::SingleRoomGame("push.d 0\nconv.d.v\npop.v.v global.n\nexit.i",
                                 "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
                                 "push.v global.n\npush.d " +
                                     std::to_string(frames) + "\ncmp.d.v lt\nbt done\n" + EndGame(code) +
                                     "done:\nexit.i");
}

TEST(GraphicsGame, StartUpBringsUpTheDeviceAndReportsWhatGLCanDo) {
    kit::Package game = EndsAfter(3, 0);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"Init Graphics", "GR_D3D_Init()", "OpenGL: VBOs supported",
                                          "OpenGL: Non-power-of-two textures supported",
                                          "OpenGL: 24bit depth supported",
                                          "OpenGL: packed 24bit depth/8bit stencil supported",
                                          "OpenGL: seperate 8bit stencil supported",
                                          "Anisotropic filtering supported, max aniso 16",
                                          "Background_InitTextures()", "Sprite_InitTextures()", "IO Init"}));
    EXPECT_TRUE(run.HasPrefix("OpenGL: version string OpenGL ES 3.2 Mesa")) << run.output;
    EXPECT_TRUE(run.Has("Display: 3 frames presented")) << run.output;
}

TEST(GraphicsGame, ScreenshotIsTheClearedDisplayAndTheGameKeepsItsExitCode) {
    struct Case {
        std::vector<std::string> display;
        uint32_t width, height;
    } cases[] = {{{}, 1024, 768}, {{"--display", "320x480"}, 320, 480}};
    for (const Case& c : cases) {
        kit::Package game = EndsAfter(2, 7);
        games::RunOptions options;
        const std::string shot = games::FreshDir("shot") + "/frame.png";
        options.extraArgs = c.display;
        options.extraArgs.insert(options.extraArgs.end(), {"--screenshot", shot});
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 7));
        const kit::PngFile image = kit::ReadPngFile(shot);
        ASSERT_TRUE(image.ok) << run.output << run.errors;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        size_t notBlack = 0;
        for (size_t i = 0; i < image.rgba.size(); i += 4)
            notBlack += image.rgba[i] || image.rgba[i + 1] || image.rgba[i + 2] || image.rgba[i + 3] != 255;
        EXPECT_EQ(notBlack, 0u);
    }
}

TEST(GraphicsGame, TheDemoWithAScreenshotKeepsItsExitCode) {
    // The demo bundle is written beside the test program by the build.
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::filesystem::path demo = std::filesystem::path(self).parent_path() / "examples" / "demo";
    ASSERT_TRUE(std::filesystem::exists(demo / "games" / "game.ios")) << demo;
    games::RunOptions options;
    const std::string shot = games::FreshDir("shot") + "/demo.png";
    options.extraArgs = {"--screenshot", shot};
    const games::GameResult run = games::RunBundle(demo.string(), options);
    EXPECT_TRUE(games::ExitedWith(run, 7));
    EXPECT_TRUE(games::LinesInOrder(run, {"demo: game start", "###game_end###7"}));
    const kit::PngFile image = kit::ReadPngFile(shot);
    ASSERT_TRUE(image.ok) << run.errors;
    EXPECT_EQ(image.width, 1024u);
    EXPECT_EQ(image.height, 768u);
    // The demo ends in its layered room: the top left shows the sky of its colour layer
    // (tests/games/Demo_game.cpp looks at the rest).
    EXPECT_EQ(std::vector<uint8_t>(image.rgba.begin(), image.rgba.begin() + 4),
              (std::vector<uint8_t>{0x40, 0xA0, 0xE0, 255}));
}

TEST(GraphicsGame, FramesWithARoomChangePendingAreNotPresented) {
    // Every step asks for the room again: no frame ends without a room change pending.
    kit::Package game = games::SingleRoomGame("exit.i", "push.d 0\nconv.d.v\ncall.i room_goto, 1\npopz.v\nexit.i");
    games::RunOptions options;
    options.frames = 10;
    const std::string shot = games::FreshDir("shot") + "/frame.png";
    options.extraArgs = {"--screenshot", shot};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(run.Has("Display: 0 frames presented")) << run.output;
    EXPECT_TRUE(run.OutputContains("no frame was presented")) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(shot));
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.signal, 0);
}

TEST(GraphicsGame, NoFramesMeansNoScreenshotAndAFailingExit) {
    kit::Package game = EndsAfter(5, 0);
    games::RunOptions options;
    options.frames = 0;
    options.extraArgs = {"--screenshot", games::FreshDir("shot") + "/frame.png"};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.OutputContains("no frame was presented")) << run.errors;
}

TEST(GraphicsGame, BadDisplaySizesAreRefused) {
    for (const char* size : {"0x768", "1024", "1024x", "x768", "-5x5", "20000x10", "12x12junk", " 7x8", "+5x6", "5x 6", "5x+6", "", "99999999999999999999x5"}) {
        kit::Package game = EndsAfter(1, 0);
        games::RunOptions options;
        options.extraArgs = {"--display", size};
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 2)) << size;
        EXPECT_EQ(run.errors, "vantle: --display " + (*size ? std::string(size) : std::string("\"\"")) +
                                  ": not a size WxH with each side from 1 to 16384\n");
    }
}

TEST(GraphicsGame, WithoutGLVantleStopsNamingTheFailedStep) {
    kit::Package game = EndsAfter(1, 0);
    // No driver can be loaded: the EGL display cannot be initialised.
    setenv("LIBGL_DRIVERS_PATH", "/nonexistent-vantle-drivers", 1);
    const games::GameResult run = games::RunGame(game);
    unsetenv("LIBGL_DRIVERS_PATH");
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.OutputContains("vantle: no display: eglInitialize failed")) << run.output << run.errors;
    EXPECT_FALSE(run.Has("Init Graphics")) << "the game must not start without a display";
}

// game_restart every second frame: the rooms and instances start again, the device stays up (its
// start-up ran once), every frame is presented, nothing leaks and the screenshot is the display's.
TEST(GraphicsGame, RestartsBringTheDeviceUpAgainOnTheSameDisplay) {
    kit::Package game = games::SingleRoomGame(
        "push.d 0\nconv.d.v\npop.v.v global.n\n" + Print("started") + "exit.i",
        "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
        "push.v global.n\npush.d 2\ncmp.d.v lt\nbt done\ncall.i game_restart, 0\npopz.v\ndone:\nexit.i");
    games::RunOptions options;
    options.frames = 7;
    const std::string shot = games::FreshDir("shot") + "/frame.png";
    options.extraArgs = {"--display", "64x48", "--screenshot", shot};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    int starts = 0, inits = 0;
    for (const auto& line : run.lines) {
        starts += line == "started";
        inits += line == "GR_D3D_Init()";
    }
    EXPECT_EQ(starts, 4) << run.output;
    EXPECT_EQ(inits, 1) << run.output;
    EXPECT_TRUE(run.Has("Display: 7 frames presented")) << run.output;
    const kit::PngFile image = kit::ReadPngFile(shot);
    ASSERT_TRUE(image.ok) << run.errors;
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 48u);
}

// A screenshot that cannot be written is said and fails the run, and never removes what the path
// named before the run.
TEST(GraphicsGame, AnUnwritableScreenshotFailsTheRunAndLeavesThePathAlone) {
    const std::string dir = games::FreshDir("shot");
    const std::string full = dir + "/full.png";
    std::filesystem::create_symlink("/dev/full", full);
    for (const std::string& path : {dir + "/missing/frame.png", dir, full}) {
        kit::Package game = EndsAfter(2, 0);
        games::RunOptions options;
        options.extraArgs = {"--screenshot", path};
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 1)) << path;
        // A path that can be neither opened nor made, and a device that opens but takes nothing, are
        // refused before the game starts.
        EXPECT_NE(run.errors.find("--screenshot " + path + " cannot be used"), std::string::npos) << run.errors;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(full)) << "the failed write removed the device's name";
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// Odd but valid display sizes: a single pixel and the longest sides, each way round.
TEST(GraphicsGame, ExtremeDisplaySizesGiveScreenshotsOfThatSize) {
    for (auto [w, h] : {std::pair{1u, 1u}, {16384u, 2u}, {2u, 16384u}}) {
        kit::Package game = EndsAfter(2, 0);
        games::RunOptions options;
        const std::string shot = games::FreshDir("shot") + "/frame.png";
        options.extraArgs = {"--display", std::to_string(w) + "x" + std::to_string(h), "--screenshot", shot};
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << w << "x" << h;
        const kit::PngFile image = kit::ReadPngFile(shot);
        ASSERT_TRUE(image.ok) << run.errors;
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_EQ(std::vector<uint8_t>(image.rgba.end() - 4, image.rgba.end()), (std::vector<uint8_t>{0, 0, 0, 255}));
    }
}

// The error path ends the process from inside a frame; the frames presented before it still give the
// screenshot.
TEST(GraphicsGame, AnUncaughtErrorAfterPresentedFramesStillWritesTheScreenshot) {
    kit::Package game = games::SingleRoomGame(
        "push.d 0\nconv.d.v\npop.v.v global.n\nexit.i",
        "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
        "push.v global.n\npush.d 3\ncmp.d.v lt\nbt done\npush.s \"boom\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n"
        "done:\nexit.i");
    games::RunOptions options;
    const std::string shot = games::FreshDir("shot") + "/frame.png";
    options.extraArgs = {"--screenshot", shot};
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(kit::ReadPngFile(shot).ok) << run.output << run.errors;
}

}  // namespace

}  // namespace Graphics_game
