// Shape back ends: each writes its vertices into the batch.
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ColourM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

namespace {

using V16 = GR_Vertex16;
using V24 = GR_Vertex24;

// Pixel centres sit half-way; a small shift keeps points and thin lines on the intended pixel.
constexpr float kNudge = 0.01f;

// Shapes without an image of their own draw with the white page's texture, looked up on each call
// instead of being held in a pointer.
TextureObject* White() { return GR_TexturePage_Texture(GR_WhiteTexturePage); }

// Shape colours supply only their low 24 bits; the alpha comes from the current draw colour. With
// a draw colour of 0x80FFFFFF, 0x0000FF becomes 0x800000FF, and any alpha passed in the argument
// is dropped.
uint32_t WithAlpha(uint32_t colour) { return (colour & 0xFFFFFFu) | (GR_Draw_GetColour() & 0xFF000000u); }

// Reserves n vertices in the batch for the caller to fill. The pointer holds only until the next
// allocation, which may move the buffer. The types used here are 1 points, 2 separate lines, 3
// line strip, 4 separate triangles and 6 triangle fan.
V16* Alloc16(int32_t type, int32_t n) { return static_cast<V16*>(GR_Batch_AllocVerts(type, White(), GR_LAYOUT_COLOUR, n)); }
V24* Alloc24(int32_t type, int32_t n) {
    return static_cast<V24*>(GR_Batch_AllocVerts(type, White(), GR_LAYOUT_TEXTURED, n));
}
V16 P16(float x, float y, uint32_t c) { return V16{x, y, GR_DrawDepth, c}; }
V24 P24(float x, float y, uint32_t c) { return V24{x, y, GR_DrawDepth, c, 0.0f, 0.0f}; }

// True when v has no fraction; NaN gives false because it never compares equal.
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

// Builds the line as a four-cornered fan, pushing each end out by half the width at right angles
// to the direction. From (0,0) to (10,0) with w 4, hx is 0 and hy is 2, so the corners lie at y 2
// and y -2.
void GR_Draw_LineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float w) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A zero length would divide by zero below. The negated test also turns away a NaN length,
    // which a plain comparison with zero would let through.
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

// The outline is a line strip of four vertices whose last repeats the first to close it; the
// filled form is a single triangle.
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

// The colours belong to the sorted corners, not to the arguments: c1 top-left, c2 top-right, c3
// bottom-right, c4 bottom-left. Giving the corners in another order therefore does not mirror a
// gradient.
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
    // Only edges still on a whole number are shifted. A filled right edge given as 10 has become
    // 11 and ends at 11.01, while an outline's 10 is already 10.01 and is not shifted twice.
    if (Whole(right)) right += kNudge;
    if (Whole(bottom)) bottom += kNudge;
    const uint32_t a = WithAlpha(c1), b = WithAlpha(c2), c = WithAlpha(c3), d = WithAlpha(c4);
    const V24 corners[4] = {P24(left, top, a), P24(right, top, b), P24(right, bottom, c), P24(left, bottom, d)};
    // Both forms take five vertices. The fifth closes the strip of an outline; in a fan it only
    // adds a triangle without area.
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

