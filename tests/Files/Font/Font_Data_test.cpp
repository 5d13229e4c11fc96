// The built-in font data: the debug image and its rectangles match each other, the texture made
// from it, and the embedded default font built from its record and sheet.
#include <gtest/gtest.h>

#include <set>

#include "Files/Font/Font_Data.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Particle/BuiltinImages.h"
#include "Platform/MemoryManager.h"

namespace Font_Data_test {

// A font these tests own on the stack: outside the table, so nothing but its scope frees it.
struct StackFont final : CFont {};

namespace {

// The alpha of pixel (x, y) of RGBA pixels `width` wide.
uint8_t Alpha(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
    return pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3];
}

// Whether any pixel of the rectangle is covered.
bool Inked(const uint8_t* pixels, int32_t width, int32_t x, int32_t y, int32_t w, int32_t h) {
    for (int32_t j = y; j < y + h; ++j)
        for (int32_t i = x; i < x + w; ++i)
            if (Alpha(pixels, width, i, j)) return true;
    return false;
}

TEST(FontData, TheDebugImageHoldsAProportionalGlyphInEachRectangle) {
    int32_t width = 0, height = 0;
    uint8_t* pixels = DecodePNGToBuffer(g_DebugFontImage, uint32_t(g_DebugFontImageLength), &width, &height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, DEBUG_FONT_IMAGE_WIDTH);
    EXPECT_EQ(height, DEBUG_FONT_IMAGE_HEIGHT);
    std::set<int32_t> widths;
    for (int32_t c = DEBUG_FONT_FIRST; c <= DEBUG_FONT_LAST; ++c) {
        const DebugGlyphRect& r = g_DebugFontGlyphs[c - DEBUG_FONT_FIRST];
        SCOPED_TRACE(c);
        // Inside the image with the one-pixel margin the drawers sample around it.
        EXPECT_GE(r.x, 1);
        EXPECT_GE(r.y, 1);
        EXPECT_LE(r.x + r.width + 1, width);
        EXPECT_LE(r.y + r.height + 1, height);
        EXPECT_EQ(r.height, 13);
        EXPECT_EQ(Inked(pixels, width, r.x, r.y, r.width, r.height), c != 32);
        widths.insert(r.width);
    }
    EXPECT_GT(widths.size(), 3u);
    MM_Free(pixels);

    BuiltinImages_Register(g_BuiltinImageTable);
    TextureObject* texture = BuiltinImages_CreateTexture(BUILTIN_IMAGE_DEBUG_FONT);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, DEBUG_FONT_IMAGE_WIDTH);
    EXPECT_EQ(texture->height, DEBUG_FONT_IMAGE_HEIGHT);
    FreeTexture(texture);
    EXPECT_EQ(BuiltinImages_CreateTexture(17), nullptr);
}

TEST(FontData, TheDebugFontHasAGlyphPerCharacterWithHalfAPixelOfBleed) {
    StackFont font;
    font.CFontDebug(g_DebugFontGlyphs, DEBUG_FONT_FIRST, DEBUG_FONT_LAST, 3);
    EXPECT_STREQ(font.GetName(), "debug");
    EXPECT_EQ(font.m_GlyphCount, 105);
    EXPECT_EQ(font.m_EdgeBleed, 0.5f);
    EXPECT_EQ(font.GetSize(), 10.0f);
    EXPECT_EQ(font.m_LineHeight, 13);
    EXPECT_EQ(font.m_pTPE->width, 256);
    EXPECT_EQ(font.m_pTPE->page, 3);
    const FontGlyph* a = font.GetGlyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->x, g_DebugFontGlyphs['A' - 32].x);
    EXPECT_EQ(a->shift, a->width);
    EXPECT_EQ(font.GetGlyph(137), nullptr);  // no missing-glyph box in this font
}

TEST(FontData, TheDefaultFontIsABoldMonospacedFaceOfSizeEleven) {
    Font_Init();
    StackFont font;
    font.CFontFromData(g_DefaultFontData);
    EXPECT_STREQ(font.GetName(), "DejaVu Sans Mono");
    EXPECT_EQ(font.GetSize(), 11.0f);
    EXPECT_TRUE(font.GetBold());
    EXPECT_FALSE(font.GetItalic());
    EXPECT_EQ(font.GetFirst(), 32);
    EXPECT_EQ(font.GetLast(), 127);
    EXPECT_EQ(font.m_Charset, 1);
    EXPECT_EQ(font.m_AntiAlias, 2);
    EXPECT_EQ(font.m_GlyphCount, 96);
    ASSERT_NE(font.m_pTPE, nullptr);
    EXPECT_EQ(font.m_EntryWidth, 256);
    EXPECT_EQ(font.m_EntryHeight, 128);
    EXPECT_GE(font.m_OwnPage, 0);
    EXPECT_EQ(font.GetTexture(), int64_t(reinterpret_cast<uintptr_t>(font.m_pTPE)));

    int32_t width = 0, height = 0;
    uint8_t* pixels = DecodePNGToBuffer(g_DefaultFontData.sheet, uint32_t(g_DefaultFontData.sheetLength), &width, &height);
    ASSERT_NE(pixels, nullptr);
    const int16_t advance = font.GetGlyphShift('M');
    EXPECT_GT(advance, 0);
    for (int32_t c = 32; c <= 127; ++c) {
        const FontGlyph* g = font.GetGlyph(c);
        ASSERT_NE(g, nullptr) << c;
        EXPECT_EQ(g->code, c);
        EXPECT_EQ(g->shift, advance) << c;
        EXPECT_LE(g->x + g->width + 1, width) << c;
        EXPECT_LE(g->y + g->height + 1, height) << c;
        EXPECT_EQ(Inked(pixels, width, g->x, g->y, g->width, g->height), c != 32) << c;
    }
    MM_Free(pixels);
    font.Clear();
    EXPECT_EQ(font.m_OwnPage, -1);
    EXPECT_EQ(font.m_pTPE, nullptr);
    Font_Free();
}

}  // namespace

}  // namespace Font_Data_test
