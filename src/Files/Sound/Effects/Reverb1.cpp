// The reverb: per channel (two at most) eight damped feedback combs in parallel and four all-passes
// in series, with fixed buffer lengths whatever the output rate.
#include <cmath>
#include <cstring>

#include "Files/Sound/Effects/AudioEffectDSP.h"
#include "Platform/MemoryManager.h"

namespace {
// The first eight lengths serve channel 0 and the last eight channel 1, each of these 23 samples
// longer than its partner (1116 and 1139), so the two channels do not echo in step.
constexpr uint64_t kCombLengths[16] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617,
                                       1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640};
constexpr uint64_t kAllpassLengths[8] = {556, 441, 341, 225, 579, 464, 364, 248};
}  // namespace

// Returns what was stored `length` ticks ago. The old value must be read before the slot is
// overwritten, and `filterstore` low-passes it on its way back into the loop.
float ReverbComb::Tick(float in) {
    const float o = buffer[index];
    filterstore = filterstore * damp1 + o * damp2;
    buffer[index] = in + filterstore * feedback;
    index = (index + 1) % length;
    return o;
}

float ReverbAllpass::Tick(float in) {
    const float o = buffer[index];
    buffer[index] = in + o * feedback;
    index = (index + 1) % length;
    return o - in;
}

Reverb1DSP::Reverb1DSP(const float* params) {
    for (int i = 0; i < 16; ++i) {
        combs[i].length = kCombLengths[i];
        combs[i].buffer = static_cast<float*>(MM_AllocZero(kCombLengths[i] * sizeof(float)));
    }
    for (int i = 0; i < 8; ++i) {
        allpasses[i].length = kAllpassLengths[i];
        allpasses[i].buffer = static_cast<float*>(MM_AllocZero(kAllpassLengths[i] * sizeof(float)));
    }
    SetBypass(params[0]);
    SetSize(params[1]);
    SetDamp(params[2]);
    mix = ParamRamp(AudioParam_Clamp(params[3], 0, 1));
}

Reverb1DSP::~Reverb1DSP() {
    for (ReverbComb& c : combs) MM_Free(c.buffer);
    for (ReverbAllpass& a : allpasses) MM_Free(a.buffer);
}

void Reverb1DSP::SetSize(float value) {
    // Maps 0..1 to 0.7..0.98, so 0.5 gives 0.84. The result stays below 1, without which the comb
    // loops would not die away.
    roomsize = AudioParam_Clamp(value, 0, 1) * 0.28f + 0.7f;
    for (ReverbComb& c : combs) c.feedback = AudioParam_Clamp(roomsize, 0, 1);
}

void Reverb1DSP::SetDamp(float value) {
    damp = AudioParam_Clamp(value, 0, 1) * 0.4f;
    for (ReverbComb& c : combs) {
        c.damp1 = AudioParam_Clamp(damp, 0, 1);
        c.damp2 = 1 - c.damp1;
    }
}

// Bypass is set at once, values 1 to 3 are clamped and posted, and a higher index is ignored.
void Reverb1DSP::SetParam(uint64_t index, float value) {
    if (index == 0) SetBypass(value);
    else if (index >= 1 && index <= 3) Post(index, AudioParam_Clamp(value, 0, 1));
}

void Reverb1DSP::Apply(uint64_t index, float value) {
    if (index == 1) SetSize(value);
    else if (index == 2) SetDamp(value);
    else if (index == 3) mix.Set(value);
}

void Reverb1DSP::ClearChannel(uint64_t channel) {
    for (int i = 0; i < 8; ++i) {
        ReverbComb& c = combs[channel * 8 + i];
        std::memset(c.buffer, 0, c.length * sizeof(float));
        // The buffers alone are not enough: a NaN left here would re-enter the comb on its next
        // tick. The indices may stay, since each position in a silent buffer is alike.
        c.filterstore = 0;
    }
    for (int i = 0; i < 4; ++i) {
        ReverbAllpass& a = allpasses[channel * 4 + i];
        std::memset(a.buffer, 0, a.length * sizeof(float));
    }
}

void Reverb1DSP::Process(float* buffer, uint64_t channels, uint64_t frames) {
    TakePosted();
    const uint64_t n = channels < 2 ? channels : 2;
    for (uint64_t f = 0; f < frames; ++f) {
        const float m = mix.Advance();
        // Bypass only sets the wet share to 0. The ramp, combs and all-passes keep running, so the
        // tail is current when bypass ends.
        const float w = Bypassed() ? 0.0f : m;
        float* frame = buffer + f * channels;
        for (uint64_t k = 0; k < n; ++k) {
            const float x = frame[k];
            // At full size a steady input is multiplied by 1 / (1 - 0.98) = 50 in each comb, so an
            // input of 1 settles at a sum of 8 * 50 * 0.015 = 6.
            const float in = x * 0.015f;
            float sum = 0;
            for (int i = 0; i < 8; ++i) sum += combs[k * 8 + i].Tick(in);
            float out = sum;
            for (int i = 0; i < 4; ++i) out = allpasses[k * 4 + i].Tick(out);
            // Every comb and all-pass of the channel reaches `out` within its length: one value past
            // the float range in any of them shows here, and the channel starts again from silence
            // rather than feed it back for good.
            if (!std::isfinite(out)) {
                ClearChannel(k);
                // Needed even at w = 0, because 0 times NaN is still NaN.
                out = 0;
            }
            frame[k] = w * out + (1 - w) * x;
        }
    }
}
