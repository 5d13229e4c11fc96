// The headless stand-in for the device's display view: a GL ES 2 context on Mesa's surfaceless EGL
// platform, a framebuffer object of the display size in place of the view's render buffer, the
// display tick with its present request, and the last presented frame kept for a screenshot.
#pragma once
#include <cstdint>

// Makes the context and the display framebuffer (RGBA8 colour, DEPTH24_STENCIL8) of the given size,
// sets the display size and binds the framebuffer as the bottom render target. False when a step
// fails; Host_Display_LastError names it.
bool Host_Display_Create(int32_t width, int32_t height);
void Host_Display_Destroy();
bool Host_Display_IsCreated();
const char* Host_Display_LastError();
uint32_t Host_Display_FrameBuffer();
int32_t Host_Display_Width();
int32_t Host_Display_Height();

// The render buffer made at the layer's size: display size and window size, framebuffer bound.
void Host_Display_ResizeFromLayer();
// Makes the display framebuffer's storage at a new size (a turn of the device) and lays it out again;
// the contents are undefined until the next frame. False, with the error named, when it fails.
bool Host_Display_Resize(int32_t width, int32_t height);
// One display tick: sets the present request, binds the display framebuffer, clears the request,
// runs the frame and presents when the frame asked for it. Returns the frame's result.
int32_t Host_Display_RenderTheScene(int32_t (*frame)());
// Presents the display framebuffer: counted, timed, and read back when frames are kept.
void Host_Display_Present();

int64_t Host_Display_PresentCount();
// Microseconds the last present took.
int64_t Host_Display_LastPresentMicros();
float Host_Display_RefreshRate();
void Host_Display_SetKeepFrames(bool keep);
// The last presented frame, RGBA rows top-down; null when none was presented while frames were kept.
const uint8_t* Host_Display_LastFrame(int32_t* width, int32_t* height);

// Writes RGBA pixels (rows top-down) as an RGBA PNG with every alpha 255. False when it cannot.
bool Host_Display_WritePNG(const char* path, const uint8_t* rgba, int32_t width, int32_t height);

// The status bar: there is none here.
void DisplaySetUIVisibility(int32_t flags);
