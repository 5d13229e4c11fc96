// The page and entry drawers on a real device: a page of four coloured quadrants is drawn and the
// screen (or a render target) read back; vertex orders, thresholds and corner ids from the batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Platform/RValue_TestUtil.h"
#include "TexturePackage.h"

namespace Graphics_TextureDraw_test {

namespace {

using Colour = std::vector<int>;
// These are in the order Pixel() returns the channels: red, green, blue, alpha. Clear() leaves
// kBlack, so a pixel equal to kBlack is one no draw has touched.
const Colour kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

// One vertex as it lies in GR_Batch.buffer: 12 bytes of position, 4 of packed colour and 8 of
// texture coordinates, 24 in all. Verts() casts the raw buffer to this type, so field order and
// size must follow the batch's vertex format.
struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// Gives each test the quadrant page and a trimmed entry on it. Tests check either pixels, after
// Flush(), or queued vertices through Verts(), before the batch is flushed or reset. Many tests
// overwrite entry or GR_CullRect freely, because SetUp fills both again.
class Drawers : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        // Clockwise from the top left: red, green, blue, white. Red is in the low byte, so
        // 0xFF0000FF reads back as kRed and 0xFFFF0000 as kBlue.
        const uint32_t quadrants[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        const auto px = kit::QuadrantPixels(8, 8, quadrants);
        page = GR_Texture_CreateFromPixels(8, 8, px.data(), int32_t(px.size()));
        ASSERT_GE(page, 0);
        // The whole page, trimmed by (2, 3) inside a 12 x 12 frame.
        entry = TexturePageEntry{0, 0, 8, 8, 2, 3, 8, 8, 12, 12, int16_t(page)};
        // The tiled entry drawer fills this global rectangle, here 64 x 64 pixels. Some tests
        // shrink it or make it huge without restoring it, and this reset keeps that from reaching
        // the next test.
        GR_CullRect[0] = 0;
        GR_CullRect[1] = 0;
        GR_CullRect[2] = 64;
        GR_CullRect[3] = 64;
    }
    void TearDown() override {
        // The flag is global and changes low colour bits of the vertices, so it must not stay on
        // after the corner id test.
        GR_CornerIdsEnabled = false;
        texfix::TextureTest::TearDown();
    }
    // Points into the live buffer and copies nothing. Call it again after each draw, since a draw
    // may grow the buffer.
    static const V24* Verts() { return reinterpret_cast<const V24*>(GR_Batch.buffer); }
    static void Flush() { GR_Batch_Flush(); }
    static void Clear() { GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f); }

    int32_t page = -1;
    TexturePageEntry entry{};
};

// The origin equals the entry's offsets, so they cancel: the left edge is at 10 + 2 - 2 = 10 and
// the top at 20 + 3 - 3 = 20. The image covers x 10-17 and y 20-27.
TEST_F(Drawers, DrawExtWithTheOffsetsAsOriginPutsTheTrimmedImageAtThePosition) {
    ASSERT_TRUE(GR_TPE_DrawExt(&entry, 0xFFFFFF, 2, 3, 10, 20, 1, 1, 0, 1));
    Flush();
    EXPECT_EQ(Pixel(10, 20), kRed);
    EXPECT_EQ(Pixel(17, 20), kGreen);
    EXPECT_EQ(Pixel(17, 27), kBlue);
    EXPECT_EQ(Pixel(10, 27), kWhite);
    // One pixel beyond the left, top, right and bottom edges, which catches an image that is
    // shifted or a pixel too large.
    for (auto [x, y] : {std::pair{9, 20}, {10, 19}, {18, 20}, {10, 28}}) EXPECT_EQ(Pixel(x, y), kBlack) << x << "," << y;
}

