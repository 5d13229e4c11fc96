// Particles drawn and effects made on the headless display at 1024x768. BM_ParticleDraw100000: one
// system of 100,000 live particles in runs of 1,000 of four types (a built-in shape and a package
// sprite, each normal and additive, so the blend mode changes a hundred times a draw), drawn and the
// batch flushed: read µs per draw from the time per iteration. BM_Effect100ExplosionsAFrame: a frame
// of a game making 100 explosions (sizes in turn, above and below): the effects made, both systems
// updated and drawn (and, NoDraw, only made and updated); read µs per effect frame. Wall time: the GL
// driver renders on threads of its own. The explosions' large quads make the drawn frame measure
// mostly the software GL's fill rate.
#include <benchmark/benchmark.h>

#include "BenchDevice.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Particle/BuiltinImages.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_Main.h"
#include "Platform/Random.h"
#include "kit/SpriteWriter.h"

namespace ParticleDraw_bench {

namespace {

constexpr int32_t kParticles = 100000, kRun = 1000;

bool Device() {
    static const bool s_ready = [] {
        BuiltinImages_Register(g_BuiltinImageTable);
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 32, 32, 4, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
        if (!Bench_LoadSprites(1024, 768, p, {{.name = "spr_bench", .xOrigin = 16, .yOrigin = 16, .frames = frames}}))
            return false;
        ParticleShapes_CreateTextures();
        return true;
    }();
    return s_ready;
}

void BM_ParticleDraw100000(benchmark::State& state) {
    if (!Device()) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    Particle_Reset();
    ParticleShapes_CreateTextures();
    Random_SetSeed(1);
    int32_t types[4];
    for (int32_t i = 0; i < 4; ++i) {
        types[i] = ParticleType_Create();
        ParticleType_Life(types[i], 1000000000, 1000000000);
        ParticleType_Orientation(types[i], 0, 360, 0, 0, false);
        // A few pixels each: the software GL of the headless display fills every pixel on the CPU, and
        // large quads would measure its fill rate rather than the walk.
        ParticleType_Size(types[i], 0.04f, 0.08f, 0, 0.01f);
        ParticleType_Scale(types[i], 1, 1);
        ParticleType_Blend(types[i], i & 1);
        if (i < 2) {
            ParticleType_Shape(types[i], 1 + i);
        } else {
            ParticleType_Sprite(types[i], 0, true, false, true);
            ParticleType_Size(types[i], 0.1f, 0.2f, 0, 0.01f);
        }
    }
    const int32_t s = ParticleSystem_Create(-1, true);
    for (int32_t made = 0; made < kParticles; made += kRun) {
        const float x = float(Random_Real(1024)), y = float(Random_Real(768));
        ParticleSystem_CreateParticles(s, types[(made / kRun) % 4], kRun, x, y);
    }
    for (auto _ : state) {
        ParticleSystem_Draw(s);
        GR_Batch_Flush();
    }
    state.counters["particles/s"] =
        benchmark::Counter(double(state.iterations()) * kParticles, benchmark::Counter::kIsRate);
    Particle_Reset();
}
BENCHMARK(BM_ParticleDraw100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// `draw` false: the effects made and updated only (the run-time's part without the GL fill).
void Effects(benchmark::State& state, bool draw) {
    if (!Device()) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    Particle_Reset();
    ParticleShapes_CreateTextures();
    Random_SetSeed(2);
    int32_t k = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < 100; ++i, ++k)
            Effect_Create(k & 1, 0, k % 3, 0x40C0FF, float(k * 37 % 1024), float(k * 53 % 768));
        ParticleSystem_UpdateAll();
        if (!draw) continue;
        ParticleSystem_Draw(Effect_System(true));
        ParticleSystem_Draw(Effect_System(false));
        GR_Batch_Flush();
    }
    state.counters["live"] = double(ParticleSystem_ParticleCount(Effect_System(true)) +
                                    ParticleSystem_ParticleCount(Effect_System(false)));
    Particle_Reset();
}
void BM_Effect100ExplosionsAFrame(benchmark::State& state) { Effects(state, true); }
void BM_Effect100ExplosionsAFrameNoDraw(benchmark::State& state) { Effects(state, false); }
BENCHMARK(BM_Effect100ExplosionsAFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Effect100ExplosionsAFrameNoDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

}  // namespace ParticleDraw_bench
