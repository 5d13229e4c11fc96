// The sprite draw family: frame selection, view culling, and the hand-over of a frame to the page
// and page-entry drawers, the vector, skeleton and nine-slice drawing. A drawer that fails prints a
// numbered line, so that the failing path can be told from the log.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"
#include "Platform/OutputChannel.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Main.h"

// Turns a sprite and a frame value into draw calls: calls that cannot draw return early, the frame
// is wrapped into 0..m_NumFrames-1 for the non-skeletal types, and the sprite type picks the
// drawer. Draw and DrawInstance share DrawTransformed for this, while the other methods branch for
// themselves. Bitmap frames mostly end in ToDrawer, which logs the failure number its caller
// chose. Nine-slice sprites are either refused or go to NineSlice::Draw, which writes its own
// vertices or uses a cached mesh. The shared state is g_pDrawnInstance: it is set around a
// skeletal instance draw, read by SkeletonFrameFromRate, and must be null again afterwards.
CInstance* g_pDrawnInstance = nullptr;

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;

// The remainder in C++ takes the sign of the dividend, so a negative frame needs n added back:
// with 4 frames, -1 % 4 is -1 and becomes 3, while 5 becomes 1. n must be above 0, which is why
// the callers test m_NumFrames before they wrap.
int32_t IntWrap(int32_t frame, int32_t n) {
    int32_t i = frame % n;
    return i < 0 ? i + n : i;
}
// An image index is any float a script set: one that is no finite number (whose remainder would be
// no number either, and no int) is frame 0.
int32_t FloorWrap(float frame, int32_t n) {
    if (!std::isfinite(frame)) return 0;
    // Taking the remainder while the value is still a double keeps the conversion to int32_t in
    // range; a frame of 1e20 would not fit an int otherwise.
    const double f = std::floor(double(frame));
    return IntWrap(int32_t(std::fmod(f, double(n))), n);
}
// Differs from FloorWrap between whole numbers below zero: with 4 frames, -0.5 truncates to frame
// 0 here, but floors to -1 and so to frame 3 there. Draw uses the floor, DrawInstance and the two
// simple draws use this one, so swapping them changes the frame shown for negative indices.
int32_t TruncWrap(float frame, int32_t n) {
    if (!std::isfinite(frame)) return 0;
    const double f = std::trunc(double(frame));
    return IntWrap(int32_t(std::fmod(f, double(n))), n);
}

// Number 0 is the number Draw passes for both of its paths, and it is printed without a number. A
// sprite with no name prints as an empty string.
void Failed(int32_t number, const CSprite* s) {
    if (number == 0) ConsoleChannel.Printf("Error attempting to draw sprite %s\n", s->m_pName ? s->m_pName : "");
    else ConsoleChannel.Printf("Error attempting to draw sprite (%d) %s\n", number, s->m_pName ? s->m_pName : "");
}

// True when a sphere of the radius around (x, y) lies outside the view frustum.
bool Culled(float x, float y, float radius) {
    if (GR_SpriteNoCull) return false;
    float m[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD, m);
    const float z = GR_DrawDepth;
    // The centre is moved into world space first, because the frustum planes are compared with
    // world coordinates; the translation sits in m[12] to m[14].
    const float cx = m[0] * x + m[4] * y + m[8] * z + m[12];
    const float cy = m[1] * x + m[5] * y + m[9] * z + m[13];
    const float cz = m[2] * x + m[6] * y + m[10] * z + m[14];
    // The radius has to grow with the world matrix too, so it is multiplied by the largest of the
    // three axis lengths. With a world matrix that doubles everything, a radius of 10 is tested as
    // 20.
    const float s = std::fmax(std::sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]),
                              std::fmax(std::sqrt(m[1] * m[1] + m[5] * m[5] + m[9] * m[9]),
                                        std::sqrt(m[2] * m[2] + m[6] * m[6] + m[10] * m[10])));
    const float r = radius * s;
    const GR_Frustum& f = GR_D3D_GetViewFrustum();
    // The plane value is positive on the inner side, so the sphere is out as soon as it lies
    // wholly behind one plane. A sphere that merely touches a plane is kept.
    for (const auto& p : f.plane)
        if (p[0] * cx + p[1] * cy + p[2] * cz + p[3] < -r) return true;
    return false;
}

