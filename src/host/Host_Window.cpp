// The SDL2 window. Its GL ES 2 context is not the display's (that one lives on the surfaceless
// platform and cannot share with a window system's), so a present reads the display's pixels back
// and draws them as one texture into the window.
#include "host/Host_Window.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/MemoryManager.h"
#include "host/Host_Display.h"
#include "host/Host_Sdl.h"

namespace {

struct Window {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint program = 0, texture = 0;
    GLint position = -1, sampler = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t width = 0, height = 0;  // the display size the window shows, in points
    uint8_t* pixels = nullptr;
    size_t pixelBytes = 0;
    double refresh = 60.0;
    char title[128] = "";
    char error[256] = "";
};
Window s_Window;
// SDL, once the window or the events-only queue loaded it: every call below runs with one of them open.
const HostSdl* s_Sdl = nullptr;
// Without a window: SDL's event queue alone, and the area pointer positions are measured in.
bool s_EventsOnly = false;
int32_t s_EventsWidth = 0, s_EventsHeight = 0;
// The application has been told to close: closing the last window brings both the window's close
// and SDL's quit, and a quit may follow a close the application is still acting on.
bool s_CloseReported = false;

const char kVertex[] =
    "attribute vec2 a_position;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "    v_uv = a_position * 0.5 + 0.5;\n"
    "    gl_Position = vec4(a_position, 0.0, 1.0);\n"
    "}\n";
const char kFragment[] =
    "precision mediump float;\n"
    "varying vec2 v_uv;\n"
    "uniform sampler2D u_image;\n"
    "void main() { gl_FragColor = vec4(texture2D(u_image, v_uv).rgb, 1.0); }\n";

// The display's context, to be made current again after the window's work. SDL keeps its own note
// of the context it made current and skips a make-current it believes done: the window's context is
// first released through SDL, so that SDL knows it is no longer current and makes it current again
// at the next present (else the present's drawing went to the game's context, and the window stayed
// black).
struct SavedContext {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface read = eglGetCurrentSurface(EGL_READ);
    EGLContext context = eglGetCurrentContext();
    ~SavedContext() {
        if (s_Sdl && s_Window.window && s_Window.context) s_Sdl->SDL_GL_MakeCurrent(s_Window.window, nullptr);
        if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, draw, read, context);
    }
};

bool Fail(const char* step) {
    snprintf(s_Window.error, sizeof s_Window.error, "%s: %s", step, s_Sdl->SDL_GetError());
    Host_Window_Close();
    return false;
}

// The window systems a window is shown on, in SDL's order, each with the variable naming its display.
struct WindowSystem {
    const char* variable;
    const char* driver;
};
constexpr WindowSystem kWindowSystems[] = {{"DISPLAY", "x11"}, {"WAYLAND_DISPLAY", "wayland"}};

// The display the environment names for the system, or null.
const char* NamedDisplay(const WindowSystem& system) {
    const char* value = getenv(system.variable);
    return value && *value ? value : nullptr;
}

// No window system answered: names where one was looked for, and what SDL said.
bool FailNoWindowSystem(const char* sdlSays) {
    std::string where;
    for (const WindowSystem& system : kWindowSystems)
        if (const char* display = NamedDisplay(system))
            where += (where.empty() ? "" : " or ") + std::string(system.variable) + "=" + display;
    snprintf(s_Window.error, sizeof s_Window.error, "no window system answers at %s (SDL: %s)",
             where.empty() ? "no display" : where.c_str(), sdlSays ? sdlSays : "");
    Host_Window_Close();
    return false;
}

// Loads SDL for the window or the events-only queue; false with the reason as the last error.
bool LoadSdl() {
    std::string error;
    if (!s_Sdl) s_Sdl = Host_Sdl(&error);
    if (!s_Sdl) snprintf(s_Window.error, sizeof s_Window.error, "%s", error.c_str());
    return s_Sdl != nullptr;
}

