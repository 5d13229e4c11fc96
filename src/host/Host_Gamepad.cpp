// The controller source of gamepad slots 1-4 on the host: SDL's game controllers. A controller with
// both sticks mapped reads as the extended profile, any other mapped one as the standard profile,
// and a joystick SDL has no mapping for as an unrecognised controller. Without devices (headless,
// no input nodes) there are simply no controllers. The input script's virtual pads live here too.
#include "host/Host_Gamepad.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/IO/Gamepad_Class.h"
#include "Platform/OutputChannel.h"
#include "host/Host_Sdl.h"

namespace {

struct OpenPad {
    SDL_JoystickID instance;
    SDL_GameController* controller;  // null for an unmapped joystick
    SDL_Joystick* joystick;
    bool pauseHandler = false;
    int32_t playerIndex = 0;
    bool startHeld = false;
    bool seen = false;
};
std::vector<OpenPad> s_Pads;
int s_State = 0;  // 0 not tried, 1 running, -1 unavailable
const HostSdl* s_Sdl = nullptr;  // SDL, once the subsystem was started

// Where the system puts its input devices: SDL finds controllers among them.
constexpr char kInputDevices[] = "/dev/input";
// The folder's change time at the last look, and whether it was looked at.
timespec s_InputFolderTime{};
bool s_InputFolderSeen = false;

// Whether the system shows an input device this process may read (a controller is one): a joystick
// or event node under /dev/input, or the device SDL is told to use. The folder is looked at again
// only when its contents changed (a device came or went), and for a few seconds after, while the
// system may still be granting access to a device just plugged in.
bool InputDeviceReadable() {
    if (const char* named = std::getenv("SDL_JOYSTICK_DEVICE"); named && *named) return true;
    struct stat folder;
    if (stat(kInputDevices, &folder) != 0) return false;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const bool changed = !s_InputFolderSeen || folder.st_mtim.tv_sec != s_InputFolderTime.tv_sec ||
                         folder.st_mtim.tv_nsec != s_InputFolderTime.tv_nsec;
    const bool settling = now.tv_sec - folder.st_mtim.tv_sec < 5;
    s_InputFolderSeen = true;
    s_InputFolderTime = folder.st_mtim;
    if (!changed && !settling) return false;
    DIR* dir = opendir(kInputDevices);
    if (!dir) return false;
    bool readable = false;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if ((!std::strncmp(name, "event", 5) || !std::strncmp(name, "js", 2)) &&
            faccessat(dirfd(dir), name, R_OK, 0) == 0) {
            readable = true;
            break;
        }
    }
    closedir(dir);
    return readable;
}

// Starts SDL's controller subsystem at the first poll that may find a controller: SDL is in use
// already (a window, the input script's events, the platform audio output), or the system shows an
// input device this process can read. A headless run on a machine with none (a build server) then
// never loads SDL, whose loading would cost more than the rest of such a run's start; a pad plugged
// in later is found at the poll after it appears. `wanted`: start now whatever the system shows (the
// input script's virtual pads).
bool Ready(bool wanted = false) {
    if (s_State == 0 && (wanted || Host_Sdl_Loaded() || InputDeviceReadable())) {
        std::string error;
        s_Sdl = Host_Sdl(&error);
        if (!s_Sdl) {
            // Said once: without SDL there are no controllers for the rest of the run.
            ConsoleChannel.Printf("Gamepads: none: %s\n", error.c_str());
            s_State = -1;
            return false;
        }
        // Controllers are read whether or not a window has the focus (a headless run has none).
        s_Sdl->SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        s_State = s_Sdl->SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0 ? 1 : -1;
    }
    return s_State == 1;
}

float Axis(SDL_GameController* c, SDL_GameControllerAxis axis) {
    return std::clamp(float(s_Sdl->SDL_GameControllerGetAxis(c, axis)) / 32767.0f, -1.0f, 1.0f);
}

