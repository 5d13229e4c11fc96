// Graphics services that the device, the frame, the saved games and the global built-in variables
// call but that are not built yet: src/pending/Graphics.cpp holds their stand-ins, each named as
// its owner will name it and deleted when that owner is built.
#pragma once
#include <cstdint>

// ---- vertex buffers --------------------------------------------------------------------------
void VertexBuffer_FreeAllFrozen();

// ---- debug overlay ---------------------------------------------------------------------------
void GR_DebugOverlay_Init();
// Ends the overlay's frame: the frame counter advances by one.
void GR_DebugOverlay_EndFrame();
// The frame counter: the number of frames ended so far (the glyph cache of fonts rasterised at run
// time stamps the frame in which a glyph was last looked up).
int32_t GR_DebugOverlay_FrameCount();
void GR_TimingBar_StartFrame();
void GR_TimingBar_Begin(uint32_t colour, const char* name);
void GR_TimingBar_End();
// The measured frame rate: 1,000,000 / the last frame's duration in microseconds.
float GR_DebugOverlay_GetFPS();
struct TextureObject;
// The overlay's debug-font texture (made on first request; null when it cannot be made), and
// forgetting it without freeing it (the page the default font wrapped around it frees it).
TextureObject* GR_DebugOverlay_GetFontTexture();
void GR_DebugOverlay_ForgetFontTexture();

// ---- overlay ------------------------------------------------------------------------------------
// Bracket 2D drawing in window pixels over the finished frame.
void GR_Overlay_Begin();
void GR_Overlay_End();
