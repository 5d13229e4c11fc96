// The window and display state, the view-port slots and the mapping of window positions into rooms.
#include "Files/Graphics/Graphics_Window.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Platform/Saturate.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kOpaque = 0xFF000000u;

// The single state object below holds everything the functions here share. GR_Window_Init resets
// it by assigning a fresh value, so the initialisers here are also the values after a restart,
// apart from the window size and a sleep margin given on the command line.
struct WindowState {
    int32_t windowWidth = 640, windowHeight = 480;
    int32_t clientWidth = 640, clientHeight = 480;
    // Not positive means no size has been set; SurfaceSize then answers with the display's size.
    int32_t surfaceWidth = -1, surfaceHeight = -1;
    bool surfaceEnabled = true, surfaceActive = true;
    // ToSurface divides by these, so neither may be zero. A scale of 2 halves the surface position
    // that a window position maps to.
    float portScaleX = 1.0f, portScaleY = 1.0f;
    uint32_t colour = kOpaque;
    // Owned here: a heap copy made by GR_Window_SetCaption, null until one is set.
    char* caption = nullptr;
    int32_t sizeLimits[4] = {-1, -1, -1, -1};
    int32_t cursor = 0;
    int32_t sleepMargin = 10;
    bool swfAA = false;
    float swfAALevel = 1.0f;
    // Indexed by slot number. The low slots also stand for the current room's views of the same
    // index, see Candidate.
    GR_ViewPort slots[GR_VIEWPORT_SLOTS] = {};
    int32_t letterbox[4] = {0, 0, 0, 0};
};

WindowState s_Window;

bool IsSlot(int32_t slot) { return slot >= 0 && slot < GR_VIEWPORT_SLOTS; }

// The application surface's size, the display's until room drawing has given it one.
void SurfaceSize(int32_t* w, int32_t* h) {
    // Both sides must be positive; a half-set size falls back to the display for width and height
    // together.
    if (s_Window.surfaceWidth > 0 && s_Window.surfaceHeight > 0) {
        *w = s_Window.surfaceWidth;
        *h = s_Window.surfaceHeight;
    } else {
        *w = GR_D3D_GetDisplayWidth();
        *h = GR_D3D_GetDisplayHeight();
    }
}

// Bars exist only when the aspect ratio is kept and the application surface is active. Whether the
// surface is enabled plays no part.
bool LetterBoxed() { return GR_D3D_GetKeepAspectRatio() && s_Window.surfaceActive; }

// Whether the surface, shown at its aspect, fills the display's width (bars above and below):
// display width / aspect < display height, compared without rounding.
bool FillsWidth(int32_t sw, int32_t sh, int32_t dw, int32_t dh) { return int64_t(dw) * sh < int64_t(dh) * sw; }

// The letter-box offsets of the surface on the display.
void Offsets(int32_t* xOffset, int32_t* yOffset) {
    *xOffset = *yOffset = 0;
    // Without bars the surface stretches over the whole display, so both offsets stay 0.
    if (!LetterBoxed()) return;
    int32_t sw = 0, sh = 0;
    SurfaceSize(&sw, &sh);
    const int32_t dw = GR_D3D_GetDisplayWidth(), dh = GR_D3D_GetDisplayHeight();
    // Example: a 640 x 480 surface on a 1080 x 1920 display fills the width, since 1080 * 480 <
    // 1920 * 640. It is shown 810 high, which leaves (1920 - 810) / 2 = 555 above and below. At
    // most one of the two offsets is ever nonzero.
    if (FillsWidth(sw, sh, dw, dh)) *yOffset = Saturate_Int32((dh - double(dw) * sh / sw) / 2.0);
    else *xOffset = Saturate_Int32((dw - double(dh) * sw / sh) / 2.0);
}

