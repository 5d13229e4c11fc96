// Drawing and measuring one line of text with a font: a textured quad per glyph into the batch for
// fonts with a glyph sheet, a sprite frame per glyph for sprite fonts; kerning, four-corner
// gradients across the whole string, turned text, and the distance-field shader bracket.
#include "Files/Font/Font_Draw.h"

#include <cmath>
#include <cstring>

#include "Files/Font/Font_Class.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Saturate.h"

// ---- the distance-field bracket ------------------------------------------------------------------

namespace {

struct SDFState {
    int32_t shader = -1;  // shader-table index; the record is looked up at each use
    bool active = false;
    int32_t stage = -1;
    int32_t mag = 0, min = 0;
};
SDFState s_SDF;

}  // namespace

void Font_InitSDFShader() { s_SDF.shader = Shader_Find("__pz_sdf_shader"); }

void Font_BeginSDF() {
    if (Shader_Current() || s_SDF.active) return;
    Shader* shader = s_SDF.shader >= 0 ? Shader_Get(s_SDF.shader) : nullptr;
    if (!shader) return;
    Shader_SetPending(shader);
    Shader_Apply();
    s_SDF.stage = Shader_BaseTextureStage;
    if (s_SDF.stage >= 0 && s_SDF.stage < RS_STAGES) {
        s_SDF.mag = g_RenderStateManager.GetSamplerState(s_SDF.stage, SS_MAGFILTER);
        s_SDF.min = g_RenderStateManager.GetSamplerState(s_SDF.stage, SS_MINFILTER);
        g_RenderStateManager.SetSamplerState(s_SDF.stage, SS_MAGFILTER, 1);
        g_RenderStateManager.SetSamplerState(s_SDF.stage, SS_MINFILTER, 1);
    }
    s_SDF.active = true;
}

void Font_EndSDF() {
    if (!s_SDF.active) return;
    Shader_SetPending(nullptr);
    Shader_Apply();
    if (s_SDF.stage >= 0 && s_SDF.stage < RS_STAGES) {
        g_RenderStateManager.SetSamplerState(s_SDF.stage, SS_MAGFILTER, s_SDF.mag);
        g_RenderStateManager.SetSamplerState(s_SDF.stage, SS_MINFILTER, s_SDF.min);
    }
    s_SDF.active = false;
}

bool Font_SDFActive() { return s_SDF.active; }

// ---- shared pieces -------------------------------------------------------------------------------

