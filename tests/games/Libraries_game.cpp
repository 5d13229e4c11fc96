// The media libraries and libcurl are opened when a game first plays a video or makes a request. A
// system where one cannot be loaded, or lacks a function the run-time calls, gives the game the
// failure a file that cannot play or a request that reached nothing gives, with the library named;
// the game runs on. Each case puts a stand-in under the library's name first on LD_LIBRARY_PATH.
#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Video/Video_Libraries.h"
#include "games/GameExpr.h"
#include "games/Splash.h"
#include "games/VideoFixtures.h"
#include "host/Host_Http.h"

namespace Libraries_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

// What stands in for the library: bytes no loader takes, or a real library without the functions.
enum class StandIn { NotALibrary, WithoutTheFunctions };

// A folder holding `name` as the stand-in.
std::string StandInFolder(const std::string& name, StandIn kind) {
    const std::string folder = games::FreshDir("libraries");
    const std::string path = folder + "/" + name;
    if (kind == StandIn::NotALibrary) {
        std::ofstream(path) << "not a shared library\n";
    } else {
        // The compression library the run-time links anyway: loading it under the other name
        // hands back the one already loaded, which has none of the other library's functions.
        Dl_info info{};
        EXPECT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &info), 0);
        fs::create_symlink(info.dli_fname, path);
    }
    return folder;
}

// LD_LIBRARY_PATH for the vantle runs of its life, put back as it was after.
struct LibraryPath {
    explicit LibraryPath(const std::string& folder) {
        const char* was = std::getenv("LD_LIBRARY_PATH");
        if (was) old = was, hadOld = true;
        setenv("LD_LIBRARY_PATH", (folder + (hadOld && *was ? ":" + old : "")).c_str(), 1);
    }
    ~LibraryPath() {
        if (hadOld) setenv("LD_LIBRARY_PATH", old.c_str(), 1);
        else unsetenv("LD_LIBRARY_PATH");
    }
    std::string old;
    bool hadOld = false;
};

// The bundle's games/clip.mp4, the clip the videos open.
void CopyClip(const std::string& bundle) {
    fs::copy_file(videotest::FixturePath("clip.mp4"), bundle + "/games/clip.mp4");
}

// A run in real time, with the clip, that ends when the game has seen its videos' and requests'
// events: `frames` bounds one where they never come.
games::RunOptions ClipRun(int frames, int timeoutSeconds) {
    games::RunOptions options;
    options.prepare = CopyClip;
    options.frames = frames;
    options.fast = false;
    options.timeoutSeconds = timeoutSeconds;
    return options;
}

// A game that counts its frames, opens `video` and at frame 5 shows "status" and `atFive`, then ends.
kit::Package VideoGame(const std::string& video, const std::string& atFive) {
    return games::SingleRoomGame(SetGlobal("f", Num(0)) + Do("video_open", {Str(video)}),
                                 SetGlobal("f", Add(Global("f"), Num(1))) +
                                     InFrame(5, games::Print("status") + atFive + games::EndGame(0)));
}

const char* KindName(StandIn kind) { return kind == StandIn::NotALibrary ? "not a library" : "without the functions"; }

// A request event's fields as one line, "http event|FIELD|FIELD...". The client's workers print their
// own lines (a failure's "Download Error : ...") on their threads whenever they finish: one may fall
// between two lines the event prints, never inside one.
std::string ShowHttpEvent(const std::vector<std::string>& fields) {
    std::string line = Str("http event");
    for (const std::string& field : fields) line = Add(Add(line, Str("|")), Call("string", {field}));
    return Show(line);
}

// The fields of each line ShowHttpEvent printed, in the order printed. The last field is the rest
// of the line, so it may be a text holding "|" (a reason naming a path).
std::vector<std::vector<std::string>> HttpEvents(const games::GameResult& run, size_t fieldCount) {
    const std::string prefix = "http event|";
    std::vector<std::vector<std::string>> events;
    for (const std::string& line : run.lines) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::vector<std::string> fields;
        size_t at = prefix.size();
        while (fields.size() + 1 < fieldCount) {
            const size_t bar = line.find('|', at);
            if (bar == std::string::npos) break;
            fields.push_back(line.substr(at, bar - at));
            at = bar + 1;
        }
        fields.push_back(line.substr(at));
        events.push_back(std::move(fields));
    }
    return events;
}

}  // namespace

