// The media libraries and libcurl are opened when a game first plays a video or makes a request. A
// system where one cannot be loaded, or lacks a function the run-time calls, gives the game the
// failure a file that cannot play or a request that reached nothing gives, with the library named;
// the game runs on. Each case puts a stand-in under the library's name first on LD_LIBRARY_PATH.
// SDL2 is opened by the first run that wants a window, the platform audio output, the input
// script's events or a controller: a headless run without them never loads it, and one that cannot
// load it runs headless, silent and without controllers.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Files/Video/Video_Libraries.h"
#include "games/GameExpr.h"
#include "games/Splash.h"
#include "games/VideoFixtures.h"
#include "host/Host_Http.h"
#include "host/Host_Sdl.h"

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

// An environment variable set for the vantle runs of its life, put back as it was after.
struct Setting {
    Setting(const char* name, const std::string& value) : name(name) {
        if (const char* was = std::getenv(name)) old = was, hadOld = true;
        setenv(name, value.c_str(), 1);
    }
    ~Setting() {
        if (hadOld) setenv(name, old.c_str(), 1);
        else unsetenv(name);
    }
    const char* name;
    std::string old;
    bool hadOld = false;
};

// Whether the system shows an input device this process could read: a controller poll then loads
// SDL to look for controllers among them, as it should.
bool InputDeviceReadable() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/input", error)) {
        const std::string name = entry.path().filename().string();
        if ((name.rfind("event", 0) == 0 || name.rfind("js", 0) == 0) && access(entry.path().c_str(), R_OK) == 0)
            return true;
    }
    return false;
}

