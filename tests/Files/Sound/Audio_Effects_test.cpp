// The effect processors rendered on small blocks: the bitcrusher's sampling and quantiser, the
// delay's one-frame minimum and its 720-frame ramps, the tremolo's shapes and stereo offset, the
// filters' coefficients, the reverb's comb settings and first echo, channel counts beyond what a
// processor keeps, and NaN parameters.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Sound/Effects/AudioEffectDSP.h"

namespace Audio_Effects_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Interleaved block of `frames` frames of `channels` channels, all `value`.
std::vector<float> Block(uint64_t channels, uint64_t frames, float value) {
    return std::vector<float>(channels * frames, value);
}

TEST(BitcrusherDSP, FactorOneSamplesEveryFrameAndSixteenBitsStepBySideOfZero) {
    const float params[] = {0, 1, 1, 16, 1};  // bypass, gain, factor, resolution, mix
    BitcrusherDSP dsp(params);
    std::vector<float> b = {0.3f, -0.3f, 0.7f, -0.7f};
    dsp.Process(b.data(), 1, 4);
    EXPECT_FLOAT_EQ(b[0], std::round(0.3f * 32767) / 32767);
    EXPECT_FLOAT_EQ(b[1], std::round(-0.3f * 32768) / 32768);
    EXPECT_FLOAT_EQ(b[2], std::round(0.7f * 32767) / 32767) << "a new sample each frame";
    EXPECT_FLOAT_EQ(b[3], std::round(-0.7f * 32768) / 32768);
}

TEST(BitcrusherDSP, AFactorHoldsTheSampleAndBypassPassesDry) {
    const float params[] = {0, 1, 3, 16, 1};
    BitcrusherDSP dsp(params);
    std::vector<float> b = {0.5f, 0.1f, 0.2f, 0.25f};
    dsp.Process(b.data(), 1, 4);
    const float held = std::round(0.5f * 32767) / 32767, held2 = std::round(0.25f * 32767) / 32767;
    EXPECT_FLOAT_EQ(b[1], held);
    EXPECT_FLOAT_EQ(b[2], held);
    EXPECT_FLOAT_EQ(b[3], held2);
    dsp.SetParam(0, 1);
    std::vector<float> dry = {0.123f, 0.456f};
    dsp.Process(dry.data(), 1, 2);
    EXPECT_EQ(dry, (std::vector<float>{0.123f, 0.456f}));
}

TEST(DelayDSP, TimeZeroMixOneFeedbackZeroIsTheInputOneFrameLate) {
    const float params[] = {0, 0, 0, 1};
    DelayDSP dsp(params);
    std::vector<float> b = {1, 2, 3, 4, 5};
    dsp.Process(b.data(), 1, 5);
    EXPECT_EQ(b, (std::vector<float>{0, 1, 2, 3, 4}));
}

TEST(DelayDSP, MixMovesLinearlyOver720FramesAndIsExactFromThe721st) {
    const float params[] = {0, 0, 0, 0.35f};
    DelayDSP dsp(params);
    dsp.SetParam(3, 1);
    // A constant input of 1: with time 0 the wet signal is 1 from the second frame on, so every
    // output is 1 whatever the mix; feed alternating so the mix shows: input 0, delayed 1.
    std::vector<float> b(2 * 800);
    for (size_t i = 0; i < b.size(); ++i) b[i] = (i % 2 == 0) ? 1.0f : 0.0f;
    dsp.Process(b.data(), 1, b.size());
    // Odd frames: x = 0, y = 1, output = mix. The mix after n advances is 0.35 + n * 0.65 / 720.
    const float step = (1.0f - 0.35f) / 720.0f;
    for (uint64_t n : {1u, 101u, 359u, 719u}) EXPECT_NEAR(b[n], 0.35f + float(n + 1) * step, 1e-4f) << n;
    EXPECT_EQ(b[720], 0.0f) << "even frame: x 1, y 0, mix exactly 1";
    EXPECT_EQ(b[721], 1.0f);
    EXPECT_EQ(b[1001], 1.0f);
}

