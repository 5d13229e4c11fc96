// The drawers of texture pages and page entries: quads (and tiles) written straight into the batch.
#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"

namespace {

using V24 = GR_Vertex24;

// Corner indices in the order the corner colours come.
enum { TL = 0, TR = 1, BR = 2, BL = 3 };

struct TextureDrawQuad {
    float x[4], y[4], u[4], v[4];
    uint32_t c[4];
};

uint32_t AlphaTrunc(float alpha) {
    const float v = alpha * 255.0f;
    return v >= 255.0f ? 255u : v > 0.0f ? uint32_t(v) : 0u;
}
uint32_t AlphaRound(float alpha) {
    const float a = std::clamp(alpha, 0.0f, 1.0f) * 255.0f;
    return uint32_t(std::lround(a));
}
uint32_t Single(uint32_t colour, float alpha) { return (colour & 0xFFFFFFu) | AlphaTrunc(alpha) << 24; }

// Corners from offsets about a pivot, rotated when the angle reaches the threshold.
void Place(TextureDrawQuad& q, float X, float Y, float left, float top, float right, float bottom, float angle,
           float threshold) {
    const float px[4] = {left, right, right, left};
    const float py[4] = {top, top, bottom, bottom};
    if (std::fabs(angle) < threshold) {
        for (int i = 0; i < 4; ++i) {
            q.x[i] = X + px[i];
            q.y[i] = Y + py[i];
        }
        return;
    }
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 4; ++i) {
        q.x[i] = X + px[i] * c + py[i] * s;
        q.y[i] = Y - px[i] * s + py[i] * c;
    }
}

void UV(TextureDrawQuad& q, const TexturePage* p, float ux, float uy, float uw, float uh) {
    const float u0 = ux * p->texelWidth, v0 = uy * p->texelHeight;
    const float u1 = (ux + uw) * p->texelWidth, v1 = (uy + uh) * p->texelHeight;
    q.u[TL] = u0, q.v[TL] = v0;
    q.u[TR] = u1, q.v[TR] = v0;
    q.u[BR] = u1, q.v[BR] = v1;
    q.u[BL] = u0, q.v[BL] = v1;
}

void Colours(TextureDrawQuad& q, const uint32_t* c) { std::copy(c, c + 4, q.c); }
void Colours(TextureDrawQuad& q, uint32_t c) { std::fill(q.c, q.c + 4, c); }

void Vertex(V24& v, const TextureDrawQuad& q, int corner) {
    v = V24{q.x[corner], q.y[corner], GR_DrawDepth, q.c[corner], q.u[corner], q.v[corner]};
}

// At most this many tiles a call: a tiny tile over a huge area must not take unbounded time. A 1 x 1
// tile at scale 1 over a 1024 x 1024 area still draws whole.
constexpr int64_t kMaxTiles = int64_t(1) << 20;

// Columns and rows within kMaxTiles: the rows are cut first, the columns only when one row is too many.
void BoundTiles(int64_t& cols, int64_t& rows) {
    cols = std::min(cols, kMaxTiles);
    if (cols > 0 && rows > kMaxTiles / cols) rows = std::max<int64_t>(1, kMaxTiles / cols);
}

constexpr int kListOrder[6] = {TL, TR, BR, BR, BL, TL};
constexpr int kPartOrder[6] = {TL, TR, BL, TR, BR, BL};
constexpr int kTileOrder[6] = {BL, TL, TR, TR, BR, BL};

void Emit(TextureObject* t, const TextureDrawQuad& q, const int (&order)[6]) {
    auto* v = static_cast<V24*>(GR_Batch_AllocVerts(4, t, GR_LAYOUT_TEXTURED, 6));
    for (int i = 0; i < 6; ++i) Vertex(v[i], q, order[i]);
}

// The page of a resident page index (page drawers lend no fallback).
TexturePage* ResidentPage(int32_t index) {
    if (!GR_Texture_Prepare(index, 0, 0, 0, 1)) return nullptr;
    TexturePage* p = GR_Texture_GetIfUsed(index);
    return p && p->texture ? p : nullptr;
}

// The page of an entry (a fallback may stand in); null for no entry, an unmapped one or no page.
TexturePage* EntryPage(const TexturePageEntry* e) {
    if (!e || GR_TPE_IsUnmapped(e)) return nullptr;
    TexturePage* p = GR_Texture_Get(e->page, 0, 0, 0, 1);
    return p && p->texture ? p : nullptr;
}

