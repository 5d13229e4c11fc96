// sprite_add of a 4096 x 4096 PNG from the bundle on the headless display: read, decoded, split
// into frames (one, or a strip of four), textures made and uploaded, box and masks computed; then
// the sprite deleted. Wall time per addition, and the peak memory it costs: the process's resident
// high-water mark (reset before each addition through /proc/self/clear_refs) less its resident size
// before, so the driver's own copy of the texture counts too.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/PlatformPaths.h"

namespace SpriteAdd_bench {

namespace {

constexpr int kSide = 4096;

// Flat transparent gaps, smooth gradients and a band of noisy detail, as a packed atlas or a
// painted background has.
std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> px(size_t(kSide) * kSide * 4, 0);
    uint32_t seed = 12345;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &px[(size_t(y) * kSide + x) * 4];
            const int cell = ((x / 256) + (y / 256)) % 4;
            if (cell == 0) continue;
            seed = seed * 1664525u + 1013904223u;
            const uint8_t noise = cell == 3 ? uint8_t(seed >> 24) : 0;
            p[0] = uint8_t(x / 16 + noise);
            p[1] = uint8_t(y / 16 + noise / 2);
            p[2] = uint8_t((x + y) / 32);
            p[3] = 255;
        }
    return px;
}

bool WritePNG(const std::filesystem::path& file) {
    const std::vector<uint8_t> px = Pixels();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, file.c_str(), 0, px.data(), 0, nullptr) != 0;
}

bool Prepare() {
    static const bool ready = [] {
        if (!Bench_OpenDevice(1024, 768)) return false;
        g_TextureLoadManager.CreateMutex();
        g_TextureLoadManager.Init();
        const auto bundle = std::filesystem::temp_directory_path() / ("vantle_spriteadd_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(bundle / "games");
        if (!WritePNG(bundle / "games" / "big.png")) return false;
        Platform_SetBundlePath(bundle.c_str());
        Platform_SetSavePath((bundle / "save").c_str());
        LoadSave_SetWorkingDirectory((std::string(Platform_GetBundleDirectory()) + "games/").c_str());
        Sprite_Init();
        return true;
    }();
    return ready;
}

// Resident kilobytes: the current size, or the high-water mark since the last reset.
long ResidentKB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

void ResetHighWaterMark() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

void SpriteAdd(benchmark::State& state) {
    if (!Prepare()) {
        state.SkipWithError("no GL device, or the image could not be written");
        return;
    }
    const int32_t frames = int32_t(state.range(0));
    long peakKB = 0;
    for (auto _ : state) {
        ResetHighWaterMark();
        const long before = ResidentKB("VmRSS");
        const int32_t sprite = Sprite_Add("big.png", frames, false, false, false, true, 0, 0, false);
        const long high = ResidentKB("VmHWM");
        if (sprite < 0) {
            state.SkipWithError("sprite_add failed");
            return;
        }
        peakKB = std::max(peakKB, high - before);
        state.PauseTiming();
        Sprite_Delete(sprite);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = double(peakKB) / 1024.0;
    state.counters["image_MB"] = double(kSide) * kSide * 4 / (1024.0 * 1024.0);
}

}  // namespace

// Argument: the frames the strip is split into.
BENCHMARK(SpriteAdd)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace SpriteAdd_bench
