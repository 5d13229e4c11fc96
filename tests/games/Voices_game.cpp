// Playing sounds in a real run: a game plays a WAV sound through audio_play_sound, and the frames
// rendered with --audio wav:FILE hold it at the gain asked for; stopping it fades it out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Voices_game {

namespace {

using namespace games;
namespace fs = std::filesystem;

// A mono 48 kHz sound at a constant level (0.5 of full scale) lasting 0.1 s.
std::vector<uint8_t> Level() { return kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(4800, 16384))); }

kit::Package VoiceGame(const std::string& create, const std::string& step = "") {
    kit::Package p = games::SingleRoomGame(create, step);
    p.options->flags = 4;
    p.sounds = {{.name = "snd_level"}};
    p.audio = {Level()};
    return p;
}

float Peak(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    return peak;
}

struct Played {
    games::GameResult run;
    std::vector<float> samples;
};

Played Play(const std::string& create, const std::string& step = "", int frames = 12) {
    kit::Package p = VoiceGame(create, step);
    const std::string wav = games::FreshDir("voices") + "/out.wav";
    games::RunOptions options;
    options.frames = frames;
    options.extraArgs = {"--audio", "wav:" + wav};
    Played played{games::RunGame(p, options), {}};
    played.samples = RenderedSamples(wav);
    return played;
}

TEST(VoicesGame, APlayedSoundIsInTheRenderedFileAtItsGain) {
    const Played full = Play(Show(Str("voice ") + Invoke("string", {Invoke("audio_play_sound", {Num(0), Num(1), Num(0)})}) +
                                  "add.v.v\n") +
                             Show(Invoke("audio_is_playing", {Num(400001)})));
    EXPECT_TRUE(games::ExitedWith(full.run, 0)) << full.run.output;
    EXPECT_TRUE(games::LinesInOrder(full.run, {"voice 400001", "1"})) << full.run.output;
    const float fullPeak = Peak(full.samples);
    EXPECT_GT(fullPeak, 0.2f) << "the sound is heard";

    const Played half = Play(Drop(Invoke("audio_play_sound", {Num(0), Num(1), Num(0), Num(0.5)})));
    EXPECT_NEAR(Peak(half.samples), fullPeak * 0.5f, fullPeak * 0.01f) << "gain 0.5 halves the amplitude";

    // With more arguments than the optional ones, none of them is read: full gain.
    const Played eight = Play(Drop(Invoke("audio_play_sound", {Num(0), Num(1), Num(0), Num(0.5), Num(-1), Num(1),
                                                               Num(1), Num(0)})));
    EXPECT_NEAR(Peak(eight.samples), fullPeak, fullPeak * 0.01f);

    // The same run renders the same bytes.
    const Played again = Play(Drop(Invoke("audio_play_sound", {Num(0), Num(1), Num(0), Num(0.5)})));
    EXPECT_EQ(again.samples, half.samples);
}

TEST(VoicesGame, AStoppedVoiceNoLongerPlaysAndGoesSilent) {
    const std::string create = Drop(Invoke("audio_play_sound", {Num(0), Num(1), Num(1)})) +
                               Drop(Invoke("audio_stop_sound", {Num(400001)})) +
                               Show(Str("after stop ") + Invoke("string", {Invoke("audio_is_playing", {Num(400001)})}) +
                                    "add.v.v\n") +
                               Show(Str("unknown ") +
                                    Invoke("string", {Invoke("audio_play_sound", {Num(7), Num(1), Num(0)})}) + "add.v.v\n");
    const Played stopped = Play(create);
    EXPECT_TRUE(games::ExitedWith(stopped.run, 0)) << stopped.run.output;
    EXPECT_TRUE(games::LinesInOrder(stopped.run, {"after stop 0", "Error: No sound found for asset index 7",
                                                  "unknown -1"}))
        << stopped.run.output;
    EXPECT_EQ(Peak(stopped.samples), 0.0f) << "a fade sets the gain to 0 at once";
}