// Reports the error as a side effect, so a caller that tests this first raises it even when the
// sprite type would have made it return anyway.
bool RefuseNineSlice(const CSprite* s) {
    if (!s->NineSliceEnabled()) return false;
    Error_Report("This function can't be used to draw sprites that have nine-slice drawing enabled");
    return true;
}

// Draws frame i through its entry, else its texture id; the failure number of each path.
template <class ByEntry, class ByTexture>
void ToDrawer(const CSprite* s, int32_t i, int32_t entryNumber, int32_t textureNumber, ByEntry byEntry,
              ByTexture byTexture) {
    // Expects i to be wrapped already. When the sprite has entries the texture ids are not tried,
    // even if the entry is null or its drawer fails; that is logged and nothing else is drawn for
    // the frame.
    if (s->m_ppEntries) {
        TexturePageEntry* e = s->Entry(i);
        if (!e || !byEntry(e)) Failed(entryNumber, s);
    } else {
        // An index past the id list becomes -1 instead of reading beyond the array, and the
        // texture drawer's own answer then decides whether a failure is logged.
        const int32_t t = i < s->m_TextureCount ? s->m_pTextureIds[i] : -1;
        if (!byTexture(t)) Failed(textureNumber, s);
    }
}

// An instance being drawn that has a skeleton supplies its own frame count, and the frame is only
// wrapped to it. Otherwise the length is the rate times the duration of the first animation, and
// the wrapped frame is multiplied by the game's frame rate before it is returned. A length of 0 or
// less skips the wrap in both cases.
float SkeletonFrameFromRate(const CSprite* s, float frame) {
    CInstance* drawn = g_pDrawnInstance;
    if (drawn && drawn->skeleton) {
        const float L = drawn->skeleton->GetAnimationFrames();
        return L > 0 ? FloatWrap(frame, L) : frame;
    }
    const float fps = float(g_GameTimer.GetFPS());
    // Speed type 1 takes the game's frame rate and leaves m_PlaybackSpeed out of the sum; at 60
    // frames per second a 2 second animation is then 120 frames long.
    const float rate = s->m_PlaybackSpeedType == 1 ? fps : s->m_PlaybackSpeed;
    const float L = rate * SkeletonData_FirstAnimationDuration(s->m_pSkeletonData);
    if (L > 0) frame = FloatWrap(frame, L);
    return frame * fps;
}

}  // namespace

// Skeletal sprites leave before the cull test, so they are handed over wherever they stand. For
// the rest the bounding radius is scaled by the larger absolute scale, so a mirrored sprite keeps
// a positive radius: m_MaxRadius 20 with scales -3 and 1 is tested as 60.
void CSprite::Draw(uint32_t colour, float frame, float x, float y, float xs, float ys, float angle, float alpha) {
    if (m_NumFrames <= 0 || (m_pSequence && frame < 0)) return;
    if (m_Type == SPRITE_TYPE_SKELETAL) {
        SkeletonData_Draw(m_pSkeletonData, colour, SkeletonFrameFromRate(this, frame), x, y, xs, ys, angle, alpha);
        return;
    }
    if (Culled(x, y, float(m_MaxRadius) * std::fmax(std::fabs(xs), std::fabs(ys)))) return;
    DrawTransformed(FloorWrap(frame, m_NumFrames), 0, 0, colour, x, y, xs, ys, angle, alpha);
}

