// The display view stand-in on headless EGL: Mesa's surfaceless platform gives a GL ES context with
// no window, so the display is a framebuffer object of its own; presenting flushes it and, when asked,
// keeps a copy of the frame for the screenshot.
#include "host/Host_Display.h"
#include "host/Host_Signals.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <png.h>
#include <sys/stat.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// The single record of all display state. The defaults mean "nothing made yet", so
// Host_Display_Destroy can end by assigning a fresh Display and can clean up after a Create that
// stopped at any step.
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, colour = 0, depthStencil = 0;
    int32_t width = 0, height = 0;
    bool created = false;
    // A setting of the caller, not of one display: it is carried over a destroy, so it can be made
    // before Host_Display_Create.
    bool keep = false;
    int64_t presents = 0;
    int64_t presentMicros = 0;
    uint8_t* frame = nullptr;  // last kept frame, top-down
    uint8_t* rows = nullptr;   // read-back scratch, bottom-up
    bool frameValid = false;
    char error[256] = "";
};
Display s_Display;

// The message is written before the teardown because Host_Display_Destroy wipes the record and
// carries only the error text and the keep flag across. The code comes in as a value, since the
// EGL calls of the teardown would replace what eglGetError reports.
bool Fail(const char* step, EGLint code) {
    snprintf(s_Display.error, sizeof s_Display.error, "%s failed (EGL error 0x%04x)", step, unsigned(code));
    Host_Display_Destroy();
    return false;
}

// The same for steps that have no EGL error: the code is a framebuffer status, or 0 for none.
// Create(0, 480) leaves "the display size failed (status 0x0000)".
bool FailGL(const char* step, unsigned code) {
    snprintf(s_Display.error, sizeof s_Display.error, "%s failed (status 0x%04x)", step, code);
    Host_Display_Destroy();
    return false;
}

}  // namespace

