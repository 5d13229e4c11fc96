// Bounding boxes, collision masks of every kind and the pixel tests, on sprites whose frames are
// bitmaps made in memory (as run-time sprites are).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Option/Option_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace Sprite_Mask_test {

// A sprite these tests own on the stack: outside every table, so nothing but its scope frees it
// (records of the table are freed only by the guard).
struct StackSprite final : CSprite {};

namespace {

// A sprite of `frames` w x h bitmaps; alpha(x, y, frame) gives each pixel's alpha (RGB white).
void MakeFrames(CSprite& s, int32_t w, int32_t h, int32_t frames,
                const std::function<uint32_t(int32_t, int32_t, int32_t)>& alpha) {
    s.m_Width = w;
    s.m_Height = h;
    s.m_NumFrames = frames;
    s.m_ppBitmaps = static_cast<CBitmap32**>(MM_AllocZero(sizeof(CBitmap32*) * size_t(frames)));
    for (int32_t f = 0; f < frames; ++f) {
        auto* b = new CBitmap32(w, h, 0xFFFFFF);
        uint32_t* px = b->GetPixelArray(nullptr);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[y * w + x] = (alpha(x, y, f) << 24) | 0xFFFFFFu;
        s.m_ppBitmaps[f] = b;
    }
    s.m_BitmapCount = frames;
    s.CreateFrameEntries();
}

const float kAny[4] = {0, 0, 0, 0};

int32_t SetBits(const CSprite& s, int32_t frame) {
    const uint8_t* bits = s.GetMaskBits(frame);
    int32_t n = 0;
    for (int32_t y = 0; y < s.m_Height; ++y)
        for (int32_t x = 0; x < s.m_Width; ++x) n += s.TestMaskBit(x, y, bits);
    return n;
}

void ExpectBox(const CSprite& s, float l, float t, float r, float b) {
    EXPECT_EQ(s.m_BBoxLeft, l);
    EXPECT_EQ(s.m_BBoxTop, t);
    EXPECT_EQ(s.m_BBoxRight, r);
    EXPECT_EQ(s.m_BBoxBottom, b);
}

TEST(SpriteMasks, AutomaticBoxToleranceAndTrimmedEntry) {
    StackSprite s;
    MakeFrames(s, 10, 10, 1, [](int32_t x, int32_t y, int32_t) { return x == 3 && y == 4 ? 100u : 0u; });
    s.SetCollisionMask(true, BBOX_MODE_AUTOMATIC, kAny, MASK_KIND_PRECISE, 0);
    ExpectBox(s, 3, 4, 3, 4);
    EXPECT_EQ(SetBits(s, 0), 1);
    EXPECT_EQ(s.TestMaskBit(3, 4, s.GetMaskBits(0)), 1);
    // The tolerance is compared with alpha in the top byte: 200 leaves no pixel, and the box is empty;
    // the entry is still trimmed to the pixel (any alpha counts there).
    s.SetCollisionMask(true, BBOX_MODE_AUTOMATIC, kAny, MASK_KIND_PRECISE, 200u << 24);
    ExpectBox(s, 0, 0, 0, 0);
    const TexturePageEntry* e = s.Entry(0);
    EXPECT_EQ(e->xOffset, 3);
    EXPECT_EQ(e->yOffset, 4);
    EXPECT_EQ(e->cropWidth, 1);
    EXPECT_EQ(e->cropHeight, 1);
    // A repeated automatic mask trims from the untrimmed frame, not from the earlier trim.
    EXPECT_EQ(e->x, 3);
    EXPECT_EQ(e->y, 4);
    s.SetCollisionMask(true, BBOX_MODE_AUTOMATIC, kAny, MASK_KIND_PRECISE, 0);
    EXPECT_EQ(e->x, 3);
    EXPECT_EQ(e->y, 4);
    EXPECT_EQ(e->xOffset, 3);
}

TEST(SpriteMasks, ManualAndFullBoxes) {
    StackSprite s;
    MakeFrames(s, 32, 32, 1, [](int32_t, int32_t, int32_t) { return 255u; });
    const float rect[4] = {-5, -5, 100, 100};
    s.SetCollisionMask(true, BBOX_MODE_MANUAL, rect, MASK_KIND_RECTANGLE, 0);
    ExpectBox(s, 0, 0, 31, 31);
    EXPECT_EQ(s.m_MaskCount, 0);  // the rectangle kind makes no masks
    EXPECT_EQ(s.m_BBoxMode, BBOX_MODE_MANUAL);
    const float inner[4] = {4, 6, 10, 12};
    s.SetCollisionMask(true, BBOX_MODE_MANUAL, inner, MASK_KIND_RECTANGLE, 0);
    ExpectBox(s, 4, 6, 10, 12);
    s.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_RECTANGLE, 0);
    ExpectBox(s, 0, 0, 31, 31);
}

