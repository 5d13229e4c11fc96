// Emitters, the listener and falloff on the engine as a game starts it, mixed on a memory device
// under a clock the test sets: the emitter table and its defaults, the listener's one index and its
// push every tick, the falloff models given to positional sources, attenuation and panning heard in
// the rendered samples, and voices joining and leaving their emitter.
#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/GC.h"

namespace Audio_Emitter_test {

namespace {

using audiotest::g_Clock;

ALCdevice* StereoMemory() { return new ALCdevice_memory(AL_FORMAT_STEREO_FLOAT32, 48000); }

using audiotest::MapReal;

struct Level {
    float left = 0, right = 0;
};

class Emitters : public runtest::RunnerFixture {
protected:
    void SetUp() override {
        RunnerFixture::SetUp();
        alcSetPlatformDeviceFactory(StereoMemory);
        keepOff = g_CommandLine.audioOff;
        g_CommandLine.audioOff = false;
        g_Clock = 1000000;
        Audio_SetClock(audiotest::TestClock);
        package = kit::SingleRoomGame("");
        package.options->flags = 4;
        // snd 0: 1 s of mono 16-bit at 48000 Hz, level 0.5; snd 1: the same for 100 frames.
        package.sounds = {{.name = "snd_long"}, {.name = "snd_short", .audioIndex = 1}};
        package.audio = {kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(48000, 16384))),
                         kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(100, 16384)))};
        ASSERT_TRUE(Load(package));
        Audio_Init();
        Audio_Prepare();
        Audio_Tick();  // the mixer's clock starts here, so plays start at once
    }
    void TearDown() override {
        RunnerFixture::TearDown();
        alcSetPlatformDeviceFactory(nullptr);
        Audio_SetClock(nullptr);
        g_CommandLine.audioOff = keepOff;
    }

    static ALCdevice_memory* Device() {
        return static_cast<ALCdevice_memory*>(alcGetContextsDevice(alcGetCurrentContext()));
    }
    static ALsource* Source(int32_t slot) { return AL_FindSource(alcGetCurrentContext(), Audio_GetSourceName(slot)); }

    static int32_t PlayOn(int32_t emitter, int32_t sound = 0, bool loop = true) {
        AudioPlayParams p;
        p.InitOnEmitter(emitter, sound, loop, 1);
        return Audio_PlaySound(p);
    }

    // Renders `blocks` blocks of 480 frames (a tick's worth at 100 per second, clock included) and
    // gives the peaks of each channel in the last one: gain changes ramp across the block after
    // them, so the last block shows the settled level.
    static Level Render(int blocks = 2) {
        Level level;
        for (int b = 0; b < blocks; ++b) {
            const size_t at = Device()->Render(480);
            g_Clock += 10000;
            const float* samples = reinterpret_cast<const float*>(Device()->Samples().data() + at);
            level = {};
            for (int i = 0; i < 480; ++i) {
                level.left = std::max(level.left, std::fabs(samples[2 * i]));
                level.right = std::max(level.right, std::fabs(samples[2 * i + 1]));
            }
        }
        return level;
    }

    kit::Package package;
    bool keepOff = false;
};

