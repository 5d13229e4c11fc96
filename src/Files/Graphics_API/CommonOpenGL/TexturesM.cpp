// Texture objects, the white texture, the bound-texture cache with its per-object sampler cache,
// and the framebuffer binding of the render-target stack's entries.
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

constexpr int32_t kWhiteSize = 16;
constexpr int32_t kStages = 8;
constexpr int32_t kRenderTargets = 100;

TextureObject* s_List = nullptr;
TextureObject* s_White = nullptr;
int32_t s_WhiteCreated = 0;

TextureObject* s_Stage[kStages] = {};
uint8_t s_StageChanged[kStages] = {};
int32_t s_ActiveStage = -1;
int32_t s_BindCount = 0;

struct RenderTargetEntry {
    uint32_t framebuffer;
    uint32_t colour[3];  // textures on colour slots 1..3, 0 for none
    int32_t width, height;
};
RenderTargetEntry s_Targets[kRenderTargets];
int32_t s_CurrentTarget = 0;
bool s_TargetsSetUp = false;
int32_t s_ColourSlots = 0;
uint32_t s_CurrentFrameBuffer = 0;
const char* s_TraceFile = "";
uint32_t s_TraceLine = 0;

bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }
bool HasGL(const TextureObject* t) { return t->texture != GL_NAME_NONE; }

void SetUpTargets() {
    if (s_TargetsSetUp) return;
    s_TargetsSetUp = true;
    s_Targets[0] = RenderTargetEntry{0, {0, 0, 0}, GR_D3D_GetDisplayWidth(), GR_D3D_GetDisplayHeight()};
    s_CurrentTarget = 0;
    s_ColourSlots = 1;
}

// Only slot 0 is ever usable, so nothing is attached to slots 1..3; what an entry records goes.
void DetachExtraSlots(RenderTargetEntry& e) {
    for (uint32_t& name : e.colour) {
        if (!name) continue;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + 1 + (&name - e.colour)), GL_TEXTURE_2D, 0, 0);
        name = 0;
    }
}

void RecordTrace(const char* file, int32_t line) {
    s_TraceFile = file ? file : "";
    s_TraceLine = uint32_t(line);
}

void ResetSamplerCache(TextureObject* t) {
    t->magFilter = t->minFilter = t->mipFilter = t->wrapU = t->wrapV = -1;
    t->minLod = t->maxLod = t->lodBias = -1.0f;
    t->anisotropy = -1;
    t->parametersUnknown = 1;
    t->samplerGeneration = -1;
}

void ForgetEverywhere(TextureObject* t) {
    for (int32_t s = 0; s < kStages; ++s) {
        if (s_Stage[s] == t) {
            s_Stage[s] = nullptr;
            s_StageChanged[s] = 1;
        }
    }
}

void DeleteGL(TextureObject* t) {
    if (t->texture != GL_NAME_NONE && t->texture != 0) glDeleteTextures(1, &t->texture);
    if (t->framebuffer != GL_NAME_NONE && t->framebuffer != 0) glDeleteFramebuffers(1, &t->framebuffer);
    if (t->depthBuffer != GL_NAME_NONE && t->depthBuffer != 0) glDeleteRenderbuffers(1, &t->depthBuffer);
    if (t->stencilBuffer != GL_NAME_NONE && t->stencilBuffer != 0) glDeleteRenderbuffers(1, &t->stencilBuffer);
    // The empty object of size 0 x 0 keeps its names of 0: it is never uploaded.
    if (t->width && t->height) t->texture = t->framebuffer = t->depthBuffer = t->stencilBuffer = GL_NAME_NONE;
}

// Whether a texture must be made again for a stage of this mip mode.
bool MustRecreate(const TextureObject* t, int32_t mipMode) {
    if (!HasGL(t)) return true;
    const bool mips = t->flags & TEX_HAS_MIPS, prebuilt = t->flags & TEX_HAS_PREBUILT_MIPS;
    if (mipMode == 0) return mips;
    if (mipMode == 2) return mips != prebuilt;
    if (mipMode == 1) return (t->flags & TEX_FROM_RGBA8) && !mips;
    return false;
}

