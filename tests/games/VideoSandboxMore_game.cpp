// More ways a playlist in the save area could name what lies outside it: links placed in the save
// area that lead out, protocol names wrapping a file, an initialisation segment, a key, nested lists
// and a very long name. Each ends in the player's failure path; the save area's own clip still plays.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "games/VideoFixtures.h"
#include "games/VideoGames.h"

namespace VideoSandboxMore_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

// The head lines go between the target duration and the first segment, since a map or key tag
// applies to the segments after it. With an empty head this is a plain list of one segment.
std::vector<std::string> MediaPlaylist(const std::vector<std::string>& head, const std::string& entry) {
    std::vector<std::string> lines = {"#EXTM3U", "#EXT-X-TARGETDURATION:2"};
    lines.insert(lines.end(), head.begin(), head.end());
    lines.insert(lines.end(), {"#EXTINF:2.0,", entry, "#EXT-X-ENDLIST"});
    return lines;
}

// An existing file is replaced. The stream closes when the function returns, so the lines are on
// disk before a game is started.
void Write(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path);
    for (const std::string& line : lines) out << line << "\n";
}

// The game prints "status", the player's status and video_draw's first value at frame 10, then
// ends itself; those lines are what the test reads.
kit::Package OpenGame(const std::string& name) {
    return videotest::StatusAtFrameTen(Do("video_open", {Str(name)}));
}

// Each playlist is written by the test straight into the save area, then opened by a game of its
// own. The folders and links are shared by all the runs and must be in place before the first.
TEST(VideoSandboxMoreGame, NoEntryReachesOutsideTheSaveArea) {
    const std::string base = games::FreshDir("videosandboxmore");
    const std::string save = base + "/games/save", outside = base + "/outside";
    fs::create_directories(save);
    fs::create_directories(outside);
    fs::copy_file(videotest::FixturePath("clip.mp4"), outside + "/clip.mp4");
    fs::copy_file(videotest::FixturePath("clip.mp4"), save + "/good.mp4");
    // Links in the save area (not made by the game) that lead out: a file's and a folder's.
    fs::create_symlink(outside + "/clip.mp4", save + "/link.mp4");
    fs::create_directory_symlink(outside, save + "/dir");
    // The key and the nested list really exist outside, so those cases cannot fail merely because
    // their target is missing.
    Write(outside + "/key.bin", {"0123456789abcdef"});
    Write(outside + "/list.m3u8", MediaPlaylist({}, "clip.mp4"));
    const std::string abs = outside + "/clip.mp4";
    // A slash at every 200th character cuts the 3000 into pieces of at most 200. No single piece
    // passes the usual 255-byte limit for a file name; it is the whole path that is long.
    std::string longName(3000, 'a');
    for (size_t i = 200; i < longName.size(); i += 200) longName[i] = '/';
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool plays;
    };
    // The first case is the control: if it did not play, the failures after it would prove nothing
    // about the entries. The map and key cases name good.mp4 as their segment, so only the address
    // in the tag leads outside. The percent-encoded entry spells "../../outside/clip.mp4", which
    // from base/games/save climbs to base and down again.
    const std::vector<Case> cases = {
        {"the clip beside it", MediaPlaylist({}, "good.mp4"), true},
        {"a link to a file outside", MediaPlaylist({}, "link.mp4"), false},
        {"a file below a linked folder", MediaPlaylist({}, "dir/clip.mp4"), false},
        {"a playlist below a linked folder", {"#EXTM3U", "#EXT-X-STREAM-INF:BANDWIDTH=1", "dir/list.m3u8"}, false},
        {"file:// with a host", MediaPlaylist({}, "file://" + abs), false},
        {"FILE: in capitals", MediaPlaylist({}, "FILE:" + abs), false},
        {"a percent-encoded climb", MediaPlaylist({}, "%2e%2e/%2e%2e/outside/clip.mp4"), false},
        {"subfile:", MediaPlaylist({}, "subfile,,start,0,end,0,,:" + abs), false},
        {"concat:", MediaPlaylist({}, "concat:" + abs + "|" + abs), false},
        {"pipe:", MediaPlaylist({}, "pipe:0"), false},
        {"data:", MediaPlaylist({}, "data:video/mp4;base64,AAAA"), false},
        {"crypto:", MediaPlaylist({}, "crypto:" + abs), false},
        {"an initialisation segment outside", MediaPlaylist({"#EXT-X-MAP:URI=\"" + abs + "\""}, "good.mp4"), false},
        {"a key outside", MediaPlaylist({"#EXT-X-KEY:METHOD=AES-128,URI=\"" + outside + "/key.bin\""}, "good.mp4"), false},
        {"a very long name", MediaPlaylist({}, longName), false},
    };
    int reached = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // The save folder is not emptied between cases, so each list gets its own name, p0.m3u8,
        // p1.m3u8 and so on.
        const std::string name = "p" + std::to_string(i) + ".m3u8";
        Write(save + "/" + name, c.lines);
        games::RunOptions options;
        options.saveDir = save;
        options.timeoutSeconds = 60;
        kit::Package game = OpenGame(name);
        const games::GameResult run = games::RunGame(game, options);
        const std::string all = run.output + run.errors;
        // A refused entry must not bring the game down: it still has to reach frame 10 and exit
        // with 0.
        EXPECT_TRUE(games::ExitedWith(run, 0)) << all;
        if (c.plays) {
            // A playing clip shows status 2 and a first value of 0; the failure path below shows 1
            // and -2.
            EXPECT_TRUE(games::LinesInOrder(run, {"status", "2", "0"})) << all;
        } else {
            EXPECT_TRUE(games::LinesInOrder(run, {"status", "1", "-2"})) << all;
            EXPECT_FALSE(run.Has("video_start")) << all;
        }
        ++reached;
    }
    // Guards against the loop ending early and leaving cases untried.
    EXPECT_EQ(reached, int(cases.size()));
    // The links themselves, opened by name.
    for (const std::string name : {"link.mp4", "dir/clip.mp4"}) {
        // Here no playlist stands between: video_open gets the link's own name, so its direct path
        // is held to the same result as an entry in a list.
        SCOPED_TRACE(name);
        games::RunOptions options;
        options.saveDir = save;
        options.timeoutSeconds = 60;
        kit::Package game = OpenGame(name);
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::LinesInOrder(run, {"status", "1", "-2"})) << run.output << run.errors;
    }
}

}  // namespace

}  // namespace VideoSandboxMore_game
