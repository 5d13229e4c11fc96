// Sounds made at run time in a real run: a game fills a buffer, queues three parts of it on a play
// queue and plays the queue; `vantle --fast --audio wav:FILE` holds the three parts one after another
// and the game hears of each in its asynchronous event 74, of a buffer still queued when it frees the
// queue with "queue_shutdown" 1. A buffer a sound plays from cannot be resized. A stream of a file of
// the bundle plays until the game destroys it. Recording without a microphone captures nothing.
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Files/Sound/OggFixtures.h"
#include "games/GameCode.h"
#include "games/GameRun.h"
#include "games/GameSteps.h"

namespace BufferSound_game {

namespace {

using namespace games;
using namespace games::steps;
namespace fs = std::filesystem;

Played PlayGame() {
    // 2880 bytes: three parts of 480 mono 16-bit frames at 0.25, 0.5 and -0.25 of full scale.
    std::string create = SetGlobal("n", "push.d 0\nconv.d.v\n") +
                         SetGlobal("b", Invoke("buffer_create", {Num(2880), Num(0), Num(1)}));
    const int16_t levels[] = {8192, 16384, -8192};
    for (int i = 0; i < 3; ++i)
        create += Drop(Invoke("buffer_fill", {Global("b"), Num(960 * i), Num(4), Num(levels[i]), Num(960)}));
    create += SetGlobal("q", Invoke("audio_create_play_queue", {Num(4), Num(48000), Num(0)}));
    for (int i = 0; i < 3; ++i)
        create += Shown("queued", Invoke("audio_queue_sound", {Global("q"), Global("b"), Num(960 * i), Num(960)}));
    create += Shown("play", Invoke("audio_play_sound", {Global("q"), Num(1), Num(0)}));
    create += TryShowMessage("resize", Drop(Invoke("buffer_resize", {Global("b"), Num(10)})));
    create += Shown("destroy", Invoke("audio_destroy_stream", {Num(299999)}));
    create += SetGlobal("s", Invoke("audio_create_stream", {Str("music/stream.ogg")}));
    create += Shown("stream", Global("s"));

    const std::string step =
        SetGlobal("n", Global("n") + "push.d 1\nadd.d.v\n") +
        OnFrame(10, Drop(Invoke("audio_queue_sound", {Global("q"), Global("b"), Num(0), Num(0)})) +
                        Shown("free", Invoke("audio_free_play_queue", {Global("q")}))) +
        OnFrame(12, Shown("stream play", Invoke("audio_play_sound", {Global("s"), Num(1), Num(0)}))) +
        OnFrame(20, Shown("stream destroyed", Invoke("audio_destroy_stream", {Global("s")})) +
                        Shown("stream exists", Invoke("audio_exists", {Global("s")}))) +
        "exit.i";
    const std::string played = Show(Str("played ") + Field("queue_id") + "add.v.v\n" + Str(" ") + "add.v.v\n" +
                                    Field("buffer_id") + "add.v.v\n" + Str(" ") + "add.v.v\n" +
                                    Field("queue_shutdown") + "add.v.v\n") +
                               "exit.i";
    kit::Package p = SingleRoomGame(WithLabelOffsets(create + "exit.i"), step);
    p.code[0].locals = 1;
    p.options->flags = 4;
    p.objects[0].events.push_back({7, 74, p.AddCode("vsl_Object_o_game_Other_74", played)});

    return PlayRendered(p, "buffersound", 30, [](const std::string& bundle) {
        fs::create_directories(bundle + "/games/music");
        fs::copy_file(oggtest::FixturePath("mono48000.ogg"), bundle + "/games/music/stream.ogg");
    });
}

TEST(BufferSoundGame, AQueuePlaysItsBuffersInOrderAndReportsEachAndAStreamPlaysUntilDestroyed) {
    const Played game = PlayGame();
    EXPECT_TRUE(ExitedWith(game.run, 0)) << game.run.output << game.run.errors;
    EXPECT_TRUE(LinesInOrder(game.run, {"create queue 200000", "queued 400001", "queued 400001", "queued 400001",
                                        "play 400002", "caught resize", "Cannot resize buffer, it's in use by 3 others",
                                        "audio_destroy_stream : Invalid stream id: 299999", "destroy -1",
                                        "stream 300000", "played 200000 0 0", "played 200000 0 0", "played 200000 0 0",
                                        "free 1", "played 200000 0 1", "stream play 400003",
                                        "stream destroyed 1", "stream exists 0"}))
        << game.run.output;
    ASSERT_EQ(game.samples.size(), size_t(30) * 800 * 2);

    // The three parts, one after another on both speakers.
    size_t at = 0;
    while (at < game.samples.size() && game.samples[at] == 0) ++at;
    ASSERT_LT(at + 3 * 960, game.samples.size());
    const int16_t levels[] = {8192, 16384, -8192};
    for (size_t i = 0; i < 3 * 960; ++i) ASSERT_EQ(game.samples[at + i], OnStereo(levels[i / 960])) << i;
    for (size_t i = at + 3 * 960; i < 12 * 1600; ++i) ASSERT_EQ(game.samples[i], 0.0f) << "nothing else before the stream";

    // The stream sounds from frame 13 and is silent soon after it was destroyed.
    float during = 0, after = 0;
    for (size_t i = 14 * 1600; i < 19 * 1600; ++i) during = std::max(during, std::fabs(game.samples[i]));
    for (size_t i = 23 * 1600; i < game.samples.size(); ++i) after = std::max(after, std::fabs(game.samples[i]));
    EXPECT_GT(during, 0.01f);
    EXPECT_EQ(after, 0.0f);
}

// A run has no microphone: the one device is listed, recording starts and stops, and nothing is
// captured, so no event 73 comes.
TEST(BufferSoundGame, RecordingWithoutAMicrophoneStartsAndStopsAndPostsNothing) {
    const std::string create =
        Shown("devices", Invoke("audio_get_recorder_count")) +
        Shown("name", Invoke("ds_map_find_value", {Invoke("audio_get_recorder_info", {Num(0)}), Str("name")})) +
        Shown("start", Invoke("audio_start_recording", {Num(0)})) + "exit.i";
    const std::string step = SetGlobal("n", Global("n") + "push.d 1\nadd.d.v\n") +
                             OnFrame(10, Shown("stop", Invoke("audio_stop_recording", {Num(0)}))) + "exit.i";
    kit::Package p = SingleRoomGame(SetGlobal("n", "push.d 0\nconv.d.v\n") + create, step);
    p.options->flags = 4;
    p.objects[0].events.push_back({7, 73, p.AddCode("vsl_Object_o_game_Other_73", Print("recorded") + "exit.i")});
    RunOptions options;
    options.frames = 15;
    options.extraArgs = {"--audio", "silent"};
    const GameResult run = RunGame(p, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"devices 1", "name default", "start 0", "stop 0"})) << run.output;
    EXPECT_FALSE(run.Has("recorded")) << run.output;
}

