// SDL2 behind the host's window, audio device, controllers and event queue, opened when one of them
// is first wanted instead of at every start: loading it pulls in some fifty libraries (sound servers,
// window systems), and most runs (headless, without the platform audio output) use none of it.
#pragma once
#include <SDL.h>

#include <string>

#include "host/Host_Libraries.h"

// The library by SONAME: the one every SDL 2 release the headers belong to installs.
inline constexpr char kHostSdlLibrary[] = "libSDL2-2.0.so.0";

// Every SDL function the host calls, by the facility that calls it.
#define HOST_SDL_FUNCTIONS(X)                                 \
    X(kHostSdlLibrary, SDL_GetError)                          \
    X(kHostSdlLibrary, SDL_SetHint)                           \
    X(kHostSdlLibrary, SDL_InitSubSystem)                     \
    X(kHostSdlLibrary, SDL_QuitSubSystem)                     \
    X(kHostSdlLibrary, SDL_WasInit)                           \
    X(kHostSdlLibrary, SDL_free)                              \
    /* the window */                                          \
    X(kHostSdlLibrary, SDL_GetCurrentVideoDriver)             \
    X(kHostSdlLibrary, SDL_CreateWindow)                      \
    X(kHostSdlLibrary, SDL_DestroyWindow)                     \
    X(kHostSdlLibrary, SDL_GetWindowID)                       \
    X(kHostSdlLibrary, SDL_GetWindowSize)                     \
    X(kHostSdlLibrary, SDL_SetWindowSize)                     \
    X(kHostSdlLibrary, SDL_SetWindowTitle)                    \
    X(kHostSdlLibrary, SDL_GetWindowDisplayIndex)             \
    X(kHostSdlLibrary, SDL_GetCurrentDisplayMode)             \
    X(kHostSdlLibrary, SDL_GL_SetAttribute)                   \
    X(kHostSdlLibrary, SDL_GL_CreateContext)                  \
    X(kHostSdlLibrary, SDL_GL_DeleteContext)                  \
    X(kHostSdlLibrary, SDL_GL_MakeCurrent)                    \
    X(kHostSdlLibrary, SDL_GL_SetSwapInterval)                \
    X(kHostSdlLibrary, SDL_GL_GetDrawableSize)                \
    X(kHostSdlLibrary, SDL_GL_SwapWindow)                     \
    X(kHostSdlLibrary, SDL_ShowMessageBox)                    \
    X(kHostSdlLibrary, SDL_StartTextInput)                    \
    X(kHostSdlLibrary, SDL_HasClipboardText)                  \
    X(kHostSdlLibrary, SDL_GetClipboardText)                  \
    X(kHostSdlLibrary, SDL_SetClipboardText)                  \
    X(kHostSdlLibrary, SDL_EnableScreenSaver)                 \
    X(kHostSdlLibrary, SDL_DisableScreenSaver)                \
    X(kHostSdlLibrary, SDL_IsScreenSaverEnabled)              \
    /* the event queue and the input script */                \
    X(kHostSdlLibrary, SDL_PollEvent)                         \
    X(kHostSdlLibrary, SDL_PeepEvents)                        \
    X(kHostSdlLibrary, SDL_PushEvent)                         \
    X(kHostSdlLibrary, SDL_GetTicks)                          \
    X(kHostSdlLibrary, SDL_GetKeyFromName)                    \
    X(kHostSdlLibrary, SDL_GetScancodeFromKey)                \
    X(kHostSdlLibrary, SDL_GameControllerGetButtonFromString) \
    X(kHostSdlLibrary, SDL_GameControllerGetAxisFromString)   \
    /* the audio output and input */                          \
    X(kHostSdlLibrary, SDL_GetNumAudioDrivers)                \
    X(kHostSdlLibrary, SDL_GetAudioDriver)                    \
    X(kHostSdlLibrary, SDL_GetDefaultAudioInfo)               \
    X(kHostSdlLibrary, SDL_OpenAudioDevice)                   \
    X(kHostSdlLibrary, SDL_PauseAudioDevice)                  \
    X(kHostSdlLibrary, SDL_CloseAudioDevice)                  \
    /* the controllers and the input script's virtual pads */ \
    X(kHostSdlLibrary, SDL_NumJoysticks)                      \
    X(kHostSdlLibrary, SDL_JoystickGetDeviceInstanceID)       \
    X(kHostSdlLibrary, SDL_JoystickOpen)                      \
    X(kHostSdlLibrary, SDL_JoystickClose)                     \
    X(kHostSdlLibrary, SDL_JoystickInstanceID)                \
    X(kHostSdlLibrary, SDL_JoystickAttachVirtualEx)           \
    X(kHostSdlLibrary, SDL_JoystickDetachVirtual)             \
    X(kHostSdlLibrary, SDL_JoystickSetVirtualButton)          \
    X(kHostSdlLibrary, SDL_JoystickSetVirtualAxis)            \
    X(kHostSdlLibrary, SDL_IsGameController)                  \
    X(kHostSdlLibrary, SDL_GameControllerOpen)                \
    X(kHostSdlLibrary, SDL_GameControllerClose)               \
    X(kHostSdlLibrary, SDL_GameControllerGetJoystick)         \
    X(kHostSdlLibrary, SDL_GameControllerUpdate)              \
    X(kHostSdlLibrary, SDL_GameControllerName)                \
    X(kHostSdlLibrary, SDL_GameControllerHasAxis)             \
    X(kHostSdlLibrary, SDL_GameControllerHasButton)           \
    X(kHostSdlLibrary, SDL_GameControllerGetAxis)             \
    X(kHostSdlLibrary, SDL_GameControllerGetButton)

// The functions, typed from SDL's own headers.
struct HostSdl {
    HOST_SDL_FUNCTIONS(HOST_LIBRARY_MEMBER)
};

// SDL's functions, loaded at the first call and the same outcome every time after: null when the
// library or one of its functions is missing, with the reason ("libSDL2-2.0.so.0 could not be
// loaded: REASON" or "libSDL2-2.0.so.0 has no NAME", as Host_Libraries_Resolve says it) in `error`. Safe from any thread (an audio callback's
// device may be the first to ask); a caller that comes while the first loads waits for it.
const HostSdl* Host_Sdl(std::string* error = nullptr);
// The functions when a call of Host_Sdl has loaded them, else null without loading anything: for what
// matters only once SDL is in use (what was opened through it, to close).
const HostSdl* Host_Sdl_Loaded();
