// GL buffer objects for frozen vertex buffers: naming, uploading, releasing and drawing from them.
#include "Files/Graphics_API/CommonOpenGL/VertexBufferObjectM.h"

#include <GLES2/gl2.h>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

// Moves frozen vertices into a GL buffer object and draws them from there. Init settles the stride
// and makes the buffer name, Upload fills its store, and DrawFrozen binds it around one batch
// draw. A null name is the shared sign that there is no buffer, on which Upload and DrawFrozen
// return without doing anything.
bool VertexBufferObject_Init(VertexBufferObject* vbo, int32_t format, int32_t count, uint32_t flags) {
    vbo->flags = flags;
    vbo->format = format;
    vbo->count = count;
    if (format == GR_LAYOUT_COLOUR || format == GR_LAYOUT_TEXTURED || format == GR_LAYOUT_NORMAL) {
        vbo->stride = format;
    } else if (const int32_t stride = VertexFormat_Stride(format); VertexFormat_Find(format)) {
        vbo->stride = stride;
    } else {
        ConsoleChannel.Printf("Invalid vertex format: 0x%x\n", uint32_t(format));
        vbo->stride = 1;
    }
    if (!GR_Capabilities.vbo) return false;
    // Init may run again on a live record, so name must be null or a live name on entry, not
    // uninitialised memory.
    VertexBuffer_FreeVBO(vbo);
    vbo->name = static_cast<uint32_t*>(MM_AllocZero(sizeof(uint32_t)));
    glGenBuffers(1, vbo->name);
    return true;
}

void VertexBufferObject_Upload(VertexBufferObject* vbo, const void* bytes, int32_t size) {
    if (!GR_Capabilities.vbo || !vbo->name || size < 0) return;
    glBindBuffer(GL_ARRAY_BUFFER, *vbo->name);
    glBufferData(GL_ARRAY_BUFFER, size, bytes, (vbo->flags & 2) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    // Unbinding matters because GL reads attribute pointers as buffer offsets while a buffer is
    // bound.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

bool VertexBufferObject_IsValid(const VertexBufferObject* vbo) { return GR_Capabilities.vbo && vbo && vbo->name; }

void VertexBuffer_FreeVBO(VertexBufferObject* vbo) {
    if (!vbo || !vbo->name) return;
    glDeleteBuffers(1, vbo->name);
    MM_Free(vbo->name);
    vbo->name = nullptr;
}

void VertexBuffer_DrawFrozen(int32_t primitive, int32_t count, TextureObject* texture, int32_t format,
                             VertexBufferObject* vbo) {
    if (!vbo || !vbo->name || count < 1) return;
    // GL would read past the end of the buffer for vertices it does not hold.
    if (count > vbo->count) count = vbo->count;
    // The buffer's own count may be zero, so the clamped value is tested again.
    if (count < 1) return;
    GR_Batch_Flush();
    SetTexture(Shader_BaseTextureStage, texture);
    glBindBuffer(GL_ARRAY_BUFFER, *vbo->name);
    // With the buffer bound, the null vertex pointer means offset 0 in it.
    GR_Batch_Draw(primitive, count, nullptr, format);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
