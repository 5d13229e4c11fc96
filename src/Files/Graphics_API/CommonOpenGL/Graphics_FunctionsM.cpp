// The graphics device and its frame: start-up in step order, capability detection, the scene and
// present request, clears with the scissor rule, viewports with the screen's y flip, the default 2D
// view, render size, pixel read-back, reset, finish and release.
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultShadersM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Run/Run_Command.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

// Owns glslVersion, which each detection frees and allocates anew.
GR_CapabilitiesRecord GR_Capabilities;
int32_t GR_ShaderPipeline = 1;
bool GR_DeviceReady = false;
// At 1, y is turned from top-down to GL's bottom-up when viewports are applied and pixels are
// read. At any other value y goes to GL as it is.
int32_t GR_TargetYSign = 1;
// -1 means none. The page pointer below belongs to this texture, so the two are cleared together
// wherever it is freed.
int32_t GR_WhiteTexture = -1;
TexturePage* GR_WhiteTexturePage = nullptr;
// Stay at -1 until GR_D3D_Init has run; GR_D3D_ReadScreenPixels uses the display size in the
// meantime.
int32_t GR_TargetWidth = -1, GR_TargetHeight = -1;

namespace {

int32_t s_DisplayWidth = 1024, s_DisplayHeight = 768;
int32_t s_RenderWidth = 640, s_RenderHeight = 480;
// The rectangle last requested, while s_Applied is the one last handed to GL. GR_D3D_ApplyViewport
// called directly changes the second and leaves this one as it was.
int32_t s_Viewport[4] = {-1, -1, -1, -1};
int32_t s_Applied[4] = {0, 0, 0, 0};
// Raised by GR_D3D_Present and lowered when a scene begins.
bool s_PresentRequest = true;
bool s_SceneOpen = false;
bool s_VSync = true;
bool s_Interpolate = false;
bool s_KeepAspect = false;

// Bits of the clear flags. The 7 that callers here pass has both set; its third bit is not looked
// at.
constexpr uint32_t kClearColour = 1, kClearDepthStencil = 2;
// GL_EXT_texture_lod_bias is a desktop extension; GLES headers do not name its limit.
constexpr GLenum kMaxTextureLodBias = 0x84FD;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

const char* GLText(GLenum name) { return reinterpret_cast<const char*>(glGetString(name)); }
// Accepts a null text, because glGetString may return null. It is a plain substring search, so a
// longer extension name containing the wanted one matches as well.
bool Has(const char* text, const char* what) { return text && std::strstr(text, what); }

// The applied viewport starts at (0, 0) and covers the whole target, in either orientation.
bool CoversTarget() {
    // A 1024 x 768 target accepts 1024 x 768 and 768 x 1024, but not 1024 x 500, whose height
    // matches neither side.
    const int32_t w = s_Applied[2], h = s_Applied[3];
    return s_Applied[0] == 0 && s_Applied[1] == 0 && (w == GR_TargetWidth || h == GR_TargetWidth) &&
           (h == GR_TargetHeight || w == GR_TargetHeight);
}

// glClear obeys the write masks and the scissor box, so both are opened up for the clear and put
// back afterwards.
void GLClear(uint32_t colour, int32_t stencil, uint32_t flags) {
    RenderStateManager& rs = g_RenderStateManager;
    rs.SaveState();
    rs.SetRenderState(RS_COLORWRITEENABLE, 15);
    rs.SetRenderState(RS_ALPHABLENDENABLE, 0);
    // -1 sets every bit, so the whole stencil value is replaced.
    rs.SetRenderState(RS_STENCILWRITEMASK, -1);
    rs.SetRenderState(RS_ZWRITEENABLE, 1);
    rs.SetRenderState(RS_STENCILENABLE, 1);
    GLbitfield mask = 0;
    if (flags & kClearColour) {
        // Red is the lowest byte of the colour and alpha the highest.
        glClearColor(float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                     float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & kClearDepthStencil) {
        glClearDepthf(1.0f);
        glClearStencil(stencil);
        mask |= GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    // The masks have to reach GL before glClear, or the clear would run under the caller's masks.
    rs.Flush();
    GR_TimingBar_Begin(0xFF808080u, "Clear");
    if (CoversTarget()) {
        // A viewport over the whole target needs no scissor. Otherwise the scissor box, equal to
        // the viewport, limits the clear. The test goes back on because the device keeps it on
        // throughout.
        glDisable(GL_SCISSOR_TEST);
        glClear(mask);
        glEnable(GL_SCISSOR_TEST);
    } else {
        glClear(mask);
    }
    GR_TimingBar_End();
    rs.RestoreState();
}

// Clears by drawing a quad over the whole target, for GL drivers whose glClear misbehaves.
void QuadClear(uint32_t colour, int32_t stencil, uint32_t flags, float depth) {
    float world[16], view[16], projection[16];
    // Copies to restore at the end. With identity matrices the corners at -1 and 1 are clip
    // coordinates, so the quad fills the viewport whatever view is set.
    GR_D3D_GetMatrix(GR_MATRIX_WORLD, world);
    GR_D3D_GetMatrix(GR_MATRIX_VIEW, view);
    GR_D3D_GetMatrix(GR_MATRIX_PROJECTION, projection);
    RenderStateManager& rs = g_RenderStateManager;
    rs.SaveState();
    // Setting no shader and applying it at once makes the quad use the default untextured program;
    // a game's own shader could change the colour or the position.
    const int32_t program = ShaderProgram_CurrentIndex();
    ShaderProgram_SetPending(-1);
    ShaderProgram_ApplyPending();

    const bool depthToo = (flags & kClearDepthStencil) != 0;
    // GL writes no depth while the depth test is off, so a depth clear tests with "always" instead.
    rs.SetRenderState(RS_ZENABLE, depthToo ? 1 : 0);
    rs.SetRenderState(RS_ZFUNC, 8);
    rs.SetRenderState(RS_ALPHABLENDENABLE, 0);
    rs.SetRenderState(RS_ALPHATESTENABLE, 0);
    rs.SetRenderState(RS_LIGHTING, 0);
    // Fog would tint the clear colour.
    rs.SetRenderState(RS_FOGENABLE, 0);
    rs.SetRenderState(RS_CULLMODE, 0);
    // With a colour mask of 0 the quad can write depth and stencil without leaving a mark on the
    // picture.
    rs.SetRenderState(RS_COLORWRITEENABLE, (flags & kClearColour) ? 15 : 0);
    rs.SetRenderState(RS_ZWRITEENABLE, depthToo ? 1 : 0);
    // The stencil buffer is cleared with the depth buffer: every covered pixel takes the value.
    rs.SetRenderState(RS_STENCILENABLE, depthToo ? 1 : 0);
    if (depthToo) {
        rs.SetRenderState(RS_STENCILFUNC, 8);
        rs.SetRenderState(RS_STENCILPASS, 3);
        rs.SetRenderState(RS_STENCILREF, stencil);
        rs.SetRenderState(RS_STENCILWRITEMASK, -1);
    }
    GR_D3D_SetMatrices(kIdentity, kIdentity, kIdentity);

    using V16 = GR_Vertex16;
    auto* v = static_cast<V16*>(GR_Batch_AllocVerts(5, nullptr, GR_LAYOUT_COLOUR, 4));
    // Zigzag order, left pair then right pair, so a triangle strip over the four covers the
    // square. A depth of 1 in clip space lands on the far plane, which is what an ordinary depth
    // clear writes.
    v[0] = V16{-1.0f, -1.0f, depth, colour};
    v[1] = V16{-1.0f, 1.0f, depth, colour};
    v[2] = V16{1.0f, -1.0f, depth, colour};
    v[3] = V16{1.0f, 1.0f, depth, colour};
    // The quad must be drawn before the states and matrices go back, or it would be drawn with the
    // caller's.
    GR_Batch_Flush();

    rs.RestoreState();
    GR_D3D_SetMatrices(world, view, projection);
    ShaderProgram_SetPending(program);
    GR_Batch_Flush();
}

}  // namespace

// ---- capabilities ------------------------------------------------------------------------------

void GR_OpenGL_DetectCapabilities() {
    // Seeded with the current value, so a failed query leaves that value in place.
    GLint maxSize = GR_Capabilities.maxTextureSize;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    GR_OpenGL_DetectCapabilitiesFrom(
        {GLText(GL_VERSION), GLText(GL_VENDOR), GLText(GL_SHADING_LANGUAGE_VERSION), GLText(GL_EXTENSIONS), maxSize});
}

// Works from the given strings, so it can be run for a device other than the present one. The mip
// bias and anisotropy branches still ask GL itself, and therefore need a current context.
void GR_OpenGL_DetectCapabilitiesFrom(const GR_GLStrings& s) {
    GR_CapabilitiesRecord& c = GR_Capabilities;
    // Each detection starts from the defaults so that a second device (or other strings) sees no
    // flag left over from the first.
    MM_Free(c.glslVersion);
    // Has to follow the free above, since this overwrites the pointer to the old version string.
    c = GR_CapabilitiesRecord{};
    ConsoleChannel.Printf("OpenGL: version string %s\n", s.version ? s.version : "");
    ConsoleChannel.Printf("OpenGL: vendor string %s\n", s.vendor ? s.vendor : "");
    c.maxTextureSize = s.maxTextureSize;
    if (s.glsl) {
        c.glslVersion = pz_strdup(s.glsl);
        ConsoleChannel.Printf("OpenGL GLSL: version string %s\n", s.glsl);
    } else {
        ConsoleChannel.Printf("Error finding GLSL version, using 0\n");
        c.glslVersion = pz_strdup("0");
    }
    // A version string that matches none of these three keeps the default major and minor of the
    // record.
    if (Has(s.version, "OpenGL ES-CM 1.1")) c.major = 1, c.minor = 1;
    if (Has(s.version, "OpenGL ES 2.0")) c.major = 2, c.minor = 0;
    if (Has(s.version, "OpenGL ES 3.2")) c.major = 3, c.minor = 2;
    const bool atLeast2 = c.major > 2 || (c.major == 2 && c.minor >= 0);
    if (c.major >= 2 || (c.major == 1 && c.minor >= 1)) {
        c.vbo = true;
        ConsoleChannel.Printf("OpenGL: VBOs supported\n");
        if (atLeast2) {
            c.npot = true;
            ConsoleChannel.Printf("OpenGL: Non-power-of-two textures supported\n");
        }
    }
    const char* ext = s.extensions;
    if (ext) {
        if (Has(ext, "GL_OES_depth24")) {
            c.depth24 = true;
            ConsoleChannel.Printf("OpenGL: 24bit depth supported\n");
        }
        if (Has(ext, "GL_OES_packed_depth_stencil")) {
            c.packedDepthStencil = true;
            ConsoleChannel.Printf("OpenGL: packed 24bit depth/8bit stencil supported\n");
        }
    }
    // Stands outside the null test because version 2 and up counts as having an 8-bit stencil even
    // without an extension list; Has copes with a null one.
    if (Has(ext, "GL_OES_stencil8") || atLeast2) {
        c.stencil8 = true;
        ConsoleChannel.Printf("OpenGL: seperate 8bit stencil supported\n");
    }
    if (c.major == 1 && c.minor >= 1 && Has(ext, "GL_EXT_texture_lod_bias")) {
        c.lodBias = true;
        GLfloat bias = c.maxMipBias;
        glGetFloatv(kMaxTextureLodBias, &bias);
        c.maxMipBias = bias;
        ConsoleChannel.Printf("Max mip bias = %f\n", double(c.maxMipBias));
    }
    if (ext) {
        if (Has(ext, "GL_EXT_texture_filter_anisotropic")) {
            // Clears out older errors so that the check after the probe reports on the probe
            // alone. The limit of 32 stops the loop should the driver return an error every time,
            // as it can without a context.
            for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
            }
            GLuint scratch = 0;
            glGenTextures(1, &scratch);
            glBindTexture(GL_TEXTURE_2D, scratch);
            // Being listed is not enough: the parameter is tried on a scratch texture, and
            // anisotropy stays off if GL refuses it.
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
            if (glGetError() == GL_NO_ERROR) {
                c.anisotropy = true;
                GLfloat most = 1.0f;
                glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
                c.maxAnisotropy = int32_t(most);
                ConsoleChannel.Printf("Anisotropic filtering supported, max aniso %d\n", int(c.maxAnisotropy));
            }
            // Leaves stage 0 with no texture, behind the back of the texture stage cache.
            // GR_D3D_ResetDeviceState makes up for it with TextureStage_Forget.
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &scratch);
        }
        // A second way to this flag, for a version below 2 that offers it as an extension.
        if (Has(ext, "GL_OES_texture_npot")) {
            c.npot = true;
            ConsoleChannel.Printf("OpenGL: Non-power-of-two textures supported (through extension)\n");
        }
        if (Has(ext, "GL_OES_standard_derivatives")) c.derivatives = true;
    }
}

