// The host's window (SDL2): opened when a window system is there and SDL gives a GL ES 2 context.
// The game still draws into the display's framebuffer; at each present the window gets a copy of
// it and swaps. Window events come back as the device's life-cycle changes.
#pragma once
#include <cstdint>

// Whether a window should be tried: DISPLAY or WAYLAND_DISPLAY is set.
bool Host_Window_SystemPresent();
// Opens a window of the display's size with its own GL ES 2 context, loading SDL first. False with
// the reason in Host_Window_LastError when it cannot (SDL's own, or why SDL could not be loaded);
// nothing is left open then.
bool Host_Window_Open(const char* title, int32_t width, int32_t height);
void Host_Window_Close();
bool Host_Window_IsOpen();
const char* Host_Window_LastError();
// The SDL_Window (as void*), null when none is open: a parent for message boxes.
void* Host_Window_SDLWindow();
// The refresh rate of the window's display mode (60 when the mode does not say).
double Host_Window_RefreshRate();

// Copies the display framebuffer (width × height, of the display's context, current) into the
// window and swaps; the display's context is current again afterwards. A display of another size
// than the window's (it turned) resizes the window to it first.
void Host_Window_Present(uint32_t displayFramebuffer, int32_t width, int32_t height);

// A message box over the window with the given buttons (left to right), blocking until one is
// pressed: its index, -1 when no box could be shown (no window, or SDL refused).
int32_t Host_Window_MessageBox(const char* title, const char* text, const char* const* buttons, int32_t count);
// Shows a text in the title bar; null gives the window its own title back.
void Host_Window_SetTitle(const char* text);

// The editing keys the window hands on by name; other keys are the game's.
enum HostWindowKey : int32_t { HOST_KEY_RETURN, HOST_KEY_ESCAPE, HOST_KEY_BACKSPACE, HOST_KEY_TAB };

// A key of the keyboard as the game's input sees it: its code (A-Z 65-90, 0-9 48-57, Backspace 8,
// Tab 9, Return 13, Escape 27, space 32, arrows 37-40, F1-F12 112-123; -1 for a key outside the
// table), the editing key it is (-1 for none), and for a press the text SDL typed with it (UTF-8,
// empty when none).
struct HostKeyEvent {
    bool down;
    int32_t code;
    int32_t editing;  // a HostWindowKey, or -1
    const char* text;
};
// The game's code of an SDL key (an SDL_Keycode), -1 outside the table.
int32_t Host_Window_KeyCode(int32_t sdlKey);

// What the window's events mean for the application.
struct HostWindowEvents {
    void (*focusLost)();
    void (*focusGained)();
    void (*minimised)();
    void (*restored)();
    // The window was closed or the process was asked to quit: once while the window (or the
    // events-only queue) is open, however many close and quit events SDL sends for it.
    void (*closed)();
    void (*textInput)(const char* utf8);  // text typed into the window
    void (*keyDown)(HostWindowKey key);   // an editing key pressed
    // The game's keys and pointers. Set, they take the key presses (with the text typed by each)
    // and the editing keys go through them instead of keyDown; text typed with no key still
    // comes through textInput. Pointer positions are in window points: the left mouse button is
    // the pointer HOST_POINTER_MOUSE (moves count only while it is held), each finger of a touch
    // screen its own id; SDL's mouse events made from touches are ignored.
    void (*key)(const HostKeyEvent& event) = nullptr;
    void (*pointerDown)(int64_t id, double x, double y) = nullptr;
    void (*pointerMove)(int64_t id, double x, double y) = nullptr;
    void (*pointerUp)(int64_t id, double x, double y) = nullptr;
};
constexpr int64_t HOST_POINTER_MOUSE = INT64_MIN;
// Window pixels per window point (the drawable size over the window size; 1 without a window).
double Host_Window_DisplayScale();
// The area pointer positions are measured in, in points: the window's size; without a window the
// display's size (the events-only area before a display exists).
void Host_Window_PointerArea(int32_t* width, int32_t* height);
// Without a window, SDL's event queue alone, of a window-sized area in points: events pushed into
// it (the input script) reach Host_Window_PollEvents as a window's would.
bool Host_Window_OpenEvents(int32_t width, int32_t height);
// Handles every pending event.
void Host_Window_PollEvents(const HostWindowEvents& events);
