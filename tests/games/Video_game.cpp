// Video in a real run: a game opens a clip whose frames are solid colours, hears "video_start",
// draws video_draw's surface every frame and shows the frame of the game's time (a seek too); the
// end posts "video_end" or, looping, starts again; the clip's tone reaches --audio wav:FILE at the
// stored volume; and files that are missing, empty, cut short, damaged or without a picture end in
// the player's failure path; at 60 frames a second the clock keeps exact time.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "games/GameExpr.h"
#include "games/VideoFixtures.h"

namespace Video_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

std::string If(const std::string& left, const char* op, const std::string& right, const std::string& body) {
    static int s_label = 0;
    const std::string skip = "vskip" + std::to_string(s_label++);
    return left + right + "cmp.v.v " + op + "\nbf " + skip + "\n" + body + skip + ":\n";
}

std::string Element(const std::string& array, int index) { return Call("array_get", {array, Num(index)}); }

struct VideoGameSetup {
    std::string file = "clip.mp4";   // copied into the bundle's games folder (empty: none)
    std::string openName = "clip.mp4";
    std::string before;              // before the open
    std::string create;              // after the open
    std::string step;                // every step, after global.f counts it
    std::string onEvent;             // after the event's type and the status are shown
    double loop = 0, volume = 1;
    int roomSpeed = 10;
    bool draw = true;                // a draw event that calls video_draw
};

// A one-room game at 10 frames a second (one video frame per game frame) that opens the video,
// prints the type of every video event with the status, and draws video_draw's surface at 0, 0.
kit::Package VideoGame(const VideoGameSetup& s) {
    const std::string create = SetGlobal("f", Num(0)) + s.before + Do("video_set_volume", {Num(s.volume)}) +
                               Do("video_enable_loop", {Num(s.loop)}) + Do("video_open", {Str(s.openName)}) +
                               Show(Call("video_get_status")) + s.create;
    kit::Package p = games::SingleRoomGame(create, SetGlobal("f", Add(Global("f"), Num(1))) + s.step);
    p.gen8.gameSpeed = float(s.roomSpeed);
    p.gen8.windowWidth = 64;
    p.gen8.windowHeight = 48;
    p.rooms[0].speed = s.roomSpeed;
    p.rooms[0].width = 64;
    p.rooms[0].height = 48;
    const std::string event = Show(Call("ds_map_find_value", {"push.v builtin.async_load\n", Str("type")})) +
                              Show(Call("video_get_status")) + s.onEvent;
    p.objects[0].events.push_back({7, 70, p.AddCode("vsl_Object_o_game_Other_70", event)});
    const std::string draw = SetGlobal("r", Call("video_draw")) +
                             If(Element(Global("r"), 0), "eq", Num(0),
                                Do("draw_surface", {Element(Global("r"), 1), Num(0), Num(0)}));
    if (s.draw) p.objects[0].events.push_back({8, 0, p.AddCode("vsl_Object_o_game_Draw_0", draw)});
    return p;
}

games::RunOptions Options(const VideoGameSetup& s, games::RunOptions options = {}) {
    const std::string file = s.file;
    options.prepare = [file](const std::string& bundle) {
        if (!file.empty()) fs::copy_file(videotest::FixturePath(file), bundle + "/games/" + file);
    };
    options.timeoutSeconds = 60;
    return options;
}

void ExpectColour(const games::Screenshot& shot, int frame) {
    ASSERT_TRUE(shot.image.ok) << shot.run.output << shot.run.errors;
    const videotest::Colour want = videotest::FrameColour(frame);
    const games::Rgba got = shot.At(32, 24);
    // The clip is lossy: its solid colours come back within a few steps.
    EXPECT_NEAR(got.r, want.r, 24) << "frame " << frame << " shows " << got;
    EXPECT_NEAR(got.g, want.g, 24) << "frame " << frame << " shows " << got;
    EXPECT_NEAR(got.b, want.b, 24) << "frame " << frame << " shows " << got;
}

