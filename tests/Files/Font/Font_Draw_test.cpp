// Glyph drawing on a real device: fonts built in the test draw into the batch, which is read back
// as vertices (positions, corner colours) and, after a flush, as pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "Files/Font/Font_Draw.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "FontFixture.h"
#include "kit/ShaderWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/WrittenChunks.h"

namespace Font_Draw_test {

namespace {

using fontfix::GlyphSpec;
using fontfix::TestFont;
using fontfix::Wide;

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

constexpr uint32_t kRedRGB = 0x0000FFu, kBlueRGB = 0xFF0000u;

// A, V, a, b, c as white rectangles 4 x 6 on an 32 x 8 sheet; the space an empty rectangle.
std::vector<GlyphSpec> Glyphs() {
    return {{'A', 1, 1, 4, 6, 6, 0, {}}, {'V', 7, 1, 4, 6, 6, 1, {}}, {'a', 13, 1, 4, 6, 5, 0, {}},
            {'b', 19, 1, 4, 6, 6, 0, {}}, {'c', 25, 1, 4, 6, 7, 0, {}}, {' ', 30, 1, 0, 6, 4, 0, {}}};
}

class FontDraw : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        page = fontfix::SheetPage(32, 8, Glyphs());
        ASSERT_GE(page, 0);
        // A long string drawn and flushed first grows the batch buffer, so that the batch then holds
        // every vertex of a test's string instead of flushing part way to grow.
        TestFont warm(Glyphs(), page);
        warm.font->Draw(Wide(std::string(200, 'A').c_str()).data(), 0, -2000, -100, 1);
        GR_Batch_Flush();
    }
    void TearDown() override {
        GR_CornerIdsEnabled = false;
        texfix::TextureTest::TearDown();
    }
    static const V24* Verts() { return reinterpret_cast<const V24*>(GR_Batch.buffer); }
    static std::vector<V24> Take() {
        std::vector<V24> v(Verts(), Verts() + GR_Batch.count);
        GR_Batch_Reset();
        return v;
    }
    static bool Lit(int32_t x, int32_t y) {
        const auto p = Pixel(x, y);
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
    static bool Dark(int32_t x, int32_t y) {
        const auto p = Pixel(x, y);
        return p[0] < 30 && p[1] < 30 && p[2] < 30;
    }

    int32_t page = -1;
};

using Member = std::function<void(CFont*, const uint32_t*, float x, float y)>;

Member DrawPlain() {
    return [](CFont* f, const uint32_t* t, float x, float y) { f->Draw(t, 0xFFFFFF, x, y, 1); };
}
Member DrawLineMember() {
    return [](CFont* f, const uint32_t* t, float x, float y) { f->DrawLine(t, 0xFFFFFF, x, y, 1, 0, 0); };
}
Member DrawTurned(float angle) {
    return [angle](CFont* f, const uint32_t* t, float x, float y) {
        f->DrawTransformed(t, 0xFFFFFF, x, y, f->m_XScale, f->m_YScale, angle, 1);
    };
}
Member DrawGradient() {
    return [](CFont* f, const uint32_t* t, float x, float y) {
        f->DrawColour(t, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, x, y, 1);
    };
}
Member DrawTurnedGradient() {
    return [](CFont* f, const uint32_t* t, float x, float y) {
        f->DrawTransformedColour(t, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, x, y, f->m_XScale, f->m_YScale, 0, 1);
    };
}

// The pair {A, -2} on V moves V two pixels times the x scale to the left in every member; a pair
// for a preceding character of U+8000 or above never matches (the pair's character is signed).
TEST_F(FontDraw, KerningMovesTheGlyphByThePairTimesTheXScale) {
    struct Row {
        const char* name;
        Member draw;
        float xscale;
        uint16_t before;
        float move;
    } rows[] = {
        {"Draw", DrawPlain(), 1, 'A', -2},
        {"Draw x2", DrawPlain(), 2, 'A', -4},
        {"DrawLine", DrawLineMember(), 2, 'A', -4},
        {"DrawTransformed", DrawTurned(0), 2, 'A', -4},
        {"DrawColour", DrawGradient(), 2, 'A', -4},
        {"DrawTransformedColour", DrawTurnedGradient(), 2, 'A', -4},
        {"Draw after U+9000", DrawPlain(), 1, 0x9000, 0},
    };
    for (const Row& r : rows) {
        auto glyphs = Glyphs();
        glyphs.push_back({r.before == 'A' ? uint16_t(0x9000) : r.before, 1, 1, 4, 6, 6, 0, {}});
        TestFont plain(glyphs, page);
        for (auto& g : glyphs)
            if (g.code == 'V') g.kerning = {{int16_t(r.before), -2}};
        TestFont kerned(glyphs, page);
        const uint32_t text[] = {r.before, 'V', 0};
        float at[2];
        int i = 0;
        for (CFont* f : {plain.font, kerned.font}) {
            f->m_XScale = r.xscale;
            r.draw(f, text, 10, 20);
            const auto v = Take();
            ASSERT_EQ(v.size(), 12u) << r.name;
            at[i++] = v[6].x;
        }
        EXPECT_FLOAT_EQ(at[1] - at[0], r.move) << r.name;
    }
}

TEST_F(FontDraw, KernedGlyphsLandOnThePixelsThePairGives) {
    auto glyphs = Glyphs();
    for (auto& g : glyphs)
        if (g.code == 'V') g.kerning = {{'A', -2}};
    TestFont f(glyphs, page);
    f.font->Draw(Wide("AV").data(), 0xFFFFFF, 10, 20, 1);
    GR_Batch_Flush();
    // A covers 10..13; V, offset 1, starts at 10 + 6 - 2 + 1.
    EXPECT_TRUE(Lit(10, 22));
    EXPECT_TRUE(Lit(13, 22));
    EXPECT_TRUE(Dark(14, 22));
    EXPECT_TRUE(Lit(15, 22));
    EXPECT_TRUE(Lit(18, 25));
    EXPECT_TRUE(Dark(19, 22));
    EXPECT_TRUE(Dark(15, 26));
    EXPECT_TRUE(Dark(15, 19));
}

TEST_F(FontDraw, AlphaBecomesTheTruncatedClampedAlphaByte) {
    TestFont f(Glyphs(), page);
    struct Row {
        uint32_t colour;
        float alpha;
        uint32_t word;
    } rows[] = {{0xFFFFFF, 1.5f, 0xFFFFFFFFu}, {0xFFFFFF, -0.2f, 0x00FFFFFFu}, {kRedRGB, 0.5f, 0x7F0000FFu},
                {0x123456, 1.0f, 0xFF123456u}};
    for (const Row& r : rows) {
        f.font->Draw(Wide("A").data(), r.colour, 0, 0, r.alpha);
        for (const V24& v : Take()) EXPECT_EQ(v.colour, r.word) << r.alpha;
    }
}

TEST_F(FontDraw, CornerIdsMarkEachVertexOfAGlyph) {
    TestFont f(Glyphs(), page);
    GR_CornerIdsEnabled = true;
    f.font->Draw(Wide("A").data(), 0xFFFFFF, 0, 0, 1);
    const auto v = Take();
    ASSERT_EQ(v.size(), 6u);
    // Vertex order: top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
    const uint32_t ids[6] = {0x00000, 0x00001, 0x10000, 0x10000, 0x10001, 0x00000};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[size_t(i)].colour & 0x010001u, ids[i]) << i;
        EXPECT_EQ(v[size_t(i)].colour & 0xFEFFFEu, 0xFEFFFEu) << i;
    }
    GR_CornerIdsEnabled = false;
    f.font->Draw(Wide("A").data(), 0xFFFFFF, 0, 0, 1);
    for (const V24& w : Take()) EXPECT_EQ(w.colour, 0xFFFFFFFFu);
}