// A trimmed size of 0 is drawn (and kept) as 1.
void FixCrop(TexturePageEntry* e) {
    if (e->cropWidth == 0) e->cropWidth = 1;
    if (e->cropHeight == 0) e->cropHeight = 1;
}

// The part of a frame (l, t, pw, ph) clipped to the trimmed image: the start inside it, the size,
// and the pivot moved by the part cut off at the left and top. A cut along the image's x runs with
// the x scale on both screen axes (and one along its y with the y scale), so the part lands where
// the full frame would put it at any angle and scales. False when nothing is left.
bool ClipPart(const TexturePageEntry* e, float l, float t, float& pw, float& ph, float& x, float& y, float xs,
              float ys, float angle, float& cl, float& ct) {
    const float s = std::sin(angle), c = std::cos(angle);
    if (l < e->xOffset) {
        const float cut = float(e->xOffset) - l;
        pw -= cut;
        cl = 0;
        x += c * cut * xs;
        y -= s * cut * xs;
    } else {
        cl = l - float(e->xOffset);
    }
    if (t < e->yOffset) {
        const float cut = float(e->yOffset) - t;
        ph -= cut;
        ct = 0;
        x += s * cut * ys;
        y += c * cut * ys;
    } else {
        ct = t - float(e->yOffset);
    }
    if (pw + cl > e->cropWidth) pw = float(e->cropWidth) - cl;
    if (ph + ct > e->cropHeight) ph = float(e->cropHeight) - ct;
    return pw > 0 && ph > 0;
}

}  // namespace

bool GR_Texture_Draw(int32_t index, float x, float y) {
    TexturePage* p = ResidentPage(index);
    if (!p) return false;
    TextureDrawQuad q;
    Place(q, x, y, 0, 0, p->width, p->height, 0, 1);
    UV(q, p, 0, 0, p->width, p->height);
    Colours(q, GR_GetQuadColours(0xFFFFFFFFu, GR_Draw_GetAlpha()));
    Emit(p->texture, q, kListOrder);
    return true;
}

bool GR_TPE_Draw(TexturePageEntry* e, float x, float y) {
    TexturePage* p = EntryPage(e);
    if (!p) return false;
    FixCrop(e);
    TextureDrawQuad q;
    Place(q, x + e->xOffset, y + e->yOffset, 0, 0, e->cropWidth, e->cropHeight, 0, 1);
    UV(q, p, e->x, e->y, e->width, e->height);
    Colours(q, GR_GetQuadColours(0xFFFFFFFFu, GR_Draw_GetAlpha()));
    Emit(p->texture, q, kListOrder);
    return true;
}

bool GR_Texture_DrawExt(int32_t index, uint32_t colour, float ox, float oy, float x, float y, float xs, float ys,
                        float angle, float alpha) {
    TexturePage* p = ResidentPage(index);
    if (!p) return false;
    if (p->width == 0 || p->height == 0) {
        p->width = p->height = p->textureWidth = p->textureHeight = 8;
        p->texelWidth = p->texelHeight = 0.125f;
    }
    const float left = -ox * xs, top = -oy * ys;
    TextureDrawQuad q;
    Place(q, x, y, left, top, left + p->width * xs, top + p->height * ys, angle, 0.001f);
    UV(q, p, 0, 0, p->width, p->height);
    Colours(q, Single(colour, alpha));
    Emit(p->texture, q, kListOrder);
    return true;
}

bool GR_TPE_DrawExt(TexturePageEntry* e, uint32_t colour, float ox, float oy, float x, float y, float xs, float ys,
                    float angle, float alpha) {
    TexturePage* p = EntryPage(e);
    if (!p) return false;
    FixCrop(e);
    const float left = (e->xOffset - ox) * xs, top = (e->yOffset - oy) * ys;
    TextureDrawQuad q;
    Place(q, x, y, left, top, left + e->cropWidth * xs, top + e->cropHeight * ys, angle, 0.001f);
    UV(q, p, e->x, e->y, e->width, e->height);
    Colours(q, GR_GetQuadColours(colour, alpha));
    Emit(p->texture, q, kListOrder);
    return true;
}

