// Speed of the rollback state of one frame: 1,000 managed instances of 20 members each (numbers,
// strings, a small array and a struct), written, read back over themselves, and two states compared
// by the diff report. Bytes per second count the state's size.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Room/Room_Class.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"

namespace Rollback_bench {

namespace {

constexpr int32_t kInstances = 1000;
// A member's kind is m % 5, so 20 members give each instance four of each kind, and the world
// holds 1000 x 20 = 20,000 members.
constexpr int32_t kMembers = 20;

struct World {
    CRoom room;
    std::vector<CScriptObject*> roots;
};

// The world is built by the first caller and kept for the life of the process, so the benchmarks
// of this file share the same instances. GC_Init has to come before the first object is made.
World& Build() {
    static World* s_world = [] {
        GC_Init();
        GC_SetGlobalObject(CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false));
        auto* w = new World();
        // Sized once, before the loop takes element addresses for GC_AddEngineRoot. Growing the
        // vector later would move its elements and leave the registered roots pointing at freed
        // memory.
        w->roots.resize(kInstances);
        std::vector<int32_t> ids;
        for (int32_t m = 0; m < kMembers; ++m) ids.push_back(Variable_GetOrAddID(("member" + std::to_string(m)).c_str()));
        for (int32_t k = 0; k < kInstances; ++k) {
            auto* in = new CInstance(100001 + k, -1, false, float(k), float(k % 7));
            in->instFlags |= INSTFLAG_MANAGED;
            w->roots[size_t(k)] = in;
            GC_AddEngineRoot(&w->roots[size_t(k)]);
            w->room.InsertActiveByDepth(in);
            Instance_Register(in);
            for (int32_t m = 0; m < kMembers; ++m) {
                RValue* v = in->FindOrAllocMember(ids[size_t(m)]);
                // The five kinds repeat along the members: member 7 gives 7 % 5 = 2 and gets an
                // array, member 19 gives 4 and gets an int32.
                switch (m % 5) {
                case 0: RValue_SetReal(v, k * 0.5 + m); break;
                case 1: RValue_SetString(v, "player name"); break;
                case 2: {
                    CScriptArray* a = RValue_NewArray(v);
                    a->Resize(4);
                    for (int32_t e = 0; e < 4; ++e) RValue_SetReal(&a->elements[e], e);
                    break;
                }
                case 3: {
                    RValue_NewStruct(v);
                    // The struct reuses the id of member0 for its one member, so no further name
                    // has to be registered.
                    v->pObj->FindOrAllocMember(ids[0])->val = 1;
                    break;
                }
                default: RValue_SetInt32(v, k); break;
                }
            }
        }
        return w;
    }();
    return *s_world;
}

// What earlier loads and reports left behind goes between timed runs.
void CollectEvery(benchmark::State& state, int64_t* count) {
    // The count rises before the test, so calls 16, 32, 48 and so on collect and the others return
    // at once. The collection runs with the timer paused.
    if (++*count % 16) return;
    state.PauseTiming();
    GC_Collect(4);
    state.ResumeTiming();
}

// Owns the two buffers that Rollback_WriteFrameState hands out and frees both when it goes out of
// scope. It must not be copied, since both copies would free the same pointers.
struct State {
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t* ids = nullptr;
    int32_t idBytes = 0;
    ~State() {
        Rollback_FreeBuffer(bytes);
        Rollback_FreeBuffer(ids);
    }
};

void BM_RollbackSave(benchmark::State& state) {
    World& w = Build();
    CurrentRoom = &w.room;
    int64_t bytes = 0, runs = 0;
    for (auto _ : state) {
        // Declared inside the loop, so freeing both buffers is part of each timed pass.
        State s;
        Rollback_WriteFrameState(1, &s.bytes, &s.length, &s.ids, &s.idBytes);
        bytes += s.length;
        CollectEvery(state, &runs);
    }
    state.SetBytesProcessed(bytes);
    CurrentRoom = nullptr;
}
BENCHMARK(BM_RollbackSave)->Unit(benchmark::kMicrosecond);

void BM_RollbackSaveAndLoad(benchmark::State& state) {
    World& w = Build();
    CurrentRoom = &w.room;
    int64_t bytes = 0, runs = 0;
    for (auto _ : state) {
        State s;
        Rollback_WriteFrameState(1, &s.bytes, &s.length, &s.ids, &s.idBytes);
        if (!Rollback_ReadFrameState(s.bytes, s.length, s.ids, s.idBytes)) state.SkipWithError("load failed");
        // The length is added once per pass although the state is both written and read, so the
        // rate is that of whole round trips.
        bytes += s.length;
        CollectEvery(state, &runs);
    }
    state.SetBytesProcessed(bytes);
    CurrentRoom = nullptr;
}
BENCHMARK(BM_RollbackSaveAndLoad)->Unit(benchmark::kMicrosecond);

void BM_RollbackDiff(benchmark::State& state) {
    World& w = Build();
    CurrentRoom = &w.room;
    State a, b;
    // Both states are written before the loop from an unchanged world, with only the first
    // argument different, so the timed part is the comparison alone.
    Rollback_WriteFrameState(1, &a.bytes, &a.length, &a.ids, &a.idBytes);
    Rollback_WriteFrameState(2, &b.bytes, &b.length, &b.ids, &b.idBytes);
    int64_t bytes = 0, runs = 0;
    for (auto _ : state) {
        // A new set for each pass, so entries noted in one comparison cannot carry over into the
        // next.
        std::unordered_set<const void*> visited;
        Rollback_DiffStates(&visited, a.bytes, a.length, b.bytes, b.length);
        bytes += a.length + b.length;
        CollectEvery(state, &runs);
    }
    state.SetBytesProcessed(bytes);
    CurrentRoom = nullptr;
}
BENCHMARK(BM_RollbackDiff)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Rollback_bench
