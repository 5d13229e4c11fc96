// Where room drawing draws: the default camera's set-ups, a cache of 2D view cameras prepared in
// earlier frames, setting a camera up for a room rectangle, the per-frame view update (camera
// updates, or following in old-format games) with the window's view-port slots and port scales, the
// render size a room asks for, putting the application surface on the window, and the GUI transform.
#pragma once
#include <cstdint>

class CCamera;

// The rectangle being drawn, in room coordinates: culling reads it, the view set-ups and the GUI
// transform write it.
struct RoomViewRect {
    float left = 0, top = 0, right = 0, bottom = 0;
};
extern RoomViewRect g_RoomViewRect;

// Sets the camera up to show the room rectangle and applies it (nothing for a null camera).
void GR_Draw_SetViewForCamera(CCamera* camera, float x, float y, float w, float h, float angle);
// The same for the default camera, which then becomes the active camera.
void GR_Draw_SetDefaultView(float x, float y, float w, float h, float angle);
// Once per drawn frame: cameras update (or views follow), view-port slots and port scales are set.
void Room_UpdateViews();
// The render size from the current room's ports (views on) or its size (views off).
void Room_UpdatePortSize();
// Puts a surface on the window over (x, y, w, h), letter-boxed when keeping the aspect.
void App_DrawSurfaceToWindow(int32_t surface, float x, float y, float w, float h, bool keepAspect, bool setStates);

// ---- the GUI transform ----
void GUI_ComputeMatrices(float view[16], float inverse[16], float* scaleX, float* scaleY, float* offsetX,
                         float* offsetY);
// Sets the GUI view matrix and the GUI rectangle now.
void GUI_UpdateView();
// The GUI set-up of the draw pass: window viewport, projection, GUI view.
void GUI_BeginDraw();
// Raised by the draw pass while the GUI events run; resetting the surface target to the screen
// meanwhile restores the GUI view.
void Room_SetDrawingGUI(bool on);
bool Room_DrawingGUI();
void Room_RestoreGUIView();
