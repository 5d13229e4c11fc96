// Texture objects, the white texture, the bound-texture cache with its per-object sampler cache,
// and the framebuffer binding of the render-target stack's entries.
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Particle/BuiltinImages.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

// Keeps the list of texture objects, turns their encoded sources or CPU pixels into GL textures on
// demand, and remembers what GL has bound so that a repeated bind costs nothing. SetTexture is the
// main path: it checks the object against the stage's mip mode, has UploadTexture decode and
// upload when needed, binds, then sends the sampler parameters that differ. A bind made outside
// SetTexture has to go through BindOnActiveStage, or the stage cache would go stale. Render
// targets are a stack of records: push copies the top, SetRenderTarget changes it and pop rebinds
// the one below, while temporary framebuffer binds are undone from s_CurrentFrameBuffer.
constexpr int32_t kWhiteSize = 16;
constexpr int32_t kStages = 8;
constexpr int32_t kRenderTargets = 100;

// Head of the list linked through next, newest first. The white texture is in it too.
TextureObject* s_List = nullptr;
// Stands in wherever a null texture is bound. Null until the first such bind and again after it is
// freed, so SetTexture makes it on demand.
TextureObject* s_White = nullptr;
int32_t s_WhiteCreated = 0;

// The texture last bound through SetTexture on each stage. Null means the cache does not know what
// the unit holds, not that the unit is empty.
TextureObject* s_Stage[kStages] = {};
// Non-zero forces the next SetTexture on the stage to bind even when the pointer matches.
uint8_t s_StageChanged[kStages] = {};
// The stage whose texture unit is active in GL, or -1 when that is not known and the next switch
// must call glActiveTexture.
int32_t s_ActiveStage = -1;
int32_t s_BindCount = 0;

// One level of the render-target stack: the framebuffer drawn into and its size. Entry 0 is the
// display.
struct RenderTargetEntry {
    uint32_t framebuffer;
    uint32_t colour[3];  // textures on colour slots 1..3, 0 for none
    int32_t width, height;
};
RenderTargetEntry s_Targets[kRenderTargets];
// Index of the top of the stack; SetFrameBuffer and SetRenderTarget overwrite this entry in place.
int32_t s_CurrentTarget = 0;
bool s_TargetsSetUp = false;
// Slots SetRenderTarget accepts, counted from 0. It is set to 1, so a slot above 0 is refused.
int32_t s_ColourSlots = 0;
// The framebuffer drawing belongs to. BindFrameBuffer leaves it alone, which is how code that
// binds another one for a moment finds its way back.
uint32_t s_CurrentFrameBuffer = 0;
const char* s_TraceFile = "";
uint32_t s_TraceLine = 0;

// A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4. Zero and negative sizes count
// as not a power of two.
bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }
// A name of 0 counts as having GL, so the empty object is not taken for one that still waits for
// its upload.
bool HasGL(const TextureObject* t) { return t->texture != GL_NAME_NONE; }

// ---- encoded sources --------------------------------------------------------------------------
// "RAW " {uint32 width, height, kind} then the pixels; the PNG signature; "fioq"/"2zoq"; a PVRTC
// texture with the legacy header ("PVR!" at 44: height at 4, width at 8, data from 52).
enum class SourceKind { Unknown, Raw, PNG, QOIF, PVR };
constexpr uint32_t kRawMagic = 0x20574152u;  // "RAW "
constexpr uint32_t kPVRMagic = 0x21525650u;  // "PVR!"
constexpr uint32_t kRawHeader = 16, kPVRHeader = 52;

// Builds the value byte by byte, little-endian, so p needs no alignment. The bytes 52 41 57 20
// give 0x20574152. Four readable bytes are the caller's duty.
uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Each magic is accepted only with enough length for the header fields read later, so callers may
// read those fields once a kind is returned. Raw, for instance, needs all 16 bytes.
SourceKind KindOf(const uint8_t* data, uint32_t length) {
    if (!data || length < 4) return SourceKind::Unknown;
    const uint32_t first = Word(data);
    if (first == kRawMagic && length >= kRawHeader) return SourceKind::Raw;
    if (length >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') return SourceKind::PNG;
    if ((first == kQOIFMagic || first == kQOIFPacked) && length >= 12) return SourceKind::QOIF;
    if (length >= kPVRHeader && Word(data + 44) == kPVRMagic) return SourceKind::PVR;
    return SourceKind::Unknown;
}

// Valid only after KindOf said Raw, as it reads the header's last word.
bool RawIs4444(const TextureObject* t) { return Word(t->source + 12) == 1; }

// Whether a raw or PVRTC source holds the pixels its header promises: sizes come from the package,
// so they are checked before a single pixel is read.
bool SourceHoldsPixels(const TextureObject* t, SourceKind kind) {
    // Raw stores width before height and PVR the other way round, hence the swapped offsets.
    const uint64_t w = Word(t->source + (kind == SourceKind::Raw ? 4 : 8));
    const uint64_t h = Word(t->source + (kind == SourceKind::Raw ? 8 : 4));
    // A 3 x 2 image needs 16 + 3 * 2 * 2 = 28 bytes with 16-bit pixels and 16 + 3 * 2 * 4 = 40
    // with 32-bit ones.
    if (kind == SourceKind::Raw) return kRawHeader + w * h * (RawIs4444(t) ? 2 : 4) <= t->sourceLength;
    // Four bits a pixel: a 64 x 64 texture needs 52 + 2048 = 2100 bytes.
    return kPVRHeader + w * h / 2 <= t->sourceLength;
}

bool InsidePackage(const uint8_t* p) {
    return g_GamePackage.base && p >= g_GamePackage.base && p < g_GamePackage.base + g_GamePackage.size;
}

// Matches whole names in the space-separated list, so a name that is merely the beginning of a
// longer one does not count. The search goes on after such a partial hit, since the full name may
// follow.
bool HasExtension(const char* name) {
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!all) return false;
    const size_t n = std::strlen(name);
    for (const char* p = std::strstr(all, name); p; p = std::strstr(p + n, name))
        if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    return false;
}

// Runs its body once, on the first call from any render-target function, and takes the display
// size of that moment for entry 0.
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
        // The distance of name from the start of the array is 0 to 2, giving attachments 1 to 3.
        // This acts on the framebuffer bound now, so callers detach before they bind another.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + 1 + (&name - e.colour)), GL_TEXTURE_2D, 0, 0);
        name = 0;
    }
}

// Keeps the pointer and not a copy of the text, so the string has to live until the next bind
// replaces it.
void RecordTrace(const char* file, int32_t line) {
    s_TraceFile = file ? file : "";
    s_TraceLine = uint32_t(line);
}

