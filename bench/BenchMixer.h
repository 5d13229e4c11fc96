// The software mixer on a memory device, as the silent device drives it: a float device at the given
// rate with the speakers' panning set up, its context current and the bus mixer in place, all undone
// when the benchmark ends.
#pragma once
#include <cstdint>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/DIZezaDU/ALCdevice.h"
#include "host/Host_Audio.h"

struct BenchMixer {
    explicit BenchMixer(int32_t rate) : device(new ALCdevice_memory(AL_FORMAT_STEREO_FLOAT32, rate)) {
        Speaker_SetupPanning(device);
        context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
        g_pAudioBusMixer = mixer;
    }
    ~BenchMixer() {
        g_pAudioBusMixer = nullptr;
        delete mixer;
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        delete device;
    }
    BenchMixer(const BenchMixer&) = delete;
    BenchMixer& operator=(const BenchMixer&) = delete;

    ALCdevice_memory* device;
    ALCcontext* context = nullptr;
    AudioBusMixer* mixer = new AudioBusMixer;
};