bool WantsMips(const TextureObject* t, int32_t mipMode) {
    return mipMode == 1 || (mipMode == 2 && (t->flags & TEX_HAS_PREBUILT_MIPS));
}

void BindOnActiveStage(TextureObject* t) {
    glBindTexture(GL_TEXTURE_2D, t->texture);
    if (s_ActiveStage >= 0) {
        // The cache no longer says what GL holds on this stage.
        s_Stage[s_ActiveStage] = nullptr;
        s_StageChanged[s_ActiveStage] = 1;
    }
}

}  // namespace

TextureObject* Texture_ListHead() { return s_List; }

int32_t Texture_Count() {
    int32_t n = 0;
    for (TextureObject* t = s_List; t; t = t->next) ++n;
    return n;
}

int32_t ClampTextureSize(int32_t size) { return std::min(size, GR_Capabilities.maxTextureSize); }

TextureObject* AllocateTexture(int32_t width, int32_t height, int32_t mipCount, uint32_t flags, int32_t format) {
    BindWhiteTexture();
    auto* t = static_cast<TextureObject*>(MM_AllocZero(sizeof(TextureObject)));
    t->format = format;
    t->mipCount = mipCount;
    t->page = -1;
    ResetSamplerCache(t);
    t->next = s_List;
    s_List = t;
    if (width <= 0 || height <= 0) {
        // The empty object: names of 0, never uploaded; binding it binds GL texture 0.
        t->texture = t->framebuffer = t->depthBuffer = t->stencilBuffer = 0;
        return t;
    }
    t->texture = t->framebuffer = t->depthBuffer = t->stencilBuffer = GL_NAME_NONE;
    if (!GR_Capabilities.npot) {
        width = ClampTextureSize(width);
        height = ClampTextureSize(height);
        if (width > 2048) width /= 2;
        if (height > 2048) height /= 2;
    }
    t->width = width;
    t->height = height;
    if (flags & ALLOC_RENDER_TARGET) {
        if (flags & ALLOC_WITH_DEPTH) t->flags |= TEX_DEPTH | TEX_DEPTH2;
        if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) t->flags |= TEX_NPOT;
        glGenTextures(1, &t->texture);
        BindOnActiveStage(t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        t->flags |= TEX_FETCHED;
        CreateTexture(t, width, height);
    } else {
        t->pixelBlock = static_cast<uint8_t*>(MM_AllocZero(size_t(width) * size_t(height) * 4 + 16));
        t->pixels = t->pixelBlock;
    }
    return t;
}

void ReleaseTextureGL(TextureObject* t) {
    if (!t) return;
    ForgetEverywhere(t);
    t->flags &= ~(TEX_FETCHED | TEX_HAS_MIPS);
    DeleteGL(t);
    ResetSamplerCache(t);
}

void FreeTexture(TextureObject* t) {
    if (!t) return;
    ForgetEverywhere(t);
    t->flags &= ~TEX_FETCHED;
    DeleteGL(t);
    MM_Free(t->source);
    MM_Free(t->pixelBlock);
    for (TextureObject** p = &s_List; *p; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            break;
        }
    }
    if (t == s_White) s_White = nullptr;
    MM_Free(t);
}

