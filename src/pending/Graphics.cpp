// STAND-IN for the parts of graphics this run-time does not have yet: vertex buffers and the
// debug overlay. The device, its frame, the render states, the batch and the default programs are
// real (Files/Graphics_API/CommonOpenGL). Each owner's module replaces its part of this file.
#include "pending/Graphics.h"

#include <cstring>

#include "Files/Font/Font_Data.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_Window.h"

void VertexBuffer_FreeAllFrozen() {}

void GR_DebugOverlay_Init() {}
// Only the frame counter of the overlay's frame is kept: the glyph cache reads it.
namespace {
int32_t s_OverlayFrameCount = 0;
}
void GR_DebugOverlay_EndFrame() { s_OverlayFrameCount = int32_t(uint32_t(s_OverlayFrameCount) + 1u); }
int32_t GR_DebugOverlay_FrameCount() { return s_OverlayFrameCount; }
void GR_TimingBar_StartFrame() {}
void GR_TimingBar_Begin(uint32_t, const char*) {}
void GR_TimingBar_End() {}
float GR_DebugOverlay_GetFPS() { return 0.0f; }
// The overlay draws nothing yet, but its debug-font texture is made on first request (the default
// font of older packages draws from it).
namespace {
TextureObject* s_DebugFontTexture = nullptr;
}
TextureObject* GR_DebugOverlay_GetFontTexture() {
    if (!s_DebugFontTexture) s_DebugFontTexture = BuiltinImage_CreateTexture(BUILTIN_IMAGE_DEBUG_FONT);
    return s_DebugFontTexture;
}
void GR_DebugOverlay_ForgetFontTexture() { s_DebugFontTexture = nullptr; }

namespace {
float s_OverlaySaved[3][16];
}  // namespace

void GR_Overlay_Begin() {
    GR_Batch_Flush();
    for (int32_t i = 0; i < 3; ++i) GR_D3D_GetMatrix(i, s_OverlaySaved[i]);
    int32_t width = 0, height = 0;
    GR_GetWindowSize(&width, &height);
    GR_D3D_Set2DView(0.0f, 0.0f, float(width), float(height), 0.0f);
}

void GR_Overlay_End() {
    GR_Batch_Flush();
    GR_D3D_SetMatrices(s_OverlaySaved[GR_MATRIX_WORLD], s_OverlaySaved[GR_MATRIX_VIEW],
                       s_OverlaySaved[GR_MATRIX_PROJECTION]);
}
