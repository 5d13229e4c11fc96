// STAND-IN for assets, which this run-time does not read from the package yet: a sprite table that
// only tests fill (sprites registered with a box, an origin and a mask: the box, or a pixel array),
// with the per-pixel tests done by sampling pixel centres through the inverse transform; no
// backgrounds, fonts or skeletons. The assets module replaces this file.
#include "pending/Assets.h"

#include "Files/Function/Function_Misc.h"

#include <cmath>
#include <cstring>

#include "Platform/MemoryManager.h"

CInstance* g_pDrawnInstance = nullptr;

namespace {

CSprite** s_Sprites = nullptr;
int32_t s_Count = 0;

int32_t FloorI(float v) { return int32_t(std::floor(v)); }
int32_t CeilI(float v) { return int32_t(std::ceil(v)); }

// Pixel range [lo, hi] of an instance box: right and bottom are exclusive edges.
void BoxPixels(const CollisionBox& b, bool inclusive, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
    *x0 = FloorI(b.left);
    *y0 = FloorI(b.top);
    *x1 = inclusive ? FloorI(b.right) : CeilI(b.right) - 1;
    *y1 = inclusive ? FloorI(b.bottom) : CeilI(b.bottom) - 1;
}

template <class Covered>
bool AnyPixel(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Covered covered) {
    for (int32_t j = y0; j <= y1; ++j)
        for (int32_t i = x0; i <= x1; ++i)
            if (covered(i, j)) return true;
    return false;
}

bool SpriteAgainstSprite(const CSprite* a, int32_t fa, const CollisionBox& ba, float xa, float ya, float sxa,
                         float sya, float aa, const CSprite* b, int32_t fb, const CollisionBox& bb, float xb, float yb,
                         float sxb, float syb, float ab, bool inclusive) {
    int32_t ax0, ay0, ax1, ay1, bx0, by0, bx1, by1;
    BoxPixels(ba, inclusive, &ax0, &ay0, &ax1, &ay1);
    BoxPixels(bb, inclusive, &bx0, &by0, &bx1, &by1);
    return AnyPixel(ax0 > bx0 ? ax0 : bx0, ay0 > by0 ? ay0 : by0, ax1 < bx1 ? ax1 : bx1, ay1 < by1 ? ay1 : by1,
                    [&](int32_t i, int32_t j) {
                        return a->MaskCovers(fa, xa, ya, sxa, sya, aa, i, j) &&
                               b->MaskCovers(fb, xb, yb, sxb, syb, ab, i, j);
                    });
}

}  // namespace

bool CSprite::MaskCovers(int32_t, float x, float y, float xscale, float yscale, float angle, int32_t px,
                         int32_t py) const {
    if (xscale == 0 || yscale == 0) return false;
    const double a = double(angle) * 3.1415927 / 180.0;
    const double c = std::cos(a), n = std::sin(a);
    const double dx = px + 0.5 - x, dy = py + 0.5 - y;
    const double u = (dx * c - dy * n) / xscale + m_OriginX;
    const double v = (dx * n + dy * c) / yscale + m_OriginY;
    const double fu = std::floor(u), fv = std::floor(v);
    if (m_pMask) {
        if (fu < 0 || fv < 0 || fu >= m_Width || fv >= m_Height) return false;
        return m_pMask[size_t(fv) * size_t(m_Width) + size_t(fu)] != 0;
    }
    return fu >= m_BBoxLeft && fu <= m_BBoxRight && fv >= m_BBoxTop && fv <= m_BBoxBottom;
}

void CSprite::GetScaledBBox(float xscale, float yscale, float* left, float* top, float* right, float* bottom) const {
    float l = xscale * (m_BBoxLeft - float(m_OriginX)), r = xscale * (m_BBoxRight + 1 - float(m_OriginX));
    float t = yscale * (m_BBoxTop - float(m_OriginY)), b = yscale * (m_BBoxBottom + 1 - float(m_OriginY));
    *left = l < r ? l : r;
    *right = l < r ? r : l;
    *top = t < b ? t : b;
    *bottom = t < b ? b : t;
}