// Without an origin the offsets show: 10 + 2 = 12 and 10 + 3 = 13, so the image covers x 12-19 and
// y 13-20.
TEST_F(Drawers, DrawPutsTheTrimmedImageAtItsOffsetAndAZeroWidthDrawsOnePixel) {
    ASSERT_TRUE(GR_TPE_Draw(&entry, 10, 10));
    Flush();
    EXPECT_EQ(Pixel(12, 13), kRed);
    EXPECT_EQ(Pixel(19, 20), kBlue);
    EXPECT_EQ(Pixel(11, 13), kBlack);
    Clear();
    entry.cropWidth = 0;
    ASSERT_TRUE(GR_TPE_Draw(&entry, 10, 10));
    Flush();
    // The drawer corrects the entry itself, not a local copy: the width of 0 is stored back as 1.
    // Only column 12 is then lit, and its colour is left open because eight page pixels are
    // squeezed into it.
    EXPECT_EQ(entry.cropWidth, 1);
    EXPECT_NE(Pixel(12, 14), kBlack);
    EXPECT_EQ(Pixel(13, 14), kBlack);
    EXPECT_EQ(Pixel(11, 14), kBlack);
}

TEST_F(Drawers, DrawPartClipsToTheTrimmedImage) {
    entry.xOffset = 4;
    entry.yOffset = 0;
    // Asked: the frame's first 8 x 8; given: 4 narrower and 4 to the right.
    ASSERT_TRUE(GR_TPE_DrawPart(&entry, 0xFFFFFF, 0, 0, 8, 8, 10, 10, 1, 1, 0, 1));
    Flush();
    // The trimmed image spans 4-12 of the frame and the part asks for 0-8, so 4-8 remains and
    // lands at x 14-17. It shows page columns 0-3, the red and white half.
    EXPECT_EQ(Pixel(13, 10), kBlack);
    EXPECT_EQ(Pixel(14, 10), kRed);
    EXPECT_EQ(Pixel(17, 10), kRed);
    EXPECT_EQ(Pixel(17, 17), kWhite);
    EXPECT_EQ(Pixel(18, 10), kBlack);
    // A part wholly outside the trimmed image draws nothing and still succeeds.
    GR_Batch_Reset();
    // The first part starts at 20, past the trimmed image's right edge at 12; the second ends at
    // 3, before its left edge at 4. Success with an empty batch tells "nothing visible" apart from
    // a failed draw.
    EXPECT_TRUE(GR_TPE_DrawPart(&entry, 0xFFFFFF, 20, 0, 4, 4, 10, 10, 1, 1, 0, 1));
    EXPECT_TRUE(GR_TPE_DrawPart(&entry, 0xFFFFFF, 0, 0, 3, 4, 10, 10, 1, 1, 0, 1));
    EXPECT_EQ(GR_Batch.count, 0);
}

TEST_F(Drawers, DrawGeneralClipsAndScalesLikeDrawPart) {
    // The green quadrant, stored at half size: a trimmed image of 8 x 8 on 4 x 4 page pixels.
    entry = TexturePageEntry{4, 0, 4, 4, 2, 0, 8, 8, 12, 8, int16_t(page)};
    // The part is the whole 12 x 8 frame. The trimmed image starts at 10 + 2 = 12 and is 8 wide,
    // so each page pixel is drawn 2 x 2 and the result covers x 12-19 and y 10-17.
    ASSERT_TRUE(GR_TPE_DrawGeneral(&entry, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 12, 8, 10, 10, 1, 1, 0, 1));
    Flush();
    EXPECT_EQ(Pixel(11, 12), kBlack);
    for (int x = 12; x < 20; ++x) EXPECT_EQ(Pixel(x, 12), kGreen) << x;
    EXPECT_EQ(Pixel(20, 12), kBlack);
    EXPECT_EQ(Pixel(15, 18), kBlack);
}

