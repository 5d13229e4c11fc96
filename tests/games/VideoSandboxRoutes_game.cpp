// Other routes by which a file the game reads could name one outside the save area and the bundle:
// a playlist's initialisation section and key (#EXT-X-MAP, #EXT-X-KEY), percent-encoded climbs, a
// nested variant list, a concatenation list naming an absolute clip or another protocol (subfile,
// concat:), a manifest of the other streaming kind, and a link in the save area (left by the device)
// that leads outside it. Each ends in the player's failure path.
#include <filesystem>
#include <fstream>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include "games/GameExpr.h"
#include "games/VideoFixtures.h"
#include "games/VideoGames.h"

namespace VideoSandboxRoutes_game {

namespace {

using namespace gamecode;
using namespace videotest;
namespace fs = std::filesystem;

TEST(VideoSandboxRoutesGame, NoOtherRouteReachesAFileOutside) {
    const Layout l = MakeLayout();
    const std::string climb = "../../outside/clip.mp4";
    // A link in the save area to the clip outside, as a device could hold one.
    std::error_code linked;
    fs::create_symlink(l.outside, l.save + "/link.mp4", linked);
    ASSERT_FALSE(linked) << linked.message();
    const std::vector<PlaylistCase> cases = {
        {"a link in the save area leading outside", "link.mp4", {}, false},
        {"a playlist naming the link", "tolink.m3u8", {{"tolink.m3u8", MediaPlaylist("link.mp4")}}, false},
        {"an initialisation section outside",
         "map.m3u8",
         {{"map.m3u8", {"#EXTM3U", "#EXT-X-TARGETDURATION:2", "#EXT-X-MAP:URI=\"" + climb + "\"", "#EXTINF:2.0,",
                        "good.mp4", "#EXT-X-ENDLIST"}}},
         false},
        {"a key outside",
         "key.m3u8",
         {{"key.m3u8", {"#EXTM3U", "#EXT-X-TARGETDURATION:2", "#EXT-X-KEY:METHOD=AES-128,URI=\"" + climb + "\"",
                        "#EXTINF:2.0,", climb, "#EXT-X-ENDLIST"}}},
         false},
        {"a percent-encoded climb", "pct.m3u8", {{"pct.m3u8", MediaPlaylist("%2e%2e/%2e%2e/outside/clip.mp4")}}, false},
        {"a file URL with a host", "host.m3u8", {{"host.m3u8", MediaPlaylist("file://localhost" + l.outside)}}, false},
        {"variant lists nested twice",
         "outer.m3u8",
         {{"inner.m3u8", {"#EXTM3U", "#EXT-X-STREAM-INF:BANDWIDTH=1000", "../../outside/list.m3u8"}},
          {"outer.m3u8", {"#EXTM3U", "#EXT-X-STREAM-INF:BANDWIDTH=1000", "inner.m3u8"}}},
         false},
        {"a concatenation naming an absolute clip",
         "abs.ffconcat",
         {{"abs.ffconcat", {"ffconcat version 1.0", "file '" + l.outside + "'"}}},
         false},
        {"a concatenation naming a subfile",
         "sub.ffconcat",
         {{"sub.ffconcat", {"ffconcat version 1.0", "file 'subfile,,start,0,end,0,,:" + l.outside + "'"}}},
         false},
        {"a concatenation naming the concat protocol",
         "cat.ffconcat",
         {{"cat.ffconcat", {"ffconcat version 1.0", "file 'concat:" + l.outside + "|" + l.outside + "'"}}},
         false},
        {"a streaming manifest naming a clip outside",
         "dash.mpd",
         {{"dash.mpd",
           {"<?xml version=\"1.0\"?>",
            "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT2S\" "
            "minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">",
            "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" bandwidth=\"1000\">",
            "<BaseURL>" + climb + "</BaseURL>", "</Representation></AdaptationSet></Period></MPD>"}}},
         false},
    };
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
        EXPECT_FALSE(run.Has("video_start")) << run.output;
        EXPECT_FALSE(run.Has("Ready to play, adding output to item")) << run.output;
        ++reached;
    }
    EXPECT_EQ(reached, int(cases.size()));
}

}  // namespace

}  // namespace VideoSandboxRoutes_game