bool CSprite::PreciseCollisionPoint(int32_t frame, const CollisionBox&, int32_t x, int32_t y, int32_t px, int32_t py,
                                    float xscale, float yscale, float angle) const {
    return MaskCovers(frame, float(x), float(y), xscale, yscale, angle, px, py);
}

bool CSprite::PreciseCollisionRectangle(int32_t frame, const CollisionBox& box, float x, float y, float x1, float y1,
                                        float x2, float y2, float xscale, float yscale, float angle) const {
    int32_t bx0, by0, bx1, by1;
    BoxPixels(box, false, &bx0, &by0, &bx1, &by1);
    const int32_t rx0 = FloorI(x1 < x2 ? x1 : x2), rx1 = FloorI(x1 < x2 ? x2 : x1);
    const int32_t ry0 = FloorI(y1 < y2 ? y1 : y2), ry1 = FloorI(y1 < y2 ? y2 : y1);
    return AnyPixel(bx0 > rx0 ? bx0 : rx0, by0 > ry0 ? by0 : ry0, bx1 < rx1 ? bx1 : rx1, by1 < ry1 ? by1 : ry1,
                    [&](int32_t i, int32_t j) { return MaskCovers(frame, x, y, xscale, yscale, angle, i, j); });
}

bool CSprite::PreciseCollisionEllipse(int32_t frame, const CollisionBox& box, float x, float y, float x1, float y1,
                                      float x2, float y2, float xscale, float yscale, float angle) const {
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float rx = std::fabs(x2 - x1) / 2, ry = std::fabs(y2 - y1) / 2;
    if (rx <= 0 || ry <= 0) return PreciseCollisionRectangle(frame, box, x, y, x1, y1, x2, y2, xscale, yscale, angle);
    int32_t bx0, by0, bx1, by1;
    BoxPixels(box, false, &bx0, &by0, &bx1, &by1);
    const int32_t rx0 = FloorI(cx - rx), rx1 = FloorI(cx + rx), ry0 = FloorI(cy - ry), ry1 = FloorI(cy + ry);
    return AnyPixel(bx0 > rx0 ? bx0 : rx0, by0 > ry0 ? by0 : ry0, bx1 < rx1 ? bx1 : rx1, by1 < ry1 ? by1 : ry1,
                    [&](int32_t i, int32_t j) {
                        const float ex = (float(i) + 0.5f - cx) / rx, ey = (float(j) + 0.5f - cy) / ry;
                        return ex * ex + ey * ey <= 1 && MaskCovers(frame, x, y, xscale, yscale, angle, i, j);
                    });
}

bool CSprite::PreciseCollisionLine(int32_t frame, const CollisionBox&, float x, float y, int32_t x1, int32_t y1,
                                   int32_t x2, int32_t y2, float xscale, float yscale, float angle) const {
    const int32_t dx = x2 - x1, dy = y2 - y1;
    const int32_t steps = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy) ? (dx < 0 ? -dx : dx) : (dy < 0 ? -dy : dy);
    for (int32_t k = 0; k <= steps; ++k) {
        const int32_t px = steps ? x1 + int32_t(std::lround(double(dx) * k / steps)) : x1;
        const int32_t py = steps ? y1 + int32_t(std::lround(double(dy) * k / steps)) : y1;
        if (MaskCovers(frame, x, y, xscale, yscale, angle, px, py)) return true;
    }
    return false;
}

bool CSprite::PreciseCollisionSprite(const CSprite* a, int32_t fa, const CollisionBox& ba, float xa, float ya,
                                     float sxa, float sya, float aa, const CSprite* b, int32_t fb,
                                     const CollisionBox& bb, float xb, float yb, float sxb, float syb, float ab) {
    return SpriteAgainstSprite(a, fa, ba, xa, ya, sxa, sya, aa, b, fb, bb, xb, yb, sxb, syb, ab, false);
}

