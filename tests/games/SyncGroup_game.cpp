// Sync groups in a real run: a game loads audio group 1 (event 72), plays a buffer through a play
// queue (event 74) and then two streams of its bundle in one sync group; `vantle --fast --audio
// wav:FILE` holds the queue's samples and, later, the two streams summed sample by sample (the sync
// group's passes run on the frame clock, so every run writes the same file).
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Files/Sound/OggFixtures.h"
#include "games/GameCode.h"
#include "games/GameRun.h"
#include "games/GameSteps.h"
#include "kit/AudioGroupWriter.h"

namespace SyncGroup_game {

namespace {

using namespace games;
using namespace games::steps;
namespace fs = std::filesystem;

Played PlayGame() {
    // One part of 480 mono 16-bit frames at a quarter of full scale.
    std::string create = SetGlobal("n", "push.d 0\nconv.d.v\n") + Shown("load", Invoke("audio_group_load", {Num(1)})) +
                         SetGlobal("b", Invoke("buffer_create", {Num(960), Num(0), Num(1)})) +
                         Drop(Invoke("buffer_fill", {Global("b"), Num(0), Num(4), Num(8192), Num(960)})) +
                         SetGlobal("q", Invoke("audio_create_play_queue", {Num(4), Num(48000), Num(0)})) +
                         Drop(Invoke("audio_queue_sound", {Global("q"), Global("b"), Num(0), Num(960)})) +
                         Drop(Invoke("audio_play_sound", {Global("q"), Num(1), Num(0)})) +
                         SetGlobal("g", Invoke("audio_create_sync_group", {Num(0)})) + Shown("group", Global("g")) +
                         Shown("member", Invoke("audio_play_in_sync_group",
                                                {Global("g"), Invoke("audio_create_stream", {Str("music/a.ogg")}),
                                                 Num(0), Num(0)})) +
                         Shown("member", Invoke("audio_play_in_sync_group",
                                                {Global("g"), Invoke("audio_create_stream", {Str("music/b.ogg")}),
                                                 Num(0), Num(0)})) +
                         "exit.i";
    const std::string step =
        SetGlobal("n", Global("n") + "push.d 1\nadd.d.v\n") +
        OnFrame(10, Drop(Invoke("audio_start_sync_group", {Global("g")}))) +
        OnFrame(12, Shown("playing", Invoke("audio_sync_group_is_playing", {Global("g")}))) + "exit.i";
    const std::string loaded = Show(Str("loaded ") + Field("type") + "add.v.v\n") + "exit.i";
    const std::string played = Show(Str("played ") + Field("queue_id") + "add.v.v\n") + "exit.i";
    kit::Package p = SingleRoomGame(create, step);
    p.options->flags = 4;
    p.audioGroups = {"audiogroup_default", "music"};
    p.sounds = {{.name = "snd_grouped", .group = 1}};
    p.objects[0].events.push_back({7, 72, p.AddCode("vsl_Object_o_game_Other_72", loaded)});
    p.objects[0].events.push_back({7, 74, p.AddCode("vsl_Object_o_game_Other_74", played)});

    return PlayRendered(p, "syncgroup", 80, [](const std::string& bundle) {
        kit::AudioGroupFile file;
        file.entries = {kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(480, 100)))};
        const std::vector<uint8_t> bytes = file.Build();
        fs::create_directories(bundle + "/games/music");
        std::ofstream(bundle + "/games/audiogroup1.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        fs::copy_file(oggtest::FixturePath("mono48000.ogg"), bundle + "/games/music/a.ogg");
        fs::copy_file(oggtest::FixturePath("mono48000.ogg"), bundle + "/games/music/b.ogg");
    });
}

TEST(SyncGroupGame, TheQueueAndTheSummedStreamsAreInTheRenderedFile) {
    const Played game = PlayGame();
    EXPECT_TRUE(ExitedWith(game.run, 0)) << game.run.output << game.run.errors;
    EXPECT_TRUE(LinesInOrder(game.run, {"load 1", "group 0", "member 0", "member 1"})) << game.run.output;
    EXPECT_TRUE(game.run.Has("loaded audiogroup_load")) << game.run.output;
    EXPECT_TRUE(game.run.Has("played 200000")) << game.run.output;
    EXPECT_TRUE(game.run.Has("playing 1")) << game.run.output;
    ASSERT_EQ(game.samples.size(), size_t(80) * 800 * 2);

    // The queue's part on both speakers, first thing in the file.
    size_t at = 0;
    while (at < game.samples.size() && game.samples[at] == 0) ++at;
    ASSERT_LT(at + 960, game.samples.size());
    for (size_t i = 0; i < 960; ++i) ASSERT_EQ(game.samples[at + i], OnStereo(8192)) << i;
    for (size_t i = at + 960; i < 10 * 1600; ++i) ASSERT_EQ(game.samples[i], 0.0f) << "nothing before the group";

    // The group's one source carries both streams summed, unpanned on each speaker. Compared from a
    // tenth of a second in, past the source's first gain ramp.
    const oggtest::Decoded stream = oggtest::Reference(oggtest::Fixture("mono48000.ogg"));
    ASSERT_EQ(stream.samples.size(), 48000u);
    std::vector<float> expected;
    for (size_t i = 4800; i < stream.samples.size(); ++i) {
        const int32_t sum = std::clamp(2 * int32_t(stream.samples[i]), -32767, 32767);
        expected.insert(expected.end(), 2, float(sum) * 0.000030517578f);
    }
    long found = -1;
    for (size_t from = 10 * 1600; found < 0 && from + expected.size() <= game.samples.size(); from += 2)
        if (std::equal(expected.begin(), expected.begin() + 64, game.samples.begin() + long(from))) found = long(from);
    ASSERT_GE(found, 0) << "the summed streams are in the file";
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(game.samples[size_t(found) + i], expected[i]) << i;
    EXPECT_NEAR(double(found) / 1600, 11.0 + 0.1 * 60, 1.5) << "from the frame after the start";

    const Played again = PlayGame();
    EXPECT_EQ(again.samples, game.samples) << "the same file every run";
}

}  // namespace

}  // namespace SyncGroup_game