// A part cut at the trimmed image's left and top edges lands where the same rectangle of the full
// frame would, turned and scaled: the trimmed image covers the frame's (2, 3) - (10, 11) whatever
// the angle and whichever scale is negative.
TEST_F(Drawers, APartCutByTheTrimLandsWhereTheFrameWouldPutIt) {
    using Draw = std::function<bool(float, float, float)>;
    // Both drawers get the whole 12 x 12 frame at (20, 30), so the clip takes 2 from the left, 3
    // from the top, 2 from the right and 1 from the bottom. The left and top cuts must move the
    // image by an amount that is itself scaled and turned.
    const std::pair<const char*, Draw> drawers[] = {
        {"DrawPart", [&](float xs, float ys, float a) {
             return GR_TPE_DrawPart(&entry, 0xFFFFFF, 0, 0, 12, 12, 20, 30, xs, ys, a, 1);
         }},
        {"DrawGeneral", [&](float xs, float ys, float a) {
             return GR_TPE_DrawGeneral(&entry, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 12, 12, 20, 30, xs, ys, a,
                                       1);
         }},
    };
    for (const auto& [name, draw] : drawers)
        for (float angle : {0.0f, -1.5707964f, 1.5707964f, 0.5f, 3.1415927f})
            for (auto scales : {std::pair{1.0f, 1.0f}, {-1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}, {2.0f, -0.5f}}) {
                // Plain names, not a structured binding: the lambda below captures them (clang 14
                // cannot capture a binding).
                const float xs = scales.first, ys = scales.second;
                SCOPED_TRACE(testing::Message() << name << " angle " << angle << " scales " << xs << ", " << ys);
                GR_Batch_Reset();
                ASSERT_TRUE(draw(xs, ys, angle));
                ASSERT_EQ(GR_Batch.count, 6);
                // Where the frame point (fx, fy) goes about the pivot (20, 30).
                const float c = std::cos(angle), s = std::sin(angle);
                // Scales first, then turns; with y pointing down, a positive angle turns
                // anticlockwise on screen. At scale 1 and a quarter turn (c = 0, s = 1) the frame
                // point (10, 3) goes to (20 + 3, 30 - 10) = (23, 20).
                auto at = [&](float fx, float fy) {
                    const float px = fx * xs, py = fy * ys;
                    return std::pair{20 + px * c + py * s, 30 - px * s + py * c};
                };
                for (auto [fx, fy] : {std::pair{2.0f, 3.0f}, {10.0f, 3.0f}, {2.0f, 11.0f}, {10.0f, 11.0f}}) {
                    const auto [x, y] = at(fx, fy);
                    bool found = false;
                    // Each expected corner is looked for among all six vertices, so the check does
                    // not depend on the drawer's vertex order. The tolerance absorbs rounding in
                    // the sines and cosines.
                    for (int32_t i = 0; i < 6; ++i)
                        found = found || (std::fabs(Verts()[i].x - x) < 1e-3f && std::fabs(Verts()[i].y - y) < 1e-3f);
                    EXPECT_TRUE(found) << "the corner at frame " << fx << "," << fy << " is not at " << x << "," << y;
                }
            }
    GR_Batch_Reset();
}