// With --audio off every built-in but four returns at once with its result undefined: the queries
// too, which would otherwise answer 0, "<undefined>" or -1 as if a sound had been looked up. The
// deprecated music calls stay silent; audio_system_is_available, audio_sound_is_playable and
// MCI_command answer as always.
TEST(VoicesGame, WithoutAudioPlayTheQueriesAndTheSyncGroupsAreUndefined) {
    std::string create;
    auto shown = [&](const std::string& tag, const std::string& value) {
        create += Show(Str(tag + " ") + Invoke("string", {value}) + "add.v.v\n");
    };
    shown("play", Invoke("audio_play_sound", {Num(0), Num(1), Num(0)}));
    shown("available", Invoke("audio_system_is_available"));
    shown("playable", Invoke("audio_sound_is_playable", {Num(0)}));
    shown("system", Invoke("audio_system"));
    shown("is_playing", Invoke("audio_is_playing", {Num(0)}));
    shown("exists", Invoke("audio_exists", {Num(0)}));
    shown("type", Invoke("audio_get_type", {Num(0)}));
    shown("name", Invoke("audio_get_name", {Num(0)}));
    shown("length", Invoke("audio_sound_length", {Num(0)}));
    shown("gain", Invoke("audio_sound_get_gain", {Num(0)}));
    shown("pitch", Invoke("audio_sound_get_pitch", {Num(0)}));
    shown("position", Invoke("audio_sound_get_track_position", {Num(0)}));
    shown("mask", Invoke("audio_sound_get_listener_mask", {Num(0)}));
    shown("music", Invoke("audio_music_is_playing"));
    shown("emitter", Invoke("audio_emitter_create"));
    shown("x", Invoke("audio_emitter_get_x", {Num(0)}));
    create += Show(Str("mci [") + Invoke("MCI_command", {Str("x")}) + "add.v.v\n" + Str("]") + "add.v.v\n") +
              Drop(Invoke("audio_stop_music")) + Drop(Invoke("audio_channel_num", {Num(8)})) +
              Show(Str("sync ") + Invoke("string", {Invoke("audio_create_sync_group", {Num(0)})}) + "add.v.v\n") +
              EndGame(0);
    kit::Package p = VoiceGame(create);
    games::RunOptions options;
    options.extraArgs = {"--audio", "off"};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"play undefined", "available 1", "playable 0", "system undefined",
                                          "is_playing undefined", "exists undefined", "type undefined",
                                          "name undefined", "length undefined", "gain undefined", "pitch undefined",
                                          "position undefined", "mask undefined", "music undefined",
                                          "emitter undefined", "x undefined", "mci []", "sync undefined"}))
        << run.output;
    EXPECT_FALSE(run.OutputContains("deprecated function")) << run.output;
    EXPECT_FALSE(run.OutputContains("channel count")) << run.output;
    EXPECT_FALSE(run.OutputContains("not yet available")) << run.output;
}

}  // namespace

namespace {

// game_restart keeps the sound device: the rendered file holds every frame of the run, the sounds
// the games before the restart played too.
TEST(VoicesGame, ARestartedGameKeepsWhatWasRenderedBeforeIt) {
    const std::string playAndCount =
        "push.d 0\nconv.d.v\npop.v.v global.n\n" + Drop(Invoke("audio_play_sound", {Num(0), Num(1), Num(0)})) + "exit.i";
    const std::string restartAtFour =
        "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
        "push.v global.n\npush.d 4\ncmp.d.v lt\nbt done\ncall.i game_restart, 0\npopz.v\ndone:\nexit.i";
    const Played plain = Play(playAndCount, "", 12);
    const Played restarted = Play(playAndCount, restartAtFour, 12);
    EXPECT_TRUE(games::ExitedWith(restarted.run, 0)) << restarted.run.output;
    ASSERT_FALSE(plain.samples.empty());
    // Each game renders its own frames; none of them is lost to the next game.
    EXPECT_GE(restarted.samples.size(), plain.samples.size() * 9 / 10);
    // The first game's sound opens the file.
    const std::vector<float> first(restarted.samples.begin(), restarted.samples.begin() + std::min<size_t>(1600, restarted.samples.size()));
    EXPECT_GT(Peak(first), 0.2f);
}

}  // namespace