TEST(VideoGame, HalfASecondOfGameTimeShowsFrameFive) {
    VideoGameSetup s;
    s.step = If(Call("video_get_position"), "ge", Num(500), Show(Call("video_get_position")) + games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::Screenshot shot = games::RunScreenshot(p, "64x48", Options(s));
    EXPECT_TRUE(games::ExitedWith(shot.run, 0)) << shot.run.output;
    EXPECT_TRUE(games::LinesInOrder(shot.run, {"1", "Ready to play, adding output to item", "video_start", "2", "500"}));
    ExpectColour(shot, 5);
}

TEST(VideoGame, SeekingToOneAndAHalfSecondsShowsFrameFifteen) {
    VideoGameSetup s;
    s.step = If(Call("video_get_position"), "ge", Num(500),
                Do("video_seek_to", {Num(1500)}) + Show(Call("video_get_position")) + games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::Screenshot shot = games::RunScreenshot(p, "64x48", Options(s));
    EXPECT_TRUE(games::ExitedWith(shot.run, 0)) << shot.run.output;
    EXPECT_TRUE(shot.run.Has("1500")) << shot.run.output;
    ExpectColour(shot, 15);
}

TEST(VideoGame, TheEndPostsVideoEndAtTwoSecondsAndCloses) {
    VideoGameSetup s;
    s.create = SetGlobal("last", Num(-1)) + SetGlobal("now", Num(-1));
    s.step = SetGlobal("last", Global("now")) + SetGlobal("now", Call("video_get_position"));
    s.onEvent = If(Call("video_get_status"), "eq", Num(0),
                   Show(Global("last")) + Show(Call("video_get_position")) + games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::GameResult run = games::RunGame(p, Options(s));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    // The last step saw the last frame (1.9 s); closed, the position reads 0.
    EXPECT_TRUE(games::LinesInOrder(run, {"video_start", "2", "video_end", "0", "1900.00", "0"}));
}

// At 60 frames a second a frame is 16,666⅔ µs: the clock keeps the thirds, so 59 frames read
// 983.33 ms (not 983.29) and the 2-second clip ends on its 120th frame, the last step before the end
// having seen 119 frames (1983.33 ms).
TEST(VideoGame, SixtyFramesASecondKeepExactTime) {
    VideoGameSetup s;
    s.roomSpeed = 60;
    s.create = SetGlobal("last", Num(-1)) + SetGlobal("now", Num(-1)) + SetGlobal("shown", Num(0));
    s.step = SetGlobal("last", Global("now")) + SetGlobal("now", Call("video_get_position")) +
             If(Global("shown"), "eq", Num(0),
                If(Global("now"), "ge", Num(983), games::Print("near a second") + Show(Global("now")) + SetGlobal("shown", Num(1))));
    s.onEvent = If(Call("video_get_status"), "eq", Num(0), Show(Global("last")) + games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::GameResult run = games::RunGame(p, Options(s));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"video_start", "near a second", "983.33", "video_end", "0", "1983.33"}))
        << run.output;
}

TEST(VideoGame, LoopingStartsAgainWithoutAnEvent) {
    VideoGameSetup s;
    s.loop = 1;
    s.create = SetGlobal("last", Num(0));
    s.step = If(Call("video_get_position"), "lt", Global("last"),
                games::Print("looped") + Show(Call("video_get_position")) + Show(Call("video_get_status")) +
                    Show(Call("video_is_looping")) + games::EndGame(0)) +
             SetGlobal("last", Call("video_get_position"));
    kit::Package p = VideoGame(s);
    const games::GameResult run = games::RunGame(p, Options(s));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"video_start", "looped", "0", "2", "1"}));
    EXPECT_FALSE(run.Has("video_end")) << run.output;
}

TEST(VideoGame, TheBuiltInsEdgeCases) {
    VideoGameSetup s;
    s.volume = 0.25;
    // Before any video: video_draw frees nothing and gives [-2, -1, -1].
    s.before = SetGlobal("d", Call("video_draw")) + Show(Element(Global("d"), 0)) + Show(Element(Global("d"), 1)) +
               Show(Element(Global("d"), 2)) + Show(Call("video_get_format")) + Do("video_enable_loop", {Num(0.4)}) +
               Show(Call("video_is_looping")) + Do("video_enable_loop", {Num(0.5)}) + Show(Call("video_is_looping"));
    s.create = Show(Call("video_get_volume"));
    // Once started: pause gives 3, resume 2.
    s.step = If(Global("f"), "eq", Num(4),
                Do("video_pause") + Show(Call("video_get_status")) + Do("video_resume") +
                    Show(Call("video_get_status")) + Show(Call("video_get_duration")) + games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::GameResult run = games::RunGame(p, Options(s));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"-2", "-1", "-1", "0", "0", "1", "1", "0.25",
                                          "Ready to play, adding output to item", "video_start", "2"}));
    // The first draw makes the 1 x 1 surface and its 4-byte buffer, then the ones of the video's size.
    size_t first = run.lines.size(), sized = 0;
    for (size_t i = 0; i < run.lines.size(); ++i) {
        if (first == run.lines.size() && run.lines[i].rfind("Surface Created!!! ", 0) == 0) first = i;
        if (run.lines[i].find("; W: 64 H: 48") != std::string::npos) sized = i;
    }
    ASSERT_LT(first + 5, run.lines.size()) << run.output;
    EXPECT_TRUE(run.lines[first + 1].rfind("CreateBuffer!!! ", 0) == 0) << run.output;
    EXPECT_EQ(run.lines[first + 2], "Surface Free") << run.output;
    EXPECT_EQ(run.lines[first + 3], "Buffer delete") << run.output;
    EXPECT_EQ(sized, first + 4) << run.output;
    EXPECT_NE(run.lines[first + 5].find("; size: 12288"), std::string::npos) << run.output;
    // The container's duration: the sound's last block runs a little past the last frame.
    EXPECT_TRUE(games::LinesInOrder(run, {"3", "2", "2021.00"})) << run.output;
}

