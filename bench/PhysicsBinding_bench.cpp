// Making and unmaking many bodies in a physics room. BM_PhysicsBindStep: binding a box fixture to
// each of N new instances (1k, 4k, 16k), 2.5 m apart in rows of 250 in a falling world, and the
// world's first game step, which pairs up their fixtures; BM_Box2DBindStep: the library alone doing
// the same (N bodies with one box fixture each, one step). BM_PhysicsDestroyHalfStep: in such a
// world of N bodies (1k to 256k) once stepped, every other instance marked destroyed, then the game
// step that takes their bodies away and steps the rest; BM_Box2DDestroyHalfStep: the library alone
// destroying every other body and stepping. BM_PhysicsDestroyHalfJointedStep: the game step of
// BM_PhysicsDestroyHalfStep with the bodies joined in pairs, each destroyed body taking its joint.
// BM_PhysicsLeaveInBindStep: N bodies (1k to 64k) bound and the world freed before any step, as on
// leaving the room in the step they were bound; BM_PhysicsLeaveAfterStep: the same after one step;
// BM_PhysicsDestroyHalfInBindStep: every other
// instance of N just bound marked destroyed, then the game step.
// Each runs once per size: the world is built outside the timing and freed after it (its instances
// are kept, rooted, for the process).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "BenchPhysics.h"
#include "Files/Physics/Physics_BroadPhase.h"
#include "kit/PhysicsBoxes.h"

namespace PhysicsBinding_bench {

namespace {

constexpr int32_t kRow = 250;
constexpr float kApart = 25.0f;  // pixels: 2.5 m at the worlds' 10 pixels a metre

int32_t s_nextId = 3000001;

// A benchmark's sizes, from 1,000 up to `Largest`, each four times the one before, run once each.
template <int64_t Largest>
void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n = 1000; n <= Largest; n *= 4) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}

// N instances of the box object in rows, not yet bound, in a new falling world.
BenchPhysicsPile* MakeInstances(int32_t n) {
    Bench_LoadBoxGame();
    auto* pile = new BenchPhysicsPile(n, s_nextId);
    s_nextId += n;
    pile->world->SetGravity(0, 10);
    for (int32_t k = 0; k < n; ++k) pile->Add(k, 0, 100 + kApart * float(k % kRow), 100 + kApart * float(k / kRow));
    return pile;
}

void BindAll(BenchPhysicsPile* pile, int32_t n) {
    kit::BindBoxes(pile->world, n, [pile](int32_t k) { return static_cast<CInstance*>(pile->roots[size_t(k)]); }, 0.8f,
                   0.8f, 1);
}

// The world goes (with its bodies); the instances stay rooted, without bodies.
void DropWorld(BenchPhysicsPile* pile) {
    Guard_Destroy(pile->world);
    pile->world = nullptr;
}

// Marks every other instance of the pile destroyed (or, with `destroyed` false, not any more).
void MarkHalfDestroyed(BenchPhysicsPile* pile, int32_t n, bool destroyed) {
    for (int32_t k = 0; k < n; k += 2) {
        auto* i = static_cast<CInstance*>(pile->roots[size_t(k)]);
        if (destroyed)
            i->instFlags |= INSTFLAG_DESTROYED;
        else
            i->instFlags &= ~INSTFLAG_DESTROYED;
    }
}

// Times the game step that takes the bodies of every other instance away, and counts what is left
// (bodies, or joints with `joints`); then the world goes.
void StepDestroyingHalf(benchmark::State& state, BenchPhysicsPile* pile, int32_t n, bool joints = false) {
    b2World* w = pile->world->m_pWorld;
    // The joints the step found, and those it left: the destroyed half takes every joint with it.
    if (joints) state.counters["joints"] = double(w->GetJointCount());
    MarkHalfDestroyed(pile, n, true);
    for (auto _ : state) PhysicsWorldUpdate(pile->world, 60, false);
    if (joints)
        state.counters["joints_left"] = double(w->GetJointCount());
    else
        state.counters["bodies"] = double(w->GetBodyCount());
    MarkHalfDestroyed(pile, n, false);
    DropWorld(pile);
}

void BM_PhysicsBindStep(benchmark::State& state) {
    const auto n = int32_t(state.range(0));
    BenchPhysicsPile* pile = MakeInstances(n);
    double bind = 0, step = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        BindAll(pile, n);
        const auto t1 = std::chrono::steady_clock::now();
        PhysicsWorldUpdate(pile->world, 60, false);
        bind = std::chrono::duration<double, std::milli>(t1 - t0).count();
        step = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    }
    state.counters["bind_ms"] = bind;
    state.counters["step_ms"] = step;
    DropWorld(pile);
}
BENCHMARK(BM_PhysicsBindStep)->Apply(Sizes<16000>);