bool BuildProgram() {
    auto compile = [](GLenum kind, const char* text) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertex), fragment = compile(GL_FRAGMENT_SHADER, kFragment);
    s_Window.program = glCreateProgram();
    glAttachShader(s_Window.program, vertex);
    glAttachShader(s_Window.program, fragment);
    glLinkProgram(s_Window.program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(s_Window.program, GL_LINK_STATUS, &linked);
    if (!linked) return false;
    s_Window.position = glGetAttribLocation(s_Window.program, "a_position");
    s_Window.sampler = glGetUniformLocation(s_Window.program, "u_image");
    glGenTextures(1, &s_Window.texture);
    glBindTexture(GL_TEXTURE_2D, s_Window.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

}  // namespace

bool Host_Window_SystemPresent() {
    for (const WindowSystem& system : kWindowSystems)
        if (NamedDisplay(system)) return true;
    return false;
}

bool Host_Window_Open(const char* title, int32_t width, int32_t height) {
    if (s_Window.window) return true;
    s_Window.error[0] = '\0';
    s_CloseReported = false;
    // A system without SDL runs headless, as one where SDL finds no display does.
    if (!LoadSdl()) return false;
    SavedContext saved;
    // Through EGL on X11 too: a GLX context made current beside the display's EGL one is refused.
    s_Sdl->SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    // Where no window system answers (DISPLAY naming a server that is gone), SDL would fall back on
    // a driver that shows nothing and the run would go on "in a window" nobody sees: only the
    // window systems are tried, unless SDL_VIDEODRIVER asks for a driver itself.
    const char* asked = getenv("SDL_VIDEODRIVER");
    const bool driverAsked = asked && *asked;
    if (!driverAsked) {
        // The systems the environment names, else all of them.
        std::string named, all;
        const auto add = [](std::string& list, const char* driver) {
            if (!list.empty()) list += ',';
            list += driver;
        };
        for (const WindowSystem& system : kWindowSystems) {
            add(all, system.driver);
            if (NamedDisplay(system)) add(named, system.driver);
        }
        s_Sdl->SDL_SetHint(SDL_HINT_VIDEODRIVER, named.empty() ? all.c_str() : named.c_str());
    }
    if (s_Sdl->SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (driverAsked) return Fail("SDL_InitSubSystem(SDL_INIT_VIDEO)");
        return FailNoWindowSystem(s_Sdl->SDL_GetError());
    }
    const char* driver = s_Sdl->SDL_GetCurrentVideoDriver();
    if (!driverAsked && driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"))) {
        const std::string fallback = std::string("SDL found only its \"") + driver + "\" driver";
        return FailNoWindowSystem(fallback.c_str());
    }
    s_Sdl->SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    s_Sdl->SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    s_Sdl->SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    s_Sdl->SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    snprintf(s_Window.title, sizeof s_Window.title, "%s", title ? title : "");
    s_Window.window = s_Sdl->SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                              height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!s_Window.window) return Fail("SDL_CreateWindow");
    s_Window.width = width;
    s_Window.height = height;
    s_Window.context = s_Sdl->SDL_GL_CreateContext(s_Window.window);
    if (!s_Window.context) return Fail("SDL_GL_CreateContext (OpenGL ES 2)");
    if (s_Sdl->SDL_GL_MakeCurrent(s_Window.window, s_Window.context) != 0) return Fail("SDL_GL_MakeCurrent");
    // The host paces the ticks itself: a swap never waits for a refresh.
    s_Sdl->SDL_GL_SetSwapInterval(0);
    if (!BuildProgram()) {
        snprintf(s_Window.error, sizeof s_Window.error, "the window's copy program does not link");
        Host_Window_Close();
        return false;
    }
    // Dialogs without a text field of their own take the window's typed text.
    s_Sdl->SDL_StartTextInput();
    SDL_DisplayMode mode;
    const int index = s_Sdl->SDL_GetWindowDisplayIndex(s_Window.window);
    s_Window.refresh = index >= 0 && s_Sdl->SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0
                           ? double(mode.refresh_rate)
                           : 60.0;
    return true;
}

void Host_Window_Close() {
    if (s_Window.context) {
        SavedContext saved;
        s_Sdl->SDL_GL_MakeCurrent(s_Window.window, s_Window.context);
        if (s_Window.texture) glDeleteTextures(1, &s_Window.texture);
        if (s_Window.program) glDeleteProgram(s_Window.program);
        s_Sdl->SDL_GL_MakeCurrent(s_Window.window, nullptr);
        s_Sdl->SDL_GL_DeleteContext(s_Window.context);
    }
    if (s_Window.window) s_Sdl->SDL_DestroyWindow(s_Window.window);
    const bool wasOpen = s_Window.window != nullptr;
    MM_Free(s_Window.pixels);
    char error[sizeof s_Window.error];
    snprintf(error, sizeof error, "%s", s_Window.error);
    s_Window = Window{};
    snprintf(s_Window.error, sizeof s_Window.error, "%s", error);
    // Without SDL loaded nothing of it was started (a headless run never loads it).
    if (s_Sdl && (wasOpen || s_Sdl->SDL_WasInit(SDL_INIT_VIDEO))) s_Sdl->SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (s_EventsOnly) {
        s_Sdl->SDL_QuitSubSystem(SDL_INIT_EVENTS);
        s_EventsOnly = false;
    }
}

bool Host_Window_IsOpen() { return s_Window.window != nullptr; }
void* Host_Window_SDLWindow() { return s_Window.window; }
const char* Host_Window_LastError() { return s_Window.error; }
double Host_Window_RefreshRate() { return s_Window.refresh; }

