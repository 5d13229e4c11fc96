// Frames per second of an empty frame on the headless display at 1024x768: the display tick binds
// the display framebuffer, the scene opens, the display is cleared, the scene closes and the frame
// is presented; once as the run-time presents normally, once keeping every frame (--screenshot).
// Wall time: the GL driver renders on threads of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "BenchDevice.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "host/Host_Display.h"

namespace Graphics_bench {

namespace {

bool Ready() {
    static const bool ready = [] {
        return Bench_OpenDevice(1024, 768);
    }();
    return ready;
}

int32_t EmptyFrame() {
    Start_Frame();
    GR_Draw_Clear(0xFF000000);
    End_Frame(true);
    return 60;
}

void EmptyFrames(benchmark::State& state, bool keep) {
    if (!Ready()) {
        state.SkipWithError(Host_Display_LastError());
        return;
    }
    Host_Display_SetKeepFrames(keep);
    for (auto _ : state) Host_Display_RenderTheScene(EmptyFrame);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["present_us"] = double(Host_Display_LastPresentMicros());
}

void BM_EmptyFrame1024x768(benchmark::State& state) { EmptyFrames(state, false); }
void BM_EmptyFrame1024x768KeepingTheFrame(benchmark::State& state) { EmptyFrames(state, true); }

BENCHMARK(BM_EmptyFrame1024x768)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EmptyFrame1024x768KeepingTheFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

}  // namespace Graphics_bench
