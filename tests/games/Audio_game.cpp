// Sound in a real run: a game with sounds loads them, hears about the audio system in its
// asynchronous System event, renders its frames' sound into a WAV file on a frame clock (the same
// bytes every run), starts without a device under --audio off, and refuses a damaged sound chunk.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "games/GameExpr.h"

namespace Audio_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

std::vector<uint8_t> Wav() { return kit::WavFile(1, 16, 44100, kit::Samples16({100, -100, 200, -200})); }

// A one-room game with sound on, two sounds and their data.
kit::Package SoundGame(const std::string& create, const std::string& step = "") {
    kit::Package p = games::SingleRoomGame(create, step);
    p.options->flags = 4;
    p.sounds = {{.name = "snd_click"}, {.name = "snd_music", .kind = 101, .audioIndex = 1}};
    p.audio = {Wav(), Wav()};
    return p;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AudioGame, TheGameHearsThatAudioIsAvailable) {
    kit::Package p = SoundGame("exit.i");
    const std::string event = Show(Call("ds_map_find_value", {"push.v builtin.async_load\n", Str("event_type")})) +
                              Show(Call("ds_map_find_value", {"push.v builtin.async_load\n", Str("status")})) +
                              games::EndGame(0) + "exit.i";
    p.objects[0].events.push_back({7, 75, p.AddCode("vsl_Object_o_game_Other_75", event)});
    games::RunOptions options;
    options.extraArgs = {"--audio", "silent"};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"Audio_Load()", "Audio_WAVs()", "Audio_Init()", "audio_system_status",
                                          "available", "###game_end###0"}));
    EXPECT_FALSE(run.OutputContains("Falling back")) << "silent was asked for";
}

TEST(AudioGame, FramesRenderIntoAWavFileTheSameEveryRun) {
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; ++run) {
        kit::Package p = SoundGame("");
        const std::string wav = games::FreshDir("audio") + "/out.wav";
        games::RunOptions options;
        options.frames = 12;
        options.extraArgs = {"--audio", "wav:" + wav};
        const games::GameResult result = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(result, 0)) << result.output;
        const std::vector<uint8_t> bytes = ReadFile(wav);
        // 48 kHz stereo float at the room's 60 frames a second: 800 frames of 8 bytes per game frame.
        ASSERT_EQ(bytes.size(), 44u + 12u * 800u * 8u) << result.output;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        EXPECT_EQ(bytes[20], 3) << "IEEE float samples";
        for (size_t i = 44; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "nothing plays yet: silence";
        if (run == 0) first = bytes;
        else EXPECT_EQ(bytes, first);
    }
}

TEST(AudioGame, AudioOffStartsNoDevice) {
    kit::Package p = SoundGame(games::EndGame(0) + "exit.i");
    const std::string wav = games::FreshDir("audio") + "/never.wav";
    games::RunOptions options;
    options.extraArgs = {"--audio", "off"};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(run.Has("Audio_Load()")) << "the records are read all the same";
    EXPECT_FALSE(run.OutputContains("Falling back"));
}

TEST(AudioGame, SoundOffInTheOptionsStartsNoDevice) {
    // The game plays a looping sound: a device would put it in the file.
    kit::Package p = SoundGame("push.d 1\nconv.d.v\npush.d 1\nconv.d.v\npush.d 0\nconv.d.v\n"
                               "call.i audio_play_sound, 3\npopz.v\nexit.i");
    p.options->flags = 0;
    const std::string wav = games::FreshDir("audio") + "/silence.wav";
    games::RunOptions options;
    options.frames = 3;
    options.extraArgs = {"--audio", "wav:" + wav};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    // No device, so nothing plays; the file still comes, the three frames' silence on the clock a
    // device would have kept.
    const std::vector<uint8_t> bytes = ReadFile(wav);
    ASSERT_EQ(bytes.size(), 44u + 3u * 800u * 8u);
    for (size_t i = 44; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "no device was opened";
}

TEST(AudioGame, ADamagedSoundChunkIsRefusedNamingTheSound) {
    kit::Package p = SoundGame(games::EndGame(0) + "exit.i");
    std::vector<uint8_t> bytes = p.Build();
    const uint32_t huge = 0x7FFFFF00u;
    std::memcpy(&bytes[p.layout.audioEntry[1]], &huge, 4);
    const std::string bundle = games::FreshDir("bundle");
    fs::create_directories(bundle + "/games");
    std::ofstream(bundle + "/games/game.ios", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                      std::streamsize(bytes.size()));
    const games::GameResult run = games::RunBundle(bundle);
    EXPECT_TRUE(games::ExitedWith(run, 1));
    EXPECT_TRUE(run.OutputContains("AUDO: the data of sound \"snd_music\"")) << run.output;
    EXPECT_EQ(run.signal, 0);
}

// The WAV file is the run's result: a path that cannot be written (no such folder, a folder, a full
// device) fails the run with a message instead of ending it as a success with no file.
TEST(AudioGame, AWavFileThatCannotBeWrittenFailsTheRun) {
    const std::string dir = games::FreshDir("audio");
    // A path that can be neither opened nor made is refused before the game starts.
    for (const std::string& path : {dir + "/missing/out.wav", dir}) {
        kit::Package p = SoundGame("");
        games::RunOptions options;
        options.frames = 3;
        options.extraArgs = {"--audio", "wav:" + path};
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 1)) << path << "\n" << run.output << run.errors;
        EXPECT_NE(run.errors.find("--audio wav:" + path + " cannot be used"), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "") << "refused before the game started";
        EXPECT_TRUE(fs::is_directory(dir)) << "the folder is left alone";
    }
    // A device that opens but takes nothing is refused before the game starts too (a write to it is
    // tried at the end of a run only for a file: HostEndingsGame fails that write).
    const std::string full = "/dev/full";
    kit::Package p = SoundGame("");
    games::RunOptions options;
    options.frames = 3;
    options.extraArgs = {"--audio", "wav:" + full};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 1)) << run.output << run.errors;
    EXPECT_NE(run.errors.find("--audio wav:" + full + " cannot be used: it is a device other than /dev/null"), std::string::npos)
        << run.errors;
    EXPECT_EQ(run.output, "") << "refused before the game started";
}