// Step one of every mapping: a window position in application-surface pixels.
void ToSurface(int32_t wx, int32_t wy, double* sx, double* sy) {
    int32_t xOffset = 0, yOffset = 0, sw = 0, sh = 0;
    // The bars are taken off both ends of the window's size and off the position. With offsets of
    // 555 on a 1920 high window, 810 pixels show a 480 high surface, so wy = 960 becomes (960 -
    // 555) * 480 / 810 = 240, the middle. Positions over a bar come out negative or beyond the
    // surface, and are not clamped to it.
    Offsets(&xOffset, &yOffset);
    SurfaceSize(&sw, &sh);
    *sx = Saturate_Int32(sw / (double(s_Window.windowWidth) - 2.0 * xOffset) / s_Window.portScaleX *
                         (double(wx) - xOffset));
    *sy = Saturate_Int32(sh / (double(s_Window.windowHeight) - 2.0 * yOffset) / s_Window.portScaleY *
                         (double(wy) - yOffset));
}

// The view-projection of a slot's camera and its inverse, for games whose views see through
// cameras (a view moved since its last build is built again first): false when there is none.
bool SlotCamera(const GR_ViewPort& s, float viewProjection[16], float inverse[16]) {
    CCamera* camera = g_CameraManager.GetCamera(s.cameraId);
    if (!camera) return false;
    // The rebuild has to come before both copies; otherwise the two matrices would describe the
    // view before its last move.
    if (camera->NeedsRebuild()) camera->RebuildView();
    std::memcpy(viewProjection, camera->GetViewProjMat(), sizeof(float) * 16);
    std::memcpy(inverse, camera->GetInvViewProjMat(), sizeof(float) * 16);
    return true;
}

// A window position through a slot; false (nothing written) for an unused slot or an empty port.
// sx, sy get the position in application-surface pixels.
bool Map(const GR_ViewPort& s, int32_t wx, int32_t wy, int32_t* roomX, int32_t* roomY, double* sx, double* sy) {
    // The port's sides are divisors further down, so an empty port is refused before anything is
    // written.
    if (!s.used || s.portWidth == 0.0f || s.portHeight == 0.0f) return false;
    ToSurface(wx, wy, sx, sy);
    // The position relative to the port's corner, with the corner cut to whole pixels: a port at
    // 10.75 counts from 10.
    const double px = *sx - std::trunc(double(s.portX)), py = *sy - std::trunc(double(s.portY));
    if (g_GameHeader.newFormat) {
        float viewProjection[16], inverse[16];
        // With no camera, one port pixel counts as one room unit and the room position starts at
        // 0, 0 in the port's corner.
        if (!SlotCamera(s, viewProjection, inverse)) {
            *roomX = Saturate_Int32(px);
            *roomY = Saturate_Int32(py);
            return true;
        }
        // The port is stretched to the range -1 to 1 and taken back through the inverse matrix. In
        // a port 640 wide, px = 160 gives u = -0.5, halfway between the centre and the left edge.
        // Only the x and y terms and the translation are used, so the depth is taken as 0.
        const double u = px / s.portWidth * 2.0 - 1.0, v = py / s.portHeight * 2.0 - 1.0;
        *roomX = Saturate_Int32(inverse[12] + u * inverse[0] + v * inverse[4] + 0.5);
        *roomY = Saturate_Int32(inverse[13] + u * inverse[1] + v * inverse[5] + 0.5);
        return true;
    }
    // Scales port pixels to view units: a view 320 wide in a port 640 wide turns px = 100 into 50,
    // and a viewX of 200 makes that room x 250.
    const double c = s.viewWidth * px / s.portWidth, e = s.viewHeight * py / s.portHeight;
    if (std::fabs(s.angle) < 0.0001) {
        *roomX = Saturate_RoundInt32(c + s.viewX);
        *roomY = Saturate_RoundInt32(e + s.viewY);
        return true;
    }
    // The angle is in degrees and is negated here, the reverse of GR_Window_RoomToWindow, to undo
    // the view's rotation about its centre. At 90 degrees sn is -1 and k is 0, so a point 10 right
    // of the centre lands 10 below it in the room.
    const double sn = std::sin(s.angle * -kPi / 180.0), k = std::cos(s.angle * -kPi / 180.0);
    const double dx = c - s.viewWidth / 2.0, dy = e - s.viewHeight / 2.0;
    *roomX = Saturate_RoundInt32(s.viewX + s.viewWidth / 2.0 + dx * k + dy * sn);
    *roomY = Saturate_RoundInt32(s.viewY + s.viewHeight / 2.0 - dx * sn + dy * k);
    return true;
}

