// The software mixer rendered into a memory device with the audio clock set by the test: exact
// samples where the arithmetic is exact (gain 1, equal rates, halves), stated tolerances elsewhere.
#include <cmath>

#include "Files/Sound/AudioTestUtil.h"

namespace AL_Mixer_test {

namespace {

using audiotest::AudioContext;
using audiotest::g_Clock;

// With the default step the values climb by 100 from -15000 to 14900 and start over every 300
// samples, so Ramp(1000) holds -15000 at indices 0, 300, 600 and 900. The modulo is taken in int
// before the narrowing, which keeps each result inside 16 bits.
std::vector<int16_t> Ramp(int n, int16_t step = 100) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = int16_t((i * step) % 30000 - 15000);
    return v;
}

class Mixer : public AudioContext {};

// Equality is exact because dividing a 16-bit value by 32768 only changes the float's exponent.
// The samples cover both ends of the range: -32768 becomes -1.0, while 32767 stays just under 1.0.
TEST_F(Mixer, MonoSixteenBitAtTheDeviceRateIsSampleExact) {
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 12345, -23456, 7};
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(samples));
    alSourcePlay(s);
    const std::vector<float> out = RenderFloats(8);
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(out[i], float(samples[i]) / 32768.0f) << i;
}

TEST_F(Mixer, ALateStartBeginsInsideTheBlockCountedInDeviceFrames) {
    // A 44.1 kHz buffer: the delay is counted at the device's 48 kHz, not the buffer's rate.
    const int32_t s = Source();
    // A constant level hides the resampling: interpolating between equal samples gives 0.5 at
    // every position, so the output shows only where the sound begins.
    alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(4000, 16384), 44100));
    device->Render(1024);  // sets the last mix time
    // 20000 microseconds at 48000 frames a second is 960 frames, which leaves 64 of the 1024 for
    // sound. Counted at the buffer's 44100 the silence would be 882 frames. Those 64 frames
    // advance 64 x 15052 = 963328 fraction units, and shifting right by 14 gives offset 58.
    g_AudioTickTime = g_Clock + 20000;
    alSourcePlay(s);
    const std::vector<float> out = RenderFloats(1024);
    for (int i = 0; i < 960; ++i) ASSERT_EQ(out[size_t(i)], 0.0f) << i;
    for (int i = 960; i < 1024; ++i) ASSERT_EQ(out[size_t(i)], 0.5f) << i;
    // 64 output frames at 44100/48000 of a frame each.
    EXPECT_EQ(Record(s)->sampleOffset, uint32_t(int64_t(64) * Mixer_Step(1, 1, 44100, 48000) >> 14));
}

TEST_F(Mixer, ALateStartOfAWholeBlockOrMoreIsNotDelayed) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(4000, 16384)));
    device->Render(1024);
    // The division truncates 41666.67 to 41666, so the added microsecond keeps the delay from
    // converting back to 1999 frames. 2000 frames do not fit in a block of 1024, so the source
    // starts at the block's first frame.
    g_AudioTickTime = g_Clock + 2000 * 1000000LL / 48000 + 1;  // 2000 frames late
    alSourcePlay(s);
    for (float v : RenderFloats(1024)) ASSERT_EQ(v, 0.5f);
    EXPECT_EQ(Record(s)->sampleOffset, 1024u);
}

// A queued buffer that has been played leaves the source without a current buffer, so AL_BUFFER
// reads 0 while the processed count reads 1. Starting hasBuffer at -1 makes a query that writes
// nothing fail the check.
TEST_F(Mixer, AQueuedBufferEndsTheSourceAndCountsAsProcessed) {
    const int32_t s = Source(), b = Mono16(std::vector<int16_t>(100, 8192));
    alSourceQueueBuffers(s, 1, &b);
    alSourcePlay(s);
    const std::vector<float> out = RenderFloats(256);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[size_t(i)], 0.25f) << i;
    for (int i = 100; i < 256; ++i) ASSERT_EQ(out[size_t(i)], 0.0f) << i;
    int32_t state = 0, processed = 0, hasBuffer = -1;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    alGetSourcei(s, AL_BUFFER, &hasBuffer);
    EXPECT_EQ(state, AL_STOPPED);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(hasBuffer, 0);
}

