// The gamepad slots, their poll, the control-code tables and the mapping strings.
#include "Files/IO/Gamepad_Class.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Function/Pazu_Functions.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"

// Keeps a table of gamepad devices: slot 0 is fed by iCade key events, and slots 1 to 4 by a poll
// of a pluggable controller source. Gamepad_Init reads the mapping texts and builds the slots,
// after which Gamepad_Update moves new readings into the devices. A device holds the current and
// the previous values, so a press or release is the difference between two updates. Codes from
// 0x8000 up go through the translate functions first, which turn them into indices for the slot's
// layout. Connection changes are posted as async events, and mappings are kept in a linked list
// that owns its entries.
void Function_Gamepad_Register();

namespace {

// Slot 0 belongs to iCade, so the loops over controllers run from 1 to kSlots - 1.
constexpr int32_t kSlots = 5;
// The size of the extended layout that FillButtons writes, with 25 as its highest button index.
// The poll's local button array has this size too, so a larger layout needs both changed together.
constexpr int32_t kControllerButtons = 26, kControllerAxes = 4;
constexpr int32_t kSystemEvent = 75;
// How many controllers one poll looks at: four can hold a slot, the rest wait their turn.
constexpr int32_t kMaxListed = 16;

// Holds s_Count pointers. Entries added by Gamepad_SetCount are null until Gamepad_CreateDevices
// fills them.
GamepadDevice** s_Devices = nullptr;
int32_t s_Count = 0;
// The layout of the controller in each slot: 0 for none or an unrecognised one, 1 for standard, 2
// for extended. The translate functions choose their indices by it.
int32_t s_Profile[kSlots] = {};
const GamepadSource* s_Source = nullptr;
// Set by Gamepad_PausePressed and cleared by the poll that reads it, so several presses between
// two polls count as one.
uint8_t s_PauseFlags[8] = {};
// The controller each pause index belongs to (0: free). A controller keeps its index while it is
// attached, whatever its list position, so a pause press reaches the controller that made it.
uint64_t s_PauseOwner[8] = {};

// Slot 0, as the iCade callbacks leave it: buttons, then horizontal and vertical (up positive).
float s_ICadeButtons[8] = {};
float s_ICadeAxes[2] = {};

// Null stays null. The copy comes from MM_Alloc, so it is released with MM_Free and not with
// delete.
char* CopyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(MM_Alloc(n + 1));
    std::memcpy(copy, text, n + 1);
    return copy;
}

// A length of zero gives null rather than an empty block, which is why the methods test the count
// before they touch the arrays.
float* NewValues(int32_t n) { return n > 0 ? static_cast<float*>(MM_AllocZero(size_t(n) * sizeof(float))) : nullptr; }

// A copy of `old` (n entries) at the new length, the common part kept and the rest zero.
float* ResizeValues(float* old, int32_t n, int32_t m) {
    float* values = NewValues(m);
    if (old && values) std::memcpy(values, old, size_t(std::min(n, m)) * sizeof(float));
    MM_Free(old);
    return values;
}