// A string GL does not return is stored as empty text, so the map gets the same keys on every
// device.
void GR_D3D_GetInfo(CDsMap* map) {
    if (!map) return;
    static const struct {
        const char* key;
        GLenum name;
    } kStrings[] = {{"GL_VERSION", GL_VERSION},
                    {"GL_VENDOR", GL_VENDOR},
                    {"GL_RENDERER", GL_RENDERER},
                    {"GL_EXTENSIONS", GL_EXTENSIONS},
                    {"GL_SHADING_LANGUAGE_VERSION", GL_SHADING_LANGUAGE_VERSION}};
    for (const auto& s : kStrings) {
        const char* text = GLText(s.name);
        map->AddStringOrReal(s.key, text ? text : "", 0.0);
    }
    // Remains the answer if the query writes nothing.
    GLint maxSize = 1024;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    map->AddStringOrReal("GL_MAX_TEXTURE_SIZE", nullptr, double(maxSize));
}

// ---- start-up ----------------------------------------------------------------------------------

bool GR_D3D_Init(void* window, int32_t width, int32_t height, uint32_t headerFlags) {
    // The display size caps the render size: with a 1024 x 768 display, a request for 2000 x 500
    // becomes 1024 x 500.
    s_RenderWidth = std::min(width, s_DisplayWidth);
    s_RenderHeight = std::min(height, s_DisplayHeight);
    const bool result = GR_D3D_InitDevice(window, s_RenderWidth, s_RenderHeight, headerFlags);
    GR_D3D_SetMatrix(2, kIdentity);
    // The page table goes next, white page record included: a start-up without the end-of-game
    // clean-up before it would otherwise keep a white page id whose record no longer exists.
    if (GR_WhiteTexture != -1) {
        GR_Texture_Free(GR_WhiteTexture);
        GR_WhiteTexture = -1;
        GR_WhiteTexturePage = nullptr;
    }
    GR_Texture_FreeTable();
    // The defaults go in first, then GR_D3D_ResetDeviceState puts blending and interpolation on
    // top and forces the result out to GL. The clear after it runs with known states.
    g_RenderStateManager.SetDefaults();
    GR_D3D_ResetDeviceState();
    GR_D3D_Clear(0, 0, 7, 1.0f);
    if (GR_DeviceReady) {
        GR_Batch_Flush();
        // The start viewport spans the whole display, not the render size worked out above.
        s_Viewport[0] = s_Viewport[1] = 0;
        s_Viewport[2] = s_DisplayWidth;
        s_Viewport[3] = s_DisplayHeight;
        GR_D3D_ApplyViewport(0, 0, s_DisplayWidth, s_DisplayHeight);
    }
    GR_D3D_SetDefaultView(s_DisplayWidth, s_DisplayHeight);
    GR_DebugOverlay_Init();
    GR_TargetWidth = s_DisplayWidth;
    GR_TargetHeight = s_DisplayHeight;
    // Has to come after GR_Texture_FreeTable, which would otherwise take the new page with it.
    if (GR_WhiteTexture == -1) {
        static const uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        GR_WhiteTexture = GR_Texture_CreateFromPixels(1, 1, kWhite, 4);
        GR_WhiteTexturePage = GR_Texture_Get(GR_WhiteTexture, 0, 0, 0, 1);
    }
    return result;
}