// Draws with the instance's own position, scale, angle, blend and alpha. The frame is truncated
// here, where Draw floors it, and failures carry the numbers 3 (entry) and 4 (texture id).
void CSprite::DrawInstance(CInstance* in) {
    if (m_NumFrames <= 0 || !in) return;
    const float x = in->x, y = in->y, xs = in->imageXScale, ys = in->imageYScale, angle = in->imageAngle;
    const float alpha = in->imageAlpha;
    const uint32_t colour = in->imageBlend;
    if (m_Type == SPRITE_TYPE_SKELETAL) {
        float frame = in->GetImageIndex();
        if (in->skeleton) {
            const float L = in->skeleton->GetAnimationFrames();
            if (L > 0) frame = FloatWrap(frame, L);
        }
        // Set for the length of this one call, so that code reached from the skeleton drawer can
        // find the instance. Any new exit between the two assignments would have to clear it as
        // well, or later draws would pick up this instance's skeleton.
        g_pDrawnInstance = in;
        SkeletonData_Draw(m_pSkeletonData, colour, frame, x, y, xs, ys, angle, alpha);
        g_pDrawnInstance = nullptr;
        return;
    }
    if (Culled(x, y, float(m_MaxRadius) * std::fmax(std::fabs(xs), std::fabs(ys)))) return;
    DrawTransformed(TruncWrap(in->GetImageIndex(), m_NumFrames), 3, 4, colour, x, y, xs, ys, angle, alpha);
}

// Takes a frame that is already wrapped and a sprite that has already passed the cull test. The
// vector test comes before the nine-slice test, and both return, so just plain bitmap frames reach
// ToDrawer with the caller's failure numbers.
void CSprite::DrawTransformed(int32_t i, int32_t entryError, int32_t textureError, uint32_t colour, float x, float y,
                              float xs, float ys, float angle, float alpha) {
    if (m_Type == SPRITE_TYPE_VECTOR) {
        DrawVector(i, colour, float(m_OriginX), float(m_OriginY), x, y, xs, ys, angle, alpha);
        return;
    }
    if (NineSliceEnabled()) {
        // Nine-slice drawing wants a destination size instead of a scale. The sign is kept, so a
        // negative scale arrives as a negative width or height and mirrors the result.
        NineSlice::Draw(m_pNineSlice, colour, i, this, false, x, y, float(m_Width) * xs, float(m_Height) * ys, angle,
                        alpha);
        return;
    }
    // The page and texture drawers are given radians, whereas the vector and nine-slice drawers
    // above receive the angle unconverted.
    const float ox = float(m_OriginX), oy = float(m_OriginY), rad = angle * kDegToRad;
    ToDrawer(
        this, i, entryError, textureError,
        [&](TexturePageEntry* e) { return GR_TPE_DrawExt(e, colour, ox, oy, x, y, xs, ys, rad, alpha); },
        [&](int32_t t) { return GR_Texture_DrawExt(t, colour, ox, oy, x, y, xs, ys, rad, alpha); });
}

// Draws at scale 1, unrotated, in white and opaque. A skeletal sprite gets the frame exactly as
// passed, without a wrap.
void CSprite::DrawSimple(float frame, float x, float y) {
    if (m_NumFrames <= 0 || (m_pSequence && frame < 0)) return;
    if (m_Type == SPRITE_TYPE_SKELETAL) {
        SkeletonData_Draw(m_pSkeletonData, 0xFFFFFFFFu, frame, x, y, 1, 1, 0, 1);
        return;
    }
    if (Culled(x, y, float(m_MaxRadius))) return;
    const int32_t i = TruncWrap(frame, m_NumFrames);
    if (m_Type == SPRITE_TYPE_VECTOR) {
        DrawVector(i, 0xFFFFFFFFu, float(m_OriginX), float(m_OriginY), x, y, 1, 1, 0, 1);
        return;
    }
    if (NineSliceEnabled()) {
        NineSlice::Draw(m_pNineSlice, 0xFFFFFFFFu, i, this, false, x, y, float(m_Width), float(m_Height), 0, 1);
        return;
    }
    // The plain drawers take no origin, so it is subtracted here: an origin of 16 with x at 100
    // puts the left edge at 84.
    const float px = x - float(m_OriginX), py = y - float(m_OriginY);
    ToDrawer(
        this, i, 7, 6, [&](TexturePageEntry* e) { return GR_TPE_Draw(e, px, py); },
        [&](int32_t t) { return GR_Texture_Draw(t, px, py); });
}

