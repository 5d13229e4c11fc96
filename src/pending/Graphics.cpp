// STAND-IN for the parts of graphics this run-time does not have yet: surfaces,
// vertex buffers, the debug overlay, views and cameras. The device, its frame, the render states,
// the batch and the default programs are real (Files/Graphics_API/CommonOpenGL). Each owner's
// module replaces its part of this file.
#include "pending/Graphics.h"

#include <cstring>

#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Platform/OutputChannel.h"

void GR_Surface_FreeAll() {}
bool Surface_DepthEnabled() { return true; }
void VertexBuffer_FreeAllFrozen() {}

void GR_DebugOverlay_Init() {}
void GR_DebugOverlay_EndFrame() {}
void GR_TimingBar_StartFrame() {}
void GR_TimingBar_Begin(uint32_t, const char*) {}
void GR_TimingBar_End() {}
float GR_DebugOverlay_GetFPS() { return 0.0f; }

int32_t GR_Window_ViewsMouseX(int32_t) { return 0; }
int32_t GR_Window_ViewsMouseY(int32_t) { return 0; }

bool Camera_GetRegionCorners(int32_t, float*) { return false; }
int32_t Surface_GetCount() { return 0; }

// Saved games hold no cameras: a save records none, and a save that holds some is refused.
void Camera_SaveAll(IBuffer* b) { Save_S32(b, 0); }
bool Camera_CheckSaved(SaveCheck& c) {
    if (c.S32() != 0 && c.Ok()) c.Fail("cameras this run-time cannot restore");
    return c.Ok();
}
void Camera_LoadAll(IBuffer* b) { Load_S32(b); }

// Surfaces are not built yet, so no surface exists and none can be read back.
uint8_t* GR_Surface_GetPixels(int32_t, int32_t* width, int32_t* height) {
    Pending_Notice("GR_Surface_GetPixels");
    *width = 0;
    *height = 0;
    return nullptr;
}
