// The input state and its per-frame update: key and button flags, the key map, the typed text and
// the key and text queue that feeds it, the double-click rule and the buttons derived from the
// view's raw masks.
#include "Files/IO/IO_Main.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Files/IO/IO_Replay.h"
#include "Files/Run/Run_Command.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"
#include "Platform/UTF8.h"
#include "host/Host_Signals.h"
#include "Files/IO/Gamepad_Class.h"

namespace {

// ---- Keyboard (front state: what the game reads) ----
uint8_t s_KeyDown[IO_KEYS], s_KeyPressed[IO_KEYS], s_KeyReleased[IO_KEYS];
uint32_t s_KeyMap[IO_KEYS];
uint32_t s_Text[IO_TYPED_TEXT_MAX + 1];
int32_t s_TextLength = 0;  // shared by the front and the working text
int32_t s_LastChar = 0, s_LastKey = 0, s_CurrentKey = 0;
bool s_AnyPressed = false, s_AnyDown = false, s_AnyReleased = false;

// ---- The queue's working copies ----
uint32_t s_WorkText[IO_TYPED_TEXT_MAX + 1];
int32_t s_WorkLastChar = 0, s_WorkLastKey = 0, s_WorkCurrentKey = 0;
uint8_t s_NewDown[IO_KEYS];
uint8_t s_Processed[IO_KEYS];

struct KeyEventNode {
    KeyEventNode* next;
    int32_t type, key, character;
};
KeyEventNode* s_QueueHead = nullptr;
KeyEventNode* s_QueueTail = nullptr;
KeyEventNode* s_FreeNodes = nullptr;

// ---- Mouse devices ----
constexpr int32_t kButtonSlots = IO_MOUSE_DEVICES * IO_BUTTONS;
uint8_t s_ButtonDown[kButtonSlots], s_ButtonPressed[kButtonSlots], s_ButtonReleased[kButtonSlots];
uint8_t s_WheelUp[IO_MOUSE_DEVICES], s_WheelDown[IO_MOUSE_DEVICES];
int32_t s_MouseButton[IO_MOUSE_DEVICES], s_LastButton[IO_MOUSE_DEVICES];
uint32_t s_RawMask[IO_MOUSE_DEVICES], s_PreviousMask[IO_MOUSE_DEVICES];
// Device 0's buttons held by virtual keys this frame (they join the mask-derived state).
uint8_t s_VirtualHeld[IO_BUTTONS];

bool s_DoubleClickEnabled = true;
struct DoubleClickMemory {
    uint32_t lastMask;
    bool counted;  // a press has been counted yet
    int64_t pressTime;
};
DoubleClickMemory s_DoubleClick[IO_MOUSE_DEVICES];
int64_t (*s_IoClock)() = nullptr;

IOTouchRecord s_Touches[IO_TOUCH_RECORDS];

// ---- The command-line recording or playback file (-record, -playback) ----
std::FILE* s_InputFile = nullptr;
bool s_RecordingFile = false, s_PlayingFile = false;
// An earlier read reached the end of the file: later frames read nothing.
bool s_InputFileEnded = false;

// One frame of the whole input state, native little-endian, in this order; the 8 bytes at 5130 are
// reserved (written 0, never read).
constexpr size_t kRecTextCount = IO_TYPED_TEXT_MAX + 1;
constexpr size_t kRecOffText = 4, kRecOffLastKey = 4104, kRecOffCurrentKey = 4108, kRecOffKeyDown = 4112,
                 kRecOffKeyReleased = 4368, kRecOffKeyPressed = 4624, kRecOffLastButton = 4880,
                 kRecOffMouseButton = 4920, kRecOffButtonDown = 4960, kRecOffButtonReleased = 5010,
                 kRecOffButtonPressed = 5060, kRecOffWheelUp = 5110, kRecOffWheelDown = 5120,
                 kRecOffWindowX = 5138, kRecOffWindowY = 5142;
static_assert(kRecOffWindowY + 4 == IO_FRAME_RECORD_BYTES, "the frame record is 5,146 bytes");

// The typed text as UTF-8, rebuilt when read.
char s_TextUTF8[IO_TYPED_TEXT_MAX * 4 + 1];

bool IsKey(int32_t key) { return key >= 0 && key < IO_KEYS; }
bool IsDevice(int32_t device) { return device >= 0 && device < IO_MOUSE_DEVICES; }
bool IsButton(int32_t button) { return button >= 1 && button <= IO_BUTTONS; }
int32_t Slot(int32_t button, int32_t device) { return device * IO_BUTTONS + button - 1; }
bool ButtonFlag(const uint8_t* flags, int32_t button, int32_t device) {
    return IsDevice(device) && IsButton(button) && flags[Slot(button, device)];
}

int64_t IoNow() { return s_IoClock ? s_IoClock() : Timing_GetMicroseconds(); }

void ClearDeviceZero() {
    s_MouseButton[0] = s_LastButton[0] = 0;
    for (int32_t b = 1; b <= IO_BUTTONS; ++b) {
        const int32_t s = Slot(b, 0);
        s_ButtonDown[s] = s_ButtonPressed[s] = s_ButtonReleased[s] = 0;
    }
    s_WheelUp[0] = s_WheelDown[0] = 0;
}

// A quick second press of button 1 becomes a right-button press for as long as the touch lasts.
void MarkDoubleClicks() {
    if (!s_DoubleClickEnabled) return;
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        DoubleClickMemory& memory = s_DoubleClick[d];
        const uint32_t mask = s_RawMask[d], last = memory.lastMask;
        memory.lastMask = mask;
        if (!(mask & 1) || (last & 1)) continue;
        const int64_t now = IoNow();
        const int64_t since = now - memory.pressTime;
        // Before any press there is nothing to be quick after.
        if (memory.counted && since >= 0 && since < IO_DOUBLE_CLICK_MICROS) {
            s_RawMask[d] = 0x80000002u;
        } else {
            memory.pressTime = now;
            memory.counted = true;
        }
    }
}

