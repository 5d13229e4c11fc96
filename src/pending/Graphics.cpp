// STAND-IN for graphics, which this run-time does not have yet: nothing is drawn, there are no
// surfaces, views or cameras, and no frame rate is measured. The graphics module replaces this file.
#include "pending/Graphics.h"

#include "Files/Function/Function_Misc.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_SaveRecord.h"

void Start_Frame() {}
void End_Frame(bool) {}
void GR_D3D_Reset() {}
void RenderStateManager_ForceFlush() {}
void TextureLoad_Step() {}
void GR_D3D_SetMatricesChanged() {}

int32_t GR_Window_ViewsMouseX(int32_t) { return 0; }
int32_t GR_Window_ViewsMouseY(int32_t) { return 0; }
float GR_DebugOverlay_GetFPS() { return 0.0f; }

bool Camera_GetRegionCorners(int32_t, float*) { return false; }
int32_t Surface_GetCount() { return 0; }

// Saved games hold no cameras: a save records none, and a save that holds some is refused.
void Camera_SaveAll(IBuffer* b) { Save_S32(b, 0); }
bool Camera_CheckSaved(SaveCheck& c) {
    if (c.S32() != 0 && c.Ok()) c.Fail("cameras this run-time cannot restore");
    return c.Ok();
}
void Camera_LoadAll(IBuffer* b) { Load_S32(b); }
