// The window and display state: the sizes that drawing and input refer to, where the application
// surface is shown on the display (letter-boxed when the game keeps its aspect), the view-port slots
// that room drawing fills every frame, and the mapping of window positions (touches, the emulated
// mouse) into room coordinates through those views. The game owns the whole screen here, so most
// window settings are only stored.
#pragma once
#include <cstdint>

constexpr int32_t GR_VIEWPORT_SLOTS = 32;
// Room drawing fills the slots of the room's eight views; only those are candidates for input.
constexpr int32_t GR_ROOM_VIEW_SLOTS = 8;

struct GR_ViewPort {
    bool used;
    float viewX, viewY, viewWidth, viewHeight;  // the view's rectangle in the room
    float portX, portY, portWidth, portHeight;  // its port in view-port units
    float angle;                                // degrees
    int32_t surfaceId;                          // -1: the screen
    int32_t cameraId;
};

// Start values: the window the display's size (1024 x 768 before it exists), application surface
// enabled and active, every slot unused, the stored settings at their defaults (the sleep margin
// from the command line when it gave one).
void GR_Window_Init();
// The "Create Window" start-up step: the client size becomes the game's size; the window keeps the
// display's, since touches arrive in its pixels.
void GR_Window_Create(int32_t width, int32_t height);

// ---- sizes ----
// The size window positions refer to; the display sets it when it makes its render buffer.
void GR_Window_SetWindowSize(int32_t width, int32_t height);
int32_t GR_Window_GetWindowWidth();
int32_t GR_Window_GetWindowHeight();
// The window size in pixels.
void GR_GetWindowSize(int32_t* width, int32_t* height);
// The game's drawing size (room drawing sets it when it makes the application surface).
void GR_Window_SetClientSize(int32_t width, int32_t height);
int32_t GR_Window_GetClientWidth();
int32_t GR_Window_GetClientHeight();

// ---- the application surface as room drawing leaves it each frame ----
// Its size (-1 until room drawing sets one: the display's size is used meanwhile); also the size it
// is made with again after application_surface_enable turned it off and on.
void GR_Window_SetAppSurfaceSize(int32_t width, int32_t height);
int32_t GR_Window_GetAppSurfaceWidth();
int32_t GR_Window_GetAppSurfaceHeight();
void GR_Window_SetAppSurfaceEnabled(bool on);
bool GR_Window_GetAppSurfaceEnabled();
void GR_Window_SetAppSurfaceActive(bool on);
bool GR_Window_GetAppSurfaceActive();
// View-port units to application-surface pixels.
void GR_Window_SetPortScale(float x, float y);
float GR_Window_GetPortScaleX();
float GR_Window_GetPortScaleY();

// The display rectangle the application surface is shown in: the whole display, or the letter-box
// of the surface's aspect when the game keeps it.
void GR_Window_GetAppSurfaceRect(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);

// The letterbox record the application surface's last draw onto the window left: left offset, top
// offset, right edge, bottom edge. It keeps only the side bars (its top is 0 and its bottom the window
// height whatever the picture's height), so the mapping of window positions computes its offsets
// from the sizes instead; with side bars the two agree.
void GR_Window_SetLetterbox(int32_t left, int32_t top, int32_t right, int32_t bottom);
void GR_Window_GetLetterbox(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);

// ---- view-port slots (slots above 31 are ignored) ----
void GR_Window_SetViewPort(int32_t slot, int32_t surfaceId, int32_t cameraId, float portX, float portY,
                           float portWidth, float portHeight, float viewX, float viewY, float viewWidth,
                           float viewHeight, float angle);
// Marks the slot unused; its values stay.
void GR_Window_ClearViewPort(int32_t slot);
// Null outside 0 ... 31.
const GR_ViewPort* GR_Window_GetViewPort(int32_t slot);

// ---- mapping ----
// A window position through one slot's view into the room. Nothing is written unless the slot is
// used and its port has a size.
void GR_Window_MouseToView(int32_t slot, int32_t wx, int32_t wy, int32_t* roomX, int32_t* roomY);
// A room position through one slot's view into the window (the position rounded when the slot is
// unused or its view is empty).
void GR_Window_RoomToWindow(int32_t slot, int32_t* x, int32_t* y, float roomX, float roomY);
// The room view on screen under a window position: the highest-numbered hit, -1 for none.
int32_t GR_Window_FindViewAt(int32_t wx, int32_t wy);
// A window position into the room: through the view under it, else the lowest-numbered candidate
// view, else scaled over the whole room (or taken as it is without a room).
void GR_Window_MouseToRoom(int32_t wx, int32_t wy, int32_t* roomX, int32_t* roomY);
// A device's (0 ... 9) position in room coordinates; 0 for other devices.
int32_t GR_Window_ViewsMouseX(int32_t device);
int32_t GR_Window_ViewsMouseY(int32_t device);
// Device 0 through one slot's view; 0 when that view maps nothing.
int32_t GR_Window_ViewMouseX(int32_t slot);
int32_t GR_Window_ViewMouseY(int32_t slot);

// ---- stored settings ----
// The background colour room drawing clears with: alpha always opaque.
void GR_Window_SetColour(uint32_t colour);
uint32_t GR_Window_GetColour();
// A copy of the last caption set (null before the first); nothing shows it.
void GR_Window_SetCaption(const char* text);
const char* GR_Window_GetCaption();
void GR_Window_SetCursor(int32_t cursor);
int32_t GR_Window_GetStoredCursor();
// Minimum and maximum sizes, stored and never used: 0 min width, 1 max width, 2 min height,
// 3 max height.
void GR_Window_SetSizeLimit(int32_t which, int32_t value);
int32_t GR_Window_GetSizeLimit(int32_t which);
bool GR_Window_GetVisible();
// The display's sleep margin (milliseconds the frame pacing keeps in hand).
void GR_Window_SetSleepMargin(int32_t margin);
int32_t GR_Window_GetSleepMargin();
// Antialiasing of vector sprites: the switch and its level in [0, 1].
void GR_Window_SetSwfAA(bool on);
bool GR_Window_GetSwfAA();
void GR_Window_SetSwfAALevel(double level);
float GR_Window_GetSwfAALevel();
// Frees the caption (end of the process, tests).
void GR_Window_Free();
