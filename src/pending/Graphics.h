// Graphics services that the frame, the saved games and the global built-in variables call. This
// run-time has no graphics yet: src/pending/Graphics.cpp holds their stand-ins.
#pragma once
#include <cstdint>

// The graphics frame and the render state.
void Start_Frame();
void End_Frame(bool present);
void GR_D3D_Reset();
void RenderStateManager_ForceFlush();
void TextureLoad_Step();
// Marks the view and projection matrices as needing a rebuild.
void GR_D3D_SetMatricesChanged();
// The room position of a device seen through the view under it.
int32_t GR_Window_ViewsMouseX(int32_t device);
int32_t GR_Window_ViewsMouseY(int32_t device);
// The measured frame rate: 1,000,000 / the last frame's duration in microseconds.
float GR_DebugOverlay_GetFPS();
// The four corners (x, y pairs) of a camera's region; false when there is no such camera.
bool Camera_GetRegionCorners(int32_t camera, float corners[8]);
