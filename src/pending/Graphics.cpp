// STAND-IN for the parts of graphics this run-time does not have yet: vertex buffers, the
// debug overlay, the view pass and view set-ups of room drawing. The device, its frame, the render states,
// the batch and the default programs are real (Files/Graphics_API/CommonOpenGL). Each owner's
// module replaces its part of this file.
#include "pending/Graphics.h"

#include <cstring>

#include "Files/Font/Font_Data.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/OutputChannel.h"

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

// Only the camera part of the view pass: view-port slots and port scales wait for room drawing.
void Room_UpdateViews() {
    CRoom* room = Room_GetCurrent();
    if (!room || !g_GameHeader.newFormat || !Room_ViewsEnabled(room)) return;
    struct Reset {
        ~Reset() { g_ViewCurrent = 0; }
    } reset;
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) {
        // Looked up again for each view: a camera script may leave the room or change its views.
        room = Room_GetCurrent();
        if (!room || !room->views[i] || !room->views[i]->visible) continue;
        g_ViewCurrent = i;
        if (CCamera* c = g_CameraManager.GetCamera(room->views[i]->camera)) c->Update();
        g_ViewCurrent = 0;
    }
}

// The default camera shows the area, built afresh each time (room drawing keeps a cache of built
// views), and becomes the active camera.
void GR_Draw_SetDefaultView(float x, float y, float w, float h, float angle) {
    CCamera* c = g_CameraManager.GetCamera(g_DefaultCamera);
    if (!c) return;
    Camera_ShowArea(c, x, y, w, h, angle);
    g_CameraManager.SetActiveCamera(g_DefaultCamera);
}

RoomViewRect g_RoomViewRect;
void GR_Draw_SetViewForCamera(CCamera* c, float x, float y, float w, float h, float angle) {
    if (c) Camera_ShowArea(c, x, y, w, h, angle);
}
void Room_UpdatePortSize() {}
void App_DrawSurfaceToWindow(int32_t, float, float, float, float, bool, bool) {}
void GUI_ComputeMatrices(float view[16], float inverse[16], float* sx, float* sy, float* ox, float* oy) {
    Matrix_BuildIdentity(view);
    Matrix_BuildIdentity(inverse);
    *sx = *sy = 1.0f;
    *ox = *oy = 0.0f;
}
void GUI_UpdateView() {}
void GUI_BeginDraw() {}
// Rooms are not drawn yet, so the GUI layer never is.
void Room_SetDrawingGUI(bool) {}
bool Room_DrawingGUI() { return false; }
void Room_RestoreGUIView() {}

// No GUI layer yet: GUI space is window space and no GUI size is set. The overlay draws in window
// pixels with the frame's matrices put back after.
void GUI_GetWindowToGuiMatrix(float out[16]) { Matrix_BuildIdentity(out); }
void GR_GetGuiSize(int32_t* width, int32_t* height) { *width = *height = -1; }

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
