// STAND-IN for the parts of graphics this run-time does not have yet: surfaces,
// vertex buffers, the debug overlay, views and cameras. The device, its frame, the render states,
// the batch and the default programs are real (Files/Graphics_API/CommonOpenGL). Each owner's
// module replaces its part of this file.
#include "pending/Graphics.h"

#include <cstring>

#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Platform/OutputChannel.h"

void VertexBuffer_FreeAllFrozen() {}

void GR_DebugOverlay_Init() {}
void GR_DebugOverlay_EndFrame() {}
void GR_TimingBar_StartFrame() {}
void GR_TimingBar_Begin(uint32_t, const char*) {}
void GR_TimingBar_End() {}
float GR_DebugOverlay_GetFPS() { return 0.0f; }

bool Camera_GetRegionCorners(int32_t, float*) { return false; }

// Saved games hold no cameras: a save records none, and a save that holds some is refused.
void Camera_SaveAll(IBuffer* b) { Save_S32(b, 0); }
bool Camera_CheckSaved(SaveCheck& c) {
    if (c.S32() != 0 && c.Ok()) c.Fail("cameras this run-time cannot restore");
    return c.Ok();
}
void Camera_LoadAll(IBuffer* b) { Load_S32(b); }

// There are no cameras yet: the surface stack keeps to the plain 2D view, as for older packages.
bool Camera_GetActiveView(float*, float*, float*) { return false; }
void Camera_SetDefaultView(float x, float y, float w, float h, float angle) { GR_D3D_SetView(x, y, w, h, angle); }
void Camera_RestoreActiveView(const float view[5], const float*, const float*) {
    GR_D3D_SetView(view[0], view[1], view[2], view[3], view[4]);
}
// Rooms are not drawn yet, so the GUI layer never is.
bool Room_DrawingGUI() { return false; }
void Room_RestoreGUIView() {}

// No GUI layer yet: GUI space is window space and no GUI size is set. The overlay draws in window pixels with the frame's matrices put back after.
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
