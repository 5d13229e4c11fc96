// The processors' shared base, the gain and bitcrusher processors, the wavetable oscillator and the
// tremolo, and the factory that picks a processor by effect type.
#include "Files/Sound/Effects/AudioEffectDSP.h"

#include <array>
#include <cmath>

#include "Files/Sound/Audio_Main.h"

// Carries parameter changes to the audio loops and holds the simpler processors. Post stores a
// value and then raises its bit in a mask; TakePosted clears the mask and hands the values to
// Apply before a block's first frame, so a posted setting starts at a block boundary. Other
// settings go straight into atomics that the loops load per frame. Smoothers, ramps, counters and
// oscillators keep moving during bypass, which leaves them current when it ends. An index past the
// slots is dropped.
void AudioEffectDSP::Post(uint64_t index, float value) {
    if (index >= kPostSlots) return;
    m_posted[index].store(value, std::memory_order_relaxed);
    m_postedMask.fetch_or(1u << index, std::memory_order_release);
}

// The mask is cleared before the values are read, so a Post landing in between raises its bit
// again and is at worst applied twice, not lost. The acquire pairs with the release in Post, which
// makes a value stored before its bit visible here. Values are applied in index order, not in the
// order they were posted.
void AudioEffectDSP::TakePosted() {
    uint32_t mask = m_postedMask.exchange(0, std::memory_order_acquire);
    for (uint64_t i = 0; mask; ++i, mask >>= 1)
        if (mask & 1u) Apply(i, m_posted[i].load(std::memory_order_relaxed));
}

// ---- Gain ------------------------------------------------------------------------------------------

GainDSP::GainDSP(const float* params)
    : gain(AudioParam_Clamp(params[1], 0, AUDIO_FLOAT_MAX), GAIN_SMOOTH_A, GAIN_SMOOTH_B) {
    SetBypass(params[0]);
}

GainDSP::GainDSP() : gain(1.0f, GAIN_SMOOTH_A, GAIN_SMOOTH_B) {}

void GainDSP::SetParam(uint64_t index, float value) {
    if (index == 0) SetBypass(value);
    else if (index == 1) SetGain(value);
}

void GainDSP::Process(float* buffer, uint64_t channels, uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) {
        const float g = gain.Advance();
        // The skip comes after Advance, so a gain changed during bypass keeps moving to its
        // target.
        if (Bypassed() || channels == 0) continue;
        float* frame = buffer + f * channels;
        for (uint64_t c = 0; c < channels; ++c) frame[c] *= g;
    }
}

// ---- Bitcrusher ------------------------------------------------------------------------------------

BitcrusherDSP::BitcrusherDSP(const float* params)
    : gain(AudioParam_Clamp(params[1], 0, AUDIO_FLOAT_MAX), SLOW_SMOOTH_A, SLOW_SMOOTH_B),
      factor(int32_t(AudioParam_Clamp(params[2], 1, 100))),
      resolution(int32_t(AudioParam_Clamp(params[3], 2, 16))),
      mix(AudioParam_Clamp(params[4], 0, 1)) {
    SetBypass(params[0]);
}

void BitcrusherDSP::SetParam(uint64_t index, float value) {
    switch (index) {
        case 0: SetBypass(value); break;
        case 1: gain.target.store(AudioParam_Clamp(value, 0, AUDIO_FLOAT_MAX), std::memory_order_relaxed); break;
        // The low limit of 1 keeps the modulo in Process from dividing by zero.
        case 2: factor.store(int32_t(AudioParam_Clamp(value, 1, 100)), std::memory_order_relaxed); break;
        case 3: resolution.store(int32_t(AudioParam_Clamp(value, 2, 16)), std::memory_order_relaxed); break;
        case 4: Post(4, AudioParam_Clamp(value, 0, 1)); break;
        default: break;
    }
}

void BitcrusherDSP::Apply(uint64_t index, float value) {
    if (index == 4) mix.Set(value);
}

