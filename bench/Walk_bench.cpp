// Speed of walking a running room's active list by position, as with-blocks and the instance
// built-ins do: one walk over n instances should cost n link steps, not n² / 2.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Function/Function_Instance_Walk.h"
#include "Files/Room/Room_Class.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"

namespace Walk_bench {

namespace {

constexpr int32_t kMostInstances = 32768;

struct Walked {
    CRoom room;
    std::vector<CScriptObject*> roots;
};

// A room of kMostInstances instances without an object type; the benchmarks walk the first n.
Walked& Build() {
    static Walked* s_walked = [] {
        GC_Init();
        GC_SetGlobalObject(CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false));
        auto* w = new Walked();
        w->roots.resize(kMostInstances);
        for (int32_t k = 0; k < kMostInstances; ++k) {
            auto* i = new CInstance(100001 + k, -1, false, float(k), 0);
            w->roots[size_t(k)] = i;
            GC_AddEngineRoot(&w->roots[size_t(k)]);
            w->room.InsertActiveByDepth(i);
        }
        return w;
    }();
    return *s_walked;
}

// Positions 0 .. n-1 looked up one after another.
void BM_LiveAtWalk(benchmark::State& state) {
    Walked& w = Build();
    CurrentRoom = &w.room;
    const int32_t n = int32_t(state.range(0));
    int64_t seen = 0;
    for (auto _ : state) {
        for (int32_t p = 0; p < n; ++p) seen += Instance_LiveAt(p) != nullptr;
        benchmark::DoNotOptimize(seen);
    }
    CurrentRoom = nullptr;
    state.SetComplexityN(n);
}
BENCHMARK(BM_LiveAtWalk)->RangeMultiplier(4)->Range(512, kMostInstances)->Complexity();

// The built-ins' walk over every instance of the room.
void BM_TargetWalk(benchmark::State& state) {
    Walked& w = Build();
    CurrentRoom = &w.room;
    int64_t seen = 0;
    for (auto _ : state) {
        Instance_ForEachOfTarget(-3, nullptr, nullptr, [&](CInstance*) { return ++seen, true; });
        benchmark::DoNotOptimize(seen);
    }
    CurrentRoom = nullptr;
    state.counters["instances"] = kMostInstances;
}
BENCHMARK(BM_TargetWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace Walk_bench