// Just under and just over the turning threshold both put each quad's top-left corner one pixel
// left of and above the glyph origin, as the plain drawer does.
TEST_F(FontDraw, TurnedTextAgreesAcrossTheTurningThreshold) {
    TestFont f(Glyphs(), page);
    const auto text = Wide("AVa");
    f.font->DrawTransformed(text.data(), 0xFFFFFF, 10, 20, 1, 1, 0.0005f, 1);
    const auto under = Take();
    f.font->DrawTransformed(text.data(), 0xFFFFFF, 10, 20, 1, 1, 0.002f, 1);
    const auto over = Take();
    f.font->Draw(text.data(), 0xFFFFFF, 10, 20, 1);
    const auto plain = Take();
    ASSERT_EQ(under.size(), 18u);
    ASSERT_EQ(over.size(), 18u);
    ASSERT_EQ(plain.size(), 18u);
    for (size_t i = 0; i < 18; ++i) {
        EXPECT_NEAR(under[i].x, over[i].x, 0.01f) << i;
        EXPECT_NEAR(under[i].y, over[i].y, 0.01f) << i;
        EXPECT_NEAR(under[i].x, plain[i].x, 0.01f) << i;
        EXPECT_NEAR(under[i].y, plain[i].y, 0.01f) << i;
    }
    // V (offset 1) after A (shift 6): its top-left corner at (10 + 6 + 1 - 1, 20 - 1).
    EXPECT_FLOAT_EQ(plain[6].x, 16.0f);
    EXPECT_FLOAT_EQ(plain[6].y, 19.0f);
}

