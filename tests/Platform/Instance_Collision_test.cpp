// Instance bounding boxes (origin, scale, mirror, rotation, mask sprite, whole-pixel option) and the
// point, rectangle, ellipse, line and instance tests over a table of shapes, with box, rotated-box
// and per-pixel masks.
#include "Platform/Instance_Collision.h"

#include <limits>
#include <vector>

#include "Files/Option/Option_Main.h"
#include "ObjectTestUtil.h"
#include "Files/Sprite/SpriteFixture.h"

namespace Instance_Collision_test {

namespace {

// A 32 × 32 mask whose middle 16 × 16 is hollow.
std::vector<uint8_t> RingPixels() {
    // Every pixel starts solid, and the loop then clears rows and columns 8 to 23, leaving a band
    // 8 pixels wide on each side.
    std::vector<uint8_t> p(32 * 32, 1);
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x) p[size_t(y * 32 + x)] = 0;
    return p;
}

// The fixture builds four mask sprites afresh for each test. The first three have their origin at
// (16, 16), so an instance at (100, 100) covers 84 to 116 on both axes, and the ring's hole there
// covers 92 to 108.
class InstanceCollisionTest : public ObjectWorld {
protected:
    int32_t box = -1, rotated = -1, ring = -1, small = -1;
    // Kept as a member because SetUp hands out a pointer into it; a local vector would be freed
    // when SetUp returned.
    std::vector<uint8_t> ringPixels = RingPixels();
    int32_t nextId = 100500;

