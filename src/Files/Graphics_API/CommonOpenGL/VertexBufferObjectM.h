// The GPU copy of a frozen vertex buffer: a GL buffer object with the layout its vertices use, and
// drawing straight from it.
#pragma once
#include <cstdint>

struct TextureObject;

struct VertexBufferObject {
    uint32_t flags;    // bit 1: dynamic (streamed) contents
    uint32_t* name;    // the GL buffer name, in its own word; null when no buffer object is used
    int32_t format;    // a built-in layout code or a custom format id
    int32_t stride;    // 1 for a custom id that is not registered
    int32_t count;     // vertices
};

// Fills the record and makes a fresh GL buffer name (replacing an old one); false when buffer
// objects are not supported, in which case the caller keeps its vertices in memory.
bool VertexBufferObject_Init(VertexBufferObject* vbo, int32_t format, int32_t count, uint32_t flags);
void VertexBufferObject_Upload(VertexBufferObject* vbo, const void* bytes, int32_t size);
bool VertexBufferObject_IsValid(const VertexBufferObject* vbo);
void VertexBuffer_FreeVBO(VertexBufferObject* vbo);
// Draws count vertices of the buffer as the primitive, with the texture on the base stage.
void VertexBuffer_DrawFrozen(int32_t primitive, int32_t count, TextureObject* texture, int32_t format,
                             VertexBufferObject* vbo);
