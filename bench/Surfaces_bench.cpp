// The surface stack on the headless display (llvmpipe): 1,000 set target / draw / reset target a
// frame, each into one of eight 64 x 64 surfaces drawing a 16 x 16 one, flushed and finished on the
// GPU every frame, reported as milliseconds per frame. Wall time: the driver runs threads of its own.
// About 170 ms per frame (1,001 draw calls) on the 8-core build machine under load; the same loop
// without the draws takes about 1.1 ms, so nearly all of it is llvmpipe drawing into a framebuffer
// other than the one it drew into last, 1,000 times.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <stdlib.h>

#include <chrono>

#include "BenchDevice.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "host/Host_Display.h"

namespace Surfaces_bench {

namespace {

constexpr int32_t kSetsPerFrame = 1000;
constexpr int32_t kTargets = 8;

int32_t s_Targets[kTargets];
int32_t s_Source = -1;

bool Ready() {
    static const bool ready = [] {
        return Bench_OpenDevice(1024, 768);
    }();
    return ready;
}

int32_t DrawFrame() {
    Start_Frame();
    GR_Draw_Clear(0xFF000000);
    for (int32_t i = 0; i < kSetsPerFrame; ++i) {
        GR_Surface_PushTarget(0, s_Targets[i % kTargets]);
        GR_Surface_Draw(s_Source, float((i * 7) % 48), float((i * 13) % 48));
        GR_Surface_PopTarget();
    }
    GR_Surface_Draw(s_Targets[0], 0, 0);
    End_Frame(true);
    glFinish();
    return 60;
}

void BM_1000SetDrawResetAFrame(benchmark::State& state) {
    if (!Ready()) {
        state.SkipWithError(Host_Display_LastError());
        return;
    }
    for (int32_t& t : s_Targets) t = GR_Surface_Create(64, 64, -1);
    s_Source = GR_Surface_Create(16, 16, -1);
    Host_Display_SetKeepFrames(false);
    Host_Display_RenderTheScene(DrawFrame);
    const int32_t calls = GR_Batch_DrawCalls;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) Host_Display_RenderTheScene(DrawFrame);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["ms_per_frame"] = elapsed.count() / double(state.iterations());
    state.counters["draw_calls_per_frame"] = double(GR_Batch_DrawCalls - calls) / double(state.iterations());
    GR_Surface_FreeAll();
}
BENCHMARK(BM_1000SetDrawResetAFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace Surfaces_bench