void GenerateMipMaps(TextureObject* t, int32_t width, int32_t height, int32_t bytesPerPixel, const uint8_t* pixels) {
    t->flags |= TEX_HAS_MIPS;
    if (width <= 1 && height <= 1) return;
    const size_t quarter = size_t(std::max(1, width / 2)) * size_t(std::max(1, height / 2)) * 4;
    auto* a = static_cast<uint8_t*>(MM_Alloc(quarter));
    auto* b = static_cast<uint8_t*>(MM_Alloc(quarter));
    const uint8_t* src = pixels;
    uint8_t* dst = a;
    int32_t w = width, h = height;
    for (int32_t level = 1; w > 1 || h > 1; ++level) {
        const int32_t nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        for (int32_t y = 0; y < nh; ++y) {
            for (int32_t x = 0; x < nw; ++x) {
                uint8_t* out = dst + (size_t(y) * nw + x) * 4;
                for (int32_t c = 0; c < 4; ++c) {
                    if (w > 1 && h > 1) {
                        const uint8_t* p0 = src + (size_t(2 * y) * w + 2 * x) * 4;
                        const uint8_t* p1 = p0 + size_t(w) * 4;
                        out[c] = uint8_t((p0[c] + p0[4 + c] + p1[c] + p1[4 + c]) / 4);
                    } else if (w > 1) {
                        const uint8_t* p0 = src + (size_t(2 * x)) * 4;
                        out[c] = uint8_t((p0[c] + p0[4 + c]) / 2);
                    } else {
                        const uint8_t* p0 = src + (size_t(2 * y)) * 4;
                        out[c] = uint8_t((p0[c] + p0[4 + c]) / 2);
                    }
                }
            }
        }
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, dst);
        src = dst;
        dst = dst == a ? b : a;
        w = nw;
        h = nh;
    }
    (void)bytesPerPixel;
    MM_Free(a);
    MM_Free(b);
}

void CreateTexture(TextureObject* t, int32_t width, int32_t height) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &t->framebuffer);
    BindFrameBuffer(t->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
    if (t->flags & (TEX_DEPTH | TEX_DEPTH2)) {
        if (GR_Capabilities.packedDepthStencil) {
            glGenRenderbuffers(1, &t->depthBuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, t->depthBuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t->depthBuffer);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->depthBuffer);
        } else {
            glGenRenderbuffers(1, &t->depthBuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, t->depthBuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, GR_Capabilities.depth24 ? GL_DEPTH_COMPONENT24_OES : GL_DEPTH_COMPONENT16,
                                  width, height);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t->depthBuffer);
            if (GR_Capabilities.stencil8) {
                glGenRenderbuffers(1, &t->stencilBuffer);
                glBindRenderbuffer(GL_RENDERBUFFER, t->stencilBuffer);
                glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
                glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->stencilBuffer);
                ConsoleChannel.Printf("StencilID: %d\n", int(t->stencilBuffer));
            }
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    int32_t vx, vy, vw, vh;
    GR_D3D_GetAppliedViewport(&vx, &vy, &vw, &vh);
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClearDepthf(1.0f);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    GR_D3D_ApplyViewport(vx, vy, vw, vh);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        ConsoleChannel.Printf("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", unsigned(status), int(status));
    BindFrameBuffer(s_CurrentFrameBuffer);
}

void UploadTexture(TextureObject* t, bool bindWhiteFirst, int32_t mipMode, const uint8_t* pixels, int32_t width,
                   int32_t height) {
    if (!t) return;
    if (bindWhiteFirst && t != s_White) BindWhiteTexture();
    if (pixels) {
        t->width = width;
        t->height = height;
        t->format = 6;
        glGenTextures(1, &t->texture);
        BindOnActiveStage(t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        t->flags |= TEX_FROM_RGBA8;
        if (WantsMips(t, mipMode)) GenerateMipMaps(t, width, height, 4, pixels);
    } else if (t->source) {
        // Encoded images arrive with the image decoders; until then they cannot be made.
        uint32_t first = 0;
        if (t->sourceLength >= 4) std::memcpy(&first, t->source, 4);
        ConsoleChannel.Printf("FAILED: Unknown texture format. %08x\n", first);
    } else {
        glGenTextures(1, &t->texture);
        BindOnActiveStage(t);
        if (t->pixels) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t->pixels);
            t->flags |= TEX_FROM_RGBA8;
            if (WantsMips(t, mipMode)) GenerateMipMaps(t, t->width, t->height, 4, t->pixels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            CreateTexture(t, t->width, t->height);
        }
    }
    t->flags |= TEX_FETCHED;
    if (!IsPowerOfTwo(t->width) || !IsPowerOfTwo(t->height)) t->flags |= TEX_NPOT;
    t->parametersUnknown = 1;
    t->samplerGeneration = -1;
}