bool GR_D3D_InitDevice(void*, int32_t, int32_t, uint32_t headerFlags) {
    // Set first: the clear, viewport and scene functions here return at once while it is false.
    GR_DeviceReady = true;
    glDepthRangef(0.0f, 1.0f);
    // Stays on for the life of the device. GR_D3D_ApplyViewport keeps the scissor box equal to the
    // viewport, which is how a clear stays inside a part of the target.
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DITHER);
    glDepthFunc(GL_LEQUAL);
    GR_OpenGL_DetectCapabilities();
    // Header flags of 24 would set both this switch and the next; 8 sets this one alone.
    s_Interpolate = (headerFlags & 8) != 0;
    s_KeepAspect = (headerFlags & 16) != 0;
    // The display's framebuffer stays the bottom target; anything a previous game pushed is gone.
    RenderTargets_Reset();
    RecreateWhiteTexture();
    ShaderProgram_RestoreAll();
    // Adds just the groups whose slots are still -1, so programs kept from an earlier start are
    // not added twice.
    GR_CreateDefaultPrograms();
    return true;
}

void GR_D3D_ResetDeviceState() {
    if (!GR_DeviceReady) return;
    Shader_BaseTextureStage = 0;
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 1);
    // What GL holds on stage 0 is not known here (detection binds and unbinds a scratch texture).
    TextureStage_Forget(0);
    // Comes after the forget, so the cache cannot take stage 0 for already being empty.
    SetTexture(Shader_BaseTextureStage, nullptr);
    GR_D3D_SetInterpolation(s_Interpolate);
    GR_Batch_Flush();
    g_RenderStateManager.ForceFlush();
}

