// Speed of a physics room's game step: 500 dynamic 16 x 16 boxes dropped in a 25 x 20 grid onto a
// static ground, their object type with collision events for itself and the ground, so every
// resting contact raises its events each step. The pile is let fall and settle for 300 steps before
// the timing: a step is the library's step, the write-back of 500 bodies and the collision events.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchGame.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "kit/PackageWriter.h"

namespace Physics_bench {

namespace {

constexpr int32_t kBoxes = 500;

struct Pile {
    PhysicsWorld* world;
    std::vector<CScriptObject*> roots;
};

Pile& Build() {
    static Pile* s_pile = [] {
        GC_Init();
        GC_SetGlobalObject(CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false));
        kit::Package p(17);
        // Events without actions: the dispatch still finds and performs them.
        p.objects = {{.name = "box", .events = {{EVENT_COLLISION, 0, -1}, {EVENT_COLLISION, 1, -1}}}, {.name = "ground"}};
        if (!Bench_LoadPackage(p)) abort();
        ObjectLists_Rebuild();
        auto* pile = new Pile{new PhysicsWorld(60, 0.1f), {}};
        pile->roots.resize(kBoxes + 1);
        auto add = [&](int32_t k, int32_t object, float x, float y) {
            auto* i = new CInstance(100001 + k, object, true, x, y);
            pile->roots[size_t(k)] = i;
            GC_AddEngineRoot(&pile->roots[size_t(k)]);
            return i;
        };
        PhysicsFixture* ground = PhysicsFixture::Create();
        ground->SetBoxShape(40.0f, 1.0f);
        pile->world->BindFixture(ground, add(kBoxes, 1, 400, 600), false, 0, 0);
        PhysicsFixture* box = PhysicsFixture::Create();
        box->SetBoxShape(0.8f, 0.8f);
        box->def.density = 1;
        for (int32_t k = 0; k < kBoxes; ++k)
            pile->world->BindFixture(box, add(k, 0, 200 + 17.0f * float(k % 25), 100 + 17.0f * float(k / 25)), false, 0, 0);
        for (int32_t step = 0; step < 300; ++step) PhysicsWorldUpdate(pile->world, 60, false);
        return pile;
    }();
    return *s_pile;
}

void BM_PhysicsStep(benchmark::State& state) {
    Pile& pile = Build();
    for (auto _ : state) PhysicsWorldUpdate(pile.world, 60, false);
    state.counters["contacts"] = double(pile.world->m_pWorld->GetContactCount());
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Physics_bench
