// Opens the headless GL device a drawing benchmark measures on: never a window, even where a window
// system is there, so every run measures the same surfaceless device.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "host/Host_Display.h"

inline bool Bench_OpenDevice(int32_t width, int32_t height) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return Host_Display_Create(width, height) && GR_D3D_Init(nullptr, width, height, 0);
}
