// The vertex_format_* members through the built-in function table: what the elements they add hold.
#include "FunctionTestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"

namespace Function_VertexFormat_test {

namespace {

// Builds vertex formats through the built-ins, from begin through the adds to end, then looks the
// format up by the returned id and checks the elements, offsets, bits and stride behind it. The
// order matters: an add or an end with no format begun is misuse, and so is a second begin. One
// test covers a correct sequence, the other the misuse with errors silenced.
Val R(double d) { return Val::Real(d); }

class VertexFormatBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        Function_Free();
        Function_VertexFormat_Init();
    }
    void TearDown() override {
        // The silenced test expects VertexFormat_Count() to be 0 after its first refused calls, so
        // no format may outlive the test that made it.
        VertexFormat_FreeAll();
        BuiltinTest::TearDown();
    }
};

TEST_F(VertexFormatBuiltins, CustomUsagesFiveAndSixBecomeTextureCoordinates) {
    EXPECT_EQ(Call("vertex_format_begin").Real(), -1.0);
    struct Case {
        // Usages 5 and 6 are given but 4 is stored; the other usages are kept as they are.
        int32_t type, usage, stored, size;
    } cases[] = {{3, 1, 1, 12}, {5, 5, 4, 4}, {2, 6, 4, 8}, {6, 14, 14, 4}, {4, 7, 7, 16}, {1, 4, 4, 4}};
    for (const Case& c : cases) Call("vertex_format_add_custom", {R(c.type), R(c.usage)});
    Call("vertex_format_add_normal");
    Call("vertex_format_add_color");
    const Val id = Call("vertex_format_end");
    const VertexFormat* f = VertexFormat_Find(int32_t(id.Real()));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->count, 8);
    int32_t offset = 0;
    // Elements are packed without gaps. The sizes 12, 4, 8, 4, 16 and 4 give offsets 0, 12, 16,
    // 24, 28 and 44, and 48 bytes in all; the normal adds 12 and the colour 4, for a stride of 64.
    for (int32_t e = 0; e < 6; ++e) {
        EXPECT_EQ(f->elements[e].usage, cases[e].stored) << e;
        EXPECT_EQ(f->elements[e].offset, offset) << e;
        EXPECT_EQ(f->elements[e].bit, 1 << e) << e;
        offset += cases[e].size;
    }
    EXPECT_EQ(f->elements[6].usage, 3);
    EXPECT_EQ(f->elements[7].usage, 2);
    EXPECT_EQ(f->elements[7].type, 5);
    EXPECT_EQ(f->stride, offset + 12 + 4);
    // Texture coordinates by usage index: the usage-5, usage-6 and the plain one are 0, 1 and 2.
    EXPECT_EQ(f->glInfo[1].usageIndex, 0);
    EXPECT_EQ(f->glInfo[2].usageIndex, 1);
    EXPECT_EQ(f->glInfo[5].usageIndex, 2);
    Call("vertex_format_delete", {id});
    EXPECT_EQ(VertexFormat_Find(int32_t(id.Real())), nullptr);
}

// With errors silenced a report returns to the built-in: the misuse must still change nothing.
TEST_F(VertexFormatBuiltins, SilencedMisuseAddsNothingAndLosesNoFormat) {
    // Remembered so that the test clears the error flag only if it raised it itself.
    const bool hadFlag = Error_GetFlag();
    {
        ErrorSilentScope silent;
        for (const char* add : {"vertex_format_add_position", "vertex_format_add_normal", "vertex_format_add_colour"})
            Call(add);
        Call("vertex_format_add_custom", {R(2), R(4)});
        Call("vertex_format_end");
        EXPECT_EQ(VertexFormat_Count(), 0);

        Call("vertex_format_begin");
        Call("vertex_format_add_position");
        Call("vertex_format_begin");  // refused: the format begun first is still the one built
        // The position and the first 31 of these fill the format to 32 elements; the later adds
        // change nothing, so the stride is 8 + 31 * 4 = 132.
        for (int i = 0; i < 40; ++i) Call("vertex_format_add_custom", {R(1), R(7)});
        Call("vertex_format_add_custom", {R(9), R(1)});
        Call("vertex_format_add_custom", {R(1), R(15)});
        const Val id = Call("vertex_format_end");
        const VertexFormat* f = VertexFormat_Find(int32_t(id.Real()));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->count, 32);
        EXPECT_EQ(f->elements[0].type, 2);
        EXPECT_EQ(f->stride, 8 + 31 * 4);
        EXPECT_TRUE(Error_GetFlag());
    }
    if (!hadFlag) Error_ClearFlag();
}

}  // namespace

}  // namespace Function_VertexFormat_test
