// Speed of a physics room's game step: 500 dynamic 16 x 16 boxes dropped in a 25 x 20 grid onto a
// static ground, their object type with collision events for itself and the ground, so every
// resting contact raises its events each step. The pile is let fall and settle for 300 steps before
// the timing: a step is the library's step, the write-back of 500 bodies and the collision events.
// The same step for many bodies (1,000 and 5,000 boxes): resting on a wide ground in rows of 250 once
// settled for 300 steps (asleep), and falling 2.5 m apart with nothing below (awake, touching
// nothing; put back where they started, at rest, after every 120 steps, outside the timing).
// Asleep, the library's step costs least per body, so what the game step does for every body
// besides (the states kept to undo a step that leaves one at NaN, the write-back) weighs most.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "BenchPhysics.h"
#include "Platform/MemoryManager.h"

namespace Physics_bench {

namespace {

constexpr int32_t kBoxes = 500;

BenchPhysicsPile& Build() {
    static BenchPhysicsPile* s_pile = [] {
        Bench_LoadBoxGame();
        auto* pile = new BenchPhysicsPile(kBoxes + 1, 100001);
        PhysicsFixture* ground = PhysicsFixture::Create();
        ground->SetBoxShape(40.0f, 1.0f);
        pile->world->BindFixture(ground, pile->Add(kBoxes, 1, 400, 600), false, 0, 0);
        PhysicsFixture* box = PhysicsFixture::Create();
        box->SetBoxShape(0.8f, 0.8f);
        box->def.density = 1;
        for (int32_t k = 0; k < kBoxes; ++k)
            pile->world->BindFixture(box, pile->Add(k, 0, 200 + 17.0f * float(k % 25), 100 + 17.0f * float(k / 25)), false, 0, 0);
        for (int32_t step = 0; step < 300; ++step) PhysicsWorldUpdate(pile->world, 60, false);
        return pile;
    }();
    return *s_pile;
}

void BM_PhysicsStep(benchmark::State& state) {
    BenchPhysicsPile& pile = Build();
    for (auto _ : state) PhysicsWorldUpdate(pile.world, 60, false);
    state.counters["contacts"] = double(pile.world->m_pWorld->GetContactCount());
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond);

struct Many : BenchPhysicsPile {
    using BenchPhysicsPile::BenchPhysicsPile;
    std::vector<std::pair<b2Body*, b2Vec2>> starts;
};

// The falling boxes back where they started, at rest.
void Restart(Many& many) {
    for (const auto& [body, start] : many.starts) {
        body->SetTransform(start, 0);
        body->SetLinearVelocity(b2Vec2(0, 0));
    }
}

// `boxes` boxes in rows of 250, resting 1.7 m apart (the 1.6 m boxes of the pile) on a static ground
// under them or, without one, falling 2.5 m apart; instance ids from `firstId` on.
Many* BuildMany(int32_t boxes, bool resting, int32_t firstId) {
    Bench_LoadBoxGame();
    auto* many = new Many(boxes + 1, firstId);
    many->world->SetGravity(0, 10);
    constexpr int32_t kRow = 250;
    const int32_t rows = (boxes + kRow - 1) / kRow;
    if (resting) {
        PhysicsFixture* ground = PhysicsFixture::Create();
        ground->SetBoxShape(kRow * 1.7f / 2 + 5, 1.0f);
        CInstance* under = many->Add(boxes, 1, 100 + kRow * 17 / 2, 100 + 17.0f * float(rows) + 18);
        many->world->BindFixture(ground, under, false, 0, 0);
        PhysicsFixture::Delete(ground->id);
    }
    PhysicsFixture* box = PhysicsFixture::Create();
    box->SetBoxShape(0.8f, 0.8f);
    box->def.density = 1;
    const float apart = resting ? 17.0f : 25.0f;
    for (int32_t k = 0; k < boxes; ++k) {
        CInstance* i = many->Add(k, 0, 100 + apart * float(k % kRow), 100 + apart * float(k / kRow));
        many->world->BindFixture(box, i, false, 0, 0);
        many->starts.emplace_back(i->physicsBody->m_pBody, i->physicsBody->m_pBody->GetPosition());
    }
    PhysicsFixture::Delete(box->id);
    // The first step pairs up every new fixture in the broad phase (BM_PhysicsBindMany times it): it
    // is taken here, outside the timing.
    for (int32_t step = 0; step < (resting ? 300 : 1); ++step) PhysicsWorldUpdate(many->world, 60, false);
    if (!resting) Restart(*many);
    return many;
}

// Arguments: the number of boxes, and 1 resting (asleep on the ground) or 0 falling. Each world is
// built once, on its first run.
void BM_PhysicsStepMany(benchmark::State& state) {
    const auto boxes = int32_t(state.range(0));
    const bool resting = state.range(1) != 0;
    static std::map<std::pair<int32_t, bool>, Many*> s_built;
    static int32_t s_nextId = 200001;
    Many*& many = s_built[{boxes, resting}];
    if (!many) {
        many = BuildMany(boxes, resting, s_nextId);
        s_nextId += boxes + 1;
    }
    int32_t steps = 0;
    for (auto _ : state) {
        PhysicsWorldUpdate(many->world, 60, false);
        if (!resting && ++steps % 120 == 0) {
            state.PauseTiming();
            Restart(*many);
            state.ResumeTiming();
        }
    }
    int32_t awake = 0;
    for (const b2Body* b = many->world->m_pWorld->GetBodyList(); b; b = b->GetNext()) awake += b->IsAwake();
    state.counters["awake"] = awake;
    state.counters["contacts"] = double(many->world->m_pWorld->GetContactCount());
}
// Binding `boxes` falling boxes to a new world, and its first step, which pairs up their fixtures.
// Once: the world is kept, as the other worlds here are.
void BM_PhysicsBindMany(benchmark::State& state) {
    const auto boxes = int32_t(state.range(0));
    static int32_t s_nextId = 900001;
    Bench_LoadBoxGame();  // outside the timing
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildMany(boxes, false, s_nextId));
        s_nextId += boxes + 1;
    }
}
BENCHMARK(BM_PhysicsBindMany)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_PhysicsStepMany)
    ->Args({1000, 1})
    ->Args({5000, 1})
    ->Args({1000, 0})
    ->Args({5000, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Physics_bench