namespace {

using V24 = GR_Vertex24;

enum { TL = 0, TR = 1, BR = 2, BL = 3 };

// The glyph sheet of a texture font: its page and where the font's rectangle lies on it.
struct Sheet {
    TexturePage* page = nullptr;
    const TexturePageEntry* entry = nullptr;
    int32_t index = -1;
};

bool GetSheet(const CFont& font, Sheet& s) {
    s.entry = font.m_pTPE;
    if (s.entry) {
        if (GR_TPE_IsUnmapped(s.entry)) return false;
        s.index = s.entry->page;
    } else {
        if (font.m_OwnPage < 0) return false;
        s.index = font.m_OwnPage;
    }
    s.page = GR_Texture_Get(s.index, 0, 0, 0, 1);
    return s.page && s.page->texture;
}

uint32_t AlphaByte(float alpha) {
    const float v = alpha * 255.0f;
    return v >= 255.0f ? 255u : v > 0.0f ? uint32_t(v) : 0u;
}

// The four corner words of one colour: plain, or carrying their corner in bits 0 and 16.
void CornerWords(uint32_t colour, float alpha, uint32_t out[4]) {
    const uint32_t base = AlphaByte(alpha) << 24 | (colour & 0xFFFFFFu);
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = GR_CornerIdsEnabled ? (base & ~0x010001u) | ((c & 1) ? 0x1u : 0u) | ((c & 2) ? 0x10000u : 0u) : base;
}

// The amount of the pair of g for a preceding code point, 0 for none. The pair's character is a
// signed 16-bit value: a preceding character of U+8000 or above never matches.
int32_t Kerning(const FontGlyph* g, int32_t previous) {
    const int16_t* pairs = g->Kerning();
    int32_t low = 0, high = g->kerningCount - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int32_t ch = pairs[mid * 2];
        if (ch == previous) return pairs[mid * 2 + 1];
        if (ch > previous)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return 0;
}

int32_t KerningAfter(const FontGlyph* g, const FontGlyph* previous) {
    return previous && g && g->kerningCount > 0 ? Kerning(g, previous->code) : 0;
}

// Calls step(code, glyph, kerning) for each character of the text that has a glyph, in order,
// until a step answers false (the batch is full). A character without a glyph is skipped and keeps
// the kerning chain of the last glyph found.
template <typename Step>
void ForEachGlyph(CFont& font, const uint32_t* text, Step step) {
    const FontGlyph* previous = nullptr;
    for (const uint32_t* p = text; *p; ++p) {
        const FontGlyph* g = font.GetGlyph(int32_t(*p));
        if (!g) continue;
        if (!step(*p, g, KerningAfter(g, previous))) return;
        previous = g;
    }
}

// A glyph quad from its corners (corner order), with the sheet rectangle grown by the bleed.
bool EmitGlyph(const Sheet& s, const CFont& font, const FontGlyph* g, const float px[4], const float py[4],
               const uint32_t colours[4]) {
    auto* v = static_cast<V24*>(GR_Batch_AllocVerts(4, s.page->texture, GR_LAYOUT_TEXTURED, 6));
    if (!v) return false;
    const float B = font.m_EdgeBleed;
    const float W = float(g->width) + 2.0f, H = float(g->height) + 2.0f;
    const float gx = float(g->x) - 1.0f, gy = float(g->y) - 1.0f;
    const float tw = s.page->texelWidth, th = s.page->texelHeight;
    float u0, u1, v0, v1;
    if (s.entry) {
        u0 = tw * (gx + float(s.entry->x) - B);
        u1 = tw * (gx + float(s.entry->x) + W + B);
        v0 = th * (gy + float(s.entry->y) - B);
        v1 = th * (gy + float(s.entry->y) + H + B);
    } else {
        u0 = tw * gx;
        u1 = tw * (gx + W);
        v0 = th * gy;
        v1 = th * (gy + H);
    }
    const float u[4] = {u0, u1, u1, u0}, vv[4] = {v0, v0, v1, v1};
    static constexpr int kOrder[6] = {TL, TR, BR, BR, BL, TL};
    for (int i = 0; i < 6; ++i) {
        const int c = kOrder[i];
        v[i] = V24{px[c], py[c], GR_DrawDepth, colours[c], u[c], vv[c]};
    }
    return true;
}

// An upright glyph rectangle grown by the bleed on every side.
bool EmitUpright(const Sheet& s, const CFont& font, const FontGlyph* g, float left, float top, float right,
                 float bottom, const uint32_t colours[4]) {
    const float B = font.m_EdgeBleed;
    const float px[4] = {left - B, right + B, right + B, left - B};
    const float py[4] = {top - B, top - B, bottom + B, bottom + B};
    return EmitGlyph(s, font, g, px, py, colours);
}

// Opens the distance-field bracket for the texture path of fonts that need it; closes it on leaving.
class SDFScope {
public:
    explicit SDFScope(const CFont& font) : m_open(font.IsFreeType() && font.IsSDFEnabled()) {
        if (m_open) Font_BeginSDF();
    }
    ~SDFScope() {
        if (m_open) Font_EndSDF();
    }
    SDFScope(const SDFScope&) = delete;
    SDFScope& operator=(const SDFScope&) = delete;

private:
    bool m_open;
};

// The gradient across a whole string: the integer total width T, then each glyph's share.
struct Gradient {
    uint32_t c1, c2, c3, c4;
    float total = 0.0f;
    float drawn = 0.0f;

