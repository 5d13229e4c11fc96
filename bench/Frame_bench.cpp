// Frames per second of the headless frame loop: a room of 10,000 instances whose object has a step
// event (a counter increment), 1,000 frames per iteration, without waiting for the frame budget.
#include <benchmark/benchmark.h>

#include "BenchGame.h"
#include "Files/Object/Object_Event.h"

namespace Frame_bench {

namespace {

constexpr int kInstances = 10000;
constexpr int kFrames = 1000;

bool StartGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100000 + kInstances + 1;
    const int create = p.AddCode("create", "push.d 0\nconv.d.v\npop.v.v self.ticks\nexit.i");
    const int step = p.AddCode("step", "push.v self.ticks\npush.d 1\nadd.d.v\npop.v.v self.ticks\nexit.i");
    p.objects = {{.name = "o_counter", .events = {{EVENT_CREATE, 0, create}, {EVENT_STEP, 0, step}}}};
    kit::RoomDef room{.name = "rm_bench", .width = 4000, .height = 4000, .speed = 60};
    for (int i = 0; i < kInstances; ++i)
        room.instances.push_back({.x = (i % 100) * 40, .y = (i / 100) * 40, .object = 0, .id = 100001 + i});
    p.rooms = {room};
    return Bench_StartGame(p);
}

void BM_Frames10000Instances(benchmark::State& state) {
    static const bool started = StartGame();
    const double frames = Bench_RunFrames(state, started, kFrames);
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Seconds per frame, shown in the counter's own unit prefix (u for microseconds).
    state.counters["frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Frames10000Instances)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace Frame_bench
