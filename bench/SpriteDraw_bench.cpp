// Sprites drawn a frame: 10,000 CSprite::Draw calls of a package sprite on the headless display at
// 1024x768, half of them placed far outside the view (culled before any vertex is written), then
// the batch flushed; and the sprite tiled over a room far larger than the view. Wall time: the GL
// driver renders on threads of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "BenchDevice.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"

namespace SpriteDraw_bench {

namespace {

constexpr int32_t kDraws = 10000;

struct Scene {
    CSprite* sprite = nullptr;
    std::vector<float> x, y;
};

Scene* Build() {
    static Scene* s_scene = [] () -> Scene* {
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 32, 32, 4, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
        if (!Bench_LoadSprites(1024, 768, p, {{.name = "spr_bench", .xOrigin = 16, .yOrigin = 16, .frames = frames}}))
            return nullptr;
        auto* scene = new Scene;
        scene->sprite = Sprite_Get(0);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> inX(0, 1024), inY(0, 768), off(5000, 9000);
        for (int32_t k = 0; k < kDraws; ++k) {
            const bool culled = k & 1;
            scene->x.push_back(culled ? off(rng) : inX(rng));
            scene->y.push_back(culled ? -off(rng) : inY(rng));
        }
        return scene;
    }();
    return s_scene;
}

void BM_SpriteDraw10000HalfCulled(benchmark::State& state) {
    Scene* scene = Build();
    if (!scene) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    for (auto _ : state) {
        for (int32_t k = 0; k < kDraws; ++k)
            scene->sprite->Draw(0xFFFFFFFFu, float(k & 3), scene->x[size_t(k)], scene->y[size_t(k)], 1, 1,
                                float(k % 360), 1);
        GR_Batch_Flush();
    }
    state.counters["sprites/s"] =
        benchmark::Counter(double(state.iterations()) * kDraws, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpriteDraw10000HalfCulled)->Unit(benchmark::kMillisecond)->UseRealTime();

// draw_sprite_tiled in a room of 100,000 x 100,000 from a position of 2^31, as a tiled background
// is drawn: the walk starts at the first tile the view shows and draws the view's 768 tiles of
// 32 x 32, not the room's millions.
void BM_SpriteTiledInABigRoom(benchmark::State& state) {
    Scene* scene = Build();
    if (!scene) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    if (!(GR_CullRect[2] > GR_CullRect[0]) || !(GR_CullRect[3] > GR_CullRect[1])) {
        state.SkipWithError("no view to cut the tiling to");
        return;
    }
    for (auto _ : state) {
        scene->sprite->DrawTiled(0, true, true, 0xFFFFFFFFu, 2147483648.0f, 2147483648.0f, 1, 1, 0, 0, 100000, 100000, 1);
        GR_Batch_Flush();
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpriteTiledInABigRoom)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace SpriteDraw_bench