// Makes the next ApplyTextureSamplerState send its parameters. A new GL texture starts with GL's
// defaults, so values remembered from an earlier one would wrongly suppress calls.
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
            // Marked as changed too, so that the next SetTexture binds again whatever it is given.
            s_StageChanged[s] = 1;
        }
    }
}

// Whether vertices waiting in the batch will sample the texture: as the batch's own texture, or on
// a stage a shader's sampler reads when the batch is drawn.
bool BatchUses(const TextureObject* t) {
    // A primitive of -1 means nothing is waiting in the batch.
    if (GR_Batch.primitive == -1) return false;
    if (GR_Batch.texture == t) return true;
    for (const TextureObject* bound : s_Stage)
        if (bound == t) return true;
    return false;
}

// Deletes the names that exist. Both 0 and GL_NAME_NONE mean there is nothing to delete, and a
// packed depth-stencil buffer is held in depthBuffer alone, so it is deleted once.
void TexturesDeleteGL(TextureObject* t) {
    if (t->texture != GL_NAME_NONE && t->texture != 0) glDeleteTextures(1, &t->texture);
    if (t->framebuffer != GL_NAME_NONE && t->framebuffer != 0) glDeleteFramebuffers(1, &t->framebuffer);
    if (t->depthBuffer != GL_NAME_NONE && t->depthBuffer != 0) glDeleteRenderbuffers(1, &t->depthBuffer);
    if (t->stencilBuffer != GL_NAME_NONE && t->stencilBuffer != 0) glDeleteRenderbuffers(1, &t->stencilBuffer);
    // The empty object keeps its names of 0: it is never uploaded. A 0 x 0 object with a source
    // (data of no known kind) has a GL stand-in to forget.
    if (t->texture != 0) t->texture = t->framebuffer = t->depthBuffer = t->stencilBuffer = GL_NAME_NONE;
}

// Whether a texture must be made again for a stage of this mip mode.
bool MustRecreate(const TextureObject* t, int32_t mipMode) {
    if (!HasGL(t)) return true;
    // A failed texture's stand-in has no levels to match.
    if (t->flags & TEX_UPLOAD_FAILED) return false;
    const bool mips = t->flags & TEX_HAS_MIPS, prebuilt = t->flags & TEX_HAS_PREBUILT_MIPS;
    if (mipMode == 0) return mips;
    if (mipMode == 2) return mips != prebuilt;
    if (mipMode == 1) return (t->flags & TEX_FROM_RGBA8) && !mips;
    return false;
}

// Has to agree with MustRecreate: were an upload to leave out mips that the mode demands, the
// texture would be made again on every bind.
bool WantsMips(const TextureObject* t, int32_t mipMode) {
    return mipMode == 1 || (mipMode == 2 && (t->flags & TEX_HAS_PREBUILT_MIPS));
}

// For binds made to upload or define a texture, bypassing SetTexture. The parameters are not
// applied and the bind is not counted.
void BindOnActiveStage(TextureObject* t) {
    glBindTexture(GL_TEXTURE_2D, t->texture);
    // The cache no longer says what GL holds on this stage (unit 0 while no stage is known active).
    const int32_t stage = s_ActiveStage >= 0 && s_ActiveStage < kStages ? s_ActiveStage : 0;
    s_Stage[stage] = nullptr;
    s_StageChanged[stage] = 1;
}

}  // namespace

TextureObject* Texture_ListHead() { return s_List; }

int32_t Texture_Count() {
    int32_t n = 0;
    for (TextureObject* t = s_List; t; t = t->next) ++n;
    return n;
}

// Limits from above only; zero and negative sizes pass through unchanged.
int32_t ClampTextureSize(int32_t size) { return std::min(size, GR_Capabilities.maxTextureSize); }

// Makes a listed object of one of four sorts: empty, render target, with a zeroed CPU pixel block,
// or with no pixels for the caller to supply. Only the render target gets its GL texture here; the
// others wait for UploadTexture. Returns null when the record cannot be allocated or the target's
// framebuffer is incomplete.
TextureObject* AllocateTexture(int32_t width, int32_t height, int32_t mipCount, uint32_t flags, int32_t format) {
    // Also settles on an active stage if there is none, so that the binds below are recorded
    // against a known unit.
    BindWhiteTexture();
    auto* t = static_cast<TextureObject*>(MM_AllocZero(sizeof(TextureObject)));
    if (!t) return nullptr;  // memory ran out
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
    // The stored size can be smaller than the one asked for. With a limit of 4096, a request for
    // 3000 x 1000 is stored as 1500 x 1000, so code that copies pixels has to compare with the
    // object's own size.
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
        // CreateTexture sets parameters on whatever texture is bound, so the new one must be
        // bound, and have its storage, before that call.
        BindOnActiveStage(t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        t->flags |= TEX_FETCHED;
        // A render target nothing can be drawn into is not handed out at all.
        if (!CreateTexture(t, width, height)) {
            FreeTexture(t);
            return nullptr;
        }
    } else if (!(flags & ALLOC_NO_PIXELS)) {
        t->pixelBlock = static_cast<uint8_t*>(MM_AllocZero(size_t(width) * size_t(height) * 4 + 16));
        // pixelBlock is the memory the object owns and pixels is what uploads read. They differ
        // when the pixels are shared with the caller.
        t->pixels = t->pixelBlock;
    }
    return t;
}

// Drops the GL side and keeps the object, its list place, source and CPU pixels, so UploadTexture
// can make it again. TEX_UPLOAD_FAILED is kept as well, which spares a bad source a second decode.
void ReleaseTextureGL(TextureObject* t) {
    if (!t) return;
    if (TextureDebugLevel != 0 && HasGL(t)) Texture_LogFlushed(t);
    ForgetEverywhere(t);
    t->flags &= ~(TEX_FETCHED | TEX_HAS_MIPS);
    TexturesDeleteGL(t);
    ResetSamplerCache(t);
}