    void SetUp() override {
        ObjectWorld::SetUp();
        box = spritefix::Add({.originX = 16, .originY = 16});
        rotated = spritefix::Add({.originX = 16, .originY = 16, .rotatedRect = true});
        ring = spritefix::Add({.originX = 16, .originY = 16, .precise = true, .pixels = ringPixels.data()});
        // The mask edges are the last covered pixels, so 0 to 3 is four pixels wide. With the
        // origin at 2, the box runs from 2 left of the instance to 2 right of it.
        small = spritefix::Add({.width = 4, .height = 4, .originX = 2, .originY = 2, .bboxRight = 3, .bboxBottom = 3});
    }
    void TearDown() override {
        // The option is global, so it is put back here even when a test leaves it on; otherwise
        // later tests would get boxes one pixel narrower.
        g_Options.integerCollisions = false;
        spritefix::FreeAll();
        ObjectWorld::TearDown();
    }
    CInstance* Make(int32_t sprite, float x, float y, float xscale = 1, float yscale = 1, float angle = 0) {
        auto* i = new CInstance(nextId, -1, true, x, y);
        // The id goes up only here, after the constructor has used it, so the root's name and the
        // instance carry the same number and no two roots in a test share a name.
        Root(("i" + std::to_string(nextId++)).c_str(), i);
        i->SetSprite(sprite);
        i->SetImageXScale(xscale);
        i->SetImageYScale(yscale);
        i->SetImageAngle(angle);
        return i;
    }
    // Computes the box first, then compares. The tolerance of 0.01 leaves room for the rounded
    // 22.63 that stands for 16√2 = 22.627.
    static void ExpectBox(CInstance* i, float l, float t, float r, float b) {
        Compute_BoundingBox(i, false);
        EXPECT_NEAR(i->bboxLeft, l, 0.01);
        EXPECT_NEAR(i->bboxTop, t, 0.01);
        EXPECT_NEAR(i->bboxRight, r, 0.01);
        EXPECT_NEAR(i->bboxBottom, b, 0.01);
    }
};

TEST_F(InstanceCollisionTest, BoundingBoxesFollowOriginScaleMirrorRotationAndMask) {
    CInstance* plain = Make(box, 100, 100);
    ExpectBox(plain, 84, 84, 116, 116);
    // Computing the box clears the dirty mark.
    EXPECT_FALSE(plain->instFlags & INSTFLAG_BBOX_DIRTY);
    // The box is computed anew although it is not marked dirty. With whole pixels the right and
    // bottom edges name the last covered pixel, 115, instead of the end of it, 116.
    g_Options.integerCollisions = true;
    ExpectBox(plain, 84, 84, 115, 115);
    g_Options.integerCollisions = false;

    // The scale works about the origin: 16 × 2 = 32 to each side gives 68 to 132, and 16 × 0.5 = 8
    // up and down gives 92 to 108.
    ExpectBox(Make(box, 100, 100, 2, 0.5f), 68, 92, 132, 108);
    ExpectBox(Make(box, 100, 100, -1, -2), 84, 68, 116, 132);  // mirrored boxes keep left ≤ right
    // 45 degrees: the square's half-diagonal is 16√2.
    ExpectBox(Make(box, 100, 100, 1, 1, 45), 100 - 22.63f, 100 - 22.63f, 100 + 22.63f, 100 + 22.63f);
    // A quarter turn about its centre maps the square onto itself, so the box is the unrotated
    // one.
    ExpectBox(Make(box, 100, 100, 1, 1, 90), 84, 84, 116, 116);

    // The mask sprite replaces the drawn sprite for collisions: the edges are 50 - 2 and 50 + 2,
    // not 50 - 16 and 50 + 16.
    CInstance* masked = Make(box, 50, 50);
    masked->SetMaskIndex(small);
    ExpectBox(masked, 48, 48, 52, 52);

    // Without a sprite the box shrinks to the instance's position, and nothing hits it: not a
    // point at that very place, nor a second such instance there.
    CInstance* none = Make(-1, 7, 9);
    ExpectBox(none, 7, 9, 7, 9);
    EXPECT_FALSE(none->CollisionPoint(false, 7, 9));
    EXPECT_FALSE(Collision_Instance(none, Make(-1, 7, 9), true));

    CInstance* ringed = Make(ring, 0, 0);
    Compute_BoundingBox(ringed, false);
    // The precise flag is set from the mask sprite while the box is computed, so it is read only
    // after that call.
    EXPECT_TRUE(ringed->instFlags & INSTFLAG_PRECISE);
}

enum Shape { POINT, RECT, ELLIPSE, LINE };

// One row of the table: a shape and the answer expected from each kind of mask. A point uses only
// x1 and y1; an ellipse is given by the corners of the rectangle around it.
struct ShapeCase {
    const char* what;
    Shape shape;
    float x1, y1, x2, y2;
    bool boxHit;      // the box sprite at (100, 100)
    bool rotatedHit;  // the rotated-box sprite at (100, 100), 45 degrees
    bool ringPrecise; // the ring sprite at (100, 100), per-pixel
};

bool ShapeHit(CInstance* i, const ShapeCase& c, bool precise) {
    switch (c.shape) {
        case POINT: return i->CollisionPoint(precise, c.x1, c.y1);
        case RECT: return i->CollisionRectangle(precise, c.x1, c.y1, c.x2, c.y2);
        case ELLIPSE: return i->CollisionEllipse(precise, c.x1, c.y1, c.x2, c.y2);
        default: return i->CollisionLine(precise, c.x1, c.y1, c.x2, c.y2);
    }
}

// With the centre at (100, 100), the diamond holds the points where |dx| + |dy| is below about
// 22.63. So (85, 85) is in the plain box but not in the diamond, as 15 + 15 = 30, while (116, 100)
// is off the box but in the diamond, as 16 + 0 = 16. For the circles, the box corner (116, 116)
// lies 19.8 from the centre (130, 130): a radius of 15 misses it and 22 reaches it.
TEST_F(InstanceCollisionTest, ShapeTestsOverBoxRotatedAndPixelMasks) {
    // The diamond is the 45-degree box: its own box reaches 22.6 from the centre, past the plain box.
    const ShapeCase cases[] = {
        {"point inside", POINT, 90, 90, 0, 0, true, true, true},
        {"point on the exclusive right edge", POINT, 116, 100, 0, 0, false, true, false},
        {"point just inside the right edge", POINT, 115.4f, 100, 0, 0, true, true, true},
        {"point off the box and the diamond", POINT, 80, 80, 0, 0, false, false, false},
        {"point in the box corner, off the diamond", POINT, 85, 85, 0, 0, true, false, true},
        {"point in the ring's hole", POINT, 100, 100, 0, 0, true, true, false},
        {"rectangle overlapping", RECT, 110, 110, 130, 130, true, true, true},
        {"rectangle with swapped corners", RECT, 130, 130, 110, 110, true, true, true},
        {"rectangle touching the right edge", RECT, 116, 90, 130, 95, false, true, false},
        {"rectangle inside the hole", RECT, 96, 96, 104, 104, true, true, false},
        // Less than half a pixel of overlap fails the box rule, but the mask test counts pixels.
        {"rectangle overlapping less than half a pixel", RECT, 115.7f, 90, 130, 95, false, true, true},
        {"rectangle in the box corner, off the diamond", RECT, 78, 78, 86, 86, true, false, true},
        {"circle clear of the box corner", ELLIPSE, 115, 115, 145, 145, false, false, false},
        {"circle reaching the box corner", ELLIPSE, 108, 108, 152, 152, true, false, true},
        {"ellipse across the middle", ELLIPSE, 60, 95, 140, 105, true, true, true},
        {"ellipse inside the hole", ELLIPSE, 96, 96, 104, 104, true, true, false},
        {"flat ellipse falls back to the rectangle rule", ELLIPSE, 90, 100, 110, 100.2f, false, false, true},
        {"diagonal line through", LINE, 0, 0, 200, 200, true, true, true},
        {"line reversed", LINE, 200, 200, 0, 0, true, true, true},
        {"line stopping short", LINE, 0, 100, 76, 100, false, false, false},
        {"line passing the corner", LINE, 84, 200, 200, 84, false, false, false},
        {"line across the box corner, off the diamond", LINE, 74, 100, 100, 74, true, false, true},
        {"short line inside the hole", LINE, 96, 100, 104, 100, true, true, false},
        {"vertical line through", LINE, 100, 0, 100, 200, true, true, true},
    };
    CInstance* plain = Make(box, 100, 100);
    CInstance* diamond = Make(rotated, 100, 100, 1, 1, 45);
    CInstance* ringed = Make(ring, 100, 100);
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ShapeHit(plain, c, false), c.boxHit);
        EXPECT_EQ(ShapeHit(plain, c, true), c.boxHit);  // a box mask has nothing finer to test
        // The rotated outline counts even when the precise test is not asked for; comparing
        // upright boxes alone would report a hit at (85, 85).
        EXPECT_EQ(ShapeHit(diamond, c, false), c.rotatedHit);
        EXPECT_EQ(ShapeHit(ringed, c, false), c.boxHit);  // the box alone
        EXPECT_EQ(ShapeHit(ringed, c, true), c.ringPrecise);
    }
}

