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

// The rendered float samples (48 kHz stereo) after the 44-byte header.
std::vector<float> Rendered(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() > 44 ? (bytes.size() - 44) / 4 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 4);
    return samples;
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
    played.samples = Rendered(wav);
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

TEST(VoicesGame, WithoutAudioPlayIsUndefinedAndUnbuiltNamesRaise) {
    kit::Package p = VoiceGame(
        Show(Str("play ") + Invoke("string", {Invoke("audio_play_sound", {Num(0), Num(1), Num(0)})}) + "add.v.v\n") +
        Show(Str("available ") + Invoke("string", {Invoke("audio_system_is_available")}) + "add.v.v\n") +
        Show(Str("mci [") + Invoke("MCI_command", {Str("x")}) + "add.v.v\n" + Str("]") + "add.v.v\n") +
        Drop(Invoke("audio_stop_music")) + Drop(Invoke("audio_start_recording", {Num(0)})));
    games::RunOptions options;
    options.extraArgs = {"--audio", "off"};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 1)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"play undefined", "available 1", "mci []",
                                          "audio_stop_music :: deprecated function"}))
        << run.output;
    EXPECT_TRUE(run.OutputContains("audio_start_recording :: not yet available in this run-time")) << run.output;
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
