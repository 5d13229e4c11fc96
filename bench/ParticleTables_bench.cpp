// Making many particle types, and many emitters in one system: the tables grow by doubling and a
// create looks for the lowest empty slot from where one may be, so the time per create stays flat
// as the tables grow. Counter: creates/s for tables
// of 2,500 to 40,000 entries (a quadratic cost shows as creates/s falling with the table size).
#include <benchmark/benchmark.h>

#include "Files/Particle/Particle_Main.h"

namespace ParticleTables_bench {

namespace {

void BM_TypeCreates(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        Particle_Reset();
        for (int32_t i = 0; i < n; ++i) benchmark::DoNotOptimize(ParticleType_Create());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    Particle_FreeAll();
}
BENCHMARK(BM_TypeCreates)->RangeMultiplier(4)->Range(2500, 40000)->Unit(benchmark::kMillisecond);

void BM_EmitterCreates(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        Particle_Reset();
        const int32_t s = ParticleSystem_Create(-1, true);
        for (int32_t i = 0; i < n; ++i) benchmark::DoNotOptimize(ParticleEmitter_Create(s));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    Particle_FreeAll();
}
BENCHMARK(BM_EmitterCreates)->RangeMultiplier(4)->Range(2500, 40000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace ParticleTables_bench
