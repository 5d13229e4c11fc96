// Run-time sounds under a game that treats them roughly: its event 74 frees the very queue that
// reports and deletes the buffer the report names, and the game ends or restarts with a buffer sound
// playing, queues holding buffers played and unplayed, a stream playing and a recorder on. The
// sanitizer-built vantle reports any fault or leak as an error exit.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace BufferSoundHostile_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string Shown(const std::string& tag, const std::string& value) {
    return Show(Str(tag + " ") + Invoke("string", {value}) + "add.v.v\n");
}
std::string Field(const std::string& key) {
    return Invoke("ds_map_find_value", {"push.v builtin.async_load\n", Str(key)});
}
std::string OnFrame(int frame, const std::string& body) {
    const std::string skip = "skip" + std::to_string(frame);
    return "push.v global.n\npush.d " + std::to_string(frame) + "\ncmp.d.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

// Everything live: a buffer sound playing from b, a played queue q of three buffers of b, an unplayed
// queue u of two buffers of c, a recorder on.
std::string MakeEverything() {
    std::string s = SetGlobal("n", "push.d 0\nconv.d.v\n") +
                    SetGlobal("b", Invoke("buffer_create", {Num(9600), Num(0), Num(1)})) +
                    SetGlobal("c", Invoke("buffer_create", {Num(9600), Num(0), Num(1)})) +
                    Drop(Invoke("buffer_fill", {Global("b"), Num(0), Num(4), Num(8192), Num(9600)})) +
                    Drop(Invoke("buffer_fill", {Global("c"), Num(0), Num(4), Num(4096), Num(9600)})) +
                    SetGlobal("s", Invoke("audio_create_buffer_sound", {Global("b"), Num(4), Num(48000), Num(0), Num(0), Num(0)})) +
                    Drop(Invoke("audio_play_sound", {Global("s"), Num(1), Num(1)})) +
                    SetGlobal("q", Invoke("audio_create_play_queue", {Num(4), Num(48000), Num(0)})) +
                    SetGlobal("u", Invoke("audio_create_play_queue", {Num(4), Num(48000), Num(1)}));
    for (int i = 0; i < 3; ++i)
        s += Drop(Invoke("audio_queue_sound", {Global("q"), Global("b"), Num(960 * i), Num(960)}));
    for (int i = 0; i < 2; ++i)
        s += Drop(Invoke("audio_queue_sound", {Global("u"), Global("c"), Num(0), Num(0)}));
    s += Drop(Invoke("audio_play_sound", {Global("q"), Num(1), Num(0)}));
    s += Drop(Invoke("audio_get_recorder_count"));
    s += Drop(Invoke("audio_start_recording", {Num(0)}));
    return s;
}

GameResult RunRough(const std::string& step, const std::string& on74, int frames) {
    kit::Package p = SingleRoomGame(WithLabelOffsets(MakeEverything() + "exit.i"),
                                    SetGlobal("n", Global("n") + "push.d 1\nadd.d.v\n") + step + "exit.i");
    p.code[0].locals = 1;
    p.options->flags = 4;
    const int32_t code74 = p.AddCode("vsl_Object_o_game_Other_74", WithLabelOffsets(on74 + "exit.i"));
    p.code[size_t(code74)].locals = 1;
    p.objects[0].events.push_back({7, 74, code74});
    RunOptions options;
    options.frames = frames;
    options.extraArgs = {"--audio", "wav:" + FreshDir("buffersoundhostile") + "/out.wav"};
    return RunGame(p, options);
}

TEST(BufferSoundHostileGame, Event74FreesItsOwnQueueAndDeletesTheBufferItNames) {
    // The first report frees the queue (the other two come with "queue_shutdown" 1) and tries to
    // delete the buffer, which the playing buffer sound still holds.
    const std::string on74 =
        Shown("played", Field("queue_shutdown")) +
        Shown("free", Invoke("audio_free_play_queue", {Field("queue_id")})) +
        TryShowMessage("delete", Drop(Invoke("buffer_delete", {Field("buffer_id")})));
    const std::string step = OnFrame(20, Shown("freed sound", Invoke("audio_free_buffer_sound", {Global("s")})) +
                                             Drop(Invoke("buffer_delete", {Global("b")})) +
                                             Shown("b exists", Invoke("buffer_exists", {Global("b")})));
    const GameResult run = RunRough(step, on74, 25);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"played 0", "free 1", "caught delete", "played 1", "free 0", "played 1", "free 0",
                                   "freed sound 1", "b exists 0"}))
        << run.output;
}

TEST(BufferSoundHostileGame, TheGameEndsWithEverythingLive) {
    const GameResult run = RunRough(OnFrame(3, Drop(Invoke("game_end", {Num(0)}))), Print("played"), 10);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
}

TEST(BufferSoundHostileGame, TheGameRestartsWithEverythingLive) {
    // A restart keeps the globals, so the game restarts once; its tables and its recorder live on
    // (a restart frees none of them) and the second create makes everything again beside them.
    const GameResult run = RunRough(OnFrame(3, Drop(Invoke("game_restart"))), Print("played"), 20);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_FALSE(run.Has("Decrementing buffer ref count")) << run.output;

}

}  // namespace

}  // namespace BufferSoundHostile_game
