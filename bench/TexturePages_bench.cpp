// Texture pages on the headless display (llvmpipe): 10,000 GR_TPE_DrawExt a frame from one page
// (scaled, some rotated), flushed and finished on the GPU every frame, reported as frames per
// second; and a group of 16 external 256 x 256 PNG pages loaded asynchronously (files read, decoded
// on the job workers, installed by ticks), reported as the load time. Wall time: the driver and the
// decoders run on threads of their own.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "host/Host_Display.h"
#include "kit/PackageWriter.h"
#include "kit/TextureWriter.h"

namespace TexturePages_bench {

namespace {

constexpr int32_t kDraws = 10000;
constexpr int32_t kGroupPages = 16;

// The benchmark library may call a benchmark function several times while it settles the iteration
// count, so the shared set-up sits in a static initialiser that runs once. A failed open is
// remembered as well: later calls return false without trying again.
bool Ready() {
    static const bool ready = [] {
        if (!Bench_OpenDevice(1024, 768)) return false;
        g_TextureLoadManager.CreateMutex();
        g_TextureLoadManager.Init();
        if (!g_pJobManager) {
            g_pJobManager = new JobManager;
            g_pJobManager->Init();
            g_pJobManager->StartThreads();
        }
        return true;
    }();
    return ready;
}

// DrawFrame is a callback without parameters, so its entry reaches it through this variable, which
// must be filled before the first frame.
TexturePageEntry s_Entry;

int32_t DrawFrame() {
    Start_Frame();
    GR_Draw_Clear(0xFF000000);
    for (int32_t i = 0; i < kDraws; ++i) {
        // The two strides scatter the quads over the display: i = 100 gives x = 1300 % 1024 = 276
        // and y = 700.
        const float x = float((i * 13) % 1024), y = float((i * 7) % 768);
        // One quad in four takes the branch that turns degrees into radians: i = 92 gives about
        // 1.606, while i = 93 stays at 0.
        const float angle = (i % 4 == 0) ? float(i % 360) * 0.0174533f : 0.0f;
        GR_TPE_DrawExt(&s_Entry, 0xFFFFFF, 8, 8, x, y, 1.5f, 1.5f, angle, 1.0f);
    }
    End_Frame(true);
    // glFinish returns only when the issued GL commands have completed; without it the loop could
    // time little more than the queueing of the work.
    glFinish();
    return 60;
}

void BM_10kDrawExtFromOnePage(benchmark::State& state) {
    if (!Ready()) {
        state.SkipWithError(Host_Display_LastError());
        return;
    }
    const auto px = kit::SolidPixels(256, 256, 0xFF4080C0u);
    const int32_t page = GR_Texture_CreateFromPixels(256, 256, px.data(), int32_t(px.size()));
    s_Entry = TexturePageEntry{32, 32, 16, 16, 1, 1, 16, 16, 18, 18, int16_t(page)};
    Host_Display_SetKeepFrames(false);
    // One frame is drawn untimed so that first-use costs stay out of the loop. The draw call count
    // is read after it, so the difference taken below covers the timed frames alone.
    Host_Display_RenderTheScene(DrawFrame);
    const int32_t calls = GR_Batch_DrawCalls;
    for (auto _ : state) Host_Display_RenderTheScene(DrawFrame);
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["draw_calls_per_frame"] = double(GR_Batch_DrawCalls - calls) / double(state.iterations());
    GR_Texture_Free(page);
}

void BM_16PageGroupLoadedAsynchronously(benchmark::State& state) {
    if (!Ready()) {
        state.SkipWithError(Host_Display_LastError());
        return;
    }
    // mkdtemp writes the unique name over the trailing X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/vantle_bench_pages_XXXXXX";
    if (!mkdtemp(pattern)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = pattern;
    std::filesystem::create_directories(root + "/bundle/games");
    std::filesystem::create_directories(root + "/saves");
    Platform_SetBundlePath((root + "/bundle").c_str());
    Platform_SetSavePath((root + "/saves").c_str());
    const std::string working = Platform_GetBundleDirectory() + std::string("games/");
    LoadSave_SetWorkingDirectory(working.c_str());

    kit::Package p;
    // The side files written below are named pages/level_0.png to pages/level_15.png, matching the
    // strings given here, so the two must change together.
    kit::TextureGroupDef group{"level", "pages", ".png", 2, {}, {}, {}, {}};
    for (int32_t i = 0; i < kGroupPages; ++i) {
        std::vector<uint8_t> px(256 * 256 * 4);
        // The page number shifts the pattern, so no two pages hold the same pixels. For page 1,
        // byte 512: 15872 + 7 = 15879, XOR 1 gives 15878, stored as 6.
        for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t((k * 31 + size_t(i) * 7) ^ (k >> 9));
        kit::WriteSideFile(working, "pages/level_" + std::to_string(i) + ".png", kit::PngImage(px.data(), 256, 256));
        p.textures.push_back({{}, 0, 0, 256, 256, uint32_t(i)});
        group.pages.push_back(i);
    }
    p.textureGroups = {group};
    std::vector<uint8_t> bytes = p.Build();
    g_GamePackage.base = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(g_GamePackage.base, bytes.data(), bytes.size());
    g_GamePackage.size = uint32_t(bytes.size());
    const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
    // The layout offsets point at a chunk's contents, and its 32-bit size is read from the four
    // bytes just before them.
    auto chunk = [&](uint32_t at, bool (*read)(uint8_t*, uint32_t, const PackageSpan&)) {
        uint32_t size;
        std::memcpy(&size, g_GamePackage.base + at - 4, 4);
        return read(g_GamePackage.base + at, size, span);
    };
    if (!chunk(p.layout.tgin, TextureGroups_Load) || !chunk(p.layout.txtr, Textures_Load)) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    for (auto _ : state) {
        // The load is driven by the ticks that follow, which go on until the status reaches 2 or
        // the group reports an error; without the error test a failed page could keep the loop
        // spinning. Unloading happens with the timer paused, so each iteration starts from an
        // unloaded group and only loading is measured.
        g_TextureLoadManager.LoadGroup(0, true, true);
        while (TextureGroup_GetStatus(0) < 2 && !TextureGroup_Get(0)->error) g_TextureLoadManager.Tick();
        state.PauseTiming();
        if (TextureGroup_Get(0)->error) state.SkipWithError("a page failed to load");
        g_TextureLoadManager.UnloadGroup(0);
        state.ResumeTiming();
    }
    state.counters["pages"] = kGroupPages;
    // Each run builds its own package, so it also has to take it down. The loader, textures and
    // group data go first and the package memory last, since the loaded data was read from that
    // block. The white texture is kept.
    g_TextureLoadManager.Clear();
    for (int32_t i = 0; i < GR_Texture_Count(); ++i)
        if (i != GR_WhiteTexture) GR_Texture_Free(i);
    TextureGroups_Free();
    Textures_FreePackageData();
    MM_Free(g_GamePackage.base);
    g_GamePackage.base = nullptr;
    g_GamePackage.size = 0;
    std::filesystem::remove_all(root);
}

BENCHMARK(BM_10kDrawExtFromOnePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_16PageGroupLoadedAsynchronously)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace TexturePages_bench