bool GR_Texture_DrawPart(int32_t index, uint32_t colour, float l, float t, float pw, float ph, float x, float y,
                         float xs, float ys, float angle, float alpha) {
    TexturePage* p = ResidentPage(index);
    if (!p) return false;
    TextureDrawQuad q;
    Place(q, x, y, 0, 0, pw * xs, ph * ys, angle, 0.001f);
    UV(q, p, l, t, pw, ph);
    Colours(q, Single(colour, alpha));
    Emit(p->texture, q, kListOrder);
    return true;
}

bool GR_TPE_DrawPart(const TexturePageEntry* e, uint32_t colour, float l, float t, float pw, float ph, float x, float y,
                     float xs, float ys, float angle, float alpha) {
    TexturePage* p = EntryPage(e);
    if (!p) return false;
    float cl, ct;
    if (!ClipPart(e, l, t, pw, ph, x, y, xs, ys, angle, cl, ct)) return true;
    const float fx = float(e->width) / float(e->cropWidth), fy = float(e->height) / float(e->cropHeight);
    TextureDrawQuad q;
    Place(q, x, y, 0, 0, pw * xs, ph * ys, angle, 0.001f);
    UV(q, p, e->x + cl * fx, e->y + ct * fy, pw * fx, ph * fy);
    Colours(q, GR_GetQuadColours(colour, alpha));
    Emit(p->texture, q, kPartOrder);
    return true;
}

bool GR_Texture_DrawGeneral(int32_t index, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float l, float t,
                            float pw, float ph, float x, float y, float xs, float ys, float angle, float alpha) {
    TexturePage* p = ResidentPage(index);
    if (!p) return false;
    TextureDrawQuad q;
    Place(q, x, y, 0, 0, pw * xs, ph * ys, angle, 0.0001f);
    UV(q, p, l, t, pw, ph);
    const uint32_t c[4] = {Single(c1, alpha), Single(c2, alpha), Single(c3, alpha), Single(c4, alpha)};
    Colours(q, c);
    Emit(p->texture, q, kListOrder);
    return true;
}

bool GR_TPE_DrawGeneral(const TexturePageEntry* e, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float l,
                        float t, float pw, float ph, float x, float y, float xs, float ys, float angle, float alpha) {
    TexturePage* p = EntryPage(e);
    if (!p) return false;
    const uint32_t a = AlphaRound(alpha) << 24;
    uint32_t c[4] = {(c1 & 0xFFFFFFu) | a, (c2 & 0xFFFFFFu) | a, (c3 & 0xFFFFFFu) | a, (c4 & 0xFFFFFFu) | a};
    if (GR_CornerIdsEnabled)
        for (uint32_t k = 0; k < 4; ++k) c[k] = (c[k] & ~0x010001u) | ((k & 1) ? 0x1u : 0u) | ((k & 2) ? 0x10000u : 0u);
    // Clipped and scaled to the page as a part is: the part never samples beyond the entry's image.
    float cl, ct;
    if (!ClipPart(e, l, t, pw, ph, x, y, xs, ys, angle, cl, ct)) return true;
    const float fx = float(e->width) / float(e->cropWidth), fy = float(e->height) / float(e->cropHeight);
    TextureDrawQuad q;
    Place(q, x, y, 0, 0, pw * xs, ph * ys, angle, 0.0001f);
    UV(q, p, e->x + cl * fx, e->y + ct * fy, pw * fx, ph * fy);
    Colours(q, c);
    Emit(p->texture, q, kListOrder);
    return true;
}

void GR_TileArea_ToView(bool across, bool down, double area[4]) {
    // Under a camera that is not plain 2D, or before any view was set, the cull rectangle says nothing.
    const CCamera* camera = g_GameHeader.newFormat ? g_CameraManager.GetActiveCamera() : nullptr;
    if ((camera && !camera->Is2D()) || !(GR_CullRect[2] > GR_CullRect[0]) || !(GR_CullRect[3] > GR_CullRect[1])) return;
    // Tiles are placed where the game says and the world matrix then moves them (parallax, shake):
    // the view is carried back through that matrix. Only a plain 2D affine one (x and y not fed by
    // depth, nothing in w) can be undone; under any other the whole area is walked.
    float w[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD, w);
    if (w[3] != 0 || w[7] != 0 || w[11] != 0 || w[15] != 1 || w[8] != 0 || w[9] != 0) return;
    const double a = w[0], b = w[1], c = w[4], d = w[5], tx = w[12], ty = w[13];
    const double det = a * d - b * c;
    if (!std::isfinite(det) || !(std::fabs(det) > 1e-12) || !std::isfinite(tx) || !std::isfinite(ty)) return;
    // x' = a x + c y + tx, y' = b x + d y + ty; each corner of the view taken back, then their box.
    double box[4] = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int k = 0; k < 4; ++k) {
        const double X = double(GR_CullRect[(k & 1) ? 2 : 0]) - tx, Y = double(GR_CullRect[(k & 2) ? 3 : 1]) - ty;
        const double x = (d * X - c * Y) / det, y = (a * Y - b * X) / det;
        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
    }
    if (!std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[2]) || !std::isfinite(box[3])) return;
    // A pixel's slack for the float matrix: tiles stay on the area's grid, so a wider cut only adds edge tiles.
    const double slackX = std::max(1.0, 1e-6 * (box[2] - box[0])), slackY = std::max(1.0, 1e-6 * (box[3] - box[1]));
    if (across) area[0] = std::max(area[0], box[0] - slackX), area[2] = std::min(area[2], box[2] + slackX);
    if (down) area[1] = std::max(area[1], box[1] - slackY), area[3] = std::min(area[3], box[3] + slackY);
}

