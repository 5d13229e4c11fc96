// The vertices the shape back ends put into the batch: edge rules, counts, colours and depth.
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Files/Function/Function_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "GLTestContext.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/RValue_TestUtil.h"
#include "kit/RuntimeState.h"

namespace ShapesM_test {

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

class Shapes : public gltest::GLTest {
protected:
    int32_t Width() const override { return 64; }
    int32_t Height() const override { return 64; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        GR_Draw_Init();
        GR_Batch_AllocVerts(4, nullptr, GR_LAYOUT_TEXTURED, 2000);
        GR_Batch_Reset();
    }
    void TearDown() override {
        GR_Batch_Reset();
        GR_Draw_Init();
        gltest::GLTest::TearDown();
    }
    template <typename V>
    static const V* Verts() {
        return reinterpret_cast<const V*>(GR_Batch.buffer);
    }
    // Draws what the batch holds and reads the pixel back, as r, g, b, a.
    static std::vector<int> Drawn(int32_t x, int32_t y) {
        GR_Batch_Flush();
        return Pixel(x, y);
    }
    static void ClearBlack() { GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f); }
};

using Colour = std::vector<int>;
const Colour kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};
const Colour kWhite{255, 255, 255, 255}, kGrey{128, 128, 128, 255};

TEST_F(Shapes, FilledRectangleCoversItsRightAndBottomPixels) {
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_SetAlpha(0.5f);
    GR_SetDepth(7);
    GR_Draw_Rectangle(false, 0, 0, 10, 10);
    ASSERT_EQ(GR_Batch.primitive, 6);
    ASSERT_EQ(GR_Batch.count, 5);
    const V24* v = Verts<V24>();
    EXPECT_FLOAT_EQ(v[0].x, 0.0f);
    EXPECT_FLOAT_EQ(v[0].y, 0.0f);
    EXPECT_FLOAT_EQ(v[2].x, 11.01f);
    EXPECT_FLOAT_EQ(v[2].y, 11.01f);
    EXPECT_EQ(v[1].colour, 0x7F0000FFu);
    EXPECT_EQ(v[3].z, 7.0f);
    EXPECT_EQ(v[4].x, v[0].x);
    EXPECT_EQ(v[3].u, 0.0f);
    GR_Batch_Reset();
    // A right edge that is not whole after the +1 gets nothing more.
    GR_Draw_Rectangle(false, 0, 0, 9.5f, 3);
    EXPECT_FLOAT_EQ(Verts<V24>()[2].x, 10.5f);
    EXPECT_FLOAT_EQ(Verts<V24>()[2].y, 4.01f);
}

TEST_F(Shapes, OutlineRectangleRunsFromNudgeToNudgeAndAddsItsCorners) {
    const int32_t calls = GR_Batch_DrawCalls;
    GR_Draw_Rectangle(true, 0, 0, 10, 10);
    // The strip was flushed by the corner points that followed it.
    EXPECT_EQ(GR_Batch_DrawCalls, calls + 1);
    ASSERT_EQ(GR_Batch.primitive, 1);
    ASSERT_EQ(GR_Batch.count, 4);
    const V24* v = Verts<V24>();
    EXPECT_FLOAT_EQ(v[0].x, 0.01f);
    EXPECT_FLOAT_EQ(v[0].y, 0.01f);
    EXPECT_FLOAT_EQ(v[2].x, 10.01f);
    EXPECT_FLOAT_EQ(v[2].y, 10.01f);
}

