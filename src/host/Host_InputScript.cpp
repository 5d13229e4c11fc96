// The input script test hook: parsed once, pushed into SDL's queue frame by frame.
#include "host/Host_InputScript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Frame.h"
#include "host/Host_Gamepad.h"
#include "host/Host_Sdl.h"
#include "host/Host_Window.h"

namespace {

struct ScriptEvent {
    long long frame;
    SDL_Event event;
    // A window close is followed by SDL's quit, as SDL sends both when the last window closes.
    bool thenQuit;
    // A finger's position in window points: SDL carries it normalised to the area, which is
    // measured when the event is pushed (the display may have turned since the script was read).
    double fingerX, fingerY;
    // A virtual pad line (no SDL event of its own): 0 none, else the action, the script's pad id,
    // SDL's button or axis index and the axis value.
    int padAction;
    int32_t padId, padIndex;
    double padValue;
};
enum { PAD_NONE, PAD_ADD, PAD_REMOVE, PAD_BUTTON_DOWN, PAD_BUTTON_UP, PAD_AXIS };
std::vector<ScriptEvent> s_Events;
size_t s_Next = 0;
bool s_Active = false;
// Every event goes through SDL (its queue, its key and button names, its virtual joysticks): loaded
// with the script.
const HostSdl* s_Sdl = nullptr;

// The clock the double-click rule and the gesture recognisers read in a scripted run: the game
// frames run so far at the game's frame rate. How soon a second click follows the first, or how
// fast a finger moves, is then the frames between them in the script, whether the machine runs
// those frames at speed, back to back or slowly under load.
int64_t s_FrameMicros = 0;
long long s_ClockFrames = 0;
int64_t FrameClock() { return s_FrameMicros; }

void AdvanceFrameClock(long long framesRun) {
    if (framesRun <= s_ClockFrames) return;
    int64_t fps = Run_GetFrameRate();
    if (fps <= 0) fps = 60;
    // Whole microseconds a frame, at least one, so the clock moves at any frame rate.
    s_FrameMicros += (framesRun - s_ClockFrames) * std::max<int64_t>(1, 1000000 / fps);
    s_ClockFrames = framesRun;
}

bool Phase(const std::string& word, Uint32 down, Uint32 move, Uint32 up, Uint32* out) {
    if (word == "down") *out = down;
    else if (word == "move") *out = move;
    else if (word == "up") *out = up;
    else return false;
    return true;
}

// A position in window points that SDL's whole-number and normalised fields can carry.
bool Coordinate(double v) { return std::isfinite(v) && std::fabs(v) <= 1e6; }

bool Parse(const std::string& line, ScriptEvent* out) {
    std::istringstream in(line);
    std::string kind, word;
    if (!(in >> out->frame >> kind) || out->frame < 0) return false;
    SDL_Event& e = out->event;
    std::memset(&e, 0, sizeof e);
    if (kind == "mouse") {
        double x = 0, y = 0;
        if (!(in >> word >> x >> y) || !Coordinate(x) || !Coordinate(y) ||
            !Phase(word, SDL_MOUSEBUTTONDOWN, SDL_MOUSEMOTION, SDL_MOUSEBUTTONUP, &e.type))
            return false;
        if (e.type == SDL_MOUSEMOTION) {
            e.motion.x = Sint32(x);
            e.motion.y = Sint32(y);
            e.motion.state = SDL_BUTTON_LMASK;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = e.type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = Sint32(x);
            e.button.y = Sint32(y);
        }
        return true;
    }
    if (kind == "finger") {
        long long id = 0;
        double x = 0, y = 0;
        if (!(in >> word >> id >> x >> y) || !Coordinate(x) || !Coordinate(y) ||
            !Phase(word, SDL_FINGERDOWN, SDL_FINGERMOTION, SDL_FINGERUP, &e.type))
            return false;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = SDL_FingerID(id);
        out->fingerX = x;
        out->fingerY = y;
        e.tfinger.pressure = 1.0f;
        return true;
    }
    if (kind == "key") {
        std::string name;
        if (!(in >> word) || !(word == "down" || word == "up")) return false;
        std::getline(in >> std::ws, name);
        const SDL_Keycode key = s_Sdl->SDL_GetKeyFromName(name.c_str());
        if (key == SDLK_UNKNOWN) return false;
        e.type = word == "down" ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = word == "down" ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = s_Sdl->SDL_GetScancodeFromKey(key);
        return true;
    }
    if (kind == "text") {
        std::string text;
        std::getline(in >> std::ws, text);
        if (text.empty() || text.size() >= sizeof e.text.text) return false;
        e.type = SDL_TEXTINPUT;
        std::memcpy(e.text.text, text.c_str(), text.size() + 1);
        return true;
    }
    if (kind == "close") {
        std::string rest;
        if (in >> rest) return false;
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        out->thenQuit = true;
        return true;
    }
    if (kind == "pad") {
        std::string name;
        if (!(in >> word >> out->padId)) return false;
        if (word == "add" || word == "remove") {
            out->padAction = word == "add" ? PAD_ADD : PAD_REMOVE;
            return !(in >> name);
        }
        if (word == "button") {
            std::string phase;
            if (!(in >> name >> phase) || !(phase == "down" || phase == "up")) return false;
            out->padIndex = s_Sdl->SDL_GameControllerGetButtonFromString(name.c_str());
            out->padAction = phase == "down" ? PAD_BUTTON_DOWN : PAD_BUTTON_UP;
            return out->padIndex != SDL_CONTROLLER_BUTTON_INVALID;
        }
        if (word == "axis") {
            if (!(in >> name >> out->padValue) || !std::isfinite(out->padValue)) return false;
            out->padIndex = s_Sdl->SDL_GameControllerGetAxisFromString(name.c_str());
            out->padAction = PAD_AXIS;
            return out->padIndex != SDL_CONTROLLER_AXIS_INVALID;
        }
        return false;
    }
    if (kind == "wheel") {
        int dy = 0;
        if (!(in >> dy)) return false;
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = dy;
        return true;
    }
    return false;
}

void PushPad(const ScriptEvent& due) {
    bool done = false;
    switch (due.padAction) {
        case PAD_ADD: done = Host_Gamepad_VirtualAdd(due.padId); break;
        case PAD_REMOVE: done = Host_Gamepad_VirtualRemove(due.padId); break;
        case PAD_BUTTON_DOWN: done = Host_Gamepad_VirtualButton(due.padId, due.padIndex, true); break;
        case PAD_BUTTON_UP: done = Host_Gamepad_VirtualButton(due.padId, due.padIndex, false); break;
        case PAD_AXIS: done = Host_Gamepad_VirtualAxis(due.padId, due.padIndex, due.padValue); break;
        default: break;
    }
    if (!done) fprintf(stderr, "vantle: the input script's pad %d line of frame %lld could not be applied: %s\n", due.padId, due.frame, s_Sdl->SDL_GetError());
}

}  // namespace