TEST(SpriteMasks, ShapeKinds) {
    StackSprite s;
    MakeFrames(s, 4, 4, 2, [](int32_t, int32_t, int32_t) { return 255u; });
    s.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_ELLIPSE, 0);
    // cx = cy = 1.5, rx = ry = 2: the corners are out, the other twelve in; every frame the same.
    for (int32_t f : {0, 1}) {
        EXPECT_EQ(SetBits(s, f), 12) << f;
        EXPECT_EQ(s.TestMaskBit(0, 0, s.GetMaskBits(f)), 0);
        EXPECT_EQ(s.TestMaskBit(3, 3, s.GetMaskBits(f)), 0);
        EXPECT_EQ(s.TestMaskBit(1, 0, s.GetMaskBits(f)), 1);
    }
    s.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_DIAMOND, 0);
    EXPECT_EQ(SetBits(s, 0), 4);  // |dx| + |dy| < 1: the middle four
    // An unknown kind leaves every mask clear: the sprite is still precise, so nothing ever hits.
    s.SetCollisionMask(true, BBOX_MODE_FULL, kAny, 5, 0);
    EXPECT_EQ(SetBits(s, 0), 0);
    const CollisionBox box{0, 0, 4, 4};
    EXPECT_FALSE(s.PointCollision(0, box, 0, 0, 1, 1, 1, 1, 0));
    EXPECT_FALSE(s.RectangleCollision(0, box, 0, 0, 0, 0, 4, 4, 1, 1, 0));
}

TEST(SpriteMasks, RowsArePackedMostSignificantBitFirst) {
    StackSprite s;
    MakeFrames(s, 9, 2, 1, [](int32_t x, int32_t y, int32_t) { return (x == 8 || x == 0) && y == 1 ? 255u : 0u; });
    s.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_PRECISE, 0);
    ASSERT_EQ(s.m_MaskCount, 1);
    EXPECT_EQ(s.m_pMasks[0].size, 4);  // 2 bytes a row
    const uint8_t* bits = s.m_pMasks[0].bits;
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[1], 0);
    EXPECT_EQ(bits[2], 0x80);
    EXPECT_EQ(bits[3], 0x80);  // column 8 in the top bit, the other seven clear
}

TEST(SpriteMasks, SharedMasksHoldEveryFrame) {
    StackSprite s;
    MakeFrames(s, 8, 1, 3, [](int32_t x, int32_t, int32_t f) { return x == f ? 255u : 0u; });
    s.SetCollisionMask(false, BBOX_MODE_FULL, kAny, MASK_KIND_PRECISE, 0);
    // One mask for all frames: whichever frame is shown, it tests every frame's pixels.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(s.m_pMasks[i].bits[0], 0xE0) << i;
    s.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_PRECISE, 0);
    EXPECT_EQ(s.m_pMasks[1].bits[0], 0x40);
}

