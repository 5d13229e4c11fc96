// The start of the targets that call built-ins on the input: a small kit-built game runs (so every
// built-in is registered and errors raise as in a game), and the input's text and file helpers.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzGames.h"
#include "fuzz/FuzzHost.h"

namespace fuzz {

// Starts the host game once; its save area is returned (the folder file built-ins see).
inline std::string StartHostGame(const char* target) {
    QuietConsole();
    const std::string save = FreshDir("save");
    bool ok = false;
    Guarded([&] {
        ok = StartGame(SingleRoomGame("exit.i", "exit.i").Build(), FreshDir("bundle"), save);
        RunFrames(1);
    });
    if (!ok) {
        fprintf(stderr, "%s: the host game did not start\n", target);
        abort();
    }
    return save;
}

// The input as a text (a NUL in it ends the text, as it would in a string value).
inline std::string Text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size).c_str(); }

}  // namespace fuzz