bool GR_Texture_DrawTiled(int32_t index, bool across, bool down, uint32_t colour, float ox, float oy, float x, float y,
                          float xs, float ys, float al, float at, float aw, float ah, float alpha) {
    TexturePage* p = ResidentPage(index);
    if (!p) return false;
    const float fsx = std::trunc(p->width * xs), fsy = std::trunc(p->height * ys);
    if (!(fsx >= 1) || !(fsy >= 1)) return false;
    // Steps and starts in 64 bits: a huge scale or position must not overflow the walk.
    const int64_t sx = int64_t(std::min(fsx, 1e9f)), sy = int64_t(std::min(fsy, 1e9f));
    const uint32_t c = (colour & 0xFFFFFFu) | AlphaRound(alpha) << 24;
    // In doubles, whole numbers all the way (exact below 2^53): the area's start may be any float.
    auto first = [](float pos, bool tile, int64_t step, double areaStart) -> double {
        if (!std::isfinite(pos)) return areaStart;
        const double X = std::round(std::clamp(double(pos), -1e15, 1e15)), S = double(step);
        if (!tile) return X;
        const double r = std::fmod(X, S);
        double start = r - (r > 0 ? S : 0);
        // Straight to the column whose right edge first reaches the area; one step more at most
        // (none where the doubles no longer tell the columns apart).
        if (start + S < areaStart) start += std::floor((areaStart - (start + S)) / S) * S;
        if (start + S < areaStart) start += S;
        return start;
    };
    // Only the part of the area the view shows is walked: the tiles start on the same grid wherever
    // the walk starts, so a large room (or a far position) costs what is on screen.
    double area[4] = {al, at, double(al) + aw, double(at) + ah};
    GR_TileArea_ToView(across, down, area);
    const double right = area[2], bottom = area[3];
    const double x0 = first(x, across, sx, area[0]), y0 = first(y, down, sy, area[1]);
    // Counted before the walk: an area of any size (or one a step cannot cross in doubles) ends.
    auto count = [](double start, double end, bool tile, int64_t step) -> int64_t {
        if (!(end > start)) return 0;
        if (!tile) return 1;
        return int64_t(std::min(std::ceil((end - start) / double(step)), double(kMaxTiles)));
    };
    int64_t cols = count(x0, right, across, sx), rows = count(y0, bottom, down, sy);
    BoundTiles(cols, rows);
    for (int64_t r = 0; r < rows; ++r) {
        const double row = y0 + double(r) * double(sy);
        for (int64_t k = 0; k < cols; ++k) {
            const double col = x0 + double(k) * double(sx);
            TextureDrawQuad q;
            const float left = float(col) - ox * xs, top = float(row) - oy * ys;
            Place(q, left, top, 0, 0, p->width * xs, p->height * ys, 0, 1);
            UV(q, p, 0, 0, p->width, p->height);
            Colours(q, c);
            auto* v = static_cast<V24*>(GR_Batch_AllocVerts(6, p->texture, GR_LAYOUT_TEXTURED, 4));
            for (int k = 0; k < 4; ++k) Vertex(v[k], q, k);
        }
    }
    return true;
}

