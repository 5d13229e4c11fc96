// Ogg Vorbis sounds in a real run: a game plays a WAV sound, then a compressed Ogg sound from its
// package, then an Ogg file streamed from its bundle, and `vantle --fast --audio wav:FILE` holds each
// of them sample for sample (the decoding runs on the frame clock, so every run writes the same
// file). A damaged Ogg sound is reported and never plays, and the game goes on.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Files/Sound/OggFixtures.h"
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Ogg_game {

namespace {

using namespace games;
namespace fs = std::filesystem;

// A mono 48 kHz WAV sound at a constant level (0.5 of full scale) lasting 0.1 s.
std::vector<uint8_t> Level() { return kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(4800, 16384))); }

// A sample of a source at the listener on the stereo output: spread evenly over both speakers.
float OnStereo(int16_t sample) { return float(1.0f / std::sqrt(2.0)) * (float(sample) * 0.000030517578f); }

// Where `expected` (interleaved stereo output samples) starts in `rendered`, or -1.
long Find(const std::vector<float>& rendered, const std::vector<float>& expected) {
    const size_t probe = 64;
    for (size_t at = 0; at + expected.size() <= rendered.size(); at += 2) {
        bool same = true;
        for (size_t i = 0; i < probe && same; ++i) same = rendered[at + i] == expected[i];
        if (!same) continue;
        for (size_t i = 0; i < expected.size(); ++i)
            if (rendered[at + i] != expected[i]) return -2;  // the start matched, the rest did not
        return long(at);
    }
    return -1;
}

// Plays sound `sound` on game frame `frame` (counted in global.n) and shows the voice id.
std::string PlayOnFrame(int frame, int sound, const std::string& tag) {
    const std::string skip = "skip" + tag;
    return "push.v global.n\npush.d " + std::to_string(frame) + "\ncmp.d.v eq\nbf " + skip + "\n" +
           Show(Str(tag + " ") + Invoke("string", {Invoke("audio_play_sound", {Num(sound), Num(1), Num(0)})}) +
                "add.v.v\n") +
           skip + ":\n";
}

kit::Package OggGame() {
    const std::string create = "push.d 0\nconv.d.v\npop.v.v global.n\n" +
                               Show(Str("wav ") + Invoke("string", {Invoke("audio_play_sound", {Num(0), Num(1), Num(0)})}) +
                                    "add.v.v\n") +
                               "exit.i";
    const std::string step = "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n" + PlayOnFrame(20, 1, "ogg") +
                             PlayOnFrame(100, 2, "stream") + PlayOnFrame(180, 3, "damaged") + "exit.i";
    kit::Package p = games::SingleRoomGame(create, step);
    p.options->flags = 4;
    p.sounds = {{.name = "snd_click", .kind = kit::kSoundWav},
                {.name = "snd_music", .kind = kit::kSoundCompressed, .audioIndex = 1},
                {.name = "snd_stream", .kind = kit::kSoundStreamed, .file = "Music/Stream.ogg"},
                {.name = "snd_broken", .kind = kit::kSoundCompressed, .audioIndex = 2}};
    std::vector<uint8_t> broken = oggtest::Fixture("stereo48000.ogg");
    broken.resize(200);  // cut inside its headers
    p.audio = {Level(), oggtest::Fixture("stereo48000.ogg"), broken};
    return p;
}

struct Played {
    games::GameResult result;
    std::vector<float> samples;
};

Played PlayGame() {
    kit::Package p = OggGame();
    const std::string wav = games::FreshDir("ogg") + "/out.wav";
    games::RunOptions options;
    options.frames = 200;
    options.extraArgs = {"--audio", "wav:" + wav};
    // The streamed sound's file beside the package (the working directory), under the folded name
    // the bundle rule looks for.
    options.prepare = [](const std::string& bundle) {
        fs::create_directories(bundle + "/games/music");
        fs::copy_file(oggtest::FixturePath("mono48000.ogg"), bundle + "/games/music/stream.ogg");
    };
    Played run{games::RunGame(p, options), {}};
    run.samples = RenderedSamples(wav);
    return run;
}

TEST(OggGame, AWavACompressedAndAStreamedSoundAreInTheRenderedFile) {
    const Played run = PlayGame();
    EXPECT_TRUE(games::ExitedWith(run.result, 0)) << run.result.output << run.result.errors;
    EXPECT_TRUE(games::LinesInOrder(run.result, {"wav 400001", "ogg 400002", "stream 400003", "damaged 400004"}))
        << run.result.output;
    ASSERT_EQ(run.samples.size(), size_t(200) * 800 * 2);

    // The WAV sound: its level on both speakers in the first frames.
    EXPECT_FLOAT_EQ(run.samples[100], OnStereo(16384));

    // The compressed stereo sound, each channel on its own speaker.
    const oggtest::Decoded music = oggtest::Reference(oggtest::Fixture("stereo48000.ogg"));
    ASSERT_EQ(music.samples.size(), 96000u);
    std::vector<float> expected;
    for (int16_t s : music.samples) expected.push_back(OnStereo(s));
    const long musicAt = Find(run.samples, expected);
    EXPECT_GE(musicAt, 0) << "every sample of the compressed sound is in the file";
    EXPECT_NEAR(musicAt / 2 / 800.0, 21.0, 1.0) << "from the frame after the one that played it";

    // The streamed mono file, the same on both speakers.
    const oggtest::Decoded stream = oggtest::Reference(oggtest::Fixture("mono48000.ogg"));
    expected.clear();
    for (int16_t s : stream.samples) expected.insert(expected.end(), 2, OnStereo(s));
    const long streamAt = Find(run.samples, expected);
    EXPECT_GE(streamAt, 0) << "every sample of the streamed sound is in the file";
    EXPECT_NEAR(streamAt / 2 / 800.0, 101.0, 1.0);

    // The damaged sound is reported and adds nothing.
    EXPECT_TRUE(run.result.OutputContains("ov_open_callbacks returned")) << run.result.output;
    for (size_t i = 182 * 1600; i < run.samples.size(); ++i) ASSERT_EQ(run.samples[i], 0.0f) << "sample " << i;

    const Played again = PlayGame();
    EXPECT_EQ(again.samples, run.samples) << "the same file every run";
}

}  // namespace

}  // namespace Ogg_game