// Buttons 1 ... 3 of every device from its raw mask; device 0's virtual-key buttons join in.
// Pressed and released come from the bits that changed, as plain integer arithmetic with no
// branch on a comparison of two extracted bits: g++ 12.2 at -O2 on x86-64 turns such a comparison
// (bit of one mask != bit of the other) into a single bit test of the previous mask, which made
// "pressed" one frame late and repeat while the button was held.
void DeriveButtons() {
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        const uint32_t mask = s_RawMask[d], changed = mask ^ s_PreviousMask[d];
        for (int32_t b = 0; b < 3; ++b) {
            const uint8_t on = uint8_t(mask >> b & 1u), flipped = uint8_t(changed >> b & 1u);
            const int32_t s = Slot(b + 1, d);
            s_ButtonDown[s] = on;
            // Only ever set here, never cleared: a virtual key may have set them already.
            s_ButtonPressed[s] |= uint8_t(flipped & on);
            s_ButtonReleased[s] |= uint8_t(flipped & (on ^ 1u));
        }
        s_PreviousMask[d] = mask;
    }
    for (int32_t b = 1; b <= IO_BUTTONS; ++b) {
        const int32_t s = Slot(b, 0);
        if (b > 3) s_ButtonDown[s] = 0;
        s_ButtonDown[s] |= s_VirtualHeld[b - 1];
    }
}

void UpdateLive() {
    MarkDoubleClicks();
    IO_VirtualKeysUpdate();
    IO_ApplyKeyQueue();
    DeriveButtons();
    Gamepad_Update();
    if (InputReplay_IsRecording()) InputReplay_RecordFrame();
    else if (InputReplay_IsPlaying()) InputReplay_PlayFrame();
}

void PutI32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }
int32_t GetI32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

