// Shape back ends: each writes its vertices into the batch.
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "pending/Graphics.h"

namespace {

struct V16 {
    float x, y, z;
    uint32_t colour;
};
struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// Pixel centres sit half-way; a small shift keeps points and thin lines on the intended pixel.
constexpr float kNudge = 0.01f;

TextureObject* White() { return GR_TexturePage_Texture(GR_WhiteTexturePage); }

uint32_t WithAlpha(uint32_t colour) { return (colour & 0xFFFFFFu) | (GR_Draw_GetColour() & 0xFF000000u); }

V16* Alloc16(int32_t type, int32_t n) { return static_cast<V16*>(GR_Batch_AllocVerts(type, White(), GR_LAYOUT_COLOUR, n)); }
V24* Alloc24(int32_t type, int32_t n) {
    return static_cast<V24*>(GR_Batch_AllocVerts(type, White(), GR_LAYOUT_TEXTURED, n));
}
V16 P16(float x, float y, uint32_t c) { return V16{x, y, GR_DrawDepth, c}; }
V24 P24(float x, float y, uint32_t c) { return V24{x, y, GR_DrawDepth, c, 0.0f, 0.0f}; }

bool Whole(float v) { return v == std::floor(v); }

}  // namespace

void GR_Draw_PointColour(uint32_t colour, float x, float y) {
    *Alloc16(1, 1) = P16(x + kNudge, y + kNudge, WithAlpha(colour));
}
void GR_Draw_Point(float x, float y) { GR_Draw_PointColour(GR_Draw_GetColour(), x, y); }

void GR_Draw_LineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2) {
    V16* v = Alloc16(2, 2);
    v[0] = P16(x1 + kNudge, y1 + kNudge, WithAlpha(c1));
    v[1] = P16(x2 + kNudge, y2 + kNudge, WithAlpha(c2));
}
void GR_Draw_Line(float x1, float y1, float x2, float y2) {
    GR_Draw_LineColour(GR_Draw_GetColour(), GR_Draw_GetColour(), x1, y1, x2, y2);
}

void GR_Draw_LineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float w) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f)) return;
    const float hx = (w / 2) * dy / length, hy = (w / 2) * dx / length;
    const uint32_t a = WithAlpha(c1), b = WithAlpha(c2);
    V16* v = Alloc16(6, 4);
    v[0] = P16(x1 - hx + kNudge, y1 + hy + kNudge, a);
    v[1] = P16(x2 - hx + kNudge, y2 + hy + kNudge, b);
    v[2] = P16(x2 + hx + kNudge, y2 - hy + kNudge, b);
    v[3] = P16(x1 + hx + kNudge, y1 - hy + kNudge, a);
}
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float w) {
    GR_Draw_LineWidthColour(GR_Draw_GetColour(), GR_Draw_GetColour(), x1, y1, x2, y2, w);
}

void GR_Draw_TriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2,
                            float y2, float x3, float y3) {
    const uint32_t a = WithAlpha(c1), b = WithAlpha(c2), c = WithAlpha(c3);
    V24* v = Alloc24(outline ? 3 : 4, outline ? 4 : 3);
    v[0] = P24(x1 + kNudge, y1 + kNudge, a);
    v[1] = P24(x2 + kNudge, y2 + kNudge, b);
    v[2] = P24(x3 + kNudge, y3 + kNudge, c);
    if (outline) v[3] = v[0];
}
void GR_Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3) {
    const uint32_t c = GR_Draw_GetColour();
    GR_Draw_TriangleColour(c, c, c, outline, x1, y1, x2, y2, x3, y3);
}

void GR_Draw_RectangleColour(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                             float x2, float y2) {
    if (outline) {
        x1 += kNudge;
        y1 += kNudge;
        x2 += kNudge;
        y2 += kNudge;
    } else {
        // A filled rectangle covers its right and bottom edge pixels.
        x2 += 1.0f;
        y2 += 1.0f;
    }
    const float left = std::min(x1, x2), top = std::min(y1, y2);
    float right = std::max(x1, x2), bottom = std::max(y1, y2);
    if (Whole(right)) right += kNudge;
    if (Whole(bottom)) bottom += kNudge;
    const uint32_t a = WithAlpha(c1), b = WithAlpha(c2), c = WithAlpha(c3), d = WithAlpha(c4);
    const V24 corners[4] = {P24(left, top, a), P24(right, top, b), P24(right, bottom, c), P24(left, bottom, d)};
    V24* v = Alloc24(outline ? 3 : 6, 5);
    for (int i = 0; i < 4; ++i) v[i] = corners[i];
    v[4] = corners[0];
    if (outline) {
        // The corners themselves, which a line strip may leave out. The allocation may move the
        // batch's buffer, so they come from the copy, not from the strip just written.
        V24* p = Alloc24(1, 4);
        for (int i = 0; i < 4; ++i) p[i] = corners[i];
    }
}
void GR_Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2) {
    const uint32_t c = GR_Draw_GetColour();
    GR_Draw_RectangleColour(c, c, c, c, outline, x1, y1, x2, y2);
}

void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2) {
    const int32_t n = GR_Draw_GetCirclePrecision();
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float rx = std::fabs(x2 - x1) / 2, ry = std::fabs(y2 - y1) / 2;
    const uint32_t cc = WithAlpha(centre), ce = WithAlpha(edge);
    auto point = [&](int32_t i) { return P16(cx + rx * GR_CircleCos[i], cy + ry * GR_CircleSin[i], ce); };
    if (outline) {
        V16* v = Alloc16(3, n + 1);
        for (int32_t i = 0; i <= n; ++i) v[i] = point(i);
        return;
    }
    V16* v = Alloc16(4, 3 * n);
    for (int32_t i = 0; i < n; ++i) {
        v[3 * i] = P16(cx, cy, cc);
        v[3 * i + 1] = point(i);
        v[3 * i + 2] = point(i + 1);
    }
}
void GR_Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2) {
    GR_Draw_EllipseColour(GR_Draw_GetColour(), GR_Draw_GetColour(), outline, x1, y1, x2, y2);
}
void GR_Draw_EllipseColourExt(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2) {
    GR_Draw_EllipseColour(c1, c2, outline, x1, y1, x2, y2);
}
void GR_Draw_CircleColour(uint32_t c1, uint32_t c2, bool outline, float x, float y, float r) {
    GR_Draw_EllipseColour(c1, c2, outline, x - r, y - r, x + r, y + r);
}
void GR_Draw_Circle(bool outline, float x, float y, float r) {
    GR_Draw_CircleColour(GR_Draw_GetColour(), GR_Draw_GetColour(), outline, x, y, r);
}

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f)) return;
    GR_Draw_Line(x1, y1, x2, y2);
    const float s = std::min(size, length);
    const float bx = x2 - dx * s / length, by = y2 - dy * s / length;
    const float ox = dy * s / (3 * length), oy = dx * s / (3 * length);
    const uint32_t c = GR_Draw_GetColour();
    V24* v = Alloc24(4, 3);
    v[0] = P24(bx - ox + kNudge, by + oy + kNudge, c);
    v[1] = P24(x2 + kNudge, y2 + kNudge, c);
    v[2] = P24(bx + ox + kNudge, by - oy + kNudge, c);
}