TEST_F(Shapes, LinesPointsAndTriangles) {
    GR_Draw_LineWidth(5, 5, 5, 5, 4);
    GR_Draw_LineWidthColour(1, 2, 5, 5, 5, 5, 4);
    GR_Draw_Arrow(3, 3, 3, 3, 10);
    EXPECT_EQ(GR_Batch.primitive, -1);
    EXPECT_EQ(GR_Batch.count, 0);

    GR_Draw_LineWidthColour(0x11, 0x22, 0, 0, 10, 0, 4);
    ASSERT_EQ(GR_Batch.count, 4);
    const V16* w = Verts<V16>();
    EXPECT_FLOAT_EQ(w[0].y, 2.01f);
    EXPECT_FLOAT_EQ(w[2].y, -1.99f);
    EXPECT_FLOAT_EQ(w[1].x, 10.01f);
    EXPECT_EQ(w[1].colour, 0xFF000022u);
    EXPECT_EQ(w[3].colour, 0xFF000011u);
    GR_Batch_Reset();

    GR_Draw_Point(1, 2);
    GR_Draw_PointColour(0xABCDEF, 3, 4);
    ASSERT_EQ(GR_Batch.count, 2);
    EXPECT_FLOAT_EQ(Verts<V16>()[1].x, 3.01f);
    EXPECT_EQ(Verts<V16>()[1].colour, 0xFFABCDEFu);
    GR_Batch_Reset();

    GR_Draw_Triangle(true, 0, 0, 10, 0, 0, 10);
    ASSERT_EQ(GR_Batch.primitive, 3);
    ASSERT_EQ(GR_Batch.count, 4);
    EXPECT_EQ(Verts<V24>()[3].x, Verts<V24>()[0].x);
    GR_Batch_Reset();
    GR_Draw_Triangle(false, 0, 0, 10, 0, 0, 10);
    GR_Draw_Triangle(false, 0, 0, 10, 0, 0, 10);
    EXPECT_EQ(GR_Batch.primitive, 4);
    EXPECT_EQ(GR_Batch.count, 6);
}

TEST_F(Shapes, EllipsesFollowTheCirclePrecision) {
    GR_Draw_SetCirclePrecision(8);
    GR_Draw_CircleColour(0x1, 0x2, false, 10, 20, 4);
    ASSERT_EQ(GR_Batch.count, 24);
    const V16* v = Verts<V16>();
    EXPECT_EQ(v[0].x, 10.0f);
    EXPECT_EQ(v[0].colour, 0xFF000001u);
    EXPECT_FLOAT_EQ(v[1].x, 14.0f);
    EXPECT_EQ(v[1].colour, 0xFF000002u);
    EXPECT_NEAR(v[5].y, 24.0f, 1e-5f);  // point 2 of 8: a quarter turn
    GR_Batch_Reset();
    GR_Draw_Ellipse(true, 0, 0, 20, 10);
    ASSERT_EQ(GR_Batch.primitive, 3);
    ASSERT_EQ(GR_Batch.count, 9);
    EXPECT_FLOAT_EQ(Verts<V16>()[8].x, 20.0f);
    EXPECT_NEAR(Verts<V16>()[2].y, 10.0f, 1e-5f);
}

TEST_F(Shapes, RoundRectangleArcsSweepTheFourCorners) {
    GR_Draw_SetCirclePrecision(8);
    GR_Draw_SetAlpha(0.5f);
    GR_SetDepth(3);
    // Given right to left: the box is put in order, and its whole right and bottom edges nudged.
    GR_Draw_RoundRectColourExt(0x11, 0x22, false, 20, 10, 0, 0, 8, 4);
    ASSERT_EQ(GR_Batch.primitive, 6);
    ASSERT_EQ(GR_Batch.count, 8 + 6);
    const V24* v = Verts<V24>();
    EXPECT_FLOAT_EQ(v[0].x, 10.005f);
    EXPECT_FLOAT_EQ(v[0].y, 5.005f);
    EXPECT_EQ(v[0].colour, 0x7F000011u);
    // Arc radii are half the given sizes; each quarter holds both of its end angles.
    struct Point {
        int index;
        float x, y;
    } points[] = {
        {1, 20.01f, 8.01f},      // bottom-right arc, angle 0
        {3, 16.01f, 10.01f},     // bottom-right arc, a quarter turn
        {4, 4.0f, 10.01f},       // bottom-left arc starts where the bottom edge ends
        {6, 0.0f, 8.01f},        // and ends on the left edge
        {7, 0.0f, 2.0f},         // top-left
        {9, 4.0f, 0.0f},         // top-left arc ends on the top edge
        {10, 16.01f, 0.0f},      // top-right
        {12, 20.01f, 2.0f},      // the last arc point
        {13, 20.01f, 8.01f},     // back to the first
    };
    for (const Point& p : points) {
        EXPECT_NEAR(v[p.index].x, p.x, 1e-4f) << p.index;
        EXPECT_NEAR(v[p.index].y, p.y, 1e-4f) << p.index;
        EXPECT_EQ(v[p.index].colour, 0x7F000022u) << p.index;
    }
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(v[i].z, 3.0f);
        EXPECT_EQ(v[i].u, 0.0f);
        EXPECT_EQ(v[i].v, 0.0f);
    }
    GR_Batch_Reset();

    // The outline starts on the edge instead of the centre.
    GR_Draw_RoundRect(true, 0, 0, 20, 10, 8, 4);
    ASSERT_EQ(GR_Batch.primitive, 3);
    ASSERT_EQ(GR_Batch.count, 14);
    EXPECT_EQ(Verts<V24>()[0].x, Verts<V24>()[1].x);
    EXPECT_EQ(Verts<V24>()[0].y, Verts<V24>()[1].y);
    EXPECT_EQ(Verts<V24>()[0].colour, 0x7F000000u);
    GR_Batch_Reset();

    // Radii wider than the box are cut to it: the corners meet and the shape is an ellipse.
    GR_Draw_RoundRectColour(0, 0, false, 0, 0, 10, 6, 100, 100);
    EXPECT_FLOAT_EQ(Verts<V24>()[1].x, 10.0f);
    EXPECT_FLOAT_EQ(Verts<V24>()[1].y, 3.0f);
    EXPECT_NEAR(Verts<V24>()[3].y, 6.0f, 1e-5f);
    EXPECT_NEAR(Verts<V24>()[3].x, 5.0f, 1e-5f);
}

