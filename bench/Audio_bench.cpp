// The software mixer's cost: 256 looping mono 44.1 kHz sources (each in its own place around the
// listener) mixed into 1600-frame 48 kHz stereo float blocks, as the silent device asks for them.
// "voices_per_core" is how many such voices one core mixes in real time: 256 × the block's real
// duration (1600 / 48000 s) ÷ the time one block takes (a count of voices; the counter prints it
// with a "/s" suffix).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchMixer.h"

namespace Audio_bench {

namespace {

constexpr int kSources = 256;
constexpr int kFrames = 1600;
constexpr double kBlockSeconds = double(kFrames) / 48000.0;

void BM_Mix256Sources(benchmark::State& state) {
    BenchMixer mixer(48000);
    ALCdevice_memory* device = mixer.device;

    std::vector<int16_t> samples(44100);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(double(i) * 0.05));
    int32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), int32_t(samples.size() * 2), 44100);
    std::vector<int32_t> sources(kSources);
    alGenSources(kSources, sources.data());
    for (int i = 0; i < kSources; ++i) {
        const int32_t s = sources[size_t(i)];
        alSourcei(s, AL_BUFFER, buffer);
        alSourcei(s, AL_LOOPING, 1);
        alSourcef(s, AL_GAIN, 0.5f);
        const double angle = double(i) * 0.37;
        alSource3f(s, AL_POSITION, float(10 * std::cos(angle)), 0, float(10 * std::sin(angle)));
        alSourcef(s, AL_SAMPLE_OFFSET, float((i * 997) % 44100));
        alSourcePlay(s);
    }
    std::vector<float> block(size_t(kFrames) * 2);
    for (auto _ : state) {
        Mixer_MixBlock(device, block.data(), kFrames, 1);
        Mixer_AdvanceSources(device, kFrames);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["block"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices_per_core"] = benchmark::Counter(
        double(kSources) * kBlockSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mix256Sources)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Audio_bench
