// The second-order high-pass and low-pass filters (the cookbook designs), coefficients in single
// precision, one pair of input and output histories per channel.
#include <cmath>

#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioEffectDSP.h"

// Runs a second-order filter over interleaved blocks. The constructor and Apply set cutoff and q,
// then call Compute, whose five coefficients Process combines with each channel's last two inputs
// and outputs. SetParam posts limited values, so coefficients change between blocks. The cutoff
// ceiling is half the sample rate, held between 10 and 20000: a rate of 48000 gives 20000, 22050
// gives 11025, and 0 gives 10.
float AudioFilter_LimitCutoff(float cutoff, int32_t sampleRate) {
    float high = float(sampleRate) * 0.5f;
    if (!(high <= 20000.0f)) high = 20000.0f;
    if (high < 10.0f) high = 10.0f;
    return AudioParam_Clamp(cutoff, 10.0f, high);
}

BiquadDSP::BiquadDSP(const float* params, bool highPass) : m_highPass(highPass) {
    SetBypass(params[0]);
    const int32_t rate = Audio_GetOutputSampleRate();
    cutoff = AudioFilter_LimitCutoff(params[1], rate);
    q = AudioParam_Clamp(params[2], 1, 100);
    m_rate.store(rate, std::memory_order_relaxed);
    Compute(rate);
}

void BiquadDSP::Compute(int32_t sampleRate) {
    const float w0 = cutoff * 6.28318548f / float(sampleRate > 0 ? sampleRate : 1);
    const float s = std::sin(w0), c = std::cos(w0);
    const float alpha = s / (q * 2);
    const float a0 = 1 + alpha;
    // The high-pass b terms sum to zero, so a constant input dies away; the low-pass ones sum to 1
    // + a1 + a2, so it passes at gain 1.
    if (m_highPass) {
        b0 = (1 + c) * 0.5f / a0;
        b1 = (-1 - c) / a0;
    } else {
        b0 = (1 - c) * 0.5f / a0;
        b1 = (1 - c) / a0;
    }
    b2 = b0;
    a1 = (c * -2) / a0;
    a2 = (1 - alpha) / a0;
}

void BiquadDSP::SetParam(uint64_t index, float value) {
    if (index == 0) {
        SetBypass(value);
        return;
    }
    const int32_t rate = Audio_GetOutputSampleRate();
    if (index == 1) {
        // The rate is stored before Post, whose release lets the mixer's Compute see a rate at
        // least this recent.
        m_rate.store(rate, std::memory_order_relaxed);
        Post(1, AudioFilter_LimitCutoff(value, rate));
    } else if (index == 2) {
        m_rate.store(rate, std::memory_order_relaxed);
        Post(2, AudioParam_Clamp(value, 1, 100));
    }
}

void BiquadDSP::Apply(uint64_t index, float value) {
    if (index == 1) cutoff = value;
    else if (index == 2) q = value;
    Compute(m_rate.load(std::memory_order_relaxed));
}

void BiquadDSP::Process(float* buffer, uint64_t channels, uint64_t frames) {
    TakePosted();
    const uint64_t n = channels < AUDIO_DSP_MAX_CHANNELS ? channels : AUDIO_DSP_MAX_CHANNELS;
    for (uint64_t f = 0; f < frames; ++f) {
        const bool bypassed = Bypassed();
        float* frame = buffer + f * channels;
        for (uint64_t k = 0; k < n; ++k) {
            const float x = frame[k];
            // This also runs during bypass, keeping the history in step with the input.
            const float y = b0 * x + b1 * x1[k] + b2 * x2[k] - a1 * y1[k] - a2 * y2[k];
            if (std::isfinite(y)) {
                x2[k] = x1[k];
                x1[k] = x;
                y2[k] = y1[k];
                y1[k] = y;
            } else {
                // An input past the float range (or feedback terms that overflowed) would stay in the
                // history as a NaN for good: the channel starts again from silence.
                x1[k] = x2[k] = y1[k] = y2[k] = 0;
            }
            if (!bypassed) frame[k] = y;
        }
    }
}
