// Bounding boxes, the maximum radius, collision masks of every kind, frame bitmaps extracted from
// texture pages, and the pixel tests of a sprite against another sprite, a point, a rectangle, an
// ellipse and a segment.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Files/Function/Function_Math.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/Saturate.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

constexpr float kPi = 3.1415927f;

// A record may give any width: the row length is taken without overflowing the int range.
int32_t RowBytes(int32_t width) { return int32_t((int64_t(width) + 7) >> 3); }
int32_t Wrap(int32_t v, int32_t n) {
    int32_t i = v % n;
    return i < 0 ? i + n : i;
}
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool PixelInclusive() { return g_Options.integerCollisions; }
// Floor and ceiling by truncating the value shifted positive; the caller keeps v in the int range, and
// the result is taken in int64 so the shift cannot overflow.
int64_t Floor32768(float v) { return int64_t(v + 32768.0f) - 32768; }
int64_t Ceil32768(float v) { return 32768 - int64_t(32768.0f - v); }
// Whether every real truncates toward zero to an int32 without leaving the range (false for NaN):
// for reals that must be absent, not the nearest end of the range, when they cannot be converted.
bool AllFit(std::initializer_list<float> reals) {
    for (const float v : reals)
        if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    return true;
}

// A room point in a sprite's frame pixels (the rotation convention every pixel test shares).
struct Mapping {
    float x, y, ox, oy, rsx, rsy, s, c;
    bool rotated;
    Mapping(const CSprite* sp, float x_, float y_, float sx, float sy, float angle, bool epsilonRotation)
        : x(x_), y(y_), ox(float(sp->m_OriginX)), oy(float(sp->m_OriginY)), rsx(1.0f / sx), rsy(1.0f / sy) {
        const float eps = float(Math_GetEpsilon());
        rotated = epsilonRotation ? !(angle >= -eps && angle <= eps) : true;
        const float a = angle * -kPi / 180.0f;
        s = std::sin(a);
        c = std::cos(a);
    }
    void Map(float px, float py, float* fx, float* fy) const {
        const float dx = px - x, dy = py - y;
        if (!rotated) {
            *fx = dx * rsx + ox;
            *fy = dy * rsy + oy;
        } else {
            *fx = (c * dx + s * dy) * rsx + ox;
            *fy = (c * dy - s * dx) * rsy + oy;
        }
    }
};

}  // namespace

// ---- boxes ----------------------------------------------------------------------------------------

void CSprite::ComputeBoundingBox() {
    ComputeMaxRadius();
    if (m_BBoxMode == BBOX_MODE_MANUAL) return;
    if (!m_Transparent || m_BBoxMode == BBOX_MODE_FULL) {
        m_BBoxLeft = m_BBoxTop = 0;
        m_BBoxRight = float(m_Width - 1);
        m_BBoxBottom = float(m_Height - 1);
    }
    if (m_NumFrames <= 0) m_BBoxLeft = m_BBoxTop = m_BBoxRight = m_BBoxBottom = 0;
    if (m_Type == SPRITE_TYPE_VECTOR) {
        if (m_pVectorTimeline) {
            float b[4];
            VectorSprite_FrameBounds(this, -1, b);
            m_BBoxLeft = b[0], m_BBoxTop = b[1], m_BBoxRight = b[2], m_BBoxBottom = b[3];
        }
        return;
    }
    if (m_BBoxMode == BBOX_MODE_FULL) return;
    bool temporary = false;
    if (m_BitmapCount == 0) temporary = ExtractBitmaps();
    if (m_BitmapCount > 0) {
        m_BBoxLeft = float(m_Width - 1);
        m_BBoxTop = float(m_Height - 1);
        m_BBoxRight = m_BBoxBottom = 0;
        for (int32_t i = 0; i < m_BitmapCount && i < m_NumFrames; ++i) {
            if (!m_ppBitmaps[i]) continue;
            float* b = m_ppBitmaps[i]->GetOpaqueBounds();
            m_BBoxLeft = std::fmin(m_BBoxLeft, b[0]);
            m_BBoxTop = std::fmin(m_BBoxTop, b[1]);
            m_BBoxRight = std::fmax(m_BBoxRight, b[2]);
            m_BBoxBottom = std::fmax(m_BBoxBottom, b[3]);
            MM_Free(b);
        }
    }
    if (temporary) {
        for (int32_t i = 0; i < m_BitmapCount; ++i) delete m_ppBitmaps[i];
        MM_Free(m_ppBitmaps);
        m_ppBitmaps = nullptr;
        m_BitmapCount = 0;
    }
}