void WriteFrameRecord(uint8_t* r) {
    std::memset(r, 0, IO_FRAME_RECORD_BYTES);
    PutI32(r, s_LastChar);
    for (int32_t i = 0; i <= s_TextLength && i < int32_t(kRecTextCount); ++i)
        PutI32(r + kRecOffText + 4 * size_t(i), int32_t(s_Text[i]));
    PutI32(r + kRecOffLastKey, s_LastKey);
    PutI32(r + kRecOffCurrentKey, s_CurrentKey);
    std::memcpy(r + kRecOffKeyDown, s_KeyDown, IO_KEYS);
    std::memcpy(r + kRecOffKeyReleased, s_KeyReleased, IO_KEYS);
    std::memcpy(r + kRecOffKeyPressed, s_KeyPressed, IO_KEYS);
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        PutI32(r + kRecOffLastButton + 4 * size_t(d), s_LastButton[d]);
        PutI32(r + kRecOffMouseButton + 4 * size_t(d), s_MouseButton[d]);
    }
    std::memcpy(r + kRecOffButtonDown, s_ButtonDown, kButtonSlots);
    std::memcpy(r + kRecOffButtonReleased, s_ButtonReleased, kButtonSlots);
    std::memcpy(r + kRecOffButtonPressed, s_ButtonPressed, kButtonSlots);
    std::memcpy(r + kRecOffWheelUp, s_WheelUp, IO_MOUSE_DEVICES);
    std::memcpy(r + kRecOffWheelDown, s_WheelDown, IO_MOUSE_DEVICES);
    PutI32(r + kRecOffWindowX, IO_MouseRawX(0));
    PutI32(r + kRecOffWindowY, IO_MouseRawY(0));
}

// Flags from the file are made 0 or 1 whatever byte they hold.
void CopyFlags(uint8_t* to, const uint8_t* from, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i] ? 1 : 0;
}

// The fields the first `have` bytes hold whole; the rest keep their values (a record cut short).
void ReadFrameRecord(const uint8_t* r, size_t have) {
    auto whole = [have](size_t offset, size_t size) { return offset + size <= have; };
    if (whole(0, 4)) s_LastChar = GetI32(r);
    if (whole(kRecOffText, 4 * kRecTextCount)) {
        // The file's text need not end: the last entry is always the terminator, and a value that
        // is no character ends the text too.
        int32_t n = 0;
        while (n < IO_TYPED_TEXT_MAX) {
            const uint32_t code = uint32_t(GetI32(r + kRecOffText + 4 * size_t(n)));
            if (code == 0 || code > 0x10FFFF) break;
            s_Text[n] = s_WorkText[n] = code;
            ++n;
        }
        s_Text[n] = s_WorkText[n] = 0;
        s_TextLength = n;
    }
    if (whole(kRecOffLastKey, 4)) s_LastKey = GetI32(r + kRecOffLastKey);
    if (whole(kRecOffCurrentKey, 4)) s_CurrentKey = GetI32(r + kRecOffCurrentKey);
    if (whole(kRecOffKeyDown, IO_KEYS)) CopyFlags(s_KeyDown, r + kRecOffKeyDown, IO_KEYS);
    if (whole(kRecOffKeyReleased, IO_KEYS)) CopyFlags(s_KeyReleased, r + kRecOffKeyReleased, IO_KEYS);
    if (whole(kRecOffKeyPressed, IO_KEYS)) CopyFlags(s_KeyPressed, r + kRecOffKeyPressed, IO_KEYS);
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        if (whole(kRecOffLastButton + 4 * size_t(d), 4)) s_LastButton[d] = GetI32(r + kRecOffLastButton + 4 * size_t(d));
    }
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        if (whole(kRecOffMouseButton + 4 * size_t(d), 4))
            s_MouseButton[d] = GetI32(r + kRecOffMouseButton + 4 * size_t(d));
    }
    if (whole(kRecOffButtonDown, kButtonSlots)) CopyFlags(s_ButtonDown, r + kRecOffButtonDown, kButtonSlots);
    if (whole(kRecOffButtonReleased, kButtonSlots)) CopyFlags(s_ButtonReleased, r + kRecOffButtonReleased, kButtonSlots);
    if (whole(kRecOffButtonPressed, kButtonSlots)) CopyFlags(s_ButtonPressed, r + kRecOffButtonPressed, kButtonSlots);
    if (whole(kRecOffWheelUp, IO_MOUSE_DEVICES)) CopyFlags(s_WheelUp, r + kRecOffWheelUp, IO_MOUSE_DEVICES);
    if (whole(kRecOffWheelDown, IO_MOUSE_DEVICES)) CopyFlags(s_WheelDown, r + kRecOffWheelDown, IO_MOUSE_DEVICES);
    if (whole(kRecOffWindowX, 8)) IO_UpdateMousePos(0, GetI32(r + kRecOffWindowX), GetI32(r + kRecOffWindowY));
}