// SDL's disk driver stands in for a microphone: the samples of a raw file (16-bit mono, read at the
// rate the capture device opens with) come through the SDL capture path into event 73, averaged
// down to 16000 Hz.
TEST(BufferSoundGame, TheDiskDriversFileArrivesAsRecordedSamples) {
    const std::string dir = FreshDir("capture");
    {
        std::vector<int16_t> level(48000, 1000);
        std::ofstream(dir + "/in.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(level.data()), std::streamsize(level.size() * 2));
    }
    const std::string create = Shown("start", Invoke("audio_start_recording", {Num(0)})) + "exit.i";
    kit::Package p = SingleRoomGame(Drop(Invoke("audio_get_recorder_count")) + create);
    p.options->flags = 4;
    // The buffer's bytes one at a time (a fast buffer reads bytes only): a sample of the file,
    // 1000 = 0x03E8, well after the start.
    const std::string buffer = Invoke("ds_map_find_value", {"push.v builtin.async_load\n", Str("buffer_id")});
    const std::string recorded =
        Shown("low", Invoke("buffer_peek", {buffer, Num(2000), Num(1)})) +
        Shown("high", Invoke("buffer_peek", {buffer, Num(2001), Num(1)})) +
        Shown("channel", Invoke("ds_map_find_value", {"push.v builtin.async_load\n", Str("channel_index")})) +
        Drop(Invoke("game_end", {Num(0)})) + "exit.i";
    p.objects[0].events.push_back({7, 73, p.AddCode("vsl_Object_o_game_Other_73", recorded)});
    RunOptions options;
    options.frames = 100000;
    options.extraArgs = {"--audio", "sdl"};
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir + "/in.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
    const GameResult run = RunGame(p, options);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILEIN");
    unsetenv("SDL_DISKAUDIOFILE");
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"start 0", "low 232", "high 3", "channel 0"})) << run.output;
}

}  // namespace

}  // namespace BufferSound_game