bool GR_D3D_GetInterpolationSwitch() { return s_Interpolate; }
bool GR_D3D_GetKeepAspectRatio() { return s_KeepAspect; }
void GR_D3D_SetKeepAspectRatio(bool on) { s_KeepAspect = on; }

// ---- frame -------------------------------------------------------------------------------------

bool Start_Frame() {
    if (!GR_DeviceReady) return false;
    GR_D3D_BeginScene();
    return true;
}

// The scene ends, and the batch is flushed, before the present request goes up, so a present never
// misses the last vertices.
bool End_Frame(bool present) {
    if (!GR_DeviceReady) return false;
    GR_D3D_EndScene();
    if (present) GR_D3D_Present();
    return true;
}

void GR_D3D_BeginScene() {
    // A second begin within an open scene does nothing, so the timing bar and the present request
    // are set up once per scene.
    if (s_SceneOpen || !GR_DeviceReady) return;
    s_SceneOpen = true;
    GR_TimingBar_StartFrame();
    GR_TimingBar_Begin(0xFF4040FFu, "glFlush");
    GR_TimingBar_End();
    // From here the request is false until GR_D3D_Present is called, so a frame ended without
    // presenting stays unrequested.
    s_PresentRequest = false;
    BindWhiteTexture();
}

void GR_D3D_EndScene() {
    if (!s_SceneOpen) return;
    // Runs before the flush, so vertices the overlay adds to the batch still belong to this scene.
    GR_DebugOverlay_EndFrame();
    if (GR_DeviceReady) {
        GR_Batch_Flush();
        GR_Batch_Reset();
        TextureStage_ResetActive();
    }
    s_SceneOpen = false;
}