void CSprite::SetBBoxMode(int32_t mode) {
    if (mode < 0 || mode > 2 || mode == m_BBoxMode) return;
    m_BBoxMode = mode;
    ComputeBoundingBox();
}

void CSprite::SetManualBBox(float left, float top, float right, float bottom) {
    if (m_BBoxMode != BBOX_MODE_MANUAL) return;
    m_BBoxLeft = left, m_BBoxTop = top, m_BBoxRight = right, m_BBoxBottom = bottom;
}

void CSprite::GetScaledBBox(float xscale, float yscale, float* left, float* top, float* right, float* bottom) const {
    const float ax = std::fabs(xscale), ay = std::fabs(yscale);
    const float l = m_BBoxLeft, t = m_BBoxTop, r = m_BBoxRight + 1, b = m_BBoxBottom + 1;
    const float q = PixelInclusive() ? 1.0f : 0.0f;
    float L, T, R, B;
    if (!NineSliceEnabled()) {
        L = ax * (l - float(m_OriginX));
        T = ay * (t - float(m_OriginY));
        R = ax * (r - float(m_OriginX));
        B = ay * (b - float(m_OriginY));
    } else {
        const NineSlice& n = *m_pNineSlice;
        auto map = [](float e, float size, float scaled, float lo, float hi) {
            const float midSrc = size - lo - hi;
            const float loDst = std::fmin(scaled, lo);
            const float midDst = scaled < lo + hi ? 0.0f : scaled - lo - hi;
            float m;
            if (e <= lo) m = e;
            else if (e < size - hi) m = loDst + (midSrc != 0 ? (e - lo) / midSrc * midDst : 0.0f);
            else m = e - (size - hi) + loDst + midDst;
            return std::fmin(m, scaled);
        };
        const float W = ax * float(m_Width), H = ay * float(m_Height);
        const float nl = float(n.left), nr = float(n.right), nt = float(n.top), nb = float(n.bottom);
        L = map(l, float(m_Width), W, nl, nr) - ax * float(m_OriginX);
        R = map(r, float(m_Width), W, nl, nr) - ax * float(m_OriginX);
        T = map(t, float(m_Height), H, nt, nb) - ay * float(m_OriginY);
        B = map(b, float(m_Height), H, nt, nb) - ay * float(m_OriginY);
    }
    if (xscale < 0) L = -L, R = -R;
    if (yscale < 0) T = -T, B = -B;
    *left = std::fmin(L, R);
    *right = std::fmax(L, R) - q;
    *top = std::fmin(T, B);
    *bottom = std::fmax(T, B) - q;
}

// ---- masks ----------------------------------------------------------------------------------------

const uint8_t* CSprite::GetMaskBits(int32_t frame) const {
    // Masks built at run time are one per frame (a shared mask is OR-ed into each); the flag tells
    // how the record's masks map to frames.
    if (m_MaskCount > 0 && m_pMasks) return m_pMasks[Wrap(frame, m_MaskCount)].bits;
    if (RecordMasksFit()) {
        if (!m_MaskPerFrame) return m_pRecordMasks;
        return m_pRecordMasks + size_t(Wrap(frame, m_RecordMaskCount)) * size_t(m_Height) * size_t(RowBytes(m_Width));
    }
    return nullptr;
}

