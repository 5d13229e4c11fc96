// Audio groups in a real run: a game whose music lives in "audiogroup1.dat" cannot play it before
// the group is loaded, loads it, hears about the load in its asynchronous event 72 and plays the
// music from there; `vantle --fast --audio wav:FILE` holds the music's samples only after that
// event. A damaged group file is reported and the group stays unloaded.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/AudioGroupWriter.h"

namespace AudioGroup_game {

namespace {

using namespace games;
namespace fs = std::filesystem;

// A mono 48 kHz WAV at half of full scale lasting 0.1 s.
std::vector<uint8_t> Level() { return kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(4800, 16384))); }

std::string Field(const std::string& key) {
    return Invoke("string", {Invoke("ds_map_find_value", {"push.v builtin.async_load\n", Str(key)})});
}

// Create: a play before the load (refused), the load, a second load, the progress; event 72: the
// map's fields, then the music plays. `damage` spoils the written group file.
GameResult RunGroupGame(const std::string& wav, bool damage) {
    const std::string create =
        Show(Str("early ") + Invoke("string", {Invoke("audio_play_sound", {Num(1), Num(1), Num(0)})}) + "add.v.v\n") +
        Show(Str("load ") + Invoke("string", {Invoke("audio_group_load", {Num(1)})}) + "add.v.v\n") +
        Show(Str("again ") + Invoke("string", {Invoke("audio_group_load", {Num(1)})}) + "add.v.v\n") +
        Show(Str("loaded ") + Invoke("string", {Invoke("audio_group_is_loaded", {Num(1)})}) + "add.v.v\n") +
        Show(Str("name ") + Invoke("audio_group_name", {Num(1)}) + "add.v.v\n") + "exit.i";
    const std::string loaded =
        Show(Str("event ") + Field("type") + "add.v.v\n" + Str(" ") + "add.v.v\n" + Field("group_id") + "add.v.v\n") +
        Show(Str("progress ") + Invoke("string", {Invoke("audio_group_load_progress", {Num(1)})}) + "add.v.v\n") +
        Show(Str("play ") + Invoke("string", {Invoke("audio_play_sound", {Num(1), Num(1), Num(0)})}) + "add.v.v\n") +
        "exit.i";
    kit::Package p = games::SingleRoomGame(create);
    p.options->flags = 4;
    p.audioGroups = {"audiogroup_default", "music"};
    p.sounds = {{.name = "snd_click"}, {.name = "snd_music", .group = 1}};
    p.audio = {Level()};
    p.objects[0].events.push_back({7, 72, p.AddCode("vsl_Object_o_game_Other_72", loaded)});
    RunOptions options;
    options.frames = 30;
    options.extraArgs = {"--audio", "wav:" + wav};
    options.prepare = [damage](const std::string& bundle) {
        kit::AudioGroupFile file;
        file.entries = {Level()};
        std::vector<uint8_t> bytes = file.Build();
        if (damage) std::memcpy(&bytes[8], "AUDX", 4);
        fs::create_directories(bundle + "/games");
        std::ofstream(bundle + "/games/audiogroup1.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    return RunGame(p, options);
}

TEST(AudioGroupGame, TheMusicPlaysOnlyAfterTheLoadEvent) {
    const std::string wav = FreshDir("audiogroup") + "/out.wav";
    const GameResult run = RunGroupGame(wav, false);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"Error: Audio group for snd_music (1) is not loaded", "early -1",
                                   "Audio group 1 -> Loading...", "load 1", "again 0", "loaded 0", "name music",
                                   "Audio group 1 -> Loaded", "event audiogroup_load 1", "progress 100",
                                   "play 400001"}))
        << run.output;
    const std::vector<float> samples = RenderedSamples(wav);
    ASSERT_EQ(samples.size(), size_t(30) * 800 * 2);
    // The event runs in the first frame's tick after the load (the run's first frame at the
    // latest, a few frames in when the thread is slow); the music then sounds on both speakers.
    size_t first = samples.size();
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f) {
            first = i;
            break;
        }
    ASSERT_LT(first, samples.size()) << "the music is in the file";
    EXPECT_GE(first, size_t(800) * 2) << "nothing in the frame of the load call";
    EXPECT_FLOAT_EQ(samples[first + 200], float(1.0 / std::sqrt(2.0)) * 0.5f);
}

TEST(AudioGroupGame, ADamagedGroupFileIsReportedAndTheGroupStaysUnloaded) {
    const std::string wav = FreshDir("audiogroup") + "/out.wav";
    const GameResult run = RunGroupGame(wav, true);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"Format error loading audiogroup1.dat", "load 0", "loaded 0"})) << run.output;
    EXPECT_FALSE(run.OutputContains("event audiogroup_load"));
    for (float s : RenderedSamples(wav)) ASSERT_EQ(s, 0.0f);
}

}  // namespace

}  // namespace AudioGroup_game
