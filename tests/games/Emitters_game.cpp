// Positional sound in a real run: a sound played on an emitter to one side is panned in the frames
// rendered with --audio wav:FILE and follows the emitter when it moves (from the next tick on);
// the inverse falloff model halves it at twice the reference distance; and the listener, emitter
// and falloff built-ins answer as a game reads them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Emitters_game {

namespace {

using namespace games;
namespace fs = std::filesystem;

// A mono 48 kHz sound at a constant level (0.5 of full scale) lasting 1 s.
std::vector<uint8_t> Level() { return kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(48000, 16384))); }

kit::Package SoundGame(kit::Package p) {
    p.options->flags = 4;
    p.sounds = {{.name = "snd_level"}};
    p.audio = {Level()};
    return p;
}

// The rendered float samples (48 kHz stereo, interleaved) after the 44-byte header.
// Peak of one channel (0 left, 1 right) over the stereo frames [from, to).
float Peak(const std::vector<float>& samples, int channel, size_t from, size_t to) {
    float peak = 0;
    for (size_t f = from; f < to && 2 * f + 1 < samples.size(); ++f)
        peak = std::max(peak, std::fabs(samples[2 * f + size_t(channel)]));
    return peak;
}

struct Played {
    games::GameResult run;
    std::vector<float> samples;
};

Played PlayGame(const std::string& create, int frames = 12) {
    kit::Package p = SoundGame(games::SingleRoomGame(create));
    const std::string wav = games::FreshDir("emitters") + "/out.wav";
    games::RunOptions options;
    options.frames = frames;
    options.extraArgs = {"--fast", "--audio", "wav:" + wav};
    Played played{games::RunGame(p, options), {}};
    played.samples = RenderedSamples(wav);
    return played;
}

std::string SetEmitter(double x, double y, double z) {
    return Drop(Invoke("audio_emitter_position", {Self("em"), Num(x), Num(y), Num(z)}));
}
std::string PlayOnEmitter() {
    return Drop(Invoke("audio_play_sound_on", {Self("em"), Num(0), Num(1), Num(1)}));
}

// 60 frames a second at 48 kHz: each game frame renders 800 sample frames.
constexpr size_t kFrame = 800;

TEST(EmittersGame, AnEmitterToOneSidePansItsSoundAndAMoveTakesEffectAtTheNextTick) {
    // Placed on +x, then moved to -x in the same event: the first rendered frame still has it on
    // +x (the listener's left with the default orientation), every later one on -x (right).
    const Played played = PlayGame(SetSelf("em", Invoke("audio_emitter_create")) + SetEmitter(100, 0, 0) + PlayOnEmitter() +
                              SetEmitter(-100, 0, 0) +
                              Show(Str("x ") + Invoke("string", {Invoke("audio_emitter_get_x", {Self("em")})}) +
                                   "add.v.v\n"));
    ASSERT_TRUE(games::ExitedWith(played.run, 0)) << played.run.output;
    EXPECT_TRUE(games::LinesInOrder(played.run, {"x -100"})) << played.run.output;
    ASSERT_GE(played.samples.size(), 2 * 12 * kFrame);
    // The rendered frame that holds the sound's start, then the ones after.
    size_t start = 0;
    while (start < played.samples.size() / 2 && Peak(played.samples, 0, start, start + 1) == 0 &&
           Peak(played.samples, 1, start, start + 1) == 0)
        ++start;
    const size_t firstEnd = (start / kFrame + 1) * kFrame;
    const float firstLeft = Peak(played.samples, 0, start, firstEnd), firstRight = Peak(played.samples, 1, start, firstEnd);
    EXPECT_GT(firstLeft, 0.2f) << "heard on the left first";
    EXPECT_LT(firstRight, firstLeft * 0.01f);
    // The frame after the move ramps across; from the one after it the sound sits on the right.
    const float laterLeft = Peak(played.samples, 0, firstEnd + kFrame, firstEnd + 4 * kFrame);
    const float laterRight = Peak(played.samples, 1, firstEnd + kFrame, firstEnd + 4 * kFrame);
    EXPECT_NEAR(laterRight, firstLeft, firstLeft * 0.01f) << "moved to the right at the tick after the move";
    EXPECT_LT(laterLeft, laterRight * 0.01f);
}