TEST_F(InstanceCollisionTest, WholePixelOptionMovesTheEdges) {
    g_Options.integerCollisions = true;
    CInstance* plain = Make(box, 100, 100);
    EXPECT_TRUE(plain->CollisionPoint(false, 115.5f, 100));  // 115.5 < 115 + 1
    EXPECT_FALSE(plain->CollisionPoint(false, 116, 100));
    EXPECT_FALSE(plain->CollisionRectangle(false, 116, 90, 130, 95));
    // The rectangle starts beyond the stored edge of 115 and still hits, because pixel column 115
    // reaches up to 116.
    EXPECT_TRUE(plain->CollisionRectangle(false, 115.2f, 90, 130, 95));  // any overlap counts
    // Boxes that share the pixel column 115 collide; ones that only touch do not.
    EXPECT_TRUE(Collision_Instance(plain, Make(box, 131, 100), true));
    // At 132 the second box starts at 132 - 16 = 116, one past the last column of the first; at
    // 131 it starts at 115 and shares that column.
    EXPECT_FALSE(Collision_Instance(plain, Make(box, 132, 100), true));
}

TEST_F(InstanceCollisionTest, InstanceAgainstInstance) {
    // The first instance stands at (100, 100) unscaled, and scaleB applies to both axes of the
    // second. For example, at x = 145 the second box starts at 145 - 16 = 129 and misses the edge
    // at 116, but with scale 2 it starts at 145 - 32 = 113 and hits. The diamonds at 100 and 140
    // have overlapping boxes, 122.6 against 117.4, yet their centres are 56.6 apart along the
    // diagonal, more than the 32 at which their sides would meet.
    struct Case {
        const char* what;
        int32_t spriteA;
        float angleA;
        int32_t spriteB;
        float xb, yb, scaleB, angleB;
        bool hit;
    } const cases[] = {
        {"overlapping boxes", 0, 0, 0, 120, 110, 1, 0, true},
        {"touching edges", 0, 0, 0, 132, 100, 1, 0, false},
        {"overlap under half a pixel", 0, 0, 0, 131.7f, 100, 1, 0, false},
        {"overlap over half a pixel", 0, 0, 0, 131.4f, 100, 1, 0, true},
        {"an unscaled box falls short", 0, 0, 0, 145, 100, 1, 0, false},
        {"a scaled box reaches", 0, 0, 0, 145, 100, 2, 0, true},
        {"a mirrored box reaches the same", 0, 0, 0, 145, 100, -2, 0, true},
        {"diamonds whose boxes overlap", 1, 45, 1, 140, 140, 1, 45, false},
        {"plain boxes rotated the same way", 0, 45, 0, 140, 140, 1, 45, true},
        {"diamonds touching along a side", 1, 45, 1, 120, 120, 1, 45, true},
        {"small sprite in the ring's hole", 2, 0, 3, 100, 100, 1, 0, false},
        {"small sprite on the ring", 2, 0, 3, 90, 90, 1, 0, true},
        {"small sprite on a rotated ring's hole", 2, 30, 3, 100, 100, 1, 0, false},
    };
    // The order matters: spriteA and spriteB in the table are indices into this array.
    const int32_t sprites[] = {box, rotated, ring, small};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets new instances, so the destroyed flag set at the end of one row cannot
        // affect the next.
        CInstance* a = Make(sprites[c.spriteA], 100, 100, 1, 1, c.angleA);
        CInstance* b = Make(sprites[c.spriteB], c.xb, c.yb, c.scaleB, c.scaleB, c.angleB);
        EXPECT_EQ(Collision_Instance(a, b, true), c.hit);
        // The answer must not depend on which instance asks, even when only one of the two has a
        // per-pixel or rotated mask.
        EXPECT_EQ(Collision_Instance(b, a, true), c.hit);
        // An instance does not collide with itself, although its box overlaps itself completely.
        EXPECT_FALSE(Collision_Instance(a, a, true));
        b->instFlags |= INSTFLAG_DESTROYED;
        EXPECT_FALSE(Collision_Instance(a, b, true));
    }
}