struct Hostile {
    const char* file;
    const char* openName;
    std::vector<std::string> lines;  // in order
    bool starts;
};

TEST(VideoGame, FilesThatCannotPlayEndInTheFailurePath) {
    const Hostile cases[] = {
        {"", "nowhere.mp4", {"Error reaching video resource nowhere.mp4 error:No such file or directory",
                             "Error attempting to play media"}, false},
        // A track without samples: the container holds no video stream to start.
        {"empty.mp4", "empty.mp4", {}, false},
        {"truncated.mp4", "truncated.mp4", {"Error attempting to play media"}, false},
        {"sound_only.mp4", "sound_only.mp4", {}, false},
        {"silent.mp4", "silent.mp4", {"Ready to play, adding output to item", "video_start"}, true},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.file[0] ? c.file : c.openName);
        VideoGameSetup s;
        s.file = c.file;
        s.openName = c.openName;
        s.step = If(Global("f"), "eq", Num(5),
                    games::Print("status") + Show(Call("video_get_status")) + Show(Element(Call("video_draw"), 0)) +
                        games::EndGame(0));
        kit::Package p = VideoGame(s);
        const games::GameResult run = games::RunGame(p, Options(s));
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(games::LinesInOrder(run, c.lines));
        if (c.starts) {
            EXPECT_TRUE(games::LinesInOrder(run, {"status", "2", "0"}));
        } else {
            EXPECT_TRUE(games::LinesInOrder(run, {"status", "1", "-2"}));
            EXPECT_FALSE(run.Has("video_start")) << run.output;
        }
    }
}

TEST(VideoGame, ADamagedClipPlaysOrFailsWithoutHarm) {
    VideoGameSetup s;
    s.file = "damaged.mp4";
    s.openName = "damaged.mp4";
    s.step = If(Global("f"), "eq", Num(30), games::Print("done") + games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::GameResult run = games::RunGame(p, Options(s));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("done"));
}

TEST(VideoGame, ClosingOrEndingTheGameMidVideoIsClean) {
    // Closed while decoding, opened again over a playing video, and left open at the end.
    VideoGameSetup s;
    s.step = If(Global("f"), "eq", Num(3), Do("video_close") + Show(Call("video_get_status")) +
                                               Do("video_open", {Str("clip.mp4")})) +
             If(Global("f"), "eq", Num(6), Do("video_open", {Str("clip.mp4")})) +
             If(Global("f"), "eq", Num(9), games::Print("ending") + games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::GameResult run = games::RunGame(p, Options(s));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"video_start", "0", "video_start", "video_start", "ending"}));
    EXPECT_FALSE(run.Has("video_end")) << "a replaced or closed video posts no end";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the clip game with sound on at the stored volume until the clip reaches endMs, mixing into a
// wav file; the file's bytes (empty when the run failed: the caller's size check says so).
std::vector<uint8_t> RunWithSound(double volume, int endMs) {
    VideoGameSetup s;
    s.volume = volume;
    s.step = If(Call("video_get_position"), "ge", Num(endMs), games::EndGame(0));
    kit::Package p = VideoGame(s);
    p.options->flags = 4;  // sound on
    const std::string wav = games::FreshDir("video") + "/out.wav";
    games::RunOptions options;
    options.extraArgs = {"--audio", "wav:" + wav};
    const games::GameResult run = games::RunGame(p, Options(s, options));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    return ReadFile(wav);
}

TEST(VideoGame, TheClipsToneReachesTheWavFileAtTheStoredVolume) {
    const std::vector<uint8_t> bytes = RunWithSound(0.5, 1500);
    ASSERT_GT(bytes.size(), 44u + 48000u * 8u);
    // 48 kHz stereo float: the left channel.
    std::vector<float> left;
    for (size_t i = 44; i + 8 <= bytes.size(); i += 8) {
        float v;
        std::memcpy(&v, &bytes[i], 4);
        left.push_back(v);
    }
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 1e-4f) ++start;
    ASSERT_LT(start + 48000, left.size()) << "the tone is a second long at least";
    // A second from a tenth of a second in: crossings give the pitch, the peak the volume.
    int crossings = 0;
    float peak = 0;
    for (size_t i = start + 4800; i < start + 4800 + 38400; ++i) {
        if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
        peak = std::fmax(peak, std::fabs(left[i]));
    }
    const double hertz = crossings / 2.0 / 0.8;
    EXPECT_NEAR(hertz, 440.0, 10.0);
    EXPECT_NEAR(peak, 0.25, 0.05) << "a tone of amplitude 0.5 at volume 0.5";
}

