// The gamepads a game sees: five slots, slot 0 the iCade stick fed by the view's keyboard-text
// reader, slots 1-4 the controllers of a controller source polled once a frame; the translation of
// the game's control codes; the controller mapping strings, which are kept and reported only.
#pragma once
#include <cstddef>
#include <cstdint>

#include <string>

// ---- Controller source (slots 1-4) ----
// One element of a controller: its analogue value 0..1 and whether it counts as pressed.
struct GamepadElement {
    float value = 0.0f;
    bool pressed = false;
};

enum GamepadProfile : int32_t { GAMEPAD_PROFILE_NONE = 0, GAMEPAD_PROFILE_STANDARD = 1, GAMEPAD_PROFILE_EXTENDED = 2 };

// A controller as its source reports it in one poll. Stick y values are up positive; the slot
// stores them negated, so pushing a stick up reads negative to the game.
struct GamepadReading {
    uint64_t id = 0;  // stable while the controller stays attached; never 0
    int32_t profile = GAMEPAD_PROFILE_NONE;
    char category[64] = {};  // the controller's product category, "" when it has none
    GamepadElement a, b, x, y, leftShoulder, rightShoulder;
    GamepadElement up, down, left, right;
    GamepadElement leftTrigger, rightTrigger;  // extended profile
    GamepadElement menu, options, leftStick, rightStick;
    bool hasMenu = false, hasOptions = false, hasLeftStick = false, hasRightStick = false;
    float leftX = 0, leftY = 0, rightX = 0, rightY = 0;
};

// Where slots 1-4 come from. `list` writes up to `max` controllers in the source's order and gives
// their number; `hasPauseHandler`/`installPauseHandler` keep, per controller, the player index its
// pause press reports through Gamepad_PausePressed.
struct GamepadSource {
    int32_t (*list)(GamepadReading* out, int32_t max);
    bool (*hasPauseHandler)(uint64_t id);
    void (*installPauseHandler)(uint64_t id, int32_t playerIndex);
};
// The source the poll reads (null: no controllers). The host installs its own at start-up.
void Gamepad_SetSource(const GamepadSource* source);
// A controller's pause press, from its handler: the pause pulse of that player index's next poll.
void Gamepad_PausePressed(int32_t playerIndex);

// ---- Mappings ----
enum { GAMEPAD_MAPPING_CONTROLS = 29 };
struct GamepadMappingEntry {
    int32_t kind;  // 0 none, 1 axis, 2 button, 3 hat
    int32_t index;
    int32_t hatMask;
    int32_t flags;  // 1 "+" half axis, 2 "-" half axis, 4 inverted ("~")
};
struct GamepadMapping {
    GamepadMapping* next = nullptr;
    char* guid = nullptr;
    char* name = nullptr;
    int32_t platform = 0;
    int32_t listed = 0;
    GamepadMappingEntry entries[GAMEPAD_MAPPING_CONTROLS];
    GamepadMapping();
    ~GamepadMapping();
    GamepadMapping(const GamepadMapping&) = delete;
    GamepadMapping& operator=(const GamepadMapping&) = delete;
};
// A new mapping, or null when the text holds fewer than two commas.
GamepadMapping* GamepadMapping_Parse(const char* text);
// The mapping as text (always ending in a comma).
std::string GamepadMapping_ToString(const GamepadMapping* mapping);
// Adds every mapping line of the text to the hardware list; the number added.
int32_t Gamepad_AddMappingsFromText(const char* bytes, size_t length);
// Puts a parsed mapping at the front of the hardware list (marking it listed).
void Gamepad_AddHardwareMapping(GamepadMapping* mapping);
// The listed mappings' texts, newest first, each followed by "\n".
std::string Gamepad_HardwareMappingsText();
// Forgets the mappings the last start-up read (built-in text, "gamecontrollerdb.txt", the
// environment); ones the game added stay.
void Gamepad_DropStartupMappings();
// Forgets every listed mapping, the game's too (no slot holds a listed mapping).
void Gamepad_ClearHardwareMappings();

// ---- Slots ----
class GamepadDevice {
public:
    GamepadDevice(int32_t buttons, int32_t axes);
    ~GamepadDevice();
    GamepadDevice(const GamepadDevice&) = delete;
    GamepadDevice& operator=(const GamepadDevice&) = delete;

    void SetConnected(bool connected);
    void SetDescription(const char* text);
    void Reset();
    void Resize(int32_t buttons, int32_t axes);
    void Update(const float* buttons, const float* axes);

    bool ButtonDown(int32_t code) const;
    bool ButtonPressed(int32_t code) const;
    bool ButtonReleased(int32_t code) const;
    float ButtonValue(int32_t code) const;
    float AxisValue(int32_t code) const;

    int32_t GetButtonCount() const { return m_connected ? m_buttonCount : 0; }
    int32_t GetAxisCount() const { return m_connected ? m_axisCount : 0; }
    int32_t GetHatCount() const { return m_connected ? m_hatCount : 0; }
    int32_t GetHatValue(int32_t index) const;
    void SetVibration(float left, float right);
    const char* GetGUID() const { return m_guid; }
    void SetMapping(const char* text);
    void RemoveMapping();
    // The slot mapping's text; false when the slot has none.
    bool GetMappingString(std::string* out) const;

    bool connected() const { return m_connected != 0; }
    const char* description() const { return m_description; }
    float threshold = 0.5f;
    float deadZone = 0.0f;
    float vibrationLeft = 0.0f, vibrationRight = 0.0f;
    uint64_t controller = 0;  // the bound controller of slots 1-4; 0 for none

private:
    // A raw button or half-axis reading of the current (previous) values into *value; false when
    // the code names nothing on this slot (a half-axis reading may itself be slightly negative).
    bool Half(int32_t code, bool previous, float* value) const;

    uint8_t m_connected = 0;
    int32_t m_buttonCount = 0, m_axisCount = 0, m_hatCount = 0;
    float* m_previousButtons = nullptr;
    float* m_buttons = nullptr;
    float* m_axes = nullptr;
    float* m_previousAxes = nullptr;
    GamepadMapping* m_mapping = nullptr;
    char* m_guid = nullptr;
    char m_description[512] = {};
};

// The table of slots (5 after start-up).
int32_t Gamepad_Count();
GamepadDevice* Gamepad_Get(int32_t slot);  // null outside 0..count-1
void Gamepad_SetCount(int32_t count);
// The profile of slots 1-4 (0 for any other slot).
int32_t Gamepad_Profile(int32_t slot);

void Gamepad_CreateDevices();
void Gamepad_Shutdown();
void Gamepad_Update();
void Gamepad_PollControllers();
void Gamepad_ICadeEvent(int32_t bit, bool down);
void Gamepad_ReportConnected();
int32_t Gamepad_TranslateButton(int32_t slot, int32_t code);
int32_t Gamepad_TranslateAxis(int32_t slot, int32_t code);

// The gamepad group: the 29 built-ins, the start-up mapping sources, the slots.
void Gamepad_Init();
