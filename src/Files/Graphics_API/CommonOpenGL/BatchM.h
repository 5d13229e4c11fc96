// The vertex batch every 2D draw writes into, handed to GL in one draw per run of vertices that
// share a primitive, texture, layout and state; the draw depth, draw colour and alpha, the quad
// corner colours and the circle tables the shapes use.
#pragma once
#include <cstdint>

struct TextureObject;

// Built-in layouts are named by their stride: position + colour (16), + texture coordinate (24),
// position + normal + colour + texture coordinate (36).
enum GR_VertexLayout : int32_t { GR_LAYOUT_COLOUR = 16, GR_LAYOUT_TEXTURED = 24, GR_LAYOUT_NORMAL = 36 };

// The vertices of the two 2D layouts, as the batch stores them.
struct GR_Vertex16 {
    float x, y, z;
    uint32_t colour;
};
struct GR_Vertex24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

struct GR_BatchState {
    int32_t primitive = -1;
    TextureObject* texture = nullptr;
    int32_t format = 0;
    int32_t stride = 0;
    uint8_t* buffer = nullptr;  // owned; byte capacity a power of two once allocated
    int32_t byteCapacity = 0;
    int32_t vertexCapacity = 0;
    int32_t count = 0;
    int32_t joinIndex = 0;  // first filler slot of a pending strip join; 0 none
};
extern GR_BatchState GR_Batch;
// GL draws the batch made, for the debug overlay; tests read it too.
extern int32_t GR_Batch_DrawCalls;
// Vertices handed to GL by those draws, for the drawing benchmarks.
extern int64_t GR_Batch_VerticesDrawn;

constexpr int32_t GR_Batch_MaxVerts() { return 16384; }
constexpr int32_t GR_Batch_MaxBytes() { return 0x90000; }

// Space for n vertices of a layout; the caller writes exactly n (or gives some back).
void* GR_Batch_AllocVerts(int32_t type, TextureObject* texture, int32_t format, int32_t n);
void GR_Batch_UnallocVerts(int32_t n);
void GR_Batch_Flush();
void GR_Batch_Reset();
void GR_Batch_FreeBuffer();
void GR_Batch_Draw(int32_t type, int32_t count, const void* data, int32_t format);
// The GL mode of a primitive code (triangles for unknown codes).
uint32_t GR_PrimitiveMode(int32_t type);

extern float GR_DrawDepth;
float GR_ClampDepth(float z);
float GR_SetDepth(float z);

uint32_t GR_MakeColour(int32_t r, int32_t g, int32_t b);
void GR_Draw_SetColour(uint32_t colour);
void GR_Draw_SetAlpha(float alpha);
uint32_t GR_Draw_GetColour();
float GR_Draw_GetAlpha();
// Resets colour, alpha and depth to their start values and builds the circle tables.
void GR_Draw_Init();

extern bool GR_CornerIdsEnabled;
const uint32_t* GR_GetQuadColours(uint32_t colour, float alpha);

void GR_Draw_SetCirclePrecision(int32_t precision);
int32_t GR_Draw_GetCirclePrecision();
extern float GR_CircleCos[65], GR_CircleSin[65];
