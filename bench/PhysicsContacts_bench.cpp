// The contact stack of a physics room under load: piles of 1,000 and 4,000 dynamic 16 x 16 boxes,
// in stacks of 20 on a wide static ground, kept awake (the world may not put them to sleep), so
// that every resting contact is solved, and pushed on the stack, at every step. Their object type
// has collision events (without actions) for itself and the ground, so the stack is dispatched as
// in a game. Each pile settles for 120 steps before the timing.
// BM_ContactPileStep: a whole game step of the pile (the library's step, the pushes, the write-back
// and the dispatch). BM_ContactPush: the pushes alone, every touching contact of the settled pile
// pushed once and the stack emptied, as a step's solver does it.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "BenchPhysics.h"

namespace PhysicsContacts_bench {

namespace {

constexpr int32_t kStack = 20;

// `boxes` boxes in stacks of 20, the stacks 2 m apart, resting on one ground; instance ids after
// those of the piles built before. Built once per size and kept.
BenchPhysicsPile& PileOf(int32_t boxes) {
    static std::map<int32_t, BenchPhysicsPile*> s_piles;
    static int32_t s_nextId = 100001;
    BenchPhysicsPile*& pile = s_piles[boxes];
    if (pile) return *pile;
    Bench_LoadBoxGame();
    pile = new BenchPhysicsPile(boxes + 1, s_nextId);
    s_nextId += boxes + 1;
    pile->world->SetGravity(0, 10);
    pile->world->m_pWorld->SetAllowSleeping(false);
    const int32_t stacks = (boxes + kStack - 1) / kStack;
    constexpr float kGroundTop = 1000;
    PhysicsFixture* ground = PhysicsFixture::Create();
    ground->SetBoxShape(float(stacks) * 2.0f / 2 + 5, 1.0f);
    pile->world->BindFixture(ground, pile->Add(boxes, 1, 100 + float(stacks) * 10, kGroundTop + 10), false, 0, 0);
    PhysicsFixture::Delete(ground->id);
    PhysicsFixture* box = PhysicsFixture::Create();
    box->SetBoxShape(0.8f, 0.8f);
    box->def.density = 1;
    for (int32_t k = 0; k < boxes; ++k)
        pile->world->BindFixture(box, pile->Add(k, 0, 100 + 20.0f * float(k / kStack), kGroundTop - 8 - 16.0f * float(k % kStack)),
                                 false, 0, 0);
    PhysicsFixture::Delete(box->id);
    for (int32_t step = 0; step < 120; ++step) PhysicsWorldUpdate(pile->world, 60, false);
    return *pile;
}

int32_t Touching(const PhysicsWorld* world) {
    int32_t n = 0;
    for (b2Contact* c = world->m_pWorld->GetContactList(); c; c = c->GetNext()) n += c->IsTouching();
    return n;
}

void BM_ContactPileStep(benchmark::State& state) {
    BenchPhysicsPile& pile = PileOf(int32_t(state.range(0)));
    for (auto _ : state) PhysicsWorldUpdate(pile.world, 60, false);
    state.counters["touching"] = Touching(pile.world);
}
BENCHMARK(BM_ContactPileStep)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ContactPush(benchmark::State& state) {
    BenchPhysicsPile& pile = PileOf(int32_t(state.range(0)));
    std::vector<b2Contact*> touching;
    for (b2Contact* c = pile.world->m_pWorld->GetContactList(); c; c = c->GetNext())
        if (c->IsTouching()) touching.push_back(c);
    for (auto _ : state) {
        for (b2Contact* c : touching) pile.world->Push(c);
        benchmark::DoNotOptimize(pile.world->m_contactCount);
        pile.world->m_contactCount = 0;
    }
    state.counters["touching"] = double(touching.size());
}
BENCHMARK(BM_ContactPush)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace PhysicsContacts_bench