TEST(LibrariesGame, AMediaLibraryThatCannotBeUsedFailsTheVideoLikeAFileThatCannotPlay) {
    const std::string library = kAvCodecLibrary;
    const struct {
        StandIn kind;
        std::string reason;
    } cases[] = {
        {StandIn::NotALibrary, "Video: " + library + " could not be loaded: "},
        {StandIn::WithoutTheFunctions, "Video: " + library + " has no "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KindName(c.kind));
        const LibraryPath path(StandInFolder(library, c.kind));
        kit::Package p = VideoGame("clip.mp4", Show(Call("video_get_status")) + Show(Call("array_get", {Call("video_draw"), Num(0)})));
        p.gen8.gameSpeed = 10;
        p.rooms[0].speed = 10;
        p.objects[0].events.push_back(
            {7, 70, p.AddCode("gml_Object_o_game_Other_70", Show(AsyncLoad("type")))});
        games::RunOptions options;
        options.prepare = CopyClip;
        options.timeoutSeconds = 60;
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"Error attempting to play media", "status", "1", "-2"}));
        EXPECT_TRUE(run.HasPrefix(c.reason)) << run.output;
        EXPECT_FALSE(run.Has("video_start")) << run.output;
    }
}

TEST(LibrariesGame, AnHttpLibraryThatCannotBeUsedFailsTheRequestLikeOneThatReachedNothing) {
    const std::string library = kHostHttpLibrary;
    const struct {
        StandIn kind;
        std::string reason;
    } cases[] = {
        {StandIn::NotALibrary, library + " could not be loaded: "},
        {StandIn::WithoutTheFunctions, library + " has no "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KindName(c.kind));
        const LibraryPath path(StandInFolder(library, c.kind));
        // The game ends at the request's event; --frames bounds a run where none comes.
        kit::Package p = games::SingleRoomGame(SetGlobal("id", Call("http_get", {Str("http://127.0.0.1:9/")})));
        p.objects[0].events.push_back(
            {7, 62, p.AddCode("gml_Object_o_game_Other_62",
                              ShowHttpEvent({AsyncLoad("id"), Global("id"), AsyncLoad("status"),
                                             AsyncLoad("http_status"), AsyncLoad("result")}) +
                                  games::EndGame(0))});
        games::RunOptions options;
        options.frames = 1800;
        options.fast = false;
        options.timeoutSeconds = 120;
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        const auto events = HttpEvents(run, 5);
        ASSERT_EQ(events.size(), 1u) << run.output;
        const std::vector<std::string>& event = events[0];
        ASSERT_EQ(event.size(), 5u) << run.output;
        EXPECT_EQ(event[0], event[1]) << "the event carries the request's id";
        EXPECT_EQ(event[2], "-1");
        EXPECT_EQ(event[3], "0");
        EXPECT_EQ(event[4].rfind(c.reason, 0), 0u) << event[4];
    }
}

TEST(LibrariesGame, TheFirstVideosAndTheFirstRequestsLoadTheirLibrariesAtOnce) {
    // Two videos (the second replaces the first while its thread may still be loading the media
    // libraries) and four requests (each worker may be the first to want libcurl) start in one step.
    std::string create = SetGlobal("n", Num(0)) + SetGlobal("started", Num(0)) + Do("video_open", {Str("clip.mp4")}) +
                         Do("video_open", {Str("clip.mp4")});
    for (int i = 0; i < 4; ++i) create += Do("http_get", {Str("http://127.0.0.1:9/" + std::to_string(i))});
    kit::Package p = games::SingleRoomGame(
        create,
        IfEq(Global("n"), Num(4), IfEq(Global("started"), Num(1), games::Print("all arrived") + games::EndGame(0))));
    p.gen8.gameSpeed = 10;
    p.rooms[0].speed = 10;
    p.objects[0].events.push_back(
        {7, 70, p.AddCode("gml_Object_o_game_Other_70",
                          IfEq(AsyncLoad("type"), Str("video_start"), SetGlobal("started", Num(1))))});
    p.objects[0].events.push_back(
        {7, 62, p.AddCode("gml_Object_o_game_Other_62",
                          ShowHttpEvent({AsyncLoad("status")}) + SetGlobal("n", Add(Global("n"), Num(1))))});
    const games::GameResult run = games::RunGame(p, ClipRun(1200, 180));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("all arrived")) << run.output;
    EXPECT_FALSE(run.Has("Error attempting to play media")) << run.output;
    const auto events = HttpEvents(run, 1);
    for (const auto& event : events) EXPECT_EQ(event[0], "-1");
    EXPECT_EQ(events.size(), 4u) << run.output;
}

