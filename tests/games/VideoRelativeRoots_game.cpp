// A game started with its bundle and save folders named relative to the current folder (as a user
// types `vantle bundle`, or `--save save`): a clip in the save area, and a clip in the bundle, still
// play. The player's own opener holds every file to the real paths of those roots; a relative name
// must reach it as the same file, not be refused for being relative.
#include <filesystem>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "games/VideoFixtures.h"
#include "games/VideoGames.h"

namespace VideoRelativeRoots_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

struct RootCase {
    const char* what;
    bool relativeBundle;
    bool relativeSave;
    const char* clipIn;  // "save" or "bundle"
};

}  // namespace

TEST(VideoRelativeRootsGame, ClipsPlayWhenTheRootsAreNamedRelatively) {
    const std::vector<RootCase> cases = {
        {"absolute roots, a clip in the save area", false, false, "save"},
        {"relative save folder, a clip in the save area", false, true, "save"},
        {"relative bundle folder, a clip in the bundle", true, false, "bundle"},
    };
    int reached = 0;
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = games::FreshDir("videorelative");
        const std::string bundle = base + "/bundle", save = base + "/save";
        fs::create_directories(bundle + "/games");
        fs::create_directories(save);
        const std::string clipFolder = std::string(c.clipIn) == "save" ? save : bundle + "/games";
        fs::copy_file(videotest::FixturePath("clip.mp4"), clipFolder + "/clip.mp4");
        kit::Package game = videotest::StatusAtFrameTen(Do("video_open", {Str("clip.mp4")}));
        games::RunOptions options;
        options.workDir = base;
        options.commandLine = std::vector<std::string>{"--frames", "40", "--fast", "--no-window", "--save",
                                                       c.relativeSave ? "save" : save,
                                                       c.relativeBundle ? "bundle" : bundle};
        game.WriteFile(bundle + "/games/game.ios");
        const games::GameResult run = games::RunBundle(bundle, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"Ready to play, adding output to item", "status", "2", "0"})) << run.output;
        ++reached;
    }
    EXPECT_EQ(reached, int(cases.size()));
}

}  // namespace VideoRelativeRoots_game
