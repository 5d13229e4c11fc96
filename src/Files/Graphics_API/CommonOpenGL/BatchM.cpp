// The vertex batch, draw depth and colour, quad corner colours and circle tables.
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/DefaultShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"

GR_BatchState GR_Batch;
int32_t GR_Batch_DrawCalls = 0;
int64_t GR_Batch_VerticesDrawn = 0;

namespace {

int32_t StrideOf(int32_t format) {
    if (format == GR_LAYOUT_COLOUR || format == GR_LAYOUT_TEXTURED || format == GR_LAYOUT_NORMAL) return format;
    const int32_t stride = VertexFormat_Stride(format);
    if (stride > 0) return stride;
    ConsoleChannel.Printf("Invalid vertex format: 0x%x\n", uint32_t(format));
    return 1;
}

constexpr int64_t kMaxBatchBytes = int64_t(1) << 30;

void Grow(int64_t bytes) {
    if (bytes <= GR_Batch.byteCapacity) return;
    // Callers split meshes far below this; a request past it is a fault in the caller, and a
    // wrapped size would hand out room the buffer does not have, so it ends the program as a
    // failed allocation does.
    if (bytes > kMaxBatchBytes) {
        fprintf(stderr, "GR_Batch_AllocVerts: %lld bytes of vertices is more than a batch can hold\n",
                static_cast<long long>(bytes));
        std::abort();
    }
    const int32_t capacity = int32_t(NextPowerOfTwo(uint32_t(bytes)));
    auto* grown = static_cast<uint8_t*>(std::realloc(GR_Batch.buffer, size_t(capacity)));
    if (!grown) std::abort();
    GR_Batch.buffer = grown;
    GR_Batch.byteCapacity = capacity;
    GR_Batch.vertexCapacity = capacity / GR_Batch.stride;
}

uint8_t* Vertex(int32_t i) { return GR_Batch.buffer + size_t(i) * size_t(GR_Batch.stride); }

void CopyVertex(int32_t to, int32_t from) {
    std::memcpy(Vertex(to), Vertex(from), size_t(GR_Batch.stride));
}

// Fills the degenerate vertices that join the last strip to the one before it.
void FillJoin() {
    const int32_t j = GR_Batch.joinIndex;
    if (GR_Batch.primitive != 5 || j < 1) return;
    CopyVertex(j, j - 1);
    if (j & 1) {
        CopyVertex(j + 1, j + 3);
        CopyVertex(j + 2, j + 3);
    } else {
        CopyVertex(j + 1, j + 2);
    }
    GR_Batch.joinIndex = 0;
}

}  // namespace

uint32_t GR_PrimitiveMode(int32_t type) {
    switch (type) {
        case 1: return GL_POINTS;
        case 2: return GL_LINES;
        case 3: return GL_LINE_STRIP;
        case 5: return GL_TRIANGLE_STRIP;
        case 6: return GL_TRIANGLE_FAN;
        default: return GL_TRIANGLES;
    }
}

void* GR_Batch_AllocVerts(int32_t type, TextureObject* texture, int32_t format, int32_t n) {
    if (n < 0) n = 0;
    const bool fits = int64_t(GR_Batch.count) + n <= int64_t(GR_Batch.vertexCapacity) - 3;
    if (type != GR_Batch.primitive || texture != GR_Batch.texture || format != GR_Batch.format || type == 3 ||
        type == 6 || !fits || g_RenderStateManager.AnyDirty() != 0 || ShaderProgram_ChangePending()) {
        const int32_t before = GR_Batch.count;
        // Out of room by the same test that flushed: with a looser test a batch that filled its
        // buffer short of the capacity would never grow, and every few vertices would be a draw.
        const bool overflowed = GR_Batch.primitive != -1 && !fits;
        GR_Batch_Flush();
        GR_Batch.primitive = type;
        GR_Batch.texture = texture;
        if (format != GR_Batch.format || GR_Batch.stride == 0) {
            GR_Batch.format = format;
            GR_Batch.stride = StrideOf(format);
            GR_Batch.vertexCapacity = GR_Batch.byteCapacity / GR_Batch.stride;
        }
        // Reserving the previous batch's size lets the buffer reach it in one growth step; the
        // room kept free by the test above and a strip join's fillers come on top, or the next
        // batch would stop where this one did.
        int32_t reserve = overflowed ? before : 0;
        if (int64_t(reserve) + n > GR_Batch_MaxVerts()) reserve = 0;
        Grow((int64_t(reserve) + n + (reserve ? 6 : 0)) * GR_Batch.stride);
    }
    FillJoin();
    int32_t fillers = 0;
    // A strip of no vertices has no first vertex to join to: its fillers would copy from past the end.
    if (type == 5 && GR_Batch.count >= 1 && n > 0) {
        fillers = (GR_Batch.count & 1) ? 3 : 2;
        GR_Batch.joinIndex = GR_Batch.count;
    }
    Grow((int64_t(GR_Batch.count) + fillers + n) * GR_Batch.stride);
    GR_Batch.count += fillers;
    void* out = Vertex(GR_Batch.count);
    GR_Batch.count += n;
    return out;
}

void GR_Batch_UnallocVerts(int32_t n) { GR_Batch.count = std::max(0, GR_Batch.count - std::max(0, n)); }