void CloseInputFile() {
    if (s_InputFile) std::fclose(s_InputFile);
    s_InputFile = nullptr;
    s_RecordingFile = s_PlayingFile = s_InputFileEnded = false;
}

// Playback wins over recording when both are asked for.
void OpenInputFile() {
    CloseInputFile();
    RunCommandLine& options = g_CommandLine;
    const char* name = options.recordFile;
    if (!name || !name[0] || !(options.record || options.playback)) return;
    if (options.playback) options.record = false;
    s_InputFile = std::fopen(name, options.playback ? "rb" : "w+b");
    if (!s_InputFile) {
        ConsoleChannel.Printf("Unable to open input %s file %s\n", options.playback ? "playback" : "record", name);
        return;
    }
    std::setvbuf(s_InputFile, nullptr, _IONBF, 0);
    s_PlayingFile = options.playback;
    s_RecordingFile = !options.playback;
}

// ---- Key queue ----

KeyEventNode* TakeNode() {
    if (KeyEventNode* node = s_FreeNodes) {
        s_FreeNodes = node->next;
        return node;
    }
    return static_cast<KeyEventNode*>(MM_Alloc(sizeof(KeyEventNode)));
}

void GiveBack(KeyEventNode* node) {
    node->next = s_FreeNodes;
    s_FreeNodes = node;
}

void FreeList(KeyEventNode* node) {
    while (node) {
        KeyEventNode* next = node->next;
        MM_Free(node);
        node = next;
    }
}

// The working text as UTF-8 (for the log line and the variable).
const char* WorkingTextUTF8(const uint32_t* text, char* out) {
    char* end = out;
    for (int32_t i = 0; i < s_TextLength && text[i]; ++i) UTF8_EncodeChar(&end, text[i]);
    *end = 0;
    return out;
}

// One key-down's edit of the working text.
void EditText(int32_t key, int32_t character) {
    if (s_TextLength >= IO_TYPED_TEXT_MAX - 1) {
        s_WorkText[0] = s_WorkText[s_TextLength - 1];
        s_TextLength = 1;
    }
    if ((key == 8 || character == 8) && s_TextLength > 0) {
        --s_TextLength;
    } else if (uint32_t(character) >= 32) {
        s_WorkText[s_TextLength++] = uint32_t(character);
    }
    s_WorkText[s_TextLength] = 0;
    s_WorkLastChar = character;
}

}  // namespace

// ---- Touch list and raw masks ----

IOTouchRecord* IO_TouchList() { return s_Touches; }
void IO_SetRawButtons(int32_t device, int32_t mask) {
    if (IsDevice(device)) s_RawMask[device] = uint32_t(mask);
}
int32_t IO_GetRawButtons(int32_t device) { return IsDevice(device) ? int32_t(s_RawMask[device]) : 0; }

// ---- Life cycle ----

