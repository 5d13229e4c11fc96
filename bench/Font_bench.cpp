// Text of a font rasterised at run time, a frame of 1,000 strings of 40 glyphs drawn by the font's
// text drawer on the headless display at 1024x768 (each glyph looked up through the glyph cache and
// drawn as a quad of the cache page), then the batch flushed and the frame ended. Warm: the 62 characters all stay in
// the cache. Churning: a cache of few cells that every string overruns, so nearly every lookup
// rasterises its glyph again (and flushes the batch before reusing a cell drawn this frame).
// Wall time: the GL driver renders on threads of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/PlatformPaths.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

namespace Font_bench {

namespace {

constexpr int32_t kStrings = 1000, kGlyphs = 40;
constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Scene {
    std::vector<std::u32string> strings;
    std::filesystem::path bundle;
};

Scene* Build() {
    static Scene* s_scene = []() -> Scene* {
        if (!Bench_OpenDevice(1024, 768)) return nullptr;
        g_TextureLoadManager.CreateMutex();
        g_TextureLoadManager.Init();
        auto* scene = new Scene;
        scene->bundle = std::filesystem::temp_directory_path() / ("vantle_font_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(scene->bundle);
        std::error_code error;
        std::filesystem::copy_file(kFace, scene->bundle / "dejavusans.ttf",
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return nullptr;
        Platform_SetBundlePath(scene->bundle.c_str());
        LoadSave_SetWorkingDirectory(Platform_GetBundleDirectory());
        Font_Init();
        // Strings whose characters step through the alphabet at different strides.
        for (int32_t s = 0; s < kStrings; ++s) {
            std::u32string text;
            for (int32_t g = 0; g < kGlyphs; ++g)
                text += char32_t(kCharacters[size_t(s * 7 + g * (1 + s % 5)) % kCharacters.size()]);
            scene->strings.push_back(text);
        }
        return scene;
    }();
    return s_scene;
}

struct FontDeleter {
    void operator()(CFont* f) const { Guard_Destroy(f); }
};

void DrawFrame(const Scene& scene, CFont& font) {
    for (int32_t s = 0; s < kStrings; ++s)
        font.Draw(reinterpret_cast<const uint32_t*>(scene.strings[size_t(s)].c_str()), 0xFFFFFF,
                  float((s * 37) % 900), float((s * 13) % 740), 1);
    GR_Batch_Flush();
    GR_DebugOverlay_EndFrame();
}

void Run(benchmark::State& state, int32_t pageSize) {
    Scene* scene = Build();
    if (!scene) {
        state.SkipWithError("no GL device or no font file");
        return;
    }
    g_FontTexturePageSize = pageSize;
    std::unique_ptr<CFont, FontDeleter> font(new CFont);
    font->CFontFromFile("DejaVuSans.ttf", false, false, 32, 127, 12);
    g_FontTexturePageSize = FONT_TEXTURE_PAGE_SIZE_DEFAULT;
    if (!font->m_Valid) {
        state.SkipWithError("the font did not load");
        return;
    }
    DrawFrame(*scene, *font);
    for (auto _ : state) DrawFrame(*scene, *font);
    state.counters["glyphs/s"] =
        benchmark::Counter(double(state.iterations()) * kStrings * kGlyphs, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cells"] = font->m_GlyphCache.m_SlotCount;
}

void BM_FreeTypeText1000x40Warm(benchmark::State& state) { Run(state, FONT_TEXTURE_PAGE_SIZE_DEFAULT); }
void BM_FreeTypeText1000x40Churning(benchmark::State& state) { Run(state, 128); }
BENCHMARK(BM_FreeTypeText1000x40Warm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreeTypeText1000x40Churning)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace Font_bench