// Values of --audio that are not one of the four forms stop vantle with one line naming the value.
TEST(AudioGame, UnknownAudioModesAreNamed) {
    for (const std::string mode : {"", "wav:", "Silent", "sdl ", "wav", "off,silent"}) {
        kit::Package p = SoundGame(games::EndGame(0) + "exit.i");
        games::RunOptions options;
        options.extraArgs = {"--audio", mode};
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_TRUE(games::ExitedWith(run, 2)) << "'" << mode << "'";
        EXPECT_EQ(run.errors, "vantle: --audio " + (mode.empty() ? std::string("\"\"") : mode) +
                                  ": not an audio mode (sdl, silent, off or wav:FILE)\n");
    }
}

// The error path ends the process from inside a frame; the device still closes and writes the file.
TEST(AudioGame, AnUncaughtErrorAfterSomeFramesStillWritesTheWavFile) {
    kit::Package p = SoundGame(
        "push.d 0\nconv.d.v\npop.v.v global.n\nexit.i",
        "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\n"
        "push.v global.n\npush.d 3\ncmp.d.v lt\nbt done\npush.s \"boom\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n"
        "done:\nexit.i");
    const std::string wav = games::FreshDir("audio") + "/out.wav";
    games::RunOptions options;
    options.extraArgs = {"--audio", "wav:" + wav};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 1)) << run.output << run.errors;
    EXPECT_TRUE(fs::exists(wav)) << run.output << run.errors;
}

// Where no output answers (no sound card and no sound server, as on CI's machines) the SDL output
// falls back to the silent device and says why, and each way a run ends still closes and joins what it
// started: the frames running out, game_end, an uncaught error and a terminate signal (the harness
// fails a run on any sanitizer report: a leak, a race, a thread outliving the run). Without a sound
// card ALSA is not started at all: its device-watch thread, waited for at every stop of the audio,
// had nothing to watch. A machine where an output answers has nothing to show here.
TEST(AudioGame, WithoutAnOutputEveryEndingIsClean) {
    bool soundCard = false;
    for (int card = 0; card < 32; ++card) soundCard = soundCard || fs::exists("/dev/snd/controlC" + std::to_string(card));
    // Step code that runs `code` at the instance's step `step` (self.n counts them from 0).
    const auto at = [](int step, const std::string& code) {
        return SetSelf("n", Add(Self("n"), Num(1))) + IfEq(Self("n"), Num(step), code);
    };
    const struct {
        const char* ending;
        std::string step;
        long frames;
        int signal;
        int exitCode;
    } cases[] = {
        {"frames run out", "", 4, 0, 0},
        {"game_end", at(3, games::EndGame(5)), 600, 0, 5},
        {"uncaught error", at(3, Str("boom") + "call.i @@throw@@, 1\npopz.v\n"), 600, 0, 1},
        {"terminate signal", at(2, Show(Str("running"))), -1, SIGTERM, 0},
    };
    int fellBack = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        kit::Package p = SoundGame(SetSelf("n", Num(0)) + "exit.i", c.step + "exit.i");
        games::RunOptions options;
        options.frames = c.frames;
        options.timeoutSeconds = 90;
        options.extraArgs = {"--audio", "sdl"};
        options.signalToSend = c.signal;
        options.signalAfterLine = c.signal ? "running" : "";
        const games::GameResult run = games::RunGame(p, options);
        EXPECT_EQ(run.signal, 0) << run.errors;
        EXPECT_TRUE(games::ExitedWith(run, c.exitCode)) << run.output << run.errors;
        if (!run.OutputContains("Falling back to use dummy output.")) continue;  // an output answered
        ++fellBack;
        if (!soundCard && !getenv("SDL_AUDIODRIVER") && !getenv("AUDIODEV") && !getenv("SDL_AUDIO_DEVICE_NAME")) {
            EXPECT_TRUE(run.OutputContains("(ALSA has no sound card, and its default device cannot be opened: "))
                << run.output;
            EXPECT_FALSE(run.OutputContains("ALSA: Couldn't open audio device")) << "ALSA was started";
        }
        if (c.signal) {
            EXPECT_TRUE(run.Has("appWillTerminate!")) << run.output;
        }
    }
    if (fellBack == 0) GTEST_SKIP() << "an output device answered: nothing to fall back from";
}

}  // namespace

}  // namespace Audio_game