// A slot whose room view is on screen this frame: used, one of the room's views, visible, and not
// drawing into a surface.
bool Candidate(CRoom* room, int32_t slot) {
    // The view pointer is tested before it is read because a room may have no view in a slot. A
    // surfaceId of -1 marks a view that draws to the screen.
    const GR_ViewPort& s = s_Window.slots[slot];
    const CViewGM* view = room->views[slot];
    return s.used && view && view->visible && s.surfaceId == -1;
}

// Games in the new format are tested by surface position against the port, others by room position
// against the view's unrotated rectangle. Both tests include the left and top edges and leave out
// the right and bottom ones, so of two ports meeting at x = 320 only the right one takes that
// pixel.
bool Hit(const GR_ViewPort& s, int32_t rx, int32_t ry, double sx, double sy) {
    if (g_GameHeader.newFormat)
        return s.portX <= sx && sx < double(s.portX) + s.portWidth && s.portY <= sy && sy < double(s.portY) + s.portHeight;
    return s.viewX <= rx && rx < double(s.viewX) + s.viewWidth && s.viewY <= ry && ry < double(s.viewY) + s.viewHeight;
}

// Walks the candidate views from the top one down. Returns the slot hit (-1 for none) and leaves in
// (rx, ry) the hit's mapping, or the last candidate's that mapped anything. False: no candidates.
bool WalkViews(CRoom* room, int32_t wx, int32_t wy, int32_t* hit, int32_t* rx, int32_t* ry) {
    *hit = -1;
    bool any = false;
    // Higher slots are asked first, so where views overlap the highest one wins.
    for (int32_t slot = GR_ROOM_VIEW_SLOTS - 1; slot >= 0; --slot) {
        if (!Candidate(room, slot)) continue;
        // Set before the mapping is tried, so the result can be true with rx and ry untouched,
        // when every candidate has an empty port. Callers must therefore give both a starting
        // value.
        any = true;
        const GR_ViewPort& s = s_Window.slots[slot];
        int32_t x = 0, y = 0;
        double sx = 0, sy = 0;
        // A miss further down still leaves its mapping in rx and ry, so a position outside all
        // views ends with that of the lowest candidate that mapped.
        if (!Map(s, wx, wy, &x, &y, &sx, &sy)) continue;
        *rx = x;
        *ry = y;
        if (Hit(s, x, y, sx, sy)) {
            *hit = slot;
            return true;
        }
    }
    return any;
}

}  // namespace

void GR_Window_Init() {
    // Frees the caption first, as the assignment that follows would overwrite the only pointer to
    // it.
    GR_Window_Free();
    s_Window = WindowState{};
    // Window positions are the display's pixels: its size when it exists, 1024 x 768 before.
    s_Window.windowWidth = GR_D3D_GetDisplayWidth();
    s_Window.windowHeight = GR_D3D_GetDisplayHeight();
    // The command line's margin has to be applied after the reset, which puts back the default of
    // 10.
    if (g_CommandLine.sleepMarginGiven) s_Window.sleepMargin = g_CommandLine.sleepMargin;
}

// The window stays the display's size (touches arrive in its pixels); the game's size is the client's.
void GR_Window_Create(int32_t width, int32_t height) { GR_Window_SetClientSize(width, height); }

// These sizes are the divisors of every window mapping here, so they must be in the same units as
// the raw pointer positions.
void GR_Window_SetWindowSize(int32_t width, int32_t height) {
    s_Window.windowWidth = width;
    s_Window.windowHeight = height;
}
int32_t GR_Window_GetWindowWidth() { return s_Window.windowWidth; }
int32_t GR_Window_GetWindowHeight() { return s_Window.windowHeight; }
void GR_GetWindowSize(int32_t* width, int32_t* height) {
    *width = s_Window.windowWidth;
    *height = s_Window.windowHeight;
}

void GR_Window_SetClientSize(int32_t width, int32_t height) {
    s_Window.clientWidth = width;
    s_Window.clientHeight = height;
}
int32_t GR_Window_GetClientWidth() { return s_Window.clientWidth; }
int32_t GR_Window_GetClientHeight() { return s_Window.clientHeight; }

