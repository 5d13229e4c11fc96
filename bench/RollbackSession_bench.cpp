// Cost of a two-player sync test: a room of 200 managed instances (each moves and keeps an array)
// run without a session, then with a sync test that saves every frame twice, loads it once and
// re-simulates it; and the checksum of the saved-frame ring over a 1 MB state.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Multiplayer/Lib/Rollback_Session.h"
#include "Files/Multiplayer/Rollback_Manager.h"
#include "Files/Object/Object_Event.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/OutputChannel.h"

namespace RollbackSession_bench {

namespace {

constexpr int kInstances = 200;
constexpr int kFrames = 200;

bool StartGame() {
    // x and the rollback variables are built-in variables, registered as the runner's start does.
    BuiltinVariable_Init();
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100000 + kInstances + 1;
    const int create = p.AddCode("create",
                                 "push.d 0\nconv.d.v\npop.v.v self.ticks\n"
                                 "push.d 3\nconv.d.v\npush.d 4\nconv.d.v\ncall.i array_create, 2\npop.v.v self.bag\n"
                                 "exit.i");
    const int step = p.AddCode("step",
                               "push.v self.ticks\npush.d 1\nadd.d.v\npop.v.v self.ticks\n"
                               "push.v self.x\npush.d 1\nadd.d.v\npop.v.v self.x\nexit.i");
    p.objects = {{.name = "o_ball", .managed = true, .events = {{EVENT_CREATE, 0, create}, {EVENT_STEP, 0, step}}}};
    kit::RoomDef room{.name = "rm_bench", .width = 2000, .height = 2000, .speed = 60, .flags = kit::kRoomLayered};
    std::vector<int32_t> ids;
    for (int i = 0; i < kInstances; ++i) {
        room.instances.push_back({.x = (i % 20) * 40, .y = (i / 20) * 40, .object = 0, .id = 100001 + i});
        ids.push_back(100001 + i);
    }
    room.layers = {{.name = "Instances", .id = 1, .kind = 2, .depth = 0, .instances = ids}};
    p.rooms = {room};
    return Bench_StartGame(p);
}

bool Started() {
    static const bool started = StartGame();
    return started;
}

void SetCounters(benchmark::State& state, double frames) {
    state.counters["frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Frames200ManagedWithoutSession(benchmark::State& state) {
    const double frames = Bench_RunFrames(state, Started(), kFrames);
    SetCounters(state, frames);
}
BENCHMARK(BM_Frames200ManagedWithoutSession)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Frames200ManagedTwoPlayerSyncTest(benchmark::State& state) {
    const bool started = Started();
    if (started && !g_RollbackSession) {
        // rollback_create_game(2) as the game would call it, from no instance.
        BuiltinRoutine routine = nullptr;
        BuiltinFunction* entry = nullptr;
        int32_t argc = 0;
        if (!Function_GetInfo(Function_Find("rollback_create_game"), &entry, &routine, &argc) || !routine) {
            state.SkipWithError("rollback_create_game is not registered");
            return;
        }
        RValue result{}, args[1]{};
        RValue_SetReal(&args[0], 2);
        routine(&result, nullptr, nullptr, 1, args);
    }
    const double frames = Bench_RunFrames(state, started, kFrames);
    SetCounters(state, frames);
}
BENCHMARK(BM_Frames200ManagedTwoPlayerSyncTest)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Checksum1MB(benchmark::State& state) {
    std::vector<uint8_t> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(Rollback_Checksum(bytes.data(), int32_t(bytes.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Checksum1MB);

}  // namespace

}  // namespace RollbackSession_bench