TEST(DelayDSP, ChannelsBeyondTheLinePassDry) {
    const float params[] = {0, 0, 0, 1};
    DelayDSP dsp(params);  // the line has the default output's two channels
    ASSERT_EQ(dsp.line.Channels(), 2u);
    std::vector<float> b = Block(6, 3, 0);
    for (uint64_t f = 0; f < 3; ++f)
        for (uint64_t c = 0; c < 6; ++c) b[f * 6 + c] = float(10 * f + c + 1);
    dsp.Process(b.data(), 6, 3);
    for (uint64_t c = 0; c < 2; ++c) {
        EXPECT_EQ(b[c], 0.0f);
        EXPECT_EQ(b[6 + c], float(c + 1)) << "delayed one frame";
    }
    for (uint64_t f = 0; f < 3; ++f)
        for (uint64_t c = 2; c < 6; ++c) EXPECT_EQ(b[f * 6 + c], float(10 * f + c + 1)) << f << " " << c;
}

TEST(TremoloDSP, IntensityZeroIsIdentityAndShapeThreeGates) {
    const float none[] = {0, 5, 0, 0, 0};
    TremoloDSP identity(none);
    std::vector<float> b = Block(2, 4800, 0.5f);
    identity.Process(b.data(), 2, 4800);
    for (float v : b) ASSERT_EQ(v, 0.5f);

    const float square[] = {0, 10, 1, 0, 3};  // 10 Hz at 48 kHz: 4800 frames a cycle
    TremoloDSP gate(square);
    b = Block(1, 4800, 1.0f);
    gate.Process(b.data(), 1, 4800);
    EXPECT_EQ(b[100], 0.0f) << "first half of the cycle off";
    EXPECT_EQ(b[2300], 0.0f);
    EXPECT_EQ(b[2500], 1.0f) << "second half on";
    EXPECT_EQ(b[4700], 1.0f);
}

TEST(TremoloDSP, OffsetHalfWithTheSineSwingsTheStereoChannelsInOppositePhase) {
    const float params[] = {0, 10, 1, 0.5f, 2};
    TremoloDSP dsp(params);
    std::vector<float> b = Block(2, 4800, 1.0f);
    dsp.Process(b.data(), 2, 4800);
    for (uint64_t f = 0; f < 4800; f += 300) EXPECT_NEAR(b[2 * f] + b[2 * f + 1], 1.0f, 1e-3f) << f;
    EXPECT_LT(b[0], 0.01f);
    EXPECT_GT(b[1], 0.99f);
}

TEST(FilterDSP, LowPassCoefficientsAndDCGainAndHighPassPassesNoDC) {
    // At the default output rate, 48 kHz.
    const float lp[] = {0, 500, 1.5f};
    LPF2DSP low(lp);
    EXPECT_FLOAT_EQ(low.b0, low.b2);
    EXPECT_FLOAT_EQ(low.b1, 2 * low.b0);
    EXPECT_NEAR(low.b0 + low.b1 + low.b2, 1 + low.a1 + low.a2, 1e-6f);
    std::vector<float> dc = Block(1, 20000, 1.0f);
    low.Process(dc.data(), 1, dc.size());
    EXPECT_NEAR(dc.back(), 1.0f, 1e-4f);

    const float hp[] = {0, 1500, 1.5f};
    HPF2DSP high(hp);
    EXPECT_NEAR(high.b0 + high.b1 + high.b2, 0.0f, 1e-6f);
    dc = Block(1, 20000, 1.0f);
    high.Process(dc.data(), 1, dc.size());
    EXPECT_NEAR(dc.back(), 0.0f, 1e-4f);
}

TEST(FilterDSP, TheCutoffIsLimitedToHalfTheRateAndTwentyKilohertz) {
    struct Case {
        float cutoff;
        int32_t rate;
        float stored;
    };
    for (const Case& c : {Case{30000, 44100, 20000}, Case{30000, 48000, 20000}, Case{30000, 32000, 16000},
                          Case{20000, 32000, 16000}, Case{1, 48000, 10}, Case{kNaN, 48000, 10}})
        EXPECT_EQ(AudioFilter_LimitCutoff(c.cutoff, c.rate), c.stored) << c.cutoff << " at " << c.rate;
}