int32_t CSprite::TestMaskBit(int32_t x, int32_t y, const uint8_t* bits) const {
    if (!bits) return 1;
    return (bits[size_t(y) * size_t(RowBytes(m_Width)) + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
}

namespace {

void FreeOwnedMasks(CSprite* s) {
    if (s->m_OwnedMasks) {
        for (int32_t i = 0; i < s->m_MaskCount; ++i) MM_Free(s->m_pMasks[i].bits);
        MM_Free(s->m_pMasks);
    }
    s->m_pMasks = nullptr;
    s->m_MaskCount = 0;
    s->m_OwnedMasks = false;
}

void AllocMasks(CSprite* s, int32_t count) {
    const int32_t size = s->m_Height * RowBytes(s->m_Width);
    s->m_pMasks = static_cast<CollisionMask*>(MM_AllocZero(sizeof(CollisionMask) * size_t(count)));
    s->m_OwnedMasks = true;
    // Counted as each mask is had: a refused one raises, and the masks made so far are the sprite's
    // to free.
    s->m_MaskCount = 0;
    for (int32_t i = 0; s->m_pMasks && i < count; ++i) {
        s->m_pMasks[i].size = size;
        s->m_pMasks[i].bits = static_cast<uint8_t*>(MM_AllocZero(size_t(size > 0 ? size : 1)));
        s->m_MaskCount = i + 1;
    }
}

uint32_t AlphaAt(const uint32_t* px, int32_t w, int32_t x, int32_t y) { return px[size_t(y) * size_t(w) + size_t(x)] >> 24; }

}  // namespace

void CSprite::BuildMask(const CollisionMask* previous, CollisionMask* out, const CBitmap32* bitmap, int32_t kind) const {
    const int32_t row = RowBytes(m_Width);
    std::memset(out->bits, 0, size_t(out->size));
    if (kind == MASK_KIND_PRECISE) {
        if (bitmap && bitmap->IsValid()) {
            const uint32_t* px = bitmap->GetPixelArray(nullptr);
            const int32_t w = std::min(m_Width, bitmap->GetWidth()), h = std::min(m_Height, bitmap->GetHeight());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (AlphaAt(px, bitmap->GetWidth(), x, y) != 0)
                        out->bits[size_t(y) * size_t(row) + size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
        }
    } else if (kind == MASK_KIND_ELLIPSE || kind == MASK_KIND_DIAMOND) {
        const float l = m_BBoxLeft, t = m_BBoxTop, r = m_BBoxRight, b = m_BBoxBottom;
        const float cx = (l + r) / 2, rx = cx - l + 0.5f, cy = (t + b) / 2, ry = cy - t + 0.5f;
        // An edge that is not a number fails this test. Only the box's part inside the frame can set
        // bits, so the edges, truncated and saturated at the int range, are clamped to the frame: an
        // edge past the int range walks the frame and no further.
        if (rx > 0 && ry > 0) {
            const int32_t y0 = std::max(Saturate_Int32(t), 0), y1 = std::min(Saturate_Int32(b), m_Height - 1);
            const int32_t x0 = std::max(Saturate_Int32(l), 0), x1 = std::min(Saturate_Int32(r), m_Width - 1);
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) {
                    const float dx = (float(x) - cx) / rx, dy = (float(y) - cy) / ry;
                    const bool in = kind == MASK_KIND_ELLIPSE ? dx * dx + dy * dy < 1
                                                              : std::fabs(dx) + std::fabs(dy) < 1;
                    const int64_t at = int64_t(y) * row + (x >> 3);
                    if (in && at < out->size) out->bits[at] |= uint8_t(0x80u >> (x & 7));
                }
        }
    }
    if (previous)
        for (int32_t i = 0; i < out->size && i < previous->size; ++i) out->bits[i] |= previous->bits[i];
}

void CSprite::SetCollisionMask(bool separate, int32_t mode, const float rect[4], int32_t kind, uint32_t tolerance) {
    if (m_Type != SPRITE_TYPE_BITMAP) return;
    FreeOwnedMasks(this);
    if (m_ppEntries && !m_OwnedEntries) return;
    m_BBoxMode = mode;
    if (mode == BBOX_MODE_MANUAL) {
        m_BBoxLeft = Clamp(rect[0], 0, float(m_Width - 1));
        m_BBoxRight = Clamp(rect[2], 0, float(m_Width - 1));
        m_BBoxTop = Clamp(rect[1], 0, float(m_Height - 1));
        m_BBoxBottom = Clamp(rect[3], 0, float(m_Height - 1));
        if (m_BBoxLeft < 0) m_BBoxLeft = 0;
        if (m_BBoxTop < 0) m_BBoxTop = 0;
    } else if (mode == BBOX_MODE_FULL) {
        m_BBoxLeft = m_BBoxTop = 0;
        m_BBoxRight = float(m_Width - 1);
        m_BBoxBottom = float(m_Height - 1);
    } else if (mode == BBOX_MODE_AUTOMATIC) {
        float l = 3.4028235e38f, t = 3.4028235e38f, r = -3.4028235e38f, b = -3.4028235e38f;
        for (int32_t f = 0; f < m_BitmapCount; ++f) {
            const CBitmap32* bm = m_ppBitmaps[f];
            if (!bm || !bm->IsValid()) continue;
            const uint32_t* px = bm->GetPixelArray(nullptr);
            const int32_t w = bm->GetWidth(), h = bm->GetHeight();
            int32_t mnx = w, mny = h, mxx = -1, mxy = -1;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t p = px[size_t(y) * size_t(w) + size_t(x)];
                    if ((p >> 24) == 0) continue;
                    if ((p & 0xFF000000u) > tolerance) {
                        l = std::fmin(l, float(x)), t = std::fmin(t, float(y));
                        r = std::fmax(r, float(x)), b = std::fmax(b, float(y));
                    }
                    mnx = std::min(mnx, x), mny = std::min(mny, y), mxx = std::max(mxx, x), mxy = std::max(mxy, y);
                }
            if (!m_OwnedEntries || f >= m_OwnedEntryCount || !m_ppEntries[f]) continue;
            // Trim from the untrimmed rectangle, so that a repeated call does not trim a trim.
            TexturePageEntry& e = *m_ppEntries[f];
            const TexturePageEntry base = m_pUntrimmed ? m_pUntrimmed[f] : e;
            e = base;
            if (mxx < 0) {
                e.xOffset = e.yOffset = 0;
                e.cropWidth = e.cropHeight = 1;
            } else {
                e.xOffset = int16_t(mnx);
                e.yOffset = int16_t(mny);
                e.cropWidth = e.width = int16_t(mxx - mnx + 1);
                e.cropHeight = e.height = int16_t(mxy - mny + 1);
                e.x = int16_t(base.x + mnx);
                e.y = int16_t(base.y + mny);
            }
        }
        if (l == 3.4028235e38f || m_NumFrames <= 0) l = t = r = b = 0;
        m_BBoxLeft = l, m_BBoxTop = t, m_BBoxRight = r, m_BBoxBottom = b;
    }
    if (kind == MASK_KIND_RECTANGLE || m_NumFrames <= 0) return;
    AllocMasks(this, m_NumFrames);
    for (int32_t i = 0; i < m_NumFrames; ++i) {
        const CBitmap32* bm = i < m_BitmapCount ? m_ppBitmaps[i] : nullptr;
        BuildMask(separate || i == 0 ? nullptr : &m_pMasks[0], &m_pMasks[i], bm, kind);
        // One mask for all frames is every frame's pixels: mask 0 gathers them as they are built
        // (the last holds them all), and every frame then tests against that whole.
        if (!separate && i > 0) std::memcpy(m_pMasks[0].bits, m_pMasks[i].bits, size_t(m_pMasks[0].size));
    }
    if (!separate)
        for (int32_t i = 1; i < m_NumFrames - 1; ++i)
            std::memcpy(m_pMasks[i].bits, m_pMasks[0].bits, size_t(m_pMasks[0].size));
}

void CSprite::BuildMasksFromBitmaps() {
    FreeOwnedMasks(this);
    if (!m_Precise || !m_Transparent || m_Type != SPRITE_TYPE_BITMAP || m_NumFrames <= 0) return;
    if (m_ppEntries && !m_OwnedEntries) return;
    AllocMasks(this, m_NumFrames);
    for (int32_t i = 0; i < m_NumFrames; ++i)
        BuildMask(nullptr, &m_pMasks[i], i < m_BitmapCount ? m_ppBitmaps[i] : nullptr, MASK_KIND_PRECISE);
}

bool CSprite::ExtractBitmaps() {
    if (m_Type != SPRITE_TYPE_BITMAP || m_NumFrames <= 0) return false;
    for (int32_t i = 0; i < m_BitmapCount; ++i) delete m_ppBitmaps[i];
    m_BitmapCount = 0;
    auto* bitmaps = static_cast<CBitmap32**>(MM_ReAlloc(m_ppBitmaps, sizeof(CBitmap32*) * size_t(m_NumFrames)));
    if (!bitmaps) return false;  // memory ran out: no bitmaps, the old array kept empty
    m_ppBitmaps = bitmaps;
    std::memset(m_ppBitmaps, 0, sizeof(CBitmap32*) * size_t(m_NumFrames));
    for (int32_t i = 0; i < m_NumFrames; ++i) {
        const TexturePageEntry* p = Entry(i);
        if (!p || GR_TPE_IsUnmapped(p)) return false;
        TexturePageEntry e;
        std::memcpy(&e, p, sizeof e);
        TexturePage* page = GR_Texture_Get(e.page, 1, 0, 1, 1);
        TextureObject* texture = page ? GR_TexturePage_Texture(page) : nullptr;
        if (!texture) return false;
        uint8_t* region = e.width > 0 && e.height > 0 ? GR_Texture_ReadPixels(texture, e.x, e.y, e.width, e.height)
                                                       : nullptr;
        if (!region && e.width > 0 && e.height > 0) return false;
        // The page may hold the frame at a reduced scale; a zero-width entry has no scale and
        // extracts an empty frame, and the copy never leaves the frame.
        const int32_t s = e.width > 0 ? int32_t(e.cropWidth / e.width) : 0;
        const int32_t fw = s ? e.frameWidth / s : 0, fh = s ? e.frameHeight / s : 0;
        const int32_t cx = s ? e.xOffset / s : 0, cy = s ? e.yOffset / s : 0;
        auto* bitmap = new CBitmap32(fw > 0 ? fw : 1, fh > 0 ? fh : 1, 0);
        int32_t bytes = 0;
        uint32_t* dst = bitmap->GetPixelArray(&bytes);
        if (dst) std::memset(dst, 0, size_t(bytes));
        if (dst && region && fw > 0 && fh > 0) {
            for (int32_t y = 0; y < e.height; ++y) {
                const int32_t ty = cy + y;
                if (ty < 0 || ty >= fh) continue;
                for (int32_t x = 0; x < e.width; ++x) {
                    const int32_t tx = cx + x;
                    if (tx < 0 || tx >= fw) continue;
                    uint32_t v;
                    std::memcpy(&v, region + (size_t(y) * size_t(e.width) + size_t(x)) * 4, 4);
                    dst[size_t(ty) * size_t(bitmap->GetWidth()) + size_t(tx)] = v;
                }
            }
        }
        MM_Free(region);
        m_ppBitmaps[i] = bitmap;
        m_BitmapCount = i + 1;
    }
    return true;
}

// ---- pixel tests ----------------------------------------------------------------------------------

namespace {

struct Limits {
    float l, t, r, b;
};
Limits LimitsOf(const CSprite* s) {
    Limits m{s->m_BBoxLeft, s->m_BBoxTop, s->m_BBoxRight + 1, s->m_BBoxBottom + 1};
    if (s->m_Precise) {
        m.l = std::fmax(m.l, 0), m.t = std::fmax(m.t, 0);
        m.r = std::fmin(m.r, float(s->m_Width)), m.b = std::fmin(m.b, float(s->m_Height));
    }
    return m;
}

bool Inside(const Limits& m, float fx, float fy) { return fx >= m.l && fx < m.r && fy >= m.t && fy < m.b; }

// A mapped point is truncated towards zero to its pixel; a hit needs that pixel inside the frame (masks
// cover the frame only) and a set bit, or no mask. The point is tested before it is converted, so one
// that is not a number or lies past the frame misses.
bool HitsAt(const CSprite* s, const uint8_t* bits, float fx, float fy) {
    return fx > -1 && fy > -1 && fx < float(s->m_Width) && fy < float(s->m_Height) &&
           (!bits || s->TestMaskBit(int32_t(fx), int32_t(fy), bits) != 0);
}

}  // namespace

bool CSprite::PreciseCollisionBBox(const CSprite* a, int32_t fa, const CollisionBox& A, const CSprite* b, int32_t fb,
                                   const CollisionBox& B, float xa, float ya, float sxa, float sya, float angA, float xb,
                                   float yb, float sxb, float syb, float angB) {
    if (!a || !b || sxa == 0 || sya == 0 || sxb == 0 || syb == 0) return false;
    // Boxes that overlap only where an edge is not a number or lies past the int range hit nothing.
    const float l = std::fmax(A.left, B.left), r = std::fmin(A.right, B.right);
    const float t = std::fmax(A.top, B.top), bottom = std::fmin(A.bottom, B.bottom);
    if (!AllFit({l, r, t, bottom})) return false;
    const int64_t xl = Floor32768(l), xr = Ceil32768(r), yt = Floor32768(t), yb2 = Ceil32768(bottom);
    const Limits la = LimitsOf(a), lb = LimitsOf(b);
    const uint8_t* ba = a->GetMaskBits(fa);
    const uint8_t* bb = b->GetMaskBits(fb);
    const Mapping ma(a, xa, ya, sxa, sya, angA, true), mb(b, xb, yb, sxb, syb, angB, true);
    for (int64_t j = 0; float(yt) + 0.5f + float(j) < float(yb2); ++j) {
        const float Y = float(yt) + 0.5f + float(j);
        for (int64_t i = 0; float(xl) + 0.5f + float(i) < float(xr); ++i) {
            const float X = float(xl) + 0.5f + float(i);
            float ax, ay, bx, by;
            ma.Map(X, Y, &ax, &ay);
            if (!Inside(la, ax, ay)) continue;
            mb.Map(X, Y, &bx, &by);
            if (!Inside(lb, bx, by)) continue;
            if (ba && !HitsAt(a, ba, ax, ay)) continue;
            if (bb && !HitsAt(b, bb, bx, by)) continue;
            return true;
        }
    }
    return false;
}

bool CSprite::PreciseCollision(const CSprite* a, int32_t fa, const CollisionBox& A, const CSprite* b, int32_t fb,
                               const CollisionBox& B, float xa, float ya, float sxa, float sya, float angA, float xb,
                               float yb, float sxb, float syb, float angB) {
    if (!a || !b || a->m_NumFrames <= 0 || b->m_NumFrames <= 0) return false;
    if (sxa == 0 || sya == 0 || sxb == 0 || syb == 0) return false;
    const float l = std::fmax(A.left, B.left), r = std::fmin(A.right, B.right);
    const float t = std::fmax(A.top, B.top), bottom = std::fmin(A.bottom, B.bottom);
    if (!AllFit({l, r, t, bottom})) return false;
    const int32_t i0 = int32_t(l), i1 = int32_t(r), j0 = int32_t(t), j1 = int32_t(bottom);
    const uint8_t* ba = a->GetMaskBits(fa);
    const uint8_t* bb = b->GetMaskBits(fb);
    const float eps = float(Math_GetEpsilon());
    const float lo = 1.0f - eps, hi = 1.0f + eps;
    auto unit = [&](float s) { return s >= lo && s <= hi; };
    auto flat = [&](float g) { return g >= -eps && g <= eps; };
    // Offsets are summed in int64: an origin or position near the int range does not overflow.
    auto hit = [](const CSprite* s, const uint8_t* bits, int64_t fx, int64_t fy) {
        return fx >= 0 && fy >= 0 && fx < s->m_Width && fy < s->m_Height &&
               (!bits || s->TestMaskBit(int32_t(fx), int32_t(fy), bits));
    };
    if (unit(sxa) && unit(sya) && unit(sxb) && unit(syb) && flat(angA) && flat(angB)) {
        // Untransformed sprites compare whole pixels at rounded positions; a position that is not a
        // number or rounds past the int range hits nothing.
        xa = std::nearbyint(xa), ya = std::nearbyint(ya), xb = std::nearbyint(xb), yb = std::nearbyint(yb);
        if (!AllFit({xa, ya, xb, yb})) return false;
        const int32_t rxa = int32_t(xa), rya = int32_t(ya), rxb = int32_t(xb), ryb = int32_t(yb);
        for (int32_t j = j0; j <= j1; ++j)
            for (int32_t i = i0; i <= i1; ++i)
                if (hit(a, ba, int64_t(i) + a->m_OriginX - rxa, int64_t(j) + a->m_OriginY - rya) &&
                    hit(b, bb, int64_t(i) + b->m_OriginX - rxb, int64_t(j) + b->m_OriginY - ryb))
                    return true;
        return false;
    }
    if (sxa < 0) xa -= 1;
    if (sya < 0) ya -= 1;
    if (sxb < 0) xb -= 1;
    if (syb < 0) yb -= 1;
    const Mapping ma(a, xa, ya, sxa, sya, angA, true), mb(b, xb, yb, sxb, syb, angB, true);
    for (int32_t j = j0; j <= j1; ++j)
        for (int32_t i = i0; i <= i1; ++i) {
            float ax, ay, bx, by;
            ma.Map(float(i), float(j), &ax, &ay);
            if (!HitsAt(a, ba, ax, ay)) continue;
            mb.Map(float(i), float(j), &bx, &by);
            if (HitsAt(b, bb, bx, by)) return true;
        }
    return false;
}

bool CSprite::PointCollision(int32_t frame, const CollisionBox&, int32_t x, int32_t y, int32_t px, int32_t py,
                             float sx, float sy, float angle) const {
    if (m_NumFrames <= 0 || sx == 0 || sy == 0) return false;
    const float dx = float(px) - (float(x) - 0.5f), dy = float(py) - (float(y) - 0.5f);
    float fx, fy;
    if (std::fabs(angle) < 1e-4f) {
        fx = std::floor(dx / sx + float(m_OriginX));
        fy = std::floor(dy / sy + float(m_OriginY));
    } else {
        const float a = angle * -kPi / 180.0f, s = std::sin(a), c = std::cos(a);
        fx = std::floor((c * dx + s * dy) / sx + float(m_OriginX));
        fy = std::floor((c * dy - s * dx) / sy + float(m_OriginY));
    }
    // Written so that a scale or angle that is not a number maps to no pixel.
    if (!(fx >= 0 && fy >= 0 && fx < float(m_Width) && fy < float(m_Height))) return false;
    return TestMaskBit(int32_t(fx), int32_t(fy), GetMaskBits(frame)) != 0;
}

namespace {

// The rectangle and ellipse tests walk the overlap of the box and the rectangle; inEllipse limits
// the pixels tested.
template <class Filter>
bool AreaCollision(const CSprite* s, int32_t frame, const CollisionBox& box, int32_t x, int32_t y, float x1, float y1,
                   float x2, float y2, float sx, float sy, float angle, Filter keep) {
    const uint8_t* bits = s->GetMaskBits(frame);
    if (!bits) return true;
    if (s->m_NumFrames <= 0 || sx == 0 || sy == 0) return false;
    const float l = std::fmax(box.left, x1), t = std::fmax(box.top, y1);
    const float r = std::fmin(box.right, x2), b = std::fmin(box.bottom, y2);
    const bool plain = sx == 1 && sy == 1 && std::fabs(angle) < 1e-4f;
    const float a = angle * -kPi / 180.0f, sn = std::sin(a), c = std::cos(a);
    // An overlap whose edge is not a number or lies past the int range hits nothing.
    if (!AllFit({l, t, r, b})) return false;
    for (int32_t j = int32_t(t); j <= int32_t(b); ++j)
        for (int32_t i = int32_t(l); i <= int32_t(r); ++i) {
            if (!keep(i, j)) continue;
            float fx, fy;
            if (plain) {
                fx = std::trunc(float(i) - (float(x) - 0.5f) + float(s->m_OriginX));
                fy = std::trunc(float(j) - (float(y) - 0.5f) + float(s->m_OriginY));
            } else {
                const float dx = float(i) - float(x) + 0.5f, dy = float(j) - float(y) + 0.5f;
                fx = std::floor((c * dx + sn * dy) / sx + float(s->m_OriginX));
                fy = std::floor((c * dy - sn * dx) / sy + float(s->m_OriginY));
            }
            // Tested before the conversion: a scale or angle that is not a number, or an offset past the
            // int range, maps to no pixel.
            if (fx >= 0 && fy >= 0 && fx < float(s->m_Width) && fy < float(s->m_Height) &&
                s->TestMaskBit(int32_t(fx), int32_t(fy), bits))
                return true;
        }
    return false;
}

}  // namespace

bool CSprite::RectangleCollision(int32_t frame, const CollisionBox& box, int32_t x, int32_t y, float x1, float y1,
                                 float x2, float y2, float sx, float sy, float angle) const {
    return AreaCollision(this, frame, box, x, y, x1, y1, x2, y2, sx, sy, angle, [](int32_t, int32_t) { return true; });
}

bool CSprite::EllipseCollision(int32_t frame, const CollisionBox& box, int32_t x, int32_t y, float x1, float y1,
                               float x2, float y2, float sx, float sy, float angle) const {
    const float cx = (x1 + x2) / 2, rx = (x2 - x1) / 2, cy = (y1 + y2) / 2, ry = (y2 - y1) / 2;
    return AreaCollision(this, frame, box, x, y, x1, y1, x2, y2, sx, sy, angle, [&](int32_t i, int32_t j) {
        if (rx == 0 || ry == 0) return true;
        const float dx = (float(i) - cx) / rx, dy = (float(j) - cy) / ry;
        return dx * dx + dy * dy <= 1;
    });
}

bool CSprite::LineCollision(int32_t frame, const CollisionBox& box, float x, float y, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, float sx, float sy, float angle) const {
    const uint8_t* bits = GetMaskBits(frame);
    if (!bits) return true;
    if (m_NumFrames <= 0 || sx == 0 || sy == 0) return false;
    // The walks below take the instance's position (an axis-aligned segment) or the box's edges across
    // the walk as whole pixels: one that is not a number or lies past the int range hits nothing.
    if (x1 == x2 || y1 == y2) {
        if (!AllFit({x, y})) return false;
        return RectangleCollision(frame, box, int32_t(x), int32_t(y), float(std::min(x1, x2)), float(std::min(y1, y2)),
                                  float(std::max(x1, x2)), float(std::max(y1, y2)), sx, sy, angle);
    }
    const float a = angle * -kPi / 180.0f, sn = std::sin(a), c = std::cos(a);
    auto test = [&](float px, float py) {
        const float dx = px - (x - 0.5f), dy = py - (y - 0.5f);
        const float fx = std::floor((c * dx + sn * dy) / sx + float(m_OriginX));
        const float fy = std::floor((c * dy - sn * dx) / sy + float(m_OriginY));
        return fx >= 0 && fy >= 0 && fx < float(m_Width) && fy < float(m_Height) &&
               TestMaskBit(int32_t(fx), int32_t(fy), bits);
    };
    // Differences are taken in int64: the ends may lie anywhere in the int range.
    const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    if ((dx < 0 ? -dx : dx) < (dy < 0 ? -dy : dy)) {
        if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
        if (!AllFit({box.top, box.bottom})) return false;
        const int32_t from = std::max(int32_t(box.top), y1), to = std::min(int32_t(box.bottom), y2);
        for (int64_t i = from; i <= to; ++i)
            if (test(float(x1) + float(i - y1) * float(int64_t(x2) - x1) / float(int64_t(y2) - y1), float(i)))
                return true;
    } else {
        if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
        if (!AllFit({box.left, box.right})) return false;
        const int32_t from = std::max(int32_t(box.left), x1), to = std::min(int32_t(box.right), x2);
        for (int64_t i = from; i <= to; ++i)
            if (test(float(i), float(y1) + float(i - x1) * float(int64_t(y2) - y1) / float(int64_t(x2) - x1)))
                return true;
    }
    return false;
}
