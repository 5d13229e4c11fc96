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
    // The source could not be made into a GL texture: it is not decoded again, and binds get a
    // single transparent texel in its place, so the page draws nothing.
    TEX_UPLOAD_FAILED = 0x100,
    // The source's size is one no page can hold: it is never decoded and uploads as unknown data.
    TEX_SOURCE_REFUSED = 0x200,
};

// AllocateTexture's request flags.
constexpr uint32_t ALLOC_RENDER_TARGET = 2;
constexpr uint32_t ALLOC_WITH_DEPTH = 4;
constexpr uint32_t ALLOC_NO_PIXELS = 8;  // no CPU pixel block: the caller supplies the pixels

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

// What CreateTextureFromData and CreateTextureFromRGBA report about the image.
struct TextureInfo {
    int32_t width, height;
    int32_t bitsPerPixel;  // 32 for format 6, 16 otherwise
    int32_t format;
};

// What the caller of GetTexturePixels must do with the pixels once read.
enum class TexturePixelsRelease { Nothing, FreePNGFile, FreeQOIF };

// The newest texture object (the list runs newest first).
TextureObject* Texture_ListHead();
int32_t Texture_Count();

// Null for a render target whose framebuffer could not be made complete (nothing of it is left).
TextureObject* AllocateTexture(int32_t width, int32_t height, int32_t mipCount, uint32_t flags, int32_t format);
// Keeps data as its source (the object frees it unless it lies inside the loaded package); the size
// comes from the header of a raw, PNG, QOI-like or PVRTC image; no GL texture yet. mayScale false
// sets 0x02 (never halved for the texture scale).
TextureObject* CreateTextureFromData(uint8_t* data, uint32_t length, TextureInfo* info, int32_t format, bool mayScale);
// A texture of 8-bit RGBA pixels (width x height), uploaded at once.
TextureObject* CreateTextureFromRGBA(const uint8_t* pixels, int32_t width, int32_t height, TextureInfo* info);
// The same reading the caller's pixels as its CPU pixels (for re-uploads and read-backs) instead of a
// copy of its own: the caller keeps them alive and unchanged until the texture is freed. A device
// that rounds the size gets a copy as above.
TextureObject* CreateTextureSharingRGBA(const uint8_t* pixels, int32_t width, int32_t height, TextureInfo* info);
// Copies rows of rowLength pixels into the CPU pixels (cleared first when the source is smaller)
// and uploads when there is no GL texture yet.
bool CopyPixelsToTexture(TextureObject* texture, int32_t rowLength, int32_t rows, const uint8_t* pixels);
// Re-uploads a rectangle of the CPU pixels (clipped to the texture).
void UpdateTextureRegion(TextureObject* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// The pixels of a texture (rows of *width pixels): its CPU pixels, a raw source's pixels, or a fresh
// decode of its PNG or QOI-like source, which the caller releases as *release says. Null for
// 4-4-4-4 raw and PVRTC sources and for data of no known kind ("FAILED").
uint8_t* GetTexturePixels(TextureObject* texture, TexturePixelsRelease* release, int32_t* width, int32_t* height);
void ReleaseTexturePixels(uint8_t* pixels, TexturePixelsRelease release);
// Refuses the source of a texture (its size is 0 x 0 from now on): it is never decoded, and binding
// it reports unknown data once.
void RefuseTextureSource(TextureObject* texture);
void FreeTexture(TextureObject* texture);
void ReleaseTextureGL(TextureObject* texture);
// Makes the GL texture: from given decoded pixels, else from the source (PNG, QOI-like, raw, PVRTC),
// else from the CPU pixels, else as an empty render target. mipMode is the stage's mip enable
// (0 none, 1 always, 2 when the image has prebuilt levels); -1 makes no mip levels.
void UploadTexture(TextureObject* texture, bool bindWhiteFirst, int32_t mipMode, const uint8_t* pixels,
                   int32_t width, int32_t height);
// Re-creates the GL texture when it is missing or its mip levels do not fit stage 0's mip mode.
void RefreshTextureMips(TextureObject* texture);
// The same test; a re-creation uploads the given pixels (decoded on a worker).
void UploadDecodedPixels(TextureObject* texture, const uint8_t* pixels, int32_t width, int32_t height);
// Both empty on this platform.
void PreloadTextureHook(TextureObject* texture);
void SetTexturePriorityHook(TextureObject* texture);
void GenerateMipMaps(TextureObject* texture, int32_t width, int32_t height, int32_t bytesPerPixel, const uint8_t* pixels);
// The framebuffer of a render target (the texture bound); false, with the status on the console and
// the framebuffer and renderbuffers deleted, when it is not complete.
bool CreateTexture(TextureObject* texture, int32_t width, int32_t height);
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
// False when the stack is full (100 entries): the current entry is copied one level up.
bool PushRenderTarget();
// Makes a texture the target of colour slot 0 (only slot 0 is usable); an empty texture object
// changes nothing. Drawing then runs with GR_TargetYSign -1; the caller sets the viewport.
bool SetRenderTarget(int32_t slot, TextureObject* texture);
// False at the bottom entry; otherwise back to the entry below.
bool PopRenderTarget();
void ResetRenderTargetsHook();
// The render-target stack back to its bottom entry, which keeps its framebuffer (the display's).
void RenderTargets_Reset();
uint32_t RenderTarget_CurrentFrameBuffer();
int32_t RenderTarget_CurrentIndex();

// ---- pixel transfers -----------------------------------------------------------------------------
// A new buffer (MM_Free) of the w x h rectangle at (x, y), rows top to bottom, or null. Pixels of
// the rectangle outside the image read 0.
uint8_t* GR_Texture_ReadPixels(TextureObject* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// The same through a render target's own framebuffer.
uint8_t* GR_Surface_ReadPixels(TextureObject* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// Uploads w x h RGBA pixels at (x, y), clipped to the texture.
void GR_Texture_WritePixels(const uint8_t* pixels, TextureObject* texture, int32_t x, int32_t y, int32_t w, int32_t h);
