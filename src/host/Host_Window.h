// The host's window (SDL2): opened when a window system is there and SDL gives a GL ES 2 context.
// The game still draws into the display's framebuffer; at each present the window gets a copy of
// it and swaps. Window events come back as the device's life-cycle changes.
#pragma once
#include <cstdint>

// Whether a window should be tried: DISPLAY or WAYLAND_DISPLAY is set.
bool Host_Window_SystemPresent();
// Opens a window of the display's size with its own GL ES 2 context. False with the reason in
// Host_Window_LastError when it cannot; nothing is left open then.
bool Host_Window_Open(const char* title, int32_t width, int32_t height);
void Host_Window_Close();
bool Host_Window_IsOpen();
const char* Host_Window_LastError();
// The SDL_Window (as void*), null when none is open: a parent for message boxes.
void* Host_Window_SDLWindow();
// The refresh rate of the window's display mode (60 when the mode does not say).
double Host_Window_RefreshRate();

// Copies the display framebuffer (width × height, of the display's context, current) into the
// window and swaps; the display's context is current again afterwards.
void Host_Window_Present(uint32_t displayFramebuffer, int32_t width, int32_t height);

// A message box over the window with the given buttons (left to right), blocking until one is
// pressed: its index, -1 when no box could be shown (no window, or SDL refused).
int32_t Host_Window_MessageBox(const char* title, const char* text, const char* const* buttons, int32_t count);
// Shows a text in the title bar; null gives the window its own title back.
void Host_Window_SetTitle(const char* text);

// The editing keys the window hands on by name; other keys are the game's.
enum HostWindowKey : int32_t { HOST_KEY_RETURN, HOST_KEY_ESCAPE, HOST_KEY_BACKSPACE, HOST_KEY_TAB };

// What the window's events mean for the application.
struct HostWindowEvents {
    void (*focusLost)();
    void (*focusGained)();
    void (*minimised)();
    void (*restored)();
    void (*closed)();  // the window was closed or the process was asked to quit
    void (*textInput)(const char* utf8);  // text typed into the window
    void (*keyDown)(HostWindowKey key);   // an editing key pressed
};
// Handles every pending event.
void Host_Window_PollEvents(const HostWindowEvents& events);
