// The text module with a sprite font from the font table (every glyph a 5 x 10 frame, shift 5,
// W widened to 30): splitting at breaks and by wrapping, the unfit message, measuring, the
// alignment of drawn blocks (read from the batch) and the block layout of text tracks.
#include "Files/Graphics/Graphics_Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Files/Base/TStringList.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"

namespace Graphics_Text_test {

namespace {

using Lines = std::vector<std::string>;

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

std::string Narrow(const uint32_t* w) {
    std::string s;
    for (; *w; ++w) s += *w < 128 ? char(*w) : '?';
    return s;
}

Lines LinesOf(const TStringList& list) {
    Lines out;
    for (TextLine* l = list.Head(); l; l = l->next) out.push_back(Narrow(l->text));
    return out;
}

class Text : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        Sprite_Init();
        Font_Init();
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 5, 10, 3, {0xFFFFFFFFu});
        auto chunk = kit::AddSprites(p, {{.name = "spr_letters", .width = 5, .height = 10, .bboxRight = 4,
                                          .bboxBottom = 9, .frames = frames}});
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        ASSERT_TRUE(Sprite_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat));
        font = Font_AddSpriteExt(0, "abW", false, 0);
        ASSERT_GE(font, 0);
        CFont* f = Font_Get(font);
        for (int32_t i = 0; i < f->m_GlyphCount; ++i)
            if (f->m_ppGlyphs[i]->code == 'W') f->m_ppGlyphs[i]->shift = 30;
        GR_Text_SetFont(font);
        // A long line drawn and flushed first grows the batch buffer: a test's text then stays
        // in the batch whole.
        GR_Text_Draw(std::string(100, 'a').c_str(), -1, -1, 0, 0);
        GR_Batch_Flush();
    }
    void TearDown() override {
        GR_Batch_Reset();
        GR_Text_Free();
        Font_Free();
        Sprite_Free();
        texfix::TextureTest::TearDown();
    }
    static Lines Split(const char* text, int32_t width) {
        TStringList list;
        Text_SplitLines(text, width, &list);
        return LinesOf(list);
    }
    static std::vector<V24> Take() {
        const auto* v = reinterpret_cast<const V24*>(GR_Batch.buffer);
        std::vector<V24> out(v, v + GR_Batch.count);
        GR_Batch_Reset();
        return out;
    }

    int32_t font = -1;
};