TEST(SpriteMasks, PackageSpritesKeepTheirMasks) {
    StackSprite s;
    s.m_Width = s.m_Height = 8;
    s.m_NumFrames = 1;
    TexturePageEntry entry{};
    TexturePageEntry* entries[1] = {&entry};
    s.m_ppEntries = static_cast<TexturePageEntry**>(MM_Alloc(sizeof entries));
    s.m_ppEntries[0] = entries[0];
    s.m_EntryCount = 1;
    s.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_ELLIPSE, 0);
    EXPECT_EQ(s.m_MaskCount, 0);
    EXPECT_EQ(s.m_BBoxMode, 0);
}

TEST(SpriteBoxes, ScaledBoxes) {
    StackSprite s;
    s.m_Width = s.m_Height = 16;
    s.m_BBoxRight = s.m_BBoxBottom = 15;
    s.m_OriginX = s.m_OriginY = 8;
    float l, t, r, b;
    s.GetScaledBBox(-2, 1, &l, &t, &r, &b);
    EXPECT_EQ(l, -16);
    EXPECT_EQ(r, 16);
    EXPECT_EQ(t, -8);
    EXPECT_EQ(b, 8);
    g_Options.integerCollisions = true;
    s.GetScaledBBox(-2, 1, &l, &t, &r, &b);
    g_Options.integerCollisions = false;
    EXPECT_EQ(r, 15);
    EXPECT_EQ(b, 7);
    // An enabled nine-slice keeps its corners: 32 wide with insets 8 drawn at x scale 100 / 32.
    StackSprite n;
    n.m_Width = n.m_Height = 32;
    n.m_BBoxLeft = 4;
    n.m_BBoxRight = n.m_BBoxBottom = 31;
    auto* slice = new NineSlice;
    slice->left = slice->right = slice->top = slice->bottom = 8;
    slice->enabled = true;
    n.SetNineSlice(slice);
    n.GetScaledBBox(100.0f / 32, 1, &l, &t, &r, &b);
    EXPECT_FLOAT_EQ(l, 4);  // inside the left inset: unscaled
    EXPECT_FLOAT_EQ(r, 100);
    EXPECT_FLOAT_EQ(b, 32);
}

TEST(SpriteBoxes, MaximumRadius) {
    struct Case {
        int32_t w, h, ox, oy, want;
    } cases[] = {{32, 32, 16, 16, 23}, {32, 32, 0, 0, 46}, {10, 1, 0, 0, 11}, {1, 1, 0, 0, 2}};
    for (const Case& c : cases) {
        StackSprite s;
        s.m_Width = c.w, s.m_Height = c.h, s.m_OriginX = c.ox, s.m_OriginY = c.oy;
        s.ComputeMaxRadius();
        EXPECT_EQ(s.m_MaxRadius, c.want) << c.w << "x" << c.h;
    }
}

class SpritePixels : public ::testing::Test {
protected:
    StackSprite solid;  // 8 x 8, every pixel set
    void SetUp() override {
        MakeFrames(solid, 8, 8, 1, [](int32_t, int32_t, int32_t) { return 255u; });
        solid.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_PRECISE, 0);
    }
};

TEST_F(SpritePixels, PointSamplesThePixelUnderThePoint) {
    const CollisionBox box{10, 10, 18, 18};
    EXPECT_TRUE(solid.PointCollision(0, box, 10, 10, 10, 10, 1, 1, 0));   // pixel (0, 0)
    EXPECT_FALSE(solid.PointCollision(0, box, 10, 10, 9, 10, 1, 1, 0));   // left of the frame
    EXPECT_TRUE(solid.PointCollision(0, box, 10, 10, 17, 17, 1, 1, 0));   // pixel (7, 7)
    EXPECT_FALSE(solid.PointCollision(0, box, 10, 10, 18, 17, 1, 1, 0));
    EXPECT_TRUE(solid.PointCollision(0, box, 10, 10, 25, 10, 2, 1, 0));   // scaled: pixel (7, 0)
    EXPECT_FALSE(solid.PointCollision(0, box, 10, 10, 10, 10, 1, 1, 180));
}