void Host_Window_Present(uint32_t displayFramebuffer, int32_t width, int32_t height) {
    if (!s_Window.window || width <= 0 || height <= 0) return;
    // A turned display (portrait after landscape) turns the window with it.
    if (width != s_Window.width || height != s_Window.height) {
        s_Sdl->SDL_SetWindowSize(s_Window.window, width, height);
        s_Window.width = width;
        s_Window.height = height;
    }
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (bytes != s_Window.pixelBytes) {
        // The new block is had before the old one goes: a refused one raises, leaving no freed block.
        auto* pixels = static_cast<uint8_t*>(MM_Alloc(bytes));
        MM_Free(s_Window.pixels);
        s_Window.pixels = pixels;
        s_Window.pixelBytes = pixels ? bytes : 0;
    }
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    glBindFramebuffer(GL_FRAMEBUFFER, displayFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, s_Window.pixels);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));

    SavedContext saved;
    if (s_Sdl->SDL_GL_MakeCurrent(s_Window.window, s_Window.context) != 0) return;
    int drawWidth = 0, drawHeight = 0;
    s_Sdl->SDL_GL_GetDrawableSize(s_Window.window, &drawWidth, &drawHeight);
    glViewport(0, 0, drawWidth, drawHeight);
    glBindTexture(GL_TEXTURE_2D, s_Window.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (width != s_Window.textureWidth || height != s_Window.textureHeight) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, s_Window.pixels);
        s_Window.textureWidth = width;
        s_Window.textureHeight = height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, s_Window.pixels);
    }
    // Rows read back bottom-up land bottom-up in the texture: the quad needs no flip.
    const float quad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glUseProgram(s_Window.program);
    glUniform1i(s_Window.sampler, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(GLuint(s_Window.position));
    glVertexAttribPointer(GLuint(s_Window.position), 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    s_Sdl->SDL_GL_SwapWindow(s_Window.window);
}

int32_t Host_Window_MessageBox(const char* title, const char* text, const char* const* buttons, int32_t count) {
    if (!s_Window.window || count < 1 || count > 8) return -1;
    SDL_MessageBoxButtonData data[8] = {};
    for (int32_t i = 0; i < count; ++i) {
        data[i].buttonid = i;
        data[i].text = buttons[i] ? buttons[i] : "";
    }
    data[0].flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    const SDL_MessageBoxData box = {SDL_MESSAGEBOX_INFORMATION, s_Window.window, title ? title : "", text ? text : "",
                                    int(count), data, nullptr};
    int pressed = -1;
    if (s_Sdl->SDL_ShowMessageBox(&box, &pressed) != 0) return -1;
    return pressed >= 0 && pressed < count ? pressed : -1;
}

void Host_Window_SetTitle(const char* text) {
    if (s_Window.window) s_Sdl->SDL_SetWindowTitle(s_Window.window, text ? text : s_Window.title);
}

int32_t Host_Window_KeyCode(int32_t sdlKey) {
    if (sdlKey >= SDLK_a && sdlKey <= SDLK_z) return 65 + (sdlKey - SDLK_a);
    if (sdlKey >= SDLK_0 && sdlKey <= SDLK_9) return 48 + (sdlKey - SDLK_0);
    if (sdlKey >= SDLK_F1 && sdlKey <= SDLK_F12) return 112 + (sdlKey - SDLK_F1);
    switch (sdlKey) {
        case SDLK_BACKSPACE: return 8;
        case SDLK_TAB: return 9;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return 13;
        case SDLK_ESCAPE: return 27;
        case SDLK_SPACE: return 32;
        case SDLK_LEFT: return 37;
        case SDLK_UP: return 38;
        case SDLK_RIGHT: return 39;
        case SDLK_DOWN: return 40;
        default: return -1;
    }
}

double Host_Window_DisplayScale() {
    if (!s_Window.window) return 1.0;
    int w = 0, h = 0, dw = 0, dh = 0;
    s_Sdl->SDL_GetWindowSize(s_Window.window, &w, &h);
    s_Sdl->SDL_GL_GetDrawableSize(s_Window.window, &dw, &dh);
    return w > 0 && dw > 0 ? double(dw) / double(w) : 1.0;
}

namespace {

// A finger's position comes normalised to the window as a float, which holds a pixel's position only
// to within a few millionths: scaled back, pixel 100 of 768 would read 99.99999 and be taken as 99.
// A position that close to a whole pixel is that pixel.
double TouchPixel(float normalised, int32_t side) {
    const double at = double(normalised) * side;
    const double whole = std::round(at);
    return std::fabs(at - whole) < 1e-3 ? whole : at;
}

void ReportClose(const HostWindowEvents& events) {
    if (s_CloseReported) return;
    s_CloseReported = true;
    if (events.closed) events.closed();
}

int32_t EditingKey(SDL_Keycode key) {
    switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return HOST_KEY_RETURN;
        case SDLK_ESCAPE: return HOST_KEY_ESCAPE;
        case SDLK_BACKSPACE: return HOST_KEY_BACKSPACE;
        case SDLK_TAB: return HOST_KEY_TAB;
        default: return -1;
    }
}


void KeyEvent(const HostWindowEvents& events, const SDL_KeyboardEvent& key) {
    const bool down = key.type == SDL_KEYDOWN;
    const int32_t editing = EditingKey(key.keysym.sym);
    if (!events.key) {
        if (down && editing >= 0 && events.keyDown) events.keyDown(HostWindowKey(editing));
        return;
    }
    // The text a press typed comes as the next event.
    SDL_Event next;
    char text[sizeof next.text.text] = "";
    if (down && s_Sdl->SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
        next.type == SDL_TEXTINPUT && s_Sdl->SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1) {
        std::memcpy(text, next.text.text, sizeof text);
        text[sizeof text - 1] = '\0';
    }
    events.key(HostKeyEvent{down, Host_Window_KeyCode(key.keysym.sym), editing, text});
}

void PointerEvent(const HostWindowEvents& events, const SDL_Event& event) {
    int32_t width = 0, height = 0;
    Host_Window_PointerArea(&width, &height);
    switch (event.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) return;
            if (event.type == SDL_MOUSEBUTTONDOWN) {
                if (events.pointerDown) events.pointerDown(HOST_POINTER_MOUSE, event.button.x, event.button.y);
            } else if (events.pointerUp) {
                events.pointerUp(HOST_POINTER_MOUSE, event.button.x, event.button.y);
            }
            return;
        case SDL_MOUSEMOTION:
            if (event.motion.which == SDL_TOUCH_MOUSEID || !(event.motion.state & SDL_BUTTON_LMASK)) return;
            if (events.pointerMove) events.pointerMove(HOST_POINTER_MOUSE, event.motion.x, event.motion.y);
            return;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // A finger id is unique among the fingers of one device; the device goes into the id.
            const int64_t id = int64_t(uint64_t(event.tfinger.fingerId) * 31u + uint64_t(event.tfinger.touchId));
            const double x = TouchPixel(event.tfinger.x, width), y = TouchPixel(event.tfinger.y, height);
            auto call = event.type == SDL_FINGERDOWN   ? events.pointerDown
                        : event.type == SDL_FINGERUP ? events.pointerUp
                                                       : events.pointerMove;
            if (call) call(id == HOST_POINTER_MOUSE ? id + 1 : id, x, y);
            return;
        }
        default:
            return;
    }
}

}  // namespace

