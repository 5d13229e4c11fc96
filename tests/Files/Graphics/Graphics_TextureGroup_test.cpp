// Texture groups and the load manager on a real device, with page files in a temporary bundle and
// save area: file names, where a file is read from, automatic, explicit and group loading, status,
// unloading, and requests that fail instead of waiting for ever.
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Files/IO/LoadSave.h"
#include "Platform/JobManager.h"
#include "Platform/PlatformPaths.h"
#include "TexturePackage.h"

namespace Graphics_TextureGroup_test {

namespace {

using texfix::Raw;

class Groups : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        char pattern[] = "/tmp/vantle_pages_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = std::filesystem::canonical(pattern);
        std::filesystem::create_directories(root / "bundle" / "games");
        std::filesystem::create_directories(root / "saves");
        Platform_SetBundlePath((root / "bundle").c_str());
        Platform_SetSavePath((root / "saves").c_str());
        working = Platform_GetBundleDirectory() + std::string("games/");
        LoadSave_SetWorkingDirectory(working.c_str());
        // Decoding jobs need workers; the run-time's manager lives for the whole process.
        if (!g_pJobManager) {
            g_pJobManager = new JobManager;
            g_pJobManager->Init(2);
            g_pJobManager->StartThreads();
        }
    }
    void TearDown() override {
        texfix::TextureTest::TearDown();
        LoadSave_SetWorkingDirectory(nullptr);
        Platform_SetBundlePath(nullptr);
        Platform_SetSavePath(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    void Bundle(const std::string& name, const std::vector<uint8_t>& bytes) { kit::WriteSideFile(working, name, bytes); }
    void Save(const std::string& name, const std::vector<uint8_t>& bytes) {
        kit::WriteSideFile((root / "saves").string(), name, bytes);
    }
    // Ticks until no request is left (bounded), as frames would.
    static void TickUntilIdle() {
        for (int i = 0; i < 2000; ++i) {
            g_TextureLoadManager.Tick();
            if (g_TextureLoadManager.PageRequestCount() == 0 && g_TextureLoadManager.GroupRequestCount() == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "requests still queued";
    }
    // The colour of the page's own texture at (0, 0), as 0xAABBGGRR.
    static uint32_t Texel(int32_t page) {
        TextureObject* t = GR_Texture_GetTextureObject(page);
        if (!t) return 0;
        uint8_t* p = GR_Texture_ReadPixels(t, 0, 0, 1, 1);
        if (!p) return 0;
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        MM_Free(p);
        return v;
    }

    std::filesystem::path root;
    std::string working;
};

// Thirteen external textures: 3 is page 3 of group level1 (folder tex, extension .pzt, loaded page by
// page), 4 page 0 of group flat (no folder, loaded whole), 5 of the internal group, 6 of the package
// group; entry 0 shows texture 3 and entry 1 texture 12 (no group); an embedded fallback image on
// texture 0, which is in the package.
kit::Package External() {
    kit::Package p;
    for (int i = 0; i < 13; ++i) p.textures.push_back({{}, 0, 0, 4, 4, 0});
    p.textures[0].image = Raw(4, 4, 0xFFFF00FFu);
    p.textures[3].numberInGroup = 3;
    p.textureGroups = {{"level1", "tex", ".pzt", 2, {3}, {}, {}, {}},
                       {"flat", "", ".pzt", 1, {4}, {}, {}, {}},
                       {"__PZ__inner", "", ".pzt", 2, {5}, {}, {}, {}},
                       {"wad", "", "", 0, {0}, {}, {}, {}}};
    p.pageEntries = {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 3}, {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 12},
                     {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}, {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 5}};
    p.embeddedImages = {{"fallbacktexture", 2}};
    return p;
}

int32_t Page(int32_t entry) { return GR_Texture_PageOfEntry(entry); }

TEST_F(Groups, PageFileNamesFollowTheGroupOrTheEntryNumber) {
    kit::Package p = External();
    p.textureGroups.push_back({std::string(300, 'n'), "", ".pzt", 2, {7}, {}, {}, {}});
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    char name[400];
    TextureGroup_PageFileName(Page(3), name, sizeof name);
    EXPECT_STREQ(name, "tex/level1_3.pzt");
    TextureGroup_PageFileName(Page(4), name, sizeof name);
    EXPECT_STREQ(name, "flat_0.pzt");
    TextureGroup_PageFileName(Page(12), name, sizeof name);
    EXPECT_STREQ(name, "texture_12.pztex");
    TextureGroup_PageFileName(Page(7), name, sizeof name);
    EXPECT_EQ(std::string(name), std::string(259, 'n'));
    int32_t index = -1;
    ASSERT_NE(TextureGroup_Find("flat", &index), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(TextureGroup_Find("Flat", nullptr), nullptr);
    EXPECT_EQ(TextureGroup_FindByPage(Page(5)), TextureGroup_Get(2));
    EXPECT_EQ(GR_Texture_GetIfUsed(Page(5))->internal, 1);
    EXPECT_EQ(GR_Texture_GetIfUsed(Page(3))->internal, 0);
}

TEST_F(Groups, TheSaveAreaWinsOverTheBundle) {
    kit::Package p = External();
    ASSERT_TRUE(Load(p));
    Bundle("tex/level1_3.pzt", Raw(4, 4, 0xFF0000FFu));
    Save("tex/level1_3.pzt", Raw(4, 4, 0xFF00FF00u));
    gltest::ConsoleLines console;
    ASSERT_TRUE(GR_Texture_Prepare(Page(3), 0, 1, 1, 1));
    EXPECT_EQ(Texel(Page(3)), 0xFF00FF00u);
    EXPECT_TRUE(console.Has("Loaded texture - tex/level1_3.pzt - 80(00000050)")) << console.All();
    // Without the save file the bundle's is read.
    GR_Texture_Free(Page(3));
    std::filesystem::remove(root / "saves" / "tex" / "level1_3.pzt");
    ASSERT_TRUE(GR_Texture_Prepare(Page(3), 0, 1, 1, 1));
    EXPECT_EQ(Texel(Page(3)), 0xFF0000FFu);
}

TEST_F(Groups, AnAutomaticAsynchronousDrawQueuesOneRequestAndDrawsTheFallbackMeanwhile) {
    kit::Package p = External();
    ASSERT_TRUE(Load(p));
    const auto px = kit::SolidPixels(4, 4, 0xFF00FF00u);
    Bundle("tex/level1_3.pzt", kit::PngImage(px.data(), 4, 4));
    TexturePageEntry* e = Entry(0);
    ASSERT_TRUE(GR_TPE_Draw(e, 0, 0));
    EXPECT_EQ(GR_Texture_GetIfUsed(Page(3))->borrowed, 1);
    EXPECT_EQ(GR_Texture_GetIfUsed(Page(3))->texture, GR_Texture_GetTextureObject(Page(0)));
    EXPECT_EQ(g_TextureLoadManager.PageRequestCount(), 1);
    ASSERT_TRUE(GR_TPE_Draw(e, 0, 0));
    EXPECT_EQ(g_TextureLoadManager.PageRequestCount(), 1) << "a second draw queues none";
    GR_Batch_Reset();
    TickUntilIdle();
    const TexturePage* page = GR_Texture_GetIfUsed(Page(3));
    EXPECT_EQ(page->borrowed, 0);
    EXPECT_EQ(page->loadError, 0);
    EXPECT_EQ(Texel(Page(3)), 0xFF00FF00u);
    ASSERT_TRUE(GR_TPE_Draw(e, 10, 10));
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(11, 11), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_GE(TextureGroup_GetStatus(0), 2);
}

TEST_F(Groups, ExplicitModeQueuesNothingButInternalGroups) {
    kit::Package p = External();
    ASSERT_TRUE(Load(p));
    TextureLoadManager_SetMode(true, false, -1);
    ASSERT_TRUE(GR_TPE_Draw(Entry(0), 0, 0));  // the fallback stands in
    EXPECT_EQ(g_TextureLoadManager.PageRequestCount(), 0);
    ASSERT_TRUE(GR_TPE_Draw(Entry(3), 0, 0));
    EXPECT_EQ(g_TextureLoadManager.PageRequestCount(), 1) << "the internal group's page is queued";
    GR_Batch_Reset();
    TickUntilIdle();
    TextureLoadManager_SetMode(false, false, -1);
}

TEST_F(Groups, LoadStatusAndUnload) {
    kit::Package p = External();
    ASSERT_TRUE(Load(p));
    Bundle("tex/level1_3.pzt", Raw(4, 4, 0xFF0000FFu));
    gltest::ConsoleLines console;
    // The package group is loaded from the start: loading does nothing, unloading is refused.
    EXPECT_GE(TextureGroup_GetStatus(3), 2);
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(3, false, true));
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
    const TextureObject* wad = GR_Texture_GetTextureObject(Page(0));
    EXPECT_FALSE(g_TextureLoadManager.UnloadGroup(3));
    EXPECT_TRUE(console.Has("TextureLoadManager::UnloadGroup(): Texture group wad is in WAD and can't be unloaded"));
    EXPECT_EQ(GR_Texture_GetTextureObject(Page(0)), wad);
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(9, true, false));
    EXPECT_TRUE(console.Has("TextureLoadManager::LoadGroup(): Texture group with index 9 not found"));
    EXPECT_EQ(TextureGroup_GetStatus(9), -1);
    EXPECT_STREQ(TextureGroup_StatusName(7), "Unknown");

    // Synchronous: true and fetched; a fetched group is not loaded again.
    EXPECT_EQ(TextureGroup_GetStatus(0), 0);
    EXPECT_TRUE(g_TextureLoadManager.LoadGroup(0, true, false));
    EXPECT_EQ(TextureGroup_GetStatus(0), 3);
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(0, true, true));
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 0);
    EXPECT_TRUE(g_TextureLoadManager.UnloadGroup(0));
    EXPECT_EQ(TextureGroup_GetStatus(0), 0);
    EXPECT_EQ(GR_Texture_GetIfUsed(Page(3))->texture, nullptr);