// Takes effect at the next mapping, since offsets and scales are worked out afresh on each call. A
// size that is not positive brings back the display's size.
void GR_Window_SetAppSurfaceSize(int32_t width, int32_t height) {
    s_Window.surfaceWidth = width;
    s_Window.surfaceHeight = height;
}
int32_t GR_Window_GetAppSurfaceWidth() { return s_Window.surfaceWidth; }
int32_t GR_Window_GetAppSurfaceHeight() { return s_Window.surfaceHeight; }
void GR_Window_SetAppSurfaceEnabled(bool on) { s_Window.surfaceEnabled = on; }
bool GR_Window_GetAppSurfaceEnabled() { return s_Window.surfaceEnabled; }
void GR_Window_SetAppSurfaceActive(bool on) { s_Window.surfaceActive = on; }
bool GR_Window_GetAppSurfaceActive() { return s_Window.surfaceActive; }
void GR_Window_SetPortScale(float x, float y) {
    s_Window.portScaleX = x;
    s_Window.portScaleY = y;
}
float GR_Window_GetPortScaleX() { return s_Window.portScaleX; }
float GR_Window_GetPortScaleY() { return s_Window.portScaleY; }

// Gives the corners of the surface as shown on the display, with x2 and y2 being positions and not
// sizes. A 640 x 480 surface on a 1080 x 1920 display gives 0, 555 to 1080, 1365.
void GR_Window_GetAppSurfaceRect(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    const int32_t dw = GR_D3D_GetDisplayWidth(), dh = GR_D3D_GetDisplayHeight();
    *x1 = *y1 = 0;
    *x2 = dw;
    *y2 = dh;
    if (!LetterBoxed()) return;
    int32_t sw = 0, sh = 0;
    SurfaceSize(&sw, &sh);
    if (FillsWidth(sw, sh, dw, dh)) {
        const double shown = double(sh) * dw / sw;
        *y1 = Saturate_Int32((dh - shown) / 2.0);
        *y2 = Saturate_Int32(shown + *y1);
    } else {
        const double shown = double(sw) * dh / sh;
        *x1 = Saturate_Int32((dw - shown) / 2.0);
        *x2 = Saturate_Int32(shown + *x1);
    }
}

// Plain storage for GR_Window_GetLetterbox; the mappings compute their own bars in Offsets and do
// not read these four values.
void GR_Window_SetLetterbox(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    s_Window.letterbox[0] = left;
    s_Window.letterbox[1] = top;
    s_Window.letterbox[2] = right;
    s_Window.letterbox[3] = bottom;
}

void GR_Window_GetLetterbox(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
    *left = s_Window.letterbox[0];
    *top = s_Window.letterbox[1];
    *right = s_Window.letterbox[2];
    *bottom = s_Window.letterbox[3];
}

void GR_Window_SetViewPort(int32_t slot, int32_t surfaceId, int32_t cameraId, float portX, float portY,
                           float portWidth, float portHeight, float viewX, float viewY, float viewWidth,
                           float viewHeight, float angle) {
    // A slot out of range is ignored without any error.
    if (!IsSlot(slot)) return;
    // The record is filled by position: the view rectangle comes before the port rectangle, the
    // other way round from this function's parameters. Keep the order in step with GR_ViewPort
    // when either changes.
    s_Window.slots[slot] = GR_ViewPort{true,  viewX, viewY,     viewWidth, viewHeight, portX,
                                       portY, portWidth, portHeight, angle,     surfaceId,  cameraId};
}

// Only the used flag is cleared. The old rectangles stay readable through GR_Window_GetViewPort,
// so its callers have to check the flag.
void GR_Window_ClearViewPort(int32_t slot) {
    if (IsSlot(slot)) s_Window.slots[slot].used = false;
}

// The pointer leads into the shared state, so later calls that set or clear the slot show through
// it.
const GR_ViewPort* GR_Window_GetViewPort(int32_t slot) { return IsSlot(slot) ? &s_Window.slots[slot] : nullptr; }

