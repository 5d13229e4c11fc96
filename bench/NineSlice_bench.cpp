// Nine-slice sprites whose centre repeats, drawn 1,000 times a frame on the headless display at
// 1024x768: once with the mesh cached (every draw the same size, so it is built once), once with
// it rebuilt for every draw (the size changes each time). Wall time: the GL driver renders on
// threads of its own.
#include <benchmark/benchmark.h>


#include "BenchDevice.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"

namespace NineSlice_bench {

namespace {

constexpr int32_t kDraws = 1000;

CSprite* Build() {
    static CSprite* s_sprite = []() -> CSprite* {
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 32, 32, 1, {0xFF00FF00u});
        kit::SpriteDef d{.name = "spr_nine", .width = 32, .height = 32, .frames = frames, .extended = true, .version = 3};
        d.nineSlice = kit::NineSliceDef{8, 8, 8, 8, 1, {0, 0, 0, 0, 1}};
        if (!Bench_LoadSprites(1024, 768, p, {d})) return nullptr;
        GR_SpriteNoCull = true;
        return Sprite_Get(0);
    }();
    return s_sprite;
}

// A 96 x 80 destination: a centre of 80 x 64 in 16 x 16 tiles, 20 tiles and 8 cells, 56 triangles.
void Run(benchmark::State& state, bool rebuild) {
    CSprite* s = Build();
    if (!s) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    for (auto _ : state) {
        for (int32_t k = 0; k < kDraws; ++k) {
            const float w = rebuild ? float(96 + (k & 1)) : 96.0f;
            s->DrawStretched(0, 0xFFFFFFFFu, float((k * 37) % 900), float((k * 53) % 680), w, 80, 1);
        }
        GR_Batch_Flush();
    }
    state.counters["draws/s"] = benchmark::Counter(double(state.iterations()) * kDraws, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_NineSliceRepeatCentreCached(benchmark::State& state) { Run(state, false); }
void BM_NineSliceRepeatCentreRebuilt(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_NineSliceRepeatCentreCached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NineSliceRepeatCentreRebuilt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace NineSlice_bench
