// Making and tearing down many instances: creating them (instance_create_depth), destroying every
// instance of an object type in one step (instance_destroy of the type, then the frame that frees
// them), leaving a room that holds them (room_goto, then the frame that switches) and ending the game
// with them (game_restart, then the frame that ends the game and starts it again in an empty room).
// All must cost time in proportion to the instances. The instances are made with the timer paused
// where making them is not what is measured. The "Depths" variants give the instances many depths,
// so that the room's list (sorted by depth) walks them in another order than they were made in.
// The argument is the instance count.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_Builtin.h"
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
    BuiltinVariable_Init();  // depth is a built-in variable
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

// Every benchmark starts here: false (the benchmark skipped) when the game did not start.
bool Ready(benchmark::State& state) {
    if (!Started()) {
        state.SkipWithError("the benchmark game did not start");
        return false;
    }
    g_FramePacing = 0;
    return true;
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

// All at depth 0 (the room's list keeps them in the order they were made), or at a spread of
// depths that the list's order scatters.
void MakeInstances(int32_t count, bool spreadDepths = false) {
    for (int32_t i = 0; i < count; ++i) {
        const double depth = spreadDepths ? double((int64_t(i) * 7919) % 1000) : 0.0;
        CallBuiltin("instance_create_depth", {double(i % 1000), double(i / 1000), depth, 0});
    }
}

void Finish(benchmark::State& state, int32_t count) {
    state.counters["left"] = double(Instance_RegisteredCount());
    state.SetComplexityN(count);
}

void BM_Create(benchmark::State& state) {
    if (!Ready(state)) return;
    const int32_t count = int32_t(state.range(0));
    for (auto _ : state) {
        MakeInstances(count);
        state.PauseTiming();
        CallBuiltin("instance_destroy", {0});
        Run_Frame();
        state.ResumeTiming();
    }
    Finish(state, count);
}
BENCHMARK(BM_Create)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();

void DestroyAll(benchmark::State& state, bool spreadDepths) {
    if (!Ready(state)) return;
    const int32_t count = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstances(count, spreadDepths);
        state.ResumeTiming();
        CallBuiltin("instance_destroy", {0});
        Run_Frame();
    }
    Finish(state, count);
}
void BM_DestroyAll(benchmark::State& state) { DestroyAll(state, false); }
void BM_DestroyAllDepths(benchmark::State& state) { DestroyAll(state, true); }
BENCHMARK(BM_DestroyAll)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();
BENCHMARK(BM_DestroyAllDepths)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();

void LeaveRoom(benchmark::State& state, bool spreadDepths) {
    if (!Ready(state)) return;
    const int32_t count = int32_t(state.range(0));
    int32_t next = 1 - CurrentRoomIndex;
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstances(count, spreadDepths);
        state.ResumeTiming();
        CallBuiltin("room_goto", {double(next)});
        Run_Frame();
        next = 1 - next;
    }
    Finish(state, count);
}
void BM_LeaveRoom(benchmark::State& state) { LeaveRoom(state, false); }
void BM_LeaveRoomDepths(benchmark::State& state) { LeaveRoom(state, true); }
BENCHMARK(BM_LeaveRoom)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();
BENCHMARK(BM_LeaveRoomDepths)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();

// Ending the game: the room-end and game-end events, the room's teardown and the collection that
// frees the instances, then the start of the first (empty) room again.
void BM_EndGame(benchmark::State& state) {
    if (!Ready(state)) return;
    const int32_t count = int32_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstances(count);
        state.ResumeTiming();
        CallBuiltin("game_restart", {});
        Run_Frame();
    }
    Finish(state, count);
}
BENCHMARK(BM_EndGame)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();

// Every instance takes a depth of its own in one step (`depth = -y`, as games sort what they draw):
// each leaves the dynamic layer of depth 0 for a new dynamic layer of its depth, which the room's
// layers place by depth. Rising: each depth lies past every one before it (its layer goes last);
// falling: before every one (first). Made at depth 0 and destroyed with the timer paused; timed: the
// depth stores and the frame that applies them.

// Stores `depth` through the built-in variable's setter, as a script's store does.
void SetDepth(CInstance* instance, double depth) {
    static const BuiltinVariable* const variable = BuiltinVariable_Get(BuiltinVariable_Find("depth"));
    RValue value{};
    RValue_SetReal(&value, depth);
    variable->setter(instance, 0, &value);
}

void OwnDepths(benchmark::State& state, double direction) {
    if (!Ready(state)) return;
    const int32_t count = int32_t(state.range(0));
    std::vector<CInstance*> made;
    for (auto _ : state) {
        state.PauseTiming();
        MakeInstances(count);
        made.clear();
        for (int32_t k = 0; k < Instance_RegisteredCount(); ++k)
            if (CInstance* i = Instance_RegisteredAt(k)) made.push_back(i);
        state.ResumeTiming();
        for (size_t k = 0; k < made.size(); ++k) SetDepth(made[k], direction * double(k + 1));
        Run_Frame();
        state.PauseTiming();
        state.counters["layers"] = double(CurrentRoom ? CurrentRoom->layers.count : 0);
        CallBuiltin("instance_destroy", {0});
        Run_Frame();
        state.ResumeTiming();
    }
    Finish(state, count);
}
void BM_OwnDepthsRising(benchmark::State& state) { OwnDepths(state, 1); }
void BM_OwnDepthsFalling(benchmark::State& state) { OwnDepths(state, -1); }
BENCHMARK(BM_OwnDepthsRising)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();
BENCHMARK(BM_OwnDepthsFalling)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond)->Iterations(2)->Complexity();

// The id map alone: registering, finding and removing `count` ids one apart (spread over every chain
// of the map) or 512 apart (all in one chain, as ids of a long-running game can fall). One
// instance stands for every id in turn; both rows should cost about the same.
void IdMap(benchmark::State& state, int32_t stride) {
    if (!Ready(state)) return;
    const int32_t count = int32_t(state.range(0));
    CallBuiltin("instance_create_depth", {0, 0, 0, 0});
    CInstance* stand = Instance_RegisteredAt(Instance_RegisteredCount() - 1);
    if (!stand) {
        state.SkipWithError("no instance to stand for the ids");
        return;
    }
    const int32_t own = stand->id;
    Instance_Unregister(stand);
    int64_t found = 0;
    for (auto _ : state) {
        for (int32_t k = 0; k < count; ++k) {
            stand->id = 1000000 + stride * k;
            Instance_Register(stand);
        }
        for (int32_t k = 0; k < count; ++k) found += Instance_Find(1000000 + stride * k) == stand;
        for (int32_t k = count - 1; k >= 0; --k) {
            stand->id = 1000000 + stride * k;
            Instance_Unregister(stand);
        }
    }
    stand->id = own;
    Instance_Register(stand);
    CallBuiltin("instance_destroy", {0});
    Run_Frame();
    state.counters["found"] = double(found) / double(state.iterations());
    state.SetComplexityN(count);
}
void BM_IdMapSpread(benchmark::State& state) { IdMap(state, 1); }
void BM_IdMapOneChain(benchmark::State& state) { IdMap(state, 512); }
BENCHMARK(BM_IdMapSpread)->Arg(4000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_IdMapOneChain)->Arg(4000)->Arg(64000)->Arg(256000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

}  // namespace InstanceTeardown_bench