TEST_F(SpritePixels, SegmentsInEitherDirection) {
    const CollisionBox box{0, 0, 8, 8};
    struct Case {
        int32_t x1, y1, x2, y2;
        bool hit;
    } cases[] = {{20, 5, 0, 5, true}, {0, 5, 20, 5, true}, {5, 20, 5, 0, true}, {10, 0, 0, 10, true},
                 {0, 10, 10, 0, true}, {2, -10, 4, 20, true}, {9, 0, 30, 20, false}, {20, 0, 0, 20, false}};
    for (const Case& c : cases)
        EXPECT_EQ(solid.LineCollision(0, box, 0, 0, c.x1, c.y1, c.x2, c.y2, 1, 1, 0), c.hit)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
}

TEST_F(SpritePixels, SpriteAgainstSprite) {
    StackSprite dot;  // one pixel at (4, 4)
    MakeFrames(dot, 8, 8, 1, [](int32_t x, int32_t y, int32_t) { return x == 4 && y == 4 ? 255u : 0u; });
    dot.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_PRECISE, 0);
    struct Case {
        float dx, dy, angle;
        bool hit;
    } cases[] = {{0, 0, 0, true},  {3, 3, 0, true},  {-4, -4, 0, true},
                 {4, 0, 0, false}, {0, 4, 0, false}, {0, 0, 90, false}};  // the dot's pixel at 8 or rotated off
    for (const Case& c : cases) {
        const CollisionBox a{0, 0, 8, 8}, b{c.dx, c.dy, c.dx + 8, c.dy + 8};
        EXPECT_EQ(CSprite::PreciseCollisionBBox(&solid, 0, a, &dot, 0, b, 0, 0, 1, 1, 0, c.dx, c.dy, 1, 1, c.angle),
                  c.hit)
            << c.dx << "," << c.dy;
        const CollisionBox ai{0, 0, 7, 7}, bi{c.dx, c.dy, c.dx + 7, c.dy + 7};
        EXPECT_EQ(CSprite::PreciseCollision(&solid, 0, ai, &dot, 0, bi, 0, 0, 1, 1, 0, c.dx, c.dy, 1, 1, c.angle), c.hit)
            << "pixel-inclusive " << c.dx << "," << c.dy;
    }
    const CollisionBox a{0, 0, 8, 8};
    EXPECT_FALSE(CSprite::PreciseCollisionBBox(&solid, 0, a, &dot, 0, a, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0));
    EXPECT_FALSE(CSprite::PreciseCollisionBBox(&solid, 0, a, nullptr, 0, a, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0));
}