TEST_F(Emitters, TheTableFillsSlotsInOrderGrowsByEightAndResetsAReusedRecord) {
    EXPECT_EQ(Audio_CreateEmitter(), 0);
    EXPECT_EQ(Audio_CreateEmitter(), 1);
    EXPECT_EQ(Audio_CreateEmitter(), 2);
    int32_t highest = 0, allocated = 0;
    EXPECT_EQ(Audio_GetEmitterCounts(&highest, &allocated), 3);
    EXPECT_EQ(highest, 2);
    EXPECT_EQ(allocated, 8);

    Audio_EmitterPosition(1, 5, 6, 7);
    Audio_EmitterVelocity(1, 1, 2, 3);
    Audio_EmitterGain(1, 0.25f);
    Audio_EmitterPitch(1, 2);
    Audio_EmitterFalloff(1, 10, 20, 3);
    Audio_SetListenerMask(6);
    Audio_FreeEmitter(1);
    EXPECT_FALSE(Audio_EmitterExists(1));
    EXPECT_TRUE(Audio_EmitterExists(2));
    EXPECT_EQ(Audio_GetEmitterCounts(&highest, &allocated), 3) << "a freed record stays in its slot";

    ASSERT_EQ(Audio_CreateEmitter(), 1) << "the first inactive record is used again";
    const CAudioEmitter* e = Audio_GetEmitter(1);
    float x, y, z, vx, vy, vz;
    Audio_EmitterGetPosition(1, &x, &y, &z);
    Audio_EmitterGetVelocity(1, &vx, &vy, &vz);
    EXPECT_EQ(std::vector<float>({x, y, z, vx, vy, vz}), std::vector<float>(6, 0.0f));
    EXPECT_EQ(Audio_EmitterGetGain(1), 1.0f);
    EXPECT_EQ(Audio_EmitterGetPitch(1), 1.0f);
    EXPECT_EQ(e->falloffRef, 100.0f);
    EXPECT_EQ(e->falloffMax, 100000.0f);
    EXPECT_EQ(e->falloffFactor, 1.0f);
    EXPECT_EQ(Audio_EmitterGetListenerMask(1), 6) << "the default listener mask at the reset";
    Audio_SetListenerMask(1);
    EXPECT_EQ(Audio_EmitterGetBus(1), g_pAudioBusMixer.load()->GetMainBus());

    for (int32_t i = 3; i < 8; ++i) EXPECT_EQ(Audio_CreateEmitter(), i);
    EXPECT_EQ(Audio_CreateEmitter(), 8);
    EXPECT_EQ(Audio_GetEmitterCounts(&highest, &allocated), 9);
    EXPECT_EQ(allocated, 16) << "a full table grows by 8";
}

TEST_F(Emitters, EmptySlotsAndBadIndicesAnswerNeutralValues) {
    Audio_CreateEmitter();
    for (int32_t index : {5, 8, -1, 1 << 30}) {
        float x = 9, y = 9, z = 9;
        Audio_EmitterGetPosition(index, &x, &y, &z);
        EXPECT_EQ(x, 0.0f) << index;
        EXPECT_EQ(Audio_EmitterGetGain(index), 0.0f) << index;
        EXPECT_EQ(Audio_EmitterGetPitch(index), 1.0f) << index;
        EXPECT_EQ(Audio_EmitterGetListenerMask(index), 1) << index;
        EXPECT_FALSE(Audio_EmitterExists(index)) << index;
        Audio_EmitterPosition(index, 1, 1, 1);
        Audio_FreeEmitter(index);
        EXPECT_EQ(Audio_EmitterGetBus(index), nullptr);
    }
}

TEST_F(Emitters, ANegativePitchIsIgnoredAndANegativeGainIsZero) {
    const int32_t e = Audio_CreateEmitter();
    Audio_EmitterPitch(e, 1.5f);
    Audio_EmitterPitch(e, -1);
    Audio_EmitterPitch(e, std::nanf(""));
    EXPECT_EQ(Audio_EmitterGetPitch(e), 1.5f);
    Audio_EmitterGain(e, -1);
    EXPECT_EQ(Audio_EmitterGetGain(e), 0.0f);
    Audio_EmitterGain(e, std::nanf(""));
    EXPECT_EQ(Audio_EmitterGetGain(e), 0.0f);

    // The voices on it take the emitter's gain and pitch into theirs at once.
    Audio_EmitterGain(e, 0.5f);
    ASSERT_NE(PlayOn(e), -1);
    EXPECT_FLOAT_EQ(Source(0)->gain, 0.5f);
    EXPECT_FLOAT_EQ(Source(0)->pitch, 1.5f);
    Audio_EmitterGain(e, 0.25f);
    Audio_EmitterPitch(e, 2);
    EXPECT_FLOAT_EQ(Source(0)->gain, 0.25f);
    EXPECT_FLOAT_EQ(Source(0)->pitch, 2.0f);
}

