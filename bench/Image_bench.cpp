// Decoding one 2048 x 2048 texture page: as PNG (libpng, into the one-image slot) and as the
// QOI-like format, bzip2-packed ("2zoq") and plain. The page is what a packed atlas looks like: flat transparent gaps,
// smooth gradients and a band of noisy detail.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <vector>

#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"
#include "kit/QOIFWriter.h"

namespace Image_bench {

namespace {

constexpr int kSide = 2048;

const std::vector<uint8_t>& Page() {
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> px(size_t(kSide) * kSide * 4, 0);
        uint32_t seed = 12345;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                uint8_t* p = &px[(size_t(y) * kSide + x) * 4];
                const int cell = ((x / 128) + (y / 128)) % 4;
                if (cell == 0) continue;  // a transparent gap
                seed = seed * 1664525u + 1013904223u;
                const uint8_t noise = cell == 3 ? uint8_t(seed >> 24) : 0;
                p[0] = uint8_t(x / 8 + noise);
                p[1] = uint8_t(y / 8 + noise / 2);
                p[2] = uint8_t((x + y) / 16);
                p[3] = 255;
            }
        return px;
    }();
    return page;
}

std::vector<uint8_t> PNGBytes() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, Page().data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, Page().data(), 0, nullptr);
    out.resize(size);
    return out;
}

void PNGPage(benchmark::State& state) {
    const std::vector<uint8_t> bytes = PNGBytes();
    for (auto _ : state) {
        int32_t w, h;
        benchmark::DoNotOptimize(DecodePNG(bytes.data(), uint32_t(bytes.size()), &w, &h, false));
        FreePNGFile();
    }
    state.counters["bytes"] = double(bytes.size());
}

void QOIF(benchmark::State& state, bool packed) {
    std::vector<uint8_t> bytes = kit::EncodeQOIF(Page().data(), kSide, kSide);
    if (packed) bytes = kit::PackQOIF(bytes);
    for (auto _ : state) {
        int32_t w, h;
        uint8_t* pixels = DecodeQOIF(bytes.data(), uint32_t(bytes.size()), &w, &h);
        benchmark::DoNotOptimize(pixels);
        FreeQOIF(pixels);
    }
    state.counters["bytes"] = double(bytes.size());
}

}  // namespace

BENCHMARK(PNGPage)->Unit(benchmark::kMillisecond)->UseRealTime();
// Packed: bzip2 in its small-memory mode, then the opcode stream; plain: the opcode stream alone.
BENCHMARK_CAPTURE(QOIF, PackedPage, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(QOIF, PlainPage, false)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace Image_bench