namespace {

// Quads already in the batch sample the texture when the batch is drawn: they are drawn now, while
// it still exists, or they would come out white (or as solid boxes for glyph sheets). No stage or
// batch names it afterwards.
void DropTextureUses(TextureObject* t) {
    // BatchUses looks through the stage table, so the flush has to come before ForgetEverywhere
    // clears it.
    if (BatchUses(t)) GR_Batch_Flush();
    ForgetEverywhere(t);
    if (GR_Batch.texture == t) GR_Batch.texture = nullptr;
}

// The object's GL names and memory. A built-in that resolved the texture before script freed it
// may have bound it meanwhile: its uses are dropped again first.
void ReleaseTextureObject(void* record) {
    auto* t = static_cast<TextureObject*>(record);
    DropTextureUses(t);
    t->flags &= ~TEX_FETCHED;
    TexturesDeleteGL(t);
    // Pages inside the loaded package belong to the package, images of the built-in table to the
    // run-time's read-only data.
    if (!InsidePackage(t->source) && !BuiltinImages_Contains(t->source)) MM_Free(t->source);
    // Frees the owned block and not pixels, which may belong to the caller of
    // CreateTextureSharingRGBA.
    MM_Free(t->pixelBlock);
    MM_Free(t);
}

}  // namespace

// The texture leaves the list (and every stage and the batch) at once; its GL names and memory go
// when no built-in that may hold it runs (the page look-up marks a built-in as holding).
void FreeTexture(TextureObject* t) {
    if (!t) return;
    DropTextureUses(t);
    // Walks the links themselves rather than the objects, so removing the head needs no special
    // case.
    for (TextureObject** p = &s_List; *p; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            break;
        }
    }
    // Cleared now even if the memory goes later, so the next null bind makes a fresh white texture
    // instead of using this one.
    if (t == s_White) s_White = nullptr;
    // The object may be gone once this returns, so nothing below may touch it.
    Guard_Release(ReleaseTextureObject, t);
}