void CreateWhiteTexture() {
    if (s_White) return;
    // Made without binding the white texture first: there is none yet.
    auto* t = static_cast<TextureObject*>(MM_AllocZero(sizeof(TextureObject)));
    t->format = 6;
    t->page = -1;
    t->width = t->height = kWhiteSize;
    t->texture = t->framebuffer = t->depthBuffer = t->stencilBuffer = GL_NAME_NONE;
    ResetSamplerCache(t);
    t->pixelBlock = static_cast<uint8_t*>(MM_Alloc(size_t(kWhiteSize) * kWhiteSize * 4 + 16));
    std::memset(t->pixelBlock, 0xFF, size_t(kWhiteSize) * kWhiteSize * 4 + 16);
    t->pixels = t->pixelBlock;
    t->next = s_List;
    s_List = t;
    s_White = t;
    ++s_WhiteCreated;
}

void FreeWhiteTexture() {
    if (s_White) FreeTexture(s_White);
    s_White = nullptr;
}

void RecreateWhiteTexture() {
    FreeWhiteTexture();
    CreateWhiteTexture();
}

void BindWhiteTexture() {
    if (s_ActiveStage < 0 || s_ActiveStage >= kStages) SetActiveTextureStage(0);
    SetTexture(s_ActiveStage, nullptr);
}

TextureObject* WhiteTexture() { return s_White; }
int32_t WhiteTexture_CreateCount() { return s_WhiteCreated; }

void SetTexture(int32_t stage, TextureObject* texture, bool force) {
    if (stage < 0 || stage >= kStages || !GR_DeviceReady) return;
    if (!texture && !s_White) CreateWhiteTexture();
    TextureObject* t = texture ? texture : s_White;
    if (!force && !s_StageChanged[stage] && s_Stage[stage] == t && HasGL(t)) return;
    if (s_ActiveStage != stage) {
        glActiveTexture(GLenum(GL_TEXTURE0 + stage));
        s_ActiveStage = stage;
    }
    const int32_t mipMode = g_RenderStateManager.GetAppliedSamplerState(stage, SS_MIPENABLE);
    if (MustRecreate(t, mipMode)) {
        if (HasGL(t)) ReleaseTextureGL(t);
        UploadTexture(t, t != s_White, mipMode, nullptr, 0, 0);
        // Binding the white texture first may have changed the active unit's cache, not the unit.
    }
    ++s_BindCount;
    glBindTexture(GL_TEXTURE_2D, HasGL(t) ? t->texture : 0);
    s_Stage[stage] = t;
    s_StageChanged[stage] = 0;
    ApplyTextureSamplerState();
}

void SetActiveTextureStage(int32_t stage) {
    if (stage < 0 || stage >= kStages) return;
    if (s_ActiveStage != stage) {
        glActiveTexture(GLenum(GL_TEXTURE0 + stage));
        s_ActiveStage = stage;
    }
    if (s_Stage[stage]) ApplyTextureSamplerState();
}