// A user primitive with a page draws u, v over the whole page; with a known entry, over the entry's
// rectangle of its page (here the green quadrant); an entry the page code does not know is refused.
TEST_F(Drawers, UserPrimitivesDrawFromAPageOrAKnownEntry) {
    // Sends the corners as top left, top right, bottom left, bottom right, with u and v running
    // over the full 0-1 range. What that range covers depends on the texture given to
    // GR_Prim_Begin.
    auto quad = [](float x, float y, float s) {
        GR_Prim_VertexTextureColour(x, y, 0, 0, 0xFFFFFF, 1);
        GR_Prim_VertexTextureColour(x + s, y, 1, 0, 0xFFFFFF, 1);
        GR_Prim_VertexTextureColour(x, y + s, 0, 1, 0xFFFFFF, 1);
        GR_Prim_VertexTextureColour(x + s, y + s, 1, 1, 0xFFFFFF, 1);
    };
    GR_Prim_Begin(5, page);
    quad(10, 10, 16);
    GR_Prim_End();
    Flush();
    EXPECT_EQ(Pixel(12, 12), kRed);
    EXPECT_EQ(Pixel(23, 12), kGreen);
    EXPECT_EQ(Pixel(23, 23), kBlue);
    EXPECT_EQ(Pixel(12, 23), kWhite);

    TexturePageEntry green{4, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(page)};
    // The same argument takes a page index or the address of an entry. An address that is not
    // registered raises an error before the primitive opens; after GR_TPE_Register the same
    // address is accepted.
    EXPECT_RAISES(GR_Prim_Begin(5, int64_t(reinterpret_cast<uintptr_t>(&green))), "Illegal texture supplied.");
    EXPECT_FALSE(GR_Prim_IsOpen());
    GR_TPE_Register(&green);
    Clear();
    GR_Prim_Begin(5, int64_t(reinterpret_cast<uintptr_t>(&green)));
    quad(30, 30, 16);
    GR_Prim_End();
    Flush();
    // All four corners are green because 0-1 now spans only the entry's 4 x 4 rectangle. Spread
    // over the whole page, the corners would show all four colours.
    for (auto [x, y] : {std::pair{31, 31}, {44, 31}, {31, 44}, {44, 44}}) EXPECT_EQ(Pixel(x, y), kGreen) << x << "," << y;
    // The entry is a local variable, so its address must be withdrawn before the test returns.
    GR_TPE_Unregister(&green);
}

TEST_F(Drawers, TheAngleThresholdsDiffer) {
    // 0.0005 lies between the two thresholds. Turning an 8 pixel edge by it moves the end by only
    // about 0.004 pixels, which no pixel check would show but an exact comparison of the vertices
    // does.
    ASSERT_TRUE(GR_TPE_DrawExt(&entry, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0.0005f, 1));
    EXPECT_EQ(Verts()[0].y, Verts()[1].y) << "DrawExt: unrotated below 0.001";
    GR_Batch_Reset();
    ASSERT_TRUE(GR_TPE_DrawGeneral(&entry, 0, 0, 0, 0, 2, 3, 8, 8, 10, 10, 1, 1, 0.0005f, 1));
    EXPECT_NE(Verts()[0].y, Verts()[1].y) << "DrawGeneral: rotated from 0.0001";
    GR_Batch_Reset();
}

TEST_F(Drawers, TilesCoverTheCullRectangle) {
    entry = TexturePageEntry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page)};
    ASSERT_TRUE(GR_TPE_DrawTiled(&entry, true, true, 0xFFFFFF, 0, 0, 3, 5, 1, 1, 1));
    Flush();
    for (int y = 0; y < 64; y += 3)
        for (int x = 0; x < 64; x += 3) ASSERT_NE(Pixel(x, y), kBlack) << x << "," << y;
    // The tile grid runs through (3, 5): its top-left quadrant (red) starts there.
    EXPECT_EQ(Pixel(3, 5), kRed);
    // One whole tile further on, at (3 + 8, 5 + 8). The next check, (2, 5), is the last column of
    // the tile to the left, hence green.
    EXPECT_EQ(Pixel(11, 13), kRed);
    EXPECT_EQ(Pixel(2, 5), kGreen);
    Clear();
    // Tiled across only: a single row of tiles covers y 10-17, so rows 9 and 18 stay black.
    ASSERT_TRUE(GR_Texture_DrawTiled(page, true, false, 0xFFFFFF, 0, 0, 5, 10, 1, 1, 0, 0, 64, 64, 1));
    Flush();
    for (int x = 0; x < 64; x += 2) ASSERT_NE(Pixel(x, 12), kBlack) << x;
    EXPECT_EQ(Pixel(5, 9), kBlack);
    EXPECT_EQ(Pixel(5, 18), kBlack);
}

