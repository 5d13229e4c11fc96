// Vertex buffers below the built-ins: a list larger than the batch drawn in pieces, a strip refused,
// a frozen buffer whose GPU copy the end of a game dropped drawing nothing, and the fast writers
// (release mode) keeping their one check and their bytes inside the buffer whatever the game calls.
#include "Files/Buffer/Buffer_Vertex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace Buffer_Vertex_test {

namespace buffer_vertex_test {

class VertexBuffers : public gltest::GLTest {
protected:
    int32_t Width() const override { return 64; }
    int32_t Height() const override { return 64; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        if (Function_Find("vertex_begin") < 0) Buffer_Vertex_Init();
        VertexFormat* f = VertexFormat_Create();
        VertexFormat_AddElement(f, 3, 1, 1);  // position 3D
        VertexFormat_AddElement(f, 5, 2, 2);  // colour
        VertexFormat_AddElement(f, 2, 4, 4);  // texcoord
        format = VertexFormat_Register(f);
    }
    void TearDown() override {
        VertexBuilder_SelectCheckedFunctions(true);
        VertexBuffer_FreeAll();
        VertexFormat_FreeAll();
        GR_Batch_Reset();
        gltest::GLTest::TearDown();
    }
    // A finished buffer of n zero vertices of the 24-byte format.
    VertexBuffer* Finished(int32_t n, int32_t* index) {
        *index = VertexBuffer_Create(uint32_t(n) * 24);
        VertexBuffer* vb = VertexBuffer_Get(*index);
        vb->writeLength = uint32_t(n) * 24;
        vb->vertexCount = n;
        vb->drawingFormat = format;
        return vb;
    }
    static void Call(const char* name, std::vector<double> values) {
        BuiltinRoutine routine = nullptr;
        ASSERT_TRUE(Function_GetInfo(Function_Find(name), nullptr, &routine, nullptr));
        std::vector<RValue> args(values.size());
        for (size_t i = 0; i < values.size(); ++i) RValue_SetReal(&args[i], values[i]);
        RValue result;
        RValue_SetUndefined(&result);
        routine(&result, nullptr, nullptr, int32_t(args.size()), args.data());
    }
    int32_t format = -1;
};

TEST_F(VertexBuffers, ListsLargerThanTheBatchAreDrawnInPiecesAndStripsAreRefused) {
    int32_t index = -1;
    VertexBuffer* vb = Finished(20000, &index);
    VertexBuffer_Submit(vb, 4, -1);
    ASSERT_EQ(g_VertexSubmitPieces.count, 2);
    EXPECT_EQ(g_VertexSubmitPieces.sizes[0], 16383);
    EXPECT_EQ(g_VertexSubmitPieces.sizes[1], 3617);
    VertexBuffer_Submit(vb, 1, -1);
    EXPECT_EQ(g_VertexSubmitPieces.count, 2);  // points: 16384 a piece
    gltest::ConsoleLines console;
    VertexBuffer_Submit(vb, 5, -1);
    EXPECT_EQ(g_VertexSubmitPieces.count, 0);
    EXPECT_TRUE(console.Has("vertex_submit()::size exceeds maximum allowable size")) << console.All();
    // One piece below both limits.
    int32_t small = -1;
    VertexBuffer_Submit(Finished(300, &small), 5, -1);
    EXPECT_EQ(g_VertexSubmitPieces.count, 1);
}

TEST_F(VertexBuffers, AFrozenBufferWhoseCopyWasDroppedDrawsNothing) {
    int32_t index = -1;
    VertexBuffer* vb = Finished(3, &index);
    struct V {
        float x, y, z;
        uint32_t colour;
        float u, v;
    } corners[3] = {{0, 0, 0, 0xFFFFFFFFu, 0, 0}, {64, 0, 0, 0xFFFFFFFFu, 0, 0}, {0, 64, 0, 0xFFFFFFFFu, 0, 0}};
    std::memcpy(vb->bytes, corners, sizeof corners);
    ASSERT_EQ(VertexBuffer_Freeze(vb), 0);
    GR_D3D_Clear(0xFF000000u, 0, 7, 1.0f);
    VertexBuffer_Submit(vb, 4, -1);
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(5, 5)[0], 255);
    VertexBuffer_FreeAllFrozen();
    EXPECT_TRUE(vb->frozen);
    EXPECT_EQ(vb->vbo, nullptr);
    GR_D3D_Clear(0xFF000000u, 0, 7, 1.0f);
    VertexBuffer_Submit(vb, 4, -1);
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(5, 5)[0], 0);
    EXPECT_EQ(vb->vbo, nullptr);
}

