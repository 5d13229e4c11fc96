// A current context on a memory device with a bus mixer, the audio clock under the test's control,
// buffers kept alive for the test, and console capture.
#pragma once
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/DIZezaDU/ALCdevice.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/OutputChannel.h"
#include "host/Host_Audio.h"

namespace audiotest {

inline int64_t g_Clock = 0;
inline int64_t TestClock() { return g_Clock; }

// A map entry's number (NaN when the map or key is missing or holds another kind).
inline double MapReal(int32_t map, const char* key) {
    RValue k{};
    RValue_SetString(&k, key);
    const CDsMap* m = DsMap_GetByIndex(map);
    const DsMapEntry* entry = m ? m->Find(&k) : nullptr;
    RValue_Free(&k);
    return entry && entry->value.Kind() == KIND_REAL ? entry->value.val : std::nan("");
}

inline std::string g_Console;
inline void Collect(const char* text) { g_Console += text; }

// Console lines printed while it lives.
struct ConsoleCapture {
    ConsoleCapture() {
        g_Console.clear();
        OutputChannel_SetCaptureSink(Collect);
    }
    ~ConsoleCapture() { OutputChannel_SetCaptureSink(nullptr); }
    const std::string& Text() const { return g_Console; }
};

class AudioContext : public ::testing::Test {
protected:
    // The device format and rate; a fixture picks them before SetUp.
    int32_t deviceFormat = AL_FORMAT_MONO_FLOAT32;
    uint32_t deviceRate = 48000;

    void SetUp() override { Open(deviceFormat, deviceRate); }
    void TearDown() override { Close(); }

    void Open(int32_t format, uint32_t rate) {
        alGetError();
        device = new ALCdevice_memory(format, rate);
        Speaker_SetupPanning(device);
        context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
        mixer = new AudioBusMixer;
        g_pAudioBusMixer = mixer;
        g_Clock = 1000000;
        Audio_SetClock(TestClock);
        g_AudioLastMixTime = 0;
        g_AudioTickTime = g_Clock;
    }
    void Close() {
        g_pAudioBusMixer = nullptr;
        delete mixer;
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        delete device;
        Audio_SetClock(nullptr);
        g_AudioLastMixTime = 0;
        g_AudioTickTime = 0;
        alGetError();
    }

    // A buffer of the given format over bytes the fixture keeps.
    int32_t Buffer(int32_t format, std::vector<uint8_t> bytes, int32_t rate = 48000) {
        data.push_back(std::move(bytes));
        int32_t id = 0;
        alGenBuffers(1, &id);
        alBufferData(id, format, data.back().data(), int32_t(data.back().size()), rate);
        return id;
    }
    int32_t Mono16(const std::vector<int16_t>& samples, int32_t rate = 48000) {
        std::vector<uint8_t> bytes(samples.size() * 2);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        return Buffer(AL_FORMAT_MONO16, std::move(bytes), rate);
    }
    int32_t MonoFloat(const std::vector<float>& samples, int32_t rate = 48000) {
        std::vector<uint8_t> bytes(samples.size() * 4);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        return Buffer(AL_FORMAT_MONO_FLOAT32, std::move(bytes), rate);
    }
    int32_t Source() {
        int32_t id = 0;
        alGenSources(1, &id);
        return id;
    }
    ALsource* Record(int32_t id) { return AL_FindSource(context, id); }

    // Renders a block and returns its samples as floats (the device must be a float format).
    std::vector<float> RenderFloats(int32_t frames) {
        const size_t at = device->Render(frames);
        std::vector<float> out(size_t(frames) * size_t(Format_Channels(device->format)));
        std::memcpy(out.data(), device->Samples().data() + at, out.size() * sizeof(float));
        return out;
    }
    std::vector<int16_t> RenderShorts(int32_t frames) {
        const size_t at = device->Render(frames);
        std::vector<int16_t> out(size_t(frames) * size_t(Format_Channels(device->format)));
        std::memcpy(out.data(), device->Samples().data() + at, out.size() * sizeof(int16_t));
        return out;
    }

    ALCdevice_memory* device = nullptr;
    ALCcontext* context = nullptr;
    AudioBusMixer* mixer = nullptr;
    std::deque<std::vector<uint8_t>> data;
};

}  // namespace audiotest