// A game with its sound on (the audio device opens at start) that shows whether slot 1 has a pad
// at its third frame and ends with `code`.
kit::Package SoundAndPadGame(int code) {
    kit::Package p = games::SingleRoomGame(SetGlobal("f", Num(0)),
                                           SetGlobal("f", Add(Global("f"), Num(1))) +
                                               InFrame(3, games::Print("pad") + Show(Call("gamepad_is_connected", {Num(1)})) +
                                                              games::EndGame(code)));
    p.options->flags = 4;
    return p;
}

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
            {7, 70, p.AddCode("vsl_Object_o_game_Other_70", Show(AsyncLoad("type")))});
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
            {7, 62, p.AddCode("vsl_Object_o_game_Other_62",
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
        {7, 70, p.AddCode("vsl_Object_o_game_Other_70",
                          IfEq(AsyncLoad("type"), Str("video_start"), SetGlobal("started", Num(1))))});
    p.objects[0].events.push_back(
        {7, 62, p.AddCode("vsl_Object_o_game_Other_62",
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
        {7, 62, p.AddCode("vsl_Object_o_game_Other_62", ShowHttpEvent({AsyncLoad("status"), AsyncLoad("result")}) +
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
        if (result.size() < 7 || result.compare(result.size() - 7, 7, "got.bin") != 0) {
            EXPECT_EQ(result.rfind(std::string(kHostHttpLibrary) + " could not be loaded: ", 0), 0u) << result;
        }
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
        {7, 62, p.AddCode("vsl_Object_o_game_Other_62",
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

TEST(LibrariesGame, SdlIsLoadedOnlyByTheRunsThatUseIt) {
    // The loader names every library it loads on the run's standard error (LD_DEBUG=files).
    const Setting debug("LD_DEBUG", "files");
    const Setting driver("SDL_AUDIODRIVER", "dummy");
    const bool devices = InputDeviceReadable();
    const std::string wav = games::FreshDir("sdl-wav") + "/out.wav";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string script;  // the input script, none when empty
        bool loads;          // false: SDL is never loaded (unless a controller poll may find a pad)
    } cases[] = {
        {"--audio off", {"--audio", "off"}, "", false},
        {"--audio silent", {"--audio", "silent"}, "", false},
        {"--audio wav:", {"--audio", "wav:" + wav}, "", false},
        {"--audio sdl", {"--audio", "sdl"}, "", true},
        {"an input script's events", {"--audio", "off"}, "0 key down A\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p = SoundAndPadGame(0);
        games::RunOptions options;
        options.frames = 30;
        options.extraArgs = c.args;
        std::optional<games::InputScript> script;
        if (!c.script.empty()) script.emplace(c.script);
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
        EXPECT_TRUE(games::LinesInOrder(run, {"pad", "0"})) << run.output;
        ASSERT_NE(run.errors.find("file="), std::string::npos) << "the loader said nothing of what it loaded";
        const bool loaded = run.errors.find(std::string("file=") + kHostSdlLibrary) != std::string::npos;
        if (c.loads) {
            EXPECT_TRUE(loaded);
            EXPECT_FALSE(run.OutputContains("Falling back to use dummy output")) << run.output;
        } else if (devices) {
            // A poll that may find a pad loads SDL: nothing to check here about its absence.
        } else {
            EXPECT_FALSE(loaded) << run.errors.substr(run.errors.find(std::string("file=") + kHostSdlLibrary), 300);
        }
    }
    if (devices) GTEST_SKIP() << "this system shows readable input devices: the headless runs may load SDL for pads";
}

TEST(LibrariesGame, WithoutSdlARunIsHeadlessSilentAndPadless) {
    const std::string library = kHostSdlLibrary;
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
        // A window system to try: the window is what fails, not the display's absence.
        const Setting display("DISPLAY", ":vantle-no-display");
        kit::Package p = SoundAndPadGame(6);
        games::RunOptions options;
        options.window = true;
        options.extraArgs = {"--audio", "sdl"};
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 6)) << run.output << run.errors;
        EXPECT_NE(run.errors.find("vantle: no window (" + c.reason), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("): running headless"), std::string::npos) << run.errors;
        EXPECT_FALSE(run.HasPrefix("Window: ")) << run.output;
        EXPECT_TRUE(run.HasPrefix("Error: " + c.reason)) << run.output;
        EXPECT_TRUE(games::LinesInOrder(
            run, {"Could not initialize audio output device.  Falling back to use dummy output.", "pad", "0",
                  "###game_end###6"}))
            << run.output;

        // The input script's events go through SDL: a run with one is refused.
        const games::InputScript script("0 key down A\n");
        const games::GameResult scripted = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(scripted, 1)) << scripted.output << scripted.errors;
        EXPECT_NE(scripted.errors.find("needs SDL2: " + c.reason), std::string::npos) << scripted.errors;
    }
}

// A controller poll told of a device (SDL_JOYSTICK_DEVICE) looks for pads through SDL: where SDL
// cannot be loaded it says so once, finds no pad, and the run goes on; where it can, it is loaded
// by that poll alone in a run that wants nothing else of it.
TEST(LibrariesGame, APollToldOfADeviceLoadsSdlOrSaysOnceThatThereAreNoPads) {
    const Setting device("SDL_JOYSTICK_DEVICE", "/dev/null");
    const std::string library = kHostSdlLibrary;
    kit::Package p = SoundAndPadGame(0);
    games::RunOptions options;
    options.frames = 30;
    options.extraArgs = {"--audio", "off"};
    {
        const Setting debug("LD_DEBUG", "files");
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"pad", "0"})) << run.output;
        EXPECT_NE(run.errors.find("file=" + library), std::string::npos) << "the poll did not load SDL";
    }
    for (const StandIn kind : {StandIn::NotALibrary, StandIn::WithoutTheFunctions}) {
        SCOPED_TRACE(KindName(kind));
        const LibraryPath path(StandInFolder(library, kind));
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, {"pad", "0"})) << run.output;
        const std::string said = "Gamepads: none: " + library;
        const size_t first = run.output.find(said);
        EXPECT_NE(first, std::string::npos) << run.output;
        if (first != std::string::npos) {
            EXPECT_EQ(run.output.find(said, first + 1), std::string::npos) << "said twice";
        }
    }
}

// In a window SDL is loaded once for the window and the audio output both: the window shows, and
// SDL's disk driver receives the output's blocks.
TEST(LibrariesGame, InAWindowTheWindowAndTheSdlOutputBothWork) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it): no window test";
    kit::Package p = SoundAndPadGame(5);
    const std::string bundle = games::FreshDir("sdl-window");
    fs::create_directories(bundle + "/games");
    p.WriteFile(bundle + "/games/game.ios");
    const std::string out = bundle + "/out.txt", samples = bundle + "/samples.raw";
    const std::string line = games::XvfbRun() + "sh -c 'SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + samples + " " +
                             games::VantleBinary() + " --frames 600 --display 320x240 --audio sdl " + bundle + "' > " +
                             out + " 2>&1";
    const int raw = std::system(line.c_str());
    std::ifstream in(out);
    const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 5) << output;
    EXPECT_NE(output.find("Window: 320x240"), std::string::npos) << output;
    EXPECT_EQ(output.find("Falling back to use dummy output"), std::string::npos) << output;
    EXPECT_NE(output.find("pad\n0\n"), std::string::npos) << output;
    std::error_code error;
    EXPECT_GT(fs::file_size(samples, error), 0u) << "SDL's disk driver wrote nothing: " << error.message();
}

}  // namespace Libraries_game
