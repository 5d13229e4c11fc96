// Speed of the time-source pass: 10,000 frame-counted sources under the game root, periods of 1 to
// 60 frames (about 900 firings a frame, each calling a built-in), in one flat list or nested ten
// deep; one iteration is one game frame (update and expiry walk). The time per iteration is the cost
// per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/TimeLine/TimeSource_Main.h"
#include "Platform/RValue.h"

namespace TimeSources_bench {

namespace {

constexpr int32_t kSources = 10000;
int64_t s_Calls = 0;

void Count(RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++s_Calls; }

void Populate(bool nested) {
    TimeSource_DestroyTree(1);
    RValue callback{};
    RValue_SetReal(&callback, Function_Register("bench_count", Count, 0));
    int32_t parents[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int32_t i = 0; i < kSources; ++i) {
        const int32_t level = nested ? i % 10 : 0;
        const int32_t parent = level == 0 ? 1 : parents[level - 1];
        const int32_t id = TimeSource_Create(parent, 1, &callback, nullptr, -1, 1, double(1 + i % 60));
        if (nested) parents[level] = id;
    }
    TimeSource_Start(1);
}

void BM_TimeSourcePass(benchmark::State& state) {
    Populate(state.range(0) != 0);
    s_Calls = 0;
    for (auto _ : state) {
        TimeSource_AddGameTime(16667);
        TimeSource_DispatchExpired();
    }
    state.counters["sources"] = double(TimeSource_Count());
    state.counters["firings/frame"] = double(s_Calls) / double(state.iterations());
    TimeSource_DestroyTree(1);
}
BENCHMARK(BM_TimeSourcePass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Removal of many siblings: N call_later sources that all finish in one walk, then N game-root
// sources destroyed one by one in creation order. One iteration makes and removes them all; the
// time per iteration against N shows whether removal grows with the number of siblings.
void BM_TimeSourceRemoveSiblings(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    RValue callback{};
    RValue_SetReal(&callback, Function_Register("bench_count", Count, 0));
    std::vector<int32_t> ids(size_t(n), 0);
    for (auto _ : state) {
        for (int32_t i = 0; i < n; ++i) CallLater_Create(1, &callback, false, 1);
        TimeSource_DispatchExpired();
        for (int32_t i = 0; i < n; ++i) ids[size_t(i)] = TimeSource_Create(1, 1, &callback, nullptr, 1, 1, 1);
        for (int32_t id : ids) TimeSource_Destroy(id);
    }
    state.counters["left"] = double(TimeSource_Count());
}
BENCHMARK(BM_TimeSourceRemoveSiblings)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

}  // namespace TimeSources_bench