GamepadElement Button(SDL_GameController* c, SDL_GameControllerButton b) {
    const bool on = s_Sdl->SDL_GameControllerGetButton(c, b) != 0;
    return {on ? 1.0f : 0.0f, on};
}

void Read(OpenPad& pad, GamepadReading* r) {
    *r = GamepadReading{};
    r->id = uint64_t(uint32_t(pad.instance)) + 1;
    SDL_GameController* c = pad.controller;
    if (!c) return;
    const bool extended = s_Sdl->SDL_GameControllerHasAxis(c, SDL_CONTROLLER_AXIS_LEFTX) &&
                          s_Sdl->SDL_GameControllerHasAxis(c, SDL_CONTROLLER_AXIS_LEFTY) &&
                          s_Sdl->SDL_GameControllerHasAxis(c, SDL_CONTROLLER_AXIS_RIGHTX) &&
                          s_Sdl->SDL_GameControllerHasAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    r->profile = extended ? GAMEPAD_PROFILE_EXTENDED : GAMEPAD_PROFILE_STANDARD;
    if (const char* name = s_Sdl->SDL_GameControllerName(c)) std::snprintf(r->category, sizeof r->category, "%s", name);
    r->a = Button(c, SDL_CONTROLLER_BUTTON_A);
    r->b = Button(c, SDL_CONTROLLER_BUTTON_B);
    r->x = Button(c, SDL_CONTROLLER_BUTTON_X);
    r->y = Button(c, SDL_CONTROLLER_BUTTON_Y);
    r->leftShoulder = Button(c, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    r->rightShoulder = Button(c, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    r->up = Button(c, SDL_CONTROLLER_BUTTON_DPAD_UP);
    r->down = Button(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    r->left = Button(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    r->right = Button(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    r->menu = Button(c, SDL_CONTROLLER_BUTTON_START);
    r->hasMenu = true;
    r->options = Button(c, SDL_CONTROLLER_BUTTON_BACK);
    r->hasOptions = s_Sdl->SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_BACK) != 0;
    r->leftStick = Button(c, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    r->hasLeftStick = s_Sdl->SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_LEFTSTICK) != 0;
    r->rightStick = Button(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    r->hasRightStick = s_Sdl->SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK) != 0;
    r->leftTrigger.value = std::max(0.0f, Axis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    r->rightTrigger.value = std::max(0.0f, Axis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    // SDL's sticks are down positive; the reading is up positive, as the slot expects.
    r->leftX = Axis(c, SDL_CONTROLLER_AXIS_LEFTX);
    r->leftY = -Axis(c, SDL_CONTROLLER_AXIS_LEFTY);
    r->rightX = Axis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    r->rightY = -Axis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    // START is the pause press as well as the menu button.
    const bool start = r->menu.pressed;
    if (start && !pad.startHeld && pad.pauseHandler) Gamepad_PausePressed(pad.playerIndex);
    pad.startHeld = start;
}

void Close(OpenPad& pad) {
    if (pad.controller) s_Sdl->SDL_GameControllerClose(pad.controller);
    else if (pad.joystick) s_Sdl->SDL_JoystickClose(pad.joystick);
}

int32_t List(GamepadReading* out, int32_t max) {
    if (!Ready()) return 0;
    s_Sdl->SDL_GameControllerUpdate();
    for (OpenPad& pad : s_Pads) pad.seen = false;
    int32_t n = 0;
    const int count = s_Sdl->SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        const SDL_JoystickID instance = s_Sdl->SDL_JoystickGetDeviceInstanceID(i);
        if (instance < 0) continue;
        auto it = std::find_if(s_Pads.begin(), s_Pads.end(), [instance](const OpenPad& p) { return p.instance == instance; });
        if (it == s_Pads.end()) {
            OpenPad pad{instance, nullptr, nullptr};
            if (s_Sdl->SDL_IsGameController(i)) {
                pad.controller = s_Sdl->SDL_GameControllerOpen(i);
                pad.joystick = pad.controller ? s_Sdl->SDL_GameControllerGetJoystick(pad.controller) : nullptr;
            } else {
                pad.joystick = s_Sdl->SDL_JoystickOpen(i);
            }
            if (!pad.joystick) continue;
            s_Pads.push_back(pad);
            it = s_Pads.end() - 1;
        }
        it->seen = true;
        if (n < max) Read(*it, &out[n++]);
    }
    for (auto it = s_Pads.begin(); it != s_Pads.end();) {
        if (it->seen) {
            ++it;
            continue;
        }
        Close(*it);
        it = s_Pads.erase(it);
    }
    return n;
}

OpenPad* Find(uint64_t id) {
    for (OpenPad& pad : s_Pads)
        if (uint64_t(uint32_t(pad.instance)) + 1 == id) return &pad;
    return nullptr;
}

bool HasPauseHandler(uint64_t id) {
    const OpenPad* pad = Find(id);
    return pad && pad->pauseHandler;
}

void InstallPauseHandler(uint64_t id, int32_t playerIndex) {
    if (OpenPad* pad = Find(id)) {
        pad->pauseHandler = true;
        pad->playerIndex = playerIndex;
    }
}

const GamepadSource kSdlSource = {List, HasPauseHandler, InstallPauseHandler};

// ---- Virtual pads of the input script ----
struct VirtualPad {
    int32_t scriptId;
    SDL_JoystickID instance;
    SDL_Joystick* joystick;
};
std::vector<VirtualPad> s_Virtual;

VirtualPad* FindVirtual(int32_t scriptId) {
    for (VirtualPad& v : s_Virtual)
        if (v.scriptId == scriptId) return &v;
    return nullptr;
}

}  // namespace

void Host_Gamepad_Install() { Gamepad_SetSource(&kSdlSource); }

void Host_Gamepad_Quit() {
    for (OpenPad& pad : s_Pads) Close(pad);
    s_Pads.clear();
    for (VirtualPad& v : s_Virtual) s_Sdl->SDL_JoystickClose(v.joystick);
    s_Virtual.clear();
    if (s_State == 1) s_Sdl->SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    s_State = 0;
    s_InputFolderSeen = false;
}

bool Host_Gamepad_VirtualAdd(int32_t scriptId) {
    if (FindVirtual(scriptId) || !Ready(true)) return false;
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual Pad";
    const int index = s_Sdl->SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return false;
    SDL_Joystick* joystick = s_Sdl->SDL_JoystickOpen(index);
    if (!joystick) return false;
    s_Virtual.push_back({scriptId, s_Sdl->SDL_JoystickInstanceID(joystick), joystick});
    return true;
}

bool Host_Gamepad_VirtualRemove(int32_t scriptId) {
    VirtualPad* v = FindVirtual(scriptId);
    if (!v) return false;
    const SDL_JoystickID instance = v->instance;
    s_Sdl->SDL_JoystickClose(v->joystick);
    s_Virtual.erase(s_Virtual.begin() + (v - s_Virtual.data()));
    for (int i = 0; i < s_Sdl->SDL_NumJoysticks(); ++i)
        if (s_Sdl->SDL_JoystickGetDeviceInstanceID(i) == instance) return s_Sdl->SDL_JoystickDetachVirtual(i) == 0;
    return false;
}

bool Host_Gamepad_VirtualButton(int32_t scriptId, int32_t button, bool down) {
    VirtualPad* v = FindVirtual(scriptId);
    return v && s_Sdl->SDL_JoystickSetVirtualButton(v->joystick, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool Host_Gamepad_VirtualAxis(int32_t scriptId, int32_t axis, double value) {
    VirtualPad* v = FindVirtual(scriptId);
    const Sint16 raw = Sint16(std::clamp(value, -1.0, 1.0) * 32767.0);
    return v && s_Sdl->SDL_JoystickSetVirtualAxis(v->joystick, axis, raw) == 0;
}
