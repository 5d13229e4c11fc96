// Speed of a world's particles: 10,000 water particles (radius 0.1 m, a 19 m x 12 m block) poured into
// a static box of 20 m with 20 dynamic 0.5 m boxes among them, let settle for 120 steps. Timed: one
// game step (the library's step and the particles'), an export of positions and colours of all
// 10,000 into a buffer, and the drawing of all 10,000 with a 4 x 4 sprite (batched, flushed).
#include <benchmark/benchmark.h>

#include "BenchDevice.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Physics/Physics_World.h"

namespace PhysicsParticles_bench {

namespace {

constexpr int32_t kParticles = 10000;

PhysicsWorld* Build() {
    static PhysicsWorld* s_world = [] {
        auto* w = new PhysicsWorld(60, 1.0f);
        w->SetParticleRadius(0.1f);
        b2BodyDef def;
        b2Body* box = w->m_pWorld->CreateBody(&def);
        const b2Vec2 c[4] = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
        for (int i = 0; i < 4; ++i) {
            b2EdgeShape e;
            e.SetTwoSided(c[i], c[(i + 1) % 4]);
            box->CreateFixture(&e, 0);
        }
        for (int k = 0; k < 20; ++k) {
            b2BodyDef d;
            d.type = b2_dynamicBody;
            d.position.Set(1.0f + 0.9f * float(k), 2);
            b2PolygonShape p;
            p.SetAsBox(0.25f, 0.25f);
            w->m_pWorld->CreateBody(&d)->CreateFixture(&p, 1);
        }
        // 0.15 m apart: 127 x 81 points, the first 10,000 kept.
        w->SetParticleMaxCount(kParticles);
        w->BeginParticleGroup(0, 0, 10, 13, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
        w->SetParticleGroupBox(9.5f, 6);
        w->EndParticleGroup();
        for (int s = 0; s < 120; ++s) PhysicsWorldUpdate(w, 60, false);
        return w;
    }();
    return s_world;
}

void BM_ParticleWorldStep(benchmark::State& state) {
    PhysicsWorld* w = Build();
    for (auto _ : state) PhysicsWorldUpdate(w, 60, false);
    state.counters["particles"] = w->GetParticleCount();
}
BENCHMARK(BM_ParticleWorldStep)->Unit(benchmark::kMicrosecond);

void BM_ParticleExport(benchmark::State& state) {
    PhysicsWorld* w = Build();
    const OwnedBuffer owned(new IBuffer(kParticles * 12, 0, 1));  // freed through the guard, as buffers are
    IBuffer& buffer = *owned;
    for (auto _ : state) {
        w->GetParticleData(&buffer, 2 | 8);
        benchmark::DoNotOptimize(buffer.m_data[0]);
    }
    state.counters["particles"] = w->GetParticleCount();
}
BENCHMARK(BM_ParticleExport)->Unit(benchmark::kMicrosecond);

void BM_ParticleDraw(benchmark::State& state) {
    static const bool device = [] {
        kit::Package p(17);
        const auto frames = kit::AddSpriteFrames(p, 4, 4, 1, {0xFFFFFFFFu});
        return Bench_LoadSprites(1024, 768, p, {{.name = "spr_dot", .xOrigin = 2, .yOrigin = 2, .frames = frames}});
    }();
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    PhysicsWorld* w = Build();
    for (auto _ : state) {
        w->DrawParticles(1, 0, 0, 0);
        GR_Batch_Flush();
    }
    state.counters["particles"] = w->GetParticleCount();
}
BENCHMARK(BM_ParticleDraw)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace PhysicsParticles_bench