void IO_Init() {
    std::memset(s_Touches, 0, sizeof s_Touches);
    IO_Clear();
    for (int32_t d = 1; d < IO_MOUSE_DEVICES; ++d) {
        s_MouseButton[d] = s_LastButton[d] = 0;
        s_WheelUp[d] = s_WheelDown[d] = 0;
    }
    std::memset(s_ButtonDown, 0, sizeof s_ButtonDown);
    std::memset(s_ButtonPressed, 0, sizeof s_ButtonPressed);
    std::memset(s_ButtonReleased, 0, sizeof s_ButtonReleased);
    std::memset(s_VirtualHeld, 0, sizeof s_VirtualHeld);
    std::memset(s_DoubleClick, 0, sizeof s_DoubleClick);
    std::memset(s_NewDown, 0, sizeof s_NewDown);
    // The buttons start up: a touch still held from before this game is a new press in it (its
    // down state was just cleared). The raw masks stay, as the host sets them only on a change.
    std::memset(s_PreviousMask, 0, sizeof s_PreviousMask);
    s_WorkLastChar = s_WorkLastKey = s_WorkCurrentKey = 0;
    s_DoubleClickEnabled = true;
    IO_KeyMapReset();
    // Events queued before this game started are not its own.
    KeyEventNode* queued = s_QueueHead;
    s_QueueHead = s_QueueTail = nullptr;
    while (queued) {
        KeyEventNode* next = queued->next;
        GiveBack(queued);
        queued = next;
    }
    OpenInputFile();
    IO_VirtualKeysCreate();
}

void IO_Clear() {
    s_TextLength = 0;
    s_Text[0] = s_WorkText[0] = 0;
    s_AnyPressed = s_AnyDown = s_AnyReleased = false;
    std::memset(s_KeyDown, 0, sizeof s_KeyDown);
    std::memset(s_KeyPressed, 0, sizeof s_KeyPressed);
    std::memset(s_KeyReleased, 0, sizeof s_KeyReleased);
    s_LastChar = s_LastKey = s_CurrentKey = 0;
    ClearDeviceZero();
}

void IO_End() {
    Gamepad_Shutdown();
    InputReplay_End();
    CloseInputFile();
    IO_VirtualKeysFree();
    IO_FreeKeyQueue();
}

void IO_Update() {
    std::memset(s_KeyPressed, 0, sizeof s_KeyPressed);
    std::memset(s_KeyReleased, 0, sizeof s_KeyReleased);
    std::memset(s_ButtonPressed, 0, sizeof s_ButtonPressed);
    std::memset(s_ButtonReleased, 0, sizeof s_ButtonReleased);
    std::memset(s_WheelUp, 0, sizeof s_WheelUp);
    std::memset(s_WheelDown, 0, sizeof s_WheelDown);
    if (s_PlayingFile) {
        IO_ReadFrameFromFile();
        return;
    }
    UpdateLive();
    if (s_RecordingFile) IO_WriteFrameToFile();
}

void IO_ReadFrameFromFile() {
    if (!s_InputFile || s_InputFileEnded) return;
    uint8_t record[IO_FRAME_RECORD_BYTES];
    const size_t have = std::fread(record, 1, sizeof record, s_InputFile);
    if (have < sizeof record) s_InputFileEnded = true;
    ReadFrameRecord(record, have);
}

void IO_WriteFrameToFile() {
    if (!s_InputFile) return;
    uint8_t record[IO_FRAME_RECORD_BYTES];
    WriteFrameRecord(record);
    // A record that cannot be written (a full disk) ends the recording, said once; the file keeps the
    // frames written whole before it (a part of a frame would not play back).
    const HostOutputWrite whole;  // a second terminate signal waits for the frame's record
    const long before = std::ftell(s_InputFile);
    if (std::fwrite(record, 1, sizeof record, s_InputFile) != sizeof record || std::fflush(s_InputFile) != 0) {
        Output_FileWriteFailed("input record", g_CommandLine.recordFile);
        if (before >= 0 && ftruncate(fileno(s_InputFile), off_t(before)) != 0) {
            // The cut part stays; the failure was said already.
        }
        CloseInputFile();
    }
}

bool IO_FrameRecordWellFormed(const uint8_t* record) {
    if (!record) return false;
    for (size_t n = 0; n < kRecTextCount; ++n)
        if (uint32_t(GetI32(record + kRecOffText + 4 * n)) > 0x10FFFF) return false;
    auto flags = [record](size_t offset, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (record[offset + i] > 1) return false;
        return true;
    };
    if (!flags(kRecOffKeyDown, IO_KEYS) || !flags(kRecOffKeyReleased, IO_KEYS) || !flags(kRecOffKeyPressed, IO_KEYS) ||
        !flags(kRecOffButtonDown, kButtonSlots) || !flags(kRecOffButtonReleased, kButtonSlots) ||
        !flags(kRecOffButtonPressed, kButtonSlots) || !flags(kRecOffWheelUp, IO_MOUSE_DEVICES) ||
        !flags(kRecOffWheelDown, IO_MOUSE_DEVICES))
        return false;
    for (size_t at = kRecOffWheelDown + IO_MOUSE_DEVICES; at < kRecOffWindowX; ++at)
        if (record[at] != 0) return false;
    return true;
}