bool Host_Display_Create(int32_t width, int32_t height) {
    if (s_Display.created) Host_Display_Destroy();
    // Cleared after the destroy, which preserves the text; otherwise an earlier failure would
    // still be reported after a successful create.
    s_Display.error[0] = '\0';
    if (width <= 0 || height <= 0) return FailGL("the display size", 0);
    // An extension entry point, so it is looked up at run time instead of being linked.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return Fail("eglGetProcAddress(eglGetPlatformDisplayEXT)", eglGetError());
    s_Display.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (s_Display.display == EGL_NO_DISPLAY) return Fail("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)", eglGetError());
    EGLint major = 0, minor = 0;
    if (!eglInitialize(s_Display.display, &major, &minor)) {
        // An uninitialised display must not be terminated.
        const EGLint code = eglGetError();
        s_Display.display = EGL_NO_DISPLAY;
        return Fail("eglInitialize", code);
    }
    // eglCreateContext makes a context for whichever API is bound at that moment, so this has to
    // come first.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return Fail("eglBindAPI(EGL_OPENGL_ES_API)", eglGetError());
    // No window surface is ever made, so the context needs no config (EGL_KHR_no_config_context).
    const EGLConfig config = EGL_NO_CONFIG_KHR;
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    s_Display.context = eglCreateContext(s_Display.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (s_Display.context == EGL_NO_CONTEXT) return Fail("eglCreateContext", eglGetError());
    // With no surface there is no usable default framebuffer; drawing works only once a
    // framebuffer object is bound, which the next steps provide.
    if (!eglMakeCurrent(s_Display.display, EGL_NO_SURFACE, EGL_NO_SURFACE, s_Display.context))
        return Fail("eglMakeCurrent", eglGetError());

    s_Display.width = width;
    s_Display.height = height;
    glGenFramebuffers(1, &s_Display.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, s_Display.framebuffer);
    glGenRenderbuffers(1, &s_Display.colour);
    glBindRenderbuffer(GL_RENDERBUFFER, s_Display.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s_Display.colour);
    // One packed buffer serves both depth and stencil. ES 2 has no combined attachment point, so
    // it is attached twice below.
    glGenRenderbuffers(1, &s_Display.depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, s_Display.depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, s_Display.depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_Display.depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) return FailGL("the display framebuffer", status);
    // The drawable starts black and opaque, as a fresh render buffer shows.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Set before the call below, which does nothing while the display is not marked as created.
    s_Display.created = true;
    Host_Display_ResizeFromLayer();
    return true;
}

void Host_Display_Destroy() {
    // GL names are deleted while their context is still current. A name of 0 was never generated,
    // so a half-finished create deletes just what it made.
    if (s_Display.context != EGL_NO_CONTEXT) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (s_Display.framebuffer) glDeleteFramebuffers(1, &s_Display.framebuffer);
        if (s_Display.colour) glDeleteRenderbuffers(1, &s_Display.colour);
        if (s_Display.depthStencil) glDeleteRenderbuffers(1, &s_Display.depthStencil);
        // A context that is still current is only marked for destruction, so it is released first.
        eglMakeCurrent(s_Display.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(s_Display.display, s_Display.context);
    }
    // The display is not terminated: Mesa would unload its driver, and what the driver keeps
    // until exit could then no longer be told apart from the run-time's own memory.
    MM_Free(s_Display.frame);
    MM_Free(s_Display.rows);
    // The text is saved around the reset so that Host_Display_LastError can still name the step
    // that led here through Fail or FailGL.
    char error[sizeof s_Display.error];
    std::memcpy(error, s_Display.error, sizeof error);
    const bool keep = s_Display.keep;
    s_Display = Display{};
    std::memcpy(s_Display.error, error, sizeof error);
    s_Display.keep = keep;
}

bool Host_Display_IsCreated() { return s_Display.created; }
const char* Host_Display_LastError() { return s_Display.error; }
uint32_t Host_Display_FrameBuffer() { return s_Display.framebuffer; }
int32_t Host_Display_Width() { return s_Display.width; }
int32_t Host_Display_Height() { return s_Display.height; }

// The renderbuffers get new storage under their old names, so the attachments and the framebuffer
// name stay as they are. A size of zero or less changes nothing, but an incomplete framebuffer
// tears down the whole display, context included.
bool Host_Display_Resize(int32_t width, int32_t height) {
    if (!s_Display.created || width <= 0 || height <= 0) return false;
    glBindRenderbuffer(GL_RENDERBUFFER, s_Display.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, s_Display.depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8_OES, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // A kept frame has the old size: it is made again at the next present.
    MM_Free(s_Display.frame);
    MM_Free(s_Display.rows);
    // Null makes the next kept present allocate at the new size; until then Host_Display_LastFrame
    // answers null.
    s_Display.frame = s_Display.rows = nullptr;
    s_Display.width = width;
    s_Display.height = height;
    // The status check looks at the bound framebuffer, and a game may have left another one bound.
    glBindFramebuffer(GL_FRAMEBUFFER, s_Display.framebuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) return FailGL("the resized display framebuffer", status);
    Host_Display_ResizeFromLayer();
    return true;
}

void Host_Display_ResizeFromLayer() {
    if (!s_Display.created) return;
    GR_D3D_SetDisplaySize(s_Display.width, s_Display.height);
    // Touches arrive in the render buffer's pixels: that is the window positions' size.
    GR_Window_SetWindowSize(s_Display.width, s_Display.height);
    SetFrameBuffer(s_Display.framebuffer, s_Display.width, s_Display.height);
}

int32_t Host_Display_RenderTheScene(int32_t (*frame)()) {
    if (!s_Display.created) return frame();
    GR_D3D_SetPresentRequest(true);
    SetFrameBuffer(s_Display.framebuffer, s_Display.width, s_Display.height);
    // Cleared just before the frame runs, so only a request raised during frame() leads to a
    // present.
    GR_D3D_SetPresentRequest(false);
    const int32_t result = frame();
    if (GR_D3D_PresentRequested()) Host_Display_Present();
    return result;
}

void Host_Display_Present() {
    if (!s_Display.created) return;
    const int64_t start = Timing_GetMicroseconds();
    if (s_Display.keep) {
        // Four bytes per RGBA pixel: 640 x 480 gives rows of 2560 bytes and 1228800 in all.
        // Widening to size_t first keeps the products out of 32-bit arithmetic.
        const size_t row = size_t(s_Display.width) * 4;
        const size_t bytes = row * size_t(s_Display.height);
        // Both buffers are made at the first kept present and reused until a resize or destroy
        // frees them.
        if (!s_Display.frame) s_Display.frame = static_cast<uint8_t*>(MM_Alloc(bytes));
        if (!s_Display.rows) s_Display.rows = static_cast<uint8_t*>(MM_Alloc(bytes));
        // The frame is what the display framebuffer holds, whatever target the game left bound.
        glBindFramebuffer(GL_FRAMEBUFFER, s_Display.framebuffer);
        // Rows are a multiple of 4 bytes, so this alignment adds no padding and the read-back
        // matches the row size above.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, s_Display.width, s_Display.height, GL_RGBA, GL_UNSIGNED_BYTE, s_Display.rows);
        // Puts back the target the game was drawing to, so keeping frames does not redirect later
        // drawing.
        glBindFramebuffer(GL_FRAMEBUFFER, RenderTarget_CurrentFrameBuffer());
        // GL returns the bottom row first. At height 480, row 0 of the frame comes from row 479 of
        // the read-back.
        for (int32_t y = 0; y < s_Display.height; ++y)
            std::memcpy(s_Display.frame + size_t(y) * row, s_Display.rows + size_t(s_Display.height - 1 - y) * row, row);
        s_Display.frameValid = true;
    } else {
        // No read-back forces the work out here, so the queued commands are submitted explicitly.
        glFlush();
    }
    ++s_Display.presents;
    // Includes the read-back and the flip when frames are kept; otherwise just the flush, not the
    // time the GPU needs to finish.
    s_Display.presentMicros = Timing_GetMicroseconds() - start;
}

int64_t Host_Display_PresentCount() { return s_Display.presents; }
int64_t Host_Display_LastPresentMicros() { return s_Display.presentMicros; }
float Host_Display_RefreshRate() { return 60.0f; }
void Host_Display_SetKeepFrames(bool keep) { s_Display.keep = keep; }

// The pixels stay owned by the display: the next kept present overwrites them, and a resize or
// destroy frees them. On null, width and height may be left unset.
const uint8_t* Host_Display_LastFrame(int32_t* width, int32_t* height) {
    if (!s_Display.frameValid) return nullptr;
    *width = s_Display.width;
    *height = s_Display.height;
    return s_Display.frame;
}

namespace {

// png_error does not return: it jumps to the setjmp in WriteRows, so a short write ends the whole
// encoding.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<FILE*>(png_get_io_ptr(png));
    if (fwrite(data, 1, length, file) != length) png_error(png, "write failed");
}

void PngFlush(png_structp png) { fflush(static_cast<FILE*>(png_get_io_ptr(png))); }

// Kept apart from the function holding the setjmp so that nothing it owns lives across the jump.
bool WriteRows(png_structp png, png_infop info, FILE* file, const uint8_t* rgba, int32_t width, int32_t height,
               uint8_t* row) {
    // Returns 0 when the jump point is set; a libpng error in the calls below comes back here with
    // another value. The caller owns the file, the row and the png structures, and releases them
    // either way.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, file, PngWrite, PngFlush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(row, rgba + size_t(y) * size_t(width) * 4, size_t(width) * 4);
        // Done on the scratch row, so the caller's pixels stay unchanged. Alpha left over from
        // blending would otherwise make the picture partly transparent.
        for (int32_t x = 0; x < width; ++x) row[x * 4 + 3] = 255;
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool Host_Display_WritePNG(const char* path, const uint8_t* rgba, int32_t width, int32_t height) {
    const HostOutputWrite whole;  // a second terminate signal waits for the file
    // Tested before the open, since "wb" would already have emptied an existing file.
    if (!path || !rgba || width <= 0 || height <= 0) return false;
    FILE* file = fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    auto* row = static_cast<uint8_t*>(MM_Alloc(size_t(width) * 4));
    // If either structure could not be made, nothing is encoded and the cleanup below still runs.
    const bool ok = png && info && WriteRows(png, info, file, rgba, width, height, row);
    MM_Free(row);
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Only a regular file is removed when the write fails: a device or pipe named by the path (a
    // link to /dev/full, say) keeps its name.
    struct stat kind;
    // Asked while the file is open, because its descriptor is gone after fclose.
    const bool regular = fstat(fileno(file), &kind) == 0 && S_ISREG(kind.st_mode);
    // fclose writes out what is still buffered, so a full disk may show up only here; its result
    // counts as much as the encoding's.
    const bool closed = fclose(file) == 0;
    if ((!ok || !closed) && regular) remove(path);
    return ok && closed;
}

void DisplaySetUIVisibility(int32_t) {}
