// The software mixer: per block, every playing source's gains and pitch, resampling with 14-bit
// fixed-point positions and linear interpolation, gain-ramped mixing into the source's bus, the bus
// graph, and conversion to the device format; after the block, each source moves on.
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/DIZezaDU/ALCdevice.h"
#include "Platform/OutputChannel.h"
#include "Platform/Saturate.h"

namespace {

constexpr uint32_t kFracBits = 14, kFracOne = 1u << kFracBits, kFracMask = kFracOne - 1;
constexpr float kFracScale = 1.0f / float(kFracOne);

struct Vec3 {
    float x, y, z;
};
Vec3 Make(const float v[3]) { return {v[0], v[1], v[2]}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(Vec3 a) { return std::sqrt(Dot(a, a)); }
Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Normalised(Vec3 a) {
    const float n = Length(a);
    return n != 0 ? Scale(a, 1.0f / n) : a;
}

// The sample conversions of the resampler table.
template <int BYTES>
float Sample(const uint8_t* p);
template <>
float Sample<1>(const uint8_t* p) {
    return float(int32_t(*p) - 128) * 0.0078125f;
}
template <>
float Sample<2>(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return float(v) * 0.000030517578f;
}
template <>
float Sample<4>(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

// Where the reading position stands: a buffer and a frame inside it.
struct Cursor {
    const ALbuffer* buffer;
    uint64_t frame;
};

// Brings a position at or past its buffer's end back inside the data: a looping source wraps in its
// buffer, another moves along its queue. False when the data has ended.
bool Settle(Cursor& c, bool looping) {
    while (c.frame >= uint64_t(c.buffer->length)) {
        if (looping) {
            if (c.buffer->length <= 0) return false;
            c.frame %= uint64_t(c.buffer->length);
            return true;
        }
        const ALbuffer* next = c.buffer->queueNext;
        // The resampler reads frames of the first buffer's format: a buffer of another format ends
        // this block's data (its frames would be read at the wrong size, past its end).
        if (!next || next->format != c.buffer->format) return false;
        c.frame -= uint64_t(c.buffer->length);
        c.buffer = next;
    }
    return true;
}

// The frame after `c`, or `c` itself when there is none.
Cursor NextFrame(Cursor c, bool looping, bool first) {
    if (c.frame + 1 < uint64_t(c.buffer->length)) return {c.buffer, c.frame + 1};
    if (looping && !first) return {c.buffer, (c.frame + 1) % uint64_t(c.buffer->length)};
    const ALbuffer* next = c.buffer->queueNext;
    const uint64_t excess = c.frame + 1 - uint64_t(c.buffer->length);
    if (next && next->format == c.buffer->format && excess < uint64_t(next->length)) return {next, excess};
    return c;
}

// Resamples by linear interpolation between the frame at the position and the one after it. Most
// of a block lies inside one buffer with the next frame inside it too: those runs go through a
// plain loop over one data pointer; only the frames at a buffer's last frame take the general path
// that wraps a loop or moves along the queue. Both compute each sample the same way.
template <int CH, int BYTES>
int32_t Resample(float* out, int32_t frames, const ALbuffer* buffer, const ALsource* source, const ALCdevice* device) {
    constexpr int frameSize = CH * BYTES;
    const uint64_t step = uint64_t(Mixer_Step(source->pitchFactor, source->pitch, buffer->frequency, device->frequency));
    const bool looping = source->looping != 0;
    Cursor cur{buffer, source->sampleOffset};
    // An offset at the very end (a play offset at the length) is the end of the data: nothing past
    // the buffer is read.
    if (!Settle(cur, looping)) return 0;
    uint64_t frac = source->fraction & kFracMask;
    int32_t i = 0;
    while (i < frames) {
        const uint64_t length = uint64_t(cur.buffer->length);
        if (cur.frame + 1 < length) {
            // Output frames k = 0 .. n-1 keep frac + k × step below `limit`, so their frame and the
            // next one are both inside this buffer.
            const uint64_t limit = (length - 1 - cur.frame) << kFracBits;
            uint64_t n = (limit - frac + step - 1) / step;
            if (n > uint64_t(frames - i)) n = uint64_t(frames - i);
            const uint8_t* base = cur.buffer->data + cur.frame * frameSize;
            float* o = out + size_t(i) * CH;
            uint64_t pos = frac;
            for (uint64_t k = 0; k < n; ++k) {
                const float b = float(pos & kFracMask) * kFracScale, a = 1.0f - b;
                const uint8_t* p = base + (pos >> kFracBits) * frameSize;
                for (int ch = 0; ch < CH; ++ch)
                    o[k * CH + ch] = a * Sample<BYTES>(p + ch * BYTES) + b * Sample<BYTES>(p + frameSize + ch * BYTES);
                pos += step;
            }
            i += int32_t(n);
            cur.frame += pos >> kFracBits;
            frac = pos & kFracMask;
        } else {
            // The buffer's last frame: the next one comes from the loop's start or the queue (for the
            // block's first frame only from the queue), or is this frame again.
            const Cursor nxt = NextFrame(cur, looping, i == 0);
            const float b = float(frac) * kFracScale, a = 1.0f - b;
            const uint8_t* p = cur.buffer->data + cur.frame * frameSize;
            const uint8_t* q = nxt.buffer->data + nxt.frame * frameSize;
            for (int ch = 0; ch < CH; ++ch) out[size_t(i) * CH + ch] = a * Sample<BYTES>(p + ch * BYTES) + b * Sample<BYTES>(q + ch * BYTES);
            ++i;
            frac += step;
            cur.frame += frac >> kFracBits;
            frac &= kFracMask;
        }
        if (!Settle(cur, looping)) return i;
    }
    return frames;
}

// The weight of source channel i on output j.
float ChannelWeight(int32_t sourceChannels, int32_t i, int32_t outputs, int32_t j) {
    if (sourceChannels == 1) return 1.0f;
    if (sourceChannels != 2) return 0.0f;
    switch (outputs) {
        case 1: return 0.5f;
        case 2: return j == i ? 1.0f : 0.0f;
        case 4: return j == i || j == i + 2 ? 1.0f : 0.0f;
        case 6:
            if (j == i || j == i + 4) return 1.0f;
            return j == 2 || j == 3 ? 0.5f : 0.0f;
        case 8:
            if (j == i || j == i + 4 || j == i + 6) return 1.0f;
            return j == 2 || j == 3 ? 0.5f : 0.0f;
        default: return 0.0f;
    }
}

void ConvertOutput(const float* in, void* destination, int32_t bytes, size_t count) {
    if (bytes == 4) {
        std::memcpy(destination, in, count * sizeof(float));
        return;
    }
    if (bytes != 2) return;
    auto* out = static_cast<int16_t*>(destination);
    for (size_t i = 0; i < count; ++i) {
        float v = in[i] * 32768.0f;
        // Saturates; NaN becomes silence.
        v = v >= 32767.0f ? 32767.0f : v <= -32768.0f ? -32768.0f : v == v ? v : 0.0f;
        out[i] = int16_t(v);
    }
}

}  // namespace

int32_t Mixer_Step(float pitchFactor, float pitch, int32_t bufferFrequency, uint32_t deviceFrequency) {
    const int32_t step =
        Saturate_Int32(pitchFactor * pitch * float(bufferFrequency) / float(deviceFrequency) * float(kFracOne));
    return step >= 1 ? step : 1;
}

Resampler Mixer_FindResampler(int32_t channels, int32_t bytes) {
    struct Row {
        int32_t channels, bytes;
        Resampler resample;
    };
    static const Row kRows[] = {
        {1, 1, Resample<1, 1>}, {1, 2, Resample<1, 2>}, {1, 4, Resample<1, 4>},
        {2, 1, Resample<2, 1>}, {2, 2, Resample<2, 2>}, {2, 4, Resample<2, 4>},
    };
    for (const Row& row : kRows)
        if (row.channels == channels && row.bytes == bytes) return row.resample;
    return nullptr;
}

float Mixer_Attenuation(int32_t model, float dist, float ref, float max, float r) {
    const float c = std::fmin(std::fmax(dist, ref), max);
    auto fade = [&](float clamped) { return float(std::pow(double((max - clamped) / (max - ref)), double(clamped / max))); };
    switch (model) {
        case AL_INVERSE_DISTANCE: {
            const float d = ref + r * (dist - ref);
            return ref <= 0 || d <= 0 ? 1.0f : ref / d;
        }
        case AL_INVERSE_DISTANCE_CLAMPED: {
            const float d = ref + r * (c - ref);
            return ref <= 0 || max < ref || d <= 0 ? 1.0f : ref / d;
        }
        case AL_LINEAR_DISTANCE:
            return max == ref ? 1.0f : 1.0f - r * (std::fmin(dist, max) - ref) / (max - ref);
        case AL_LINEAR_DISTANCE_CLAMPED:
            return max <= ref ? 1.0f : 1.0f - r * (c - ref) / (max - ref);
        case AL_EXPONENT_DISTANCE:
            return dist <= 0 || ref <= 0 ? 1.0f : float(std::pow(double(dist / ref), double(-r)));
        case AL_EXPONENT_DISTANCE_CLAMPED:
            return max < ref || c <= 0 || ref <= 0 ? 1.0f : float(std::pow(double(c / ref), double(-r)));
        case AL_INVERSE_DISTANCE_CLAMPED_FADE: {
            const float d = ref + r * (c - ref);
            return max <= ref || ref <= 0 || d <= 0 ? 1.0f : ref / d * fade(c);
        }
        case AL_EXPONENT_DISTANCE_CLAMPED_FADE:
            return max <= ref || ref <= 0 ? 1.0f : float(std::pow(double(c / ref), double(-r))) * fade(c);
        default: return 1.0f;
    }
}

float Mixer_ComputeSourceParams(ALsource* s, ALCcontext* context, ALCdevice* device, MixParams* params, int32_t,
                                float gain) {
    // Geometry in listener space.
    Vec3 P, V, D, L;
    if (!s->relative) {
        const Vec3 A = Normalised(Make(context->listenerAt)), U = Normalised(Make(context->listenerUp));
        const Vec3 R = Normalised(Cross(A, U));
        auto map = [&](Vec3 x) { return Vec3{Dot(x, R), Dot(x, U), -Dot(x, A)}; };
        const Vec3 rel{s->position[0] - context->listenerPosition[0], s->position[1] - context->listenerPosition[1],
                       s->position[2] - context->listenerPosition[2]};
        P = map(rel);
        V = map(Make(s->velocity));
        D = map(Make(s->direction));
        L = map(Make(context->listenerVelocity));
    } else {
        P = Make(s->position), V = Make(s->velocity), D = Make(s->direction), L = {0, 0, 0};
    }
    const float dist = Length(P);
    const Vec3 T = dist != 0 ? Scale(P, -1.0f / dist) : Scale(P, -1.0f);
    D = Normalised(D);

    const float ref = s->referenceDistance, max = s->maxDistance;
    float g = Mixer_Attenuation(s->distanceModel, dist, ref, max, s->rolloff) * gain;

    // Cone.
    double dot = double(Dot(D, T));
    dot = dot > 1 ? 1 : dot < -1 ? -1 : dot;
    const float angle = float(std::acos(dot) * 180.0 / 3.1415927);
    float cone = 1.0f;
    if (s->coneInner <= angle && angle <= s->coneOuter) {
        const float span = s->coneOuter - s->coneInner;
        cone = span > 0 ? 1.0f + (angle - s->coneInner) / span * (s->coneOuterGain - 1.0f) : 1.0f;
    } else if (angle > s->coneOuter) {
        cone = s->coneOuterGain;
    }
    g = std::fmin(g * cone, s->maxGain);
    g = std::fmax(g, s->minGain);
    g *= context->listenerGain;

    const int32_t outputs = device->outputCount < ALMAXOUTPUTS ? device->outputCount : ALMAXOUTPUTS;
    for (float& v : params->gains) v = 0;
    if (s->direct) {
        params->pitchFactor = 1.0f;
        if (!std::isfinite(g)) return 0.0f;
        for (int32_t i = 0; i < outputs; ++i) params->gains[i] = g;
        return g;
    }

    // Doppler.
    const float f = context->dopplerFactor * s->dopplerFactor;
    if (f == 0) {
        params->pitchFactor = 1.0f;
    } else {
        const float sound = context->dopplerVelocity * context->speedOfSound, m = sound / f;
        auto limit = [m](float v) { return v >= m ? m - 1 : v <= -m ? 1 - m : v; };
        const float vs = limit(Dot(V, T)), vl = limit(Dot(L, T));
        params->pitchFactor = (sound - f * vl) / (sound - f * vs);
        // A velocity that is not a number (or a sound speed of 0) gives no shift rather than a
        // step of 0 that would hold the source on one frame.
        if (!(std::isfinite(params->pitchFactor) && params->pitchFactor > 0)) params->pitchFactor = 1.0f;
    }

    // Panning position and spread.
    const float q = std::fmax(dist, ref);
    const float x = q > 0 ? P.x / q : P.x, z = q > 0 ? P.z / q : P.z;
    // A source (or listener) placed at a position that is not a finite number has no direction to
    // pan to: it is silent. Its NaN gains would otherwise spread through the whole shared block.
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(g)) return 0.0f;
    const double ax = std::fabs(double(x)), az = std::fabs(double(z));
    int32_t p = ax + az != 0 ? int32_t(128.0 * ax / (ax + az) + 0.5) : 0;
    if (z > 0) p = 256 - p;
    if (x < 0) p = 512 - p;
    p = ((p % PANNING_POSITIONS) + PANNING_POSITIONS) % PANNING_POSITIONS;
    const float spread = std::sqrt(x * x + z * z);
    const float flat = outputs > 0 ? float((1.0f - spread) / std::sqrt(double(outputs))) : 0.0f;
    for (int32_t i = 0; i < outputs; ++i) {
        const int32_t ch = device->outputList[i];
        if (ch < 0 || ch >= SPEAKER_COUNT) continue;
        params->gains[i] = ch == LFE ? g : g * (flat + spread * device->panning[p][ch]);
    }
    return g;
}

namespace {

// One source channel added into one output at a constant gain from frame `from` on.
struct ConstantMix {
    int32_t input, output;
    float gain;
    int32_t from;
};

}  // namespace

void Mixer_MixChannels(int32_t sourceChannels, const float* input, int32_t outputChannels, float* destination,
                       const float* currentGains, const float* targetGains, int32_t rampLength, int32_t startFrame,
                       int32_t frameCount) {
    if (sourceChannels > 2 || frameCount <= 0) return;
    float* out = destination + size_t(startFrame) * outputChannels;
    ConstantMix constant[2 * ALMAXOUTPUTS];
    int32_t constants = 0;
    for (int32_t i = 0; i < sourceChannels; ++i) {
        for (int32_t j = 0; j < outputChannels && j < ALMAXOUTPUTS; ++j) {
            const float w = ChannelWeight(sourceChannels, i, outputChannels, j);
            float cur = currentGains[j] * w;
            const float target = targetGains[j] * w;
            const float step = rampLength >= 1 ? (target - cur) / float(rampLength) : 0.0f;
            int32_t f = 0;
            if (std::fabs(step) > 1.1920929e-7f) {
                const int32_t ramped = frameCount < rampLength ? frameCount : rampLength;
                for (; f < ramped; ++f) {
                    out[size_t(f) * outputChannels + j] += cur * input[size_t(f) * sourceChannels + i];
                    cur += step;
                }
                if (ramped == rampLength) cur = target;
            }
            if (std::fabs(cur) <= 0.001f || f >= frameCount) continue;
            // On two outputs each output sample takes at most one source channel, so the order of the
            // constant parts cannot change a sum: they are gathered and run below. Elsewhere two
            // source channels can share an output, and each runs now, in this order.
            if (outputChannels == 2) {
                constant[constants++] = {i, j, cur, f};
                continue;
            }
            for (; f < frameCount; ++f) out[size_t(f) * outputChannels + j] += cur * input[size_t(f) * sourceChannels + i];
        }
    }
    // The usual cases, a mono or stereo source on a stereo output with both channels heard from the
    // same frame, in one pass.
    if (constants == 2 && constant[0].from == constant[1].from && constant[0].output == 0 &&
        constant[1].output == 1 && constant[0].input == 0 && constant[1].input == sourceChannels - 1) {
        const float g0 = constant[0].gain, g1 = constant[1].gain;
        const size_t first = size_t(constant[0].from), end = size_t(frameCount);
        if (sourceChannels == 1) {
            for (size_t f = first; f < end; ++f) {
                out[2 * f] += g0 * input[f];
                out[2 * f + 1] += g1 * input[f];
            }
        } else {
            for (size_t f = first; f < end; ++f) {
                out[2 * f] += g0 * input[2 * f];
                out[2 * f + 1] += g1 * input[2 * f + 1];
            }
        }
        return;
    }
    for (int32_t c = 0; c < constants; ++c) {
        const ConstantMix& m = constant[c];
        for (int32_t f = m.from; f < frameCount; ++f)
            out[size_t(f) * outputChannels + m.output] += m.gain * input[size_t(f) * sourceChannels + m.input];
    }
}

void Mixer_MixBlock(ALCdevice* device, void* destination, int32_t frames, int32_t flag) {
    ALCcontext* context = alcGetCurrentContext();
    AudioBusMixer* busMixer = g_pAudioBusMixer.load();
    if (!context || !busMixer || !device || frames <= 0) return;
    AudioBus* mainBus = busMixer->GetMainBus();
    if (!mainBus || !AudioBusMixer::LockForBlock()) return;
    MutexLock alc(context->lock);

    // The gathered list keeps its storage from block to block.
    thread_local std::vector<ALsource*> gathered;
    gathered.clear();
    int32_t maxChannels = 0;
    for (ALsource* s = context->sourceHead; s; s = s->next) {
        if (s->state != AL_PLAYING || !s->current || !(s->listenerMask & device->mask)) continue;
        gathered.push_back(s);
        const int32_t ch = Format_Channels(s->current->format);
        if (ch > maxChannels) maxChannels = ch;
    }
    const int32_t channels = Format_Channels(device->format), bytes = Format_BytesPerSample(device->format);
    busMixer->PrepareBuffers(uint64_t(maxChannels), uint64_t(channels), uint64_t(frames));
    const int64_t lastMix = g_AudioLastMixTime.load();

    for (ALsource* s : gathered) {
        ALbuffer* buffer = s->current;
        if (!s->bus) s->bus = mainBus;
        float* out = s->bus->GetBuffer().Data();

        // A source started between two blocks begins where its start falls in this block, counted in
        // output frames.
        int32_t start = 0;
        s->framesMixed = 0;
        if (s->sampleOffset == 0 && lastMix >= 1) {
            const int64_t late = s->playTime - lastMix;
            if (late > 0) {
                const int64_t k = late >= INT64_MAX / int64_t(device->frequency ? device->frequency : 1)
                                      ? INT64_MAX
                                      : late * int64_t(device->frequency) / 1000000;
                if (k >= 1 && k < frames) {
                    start = int32_t(k);
                    s->framesMixed = frames - start;
                }
            }
        }
        const int32_t count = frames - start;

        MixParams previous;
        bool first = false;
        if (s->firstBlock) {
            s->appliedGain = s->gain;
            Mixer_ComputeSourceParams(s, context, device, &previous, flag, s->gain);
            std::memcpy(s->prevGains, previous.gains, sizeof s->prevGains);
            s->prevPitchFactor = previous.pitchFactor;
            s->firstBlock = 0;
            first = true;
        }
        MixParams target;
        Mixer_ComputeSourceParams(s, context, device, &target, flag, s->gain);

        const int32_t sourceChannels = Format_Channels(buffer->format), sourceBytes = Format_BytesPerSample(buffer->format);
        Resampler resample = Mixer_FindResampler(sourceChannels, sourceBytes);
        if (!resample) {
            ConsoleChannel.Printf("no mixing function for %d source channels %d source bytes\n", sourceChannels,
                                  sourceBytes);
            continue;
        }
        s->pitchFactor = target.pitchFactor;
        float* scratch = busMixer->GetBuffer().Data();
        const int32_t written = resample(scratch, count, buffer, s, device);
        if (out)
            Mixer_MixChannels(sourceChannels, scratch, channels, out, s->prevGains, target.gains, first ? 0 : count, start,
                              written < count ? written : count);
        std::memcpy(s->prevGains, target.gains, sizeof s->prevGains);
        s->prevPitchFactor = target.pitchFactor;
        s->appliedGain = s->gain;
    }

    AudioSampleBuffer& result = busMixer->GetBuffer();
    result.Prepare(uint64_t(channels), uint64_t(frames));
    busMixer->ProcessGraph(result.Data(), uint64_t(channels), uint64_t(frames));
    if (destination && channels > 0) ConvertOutput(result.Data(), destination, bytes, size_t(frames) * size_t(channels));
    g_AudioLastMixTime = Audio_Now();
    AudioBusMixer::Unlock();
}

void Mixer_AdvanceSources(ALCdevice* device, int32_t frames) {
    ALCcontext* context = alcGetCurrentContext();
    if (!context || !device) return;
    MutexLock alc(context->lock);
    for (ALsource* s = context->sourceHead; s; s = s->next) {
        if (s->state != AL_PLAYING || !s->current) continue;
        const int64_t n = s->framesMixed > 0 ? s->framesMixed : frames;
        s->framesMixed = 0;
        int64_t step = Mixer_Step(s->pitchFactor, s->pitch, s->current->frequency, device->frequency);
        if (step < 0) step = 0;
        // 64-bit: a high pitch over a long block passes 2^31 fraction units.
        const uint64_t total = uint64_t(s->fraction & kFracMask) + uint64_t(n) * uint64_t(step);
        uint64_t offset = uint64_t(s->sampleOffset) + (total >> kFracBits);
        s->fraction = uint32_t(total & kFracMask);
        ALbuffer* buffer = s->current;
        if (offset >= uint64_t(buffer->length)) {
            if (s->looping && buffer->length > 0) {
                offset %= uint64_t(buffer->length);
            } else if (!s->queueHead) {
                s->state = AL_STOPPED;
                offset = 0;
            } else {
                while (offset >= uint64_t(buffer->length)) {
                    offset -= uint64_t(buffer->length);
                    ++s->buffersProcessed;
                    buffer = buffer->queueNext;
                    if (!buffer) {
                        s->state = AL_STOPPED;
                        offset = 0;
                        break;
                    }
                }
                s->current = buffer;
            }
        }
        s->sampleOffset = uint32_t(offset);
    }
}