bool IO_PlaybackFileActive() { return s_PlayingFile; }
bool IO_RecordFileActive() { return s_RecordingFile; }

void IO_SetButtonFlags(int32_t button, int32_t device, bool down, bool released, bool pressed) {
    if (!IsDevice(device) || !IsButton(button)) return;
    const int32_t s = Slot(button, device);
    s_ButtonDown[s] = down;
    s_ButtonReleased[s] = released;
    s_ButtonPressed[s] = pressed;
}
void IO_SetWheelFlags(int32_t device, bool up, bool down) {
    if (!IsDevice(device)) return;
    s_WheelUp[device] = up;
    s_WheelDown[device] = down;
}
void IO_SetKeyFlags(int32_t key, bool down, bool released, bool pressed) {
    if (!IsKey(key)) return;
    s_KeyDown[key] = down;
    s_KeyReleased[key] = released;
    s_KeyPressed[key] = pressed;
}
void IO_SetAnyKeyExtras(bool pressed, bool released, bool down) {
    s_AnyPressed = pressed;
    s_AnyReleased = released;
    s_AnyDown = down;
}
void IO_SetMouseButtonValue(int32_t device, int32_t button) {
    if (IsDevice(device)) s_MouseButton[device] = button;
}
void IO_SetLastButtonValue(int32_t device, int32_t button) {
    if (IsDevice(device)) s_LastButton[device] = button;
}

// ---- Queries ----

bool IO_KeyDown(int32_t key) { return IsKey(key) && s_KeyDown[key]; }
bool IO_KeyPressed(int32_t key) { return IsKey(key) && s_KeyPressed[key]; }
bool IO_KeyReleased(int32_t key) { return IsKey(key) && s_KeyReleased[key]; }
void IO_KeyClear(int32_t key) {
    if (IsKey(key)) s_KeyDown[key] = s_KeyPressed[key] = s_KeyReleased[key] = 0;
}
bool IO_ButtonDown(int32_t button, int32_t device) { return ButtonFlag(s_ButtonDown, button, device); }
bool IO_ButtonPressed(int32_t button, int32_t device) { return ButtonFlag(s_ButtonPressed, button, device); }
bool IO_ButtonReleased(int32_t button, int32_t device) { return ButtonFlag(s_ButtonReleased, button, device); }
void IO_ButtonClear(int32_t button, int32_t device) {
    if (!IsDevice(device) || !IsButton(button)) return;
    const int32_t s = Slot(button, device);
    s_ButtonDown[s] = s_ButtonPressed[s] = s_ButtonReleased[s] = 0;
}
bool IO_WheelUp(int32_t device) { return IsDevice(device) && s_WheelUp[device]; }
bool IO_WheelDown(int32_t device) { return IsDevice(device) && s_WheelDown[device]; }
bool IO_AnyKeyExtraPressed() { return s_AnyPressed; }
bool IO_AnyKeyExtraDown() { return s_AnyDown; }
bool IO_AnyKeyExtraReleased() { return s_AnyReleased; }

int32_t IO_KeyMapGet(int32_t code) { return IsKey(code) ? int32_t(s_KeyMap[code]) : code; }
void IO_KeyMapSet(int32_t code, int32_t value) {
    if (IsKey(code)) s_KeyMap[code] = uint32_t(value);
}
void IO_KeyMapReset() {
    for (int32_t k = 0; k < IO_KEYS; ++k) s_KeyMap[k] = uint32_t(k);
}
void IO_SetDoubleClickEnabled(bool enabled) { s_DoubleClickEnabled = enabled; }
void IO_SetClock(int64_t (*clock)()) { s_IoClock = clock; }