TEST_F(Drawers, DegenerateScalesDrawNothingAndFail) {
    // The entry drawer refuses 0.00005 but accepts 0.0001, as the bounded tiling test shows. The
    // page drawer already refuses 0.1, where an 8 pixel page would be 0.8 pixels wide.
    EXPECT_FALSE(GR_TPE_DrawTiled(&entry, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.00005f, 1, 1));
    EXPECT_FALSE(GR_Texture_DrawTiled(page, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.1f, 1, 0, 0, 64, 64, 1));
    EXPECT_EQ(GR_Batch.count, 0);
    // No tiling at all: one quad, as DrawExt at angle 0.
    ASSERT_TRUE(GR_TPE_DrawTiled(&entry, false, false, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 1));
    EXPECT_EQ(GR_Batch.count, 6);
    GR_Batch_Reset();
}

// A tiny tile over the cull rectangle, or a page tiled over a huge area, asks for billions of tiles:
// the walk is bounded (about a million tiles: a few hundred batches of entry tiles, a draw call per
// page tile) and ends.
TEST_F(Drawers, TilingTinyTilesOrHugeAreasIsBounded) {
    // Entry tiles share batches: 1,048,576 tiles of 6 vertices are 6,291,456 vertices, divided by
    // the batch size. The 2 extra calls leave room for the rounded-down division and a partly
    // filled batch.
    const int32_t entryBound = (1 << 20) * 6 / GR_Batch_MaxVerts() + 2, pageBound = (1 << 20) + 2;
    // At scale 0.0001 a tile is 0.0008 pixels wide, so 64 pixels take 80,000 tiles per axis, 6.4
    // billion in all. In the far away case, neighbouring floats near 1e17 are billions apart, so
    // adding a tile width of 8 to the position changes nothing.
    struct Case {
        const char* what;
        int32_t bound;
        std::function<bool()> draw;
    } cases[] = {
        {"entry at scale 0.0001", entryBound, [&] { return GR_TPE_DrawTiled(&entry, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.0001f, 0.0001f, 1); }},
        {"entry over a huge cull rectangle", entryBound,
         [&] {
             GR_CullRect[0] = GR_CullRect[1] = -1e9f;
             GR_CullRect[2] = GR_CullRect[3] = 1e9f;
             return GR_TPE_DrawTiled(&entry, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 1);
         }},
        {"page over a huge area", pageBound,
         [&] { return GR_Texture_DrawTiled(page, true, true, 0xFFFFFF, 0, 0, 0, 0, 1, 1, -1e20f, -1e20f, 2e20f, 2e20f, 1); }},
        {"page far away over a huge area", pageBound,
         [&] { return GR_Texture_DrawTiled(page, true, false, 0xFFFFFF, 0, 0, 1e17f, 0, 1, 1, 0, 0, 1e30f, 8, 1); }},
    };
    for (const Case& c : cases) {
        // The counter keeps running across draws, so only the difference belongs to this case. The
        // flush comes before the second reading so that the last, unfilled batch is counted too.
        const int32_t before = GR_Batch_DrawCalls;
        EXPECT_TRUE(c.draw()) << c.what;
        Flush();
        EXPECT_LE(GR_Batch_DrawCalls - before, c.bound) << c.what;
    }
}

