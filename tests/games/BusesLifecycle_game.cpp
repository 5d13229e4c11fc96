// Buses and effects through a game's whole life on the real program: one delay shared by two buses
// and the main bus's reverb, out-of-range writes, the buses dropped while a sound plays through
// them and collected while the mixer runs, then game_restart and game_end with all of it in use.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace BusesLifecycle_game {

namespace {

using namespace games;

// The value goes on the stack first, then the holder, then the index, and the indexed pop takes
// them off in reverse. All of SetSlot's arguments but the index are instruction text, so a nested
// Invoke can serve as value or holder.
std::string SetSlot(const std::string& holder, int index, const std::string& value) {
    return value + holder + "pushi.e " + std::to_string(index) + "\npop.v.v stacktop.effects[]\n";
}
std::string SetMember(const std::string& holder, const std::string& name, const std::string& value) {
    return value + holder + "pop.v.v stacktop." + name + "\n";
}
std::string Member(const std::string& holder, const std::string& name) { return holder + "push.v stacktop." + name + "\n"; }
std::string Line(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}
// Instructions rather than a value: each use reads the built-in again, so it fits wherever a
// holder or operand is expected.
const std::string kMain = "push.v builtin.audio_bus_main\n";

// A tone long enough to play through every frame.
std::vector<uint8_t> Tone() {
    std::vector<int16_t> samples(48000);
    // 48 samples high and 48 low make a 96-sample period, a 500 Hz square wave at 48 kHz.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i % 96) < 48 ? 6000 : -6000);
    return kit::WavFile(1, 16, 48000, kit::Samples16(samples));
}

kit::Package LifecycleGame() {
    // Runs once per life, so game_restart rebuilds everything here. One effect sits in slots 0 and
    // 1 of bus a and slot 7, the last, of bus b. Gain and time are put back to ordinary values
    // before any sound starts. Clearing a comes last, while the emitter is still routed to it.
    const std::string create =
        gamecode::SetGlobal("f", Num(0)) + SetSelf("em", Invoke("audio_emitter_create")) +
        SetSelf("fx", Invoke("audio_effect_create", {Num(1), Struct({{"time", Num(0.01)}, {"feedback", Num(0.9)}, {"mix", Num(1)}})})) +
        SetSelf("a", Invoke("audio_bus_create")) + SetSelf("b", Invoke("audio_bus_create")) +
        SetSlot(Self("a"), 0, Self("fx")) + SetSlot(Self("b"), 7, Self("fx")) + SetSlot(Self("a"), 1, Self("fx")) +
        SetSlot(kMain, 2, Invoke("audio_effect_create", {Num(5)})) +
        // Out-of-range writes: clamped, never a fault.
        SetMember(Self("a"), "gain", Num(1e300)) + SetMember(Self("a"), "gain", Num(1)) +
        SetMember(Self("fx"), "time", Num(1e300)) + SetMember(Self("fx"), "feedback", Num(-1e300)) +
        SetMember(Self("fx"), "time", Num(0.01)) + SetMember(Self("fx"), "bypass", Num(0.5)) +
        Line("time", Member(Self("fx"), "time")) +
        Drop(Invoke("audio_emitter_bus", {Self("em"), Self("a")})) +
        Drop(Invoke("audio_play_sound_on", {Self("em"), Num(0), Num(1), Num(1)})) +
        Drop(Invoke("audio_play_sound", {Num(0), Num(1), Num(1)})) + SetSelf("a", Num(0));
    // Create zeroes f and the step adds one before the checks, so the first step counts as frame
    // 1. Frame 14 comes once per life: the first time "restarted" does not exist, so it is set and
    // the game restarts; the second time the branch to "second" ends the game. Create must
    // therefore leave that global alone.
    const std::string step =
        gamecode::SetGlobal("f", gamecode::Add(gamecode::Global("f"), Num(1))) +
        gamecode::InFrame(3, Drop(Invoke("gc_collect")) + Drop(Invoke("gc_collect"))) +
        gamecode::InFrame(4, Drop(Invoke("audio_emitter_bus", {Self("em"), Self("b")})) + SetSelf("fx", Num(0)) +
                                 SetMember(Self("b"), "gain", Num(0.5))) +
        gamecode::InFrame(6, SetSelf("b", Num(0)) + Drop(Invoke("gc_collect")) + Drop(Invoke("gc_collect"))) +
        gamecode::InFrame(8, Drop(Invoke("gc_collect"))) + gamecode::InFrame(10, Drop(Invoke("gc_collect"))) +
        gamecode::InFrame(14, Line("on main", Invoke("audio_emitter_get_bus", {Self("em")}) + kMain + "cmp.v.v eq\nconv.b.v\n") +
                                 Invoke("variable_global_exists", {Str("restarted")}) + "conv.v.b\nbt second\n" +
                                 gamecode::SetGlobal("restarted", Num(1)) + Drop(Invoke("game_restart")) + "b done\nsecond:\n" +
                                 Drop(Invoke("gc_collect")) + EndGame(0) + "done:\n");
    kit::Package p = SingleRoomGame(create, step);
    p.options->flags = 4;
    p.sounds = {{.name = "snd_tone"}};
    p.audio = {Tone()};
    return p;
}

TEST(BusesLifecycleGame, SharedEffectsDroppedBusesRestartAndEnd) {
    for (const char* audio : {"silent", "wav:"}) {
        RunOptions options;
        // Two lives of 14 steps need about 28 frames, so 40 leaves room for the game to end
        // itself.
        options.frames = 40;
        const std::string mode = audio == std::string("wav:") ? "wav:" + FreshDir("lifecycle") + "/out.wav" : audio;
        options.extraArgs = {"--fast", "--audio", mode};
        kit::Package game = LifecycleGame();
        const GameResult run = RunGame(game, options);
        EXPECT_TRUE(ExitedWith(run, 0)) << audio << "\n" << run.output << run.errors;
        // Each pair comes from one life, the time from create and the bus check from frame 14, so
        // the repeat proves that create ran again.
        EXPECT_TRUE(LinesInOrder(run, {"time 0.01", "on main 1", "time 0.01", "on main 1"})) << audio << "\n" << run.output;
    }
}

}  // namespace

}  // namespace BusesLifecycle_game
