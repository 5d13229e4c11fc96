// Games under the shell: the splash steps before the runner starts, the splash video played before
// the post-video image (a file that cannot play ends it at once), the frame limit counting game frames, and the exit status when the runner cannot start.
#include <filesystem>
#include <fstream>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "games/Splash.h"
#include "games/VideoFixtures.h"

namespace Shell_game {

namespace {

using namespace gamecode;

TEST(ShellGame, TheSplashIsShownThenFreedBeforeTheRunnerStarts) {
    kit::Package game = games::SingleRoomGame(games::Print("created") + "exit.i", games::EndGame(4) + "exit.i");
    games::RunOptions options;
    options.prepare = [](const std::string& bundle) { games::WriteSplash(bundle); };
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 4));
    EXPECT_TRUE(games::LinesInOrder(run, {"ES2 rendering " + run.bundleDir + "/launchscreen.png", "InitRunner",
                                          "FreeSplash", "FreePNGFile()", "FreeSplash - finished", "created",
                                          "###game_end###4"}));
    EXPECT_FALSE(run.Has("Found video splash directory - enabling flow"));
}

TEST(ShellGame, TheSplashVideoPlaysThenThePostVideoImageFades) {
    // The 4:3 display's video: a real clip, and one that cannot play (it ends at once).
    for (const bool playable : {true, false}) {
        kit::Package game = games::SingleRoomGame(games::Print("created") + "exit.i", games::EndGame(4) + "exit.i");
        games::RunOptions options;
        options.prepare = [playable](const std::string& bundle) {
            games::WriteSplash(bundle);
            const std::string video = games::SplashVideoPath(bundle);
            std::filesystem::create_directories(bundle + "/games/postvideosplash");
            if (playable) std::filesystem::copy_file(videotest::FixturePath("clip.mp4"), video);
            else std::ofstream(video) << "video";
            std::filesystem::copy_file(bundle + "/launchscreen.png",
                                       bundle + "/games/postvideosplash/pzgpostvideo_launchscreen.png");
        };
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 4)) << playable;
        EXPECT_TRUE(games::LinesInOrder(
            run, {"Found video splash directory - enabling flow",
                  "ES2 rendering " + run.bundleDir + "/games/postvideosplash/pzgpostvideo_launchscreen.png",
                  "InitRunner", "created", "###game_end###4"}))
            << playable;
    }
}

TEST(ShellGame, TheFrameLimitCountsGameFramesNotSplashTicks) {
    for (int frames : {0, 1, 3}) {
        kit::Package game = games::SingleRoomGame("exit.i", games::Print("step") + "exit.i");
        games::RunOptions options;
        options.frames = frames;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << frames;
        int steps = 0;
        for (const auto& line : run.lines) steps += line == "step";
        EXPECT_EQ(steps, frames);
        EXPECT_TRUE(run.Has("Display: " + std::to_string(frames) + " frames presented")) << run.output;
    }
}

TEST(ShellGame, ARunnerThatCannotStartExitsOne) {
    // The package is there but holds no game.
    kit::Package game = games::SingleRoomGame("exit.i", "exit.i");
    games::RunOptions options;
    options.prepare = [](const std::string& bundle) {
        std::ofstream(bundle + "/games/game.ios", std::ios::binary | std::ios::trunc) << "FORM";
    };
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.OutputContains("could not be started")) << run.errors;
    EXPECT_FALSE(run.Has("###game_end###0"));
}

}  // namespace

}  // namespace Shell_game