TEST_F(Shapes, RoundRectangleCutsItsCornersOnScreen) {
    ClearBlack();
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_RoundRect(false, 4, 4, 40, 40, 20, 20);
    EXPECT_EQ(Drawn(22, 22), kRed);
    EXPECT_EQ(Pixel(22, 4), kRed);
    EXPECT_EQ(Pixel(39, 22), kRed);
    EXPECT_EQ(Pixel(40, 22), kBlack) << "no +1 on the right edge";
    for (auto corner : {std::pair{4, 4}, {39, 4}, {4, 39}, {39, 39}})
        EXPECT_EQ(Pixel(corner.first, corner.second), kBlack) << corner.first << "," << corner.second;

    ClearBlack();
    GR_Draw_RoundRect(true, 4, 4, 40, 40, 20, 20);
    // The right and bottom edges sit just inside their last pixels.
    EXPECT_EQ(Drawn(40, 22), kRed);
    EXPECT_EQ(Pixel(22, 40), kRed);
    EXPECT_EQ(Pixel(22, 22), kBlack);

    // Centre and edge colours blend across the fan.
    ClearBlack();
    GR_Draw_RoundRectColourExt(0xFF0000, 0x00FF00, false, 0, 0, 63, 63, 10, 10);
    const Colour centre = Drawn(31, 31);
    EXPECT_GT(centre[2], 200);
    EXPECT_LT(centre[1], 50);
    const Colour edge = Pixel(31, 0);
    EXPECT_GT(edge[1], 200);
    EXPECT_LT(edge[2], 50);
}

TEST_F(Shapes, ButtonBevelsSwapWhenDown) {
    struct Case {
        bool up;
        Colour left, right;
    } cases[] = {{true, kWhite, kGrey}, {false, kGrey, kWhite}};
    for (const Case& c : cases) {
        ClearBlack();
        GR_Draw_SetColour(0xFF0000);
        const int32_t calls = GR_Batch_DrawCalls;
        GR_Draw_Button(c.up, 0, 0, 30, 20);
        // The two bevel triangles are one batch, flushed by the face's fan.
        EXPECT_EQ(GR_Batch_DrawCalls, calls + 1);
        ASSERT_EQ(GR_Batch.primitive, 6);
        EXPECT_FLOAT_EQ(Verts<V24>()[0].x, 2.0f);
        EXPECT_FLOAT_EQ(Verts<V24>()[2].x, 29.01f);
        EXPECT_EQ(Drawn(15, 10), kBlue) << c.up;
        EXPECT_EQ(Pixel(0, 10), c.left) << c.up;
        EXPECT_EQ(Pixel(15, 0), c.left) << c.up;
        EXPECT_EQ(Pixel(29, 10), c.right) << c.up;
        EXPECT_EQ(Pixel(15, 19), c.right) << c.up;
        EXPECT_EQ(Pixel(30, 10), kBlack) << c.up;
    }
    // The bevels take the draw alpha: half-white blended over black.
    ClearBlack();
    GR_Draw_SetAlpha(0.5f);
    GR_Draw_Button(true, 0, 0, 30, 20);
    const Colour half = Drawn(0, 10);
    EXPECT_NEAR(half[0], 127, 1);
    EXPECT_NEAR(half[1], 127, 1);
}