// Swaps no buffers itself. It raises a flag that GR_D3D_PresentRequested reports and
// GR_D3D_SetPresentRequest can change.
bool GR_D3D_Present() {
    s_PresentRequest = true;
    return true;
}

bool GR_D3D_PresentRequested() { return s_PresentRequest; }
void GR_D3D_SetPresentRequest(bool on) { s_PresentRequest = on; }
bool GR_D3D_SceneOpen() { return s_SceneOpen; }

void GR_D3D_ResetPending() {}

bool GR_D3D_Reset() {
    // Surfaces do not survive a reset; they are freed even if the device reset then reports
    // failure.
    GR_Surface_FreeAll();
    const bool ok = GR_D3D_ResetDevice();
    if (ok) {
        GR_D3D_Clear(0, 0, 7, 1.0f);
        // Both branches end in ForceFlush. The second also turns blending on, empties the base
        // texture stage and sets interpolation again.
        if (g_GameHeader.newFormat) g_RenderStateManager.ForceFlush();
        else GR_D3D_ResetDeviceState();
    }
    return ok;
}

bool GR_D3D_ResetDevice() { return true; }

void GR_D3D_Finish() {
    // Clearing the index along with the page lets the next GR_D3D_Init see that it must create a
    // new white texture.
    if (GR_WhiteTexture != -1) {
        GR_Texture_Free(GR_WhiteTexture);
        GR_WhiteTexture = -1;
        GR_WhiteTexturePage = nullptr;
    }
    GR_Surface_FreeAll();
    VertexBuffer_FreeAllFrozen();
}

