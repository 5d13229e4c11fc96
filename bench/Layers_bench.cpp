// Milliseconds per frame of the headless frame loop in a layered room where 10,000 instances set
// depth = -y in their step event. The instances stand on 1,000 rows, so 1,000 distinct depths: each
// frame every instance asks to move to the dynamic layer of its depth, which after the first frame is
// the layer it is already on (row 0 keeps depth 0 and stays on the room's "Instances" layer). 100 frames per iteration, without waiting for the frame budget.
#include <benchmark/benchmark.h>

#include "BenchGame.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Variable/Variable_Builtin.h"

namespace Layers_bench {

namespace {

constexpr int kInstances = 10000;
constexpr int kRows = 1000;
constexpr int kFrames = 100;

bool StartGame() {
    BuiltinVariable_Init();  // y and depth are built-in variables
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100000 + kInstances + 1;
    p.options = kit::OptionsDef{};
    const int step = p.AddCode("vsl_Object_o_row_Step_0", "push.v self.y\nneg.v\npop.v.v self.depth\nexit.i");
    p.objects = {{.name = "o_row", .events = {{EVENT_STEP, 0, step}}}};
    kit::RoomDef room{.name = "rm_bench", .width = 4000, .height = 4000, .speed = 60, .flags = kit::kRoomLayered};
    kit::RoomLayerDef instances{.name = "Instances", .id = 1, .kind = 2, .depth = 0};
    for (int i = 0; i < kInstances; ++i) {
        room.instances.push_back({.x = (i / kRows) * 40, .y = i % kRows, .object = 0, .id = 100001 + i});
        instances.instances.push_back(100001 + i);
    }
    room.layers = {instances};
    p.rooms = {room};
    return Bench_StartGame(p);
}

void BM_DepthFromY10000Instances(benchmark::State& state) {
    static const bool started = StartGame();
    if (!started) {
        state.SkipWithError("the benchmark game did not start");
        return;
    }
    g_FramePacing = 0;
    Run_Frame();  // the first frame moves every instance off "Instances" onto the dynamic layers
    // Row 0 keeps depth 0 and stays on "Instances"; every other row has a dynamic layer of its own.
    int occupied = 0;
    for (CLayer* layer = CurrentRoom ? CurrentRoom->layers.first : nullptr; layer; layer = layer->next)
        occupied += layer->elementCount > 0;
    if (occupied != kRows) {
        state.SkipWithError("the instances did not spread over one layer per depth");
        return;
    }
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f) Run_Frame();
    const double frames = double(kFrames) * double(state.iterations());
    // Seconds per frame, shown in the counter's own unit prefix (m for milliseconds).
    state.counters["frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DepthFromY10000Instances)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

}  // namespace Layers_bench
