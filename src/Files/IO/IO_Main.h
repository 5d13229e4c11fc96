// The input state the game sees: keys, mouse devices 0 ... 9 (device 0 is the first finger), the
// typed text, the touch list the view writes once per tick; the key and text queue; the keyboard
// and mouse event passes; the virtual keys. All main-thread module state, one for the process.
#pragma once
#include <cstdint>

#include "Files/IO/IO_Pointer.h"

class IBuffer;

constexpr int32_t IO_KEYS = 256;
constexpr int32_t IO_BUTTONS = 5;
constexpr int32_t IO_TOUCH_RECORDS = 128;
constexpr int32_t IO_TYPED_TEXT_MAX = 1024;
// Two presses of button 1 closer than this (µs) make the second one a right-button press.
constexpr int64_t IO_DOUBLE_CLICK_MICROS = 300000;

// ---- Touch list: rewritten by the view once per tick, read (and cleared) by the virtual keys ----
// Bit 31 of flags marks a live record; bits 0-1 are the view's own phase bits.
struct IOTouchRecord {
    int32_t flags;
    int32_t x, y;    // window pixels
    int32_t device;  // 0 ... 9, -1 when the touch has no device
};
constexpr uint32_t IO_TOUCH_LIVE = 0x80000000u;
IOTouchRecord* IO_TouchList();
// A device's raw button mask (bit 0 button 1, bit 1 button 2, bit 2 button 3): the view writes 1
// when a touch binds to the device and 0 when it ends. Other devices are ignored / read 0.
void IO_SetRawButtons(int32_t device, int32_t mask);
int32_t IO_GetRawButtons(int32_t device);

// ---- Life cycle ----
// Start-up: clears everything, the key map to identity, makes the virtual-key table.
void IO_Init();
// Empties the typed text, every key flag and device 0's buttons (devices 1 ... 9 keep theirs).
void IO_Clear();
// Game end: gamepads, recording and the virtual-key table go.
void IO_End();
// Once per frame before the step: this frame's pressed and released flags from the raw input.
void IO_Update();

// ---- Queries (out-of-range arguments read false; out-of-range writes are ignored) ----
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
void IO_KeyClear(int32_t key);
bool IO_ButtonDown(int32_t button, int32_t device);
bool IO_ButtonPressed(int32_t button, int32_t device);
bool IO_ButtonReleased(int32_t button, int32_t device);
void IO_ButtonClear(int32_t button, int32_t device);
bool IO_WheelUp(int32_t device);
bool IO_WheelDown(int32_t device);
// The any-key contributions that belong to no key of 8 ... 255.
bool IO_AnyKeyExtraPressed();
bool IO_AnyKeyExtraDown();
bool IO_AnyKeyExtraReleased();
// The key map every queued key passes through: codes outside 0 ... 255 pass unchanged.
int32_t IO_KeyMapGet(int32_t code);
void IO_KeyMapSet(int32_t code, int32_t value);
void IO_KeyMapReset();
void IO_SetDoubleClickEnabled(bool enabled);
// The clock the double-click rule reads (µs); null gives the run-time's clock back. For tests.
void IO_SetClock(int64_t (*clock)());

// Button checks of one device: 1 ... 5 that button; 0 none of them; -1 any of them; else false.
bool Mouse_CheckButton(int32_t button, int32_t device);
bool Mouse_CheckButtonPressed(int32_t button, int32_t device);
bool Mouse_CheckButtonReleased(int32_t button, int32_t device);

// ---- Built-in variables ----
int32_t IO_GetMouseButton(int32_t device);
int32_t IO_GetLastButton(int32_t device);
// Stored only for buttons 1 ... 5 and devices 0 ... 9.
void IO_SetMouseButton(int32_t button, int32_t device);
void IO_SetLastButton(int32_t button, int32_t device);
int32_t IO_GetCurrentKey();
// Stored only for 0 ... 255. These three last until the next input update writes the queue's
// working values back.
void IO_SetCurrentKey(int32_t key);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
int32_t IO_GetLastChar();
void IO_SetLastChar(int32_t code);
// The typed text as code points and its length (valid until the text next changes).
const uint32_t* IO_GetTypedText(int32_t* length);
// The typed text as UTF-8 (never null; valid until the text next changes).
const char* IO_GetKeyboardString();
// Up to the first 1,024 characters of a UTF-8 text; null empties it. The queue's copy follows.
void IO_SetKeyboardString(const char* utf8);