TEST(EmittersGame, TheInverseFalloffHalvesTheSoundAtTwiceTheReferenceDistance) {
    // Straight ahead of the listener (it looks along +z), reference distance 100, model 1.
    auto heard = [](double z, bool at) {
        const std::string play =
            at ? Drop(Invoke("audio_play_sound_at",
                             {Num(0), Num(0), Num(0), Num(z), Num(100), Num(100000), Num(1), Num(1), Num(1)}))
               : SetSelf("em", Invoke("audio_emitter_create")) + SetEmitter(0, 0, z) + PlayOnEmitter();
        const Played played = PlayGame(Drop(Invoke("audio_falloff_set_model", {Num(1)})) + play);
        EXPECT_TRUE(games::ExitedWith(played.run, 0)) << played.run.output;
        return Peak(played.samples, 0, 4 * kFrame, 10 * kFrame);
    };
    const float near = heard(100, false), far = heard(200, false);
    EXPECT_GT(near, 0.1f);
    EXPECT_NEAR(far / near, 0.5f, 0.005f);
    EXPECT_NEAR(heard(200, true) / near, 0.5f, 0.005f) << "a play at a position falls off the same way";

    // Model 0 (the start): no attenuation at any distance.
    const Played flat = PlayGame(SetSelf("em", Invoke("audio_emitter_create")) + SetEmitter(0, 0, 400) + PlayOnEmitter());
    EXPECT_NEAR(Peak(flat.samples, 0, 4 * kFrame, 10 * kFrame), near, near * 0.005f);
}

TEST(EmittersGame, PlaySoundExtTakesItsRequestFromAStruct) {
    auto leftPeak = [](const std::string& create) {
        const Played played = PlayGame(create);
        EXPECT_TRUE(games::ExitedWith(played.run, 0)) << played.run.output;
        EXPECT_LT(Peak(played.samples, 1, 4 * kFrame, 10 * kFrame), 0.01f) << "on the emitter's side";
        return Peak(played.samples, 0, 4 * kFrame, 10 * kFrame);
    };
    const std::string emitter = SetSelf("em", Invoke("audio_emitter_create")) + SetEmitter(100, 0, 0);
    const float full = leftPeak(emitter + PlayOnEmitter());
    const float half = leftPeak(
        emitter + Drop(Invoke("audio_play_sound_ext", {Struct({{"sound", Num(0)}, {"emitter", Self("em")},
                                                               {"loop", Num(1)}, {"gain", Num(0.5)}})})));
    EXPECT_GT(full, 0.2f);
    EXPECT_NEAR(half / full, 0.5f, 0.005f);

    // A position member falls off like a play at that position; a value that is no struct plays nothing.
    auto atPosition = [](double z) {
        return Drop(Invoke("audio_falloff_set_model", {Num(1)})) +
               Drop(Invoke("audio_play_sound_ext",
                           {Struct({{"sound", Num(0)},
                                    {"loop", Num(1)},
                                    {"position", Struct({{"x", Num(0)}, {"y", Num(0)}, {"z", Num(z)},
                                                         {"falloff_ref", Num(100)}, {"falloff_max", Num(100000)},
                                                         {"falloff_factor", Num(1)}})}})}));
    };
    const Played near = PlayGame(atPosition(100));
    const Played far = PlayGame(
        atPosition(200) +
        Show(Str("not a struct ") + Invoke("string", {Invoke("audio_play_sound_ext", {Num(0)})}) + "add.v.v\n"));
    EXPECT_TRUE(games::LinesInOrder(far.run, {"Error: No sound found for asset index -1", "not a struct -1"}))
        << far.run.output;
    const float nearPeak = Peak(near.samples, 0, 4 * kFrame, 10 * kFrame);
    EXPECT_GT(nearPeak, 0.1f);
    EXPECT_NEAR(Peak(far.samples, 0, 4 * kFrame, 10 * kFrame) / nearPeak, 0.5f, 0.005f);
}