void ApplyTextureSamplerState() {
    if (s_ActiveStage < 0 || s_ActiveStage >= kStages) return;
    TextureObject* t = s_Stage[s_ActiveStage] ? s_Stage[s_ActiveStage] : s_White;
    if (!t || !HasGL(t) || t->samplerGeneration == GR_Mirrors.samplerGeneration) return;
    const int32_t stage = s_ActiveStage;
    const bool all = t->parametersUnknown != 0;
    const auto sampler = [stage](int32_t state) { return GR_Mirrors.sampler[state][stage]; };

    const int32_t mag = sampler(SS_MAGFILTER) == 1 ? GL_LINEAR : GL_NEAREST;
    if (all || t->magFilter != mag) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
        t->magFilter = mag;
    }
    int32_t min;
    if (t->flags & TEX_HAS_MIPS) {
        static constexpr int32_t kMipMin[3][3] = {
            {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST},
            {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
            {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
        };
        const int32_t mipFilter = std::clamp(sampler(SS_MIPFILTER), 0, 2);
        min = kMipMin[mipFilter][std::clamp(sampler(SS_MINFILTER), 0, 2)];
        if (GR_Capabilities.anisotropy) {
            const int32_t aniso = mipFilter == 2 ? std::min(sampler(SS_MAXANISO), GR_Capabilities.maxAnisotropy) : 1;
            if (all || t->anisotropy != aniso) {
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(std::max(aniso, 1)));
                t->anisotropy = aniso;
            }
        }
        t->mipFilter = mipFilter;
    } else {
        min = sampler(SS_MINFILTER) == 1 ? GL_LINEAR : GL_NEAREST;
    }
    if (all || t->minFilter != min) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
        t->minFilter = min;
    }
    const bool npot = t->flags & TEX_NPOT;
    const int32_t wrapU = npot || sampler(SS_ADDRESSU) == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    const int32_t wrapV = npot || sampler(SS_ADDRESSV) == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    if (all || t->wrapU != wrapU) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapU);
        t->wrapU = wrapU;
    }
    if (all || t->wrapV != wrapV) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapV);
        t->wrapV = wrapV;
    }
    t->parametersUnknown = 0;
    t->samplerGeneration = GR_Mirrors.samplerGeneration;
}

void MarkTextureStageDirty() {
    if (s_ActiveStage >= 0 && s_ActiveStage < kStages) s_StageChanged[s_ActiveStage] = 1;
}

TextureObject* TextureStage_Get(int32_t stage) { return stage >= 0 && stage < kStages ? s_Stage[stage] : nullptr; }
int32_t TextureStage_Active() { return s_ActiveStage; }

void TextureStage_ResetActive() {
    glActiveTexture(GL_TEXTURE0);
    s_ActiveStage = -1;
}

void TextureStage_Forget(int32_t stage) {
    if (stage < 0 || stage >= kStages) return;
    s_Stage[stage] = nullptr;
    s_StageChanged[stage] = 1;
}

int32_t Texture_BindCount() { return s_BindCount; }
void Texture_ResetBindCount() { s_BindCount = 0; }

void BindFrameBuffer(uint32_t name, const char* file, int32_t line) {
    if (name == GL_NAME_NONE) ConsoleChannel.Printf("File: %s\n, Line: %d\n\n", s_TraceFile, int(s_TraceLine));
    RecordTrace(file, line);
    glBindFramebuffer(GL_FRAMEBUFFER, name);
}

void SetFrameBuffer(uint32_t name, int32_t width, int32_t height, const char* file, int32_t line) {
    SetUpTargets();
    RenderTargetEntry& e = s_Targets[s_CurrentTarget];
    DetachExtraSlots(e);
    BindFrameBuffer(name, file, line);
    e.framebuffer = name;
    e.width = width;
    e.height = height;
    s_CurrentFrameBuffer = name;
    GR_TargetWidth = width;
    GR_TargetHeight = height;
}

void RenderTargets_Reset() {
    SetUpTargets();
    for (int32_t i = 1; i < kRenderTargets; ++i) s_Targets[i] = RenderTargetEntry{};
    s_CurrentTarget = 0;
    s_ColourSlots = 1;
    s_CurrentFrameBuffer = s_Targets[0].framebuffer;
    GR_TargetYSign = 1;
}

uint32_t RenderTarget_CurrentFrameBuffer() { return s_CurrentFrameBuffer; }
int32_t RenderTarget_CurrentIndex() { return s_CurrentTarget; }