void Host_Window_PointerArea(int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (s_Window.window) {
        s_Sdl->SDL_GetWindowSize(s_Window.window, &w, &h);
    } else if (Host_Display_IsCreated()) {
        // Without a window the area follows the display, turned or not.
        w = Host_Display_Width();
        h = Host_Display_Height();
    } else {
        w = s_EventsWidth;
        h = s_EventsHeight;
    }
    *width = w;
    *height = h;
}

bool Host_Window_OpenEvents(int32_t width, int32_t height) {
    if (s_Window.window || s_EventsOnly) return true;
    if (!LoadSdl()) return false;
    if (s_Sdl->SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        snprintf(s_Window.error, sizeof s_Window.error, "SDL_InitSubSystem(SDL_INIT_EVENTS): %s",
                 s_Sdl->SDL_GetError());
        return false;
    }
    s_EventsOnly = true;
    s_CloseReported = false;
    s_EventsWidth = width;
    s_EventsHeight = height;
    return true;
}

void Host_Window_PollEvents(const HostWindowEvents& events) {
    if (!s_Window.window && !s_EventsOnly) return;
    SDL_Event event;
    while (s_Sdl->SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                ReportClose(events);
                continue;
            case SDL_TEXTINPUT:
                if (events.textInput) events.textInput(event.text.text);
                continue;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                KeyEvent(events, event.key);
                continue;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEMOTION:
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP:
                PointerEvent(events, event);
                continue;
            case SDL_WINDOWEVENT:
                break;
            default:
                continue;
        }
        switch (event.window.event) {
            case SDL_WINDOWEVENT_FOCUS_LOST:
                if (events.focusLost) events.focusLost();
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                if (events.focusGained) events.focusGained();
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                if (events.minimised) events.minimised();
                break;
            case SDL_WINDOWEVENT_RESTORED:
                if (events.restored) events.restored();
                break;
            case SDL_WINDOWEVENT_CLOSE:
                ReportClose(events);
                break;
            default:
                break;
        }
    }
}