std::string Line(const std::string& label, const std::string& value) {
    return Show(Str(label + " ") + Invoke("string", {value}) + "add.v.v\n");
}
std::string MapValue(const std::string& map, const std::string& key) {
    return Invoke("ds_map_find_value", {map, Str(key)});
}

TEST(EmittersGame, ListenerAndEmitterBuiltinsAnswerAsTheGameAsks) {
    const std::string create =
        Line("count", Invoke("audio_get_listener_count")) +
        SetSelf("info", Invoke("audio_get_listener_info", {Num(0)})) +
        Line("name", MapValue(Self("info"), "name")) + Line("mask", MapValue(Self("info"), "mask")) +
        Line("index", MapValue(Self("info"), "index")) +
        Line("info none", Invoke("audio_get_listener_info")) +
        Line("info 1", Invoke("audio_get_listener_info", {Num(1)})) +
        Drop(Invoke("audio_listener_position", {Num(10), Num(20), Num(30)})) +
        Drop(Invoke("audio_listener_set_position", {Num(1), Num(99), Num(99), Num(99)})) +
        SetSelf("data", Invoke("audio_listener_get_data", {Num(0)})) +
        Line("data x", MapValue(Self("data"), "x")) + Line("data z", MapValue(Self("data"), "z")) +
        Line("data lookat_z", MapValue(Self("data"), "lookat_z")) +
        Line("data 1", Invoke("audio_listener_get_data", {Num(1)})) +
        Drop(Invoke("audio_set_master_gain", {Num(0), Num(0.5)})) +
        Line("master", Invoke("audio_get_master_gain", {Num(0)})) +
        Line("master 1", Invoke("audio_get_master_gain", {Num(1)})) +
        SetSelf("a", Invoke("audio_emitter_create")) + SetSelf("b", Invoke("audio_emitter_create")) +
        Line("emitters", Self("a") + Self("b") + "add.v.v\n") +
        Drop(Invoke("audio_emitter_pitch", {Self("b"), Num(-1)})) +
        Drop(Invoke("audio_emitter_gain", {Self("b"), Num(-1)})) +
        Line("pitch", Invoke("audio_emitter_get_pitch", {Self("b")})) +
        Line("gain", Invoke("audio_emitter_get_gain", {Self("b")})) +
        Drop(Invoke("audio_emitter_free", {Self("a")})) +
        Line("exists", Invoke("audio_emitter_exists", {Self("a")})) +
        Line("again", Invoke("audio_emitter_create")) +
        Line("empty x", Invoke("audio_emitter_get_x", {Num(6)})) +
        Drop(Invoke("audio_falloff_set_model", {Num(9)})) +
        Line("unknown", Invoke("audio_play_sound_on", {Self("b"), Num(0), Num(0), Num(1)})) +
        TryShowMessage("at", Drop(Invoke("audio_play_sound_at", {Num(0), Num(0), Num(0), Num(0), Num(1), Num(2),
                                                                  Num(1), Num(0)})));
    kit::Package p = SoundGame(games::GameWithScripts(create, {}));
    games::RunOptions options;
    options.extraArgs = {"--audio", "silent"};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(
        run, {"count 1", "name default", "mask 1", "index 0", "info none -1", "info 1 -1", "data x 10", "data z 30",
              "data lookat_z 1", "data 1 -1", "master 0.50", "master 1 0", "emitters 1", "pitch 1", "gain 0",
              "exists 0", "again 0", "empty x 0", "Attempting to set audio falloff to unknown model",
              "Audio falloff is an unknown model", "unknown 400001", "caught at",
              "audio_play_sound_at requires at least 9 arguments"}))
        << run.output;
}

TEST(EmittersGame, WithoutAudioTheBuiltinsAnswerUndefined) {
    const std::string create = Line("create", Invoke("audio_emitter_create")) +
                               Line("count", Invoke("audio_get_listener_count")) +
                               Line("on", Invoke("audio_play_sound_on", {Num(0), Num(0), Num(0), Num(1)}));
    kit::Package p = SoundGame(games::GameWithScripts(create, {}));
    games::RunOptions options;
    options.extraArgs = {"--audio", "off"};
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"create undefined", "count undefined", "on undefined"})) << run.output;
}

}  // namespace

}  // namespace Emitters_game