TEST_F(Shapes, HealthBarGrowsFromItsAnchorInTheMergedColour) {
    constexpr uint32_t kBack = 0xFF0000, kMin = 0x0000FF, kMax = 0x00FF00;
    const uint32_t mid = uint32_t(Colour_Merge(kMin, kMax, 0.5f));
    // The bar of amount 50 is the mid colour; the box is 0..40 by 0..20.
    const Colour midColour{int(mid & 0xFF), int((mid >> 8) & 0xFF), int((mid >> 16) & 0xFF), 255};
    struct Case {
        int32_t direction;
        std::pair<int, int> inBar, inBack;
    } cases[] = {
        {0, {5, 10}, {30, 10}},
        {1, {30, 10}, {5, 10}},
        {2, {20, 5}, {20, 15}},
        {3, {20, 15}, {20, 5}},
        {7, {5, 10}, {30, 10}},  // any other direction grows from the left
    };
    for (const Case& c : cases) {
        ClearBlack();
        GR_Draw_Healthbar(kBack, kMin, mid, kMax, c.direction, true, false, 0, 0, 40, 20, 50);
        EXPECT_EQ(Drawn(c.inBar.first, c.inBar.second), midColour) << c.direction;
        EXPECT_EQ(Pixel(c.inBack.first, c.inBack.second), kBlue) << c.direction;
    }

    // Colours along the bar, and the clamp of the amount.
    struct Shade {
        float amount;
        uint32_t colour;
        float right;  // right edge of the bar growing from the left
    } shades[] = {
        {25, uint32_t(Colour_Merge(kMin, mid, 0.5f)), 11.01f},
        {50, mid, 21.01f},
        {75, uint32_t(Colour_Merge(mid, kMax, 0.5f)), 31.01f},
        {100, kMax, 41.01f},
        {250, kMax, 41.01f},
    };
    for (const Shade& s : shades) {
        GR_Batch_Reset();
        GR_Draw_Healthbar(kBack, kMin, mid, kMax, 0, false, false, 0, 0, 40, 20, s.amount);
        ASSERT_EQ(GR_Batch.count, 5) << s.amount;
        EXPECT_EQ(Verts<V24>()[0].colour, 0xFF000000u | s.colour) << s.amount;
        EXPECT_FLOAT_EQ(Verts<V24>()[2].x, s.right) << s.amount;
    }

    // Nothing at all, not even a border, for an empty bar without its back.
    for (float empty : {0.0f, -5.0f, std::nanf("")}) {
        GR_Batch_Reset();
        const int32_t calls = GR_Batch_DrawCalls;
        GR_Draw_Healthbar(kBack, kMin, mid, kMax, 0, false, true, 0, 0, 40, 20, empty);
        EXPECT_EQ(GR_Batch.primitive, -1) << empty;
        EXPECT_EQ(GR_Batch_DrawCalls, calls) << empty;
    }
    // An empty bar with its back: the back and its border.
    ClearBlack();
    GR_Draw_Healthbar(kBack, kMin, mid, kMax, 0, true, true, 0, 0, 40, 20, 0);
    EXPECT_EQ(Drawn(20, 10), kBlue);
    EXPECT_EQ(Pixel(0, 10), kBlack);

    // The border goes over the bar.
    ClearBlack();
    GR_Draw_Healthbar(kBack, kMin, mid, kMax, 0, true, true, 0, 0, 40, 20, 50);
    EXPECT_EQ(Drawn(5, 10), midColour);
    EXPECT_EQ(Pixel(0, 10), kBlack);
    EXPECT_EQ(Pixel(20, 0), kBlack);
}

class UserPrimitives : public Shapes {
protected:
    void TearDown() override {
        GR_Prim_End();
        kit::ResetErrorState();
        Shapes::TearDown();
    }
    // A primitive of a kind with n vertices along a line.
    static void Build(int32_t kind, int32_t n) {
        GR_Prim_Begin(kind, GR_Prim_NoTexture);
        for (int32_t i = 0; i < n; ++i) GR_Prim_Vertex(float(i), float(i % 7));
        GR_Prim_End();
    }
};