namespace {

// A game with one sound of its own, rendered into a WAV file for `frames` frames.
Played PlaySound(const std::vector<uint8_t>& wav, const std::string& create, const std::string& step, int frames) {
    kit::Package p = games::SingleRoomGame(create, step);
    p.options->flags = 4;
    p.sounds = {{.name = "snd"}};
    p.audio = {wav};
    const std::string out = games::FreshDir("voices") + "/out.wav";
    games::RunOptions options;
    options.frames = frames;
    options.extraArgs = {"--audio", "wav:" + out};
    Played played{games::RunGame(p, options), {}};
    played.samples = RenderedSamples(out);
    return played;
}

// Counts frames in global.n; `body` runs while the count (from 1) is below `below`.
std::string WhileFrameBelow(int below, const std::string& body) {
    return "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
           "push.v global.n\npush.d " + std::to_string(below) + "\ncmp.d.v lt\nbf later\n" + body + "later:\n";
}

// A click played on each of frames 1-9 starts exactly one frame (800 samples at 48 kHz and 60 frames
// a second) after the one before: every sound played during a frame starts at the beginning of the
// next rendered block, whatever the frame's length truncates to in microseconds.
TEST(VoicesGame, ClicksPlayedOnConsecutiveFramesStartExactlyOneFrameApart) {
    const std::vector<uint8_t> click = kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(100, 16384)));
    const Played run = PlaySound(click, "push.d 0\nconv.d.v\npop.v.v global.n\nexit.i",
                                 WhileFrameBelow(10, Drop(Invoke("audio_play_sound", {Num(0), Num(1), Num(0)}))) +
                                     "exit.i",
                                 14);
    EXPECT_TRUE(games::ExitedWith(run.run, 0)) << run.run.output;
    std::vector<size_t> onsets;  // in frames of the left channel
    for (size_t f = 0; 2 * f < run.samples.size(); ++f)
        if (run.samples[2 * f] != 0 && (f == 0 || run.samples[2 * (f - 1)] == 0)) onsets.push_back(f);
    ASSERT_EQ(onsets.size(), 9u) << run.run.output;
    for (size_t i = 1; i < onsets.size(); ++i) EXPECT_EQ(onsets[i] - onsets[i - 1], 800u) << "click " << i + 1;
    EXPECT_EQ(onsets[0] % 800, 0u) << "at the start of a block";
}

// A 2 Hz sound moves less than one fixed-point unit per output sample; it still plays to its end
// (two samples, played through in well under a second) and its voice stops.
TEST(VoicesGame, ATwoHertzSoundEnds) {
    const std::vector<uint8_t> slow = kit::WavFile(1, 16, 2, kit::Samples16({16384, 16384}));
    const std::string create = "push.d 0\nconv.d.v\npop.v.v global.n\n" +
                               Show(Str("voice ") + Invoke("string", {Invoke("audio_play_sound", {Num(0), Num(1), Num(0)})}) +
                                    "add.v.v\n") +
                               "exit.i";
    const std::string step =
        "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
        "push.v global.n\npush.d 2\ncmp.d.v eq\nbf notyet\n" +
        Show(Str("early ") + Invoke("string", {Invoke("audio_is_playing", {Num(400001)})}) + "add.v.v\n") +
        "notyet:\npush.v global.n\npush.d 90\ncmp.d.v eq\nbf running\n" +
        Show(Str("late ") + Invoke("string", {Invoke("audio_is_playing", {Num(400001)})}) + "add.v.v\n") +
        games::EndGame(0) + "running:\nexit.i";
    const Played run = PlaySound(slow, create, step, 200);
    EXPECT_TRUE(games::ExitedWith(run.run, 0)) << run.run.output;
    EXPECT_TRUE(games::LinesInOrder(run.run, {"voice 400001", "early 1", "late 0"})) << run.run.output;
    EXPECT_GT(Peak(run.samples), 0.1f) << "it was heard";
}

// audio_channel_num with counts a script can pass: the pool is at least 2 sources and at most the
// supported maximum, said on the console, and nothing aborts.
TEST(VoicesGame, ChannelCountsAreClampedWithoutAnAbort) {
    std::string create;
    for (const std::string& count : {Num(0), Num(-1), Num(2147483647), std::string("push.v builtin.NaN\n"),
                                     Num(1000000)})
        create += Drop(Invoke("audio_channel_num", {count}));
    create += Show(Str("done")) + games::EndGame(0) + "exit.i";
    const Played run = PlaySound(Level(), create, "", 30);
    EXPECT_TRUE(games::ExitedWith(run.run, 0)) << run.run.output << run.run.errors;
    EXPECT_TRUE(games::LinesInOrder(run.run, {"Audio setting channel count to 2",
                                              "Audio channel count 2147483650 is more than the 1024 supported: using 1024",
                                              "Audio setting channel count to 1024", "Audio setting channel count to 2",
                                              "Audio channel count 1000000 is more than the 1024 supported: using 1024",
                                              "Audio setting channel count to 1024", "done"}))
        << run.run.output;
}

}  // namespace

}  // namespace Voices_game