// Scales and angles that are not numbers, infinite or tiny, and segments and boxes at the ends of
// the int range: every pixel test answers without reading outside the mask or overflowing.
TEST_F(SpritePixels, DegenerateTransformsNeverLeaveTheMask) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        float sx, sy, angle;
    } cases[] = {{nan, 1, 0}, {1, nan, 0}, {1, 1, nan}, {inf, 1, 0}, {1, -inf, 0}, {1, 1, inf},
                 {1e-30f, 1, 0}, {1, 1e-30f, 45}, {1e30f, 1e30f, 0}, {-1e-30f, 1, 90}};
    const CollisionBox box{0, 0, 8, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sx << " " << c.sy << " " << c.angle);
        (void)solid.PointCollision(0, box, 0, 0, 3, 3, c.sx, c.sy, c.angle);
        // A transform that is no number maps every pixel of the area to none of the mask.
        const bool nothing = std::isnan(c.sx) || std::isnan(c.sy) || std::isnan(c.angle) || std::isinf(c.angle);
        const bool rect = solid.RectangleCollision(0, box, 0, 0, 0, 0, 8, 8, c.sx, c.sy, c.angle);
        const bool ellipse = solid.EllipseCollision(0, box, 0, 0, 0, 0, 8, 8, c.sx, c.sy, c.angle);
        if (nothing) {
            EXPECT_FALSE(rect);
            EXPECT_FALSE(ellipse);
        }
        (void)solid.LineCollision(0, box, 0, 0, 0, 1, 8, 6, c.sx, c.sy, c.angle);
        (void)CSprite::PreciseCollision(&solid, 0, box, &solid, 0, box, 0, 0, c.sx, c.sy, c.angle, 1, 1, 1, 1, 0);
        (void)CSprite::PreciseCollisionBBox(&solid, 0, box, &solid, 0, box, 0, 0, c.sx, c.sy, c.angle, 1, 1, 1, 1, 0);
    }
    // An instance placed at the end of the int range: the untransformed area's offsets pass the int
    // range and hit nothing.
    EXPECT_FALSE(solid.RectangleCollision(0, box, INT32_MIN, INT32_MIN, 0, 0, 8, 8, 1, 1, 0));
    EXPECT_FALSE(solid.EllipseCollision(0, box, INT32_MAX, 0, 0, 0, 8, 8, 1, 1, 0));
    EXPECT_TRUE(solid.RectangleCollision(0, box, 0, 0, 0, 0, 8, 8, 1, 1, 0));
    // A segment spanning the int range: its slope is taken without overflow.
    EXPECT_TRUE(solid.LineCollision(0, box, 0, 0, INT32_MIN + 1, 0, INT32_MAX, 7, 1, 1, 0));
    EXPECT_TRUE(solid.LineCollision(0, box, 0, 0, 4, INT32_MIN, 5, INT32_MAX, 1, 1, 0));
    // An instance far from the origin compares pixels without overflowing its offsets.
    StackSprite far;
    MakeFrames(far, 8, 8, 1, [](int32_t, int32_t, int32_t) { return 255u; });
    far.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_PRECISE, 0);
    far.m_OriginX = INT32_MIN + 2;
    const CollisionBox near{0, 0, 2, 2};
    EXPECT_FALSE(CSprite::PreciseCollision(&far, 0, near, &solid, 0, near, 3, 0, 1, 1, 0, 0, 0, 1, 1, 0));
}