TEST_F(Drawers, CornerIdsMarkEachCornerWhateverTheVertexOrder) {
    // The id sits in bits 0 and 16 of the vertex colour: top left has neither, top right bit 0,
    // bottom right bit 16, bottom left both. The colour 0x808080 has both bits clear, so a set bit
    // can come only from the id.
    GR_CornerIdsEnabled = true;
    entry = TexturePageEntry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page)};
    const float pts[8] = {10, 10, 18, 10, 18, 18, 10, 18};
    struct Case {
        const char* drawer;
        std::function<bool()> draw;
    } cases[] = {
        {"Draw", [&] { return GR_TPE_Draw(&entry, 10, 10); }},
        {"DrawExt", [&] { return GR_TPE_DrawExt(&entry, 0x808080, 0, 0, 10, 10, 1, 1, 0, 1); }},
        {"DrawPart", [&] { return GR_TPE_DrawPart(&entry, 0x808080, 0, 0, 8, 8, 10, 10, 1, 1, 0, 1); }},
        {"DrawGeneral", [&] { return GR_TPE_DrawGeneral(&entry, 0x808080, 0x808080, 0x808080, 0x808080, 0, 0, 8, 8, 10,
                                                        10, 1, 1, 0, 1); }},
        {"DrawQuad", [&] { return GR_TPE_DrawQuad(&entry, 0x808080, pts, 1); }},
        {"DrawTiled", [&] {
             GR_CullRect[2] = 17;
             GR_CullRect[3] = 17;
             return GR_TPE_DrawTiled(&entry, true, true, 0x808080, 0, 0, 10, 10, 1, 1, 1);
         }},
    };
    for (const Case& c : cases) {
        GR_Batch_Reset();
        ASSERT_TRUE(c.draw()) << c.drawer;
        ASSERT_GE(GR_Batch.count, 6) << c.drawer;
        const V24* v = Verts();
        for (int i = 0; i < 6; ++i) {
            // The corner of a vertex of the first quad from its position against the quad's centre.
            float cx = 0, cy = 0;
            // Two opposite corners occur twice among the six vertices, which leaves the mean at
            // the centre. For DrawExt the x values 10, 18, 18, 18, 10, 10 add up to 84, giving 14.
            for (int k = 0; k < 6; ++k) cx += v[k].x / 6, cy += v[k].y / 6;
            const bool right = v[i].x > cx, bottom = v[i].y > cy;
            const uint32_t want = right ? (bottom ? 0x10000u : 0x1u) : (bottom ? 0x10001u : 0u);
            EXPECT_EQ(v[i].colour & 0x10001u, want) << c.drawer << " vertex " << i;
        }
    }
    GR_Batch_Reset();
}

// DrawExt and DrawPart split the same quad along different diagonals, and DrawTiled starts at the
// bottom left. The positions are compared one by one, so a reordering that looks the same on
// screen still fails here.
TEST_F(Drawers, VertexOrdersOfPartAndTiles) {
    entry = TexturePageEntry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(page)};
    struct Case {
        const char* drawer;
        std::function<bool()> draw;
        float order[6][2];  // expected x, y of the six vertices (a quad from (10, 10) to (18, 18))
    } cases[] = {
        {"DrawExt", [&] { return GR_TPE_DrawExt(&entry, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1); },
         {{10, 10}, {18, 10}, {18, 18}, {18, 18}, {10, 18}, {10, 10}}},
        {"DrawPart", [&] { return GR_TPE_DrawPart(&entry, 0xFFFFFF, 0, 0, 8, 8, 10, 10, 1, 1, 0, 1); },
         {{10, 10}, {18, 10}, {10, 18}, {18, 10}, {18, 18}, {10, 18}}},
        {"DrawTiled", [&] {
             // The grid runs back from 10 in steps of 8 to 2 and then -6. The tile at -6 is the
             // first one needed, as it reaches over the cull rectangle's edge at 0, so the first
             // quad spans -6 to 2 on both axes.
             GR_CullRect[2] = 17;
             GR_CullRect[3] = 17;
             return GR_TPE_DrawTiled(&entry, true, true, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 1);
         },
         {{-6, 2}, {-6, -6}, {2, -6}, {2, -6}, {2, 2}, {-6, 2}}},
    };
    for (const Case& c : cases) {
        GR_Batch_Reset();
        ASSERT_TRUE(c.draw()) << c.drawer;
        for (int i = 0; i < 6; ++i) {
            EXPECT_FLOAT_EQ(Verts()[i].x, c.order[i][0]) << c.drawer << " " << i;
            EXPECT_FLOAT_EQ(Verts()[i].y, c.order[i][1]) << c.drawer << " " << i;
        }
    }
    GR_Batch_Reset();
}

