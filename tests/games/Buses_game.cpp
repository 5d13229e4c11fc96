// Buses and effects in a real run: a low-pass filter in a new bus's first slot, with an emitter
// routed to the bus, takes the highs out of what `vantle --fast --audio wav:FILE` renders against
// the same run with the bus bypassed; and the bus and effect built-ins answer as a game reads them.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace Buses_game {

namespace {

using namespace games;
namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// One second of 100 Hz plus 10 kHz, mono 16-bit at 48 kHz, each at a quarter of full scale.
std::vector<uint8_t> TwoTones() {
    // 48000 samples are one second, longer than the 12 or 20 frames the tests here allow, so the
    // tone does not run out during a measurement.
    std::vector<int16_t> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 48000.0;
        // The two sines can add up to at most 16000, well inside the 16-bit range, so the sum
        // never wraps.
        samples[i] = int16_t(8000 * std::sin(2 * kPi * 100 * t) + 8000 * std::sin(2 * kPi * 10000 * t));
    }
    return kit::WavFile(1, 16, 48000, kit::Samples16(samples));
}

// Amplitude of one frequency in the left channel of stereo frames [from, to) (Goertzel).
double Tone(const std::vector<float>& samples, double hz, size_t from, size_t to) {
    // w is the phase step per sample in radians, and k is the one coefficient the recurrence
    // needs, so a single frequency is measured without a full transform.
    const double w = 2 * kPi * hz / 48000.0, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    size_t n = 0;
    // Samples are interleaved, so frame f has its left value at 2 * f. The second condition stops
    // at the end of a short recording, and n counts the frames really read.
    for (size_t f = from; f < to && 2 * f < samples.size(); ++f, ++n) {
        const double s = samples[2 * f] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The squared magnitude at this frequency, taken from the last two states. Rounding can push a
    // value near zero slightly below it, hence the clamp before the square root.
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // A sine of amplitude A over n frames gives a magnitude of about A * n / 2, so multiplying by
    // 2 / n brings back A. An empty range gives 0 instead of dividing by zero.
    return n ? 2 * std::sqrt(std::max(power, 0.0)) / double(n) : 0;
}

// The value is turned into text first so that the add joins two strings; the tests then match
// whole lines such as "main gain 1".
std::string Line(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}
// holder.name[index] = value and holder.name[index] read.
std::string SetSlot(const std::string& holder, int index, const std::string& value) {
    // Stack order matters: value, holder, index, then the indexed pop. The index is written out
    // unchecked, so a test can pass 8 to provoke the range error.
    return value + holder + "pushi.e " + std::to_string(index) + "\npop.v.v stacktop.effects[]\n";
}
std::string Slot(const std::string& holder, int index) {
    return holder + "pushi.e " + std::to_string(index) + "\npush.v stacktop.effects[]\n";
}
std::string SetMember(const std::string& holder, const std::string& name, const std::string& value) {
    return value + holder + "pop.v.v stacktop." + name + "\n";
}
std::string Member(const std::string& holder, const std::string& name) { return holder + "push.v stacktop." + name + "\n"; }
const std::string kMain = "push.v builtin.audio_bus_main\n";

struct Played {
    GameResult run;
    std::vector<float> samples;
};

// Builds and runs the same game each time, with the bypass write as the only difference, so any
// change in the sound comes from the effect in the bus. The filter is created without parameters
// and so runs on its defaults.
Played Play(bool bypass) {
    const std::string create =
        SetSelf("em", Invoke("audio_emitter_create")) + SetSelf("bus", Invoke("audio_bus_create")) +
        SetSelf("lpf", Invoke("audio_effect_create", {Num(4)})) + SetSlot(Self("bus"), 0, Self("lpf")) +
        (bypass ? SetMember(Self("bus"), "bypass", Num(1)) : "") +
        Drop(Invoke("audio_emitter_bus", {Self("em"), Self("bus")})) +
        Drop(Invoke("audio_play_sound_on", {Self("em"), Num(0), Num(0), Num(1)})) +
        Line("main gain", Member(kMain, "gain"));
    kit::Package p = SingleRoomGame(create);
    p.options->flags = 4;
    p.sounds = {{.name = "snd_tones"}};
    p.audio = {TwoTones()};
    // Each call asks for its own directory, so the filtered and bypassed renders are not mixed up.
    const std::string wav = FreshDir("buses") + "/out.wav";
    RunOptions options;
    // At 800 sample frames per game frame, 12 frames render about 9600, enough to cover the
    // measured range, which ends at 8000.
    options.frames = 12;
    options.extraArgs = {"--fast", "--audio", "wav:" + wav};
    Played played{RunGame(p, options), {}};
    // The file is read only after RunGame has returned, since the game writes it while running.
    played.samples = RenderedSamples(wav);
    return played;
}

TEST(BusesGame, ALowPassInABusTakesTheHighsOutOfItsEmitters) {
    const Played filtered = Play(false), bypassed = Play(true);
    ASSERT_TRUE(ExitedWith(filtered.run, 0)) << filtered.run.output << filtered.run.errors;
    ASSERT_TRUE(ExitedWith(bypassed.run, 0)) << bypassed.run.output;
    EXPECT_TRUE(LinesInOrder(filtered.run, {"main gain 1"})) << filtered.run.output;
    // Frames 2 to 10 of the game (800 sample frames each), well after the start.
    const size_t from = 2 * 800, to = 10 * 800;
    const double highDry = Tone(bypassed.samples, 10000, from, to), highWet = Tone(filtered.samples, 10000, from, to);
    const double lowDry = Tone(bypassed.samples, 100, from, to), lowWet = Tone(filtered.samples, 100, from, to);
    // A floor for the reference: each tone is generated at about 0.24 of full scale, and the ratio
    // below would mean little if the dry signal were close to silence.
    EXPECT_GT(highDry, 0.05) << "the bypassed bus passes the highs";
    // 10 kHz is twenty times the cutoff. A first-order filter would leave about 5 % there and a
    // second-order one about 0.25 %, so the limit also tells the slope.
    EXPECT_LT(highWet, highDry * 0.02) << "a 500 Hz low-pass leaves under 2 % of 10 kHz";
    EXPECT_NEAR(lowWet, lowDry, lowDry * 0.1) << "and keeps 100 Hz";
}

TEST(BusesGame, TheBusAndEffectBuiltInsAsAGameReadsThem) {
    // One script walks through the built-ins in order, and later lines depend on earlier ones: the
    // emitter must be on the bus before its emitters are listed, and fx must exist before it goes
    // into a slot. Accesses expected to fail are wrapped in TryShowMessage, so the script carries
    // on after each error.
    const std::string create =
        SetSelf("em", Invoke("audio_emitter_create")) + SetSelf("bus", Invoke("audio_bus_create")) +
        Line("main is bus", Invoke("audio_emitter_get_bus", {Self("em")}) + kMain + "cmp.v.v eq\nconv.b.v\n") +
        Drop(Invoke("audio_emitter_bus", {Self("em"), Num(3)})) +
        Line("not a bus leaves it", Invoke("audio_emitter_get_bus", {Self("em")}) + kMain + "cmp.v.v eq\nconv.b.v\n") +
        Drop(Invoke("audio_emitter_bus", {Self("em"), Self("bus")})) +
        Line("moved", Invoke("audio_emitter_get_bus", {Self("em")}) + Self("bus") + "cmp.v.v eq\nconv.b.v\n") +
        Line("emitters", Invoke("audio_bus_get_emitters", {Self("bus")})) +
        Line("of a number", Invoke("audio_bus_get_emitters", {Num(1)})) +
        SetSelf("fx", Invoke("audio_effect_create", {Num(0)})) +
        Line("type", Member(Self("fx"), "type")) + Line("factor", Member(Self("fx"), "factor")) +
        Line("resolution", Member(Self("fx"), "resolution")) + Line("mix", Member(Self("fx"), "mix")) +
        Line("bypass", Invoke("typeof", {Member(Self("fx"), "bypass")})) +
        SetMember(Self("fx"), "factor", Num(2.7)) + Line("factor 2.7", Member(Self("fx"), "factor")) +
        SetSelf("dl", Invoke("audio_effect_create", {Num(1), Struct({{"mix", Str("0.5")}})})) +
        Line("delay mix", Member(Self("dl"), "mix")) + Line("delay time", Member(Self("dl"), "time")) +
        Line("type 7", Invoke("audio_effect_create", {Num(7)})) +
        Line("not a struct", Member(Invoke("audio_effect_create", {Num(2), Num(5)}), "gain")) +
        SetSlot(Self("bus"), 2, Self("fx")) + Line("slot", Slot(Self("bus"), 2) + Self("fx") + "cmp.v.v eq\nconv.b.v\n") +
        Line("empty", Slot(Self("bus"), 3)) + Line("whole", Member(Self("bus"), "effects")) +
        SetMember(Self("bus"), "gain", Num(-1)) + Line("gain -1", Member(Self("bus"), "gain")) +
        TryShowMessage("eight", SetSlot(Self("bus"), 8, Self("fx"))) +
        TryShowMessage("minus", Drop(Slot(Self("bus"), -1))) +
        TryShowMessage("whole", SetMember(Self("bus"), "effects", Num(0))) +
        TryShowMessage("number", SetSlot(Self("bus"), 0, Num(1))) +
        TryShowMessage("noargs", Drop(Invoke("audio_effect_create")));
    kit::Package p = GameWithScripts(create, {});
    p.options->flags = 4;
    RunOptions options;
    options.extraArgs = {"--audio", "silent"};
    const GameResult run = RunGame(p, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    // Values are printed as the game stores them, not as written: factor 2.7 reads back as 2, gain
    // -1 as 0, and the text "0.5" given for mix as 0.50. A parameter argument that is no struct
    // leaves the default gain. Indexes 8 and -1 test both ends of the eight slots, one by writing
    // and one by reading.
    EXPECT_TRUE(LinesInOrder(run, {"main is bus 1", "not a bus leaves it 1", "moved 1", "emitters [ 0 ]",
                                   "of a number [  ]", "type 0", "factor 20", "resolution 8", "mix 0.80",
                                   "bypass bool", "factor 2.7 2", "delay mix 0.50", "delay time 0.20",
                                   "type 7 undefined", "not a struct 0.50", "slot 1", "empty undefined",
                                   "gain -1 0", "caught eight", "Invalid index 8 for array of size 8.",
                                   "caught minus", "Invalid index -1 for array of size 8.", "caught whole",
                                   "Cannot overwrite AudioBus.effects - access elements by index.", "caught number",
                                   "Elements in AudioBus.effects must be either an AudioEffect struct or undefined.",
                                   "caught noargs", "audio_effect_create requires at least 1 argument"}))
        << run.output;
}

TEST(BusesGame, AFreedBusHandsItsEmitterBackToTheMainBusWhileSoundPlays) {
    // The bus and its effect are dropped with the emitter still on it and a sound playing through
    // it; a later frame's collection frees them while the mixer's thread runs.
    const std::string create =
        SetSelf("em", Invoke("audio_emitter_create")) + SetSelf("bus", Invoke("audio_bus_create")) +
        SetSlot(Self("bus"), 0, Invoke("audio_effect_create", {Num(5)})) +
        Drop(Invoke("audio_emitter_bus", {Self("em"), Self("bus")})) +
        Drop(Invoke("audio_play_sound_on", {Self("em"), Num(0), Num(1), Num(1)})) + SetSelf("bus", Num(0)) +
        gamecode::SetGlobal("f", Num(0));
    // Create has already cleared the only variable holding the bus, and its effect was never in a
    // variable at all. Frame 3 collects, and frame 5 checks that the emitter reports the main bus.
    // A bus made after that must list no emitters, so nothing of the freed one may carry over.
    const std::string step =
        gamecode::SetGlobal("f", gamecode::Add(gamecode::Global("f"), Num(1))) +
        gamecode::InFrame(3, Drop(Invoke("gc_collect")) + Drop(Invoke("gc_collect"))) +
        gamecode::InFrame(5, Line("back on main", Invoke("audio_emitter_get_bus", {Self("em")}) + kMain +
                                                      "cmp.v.v eq\nconv.b.v\n") +
                                 SetSelf("again", Invoke("audio_bus_create")) +
                                 Line("the new bus is empty", Invoke("array_length", {Invoke("audio_bus_get_emitters", {Self("again")})})) +
                                 EndGame(0));
    kit::Package p = SingleRoomGame(create, step);
    p.options->flags = 4;
    p.sounds = {{.name = "snd_tones"}};
    p.audio = {TwoTones()};
    RunOptions options;
    // Only an upper limit, as the script ends the game itself in frame 5.
    options.frames = 20;
    options.extraArgs = {"--audio", "silent"};
    const GameResult run = RunGame(p, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"back on main 1", "the new bus is empty 0"})) << run.output;
}

TEST(BusesGame, TheMainBusIsNullWithSoundOff) {
    // Asks for the type instead of reading a member, because with sound off there is no bus struct
    // to read from.
    const std::string create = Line("main", Invoke("typeof", {kMain}));
    kit::Package p = GameWithScripts(create, {});
    RunOptions options;
    options.extraArgs = {"--audio", "off"};
    const GameResult run = RunGame(p, options);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(LinesInOrder(run, {"main null"})) << run.output;
}

}  // namespace

}  // namespace Buses_game