// The half-axis rule of an axis read as a button.
float HalfAxis(float a, float deadZone, bool negative) {
    if (negative) return a < -deadZone ? std::fabs(a) : 0.0f;
    return a > -deadZone ? a : 0.0f;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// GamepadDevice
// ---------------------------------------------------------------------------------------------

GamepadDevice::GamepadDevice(int32_t buttons, int32_t axes) { Resize(buttons, axes); }

GamepadDevice::~GamepadDevice() {
    MM_Free(m_previousButtons);
    MM_Free(m_buttons);
    MM_Free(m_axes);
    MM_Free(m_previousAxes);
    // A listed mapping belongs to the hardware list, which deletes it itself. Only one that this
    // device alone holds is deleted here.
    if (m_mapping && !m_mapping->listed) delete m_mapping;
    MM_Free(m_guid);
}

// Posts an event only when the state really changes, so the poll may call it freely. Disconnecting
// clears the values even without a change.
void GamepadDevice::SetConnected(bool connected) {
    const uint8_t flag = connected ? 1 : 0;
    const bool changed = flag != m_connected;
    m_connected = flag;
    if (changed) {
        // A device does not store its own slot, so it looks itself up in the table. The index
        // stays -1 for a device that is not in it.
        int32_t position = -1;
        for (int32_t i = 0; i < s_Count; ++i)
            if (s_Devices[i] == this) position = i;
        const int32_t map = DsMap_Build(2, "event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost",
                                        "pad_index", double(position), static_cast<const char*>(nullptr));
        if (map >= 0) PostAsyncEvent(map, kSystemEvent);
    }
    if (!connected) Reset();
}

void GamepadDevice::SetDescription(const char* text) {
    if (!text || std::strcmp(text, m_description) == 0) return;
    std::snprintf(m_description, sizeof m_description, "%s", text);
}

// Clears the previous values together with the current ones. Were only the current ones cleared, a
// button held at that moment would read as released.
void GamepadDevice::Reset() {
    if (m_buttonCount > 0) {
        std::memset(m_buttons, 0, size_t(m_buttonCount) * sizeof(float));
        std::memset(m_previousButtons, 0, size_t(m_buttonCount) * sizeof(float));
    }
    if (m_axisCount > 0) {
        std::memset(m_axes, 0, size_t(m_axisCount) * sizeof(float));
        std::memset(m_previousAxes, 0, size_t(m_axisCount) * sizeof(float));
    }
}

void GamepadDevice::Resize(int32_t buttons, int32_t axes) {
    buttons = std::max(0, buttons);
    axes = std::max(0, axes);
    // The null test lets a first call allocate even when the count matches. Current and previous
    // arrays change length together, because Update and Reset use one count for both.
    if (buttons != m_buttonCount || !m_buttons) {
        m_buttons = ResizeValues(m_buttons, m_buttonCount, buttons);
        m_previousButtons = ResizeValues(m_previousButtons, m_buttonCount, buttons);
        m_buttonCount = buttons;
    }
    if (axes != m_axisCount || !m_axes) {
        m_axes = ResizeValues(m_axes, m_axisCount, axes);
        m_previousAxes = ResizeValues(m_previousAxes, m_axisCount, axes);
        m_axisCount = axes;
    }
}

// The old values must be saved before the new ones overwrite them, since ButtonPressed and
// ButtonReleased compare the two sets. A press therefore shows until the next call only. A null
// array keeps the current values, which after the copy equal the previous ones and so show no
// change.
void GamepadDevice::Update(const float* buttons, const float* axes) {
    if (m_buttonCount > 0) std::memcpy(m_previousButtons, m_buttons, size_t(m_buttonCount) * sizeof(float));
    if (m_axisCount > 0) std::memcpy(m_previousAxes, m_axes, size_t(m_axisCount) * sizeof(float));
    if (buttons && m_buttonCount > 0) std::memcpy(m_buttons, buttons, size_t(m_buttonCount) * sizeof(float));
    if (axes && m_axisCount > 0) std::memcpy(m_axes, axes, size_t(m_axisCount) * sizeof(float));
}

// Reads a button code from the current or the previous values; false means the device has no such
// input. Bit 0x1000 selects an axis read as a button, and 0x2000 its negative half. With a dead
// zone of 0.2, code 0x3001 takes axis 1 on its negative side, so a reading of -0.8 gives 0.8 and
// one of -0.1 gives 0.
bool GamepadDevice::Half(int32_t code, bool previous, float* value) const {
    *value = 0.0f;
    if (code < 0) return false;
    if (code & 0x1000) {
        const int32_t axis = code & 0xFFF;
        if (axis >= m_axisCount) return false;
        *value = HalfAxis(previous ? m_previousAxes[axis] : m_axes[axis], deadZone, (code & 0x2000) != 0);
        return true;
    }
    // Bit 0x4000 is dropped without effect. Other high bits stay in the index, which then normally
    // lies past the button count and fails the test below.
    const int32_t index = code & ~0x4000;
    if (index >= m_buttonCount) return false;
    *value = previous ? m_previousButtons[index] : m_buttons[index];
    return true;
}

bool GamepadDevice::ButtonDown(int32_t code) const {
    float v;
    return Half(code, false, &v) && v >= threshold;
}

bool GamepadDevice::ButtonPressed(int32_t code) const {
    float now, before;
    return Half(code, false, &now) && Half(code, true, &before) && now >= threshold && before < threshold;
}

bool GamepadDevice::ButtonReleased(int32_t code) const {
    float now, before;
    return Half(code, false, &now) && Half(code, true, &before) && now < threshold && before >= threshold;
}

float GamepadDevice::ButtonValue(int32_t code) const {
    float v;
    return Half(code, false, &v) ? std::max(0.0f, v) : 0.0f;
}

// The counterpart of Half for axis codes: here 0x1000 selects a button read as an axis, and 0x8000
// negates the result. A code the device does not have reads as 0.
float GamepadDevice::AxisValue(int32_t code) const {
    if (code < 0) return 0.0f;
    const bool negate = (code & 0x8000) != 0;
    float result;
    if (code & 0x1000) {
        const int32_t button = code & ~(0x1000 | 0x8000);
        if (button >= m_buttonCount) return 0.0f;
        result = m_buttons[button];
    } else {
        const int32_t axis = code & ~0x8000;
        if (axis >= m_axisCount) return 0.0f;
        const float a = m_axes[axis];
        const float dz = deadZone;
        result = a;
        // The range outside the dead zone is stretched back to 0..1, so the value does not jump at
        // the edge. With a dead zone of 0.2, a reading of 0.6 gives (0.6 - 0.2) / 0.8 = 0.5, and
        // -0.6 gives -0.5. A dead zone of 1 or more is handled apart, as the division would then
        // be by zero or by a negative number.
        if (dz > 0.0f) {
            if (std::fabs(a) < dz) result = 0.0f;
            else if (dz >= 1.0f) result = a < 0 ? -1.0f : 1.0f;
            else result = (a < 0 ? -1.0f : 1.0f) * (std::fabs(a) - dz) / (1.0f - dz);
        }
    }
    return negate ? -result : result;
}

int32_t GamepadDevice::GetHatValue(int32_t) const { return 0; }

void GamepadDevice::SetVibration(float left, float right) {
    // NaN stays out: it would compare as neither end of the range.
    vibrationLeft = std::isnan(left) ? 0.0f : std::clamp(left, 0.0f, 1.0f);
    vibrationRight = std::isnan(right) ? 0.0f : std::clamp(right, 0.0f, 1.0f);
}

// The old mapping goes first, so null or a text that does not parse leaves the device with none.
// The new one is not listed, and the device owns it.
void GamepadDevice::SetMapping(const char* text) {
    RemoveMapping();
    m_mapping = text ? GamepadMapping_Parse(text) : nullptr;
}

void GamepadDevice::RemoveMapping() {
    if (m_mapping && !m_mapping->listed) delete m_mapping;
    m_mapping = nullptr;
}

bool GamepadDevice::GetMappingString(std::string* out) const {
    if (!m_mapping) return false;
    *out = GamepadMapping_ToString(m_mapping);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The slot table, iCade and the controller poll
// ---------------------------------------------------------------------------------------------

int32_t Gamepad_Count() { return s_Count; }
GamepadDevice* Gamepad_Get(int32_t slot) { return slot >= 0 && slot < s_Count ? s_Devices[slot] : nullptr; }
int32_t Gamepad_Profile(int32_t slot) { return slot >= 1 && slot < kSlots ? s_Profile[slot] : 0; }

// Shrinking deletes the devices past the new end; growing adds null entries. The surviving
// pointers move to the new table, so a GamepadDevice pointer stays valid while its slot exists.
void Gamepad_SetCount(int32_t count) {
    ConsoleChannel.Printf("Attempting to set gamepadcount to %d\n", count);
    count = std::max(0, count);
    if (count == s_Count) return;
    for (int32_t i = count; i < s_Count; ++i) delete s_Devices[i];
    GamepadDevice** devices = count ? static_cast<GamepadDevice**>(MM_AllocZero(size_t(count) * sizeof(GamepadDevice*))) : nullptr;
    for (int32_t i = 0; i < std::min(count, s_Count); ++i) devices[i] = s_Devices[i];
    MM_Free(s_Devices);
    s_Devices = devices;
    s_Count = count;
}

// Keeps the pointer and not a copy, so the source must live as long as it is set. With null the
// next poll lists no controllers and disconnects those still attached.
void Gamepad_SetSource(const GamepadSource* source) { s_Source = source; }

void Gamepad_PausePressed(int32_t playerIndex) {
    if (playerIndex >= 0 && playerIndex < int32_t(sizeof s_PauseFlags)) s_PauseFlags[playerIndex] = 1;
}

// Can be called again: devices that exist are kept and only disconnected, which posts a lost event
// for those that were connected. Clearing the pause owners makes the next poll give out indices,
// and install handlers, afresh.
void Gamepad_CreateDevices() {
    Gamepad_SetCount(kSlots);
    for (int32_t i = 0; i < kSlots; ++i) {
        if (!s_Devices[i]) s_Devices[i] = i == 0 ? new GamepadDevice(8, 2) : new GamepadDevice(kControllerButtons, kControllerAxes);
        s_Devices[i]->SetConnected(false);
        s_Profile[i] = 0;
    }
    std::memset(s_ICadeButtons, 0, sizeof s_ICadeButtons);
    std::memset(s_ICadeAxes, 0, sizeof s_ICadeAxes);
    std::memset(s_PauseFlags, 0, sizeof s_PauseFlags);
    std::memset(s_PauseOwner, 0, sizeof s_PauseOwner);
}

void Gamepad_Shutdown() {
    for (int32_t i = 0; i < s_Count; ++i) delete s_Devices[i];
    MM_Free(s_Devices);
    s_Devices = nullptr;
    s_Count = 0;
    std::memset(s_Profile, 0, sizeof s_Profile);
}

// Directions add or subtract 1 instead of setting the axis, so opposite directions held together
// cancel out, and letting one go leaves the other in force. This relies on each press being
// followed by its release.
void Gamepad_ICadeEvent(int32_t bit, bool down) {
    const float v = down ? 1.0f : 0.0f, step = down ? 1.0f : -1.0f;
    switch (bit) {
        case 1: s_ICadeAxes[1] += step; return;
        case 4: s_ICadeAxes[1] -= step; return;
        case 2: s_ICadeAxes[0] += step; return;
        case 8: s_ICadeAxes[0] -= step; return;
        default: break;
    }
    // The position in this table is the button index: bit 32 is button 0, bit 128 button 1, bit 16
    // button 2. A bit that is not listed changes nothing.
    static const int32_t kBits[8] = {32, 128, 16, 64, 256, 512, 1024, 2048};
    for (int32_t i = 0; i < 8; ++i)
        if (kBits[i] == bit) s_ICadeButtons[i] = v;
}

namespace {

void Disconnect(int32_t slot) {
    GamepadDevice* d = s_Devices[slot];
    s_Profile[slot] = 0;
    d->SetDescription("");
    // Posts the lost event and zeroes the values, so a button held when the controller went away
    // does not stay down.
    d->SetConnected(false);
    d->controller = 0;
}

// A controller source's reading inside its range: not a number reads 0, beyond the range its end.
float Clean(float v, float low) { return std::isnan(v) ? 0.0f : std::clamp(v, low, 1.0f); }

void CleanElement(GamepadElement& e) { e.value = Clean(e.value, 0.0f); }

// Brings a reading into range before anything is stored: buttons and triggers to 0..1, sticks to
// -1..1. The category is cut at its last byte, because the poll hands it on as a C string.
void CleanReading(GamepadReading& r) {
    GamepadElement* elements[] = {&r.a, &r.b, &r.x, &r.y, &r.leftShoulder, &r.rightShoulder, &r.up, &r.down,
                                  &r.left, &r.right, &r.leftTrigger, &r.rightTrigger, &r.menu, &r.options,
                                  &r.leftStick, &r.rightStick};
    for (GamepadElement* e : elements) CleanElement(*e);
    r.leftX = Clean(r.leftX, -1.0f);
    r.leftY = Clean(r.leftY, -1.0f);
    r.rightX = Clean(r.rightX, -1.0f);
    r.rightY = Clean(r.rightY, -1.0f);
    r.category[sizeof r.category - 1] = 0;
}

// The pause index of a controller holding a slot: its own, or a free one (whose stale flag is
// dropped); -1 when all are taken. *fresh says a new index was given.
int32_t PauseIndex(uint64_t id, bool* fresh) {
    *fresh = false;
    // The search for an existing owner must finish before a free index is taken, or a controller
    // could end up with two.
    for (int32_t i = 0; i < int32_t(sizeof s_PauseFlags); ++i)
        if (s_PauseOwner[i] == id) return i;
    for (int32_t i = 0; i < int32_t(sizeof s_PauseFlags); ++i)
        if (s_PauseOwner[i] == 0) {
            s_PauseOwner[i] = id;
            s_PauseFlags[i] = 0;
            *fresh = true;
            return i;
        }
    return -1;
}

// Lays out the buttons as the translate functions expect: 0 to 5 face and shoulder values, 6 menu
// or pause, 7 to 10 the pad's values, 11 to 20 the same ten controls as plain 0 or 1. The extended
// layout adds 21 to 25 for triggers, sticks and options. Changing an index here means changing
// Gamepad_TranslateButton too.
void FillButtons(const GamepadReading& r, float pause, bool extended, float* buttons) {
    const GamepadElement* face[6] = {&r.a, &r.b, &r.x, &r.y, &r.leftShoulder, &r.rightShoulder};
    const GamepadElement* pad[4] = {&r.up, &r.down, &r.left, &r.right};
    for (int32_t i = 0; i < 6; ++i) {
        buttons[i] = face[i]->value;
        buttons[11 + i] = face[i]->pressed ? 1.0f : 0.0f;
    }
    buttons[6] = extended && r.hasMenu ? r.menu.value : pause;
    for (int32_t i = 0; i < 4; ++i) {
        buttons[7 + i] = pad[i]->value;
        buttons[17 + i] = pad[i]->pressed ? 1.0f : 0.0f;
    }
    if (!extended) return;
    buttons[21] = r.leftTrigger.value;
    buttons[22] = r.rightTrigger.value;
    buttons[23] = r.hasRightStick ? r.rightStick.value : 0.0f;
    buttons[24] = r.hasLeftStick ? r.leftStick.value : 0.0f;
    buttons[25] = r.hasOptions ? r.options.value : 0.0f;
}

}  // namespace

// Matches the listed controllers to slots 1 to 4, updates them, then frees what is no longer
// listed. Freeing comes last, so when all four slots are taken a new controller gets the place of
// a vanished one at the next poll.
void Gamepad_PollControllers() {
    if (s_Count < kSlots) return;
    static GamepadReading list[kMaxListed];
    const int32_t n = s_Source && s_Source->list ? std::clamp(s_Source->list(list, kMaxListed), 0, kMaxListed) : 0;
    for (int32_t j = 0; j < n; ++j) {
        CleanReading(list[j]);
        const GamepadReading& r = list[j];
        int32_t slot = -1;
        // A controller's present slot is looked for first, and a free one is taken only when there
        // is none. This keeps the pad index steady when the source changes its list order.
        for (int32_t s = 1; s < kSlots && slot < 0; ++s)
            if (s_Devices[s]->connected() && s_Devices[s]->controller == r.id) slot = s;
        for (int32_t s = 1; s < kSlots && slot < 0; ++s)
            if (!s_Devices[s]->connected()) {
                slot = s;
                s_Devices[s]->controller = r.id;
            }
        if (slot < 0) continue;
        bool fresh = false;
        const int32_t pauseIndex = PauseIndex(r.id, &fresh);
        // A fresh index always needs the handler installed again, since one left from an earlier
        // attachment may report another index.
        if (pauseIndex >= 0 && s_Source->hasPauseHandler && s_Source->installPauseHandler &&
            (fresh || !s_Source->hasPauseHandler(r.id)))
            s_Source->installPauseHandler(r.id, pauseIndex);
        float pause = 0.0f;
        if (pauseIndex >= 0 && s_PauseFlags[pauseIndex]) {
            // The flag is used up here, so a pause press reads as 1 for a single update and 0 in
            // the next. It is cleared even when the controller's menu value is used instead.
            s_PauseFlags[pauseIndex] = 0;
            pause = 1.0f;
        }
        GamepadDevice* d = s_Devices[slot];
        float buttons[kControllerButtons] = {};
        if (r.profile == GAMEPAD_PROFILE_EXTENDED) {
            s_Profile[slot] = 2;
            d->Resize(kControllerButtons, kControllerAxes);
            if (!d->connected()) {
                d->SetDescription(r.category[0] ? r.category : "iOS Extended Controller");
                d->SetConnected(true);
            }
            FillButtons(r, pause, true, buttons);
            // The vertical axes are stored with their sign flipped, so codes 0x8012 and 0x8014
            // read them without the negate bit that the iCade vertical needs.
            const float axes[kControllerAxes] = {r.leftX, -r.leftY, r.rightX, -r.rightY};
            d->Update(buttons, axes);
        } else if (r.profile == GAMEPAD_PROFILE_STANDARD) {
            s_Profile[slot] = 1;
            // The standard layout stops at button 20 and has no axes. Update copies just these 21
            // values out of the larger local array.
            d->Resize(21, 0);
            if (!d->connected()) {
                d->SetDescription(r.category[0] ? r.category : "iOS Standard Controller");
                d->SetConnected(true);
            }
            FillButtons(r, pause, false, buttons);
            d->Update(buttons, nullptr);
        } else {
            // An unrecognised controller holds its slot and is reported, but receives no values.
            // Profile 0 makes the codes from 0x8000 up translate to -1.
            s_Profile[slot] = 0;
            if (!d->connected()) {
                d->SetDescription("Unrecognised Controller");
                d->SetConnected(true);
            }
        }
    }
    for (int32_t s = 1; s < kSlots; ++s) {
        if (!s_Devices[s]->connected()) continue;
        bool listed = false;
        for (int32_t j = 0; j < n && !listed; ++j) listed = list[j].id == s_Devices[s]->controller;
        if (!listed) Disconnect(s);
    }
    // Pause indices of controllers that hold no slot now are free again.
    for (int32_t i = 0; i < int32_t(sizeof s_PauseFlags); ++i) {
        bool held = false;
        for (int32_t s = 1; s < kSlots && !held; ++s) held = s_Devices[s]->connected() && s_Devices[s]->controller == s_PauseOwner[i];
        if (!held) s_PauseOwner[i] = 0, s_PauseFlags[i] = 0;
    }
}

void Gamepad_Update() {
    if (s_Count < 1) return;
    // iCade is updated before the poll and apart from it, so slot 0 still works when the table is
    // too short for controllers.
    s_Devices[0]->Update(s_ICadeButtons, s_ICadeAxes);
    Gamepad_PollControllers();
}

// Repeats the discovered event for devices already connected, because SetConnected posts one only
// at the moment of change.
void Gamepad_ReportConnected() {
    for (int32_t i = 0; i < s_Count; ++i) {
        if (!s_Devices[i]->connected()) continue;
        const int32_t map = DsMap_Build(2, "event_type", 0.0, "gamepad discovered", "pad_index", double(i),
                                        static_cast<const char*>(nullptr));
        if (map >= 0) PostAsyncEvent(map, kSystemEvent);
    }
}

// Codes below 0x8000 are already indices and pass unchanged; -1 means the slot has no such button.
// Code 0x8003 gives 13 on a controller, the 0 or 1 copy of x, but 2 on iCade.
int32_t Gamepad_TranslateButton(int32_t slot, int32_t code) {
    if (code < 0x8000) return code;
    if (slot != 0) {
        if (slot < 1 || slot >= kSlots || s_Profile[slot] == 0) return -1;
        const bool extended = s_Profile[slot] == 2;
        switch (code) {
            case 0x8001: case 0x8002: case 0x8003: case 0x8004: case 0x8005: case 0x8006: return 11 + (code - 0x8001);
            case 0x8007: return extended ? 21 : -1;
            case 0x8008: return extended ? 22 : -1;
            // Also returned for the standard layout, whose 21 buttons do not reach this index;
            // Half then finds no such button and it reads as up. The same holds for 24 and 23
            // below.
            case 0x8009: return 25;
            case 0x800A: return 6;
            case 0x800B: return 24;
            case 0x800C: return 23;
            case 0x800D: case 0x800E: case 0x800F: case 0x8010: return 17 + (code - 0x800D);
            default: return -1;
        }
    }
    if (code >= 0x8001 && code <= 0x8008) return code - 0x8001;
    return -1;
}

int32_t Gamepad_TranslateAxis(int32_t slot, int32_t code) {
    if (code < 0x8000) return code;
    if (slot != 0) {
        // Only the extended layout has axes. There 0x8011 to 0x8014 become 0 to 3, in the order in
        // which the poll fills its axes.
        if (slot < 1 || slot >= kSlots || s_Profile[slot] != 2) return -1;
        return code >= 0x8011 && code <= 0x8014 ? code - 0x8011 : -1;
    }
    if (code == 0x8011) return 0;
    if (code == 0x8012) return 0x8001;  // the iCade vertical is up positive: read it negated
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Mappings
// ---------------------------------------------------------------------------------------------

namespace {

// A name's position is its index in GamepadMapping::entries, for reading and writing alike, so the
// order must match the entries' use elsewhere.
const char* const kControlNames[GAMEPAD_MAPPING_CONTROLS] = {
    "a", "b", "x", "y", "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "guide", "start",
    "leftstick", "rightstick", "dpup", "dpdown", "dpleft", "dpright", "leftx", "+leftx", "-leftx", "lefty",
    "+lefty", "-lefty", "rightx", "+rightx", "-rightx", "righty", "+righty", "-righty", "back"};

// The head of the list, which owns its mappings. New ones go in front, so the latest added comes
// first.
GamepadMapping* s_Hardware = nullptr;
// The mappings the last start-up put in the list, so the next start-up reads them afresh instead of
// adding them again.
std::vector<GamepadMapping*> s_StartupMappings;
bool s_ReadingStartup = false;

// Leading decimal digits (none reads as 0), bounded so that a long run cannot overflow.
int32_t Digits(const char*& p) {
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits past the bound are skipped but still consumed. The largest result is 999999999,
        // which fits an int32; "1234567890123" gives 123456789.
        if (v < 100000000) v = v * 10 + (*p - '0');
        ++p;
    }
    return int32_t(v);
}

// Reads one value such as "-a2~", which gives kind 1, index 2 and flags 2 | 4 = 6, or "h0.4",
// which gives kind 3, index 0 and hat mask 4. The result is built in a local, so a value that
// cannot be read leaves the entry as it was.
bool DecodeValue(const char* value, GamepadMappingEntry* e) {
    GamepadMappingEntry out{0, -1, -1, 0};
    const char* p = value;
    if (*p == '+') {
        out.flags |= 1;
        ++p;
    } else if (*p == '-') {
        out.flags |= 2;
        ++p;
    }
    const char letter = *p;
    if (letter == 'a' || letter == 'b' || letter == 'h') ++p;
    if (letter == 'a') {
        out.kind = 1;
        out.index = Digits(p);
        if (*p == '~') out.flags |= 4;
    } else if (letter == 'b') {
        out.kind = 2;
        out.index = Digits(p);
    } else if (letter == 'h') {
        out.kind = 3;
        out.index = Digits(p);
        if (*p == '.') ++p;
        out.hatMask = Digits(p);
    } else {
        ConsoleChannel.Printf("Unable to parse gamepad mapping value - %s", value);
        return false;
    }
    *e = out;
    return true;
}

}  // namespace

GamepadMapping::GamepadMapping() {
    for (GamepadMappingEntry& e : entries) e = {0, -1, -1, 0};
}

GamepadMapping::~GamepadMapping() {
    MM_Free(guid);
    MM_Free(name);
}

// Expects "guid,name," followed by key:value fields. Fewer than two commas gives null. The caller
// owns the result until it is put in the hardware list.
GamepadMapping* GamepadMapping_Parse(const char* text) {
    if (!text) return nullptr;
    const char* first = std::strchr(text, ',');
    const char* second = first ? std::strchr(first + 1, ',') : nullptr;
    if (!second) return nullptr;
    GamepadMapping* m = new GamepadMapping();
    m->guid = CopyText(std::string(text, first).c_str());
    m->name = CopyText(std::string(first + 1, second).c_str());
    // The running platform is the default, and a platform field further on replaces it.
    m->platform = int32_t(Platform_GetOSType());
    const char* p = second + 1;
    while (true) {
        const char* end = std::strchr(p, ',');
        const std::string field = end ? std::string(p, end) : std::string(p);
        const size_t colon = field.find(':');
        // A field without a colon ends the reading. This is how the empty field after a trailing
        // comma stops the loop, and fields after such a one are ignored.
        if (colon == std::string::npos) break;
        const std::string key = field.substr(0, colon), value = field.substr(colon + 1);
        if (strcasecmp(key.c_str(), "platform") == 0) {
            const char* v = value.c_str();
            m->platform = strcasecmp(v, "mac os x") == 0 ? 1 : strcasecmp(v, "linux") == 0 ? 6 : strcasecmp(v, "android") == 0 ? 4 : 0;
        } else if (!value.empty()) {
            for (int32_t i = 0; i < GAMEPAD_MAPPING_CONTROLS; ++i) {
                // Names are compared whole and without regard to case. An unknown key matches
                // nothing and is passed over, and a repeated key overwrites the earlier entry.
                if (strcasecmp(key.c_str(), kControlNames[i]) != 0) continue;
                DecodeValue(value.c_str(), &m->entries[i]);
                break;
            }
        }
        if (!end) break;
        p = end + 1;
    }
    return m;
}

std::string GamepadMapping_ToString(const GamepadMapping* m) {
    std::string s;
    if (!m) return s;
    if (m->guid) s += m->guid;
    s += ',';
    if (m->name) s += m->name;
    s += ',';
    s += "platform:";
    s += m->platform == 1 ? "Mac OS X" : m->platform == 4 ? "android" : m->platform == 6 ? "linux" : "Windows";
    s += ',';
    for (int32_t i = 0; i < GAMEPAD_MAPPING_CONTROLS; ++i) {
        const GamepadMappingEntry& e = m->entries[i];
        if (e.kind == 0) continue;
        s += kControlNames[i];
        s += ':';
        s += e.kind == 1 ? 'a' : e.kind == 2 ? 'b' : 'h';
        s += std::to_string(e.index);
        if (e.kind == 3) s += '.' + std::to_string(e.hatMask);
        s += ',';
    }
    return s;
}

// Takes ownership: the listed mark keeps a device from deleting the mapping. Null is accepted, so
// a failed parse can be passed straight in.
void Gamepad_AddHardwareMapping(GamepadMapping* mapping) {
    if (!mapping) return;
    mapping->listed = 1;
    mapping->next = s_Hardware;
    s_Hardware = mapping;
    if (s_ReadingStartup) s_StartupMappings.push_back(mapping);
}

// The bytes need no terminator, as they are copied with their length. Returns how many mappings
// were added; blank lines and lines starting with # are not counted.
int32_t Gamepad_AddMappingsFromText(const char* bytes, size_t length) {
    if (!bytes) return 0;
    const std::string copy(bytes, length);
    int32_t added = 0;
    size_t at = 0;
    while (at < copy.size()) {
        const size_t end = copy.find_first_of("\r\n", at);
        const std::string line = copy.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Skips the whole run of line ends, so "\r\n" does not yield an empty line in between.
        at = end == std::string::npos ? copy.size() : copy.find_first_not_of("\r\n", end);
        if (at == std::string::npos) at = copy.size();
        if (line.empty() || line[0] == '#') continue;
        if (GamepadMapping* m = GamepadMapping_Parse(line.c_str())) {
            Gamepad_AddHardwareMapping(m);
            ++added;
        } else {
            ConsoleChannel.Printf("Unable to parse mapping string - %s\n", line.c_str());
        }
    }
    return added;
}

std::string Gamepad_HardwareMappingsText() {
    std::string s;
    for (const GamepadMapping* m = s_Hardware; m; m = m->next) s += GamepadMapping_ToString(m) + "\n";
    return s;
}

// Removes just what the last start-up added and leaves mappings added later in the list.
void Gamepad_DropStartupMappings() {
    for (GamepadMapping* gone : s_StartupMappings) {
        // Walks the links rather than the nodes, so removing the first mapping needs no special
        // case: the link is then s_Hardware itself.
        for (GamepadMapping** link = &s_Hardware; *link; link = &(*link)->next) {
            if (*link != gone) continue;
            *link = gone->next;
            break;
        }
        delete gone;
    }
    s_StartupMappings.clear();
}

void Gamepad_ClearHardwareMappings() {
    while (GamepadMapping* m = s_Hardware) {
        s_Hardware = m->next;
        delete m;
    }
    // These pointers refer to mappings just deleted. Left in place, the next
    // Gamepad_DropStartupMappings would delete them a second time.
    s_StartupMappings.clear();
}

void Gamepad_Init() {
    Function_Gamepad_Register();
    Gamepad_DropStartupMappings();
    // While this is set, added mappings are also noted as start-up ones. It must cover all the
    // sources below and be cleared afterwards, or later additions would be dropped at the next
    // start-up.
    s_ReadingStartup = true;
    const char kBuiltIn[] = "# No mappings defined";
    Gamepad_AddMappingsFromText(kBuiltIn, sizeof kBuiltIn - 1);
    uint32_t length = 0;
    uint8_t* db = nullptr;
    // A database in the save area takes the place of the bundled one; the two are not merged.
    if (LoadSave_SaveFileExists("gamecontrollerdb.txt")) db = LoadSave_ReadSaveFile("gamecontrollerdb.txt", &length);
    else if (LoadSave_BundleFileExists("gamecontrollerdb.txt")) db = LoadSave_ReadBundleFile("gamecontrollerdb.txt", &length);
    if (db) Gamepad_AddMappingsFromText(reinterpret_cast<const char*>(db), length);
    MM_Free(db);
    if (char* config = Platform_GetEnvironmentVariable("SDL_GAMECONTROLLERCONFIG")) {
        // The variable is parsed as one mapping. Being added last, it stands at the head of the
        // list, before those from the database.
        Gamepad_AddHardwareMapping(GamepadMapping_Parse(config));
        MM_Free(config);
    }
    s_ReadingStartup = false;
    Gamepad_CreateDevices();
}