// Builds levels 1 and up from level 0 with a box filter and uploads each. The texture must be
// bound with level 0 already in place. Sizes halve rounding down, as GL expects: 5 x 3 gives 2 x
// 1, then 1 x 1, and an odd last column or row does not enter the average.
void GenerateMipMaps(TextureObject* t, int32_t width, int32_t height, int32_t bytesPerPixel, const uint8_t* pixels) {
    // An empty image (a raw header may say 0 x 8) has no pixels to average.
    if (width <= 0 || height <= 0) return;
    // Set before the 1 x 1 exit: such a texture is already a full chain, and without the flag mode
    // 1 would remake it on every bind.
    t->flags |= TEX_HAS_MIPS;
    if (width <= 1 && height <= 1) return;
    // Each working buffer is as large as level 1, the largest level written; the later ones are
    // smaller.
    const size_t quarter = size_t(std::max(1, width / 2)) * size_t(std::max(1, height / 2)) * 4;
    auto* a = static_cast<uint8_t*>(MM_Alloc(quarter));
    auto* b = static_cast<uint8_t*>(MM_Alloc(quarter));
    const uint8_t* src = pixels;
    uint8_t* dst = a;
    int32_t w = width, h = height;
    // Goes on until both sides are 1, because GL treats a texture with a missing level as
    // incomplete under a mipmap filter. An 8 x 2 image gives 4 x 1, 2 x 1 and 1 x 1.
    for (int32_t level = 1; w > 1 || h > 1; ++level) {
        const int32_t nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        for (int32_t y = 0; y < nh; ++y) {
            for (int32_t x = 0; x < nw; ++x) {
                uint8_t* out = dst + (size_t(y) * nw + x) * 4;
                for (int32_t c = 0; c < 4; ++c) {
                    if (w > 1 && h > 1) {
                        const uint8_t* p0 = src + (size_t(2 * y) * w + 2 * x) * 4;
                        const uint8_t* p1 = p0 + size_t(w) * 4;
                        // The sum is taken as int, so it cannot overflow a byte, and the division
                        // truncates: 255, 255, 255 and 254 add up to 1019 and give 254.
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
        // The level just written becomes the next source and the other buffer the next target, so
        // a level is not overwritten while it is read. The caller's pixels are not written to.
        dst = dst == a ? b : a;
        w = nw;
        h = nh;
    }
    (void)bytesPerPixel;
    MM_Free(a);
    MM_Free(b);
}

// Gives a texture a framebuffer, with depth and stencil when its flags ask, and clears it to
// transparent black. The texture must be bound on the active unit with its level 0 defined. The
// viewport and the current framebuffer are put back; on failure the object is left without
// framebuffer or renderbuffers.
bool CreateTexture(TextureObject* t, int32_t width, int32_t height) {
    // These calls bypass the object's sampler cache; both callers leave parametersUnknown set, so
    // the next apply sends the real values.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &t->framebuffer);
    BindFrameBuffer(t->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
    if (t->flags & (TEX_DEPTH | TEX_DEPTH2)) {
        if (GR_Capabilities.packedDepthStencil) {
            // One renderbuffer serves both attachments here. stencilBuffer stays GL_NAME_NONE,
            // which keeps the shared buffer from being deleted twice.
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
    // The viewport is about to be set to the new target's size, so the applied one is remembered
    // for the drawing in progress.
    GR_D3D_GetAppliedViewport(&vx, &vy, &vw, &vh);
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClearDepthf(1.0f);
    // glClear obeys the scissor, so the test is switched off for the clear to cover the whole
    // target.
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    GR_D3D_ApplyViewport(vx, vy, vw, vh);
    // Has to be asked before the next line, which binds the previous framebuffer and would make
    // the answer about that one.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    BindFrameBuffer(s_CurrentFrameBuffer);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    ConsoleChannel.Printf("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", unsigned(status), int(status));
    // Drawing into an incomplete framebuffer is left to the driver, and not every driver survives
    // it: the framebuffer and its renderbuffers go, and the texture stays a plain texture.
    for (uint32_t* buffer : {&t->depthBuffer, &t->stencilBuffer}) {
        if (*buffer != GL_NAME_NONE && *buffer != 0) glDeleteRenderbuffers(1, buffer);
        *buffer = GL_NAME_NONE;
    }
    if (t->framebuffer != GL_NAME_NONE && t->framebuffer != 0) glDeleteFramebuffers(1, &t->framebuffer);
    t->framebuffer = GL_NAME_NONE;
    return false;
}

namespace {

// A fresh GL texture bound on the active stage.
void GenerateAndBind(TextureObject* t) {
    glGenTextures(1, &t->texture);
    BindOnActiveStage(t);
}

// 8-bit RGBA pixels as level 0, with mip levels when the mode asks for them.
void UploadRGBA(TextureObject* t, int32_t mipMode, const uint8_t* pixels, int32_t width, int32_t height) {
    t->width = width;
    t->height = height;
    t->format = 6;
    GenerateAndBind(t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // Marks the texture as one whose mips can be generated; MustRecreate relies on it in mode 1.
    t->flags |= TEX_FROM_RGBA8;
    if (WantsMips(t, mipMode)) GenerateMipMaps(t, width, height, 4, pixels);
}

void LoadTextureFromPNG(TextureObject* t, int32_t mipMode) {
    int32_t w, h;
    const uint8_t* pixels = DecodePNG(t->source, t->sourceLength, &w, &h, !(t->flags & TEX_NO_SCALE));
    if (!pixels) {
        ConsoleChannel.Printf("LoadTextureFromPNG :: a PNG error occured\n");
        return;
    }
    BindWhiteTexture();
    UploadRGBA(t, mipMode, pixels, w, h);
    // Comes after the upload, which still reads the decoded pixels.
    FreePNGFile();
}

void LoadTextureFromQOIF(TextureObject* t, int32_t mipMode) {
    int32_t w, h;
    uint8_t* pixels = DecodeQOIF(t->source, t->sourceLength, &w, &h);
    if (!pixels) {
        ConsoleChannel.Printf("LoadTextureFromQOIF :: a QOIF error occured\n");
        return;
    }
    BindWhiteTexture();
    UploadRGBA(t, mipMode, pixels, w, h);
    FreeQOIF(pixels);
}

void LoadTextureFromRaw(TextureObject* t, int32_t mipMode) {
    if (!SourceHoldsPixels(t, SourceKind::Raw)) {
        ConsoleChannel.Printf("UploadTexture :: raw image data are shorter than their header says (%u bytes)\n",
                              unsigned(t->sourceLength));
        return;
    }
    const int32_t w = int32_t(Word(t->source + 4)), h = int32_t(Word(t->source + 8));
    // These 16-bit pixels get no mip levels, as GenerateMipMaps averages 8-bit channels.
    if (RawIs4444(t)) {
        t->width = w;
        t->height = h;
        t->format = 11;
        GenerateAndBind(t);
        // Rows are 2 x width bytes, unpadded: at GL's usual 4-byte alignment an odd width would
        // read past the data.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, t->source + kRawHeader);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    } else {
        UploadRGBA(t, mipMode, t->source + kRawHeader, w, h);
    }
}

void LoadTextureFromPVR(TextureObject* t) {
    // GL ES 2 has no PVRTC of its own; only devices with the extension can take these pages.
    if (!HasExtension("GL_IMG_texture_compression_pvrtc")) {
        ConsoleChannel.Printf("UploadTexture :: PVRTC textures are not supported by this device\n");
        return;
    }
    if (!SourceHoldsPixels(t, SourceKind::PVR)) {
        ConsoleChannel.Printf("UploadTexture :: PVRTC data are shorter than their header says (%u bytes)\n",
                              unsigned(t->sourceLength));
        return;
    }
    constexpr GLenum kRGB4 = 0x8C00;  // GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG
    t->width = int32_t(Word(t->source + 8));
    t->height = int32_t(Word(t->source + 4));
    t->format = 6;
    GenerateAndBind(t);
    // GL wants the exact byte count, half a byte a pixel: 128 x 128 gives 8192. The product is
    // taken in 64 bits before it is halved.
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, kRGB4, t->width, t->height, 0, GLsizei(uint64_t(t->width) * t->height / 2),
                           t->source + kPVRHeader);
}

// What a texture whose source failed binds as: one transparent texel, so that what samples it
// draws nothing (GL's texture 0 would sample as opaque black).
void UploadStandIn(TextureObject* t) {
    static constexpr uint8_t kClear[4] = {0, 0, 0, 0};
    GenerateAndBind(t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kClear);
}

}  // namespace

// Picks the first thing available: the pixels given, then the encoded source, then the CPU pixels,
// and with none of these an empty render target. An existing GL texture is not deleted here, so
// callers replacing one run ReleaseTextureGL first.
void UploadTexture(TextureObject* t, bool bindWhiteFirst, int32_t mipMode, const uint8_t* pixels, int32_t width,
                   int32_t height) {
    if (!t) return;
    // Read before any branch creates a name, after which it could not be told.
    const bool first = !HasGL(t);
    // Binding the white texture may itself upload it through here, so the white texture is
    // excluded to end the recursion.
    if (bindWhiteFirst && t != s_White) BindWhiteTexture();
    if (pixels) {
        UploadRGBA(t, mipMode, pixels, width, height);
        t->flags &= ~TEX_UPLOAD_FAILED;
    } else if (t->source && (t->flags & TEX_UPLOAD_FAILED)) {
        // Decoding and reporting once is enough: a failed source fails every time.
        UploadStandIn(t);
    } else if (t->source) {
        const SourceKind kind = t->flags & TEX_SOURCE_REFUSED ? SourceKind::Unknown : KindOf(t->source, t->sourceLength);
        switch (kind) {
            case SourceKind::QOIF: LoadTextureFromQOIF(t, mipMode); break;
            case SourceKind::PNG: LoadTextureFromPNG(t, mipMode); break;
            case SourceKind::Raw: LoadTextureFromRaw(t, mipMode); break;
            case SourceKind::PVR: LoadTextureFromPVR(t); break;
            case SourceKind::Unknown:
                ConsoleChannel.Printf("FAILED: Unknown texture format. %08x\n",
                                      t->sourceLength >= 4 ? Word(t->source) : 0u);
                break;
        }
        if (!HasGL(t)) {
            t->flags |= TEX_UPLOAD_FAILED;
            UploadStandIn(t);
        }
    } else {
        GenerateAndBind(t);
        if (t->pixels) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, t->pixels);
            t->flags |= TEX_FROM_RGBA8;
            if (WantsMips(t, mipMode)) GenerateMipMaps(t, t->width, t->height, 4, t->pixels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            // Without pixels or source the texture is drawable: it gets a framebuffer and starts
            // cleared. If the framebuffer is incomplete it carries on as a plain texture.
            CreateTexture(t, t->width, t->height);
        }
    }
    // Set after a failed upload too: the texture counts as fetched.
    t->flags |= TEX_FETCHED;
    if (!IsPowerOfTwo(t->width) || !IsPowerOfTwo(t->height)) t->flags |= TEX_NPOT;
    // The GL texture is new, so every sampler parameter has to be sent whatever the cache held.
    t->parametersUnknown = 1;
    t->samplerGeneration = -1;
    if (first && TextureDebugLevel != 0) Texture_LogUnpacked(t);
}

// Remakes the texture from its own source or pixels when it does not suit the mip mode of stage 0,
// and does nothing when it does.
void RefreshTextureMips(TextureObject* t) {
    if (!t) return;
    const int32_t mipMode = g_RenderStateManager.GetAppliedSamplerState(0, SS_MIPENABLE);
    if (!MustRecreate(t, mipMode)) return;
    ReleaseTextureGL(t);
    UploadTexture(t, true, mipMode, nullptr, 0, 0);
}

// Uses the caller's pixels in place of decoding the source again. If the texture already suits
// stage 0's mip mode, the pixels are not uploaded.
void UploadDecodedPixels(TextureObject* t, const uint8_t* pixels, int32_t width, int32_t height) {
    if (!t) return;
    const int32_t mipMode = g_RenderStateManager.GetAppliedSamplerState(0, SS_MIPENABLE);
    if (!MustRecreate(t, mipMode)) return;
    ReleaseTextureGL(t);
    UploadTexture(t, true, mipMode, pixels, width, height);
}

void PreloadTextureHook(TextureObject*) {}
void SetTexturePriorityHook(TextureObject*) {}

// Reads just the header, to learn size and format; pixels are decoded at the first upload. On
// success the object takes over data and frees it at release, unless it lies in the package or the
// built-in table. A null return leaves data with the caller.
TextureObject* CreateTextureFromData(uint8_t* data, uint32_t length, TextureInfo* info, int32_t format, bool mayScale) {
    auto* t = static_cast<TextureObject*>(MM_AllocZero(sizeof(TextureObject)));
    if (!t) return nullptr;  // memory ran out
    t->format = format;
    t->page = -1;
    t->texture = t->framebuffer = t->depthBuffer = t->stencilBuffer = GL_NAME_NONE;
    ResetSamplerCache(t);
    t->source = data;
    t->sourceLength = length;
    if (!mayScale) t->flags |= TEX_NO_SCALE;
    t->next = s_List;
    s_List = t;
    int32_t w = 0, h = 0;
    switch (KindOf(data, length)) {
        case SourceKind::Raw: {
            const uint32_t rw = Word(data + 4), rh = Word(data + 8);
            // Sizes that do not fit a signed int leave the texture at 0 x 0.
            if (rw <= INT32_MAX && rh <= INT32_MAX) {
                w = int32_t(rw);
                h = int32_t(rh);
            }
            t->format = RawIs4444(t) ? 11 : 6;
            break;
        }
        case SourceKind::PNG:
            // getTextureInfo puts the size in the object, and it is copied out because w and h are
            // written back below. On failure the size ends as 0 x 0.
            if (getTextureInfo(t)) {
                w = t->width;
                h = t->height;
            }
            t->format = 6;
            break;
        case SourceKind::QOIF:
            GetQOIFSize(data, length, &w, &h);
            t->format = 6;
            break;
        case SourceKind::PVR: {
            const uint32_t ph = Word(data + 4), pw = Word(data + 8);
            if (pw <= INT32_MAX && ph <= INT32_MAX) {
                w = int32_t(pw);
                h = int32_t(ph);
            }
            t->format = 6;
            break;
        }
        case SourceKind::Unknown: break;
    }
    t->width = w;
    t->height = h;
    // Format 6 is reported as 32 bits a pixel and any other as 16, so a 4444 raw image gives 16
    // and 11.
    if (info) *info = TextureInfo{w, h, t->format == 6 ? 32 : 16, t->format};
    return t;
}

namespace {

// Rows of rowLength pixels into the CPU pixels, cleared first when the source is smaller.
void CopyRows(TextureObject* t, int32_t rowLength, int32_t rows, const uint8_t* pixels) {
    if (!t->pixels || rowLength <= 0 || rows <= 0 || !pixels) return;
    // Without this, a smaller image would leave old pixels to its right and below it.
    if (rowLength < t->width || rows < t->height) std::memset(t->pixels, 0, size_t(t->width) * t->height * 4);
    // Copies the overlap only. For a 4 x 4 texture given 2 x 3 pixels, that is three rows of 8
    // bytes, read 8 bytes apart and written 16 apart.
    const int32_t n = std::min(rows, t->height), w = std::min(rowLength, t->width);
    for (int32_t y = 0; y < n; ++y)
        std::memcpy(t->pixels + size_t(y) * t->width * 4, pixels + size_t(y) * rowLength * 4, size_t(w) * 4);
}

}  // namespace

// Copies the pixels, so the caller may free them at once. The copy is kept, and a later bind in
// mode 1 can build the mips from it.
TextureObject* CreateTextureFromRGBA(const uint8_t* pixels, int32_t width, int32_t height, TextureInfo* info) {
    TextureObject* t = AllocateTexture(width, height, 0, 0, 6);
    CopyRows(t, width, height, pixels);
    // The empty object has names of 0, counts as having GL and is skipped here. Mode -1 uploads
    // level 0 alone.
    if (!HasGL(t)) UploadTexture(t, true, -1, nullptr, 0, 0);
    if (info) {
        const int32_t w = GR_Capabilities.npot ? width : ClampTextureSize(width);
        const int32_t h = GR_Capabilities.npot ? height : ClampTextureSize(height);
        *info = TextureInfo{w, h, 32, 6};
    }
    return t;
}

// Saves the copy when it can: the texture then reads the caller's memory for as long as it lives,
// so that memory must outlast it.
TextureObject* CreateTextureSharingRGBA(const uint8_t* pixels, int32_t width, int32_t height, TextureInfo* info) {
    TextureObject* t = AllocateTexture(width, height, 0, ALLOC_NO_PIXELS, 6);
    if (t->width > 0 && t->height > 0) {
        // Sharing needs equal sizes, since uploads take the rows to be t->width pixels long. A
        // texture that was reduced gets a block of its own with the part that fits.
        if (pixels && t->width == width && t->height == height) {
            // Only read: uploads and read-backs. pixelBlock stays null, so freeing leaves them.
            t->pixels = const_cast<uint8_t*>(pixels);
        } else {
            t->pixelBlock = static_cast<uint8_t*>(MM_AllocZero(size_t(t->width) * size_t(t->height) * 4 + 16));
            t->pixels = t->pixelBlock;
            CopyRows(t, width, height, pixels);
        }
    }
    if (!HasGL(t)) UploadTexture(t, true, -1, nullptr, 0, 0);
    if (info) {
        const int32_t w = GR_Capabilities.npot ? width : ClampTextureSize(width);
        const int32_t h = GR_Capabilities.npot ? height : ClampTextureSize(height);
        *info = TextureInfo{w, h, 32, 6};
    }
    return t;
}

// Changes the CPU pixels and uploads only if there is no GL texture yet. For one that is already
// in GL, UpdateTextureRegion sends the change. The result is true in every case, a null texture
// included.
bool CopyPixelsToTexture(TextureObject* t, int32_t rowLength, int32_t rows, const uint8_t* pixels) {
    if (!t) return true;
    CopyRows(t, rowLength, rows, pixels);
    if (!HasGL(t)) UploadTexture(t, true, -1, nullptr, 0, 0);
    return true;
}

void UpdateTextureRegion(TextureObject* t, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!t || !t->pixels || !HasGL(t) || t->texture == 0) return;
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The sum is taken in 64 bits so that a large x plus width cannot wrap. With x = -2 and width
    // = 5 the region becomes columns 0 to 2.
    const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x) + width, t->width));
    const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y) + height, t->height));
    if (x0 >= x1 || y0 >= y1) return;
    const int32_t w = x1 - x0, h = y1 - y0;
    // GL ES 2 has no row-length setting for uploads, so the rectangle is packed into rows of its
    // own width first.
    auto* rect = static_cast<uint8_t*>(MM_Alloc(size_t(w) * h * 4));
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(rect + size_t(r) * w * 4, t->pixels + (size_t(y0 + r) * t->width + x0) * 4, size_t(w) * 4);
    BindOnActiveStage(t);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rect);
    MM_Free(rect);
}

