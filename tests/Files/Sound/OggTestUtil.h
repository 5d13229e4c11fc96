// A loaded game with Ogg sounds on a memory device of the test's format and rate, the audio clock
// under the test's control, and the engine's frame loop driven by hand: advance the clock, render
// that much sound, tick (the tick runs the decode passes when they are on the main thread).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/OggFixtures.h"
#include "host/Host_Audio.h"

namespace oggtest {

inline ALCdevice_memory* g_Device = nullptr;
inline int32_t g_DeviceFormat = AL_FORMAT_STEREO_FLOAT32;
inline uint32_t g_DeviceRate = 44100;
inline ALCdevice* MakeDevice() {
    g_Device = new ALCdevice_memory(g_DeviceFormat, g_DeviceRate);
    return g_Device;
}

class OggGame : public runtest::RunnerFixture {
protected:
    // Sounds and their Ogg data; `mainThread` runs every decode pass on the test's clock.
    void Start(std::vector<kit::SoundDef> sounds, std::vector<std::vector<uint8_t>> audio, int32_t format,
               uint32_t rate, bool mainThread = true) {
        g_DeviceFormat = format;
        g_DeviceRate = rate;
        alcSetPlatformDeviceFactory(MakeDevice);
        OggAudio_SetMainThreadDecoding(mainThread);
        keepOff = g_CommandLine.audioOff;
        g_CommandLine.audioOff = false;
        audiotest::g_Clock = 1000000;
        Audio_SetClock(audiotest::TestClock);
        package = kit::SingleRoomGame("");
        package.options->flags = 4;
        package.sounds = std::move(sounds);
        for (auto& a : audio) package.audio.push_back(std::move(a));
        ASSERT_TRUE(Load(package));
        Audio_Init();
        Audio_Prepare();
        ASSERT_NE(g_Device, nullptr);
        frame = 0;
    }
    void TearDown() override {
        RunnerFixture::TearDown();  // Audio_Quit closes the device
        g_Device = nullptr;
        alcSetPlatformDeviceFactory(nullptr);
        OggAudio_SetMainThreadDecoding(false);
        OggAudio_SetThreadStarter(nullptr);
        Audio_SetClock(nullptr);
        g_CommandLine.audioOff = keepOff;
    }

    static int32_t Play(int32_t sound, bool loop, float offset = -1) {
        AudioPlayParams p;
        p.InitPlain(sound, loop, 1);
        p.offset = offset;
        return Audio_PlaySound(p);
    }

    // One game frame at 60 a second: the clock moves on, that much sound is rendered, the engine ticks
    // and polls its streams. Returns the frame's samples.
    std::vector<float> Frame() {
        const int64_t frames = (frame + 1) * int64_t(g_DeviceRate) / 60 - frame * int64_t(g_DeviceRate) / 60;
        ++frame;
        audiotest::g_Clock += 1000000 / 60;
        const size_t at = g_Device->Render(int32_t(frames));
        std::vector<float> out(size_t(frames) * size_t(Format_Channels(g_Device->format)));
        std::memcpy(out.data(), g_Device->Samples().data() + at, out.size() * sizeof(float));
        Audio_Tick();
        Audio_PollStreams();
        return out;
    }
    std::vector<float> Frames(int n) {
        std::vector<float> all;
        for (int i = 0; i < n; ++i) {
            std::vector<float> f = Frame();
            all.insert(all.end(), f.begin(), f.end());
        }
        return all;
    }

    static SOggChannel* Channel(int32_t slot) { return OggAudio().FindChannel(slot, -1); }
    static int32_t SourceState(int32_t slot) {
        int32_t state = 0;
        alGetSourcei(Audio_GetSourceName(slot), AL_SOURCE_STATE, &state);
        return state;
    }

    kit::Package package;
    bool keepOff = false;
    int64_t frame = 0;
};

// What the mixer makes of a 16-bit sample of a source at the listener: on a mono output the sample
// itself, on a stereo one the sample spread evenly over both speakers (times 1/sqrt(2)).
inline float Expected(int16_t sample, int outputs) {
    const float flat = float(1.0f / std::sqrt(double(outputs)));
    return flat * (float(sample) * 0.000030517578f);
}

// The first index of `rendered` from which it holds `reference` as the mixer renders it, or -1.
inline long FindStart(const std::vector<float>& rendered, const std::vector<int16_t>& reference, int outputs,
                      size_t probe = 64) {
    for (size_t at = 0; at + probe <= rendered.size(); ++at) {
        bool same = true;
        for (size_t i = 0; i < probe && same; ++i) same = rendered[at + i] == Expected(reference[i], outputs);
        if (same) return long(at);
    }
    return -1;
}

}  // namespace oggtest