// For a bad slot, an unused one or an empty port, roomX and roomY keep what the caller put there.
void GR_Window_MouseToView(int32_t slot, int32_t wx, int32_t wy, int32_t* roomX, int32_t* roomY) {
    if (!IsSlot(slot)) return;
    double sx = 0, sy = 0;
    Map(s_Window.slots[slot], wx, wy, roomX, roomY, &sx, &sy);
}

void GR_Window_RoomToWindow(int32_t slot, int32_t* x, int32_t* y, float roomX, float roomY) {
    *x = Saturate_RoundInt32(roomX);
    *y = Saturate_RoundInt32(roomY);
    // Each early return from here on leaves the rounded room position as the answer.
    if (!IsSlot(slot)) return;
    const GR_ViewPort& s = s_Window.slots[slot];
    if (!s.used || s.viewWidth == 0.0f || s.viewHeight == 0.0f) return;
    if (g_GameHeader.newFormat) {
        float p[16], inverse[16];
        if (!SlotCamera(s, p, inverse)) return;
        // The divisor for perspective. A matrix without it has p[3] and p[7] at 0 and p[15] at 1,
        // so w is 1. The divided result runs from -1 to 1 and is moved to 0 to 1 before scaling:
        // 0.5 in a port 640 wide at 0 gives 640 * 0.75 = 480.
        const double w = p[15] + roomX * p[3] + roomY * p[7];
        *x = Saturate_Int32(s.portX + s.portWidth * ((p[12] + roomX * p[0] + roomY * p[4]) / w * 0.5 + 0.5));
        *y = Saturate_Int32(s.portY + s.portHeight * ((p[13] + roomX * p[1] + roomY * p[5]) / w * 0.5 + 0.5));
        return;
    }
    // Here the scaling goes from view units to port pixels, so the view's sides are the divisors;
    // that is why zero sizes were turned away above.
    const double c = s.portWidth * (roomX - s.viewX) / s.viewWidth, e = s.portHeight * (roomY - s.viewY) / s.viewHeight;
    if (std::fabs(s.angle) < 0.01) {
        *x = Saturate_RoundInt32(c + s.portX);
        *y = Saturate_RoundInt32(e + s.portY);
        return;
    }
    // Rotation about the port's centre by the positive angle. At 90 degrees a point 10 right of
    // the centre ends 10 above it, as y grows downwards.
    const double sn = std::sin(s.angle * kPi / 180.0), k = std::cos(s.angle * kPi / 180.0);
    const double dx = c - s.portWidth / 2.0, dy = e - s.portHeight / 2.0;
    *x = Saturate_RoundInt32(s.portX + s.portWidth / 2.0 + dx * k + dy * sn);
    *y = Saturate_RoundInt32(s.portY + s.portHeight / 2.0 - dx * sn + dy * k);
}

// Returns the slot of the topmost view under the position, or -1 when there is no room or no view
// is hit. The room position found on the way is dropped.
int32_t GR_Window_FindViewAt(int32_t wx, int32_t wy) {
    CRoom* room = Room_GetCurrent();
    if (!room) return -1;
    int32_t hit = -1, rx = 0, ry = 0;
    WalkViews(room, wx, wy, &hit, &rx, &ry);
    return hit;
}

void GR_Window_MouseToRoom(int32_t wx, int32_t wy, int32_t* roomX, int32_t* roomY) {
    CRoom* room = Room_GetCurrent();
    int32_t xOffset = 0, yOffset = 0;
    Offsets(&xOffset, &yOffset);
    // Over the whole room: also what a position gets when no candidate view maps it.
    const double fx = room ? Room_GetWidth(room) / (double(s_Window.windowWidth) - 2.0 * xOffset) : 1.0;
    // A room 1000 wide in a window 500 wide without bars gives a factor of 2, so wx = 100 becomes
    // 200. Without a room the factor is 1 and only the bars are taken off.
    const double fy = room ? Room_GetHeight(room) / (double(s_Window.windowHeight) - 2.0 * yOffset) : 1.0;
    *roomX = Saturate_Int32(fx * (double(wx) - xOffset));
    *roomY = Saturate_Int32(fy * (double(wy) - yOffset));
    if (!room) return;
    int32_t hit = -1;
    // The walk overwrites the whole-room result only when a candidate maps the position, hit or
    // not, so its return value is not needed.
    WalkViews(room, wx, wy, &hit, roomX, roomY);
}

