// The sound processors of the bus effects: the base every processor derives from, the two
// parameter smoothers they share, and the gain, bitcrusher, delay, tremolo, filter and reverb
// processors. Process runs on the mixer thread under "Audio Mixer Mutex"; SetParam runs on the
// game thread without it. A single value (bypass, a gain or intensity target, the bitcrusher's
// factor and resolution) is an atomic the mixer reads per frame; anything the mixer must see as a
// whole (a ramp, filter coefficients, comb settings, oscillator settings) is posted and taken by
// the mixer at the start of its next block.
#pragma once
#include <atomic>
#include <cstdint>

#include "Files/Sound/Audio_SampleBuffer.h"

constexpr float AUDIO_FLOAT_MAX = 3.4028235e38f;
constexpr int AUDIO_DSP_MAX_CHANNELS = 8;

// Clamps to [low, high]; a NaN becomes low, so it never reaches a conversion or a history.
inline float AudioParam_Clamp(float value, float low, float high) {
    if (!(value >= low)) return low;
    return value > high ? high : value;
}

class AudioEffectDSP {
public:
    AudioEffectDSP() = default;
    virtual ~AudioEffectDSP() = default;
    AudioEffectDSP(const AudioEffectDSP&) = delete;
    AudioEffectDSP& operator=(const AudioEffectDSP&) = delete;

    // In place over an interleaved block (frame f, channel c at buffer[c + f * channels]).
    virtual void Process(float* buffer, uint64_t channels, uint64_t frames) = 0;
    // Index 0 is the bypass; indexes a class does not know do nothing.
    virtual void SetParam(uint64_t index, float value) = 0;
    void SetBypass(float value) { m_bypass.store(value != 0.0f, std::memory_order_relaxed); }
    bool Bypassed() const { return m_bypass.load(std::memory_order_relaxed); }

protected:
    static constexpr int kPostSlots = 8;
    // Game thread: the latest value for an index; posting twice before a block keeps the last,
    // which every posted setting tolerates (each is applied as "go to this value").
    void Post(uint64_t index, float value);
    // Mixer thread: hands every value posted since the last block to Apply.
    void TakePosted();
    virtual void Apply(uint64_t, float) {}

private:
    std::atomic<bool> m_bypass{false};
    std::atomic<float> m_posted[kPostSlots] = {};
    std::atomic<uint32_t> m_postedMask{0};
};

// A linear ramp over 720 frames; owned by the mixer thread once its processor is in a slot.
struct ParamRamp {
    float target, current, step = 0;
    uint64_t remaining = 0, length = 720;
    explicit ParamRamp(float v = 0) : target(v), current(v) {}
    void Set(float v) {
        target = v;
        step = (target - current) / float(length);
        remaining = length;
    }
    float Advance() {
        if (remaining > 0) {
            current += step;
            --remaining;
        } else {
            current = target;
            step = 0;
        }
        return current;
    }
};

// A one-pole smoother; its target is written by the game thread, the rest is the mixer's.
struct ParamSmoother {
    std::atomic<float> target;
    float a, b, current;
    ParamSmoother(float v, float a_, float b_) : target(v), a(a_), b(b_), current(v) {}
    float Advance() {
        current = target.load(std::memory_order_relaxed) * a + current * b;
        return current;
    }
};

constexpr float GAIN_SMOOTH_A = 0.0258402228f, GAIN_SMOOTH_B = 0.974159777f;
constexpr float SLOW_SMOOTH_A = 0.00868868828f, SLOW_SMOOTH_B = 0.991311312f;

class GainDSP : public virtual AudioEffectDSP {
public:
    explicit GainDSP(const float* params);
    // The bus gain stage: target and current 1.
    GainDSP();
    void Process(float* buffer, uint64_t channels, uint64_t frames) override;
    void SetParam(uint64_t index, float value) override;
    void SetGain(float value) { gain.target.store(AudioParam_Clamp(value, 0, AUDIO_FLOAT_MAX), std::memory_order_relaxed); }
    float GetGain() const { return gain.target.load(std::memory_order_relaxed); }

    ParamSmoother gain;
};

class BitcrusherDSP : public virtual AudioEffectDSP {
public:
    explicit BitcrusherDSP(const float* params);
    void Process(float* buffer, uint64_t channels, uint64_t frames) override;
    void SetParam(uint64_t index, float value) override;

