// The vertices the shape back ends put into the batch: edge rules, counts, colours and depth.
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "GLTestContext.h"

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
};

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

}  // namespace