// Hostile or unusual use: games that never draw, names outside the bundle and the save area,
// restarts mid-video, absurd volumes, a sound stream that changes its channels.

// A game that plays a clip for its sound (or waits for its end) without ever calling video_draw
// still hears "video_end" and sees state 0: the frames the clock passes leave the queue each frame,
// so decoding reaches the end of the file.
TEST(VideoGame, TheEndComesWithoutVideoDraw) {
    VideoGameSetup s;
    s.draw = false;
    s.onEvent = If(Call("video_get_status"), "eq", Num(0), games::Print("ended") + games::EndGame(0));
    s.step = If(Global("f"), "eq", Num(50),
                games::Print("no end") + Show(Call("video_get_position")) + Show(Call("video_get_status")) +
                    games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::GameResult run = games::RunGame(p, Options(s));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"video_start", "video_end", "ended"})) << run.output;
    EXPECT_FALSE(run.Has("no end")) << run.output;
}

// A name that reaches no file of the bundle or the save area is never handed to the media library:
// an absolute path elsewhere on the device, a "file:" URL or any other protocol's name fails as a
// file that is not there. The clip here sits in the build's fixtures folder, outside both.
TEST(VideoGame, ANameOutsideTheBundleAndSaveAreaIsNotPlayed) {
    const std::string outside = videotest::FixturePath("clip.mp4");
    ASSERT_EQ(outside[0], '/');
    for (const std::string& name : {outside, "file:" + outside}) {
        SCOPED_TRACE(name);
        VideoGameSetup s;
        s.file = "";
        s.openName = name;
        s.step = If(Global("f"), "eq", Num(10),
                    games::Print("status") + Show(Call("video_get_status")) + games::EndGame(0));
        kit::Package p = VideoGame(s);
        const games::GameResult run = games::RunGame(p, Options(s));
        EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_FALSE(run.Has("video_start")) << run.output;
        EXPECT_TRUE(games::LinesInOrder(run, {"status", "1"})) << run.output;
    }
    // A network name (here a closed local port): it fails as a missing file, no connection is tried.
    VideoGameSetup s;
    s.file = "";
    s.openName = "tcp://127.0.0.1:9";
    s.step = If(Global("f"), "eq", Num(5), games::Print("status") + Show(Call("video_get_status")) + games::EndGame(0));
    kit::Package p = VideoGame(s);
    const games::GameResult run = games::RunGame(p, Options(s));
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.Has("Video: Connection refused")) << run.output;
}

// game_restart while the clip decodes and video_draw holds its surface and buffer, again and again:
// every start opens the clip anew; nothing the old decoding thread or draw state used survives.
TEST(VideoGame, RestartsWhileAVideoPlaysAreClean) {
    VideoGameSetup s;
    s.step = If(Global("f"), "eq", Num(4), Do("game_restart"));
    kit::Package p = VideoGame(s);
    games::RunOptions options = Options(s);
    options.frames = 22;
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    int starts = 0;
    for (const auto& line : run.lines) starts += line == "video_start";
    EXPECT_GE(starts, 4) << run.output;
}

// video_set_volume stores any real and hands it to the video's sound source as a float: a volume
// beyond the float range (1e300) is an infinite gain there; the mixed output must stay finite.
TEST(VideoGame, AHugeVolumeKeepsTheMixFinite) {
    const std::vector<uint8_t> bytes = RunWithSound(1e300, 1000);
    ASSERT_GT(bytes.size(), 44u + 48000u * 4u);
    size_t bad = 0;
    for (size_t i = 44; i + 4 <= bytes.size(); i += 4) {
        float v;
        std::memcpy(&v, &bytes[i], 4);
        bad += !std::isfinite(v);
    }
    EXPECT_EQ(bad, 0u) << "samples that are not finite";
}

// The same hostile sound stream as the decoder's test (declared stereo, mono after a second) in a
// game's bundle: the clip plays on and the run is not killed by the decoding thread.
TEST(VideoGame, ASoundStreamThatTurnsMonoDoesNotKillTheGame) {
    VideoGameSetup s;
    s.file = "";
    s.openName = "channels.mkv";
    s.step = If(Global("f"), "eq", Num(30), games::Print("still running") + games::EndGame(0));
    kit::Package p = VideoGame(s);
    games::RunOptions options = Options(s);
    options.prepare = [](const std::string& bundle) {
        ASSERT_TRUE(videotest::WriteChannelChangeClip(bundle + "/games/channels.mkv"));
    };
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"video_start", "still running"})) << run.output;
}

}  // namespace

}  // namespace Video_game