TEST(LibrariesGame, ASplashVideoWithoutTheMediaLibrariesEndsAndTheGameRuns) {
    const std::string library = kAvCodecLibrary;
    for (const StandIn kind : {StandIn::NotALibrary, StandIn::WithoutTheFunctions}) {
        SCOPED_TRACE(KindName(kind));
        const LibraryPath path(StandInFolder(library, kind));
        kit::Package game = games::SingleRoomGame(games::Print("created") + "exit.i", games::EndGame(4) + "exit.i");
        games::RunOptions options;
        options.prepare = [](const std::string& bundle) {
            games::WriteSplash(bundle);
            fs::copy_file(videotest::FixturePath("clip.mp4"), games::SplashVideoPath(bundle));
        };
        options.timeoutSeconds = 60;
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 4)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(
            run, {"Found video splash directory - enabling flow", "InitRunner", "created", "###game_end###4"}))
            << run.output;
    }
}

TEST(LibrariesGame, EndingTheGameWhileTheLibrariesLoadIsClean) {
    // The game ends in the step that starts a video and requests: the decoder thread and the workers
    // may still be opening the libraries when the process winds down.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string create = Do("video_open", {Str("clip.mp4")});
        for (int i = 0; i < 3; ++i) create += Do("http_get", {Str("http://127.0.0.1:9/" + std::to_string(i))});
        kit::Package p =
            games::SingleRoomGame(create + games::Print("ending") + games::EndGame(0) + "exit.i", "exit.i");
        games::RunOptions options;
        options.prepare = CopyClip;
        options.timeoutSeconds = 120;
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"ending", "###game_end###0"})) << run.output;
    }
}

TEST(LibrariesGame, EveryKindOfRequestFailsWithoutTheHttpLibrary) {
    // get, post, request with a header map and a body, and a download into the save area: each is
    // made by the same client and gets its event with the failure (the console names the library),
    // and no file is written.
    const LibraryPath path(StandInFolder(kHostHttpLibrary, StandIn::NotALibrary));
    const std::string url = "http://127.0.0.1:9/";
    const std::string create =
        SetGlobal("n", Num(0)) + SetGlobal("h", Call("ds_map_create")) +
        Do("ds_map_add", {Global("h"), Str("X-Test"), Str("1")}) + Do("http_get", {Str(url + "get")}) +
        Do("http_post_string", {Str(url + "post"), Str("a=1")}) +
        Do("http_request", {Str(url + "request"), Str("PUT"), Global("h"), Str("body")}) +
        Do("http_get_file", {Str(url + "file"), Str("got.bin")});
    kit::Package p = games::SingleRoomGame(
        create, IfEq(Global("n"), Num(4),
                     Show(Call("file_exists", {Str("got.bin")})) + games::Print("all failed") + games::EndGame(0)));
    p.objects[0].events.push_back(
        {7, 62, p.AddCode("gml_Object_o_game_Other_62", ShowHttpEvent({AsyncLoad("status"), AsyncLoad("result")}) +
                                                            SetGlobal("n", Add(Global("n"), Num(1))))});
    games::RunOptions options;
    options.frames = 1800;
    options.fast = false;
    options.timeoutSeconds = 120;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"0", "all failed"})) << run.output;
    const auto events = HttpEvents(run, 2);
    for (const auto& event : events) {
        ASSERT_EQ(event.size(), 2u) << run.output;
        EXPECT_EQ(event[0], "-1");
        // A download's result is the file it was to write; the others' is the reason.
        const std::string& result = event[1];
        if (result.size() < 7 || result.compare(result.size() - 7, 7, "got.bin") != 0)
            EXPECT_EQ(result.rfind(std::string(kHostHttpLibrary) + " could not be loaded: ", 0), 0u) << result;
    }
    EXPECT_EQ(events.size(), 4u) << run.output;
    int named = 0;
    for (const std::string& line : run.lines)
        named += line.rfind(std::string("Download Error : ") + kHostHttpLibrary + " could not be loaded: ", 0) == 0;
    EXPECT_EQ(named, 4) << run.output;
}