void GR_D3D_ReleaseDeviceObjects() {
    GR_DebugOverlay_FreeFontTexture();
    ShaderProgram_ReleaseAll();
    FreeWhiteTexture();
    GR_Texture_ReleaseAllGL();
    // The default indices are dropped before the program table is freed, so none of them can
    // outlive the entry it names. The following GR_D3D_InitDevice then adds the programs again.
    GR_ForgetDefaultPrograms();
    ShaderProgram_FreeAll();
}

// ---- clearing ----------------------------------------------------------------------------------

void GR_D3D_Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth) {
    if (!GR_DeviceReady || flags == 0) return;
    // Vertices still in the batch were drawn before the clear. Flushed later, they would land on
    // top of it.
    GR_Batch_Flush();
    if (g_CommandLine.intelFlag1) QuadClear(colour, stencil, flags, depth);
    else GLClear(colour, stencil, flags);
}

void GR_Draw_Clear(uint32_t colour) {
    GR_Batch_Flush();
    // A surface whose texture was rounded up to a larger size also gets the row and column just past
    // its edge cleared, so that filtering at the edge does not pick up stale texels.
    const Surface* s = GR_Surface_Get(GR_SurfaceTargets[0]);
    // Null when the target has no surface record, as when drawing goes to the display; the plain
    // clear below then serves.
    const TextureObject* t = s ? GR_Texture_GetTextureObject(s->page) : nullptr;
    // Applies when the viewport covers exactly the surface; a smaller one must not clear outside
    // itself. A 100 x 50 surface in a 128 x 64 texture is cleared at 101 x 51. The min keeps a
    // side that already fills its texture from going past it.
    if (t && (t->width != s->width || t->height != s->height) && s_Viewport[0] == 0 && s_Viewport[1] == 0 &&
        s_Viewport[2] == s->width && s_Viewport[3] == s->height) {
        GR_D3D_SetViewport(0, 0, std::min(s->width + 1, t->width), std::min(s->height + 1, t->height));
        GR_D3D_Clear(colour, 0, 7, 1.0f);
        // Puts the viewport back to the surface's own size, which the condition above has shown it
        // to be.
        GR_D3D_SetViewport(0, 0, s->width, s->height);
        return;
    }
    GR_D3D_Clear(colour, 0, 7, 1.0f);
}