TEST_F(FontDraw, TurnedTextFollowsTheAngle) {
    TestFont f(Glyphs(), page);
    f.font->DrawTransformed(Wide("AA").data(), 0xFFFFFF, 10, 20, 1, 1, 90, 1);
    const auto v = Take();
    ASSERT_EQ(v.size(), 12u);
    // At 90 degrees the pen goes up the screen: the second glyph starts one shift higher.
    EXPECT_NEAR(v[6].x, v[0].x, 0.001f);
    EXPECT_NEAR(v[6].y, v[0].y - 6.0f, 0.001f);
    // The glyph's top edge runs upward, its height to the right.
    EXPECT_NEAR(v[1].y, v[0].y - 6.0f, 0.001f);
    EXPECT_NEAR(v[4].x, v[0].x + 8.0f, 0.001f);
}

// Letter spacing after every character, word spacing after spaces too, and both also after a
// character that has no glyph; the line's top is moved down by the line height.
TEST_F(FontDraw, DrawLineAddsLetterAndWordSpacing) {
    TestFont f(Glyphs(), page);
    f.font->DrawLine(Wide("AA A?A").data(), 0xFFFFFF, 10, 20, 1, 2, 5);
    const auto v = Take();
    ASSERT_EQ(v.size(), 30u);
    // A, A, the space, A, then A after the missing '?'.
    const float expected[5] = {9, 9 + 8, 9 + 16, 9 + 16 + 4 + 7, 9 + 16 + 4 + 7 + 8 + 2};
    for (int q = 0; q < 5; ++q) EXPECT_FLOAT_EQ(v[size_t(q * 6)].x, expected[q]) << q;
    // The missing '?' still adds the letter spacing: A after it is 6 + 2 + 2 further.
    f.font->DrawLine(Wide("A?A").data(), 0xFFFFFF, 10, 20, 1, 2, 5);
    const auto w = Take();
    ASSERT_EQ(w.size(), 12u);
    EXPECT_FLOAT_EQ(w[6].x - w[0].x, 10.0f);
    EXPECT_FLOAT_EQ(w[0].y, 20.0f + 6.0f - 1.0f);
}

