// Vertex formats: the table (ids, buckets, cache, deletion, freeing), element layout and GL
// descriptions, batches drawn in custom formats through the default programs, and frozen buffers
// drawn from GL buffer objects.
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Code/Code_Guard.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBufferObjectM.h"
#include "GLTestContext.h"

namespace VertexFormatM_test {

namespace {

using Colour = std::vector<int>;
const Colour kBlack{0, 0, 0, 255};

struct Element {
    int32_t type, usage;
};

// Gives the elements the bits 1, 2, 4 and so on in list order, so n elements fill a mask of 2^n -
// 1. Types 1 to 4 are that many floats; 5 and 6 are four bytes, of which only 5 is normalised. In
// usage, 1 is position, 2 colour and 4 texcoord.
int32_t MakeFormat(std::initializer_list<Element> elements) {
    VertexFormat* f = VertexFormat_Create();
    int32_t bit = 1;
    for (const Element& e : elements) {
        VertexFormat_AddElement(f, e.type, e.usage, bit);
        bit <<= 1;
    }
    return VertexFormat_Register(f);
}

// Table and layout tests run without a GL device. Emptying the table after each test lets counts
// start from zero, but ids do not start again, so the tests compare with the first id they got.
class VertexFormats : public ::testing::Test {
protected:
    void TearDown() override { VertexFormat_FreeAll(); }
};

TEST_F(VertexFormats, AFormatDeletedUnderTheBuiltInThatFoundItStaysReadableUntilItReturns) {
    const int32_t id = MakeFormat({{2, 1}, {5, 2}});
    {
        // Guard_Hold is not called here, yet the delete below has to wait: the hold comes from the
        // table's own functions.
        BuiltinGuard builtin;
        const VertexFormat* f = VertexFormat_Find(id);
        ASSERT_NE(f, nullptr);
        // Script run by the built-in deletes the format: the table forgets it at once.
        VertexFormat_Delete(VertexFormat_Find(id));
        EXPECT_EQ(VertexFormat_Find(id), nullptr);
        EXPECT_EQ(Guard_Pending(), 1);
        // Reads through the pointer found before the delete: two floats and a four-byte colour
        // make 8 + 4 = 12.
        EXPECT_EQ(f->stride, 12);
        EXPECT_EQ(f->glInfo[1].components, 4);
    }
    EXPECT_EQ(Guard_Pending(), 0);
}

TEST_F(VertexFormats, ElementsLayOutWithOffsetsGLTypesAndUsageIndices) {
    const int32_t id = MakeFormat({{3, 1}, {5, 2}, {2, 4}, {6, 2}, {4, 9}, {1, 4}});
    const VertexFormat* f = VertexFormat_Find(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stride, 12 + 4 + 8 + 4 + 16 + 4);
    // Six elements set six bits, 1 + 2 + 4 + 8 + 16 + 32 = 63. The usage mask has only four,
    // because usages 2 and 4 each occur twice.
    EXPECT_EQ(f->bitMask, 63);
    EXPECT_EQ(f->usageMask, (1 << 1) | (1 << 2) | (1 << 4) | (1 << 9));
    // Each offset is the sum of the sizes before it: 12, 12 + 4 = 16, 16 + 8 = 24, 24 + 4 = 28, 28
    // + 16 = 44.
    const int32_t offsets[6] = {0, 12, 16, 24, 28, 44};
    const uint32_t types[6] = {GL_FLOAT, GL_UNSIGNED_BYTE, GL_FLOAT, GL_UNSIGNED_BYTE, GL_FLOAT, GL_FLOAT};
    const int32_t components[6] = {3, 4, 2, 4, 4, 1};
    const uint8_t normalised[6] = {0, 1, 0, 0, 0, 0};
    // Counts the earlier elements of the same usage: the second colour and the second texcoord get
    // 1, the rest 0.
    const int32_t usageIndex[6] = {0, 0, 0, 1, 0, 1};
    for (int32_t e = 0; e < 6; ++e) {
        EXPECT_EQ(f->elements[e].offset, offsets[e]) << e;
        EXPECT_EQ(f->glInfo[e].glType, types[e]) << e;
        EXPECT_EQ(f->glInfo[e].components, components[e]) << e;
        EXPECT_EQ(f->glInfo[e].normalised, normalised[e]) << e;
        EXPECT_EQ(f->glInfo[e].usageIndex, usageIndex[e]) << e;
    }
    EXPECT_EQ(VertexFormat_Stride(id), f->stride);
    EXPECT_EQ(VertexFormat_Stride(id + 1000), 0);
}

TEST_F(VertexFormats, IdsCountOnThroughBucketsDeletionAndFreeing) {
    const int32_t first = MakeFormat({{3, 1}});
    EXPECT_EQ(first & 0xFF000000, VERTEX_FORMAT_ID_BASE);
    // 130 more: the ids wrap round the 128 buckets, so two formats share a bucket.
    std::vector<int32_t> ids{first};
    for (int32_t i = 0; i < 130; ++i) ids.push_back(MakeFormat({{2, 1}, {5, 2}}));
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], first + int32_t(i));
    EXPECT_EQ(VertexFormat_Count(), 131);
    for (int32_t id : ids) ASSERT_NE(VertexFormat_Find(id), nullptr) << id;
    // Ids 128 apart share a bucket: deleting its tail or its head keeps the other findable.
    VertexFormat_Delete(VertexFormat_Find(ids[128]));
    // ids[128] is the newer of its pair and ids[1], deleted next, the older of another, so both
    // ends of a two-format chain get unlinked.
    EXPECT_EQ(VertexFormat_Find(ids[128]), nullptr);
    EXPECT_NE(VertexFormat_Find(ids[0]), nullptr);
    VertexFormat_Delete(VertexFormat_Find(ids[1]));
    EXPECT_EQ(VertexFormat_Find(ids[1]), nullptr);
    EXPECT_NE(VertexFormat_Find(ids[129]), nullptr);
    EXPECT_EQ(VertexFormat_Find(12345), nullptr);
    EXPECT_EQ(VertexFormat_Count(), 129);
    VertexFormat_FreeAll();
    EXPECT_EQ(VertexFormat_Count(), 0);
    EXPECT_EQ(VertexFormat_Find(ids[0]), nullptr);
    // An id kept from before the freeing therefore finds nothing instead of a newer format.
    EXPECT_EQ(MakeFormat({{3, 1}}), ids.back() + 1) << "ids keep counting after the end of a game";
}

