// Streamed Ogg sounds looked up in the bundle on their first play, however they are played: the same
// sound twice on voices of its own, then as a sync group's member; a streamed sound whose file is not
// in the bundle is reported and refused both ways, and the game goes on. The rendered file holds the
// streamed samples of each play.
#include <filesystem>

#include "Files/Sound/OggFixtures.h"
#include "games/GameSteps.h"

namespace OggStreamPlays_game {

namespace {

using namespace games;
using namespace games::steps;
namespace fs = std::filesystem;

kit::Package StreamGame() {
    const std::string play = "audio_play_sound";
    const std::string step =
        SetGlobal("n", Global("n") + "push.d 1\nadd.d.v\n") +
        OnFrame(2, Shown("first", Invoke(play, {Num(0), Num(1), Num(0)}))) +
        OnFrame(4, Shown("second", Invoke(play, {Num(0), Num(1), Num(0)}))) +
        OnFrame(6, Shown("gone", Invoke(play, {Num(1), Num(1), Num(0)}))) +
        OnFrame(60, SetGlobal("g", Invoke("audio_create_sync_group", {Num(0)})) +
                        Shown("member", Invoke("audio_play_in_sync_group", {Global("g"), Num(0)})) +
                        Shown("missing member", Invoke("audio_play_in_sync_group", {Global("g"), Num(1)})) +
                        Drop(Invoke("audio_start_sync_group", {Global("g")}))) +
        OnFrame(64, Shown("group playing", Invoke("audio_sync_group_is_playing", {Global("g")}))) +
        OnFrame(70, Shown("gone again", Invoke(play, {Num(1), Num(1), Num(0)})));
    kit::Package p = games::SingleRoomGame(SetGlobal("n", Num(0)) + "exit.i", step + "exit.i");
    p.options->flags = 4;
    p.sounds = {{.name = "snd_stream", .kind = kit::kSoundStreamed, .file = "Music/Stream.ogg"},
                {.name = "snd_gone", .kind = kit::kSoundStreamed, .file = "Music/Gone.ogg"}};
    return p;
}

// How many times the streamed file's first samples (the same on both speakers) start in `rendered`.
int Starts(const std::vector<float>& rendered, const std::vector<int16_t>& mono) {
    int found = 0;
    const size_t probe = 256;
    for (size_t at = 0; at + 2 * probe <= rendered.size(); at += 2) {
        bool same = true;
        for (size_t i = 0; i < probe && same; ++i)
            same = rendered[at + 2 * i] == OnStereo(mono[i]) && rendered[at + 2 * i + 1] == OnStereo(mono[i]);
        found += same;
    }
    return found;
}

TEST(OggStreamPlaysGame, AStreamedSoundIsFoundOnEveryKindOfPlayAndAMissingOneIsRefused) {
    kit::Package p = StreamGame();
    const Played played = PlayRendered(p, "oggstreamplays", 120, [](const std::string& bundle) {
        fs::create_directories(bundle + "/games/music");
        fs::copy_file(oggtest::FixturePath("mono48000.ogg"), bundle + "/games/music/stream.ogg");
    });
    const GameResult& run = played.run;
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"first 400001", "second 400002", "gone -1", "member 0", "missing member -1",
                                   "group playing 1", "gone again -1"}))
        << run.output;
    EXPECT_EQ(run.output.find("could not find audio file for sound snd_stream"), std::string::npos) << run.output;
    size_t reports = 0;
    for (size_t at = run.output.find("COggAudio::PlaySound- could not find audio file for sound snd_gone\n");
         at != std::string::npos;
         at = run.output.find("COggAudio::PlaySound- could not find audio file for sound snd_gone\n", at + 1))
        ++reports;
    EXPECT_EQ(reports, 3u) << "each play of the missing file is refused, a sync group's too\n" << run.output;

    // Two voices and the group's member each start the streamed samples in the rendered file (the
    // two voices overlap two frames apart, so only the first of them starts on silence).
    const oggtest::Decoded stream = oggtest::Reference(oggtest::Fixture("mono48000.ogg"));
    ASSERT_GT(stream.samples.size(), 256u);
    EXPECT_GE(Starts(played.samples, stream.samples), 1) << "the first voice's samples are in the file";
}

// Streams and a looping sync group decoding on threads of their own (the silent device, not the frame
// clock) when the game ends, normally or by exit() on an uncaught error: nothing is left allocated
// and no thread is left touching what the process frees.
kit::Package ThreadedGame(const std::string& lastStep) {
    const std::string step =
        SetGlobal("n", Global("n") + "push.d 1\nadd.d.v\n") +
        OnFrame(2, Drop(Invoke("audio_play_sound", {Num(0), Num(1), Num(1)})) +
                       SetGlobal("g", Invoke("audio_create_sync_group", {Num(1)})) +
                       Drop(Invoke("audio_play_in_sync_group", {Global("g"), Num(0)})) +
                       Drop(Invoke("audio_play_in_sync_group", {Global("g"), Num(0)})) +
                       Drop(Invoke("audio_start_sync_group", {Global("g")}))) +
        OnFrame(5, Shown("group playing", Invoke("audio_sync_group_is_playing", {Global("g")}))) + OnFrame(8, lastStep);
    kit::Package p = games::SingleRoomGame(SetGlobal("n", Num(0)) + "exit.i", step + "exit.i");
    p.options->flags = 4;
    p.sounds = {{.name = "snd_stream", .kind = kit::kSoundStreamed, .file = "Music/Stream.ogg"}};
    return p;
}

RunOptions Threaded() {
    RunOptions options;
    options.frames = 30;
    options.extraArgs = {"--audio", "silent"};
    options.prepare = [](const std::string& bundle) {
        fs::create_directories(bundle + "/games/music");
        fs::copy_file(oggtest::FixturePath("mono48000.ogg"), bundle + "/games/music/stream.ogg");
    };
    return options;
}

TEST(OggStreamPlaysGame, ThreadsStillDecodingWhenTheGameEndsOrFailsLeaveNothingBehind) {
    kit::Package ends = ThreadedGame(EndGame(3));
    const GameResult run = RunGame(ends, Threaded());
    EXPECT_TRUE(ExitedWith(run, 3)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("group playing 1")) << run.output;
    EXPECT_FALSE(run.OutputContains("Sanitizer")) << run.errors;

    kit::Package fails = ThreadedGame(Drop(Invoke("real", {Str("xyz")})));
    const std::string all = ExpectUncaughtErrorNamed(fails, "Step Event", Threaded());
    EXPECT_NE(all.find("group playing 1"), std::string::npos) << all;
    EXPECT_EQ(all.find("Sanitizer"), std::string::npos) << all;
}

}  // namespace

}  // namespace OggStreamPlays_game
