// Speed of the collision pass: 10,000 instances of two object types that collide with each other,
// all moving every frame in a 4,000 × 4,000 room, then one pass (dirty boxes, broad phase, pairs).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "BenchGame.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "kit/PackageWriter.h"
#include "kit/SpriteWriter.h"

namespace Collision_bench {

namespace {

constexpr int32_t kInstances = 10000;
constexpr float kRoom = 4000;

struct World {
    std::vector<CInstance*> instances;
    std::vector<CScriptObject*> roots;
    std::vector<float> vx, vy;
};

World& Build() {
    static World* s_world = [] {
        GC_Init();
        GC_SetGlobalObject(CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false));
        kit::Package p(17);
        // Events without actions: the pass still finds and dispatches every pair.
        p.objects = {{.name = "A", .events = {{EVENT_COLLISION, 1, -1}}}, {.name = "B"}};
        // One 32 x 32 box sprite with its origin in the middle, read from the package.
        kit::AddSprites(p, {{.name = "spr_box", .xOrigin = 16, .yOrigin = 16, .frames = {-1}}});
        if (!Bench_LoadPackage(p)) abort();
        ObjectLists_Rebuild();
        const int32_t sprite = Sprite_Find("spr_box");
        if (sprite < 0) abort();
        auto* w = new World();
        w->roots.resize(kInstances);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(0, kRoom), speed(-3, 3);
        Collision_ResetTree();
        for (int32_t k = 0; k < kInstances; ++k) {
            auto* i = new CInstance(100001 + k, k & 1, true, pos(rng), pos(rng));
            w->roots[size_t(k)] = i;
            GC_AddEngineRoot(&w->roots[size_t(k)]);
            i->SetSprite(sprite);
            Collision_RefreshInstance(i);
            w->instances.push_back(i);
            w->vx.push_back(speed(rng));
            w->vy.push_back(speed(rng));
        }
        return w;
    }();
    return *s_world;
}

void Move(World& w) {
    for (size_t k = 0; k < w.instances.size(); ++k) {
        CInstance* i = w.instances[k];
        float x = i->x + w.vx[k], y = i->y + w.vy[k];
        if (x < 0 || x > kRoom) w.vx[k] = -w.vx[k];
        if (y < 0 || y > kRoom) w.vy[k] = -w.vy[k];
        i->xprevious = i->x;
        i->yprevious = i->y;
        i->SetPosition(x, y);
    }
}

// One frame: every instance moves, then the collision pass runs.
void BM_CollisionPass(benchmark::State& state) {
    World& w = Build();
    int64_t pairs = 0;
    for (auto _ : state) {
        Move(w);
        HandleCollision();
        pairs += Collision_Stats().collisions;
    }
    state.counters["collisions/pass"] = benchmark::Counter(double(pairs) / double(state.iterations()));
    state.counters["instances"] = kInstances;
}
BENCHMARK(BM_CollisionPass)->Unit(benchmark::kMillisecond);

// The moves and the tree updates alone, to read the share of the broad phase and the pairs.
void BM_MoveAndTreeUpdate(benchmark::State& state) {
    World& w = Build();
    for (auto _ : state) {
        Move(w);
        Collision_UpdateDirtyBoxes();
    }
}
BENCHMARK(BM_MoveAndTreeUpdate)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Collision_bench