    ParamSmoother gain;
    std::atomic<int32_t> factor, resolution;
    ParamRamp mix;
    float held[AUDIO_DSP_MAX_CHANNELS] = {};
    uint64_t counter = 0;

private:
    void Apply(uint64_t index, float value) override;
};

// The delay's memory: a sample buffer with a write position per channel.
class DelayLine : public AudioSampleBuffer {
public:
    ~DelayLine() override;
    void Prepare(uint64_t channels, uint64_t frames) override;
    uint64_t* positions = nullptr;
    uint64_t positionCount = 0;
};

class DelayDSP : public virtual AudioEffectDSP {
public:
    explicit DelayDSP(const float* params);
    void Process(float* buffer, uint64_t channels, uint64_t frames) override;
    void SetParam(uint64_t index, float value) override;

    ParamRamp time, feedback, mix;
    DelayLine line;
    int64_t sampleRate;

private:
    void Apply(uint64_t index, float value) override;
};

class WavetableLFO {
public:
    WavetableLFO();
    void SetSampleRate(uint64_t n);
    void SetRate(float x);
    void SetOffset(float x);
    void SetShape(int32_t n);
    float Next();

    uint64_t sampleRate = 48000;
    uint32_t shape = 0;
    float rate = 1.0f, phase = 0, increment = 0, offset = 0;
};

class TremoloDSP : public virtual AudioEffectDSP {
public:
    explicit TremoloDSP(const float* params);
    void Process(float* buffer, uint64_t channels, uint64_t frames) override;
    void SetParam(uint64_t index, float value) override;

    ParamSmoother intensity;
    WavetableLFO lfo[AUDIO_DSP_MAX_CHANNELS];

private:
    void Apply(uint64_t index, float value) override;
};

// The cutoff limit: [10, min(20000, rate / 2)].
float AudioFilter_LimitCutoff(float cutoff, int32_t sampleRate);

// Second-order high-pass (highPass) or low-pass filter; coefficients in single precision.
class BiquadDSP : public virtual AudioEffectDSP {
public:
    BiquadDSP(const float* params, bool highPass);
    void Process(float* buffer, uint64_t channels, uint64_t frames) override;
    void SetParam(uint64_t index, float value) override;

    float cutoff, q;
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1[AUDIO_DSP_MAX_CHANNELS] = {}, x2[AUDIO_DSP_MAX_CHANNELS] = {};
    float y1[AUDIO_DSP_MAX_CHANNELS] = {}, y2[AUDIO_DSP_MAX_CHANNELS] = {};

private:
    void Apply(uint64_t index, float value) override;
    void Compute(int32_t sampleRate);
    bool m_highPass;
    std::atomic<int32_t> m_rate{48000};  // the output rate when the last cutoff or q was set
};

class HPF2DSP : public BiquadDSP {
public:
    explicit HPF2DSP(const float* params) : BiquadDSP(params, true) {}
};
class LPF2DSP : public BiquadDSP {
public:
    explicit LPF2DSP(const float* params) : BiquadDSP(params, false) {}
};

struct ReverbComb {
    float damp1 = 0, damp2 = 1, feedback = 0, filterstore = 0;
    float* buffer = nullptr;
    uint64_t index = 0, length = 0;
    float Tick(float in);
};

struct ReverbAllpass {
    float feedback = 0.5f;
    float* buffer = nullptr;
    uint64_t index = 0, length = 0;
    float Tick(float in);
};

class Reverb1DSP : public virtual AudioEffectDSP {
public:
    explicit Reverb1DSP(const float* params);
    ~Reverb1DSP() override;
    void Process(float* buffer, uint64_t channels, uint64_t frames) override;
    void SetParam(uint64_t index, float value) override;

    float roomsize = 0, damp = 0;
    ParamRamp mix;
    ReverbComb combs[16];
    ReverbAllpass allpasses[8];

private:
    void Apply(uint64_t index, float value) override;
    void SetSize(float value);
    void SetDamp(float value);
    void ClearChannel(uint64_t channel);
};

// The processor of an effect type (0-6) from the effect's parameter values; null for another type.
AudioEffectDSP* AudioEffectDSP_Create(int32_t type, const float* params);
