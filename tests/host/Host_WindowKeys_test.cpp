// The window's keys as the game's key codes: letters, digits, function keys, the editing keys and
// the arrows; every other key has no code. Closing reaches the application once, however many
// close and quit events SDL sends.
#include <gtest/gtest.h>

#include "host/Host_Sdl.h"
#include "host/Host_Window.h"

namespace Host_WindowKeys_test {

namespace {

TEST(HostWindowKeys, SdlKeysMapToTheGamesKeyCodes) {
    struct Case {
        SDL_Keycode key;
        int32_t code;
    };
    const Case cases[] = {
        {SDLK_a, 65},      {SDLK_z, 90},         {SDLK_0, 48},      {SDLK_9, 57},     {SDLK_BACKSPACE, 8},
        {SDLK_TAB, 9},     {SDLK_RETURN, 13},    {SDLK_KP_ENTER, 13}, {SDLK_ESCAPE, 27}, {SDLK_SPACE, 32},
        {SDLK_LEFT, 37},   {SDLK_UP, 38},        {SDLK_RIGHT, 39},  {SDLK_DOWN, 40},  {SDLK_F1, 112},
        {SDLK_F12, 123},   {SDLK_F13, -1},       {SDLK_LSHIFT, -1}, {SDLK_SEMICOLON, -1}, {SDLK_KP_1, -1},
        {SDLK_DELETE, -1}, {SDLK_UNKNOWN, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Host_Window_KeyCode(c.key), c.code) << "SDL key " << c.key;
}

int s_Closes = 0;

TEST(HostWindowEvents, ACloseAndTheQuitThatFollowsItAreOneClose) {
    ASSERT_TRUE(Host_Window_OpenEvents(64, 48)) << Host_Window_LastError();
    // The queue loaded SDL.
    const HostSdl* sdl = Host_Sdl_Loaded();
    ASSERT_NE(sdl, nullptr);
    HostWindowEvents events{};
    events.closed = [] { ++s_Closes; };
    auto push = [sdl](Uint32 type, Uint8 windowEvent) {
        SDL_Event event{};
        event.type = type;
        event.window.event = windowEvent;
        ASSERT_EQ(sdl->SDL_PushEvent(&event), 1) << sdl->SDL_GetError();
    };
    s_Closes = 0;
    push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE);
    push(SDL_QUIT, 0);
    Host_Window_PollEvents(events);
    EXPECT_EQ(s_Closes, 1);
    // A quit arriving later, while the application is still closing, is the same close.
    push(SDL_QUIT, 0);
    Host_Window_PollEvents(events);
    EXPECT_EQ(s_Closes, 1);
    // Opened again, the next close is reported again.
    Host_Window_Close();
    ASSERT_TRUE(Host_Window_OpenEvents(64, 48)) << Host_Window_LastError();
    push(SDL_QUIT, 0);
    Host_Window_PollEvents(events);
    EXPECT_EQ(s_Closes, 2);
    Host_Window_Close();
}

}  // namespace

}  // namespace Host_WindowKeys_test
