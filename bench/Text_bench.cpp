// Text drawn a frame: 1,000 strings of 40 glyphs each through CFont::Draw with a texture font of 96
// glyphs (8 x 12 cells on one 128 x 96 page) on the headless display at 1024x768, then the batch
// flushed. The counter glyphs/s is the figure to read. Wall time: the GL driver renders on threads
// of its own.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "BenchDevice.h"
#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"

namespace {

constexpr int32_t kStrings = 1000;
constexpr int32_t kGlyphs = 40;

struct Scene {
    CFont* font = nullptr;
    std::vector<std::vector<int16_t>> records;
    std::vector<FontGlyph*> table;
    std::vector<std::vector<uint32_t>> texts;
    std::vector<float> x, y;
};

Scene* Build() {
    static Scene* s_scene = []() -> Scene* {
        if (!Bench_OpenDevice(1024, 768)) return nullptr;
        g_TextureLoadManager.CreateMutex();
        g_TextureLoadManager.Init();
        std::vector<uint32_t> px(128 * 96, 0xFFFFFFFFu);
        const int32_t page =
            GR_Texture_CreateFromPixels(128, 96, reinterpret_cast<const uint8_t*>(px.data()), int32_t(px.size() * 4));
        if (page < 0) return nullptr;
        auto* scene = new Scene;
        for (int32_t c = 32; c < 128; ++c) {
            const int32_t cell = c - 32;
            const int16_t gx = int16_t((cell % 16) * 8 + 1), gy = int16_t((cell / 16) * 16 + 1);
            scene->records.push_back({int16_t(c), gx, gy, 6, 12, 7, 0, 0});
        }
        for (auto& r : scene->records) scene->table.push_back(reinterpret_cast<FontGlyph*>(r.data()));
        scene->font = new CFont();
        scene->font->m_ppGlyphs = scene->table.data();
        scene->font->m_GlyphCount = int32_t(scene->table.size());
        scene->font->m_OwnPage = page;
        scene->font->m_LineHeight = 12;
        std::mt19937 rng(5);
        std::uniform_int_distribution<int32_t> ch(33, 126);
        std::uniform_real_distribution<float> inX(0, 800), inY(0, 760);
        for (int32_t s = 0; s < kStrings; ++s) {
            std::vector<uint32_t> t;
            for (int32_t k = 0; k < kGlyphs; ++k) t.push_back(uint32_t(ch(rng)));
            t.push_back(0);
            scene->texts.push_back(std::move(t));
            scene->x.push_back(inX(rng));
            scene->y.push_back(inY(rng));
        }
        return scene;
    }();
    return s_scene;
}

void BM_TextDraw1000x40(benchmark::State& state) {
    Scene* scene = Build();
    if (!scene) {
        state.SkipWithError("no GL device");
        return;
    }
    for (auto _ : state) {
        for (int32_t s = 0; s < kStrings; ++s)
            scene->font->Draw(scene->texts[size_t(s)].data(), 0xFFFFFF, scene->x[size_t(s)], scene->y[size_t(s)], 1);
        GR_Batch_Flush();
    }
    state.counters["glyphs/s"] =
        benchmark::Counter(double(state.iterations()) * kStrings * kGlyphs, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextDraw1000x40)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