    Gradient(CFont& font, const uint32_t* text, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
        : c1(a), c2(b), c3(c), c4(d) {
        // 64-bit and saturated: a long string or a large scale passes the int range.
        int64_t T = 0;
        for (const uint32_t* p = text; *p; ++p) {
            const FontGlyph* g = font.GetGlyph(int32_t(*p));
            T = Saturate_Int64(float(T) + font.m_XScale * font.Advance(g));
        }
        total = float(T);
    }
    float At(float s) const { return total != 0.0f ? s / total : 0.0f; }
    // The corners of a glyph of advance w starting at the width drawn so far; moves past it.
    void Next(float w, uint32_t out[4]) {
        const float l = At(drawn), r = At(drawn + w);
        out[TL] = uint32_t(Colour_Merge(int32_t(c1), int32_t(c2), l));
        out[TR] = uint32_t(Colour_Merge(int32_t(c1), int32_t(c2), r));
        out[BR] = uint32_t(Colour_Merge(int32_t(c4), int32_t(c3), r));
        out[BL] = uint32_t(Colour_Merge(int32_t(c4), int32_t(c3), l));
        drawn += w;
    }
};

}  // namespace

// ---- plain and per-line drawing ------------------------------------------------------------------

namespace {

// The walk that Draw and DrawLine share; `spacing` gives the extra advance after a character.
template <typename Spacing>
void DrawRun(CFont& font, const uint32_t* text, uint32_t colour, float x, float y, float alpha, Spacing spacing,
             bool spriteSpacing) {
    if (!text) return;
    const float xs = font.m_XScale, ys = font.m_YScale;
    if (font.m_SpriteIndex >= 0) {
        CSprite* sprite = Sprite_Get(font.m_SpriteIndex);
        if (!sprite || !text[0]) return;
        x += xs * float(sprite->m_OriginX);
        y += ys * float(sprite->m_OriginY);
        for (const uint32_t* p = text; *p; ++p) {
            const FontGlyph* g = font.GetGlyph(int32_t(*p));
            if (!g) continue;
            if (*p != ' ') sprite->Draw(colour, float(g->width), x + xs * float(g->offset), y, xs, ys, 0.0f, alpha);
            x += xs * font.Advance(g);
            if (spriteSpacing) x += spacing(0u);
        }
        return;
    }
    Sheet sheet;
    if (!GetSheet(font, sheet)) return;
    uint32_t corners[4];
    CornerWords(colour, alpha, corners);
    SDFScope sdf(font);
    const FontGlyph* previous = nullptr;
    for (const uint32_t* p = text; *p; ++p) {
        const FontGlyph* g = font.GetGlyph(int32_t(*p));
        x += xs * float(KerningAfter(g, previous));
        if (g) {
            const float X = x + xs * float(g->offset) - 1.0f, Y = y - 1.0f;
            const float right = X + xs * (float(g->width) + 2.0f), bottom = Y + ys * (float(g->height) + 2.0f);
            if (!EmitUpright(sheet, font, g, X, Y, right, bottom, corners)) return;
            x += xs * font.Advance(g);
        }
        x += spacing(*p);
        previous = g;
    }
}

}  // namespace

void CFont::Draw(const uint32_t* text, uint32_t colour, float x, float y, float alpha) {
    y -= float(m_AscenderOffset) * m_YScale;
    DrawRun(*this, text, colour, x, y, alpha, [](uint32_t) { return 0.0f; }, false);
}

void CFont::DrawLine(const uint32_t* text, uint32_t colour, float x, float y, float alpha, float letterSpacing,
                     float wordSpacing) {
    y += m_YScale * float(m_LineHeight - m_AscenderOffset - m_Ascender);
    if (m_SpriteIndex >= 0) {
        DrawRun(*this, text, colour, x, y, alpha, [&](uint32_t) { return letterSpacing; }, true);
        return;
    }
    DrawRun(*this, text, colour, x, y, alpha,
            [&](uint32_t c) { return c == ' ' ? letterSpacing + wordSpacing : letterSpacing; }, false);
}

// ---- turned drawing ------------------------------------------------------------------------------

void CFont::DrawTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xscale, float yscale,
                            float angle, float alpha) {
    if (!text) return;
    const bool upright = std::fabs(angle) < 0.001f;
    const float sn = upright ? 0.0f : std::sin(angle * 0.017453292f);
    const float cs = upright ? 1.0f : std::cos(angle * 0.017453292f);
    x -= sn * yscale * float(m_AscenderOffset);
    y -= cs * yscale * float(m_AscenderOffset);
    if (m_SpriteIndex >= 0) {
        CSprite* sprite = Sprite_Get(m_SpriteIndex);
        if (!sprite || !text[0]) return;
        const float ox = float(sprite->m_OriginX), oy = float(sprite->m_OriginY);
        x += cs * xscale * ox + sn * yscale * oy;
        y += -sn * xscale * ox + cs * yscale * oy;
        ForEachGlyph(*this, text, [&](uint32_t code, const FontGlyph* g, int32_t kerning) {
            const float k = xscale * float(kerning);
            x += cs * k;
            y -= sn * k;
            if (code != ' ')
                sprite->Draw(colour, float(g->width), x + cs * xscale * float(g->offset),
                             y - sn * xscale * float(g->offset), xscale, yscale, angle, alpha);
            x += cs * xscale * Advance(g);
            y -= sn * xscale * Advance(g);
            return true;
        });
        return;
    }
    Sheet sheet;
    if (!GetSheet(*this, sheet)) return;
    uint32_t corners[4];
    CornerWords(colour, alpha, corners);
    SDFScope sdf(*this);
    const float B = m_EdgeBleed;
    if (upright) y -= yscale;
    ForEachGlyph(*this, text, [&](uint32_t, const FontGlyph* g, int32_t kerning) {
        const float k = xscale * float(kerning);
        x += cs * k;
        y -= sn * k;
        const float W = float(g->width) + 2.0f, H = float(g->height) + 2.0f;
        if (upright) {
            const float X = x + xscale * (float(g->offset) - 1.0f);
            // The bleed is added below; these are the rectangle's own edges.
            if (!EmitUpright(sheet, *this, g, X, y, X + xscale * W, y + yscale * H, corners)) return false;
        } else {
            // The one-pixel margin is taken along the screen axes, unscaled and not turned.
            const float Px = x + cs * xscale * float(g->offset) - 1.0f, Py = y - sn * xscale * float(g->offset) - 1.0f;
            const float trx = Px + cs * W * xscale, tr_y = Py - sn * W * xscale;
            const float dx = sn * H * yscale, dy = cs * H * yscale;
            const float px[4] = {Px - B, trx + B, trx + dx + B, Px + dx - B};
            const float py[4] = {Py - B, tr_y - B, tr_y + dy + B, Py + dy + B};
            if (!EmitGlyph(sheet, *this, g, px, py, corners)) return false;
        }
        x += cs * xscale * Advance(g);
        y -= sn * xscale * Advance(g);
        return true;
    });
}

