// Voices on the engine as a game starts it: the search (new, reclaimed, taken over by priority,
// fading voices first), fades and stops by id, the gain ramp on the audio clock, pitch limits and
// the length of a sound.
#include <cmath>

#include "Files/Code/Code_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"

namespace Audio_Voice_test {

namespace {

using audiotest::g_Clock;

// Loads a one-room game whose only sound lasts one second, starts the audio engine on it, and
// leaves ticks and the clock to each test.
class Voices : public runtest::RunnerFixture {
protected:
    void SetUp() override {
        RunnerFixture::SetUp();
        // Clears the process-wide device factory, so a device set up by another test's fixture is
        // not used here.
        alcSetPlatformDeviceFactory(nullptr);
        // Read before the next line clears the flag, since TearDown puts this value back for later
        // tests.
        keepOff = g_CommandLine.audioOff;
        g_CommandLine.audioOff = false;
        // The clock counts microseconds and stands still until a test adds to it, which makes ramp
        // values exact.
        g_Clock = 1000000;
        Audio_SetClock(audiotest::TestClock);
        package = kit::SingleRoomGame("");
        package.options->flags = 4;
        // 1 s of 16-bit stereo at 44100 Hz.
        package.sounds = {{.name = "snd_a"}};
        package.audio = {kit::WavFile(2, 16, 44100, kit::Samples16(std::vector<int16_t>(2 * 44100, 1000)))};
        // A failed assertion returns from SetUp, so the audio engine is not started without a
        // loaded game; TearDown still runs.
        ASSERT_TRUE(Load(package));
        Audio_Init();
        Audio_Prepare();
    }
    void TearDown() override {
        // The base teardown comes first because it shuts the audio down, which should still see
        // the test clock.
        RunnerFixture::TearDown();
        Audio_SetClock(nullptr);
        g_CommandLine.audioOff = keepOff;
    }
    // Gives the new voice's id, or -1 if none was had. Looping by default keeps the one-second
    // sound from ending by itself.
    static int32_t Play(float priority, bool loop = true) {
        AudioPlayParams p;
        p.InitPlain(0, loop, priority);
        return Audio_PlaySound(p);
    }

    // The gain set on slot 0's source (reading AL_GAIN gives the mixer's applied value).
    static float SourceGain() { return AL_FindSource(alcGetCurrentContext(), Audio_GetSourceName(0))->gain; }

