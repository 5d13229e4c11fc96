// The window's keys as the game's key codes: letters, digits, function keys, the editing keys and
// the arrows; every other key has no code.
#include <SDL.h>
#include <gtest/gtest.h>

#include "host/Host_Window.h"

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
    for (const Case& c : cases) EXPECT_EQ(Host_Window_KeyCode(c.key), c.code) << SDL_GetKeyName(c.key);
}

}  // namespace