b2World* LibraryWorld(int32_t n) {
    auto* w = new b2World(b2Vec2(0, 10));
    b2PolygonShape box;
    box.SetAsBox(0.8f, 0.8f);
    for (int32_t k = 0; k < n; ++k) {
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.position = b2Vec2(0.1f * (100 + kApart * float(k % kRow)), 0.1f * (100 + kApart * float(k / kRow)));
        w->CreateBody(&bd)->CreateFixture(&box, 1.0f);
    }
    return w;
}

void BM_Box2DBindStep(benchmark::State& state) {
    const auto n = int32_t(state.range(0));
    b2World* w = nullptr;
    for (auto _ : state) {
        w = LibraryWorld(n);
        w->Step(1.0f / 60, 10, 10);
    }
    delete w;
}
BENCHMARK(BM_Box2DBindStep)->Apply(Sizes<16000>);

void BM_PhysicsDestroyHalfStep(benchmark::State& state) {
    const auto n = int32_t(state.range(0));
    BenchPhysicsPile* pile = MakeInstances(n);
    BindAll(pile, n);
    PhysicsWorldUpdate(pile->world, 60, false);
    StepDestroyingHalf(state, pile, n);
}
BENCHMARK(BM_PhysicsDestroyHalfStep)->Apply(Sizes<256000>);

// The same with the bodies joined in pairs by a revolute joint: each destroyed body takes its joint.
void BM_PhysicsDestroyHalfJointedStep(benchmark::State& state) {
    const auto n = int32_t(state.range(0));
    BenchPhysicsPile* pile = MakeInstances(n);
    BindAll(pile, n);
    for (int32_t k = 0; k + 1 < n; k += 2) {
        b2RevoluteJointDef def;
        b2Body* a = static_cast<CInstance*>(pile->roots[size_t(k)])->physicsBody->m_pBody;
        b2Body* b = static_cast<CInstance*>(pile->roots[size_t(k + 1)])->physicsBody->m_pBody;
        def.Initialize(a, b, a->GetPosition());
        Physics_CreateJoint(pile->world, &def, e_revoluteJoint);
    }
    PhysicsWorldUpdate(pile->world, 60, false);
    StepDestroyingHalf(state, pile, n, true);
}
BENCHMARK(BM_PhysicsDestroyHalfJointedStep)->Apply(Sizes<64000>);

// Times the world going with its N bodies, bound in this step or (with `stepped`) a step earlier.
void TimeLeaving(benchmark::State& state, bool stepped) {
    const auto n = int32_t(state.range(0));
    BenchPhysicsPile* pile = MakeInstances(n);
    BindAll(pile, n);
    if (stepped)
        PhysicsWorldUpdate(pile->world, 60, false);
    else
        state.counters["moves"] = double(Physics_MoveCount(pile->world->m_pWorld));
    for (auto _ : state) DropWorld(pile);
}

void BM_PhysicsLeaveInBindStep(benchmark::State& state) { TimeLeaving(state, false); }
BENCHMARK(BM_PhysicsLeaveInBindStep)->Apply(Sizes<64000>);

// The same a step later: the move buffer is empty, the bodies have their contacts.
void BM_PhysicsLeaveAfterStep(benchmark::State& state) { TimeLeaving(state, true); }
BENCHMARK(BM_PhysicsLeaveAfterStep)->Apply(Sizes<64000>);

void BM_PhysicsDestroyHalfInBindStep(benchmark::State& state) {
    const auto n = int32_t(state.range(0));
    BenchPhysicsPile* pile = MakeInstances(n);
    BindAll(pile, n);
    StepDestroyingHalf(state, pile, n);
}
BENCHMARK(BM_PhysicsDestroyHalfInBindStep)->Apply(Sizes<64000>);

void BM_Box2DDestroyHalfStep(benchmark::State& state) {
    const auto n = int32_t(state.range(0));
    b2World* w = LibraryWorld(n);
    w->Step(1.0f / 60, 10, 10);
    std::vector<b2Body*> half;
    int32_t k = 0;
    for (b2Body* b = w->GetBodyList(); b; b = b->GetNext(), ++k)
        if (k % 2 == 0) half.push_back(b);
    for (auto _ : state) {
        for (b2Body* b : half) w->DestroyBody(b);
        w->Step(1.0f / 60, 10, 10);
    }
    state.counters["bodies"] = double(w->GetBodyCount());
    delete w;
}
BENCHMARK(BM_Box2DDestroyHalfStep)->Apply(Sizes<256000>);

}  // namespace

}  // namespace PhysicsBinding_bench