// Hands out 8-bit RGBA pixels along with how to give them back; the caller passes both to
// ReleaseTexturePixels when done. The size is that of the pixels returned, which can differ from
// the texture's.
uint8_t* GetTexturePixels(TextureObject* t, TexturePixelsRelease* release, int32_t* width, int32_t* height) {
    *release = TexturePixelsRelease::Nothing;
    *width = *height = 0;
    if (!t) return nullptr;
    // With no source the CPU pixels are lent out and need no release. They are null for a render
    // target, though the size is still filled in.
    if (!t->source) {
        *width = t->width;
        *height = t->height;
        return t->pixels;
    }
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    if (t->flags & TEX_SOURCE_REFUSED) {
        ConsoleChannel.Printf("FAILED\n");
        return nullptr;
    }
    switch (KindOf(t->source, t->sourceLength)) {
        case SourceKind::Raw:
            // Callers count on four bytes a pixel, which 4444 data do not have.
            if (RawIs4444(t) || !SourceHoldsPixels(t, SourceKind::Raw)) return nullptr;
            w = int32_t(Word(t->source + 4));
            h = int32_t(Word(t->source + 8));
            pixels = t->source + kRawHeader;
            break;
        case SourceKind::PNG:
            // The last argument refuses scaling, so the image comes at full size even where the
            // upload was reduced.
            pixels = DecodePNG(t->source, t->sourceLength, &w, &h, false);
            if (pixels) *release = TexturePixelsRelease::FreePNGFile;
            break;
        case SourceKind::QOIF:
            pixels = DecodeQOIF(t->source, t->sourceLength, &w, &h);
            if (pixels) *release = TexturePixelsRelease::FreeQOIF;
            break;
        case SourceKind::PVR: return nullptr;
        case SourceKind::Unknown: ConsoleChannel.Printf("FAILED\n"); return nullptr;
    }
    if (pixels) {
        *width = w;
        *height = h;
    }
    return pixels;
}