// Like DrawSimple, but takes position and frame from the instance and ignores its scale, angle,
// blend and alpha. The cull test comes before the image index is fetched, so a culled instance
// never has it asked for.
void CSprite::DrawInstanceSimple(CInstance* in) {
    if (!in) return;
    const float x = in->x, y = in->y;
    if (m_Type != SPRITE_TYPE_SKELETAL && Culled(x, y, float(m_MaxRadius))) return;
    if (m_NumFrames <= 0) return;
    const float index = in->GetImageIndex();
    if (m_Type == SPRITE_TYPE_SKELETAL) {
        float frame = index;
        if (in->skeleton) {
            const float L = in->skeleton->GetAnimationFrames();
            if (L > 0) frame = FloatWrap(frame, L);
        }
        g_pDrawnInstance = in;
        SkeletonData_Draw(m_pSkeletonData, 0xFFFFFFFFu, frame, x, y, 1, 1, 0, 1);
        g_pDrawnInstance = nullptr;
        return;
    }
    const int32_t i = TruncWrap(index, m_NumFrames);
    if (m_Type == SPRITE_TYPE_VECTOR) {
        DrawVector(i, 0xFFFFFFFFu, float(m_OriginX), float(m_OriginY), x, y, 1, 1, 0, 1);
        return;
    }
    if (NineSliceEnabled()) {
        // This branch wraps the index as a float and cuts it to an int afterwards, the reverse of
        // the order in TruncWrap, so i is not used here. A non-finite index is tested first
        // because it has no int value.
        const int32_t frame = std::isfinite(index) ? int32_t(FloatWrap(index, float(m_NumFrames))) : 0;
        NineSlice::Draw(m_pNineSlice, 0xFFFFFFFFu, frame, this, false, x, y, float(m_Width), float(m_Height), 0, 1);
        return;
    }
    const float px = x - float(m_OriginX), py = y - float(m_OriginY);
    ToDrawer(
        this, i, 9, 8, [&](TexturePageEntry* e) { return GR_TPE_Draw(e, px, py); },
        [&](int32_t t) { return GR_Texture_Draw(t, px, py); });
}

// Maps the whole sprite onto a w by h rectangle whose top left is (x, y), ignoring the origin: 100
// wide from a 32 wide sprite gives a scale of 3.125. The tests are written as !(w > 0) so that NaN
// is refused along with zero and negative sizes, and the sprite's own size is tested because it is
// the divisor below.
void CSprite::DrawStretched(int32_t frame, uint32_t colour, float x, float y, float w, float h, float alpha) {
    if (m_NumFrames <= 0 || !(w > 0) || !(h > 0) || m_Width <= 0 || m_Height <= 0) return;
    if ((m_pSequence && frame < 0) || m_Type == SPRITE_TYPE_SKELETAL) return;
    const int32_t i = IntWrap(frame, m_NumFrames);
    const float sx = w / float(m_Width), sy = h / float(m_Height);
    if (m_Type == SPRITE_TYPE_VECTOR) {
        DrawVector(i, colour, 0, 0, x, y, sx, sy, 0, alpha);
        return;
    }
    if (NineSliceEnabled()) {
        // The true tells NineSlice::Draw to leave out the origin, which matches the zero origins
        // passed on the other paths.
        NineSlice::Draw(m_pNineSlice, colour, i, this, true, x, y, w, h, 0, alpha);
        return;
    }
    ToDrawer(
        this, i, 10, 11, [&](TexturePageEntry* e) { return GR_TPE_DrawExt(e, colour, 0, 0, x, y, sx, sy, 0, alpha); },
        [&](int32_t t) { return GR_Texture_DrawExt(t, colour, 0, 0, x, y, sx, sy, 0, alpha); });
}