    // Asynchronous: loading while queued (a PNG is decoded by a job), loaded or fetched once the tick removed the request.
    const auto px = kit::SolidPixels(4, 4, 0xFF00FF00u);
    Bundle("tex/level1_3.pzt", kit::PngImage(px.data(), 4, 4));
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(0, true, true));
    EXPECT_EQ(TextureGroup_GetStatus(0), 1);
    TickUntilIdle();
    EXPECT_GE(TextureGroup_GetStatus(0), 2);
    // Unloading cancels what is queued.
    g_TextureLoadManager.UnloadGroup(0);
    g_TextureLoadManager.LoadGroup(0, true, true);
    EXPECT_TRUE(g_TextureLoadManager.UnloadGroup(0));
    TickUntilIdle();
    EXPECT_EQ(TextureGroup_GetStatus(0), 0);
    EXPECT_EQ(GR_Texture_GetIfUsed(Page(3))->texture, nullptr);

    // A whole-group page asks for its group.
    const auto blue = kit::SolidPixels(4, 4, 0xFFFF0000u);
    Bundle("flat_0.pzt", kit::PngImage(blue.data(), 4, 4));
    EXPECT_FALSE(GR_Texture_Prepare(Page(4), 0, 1, 0, 1));
    EXPECT_EQ(g_TextureLoadManager.GroupRequestCount(), 1);
    TickUntilIdle();
    EXPECT_EQ(Texel(Page(4)), 0xFFFF0000u);
}