TEST_F(Emitters, OnlyListenerZeroExistsAndItIsPushedEveryTick) {
    ALCcontext* context = alcGetCurrentContext();
    Audio_ListenerSetPosition(1, 50, 60, 70);
    Audio_ListenerSetOrientation(1, 1, 0, 0, 0, 0, 1);
    Audio_SetMasterGain(1, 0.5f);
    EXPECT_EQ(Audio_GetMasterGain(1), 0.0f);
    EXPECT_EQ(Audio_GetMasterGain(0), 1.0f);
    EXPECT_EQ(Audio_ListenerGetData(1), -1);
    Audio_Tick();
    EXPECT_EQ(context->listenerPosition[0], 0.0f) << "listener 1 changes nothing";
    EXPECT_EQ(context->listenerGain, 1.0f);

    Audio_ListenerSetPosition(0, 50, 60, 70);
    Audio_ListenerSetVelocity(0, 1, 2, 3);
    Audio_ListenerSetOrientation(0, 0, 0, -1, 0, -1, 0);
    EXPECT_EQ(context->listenerPosition[0], 0.0f) << "the layer hears of it at the next tick";
    Audio_Tick();
    EXPECT_EQ(std::vector<float>(context->listenerPosition, context->listenerPosition + 3),
              std::vector<float>({50, 60, 70}));
    EXPECT_EQ(std::vector<float>(context->listenerVelocity, context->listenerVelocity + 3),
              std::vector<float>({1, 2, 3}));
    EXPECT_EQ(context->listenerAt[2], -1.0f);
    EXPECT_EQ(context->listenerUp[1], -1.0f);
    // Pushed again even when nothing changed (something else may have moved the layer's listener).
    context->listenerPosition[0] = 0;
    Audio_Tick();
    EXPECT_EQ(context->listenerPosition[0], 50.0f);

    Audio_SetMasterGain(0, 0.5f);
    EXPECT_EQ(context->listenerGain, 0.5f) << "the master gain reaches the layer at once";
    Audio_SetMasterGain(0, -2);
    EXPECT_EQ(Audio_GetMasterGain(0), 0.0f);
    EXPECT_EQ(context->listenerGain, 0.0f);

    const int32_t map = Audio_ListenerGetData(0);
    ASSERT_GE(map, 0);
    const struct {
        const char* key;
        double value;
    } rows[] = {{"x", 50}, {"y", 60}, {"z", 70}, {"vx", 1}, {"vy", 2}, {"vz", 3}, {"lookat_x", 0}, {"lookat_y", 0},
                {"lookat_z", -1}, {"up_x", 0}, {"up_y", -1}, {"up_z", 0}};
    for (const auto& row : rows) EXPECT_EQ(MapReal(map, row.key), row.value) << row.key;
}

TEST_F(Emitters, AnUnknownFalloffModelIsLoggedAndGivesPositionalSourcesMinusOne) {
    const int32_t e = Audio_CreateEmitter();
    Audio_SetFalloffModel(3);
    ASSERT_NE(PlayOn(e), -1);
    EXPECT_EQ(Source(0)->distanceModel, AL_LINEAR_DISTANCE);
    EXPECT_EQ(alcGetCurrentContext()->distanceModel, AL_LINEAR_DISTANCE);

    audiotest::ConsoleCapture console;
    Audio_SetFalloffModel(9);
    EXPECT_EQ(console.Text(), "Attempting to set audio falloff to unknown model\n");
    EXPECT_EQ(alcGetCurrentContext()->distanceModel, AL_LINEAR_DISTANCE) << "the context keeps its model";
    ASSERT_NE(PlayOn(e), -1);
    EXPECT_EQ(Source(1)->distanceModel, -1);
    const float position[6] = {0, 0, 0, 1, 2, 1};
    AudioPlayParams at;
    at.InitAtPosition(0, true, position, 1);
    ASSERT_NE(Audio_PlaySound(at), -1);
    EXPECT_EQ(Source(2)->distanceModel, -1);
    EXPECT_EQ(console.Text(),
              "Attempting to set audio falloff to unknown model\nAudio falloff is an unknown model\n"
              "Audio falloff is an unknown model\n");

    // A source model of -1 attenuates nothing.
    EXPECT_EQ(Mixer_Attenuation(-1, 500, 100, 1000, 1), 1.0f);
    Audio_SetFalloffModel(0);
}

