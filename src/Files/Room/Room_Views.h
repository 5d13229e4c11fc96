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

// The cache of 2D view cameras: 16 records, each the matrices and rectangle of a view prepared in an
// earlier frame, stamped with the graphics frame of its last use; a new rectangle takes a free
// record, else the one used longest ago.
constexpr int32_t VIEW_CAMERA_CACHE_SIZE = 16;
// Frees every record (and zeroes the count of builds).
void ViewCameraCache_Clear();
// The record holding that rectangle (within 1e-5 on each value), -1 for none.
int32_t ViewCameraCache_Find(float x, float y, float w, float h, float angle);
// A record's frame stamp, -1 when free or outside the cache.
int64_t ViewCameraCache_Stamp(int32_t record);
// How many times a 2D camera has been built because no record held its rectangle.
int64_t ViewCameraCache_Builds();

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
// The GUI settings of display_set_gui_size (a side of 0 or less counts as not set) and
// display_set_gui_maximise (count values of x scale, y scale, x offset, y offset; a scale of 0 draws
// as 1); both recompute the GUI view once the draw pass has set it up.
void GUI_SetSize(int32_t width, int32_t height);
void GUI_SetMaximise(int32_t count, const float* values);
// Start values (game start, tests).
void GUI_ResetSettings();
// display_get_gui_width / _height: the GUI size in GUI units.
double GUI_GetWidth();
double GUI_GetHeight();
// The window-to-GUI transform of the current settings (row by row, translation in the fourth row):
// a window position (x, y) maps to (m00·x + m10·y + m30, m01·x + m11·y + m31).
void GUI_GetWindowToGuiMatrix(float out[16]);
// The GUI size the game set, -1 for a side it did not set.
void GR_GetGuiSize(int32_t* width, int32_t* height);
// A window position (touch, gesture) in GUI space.
void Display_DeviceToGUI(float* guiX, float* guiY, float x, float y);
// Raised by the draw pass while the GUI events run; resetting the surface target to the screen
// meanwhile restores the GUI view.
void Room_SetDrawingGUI(bool on);
bool Room_DrawingGUI();
void Room_RestoreGUIView();
