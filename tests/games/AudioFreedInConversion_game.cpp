// Sound and video built-ins whose argument's conversion (a struct's toString or valueOf) frees what
// another argument names: the buffer sound or play queue a play call starts, the emitter it plays
// on, the sync group a request names, the video a video call acts on. Every argument is converted
// before anything is looked up, so the call finds nothing and says so; the sanitizer-built and the
// optimised vantle run every case clean.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Sound/OggFixtures.h"
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace AudioFreedInConversion_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string Shown(const std::string& tag, const std::string& value) {
    return Show(Str(tag + " ") + Invoke("string", {value}) + "add.v.v\n");
}

// The scripts a converted struct runs: each says so, frees one record and returns a number (the
// sync-group one returns the group's index, so the call names the group it just destroyed).
enum { kFreeSound, kFreeQueue, kFreeEmitter, kDestroyGroup, kCloseVideo };
const std::pair<std::string, std::string> kScripts[] = {
    {"scr_free_sound", Show(Str("converted")) + Drop(Invoke("audio_free_buffer_sound", {Global("s")})) + Num(1) + "ret.v\n"},
    {"scr_free_queue", Show(Str("converted")) + Drop(Invoke("audio_free_play_queue", {Global("s")})) + Num(1) + "ret.v\n"},
    {"scr_free_emitter", Show(Str("converted")) + Drop(Invoke("audio_emitter_free", {Global("e")})) + Num(1) + "ret.v\n"},
    {"scr_destroy_group", Show(Str("converted")) + Drop(Invoke("audio_destroy_sync_group", {Global("g")})) +
                              Global("g") + "ret.v\n"},
    {"scr_close_video", Show(Str("converted")) + Drop(Invoke("video_close")) + Num(100) + "ret.v\n"},
};

// A struct whose toString and valueOf are script n.
std::string Conv(int script) {
    return Struct({{"toString", Method(ScriptIndex(script))}, {"valueOf", Method(ScriptIndex(script))}});
}

// The arguments of a call, with Conv(script) at `at` and `plain[i]` elsewhere.
std::vector<std::string> WithConv(std::vector<std::string> plain, size_t at, int script) {
    plain[at] = Conv(script);
    return plain;
}

std::string CallWith(const std::string& name, const std::vector<std::string>& args) {
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}

// The game: buffer b holds written 16-bit samples, so every buffer sound made from it is real.
kit::Package SoundGame(const std::string& body) {
    const std::string create = SetGlobal("b", Invoke("buffer_create", {Num(9600), Num(0), Num(1)})) +
                               Drop(Invoke("buffer_fill", {Global("b"), Num(0), Num(4), Num(8192), Num(9600)})) + body +
                               Show(Str("end"));
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    game.options->flags = 4;  // the audio engine on
    // Sound 0: a compressed sound in the package, which a sync group may play.
    std::ifstream ogg(oggtest::FixturePath("mono48000.ogg"), std::ios::binary);
    game.sounds = {{.name = "snd_ogg", .kind = 102}};
    game.audio = {std::vector<uint8_t>(std::istreambuf_iterator<char>(ogg), std::istreambuf_iterator<char>())};
    for (const auto& [name, source] : kScripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 0)});
    return game;
}

GameResult RunSoundGame(const std::string& body, const char* dir) {
    RunOptions options;
    options.extraArgs = {"--audio", "wav:" + FreshDir(dir) + "/out.wav"};
    kit::Package game = SoundGame(body);
    return RunGame(game, options);
}

int CountLines(const GameResult& run, const std::string& line) {
    int n = 0;
    for (size_t at = 0; (at = run.output.find(line + "\n", at)) != std::string::npos; at += line.size())
        if (at == 0 || run.output[at - 1] == '\n') ++n;
    return n;
}

struct PlayCall {
    const char* name;
    std::vector<std::string> args;  // the sound at 0, or the emitter at 0 and the sound at 1
    size_t sound;
    size_t loop;  // a truth value: a struct is true without running anything
};

// audio_play_sound(sound, priority, loop, gain, offset, pitch, listener mask), _on (emitter first)
// and _at (a position and falloff before loop and priority).
std::vector<PlayCall> PlayCalls() {
    return {
        {"audio_play_sound", {Global("s"), Num(1), Num(0), Num(1), Num(0), Num(1), Num(1)}, 0, 2},
        {"audio_play_sound_on", {Global("e"), Global("s"), Num(0), Num(1), Num(1), Num(0), Num(1), Num(1)}, 1, 2},
        {"audio_play_sound_at",
         {Global("s"), Num(10), Num(20), Num(0), Num(100), Num(300), Num(1), Num(0), Num(1), Num(1), Num(0), Num(1), Num(1)},
         0,
         7},
    };
}