// Takes the points from the shared circle tables, scaled by the radii around the middle of the
// box. Entries 0 to n are read, so the tables need n + 1 entries for the current precision, and
// the shape closes only if entry n repeats entry 0.
void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2) {
    const int32_t n = GR_Draw_GetCirclePrecision();
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // Absolute values let the two corners come in either order.
    const float rx = std::fabs(x2 - x1) / 2, ry = std::fabs(y2 - y1) / 2;
    const uint32_t cc = WithAlpha(centre), ce = WithAlpha(edge);
    auto point = [&](int32_t i) { return P16(cx + rx * GR_CircleCos[i], cy + ry * GR_CircleSin[i], ce); };
    if (outline) {
        V16* v = Alloc16(3, n + 1);
        for (int32_t i = 0; i <= n; ++i) v[i] = point(i);
        return;
    }
    // The filled form is n separate triangles, each repeating the centre vertex, so a precision of
    // 24 takes 72 vertices. The centre colour blends out to the edge colour across each.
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

// Draws the shaft, then a filled head with its tip at the second point. From (0,0) to (10,0) with
// size 6 the head's base is centred on (4,0), with corners at (4,2) and (4,-2), so it is two
// thirds as wide as it is long.
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f)) return;
    GR_Draw_Line(x1, y1, x2, y2);
    // The head is never longer than the arrow, so its base cannot fall behind the starting point.
    const float s = std::min(size, length);
    const float bx = x2 - dx * s / length, by = y2 - dy * s / length;
    const float ox = dy * s / (3 * length), oy = dx * s / (3 * length);
    const uint32_t c = GR_Draw_GetColour();
    V24* v = Alloc24(4, 3);
    v[0] = P24(bx - ox + kNudge, by + oy + kNudge, c);
    v[1] = P24(x2 + kNudge, y2 + kNudge, c);
    v[2] = P24(bx + ox + kNudge, by - oy + kNudge, c);
}

// Walks the circle tables once, a quarter per corner, moving to the next corner's centre between
// quarters. The straight sides come from the jump between the last point of one arc and the first
// of the next.
void GR_Draw_RoundRectColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2,
                             float rx, float ry) {
    const int32_t n = GR_Draw_GetCirclePrecision();
    // The precision must be a multiple of four. Otherwise the four quarters write fewer vertices
    // than are allocated below, and the tail of the allocation stays unset.
    const int32_t quarter = n / 4;
    const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // rx and ry act as the full width and height of the corner ellipse, not as radii. With w 100
    // and rx 20 the corner centres sit 40 from the middle and the arcs add 10. An rx above w is
    // cut to w, which puts the centres at the middle.
    const float arcX = std::min(w, rx), arcY = std::min(h, ry);
    const float ax = w / 2 - arcX / 2, ay = h / 2 - arcY / 2;
    // Corner centres in the order the angle sweeps them: bottom-right, bottom-left, top-left, top-right.
    const float centres[4][2] = {{cx + ax, cy + ay}, {cx - ax, cy + ay}, {cx - ax, cy - ay}, {cx + ax, cy - ay}};
    const uint32_t edge = WithAlpha(c2);
    // Each arc includes both of its end points, giving n + 4 vertices, plus the first vertex and
    // the closing one. For n 24 that is 28 on the arcs and 30 in all, with k reaching 29 for the
    // last.
    V24* v = Alloc24(outline ? 3 : 6, n + 6);
    int32_t k = 1;
    for (int32_t arc = 0; arc < 4; ++arc)
        for (int32_t i = arc * quarter; i <= (arc + 1) * quarter; ++i)
            v[k++] = P24(centres[arc][0] + arcX * GR_CircleCos[i] / 2, centres[arc][1] + arcY * GR_CircleSin[i] / 2,
                         edge);
    v[k] = v[1];
    // An outline starts on the edge; a fan starts at the centre.
    v[0] = outline ? v[1] : P24(cx, cy, WithAlpha(c1));
}

// Sorts the corners and shifts whole right and bottom edges before drawing: 20 becomes 20.01 and
// 20.5 stays as it is.
void GR_Draw_RoundRectColourExt(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2,
                                float rx, float ry) {
    const float left = std::min(x1, x2), top = std::min(y1, y2);
    float right = std::max(x1, x2), bottom = std::max(y1, y2);
    if (Whole(right)) right += kNudge;
    if (Whole(bottom)) bottom += kNudge;
    GR_Draw_RoundRectColour(c1, c2, outline, left, top, right, bottom, rx, ry);
}
void GR_Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry) {
    GR_Draw_RoundRectColourExt(GR_Draw_GetColour(), GR_Draw_GetColour(), outline, x1, y1, x2, y2, rx, ry);
}

