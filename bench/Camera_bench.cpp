// Camera lookups by id, as room drawing and the view pass make them several times per view and frame:
// 1,000,000 lookups over 64 cameras, in turn (each misses the last-found slot and scans) and of the
// same camera again (answered from the last-found slot).
#include <benchmark/benchmark.h>

#include "Files/Graphics/Graphics_Camera.h"

namespace Camera_bench {

namespace {

constexpr int32_t kCameras = 64;
constexpr int32_t kLookups = 1000000;

struct Cameras {
    Cameras() {
        g_CameraManager.Clear();
        g_CameraManager.SetSearchStart(0);
        for (int32_t i = 0; i < kCameras; ++i) g_CameraManager.CreateCamera();
    }
    ~Cameras() { g_CameraManager.Clear(); }
};

void BM_Camera_LookupInTurn(benchmark::State& state) {
    Cameras cameras;
    for (auto _ : state)
        for (int32_t i = 0; i < kLookups; ++i) benchmark::DoNotOptimize(g_CameraManager.GetCamera(i & (kCameras - 1)));
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Camera_LookupInTurn)->Unit(benchmark::kMillisecond);

void BM_Camera_LookupSame(benchmark::State& state) {
    Cameras cameras;
    for (auto _ : state)
        for (int32_t i = 0; i < kLookups; ++i) benchmark::DoNotOptimize(g_CameraManager.GetCamera(kCameras / 2));
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_Camera_LookupSame)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Camera_bench