void GR_Draw_ClearAlpha(uint32_t colour, float alpha) {
    // NaN counts as 0: it must never reach the conversion to a byte.
    const float a = alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f;
    // Truncates: an alpha of 0.5 gives 127.5 and so 127.
    const uint32_t byte = uint32_t(a * 255.0f);
    GR_Draw_Clear((colour & 0x00FFFFFFu) | (byte << 24));
}

// ---- viewport, view and sizes ------------------------------------------------------------------

void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!GR_DeviceReady) return;
    // Batched vertices were meant for the old viewport and must be drawn while it still applies.
    GR_Batch_Flush();
    s_Viewport[0] = x;
    s_Viewport[1] = y;
    s_Viewport[2] = w;
    s_Viewport[3] = h;
    GR_D3D_ApplyViewport(x, y, w, h);
}

// Neither flushes the batch nor records the rectangle as requested, so a caller with pending
// vertices flushes first. x and y are taken from the top left: on a 768 high display, y 100 and
// height 200 give a GL y of 768 - 100 - 200 = 468.
void GR_D3D_ApplyViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!GR_DeviceReady) return;
    s_Applied[0] = x;
    s_Applied[1] = y;
    s_Applied[2] = w;
    s_Applied[3] = h;
    // Worked out wide: a rectangle far off the display must not overflow the flip. GL clamps the
    // result to what it can hold.
    const int64_t flipped = GR_TargetYSign == 1 ? int64_t(s_DisplayHeight) - y - h : y;
    const int32_t gy = int32_t(std::clamp<int64_t>(flipped, INT32_MIN, INT32_MAX));
    glEnable(GL_SCISSOR_TEST);
    glViewport(x, gy, w, h);
    // The same box as the viewport, because the viewport alone does not limit glClear.
    glScissor(x, gy, w, h);
}

void GR_D3D_GetViewport(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    *x = s_Viewport[0];
    *y = s_Viewport[1];
    *w = s_Viewport[2];
    *h = s_Viewport[3];
}

// Differs from GR_D3D_GetViewport once GR_D3D_ApplyViewport has been called directly. Both report
// y before the flip.
void GR_D3D_GetAppliedViewport(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    *x = s_Applied[0];
    *y = s_Applied[1];
    *w = s_Applied[2];
    *h = s_Applied[3];
}

void GR_D3D_SetDefaultView(int32_t w, int32_t h) { GR_D3D_SetView(0.0f, 0.0f, float(w), float(h), 0.0f); }

void GR_D3D_SetRenderSize(int32_t width, int32_t height) {
    width = std::min(width, s_DisplayWidth);
    height = std::min(height, s_DisplayHeight);
    // Compared after the cap, so an oversized request that comes out at the present size changes
    // nothing, and viewport and view stay as they are.
    if (width == s_RenderWidth && height == s_RenderHeight) return;
    s_RenderWidth = width;
    s_RenderHeight = height;
    if (GR_DeviceReady) {
        GR_Batch_Flush();
        s_Viewport[0] = s_Viewport[1] = 0;
        s_Viewport[2] = width;
        s_Viewport[3] = height;
        GR_D3D_ApplyViewport(0, 0, width, height);
    }
    GR_D3D_SetDefaultView(width, height);
}

void GR_D3D_GetRenderSize(int32_t* width, int32_t* height) {
    *width = s_RenderWidth;
    *height = s_RenderHeight;
}

int32_t GR_D3D_GetDisplayWidth() { return s_DisplayWidth; }
int32_t GR_D3D_GetDisplayHeight() { return s_DisplayHeight; }

// Stores the numbers and no more. The viewport in GL keeps its old flip until the next
// GR_D3D_ApplyViewport, and the render size is not capped again until it is next set.
void GR_D3D_SetDisplaySize(int32_t width, int32_t height) {
    s_DisplayWidth = width;
    s_DisplayHeight = height;
}