// Two triangles split the box along its diagonal, one in the top-left shade and one in the
// bottom-right. The face, in the draw colour, must come last, as it covers all but the rim: for 0
// to 100 it spans about 2 to 99. Swapping the two shades makes the button look pressed.
void GR_Draw_Button(bool up, float x1, float y1, float x2, float y2) {
    constexpr uint32_t kLight = 0xFFFFFF, kDark = 0x808080;
    const uint32_t topLeft = WithAlpha(up ? kLight : kDark), bottomRight = WithAlpha(up ? kDark : kLight);
    V24* v = Alloc24(4, 6);
    v[0] = P24(x1 + kNudge, y1 + kNudge, topLeft);
    v[1] = P24(x2 + kNudge, y1 + kNudge, topLeft);
    v[2] = P24(x1 + kNudge, y2 + kNudge, topLeft);
    v[3] = P24(x1 + kNudge, y2 + kNudge, bottomRight);
    v[4] = P24(x2 + kNudge, y1 + kNudge, bottomRight);
    v[5] = P24(x2 + kNudge, y2 + kNudge, bottomRight);
    GR_Draw_Rectangle(false, x1 + 2, y1 + 2, x2 - 2, y2 - 2);
}

void GR_Draw_Healthbar(uint32_t back, uint32_t minc, uint32_t midc, uint32_t maxc, int32_t direction, bool showback,
                       bool showborder, float x1, float y1, float x2, float y2, float amount) {
    constexpr uint32_t kBlack = 0x000000;
    if (showback) {
        GR_Draw_RectangleColour(back, back, back, back, false, x1, y1, x2, y2);
        if (showborder) GR_Draw_RectangleColour(kBlack, kBlack, kBlack, kBlack, true, x1, y1, x2, y2);
    }
    // Written so that NaN counts as empty.
    amount = amount > 0.0f ? std::min(amount, 100.0f) : 0.0f;
    // An empty bar stops here, so its border appears only if the background was drawn too.
    if (amount == 0.0f) return;
    const float part = amount / 100.0f;
    float left = x1, top = y1, right = x2, bottom = y2;
    // The direction picks the edge the bar stays attached to: 1 right, 2 top, 3 bottom, anything
    // else left. At amount 25 between x 0 and 200, the default bar ends at 50 and direction 1
    // starts it at 150.
    switch (direction) {
        case 1: left = x2 - part * (x2 - x1); break;
        case 2: bottom = y1 + part * (y2 - y1); break;
        case 3: top = y2 - part * (y2 - y1); break;
        default: right = x1 + part * (x2 - x1); break;
    }
    // Two blends meet at 50: an amount of 25 is half-way from minc to midc, and 75 is half-way
    // from midc to maxc.
    const uint32_t bar = amount <= 50.0f ? GR_Colour_Merge(minc, midc, amount / 50.0f)
                                         : GR_Colour_Merge(midc, maxc, (amount - 50.0f) / 50.0f);
    GR_Draw_RectangleColour(bar, bar, bar, bar, false, left, top, right, bottom);
    // The border goes on again because the bar has just been painted over the first one.
    if (showborder) GR_Draw_RectangleColour(kBlack, kBlack, kBlack, kBlack, true, x1, y1, x2, y2);
}

void GR_Draw_LineStrip(const float* xy, int32_t n) {
    if (!xy || n < 2) return;
    const uint32_t colour = GR_Draw_GetColour();
    // A strip goes to GL as its own draw; a long one is cut into pieces that share their end points.
    constexpr int32_t kPiece = 1024;
    // Stepping by one less than the piece size makes the last point of a piece the first of the
    // next. For 2000 points the pieces start at 0 and 1023 and hold 1024 and 977. Stopping before
    // n - 1 means that no piece has a single point.
    for (int32_t first = 0; first < n - 1; first += kPiece - 1) {
        const int32_t count = std::min(kPiece, n - first);
        V16* v = Alloc16(3, count);
        for (int32_t i = 0; i < count; ++i)
            v[i] = P16(xy[2 * (first + i)] + kNudge, xy[2 * (first + i) + 1] + kNudge, colour);
    }
}

// ---- user primitives ----