// Loads that used to wait for ever: a group listing a page outside the table, and failures that
// arrive through a completion (no file, an image the decoder refuses). All end as failed.
TEST_F(Groups, FailedLoadsEndAndReadUnloaded) {
    kit::Package p = External();
    p.textureGroups[0].pages.push_back(999);
    ASSERT_TRUE(Load(p));
    Bundle("tex/level1_3.pzt", Raw(4, 4, 0xFF0000FFu));
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(0, true, false));
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(0, false, true));
    TickUntilIdle();
    EXPECT_EQ(TextureGroup_GetStatus(0), 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;  // empty: no file
    } cases[] = {{"no file", {}},
                 {"an image the decoder refuses", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4}},
                 {"data of no known kind", {'j', 'u', 'n', 'k', 1, 2, 3, 4}}};
    for (const Case& c : cases) {
        DropAll();
        kit::Package q = External();
        ASSERT_TRUE(Load(q));
        std::filesystem::remove(std::filesystem::path(working) / "flat_0.pzt");
        if (!c.file.empty()) Bundle("flat_0.pzt", c.file);
        EXPECT_FALSE(g_TextureLoadManager.LoadGroup(1, true, true)) << c.what;
        TickUntilIdle();
        EXPECT_EQ(TextureGroup_GetStatus(1), 0) << c.what;
        EXPECT_EQ(GR_Texture_GetIfUsed(Page(4))->loadError, -1) << c.what;
        EXPECT_TRUE(TextureGroup_Get(1)->error) << c.what;
        EXPECT_FALSE(g_TextureLoadManager.LoadGroup(1, true, false)) << c.what;
    }
}