// Counterpart of the queued case: the same 100 frames run out and the source stops, but AL_BUFFER
// still reads 1 and the offset is back at 0.
TEST_F(Mixer, AnAttachedBufferEndsTheSourceAndStaysCurrent) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(100, 8192)));
    alSourcePlay(s);
    RenderFloats(256);
    int32_t state = 0, hasBuffer = -1;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    alGetSourcei(s, AL_BUFFER, &hasBuffer);
    EXPECT_EQ(state, AL_STOPPED);
    EXPECT_EQ(hasBuffer, 1);
    EXPECT_EQ(Record(s)->sampleOffset, 0u);
}

TEST_F(Mixer, AnOffsetAtTheEndReadsNothingPastTheData) {
    // Attached: the source ends; queued: it goes on with the next buffer.
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(100, 8192)));
    // The last frame has index 99, so offset 100 is the first position with no data behind it.
    alSourcef(s, AL_SAMPLE_OFFSET, 100);
    alSourcePlay(s);
    for (float v : RenderFloats(16)) EXPECT_EQ(v, 0.0f);
    int32_t state = 0;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);

    const int32_t q = Source(), first = Mono16(std::vector<int16_t>(100, 8192)), second = Mono16({16384, 16384, 16384, 16384});
    const int32_t both[2] = {first, second};
    alSourceQueueBuffers(q, 2, both);
    // The offset stops at the end of the first buffer and the excess is not carried into the
    // second. The second buffer is therefore heard from its first frame: four samples of 0.5, then
    // silence.
    alSourcef(q, AL_SAMPLE_OFFSET, 1e6f);
    alSourcePlay(q);
    const std::vector<float> out = RenderFloats(8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[size_t(i)], 0.5f) << i;
    for (int i = 4; i < 8; ++i) EXPECT_EQ(out[size_t(i)], 0.0f) << i;
}

TEST_F(Mixer, HalfPitchInterpolatesMidpoints) {
    const std::vector<int16_t> samples = {0, 1000, 3000, -5000, 8000, 0};
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(samples));
    alSourcef(s, AL_PITCH, 0.5f);
    alSourcePlay(s);
    const std::vector<float> out = RenderFloats(10);
    // At half pitch each output frame moves 8192 of the 16384 units in a source frame. Even
    // outputs land on a sample and odd ones halfway to the next: output 1 is (0 + 1000) / 2 /
    // 32768, or 1000 / 65536. The sixth sample is there as the right-hand neighbour for k = 4.
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(out[2 * k], float(samples[k]) / 32768.0f) << k;
        EXPECT_EQ(out[2 * k + 1], float(samples[k] + samples[k + 1]) / 65536.0f) << k;
    }
}

TEST_F(Mixer, HighPitchOverALongBlockAdvancesExactly) {
    // 256 × 16384 fraction units per frame over 4096 frames is 2^34 units: past 32 bits.
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(Ramp(1000)));
    alSourcei(s, AL_LOOPING, 1);
    alSourcef(s, AL_PITCH, 256);
    alSourcePlay(s);
    device->Render(4096);
    // 4096 x 256 is 1048576 source frames, and looping over 1000 leaves 576. A whole-number pitch
    // leaves no fraction behind, so anything but 0 there means bits were lost.
    EXPECT_EQ(Record(s)->sampleOffset, uint32_t((4096LL * 256) % 1000));
    EXPECT_EQ(Record(s)->fraction, 0u);
}

TEST_F(Mixer, TheFirstBlockHasNoRampALaterGainChangeRampsAcrossTheBlock) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(1000, 16384)));
    alSourcef(s, AL_GAIN, 0.5f);
    alSourcePlay(s);
    for (float v : RenderFloats(64)) ASSERT_EQ(v, 0.25f);
    alSourcef(s, AL_GAIN, 1.0f);
    const std::vector<float> out = RenderFloats(64);
    // The gain runs from the previous block's 0.5 towards 1.0 in steps of 1/64 of the difference:
    // frame 0 still has the old gain, and frame 32 gives 0.5 x 0.75 = 0.375. The target itself is
    // reached only in the following block, which is flat.
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(out[size_t(i)], 0.5f * (0.5f + 0.5f * float(i) / 64.0f), 1e-6) << i;
    for (float v : RenderFloats(64)) ASSERT_EQ(v, 0.5f);
}

