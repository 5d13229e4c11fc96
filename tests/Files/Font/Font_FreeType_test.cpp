// Fonts rasterised at run time, on a real GL device: a font file from the bundle or the save area,
// its glyph table and kerning, the glyph cache's page, cells and reuse (with the batch flushed before
// a cell drawn this frame changes), distance-field cells and monochrome glyphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/IO/LoadSave.h"
#include "Platform/PlatformPaths.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

namespace Font_FreeType_test {

namespace {

constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FreeTypeFonts : public texfix::TextureTest {
protected:
    int32_t Width() const override { return 512; }
    int32_t Height() const override { return 256; }
    void SetUp() override {
        texfix::TextureTest::SetUp();
        char pattern[] = "/tmp/vantle_fonts_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root / "bundle" / "games");
        std::filesystem::create_directories(root / "save");
        // The face is copied beside the package: the file readers follow no link out of the bundle.
        ASSERT_TRUE(std::filesystem::copy_file(kFace, root / "bundle" / "games" / "dejavusans.ttf")) << kFace;
        Platform_SetBundlePath((root / "bundle").c_str());
        Platform_SetSavePath((root / "save").c_str());
        LoadSave_SetWorkingDirectory((root / "bundle" / "games").c_str());
        Font_Init();
        Font_SetAddAntiAlias(true);
        g_FontTexturePageSize = FONT_TEXTURE_PAGE_SIZE_DEFAULT;
        GR_CullRect[0] = GR_CullRect[1] = 0;
        GR_CullRect[2] = float(Width());
        GR_CullRect[3] = float(Height());
    }
    void TearDown() override {
        fonts.clear();
        Font_Free();
        g_FontTexturePageSize = FONT_TEXTURE_PAGE_SIZE_DEFAULT;
        Font_SetAddAntiAlias(true);
        LoadSave_SetWorkingDirectory(nullptr);
        Platform_SetBundlePath(nullptr);
        Platform_SetSavePath(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        texfix::TextureTest::TearDown();
    }

    struct FontDeleter {
        void operator()(CFont* f) const { Guard_Destroy(f); }
    };
    using FontPtr = std::unique_ptr<CFont, FontDeleter>;

    CFont* Load(const char* name = "DejaVuSans.ttf", float size = 12, int32_t first = 32, int32_t last = 127) {
        fonts.emplace_back(new CFont());
        fonts.back()->CFontFromFile(name, false, false, first, last, size);
        return fonts.back().get();
    }
    // The index of a code in the glyph table, -1 when absent.
    static int32_t IndexOf(const CFont* f, int32_t code) {
        for (int32_t i = 0; i < f->m_GlyphCount; ++i)
            if (f->m_ppGlyphs[i]->code == code) return i;
        return -1;
    }
    // The space every font makes by hand: never in a cell, at (0, 0).
    static bool HandMadeSpace(const FontGlyph* g) { return g->code == 32 && g->x == 0 && g->y == 0; }
    static std::vector<const GlyphCacheSlot*> SlotsNewestFirst(const CFont* f) {
        std::vector<const GlyphCacheSlot*> slots;
        for (const GlyphCacheSlot* s = f->m_GlyphCache.m_pNewest; s; s = s->next) slots.push_back(s);
        return slots;
    }
    static bool Cached(const FontGlyph* g) { return !(g->x == -1 && g->y == -1); }
    // Draws a cached glyph's rectangle of the cache page with its top-left at (x, y).
    static void DrawGlyph(CFont* f, const FontGlyph* g, float x, float y) {
        if (g->width > 0 && g->height > 0)
            GR_Texture_DrawPart(f->m_OwnPage, 0xFFFFFF, g->x, g->y, g->width, g->height, x, y, 1, 1, 0, 1);
    }
    static std::set<int> Alphas(const CFont* f) {
        const TextureObject* t = f->m_GlyphCache.m_pTexture;
        std::set<int> seen;
        for (int32_t i = 0; i < t->width * t->height; ++i) seen.insert(t->pixels[i * 4 + 3]);
        return seen;
    }

    std::filesystem::path root;
    std::vector<FontPtr> fonts;
};

TEST_F(FreeTypeFonts, TheGlyphTableHoldsTheWholeMapAndKerningOnlyInsideTheClampedRange) {
    CFont* f = Load("DejaVuSans.ttf", 12, -5, 1000);
    ASSERT_TRUE(f->m_Valid);
    EXPECT_TRUE(f->IsFreeType());
    EXPECT_FALSE(f->IsSDFEnabled());
    EXPECT_EQ(f->GetFirst(), 0);
    EXPECT_EQ(f->GetLast(), 255);
    EXPECT_STREQ(f->GetName(), "DejaVuSans.ttf");
    EXPECT_EQ(f->m_AntiAlias, 3);
    EXPECT_GT(f->m_LineHeight, 12);
    EXPECT_GT(f->m_GlyphCount, 3000);
    for (int32_t i = 1; i < f->m_GlyphCount; ++i) ASSERT_LE(f->m_ppGlyphs[i - 1]->code, f->m_ppGlyphs[i]->code);
    // Characters beyond the range are there, uncached, and carry no kerning.
    const FontGlyph* zhe = f->GetGlyph(0x416);
    ASSERT_NE(zhe, nullptr);
    EXPECT_EQ(zhe->code, 0x416);
    EXPECT_TRUE(Cached(zhe));
    EXPECT_EQ(zhe->kerningCount, 0);
    // The space made by hand: no size, the face's advance.
    FontGlyph** end = f->m_ppGlyphs + f->m_GlyphCount;
    FontGlyph** space = std::find_if(f->m_ppGlyphs, end, HandMadeSpace);
    ASSERT_NE(space, end);
    EXPECT_EQ((*space)->width, 0);
    EXPECT_EQ((*space)->height, 0);
    // The face's advance of a space, as its own space glyph has it.
    const FontGlyph* mapSpace = *std::find_if(f->m_ppGlyphs, end, [](const FontGlyph* g) { return g->code == 32 && g->x == -1; });
    EXPECT_GT((*space)->shift, 0);
    EXPECT_EQ((*space)->shift, mapSpace->shift);

    // A V after an A moves back; only codes of the range are pairs.
    CFont* capitals = Load("DejaVuSans.ttf", 24, 'A', 'Z');
    ASSERT_TRUE(capitals->m_Valid);
    const FontGlyph* v = capitals->m_ppGlyphs[IndexOf(capitals, 'V')];
    ASSERT_GT(v->kerningCount, 0);
    bool afterA = false;
    for (int32_t k = 0; k < v->kerningCount; ++k) {
        const int16_t preceding = v->Kerning()[2 * k], amount = v->Kerning()[2 * k + 1];
        EXPECT_TRUE(preceding >= 'A' && preceding <= 'Z') << preceding;
        EXPECT_NE(amount, 0);
        if (k > 0) {
            EXPECT_LT(v->Kerning()[2 * k - 2], preceding);
        }
        if (preceding == 'A') afterA = amount < 0;
    }
    EXPECT_TRUE(afterA);
    EXPECT_EQ(capitals->m_ppGlyphs[IndexOf(capitals, 'v')]->kerningCount, 0);
}

TEST_F(FreeTypeFonts, AFileThatCannotBeUsedMakesAnInvalidFontAndSaysWhy) {
    std::ofstream(root / "bundle" / "games" / "notafont.ttf") << "just some text, not a face";
    // The save area is read first: a broken copy there hides the good one in the bundle.
    std::ofstream(root / "save" / "shadowed.ttf") << "not a face either";
    std::filesystem::copy_file(kFace, root / "bundle" / "games" / "shadowed.ttf");
    const struct {
        const char* file;
        const char* line;
    } cases[] = {
        {"nofont.ttf", "FreeType :: unable to find font file nofont.ttf"},
        {"notafont.ttf", "FreeType :: error = 00000055(85) :: Unable to open font file notafont.ttf"},
        {"shadowed.ttf", "FreeType :: error = 00000055(85) :: Unable to open font file shadowed.ttf"},
    };
    for (const auto& c : cases) {
        gltest::ConsoleLines console;
        CFont* f = Load(c.file);
        EXPECT_FALSE(f->m_Valid) << c.file;
        EXPECT_TRUE(console.Has(c.line)) << console.All();
    }
}

// A size whose glyph cell cannot fit a page of 4096 pixels a side is refused before any page is made
// or glyph rasterised; FreeType itself refuses sizes past its pixel range (and no number, read as
// such a size). A negative size is a 1-point font. The cell counted is the distance-field one, 16
// pixels wider and taller: 1637 is the largest size whose plain cell fits, 1631 the largest whose
// distance-field cell does, and every font made can switch to distance-field glyphs in a page that
// holds its cells.
TEST_F(FreeTypeFonts, ASizeTooLargeForTheGlyphCacheMakesNoFontAndSaysSo) {
    const std::string refused = "FreeType :: error = 00000017(23) :: Unable to set font pixel size";
    auto tooLarge = [](const char* size) {
        return std::string("FreeType :: font size ") + size + " is too large for the glyph cache of DejaVuSans.ttf";
    };
    const struct {
        float size;
        bool valid;
        std::string line;
    } cases[] = {
        {1e9f, false, refused},
        {std::numeric_limits<float>::quiet_NaN(), false, refused},
        {std::numeric_limits<float>::infinity(), false, refused},
        {100000, false, refused},
        {20000, false, tooLarge("20000")},
        {1700, false, tooLarge("1700")},
        {1637, false, tooLarge("1637")},
        {1631, true, ""},
        {1500, true, ""},
        {-5, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        gltest::ConsoleLines console;
        CFont* f = Load("DejaVuSans.ttf", c.size);
        EXPECT_EQ(f->m_Valid, c.valid);
        if (!c.line.empty()) {
            EXPECT_TRUE(console.Has(c.line)) << console.All();
        }
        if (!f->m_Valid) continue;
        const GlyphCache& cache = f->m_GlyphCache;
        EXPECT_LE(cache.m_TextureWidth, 4096);
        EXPECT_LE(cache.m_TextureHeight, 4096);
        const FontGlyph* g = f->GetGlyph('W');
        ASSERT_TRUE(Cached(g));
        EXPECT_LE(g->x + g->width, cache.m_TextureWidth);
        EXPECT_LE(g->y + g->height, cache.m_TextureHeight);
        f->SetSDF(true);
        EXPECT_LE(cache.m_TextureWidth, 4096);
        EXPECT_LE(cache.m_CellWidth + 2 * cache.m_BorderX, cache.m_TextureWidth);
        EXPECT_LE(cache.m_CellHeight + 2 * cache.m_BorderY, cache.m_TextureHeight);
    }
}

TEST_F(FreeTypeFonts, MoreGlyphsThanCellsInOneFrameAllDrawRightAndTheFirstTakesTheLastCell) {
    g_FontTexturePageSize = 64;
    CFont* f = Load("DejaVuSans.ttf", 12);
    ASSERT_TRUE(f->m_Valid);
    const GlyphCache& cache = f->m_GlyphCache;
    ASSERT_EQ(cache.m_TextureWidth, 64);
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    ASSERT_GT(int32_t(text.size()), cache.m_SlotCount);
    ASSERT_GT(cache.m_SlotCount, 1);

    // Each glyph alone, drawn and read back one by one: what every glyph should look like.
    const float pitch = float(cache.m_CellWidth);
    std::vector<std::vector<std::vector<int>>> alone;
    for (size_t i = 0; i < text.size(); ++i) {
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
        DrawGlyph(f, f->GetGlyph(text[i]), 0, 0);
        GR_Batch_Flush();
        alone.push_back(Pixels(0, 0, cache.m_CellWidth, cache.m_CellHeight));
    }

    GR_DebugOverlay_EndFrame();
    f->SetSDF(true);  // a rebuild: every glyph uncached
    f->SetSDF(false);
    const GlyphCacheSlot* lastLaidOut = SlotsNewestFirst(f).back();
    GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
    const int32_t callsBefore = GR_Batch_DrawCalls;
    for (size_t i = 0; i < text.size(); ++i) {
        const FontGlyph* g = f->GetGlyph(text[i]);
        if (i == 0) {
            EXPECT_EQ(f->m_ppCacheSlots[IndexOf(f, text[0])], lastLaidOut);
        }
        DrawGlyph(f, g, pitch * float(i % 8), float(cache.m_CellHeight * int32_t(i / 8)));
    }
    GR_Batch_Flush();
    // Every reuse of a cell drawn this frame drew the queued quads first.
    EXPECT_GE(GR_Batch_DrawCalls - callsBefore, int32_t(text.size()) - cache.m_SlotCount);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto drawn = Pixels(int32_t(pitch) * int32_t(i % 8), cache.m_CellHeight * int32_t(i / 8),
                                  cache.m_CellWidth, cache.m_CellHeight);
        EXPECT_EQ(drawn, alone[i]) << "glyph " << text[i];
    }
    EXPECT_NE(alone[0], std::vector<std::vector<int>>(alone[0].size(), {0, 0, 0, 0}));
}

TEST_F(FreeTypeFonts, TextDrawnThroughACacheOfTwoCellsMatchesTextDrawnThroughALargeOne) {
    const std::u32string text = U"Quick zebras jump 0123456789";
    CFont* large = Load("DejaVuSans.ttf", 12);
    g_FontTexturePageSize = 64;
    CFont* small = Load("DejaVuSans.ttf", 12);
    ASSERT_TRUE(large->m_Valid && small->m_Valid);
    ASSERT_LT(small->m_GlyphCache.m_SlotCount, int32_t(text.size()));
    ASSERT_GT(large->m_GlyphCache.m_SlotCount, int32_t(text.size()));

    std::vector<std::vector<std::vector<int>>> screens;
    for (CFont* f : {large, small}) {
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
        f->Draw(reinterpret_cast<const uint32_t*>(text.c_str()), 0xFFFFFF, 4, 4, 1);
        GR_Batch_Flush();
        screens.push_back(Pixels(0, 0, Width(), 40));
    }
    EXPECT_EQ(screens[0], screens[1]);
    // Something was drawn, inside the line and nowhere below it.
    size_t lit = 0;
    for (const std::vector<int>& pixel : screens[1]) lit += pixel[0] > 0;
    EXPECT_GT(lit, 100u);
    EXPECT_EQ(Pixel(2, 2), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(Pixel(100, 40 + large->m_LineHeight), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(FreeTypeFonts, ACellLookedUpInAnEarlierFrameIsReusedWithoutAFlush) {
    g_FontTexturePageSize = 64;
    CFont* f = Load("DejaVuSans.ttf", 12);
    ASSERT_TRUE(f->m_Valid);
    const int32_t slots = f->m_GlyphCache.m_SlotCount;
    for (int32_t i = 0; i < slots; ++i) f->GetGlyph('A' + i);
    GR_DebugOverlay_EndFrame();
    DrawGlyph(f, f->GetGlyph('a'), 0, 0);  // reuses the oldest cell, filled last frame
    ASSERT_GT(GR_Batch.count, 0);
    const int32_t calls = GR_Batch_DrawCalls;
    f->GetGlyph('b');
    EXPECT_EQ(GR_Batch_DrawCalls, calls);
    EXPECT_GT(GR_Batch.count, 0);
    // A second lookup of a cached glyph stamps its cell but does not move it.
    const auto order = SlotsNewestFirst(f);
    f->GetGlyph('a');
    EXPECT_EQ(SlotsNewestFirst(f), order);
    GR_Batch_Flush();
}

TEST_F(FreeTypeFonts, APageTooSmallForOneCellGrowsToHoldOneCellWithBorders) {
    for (const bool sdf : {false, true}) {
        for (const int32_t page : {8, 0, -64}) {
            g_FontTexturePageSize = page;
            CFont* f = Load("DejaVuSans.ttf", 16);
            ASSERT_TRUE(f->m_Valid) << page;
            f->SetSDF(sdf);
            const GlyphCache& cache = f->m_GlyphCache;
            const int32_t side = std::max(cache.m_CellWidth, cache.m_CellHeight) + 4;
            EXPECT_EQ(cache.m_TextureWidth, side) << page << " sdf " << sdf;
            EXPECT_EQ(cache.m_TextureHeight, side);
            EXPECT_EQ(f->m_OwnPage, cache.m_Page);
            EXPECT_EQ(cache.m_SlotCount, 1);
            // Every glyph in turn through the one cell (ASan watches the page's edges).
            for (const char c : std::string("WMgjy@_|")) {
                const FontGlyph* g = f->GetGlyph(c);
                ASSERT_TRUE(Cached(g));
                EXPECT_LE(g->x + g->width, side);
                EXPECT_LE(g->y + g->height, side);
            }
            EXPECT_GT(*Alphas(f).rbegin(), 0);
        }
    }
}

TEST_F(FreeTypeFonts, DistanceFieldsWidenTheCellsByTwiceTheSpreadAndUncacheEveryGlyph) {
    CFont* f = Load("DejaVuSans.ttf", 12);
    ASSERT_TRUE(f->m_Valid);
    const int32_t width = f->m_GlyphCache.m_CellWidth, height = f->m_GlyphCache.m_CellHeight;
    const int32_t page = f->m_GlyphCache.m_TextureWidth;
    const FontGlyph* a = f->GetGlyph('A');
    ASSERT_TRUE(Cached(a));

    f->SetSDF(true);
    EXPECT_TRUE(f->IsSDFEnabled());
    EXPECT_EQ(f->m_GlyphCache.m_CellWidth, width + 16);
    EXPECT_EQ(f->m_GlyphCache.m_CellHeight, height + 16);
    EXPECT_EQ(f->m_GlyphCache.m_TextureWidth, page);
    for (int32_t i = 0; i < f->m_GlyphCount; ++i)
        if (!HandMadeSpace(f->m_ppGlyphs[i])) {
            ASSERT_FALSE(Cached(f->m_ppGlyphs[i])) << f->m_ppGlyphs[i]->code;
        }
    // A distance-field glyph: its rectangle starts the spread into its cell.
    const FontGlyph* sdfA = f->GetGlyph('A');
    const GlyphCacheSlot* slot = f->m_ppCacheSlots[IndexOf(f, 'A')];
    EXPECT_EQ(sdfA->x, slot->x + 8);
    EXPECT_EQ(sdfA->y, slot->y + 8);

    // The same value again changes nothing.
    f->SetSDF(true);
    EXPECT_TRUE(Cached(sdfA));
    f->SetSDF(false);
    EXPECT_EQ(f->m_GlyphCache.m_CellWidth, width);
    EXPECT_FALSE(Cached(sdfA));
}

TEST_F(FreeTypeFonts, WithAntialiasOffEveryCachePixelIsClearOrSolid) {
    for (const bool antialias : {true, false}) {
        Font_SetAddAntiAlias(antialias);
        CFont* f = Load("DejaVuSans.ttf", 14);
        ASSERT_TRUE(f->m_Valid);
        EXPECT_EQ(f->m_AntiAlias, antialias ? 3 : 0);
        for (const char c : std::string("The quick brown fox @&%")) f->GetGlyph(c);
        const std::set<int> alphas = Alphas(f);
        EXPECT_TRUE(alphas.count(255)) << antialias;
        const bool between = std::any_of(alphas.begin(), alphas.end(), [](int a) { return a > 0 && a < 255; });
        EXPECT_EQ(between, antialias);
    }
}

}  // namespace

}  // namespace Font_FreeType_test
