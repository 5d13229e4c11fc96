// Tearing down many instances: destroying every instance of an object type in one step
// (instance_destroy of the type, then the frame that frees them), and leaving a room that holds them
// (room_goto, then the frame that switches). Both must cost time in proportion to the instances.
// The instances are made with the timer paused: making them is not what is measured (and the id
// map's fixed bucket count makes it grow faster than the count). The argument is the instance count.
#include <benchmark/benchmark.h>

#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Platform/Instance.h"
#include "Platform/RValue.h"

namespace InstanceTeardown_bench {

namespace {

// Two empty rooms and one object type without events. GCC's flow analysis loses track of the
// package's options here, as in Bench_StartCrowd, and warns that their destructor may read
// uninitialised memory; they are default-constructed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool StartGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options.emplace();
    p.objects = {{.name = "o_thing"}};
    p.rooms = {{.name = "r_one", .width = 1000, .height = 1000}, {.name = "r_two", .width = 1000, .height = 1000}};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100000;
    return Bench_StartGame(p);
}
#pragma GCC diagnostic pop

bool Started() {
    static const bool started = StartGame();
    return started;
}

// Calls a built-in with real arguments; the result is dropped.
void CallBuiltin(const char* name, std::initializer_list<double> values) {
    RValue args[4]{};
    int32_t n = 0;
    for (double v : values) RValue_SetReal(&args[n++], v);
    RValue result{};
    RValue_SetReal(&result, 0);
    Bench_Routine(name)(&result, nullptr, nullptr, n, args);
    RValue_Free(&result);
}

void MakeInstances(int32_t count) {
    for (int32_t i = 0; i < count; ++i) CallBuiltin("instance_create_depth", {double(i % 1000), double(i / 1000), 0, 0});
}

void BM_DestroyAll(benchmark::State& state) {
    if (!Started()) {
        state.SkipWithError("the benchmark game did not start");
        return;
    }
    g_FramePacing = 0;
    const int32_t count = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstances(count);
        state.ResumeTiming();
        CallBuiltin("instance_destroy", {0});
        Run_Frame();
    }
    state.counters["left"] = double(Instance_RegisteredCount());
    state.SetComplexityN(count);
}
BENCHMARK(BM_DestroyAll)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();

void BM_LeaveRoom(benchmark::State& state) {
    if (!Started()) {
        state.SkipWithError("the benchmark game did not start");
        return;
    }
    g_FramePacing = 0;
    const int32_t count = int32_t(state.range(0));
    int32_t next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstances(count);
        state.ResumeTiming();
        CallBuiltin("room_goto", {double(next)});
        Run_Frame();
        next = 1 - next;
    }
    state.counters["left"] = double(Instance_RegisteredCount());
    state.SetComplexityN(count);
}
BENCHMARK(BM_LeaveRoom)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();

}  // namespace

}  // namespace InstanceTeardown_bench