// Playing alone assigns no bus. The first rendered block does, and the record then holds the main
// bus.
TEST_F(Mixer, ASourceWithoutABusMixesIntoTheMainBusAndKeepsIt) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16(std::vector<int16_t>(100)));
    alSourcePlay(s);
    EXPECT_EQ(Record(s)->bus, nullptr);
    device->Render(8);
    EXPECT_EQ(Record(s)->bus, mixer->GetMainBus());
}

TEST_F(Mixer, FormatsWithoutAResamplerAreLoggedSkippedAndStillAdvance) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Buffer(AL_FORMAT_MONO_DOUBLE, std::vector<uint8_t>(8 * 100)));
    alSourcePlay(s);
    audiotest::ConsoleCapture console;
    for (float v : RenderFloats(10)) EXPECT_EQ(v, 0.0f);
    EXPECT_NE(console.Text().find("no mixing function for 1 source channels 8 source bytes\n"), std::string::npos);
}

TEST_F(Mixer, NoBusMixerLeavesTheDestinationAsGiven) {
    g_pAudioBusMixer = nullptr;
    // The nines are a marker: without a bus mixer the block must be neither mixed into nor cleared
    // to zero.
    float block[4] = {9, 9, 9, 9};
    Mixer_MixBlock(device, block, 4, 1);
    for (float v : block) EXPECT_EQ(v, 9.0f);
    g_pAudioBusMixer = mixer;
}

class Mixer16 : public AudioContext {
protected:
    // GoogleTest runs the fixture's constructor before SetUp, so the format is already chosen when
    // set-up begins.
    Mixer16() { deviceFormat = AL_FORMAT_MONO16; }
};

TEST_F(Mixer16, SixteenBitOutputSaturates) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, MonoFloat({1.5f, -1.5f, 0.5f, -0.25f, 1.0f, -1.0f}));
    alSourcePlay(s);
    // Full scale is 32768, so 0.5 becomes 16384 and -1.0 fits exactly as -32768. Positive 1.0
    // would be 32768, one past the largest 16-bit value, and is held at 32767 just like 1.5.
    EXPECT_EQ(RenderShorts(6), (std::vector<int16_t>{32767, -32768, 16384, -8192, 32767, -32768}));
}

// ---- Parameters ---------------------------------------------------------------------------------

