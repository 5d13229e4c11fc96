// Cost of one with-block over an object type with 10,000 instances: a controller's step event
// runs `with (o_counter) {}` once per frame, so a frame costs one collection of 10,000 instances.
#include <benchmark/benchmark.h>

#include "BenchGame.h"
#include "Files/Object/Object_Event.h"

namespace With_bench {

namespace {

constexpr int kInstances = 10000;
constexpr int kFrames = 20;

bool StartGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100000 + kInstances + 2;
    const int step = p.AddCode("with_step", "push.i 0\npushenv end\nbody:\nend:\npopenv body\nexit.i");
    p.objects = {{.name = "o_counter"}, {.name = "o_ctrl", .events = {{EVENT_STEP, 0, step}}}};
    kit::RoomDef room{.name = "rm_bench", .width = 4000, .height = 4000, .speed = 60};
    for (int i = 0; i < kInstances; ++i)
        room.instances.push_back({.x = (i % 100) * 40, .y = (i / 100) * 40, .object = 0, .id = 100001 + i});
    room.instances.push_back({.x = 0, .y = 0, .object = 1, .id = 100001 + kInstances});
    p.rooms = {room};
    return Bench_StartGame(p);
}

void BM_WithOver10000Instances(benchmark::State& state) {
    static const bool started = StartGame();
    const double frames = Bench_RunFrames(state, started, kFrames);
    // Seconds per frame (one with-block over every counter instance), in the counter's own unit prefix.
    state.counters["frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WithOver10000Instances)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace With_bench