    kit::Package package;
    bool keepOff = false;
};

TEST_F(Voices, AFullTableIsTakenOverOnlyByAHigherPriorityFadingVoicesFirst) {
    ASSERT_EQ(Audio_GetVoiceLimit(), 128);
    std::vector<int32_t> ids;
    // Fills all 128 slots at one priority, so the next request can only get a voice by taking one
    // over.
    for (int i = 0; i < 128; ++i) ids.push_back(Play(5));
    // Ids are counted per process and never reused: other tests may have started voices before.
    EXPECT_GE(ids.front(), kFirstVoiceId);
    EXPECT_EQ(ids.back(), ids.front() + 127);
    EXPECT_EQ(Play(5), -1) << "equal priority takes nothing";
    const int32_t taken = Play(6);
    ASSERT_NE(taken, -1);
    EXPECT_FALSE(Audio_IsPlaying(ids[0])) << "the first in table order was taken";
    EXPECT_EQ(Audio_VoiceAt(0)->id, taken);
    EXPECT_TRUE(Audio_IsPlaying(ids[1]));

    Audio_StopSound(ids[50]);  // a fade: priority drops below any request
    EXPECT_FALSE(Audio_IsPlaying(ids[50])) << "a stopping voice answers to its id no more";
    // -5 is below the 5 and 6 of the other voices, so only the fading voice in slot 50 can give
    // way.
    const int32_t low = Play(-5);
    ASSERT_NE(low, -1);
    EXPECT_EQ(Audio_VoiceAt(50)->id, low);
}

TEST_F(Voices, AFadeStopKeepsTheVoiceAtGainZeroForTwoTicks) {
    const int32_t id = Play(1);
    // The slot is held by pointer because the id finds nothing once the stop is asked for.
    CAudioVoice* v = Audio_VoiceAt(0);
    Audio_StopSound(id);
    EXPECT_FALSE(Audio_IsPlaying(id));
    EXPECT_EQ(SourceGain(), 0.0f);
    Audio_Tick();
    EXPECT_TRUE(v->inUse);
    Audio_Tick();
    EXPECT_FALSE(v->inUse) << "stopped on the second tick";
}

TEST_F(Voices, GainRampsFollowTheAudioClock) {
    const int32_t id = Play(1);
    // Ramps from 1 to 0.5 over 1000 ms. After 500000 microseconds half the change is done: 1 - 0.5
    // * 0.5 = 0.75.
    Audio_SoundGain(id, 0.5f, 1000);
    g_Clock += 500000;
    Audio_Tick();
    EXPECT_FLOAT_EQ(Audio_SoundGetGain(id), 0.75f);
    EXPECT_FLOAT_EQ(SourceGain(), 0.75f);
    g_Clock += 500000;
    Audio_Tick();
    EXPECT_FLOAT_EQ(Audio_SoundGetGain(id), 0.5f);
    Audio_SoundGain(id, -3, 0);
    EXPECT_EQ(Audio_SoundGetGain(id), 0.0f) << "a negative gain is 0";
    // Lifts the gain off 0 first; otherwise the NaN check below would pass even if the call did
    // nothing.
    Audio_SoundGain(id, 0.5f, 0);
    Audio_SoundGain(id, std::nanf(""), 0);
    EXPECT_EQ(Audio_SoundGetGain(id), 0.0f) << "NaN is 0, on the voice";
    EXPECT_EQ(SourceGain(), 0.0f);
    // 0 is a sound index, not a voice id, so this sets the gain of the sound itself.
    Audio_SoundGain(0, std::nanf(""), 0);
    EXPECT_EQ(Audio_SoundGetGain(0), 0.0f) << "and on the sound";
}

TEST_F(Voices, PitchLengthAndTrackPosition) {
    const int32_t id = Play(1);
    // Pitch is held between 0.0039 and 256, so 0 is raised to the lower limit and 1000 cut to the
    // upper one.
    Audio_SoundPitch(id, 0);
    EXPECT_FLOAT_EQ(Audio_SoundGetPitch(id), 0.0039f);
    Audio_SoundPitch(id, 1000);
    EXPECT_FLOAT_EQ(Audio_SoundGetPitch(id), 256.0f);
    // 44100 frames at 44100 Hz make 1 second, whether asked for by sound index or by voice id.
    EXPECT_FLOAT_EQ(Audio_SoundLength(0), 1.0f);
    EXPECT_FLOAT_EQ(Audio_SoundLength(id), 1.0f);
    Audio_SetTrackPos(0, 0.25f);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(0), 0.25f);
    Audio_SetTrackPos(0, 1.0f);
    EXPECT_FLOAT_EQ(Audio_GetTrackPos(0), 0.25f) << "a position at the length is ignored";
    EXPECT_EQ(Audio_SoundLength(kFirstVoiceId + 999), -1.0f);
}

TEST_F(Voices, AnUnknownSoundOrAGroupNotLoadedGetsMinusOne) {
    audiotest::ConsoleCapture console;
    AudioPlayParams p;
    // The game has one sound, index 0, so index 5 is out of range.
    p.InitPlain(5, false, 1);
    EXPECT_EQ(Audio_PlaySound(p), -1);
    EXPECT_NE(console.Text().find("Error: No sound found for asset index 5\n"), std::string::npos);
    // Moves the sound to a group that is not loaded; the last line of the test moves it back.
    Audio_GetSound(0)->group = 1;
    EXPECT_EQ(Play(1), -1);
    EXPECT_NE(console.Text().find("Error: Audio group for snd_a (1) is not loaded\n"), std::string::npos);
    Audio_GetSound(0)->group = 0;
}

TEST_F(Voices, ASoundWithoutABufferGetsMinusOneAndLeavesTheVoiceFree) {
    CSoundAsset* s = Audio_GetSound(0);
    const int32_t buffer = s->alBuffer;
    // Play still adds a voice to the table before it fails, hence the count of 1 below. That voice
    // must be given back, or each failed play would use up a slot.
    s->alBuffer = -1;
    EXPECT_EQ(Play(1), -1);
    ASSERT_EQ(Audio_VoiceCount(), 1);
    EXPECT_FALSE(Audio_VoiceAt(0)->inUse);
    s->alBuffer = buffer;
    EXPECT_NE(Play(1), -1);
    EXPECT_TRUE(Audio_VoiceAt(0)->inUse) << "the free voice is used next";
    EXPECT_EQ(Audio_VoiceCount(), 1);
}

}  // namespace

}  // namespace Audio_Voice_test