// Every play call, with the struct at every argument position, freeing the buffer sound or play
// queue it names: the call finds no sound.
TEST(AudioFreedInConversionGame, APlayCallNeverStartsASoundItsArgumentFreed) {
    struct Kind {
        const char* tag;
        int script;
        std::string make;
    };
    const Kind kinds[] = {
        {"buffer sound", kFreeSound,
         SetGlobal("s", Invoke("audio_create_buffer_sound", {Global("b"), Num(4), Num(48000), Num(0), Num(0), Num(0)}))},
        {"play queue", kFreeQueue,
         SetGlobal("s", Invoke("audio_create_play_queue", {Num(4), Num(48000), Num(0)})) +
             Drop(Invoke("audio_queue_sound", {Global("s"), Global("b"), Num(0), Num(960)}))},
    };
    std::string body = SetGlobal("e", Invoke("audio_emitter_create"));
    std::vector<std::string> expected;
    int cases = 0;
    for (const Kind& kind : kinds)
        for (const PlayCall& call : PlayCalls())
            for (size_t at = 0; at < call.args.size(); ++at) {
                if (at == call.sound || at == call.loop) continue;
                const std::string tag = std::string(call.name) + " " + kind.tag + " " + std::to_string(at);
                body += kind.make + Shown("live " + tag, Invoke("audio_exists", {Global("s")})) +
                        Shown("played " + tag, CallWith(call.name, WithConv(call.args, at, kind.script))) +
                        Shown("exists " + tag, Invoke("audio_exists", {Global("s")}));
                expected.insert(expected.end(), {"live " + tag + " 1", "converted", "played " + tag + " -1",
                                                 "exists " + tag + " 0"});
                ++cases;
            }
    ASSERT_EQ(cases, 2 * (5 + 6 + 11));
    const GameResult run = RunSoundGame(body, "audiofreed");
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
    EXPECT_EQ(CountLines(run, "converted"), cases) << "every case ran the struct's script";
    EXPECT_EQ(CountLines(run, "Error: No sound found for asset index 100000"), cases / 2) << run.output;
    EXPECT_EQ(CountLines(run, "Error: No sound found for asset index 200000"), cases / 2) << run.output;
    EXPECT_TRUE(run.Has("end"));
}

// The emitter a play call plays on, and the sync group a request names, gone during a conversion:
// the call finds an inactive emitter or no group.
TEST(AudioFreedInConversionGame, EmittersAndSyncGroupsFreedInAConversionAreNotUsed) {
    std::string body = SetGlobal("s", Invoke("audio_create_buffer_sound",
                                             {Global("b"), Num(4), Num(48000), Num(0), Num(0), Num(0)}));
    std::vector<std::string> expected;
    int cases = 0;
    const PlayCall on = PlayCalls()[1];
    for (size_t at = 1; at < on.args.size(); ++at) {
        if (at == on.loop) continue;
        const std::string tag = "on " + std::to_string(at);
        body += SetGlobal("e", Invoke("audio_emitter_create")) +
                Shown("live " + tag, Invoke("audio_emitter_exists", {Global("e")})) +
                Shown("played " + tag, CallWith(on.name, WithConv(on.args, at, kFreeEmitter)));
        expected.insert(expected.end(), {"live " + tag + " 1", "converted", "played " + tag + " -1"});
        ++cases;
    }
    for (const char* request : {"audio_start_sync_group", "audio_pause_sync_group", "audio_resume_sync_group",
                                "audio_stop_sync_group", "audio_sync_group_get_track_pos", "audio_sync_group_is_playing",
                                "audio_sync_group_is_paused"}) {
        const std::string tag = request;
        body += SetGlobal("g", Invoke("audio_create_sync_group", {Num(0)})) + Shown("group " + tag, Global("g")) +
                Shown("asked " + tag, CallWith(request, {Conv(kDestroyGroup)}));
        expected.insert(expected.end(), {"group " + tag + " 0", "converted"});
        ++cases;
    }
    body += SetGlobal("g", Invoke("audio_create_sync_group", {Num(0)})) +
            Shown("live member", Invoke("audio_play_in_sync_group", {Global("g"), Num(0), Num(0), Num(0)})) +
            Shown("member", CallWith("audio_play_in_sync_group", {Conv(kDestroyGroup), Num(0), Num(0), Num(0)}));
    expected.insert(expected.end(), {"live member 0", "converted", "member -1"});
    ++cases;
    const GameResult run = RunSoundGame(body, "audiofreed");
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
    EXPECT_EQ(CountLines(run, "converted"), cases);
    EXPECT_TRUE(run.Has("asked audio_sync_group_get_track_pos -1")) << run.output;
    EXPECT_TRUE(run.Has("end"));
}

// The video closed by a conversion of the call's own argument: the call acts on no video.
TEST(AudioFreedInConversionGame, TheVideoClosedInAConversionIsNotUsed) {
    std::string body;
    std::vector<std::string> expected;
    int cases = 0;
    for (const char* call : {"video_seek_to", "video_set_volume", "video_enable_loop"}) {
        const std::string tag = call;
        body += Drop(Invoke("video_open", {Str("no_such_video.mp4")})) +
                Shown("status " + tag, Invoke("video_get_status")) + Drop(CallWith(call, {Conv(kCloseVideo)})) +
                Shown("after " + tag, Invoke("video_get_status")) + Shown("position " + tag, Invoke("video_get_position"));
        expected.insert(expected.end(), {"status " + tag + " 1", "converted", "after " + tag + " 0",
                                         "position " + tag + " 0"});
        ++cases;
    }
    const GameResult run = RunSoundGame(body, "audiofreed");
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
    EXPECT_EQ(CountLines(run, "converted"), cases);
    EXPECT_TRUE(run.Has("end"));
}

}  // namespace

}  // namespace AudioFreedInConversion_game
