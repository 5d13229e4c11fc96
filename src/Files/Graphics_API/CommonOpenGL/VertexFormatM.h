// Vertex formats that games build element by element (vertex_format_*): the table of formats by id
// (128 chained buckets and a one-entry cache), the format under construction, the GL description of
// each element, and the stride the batch uses for a format's vertices.
#pragma once
#include <cstdint>

// Element types: 1..4 float1..float4, 5 colour (4 normalised bytes), 6 ubyte4 (4 bytes).
// Usages: 1 position, 2 colour, 3 normal, 4 texture coordinate; 7..14 are kept but match nothing.
struct VertexFormatElement {
    int32_t offset;
    int32_t type;
    int32_t usage;
    int32_t bit;
};

struct VertexFormatGLInfo {
    uint32_t glType;
    int32_t components;
    uint8_t normalised;
    int32_t usageIndex;  // how many earlier elements share the usage
};

struct VertexFormat {
    int32_t id;  // 0x1000000 | n, n counting every format ended in the process
    int32_t count;
    VertexFormatElement* elements;
    VertexFormatGLInfo* glInfo;  // built when the format is ended
    int32_t bitMask;
    int32_t stride;
    int32_t usageMask;
};

constexpr int32_t VERTEX_FORMAT_ID_BASE = 0x1000000;

// Cache first, then the bucket; the result (null too) becomes the cache.
VertexFormat* VertexFormat_Find(int32_t id);
// The stride of a registered format, 0 when there is none.
int32_t VertexFormat_Stride(int32_t id);
// The size in bytes of an element type (0 outside 1..6).
int32_t VertexFormat_TypeSize(int32_t type);

VertexFormat* VertexFormat_Create();
void VertexFormat_AddElement(VertexFormat* format, int32_t type, int32_t usage, int32_t bit);
// Gives the format the next id and enters it into the table; returns the id.
int32_t VertexFormat_Register(VertexFormat* format);
void VertexFormat_BuildGLInfo(VertexFormat* format);
void VertexFormat_FreeGLInfo(VertexFormat* format);
// Unlinks the format from the table (when it is there) and frees it.
void VertexFormat_Delete(VertexFormat* format);
// Frees every format (the end of a game); ids keep counting.
void VertexFormat_FreeAll();
int32_t VertexFormat_Count();

// The format under construction (null when none) and the bit of its next element (0 after 32).
struct VertexFormatBuilder {
    VertexFormat* format;
    uint32_t bit;
};
extern VertexFormatBuilder g_VertexFormatBuilder;
