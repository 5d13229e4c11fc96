// The debug overlay: named, coloured timing markers of each frame, the frame rate they measure
// (`fps_real`), the frame counter, and, when asked, drawing over the finished frame: the timing
// bars, the fps line with two per-frame counters, the about panel opened by a tap sequence, and the
// audio and texture-group panels. Its debug-font text printers and rectangles serve those panels.
#pragma once
#include <cstdint>

struct TextureObject;

// Bits: 1 about panel shown, 2 timing bars and fps line, 8 the about panel's toggles unlocked,
// 0x10 audio sources, 0x20 audio sync groups, 0x80 texture groups.
extern int32_t GR_DebugOverlayFlags;
constexpr int32_t GR_OVERLAY_ABOUT = 1, GR_OVERLAY_BARS = 2, GR_OVERLAY_UNLOCKED = 8, GR_OVERLAY_AUDIO = 0x10,
                  GR_OVERLAY_SYNC_GROUPS = 0x20, GR_OVERLAY_TEXTURE_GROUPS = 0x80;

void GR_DebugOverlay_Init();
// Ends the overlay's frame: closes "Total", counts the frame, measures fps, handles taps and draws.
void GR_DebugOverlay_EndFrame();
// The number of frames ended so far (the glyph cache and the camera cache stamp frames with it).
int32_t GR_DebugOverlay_FrameCount();
void GR_TimingBar_StartFrame();
void GR_TimingBar_Begin(uint32_t colour, const char* name);
void GR_TimingBar_End();
// 1,000,000 / the span of the last finished frame's "Total" marker.
float GR_DebugOverlay_GetFPS();
// How long presenting the previous frame took (µs), for the bars' white background.
void GR_DebugOverlay_SetPresentTime(int64_t microseconds);
// Per-frame counters shown on the fps line: texture binds and batch draws since the frame began.
int32_t GR_DebugOverlay_TextureChanges();
int32_t GR_DebugOverlay_BatchSubmissions();

// The debug-font texture (made on first request; null when it cannot be made), and forgetting it
// without freeing it (the page the default font wrapped around it frees it).
TextureObject* GR_DebugOverlay_GetFontTexture();
void GR_DebugOverlay_ForgetFontTexture();
// End of game, after the pages: frees the texture when no page took it over.
void GR_DebugOverlay_FreeFontTexture();

// Bracket 2D drawing in display pixels (origin top left) over the finished frame.
void GR_Overlay_Begin();
void GR_Overlay_End();

// ---- debug-font text and rectangles ---------------------------------------------------------------
int32_t GR_DebugText_LineHeight();
// Formatted text (at most 2047 bytes) outlined: four copies in the outline colour one pixel off
// diagonally, then the text; the advance + 2.
int32_t GR_DebugText_Printf(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int32_t GR_DebugText_PrintfAt(uint32_t colour, float x, float y, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t GR_DebugText_PrintfCentred(uint32_t colour, float y, float width, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Up to maxChars characters; the advance.
int32_t GR_DebugText_Draw(uint32_t colour, const char* text, int32_t maxChars, float x, float y, float xscale,
                          float yscale);
// The sum of the glyph widths of the first characters (tabs not treated specially).
int32_t GR_DebugText_Width(const char* text, int32_t maxChars);
void GR_Draw_DebugRect(uint32_t colour, float x, float y, float width, float height);

// ---- the about panel's taps ---------------------------------------------------------------------------
// One release of button 1 at game-area pixel (px, py) on a client area of width x height.
void GR_DebugOverlay_HandleRelease(int32_t px, int32_t py, int32_t width, int32_t height);
// The step reached in the open or unlock sequence (tests).
int32_t GR_DebugOverlay_SequenceStep();
struct GR_TapStep {
    int32_t x, y, tolerance;
};
extern const GR_TapStep GR_OpenSequence[7];
extern const GR_TapStep GR_UnlockSequence[8];
