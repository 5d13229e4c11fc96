// Audio groups under hostile use in a real run: a game that plays its group's compressed Ogg music
// and unloads the group in the same event can load the group again once the music has faded; a
// group gain of +infinity (a number too large for a float) must not reach the voices.
#include <filesystem>
#include <fstream>

#include "Files/Sound/OggFixtures.h"
#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/AudioGroupWriter.h"

namespace AudioGroupHostile_game {

namespace {

using namespace games;
namespace fs = std::filesystem;

std::vector<uint8_t> Level() { return kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(4800, 16384))); }

// Group 1 holds a WAV sound (1) and a compressed Ogg sound (2); `create`, `loaded` (event 72) and
// `step` are the game's code.
GameResult RunGroupGame(const std::string& create, const std::string& loaded, const std::string& step) {
    kit::Package p = games::SingleRoomGame(create + "exit.i");
    p.options->flags = 4;
    p.audioGroups = {"audiogroup_default", "music"};
    p.sounds = {{.name = "snd_click"},
                {.name = "snd_music", .group = 1},
                {.name = "snd_ogg", .kind = kit::kSoundCompressed, .group = 1, .audioIndex = 1}};
    p.audio = {Level()};
    p.objects[0].events.push_back({7, 72, p.AddCode("vsl_Object_o_game_Other_72", loaded + "exit.i")});
    if (!step.empty()) p.objects[0].events.push_back({3, 0, p.AddCode("vsl_Object_o_game_Step_0", step + "exit.i")});
    RunOptions options;
    options.frames = 40;
    options.extraArgs = {"--audio", "wav:" + FreshDir("audiogrouph") + "/out.wav"};
    options.prepare = [](const std::string& bundle) {
        kit::AudioGroupFile file;
        file.entries = {Level(), oggtest::Fixture("mono22050.ogg")};
        const std::vector<uint8_t> bytes = file.Build();
        fs::create_directories(bundle + "/games");
        std::ofstream(bundle + "/games/audiogroup1.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    return RunGame(p, options);
}

std::string Load() { return Show(Str("load ") + Invoke("string", {Invoke("audio_group_load", {Num(1)})}) + "add.v.v\n"); }

// The music starts and the group unloads in the load event: the Ogg stream is stopped before its
// decoding thread took the play when that thread is slow (the unit test AudioGroupHostile's
// AnOggVoiceStoppedBeforeItsThreadTookThePlayIsReleased holds the thread to make it certain). The
// group must fall silent and load again (a second event 72).
TEST(AudioGroupHostileGame, AGroupUnloadedAsItsOggMusicStartsLoadsAgain) {
    const std::string loaded = Show(Str("event ") + Invoke("string", {Invoke("audio_play_sound", {Num(2), Num(1), Num(1)})}) +
                                    "add.v.v\n") +
                               Show(Str("unload ") + Invoke("string", {Invoke("audio_group_unload", {Num(1)})}) + "add.v.v\n");
    const GameResult run = RunGroupGame(Load(), loaded, Load());
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"load 1", "Audio group 1 -> Loaded", "event 400001", "unload 1", "Audio group 1 -> Unloaded",
                                   "load 1", "Audio group 1 -> Loaded"}))
        << run.output;
}

// audio_group_set_gain(0, 1e300, 0): the group's gain must stay a finite number (a ramp from
// +infinity to any value is NaN on the way, which the AL layer refuses for the voices' sources).
TEST(AudioGroupHostileGame, AnInfiniteGroupGainIsRefused) {
    const std::string create = Invoke("audio_group_set_gain", {Num(0), Num(1e300), Num(0)}) + "popz.v\n" +
                               Invoke("audio_play_sound", {Num(0), Num(1), Num(1)}) + "popz.v\n" +
                               Show(Str("gain ") + Invoke("string", {Invoke("audio_group_get_gain", {Num(0)})}) + "add.v.v\n");
    const GameResult run = RunGroupGame(create, "", "");
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.OutputContains("OpenAL error")) << run.output;
    EXPECT_FALSE(run.OutputContains("gain inf")) << run.output;
}

}  // namespace

}  // namespace AudioGroupHostile_game
