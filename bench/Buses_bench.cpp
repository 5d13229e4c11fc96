// The bus graph's cost: 16 buses, each with a reverb, a delay and a low-pass filter in its slots
// and one emitter, summed into the main bus, on 1600-frame 48 kHz stereo blocks (what the silent
// device asks for at 30 blocks a second). The buses' blocks hold a signal as the voices would mix
// it; the time printed is that of one block's ProcessGraph, in µs, against the block's 33333 µs
// of sound.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/DIZezaDU/ALCdevice.h"
#include "host/Host_Audio.h"

namespace Buses_bench {

namespace {

constexpr int kBuses = 16;
constexpr uint64_t kFrames = 1600, kChannels = 2;

void BM_SixteenBusesWithReverbDelayAndLowPass(benchmark::State& state) {
    auto* device = new ALCdevice_memory(AL_FORMAT_STEREO_FLOAT32, 48000);
    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    auto* mixer = new AudioBusMixer;
    g_pAudioBusMixer = mixer;

    std::vector<CAudioEmitter*> emitters;
    std::vector<AudioBus*> buses;
    for (int i = 0; i < kBuses; ++i) {
        AudioBus* bus = mixer->CreateBus();
        emitters.push_back(new CAudioEmitter);
        mixer->AttachEmitter(emitters.back(), bus);
        bus->PlaceEffect(0, AudioEffect_Create(5, nullptr));
        bus->PlaceEffect(1, AudioEffect_Create(1, nullptr));
        bus->PlaceEffect(2, AudioEffect_Create(4, nullptr));
        buses.push_back(bus);
    }
    std::vector<float> signal(kFrames * kChannels), out(kFrames * kChannels);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.1f * float(std::sin(double(i) * 0.03));

    for (auto _ : state) {
        AudioBusMixer::Lock();
        mixer->PrepareBuffers(kChannels, kChannels, kFrames);
        for (AudioBus* bus : buses) std::copy(signal.begin(), signal.end(), bus->GetBuffer().Data());
        mixer->ProcessGraph(out.data(), kChannels, kFrames);
        AudioBusMixer::Unlock();
        benchmark::DoNotOptimize(out.data());
    }

    for (CAudioEmitter* e : emitters) {
        mixer->AttachEmitter(e, nullptr);
        Guard_Destroy(e);
    }
    g_pAudioBusMixer = nullptr;
    delete mixer;  // the buses and effects stay with the collector, as in a game
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    delete device;
}
BENCHMARK(BM_SixteenBusesWithReverbDelayAndLowPass)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Buses_bench