namespace {

// The primitive being collected between begin and end. Vertices wait here and reach the batch only
// at the end, so shapes drawn in between do not disturb them.
struct UserPrimitive {
    bool open = false;
    int32_t kind = 0;
    int32_t count = 0;
    // Kept as a page index, not a texture pointer, so that the end can look the texture up afresh.
    int32_t page = -1;  // -1: no texture
    // A page entry's rectangle and its page's size, copied at begin: u, v over the entry's image.
    bool mapped = false;
    float x0 = 0, y0 = 0, w = 1, h = 1;
    V24 vertices[GR_Prim_MaxVerts];
};
UserPrimitive s_prim;

// Vertices outside an open primitive or beyond the array's capacity are dropped silently. The
// depth is taken now, so a depth change between vertices affects only the later ones.
void Append(float x, float y, uint32_t colour, float u, float v) {
    if (!s_prim.open || s_prim.count >= GR_Prim_MaxVerts) return;
    if (s_prim.mapped) {
        u = s_prim.x0 + u * s_prim.w;
        v = s_prim.y0 + v * s_prim.h;
    }
    s_prim.vertices[s_prim.count++] = V24{x, y, GR_DrawDepth, colour, u, v};
}
// Here the alpha comes from the caller, unlike WithAlpha, which takes it from the draw colour.
uint32_t GivenColour(uint32_t colour, float alpha) {
    return GR_Colour_WithAlpha(colour, GR_Colour_AlphaToByte(alpha));
}

// The vertices of n that make whole primitives of a kind; 0 when they make none or the kind is unknown.
int32_t DrawnVertices(int32_t kind, int32_t n) {
    switch (kind) {
        case 1: return n;
        // Leftover vertices are cut off: 7 vertices of kind 2 draw as 6, and 8 of kind 4 also draw
        // as 6.
        case 2: return n - n % 2;
        case 3: return n >= 2 ? n : 0;
        case 4: return n - n % 3;
        case 5:
        case 6: return n >= 3 ? n : 0;
        default: return 0;
    }
}

}  // namespace

// Clears the old state first, so an unfinished primitive is discarded and a refused texture leaves
// nothing open; the vertex calls and the end then do nothing. The kind is not checked here: an
// unknown one collects vertices but draws none.
void GR_Prim_Begin(int32_t kind, int64_t texture) {
    s_prim.open = false;
    s_prim.count = 0;
    s_prim.page = -1;
    s_prim.mapped = false;
    if (texture != GR_Prim_NoTexture) {
        // A resident page is used as it is; otherwise only an entry the page code knows is taken
        // (never an arbitrary number read as an address), mapped over its rectangle of the page.
        if (texture >= 0 && texture < GR_Texture_Count() && GR_Texture_Prepare(int32_t(texture), 0, 0, 0, 1)) {
            s_prim.page = int32_t(texture);
        } else {
            const TexturePageEntry* entry = GR_TPE_FromAddress(uint64_t(texture));
            // The entry must be known and mapped and its page in use. The size test that follows
            // also guards the divisions below against zero.
            const TexturePage* page = entry && !GR_TPE_IsUnmapped(entry) ? GR_Texture_GetIfUsed(entry->page) : nullptr;
            if (!page || page->width == 0 || page->height == 0) {
                Error_Report("Illegal texture supplied.");
                return;
            }
            s_prim.page = entry->page;
            s_prim.mapped = true;
            // Over the entry's rectangle on the page, which is smaller than its trimmed size on a
            // page stored at reduced scale: mapping over the trimmed size would sample the images
            // beside it.
            s_prim.x0 = float(entry->x) / float(page->width);
            s_prim.y0 = float(entry->y) / float(page->height);
            // Sizes are fractions of the page. An entry at x 256, 128 wide, on a page 1024 wide
            // has x0 0.25 and w 0.125, so u 1 lands on 0.375.
            s_prim.w = float(entry->width) / float(page->width);
            s_prim.h = float(entry->height) / float(page->height);
        }
    }
    s_prim.kind = kind;
    s_prim.open = true;
}

