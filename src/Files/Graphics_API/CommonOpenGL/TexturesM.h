// Texture objects: one GL texture each with its size, format, flags, CPU pixels and GL names, all in
// one list; the white texture bound wherever no texture is given; the bound-texture cache of the
// eight stages with the per-object sampler cache; and the display's entry of the render-target stack.
#pragma once
#include <cstdint>

enum TextureFlags : uint32_t {
    TEX_DEPTH = 0x01,        // with 0x08: the render target has a depth buffer
    TEX_NO_SCALE = 0x02,     // never scaled down when decoded
    TEX_NPOT = 0x04,         // a side is not a power of two: wrapping always clamps
    TEX_DEPTH2 = 0x08,
    TEX_HAS_PREBUILT_MIPS = 0x10,
    TEX_HAS_MIPS = 0x20,     // the GL texture has mip levels
    TEX_FROM_RGBA8 = 0x40,   // made from 8-bit RGBA pixels (mip levels can be generated)
    TEX_FETCHED = 0x80,      // the GL texture exists
};

// AllocateTexture's request flags.
constexpr uint32_t ALLOC_RENDER_TARGET = 2;
constexpr uint32_t ALLOC_WITH_DEPTH = 4;

constexpr uint32_t GL_NAME_NONE = 0xFFFFFFFFu;

struct TextureObject {
    int32_t format;  // 6 RGBA8, 11 RGBA4444, 12 and 13 recorded only
    int32_t width, height;
    int32_t mipCount;
    int32_t page;
    uint32_t flags;
    uint32_t texture, framebuffer, depthBuffer, stencilBuffer;  // GL names, GL_NAME_NONE for none
    int32_t magFilter, minFilter, mipFilter, wrapU, wrapV;     // applied values, -1 unknown
    float minLod, maxLod, lodBias;
    int32_t anisotropy;
    uint8_t parametersUnknown;
    int32_t samplerGeneration;
    uint8_t* pixelBlock;
    uint8_t* pixels;
    uint8_t* source;
    uint32_t sourceLength;
    TextureObject* next;
};

// The newest texture object (the list runs newest first).
TextureObject* Texture_ListHead();
int32_t Texture_Count();

TextureObject* AllocateTexture(int32_t width, int32_t height, int32_t mipCount, uint32_t flags, int32_t format);
void FreeTexture(TextureObject* texture);
void ReleaseTextureGL(TextureObject* texture);
// Makes the GL texture from the object's CPU pixels (or an empty render target); mipMode -1 makes no
// mip levels. Objects made from encoded data are not built yet: those print their failure.
void UploadTexture(TextureObject* texture, bool bindWhiteFirst, int32_t mipMode, const uint8_t* pixels,
                   int32_t width, int32_t height);
void GenerateMipMaps(TextureObject* texture, int32_t width, int32_t height, int32_t bytesPerPixel, const uint8_t* pixels);
void CreateTexture(TextureObject* texture, int32_t width, int32_t height);
int32_t ClampTextureSize(int32_t size);

void CreateWhiteTexture();
void FreeWhiteTexture();
void RecreateWhiteTexture();
void BindWhiteTexture();
TextureObject* WhiteTexture();
// How often the white texture object was made (a restart makes it once more).
int32_t WhiteTexture_CreateCount();

// Binds through the cache; a forced bind skips the cache check (stages marked changed).
void SetTexture(int32_t stage, TextureObject* texture, bool force = false);
void SetActiveTextureStage(int32_t stage);
void ApplyTextureSamplerState();
void MarkTextureStageDirty();
// The texture on a stage in the cache (null when none), the active stage (-1 unknown), the bind count.
TextureObject* TextureStage_Get(int32_t stage);
int32_t TextureStage_Active();
// Makes unit 0 active in GL and forgets the cached unit (end of every scene).
void TextureStage_ResetActive();
// Empties a stage's cache entry so that the next bind there reaches GL.
void TextureStage_Forget(int32_t stage);
int32_t Texture_BindCount();
void Texture_ResetBindCount();

// Both record the caller's file and line as the framebuffer trace.
void BindFrameBuffer(uint32_t name, const char* file = __builtin_FILE(), int32_t line = __builtin_LINE());
void SetFrameBuffer(uint32_t name, int32_t width, int32_t height, const char* file = __builtin_FILE(),
                    int32_t line = __builtin_LINE());
// The render-target stack back to its bottom entry, which keeps its framebuffer (the display's).
void RenderTargets_Reset();
uint32_t RenderTarget_CurrentFrameBuffer();
int32_t RenderTarget_CurrentIndex();