bool GR_TPE_DrawTiled(const TexturePageEntry* e, bool across, bool down, uint32_t colour, float ox, float oy,
                      float x, float y, float xs, float ys, float alpha) {
    if (!e) return false;
    if (!(std::fabs(xs) >= 0.0001f) || !(std::fabs(ys) >= 0.0001f)) return false;
    // Under a camera that is not plain 2D the cull rectangle says nothing about what is seen.
    if (g_GameHeader.newFormat) {
        const CCamera* camera = g_CameraManager.GetActiveCamera();
        if (camera && !camera->Is2D()) across = down = false;
    }
    if (!across && !down)
        return GR_TPE_DrawExt(const_cast<TexturePageEntry*>(e), colour, ox, oy, x, y, xs, ys, 0, alpha);
    TexturePage* p = EntryPage(e);
    if (!p) return false;
    const double sx = std::fabs(double(xs)) * e->frameWidth, sy = std::fabs(double(ys)) * e->frameHeight;
    if (!(sx > 0) || !(sy > 0)) return true;
    const double L = GR_CullRect[0], T = GR_CullRect[1], R = GR_CullRect[2], B = GR_CullRect[3];
    double x1 = x, y1 = y, w = sx, h = sy;
    if (across) {
        x1 = L + std::fmod(double(x) - L, sx) - sx;
        w = sx * (std::trunc((sx - 1 + (R - L)) / sx) + 2);
    }
    if (down) {
        y1 = T + std::fmod(double(y) - T, sy) - sy;
        h = sy * (std::trunc((sy - 1 + (B - T)) / sy) + 2);
    }
    const double colsD = std::trunc(w / sx), rowsD = std::trunc(h / sy);
    if (!(colsD >= 1) || !(rowsD >= 1)) return true;
    // A cull rectangle far larger than any screen, or a tiny tile, would ask for billions of tiles.
    int64_t cols = int64_t(std::min(colsD, double(kMaxTiles))), rows = int64_t(std::min(rowsD, double(kMaxTiles)));
    BoundTiles(cols, rows);
    const uint32_t* cc = GR_GetQuadColours(colour, alpha);
    uint32_t c[4];
    std::copy(cc, cc + 4, c);
    const double tileX = std::fabs(double(xs)) * e->xOffset, tileY = std::fabs(double(ys)) * e->yOffset;
    int64_t left = cols * rows * 6;
    V24* v = nullptr;
    int64_t room = 0;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t k = 0; k < cols; ++k) {
            if (room == 0) {
                int64_t n = std::min<int64_t>(left, GR_Batch_MaxVerts());
                if (n > 6) n -= n % 6;
                v = static_cast<V24*>(GR_Batch_AllocVerts(4, p->texture, GR_LAYOUT_TEXTURED, int32_t(n)));
                room = n;
            }
            TextureDrawQuad q;
            const float tx = float(x1 + tileX + double(k) * sx), ty = float(y1 + tileY + double(r) * sy);
            Place(q, tx, ty, 0, 0, e->cropWidth * xs, e->cropHeight * ys, 0, 1);
            UV(q, p, e->x, e->y, e->width, e->height);
            Colours(q, c);
            for (int i = 0; i < 6; ++i) Vertex(v[i], q, kTileOrder[i]);
            v += 6;
            room -= 6;
            left -= 6;
        }
    return true;
}

bool GR_TPE_DrawQuad(const TexturePageEntry* e, uint32_t colour, const float pts[8], float alpha) {
    TexturePage* p = EntryPage(e);
    if (!p) return false;
    TextureDrawQuad q;
    for (int i = 0; i < 4; ++i) {
        q.x[i] = pts[i * 2];
        q.y[i] = pts[i * 2 + 1];
    }
    UV(q, p, e->x, e->y, e->width, e->height);
    Colours(q, GR_GetQuadColours(colour, alpha));
    Emit(p->texture, q, kListOrder);
    return true;
}

bool GR_TextureObject_DrawQuad(TextureObject* t, const uint32_t colours[4], const float pts[8], float u0, float v0,
                               float u1, float v1) {
    if (!t) return false;
    TextureDrawQuad q;
    for (int i = 0; i < 4; ++i) {
        q.x[i] = pts[i * 2];
        q.y[i] = pts[i * 2 + 1];
    }
    q.u[TL] = u0, q.v[TL] = v0;
    q.u[TR] = u1, q.v[TR] = v0;
    q.u[BR] = u1, q.v[BR] = v1;
    q.u[BL] = u0, q.v[BL] = v1;
    Colours(q, colours);
    Emit(t, q, kListOrder);
    return true;
}
