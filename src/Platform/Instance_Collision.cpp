// Instance bounding boxes and the point, rectangle, ellipse, line and instance tests: cached-box
// rejection first, then rotated-box tests, then the mask tests of the sprite or skeleton.
#include "Platform/Instance_Collision.h"

#include <climits>
#include <cmath>

#include "Files/Code/Code_Guard.h"
#include "Files/Option/Option_Main.h"
#include "Platform/Saturate.h"

// The tree follows box changes (the collision tree defines it).
void Collision_UpdateInstanceInTree(CInstance* instance, const CollisionBox& oldBox);

namespace {

// Angles are in degrees. The sine and cosine are taken in double and then narrowed to float, so
// the box code and GetRotatedBox work from the same values.
constexpr double DEG_TO_RAD = 3.1415927 / 180.0;

// The option decides what a cached right or bottom edge means. With it on, the edge is the last
// pixel covered, so tests add 1 to it; with it off, the edge is the exact float position.
bool IntegerCollisions() { return g_Options.integerCollisions; }
float Round(float v) { return std::nearbyint(v); }  // ties to even under the default rounding mode
// The whole pixel a position rounds to; false for one past the int range or no number, which the
// mask tests treat as no pixel at all (it hits nothing).
bool PixelOf(float v, int32_t* pixel) {
    const float r = Round(v);
    // The range is tested in negated form so that NaN, which fails every comparison, is rejected
    // too. Converting an out-of-range float to int32 is undefined, so the check must come before
    // the cast.
    if (!(r >= -2147483648.0f && r < 2147483648.0f)) return false;
    *pixel = int32_t(r);
    return true;
}
float Min(float a, float b) { return a < b ? a : b; }
float Max(float a, float b) { return a > b ? a : b; }

CollisionBox BoxOf(const CInstance* i) { return {i->bboxLeft, i->bboxTop, i->bboxRight, i->bboxBottom}; }

// The skeleton state, when the instance has one (states are made by the skeleton module), resolved
// through the guard like every other path from an instance to its state.
CSkeletonAnimation* Skeleton(CInstance* i) { return Guard_Resolved(i->skeleton); }

}  // namespace

// The skeleton's bounds are read while the instance counts as the one being drawn.
bool Instance_BoxFromSkeleton(CInstance* i) {
    // On either false return the cached box and flags are left alone, so a caller can go on to the
    // sprite box when the dirty flag is still set.
    CSkeletonAnimation* s = Skeleton(i);
    if (!s) return false;
    CInstance* drawn = g_pDrawnInstance;
    g_pDrawnInstance = i;
    CollisionBox box;
    const bool ok = s->GetBoundingBox(&box, i->GetImageIndex(), i->x, i->y, i->imageXScale, i->imageYScale,
                                      i->imageAngle);
    // Put back before the result is looked at, so both exits leave the drawn instance as it was
    // found.
    g_pDrawnInstance = drawn;
    if (!ok) return false;
    i->bboxLeft = box.left, i->bboxTop = box.top, i->bboxRight = box.right, i->bboxBottom = box.bottom;
    // The precise flag is set whatever the sprite says, so the tests that read this flag go on
    // from the box to the skeleton's own shapes.
    i->instFlags = (i->instFlags & ~INSTFLAG_BBOX_DIRTY) | INSTFLAG_PRECISE;
    return true;
}

