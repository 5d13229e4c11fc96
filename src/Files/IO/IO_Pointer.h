// The raw pointer positions: each mouse device's (0 ... 9) position in window pixels, as the view's
// touch handling last wrote it, and the copy of device 0's. Plain stores with no per-frame rule of
// their own: the view writes them, the device built-ins and the room mapping read them.
#pragma once
#include <cstdint>

constexpr int32_t IO_MOUSE_DEVICES = 10;

// Stores a device's window position; device 0's also as the latest position. Other devices are
// ignored.
void IO_UpdateMousePos(int32_t device, int32_t x, int32_t y);
// A device's window position; 0 for a device outside 0 ... 9.
int32_t IO_MouseRawX(int32_t device);
int32_t IO_MouseRawY(int32_t device);
// Device 0's latest position.
int32_t IO_MouseLatestX();
int32_t IO_MouseLatestY();
// Every position back to 0 (the view's set-up).
void IO_ResetMousePositions();