int32_t GR_Window_ViewsMouseX(int32_t device) {
    if (device < 0 || device >= IO_MOUSE_DEVICES) return 0;
    // With no room the raw device position is returned, without taking off any bars.
    if (!Room_GetCurrent()) return IO_MouseRawX(device);
    int32_t x = 0, y = 0;
    // Both raw coordinates are needed even for one axis: the search for the view under the pointer
    // tests both, and a rotated view mixes them.
    GR_Window_MouseToRoom(IO_MouseRawX(device), IO_MouseRawY(device), &x, &y);
    return x;
}

int32_t GR_Window_ViewsMouseY(int32_t device) {
    if (device < 0 || device >= IO_MOUSE_DEVICES) return 0;
    if (!Room_GetCurrent()) return IO_MouseRawY(device);
    int32_t x = 0, y = 0;
    GR_Window_MouseToRoom(IO_MouseRawX(device), IO_MouseRawY(device), &x, &y);
    return y;
}

// Reads device 0 only. The result stays 0 when the slot cannot map the position.
int32_t GR_Window_ViewMouseX(int32_t slot) {
    int32_t x = 0, y = 0;
    GR_Window_MouseToView(slot, IO_MouseRawX(0), IO_MouseRawY(0), &x, &y);
    return x;
}

int32_t GR_Window_ViewMouseY(int32_t slot) {
    int32_t x = 0, y = 0;
    GR_Window_MouseToView(slot, IO_MouseRawX(0), IO_MouseRawY(0), &x, &y);
    return y;
}

// The alpha byte is forced to full, so 0x00123456 is stored as 0xFF123456.
void GR_Window_SetColour(uint32_t colour) { s_Window.colour = colour | kOpaque; }
uint32_t GR_Window_GetColour() { return s_Window.colour; }

void GR_Window_SetCaption(const char* text) {
    // The copy first: a refused one raises, and the window keeps its caption.
    char* copy = pz_strdup(text ? text : "");
    MM_Free(s_Window.caption);
    s_Window.caption = copy;
}
// The pointer stays valid only until the caption is next set or freed, and is null before the
// first one is set.
const char* GR_Window_GetCaption() { return s_Window.caption; }

void GR_Window_SetCursor(int32_t cursor) { s_Window.cursor = cursor; }
int32_t GR_Window_GetStoredCursor() { return s_Window.cursor; }

void GR_Window_SetSizeLimit(int32_t which, int32_t value) {
    if (which >= 0 && which < 4) s_Window.sizeLimits[which] = value;
}
// An index outside 0 to 3 answers -1, the same as a limit that was never set.
int32_t GR_Window_GetSizeLimit(int32_t which) { return which >= 0 && which < 4 ? s_Window.sizeLimits[which] : -1; }

// Nothing on this platform hides the game's window.
bool GR_Window_GetVisible() { return true; }

void GR_Window_SetSleepMargin(int32_t margin) { s_Window.sleepMargin = margin; }
int32_t GR_Window_GetSleepMargin() { return s_Window.sleepMargin; }

void GR_Window_SetSwfAA(bool on) { s_Window.swfAA = on; }
bool GR_Window_GetSwfAA() { return s_Window.swfAA; }
void GR_Window_SetSwfAALevel(double level) {
    // NaN is tested first because it fails both comparisons and would otherwise be stored as it
    // is. Other values are held between 0 and 1.
    s_Window.swfAALevel = std::isnan(level) ? 0.0f : level < 0.0 ? 0.0f : level > 1.0 ? 1.0f : float(level);
}
float GR_Window_GetSwfAALevel() { return s_Window.swfAALevel; }

void GR_Window_Free() {
    MM_Free(s_Window.caption);
    // Cleared so that a second call, or the next GR_Window_SetCaption, does not free the same
    // block again.
    s_Window.caption = nullptr;
}