// ---- reading pixels ----------------------------------------------------------------------------

uint8_t* GR_D3D_ReadScreenPixels(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The result holds w * h pixels of four bytes, red first and top row first, and the caller
    // frees it with MM_Free. An empty or oversized request gives null.
    if (w <= 0 || h <= 0) return nullptr;
    // A block no framebuffer could hold is refused rather than wrapped into a small allocation.
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    if (bytes > uint64_t(INT32_MAX)) return nullptr;
    // Draws still waiting in the batch have to be in the framebuffer before it is read.
    GR_Batch_Flush();
    // Owned until it is handed out: a refused block for the rows raises.
    MMOwned<uint8_t> owned(static_cast<uint8_t*>(MM_AllocZero(size_t(bytes))));
    uint8_t* out = owned.get();
    // Only the part inside the framebuffer is read; pixels outside it stay 0.
    const int32_t fw = GR_TargetWidth > 0 ? GR_TargetWidth : s_DisplayWidth;
    const int32_t fh = GR_TargetHeight > 0 ? GR_TargetHeight : s_DisplayHeight;
    // Clipped in 64 bits because x + w can pass the 32-bit range. With x = -10 and w = 30, x0 is 0
    // and x1 is 20, so 20 columns are read.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, fw), y1 = std::min<int64_t>(int64_t(y) + h, fh);
    // A block wholly outside, or read without a device, comes back as zeros and not as null.
    if (x0 >= x1 || y0 >= y1 || !GR_DeviceReady) return owned.release();
    const int32_t cw = int32_t(x1 - x0), ch = int32_t(y1 - y0);
    const MMOwned<uint8_t> ownedRows(static_cast<uint8_t*>(MM_Alloc(size_t(cw) * size_t(ch) * 4)));
    uint8_t* rows = ownedRows.get();
    // Rows of 4-byte pixels are already multiples of 4 long, so this alignment adds no padding and
    // rows can be indexed by cw * 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The same flip as in GR_D3D_ApplyViewport, applied to the clipped rows.
    const int32_t gy = GR_TargetYSign == 1 ? s_DisplayHeight - int32_t(y0) - ch : int32_t(y0);
    glReadPixels(int32_t(x0), gy, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE, rows);
    // GL's rows run bottom-up on the screen; the result's run top-down.
    for (int32_t r = 0; r < ch; ++r) {
        // With three rows read and the flip on, result row 0 comes from GL row 2.
        const int32_t src = GR_TargetYSign == 1 ? ch - 1 - r : r;
        // y0 - y and x0 - x skip what was clipped off: for x = -10 each row starts at column 10 of
        // the result, and the ten before it stay 0.
        std::memcpy(out + ((size_t(y0 - y) + r) * size_t(w) + size_t(x0 - x)) * 4, rows + size_t(src) * cw * 4,
                    size_t(cw) * 4);
    }
    return owned.release();
}

uint32_t GR_D3D_ReadScreenPixel(int32_t x, int32_t y) {
    uint8_t* p = GR_D3D_ReadScreenPixels(x, y, 1, 1);
    if (!p) return 0;
    // Red goes in the lowest byte and alpha in the highest, the order the clear colours use. A
    // pixel outside the framebuffer gives 0.
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    MM_Free(p);
    return v;
}

// ---- small switches ----------------------------------------------------------------------------

void GR_D3D_SetVSync(bool on) { s_VSync = on; }
bool GR_D3D_GetVSync() { return s_VSync; }
void GR_D3D_SetAntialiasing(int32_t) {}
int32_t GR_Display_GetMouseX() { return 0; }
int32_t GR_Display_GetMouseY() { return 0; }
void GR_Display_SetMouse(int32_t, int32_t) {}
bool GR_D3D_ShadersSupported() { return true; }
void GR_D3D_TexturesLoaded() {}
void GR_D3D_BeforeMessage() {}