// ---- gradients -----------------------------------------------------------------------------------

void CFont::DrawColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x, float y,
                       float alpha) {
    if (!text) return;
    const float xs = m_XScale, ys = m_YScale;
    y -= float(m_AscenderOffset) * ys;
    Gradient gradient(*this, text, c1, c2, c3, c4);
    uint32_t c[4];
    if (m_SpriteIndex >= 0) {
        CSprite* sprite = Sprite_Get(m_SpriteIndex);
        if (!sprite) return;
        ForEachGlyph(*this, text, [&](uint32_t code, const FontGlyph* g, int32_t kerning) {
            x += xs * float(kerning);
            gradient.Next(xs * Advance(g), c);
            if (code != ' ')
                sprite->DrawGeneral(g->width, c[TL], c[TR], c[BR], c[BL], 0, 0, float(sprite->m_Width),
                                    float(sprite->m_Height), x + xs * float(g->offset), y, xs, ys, 0.0f, alpha);
            x += xs * Advance(g);
            return true;
        });
        return;
    }
    Sheet sheet;
    if (!GetSheet(*this, sheet)) return;
    SDFScope sdf(*this);
    ForEachGlyph(*this, text, [&](uint32_t, const FontGlyph* g, int32_t kerning) {
        x += xs * float(kerning);
        gradient.Next(xs * Advance(g), c);
        const float l = float(g->x) - 1.0f, t = float(g->y) - 1.0f;
        const float W = float(g->width) + 2.0f, H = float(g->height) + 2.0f;
        const float px = x + float(g->offset) - 1.0f, py = y - 1.0f;
        if (sheet.entry)
            GR_TPE_DrawGeneral(sheet.entry, c[TL], c[TR], c[BR], c[BL], l, t, W, H, px, py, xs, ys, 0.0f, alpha);
        else
            GR_Texture_DrawGeneral(sheet.index, c[TL], c[TR], c[BR], c[BL], l, t, W, H, px, py, 1.0f, 1.0f, 0.0f,
                                   alpha);
        x += xs * Advance(g);
        return true;
    });
}