void RefuseTextureSource(TextureObject* t) {
    if (!t) return;
    t->flags |= TEX_SOURCE_REFUSED;
    t->width = t->height = 0;
}

// release must be the value GetTexturePixels gave with these pixels. Nothing is freed for lent
// ones.
void ReleaseTexturePixels(uint8_t* pixels, TexturePixelsRelease release) {
    if (release == TexturePixelsRelease::FreePNGFile) FreePNGFile();
    else if (release == TexturePixelsRelease::FreeQOIF) FreeQOIF(pixels);
}

// Makes the record and its white pixels and no GL texture; that comes when SetTexture first binds
// it.
void CreateWhiteTexture() {
    if (s_White) return;
    // Made without binding the white texture first: there is none yet.
    // Both blocks are had before the record is filled in: a failed allocation (reported, and it may
    // raise) leaves no white texture, and the next bind tries again.
    auto* t = static_cast<TextureObject*>(MM_AllocZero(sizeof(TextureObject)));
    if (!t) return;
    uint8_t* block = nullptr;
    try {
        block = static_cast<uint8_t*>(MM_Alloc(size_t(kWhiteSize) * kWhiteSize * 4 + 16));
    } catch (...) {
        MM_Free(t);
        throw;
    }
    if (!block) {
        MM_Free(t);
        return;
    }
    t->format = 6;
    t->page = -1;
    t->width = t->height = kWhiteSize;
    t->texture = t->framebuffer = t->depthBuffer = t->stencilBuffer = GL_NAME_NONE;
    ResetSamplerCache(t);
    t->pixelBlock = block;
    std::memset(t->pixelBlock, 0xFF, size_t(kWhiteSize) * kWhiteSize * 4 + 16);
    t->pixels = t->pixelBlock;
    t->next = s_List;
    // Listed and published only once it is complete, so a failure above leaves neither the list
    // nor s_White pointing at it.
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

// A null texture means the white one to SetTexture, which creates it if necessary.
void BindWhiteTexture() {
    if (s_ActiveStage < 0 || s_ActiveStage >= kStages) SetActiveTextureStage(0);
    SetTexture(s_ActiveStage, nullptr);
}

TextureObject* WhiteTexture() { return s_White; }
int32_t WhiteTexture_CreateCount() { return s_WhiteCreated; }

// Binds a texture, or the white one for null, on a stage, uploading it first when GL has none or
// its mips do not suit the stage. force binds even if the cache says it is there. Calls for a
// stage out of range or before the device is ready do nothing.
void SetTexture(int32_t stage, TextureObject* texture, bool force) {
    if (stage < 0 || stage >= kStages || !GR_DeviceReady) return;
    if (!texture && !s_White) CreateWhiteTexture();
    TextureObject* t = texture ? texture : s_White;
    if (!t) return;  // no white texture: memory ran out for it (reported)
    // This exit comes before the unit is switched, so after a cached hit another stage may still
    // be the active one.
    if (!force && !s_StageChanged[stage] && s_Stage[stage] == t && HasGL(t)) return;
    // The unit is switched before the upload because uploading binds on the active unit.
    if (s_ActiveStage != stage) {
        glActiveTexture(GLenum(GL_TEXTURE0 + stage));
        s_ActiveStage = stage;
    }
    const int32_t mipMode = g_RenderStateManager.GetAppliedSamplerState(stage, SS_MIPENABLE);
    if (MustRecreate(t, mipMode)) {
        // The old GL objects go first, as the upload would overwrite their names and leak them.
        if (HasGL(t)) ReleaseTextureGL(t);
        UploadTexture(t, t != s_White, mipMode, nullptr, 0, 0);
        // Binding the white texture first may have changed the active unit's cache, not the unit.
    }
    ++s_BindCount;
    glBindTexture(GL_TEXTURE_2D, HasGL(t) ? t->texture : 0);
    // Recorded after the bind, since an upload resets this stage's entry, and before the sampler
    // call, which looks the texture up here.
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
    // With nothing recorded for the stage, ApplyTextureSamplerState would fall back to the white
    // texture's record while GL may hold another texture, so it is not called.
    if (s_Stage[stage]) ApplyTextureSamplerState();
}

// Sends the active stage's sampler state to the bound texture. In GL ES 2 these parameters belong
// to the texture object, so what was last sent is remembered in each object and only differences
// are sent.
void ApplyTextureSamplerState() {
    if (s_ActiveStage < 0 || s_ActiveStage >= kStages) return;
    TextureObject* t = s_Stage[s_ActiveStage] ? s_Stage[s_ActiveStage] : s_White;
    // An equal generation means the sampler states have not changed since this texture last
    // received them.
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
        // Rows are the mip filter and columns the minifying filter, both clamped to 0..2 so the
        // index stays inside. Mip filter 1 with minifying filter 0 gives GL_NEAREST_MIPMAP_LINEAR.
        static constexpr int32_t kMipMin[3][3] = {
            {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST},
            {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
            {GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
        };
        const int32_t mipFilter = std::clamp(sampler(SS_MIPFILTER), 0, 2);
        min = kMipMin[mipFilter][std::clamp(sampler(SS_MINFILTER), 0, 2)];
        if (GR_Capabilities.anisotropy) {
            // Anisotropy applies with mip filter 2 alone and is capped by the device: 16 asked for
            // on a device with 8 gives 8.
            const int32_t aniso = mipFilter == 2 ? std::min(sampler(SS_MAXANISO), GR_Capabilities.maxAnisotropy) : 1;
            if (all || t->anisotropy != aniso) {
                // GL rejects an anisotropy below 1, hence the lower bound.
                glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(std::max(aniso, 1)));
                t->anisotropy = aniso;
            }
        }
        t->mipFilter = mipFilter;
    } else {
        // A mipmap filter on a texture without levels would make it incomplete and sample as
        // black.
        min = sampler(SS_MINFILTER) == 1 ? GL_LINEAR : GL_NEAREST;
    }
    if (all || t->minFilter != min) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
        t->minFilter = min;
    }
    const bool npot = t->flags & TEX_NPOT;
    // GL ES 2 guarantees textures of other than power-of-two size only with clamped edges, so
    // TEX_NPOT overrides the repeat state.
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

// For code that has bound something on the active unit behind the cache: the next SetTexture there
// binds again.
void MarkTextureStageDirty() {
    if (s_ActiveStage >= 0 && s_ActiveStage < kStages) s_StageChanged[s_ActiveStage] = 1;
}

TextureObject* TextureStage_Get(int32_t stage) { return stage >= 0 && stage < kStages ? s_Stage[stage] : nullptr; }
int32_t TextureStage_Active() { return s_ActiveStage; }

// Unit 0 is really active afterwards, yet the record says unknown, so the next SetTexture that
// binds calls glActiveTexture. BindOnActiveStage takes unknown as unit 0, which matches.
void TextureStage_ResetActive() {
    glActiveTexture(GL_TEXTURE0);
    s_ActiveStage = -1;
}

// Clears the record alone; whatever GL has bound on the unit stays bound.
void TextureStage_Forget(int32_t stage) {
    if (stage < 0 || stage >= kStages) return;
    s_Stage[stage] = nullptr;
    s_StageChanged[stage] = 1;
}

int32_t Texture_BindCount() { return s_BindCount; }
void Texture_ResetBindCount() { s_BindCount = 0; }

// Binds without making the framebuffer current: s_CurrentFrameBuffer and the target size are the
// business of the callers that switch targets.
void BindFrameBuffer(uint32_t name, const char* file, int32_t line) {
    // Printed before RecordTrace, so it names the place of the previous bind and not of this one.
    if (name == GL_NAME_NONE) ConsoleChannel.Printf("File: %s\n, Line: %d\n\n", s_TraceFile, int(s_TraceLine));
    RecordTrace(file, line);
    glBindFramebuffer(GL_FRAMEBUFFER, name);
}

// Makes a framebuffer the current target by rewriting the top entry of the stack, so a later push
// copies it and a pop comes back to it.
void SetFrameBuffer(uint32_t name, int32_t width, int32_t height, const char* file, int32_t line) {
    SetUpTargets();
    RenderTargetEntry& e = s_Targets[s_CurrentTarget];
    // Has to precede the bind, as it works on the framebuffer that is bound.
    DetachExtraSlots(e);
    BindFrameBuffer(name, file, line);
    e.framebuffer = name;
    e.width = width;
    e.height = height;
    s_CurrentFrameBuffer = name;
    GR_TargetWidth = width;
    GR_TargetHeight = height;
}

// Resets the records and leaves GL alone. Entry 0 keeps whatever framebuffer and size were last
// set on it.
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

// The new top starts as a copy, so drawing goes on in the same target until SetRenderTarget
// changes it, and no GL call is needed. With 100 entries the 100th nested push returns false.
bool PushRenderTarget() {
    SetUpTargets();
    if (s_CurrentTarget >= kRenderTargets - 1) return false;
    s_Targets[s_CurrentTarget + 1] = s_Targets[s_CurrentTarget];
    ++s_CurrentTarget;
    return true;
}

// Redirects drawing into a texture by rewriting the top entry. Call PushRenderTarget first if the
// present target is to be restored by PopRenderTarget.
bool SetRenderTarget(int32_t slot, TextureObject* t) {
    SetUpTargets();
    // Vertices already waiting belong to the old target and must be drawn before the switch.
    GR_Batch_Flush();
    if (slot < 0 || slot >= s_ColourSlots || !t) return false;
    if (!HasGL(t)) UploadTexture(t, true, -1, nullptr, 0, 0);
    RenderTargetEntry& e = s_Targets[s_CurrentTarget];
    if (slot > 0) {
        if (e.framebuffer != 0 && e.framebuffer != s_Targets[0].framebuffer) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + slot), GL_TEXTURE_2D, t->texture, 0);
            e.colour[slot - 1] = t->texture;
        }
        return true;
    }
    // An empty texture object has no framebuffer to draw into.
    if (t->framebuffer == 0 || t->framebuffer == GL_NAME_NONE) return true;
    DetachExtraSlots(e);
    BindFrameBuffer(t->framebuffer);
    e.framebuffer = t->framebuffer;
    e.width = t->width;
    e.height = t->height;
    s_CurrentFrameBuffer = t->framebuffer;
    GR_TargetWidth = t->width;
    GR_TargetHeight = t->height;
    // Texture targets are drawn with the y sign reversed; the bottom of the stack uses 1.
    GR_TargetYSign = -1;
    return true;
}