// left, top, width and height choose the part of the frame, and the scales apply to that part.
// There is no cull test here, and types other than bitmap return without a message.
void CSprite::DrawPart(int32_t frame, uint32_t colour, float left, float top, float width, float height, float x,
                       float y, float xs, float ys, float alpha) {
    if (m_NumFrames <= 0 || (m_pSequence && frame < 0)) return;
    if (RefuseNineSlice(this) || m_Type != SPRITE_TYPE_BITMAP) return;
    const int32_t i = IntWrap(frame, m_NumFrames);
    ToDrawer(
        this, i, 12, 13,
        [&](TexturePageEntry* e) { return GR_TPE_DrawPart(e, colour, left, top, width, height, x, y, xs, ys, 0, alpha); },
        [&](int32_t t) { return GR_Texture_DrawPart(t, colour, left, top, width, height, x, y, xs, ys, 0, alpha); });
}

// Each of the four colours is passed on separately. The cull test runs before the nine-slice
// refusal, so a nine-slice sprite out of view returns without the error report.
void CSprite::DrawGeneral(int32_t frame, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                          float width, float height, float x, float y, float xs, float ys, float angle, float alpha) {
    if (m_NumFrames <= 0 || (m_pSequence && frame < 0)) return;
    const double rad = double(angle) * 3.141592653589793 / 180.0;
    const float sn = float(std::sin(rad)), cs = float(std::cos(rad));
    const float A = width * xs, B = height * ys;
    // The sphere is centred on the middle of the rotated part, not on (x, y), which is its corner,
    // and its radius is half the diagonal. For a scaled size of 100 by 40 at 90 degrees the centre
    // is (x + 20, y - 50) and the radius about 53.9.
    if (m_Type != SPRITE_TYPE_SKELETAL &&
        Culled(x + (A * cs + B * sn) / 2, y + (B * cs - A * sn) / 2, std::sqrt(A * A + B * B) / 2))
        return;
    if (RefuseNineSlice(this) || m_Type != SPRITE_TYPE_BITMAP) return;
    const int32_t i = IntWrap(frame, m_NumFrames);
    const float r = float(rad);
    ToDrawer(
        this, i, 14, 15,
        [&](TexturePageEntry* e) {
            return GR_TPE_DrawGeneral(e, c1, c2, c3, c4, left, top, width, height, x, y, xs, ys, r, alpha);
        },
        [&](int32_t t) {
            return GR_Texture_DrawGeneral(t, c1, c2, c3, c4, left, top, width, height, x, y, xs, ys, r, alpha);
        });
}