// ---- Key and text queue ----
constexpr int32_t IO_KEY_EVENT_DOWN = 0, IO_KEY_EVENT_UP = 1;
// Queues a key event; the key passes through the key map first. Applied at the next update, at
// most one event per key per frame (later ones wait, in order, for the next frame).
void IO_QueueKeyEvent(int32_t type, int32_t key, int32_t character);
// The on-screen keyboard's whole new text (code points); the last one becomes the last character,
// last key and current key. No key event.
void IO_SetTypedText(const uint32_t* codes, int32_t count);
// Applies the queue (part of the update; exposed for tests).
void IO_ApplyKeyQueue();
// Frees the queue's nodes (end of the process).
void IO_FreeKeyQueue();

// ---- Event passes ----
// Keyboard, key press and key release events for keys 8 ... 255, then the any-key events.
void Run_Keyboard();
// Mouse events of device 0 at its room point, global mouse events, enter and leave, wheel.
void HandleMouse();
// Whether the window is visible: the mouse pass runs only while it is (on from start-up).
bool IO_WindowVisible();
void IO_SetWindowVisible(bool visible);

// ---- Virtual keys: screen rectangles (GUI coordinates) that act as keys or a device-0 button ----
constexpr int32_t IO_VIRTUAL_KEYS = 128;
constexpr uint16_t IO_VKEY_IN_USE = 1, IO_VKEY_SHOWN = 2;
struct VirtualKey {
    uint16_t flags;
    uint16_t index;
    int32_t x1, y1, x2, y2;  // x2, y2 exclusive
    int32_t width, height;
    int32_t spare[2];
    int32_t key;     // 1 ... 255; 0 drives `button` of device 0
    int32_t button;  // 1 ... 5
};
// Entry i (null without a table or for an index outside it).
VirtualKey* IO_VirtualKey(int32_t index);
// The first entry whose flags are 0, or null.
VirtualKey* IO_VirtualKeyFindFree();
// A new hidden key: its handle (index + 1), -1 when the table is full or missing.
int32_t IO_VirtualKeyAdd(int32_t x, int32_t y, int32_t width, int32_t height, int32_t key);
void IO_VirtualKeyDelete(int32_t index);
void IO_VirtualKeysClear();
// The hit test of this frame's touches (part of the update; exposed for tests).
void IO_VirtualKeysUpdate();
// Draws the shown keys as white boxes over the finished frame.
void IO_VirtualKeysDraw();
// The table's section of a saved game; load is false (reading nothing more) without its marker.
void IO_VirtualKeysSave(IBuffer* buffer);
bool IO_VirtualKeysLoad(IBuffer* buffer);

// ---- Recording and playback of the whole input state ----
// One frame record of the command-line file.
constexpr int32_t IO_FRAME_RECORD_BYTES = 5146;
// The frame record read from the playback file in place of the live update (nothing once the file
// has ended), or written to the recording file after it.
void IO_ReadFrameFromFile();
void IO_WriteFrameToFile();
// Whether a whole frame record holds only what the recorder writes: every flag 0 or 1, every typed
// character a code point, the reserved bytes 0. A file whose first record is not so is no recording.
bool IO_FrameRecordWellFormed(const uint8_t* record);
bool IO_PlaybackFileActive();
bool IO_RecordFileActive();
// What a replay frame overwrites (out-of-range devices, buttons and keys are ignored).
void IO_SetButtonFlags(int32_t button, int32_t device, bool down, bool released, bool pressed);
void IO_SetWheelFlags(int32_t device, bool up, bool down);
void IO_SetKeyFlags(int32_t key, bool down, bool released, bool pressed);
void IO_SetAnyKeyExtras(bool pressed, bool released, bool down);
// Any value, as a replay holds it.
void IO_SetMouseButtonValue(int32_t device, int32_t button);
void IO_SetLastButtonValue(int32_t device, int32_t button);

// ---- Between the parts of the input unit ----
// The table's life: made by IO_Init, freed by IO_End.
void IO_VirtualKeysCreate();
void IO_VirtualKeysFree();
// A key held this frame (the queue turns it into down, pressed and released).
void IO_SetKeyNewDown(int32_t key);
// Device 0's buttons 1 ... 5 as the virtual keys drive them this frame.
void IO_SetVirtualButtons(const uint8_t pressed[IO_BUTTONS], const uint8_t held[IO_BUTTONS],
                          const uint8_t released[IO_BUTTONS]);
