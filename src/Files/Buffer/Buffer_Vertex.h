// Vertex buffers: meshes games build vertex by vertex in a vertex format, end, submit with a
// primitive and a texture, and may freeze into a GL buffer object. The table of buffers, the checked
// and fast writers that vsl_release_mode switches between, submitting through the vertex batch (in
// pieces when a list is larger than the batch) and the 23 vertex_* built-ins.
#pragma once
#include <cstdint>

struct VertexBufferObject;

struct VertexBuffer {
    uint8_t* bytes;          // owned; null once frozen
    uint32_t capacity;       // bytes
    uint32_t writeLength;    // bytes: the start of the vertex being written
    int32_t elementIndex;    // fast writers: the element of the current vertex
    int32_t elementCount;    // of the building format
    int32_t mask;            // checked writers: the format bits written in the current vertex
    int32_t vertexCount;     // complete vertices
    bool frozen;
    // After the end-of-game release of frozen copies the vertices exist nowhere: such a buffer
    // draws nothing rather than an undefined GPU copy.
    bool contentsLost;
    int32_t buildingFormat;  // -1 when not between vertex_begin and vertex_end
    int32_t drawingFormat;   // -1 until the first vertex_end
    VertexBufferObject* vbo; // null unless frozen
};

// A new buffer of `capacity` zeroed bytes in the first free slot (the table grows to 32 slots, then
// doubles); its index, -1 when it cannot be made.
int32_t VertexBuffer_Create(uint32_t capacity);
VertexBuffer* VertexBuffer_Get(int32_t index);
void VertexBuffer_Delete(int32_t index);
// 0 frozen; -1 when buffer objects are not supported (the buffer stays as it was).
int32_t VertexBuffer_Freeze(VertexBuffer* buffer);
// `texture` is a script texture value (a page, a page entry, or -1 for none).
void VertexBuffer_Submit(VertexBuffer* buffer, int32_t primitive, int64_t texture);
// End of game: drops the GPU copies of frozen buffers (they stay frozen).
void VertexBuffer_FreeAllFrozen();
// End of game: deletes every buffer.
void VertexBuffer_FreeAll();
// The vertices a buffer can draw: its count, bounded by the bytes written (fast writers trust the
// game to write whole vertices in order).
int32_t VertexBuffer_DrawableCount(const VertexBuffer* buffer, int32_t stride);

void VertexBuilder_SelectCheckedFunctions(bool checked);
void Buffer_Vertex_Init();

// Batch allocations the last unfrozen submit made (the split test reads them).
struct VertexSubmitPieces {
    int32_t count;
    int32_t sizes[8];
};
extern VertexSubmitPieces g_VertexSubmitPieces;