// A group listing a texture number the package does not have never reaches the page that later
// takes that index: loading the group fails and unloading it leaves that page alone.
TEST_F(Groups, AListedTextureThePackageLacksNamesNoPage) {
    kit::Package p = External();
    p.textureGroups[1].pages.push_back(40);
    ASSERT_TRUE(Load(p));
    const auto px = kit::SolidPixels(2, 2, 0xFFFFFFFFu);
    while (GR_Texture_Count() <= 40) ASSERT_GE(GR_Texture_CreateFromPixels(2, 2, px.data(), 16), 0);
    TextureObject* runTime = GR_Texture_GetTextureObject(40);
    ASSERT_NE(runTime, nullptr);
    const auto blue = kit::SolidPixels(4, 4, 0xFFFF0000u);
    Bundle("flat_0.pzt", kit::PngImage(blue.data(), 4, 4));
    EXPECT_FALSE(g_TextureLoadManager.LoadGroup(1, false, false));
    EXPECT_TRUE(g_TextureLoadManager.UnloadGroup(1));
    EXPECT_EQ(GR_Texture_GetTextureObject(40), runTime);
    EXPECT_EQ(GR_Texture_GetIfUsed(40)->group, -1);
}

// Page files that are cut short or claim sizes their bytes do not hold: each load ends, and the page
// draws (its image or the fallback) without reading past the file.
TEST_F(Groups, TruncatedOrOversizedPageFilesLoadSafely) {
    const auto px = kit::SolidPixels(64, 64, 0xFF00FF00u);
    const std::vector<uint8_t> png = kit::PngImage(px.data(), 64, 64), qoi = kit::EncodeQOIF(px.data(), 64, 64);
    std::vector<uint8_t> raw = Raw(64, 64, 0xFF0000FFu);
    std::vector<uint8_t> bigRaw = raw;
    bigRaw[4] = bigRaw[5] = 0xFF;  // 65535 wide, still 64 x 64 pixels of data
    std::vector<uint8_t> hugePng = png;
    hugePng[16] = 0, hugePng[17] = 0, hugePng[18] = 0x9C, hugePng[19] = 0x40;  // 40000 wide, same rows
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {{"a raw image cut short", {raw.begin(), raw.begin() + 40}},
                 {"a raw image claiming more than it holds", bigRaw},
                 {"a PNG cut after its header", {png.begin(), png.begin() + 33}},
                 {"a PNG cut in its pixels", {png.begin(), png.end() - 20}},
                 {"a PNG claiming 40000 columns", hugePng},
                 {"a QOI-like image cut short", {qoi.begin(), qoi.begin() + qoi.size() / 2}},
                 {"a QOI-like header alone", {qoi.begin(), qoi.begin() + 14}}};
    for (const Case& c : cases) {
        for (bool asynchronous : {true, false}) {
            DropAll();
            kit::Package q = External();
            ASSERT_TRUE(Load(q));
            Bundle("flat_0.pzt", c.file);
            g_TextureLoadManager.LoadGroup(1, true, asynchronous);
            TickUntilIdle();
            const int32_t status = TextureGroup_GetStatus(1);
            EXPECT_TRUE(status == 0 || status >= 2) << c.what << " " << status;
            GR_Texture_Draw(Page(4), 0, 0);
            TexturePageEntry whole{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(Page(4))};
            GR_TPE_DrawExt(&whole, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
            GR_Batch_Flush();
        }
    }
}

}  // namespace

namespace graphics_texture_group_panel {

// The debug overlay's panel lists the game's groups and leaves out the run-time's own "__PZ__" ones.
TEST_F(Groups, TheOverlayPanelLeavesOutTheRunTimesOwnGroups) {
    kit::Package p = External();
    ASSERT_TRUE(Load(p));
    GR_Overlay_Begin();
    EXPECT_EQ(TextureGroup_DrawInfo(), 3);
    GR_Overlay_End();
}

}  // namespace graphics_texture_group_panel

}  // namespace Graphics_TextureGroup_test
