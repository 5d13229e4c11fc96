// The batch's bookkeeping (merging, flush triggers, strip joins, growth), depth, colour, corner
// colours and circle precision.
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GLTestContext.h"

namespace BatchM_test {

namespace {

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

class Batch : public gltest::GLTest {
protected:
    int32_t Width() const override { return 64; }
    int32_t Height() const override { return 64; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        // A batch merges only while it has room: give the buffer the size a running game's has.
        GR_Batch_AllocVerts(4, nullptr, GR_LAYOUT_TEXTURED, 1000);
        GR_Batch_Reset();
    }
    void TearDown() override {
        GR_Batch_Reset();
        gltest::GLTest::TearDown();
    }
    // A strip of n vertices whose x is first, first + 1, ...
    static void Strip(int32_t n, float first, int32_t type = 5) {
        auto* v = static_cast<V24*>(GR_Batch_AllocVerts(type, nullptr, GR_LAYOUT_TEXTURED, n));
        for (int32_t i = 0; i < n; ++i) v[i] = V24{first + float(i), 0, 0, 0xFFFFFFFFu, 0, 0};
    }
    static float X(int32_t i) { return reinterpret_cast<const V24*>(GR_Batch.buffer)[i].x; }
};

TEST_F(Batch, StripsJoinWithDegenerateFillers) {
    const int32_t calls = GR_Batch_DrawCalls;
    Strip(4, 0);
    Strip(4, 10);
    ASSERT_EQ(GR_Batch.count, 10);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCalls, calls + 1);
    // Fillers repeat the last vertex of the first strip and the first of the second.
    const float expected[10] = {0, 1, 2, 3, 3, 10, 10, 11, 12, 13};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(X(i), expected[i]) << i;

    struct Case {
        int32_t first, second, total;
    } cases[] = {{4, 4, 10}, {3, 4, 10}, {5, 4, 12}};
    for (const Case& c : cases) {
        Strip(c.first, 0);
        Strip(c.second, 100);
        EXPECT_EQ(GR_Batch.count, c.total) << c.first << " then " << c.second;
        GR_Batch_Flush();
        // Winding of the joined strip is kept: its first vertex lands on an even index.
        EXPECT_EQ((c.total - c.second) % 2, 0);
        EXPECT_EQ(X(c.total - c.second), 100.0f);
        EXPECT_EQ(X(c.total - c.second - 1), 100.0f);
        EXPECT_EQ(X(c.first), float(c.first - 1));
    }

    Strip(4, 0);
    Strip(4, 10);
    Strip(4, 20);  // 10 vertices held: even, so two fillers
    EXPECT_EQ(GR_Batch.count, 16);
    GR_Batch_Flush();
    EXPECT_EQ(X(10), 13.0f);
    EXPECT_EQ(X(11), 20.0f);
    EXPECT_EQ(X(5), 10.0f);  // the earlier join was filled before the next one
}

TEST_F(Batch, LineStripsAndFansNeverMerge) {
    for (int32_t type : {3, 6}) {
        const int32_t calls = GR_Batch_DrawCalls;
        Strip(4, 0, type);
        Strip(4, 0, type);
        GR_Batch_Flush();
        EXPECT_EQ(GR_Batch_DrawCalls, calls + 2) << type;
    }
    const int32_t calls = GR_Batch_DrawCalls;
    Strip(3, 0, 4);
    Strip(3, 0, 4);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCalls, calls + 1);
}

TEST_F(Batch, ARenderStateChangeSplitsOnlyWhenItStaysChanged) {
    GR_Batch_Flush();
    const int32_t blend = g_RenderStateManager.GetRenderState(RS_ALPHABLENDENABLE);
    int32_t calls = GR_Batch_DrawCalls;
    Strip(6, 0, 4);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, !blend);
    Strip(6, 0, 4);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCalls, calls + 2);

    calls = GR_Batch_DrawCalls;
    Strip(6, 0, 4);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, blend);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, !blend);
    Strip(6, 0, 4);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCalls, calls + 1);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, blend);
    GR_Batch_Flush();
}

TEST_F(Batch, GrowingPastTheLargestAllocationKeepsEveryVertex) {
    GR_Batch_FreeBuffer();
    const int32_t calls = GR_Batch_DrawCalls;
    float next = 0;
    int32_t flushes = 0;
    // 30 triangle lists of 999 vertices: more than 16384 in all, so the batch grows and flushes.
    for (int32_t k = 0; k < 30; ++k) {
        auto* v = static_cast<V24*>(GR_Batch_AllocVerts(4, nullptr, GR_LAYOUT_TEXTURED, 999));
        if (GR_Batch.count == 999 && k > 0) ++flushes;
        for (int32_t i = 0; i < 999; ++i) v[i] = V24{next++, 0, 0, 0, 0, 0};
        // Everything written since the last flush is still in place after each growth.
        for (int32_t i = 0; i < GR_Batch.count; ++i)
            ASSERT_EQ(X(i), next - float(GR_Batch.count) + float(i)) << "vertex " << i << " of allocation " << k;
    }
    EXPECT_GE(GR_Batch.byteCapacity, 16384 * 24);
    EXPECT_EQ(GR_Batch.byteCapacity & (GR_Batch.byteCapacity - 1), 0);
    GR_Batch_Flush();
    EXPECT_EQ(GR_Batch_DrawCalls - calls, flushes + 1);
}