TEST_F(VertexFormats, AFormatLeftUnfinishedGoesWithTheRest) {
    // This format is never registered, so the table does not know it: freeing has to go through
    // the builder and clear its pointer, as TearDown frees everything a second time.
    g_VertexFormatBuilder = VertexFormatBuilder{VertexFormat_Create(), 1};
    VertexFormat_AddElement(g_VertexFormatBuilder.format, 3, 1, 1);
    VertexFormat_FreeAll();
    EXPECT_EQ(g_VertexFormatBuilder.format, nullptr);
}

// Has to match the textured format byte for byte: position at 0, colour at 12, texcoord at 16, 24
// bytes in all. The lowest byte of a colour is red, so 0xFF0000FF is opaque red.
struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

class CustomDraws : public gltest::GLTest {
protected:
    int32_t Width() const override { return 32; }
    int32_t Height() const override { return 32; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
    }
    // The batch is reset first, while any custom format it still refers to exists; the device goes
    // last.
    void TearDown() override {
        GR_Batch_Reset();
        VertexFormat_FreeAll();
        gltest::GLTest::TearDown();
    }
    // GR_DefaultPrograms holds indices of shader programs; the GL name comes from the program's
    // record and can be compared with GL_CURRENT_PROGRAM.
    static GLint GLProgram(int32_t i) { return ShaderProgram_Get(GR_DefaultPrograms[i])->program; }
};

