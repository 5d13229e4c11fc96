// The physics benchmarks' game and worlds: object 0 "box", with collision events (without actions)
// for itself and for object 1 "ground", so a step's contacts are dispatched as in a game.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BenchGame.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Physics/Physics_World.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "kit/PackageWriter.h"

// Loads the game, once per process.
inline void Bench_LoadBoxGame() {
    static const bool s_loaded = [] {
        GC_Init();
        GC_SetGlobalObject(CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false));
        kit::Package p(17);
        // Events without actions: the dispatch still finds and performs them.
        p.objects = {{.name = "box", .events = {{EVENT_COLLISION, 0, -1}, {EVENT_COLLISION, 1, -1}}}, {.name = "ground"}};
        if (!Bench_LoadPackage(p)) abort();
        ObjectLists_Rebuild();
        return true;
    }();
    (void)s_loaded;
}

// A world at 60 steps a second and 10 pixels a metre, and room for `instances` instances of the
// game (ids from `firstId` on), each kept from the collector. Kept for the process, never moved:
// the collector holds the addresses of its roots.
struct BenchPhysicsPile {
    BenchPhysicsPile(int32_t instances, int32_t firstId)
        : world(new PhysicsWorld(60, 0.1f)), roots(size_t(instances)), firstId(firstId) {}
    BenchPhysicsPile(const BenchPhysicsPile&) = delete;
    BenchPhysicsPile& operator=(const BenchPhysicsPile&) = delete;

    // Instance `k` of the pile: an instance of `object` at (x, y), rooted.
    CInstance* Add(int32_t k, int32_t object, float x, float y) {
        auto* i = new CInstance(firstId + k, object, true, x, y);
        roots[size_t(k)] = i;
        GC_AddEngineRoot(&roots[size_t(k)]);
        return i;
    }

    PhysicsWorld* world;
    std::vector<CScriptObject*> roots;
    int32_t firstId;
};