TEST(MixerAttenuation, DistanceModels) {
    // Worked rows: inverse is ref / (ref + rolloff x (dist - ref)) = 1 / (1 + 2). Its clamped form
    // first cuts 30 to the maximum 10, giving 1/10. Linear at 0.5 is 1 + 0.5 / 9, since nothing
    // holds the distance at ref. Exponent is 4 to the power -2. A zero ref, or a max that does not
    // exceed ref where the model uses it, gives 1 instead of a division by zero.
    struct Row {
        const char* what;
        int32_t model;
        float dist, ref, max, rolloff, expected;
    } rows[] = {
        {"inverse", AL_INVERSE_DISTANCE, 3, 1, 10, 1, 1.0f / 3},
        {"inverse, ref 0", AL_INVERSE_DISTANCE, 3, 0, 10, 1, 1},
        {"inverse clamped past max", AL_INVERSE_DISTANCE_CLAMPED, 30, 1, 10, 1, 0.1f},
        {"inverse clamped, max below ref", AL_INVERSE_DISTANCE_CLAMPED, 5, 2, 1, 1, 1},
        {"linear, inside ref: above 1", AL_LINEAR_DISTANCE, 0.5f, 1, 10, 1, 1 + 0.5f / 9},
        {"linear, max = ref", AL_LINEAR_DISTANCE, 5, 1, 1, 1, 1},
        {"linear clamped at max", AL_LINEAR_DISTANCE_CLAMPED, 20, 1, 10, 1, 0},
        {"exponent", AL_EXPONENT_DISTANCE, 4, 1, 10, 2, 1.0f / 16},
        {"exponent clamped", AL_EXPONENT_DISTANCE_CLAMPED, 40, 1, 10, 1, 0.1f},
        {"inverse fade at max", AL_INVERSE_DISTANCE_CLAMPED_FADE, 10, 1, 10, 1, 0},
        {"inverse fade inside ref", AL_INVERSE_DISTANCE_CLAMPED_FADE, 0.5f, 1, 10, 1, 1},
        {"exponent fade at max", AL_EXPONENT_DISTANCE_CLAMPED_FADE, 10, 1, 10, 1, 0},
        {"no model", 0, 50, 1, 10, 1, 1},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(Mixer_Attenuation(r.model, r.dist, r.ref, r.max, r.rolloff), r.expected, 1e-6) << r.what;
    EXPECT_GT(Mixer_Attenuation(AL_LINEAR_DISTANCE, 0.5f, 1, 10, 1), 1.0f);
}

class MixerParams : public AudioContext {
protected:
    // Computes the parameters without rendering. The return value is the source's overall gain,
    // and p receives the pitch factor and the gain for each output.
    float Params(ALsource* s, MixParams* p) { return Mixer_ComputeSourceParams(s, context, device, p, 1, s->gain); }
};

TEST_F(MixerParams, ConeHalfwayBetweenInnerAndOuterHalvesTheGain) {
    ALsource* s = Record(Source());
    s->relative = 1;
    s->position[2] = -1;  // in front: the listener lies along +z from the source
    s->direction[0] = std::sqrt(0.5f);
    s->direction[2] = -std::sqrt(0.5f);  // 135 degrees from the way to the listener
    // The cone angles are compared with the off-axis angle itself, not with twice it: (135 - 90) /
    // (180 - 90) is halfway, so the gain falls halfway from 1 to the outer gain of 0.
    s->coneInner = 90, s->coneOuter = 180, s->coneOuterGain = 0;
    MixParams p;
    EXPECT_NEAR(Params(s, &p), 0.5f, 1e-5);
    s->maxGain = 0.3f;
    EXPECT_NEAR(Params(s, &p), 0.3f, 1e-6);
    // The minimum now exceeds the maximum of 0.3 and wins, so the lower limit has to be applied
    // after the upper one.
    s->minGain = 0.4f;
    EXPECT_NEAR(Params(s, &p), 0.4f, 1e-6);
}

TEST_F(MixerParams, DirectSourcesAreNotSpatialised) {
    ALsource* s = Record(Source());
    s->direct = 1;
    // For a spatialised source this distance and speed would alter gain and pitch. Here the pitch
    // factor stays exactly 1 and the whole gain goes to the first output.
    s->position[0] = 50;
    s->velocity[0] = 30;
    MixParams p;
    const float g = Params(s, &p);
    EXPECT_EQ(p.pitchFactor, 1.0f);
    EXPECT_EQ(p.gains[0], g);
    EXPECT_EQ(p.gains[1], 0.0f);
}

TEST_F(MixerParams, DopplerRaisesThePitchOfAnApproachingSource) {
    ALsource* s = Record(Source());
    s->relative = 1;
    s->position[2] = -10;
    s->velocity[2] = 34.33f;  // towards the listener at a tenth of the speed of sound
    MixParams p;
    Params(s, &p);
    // The factor is 1 / 0.9, about 1.111. A Doppler factor of 0 then turns the shift off entirely,
    // although the velocity is still set.
    EXPECT_NEAR(p.pitchFactor, 343.3f / (343.3f - 34.33f), 1e-4);
    s->dopplerFactor = 0;
    Params(s, &p);
    EXPECT_EQ(p.pitchFactor, 1.0f);
}

class MixerParams51 : public MixerParams {
protected:
    MixerParams51() { deviceFormat = AL_FORMAT_51CHN32; }
};

TEST_F(MixerParams51, ASourceAtTheListenerSpreadsEvenly) {
    ALsource* s = Record(Source());
    s->gain = 0.8f;
    MixParams p;
    const float g = Params(s, &p);
    EXPECT_FLOAT_EQ(g, 0.8f);
    // Dividing by the square root of 6 spreads the power evenly: each output gets about 0.327 for
    // a gain of 0.8. The divisor counts all six outputs, even though index 3 takes the full gain.
    for (int i = 0; i < 6; ++i) {
        if (i == 3) {
            EXPECT_FLOAT_EQ(p.gains[i], g) << "the low-frequency output";
        } else {
            EXPECT_NEAR(p.gains[i], g / std::sqrt(6.0f), 1e-6) << i;
        }
    }
    EXPECT_EQ(p.gains[6], 0.0f);
}

TEST(MixerChannels, StereoSourcesByOutputCount) {
    const float input[2] = {1.0f, 0.0f};  // one frame: left only
    const float ones[ALMAXOUTPUTS] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Left-only input shows where each side goes. One output gets half of it; with six, the left
    // outputs get it in full while indices 2 and 3 get half each. Stereo sources have no mapping
    // for 3, 5 or 7 outputs, which stay silent.
    struct Row {
        int32_t outputs;
        std::vector<float> expected;
    } rows[] = {
        {1, {0.5f}},
        {2, {1, 0}},
        {3, {0, 0, 0}},
        {4, {1, 0, 1, 0}},
        {5, {0, 0, 0, 0, 0}},
        {6, {1, 0, 0.5f, 0.5f, 1, 0}},
        {7, {0, 0, 0, 0, 0, 0, 0}},
        {8, {1, 0, 0.5f, 0.5f, 1, 0, 1, 0}},
    };
    for (const Row& row : rows) {
        std::vector<float> out(size_t(row.outputs), 0.0f);
        Mixer_MixChannels(2, input, row.outputs, out.data(), ones, ones, 0, 0, 1);
        EXPECT_EQ(out, row.expected) << row.outputs << " outputs";
    }
}

TEST(MixerChannels, GainsAtOrBelowAThousandthSkipTheChannel) {
    const float input[2] = {1.0f, 1.0f};
    const float low[ALMAXOUTPUTS] = {0.001f}, high[ALMAXOUTPUTS] = {0.002f};
    float out[2] = {};
    Mixer_MixChannels(1, input, 1, out, low, low, 0, 0, 2);
    EXPECT_EQ(out[0], 0.0f);
    // One frame written from start frame 1 lands in out[1] and leaves out[0] alone.
    Mixer_MixChannels(1, input, 1, out, high, high, 0, 1, 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.002f) << "the start frame offsets the output";
}

TEST(MixerStep, SaturatesAndTruncates) {
    // A step counts 1/16384ths of a source frame. 44100 / 48000 gives 15052.8, truncated to 15052.
    // A huge pitch or a zero device rate yields the largest int instead of overflowing or dividing
    // by zero.
    EXPECT_EQ(Mixer_Step(1, 1, 48000, 48000), 16384);
    EXPECT_EQ(Mixer_Step(1, 0.5f, 48000, 48000), 8192);
    EXPECT_EQ(Mixer_Step(1, 1, 44100, 48000), 15052);
    EXPECT_EQ(Mixer_Step(1, 1e9f, 48000, 48000), INT32_MAX);
    EXPECT_EQ(Mixer_Step(1, 1, 48000, 0), INT32_MAX);
    // A step that truncates to 0 would never move the source: one fraction unit is the least.
    EXPECT_EQ(Mixer_Step(1, 1, 2, 48000), 1);
    EXPECT_EQ(Mixer_Step(1, kLowestSourcePitch, 2800, 48000), 1);
    EXPECT_EQ(Mixer_Step(0, 1, 48000, 48000), 1);
}

// A 2 Hz buffer (or any below about 2.9 kHz at the lowest pitch) steps by less than one fraction
// unit per output frame: it still plays through and stops.
TEST_F(Mixer, ABufferTooSlowForOneFractionUnitAFrameStillEnds) {
    struct Row {
        int32_t rate;
        float pitch;
    } rows[] = {{2, 1.0f}, {2800, 0.0f}, {1, kLowestSourcePitch}};
    for (const Row& row : rows) {
        const int32_t s = Source();
        alSourcei(s, AL_BUFFER, Mono16({8192, 8192}, row.rate));
        alSourcef(s, AL_PITCH, row.pitch);
        alSourcePlay(s);
        // Two frames at one unit a frame: 2 x 16384 output frames at most.
        int32_t state = AL_PLAYING;
        // 40 blocks are 40960 output frames, more than the 32768 needed at the slowest step, so a
        // source that never advances fails the test instead of hanging it.
        for (int block = 0; block < 40 && state == AL_PLAYING; ++block) {
            device->Render(1024);
            alGetSourcei(s, AL_SOURCE_STATE, &state);
        }
        EXPECT_EQ(state, AL_STOPPED) << row.rate << " Hz at pitch " << row.pitch;
    }
}

}  // namespace

}  // namespace AL_Mixer_test
