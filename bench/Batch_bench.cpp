// Throughput of the vertex batch through the default programs on the headless display (llvmpipe):
// 100,000 white-textured quads a frame, written as triangle strips (joined into long strips with
// degenerate fillers) and as triangle lists, flushed and finished on the GPU every frame. Reports
// quads per second and the GL draw calls each frame took. Wall time: the driver renders on threads
// of its own.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstdlib>

#include "BenchDevice.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "host/Host_Display.h"

namespace Batch_bench {

namespace {

constexpr int32_t kQuads = 100000;

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

bool Ready() {
    static const bool ready = [] {
        return Bench_OpenDevice(1024, 768);
    }();
    return ready;
}

// Quad i: 3x3 pixels on a grid over the display.
void Corners(int32_t i, float& x0, float& y0, float& x1, float& y1) {
    x0 = float((i * 4) % 1024);
    y0 = float(((i * 4) / 1024 * 4) % 768);
    x1 = x0 + 3;
    y1 = y0 + 3;
}

void Strips() {
    for (int32_t i = 0; i < kQuads; ++i) {
        float x0, y0, x1, y1;
        Corners(i, x0, y0, x1, y1);
        auto* v = static_cast<V24*>(GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_TEXTURED, 4));
        v[0] = {x0, y0, 0, 0xFFFFFFFFu, 0, 0};
        v[1] = {x1, y0, 0, 0xFFFFFFFFu, 1, 0};
        v[2] = {x0, y1, 0, 0xFFFFFFFFu, 0, 1};
        v[3] = {x1, y1, 0, 0xFFFFFFFFu, 1, 1};
    }
}

void Lists() {
    for (int32_t i = 0; i < kQuads; ++i) {
        float x0, y0, x1, y1;
        Corners(i, x0, y0, x1, y1);
        auto* v = static_cast<V24*>(GR_Batch_AllocVerts(4, nullptr, GR_LAYOUT_TEXTURED, 6));
        v[0] = {x0, y0, 0, 0xFFFFFFFFu, 0, 0};
        v[1] = {x1, y0, 0, 0xFFFFFFFFu, 1, 0};
        v[2] = {x0, y1, 0, 0xFFFFFFFFu, 0, 1};
        v[3] = v[2];
        v[4] = v[1];
        v[5] = {x1, y1, 0, 0xFFFFFFFFu, 1, 1};
    }
}

void (*s_Write)() = nullptr;

int32_t Frame() {
    Start_Frame();
    GR_Draw_Clear(0xFF000000);
    s_Write();
    End_Frame(true);
    glFinish();
    return 60;
}

void QuadFrames(benchmark::State& state, void (*write)()) {
    if (!Ready()) {
        state.SkipWithError(Host_Display_LastError());
        return;
    }
    s_Write = write;
    Host_Display_SetKeepFrames(false);
    Host_Display_RenderTheScene(Frame);  // the batch buffer reaches its size
    const int32_t calls = GR_Batch_DrawCalls;
    for (auto _ : state) Host_Display_RenderTheScene(Frame);
    state.counters["quads_per_s"] =
        benchmark::Counter(double(state.iterations()) * kQuads, benchmark::Counter::kIsRate);
    state.counters["draw_calls_per_frame"] = double(GR_Batch_DrawCalls - calls) / double(state.iterations());
}

void BM_100kQuadsAsJoinedStrips(benchmark::State& state) { QuadFrames(state, Strips); }
void BM_100kQuadsAsTriangleLists(benchmark::State& state) { QuadFrames(state, Lists); }

BENCHMARK(BM_100kQuadsAsJoinedStrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_100kQuadsAsTriangleLists)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace Batch_bench
