// The keyboard and mouse event passes of the game step: they turn this frame's input state into
// keyboard (5), key press (9), key release (10) and mouse (6) events.
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Gesture.h"

#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Visit.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/Instance.h"

namespace {

bool s_WindowVisible = true;

// Every loop advances the counter; a loop of the mouse pass compares with the value the pass
// began with, so an instance made by one of its events waits for the next frame's pass.
void PerformAll(int32_t type, int32_t subtype, int64_t passSerial = -1) {
    const int64_t serial = g_PassCounter++;
    Object_VisitListed(type, subtype, passSerial >= 0 ? passSerial : serial,
              [type, subtype](CInstance* instance) { PerformEvent_Instance(instance, instance, type, subtype); });
}

struct MousePoint {
    float x, y;
    int64_t passSerial;
};

void PerformAtPoint(int32_t subtype, MousePoint point) {
    g_PassCounter++;
    Object_VisitListed(EVENT_MOUSE, subtype, point.passSerial, [subtype, point](CInstance* instance) {
        if (instance->CollisionPoint(true, point.x, point.y))
            PerformEvent_Instance(instance, instance, EVENT_MOUSE, subtype);
    });
}

bool Held(int32_t button) { return IO_ButtonDown(button, 0) || IO_ButtonPressed(button, 0); }

void HeldEvents(MousePoint point) {
    bool any = false;
    for (int32_t b = 1; b <= 2; ++b) {
        if (!Held(b)) continue;
        any = true;
        PerformAtPoint(b - 1, point);
        PerformAll(EVENT_MOUSE, 49 + b, point.passSerial);
    }
    const bool middle = Held(3);
    if (middle) {
        PerformAtPoint(2, point);
        PerformAll(EVENT_MOUSE, 52, point.passSerial);
    }
    if (!any && !middle) PerformAtPoint(3, point);
}

// Inside (1) or outside (2) now, with the change from the last known state in bits 2-3; then Mouse
// Enter for the instances that came in and Mouse Leave for those that went out (an instance first
// seen outside counts as having gone out).
void EnterAndLeave(MousePoint point) {
    const int64_t serial = g_PassCounter++;
    auto track = [serial, point](CInstance* instance) {
        if (instance->passStamp >= serial) return;
        instance->passStamp = serial;
        const int32_t now = instance->CollisionPoint(true, point.x, point.y) ? 1 : 2;
        const int32_t old = instance->mouseState & 3;
        instance->mouseState = int16_t(now | ((old ^ now) << 2));
    };
    Object_VisitListed(EVENT_MOUSE, 10, serial, track);
    Object_VisitListed(EVENT_MOUSE, 11, serial, track);
    const int64_t enter = g_PassCounter++;
    Object_VisitListed(EVENT_MOUSE, 10, enter, [](CInstance* instance) {
        if ((instance->mouseState & 5) == 5) PerformEvent_Instance(instance, instance, EVENT_MOUSE, 10);
    });
    const int64_t leave = g_PassCounter++;
    Object_VisitListed(EVENT_MOUSE, 11, leave, [](CInstance* instance) {
        if ((instance->mouseState & 10) == 10) PerformEvent_Instance(instance, instance, EVENT_MOUSE, 11);
    });
}

}  // namespace

bool IO_WindowVisible() { return s_WindowVisible; }
void IO_SetWindowVisible(bool visible) { s_WindowVisible = visible; }

void Run_Keyboard() {
    bool anyPressed = IO_AnyKeyExtraPressed();
    bool anyDown = IO_AnyKeyExtraDown() || anyPressed;
    bool anyReleased = IO_AnyKeyExtraReleased();
    for (int32_t key = 8; key < IO_KEYS; ++key) {
        if (IO_KeyDown(key) || IO_KeyPressed(key)) {
            PerformAll(EVENT_KEYBOARD, key);
            if (IO_KeyPressed(key)) {
                PerformAll(EVENT_KEYPRESS, key);
                anyPressed = true;
            }
            anyDown = true;
        }
        if (IO_KeyReleased(key)) {
            PerformAll(EVENT_KEYRELEASE, key);
            anyReleased = true;
        }
    }
    PerformAll(EVENT_KEYBOARD, anyDown ? 1 : 0);
    PerformAll(EVENT_KEYPRESS, anyPressed ? 1 : 0);
    PerformAll(EVENT_KEYRELEASE, anyReleased ? 1 : 0);
}

void HandleMouse() {
    if (!s_WindowVisible) return;
    if (g_GameHeader.newFormat) Gesture_ProcessFrame();
    const MousePoint point{float(GR_Window_ViewsMouseX(0)), float(GR_Window_ViewsMouseY(0)), g_PassCounter};
    const bool heldFirst = !g_GameHeader.newFormat;
    if (heldFirst) HeldEvents(point);
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_ButtonPressed(b, 0)) continue;
        PerformAtPoint(3 + b, point);
        PerformAll(EVENT_MOUSE, 12, point.passSerial);
        PerformAll(EVENT_MOUSE, 52 + b, point.passSerial);
    }
    if (!heldFirst) HeldEvents(point);
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_ButtonReleased(b, 0)) continue;
        PerformAtPoint(6 + b, point);
        PerformAll(EVENT_MOUSE, 13, point.passSerial);
        PerformAll(EVENT_MOUSE, 55 + b, point.passSerial);
    }
    EnterAndLeave(point);
    if (IO_WheelUp(0)) PerformAll(EVENT_MOUSE, 60, point.passSerial);
    if (IO_WheelDown(0)) PerformAll(EVENT_MOUSE, 61, point.passSerial);
}