bool PopRenderTarget() {
    SetUpTargets();
    GR_Batch_Flush();
    if (s_CurrentTarget <= 0) return false;
    // The popped framebuffer is still bound here, which the detaching needs.
    DetachExtraSlots(s_Targets[s_CurrentTarget]);
    const RenderTargetEntry& below = s_Targets[--s_CurrentTarget];
    BindFrameBuffer(below.framebuffer);
    s_CurrentFrameBuffer = below.framebuffer;
    GR_TargetWidth = below.width;
    GR_TargetHeight = below.height;
    // Higher up, the entry returned to may itself be a texture, so the sign is left at what it is.
    if (s_CurrentTarget == 0) GR_TargetYSign = 1;
    return true;
}

void ResetRenderTargetsHook() {}

// ---- pixel transfers ----------------------------------------------------------------------------

namespace {

// Bytes of a w x h rectangle, 0 when it is empty or no framebuffer could hold it.
size_t RectBytes(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0;
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    // The product of two positive ints times 4 fits in 64 bits, so the test sees the true size. A
    // square of 23170 gives 2147395600 bytes and passes; one of 23171 gives 2147580964 and returns
    // 0.
    return bytes > uint64_t(INT32_MAX) ? 0 : size_t(bytes);
}

// glReadPixels of a rectangle through a framebuffer; GL's row 0 is the texture's first row.
uint8_t* ReadThrough(uint32_t framebuffer, int32_t x, int32_t y, int32_t w, int32_t h) {
    const size_t bytes = RectBytes(w, h);
    if (!bytes || !GR_DeviceReady) return nullptr;
    // Anything waiting in the batch may be meant for this framebuffer, so it is drawn before the
    // read.
    GR_Batch_Flush();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glFlush();
    auto* out = static_cast<uint8_t*>(MM_AllocZero(bytes));
    BindFrameBuffer(framebuffer);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    BindFrameBuffer(s_CurrentFrameBuffer);
    return out;
}

}  // namespace

