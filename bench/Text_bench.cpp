// Text drawn a frame: 1,000 strings of 40 glyphs each through CFont::Draw with a package font (96
// glyphs of 6 x 12 on a sheet page entry, read from a kit-written FONT chunk) on the headless
// display at 1024x768, then the batch flushed. The counter glyphs/s is the figure to read. Wall
// time: the GL driver renders on threads of its own. On Mesa's software rasteriser the driver takes
// nearly all of it (the glyph walk itself was under 2% of the samples when profiled): about 245,000
// glyphs a second, 6 frames a second of 40,000 glyphs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "BenchDevice.h"
#include "Files/Code/Code_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Platform/MemoryManager.h"
#include "kit/FontWriter.h"

namespace Text_bench {

namespace {

constexpr int32_t kStrings = 1000;
constexpr int32_t kGlyphs = 40;

struct Scene {
    CFont* font = nullptr;
    std::vector<std::vector<uint32_t>> texts;
    std::vector<float> x, y;
};

bool ReadChunk(uint8_t* block, uint32_t at, const PackageSpan& span,
               bool (*read)(uint8_t*, uint32_t, const PackageSpan&)) {
    uint32_t size;
    std::memcpy(&size, block + at - 4, 4);
    return read(block + at, size, span);
}

Scene* Build() {
    static Scene* s_scene = []() -> Scene* {
        if (!Bench_OpenDevice(1024, 768)) return nullptr;
        g_TextureLoadManager.CreateMutex();
        g_TextureLoadManager.Init();
        kit::Package p;
        std::vector<kit::GlyphDef> glyphs;
        for (int32_t c = 32; c < 128; ++c) {
            const int32_t cell = c - 32;
            glyphs.push_back({.code = uint16_t(c), .x = int16_t((cell % 16) * 8 + 1),
                              .y = int16_t((cell / 16) * 16 + 1), .width = 6, .height = 12, .shift = 7});
        }
        const int32_t entry = kit::AddFontSheet(p, 128, 96, glyphs);
        auto chunk = kit::AddFonts(p, {{.name = "fnt_bench", .face = "Bench", .entry = entry, .glyphs = glyphs}});
        const std::vector<uint8_t> bytes = p.Build();
        auto* block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        const PackageSpan span{block, uint32_t(bytes.size())};
        if (!ReadChunk(block, p.layout.tpag, span, TexturePageEntries_Load) ||
            !ReadChunk(block, p.layout.txtr, span, Textures_Load))
            return nullptr;
        Font_Init();
        if (!Font_Load(block + chunk->chunk, chunk->chunkSize, span, p.version) || !Font_Exists(0)) return nullptr;
        auto* scene = new Scene;
        scene->font = Font_Get(0);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int32_t> ch(33, 126);
        std::uniform_real_distribution<float> inX(0, 740), inY(0, 750);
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
        state.SkipWithError(Code_LastLoadError());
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

}  // namespace Text_bench