TEST(LibrariesGame, ALibraryThatLackedAFunctionFailsEveryLaterUseTheSameWay) {
    // Both libraries stand in without their functions. The first video and the first request fail;
    // a second of each, made after the first request's failure arrived, fails with the same reason
    // (the missing function named, then the system's own reason naming it too), and the game runs on.
    const std::string folder = StandInFolder(kAvCodecLibrary, StandIn::WithoutTheFunctions);
    fs::create_symlink(fs::read_symlink(folder + "/" + kAvCodecLibrary), folder + "/" + kHostHttpLibrary);
    const LibraryPath path(folder);
    const std::string url = "http://127.0.0.1:9/";
    const std::string again =
        Do("video_close") + Do("video_open", {Str("clip.mp4")}) + Do("http_get", {Str(url + "again")});
    kit::Package p = games::SingleRoomGame(
        SetGlobal("n", Num(0)) + SetGlobal("f", Num(0)) + SetGlobal("counting", Num(0)) +
            Do("video_open", {Str("clip.mp4")}) + Do("http_get", {Str(url + "first")}),
        // global.n counts the request events. The second video is told about on the step after it
        // opens; once both requests failed, global.f counts steps again and the game ends some later
        // (an unexpected third request event stops it short of that).
        SetGlobal("f", Add(Global("f"), Num(1))) +
            IfEq(Global("n"), Num(2),
                 IfEq(Global("counting"), Num(0), SetGlobal("counting", Num(1)) + SetGlobal("f", Num(0)))) +
            IfEq(Global("counting"), Num(1),
                 IfEq(Global("n"), Num(2), IfEq(Global("f"), Num(5), games::Print("ran on") + games::EndGame(0)))));
    p.objects[0].events.push_back(
        {7, 62, p.AddCode("gml_Object_o_game_Other_62",
                          ShowHttpEvent({AsyncLoad("status"), AsyncLoad("result")}) +
                              SetGlobal("n", Add(Global("n"), Num(1))) + IfEq(Global("n"), Num(1), again))});
    const games::GameResult run = games::RunGame(p, ClipRun(1800, 120));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("ran on")) << run.output;
    // "LIBRARY has no NAME": the function's name, once, and nothing after it (the system's text
    // would only name the library and the function again).
    const auto named = [](const std::string& text, const std::string& prefix) {
        if (text.rfind(prefix, 0) != 0 || text.size() == prefix.size()) return false;
        for (size_t i = prefix.size(); i < text.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '_') return false;
        return true;
    };
    std::vector<std::string> videos, requests;
    for (const std::string& line : run.lines)
        if (line.rfind("Video: ", 0) == 0) videos.push_back(line);
    for (const auto& event : HttpEvents(run, 2)) {
        ASSERT_EQ(event.size(), 2u) << run.output;
        EXPECT_EQ(event[0], "-1");
        requests.push_back(event[1]);
    }
    ASSERT_EQ(videos.size(), 2u) << run.output;
    EXPECT_TRUE(named(videos[0], "Video: " + std::string(kAvCodecLibrary) + " has no ")) << videos[0];
    EXPECT_EQ(videos[1], videos[0]);
    ASSERT_EQ(requests.size(), 2u) << run.output;
    EXPECT_TRUE(named(requests[0], std::string(kHostHttpLibrary) + " has no ")) << requests[0];
    EXPECT_EQ(requests[1], requests[0]);
}

}  // namespace Libraries_game
