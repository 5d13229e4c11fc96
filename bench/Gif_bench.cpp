// Speed of the GIF writer's frame work: one 640 x 480 frame quantised to 256 colours (learning, the
// green-sorted map and the nearest-colour search of every pixel), and the same frame with the fixed
// palette for comparison. Milliseconds per frame are reported.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Gif/Gif_Main.h"
#include "Files/Gif/Gif_Quantise.h"

namespace Gif_bench {

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

// A smooth colour field with a few hard-edged blocks: what a recorded game frame looks like to the quantiser.
std::vector<uint32_t> Frame() {
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint32_t r = uint32_t(x * 255 / kWidth), g = uint32_t(y * 255 / kHeight), b = uint32_t((x + y) % 256);
            if ((x / 80 + y / 60) % 5 == 0) r = 255, g = 255, b = 255;
            pixels[size_t(y) * kWidth + x] = 0xFF000000u | b << 16 | g << 8 | r;
        }
    }
    return pixels;
}

void AddFrame(benchmark::State& state, bool fixedPalette) {
    static const bool ready = (Buffer_Manager_Init(), true);  // the buffer table's locks
    (void)ready;
    const std::vector<uint32_t> pixels = Frame();
    for (auto _ : state) {
        const int32_t gif = Gif_Open(kWidth, kHeight);
        benchmark::DoNotOptimize(Gif_AddFrame(gif, pixels.data(), kWidth, kHeight, 4, 0, 0, fixedPalette));
        state.PauseTiming();
        Buffer_Free(Gif_Finish(gif));
        state.ResumeTiming();
    }
}

void BM_GifFrameQuantised(benchmark::State& state) { AddFrame(state, false); }
void BM_GifFrameFixedPalette(benchmark::State& state) { AddFrame(state, true); }

// The quantiser alone: learning and the colour map, without mapping the pixels.
void BM_GifQuantiserLearn(benchmark::State& state) {
    const std::vector<uint32_t> pixels = Frame();
    for (auto _ : state) {
        GifQuantiser q(pixels.data(), int64_t(pixels.size()));
        q.Learn();
        q.BuildColourMap();
        q.BuildIndex();
        benchmark::DoNotOptimize(q.Entry(0));
    }
}

BENCHMARK(BM_GifFrameQuantised)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifFrameFixedPalette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifQuantiserLearn)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Gif_bench
