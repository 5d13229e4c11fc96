// Playlists a game writes into its save area (a downloaded .m3u8, or a file of playlist text under a
// clip's name) reach no file outside the save area and the bundle and no network: an entry naming
// "..", an absolute path, a "file:" URL, a web address, or a playlist of another kind that chains to
// one of these ends in the player's failure path; a playlist naming a clip beside it still plays.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "games/GameExpr.h"
#include "games/VideoFixtures.h"
#include "games/VideoGames.h"

namespace VideoSandbox_game {

namespace {

using namespace gamecode;
using namespace videotest;
namespace fs = std::filesystem;

TEST(VideoSandboxGame, PlaylistEntriesStayInTheSaveAreaAndTheBundle) {
    const Layout l = MakeLayout();
    const std::string climb = "../../outside/clip.mp4";
    ASSERT_TRUE(fs::exists(l.save + "/" + climb)) << "the climbing entry names a real file";
    const std::vector<PlaylistCase> cases = {
        {"a clip beside the playlist", "good.m3u8", {{"good.m3u8", MediaPlaylist("good.mp4")}}, true},
        {"an entry climbing out", "got.m3u8", {{"got.m3u8", MediaPlaylist(climb)}}, false},
        {"an absolute entry", "abs.m3u8", {{"abs.m3u8", MediaPlaylist(l.outside)}}, false},
        {"a file URL entry", "url.m3u8", {{"url.m3u8", MediaPlaylist("file:" + l.outside)}}, false},
        {"a web entry", "web.m3u8", {{"web.m3u8", MediaPlaylist("http://127.0.0.1:9/clip.mp4")}}, false},
        // Playlist text under a clip's name is still read as a playlist.
        {"a playlist named as a clip", "got.mp4", {{"got.mp4", MediaPlaylist(climb)}}, false},
        {"a variant list naming a list outside",
         "master.m3u8",
         {{"master.m3u8", {"#EXTM3U", "#EXT-X-STREAM-INF:BANDWIDTH=1000", "../../outside/list.m3u8"}}},
         false},
        // A list of another kind whose entry is itself a playlist that climbs out.
        {"a concatenation chaining to a playlist",
         "chain.ffconcat",
         {{"inner.m3u8", MediaPlaylist(climb)}, {"chain.ffconcat", {"ffconcat version 1.0", "file inner.m3u8"}}},
         false},
    };
    // The variant list's target: a playlist outside that names the outside clip beside it.
    {
        std::ofstream list(fs::path(l.outside).parent_path() / "list.m3u8");
        for (const std::string& line : MediaPlaylist("clip.mp4")) list << line << "\n";
    }
    int reached = 0;
    for (const PlaylistCase& c : cases) {
        SCOPED_TRACE(c.what);
        games::RunOptions options;
        options.saveDir = l.save;
        kit::Package game = PlaylistGame(c);
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        ASSERT_TRUE(fs::exists(l.save + "/" + c.files.back().first)) << "the game wrote its playlist";
        if (c.plays) {
            EXPECT_TRUE(games::LinesInOrder(run, {"Ready to play, adding output to item", "video_start", "status", "2", "0"}))
                << run.output;
        } else {
            EXPECT_TRUE(games::LinesInOrder(run, {"Error attempting to play media", "status", "1", "-2"})) << run.output;
            EXPECT_FALSE(run.Has("video_start")) << run.output;
            EXPECT_FALSE(run.OutputContains("Connection refused")) << run.output;
        }
        ++reached;
    }
    EXPECT_EQ(reached, int(cases.size()));
}

}  // namespace

}  // namespace VideoSandbox_game