bool Host_InputScript_Load() {
    const char* path = std::getenv("VANTLE_INPUT_SCRIPT");
    if (!path || !*path) return true;
    std::ifstream file(path);
    if (!file) {
        fprintf(stderr, "vantle: the input script %s cannot be read\n", path);
        return false;
    }
    std::string error;
    if (!s_Sdl) s_Sdl = Host_Sdl(&error);
    if (!s_Sdl) {
        fprintf(stderr, "vantle: the input script %s needs SDL2: %s\n", path, error.c_str());
        return false;
    }
    // A second script replaces the first.
    s_Events.clear();
    s_Next = 0;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ScriptEvent event{};
        if (!Parse(line, &event)) {
            fprintf(stderr, "vantle: line %d of the input script %s is not an event: %s\n", number, path, line.c_str());
            return false;
        }
        s_Events.push_back(event);
    }
    // Lines of one frame keep their order (a key and the text it typed).
    std::stable_sort(s_Events.begin(), s_Events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
    s_Active = true;
    s_FrameMicros = 0;
    s_ClockFrames = 0;
    IO_SetClock(FrameClock);
    Gesture_SetClock(FrameClock);
    return true;
}

bool Host_InputScript_Active() { return s_Active; }

void Host_InputScript_Push(long long framesRun) {
    AdvanceFrameClock(framesRun);
    while (s_Next < s_Events.size() && s_Events[s_Next].frame <= framesRun) {
        const ScriptEvent& due = s_Events[s_Next++];
        if (due.padAction != PAD_NONE) {
            PushPad(due);
            continue;
        }
        SDL_Event event = due.event;
        if (event.type == SDL_FINGERDOWN || event.type == SDL_FINGERMOTION || event.type == SDL_FINGERUP) {
            int32_t width = 0, height = 0;
            Host_Window_PointerArea(&width, &height);
            event.tfinger.x = float(due.fingerX / std::max(width, 1));
            event.tfinger.y = float(due.fingerY / std::max(height, 1));
        }
        if (event.type == SDL_WINDOWEVENT)
            if (SDL_Window* window = static_cast<SDL_Window*>(Host_Window_SDLWindow())) event.window.windowID = s_Sdl->SDL_GetWindowID(window);
        event.common.timestamp = s_Sdl->SDL_GetTicks();
        s_Sdl->SDL_PushEvent(&event);
        if (due.thenQuit) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            quit.common.timestamp = event.common.timestamp;
            s_Sdl->SDL_PushEvent(&quit);
        }
    }
}