namespace {

bool CheckButton(const uint8_t* flags, int32_t button, int32_t device) {
    if (!IsDevice(device)) return false;
    if (button == 0 || button == -1) {
        bool any = false;
        for (int32_t b = 1; b <= IO_BUTTONS && !any; ++b) any = flags[Slot(b, device)];
        return button == -1 ? any : !any;
    }
    return ButtonFlag(flags, button, device);
}

}  // namespace

bool Mouse_CheckButton(int32_t button, int32_t device) { return CheckButton(s_ButtonDown, button, device); }
bool Mouse_CheckButtonPressed(int32_t button, int32_t device) { return CheckButton(s_ButtonPressed, button, device); }
bool Mouse_CheckButtonReleased(int32_t button, int32_t device) {
    return CheckButton(s_ButtonReleased, button, device);
}

// ---- Built-in variables ----

int32_t IO_GetMouseButton(int32_t device) { return IsDevice(device) ? s_MouseButton[device] : 0; }
int32_t IO_GetLastButton(int32_t device) { return IsDevice(device) ? s_LastButton[device] : 0; }
void IO_SetMouseButton(int32_t button, int32_t device) {
    if (IsDevice(device) && IsButton(button)) s_MouseButton[device] = button;
}
void IO_SetLastButton(int32_t button, int32_t device) {
    if (IsDevice(device) && IsButton(button)) s_LastButton[device] = button;
}
int32_t IO_GetCurrentKey() { return s_CurrentKey; }
void IO_SetCurrentKey(int32_t key) {
    if (IsKey(key)) s_CurrentKey = key;
}
int32_t IO_GetLastKey() { return s_LastKey; }
void IO_SetLastKey(int32_t key) { s_LastKey = key; }
int32_t IO_GetLastChar() { return s_LastChar; }
void IO_SetLastChar(int32_t code) { s_LastChar = code; }

const uint32_t* IO_GetTypedText(int32_t* length) {
    *length = s_TextLength;
    return s_Text;
}

const char* IO_GetKeyboardString() { return WorkingTextUTF8(s_Text, s_TextUTF8); }

void IO_SetKeyboardString(const char* utf8) {
    int32_t n = 0;
    size_t at = 0;
    const size_t bytes = utf8 ? std::strlen(utf8) : 0;
    while (at < bytes && n < IO_TYPED_TEXT_MAX) {
        const size_t step = size_t(UTF8_StepLength(uint8_t(utf8[at])));
        // A sequence cut short by the end of the text ends it.
        if (step == 0 || at + step > bytes) break;
        const char* cursor = utf8 + at;
        const uint32_t code = UTF8_DecodeNext(&cursor);
        if (code == 0) break;
        s_Text[n] = s_WorkText[n] = code;
        ++n;
        at += step;
    }
    s_Text[n] = s_WorkText[n] = 0;
    s_TextLength = n;
}

// ---- Key and text queue ----

void IO_QueueKeyEvent(int32_t type, int32_t key, int32_t character) {
    KeyEventNode* node = TakeNode();
    node->next = nullptr;
    node->type = type;
    node->key = IO_KeyMapGet(key);
    node->character = character;
    if (s_QueueTail) s_QueueTail->next = node;
    else s_QueueHead = node;
    s_QueueTail = node;
}

void IO_SetTypedText(const uint32_t* codes, int32_t count) {
    if (!codes || count < 0) count = 0;
    if (count > IO_TYPED_TEXT_MAX) count = IO_TYPED_TEXT_MAX;
    for (int32_t i = 0; i < count; ++i) s_WorkText[i] = codes[i];
    s_WorkText[count] = 0;
    s_TextLength = count;
    if (count > 0) s_WorkLastChar = int32_t(codes[count - 1]);
    s_WorkLastKey = s_WorkCurrentKey = s_WorkLastChar;
}

