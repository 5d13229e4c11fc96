// The raw pointer positions written by the view.
#include "Files/IO/IO_Pointer.h"

namespace {

// Both arrays share the device index, and PointerIsDevice checks it before each outside access, so
// an index of -1 or 10 never reaches them.
int32_t s_X[IO_MOUSE_DEVICES] = {};
int32_t s_Y[IO_MOUSE_DEVICES] = {};
int32_t s_LatestX = 0, s_LatestY = 0;

bool PointerIsDevice(int32_t device) { return device >= 0 && device < IO_MOUSE_DEVICES; }

}  // namespace

void IO_UpdateMousePos(int32_t device, int32_t x, int32_t y) {
    if (!PointerIsDevice(device)) return;
    s_X[device] = x;
    s_Y[device] = y;
    // Moving device 3 changes s_X[3] and s_Y[3] but leaves the latest pair alone.
    if (device == 0) {
        s_LatestX = x;
        s_LatestY = y;
    }
}

int32_t IO_MouseRawX(int32_t device) { return PointerIsDevice(device) ? s_X[device] : 0; }
int32_t IO_MouseRawY(int32_t device) { return PointerIsDevice(device) ? s_Y[device] : 0; }
int32_t IO_MouseLatestX() { return s_LatestX; }
int32_t IO_MouseLatestY() { return s_LatestY; }

void IO_ResetMousePositions() {
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) s_X[d] = s_Y[d] = 0;
    s_LatestX = s_LatestY = 0;
}