// Red on the left to blue on the right across the whole string: the left edge of a is red, the
// right edge of b blue, and the edge they share has one colour.
TEST_F(FontDraw, GradientsRunAcrossTheWholeString) {
    TestFont f(Glyphs(), page);
    const auto text = Wide("ab");
    std::function<void()> members[] = {
        [&] { f.font->DrawColour(text.data(), kRedRGB, kBlueRGB, kBlueRGB, kRedRGB, 10, 20, 1); },
        [&] {
            f.font->DrawTransformedColour(text.data(), kRedRGB, kBlueRGB, kBlueRGB, kRedRGB, 10, 20, 1, 1, 0, 1);
        },
    };
    for (auto& draw : members) {
        draw();
        const auto v = Take();
        ASSERT_EQ(v.size(), 12u);
        EXPECT_EQ(v[0].colour & 0xFFFFFFu, kRedRGB);   // a, top-left
        EXPECT_EQ(v[4].colour & 0xFFFFFFu, kRedRGB);   // a, bottom-left
        EXPECT_EQ(v[7].colour & 0xFFFFFFu, kBlueRGB);  // b, top-right
        EXPECT_EQ(v[8].colour & 0xFFFFFFu, kBlueRGB);  // b, bottom-right
        EXPECT_EQ(v[1].colour, v[6].colour);           // the shared top edge
        EXPECT_EQ(v[2].colour, v[10].colour);          // the shared bottom edge
        EXPECT_NE(v[1].colour & 0xFFFFFFu, kRedRGB);
    }
    f.font->DrawColour(text.data(), kRedRGB, kBlueRGB, kBlueRGB, kRedRGB, 10, 20, 1);
    GR_Batch_Flush();
    const auto left = Pixel(10, 23), right = Pixel(18, 23);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 60);
}

TEST_F(FontDraw, TextWidthTruncatesEveryStep) {
    TestFont f(Glyphs(), page);
    f.font->m_XScale = 1.5f;
    EXPECT_EQ(f.font->TextWidth(Wide("abc").data(), 0), 26);
    EXPECT_EQ(f.font->TextWidth(Wide("a?").data(), 0), 7);
    EXPECT_EQ(f.font->TextWidth(Wide("ab").data(), 1), 7 + 1 + 9);
    EXPECT_EQ(f.font->TextWidth(Wide("").data(), 3), 0);
    EXPECT_EQ(f.font->TextWidth(nullptr, 3), 0);
    // The spacing after the counted part is included when the string goes on.
    EXPECT_FLOAT_EQ(f.font->TextWidthCount(Wide("abc").data(), 2, 1), 7.5f + 1 + 9 + 1);
    EXPECT_FLOAT_EQ(f.font->TextWidthCount(Wide("abc").data(), 3, 1), 7.5f + 1 + 9 + 1 + 10.5f);
    EXPECT_FLOAT_EQ(f.font->TextWidthCount(Wide("ab").data(), 9, 0), 7.5f + 9);
}

TEST_F(FontDraw, AFontWithoutAPageDrawsNothing) {
    TestFont f(Glyphs(), -1);
    f.font->Draw(Wide("ab").data(), 0xFFFFFF, 0, 0, 1);
    f.font->DrawColour(Wide("ab").data(), 0, 0, 0, 0, 0, 0, 1);
    f.font->DrawTransformed(Wide("ab").data(), 0xFFFFFF, 0, 0, 1, 1, 45, 1);
    EXPECT_EQ(GR_Batch.count, 0);
    EXPECT_EQ(f.font->TextWidth(Wide("ab").data(), 0), 11);
}

// ---- sprite fonts ----

class SpriteFontDraw : public FontDraw {
protected:
    void SetUp() override {
        FontDraw::SetUp();
        Sprite_Init();
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 4, 6, 3, {0xFFFFFFFFu});
        auto chunk = kit::AddSprites(p, {{.name = "spr_letters", .width = 4, .height = 6, .bboxRight = 3,
                                          .bboxBottom = 5, .frames = frames}});
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        ASSERT_TRUE(Sprite_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat));
    }
    void TearDown() override {
        Sprite_Free();
        FontDraw::TearDown();
    }
};

