// The audio tick's cost with positional sound: 128 looping voices spread over 16 emitters that all
// move every frame. Each iteration moves the emitters and runs one Audio_Tick (listener push, voice
// gains, every emitter's voices following it); mixing is not part of the tick and not measured.
#include <benchmark/benchmark.h>

#include <cmath>

#include "BenchGame.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "host/Host_Audio.h"

namespace Emitters_bench {

namespace {

constexpr int kEmitters = 16;
constexpr int kVoices = 128;

// A device that renders only when asked: the benchmark never asks, so no thread mixes meanwhile.
ALCdevice* QuietDevice() { return new ALCdevice_memory(AL_FORMAT_STEREO_FLOAT32, 48000); }

// The game, its emitters and voices, made once: a package loads only once per process.
bool Start(int32_t* emitters) {
    alcSetPlatformDeviceFactory(QuietDevice);
    kit::Package p = kit::SingleRoomGame("");
    p.options->flags = 4;
    p.sounds = {{.name = "snd_loop"}};
    p.audio = {kit::WavFile(1, 16, 44100, kit::Samples16(std::vector<int16_t>(44100, 4000)))};
    if (!Bench_StartGame(p)) return false;
    for (int i = 0; i < kEmitters; ++i) emitters[i] = Audio_CreateEmitter();
    for (int i = 0; i < kVoices; ++i) {
        AudioPlayParams params;
        params.InitOnEmitter(emitters[i % kEmitters], 0, true, 1);
        if (Audio_PlaySound(params) < 0) return false;
    }
    return true;
}

void BM_TickMovingEmitters(benchmark::State& state) {
    static int32_t emitters[kEmitters];
    static const bool started = Start(emitters);
    if (!started) {
        state.SkipWithError("the game or its voices did not start");
        return;
    }
    double t = 0;
    for (auto _ : state) {
        t += 0.016;
        for (int i = 0; i < kEmitters; ++i) {
            const double angle = t + i * 0.4;
            Audio_EmitterPosition(emitters[i], float(200 * std::cos(angle)), 0, float(200 * std::sin(angle)));
        }
        Audio_Tick();
    }
    state.counters["voices"] = kVoices;
    state.counters["emitters"] = kEmitters;
}
BENCHMARK(BM_TickMovingEmitters)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Emitters_bench