// Reals that are not numbers, infinite or past the int range, put where a pixel test takes a box
// edge, an instance position or a mapped point as a whole pixel: each probe hits with an ordinary
// value, and with every hostile one hits nothing (and converts nothing out of range).
TEST_F(SpritePixels, HostileRealsWhereWholePixelsAreTakenHitNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Masks cover the box's part of the frame; a mask of no known box mode keeps the box it was given.
    StackSprite oval;
    MakeFrames(oval, 8, 8, 1, [](int32_t, int32_t, int32_t) { return 255u; });
    auto ovalWithBox = [&](float l, float t, float r, float b) {
        oval.SetBBoxMode(BBOX_MODE_MANUAL);
        oval.SetManualBBox(l, t, r, b);
        oval.SetCollisionMask(true, 3, kAny, MASK_KIND_ELLIPSE, 0);
        return SetBits(oval, 0) > 0;
    };
    // A sprite whose limits are its (unbounded) box, not its frame: any mapped point passes them.
    StackSprite loose;
    MakeFrames(loose, 8, 8, 1, [](int32_t, int32_t, int32_t) { return 255u; });
    loose.SetCollisionMask(true, BBOX_MODE_FULL, kAny, MASK_KIND_PRECISE, 0);
    loose.m_Precise = false;
    loose.m_BBoxLeft = loose.m_BBoxTop = -inf;
    loose.m_BBoxRight = loose.m_BBoxBottom = inf;
    const CollisionBox box{0, 0, 8, 8}, inclusive{0, 0, 7, 7};
    // Sprite against sprite, boxes and then pixels: a at (xa, 0), b at (0, yb), neither transformed.
    auto boxes = [](const CSprite* a, const CollisionBox& A, const CSprite* b, const CollisionBox& B, float xa,
                    float yb) {
        return CSprite::PreciseCollisionBBox(a, 0, A, b, 0, B, xa, 0, 1, 1, 0, 0, yb, 1, 1, 0);
    };
    auto pixels = [](const CSprite* a, const CollisionBox& A, const CSprite* b, const CollisionBox& B, float xa,
                     float yb) {
        return CSprite::PreciseCollision(a, 0, A, b, 0, B, xa, 0, 1, 1, 0, 0, yb, 1, 1, 0);
    };
    auto edged = [](CollisionBox b, int32_t edge, float v) {
        (edge == 0 ? b.left : edge == 1 ? b.top : edge == 2 ? b.right : b.bottom) = v;
        return b;
    };
    struct Probe {
        const char* what;
        float ordinary;
        std::function<bool(float)> hit;
    } probes[] = {
        {"ellipse mask, box left", 0, [&](float v) { return ovalWithBox(v, 0, 7, 7); }},
        {"ellipse mask, box right", 7, [&](float v) { return ovalWithBox(0, 0, v, 7); }},
        {"ellipse mask, box bottom", 7, [&](float v) { return ovalWithBox(0, 0, 7, v); }},
        {"sprite boxes, position", 0, [&](float v) { return boxes(&loose, box, &solid, box, v, 0); }},
        {"sprite boxes, mapped point", 0, [&](float v) { return boxes(&solid, box, &loose, box, 0, v); }},
        {"sprite pixels, rounded position", 0,
         [&](float v) { return pixels(&solid, inclusive, &solid, inclusive, v, 0); }},
        {"sprite pixels, other rounded position", 0,
         [&](float v) { return pixels(&solid, inclusive, &solid, inclusive, 0, v); }},
        {"line, axis-aligned at a position", 0,
         [&](float v) { return solid.LineCollision(0, box, v, 0, 0, 3, 8, 3, 1, 1, 0); }},
        {"line, steep across the box top", 0,
         [&](float v) { return solid.LineCollision(0, edged(box, 1, v), 0, 0, 4, 0, 5, 8, 1, 1, 0); }},
        {"line, steep across the box bottom", 8,
         [&](float v) { return solid.LineCollision(0, edged(box, 3, v), 0, 0, 4, 0, 5, 8, 1, 1, 0); }},
        {"line, shallow across the box left", 0,
         [&](float v) { return solid.LineCollision(0, edged(box, 0, v), 0, 0, 0, 4, 8, 5, 1, 1, 0); }},
        {"line, shallow across the box right", 8,
         [&](float v) { return solid.LineCollision(0, edged(box, 2, v), 0, 0, 0, 4, 8, 5, 1, 1, 0); }},
    };
    std::vector<Probe> all(std::begin(probes), std::end(probes));
    // Both boxes share the edge, so the overlap's edge is the hostile value itself.
    for (int32_t edge = 0; edge < 4; ++edge) {
        const float ordinary = edge < 2 ? 0 : 8;
        all.push_back({"sprite boxes, overlap edge", ordinary, [&, edge](float v) {
                           const CollisionBox b = edged(box, edge, v);
                           return boxes(&solid, b, &solid, b, 0, 0);
                       }});
        all.push_back({"sprite pixels, overlap edge", ordinary - (edge < 2 ? 0 : 1), [&, edge](float v) {
                           const CollisionBox b = edged(inclusive, edge, v);
                           return pixels(&solid, b, &solid, b, 0, 0);
                       }});
        all.push_back({"area, overlap edge", ordinary, [&, edge](float v) {
                           const CollisionBox b = edged(box, edge, v);
                           const CollisionBox r = edged(box, edge, v);  // the rectangle shares the edge
                           return solid.RectangleCollision(0, b, 0, 0, r.left, r.top, r.right, r.bottom, 1, 1, 0) ||
                                  solid.EllipseCollision(0, b, 0, 0, r.left, r.top, r.right, r.bottom, 1, 1, 0);
                       }});
    }
    for (size_t k = 0; k < all.size(); ++k) {
        const Probe& p = all[k];
        SCOPED_TRACE(testing::Message() << p.what << " #" << k);
        EXPECT_TRUE(p.hit(p.ordinary));
        for (const float v : {nan, inf, -inf, 1e30f, -1e30f}) EXPECT_FALSE(p.hit(v)) << v;
    }
}

}  // namespace

}  // namespace Sprite_Mask_test