bool CSprite::PreciseCollisionSpriteInt(const CSprite* a, int32_t fa, const CollisionBox& ba, float xa, float ya,
                                        float sxa, float sya, float aa, const CSprite* b, int32_t fb,
                                        const CollisionBox& bb, float xb, float yb, float sxb, float syb, float ab) {
    return SpriteAgainstSprite(a, fa, ba, xa, ya, sxa, sya, aa, b, fb, bb, xb, yb, sxb, syb, ab, true);
}

bool Sprite_Exists(int32_t index) { return index >= 0 && index < s_Count && s_Sprites[index]; }
CSprite* Sprite_Get(int32_t index) { return Sprite_Exists(index) ? s_Sprites[index] : nullptr; }
int32_t Sprite_GetCount() { return s_Count; }
int32_t Sprite_GetFrameCount(int32_t index) { return Sprite_Exists(index) ? s_Sprites[index]->m_NumFrames : 0; }

int32_t Sprite_GetFallbackPage(int32_t sprite) { return Sprite_Exists(sprite) ? s_Sprites[sprite]->m_FirstPage : -1; }

int32_t Sprite_AddStandIn(const SpriteDesc& d) {
    auto* s = static_cast<CSprite*>(MM_AllocZero(sizeof(CSprite)));
    s->m_Width = d.width;
    s->m_Height = d.height;
    s->m_OriginX = d.originX;
    s->m_OriginY = d.originY;
    s->m_BBoxLeft = d.bboxLeft;
    s->m_BBoxTop = d.bboxTop;
    s->m_BBoxRight = d.bboxRight;
    s->m_BBoxBottom = d.bboxBottom;
    s->m_NumFrames = d.frames;
    s->m_Precise = d.precise;
    s->m_RotatedRect = d.rotatedRect;
    s->m_MaskCount = d.maskCount;
    s->m_FirstPage = d.firstPage;
    if (d.pixels && d.width > 0 && d.height > 0) {
        const size_t n = size_t(d.width) * size_t(d.height);
        s->m_pMask = static_cast<uint8_t*>(MM_Alloc(n));
        memcpy(s->m_pMask, d.pixels, n);
    }
    s_Sprites = static_cast<CSprite**>(MM_ReAlloc(s_Sprites, sizeof(CSprite*) * size_t(s_Count + 1)));
    s_Sprites[s_Count] = s;
    return s_Count++;
}

void Sprite_FreeStandIns() {
    for (int32_t i = 0; i < s_Count; ++i) {
        MM_Free(s_Sprites[i]->m_pMask);
        MM_Free(s_Sprites[i]);
    }
    MM_Free(s_Sprites);
    s_Sprites = nullptr;
    s_Count = 0;
}

bool CSkeletonAnimation::GetBoundingBox(CollisionBox*, float, float, float, float, float, float) { return false; }
bool CSkeletonAnimation::CollisionPoint(float, float, float, float, float, float, float, float) { return false; }
bool CSkeletonAnimation::CollisionRectangle(float, float, float, float, float, float, float, float, float, float) {
    return false;
}
bool CSkeletonAnimation::CollisionEllipse(float, float, float, float, float, float, float, float, float, float) {
    return false;
}
bool CSkeletonAnimation::CollisionLine(float, float, float, float, float, float, float, float, float, float) {
    return false;
}
bool CSkeletonAnimation::CollisionSkeleton(CSkeletonAnimation*, CSkeletonAnimation*, const CInstance*,
                                           const CInstance*) {
    return false;
}
bool CSkeletonAnimation::CollisionSprite(const CSprite*, const CollisionBox&, int32_t, const CInstance*,
                                         const CInstance*) {
    return false;
}

float Sprite_GetPlaybackSpeed(int32_t) { return 1.0f; }
int32_t Sprite_GetPlaybackSpeedType(int32_t) { return 1; }
bool Sprite_HasSequence(int32_t) { return false; }

bool Background_GetSize(int32_t, int32_t*, int32_t*) { return false; }
int32_t Font_GetCount() { return 0; }