// Over a, space, b the space counts in the total width and in the width drawn so far, so the right
// edge of b carries the top-right colour exactly; the space itself draws nothing.
TEST_F(SpriteFontDraw, GradientsCountTheSpace) {
    TestFont f({{'a', 0, 0, 0, 6, 5, 0, {}}, {'b', 0, 0, 1, 6, 5, 0, {}}, {' ', 0, 0, 2, 6, 5, 0, {}}});
    f.font->m_SpriteIndex = 0;
    const auto text = Wide("a b");
    std::function<void()> members[] = {
        [&] { f.font->DrawColour(text.data(), kRedRGB, kBlueRGB, kBlueRGB, kRedRGB, 10, 20, 1); },
        [&] {
            f.font->DrawTransformedColour(text.data(), kRedRGB, kBlueRGB, kBlueRGB, kRedRGB, 10, 20, 1, 1, 0, 1);
        },
    };
    for (auto& draw : members) {
        draw();
        const auto v = Take();
        ASSERT_EQ(v.size(), 12u);
        EXPECT_EQ(v[0].colour & 0xFFFFFFu, kRedRGB);
        EXPECT_EQ(v[7].colour & 0xFFFFFFu, kBlueRGB);
        EXPECT_EQ(v[8].colour & 0xFFFFFFu, kBlueRGB);
        // b starts after a and the space.
        EXPECT_FLOAT_EQ(v[6].x, 20.0f);
    }
}

TEST_F(SpriteFontDraw, SpriteGlyphsAreFramesAndSpacesOnlyAdvance) {
    TestFont f({{'a', 0, 0, 0, 6, 5, 0, {}}, {'b', 0, 0, 1, 6, 5, 0, {}}, {' ', 0, 0, 2, 6, 5, 0, {}}});
    f.font->m_SpriteIndex = 0;
    f.font->Draw(Wide("a b").data(), 0xFFFFFF, 10, 20, 1);
    GR_Batch_Flush();
    EXPECT_TRUE(Lit(10, 20));
    EXPECT_TRUE(Lit(13, 25));
    EXPECT_TRUE(Dark(15, 22));
    EXPECT_TRUE(Lit(20, 22));
    EXPECT_TRUE(Dark(24, 22));
    // A sprite that is gone draws nothing.
    f.font->m_SpriteIndex = 5;
    f.font->Draw(Wide("a b").data(), 0xFFFFFF, 10, 20, 1);
    EXPECT_EQ(GR_Batch.count, 0);
}

// ---- the distance-field bracket ----

const char* const kGreenFromAlpha = R"(precision mediump float;
uniform sampler2D vt_BaseTexture;
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    gl_FragColor = vec4(0.0, 1.0, 0.0, texture2D(vt_BaseTexture, v_uv).a);
}
)";

const char* const kRed = R"(precision mediump float;
varying vec4 v_colour;
varying vec2 v_uv;
void main() {
    gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);
}
)";

class SDFBracket : public FontDraw {
protected:
    void TearDown() override {
        Font_EndSDF();
        Shader_SetPending(nullptr);
        Shader_Apply();
        Shaders_Free();
        Font_InitSDFShader();
        FontDraw::TearDown();
    }
    void LoadShaders(std::vector<kit::ShaderDef> defs) {
        kit::Package p;
        kit::AddShaders(p, std::move(defs));
        bytes = p.Build();
        const kit::ChunkSpan chunk = kit::FindChunk(bytes, "SHDR");
        ASSERT_TRUE(chunk.found) << "no SHDR chunk";
        ASSERT_TRUE(Shaders_Load(&bytes[chunk.data], chunk.size, PackageSpan{bytes.data(), uint32_t(bytes.size())}));
        Font_InitSDFShader();
    }
    static int32_t Filter(int32_t state) { return g_RenderStateManager.GetSamplerState(0, state); }

    std::vector<uint8_t> bytes;
};

TEST_F(SDFBracket, SwitchesToTheDistanceFieldShaderWithLinearFilteringAndBack) {
    LoadShaders({kit::Shader("sh_game", kit::kShaderUniformColour), kit::Shader("__pz_sdf_shader", kGreenFromAlpha)});
    g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);
    g_RenderStateManager.SetSamplerState(0, SS_MINFILTER, 0);
    Font_BeginSDF();
    ASSERT_TRUE(Font_SDFActive());
    EXPECT_EQ(Shader_Current(), Shader_Get(1));
    EXPECT_EQ(Filter(SS_MAGFILTER), 1);
    EXPECT_EQ(Filter(SS_MINFILTER), 1);
    // Opening it again keeps what was saved the first time.
    Font_BeginSDF();
    Font_EndSDF();
    EXPECT_FALSE(Font_SDFActive());
    EXPECT_EQ(Shader_Current(), nullptr);
    EXPECT_EQ(Filter(SS_MAGFILTER), 0);
    EXPECT_EQ(Filter(SS_MINFILTER), 0);
    // Closing what is not open changes nothing.
    g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 1);
    Font_EndSDF();
    EXPECT_EQ(Filter(SS_MAGFILTER), 1);
}