TEST_F(Drawers, CullModeOneRemovesAClockwiseQuadOnScreenAndInARenderTarget) {
    // Mode 0 is the control: it shows that the quad does cover the tested pixel, so black under
    // mode 1 can only mean it was culled. The quad covers x 12-19 and y 13-20.
    for (int32_t mode : {1, 0}) {
        Clear();
        g_RenderStateManager.SetRenderState(RS_CULLMODE, mode);
        ASSERT_TRUE(GR_TPE_DrawExt(&entry, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1));
        Flush();
        EXPECT_EQ(Pixel(14, 16) == kBlack, mode == 1) << "screen, mode " << mode;
    }
    TextureObject* target = AllocateTexture(32, 32, 0, ALLOC_RENDER_TARGET, 6);
    ASSERT_NE(target, nullptr);
    // A vertical flip while drawing to a target would reverse the winding and cull the wrong side.
    // Row 16 of 32 mirrors to row 15, also inside the quad, so the sample works either way up.
    for (int32_t mode : {1, 0}) {
        ASSERT_TRUE(PushRenderTarget());
        ASSERT_TRUE(SetRenderTarget(0, target));
        GR_D3D_SetViewport(0, 0, 32, 32);
        GR_D3D_SetView(0, 0, 32, 32, 0);
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
        g_RenderStateManager.SetRenderState(RS_CULLMODE, mode);
        ASSERT_TRUE(GR_TPE_DrawExt(&entry, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1));
        // The quad must be submitted while the target is still bound; after PopRenderTarget it
        // would go elsewhere.
        Flush();
        uint8_t* px = GR_Surface_ReadPixels(target, 14, 16, 1, 1);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(px[0] == 0 && px[1] == 0 && px[2] == 0, mode == 1) << "target, mode " << mode;
        // The pixels come back in a buffer the caller owns and must release with MM_Free.
        MM_Free(px);
        ASSERT_TRUE(PopRenderTarget());
    }
    // The render state is global, and culling left on would remove the quads of later tests. The
    // target is freed only after the last pop has unbound it.
    g_RenderStateManager.SetRenderState(RS_CULLMODE, 0);
    FreeTexture(target);
}

TEST_F(Drawers, PageDrawersDrawOnlyResidentPages) {
    EXPECT_FALSE(GR_Texture_Draw(-1, 0, 0));
    EXPECT_FALSE(GR_TPE_Draw(nullptr, 0, 0));
    ASSERT_TRUE(GR_Texture_Draw(page, 4, 4));
    // The origin is scaled too: 30 - 4 x 2 = 22, so the 16 pixel image covers 22-37 on both axes.
    ASSERT_TRUE(GR_Texture_DrawExt(page, 0xFFFFFF, 4, 4, 30, 30, 2, 2, 0, 1));
    ASSERT_TRUE(GR_Texture_DrawPart(page, 0xFFFFFF, 4, 0, 4, 4, 50, 4, 1, 1, 0, 1));
    ASSERT_TRUE(GR_Texture_DrawGeneral(page, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 4, 4, 4, 50, 20, 1, 1, 0, 1));
    Flush();
    EXPECT_EQ(Pixel(4, 4), kRed);
    EXPECT_EQ(Pixel(11, 11), kBlue);
    EXPECT_EQ(Pixel(22, 22), kRed) << "scaled by 2 about the origin (4, 4)";
    EXPECT_EQ(Pixel(37, 37), kBlue);
    EXPECT_EQ(Pixel(51, 5), kGreen);
    EXPECT_EQ(Pixel(51, 21), kWhite);
    // Freed only after the flush, since the queued quads still draw from this page. The old index
    // must then be refused just like -1.
    GR_Texture_Free(page);
    EXPECT_FALSE(GR_Texture_Draw(page, 4, 4));
    page = -1;
}

}  // namespace

}  // namespace Graphics_TextureDraw_test