// An image index that is no number or lies far outside the int32 range still names a frame of the
// precise mask: the small sprite sits on the ring whatever the ring's image index says.
TEST_F(InstanceCollisionTest, ImageIndicesBeyondAnyFrameStillPickAMask) {
    // The last value is 2 to the power 31, the first whole number above the int32 range.
    for (float index : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 2147483648.0f}) {
        SCOPED_TRACE(index);
        CInstance* a = Make(ring, 100, 100);
        a->imageIndex = index;
        CInstance* b = Make(small, 90, 90);
        // The small sprite covers 88 to 92, wholly within the solid band from 84 to 92, so a hit
        // shows that a mask was really read.
        EXPECT_TRUE(Collision_Instance(a, b, true));
        EXPECT_TRUE(Collision_Instance(b, a, true));
    }
}

TEST(QuadTest, SeparatingAxes) {
    // A quad lists its four x values and then its four y values, so this one has the corners (0,
    // 0), (10, 0), (10, 10) and (0, 10).
    const CollisionQuad square = {{0, 10, 10, 0}, {0, 0, 10, 10}};
    const CollisionQuad diamond = {{15, 20, 15, 10}, {0, 5, 10, 5}};  // touches the square at (10, 5)
    EXPECT_FALSE(Quad_Intersects(square, diamond));
    // No edges cross here; a quad lying wholly inside another still counts as intersecting.
    const CollisionQuad inside = {{2, 4, 4, 2}, {2, 2, 4, 4}};
    EXPECT_TRUE(Quad_Intersects(square, inside));
    EXPECT_TRUE(Quad_ContainsPoint(square, 5, 5));
    EXPECT_FALSE(Quad_ContainsPoint(square, 10, 5));  // on an edge: outside
    // The arguments are the centre and the two radii: the ellipse reaches left to 14 - 5 = 9,
    // inside the edge at 10, while the next one stops at 16 - 5 = 11.
    EXPECT_TRUE(Quad_IntersectsEllipse(square, 14, 5, 5, 2));
    EXPECT_FALSE(Quad_IntersectsEllipse(square, 16, 5, 5, 2));
    // One end inside is enough; the segment need not leave the square again.
    EXPECT_TRUE(Quad_IntersectsSegment(square, -5, -5, 5, 5));
    EXPECT_FALSE(Quad_IntersectsSegment(square, 11, -5, 20, 5));
    EXPECT_FALSE(Quad_IntersectsSegment(diamond, 0, 0, 9, 9));  // beside the diamond's lower-left side
}

}  // namespace

}  // namespace Instance_Collision_test