TEST_F(Emitters, TheInverseModelHalvesTheAmplitudeAtTwiceTheReferenceDistance) {
    Audio_SetFalloffModel(1);
    const int32_t e = Audio_CreateEmitter();
    Audio_EmitterPosition(e, 0, 0, 100);  // ahead of the listener, at the reference distance
    ASSERT_NE(PlayOn(e), -1);
    const Level near = Render();
    EXPECT_GT(near.left, 0.1f);
    EXPECT_NEAR(near.left, near.right, 1e-4f) << "straight ahead is central";

    Audio_EmitterPosition(e, 0, 0, 200);
    Audio_Tick();
    const Level far = Render();
    EXPECT_NEAR(far.left / near.left, 0.5f, 1e-3f);
    EXPECT_NEAR(far.right / near.right, 0.5f, 1e-3f);

    // Falloff changes reach a playing voice at once: twice the reference, full amplitude again.
    Audio_EmitterFalloff(e, 200, 100000, 1);
    EXPECT_NEAR(Render().left / near.left, 1.0f, 1e-3f);
    Audio_SetFalloffModel(0);
}

TEST_F(Emitters, AMovedEmitterPansAtTheNextTickNotAtOnce) {
    const int32_t e = Audio_CreateEmitter();
    Audio_EmitterPosition(e, 100, 0, 0);
    ASSERT_NE(PlayOn(e), -1);
    const Level first = Render();
    // With the default orientation (looking along +z, up +y) +x lies on the listener's left.
    EXPECT_GT(first.left, 0.1f);
    EXPECT_LT(first.right, first.left * 0.01f);

    Audio_EmitterPosition(e, -100, 0, 0);
    const Level beforeTick = Render();
    EXPECT_NEAR(beforeTick.left, first.left, 1e-5f) << "the source has not moved yet";
    Audio_Tick();
    const Level afterTick = Render();
    EXPECT_GT(afterTick.right, 0.1f);
    EXPECT_LT(afterTick.left, afterTick.right * 0.01f);
}

TEST_F(Emitters, VoicesLeaveTheirEmitterWhenTheyEndOrStop) {
    const int32_t e = Audio_CreateEmitter();
    const int32_t ended = PlayOn(e, 1, false);  // 100 frames
    const int32_t stopped = PlayOn(e);
    ASSERT_NE(ended, -1);
    ASSERT_NE(stopped, -1);
    CAudioEmitter* record = Audio_GetEmitter(e);
    ASSERT_EQ(record->voiceList.size(), 2u);
    CAudioVoice* first = Audio_VoiceAt(0);
    Render(1);
    EXPECT_TRUE(first->inUse) << "a voice that ended stays in use until something reclaims it";
    Audio_Tick();
    EXPECT_FALSE(first->inUse) << "the emitter pass released it";
    EXPECT_EQ(first->emitter, nullptr);
    EXPECT_EQ(record->voiceList[0], nullptr);

    Audio_StopVoice(Audio_VoiceAt(1), true);
    EXPECT_EQ(record->voiceList[1], nullptr);
    EXPECT_EQ(Audio_VoiceAt(1)->emitter, nullptr);

    // The next voice takes the first free slot of the list.
    ASSERT_NE(PlayOn(e), -1);
    EXPECT_EQ(record->voiceList.size(), 2u);
    EXPECT_EQ(record->voiceList[0], Audio_VoiceAt(0));
}

TEST_F(Emitters, FreeingFadesItsVoicesAndPlaysOnItAreRefused) {
    const int32_t e = Audio_CreateEmitter();
    const int32_t id = PlayOn(e);
    ASSERT_NE(id, -1);
    Audio_FreeEmitter(e);
    EXPECT_FALSE(Audio_IsPlaying(id)) << "faded: the id names no voice";
    EXPECT_EQ(Source(0)->gain, 0.0f);
    Audio_Tick();
    Audio_Tick();
    EXPECT_FALSE(Audio_VoiceAt(0)->inUse);
    EXPECT_EQ(Audio_GetEmitter(e)->voiceList[0], nullptr) << "released voices leave the list";

    audiotest::ConsoleCapture console;
    EXPECT_EQ(PlayOn(e), -1);
    EXPECT_EQ(PlayOn(7), -1);
    EXPECT_EQ(PlayOn(-1), -1);
    EXPECT_EQ(console.Text(),
              "Error: Emitter 0 is inactive\nError: No emitter found for index 7\n"
              "Error: No emitter found for index -1\n");
}