// Without coordinates of its own, the vertex samples u, v 0, which on a mapped entry is the
// top-left corner of its rectangle.
void GR_Prim_Vertex(float x, float y) { Append(x, y, GR_Draw_GetColour(), 0.0f, 0.0f); }
void GR_Prim_VertexColour(float x, float y, uint32_t colour, float alpha) {
    Append(x, y, GivenColour(colour, alpha), 0.0f, 0.0f);
}
void GR_Prim_VertexTexture(float x, float y, float u, float v) { Append(x, y, GR_Draw_GetColour(), u, v); }
void GR_Prim_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
    Append(x, y, GivenColour(colour, alpha), u, v);
}

// Sends the collected vertices to the batch in one allocation. The primitive is closed and its
// count cleared before the early return, so even one with too few vertices is finished.
void GR_Prim_End() {
    if (!s_prim.open) return;
    s_prim.open = false;
    const int32_t n = DrawnVertices(s_prim.kind, s_prim.count);
    s_prim.count = 0;
    if (n < 1) return;
    // The page is looked up again: a page freed since begin draws untextured rather than from a
    // texture that is gone.
    TextureObject* texture = s_prim.page >= 0 ? GR_Texture_GetTextureObject(s_prim.page) : nullptr;
    V24* v = static_cast<V24*>(GR_Batch_AllocVerts(s_prim.kind, texture, GR_LAYOUT_TEXTURED, n));
    std::copy(s_prim.vertices, s_prim.vertices + n, v);
}

// Abandons whatever is being collected without drawing it.
void GR_Prim_Reset() {
    s_prim.open = false;
    s_prim.count = 0;
    s_prim.page = -1;
    s_prim.mapped = false;
}

bool GR_Prim_IsOpen() { return s_prim.open; }
int32_t GR_Prim_VertexCount() { return s_prim.open ? s_prim.count : 0; }

// ---- surface copies ----------------------------------------------------------------------------

void GR_Surface_CopyRegion(TextureObject* target, int32_t dx, int32_t dy, TextureObject* source, int32_t sx,
                           int32_t sy, int32_t w, int32_t h) {
    // The source size is a divisor for the texture coordinates further down, so an empty source is
    // turned away here.
    if (!target || !source || !GR_DeviceReady || source->width <= 0 || source->height <= 0) return;
    // Geometry already batched belongs to the old target and must be drawn before the framebuffer
    // changes.
    GR_Batch_Flush();
    float world[16], view[16], projection[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD, world);
    GR_D3D_GetMatrix(GR_MATRIX_VIEW, view);
    GR_D3D_GetMatrix(GR_MATRIX_PROJECTION, projection);
    BindFrameBuffer(target->framebuffer);
    // The sign is shared by all drawing, so it is saved here and put back once the quad has been
    // flushed.
    const int32_t ySign = GR_TargetYSign;
    GR_TargetYSign = -1;
    GR_D3D_Set2DView(0.0f, 0.0f, float(target->width), float(target->height), 0.0f);
    glViewport(0, 0, target->width, target->height);
    glScissor(0, 0, target->width, target->height);
    // Adding in 64 bits keeps a large offset plus size from overflowing int32_t before the
    // conversion to float.
    const float x0 = float(dx), y0 = float(dy), x1 = float(int64_t(dx) + w), y1 = float(int64_t(dy) + h);
    const float points[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
    const uint32_t white[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const float sw = float(source->width), sh = float(source->height);
    // Source pixels become fractions of the source: sx 32 and w 64 on a width of 256 give 0.125 to
    // 0.375.
    GR_TextureObject_DrawQuad(source, white, points, float(sx) / sw, float(sy) / sh, float(int64_t(sx) + w) / sw,
                              float(int64_t(sy) + h) / sh);
    // The quad has to be drawn while the target's framebuffer, view and sign are still in place;
    // left in the batch, it would be drawn with the restored state.
    GR_Batch_Flush();
    GR_TargetYSign = ySign;
    GR_D3D_SetMatrices(world, view, projection);
    int32_t vx, vy, vw, vh;
    // The viewport was changed directly through GL above, so the applied one is fetched and
    // applied again.
    GR_D3D_GetAppliedViewport(&vx, &vy, &vw, &vh);
    GR_D3D_ApplyViewport(vx, vy, vw, vh);
    BindFrameBuffer(RenderTarget_CurrentFrameBuffer());
}