TEST_F(Text, LineBreaksEndLinesAndAPairCountsOnce) {
    struct Row {
        const char* text;
        Lines lines;
    } rows[] = {
        {"", {}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\rb", {"a", "b"}},
        {"a\r\n\nb", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a#b", {"a#b"}},
        {"a\r  \nb", {"a", "  ", "b"}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Split(r.text, -1), r.lines) << "unlimited: " << r.text;
        // Wide enough never to wrap: breaks behave the same, also a break after leading spaces.
        EXPECT_EQ(Split(r.text, 1000), r.lines) << "wrapped: " << r.text;
    }
    TStringList list;
    Text_SplitLines(nullptr, -1, &list);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(Text, WrappingBreaksAtSpacesAndAWordWiderThanTheLineStandsAlone) {
    struct Row {
        const char* text;
        int32_t width;
        Lines lines;
    } rows[] = {
        {"aaaa aaaaaaaaa bb", 20, {"aaaa", "aaaaaaaaa", "bb"}},
        {"ab ab ab", 25, {"ab ab", "ab"}},
        {"ab   ", 25, {"ab"}},
        {"  ab ab", 20, {"  ab", "ab"}},
        {"ab\nab ab", 25, {"ab", "ab ab"}},
    };
    for (const Row& r : rows) EXPECT_EQ(Split(r.text, r.width), r.lines) << r.text << " / " << r.width;
}

TEST_F(Text, ACharacterThatCannotFitEndsTheTextWithAMessage) {
    gltest::ConsoleLines console;
    EXPECT_EQ(Split("ab W cd", 20), Lines{"ab"});
    EXPECT_NE(console.All().find("string \"ab W cd\" with width 20 - unable to fit\ncallstack - "), std::string::npos)
        << console.All();
    EXPECT_EQ(Split("Wab", 20), Lines{});
}

TEST_F(Text, WidthAndHeightMeasureTheLines) {
    EXPECT_EQ(GR_Text_Width("ab\nabab", -1, -1), 20);
    EXPECT_EQ(GR_Text_Width("", -1, -1), 0);
    EXPECT_EQ(GR_Text_Height("", -1, -1), 0);
    CFont* f = Font_Get(font);
    f->m_LineHeight = 12;
    f->m_YScale = 2;
    EXPECT_EQ(GR_Text_Height("a\nb", -1, -1), 48);
    EXPECT_EQ(GR_Text_Height("a\nb\na", 0, -1), 24);
    EXPECT_EQ(GR_Text_Height("a\nb", 3, -1), 27);
}

// Separations and widths a script may pass up to the int limit: the sums they make do not wrap.
TEST_F(Text, MeasuresNearTheIntLimitSaturateOrStayWhole) {
    CFont* f = Font_Get(font);
    for (int32_t i = 0; i < f->m_GlyphCount; ++i)
        if (f->m_ppGlyphs[i]->code == 'W') f->m_ppGlyphs[i]->shift = INT16_MAX;
    // 70,000 glyphs of the widest advance add up past the int limit before the line is full.
    const std::string wide(70000, 'W');
    EXPECT_EQ(Split(wide.c_str(), INT32_MAX), Lines{wide});
    EXPECT_EQ(GR_Text_Height("a\nb\na", INT32_MAX, -1), INT32_MAX);
    EXPECT_EQ(GR_Text_Height("a\nb\na", INT32_MAX / 4, -1), 10 + 2 * int64_t(INT32_MAX / 4));
    for (const int32_t align : {1, 2}) {
        GR_Text_SetVAlign(align);
        GR_Text_Draw("a\nb\na", INT32_MAX, -1, 0, 0);
        GR_Text_DrawColour("a\nb\na", INT32_MAX, -1, 0, 0, 0, 0, 0, 0, 1);
    }
    GR_Batch_Reset();
}

// Three lines of height 10, separation 15, middle alignment: the first line starts at y - 5 - 15
// for the plain drawer and at y - (15 x 3) / 2 for the gradient drawer.
TEST_F(Text, VerticalAlignmentMovesTheFirstLine) {
    GR_Text_SetVAlign(1);
    GR_Text_Draw("a\nb\na", 15, -1, 10, 40);
    auto v = Take();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_FLOAT_EQ(v[0].y, 20.0f);
    EXPECT_FLOAT_EQ(v[6].y, 35.0f);
    GR_Text_DrawColour("a\nb\na", 15, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 10, 40, 1);
    v = Take();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_FLOAT_EQ(v[0].y, 18.0f);
    GR_Text_SetVAlign(2);
    GR_Text_Draw("a\nb\na", 15, -1, 10, 40);
    v = Take();
    EXPECT_FLOAT_EQ(v[0].y, 40.0f - 10 - 30);
    // Right alignment moves each line left by its own width.
    GR_Text_SetVAlign(0);
    GR_Text_SetHAlign(2);
    GR_Text_Draw("ab\na", -1, -1, 30, 0);
    v = Take();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_FLOAT_EQ(v[0].x, 20.0f);
    EXPECT_FLOAT_EQ(v[12].x, 25.0f);
}

TEST_F(Text, AlignmentSettersKeepOnlyKnownValuesAndAMissingFontFallsBack) {
    GR_Text_SetHAlign(5);
    EXPECT_EQ(GR_Text_GetHAlign(), 0);
    GR_Text_SetVAlign(2);
    EXPECT_EQ(GR_Text_GetVAlign(), 2);
    EXPECT_EQ(GR_Text_GetFont(), font);
    EXPECT_EQ(Font_GetCurrent(), Font_Get(font));
    ASSERT_TRUE(Font_Delete(font));
    // The stored index is not checked again: the next use falls back to the default font.
    CFont* current = Font_GetCurrent();
    EXPECT_EQ(current, GR_Text_DefaultFont());
    GR_Text_SetFont(font);
    EXPECT_EQ(GR_Text_GetFont(), -1);
    EXPECT_NE(GR_Text_DefaultFont(), nullptr);
    GR_Text_Reset();
    EXPECT_EQ(GR_Text_GetVAlign(), 0);
}

// Older packages' default font is the debug font on the overlay's debug-font texture: its glyphs
// are drawn with half a pixel of bleed on every side.
TEST_F(Text, TheDefaultFontOfOlderPackagesDrawsFromTheDebugImage) {
    GR_Text_SetFont(-1);
    CFont* f = Font_GetCurrent();
    ASSERT_EQ(f, GR_Text_DefaultFont());
    EXPECT_STREQ(f->GetName(), "debug");
    GR_Draw_SetColour(0xFFFFFF);
    GR_Text_Draw("H", -1, -1, 10, 10);
    const auto v = Take();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 10 - 1 - 0.5f);
    EXPECT_FLOAT_EQ(v[0].y, 10 - 1 - 0.5f);
    GR_Text_Draw("H", -1, -1, 10, 10);
    GR_Batch_Flush();
    int lit = 0;
    for (const std::vector<int>& pixel : Pixels(10, 10, 10, 14)) lit += pixel[0] > 128;
    EXPECT_GT(lit, 10);
}

TEST_F(Text, BlockLayoutWrapsJustifiesAndMeasures) {
    TStringList list;
    float w = -1, h = -1;
    Font_GetCurrent();
    // Words of 10 with spaces of 5 in a box of 27: "aa bb" (25) and "ab" as the paragraph's last line.
    Text_LayoutBlock("aa bb ab\nab", &list, 27, 100, 3, true, &w, &h, 0, 2, 4);
    ASSERT_EQ(LinesOf(list), (Lines{"aa bb", "ab", "ab"}));
    TextLine* l = list.Head();
    EXPECT_FLOAT_EQ(l->width, 25);
    EXPECT_EQ(l->words, 2);
    EXPECT_FLOAT_EQ(l->wordSpacing, 2);
    EXPECT_FLOAT_EQ(l->y, 0);
    EXPECT_TRUE(l->next->lastLine);
    EXPECT_FLOAT_EQ(l->next->wordSpacing, 0);
    EXPECT_FLOAT_EQ(l->next->y, 12);
    EXPECT_FLOAT_EQ(l->next->next->y, 12 + 12 + 4);
    EXPECT_FLOAT_EQ(w, 25);
    EXPECT_FLOAT_EQ(h, 3 * 12 + 2 * 4 - 2 - 4);

    // Runs of spaces count as one; a word wider than the box gets a line of its own.
    Text_LayoutBlock("aa    bb abababab", &list, 27, 100, 0, true, &w, &h, 0, 0, 0);
    EXPECT_EQ(LinesOf(list), (Lines{"aa bb", "abababab"}));
    Text_LayoutBlock("abababab aa", &list, 27, 100, 0, true, &w, &h, 0, 0, 0);
    EXPECT_EQ(LinesOf(list), (Lines{"abababab", "aa"}));
    EXPECT_EQ(list.Head()->words, 1);
    EXPECT_FLOAT_EQ(w, 40);
    // An empty text makes no lines: the height is minus the line and paragraph spacing.
    Text_LayoutBlock("", &list, 27, 100, 0, true, &w, &h, 0, 3, 4);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FLOAT_EQ(w, 0);
    EXPECT_FLOAT_EQ(h, -7);
    // A null text changes nothing.
    w = h = 99;
    Text_LayoutBlock(nullptr, &list, 27, 100, 0, true, &w, &h, 0, 3, 4);
    EXPECT_FLOAT_EQ(w, 99);
}

TEST_F(Text, BlockLayoutCentresWithoutWrapAgainstTheWidestLine) {
    TStringList list;
    float w = 0, h = 0;
    Font_GetCurrent();
    Text_LayoutBlock("abab\n\nab", &list, 0, 0, 1, false, &w, &h, 1, 0, 0);
    ASSERT_EQ(LinesOf(list), (Lines{"abab", "ab"}));
    EXPECT_FLOAT_EQ(w, 23);
    EXPECT_FLOAT_EQ(list.Head()->next->x, (23 - 11) * 0.5f);
    GR_Text_DrawLines(&list, 10, 10, 1);
    const auto v = Take();
    ASSERT_EQ(v.size(), 36u);
    EXPECT_FLOAT_EQ(v[24].x, 16);
}

}  // namespace

}  // namespace Graphics_Text_test