TEST_F(VertexBuffers, FastWritersKeepOneCheckAndStayInsideTheirBytes) {
    VertexBuilder_SelectCheckedFunctions(false);
    const int32_t index = VertexBuffer_Create(256);
    // Before vertex_begin, on a missing buffer and with no arguments to speak of: nothing happens.
    Call("vertex_position_3d", {double(index), 1, 2, 3});
    Call("vertex_float4", {99, 1, 2, 3, 4});
    Call("vertex_submit", {99, 4, -1});
    Call("vertex_freeze", {-1});
    EXPECT_EQ(VertexBuffer_Get(index)->writeLength, 0u);
    Call("vertex_begin", {double(index), double(format)});
    // Elements larger than the format's own, far more than the stride: the bytes grow for each.
    for (int i = 0; i < 500; ++i) Call("vertex_float4", {double(index), 1, 2, 3, 4});
    const VertexBuffer* vb = VertexBuffer_Get(index);
    EXPECT_EQ(vb->writeLength, 500u * 16);
    EXPECT_GE(vb->capacity, vb->writeLength);
    Call("vertex_end", {double(index)});
    // The drawable count never reaches past the bytes written.
    EXPECT_LE(VertexBuffer_DrawableCount(vb, 24) * 24, int32_t(vb->writeLength));
    Call("vertex_submit", {double(index), 4, -1});
    Call("vertex_freeze", {double(index)});
    EXPECT_TRUE(VertexBuffer_Get(index)->frozen);
}

// A vertex count whose byte size (stride x count) passes what 64 bits hold is refused like any size
// past the limit: 24 x (2^61 + 512) would wrap to 12,288 bytes and make a buffer of 512 vertices, and
// a count of 10^30 reads as the largest int64.
TEST_F(VertexBuffers, ACountWhoseSizeOverflowsIsRefused) {
    const int32_t source = Buffer_Create(1024, 0, 1);  // a fixed buffer
    ASSERT_GE(source, 0);
    for (double count : {2305843009213694464.0, 1e30}) {
        // Refused with the built-in's run-time error.
        EXPECT_ANY_THROW(Call("vertex_create_buffer_from_buffer_ext", {double(source), double(format), 0, count}));
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(VertexBuffer_Get(i), nullptr) << count;
    }
    Buffer_Free(source);
}

// A device refuses a large block: vertex_create_buffer_ext(2^29) whose bytes cannot be had gives no
// buffer, not one of 2^29 bytes at a null address that the next writer stores into.
const MemoryManager::SystemAllocator kRefusesLargeBlocks{
    [](size_t bytes, bool zero) -> void* {
        if (bytes >= (size_t(1) << 28)) return nullptr;
        return zero ? calloc(1, bytes) : malloc(bytes);
    },
    free};

TEST_F(VertexBuffers, ABufferWhoseBytesCannotBeHadIsNotMade) {
    MemoryManager::SetSystemAllocator(&kRefusesLargeBlocks);
    BuiltinRoutine routine = nullptr;
    ASSERT_TRUE(Function_GetInfo(Function_Find("vertex_create_buffer_ext"), nullptr, &routine, nullptr));
    RValue arg, result;
    RValue_SetReal(&arg, double(1 << 29));
    RValue_SetUndefined(&result);
    // Refused with the built-in's run-time error; the result stays what it was.
    EXPECT_ANY_THROW(routine(&result, nullptr, nullptr, 1, &arg));
    MemoryManager::SetSystemAllocator(nullptr);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(VertexBuffer_Get(i), nullptr);
}

}  // namespace buffer_vertex_test

}  // namespace Buffer_Vertex_test