void IO_ApplyKeyQueue() {
    std::memset(s_Processed, 0, sizeof s_Processed);
    s_AnyPressed = s_AnyDown = s_AnyReleased = false;

    // Events of a key already handled this frame wait for the next one, in the order they came
    // and ahead of anything queued later.
    KeyEventNode* node = s_QueueHead;
    s_QueueHead = s_QueueTail = nullptr;
    KeyEventNode *deferredHead = nullptr, *deferredTail = nullptr;
    char text[sizeof s_TextUTF8];
    while (node) {
        KeyEventNode* next = node->next;
        const int32_t k = node->key, c = node->character;
        const bool flagged = IsKey(k);
        if (flagged && s_Processed[k]) {
            node->next = nullptr;
            if (deferredTail) deferredTail->next = node;
            else deferredHead = node;
            deferredTail = node;
            ConsoleChannel.Printf("Key already processed this frame, queueing for next frame..\n");
            node = next;
            continue;
        }
        if (node->type == IO_KEY_EVENT_UP) {
            if (k == s_WorkCurrentKey) s_WorkCurrentKey = 0;
            if (flagged) {
                s_NewDown[k] = 0;
                s_Processed[k] = 1;
            }
        } else if (node->type == IO_KEY_EVENT_DOWN) {
            if (flagged) {
                s_NewDown[k] = 1;
                s_Processed[k] = 1;
            }
            EditText(k, c);
        }
        DebugChannel.Printf(
            "[RUNNER] IO KEY PROCESSED. Type: %d. ID: %d. Last char: %d. New char: %d. Last key: %d. Current key: %d. "
            "Down: %d. Pressed: %d. Released: %d.\nCurrent input: %s.\n",
            int(node->type), int(k), int(s_WorkLastChar), int(c), int(s_WorkCurrentKey), int(s_CurrentKey),
            flagged ? int(s_NewDown[k]) : 0, flagged ? int(s_KeyPressed[k]) : 0, flagged ? int(s_KeyReleased[k]) : 0,
            WorkingTextUTF8(s_WorkText, text));
        GiveBack(node);
        node = next;
    }
    s_QueueHead = deferredHead;
    s_QueueTail = deferredTail;

    for (int32_t k = 0; k < IO_KEYS; ++k) {
        if (s_NewDown[k] && !s_KeyDown[k]) {
            DebugChannel.Printf("[RUNNER] IO KEY PRESSED. Key: %d.\n", int(k));
            s_KeyPressed[k] = 1;
        } else if (!s_NewDown[k] && s_KeyDown[k]) {
            DebugChannel.Printf("[RUNNER] IO KEY RELEASED. Key: %d.\n", int(k));
            if (s_WorkCurrentKey == k) s_WorkCurrentKey = 0;
            s_KeyReleased[k] = 1;
            if (k == 0) s_AnyReleased = true;
        }
    }
    s_LastChar = s_WorkLastChar;
    std::memcpy(s_Text, s_WorkText, sizeof(uint32_t) * size_t(s_TextLength + 1));
    s_LastKey = s_WorkLastKey;
    s_CurrentKey = s_WorkCurrentKey;
    std::memcpy(s_KeyDown, s_NewDown, sizeof s_KeyDown);
    std::memset(s_NewDown, 0, sizeof s_NewDown);
}

void IO_SetKeyNewDown(int32_t key) {
    if (IsKey(key)) s_NewDown[key] = 1;
}

void IO_SetVirtualButtons(const uint8_t pressed[IO_BUTTONS], const uint8_t held[IO_BUTTONS],
                          const uint8_t released[IO_BUTTONS]) {
    for (int32_t b = 1; b <= IO_BUTTONS; ++b) {
        const int32_t s = Slot(b, 0);
        s_ButtonPressed[s] |= pressed[b - 1];
        s_ButtonReleased[s] |= released[b - 1];
        s_VirtualHeld[b - 1] = held[b - 1];
    }
}

void IO_FreeKeyQueue() {
    FreeList(s_QueueHead);
    s_QueueHead = s_QueueTail = nullptr;
    FreeList(s_FreeNodes);
    s_FreeNodes = nullptr;
}