TEST_F(SDFBracket, AGameShaderOrNoDistanceFieldShaderLeavesEverythingAlone) {
    LoadShaders({kit::Shader("sh_game", kit::kShaderUniformColour), kit::Shader("__pz_sdf_shader", kGreenFromAlpha)});
    g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);
    Shader_SetPending(Shader_Get(0));
    Shader_Apply();
    Font_BeginSDF();
    EXPECT_FALSE(Font_SDFActive());
    EXPECT_EQ(Shader_Current(), Shader_Get(0));
    EXPECT_EQ(Filter(SS_MAGFILTER), 0);
    Font_EndSDF();
    EXPECT_EQ(Shader_Current(), Shader_Get(0));
    Shader_SetPending(nullptr);
    Shader_Apply();

    Shaders_Free();
    LoadShaders({kit::Shader("sh_game", kit::kShaderUniformColour)});
    Font_BeginSDF();
    EXPECT_FALSE(Font_SDFActive());
    EXPECT_EQ(Shader_Current(), nullptr);
}

// A font rasterised as distance fields draws through the bracket: its glyphs come out of the
// distance-field shader (green where the sheet is opaque) and the default shaders are back after
// the string; under a game shader the glyphs take that shader and the filtering stays as it was.
TEST_F(SDFBracket, DistanceFieldFontsDrawThroughTheBracket) {
    LoadShaders({kit::Shader("sh_red", kRed), kit::Shader("__pz_sdf_shader", kGreenFromAlpha)});
    TestFont f(Glyphs(), page);
    // Marked as rasterised at run time with every glyph already in a cache slot.
    std::vector<GlyphCacheSlot> slots(size_t(f.font->m_GlyphCount));
    std::vector<GlyphCacheSlot*> slotTable;
    for (int32_t i = 0; i < f.font->m_GlyphCount; ++i) {
        slots[size_t(i)].glyph = f.font->m_ppGlyphs[i];
        slotTable.push_back(&slots[size_t(i)]);
    }
    f.font->m_ppCacheSlots = slotTable.data();
    f.font->m_GlyphCache.m_SDF = true;
    ASSERT_TRUE(f.font->IsSDFEnabled());
    g_RenderStateManager.SetSamplerState(0, SS_MAGFILTER, 0);

    f.font->Draw(Wide("A").data(), 0xFFFFFF, 10, 20, 1);
    EXPECT_FALSE(Font_SDFActive());
    EXPECT_EQ(Shader_Current(), nullptr);
    EXPECT_EQ(Filter(SS_MAGFILTER), 0);
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(11, 22), (std::vector<int>{0, 255, 0, 255}));
    // The plain drawers (the same font without distance fields) draw white.
    f.font->m_GlyphCache.m_SDF = false;
    f.font->Draw(Wide("A").data(), 0xFFFFFF, 30, 20, 1);
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(31, 22), (std::vector<int>{255, 255, 255, 255}));

    f.font->m_GlyphCache.m_SDF = true;
    Shader_SetPending(Shader_Get(0));
    Shader_Apply();
    f.font->DrawColour(Wide("A").data(), 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 10, 40, 1);
    EXPECT_EQ(Shader_Current(), Shader_Get(0));
    EXPECT_EQ(Filter(SS_MAGFILTER), 0);
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(11, 42), (std::vector<int>{255, 0, 0, 255}));
    f.font->m_ppCacheSlots = nullptr;
}

}  // namespace

}  // namespace Font_Draw_test
