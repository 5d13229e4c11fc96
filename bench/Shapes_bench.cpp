// Rectangles drawn from bytecode: a controller's step event calls draw_rectangle 10,000 times a frame
// (filled, 8 x 8, marching across the display), on the headless display at 1024x768. Each iteration
// runs whole game frames; the counter calls/s is the figure to read. Wall time: the GL driver renders
// on threads of its own. A filled rectangle is a triangle fan, and a fan never shares a batch, so
// every call is a GL draw of its own: on Mesa's software rasteriser the driver and the kernel under
// it take most of the time (the interpreter and the built-ins about an eighth of the samples), about
// 265,000 calls a second, 38 ms a frame of 10,000.
#include <benchmark/benchmark.h>

#include "BenchDevice.h"
#include "BenchGame.h"

namespace Shapes_bench {

namespace {

constexpr int kCalls = 10000;
constexpr int kFrames = 5;

// for (i = 0; i < 10000; i++) draw_rectangle(x, y, x + 8, y + 8, false), x and y walking the display.
const char* const kStep = R"(push.d 0
conv.d.v
pop.v.v global.i
loop:
push.d 0
conv.d.v
push.v global.i
push.d 97
mod.d.v
push.d 8
mul.d.v
push.d 8
add.d.v
push.v global.i
push.d 127
mod.d.v
push.d 8
mul.d.v
push.d 8
add.d.v
push.v global.i
push.d 97
mod.d.v
push.d 8
mul.d.v
push.v global.i
push.d 127
mod.d.v
push.d 8
mul.d.v
call.i draw_rectangle, 5
popz.v
push.v global.i
push.d 1
add.d.v
pop.v.v global.i
push.v global.i
push.d 10000
cmp.d.v lt
bt loop
exit.i)";

bool StartGame() {
    if (!Bench_OpenDevice(1024, 768)) return false;
    kit::Package p = kit::SingleRoomGame("exit.i", kStep);
    return Bench_StartGame(p);
}

void BM_DrawRectangleFromBytecode(benchmark::State& state) {
    static const bool started = StartGame();
    const double frames = Bench_RunFrames(state, started, kFrames);
    state.counters["calls/s"] = benchmark::Counter(double(kCalls) * frames, benchmark::Counter::kIsRate);
    state.counters["frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrawRectangleFromBytecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

}  // namespace Shapes_bench