TEST_F(CustomDraws, ACustomFormatDrawsThroughTheProgramOfItsInputs) {
    // position_3d, colour, texcoord: the textured program.
    const int32_t textured = MakeFormat({{3, 1}, {5, 2}, {2, 4}});
    auto* v = static_cast<V24*>(GR_Batch_AllocVerts(5, nullptr, textured, 4));
    v[0] = {0, 0, 0, 0xFF0000FFu, 0, 0};
    v[1] = {32, 0, 0, 0xFF0000FFu, 0, 0};
    v[2] = {0, 32, 0, 0xFF0000FFu, 0, 0};
    v[3] = {32, 32, 0, 0xFF0000FFu, 0, 0};
    GR_Batch_Flush();
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(0));
    // The centre of this pixel, (16.5, 16.5), lies just past the diagonal x + y = 32, so it is the
    // strip's second triangle that colours it.
    EXPECT_EQ(Pixel(16, 16), (Colour{255, 0, 0, 255}));

    // position (2D) and colour: the untextured program; the first of two colours is the one used.
    struct V2C {
        float x, y;
        uint32_t colour, other;
    };
    const int32_t flat = MakeFormat({{2, 1}, {5, 2}, {5, 2}});
    auto* w = static_cast<V2C*>(GR_Batch_AllocVerts(4, nullptr, flat, 3));
    // Green comes first and white second, so taking the wrong colour would show as white.
    w[0] = {0, 0, 0xFF00FF00u, 0xFFFFFFFFu};
    w[1] = {32, 0, 0xFF00FF00u, 0xFFFFFFFFu};
    w[2] = {0, 32, 0xFF00FF00u, 0xFFFFFFFFu};
    GR_Batch_Flush();
    EXPECT_EQ(Int(GL_CURRENT_PROGRAM), GLProgram(8));
    EXPECT_EQ(Pixel(4, 4), (Colour{0, 255, 0, 255}));

    // position and texcoord without colour: no program fits and nothing is drawn.
    GR_D3D_Clear(0xFF000000u, 0, 1, 1.0f);
    struct V2T {
        float x, y, u, v;
    };
    const int32_t noColour = MakeFormat({{2, 1}, {2, 4}});
    auto* n = static_cast<V2T*>(GR_Batch_AllocVerts(4, nullptr, noColour, 3));
    n[0] = {0, 0, 0, 0};
    n[1] = {32, 0, 0, 0};
    n[2] = {0, 32, 0, 0};
    GR_Batch_Flush();
    // The previous triangle left this pixel green; after the clear, black shows that the draw was
    // skipped.
    EXPECT_EQ(Pixel(4, 4), kBlack);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(CustomDraws, AFrozenBufferDrawsATriangleFromItsBufferObject) {
    struct V16 {
        float x, y, z;
        uint32_t colour;
    } tri[3] = {{0, 0, 0, 0xFFFF0000u}, {32, 0, 0, 0xFFFF0000u}, {0, 32, 0, 0xFFFF0000u}};
    VertexBufferObject vbo{};
    ASSERT_TRUE(VertexBufferObject_Init(&vbo, GR_LAYOUT_COLOUR, 3, 0));
    EXPECT_TRUE(VertexBufferObject_IsValid(&vbo));
    EXPECT_EQ(vbo.stride, 16);
    VertexBufferObject_Upload(&vbo, tri, int32_t(sizeof tri));
    // Asking for more vertices than it holds draws the ones it has.
    VertexBuffer_DrawFrozen(4, 30, nullptr, GR_LAYOUT_COLOUR, &vbo);
    // 0xFFFF0000 has its full byte in blue, not red. Pixel (28, 28) lies beyond the triangle's
    // long edge and keeps the background.
    EXPECT_EQ(Pixel(4, 4), (Colour{0, 0, 255, 255}));
    EXPECT_EQ(Pixel(28, 28), kBlack);
    // With a buffer still bound, GL would take a later client-memory vertex pointer as an offset
    // into that buffer.
    EXPECT_EQ(Int(GL_ARRAY_BUFFER_BINDING), 0) << "the buffer is unbound after the draw";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Nothing for no record, no name or no vertices.
    VertexBuffer_DrawFrozen(4, 3, nullptr, GR_LAYOUT_COLOUR, nullptr);
    VertexBuffer_DrawFrozen(4, 0, nullptr, GR_LAYOUT_COLOUR, &vbo);
    VertexBuffer_FreeVBO(&vbo);
    // The cleared name is what turns the draw after it into a no-op.
    EXPECT_EQ(vbo.name, nullptr);
    VertexBuffer_DrawFrozen(4, 3, nullptr, GR_LAYOUT_COLOUR, &vbo);

    // A custom id that is not registered: said, with stride 1.
    gltest::ConsoleLines console;
    VertexBufferObject bad{};
    // Init still succeeds for an unknown format. The id is 0x01000000 | 0xABCDE, printed without
    // its leading zero.
    ASSERT_TRUE(VertexBufferObject_Init(&bad, VERTEX_FORMAT_ID_BASE | 0xABCDE, 3, 2));
    EXPECT_EQ(bad.stride, 1);
    EXPECT_TRUE(console.Has("Invalid vertex format: 0x10abcde")) << console.All();
    VertexBuffer_FreeVBO(&bad);
}

}  // namespace

}  // namespace VertexFormatM_test