void CFont::DrawTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                                  float y, float xscale, float yscale, float angle, float alpha) {
    if (!text) return;
    const float radians = angle * 0.017453292f;
    const float sn = std::sin(radians), cs = std::cos(radians);
    x -= sn * yscale * float(m_AscenderOffset);
    y -= cs * yscale * float(m_AscenderOffset);
    Gradient gradient(*this, text, c1, c2, c3, c4);
    uint32_t c[4];
    // The gradient measures with the font's own scale; the pen moves with the given one.
    const float fontXs = m_XScale;
    auto advance = [&](float amount) {
        x += cs * xscale * amount;
        y -= sn * xscale * amount;
    };
    if (m_SpriteIndex >= 0) {
        CSprite* sprite = Sprite_Get(m_SpriteIndex);
        if (!sprite) return;
        const float ox = float(sprite->m_OriginX), oy = float(sprite->m_OriginY);
        x += cs * xscale * ox + sn * yscale * oy;
        y += -sn * xscale * ox + cs * yscale * oy;
        ForEachGlyph(*this, text, [&](uint32_t code, const FontGlyph* g, int32_t kerning) {
            advance(float(kerning));
            gradient.Next(fontXs * Advance(g), c);
            if (code != ' ')
                sprite->DrawGeneral(g->width, c[TL], c[TR], c[BR], c[BL], 0, 0, float(sprite->m_Width),
                                    float(sprite->m_Height), x + cs * xscale * float(g->offset),
                                    y - sn * xscale * float(g->offset), xscale, yscale, angle, alpha);
            advance(Advance(g));
            return true;
        });
        return;
    }
    Sheet sheet;
    if (!GetSheet(*this, sheet)) return;
    SDFScope sdf(*this);
    ForEachGlyph(*this, text, [&](uint32_t, const FontGlyph* g, int32_t kerning) {
        advance(float(kerning));
        gradient.Next(fontXs * Advance(g), c);
        const float l = float(g->x) - 1.0f, t = float(g->y) - 1.0f;
        const float W = float(g->width) + 2.0f, H = float(g->height) + 2.0f;
        const float o = float(g->offset) - 1.0f;
        const float px = x + cs * xscale * o - sn * xscale, py = y - sn * xscale * o - cs * xscale;
        if (sheet.entry)
            GR_TPE_DrawGeneral(sheet.entry, c[TL], c[TR], c[BR], c[BL], l, t, W, H, px, py, xscale, yscale, radians,
                               alpha);
        else
            GR_Texture_DrawGeneral(sheet.index, c[TL], c[TR], c[BR], c[BL], l, t, W, H, px, py, xscale, yscale,
                                   radians, alpha);
        advance(Advance(g));
        return true;
    });
}

// ---- measuring -----------------------------------------------------------------------------------

int32_t CFont::TextWidth(const uint32_t* text, float spacing) {
    if (!text || !text[0]) return 0;
    // The steps run in 64 bits and the width saturates: a long string or a large scale passes
    // the int range.
    int64_t a = 0;
    float v = 0.0f;
    for (const uint32_t* p = text; *p; ++p) {
        const FontGlyph* g = GetGlyph(int32_t(*p));
        v = m_XScale * Advance(g) + float(a);
        a = Saturate_Int64(float(Saturate_Int64(v)) + spacing);
    }
    return Saturate_Int32(v);
}

float CFont::TextWidthCount(const uint32_t* text, int32_t count, float spacing) {
    if (!text) return 0.0f;
    float sum = 0.0f;
    for (int32_t i = 0; i < count && text[i]; ++i) {
        const FontGlyph* g = GetGlyph(int32_t(text[i]));
        sum += m_XScale * Advance(g);
        if (text[i + 1]) sum += spacing;
    }
    return sum;
}
