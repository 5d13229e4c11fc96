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

#include "BenchGame.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "kit/PackageWriter.h"

namespace PhysicsContacts_bench {

namespace {

constexpr int32_t kStack = 20;

struct Pile {
    PhysicsWorld* world;
    std::vector<CScriptObject*> roots;
};

void LoadGame() {
    static const bool s_loaded = [] {
        GC_Init();
        GC_SetGlobalObject(CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false));
        kit::Package p(17);
        p.objects = {{.name = "box", .events = {{EVENT_COLLISION, 0, -1}, {EVENT_COLLISION, 1, -1}}}, {.name = "ground"}};
        if (!Bench_LoadPackage(p)) abort();
        ObjectLists_Rebuild();
        return true;
    }();
    (void)s_loaded;
}

// `boxes` boxes in stacks of 20, the stacks 2 m apart, resting on one ground; instance ids from
// `firstId` on. Built once per size and kept.
Pile& PileOf(int32_t boxes) {
    static std::map<int32_t, Pile*> s_piles;
    static int32_t s_nextId = 100001;
    Pile*& pile = s_piles[boxes];
    if (pile) return *pile;
    LoadGame();
    pile = new Pile{new PhysicsWorld(60, 0.1f), {}};
    pile->world->SetGravity(0, 10);
    pile->world->m_pWorld->SetAllowSleeping(false);
    pile->roots.resize(size_t(boxes) + 1);
    const int32_t firstId = s_nextId;
    s_nextId += boxes + 1;
    auto add = [&](int32_t k, int32_t object, float x, float y) {
        auto* i = new CInstance(firstId + k, object, true, x, y);
        pile->roots[size_t(k)] = i;
        GC_AddEngineRoot(&pile->roots[size_t(k)]);
        return i;
    };
    const int32_t stacks = (boxes + kStack - 1) / kStack;
    constexpr float kGroundTop = 1000;
    PhysicsFixture* ground = PhysicsFixture::Create();
    ground->SetBoxShape(float(stacks) * 2.0f / 2 + 5, 1.0f);
    pile->world->BindFixture(ground, add(boxes, 1, 100 + float(stacks) * 10, kGroundTop + 10), false, 0, 0);
    PhysicsFixture::Delete(ground->id);
    PhysicsFixture* box = PhysicsFixture::Create();
    box->SetBoxShape(0.8f, 0.8f);
    box->def.density = 1;
    for (int32_t k = 0; k < boxes; ++k)
        pile->world->BindFixture(box, add(k, 0, 100 + 20.0f * float(k / kStack), kGroundTop - 8 - 16.0f * float(k % kStack)),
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
    Pile& pile = PileOf(int32_t(state.range(0)));
    for (auto _ : state) PhysicsWorldUpdate(pile.world, 60, false);
    state.counters["touching"] = Touching(pile.world);
}
BENCHMARK(BM_ContactPileStep)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_ContactPush(benchmark::State& state) {
    Pile& pile = PileOf(int32_t(state.range(0)));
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
