// The controller source of gamepad slots 1-4 on the host: SDL's game controllers. A controller with
// both sticks mapped reads as the extended profile, any other mapped one as the standard profile,
// and a joystick SDL has no mapping for as an unrecognised controller. Without devices (headless,
// no input nodes) there are simply no controllers. The input script's virtual pads live here too.
#include "host/Host_Gamepad.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/IO/Gamepad_Class.h"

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

bool Ready() {
    if (s_State == 0) {
        // Controllers are read whether or not a window has the focus (a headless run has none).
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        s_State = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0 ? 1 : -1;
    }
    return s_State == 1;
}

float Axis(SDL_GameController* c, SDL_GameControllerAxis axis) {
    return std::clamp(float(SDL_GameControllerGetAxis(c, axis)) / 32767.0f, -1.0f, 1.0f);
}

GamepadElement Button(SDL_GameController* c, SDL_GameControllerButton b) {
    const bool on = SDL_GameControllerGetButton(c, b) != 0;
    return {on ? 1.0f : 0.0f, on};
}

void Read(OpenPad& pad, GamepadReading* r) {
    *r = GamepadReading{};
    r->id = uint64_t(uint32_t(pad.instance)) + 1;
    SDL_GameController* c = pad.controller;
    if (!c) return;
    const bool extended = SDL_GameControllerHasAxis(c, SDL_CONTROLLER_AXIS_LEFTX) &&
                          SDL_GameControllerHasAxis(c, SDL_CONTROLLER_AXIS_LEFTY) &&
                          SDL_GameControllerHasAxis(c, SDL_CONTROLLER_AXIS_RIGHTX) &&
                          SDL_GameControllerHasAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    r->profile = extended ? GAMEPAD_PROFILE_EXTENDED : GAMEPAD_PROFILE_STANDARD;
    if (const char* name = SDL_GameControllerName(c)) std::snprintf(r->category, sizeof r->category, "%s", name);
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
    r->hasOptions = SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_BACK) != 0;
    r->leftStick = Button(c, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    r->hasLeftStick = SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_LEFTSTICK) != 0;
    r->rightStick = Button(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    r->hasRightStick = SDL_GameControllerHasButton(c, SDL_CONTROLLER_BUTTON_RIGHTSTICK) != 0;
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
    if (pad.controller) SDL_GameControllerClose(pad.controller);
    else if (pad.joystick) SDL_JoystickClose(pad.joystick);
}

int32_t List(GamepadReading* out, int32_t max) {
    if (!Ready()) return 0;
    SDL_GameControllerUpdate();
    for (OpenPad& pad : s_Pads) pad.seen = false;
    int32_t n = 0;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
        if (instance < 0) continue;
        auto it = std::find_if(s_Pads.begin(), s_Pads.end(), [instance](const OpenPad& p) { return p.instance == instance; });
        if (it == s_Pads.end()) {
            OpenPad pad{instance, nullptr, nullptr};
            if (SDL_IsGameController(i)) {
                pad.controller = SDL_GameControllerOpen(i);
                pad.joystick = pad.controller ? SDL_GameControllerGetJoystick(pad.controller) : nullptr;
            } else {
                pad.joystick = SDL_JoystickOpen(i);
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
    for (VirtualPad& v : s_Virtual) SDL_JoystickClose(v.joystick);
    s_Virtual.clear();
    if (s_State == 1) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    s_State = 0;
}

bool Host_Gamepad_VirtualAdd(int32_t scriptId) {
    if (FindVirtual(scriptId) || !Ready()) return false;
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Virtual Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return false;
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (!joystick) return false;
    s_Virtual.push_back({scriptId, SDL_JoystickInstanceID(joystick), joystick});
    return true;
}

bool Host_Gamepad_VirtualRemove(int32_t scriptId) {
    VirtualPad* v = FindVirtual(scriptId);
    if (!v) return false;
    const SDL_JoystickID instance = v->instance;
    SDL_JoystickClose(v->joystick);
    s_Virtual.erase(s_Virtual.begin() + (v - s_Virtual.data()));
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) return SDL_JoystickDetachVirtual(i) == 0;
    return false;
}

bool Host_Gamepad_VirtualButton(int32_t scriptId, int32_t button, bool down) {
    VirtualPad* v = FindVirtual(scriptId);
    return v && SDL_JoystickSetVirtualButton(v->joystick, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool Host_Gamepad_VirtualAxis(int32_t scriptId, int32_t axis, double value) {
    VirtualPad* v = FindVirtual(scriptId);
    const Sint16 raw = Sint16(std::clamp(value, -1.0, 1.0) * 32767.0);
    return v && SDL_JoystickSetVirtualAxis(v->joystick, axis, raw) == 0;
}