// Draws the frame onto four free corner points, kept in the order given. It works on entries
// alone: a sprite with bare texture ids returns silently, while a null entry or a refused quad
// logs failure 5.
void CSprite::DrawPos(int32_t frame, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3,
                      float x4, float y4, float alpha) {
    if (m_NumFrames <= 0 || (m_pSequence && frame < 0)) return;
    if (RefuseNineSlice(this) || !m_ppEntries || m_Type != SPRITE_TYPE_BITMAP) return;
    const int32_t i = IntWrap(frame, m_NumFrames);
    const float points[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    TexturePageEntry* e = Entry(i);
    if (!e || !GR_TPE_DrawQuad(e, colour, points, alpha)) Failed(5, this);
}

// Nine-slice is refused after the vector branch, so vector sprites are tiled without that test.
// Skeletal sprites are not tiled at all.
void CSprite::DrawTiled(int32_t frame, bool across, bool down, uint32_t colour, float x, float y, float xs, float ys,
                        float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) {
    if (m_NumFrames <= 0 || (m_pSequence && frame < 0) || m_Type == SPRITE_TYPE_SKELETAL) return;
    const int32_t i = IntWrap(frame, m_NumFrames);
    if (m_Type == SPRITE_TYPE_VECTOR) {
        DrawTiledVector(i, across, down, colour, x, y, xs, ys, areaLeft, areaTop, areaWidth, areaHeight, alpha);
        return;
    }
    if (RefuseNineSlice(this)) return;
    const float ox = float(m_OriginX), oy = float(m_OriginY);
    ToDrawer(
        this, i, 16, 17,
        [&](TexturePageEntry* e) { return GR_TPE_DrawTiled(e, across, down, colour, ox, oy, x, y, xs, ys, alpha); },
        [&](int32_t t) {
            return GR_Texture_DrawTiled(t, across, down, colour, ox, oy, x, y, xs, ys, areaLeft, areaTop, areaWidth,
                                        areaHeight, alpha);
        });
}

// Tiles by calling DrawVector once per cell. It finds the grid line at or before the start of the
// area and steps from there by the scaled tile size, so the grid stays tied to x and y however the
// area is cut to the view.
void CSprite::DrawTiledVector(int32_t frame, bool across, bool down, uint32_t colour, float x, float y, float xs,
                              float ys, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) {
    if (xs == 0 || ys == 0) return;
    // The tiles the view shows, on the same grid as the whole area's.
    double area[4] = {areaLeft, areaTop, double(areaLeft) + areaWidth, double(areaTop) + areaHeight};
    GR_TileArea_ToView(across, down, area);
    // An axis takes over the narrowed area only when it is tiled, and an area that ends before it
    // starts becomes 0 long instead of negative.
    if (across) areaLeft = float(area[0]), areaWidth = float(std::fmax(0.0, area[2] - area[0]));
    if (down) areaTop = float(area[1]), areaHeight = float(std::fmax(0.0, area[3] - area[1]));
    const float tw = std::fabs(xs) * float(m_Width), th = std::fabs(ys) * float(m_Height);
    // u and v are the distances from a tile's left and top edge to its origin. With width 32,
    // origin 8 and scale 1, u is 8; mirrored with scale -1 the product is -8, and adding the tile
    // width gives 24, as the tile then reaches from 24 before the origin to 8 after it.
    float u = float(m_OriginX) * xs, v = float(m_OriginY) * ys;
    if (u < 0) u += tw;
    if (v < 0) v += th;
    float px = x - (across ? areaLeft : 0) - u, py = y - (down ? areaTop : 0) - v;
    if (tw > 0) px = FloatWrap(px, tw);
    if (th > 0) py = FloatWrap(py, th);
    // A tile far smaller than the area would ask for millions of draws: the counts are bounded.
    const double cols = across && tw > 0 ? std::ceil(double(areaWidth) / tw) + 1 : 1;
    const double rows = down && th > 0 ? std::ceil(double(areaHeight) / th) + 1 : 1;
    // Written as a negated comparison so that NaN counts are refused too, before they are
    // converted to integers for the loops.
    if (!(cols >= 1 && rows >= 1) || cols * rows > 1e6) return;
    // Steps back one tile when there is a remainder. With x 100, origin 8, width 32 and the area
    // starting at 0, px is 92 wrapped to 28, and the first origin lands at 8 + 28 - 32 = 4; the
    // following ones at 36, 68 and 100 hit x again.
    const float sx0 = (across ? areaLeft : 0) + u + (px > 0 ? px - tw : px);
    const float sy0 = (down ? areaTop : 0) + v + (py > 0 ? py - th : py);
    for (int32_t r = 0; r < int32_t(rows); ++r)
        for (int32_t c = 0; c < int32_t(cols); ++c)
            DrawVector(frame, colour, float(m_OriginX), float(m_OriginY), sx0 + tw * float(c), sy0 + th * float(r), xs,
                       ys, 0, alpha);
}

// ---- nine-slice -----------------------------------------------------------------------------------

void NineSlice::Draw(NineSlice* n, uint32_t colour, int32_t frame, const CSprite* s, bool noOrigin, float x, float y,
                     float dw, float dh, float angle, float alpha) {
    // Takes a signed destination size, where a negative width or height mirrors that axis. If all
    // tile modes are stretch, the nine cells are built here on a 4 by 4 grid of points; a single
    // mode that is not stretch sends the whole sprite to the cached mesh.
    if (!n || !s || s->m_Type != SPRITE_TYPE_BITMAP || s->m_NumFrames <= 0) return;
    const int32_t i = IntWrap(frame, s->m_NumFrames);
    for (int32_t mode : n->tileMode)
        if (mode != NINESLICE_STRETCH) {
            // The cache depends on size, frame and sprite. Position, angle, colour and alpha are
            // given to DrawMesh on each call, so changing those alone needs no rebuild.
            if (n->dirty || n->cachedWidth != dw || n->cachedHeight != dh || n->cachedFrame != i ||
                n->cachedSprite != s->m_Index)
                NineSlice::BuildMesh(n, i, s, dw, dh);
            NineSlice::DrawMesh(n, colour, s, noOrigin, x, y, angle, alpha);
            return;
        }
    // The defaults describe a frame that fills its texture. An entry replaces them with its crop
    // rectangle: where the crop starts in the sprite, its size, and its place on the page.
    float xo = 0, yo = 0, cw = float(s->m_Width), ch = float(s->m_Height), px = 0, py = 0;
    TexturePage* page;
    if (s->m_ppEntries) {
        const TexturePageEntry* e = s->Entry(i);
        if (!e || GR_TPE_IsUnmapped(e)) return;
        page = GR_Texture_Get(e->page, 0, 0, 0, 1);
        xo = e->xOffset, yo = e->yOffset, cw = e->cropWidth, ch = e->cropHeight, px = e->x, py = e->y;
    } else {
        page = i < s->m_TextureCount && s->m_pTextureIds[i] >= 0 ? GR_Texture_Get(s->m_pTextureIds[i], 0, 0, 0, 1)
                                                                  : nullptr;
    }
    if (!page || !page->texture) return;
    const float L = float(n->left), T = float(n->top), R = float(n->right), B = float(n->bottom);
    const float W = float(s->m_Width), H = float(s->m_Height);
    const float mw = W - L - R, mh = H - T - B;
    const float sgx = dw < 0 ? -1.0f : 1.0f, adw = std::fabs(dw);
    const float sgy = dh < 0 ? -1.0f : 1.0f, adh = std::fabs(dh);
    // k scales the source centre to the destination's; insets that fill the source leave no centre
    // to scale, and the destination centre (what the insets leave) is then placed as it is (gap).
    auto divide = [](float ad, float lo, float hi, float mid, float* first, float* last, float* k, float* gap) {
        *gap = 0;
        if (ad < lo) *first = ad, *last = 0, *k = 0;
        else if (ad < lo + hi) *first = lo, *last = ad - lo, *k = 0;
        else if (mid != 0) *first = lo, *last = hi, *k = (ad - lo - hi) / mid;
        else *first = lo, *last = hi, *k = 0, *gap = ad - lo - hi;
    };
    float left, right, k, top, bottom, kv, gx0, gy0;
    divide(adw, L, R, mw, &left, &right, &k, &gx0);
    divide(adh, T, B, mh, &top, &bottom, &kv, &gy0);
    // These are cut lines in source pixels. The centre keeps its full source width even when k is
    // 0: for the destination of 15 the lines are 0, 10, 30 and 35.
    float xs[4] = {0, left, left + mw, left + mw + right};
    float ys[4] = {0, top, top + mh, top + mh + bottom};
    auto clamp = [](float* e, float o, float c, float size) {
        if (o > 0) {
            e[0] = o;
            for (int32_t j = 1; j < 4; ++j) e[j] = std::fmax(e[j], o);
        }
        if (o + c < size)
            for (int32_t j = 0; j < 4; ++j) e[j] = std::fmin(e[j], o + c);
    };
    clamp(xs, xo, cw, W);
    clamp(ys, yo, ch, H);
    const float X[4] = {sgx * xs[0], sgx * xs[1], sgx * (xs[1] + k * (xs[2] - xs[1]) + gx0),
                        sgx * (xs[3] - xs[2] + xs[1] + k * (xs[2] - xs[1]) + gx0)};
    const float Y[4] = {sgy * ys[0], sgy * ys[1], sgy * (ys[1] + kv * (ys[2] - ys[1]) + gy0),
                        sgy * (ys[3] - ys[2] + ys[1] + kv * (ys[2] - ys[1]) + gy0)};
    // The origin scales with the whole destination, not with the slices: an origin of 20 on a 40
    // wide sprite drawn 100 wide is 50. It takes the sign of the size to match the mirrored lines,
    // and a zero sprite size skips the division.
    const float ox = noOrigin || W == 0 ? 0 : sgx * (adw / W) * float(s->m_OriginX);
    const float oy = noOrigin || H == 0 ? 0 : sgy * (adh / H) * float(s->m_OriginY);
    float gx[4][4], gy[4][4];
    float rot[16];
    // rot is filled just for a non-zero angle, and the loop reads it under the same condition; the
    // two tests must stay alike.
    if (angle != 0) Matrix_BuildRotationZ(rot, angle);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) {
            const float lx = X[c] - ox, ly = Y[r] - oy;
            if (angle == 0) {
                gx[r][c] = x + lx, gy[r][c] = y + ly;
            } else {
                gx[r][c] = lx * rot[0] + ly * rot[4] + rot[12] + x;
                gy[r][c] = lx * rot[1] + ly * rot[5] + rot[13] + y;
            }
        }
    float us[4], vs[4];
    for (int32_t j = 0; j < 4; ++j) {
        // Sprite coordinates become page coordinates by removing the crop offset and adding the
        // entry's place, then scale to texture units. A line at 10 with a crop offset of 4 and a
        // page x of 100 reads from pixel 106.
        us[j] = (px + xs[j] - xo) * page->texelWidth;
        vs[j] = (py + ys[j] - yo) * page->texelHeight;
    }
    // Clamped before it becomes an integer: alphas past 1 are opaque, NaN clear.
    const float av = alpha * 255.0f;
    const uint32_t a = av >= 255.0f ? 255u : av > 0.0f ? uint32_t(av) : 0u;
    // The alpha replaces the top byte of the colour, so whatever the caller had there is dropped.
    // An alpha of 0.5 gives 127.5 and is cut to 127.
    const uint32_t col = (a << 24) | (colour & 0xFFFFFFu);
    const float z = GR_DrawDepth;
    struct V {
        float x, y, z;
        uint32_t colour;
        float u, v;
    };
    // The vertices are written straight into the batch's memory, so the struct's size must stay 24
    // bytes; a changed field stops the build here.
    static_assert(sizeof(V) == 24);
    // 54 is nine cells of two triangles with three corners each. The loops below write exactly
    // that many, so a change to either must be made to both.
    auto* out = static_cast<V*>(GR_Batch_AllocVerts(4, page->texture, GR_LAYOUT_TEXTURED, 54));
    if (!out) return;
    // Mirroring one axis reverses the turning direction of the triangles, and the other corner
    // order below turns it back. Mirroring both axes cancels out, hence the comparison of the two
    // signs.
    const bool mirrored = (dw < 0) != (dh < 0);
    auto put = [&](int32_t r, int32_t c) { *out++ = V{gx[r][c], gy[r][c], z, col, us[c], vs[r]}; };
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c) {
            if (!mirrored) {
                put(r, c), put(r, c + 1), put(r + 1, c);
                put(r + 1, c), put(r, c + 1), put(r + 1, c + 1);
            } else {
                put(r + 1, c), put(r, c + 1), put(r, c);
                put(r + 1, c + 1), put(r, c + 1), put(r + 1, c);
            }
        }
}
