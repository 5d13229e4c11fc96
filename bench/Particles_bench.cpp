// One update of a particle system of 100,000 live particles with gravity, speed and direction
// wiggle and three colours over their life (the work of the frame's last pass in a busy game).
// Lives are long enough that none dies while timed. Counter: particles/s; read µs per update from
// the time per iteration.
#include <benchmark/benchmark.h>

#include "Files/Particle/Particle_Main.h"
#include "Platform/Random.h"

namespace Particles_bench {

namespace {

constexpr int32_t kParticles = 100000;

void BM_ParticleUpdate(benchmark::State& state) {
    Particle_Reset();
    Random_SetSeed(1);
    const int32_t t = ParticleType_Create(), s = ParticleSystem_Create(-1, true);
    ParticleType_Life(t, 1000000000, 1000000000);
    ParticleType_Speed(t, 1, 3, 0.01f, 0.5f);
    ParticleType_Direction(t, 0, 360, 0.5f, 10);
    ParticleType_Gravity(t, 0.2f, 270);
    const int32_t colours[3] = {0x0000FF, 0x00FF00, 0xFF0000};
    ParticleType_Colour(t, 2, colours, 3);
    ParticleType_Alpha3(t, 1, 0.5f, 0);
    ParticleSystem_CreateParticles(s, t, kParticles, 320, 240);
    for (auto _ : state) ParticleSystem_Update(s);
    benchmark::DoNotOptimize(ParticleSystem_ParticleCount(s));
    state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
    Particle_FreeAll();
}
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Particles_bench
