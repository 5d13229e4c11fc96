// Time line edits through their built-in: 10,000 timeline_moment_add_script calls building one time
// line, with steps rising (each moment goes last), falling (each goes first, moving the others) and
// repeated (each call replaces the script of a moment among 10,000), and the step pass's look-ups
// of a 10,000-moment time line. Counter: calls/s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Vantle.h"
#include "kit/PackageWriter.h"
#include "kit/TimeLineWriter.h"

namespace TimeLines_bench {

namespace {

constexpr int32_t kMoments = 10000;

bool LoadPackage() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    kit::AddTimeLines(p, {{.name = "tl_bench"}});
    return Bench_LoadPackage(p);
}

// Step of call i: rising, falling or one of the moments already there.
enum class Order { kRising, kFalling, kRepeated };

void AddScripts(benchmark::State& state, Order order) {
    static const bool loaded = LoadPackage();
    BuiltinRoutine add = loaded ? Bench_Routine("timeline_moment_add_script") : nullptr;
    CTimeLine* timeLine = TimeLine_Get(0);
    if (!add || !timeLine) {
        state.SkipWithError("the package did not load");
        return;
    }
    RValue args[3];
    for (RValue& a : args) RValue_SetReal(&a, 0);
    RValue_SetReal(&args[2], 100000);
    RValue result = {{0}, 0, KIND_UNDEFINED};
    for (auto _ : state) {
        state.PauseTiming();
        timeLine->Clear();
        if (order == Order::kRepeated)
            for (int32_t i = 0; i < kMoments; ++i) timeLine->AddMoment(i, 100000);
        state.ResumeTiming();
        for (int32_t i = 0; i < kMoments; ++i) {
            const int32_t step = order == Order::kFalling ? kMoments - i : order == Order::kRising ? i : (i * 7919) % kMoments;
            args[1].val = double(step);
            add(&result, nullptr, nullptr, 3, args);
        }
    }
    if (timeLine->GetCount() != kMoments) state.SkipWithError("the time line lost moments");
    state.counters["calls/s"] =
        benchmark::Counter(double(state.iterations()) * kMoments, benchmark::Counter::kIsRate);
}

void BM_MomentAddScriptRising10000(benchmark::State& state) { AddScripts(state, Order::kRising); }
void BM_MomentAddScriptFalling10000(benchmark::State& state) { AddScripts(state, Order::kFalling); }
void BM_MomentAddScriptReplacing10000(benchmark::State& state) { AddScripts(state, Order::kRepeated); }

// What the step pass asks of a long time line: the first moment at or after a position and the last
// at or before it, at positions spread over the moments.
void BM_FindMomentsOf10000(benchmark::State& state) {
    CTimeLine t;
    for (int32_t i = 0; i < kMoments; ++i) t.AddMoment(i * 3, 100000);
    int64_t calls = 0;
    double position = 0.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.FindFirstAtOrAfter(position));
        benchmark::DoNotOptimize(t.FindLastAtOrBefore(position));
        position = position > kMoments * 3 ? 0.5 : position + 7.25;
        calls += 2;
    }
    state.counters["calls/s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MomentAddScriptRising10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MomentAddScriptFalling10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MomentAddScriptReplacing10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindMomentsOf10000);

}  // namespace

}  // namespace TimeLines_bench
