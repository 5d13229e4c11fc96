// The delay: a five-second line per output channel, read behind the write position by the delay
// time (with linear interpolation between two frames) and fed back into itself.
#include <cmath>
#include <cstring>

#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioEffectDSP.h"
#include "Platform/MemoryManager.h"

DelayLine::~DelayLine() { MM_Free(positions); }

void DelayLine::Prepare(uint64_t channels, uint64_t frames) {
    if (channels < 1) channels = 1;
    if (!positions || channels > positionCount) {
        auto* grown = static_cast<uint64_t*>(MM_AllocZero(channels * sizeof(uint64_t)));
        if (positions) std::memcpy(grown, positions, positionCount * sizeof(uint64_t));
        MM_Free(positions);
        positions = grown;
        positionCount = channels;
    }
    AudioSampleBuffer::Prepare(channels, frames < 1 ? 1 : frames);
}

DelayDSP::DelayDSP(const float* params)
    : time(AudioParam_Clamp(params[1], 0, 5)),
      feedback(AudioParam_Clamp(params[2], 0, 1)),
      mix(AudioParam_Clamp(params[3], 0, 1)),
      sampleRate(Audio_GetOutputSampleRate()) {
    SetBypass(params[0]);
    const int32_t outputs = Audio_GetOutputChannels();
    const float room = float(sampleRate > 0 ? sampleRate : 0) * 5.0f + 1.0f;
    line.Prepare(uint64_t(outputs > 1 ? outputs : 1), uint64_t(room));
}

void DelayDSP::SetParam(uint64_t index, float value) {
    switch (index) {
        case 0: SetBypass(value); break;
        case 1: Post(1, AudioParam_Clamp(value, 0, 5)); break;
        case 2: Post(2, AudioParam_Clamp(value, 0, 1)); break;
        case 3: Post(3, AudioParam_Clamp(value, 0, 1)); break;
        default: break;
    }
}

void DelayDSP::Apply(uint64_t index, float value) {
    if (index == 1) time.Set(value);
    else if (index == 2) feedback.Set(value);
    else if (index == 3) mix.Set(value);
}

void DelayDSP::Process(float* buffer, uint64_t channels, uint64_t frames) {
    TakePosted();
    const int64_t size = int64_t(line.Frames());
    // A line made for fewer channels than the block has (the device grew since) delays the ones it
    // has room for; the others pass dry.
    const uint64_t n = channels < line.Channels() ? channels : line.Channels();
    const float rate = float(sampleRate);
    for (uint64_t f = 0; f < frames; ++f) {
        const float t = time.Advance(), b = feedback.Advance(), m = mix.Advance();
        const float w = Bypassed() ? 0.0f : m;
        float* frame = buffer + f * channels;
        const float d = t * rate;
        const int32_t di = int32_t(d);
        const float frac = d - float(di);
        for (uint64_t c = 0; c < n; ++c) {
            const float x = frame[c];
            const int64_t p = int64_t(line.positions[c]);
            int64_t r0 = p - di, r1 = p - di - 1;
            while (r0 < 0) r0 += size;
            while (r1 < 0) r1 += size;
            const float y0 = line.Get(c, uint64_t(r0));
            const float y = y0 + frac * (line.Get(c, uint64_t(r1)) - y0);
            line.positions[c] = (line.positions[c] + 1) % uint64_t(size);
            // A value past the float range would circle in the line for good (NaN or infinity
            // times the feedback): the line keeps silence in its place.
            const float back = x + b * y;
            line.Set(c, line.positions[c], std::isfinite(back) ? back : 0.0f);
            frame[c] = w * y + (1 - w) * x;
        }
    }
}