namespace {
// Nearest level of `levels` steps each side (one fewer above zero), halves away from zero.
inline float Quantise(float v, int32_t levels) {
    // With 2 levels, 0.6 is scaled by 1 and becomes 1, while -0.6 is scaled by 2, rounds to -1 and
    // becomes -0.5. The resolution is at least 2, so levels - 1 is not zero.
    const float m = float(v > 0 ? levels - 1 : levels);
    return std::round(v * m) / m;
}
}  // namespace

void BitcrusherDSP::Process(float* buffer, uint64_t channels, uint64_t frames) {
    TakePosted();
    const uint64_t n = channels < AUDIO_DSP_MAX_CHANNELS ? channels : AUDIO_DSP_MAX_CHANNELS;
    for (uint64_t f = 0; f < frames; ++f) {
        const float g = gain.Advance();
        const float m = mix.Advance();
        const int32_t levels = int32_t(1) << (resolution.load(std::memory_order_relaxed) - 1);
        const bool bypassed = Bypassed();
        float* frame = buffer + f * channels;
        for (uint64_t c = 0; c < n; ++c) {
            if (counter == 0) {
                const float v = frame[c] * g;
                held[c] = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
            }
            if (!bypassed) {
                // Quantising in each frame lets a lowered resolution take effect in the middle of
                // a hold; repeating it at the same resolution changes nothing.
                held[c] = Quantise(held[c], levels);
                frame[c] = (1 - m) * frame[c] + m * held[c];
            }
        }
        const uint64_t k = uint64_t(factor.load(std::memory_order_relaxed));
        // With factor 4 the counter runs 0, 1, 2, 3, so one frame in four is sampled. If the
        // factor drops from 8 to 4 at counter 5, the next value is 6 % 4 = 2, back in range.
        counter = (counter + 1) % k;
    }
}

// ---- Wavetable oscillator --------------------------------------------------------------------------

namespace {
constexpr int kTableSize = 512;
using WaveTable = std::array<float, kTableSize>;

// The five shapes, built once by the first oscillator and shared by all.
const std::array<WaveTable, 5>& WaveTables() {
    static const std::array<WaveTable, 5> tables = [] {
        std::array<WaveTable, 5> t{};
        for (int i = 0; i < kTableSize; ++i) {
            const float x = float(i) / float(kTableSize);
            t[0][i] = 1 - x;
            t[1][i] = x;
            // The quarter-turn shift starts the sine at its lowest point: 0 at x = 0 and 1 at x =
            // 0.5.
            t[2][i] = (std::sin(x * 6.28318548f - 1.57079637f) + 1) * 0.5f;
            t[3][i] = x < 0.5f ? 0.0f : 1.0f;
            t[4][i] = x < 0.5f ? 2 * x : 2 - 2 * x;
        }
        return t;
    }();
    return tables;
}
}  // namespace

// Builds the tables at construction, so Next finds them ready.
WavetableLFO::WavetableLFO() { WaveTables(); }

void WavetableLFO::SetSampleRate(uint64_t n) {
    sampleRate = n;
    // The increment is the part of a cycle covered per frame: rate 5 at 48000 gives 5 / 48000, a
    // cycle of 9600 frames. A sample rate of 0 stops the oscillator.
    increment = n ? rate / float(n) : 0.0f;
}

void WavetableLFO::SetRate(float x) {
    rate = AudioParam_Clamp(x, 0, 20);
    increment = sampleRate ? rate / float(sampleRate) : 0.0f;
}

void WavetableLFO::SetOffset(float x) {
    x = AudioParam_Clamp(x, 0, 1);
    // Shifts the running phase by the change alone, so applying the same offset twice does
    // nothing. Going from 0.25 to 0.75 at phase 0.9 gives 1.4, wrapped to 0.4.
    phase += x - offset;
    offset = x;
    while (phase >= 1) phase -= 1;
    while (phase < 0) phase += 1;
}

void WavetableLFO::SetShape(int32_t n) { shape = uint32_t(n < 0 ? 0 : (n > 4 ? 4 : n)); }