TEST(Reverb1DSP, SizeAndDampSetTheCombs) {
    struct Case {
        float size, damp, feedback, damp1, damp2;
    };
    for (const Case& c : {Case{1, 1, 0.98f, 0.4f, 0.6f}, Case{0, 0, 0.7f, 0, 1}, Case{kNaN, kNaN, 0.7f, 0, 1}}) {
        const float params[] = {0, c.size, c.damp, 1};
        Reverb1DSP dsp(params);
        for (const ReverbComb& comb : dsp.combs) {
            EXPECT_FLOAT_EQ(comb.feedback, c.feedback);
            EXPECT_FLOAT_EQ(comb.damp1, c.damp1);
            EXPECT_FLOAT_EQ(comb.damp2, c.damp2);
        }
    }
    // A change reaches the combs at the next block.
    const float params[] = {0, 0, 0, 1};
    Reverb1DSP dsp(params);
    dsp.SetParam(1, 1);
    float none = 0;
    dsp.Process(&none, 2, 0);
    EXPECT_FLOAT_EQ(dsp.combs[15].feedback, 0.98f);
}

TEST(Reverb1DSP, AnImpulseReturnsAfterTheShortestCombOfEachChannelAndFurtherChannelsPass) {
    const float params[] = {0, 0.5f, 0.5f, 1};
    Reverb1DSP dsp(params);
    std::vector<float> b = Block(6, 1200, 0);
    for (uint64_t c = 0; c < 6; ++c) b[c] = 1;
    b[6 * 5 + 3] = 0.25f;  // a sample on a channel the reverb leaves alone
    dsp.Process(b.data(), 6, 1200);
    auto first = [&](uint64_t c) {
        for (uint64_t f = 0; f < 1200; ++f)
            if (b[f * 6 + c] != 0) return f;
        return uint64_t(0);
    };
    EXPECT_EQ(first(0), 1116u);
    EXPECT_EQ(first(1), 1139u);
    EXPECT_EQ(b[2], 1.0f) << "channels 2-5 pass unchanged";
    EXPECT_EQ(b[6 * 5 + 3], 0.25f);
    EXPECT_EQ(b[6 * 1199 + 4], 0.0f);
}

TEST(GainDSP, GlidesAbout63PercentIn38Frames) {
    const float params[] = {0, 0.5f};
    GainDSP dsp(params);
    dsp.SetParam(1, 2.0f);
    std::vector<float> b = Block(1, 38, 1.0f);
    dsp.Process(b.data(), 1, 38);
    EXPECT_NEAR((b.back() - 0.5f) / 1.5f, 0.63f, 0.01f);
    dsp.SetGain(kNaN);
    EXPECT_EQ(dsp.GetGain(), 0.0f) << "a NaN gain is stored as 0";
    dsp.SetGain(-1);
    EXPECT_EQ(dsp.GetGain(), 0.0f);
}

TEST(EffectDSP, NaNParametersNeverReachTheSound) {
    // Every type made from NaNs and given NaN for every parameter plays finite samples.
    for (int32_t type = 0; type < 7; ++type) {
        const float params[] = {kNaN, kNaN, kNaN, kNaN, kNaN};
        AudioEffectDSP* dsp = AudioEffectDSP_Create(type, params);
        ASSERT_NE(dsp, nullptr);
        for (uint64_t i = 0; i < 5; ++i) dsp->SetParam(i, kNaN);
        std::vector<float> b = Block(2, 2000, 0.5f);
        dsp->Process(b.data(), 2, 2000);
        for (float v : b) ASSERT_TRUE(std::isfinite(v)) << "type " << type;
        delete dsp;
    }
    const float params[] = {0, 0, 0, 0, 0};
    EXPECT_EQ(AudioEffectDSP_Create(7, params), nullptr);
}

}  // namespace Audio_Effects_test
