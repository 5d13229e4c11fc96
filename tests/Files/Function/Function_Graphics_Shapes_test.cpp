// Paths drawn as strips on a real display, and the colour helpers of the shape drawers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ColourM.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace Function_Graphics_Shapes_test {

namespace {

TEST(ShapeColours, AlphaBytesColoursWithAlphaAndMerges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Alpha {
        float alpha;
        uint8_t byte;
    } alphas[] = {{-1.0f, 0}, {nan, 0}, {0.0f, 0}, {0.5f, 127}, {1.0f, 255}, {7.0f, 255},
                  {std::numeric_limits<float>::infinity(), 255}};
    for (const Alpha& a : alphas) EXPECT_EQ(GR_Colour_AlphaToByte(a.alpha), a.byte) << a.alpha;

    EXPECT_EQ(GR_Colour_WithAlpha(0xAB123456u, 0x7F), 0x7F123456u);
    struct Merge {
        uint32_t a, b;
        float t;
        uint32_t out;
    } merges[] = {
        {0xFF123456u, 0xFF123456u, 0.3f, 0x123456u},  // the same colour at any amount, without alpha
        {0x0000FFu, 0xFF0000u, 0.5f, 0x800080u},      // 127.5 rounds to the even 128
        {0x000000u, 0xFFFFFFu, 0.25f, 0x404040u},     // 63.75
        {0x102030u, 0x405060u, 0.0f, 0x102030u},
        {0x102030u, 0x405060u, 1.0f, 0x405060u},
    };
    for (const Merge& m : merges) EXPECT_EQ(GR_Colour_Merge(m.a, m.b, m.t), m.out) << std::hex << m.a << " " << m.b;
}

class PathDrawing : public gltest::GLTest {
protected:
    int32_t Width() const override { return 64; }
    int32_t Height() const override { return 64; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        GR_Draw_Init();
        GR_Batch_Reset();
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
        GR_Draw_SetColour(0x0000FF);
    }
    void TearDown() override {
        GR_Batch_Reset();
        GR_Draw_Init();
        Path_FreeAll();
        gltest::GLTest::TearDown();
    }
    static CPathData* NewPath(std::initializer_list<std::pair<float, float>> points, bool closed) {
        CPathData* path = Path_Get(Path_Add());
        for (const auto& [x, y] : points) path->AddPoint(x, y, 100);
        path->SetClosed(closed);
        return path;
    }
    static bool Lit(int32_t x, int32_t y) {
        GR_Batch_Flush();
        return Pixel(x, y) == std::vector<int>{255, 0, 0, 255};
    }
};

TEST_F(PathDrawing, AnOpenPathDrawsFromItsStartToItsEnd) {
    const CPathData* path = NewPath({{10, 10}, {50, 10}, {50, 40}}, false);
    Path_Draw(path, true, 0, 0);
    EXPECT_EQ(GR_Batch.primitive, 3);
    // 70 long: round(70 / 4) = 18 vertices (ties to even) at fractions k / 18, so the strip stops one
    // step short of the end.
    EXPECT_EQ(GR_Batch.count, 18);
    // The corner itself falls between two points, so the strip cuts it.
    for (const auto& [x, y] : {std::pair{10, 10}, {30, 10}, {48, 10}, {50, 25}, {50, 35}})
        EXPECT_TRUE(Lit(x, y)) << x << ", " << y;
    EXPECT_FALSE(Lit(30, 25));
    EXPECT_FALSE(Lit(50, 39));
}

TEST_F(PathDrawing, ARelativePathStartsAtThePositionGiven) {
    const CPathData* path = NewPath({{100, 100}, {120, 100}}, false);
    Path_Draw(path, false, 5, 30);
    for (int32_t x : {5, 15, 20}) EXPECT_TRUE(Lit(x, 30)) << x;
    EXPECT_FALSE(Lit(5, 29));
}

TEST_F(PathDrawing, AClosedPathDrawsItsClosingSide) {
    const CPathData* path = NewPath({{10, 10}, {40, 10}, {10, 40}}, true);
    Path_Draw(path, true, 0, 0);
    // The side from the last point back to the first, and the first side.
    EXPECT_TRUE(Lit(10, 25));
    EXPECT_TRUE(Lit(25, 10));
    EXPECT_FALSE(Lit(18, 18));
}

TEST_F(PathDrawing, ShortEmptyAndEndlessPathsDrawNothingOrABoundedStrip) {
    Path_Draw(nullptr, true, 0, 0);
    Path_Draw(NewPath({}, false), true, 0, 0);
    Path_Draw(NewPath({{5, 5}}, false), true, 0, 0);
    Path_Draw(NewPath({{5, 5}, {6, 5}}, false), true, 0, 0);  // shorter than 2
    const float inf = std::numeric_limits<float>::infinity();
    Path_Draw(NewPath({{0, 0}, {inf, 0}}, false), true, 0, 0);
    EXPECT_EQ(GR_Batch.count, 0);
    const int32_t draws = GR_Batch_DrawCalls;
    // A path across a billion pixels draws a strip of bounded length, in pieces the batch can hold.
    Path_Draw(NewPath({{0, 30}, {1e9f, 30}}, false), true, 0, 0);
    GR_Batch_Flush();
    EXPECT_GT(GR_Batch_DrawCalls, draws);
    EXPECT_LT(GR_Batch_DrawCalls, draws + 100);
    EXPECT_TRUE(Lit(20, 30));
}

}  // namespace

}  // namespace Function_Graphics_Shapes_test