TEST_F(UserPrimitives, EndDrawsTheWholePrimitivesOfEachKind) {
    struct Case {
        int32_t kind, given, drawn;
    } cases[] = {
        {1, 1, 1},       {1, 3, 3},       {2, 1, 0},    {2, 5, 4},   {3, 1, 0},   {3, 2, 2},
        {4, 2, 0},       {4, 3, 3},       {4, 7, 6},    {5, 2, 0},   {5, 3, 3},   {6, 2, 0},
        {6, 4, 4},       {0, 6, 0},       {7, 6, 0},    {-1, 6, 0},
        {1, 1005, 1001}, {4, 1005, 999},  {5, 1200, 1001},
    };
    for (const Case& c : cases) {
        GR_Batch_Reset();
        Build(c.kind, c.given);
        EXPECT_FALSE(GR_Prim_IsOpen());
        if (c.drawn == 0) {
            EXPECT_EQ(GR_Batch.primitive, -1) << c.kind << " with " << c.given;
            continue;
        }
        EXPECT_EQ(GR_Batch.primitive, c.kind) << c.kind << " with " << c.given;
        EXPECT_EQ(GR_Batch.format, GR_LAYOUT_TEXTURED);
        EXPECT_EQ(GR_Batch.texture, nullptr);
        ASSERT_EQ(GR_Batch.count, c.drawn) << c.kind << " with " << c.given;
        EXPECT_EQ(Verts<V24>()[c.drawn - 1].x, float(c.drawn - 1));
    }
}

TEST_F(UserPrimitives, APartLastTriangleCannotShiftTheNextPrimitive) {
    // Five vertices make one triangle; the two left over would turn the next list's triangles.
    Build(4, 5);
    GR_Prim_Begin(4, GR_Prim_NoTexture);
    GR_Prim_Vertex(100, 0);
    GR_Prim_Vertex(101, 0);
    GR_Prim_Vertex(102, 0);
    GR_Prim_End();
    ASSERT_EQ(GR_Batch.count, 6) << "both share one batch";
    EXPECT_EQ(Verts<V24>()[3].x, 100.0f);
    EXPECT_EQ(Verts<V24>()[5].x, 102.0f);
    // Strips join the batch with their fillers like any strip.
    GR_Batch_Reset();
    Build(5, 4);
    Build(5, 4);
    EXPECT_EQ(GR_Batch.count, 10);
}

TEST_F(UserPrimitives, VerticesTakeDepthColourAlphaAndCoordinates) {
    GR_Draw_SetColour(0x123456);
    GR_Draw_SetAlpha(0.5f);
    GR_SetDepth(-9);
    GR_Prim_Begin(1, GR_Prim_NoTexture);
    GR_Prim_Vertex(1, 2);
    GR_Prim_VertexColour(3, 4, 0xAB00FF00u, 1.0f);  // the given colour's top byte is not alpha
    GR_Prim_VertexColour(5, 6, 0x0000FF, 2.0f);
    GR_Prim_VertexColour(5, 6, 0x0000FF, -1.0f);
    GR_Prim_VertexColour(5, 6, 0x0000FF, std::nanf(""));
    GR_Prim_VertexColour(5, 6, 0x0000FF, 0.5f);
    GR_Prim_VertexTexture(7, 8, 0.25f, 0.75f);
    GR_Prim_VertexTextureColour(9, 10, 0.5f, 1.0f, 0xFFFFFF, 0.1f);
    EXPECT_EQ(GR_Prim_VertexCount(), 8);
    GR_Prim_End();
    ASSERT_EQ(GR_Batch.count, 8);
    const V24* v = Verts<V24>();
    struct Expected {
        float x, y;
        uint32_t colour;
        float u, v;
    } expected[] = {
        {1, 2, 0x7F123456u, 0, 0},     {3, 4, 0xFF00FF00u, 0, 0},       {5, 6, 0xFF0000FFu, 0, 0},
        {5, 6, 0x000000FFu, 0, 0},     {5, 6, 0x000000FFu, 0, 0},       {5, 6, 0x7F0000FFu, 0, 0},
        {7, 8, 0x7F123456u, 0.25f, 0.75f}, {9, 10, 0x19FFFFFFu, 0.5f, 1.0f},
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(v[i].x, expected[i].x) << i;
        EXPECT_EQ(v[i].y, expected[i].y) << i;
        EXPECT_EQ(v[i].z, -9.0f) << i;
        EXPECT_EQ(v[i].colour, expected[i].colour) << i;
        EXPECT_EQ(v[i].u, expected[i].u) << i;
        EXPECT_EQ(v[i].v, expected[i].v) << i;
    }
}