namespace {

// The start shared by the point, rectangle, ellipse and line tests.
void BringBoxUpToDate(CInstance* i) {
    // The skeleton goes first and is asked on each call, dirty or not. Success clears the dirty
    // flag, so the sprite box below is computed only when there are no skeleton bounds and the
    // cached box is stale.
    Instance_BoxFromSkeleton(i);
    if (i->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(i, true);
}

bool CollidesAtAll(const CInstance* i, const CSprite* s) {
    // The mask covers destroyed and deferred-destroyed instances but not deactivated ones, so a
    // deactivated instance passes this check. A sprite without frames has nothing to hit.
    return !(i->instFlags & INSTANCE_COLLISION_SKIP_MASK) && s && s->m_NumFrames > 0;
}

// Edges of an axis projection. Axes come from two edges of each quad.
struct Axis {
    // Kept at unit length, so that projected values are true distances; the ellipse test relies on
    // this when it adds and subtracts a radius.
    float x, y;
};
void QuadAxes(const CollisionQuad& q, Axis out[2]) {
    for (int k = 0; k < 2; ++k) {
        // The edges used are corner 0 to 1 and corner 1 to 2. Opposite sides of these quads are
        // parallel, so the other two edges would only give the same normals again.
        const float ex = q.x[k + 1] - q.x[k], ey = q.y[k + 1] - q.y[k];
        const float len = std::sqrt(ex * ex + ey * ey);
        // An edge of no length has no normal. It gets the x or y axis instead, which avoids a
        // division by zero.
        out[k] = len > 0 ? Axis{-ey / len, ex / len} : Axis{float(k == 0), float(k != 0)};
    }
}
void Project(const CollisionQuad& q, const Axis& a, float* lo, float* hi) {
    *lo = *hi = q.x[0] * a.x + q.y[0] * a.y;
    // Corner 0 has already seeded both ends of the range, so the loop starts at 1.
    for (int k = 1; k < 4; ++k) {
        const float p = q.x[k] * a.x + q.y[k] * a.y;
        *lo = Min(*lo, p);
        *hi = Max(*hi, p);
    }
}
// Strict on both sides, so ranges that only touch do not overlap: 0..5 and 5..9 fail because 5 > 5
// is false. A NaN end also gives false.
bool Overlap(float alo, float ahi, float blo, float bhi) { return ahi > blo && bhi > alo; }

CollisionQuad RectQuad(float x1, float y1, float x2, float y2) {
    // Corners in ring order so that both edges give the rectangle's own axes.
    return {{x1, x2, x2, x1}, {y1, y1, y2, y2}};
}

// The local extents of the collision sprite, before rotation.
void LocalExtents(const CInstance* i, const CSprite* s, float* l, float* t, float* r, float* b) {
    // Nine-slice sprites work out their own scaled box, so the origin and scale are not applied a
    // second time here.
    if (s->NineSliceEnabled()) {
        s->GetScaledBBox(i->imageXScale, i->imageYScale, l, t, r, b);
        return;
    }
    // The sprite's right and bottom are the last pixels included, hence the + 1: a box of 0..15
    // with origin 8 and scale 1 gives -8..8. A negative scale leaves l greater than r, so callers
    // must take the minimum and maximum themselves.
    const float ox = float(s->m_OriginX), oy = float(s->m_OriginY);
    *l = i->imageXScale * (Min(s->m_BBoxLeft, s->m_BBoxRight) - ox);
    *r = i->imageXScale * (Max(s->m_BBoxLeft, s->m_BBoxRight) - ox + 1);
    *t = i->imageYScale * (Min(s->m_BBoxTop, s->m_BBoxBottom) - oy);
    *b = i->imageYScale * (Max(s->m_BBoxTop, s->m_BBoxBottom) - oy + 1);
}

// The frame an instance's image index names: one that is no number counts as 0 and one past the
// int32 range as its end (the collision tests wrap frames into the sprite's count).
int32_t Frame(CInstance* i) { return Saturate_Int32(i->GetImageIndex()); }

}  // namespace

// A mask index of 0 or more wins over the instance's own sprite. Callers must be ready for null.
CSprite* Instance_CollisionSprite(const CInstance* i) { return Sprite_Get(i->maskIndex >= 0 ? i->maskIndex : i->spriteIndex); }

// Refills the cached box from the collision sprite, position, scale and angle, whether or not it
// is marked dirty; callers check the flag first. There is one way for an unrotated nine-slice
// sprite, one for other unrotated sprites and one for rotated ones.
void Compute_BoundingBox(CInstance* i, bool updateTree) {
    // Copied before the fields are overwritten, because the tree update at the end needs the
    // former box.
    const CollisionBox old = BoxOf(i);
    const CSprite* s = Instance_CollisionSprite(i);
    if (!s) {
        // With no collision sprite the box shrinks to the position itself. The dirty flag is still
        // cleared, so this is not repeated until something marks the box again.
        i->bboxLeft = i->bboxRight = i->x;
        i->bboxTop = i->bboxBottom = i->y;
        i->instFlags &= ~(INSTFLAG_BBOX_DIRTY | INSTFLAG_PRECISE);
        return;
    }
    const bool option = IntegerCollisions();
    const float x = i->x, y = i->y, xs = i->imageXScale, ys = i->imageYScale;
    float left, top, right, bottom;
    if (i->imageAngle == 0 && s->NineSliceEnabled()) {
        float l, t, r, b;
        s->GetScaledBBox(xs, ys, &l, &t, &r, &b);
        left = x + l, right = x + r, top = y + t, bottom = y + b;
    } else if (i->imageAngle == 0) {
        // With x 100, origin 8, sprite box 0..15 and scale 1 this gives 92..108, stored as 92..107
        // when the option is on. With scale -1, left starts at 108 and right at 92, and the swap
        // restores the order.
        left = x + xs * (s->m_BBoxLeft - float(s->m_OriginX));
        right = left + (s->m_BBoxRight - s->m_BBoxLeft + 1) * xs;
        if (option) left = Round(left), right = Round(right);
        if (left > right) std::swap(left, right);
        top = y + ys * (s->m_BBoxTop - float(s->m_OriginY));
        bottom = top + (s->m_BBoxBottom - s->m_BBoxTop + 1) * ys;
        if (option) top = Round(top), bottom = Round(bottom);
        if (top > bottom) std::swap(top, bottom);
        // Taken off after the swaps, so the pixel always comes off the larger edge, even for a
        // mirrored sprite.
        if (option) right -= 1, bottom -= 1;
    } else {
        float l, t, r, b;
        if (s->NineSliceEnabled()) {
            s->GetScaledBBox(xs, ys, &l, &t, &r, &b);
            // Makes the far edges exclusive, as LocalExtents returns them, because the rounding
            // step below takes one pixel off again when the option is on.
            if (option) r += 1, b += 1;
        } else {
            LocalExtents(i, s, &l, &t, &r, &b);
        }
        // A corner (u, v) lands at x + u*c + v*n and y + v*c - u*n. The two terms vary
        // independently, so adding their extremes gives the box without visiting four corners. At
        // 90 degrees, extents of -8..8 by -4..4 become x - 4..x + 4 and y - 8..y + 8.
        const double a = double(i->imageAngle) * DEG_TO_RAD;
        const float c = float(std::cos(a)), n = float(std::sin(a));
        left = x + Min(r * c, l * c) + Min(b * n, t * n);
        right = x + Max(r * c, l * c) + Max(b * n, t * n);
        top = y + Min(b * c, t * c) - Max(r * n, l * n);
        bottom = y + Max(b * c, t * c) - Min(r * n, l * n);
        if (option) left = Round(left), top = Round(top), right = Round(right) - 1, bottom = Round(bottom) - 1;
    }
    i->bboxLeft = left, i->bboxTop = top, i->bboxRight = right, i->bboxBottom = bottom;
    i->instFlags &= ~(INSTFLAG_BBOX_DIRTY | INSTFLAG_PRECISE);
    if (s->m_Precise) i->instFlags |= INSTFLAG_PRECISE;
    // Called once the new box is stored, so the tree can read it from the instance and gets the
    // former one as the argument.
    if (updateTree) Collision_UpdateInstanceInTree(i, old);
}

// Unlike BringBoxUpToDate, this does not ask the skeleton; it refreshes a stale box from the
// sprite and does nothing when the box is current.
void Instance_ComputeBoundingBox(CInstance* i) {
    if (i->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(i, true);
}

void CInstance::GetRotatedBox(CollisionQuad* q) const {
    float e = 0, c = 0, d = 0, b = 0;
    // Without a sprite all extents stay 0, and the four corners fall on one point.
    if (const CSprite* s = Instance_CollisionSprite(this)) LocalExtents(this, s, &e, &c, &d, &b);
    // The angle is negated because y grows downwards; this turns the corners the same way as the
    // box computation does.
    const double phi = -double(imageAngle) * DEG_TO_RAD;
    const float cs = float(std::cos(phi)), sn = float(std::sin(phi));
    // The half-pixel shift puts whole coordinates at pixel centres. Extents of -8..8 at x 100 span
    // 91.5..107.5, so the points 92 to 107 lie strictly inside, matching the whole-pixel box
    // 92..107.
    const float px = x - 0.5f, py = y - 0.5f;
    // The corners go round the ring, which QuadAxes needs to read real edges and not diagonals.
    const float us[4] = {e, d, d, e}, vs[4] = {c, c, b, b};
    for (int k = 0; k < 4; ++k) {
        q->x[k] = px + us[k] * cs - vs[k] * sn;
        q->y[k] = py + us[k] * sn + vs[k] * cs;
    }
}

// Separating-axis test: two convex shapes are apart exactly when some edge normal shows a gap
// between their projections. One gap ends the test, and quads that only touch count as apart.
bool Quad_Intersects(const CollisionQuad& a, const CollisionQuad& b) {
    Axis axes[4];
    QuadAxes(a, axes);
    QuadAxes(b, axes + 2);
    for (const Axis& ax : axes) {
        float alo, ahi, blo, bhi;
        Project(a, ax, &alo, &ahi);
        Project(b, ax, &blo, &bhi);
        if (!Overlap(alo, ahi, blo, bhi)) return false;
    }
    return true;
}

// The quad's own two axes are enough for a point. A point on an edge is outside, and the negated
// comparison puts a NaN coordinate outside as well.
bool Quad_ContainsPoint(const CollisionQuad& q, float x, float y) {
    Axis axes[2];
    QuadAxes(q, axes);
    for (const Axis& ax : axes) {
        float lo, hi;
        Project(q, ax, &lo, &hi);
        const float p = x * ax.x + y * ax.y;
        if (!(p > lo && p < hi)) return false;
    }
    return true;
}

bool Quad_IntersectsEllipse(const CollisionQuad& q, float cx, float cy, float rx, float ry) {
    // An ellipse with no width or height is a segment. Handling it first also keeps the division
    // by rx below from meeting zero.
    if (rx == 0 || ry == 0) return Quad_IntersectsSegment(q, cx - rx, cy - ry, cx + rx, cy + ry);
    // Squash x so that the ellipse becomes a circle of radius |ry|.
    const float k = std::fabs(ry / rx);
    CollisionQuad s = q;
    // With rx 20 and ry 10, k is 0.5, so all x values are halved and the circle has radius 10. The
    // axes must be taken from the squashed quad, since squashing changes the directions of slanted
    // edges.
    for (float& v : s.x) v *= k;
    const float scx = cx * k, r = std::fabs(ry);
    Axis axes[2];
    QuadAxes(s, axes);
    for (const Axis& ax : axes) {
        float lo, hi;
        Project(s, ax, &lo, &hi);
        const float p = scx * ax.x + cy * ax.y;
        if (!Overlap(lo, hi, p - r, p + r)) return false;
    }
    return true;
}

bool Quad_IntersectsSegment(const CollisionQuad& q, float x1, float y1, float x2, float y2) {
    Axis axes[3];
    QuadAxes(q, axes);
    const float ex = x2 - x1, ey = y2 - y1, len = std::sqrt(ex * ex + ey * ey);
    // A segment of no length has no normal, so only the quad's two axes are used and the test
    // becomes one for a point.
    const int count = len > 0 ? 3 : 2;
    if (len > 0) axes[2] = {-ey / len, ex / len};
    for (int k = 0; k < count; ++k) {
        float lo, hi;
        Project(q, axes[k], &lo, &hi);
        const float p1 = x1 * axes[k].x + y1 * axes[k].y, p2 = x2 * axes[k].x + y2 * axes[k].y;
        // A segment lying along the axis' normal projects to one point: it must lie strictly inside.
        if (p1 == p2 ? !(p1 > lo && p1 < hi) : !Overlap(lo, hi, Min(p1, p2), Max(p1, p2))) return false;
    }
    return true;
}

bool CInstance::CollisionPoint(bool precise, float px, float py) {
    BringBoxUpToDate(this);
    // With whole-pixel boxes the far edge is the last pixel, so for a right edge of 107 a point at
    // 107.9 hits and one at 108 misses. Otherwise the tiny negative margin keeps a point on the
    // far edge out.
    const float e = IntegerCollisions() ? 1.0f : -0.00001f;
    if (px >= bboxRight + e || px < bboxLeft || py >= bboxBottom + e || py < bboxTop) return false;
    // Fetched after the box update, because skeleton bounds can run Animation Events whose scripts
    // swap the sprite.
    CSprite* s = Instance_CollisionSprite(this);
    if (!CollidesAtAll(this, s)) return false;
    if (s->m_RotatedRect) {
        CollisionQuad q;
        GetRotatedBox(&q);
        if (!Quad_ContainsPoint(q, px, py)) return false;
    }
    if (!precise || !s->m_Precise) return true;
    if (CSkeletonAnimation* k = Skeleton(this))
        return k->CollisionPoint(GetImageIndex(), x, y, imageXScale, imageYScale, imageAngle, px, py);
    int32_t ix, iy, ipx, ipy;
    // The mask test works in whole pixels, so the instance's position and the tested point must
    // both have one.
    if (!PixelOf(x, &ix) || !PixelOf(y, &iy) || !PixelOf(px, &ipx) || !PixelOf(py, &ipy)) return false;
    return s->PointCollision(Frame(this), BoxOf(this), ix, iy, ipx, ipy, imageXScale, imageYScale, imageAngle);
}

bool CInstance::CollisionRectangle(bool precise, float x1, float y1, float x2, float y2) {
    BringBoxUpToDate(this);
    const bool option = IntegerCollisions();
    const float e = option ? 1.0f : 0.0f;
    // The corners may come in any order; the tests below need them sorted.
    float minX = Min(x1, x2), maxX = Max(x1, x2), minY = Min(y1, y2), maxY = Max(y1, y2);
    if (minX >= bboxRight + e || maxX < bboxLeft || minY >= bboxBottom + e || maxY < bboxTop) return false;
    CSprite* s = Instance_CollisionSprite(this);
    if (!CollidesAtAll(this, s)) return false;
    if (s->m_RotatedRect) {
        CollisionQuad q;
        GetRotatedBox(&q);
        if (!Quad_Intersects(q, RectQuad(x1, y1, x2, y2))) return false;
    }
    if (precise && (instFlags & INSTFLAG_PRECISE)) {
        // Rounded only for the precise test; the box and rotated-box tests above used the
        // coordinates as given.
        if (option) minX = Round(minX), minY = Round(minY), maxX = Round(maxX), maxY = Round(maxY);
        if (CSkeletonAnimation* k = Skeleton(this))
            return k->CollisionRectangle(GetImageIndex(), x, y, imageXScale, imageYScale, imageAngle, minX, minY, maxX,
                                         maxY);
        int32_t ix, iy;
        if (!PixelOf(x, &ix) || !PixelOf(y, &iy)) return false;
        return s->RectangleCollision(Frame(this), BoxOf(this), ix, iy, minX, minY, maxX, maxY, imageXScale, imageYScale,
                                     imageAngle);
    }
    // For example, a box ending at 108 against a rectangle starting at 107.6 gives 108 for both
    // ends, so nothing is hit; starting at 107.4 gives 107 and 108, which is a hit.
    if (option) return true;
    // Without whole-pixel boxes the overlap must cover at least one pixel centre on each axis.
    return std::floor(Max(minX, bboxLeft) + 0.5f) != std::floor(Min(maxX, bboxRight) + 0.5f) &&
           std::floor(Max(minY, bboxTop) + 0.5f) != std::floor(Min(maxY, bboxBottom) + 0.5f);
}

bool CInstance::CollisionEllipse(bool precise, float x1, float y1, float x2, float y2) {
    BringBoxUpToDate(this);
    const float e = IntegerCollisions() ? 1.0f : -0.00001f;
    const float minX = Min(x1, x2), maxX = Max(x1, x2), minY = Min(y1, y2), maxY = Max(y1, y2);
    if (minX >= bboxRight + e || maxX < bboxLeft || minY >= bboxBottom + e || maxY < bboxTop) return false;
    CSprite* s = Instance_CollisionSprite(this);
    if (!CollidesAtAll(this, s)) return false;
    // An ellipse that rounds to no width or height is tested as a rectangle. This also guarantees
    // that the rounded radii used as divisors below are not zero.
    if (Round(x1) == Round(x2) || Round(y1) == Round(y2)) return CollisionRectangle(precise, x1, y1, x2, y2);
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float ex1 = Round(minX), ex2 = Round(maxX), ey1 = Round(minY), ey2 = Round(maxY);
    if ((cx < bboxLeft || cx > bboxRight) && (cy < bboxTop || cy > bboxBottom)) {
        // Only a corner of the box can reach into the ellipse.
        const float ecx = (ex1 + ex2) / 2, ecy = (ey1 + ey2) / 2, erx = (ex2 - ex1) / 2, ery = (ey2 - ey1) / 2;
        const float xs[2] = {bboxLeft, bboxRight}, ys[2] = {bboxTop, bboxBottom};
        bool inside = false;
        for (float px : xs)
            for (float py : ys) {
                // The offset is measured in radii, so a sum of squares up to 1 is inside. For an
                // ellipse over 0..20 by 0..10, the corner (18, 9) gives 0.64 + 0.64 = 1.28 and is
                // outside.
                const float dx = (px - ecx) / erx, dy = (py - ecy) / ery;
                inside = inside || dx * dx + dy * dy <= 1;
            }
        if (!inside) return false;
    }
    if (s->m_RotatedRect) {
        CollisionQuad q;
        GetRotatedBox(&q);
        if (!Quad_IntersectsEllipse(q, cx, cy, std::fabs(x1 - x2) / 2, std::fabs(y2 - y1) / 2)) return false;
    }
    if (!precise || !(instFlags & INSTFLAG_PRECISE)) return true;
    if (CSkeletonAnimation* k = Skeleton(this))
        return k->CollisionEllipse(GetImageIndex(), x, y, imageXScale, imageYScale, imageAngle, ex1, ey1, ex2, ey2);
    int32_t ix, iy;
    if (!PixelOf(x, &ix) || !PixelOf(y, &iy)) return false;
    return s->EllipseCollision(Frame(this), BoxOf(this), ix, iy, ex1, ey1, ex2, ey2, imageXScale, imageYScale, imageAngle);
}

bool CInstance::CollisionLine(bool precise, float x1, float y1, float x2, float y2) {
    BringBoxUpToDate(this);
    const float e = IntegerCollisions() ? 1.0f : -0.00001f;
    if (Min(x1, x2) >= bboxRight + e || Max(x1, x2) < bboxLeft || Min(y1, y2) >= bboxBottom + e ||
        Max(y1, y2) < bboxTop)
        return false;
    CSprite* s = Instance_CollisionSprite(this);
    if (!CollidesAtAll(this, s)) return false;
    // Both coordinates are swapped together, so the segment stays the same and only its direction
    // changes.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    // The range test above keeps x2 - x1 positive wherever a clip divides by it.
    if (x1 < bboxLeft) {
        // Moves the end along the slope to the box side: a line from (80, 0) to (120, 40) and a
        // left edge of 92 give y1 = 40 * 12 / 40 = 12.
        y1 += (y2 - y1) * (bboxLeft - x1) / (x2 - x1);
        x1 = bboxLeft;
    }
    if (x2 > bboxRight + e) {
        // Works from the already clipped first end. Continuing that line with a far edge of 108
        // gives y2 = 12 + 28 * 16 / 28 = 28.
        y2 = y1 + (y2 - y1) * (bboxRight + e - x1) / (x2 - x1);
        x2 = bboxRight + e;
    }
    // The first range test saw the whole line; this one sees only the part across the box. The
    // clipped line above covers y 12..28 and so misses a box whose top is 30, although its far end
    // reached 40.
    if ((y1 < bboxTop && y2 < bboxTop) || (y1 >= bboxBottom + e && y2 >= bboxBottom + e)) return false;
    if (s->m_RotatedRect) {
        CollisionQuad q;
        GetRotatedBox(&q);
        if (!Quad_IntersectsSegment(q, x1, y1, x2, y2)) return false;
    }
    if (!precise || !(instFlags & INSTFLAG_PRECISE)) return true;
    if (CSkeletonAnimation* k = Skeleton(this))
        return k->CollisionLine(GetImageIndex(), x, y, imageXScale, imageYScale, imageAngle, x1, y1, x2, y2);
    // The ends lie within the box across x but may lie anywhere along y: an end past the int range is
    // brought to its edge (the walk covers only the box's own rows or columns).
    return s->LineCollision(Frame(this), BoxOf(this), x, y, Saturate_RoundInt32(x1), Saturate_RoundInt32(y1),
                            Saturate_RoundInt32(x2), Saturate_RoundInt32(y2), imageXScale, imageYScale, imageAngle);
}

bool CInstance::CollisionSkeleton(CInstance* b, bool precise) {
    CInstance* a = this;
    // Both boxes are refreshed before either is compared, first from the skeletons and then from
    // the sprites for those still dirty.
    Instance_BoxFromSkeleton(a);
    Instance_BoxFromSkeleton(b);
    if (a->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(a, true);
    if (b->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(b, true);
    const float e = IntegerCollisions() ? 1.0f : -0.00001f;
    if (b->bboxLeft >= a->bboxRight + e || a->bboxLeft >= b->bboxRight + 1 || b->bboxTop >= a->bboxBottom + e ||
        a->bboxTop >= b->bboxBottom + 1)
        return false;
    const CSprite* sb = Instance_CollisionSprite(b);
    if (!sb || sb->m_NumFrames == 0) return false;
    if (!precise) return true;
    const CSprite* sa = Sprite_Get(a->spriteIndex);
    // When neither sprite is precise, overlapping boxes already count as a hit.
    if (!(sa && sa->m_Precise) && !sb->m_Precise) return true;
    // The box updates ran Animation Events, whose scripts may have swapped either sprite: a state
    // gone since then takes no part in this test.
    CSkeletonAnimation* ka = Skeleton(a);
    if (!ka) return false;
    // Two skeletons are tested against each other; when b has none, a's skeleton is tested against
    // b's sprite at b's current frame.
    if (CSkeletonAnimation* kb = Skeleton(b)) return CSkeletonAnimation::CollisionSkeleton(ka, kb, a, b);
    return ka->CollisionSprite(sb, BoxOf(b), Frame(b), a, b);
}

bool Collision_Instance(CInstance* a, CInstance* b, bool recompute) {
    // Joining the flags with OR rejects the pair when either one is destroyed or awaiting
    // destruction. An instance never collides with itself.
    if (a == b || ((a->instFlags | b->instFlags) & INSTANCE_COLLISION_SKIP_MASK)) return false;
    // A skeleton takes part only while no mask index is set. When only b qualifies, the roles are
    // exchanged, because CollisionSkeleton needs the skeleton on the instance it is called on.
    if (Skeleton(a) && a->maskIndex < 0) return a->CollisionSkeleton(b, true);
    if (Skeleton(b) && b->maskIndex < 0) return b->CollisionSkeleton(a, true);
    // Without recompute the cached boxes are used as they stand, so the caller must already have
    // brought them up to date.
    if (recompute) {
        if (b->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(b, true);
        if (a->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(a, true);
    }
    const bool option = IntegerCollisions();
    const float e = option ? 1.0f : 0.0f;
    if (b->bboxLeft >= a->bboxRight + e || b->bboxRight + e <= a->bboxLeft || b->bboxTop >= a->bboxBottom + e ||
        b->bboxBottom + e <= a->bboxTop)
        return false;
    const CSprite* sa = Instance_CollisionSprite(a);
    const CSprite* sb = Instance_CollisionSprite(b);
    if (!sa || !sb || sa->m_NumFrames <= 0 || sb->m_NumFrames <= 0) return false;
    const bool precise = sa->m_Precise || sb->m_Precise;
    // The rotated boxes are also compared for a precise pair with any rotation, which rejects many
    // pairs before the costlier mask test.
    if (sa->m_RotatedRect || sb->m_RotatedRect || (precise && (a->imageAngle != 0 || b->imageAngle != 0))) {
        CollisionQuad qa, qb;
        a->GetRotatedBox(&qa);
        b->GetRotatedBox(&qb);
        if (!Quad_Intersects(qa, qb)) return false;
    }
    if (precise) {
        auto test = option ? CSprite::PreciseCollision : CSprite::PreciseCollisionBBox;
        return test(sa, Frame(a), BoxOf(a), sb, Frame(b), BoxOf(b), a->x, a->y, a->imageXScale, a->imageYScale,
                    a->imageAngle, b->x, b->y, b->imageXScale, b->imageYScale, b->imageAngle);
    }
    // With the option off, the same pixel-centre rule as in CollisionRectangle applies, here to
    // the overlap of the two cached boxes.
    if (option) return true;
    return std::floor(Max(a->bboxLeft, b->bboxLeft) + 0.5f) != std::floor(Min(a->bboxRight, b->bboxRight) + 0.5f) &&
           std::floor(Max(a->bboxTop, b->bboxTop) + 0.5f) != std::floor(Min(a->bboxBottom, b->bboxBottom) + 0.5f);
}