// From an empty buffer, quads written one by one grow the buffer in a few doublings: the batch
// does not stay at the size where it first filled up, drawing every few vertices.
TEST_F(Batch, AGrowingBatchDrawsManyQuadsInFewCalls) {
    for (int32_t type : {5, 4}) {
        GR_Batch_FreeBuffer();
        const int32_t calls = GR_Batch_DrawCalls;
        for (int32_t q = 0; q < 2000; ++q) Strip(type == 5 ? 4 : 6, float(q), type);
        GR_Batch_Flush();
        EXPECT_LE(GR_Batch_DrawCalls - calls, 12) << type;
    }
}

TEST_F(Batch, UnknownCustomFormatWarnsAndUsesStrideOne) {
    gltest::ConsoleLines console;
    GR_Batch_AllocVerts(4, nullptr, 0x1000000 | 77, 3);
    EXPECT_TRUE(console.Has("Invalid vertex format: 0x100004d")) << console.All();
    EXPECT_EQ(GR_Batch.stride, 1);
    GR_Batch_Reset();
}

TEST(DrawState, DepthColourAlphaAndPrecision) {
    GR_Draw_Init();
    EXPECT_EQ(GR_SetDepth(20000), 16000.0f);
    EXPECT_EQ(GR_SetDepth(-20000), -16000.0f);
    EXPECT_EQ(GR_SetDepth(12.5f), 12.5f);
    EXPECT_EQ(GR_DrawDepth, 12.5f);

    EXPECT_EQ(GR_Draw_GetColour(), 0xFF000000u);
    GR_Draw_SetColour(0x12345678u);
    EXPECT_EQ(GR_Draw_GetColour(), 0xFF345678u);
    GR_Draw_SetAlpha(0.5f);
    EXPECT_EQ(GR_Draw_GetColour(), 0x7F345678u);
    GR_Draw_SetAlpha(7.0f);
    EXPECT_EQ(GR_Draw_GetColour() >> 24, 0xFFu);
    GR_Draw_SetAlpha(-1.0f);
    EXPECT_EQ(GR_Draw_GetAlpha(), 0.0f);
    EXPECT_EQ(GR_MakeColour(0x1FF, 2, 3), 0x0302FFu);

    struct {
        int32_t asked, got;
    } precisions[] = {{2, 4}, {5, 4}, {30, 28}, {100, 64}, {24, 24}};
    for (auto p : precisions) {
        GR_Draw_SetCirclePrecision(p.asked);
        EXPECT_EQ(GR_Draw_GetCirclePrecision(), p.got) << p.asked;
        EXPECT_FLOAT_EQ(GR_CircleCos[p.got], 1.0f);
        EXPECT_NEAR(GR_CircleSin[p.got / 4], 1.0f, 1e-6f);
    }
    GR_Draw_Init();
}

TEST(DrawState, CornerColours) {
    GR_CornerIdsEnabled = true;
    const uint32_t* c = GR_GetQuadColours(0xFFFFFF, 1.0f);
    EXPECT_EQ(c[0], 0xFFFEFFFEu);
    EXPECT_EQ(c[1], 0xFFFEFFFFu);
    EXPECT_EQ(c[2], 0xFFFFFFFEu);
    EXPECT_EQ(c[3], 0xFFFFFFFFu);
    c = GR_GetQuadColours(0xFFFFFF, 0.5f);
    EXPECT_EQ(c[0], 0x7FFEFFFEu);
    c = GR_GetQuadColours(0x123457, 1.0f);
    EXPECT_EQ(c[0], 0xFF123456u);
    EXPECT_EQ(c[3], 0xFF133457u);
    GR_CornerIdsEnabled = false;
    c = GR_GetQuadColours(0xFFFFFF, 0.5f);
    EXPECT_EQ(c[2], 0x7FFFFFFFu);
    c = GR_GetQuadColours(0xFFFFFF, 1.0f);
    EXPECT_EQ(c[2], 0xFFFFFFFFu);
    c = GR_GetQuadColours(0x123456, 2.0f);
    EXPECT_EQ(c[1], 0xFF123456u);
}

}  // namespace

// A strip of no vertices joins nothing: with an odd count three vertices short of the capacity,
// reserving its fillers made the join read the vertex past the end of the buffer.
TEST_F(Batch, AnEmptyStripReservesNoFillers) {
    GR_Batch_FreeBuffer();
    Strip(7, 0);  // 168 bytes: a 256-byte buffer of 10 vertices
    ASSERT_EQ(GR_Batch.vertexCapacity, 10);
    GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_TEXTURED, 0);
    EXPECT_EQ(GR_Batch.count, 7);
    EXPECT_EQ(GR_Batch.joinIndex, 0);
    GR_Batch_Flush();
    EXPECT_EQ(X(6), 6.0f);
}

// A request past what a batch can hold ends the program with a line saying so, instead of
// wrapping the size into a small buffer that is then written past.
TEST(BatchDeathTest, AHugeRequestEndsTheProgramInsteadOfWrapping) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            GR_Batch_FreeBuffer();
            GR_Batch_AllocVerts(4, nullptr, GR_LAYOUT_TEXTURED, INT32_MAX);
        },
        "more than a batch can hold");
}

}  // namespace BatchM_test