TEST_F(UserPrimitives, MisuseIsHarmless) {
    // Vertices and an end with nothing begun.
    GR_Prim_Vertex(1, 1);
    GR_Prim_VertexColour(1, 1, 0, 1);
    EXPECT_EQ(GR_Prim_VertexCount(), 0);
    GR_Prim_End();
    EXPECT_EQ(GR_Batch.primitive, -1);

    // A second begin starts over with its own kind.
    GR_Prim_Begin(4, GR_Prim_NoTexture);
    for (int i = 0; i < 4; ++i) GR_Prim_Vertex(50, 50);
    GR_Prim_Begin(1, GR_Prim_NoTexture);
    EXPECT_EQ(GR_Prim_VertexCount(), 0);
    GR_Prim_Vertex(2, 3);
    GR_Prim_End();
    ASSERT_EQ(GR_Batch.primitive, 1);
    ASSERT_EQ(GR_Batch.count, 1);
    EXPECT_EQ(Verts<V24>()[0].x, 2.0f);
    // The primitive ends with its end: a second end and later vertices add nothing.
    GR_Prim_End();
    GR_Prim_Vertex(4, 4);
    GR_Prim_End();
    EXPECT_EQ(GR_Batch.count, 1);
}

TEST_F(UserPrimitives, ATextureIsRefusedAndLeavesNothingOpen) {
    // Past the page table, below -1, and numbers that are no entry the page code knows.
    for (int64_t texture : {int64_t(GR_Texture_Count()), int64_t(GR_Texture_Count()) + 3, int64_t(-2), int64_t(16385),
                            int64_t(1) << 40}) {
        GR_Prim_Begin(1, GR_Prim_NoTexture);
        GR_Prim_Vertex(1, 1);
        EXPECT_RAISES(GR_Prim_Begin(4, texture), "Illegal texture supplied.");
        EXPECT_FALSE(GR_Prim_IsOpen()) << texture;
        GR_Prim_Vertex(0, 0);
        GR_Prim_Vertex(9, 0);
        GR_Prim_Vertex(0, 9);
        GR_Prim_End();
        EXPECT_EQ(GR_Batch.primitive, -1) << texture;
    }
    // Silenced, the refusal only flags the error.
    {
        ErrorSilentScope silent;
        GR_Prim_Begin(4, 1);
        EXPECT_TRUE(Error_GetFlag());
        EXPECT_FALSE(GR_Prim_IsOpen());
    }
}

TEST_F(UserPrimitives, KindsDrawOnScreen) {
    ClearBlack();
    GR_Draw_SetColour(0x0000FF);
    // A strip square in the draw colour over the left half...
    GR_Prim_Begin(5, GR_Prim_NoTexture);
    GR_Prim_Vertex(0, 0);
    GR_Prim_Vertex(32, 0);
    GR_Prim_Vertex(0, 64);
    GR_Prim_Vertex(32, 64);
    GR_Prim_End();
    // ...a fan square in given colours over the right half...
    GR_Prim_Begin(6, GR_Prim_NoTexture);
    GR_Prim_VertexColour(32, 0, 0x00FF00, 1);
    GR_Prim_VertexColour(64, 0, 0x00FF00, 1);
    GR_Prim_VertexColour(64, 32, 0x00FF00, 1);
    GR_Prim_VertexColour(32, 32, 0x00FF00, 1);
    GR_Prim_End();
    // ...and a line across the bottom, its left end over the strip.
    GR_Prim_Begin(2, GR_Prim_NoTexture);
    GR_Prim_VertexColour(10.01f, 50.01f, 0xFFFFFF, 1);
    GR_Prim_VertexColour(60.01f, 50.01f, 0xFFFFFF, 1);
    GR_Prim_End();
    EXPECT_EQ(Drawn(5, 5), kRed);
    EXPECT_EQ(Pixel(40, 5), kGreen);
    EXPECT_EQ(Pixel(40, 40), kBlack);
    EXPECT_EQ(Pixel(5, 50), kRed);
    EXPECT_EQ(Pixel(20, 50), kWhite);
    EXPECT_EQ(Pixel(50, 50), kWhite);
}

}  // namespace

}  // namespace ShapesM_test