// Reads from the source or CPU pixels where a GL read would give a scaled image or there is no GL
// texture, and through a framebuffer otherwise. The result is a new block of w x h RGBA pixels
// that the caller frees.
uint8_t* GR_Texture_ReadPixels(TextureObject* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!t) return nullptr;
    const bool renderTarget = t->framebuffer != GL_NAME_NONE && t->framebuffer != 0;
    if (!renderTarget && (g_TextureGlobalScale != 1 || !HasGL(t) || t->texture == 0)) {
        const size_t bytes = RectBytes(w, h);
        TexturePixelsRelease release;
        int32_t iw, ih;
        uint8_t* pixels = bytes ? GetTexturePixels(t, &release, &iw, &ih) : nullptr;
        if (!pixels) return nullptr;
        // Rows are as wide as the image the pixels came from (a halved page decodes at full size);
        // what lies outside it reads 0.
        auto* out = static_cast<uint8_t*>(MM_AllocZero(bytes));
        // The part of the request inside the image. For an image 4 wide, x = -1 and w = 3 give
        // columns 0 and 1, written from the second pixel of each output row.
        const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t(x) + w, iw);
        const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t(y) + h, ih);
        for (int64_t r = y0; x0 < x1 && r < y1; ++r)
            std::memcpy(out + (size_t(r - y) * w + size_t(x0 - x)) * 4, pixels + (size_t(r) * iw + size_t(x0)) * 4,
                        size_t(x1 - x0) * 4);
        ReleaseTexturePixels(pixels, release);
        return out;
    }
    if (!HasGL(t) || t->texture == 0 || !GR_DeviceReady) return nullptr;
    GR_Batch_Flush();
    GLuint fb = 0;
    // A plain texture has no framebuffer, and GL ES 2 reads pixels through one, so a temporary one
    // is made around it.
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->texture, 0);
    uint8_t* out = ReadThrough(fb, x, y, w, h);
    glDeleteFramebuffers(1, &fb);
    // Needed although ReadThrough puts the binding back: for an empty rectangle it returns before
    // doing so, and deleting the bound framebuffer leaves 0 bound.
    BindFrameBuffer(s_CurrentFrameBuffer);
    return out;
}

uint8_t* GR_Surface_ReadPixels(TextureObject* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!t || t->framebuffer == GL_NAME_NONE || t->framebuffer == 0) return nullptr;
    return ReadThrough(t->framebuffer, x, y, w, h);
}

// Writes a rectangle straight into the GL texture, clipped to its edges. pixels holds w x h RGBA
// pixels without padding, and the object's own CPU pixels are not changed.
void GR_Texture_WritePixels(const uint8_t* pixels, TextureObject* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!pixels || !t || w <= 0 || h <= 0 || !GR_DeviceReady) return;
    // Quads already queued were meant to show the old contents, so they are drawn first.
    GR_Batch_Flush();
    // The visible width. In a texture 8 wide, x = 6 with w = 5 leaves 2 columns, and x = -2 with w
    // = 5 leaves 3.
    const int64_t vw = int64_t(x) + w > t->width ? int64_t(t->width) - std::max(x, 0) : int64_t(w) + std::min(x, 0);
    const int64_t vh = int64_t(y) + h > t->height ? int64_t(t->height) - std::max(y, 0) : int64_t(h) + std::min(y, 0);
    if (vw <= 0 || vh <= 0) return;
    if (!HasGL(t)) UploadTexture(t, true, -1, nullptr, 0, 0);
    if (!HasGL(t) || t->texture == 0) return;
    BindOnActiveStage(t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const int32_t tx = std::max(x, 0), ty = std::max(y, 0);
    if (vw == w && vh == h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, tx, ty, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    // Skips the source rows and columns that fall off the top and left: x = -2 starts two pixels
    // into the row.
    const uint8_t* row = pixels + (size_t(ty - y) * w + size_t(tx - x)) * 4;
    // When clipped, the source rows are longer than the part written, and GL ES 2 cannot skip the
    // rest, so rows go up one at a time.
    for (int64_t r = 0; r < vh; ++r, row += size_t(w) * 4)
        glTexSubImage2D(GL_TEXTURE_2D, 0, tx, int32_t(ty + r), int32_t(vw), 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
}
