// The graphics device: bringing the GL context into the state the run-time expects, what GL can
// do, the scene of every frame and its present request, clearing, the viewport and the default 2D
// view, the render size, reading pixels back, and resetting, finishing and releasing the device.
#pragma once
#include <cstdint>

struct TexturePage;
class CDsMap;

struct GR_CapabilitiesRecord {
    int32_t major = 1, minor = 0;
    bool vbo = true;
    bool npot = false;
    bool depth24 = false;
    bool packedDepthStencil = false;
    bool stencil8 = false;
    bool lodBias = false;
    float maxMipBias = 4.0f;
    bool anisotropy = false;
    int32_t maxAnisotropy = 1;
    bool derivatives = false;
    int32_t maxTextureSize = 2048;
    char* glslVersion = nullptr;  // owned
};

extern GR_CapabilitiesRecord GR_Capabilities;
extern int32_t GR_ShaderPipeline;
extern bool GR_DeviceReady;
// 1 while the screen framebuffer is bound (viewports and projections flip y), -1 on a texture target.
extern int32_t GR_TargetYSign;
// The 1x1 white page untextured primitives use in the textured layout (-1 and null when none).
extern int32_t GR_WhiteTexture;
extern TexturePage* GR_WhiteTexturePage;
// The size of the render target now bound (the display's after start-up).
extern int32_t GR_TargetWidth, GR_TargetHeight;

// The GL strings detection reads, so that other strings can be fed in.
struct GR_GLStrings {
    const char* version;
    const char* vendor;
    const char* glsl;        // null: GL gave none
    const char* extensions;  // null: GL gave none
    int32_t maxTextureSize;
};
void GR_OpenGL_DetectCapabilities();
// Detection from given strings; the anisotropy probe still asks GL.
void GR_OpenGL_DetectCapabilitiesFrom(const GR_GLStrings& strings);

bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t headerFlags);
bool GR_D3D_InitDevice(void* window, int32_t width, int32_t height, uint32_t headerFlags);
// Adds the GL strings and the maximum texture size to the device-information map (null: nothing).
void GR_D3D_GetInfo(CDsMap* map);
void GR_D3D_ResetDeviceState();

bool Start_Frame();
bool End_Frame(bool present);
void GR_D3D_BeginScene();
void GR_D3D_EndScene();
bool GR_D3D_Present();
bool GR_D3D_PresentRequested();
void GR_D3D_SetPresentRequest(bool on);
bool GR_D3D_SceneOpen();
void GR_D3D_ResetPending();
bool GR_D3D_Reset();
bool GR_D3D_ResetDevice();
void GR_D3D_Finish();
void GR_D3D_ReleaseDeviceObjects();

void GR_D3D_Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth);
void GR_Draw_Clear(uint32_t colour);
void GR_Draw_ClearAlpha(uint32_t colour, float alpha);

void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_ApplyViewport(int32_t x, int32_t y, int32_t w, int32_t h);
void GR_D3D_GetViewport(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
void GR_D3D_GetAppliedViewport(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
// The default 2D view over (0, 0, w, h): current view, cull rectangle, view and projection.
void GR_D3D_SetDefaultView(int32_t w, int32_t h);
void GR_D3D_GetCurrentView(float out[5]);
void GR_D3D_SetRenderSize(int32_t width, int32_t height);
void GR_D3D_GetRenderSize(int32_t* width, int32_t* height);
int32_t GR_D3D_GetDisplayWidth();
int32_t GR_D3D_GetDisplayHeight();
// The drawable's size, set by the display when its buffer is made.
void GR_D3D_SetDisplaySize(int32_t width, int32_t height);

uint8_t* GR_D3D_ReadScreenPixels(int32_t x, int32_t y, int32_t w, int32_t h);
uint32_t GR_D3D_ReadScreenPixel(int32_t x, int32_t y);

void GR_D3D_SetVSync(bool on);
bool GR_D3D_GetVSync();
void GR_D3D_SetAntialiasing(int32_t level);
int32_t GR_Display_GetMouseX();
int32_t GR_Display_GetMouseY();
void GR_Display_SetMouse(int32_t x, int32_t y);
bool GR_D3D_ShadersSupported();
void GR_D3D_TexturesLoaded();
void GR_D3D_BeforeMessage();
bool GR_D3D_GetInterpolationSwitch();
bool GR_D3D_GetKeepAspectRatio();
// The header's keep-aspect switch, as device set-up reads it.
void GR_D3D_SetKeepAspectRatio(bool on);