float WavetableLFO::Next() {
    const WaveTable& t = WaveTables()[shape < 5 ? shape : 0];
    const float pos = AudioParam_Clamp(phase, 0, 1) * float(kTableSize);
    const int32_t i = int32_t(pos);
    const float frac = pos - float(i);
    const float v0 = t[size_t(i % kTableSize)];
    // The modulo joins the table's end to its start: position 511.5 blends entries 511 and 0
    // equally, and position 512 reads entry 0.
    const float value = v0 + frac * (t[size_t((i + 1) % kTableSize)] - v0);
    phase += increment;
    while (phase >= 1) phase -= 1;
    return value;
}

// ---- Tremolo ---------------------------------------------------------------------------------------

TremoloDSP::TremoloDSP(const float* params) : intensity(0, SLOW_SMOOTH_A, SLOW_SMOOTH_B) {
    SetBypass(params[0]);
    for (WavetableLFO& o : lfo) o.SetRate(AudioParam_Clamp(params[1], 0, 20));
    for (int c = 1; c < AUDIO_DSP_MAX_CHANNELS; c += 2) lfo[c].SetOffset(AudioParam_Clamp(params[3], 0, 1));
    for (WavetableLFO& o : lfo) o.SetShape(int32_t(AudioParam_Clamp(params[4], 0, 4)));
    const float i = AudioParam_Clamp(params[2], 0, 1);
    intensity.target.store(i, std::memory_order_relaxed);
    // Setting current as well as the target starts the tremolo at full intensity instead of fading
    // in from 0.
    intensity.current = i;
    const int32_t rate = Audio_GetOutputSampleRate();
    for (WavetableLFO& o : lfo) o.SetSampleRate(uint64_t(rate > 0 ? rate : 0));
}

void TremoloDSP::SetParam(uint64_t index, float value) {
    switch (index) {
        case 0: SetBypass(value); break;
        case 1: Post(1, AudioParam_Clamp(value, 0, 20)); break;
        case 2: intensity.target.store(AudioParam_Clamp(value, 0, 1), std::memory_order_relaxed); break;
        case 3: Post(3, AudioParam_Clamp(value, 0, 1)); break;
        case 4: Post(4, AudioParam_Clamp(value, 0, 4)); break;
        default: break;
    }
}

void TremoloDSP::Apply(uint64_t index, float value) {
    if (index == 1)
        for (WavetableLFO& o : lfo) o.SetRate(value);
    else if (index == 3)
        for (int c = 1; c < AUDIO_DSP_MAX_CHANNELS; c += 2) lfo[c].SetOffset(value);
    else if (index == 4)
        for (WavetableLFO& o : lfo) o.SetShape(int32_t(value));
}

void TremoloDSP::Process(float* buffer, uint64_t channels, uint64_t frames) {
    TakePosted();
    const uint64_t n = channels < AUDIO_DSP_MAX_CHANNELS ? channels : AUDIO_DSP_MAX_CHANNELS;
    for (uint64_t f = 0; f < frames; ++f) {
        const float i = intensity.Advance();
        const bool bypassed = Bypassed();
        float* frame = buffer + f * channels;
        for (uint64_t c = 0; c < n; ++c) {
            // Next is called even when bypassed, which keeps the channels' oscillators at their
            // set distance from each other.
            const float v = lfo[c].Next();
            // The gain is 1 - i + i * v: intensity 0.5 with v = 0 halves the sample, and v = 1
            // leaves it as it is.
            if (!bypassed) frame[c] = (1 - i) * frame[c] + i * (v * frame[c]);
        }
    }
}

// ---- Factory ---------------------------------------------------------------------------------------

AudioEffectDSP* AudioEffectDSP_Create(int32_t type, const float* params) {
    // The caller owns the new object and can delete it through the base, whose destructor is
    // virtual. For types 0 and 6, params must hold at least five values.
    switch (type) {
        case 0: return new BitcrusherDSP(params);
        case 1: return new DelayDSP(params);
        case 2: return new GainDSP(params);
        case 3: return new HPF2DSP(params);
        case 4: return new LPF2DSP(params);
        case 5: return new Reverb1DSP(params);
        case 6: return new TremoloDSP(params);
        default: return nullptr;
    }
}