TEST_F(Emitters, EmittersAreFiledOnTheMainBusAndRecreationUnlinksFadingVoices) {
    AudioBus* main = g_pAudioBusMixer.load()->GetMainBus();
    const int32_t a = Audio_CreateEmitter(), b = Audio_CreateEmitter();
    EXPECT_EQ(Audio_GetEmittersOfBus(main), std::vector<int32_t>({a, b}));
    EXPECT_TRUE(Audio_GetEmittersOfBus(nullptr).empty());
    ASSERT_NE(PlayOn(a), -1);
    EXPECT_EQ(Source(0)->bus, main);

    Audio_FreeEmitter(a);
    EXPECT_EQ(Audio_GetEmittersOfBus(main), std::vector<int32_t>({b}));
    EXPECT_EQ(main->Emitters().size(), 2u) << "a freed emitter still feeds the main bus";
    // Made again before the fade ends: the fading voice no longer counts as the new emitter's.
    ASSERT_EQ(Audio_CreateEmitter(), a);
    EXPECT_EQ(Audio_VoiceAt(0)->emitter, nullptr);
    EXPECT_TRUE(Audio_GetEmitter(a)->voiceList.empty());
    Audio_Tick();
    Audio_Tick();
    EXPECT_FALSE(Audio_VoiceAt(0)->inUse);
}

TEST_F(Emitters, APlayAtAPositionUsesItsOwnFalloff) {
    Audio_SetFalloffModel(2);
    const float position[6] = {0, 0, 300, 100, 1000, 2};
    AudioPlayParams p;
    p.InitAtPosition(0, true, position, 1);
    ASSERT_NE(Audio_PlaySound(p), -1);
    const ALsource* s = Source(0);
    EXPECT_EQ(s->relative, 0);
    EXPECT_EQ(s->position[2], 300.0f);
    EXPECT_EQ(s->referenceDistance, 100.0f);
    EXPECT_EQ(s->maxDistance, 1000.0f);
    EXPECT_EQ(s->rolloff, 2.0f);
    EXPECT_EQ(s->distanceModel, AL_INVERSE_DISTANCE_CLAMPED);
    // 100 / (100 + 2 × 200) = 0.2 of the level heard at the reference distance.
    const Level level = Render();
    Audio_SetFalloffModel(0);
    p.InitAtPosition(0, true, position, 1);
    Audio_StopVoice(Audio_VoiceAt(0), true);
    ASSERT_NE(Audio_PlaySound(p), -1);
    const Level flat = Render();
    EXPECT_NEAR(level.left / flat.left, 0.2f, 1e-3f);
}

// The collector frees a dropped bus in two steps: the sweep takes it out of its table and queues it,
// and its thread deletes it later (FreeOnGCThread). In between, no emitter may still name the bus:
// audio_emitter_get_bus would hand the game a live struct the collector's thread deletes next, and
// Audio_Quit's emitter pass would take it off a bus already gone. The sweep hands the emitters over.
TEST_F(Emitters, ABusQueuedForTheCollectorsThreadIsNotHandedBackToTheGame) {
    const int32_t em = Audio_CreateEmitter();
    ASSERT_GE(em, 0);
    AudioBusMixer* mixer = g_pAudioBusMixer.load();
    ASSERT_NE(mixer, nullptr);
    AudioBus* bus = mixer->CreateBus();
    Audio_EmitterSetBus(em, bus);
    ASSERT_EQ(Audio_EmitterGetBus(em), bus);
    // The sweep found the bus unreachable (what FreeDead does with the collector's thread running).
    GC_UnregisterObject(bus);
    bus->PrepareFree();
    // The game's next frame: audio_emitter_get_bus(em) runs before the collector's thread does.
    AudioBus* seen = Audio_EmitterGetBus(em);
    EXPECT_NE(seen, bus) << "a bus queued to be freed is handed back to the game";
    GCDeferredContext context{};
    bus->FreeOnGCThread(false, &context);
    EXPECT_EQ(Audio_EmitterGetBus(em), mixer->GetMainBus());
    Audio_FreeEmitter(em);
}

}  // namespace

}  // namespace Audio_Emitter_test