void GR_Batch_Flush() {
    if (GR_Batch.primitive != -1) {
        FillJoin();
        if (GR_DeviceReady) {
            SetTexture(Shader_BaseTextureStage, GR_Batch.texture ? GR_Batch.texture : WhiteTexture());
            if (GR_Batch.count > 0) GR_Batch_Draw(GR_Batch.primitive, GR_Batch.count, GR_Batch.buffer, GR_Batch.format);
        }
        GR_Batch.primitive = -1;
        GR_Batch.count = 0;
        GR_Batch.joinIndex = 0;
        ++GR_Batch_DrawCalls;
    }
    if (GR_DeviceReady) {
        g_RenderStateManager.Flush();
        ShaderProgram_ApplyPending();
    }
}

void GR_Batch_Reset() {
    GR_Batch.primitive = -1;
    GR_Batch.count = 0;
    GR_Batch.joinIndex = 0;
}

void GR_Batch_FreeBuffer() {
    std::free(GR_Batch.buffer);
    GR_Batch = GR_BatchState{};
}

void GR_Batch_Draw(int32_t type, int32_t count, const void* data, int32_t format) {
    if (!GR_DeviceReady || count < 1) return;
    const GLenum mode = GR_PrimitiveMode(type);
    ShaderProgram* program = GR_SelectDrawProgram(format);
    if (!program) return;
    GR_Batch_VerticesDrawn += count;
    GR_SetAttributePointers(program, format, data);
    // Stages whose texture was changed since the program last drew get it bound again.
    for (int32_t s = 0; s < program->samplerCount; ++s) {
        const int32_t unit = program->samplers[s].unit;
        SetTexture(unit, TextureStage_Get(unit));
    }
    glDrawArrays(mode, 0, count);
    GR_DisableDrawAttributes();
}

// ---- depth and colour --------------------------------------------------------------------------

float GR_DrawDepth = 0.0f;
namespace {
uint32_t s_DrawColour = 0xFF000000u;
uint8_t s_DrawAlpha = 255;
}  // namespace

float GR_ClampDepth(float z) { return std::clamp(z, -16000.0f, 16000.0f); }
float GR_SetDepth(float z) { return GR_DrawDepth = GR_ClampDepth(z); }

uint32_t GR_MakeColour(int32_t r, int32_t g, int32_t b) {
    return uint32_t(r & 0xFF) + (uint32_t(g & 0xFF) << 8) + (uint32_t(b & 0xFF) << 16);
}
void GR_Draw_SetColour(uint32_t colour) { s_DrawColour = (colour & 0xFFFFFFu) | uint32_t(s_DrawAlpha) << 24; }
void GR_Draw_SetAlpha(float alpha) {
    // NaN gives 0, like any other value outside 0..1 gives its nearer end.
    const float a = alpha >= 0.0f ? std::min(alpha, 1.0f) : 0.0f;
    s_DrawAlpha = uint8_t(a * 255.0f);
    s_DrawColour = (s_DrawColour & 0xFFFFFFu) | uint32_t(s_DrawAlpha) << 24;
}
uint32_t GR_Draw_GetColour() { return s_DrawColour; }
float GR_Draw_GetAlpha() { return float(s_DrawAlpha) / 255.0f; }

// ---- corner colours ----------------------------------------------------------------------------

bool GR_CornerIdsEnabled = false;
namespace {
void Corners(uint32_t* out, uint32_t colour, uint32_t a, bool ids) {
    const uint32_t base = a << 24 | (colour & 0xFFFFFFu);
    for (uint32_t c = 0; c < 4; ++c)
        out[c] = ids ? (base & ~0x010001u) | ((c & 1) ? 0x1u : 0u) | ((c & 2) ? 0x10000u : 0u) : base;
}
uint32_t AlphaByte(float alpha) {
    const float v = alpha * 255.0f;
    return v >= 255.0f ? 255u : v > 0.0f ? uint32_t(v) : 0u;
}
}  // namespace

const uint32_t* GR_GetQuadColours(uint32_t colour, float alpha) {
    static float s_WhiteAlpha = 1.0f;
    static uint32_t s_White[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    static uint32_t s_WhiteIds[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    static uint32_t s_Out[4];
    if ((colour & 0xFFFFFFu) == 0xFFFFFFu) {
        if (!(std::fabs(alpha - s_WhiteAlpha) <= 0.0001f)) {
            Corners(s_White, colour, AlphaByte(alpha), false);
            Corners(s_WhiteIds, colour, AlphaByte(alpha), true);
            s_WhiteAlpha = alpha;
        }
        return GR_CornerIdsEnabled ? s_WhiteIds : s_White;
    }
    Corners(s_Out, colour, AlphaByte(alpha), GR_CornerIdsEnabled);
    return s_Out;
}

// ---- circle tables -----------------------------------------------------------------------------

float GR_CircleCos[65], GR_CircleSin[65];
namespace {
int32_t s_CirclePrecision = 24;
// The tables are usable before the runner's start-up builds them again.
[[maybe_unused]] const bool s_TablesBuilt = (GR_Draw_SetCirclePrecision(24), true);
}

void GR_Draw_SetCirclePrecision(int32_t precision) {
    const int32_t n = std::min(std::max(precision, 4), 64) & ~3;
    s_CirclePrecision = n;
    for (int32_t i = 0; i <= n; ++i) {
        const double angle = double(i) * 2.0 * M_PI / double(n);
        GR_CircleCos[i] = float(std::cos(angle));
        GR_CircleSin[i] = float(std::sin(angle));
    }
}
int32_t GR_Draw_GetCirclePrecision() { return s_CirclePrecision; }

void GR_Draw_Init() {
    GR_DrawDepth = 0.0f;
    s_DrawColour = 0xFF000000u;
    s_DrawAlpha = 255;
    GR_Draw_SetCirclePrecision(24);
}
