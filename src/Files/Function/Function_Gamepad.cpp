// The gamepad built-ins: argument reading, one call into the gamepad slots or the mapping list,
// the result. A slot outside the table gives the built-in's "out of range" answer and changes nothing.
#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

// The device argument 0 names. Read after every other argument: the built-ins convert, then look.
GamepadDevice* GamepadSlot(const RValue* args) { return Gamepad_Get(PZGI32(args, 0)); }

// The parameter list is that of BuiltinRoutine, so each body can go straight into the table below.
// The two instances are unnamed because no gamepad built-in uses them; argc is named for the
// option pair, which tests it.
#define GAMEPAD_BUILTIN(fn) void fn(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

GAMEPAD_BUILTIN(F_IsSupported) { RValue_SetReal(result, 1.0); }
GAMEPAD_BUILTIN(F_DeviceCount) { RValue_SetReal(result, Gamepad_Count()); }
GAMEPAD_BUILTIN(F_IsConnected) {
    const GamepadDevice* d = GamepadSlot(args);
    // The null test runs first, so a slot outside the table and a slot with nothing connected both
    // answer 0.
    RValue_SetReal(result, d && d->connected() ? 1.0 : 0.0);
}
GAMEPAD_BUILTIN(F_GetDescription) {
    const GamepadDevice* d = GamepadSlot(args);
    RValue_SetString(result, d ? d->description() : "");
}
GAMEPAD_BUILTIN(F_GetThreshold) {
    const GamepadDevice* d = GamepadSlot(args);
    // A missing slot answers 0.0, which is also a threshold that can be set, so a caller cannot
    // tell the two apart by this value alone.
    RValue_SetReal(result, d ? d->threshold : 0.0);
}
GAMEPAD_BUILTIN(F_SetThreshold) {
    const float v = PZGF(args, 1);
    GamepadDevice* d = GamepadSlot(args);
    // Stored before the early exits, so a missing slot, a refused value and a stored one all leave
    // 0 as the result.
    RValue_SetReal(result, 0.0);
    if (!d) return;
    // The test is written as a negated range so that NaN is refused too: both comparisons are
    // false for it, where testing for v below 0 or above 1 would let it through. The ends 0 and 1
    // are accepted.
    if (!(v >= 0.0f && v <= 1.0f)) return Error_Report("Button threshold is outside the accepted range");
    d->threshold = v;
}
GAMEPAD_BUILTIN(F_GetDeadZone) {
    const GamepadDevice* d = GamepadSlot(args);
    RValue_SetReal(result, d ? d->deadZone : 0.0);
}
GAMEPAD_BUILTIN(F_SetDeadZone) {
    const float v = PZGF(args, 1);
    GamepadDevice* d = GamepadSlot(args);
    RValue_SetReal(result, 0.0);
    if (!d) return;
    // The same negated form as for the threshold: NaN, -0.1 and 1.5 are reported and the stored
    // dead zone keeps its old value.
    if (!(v >= 0.0f && v <= 1.0f)) return Error_Report("Axis dead zone is outside the accepted range");
    d->deadZone = v;
}
GAMEPAD_BUILTIN(F_ButtonCount) {
    const GamepadDevice* d = GamepadSlot(args);
    RValue_SetReal(result, d ? d->GetButtonCount() : 0);
}
GAMEPAD_BUILTIN(F_AxisCount) {
    const GamepadDevice* d = GamepadSlot(args);
    RValue_SetReal(result, d ? d->GetAxisCount() : 0);
}
GAMEPAD_BUILTIN(F_HatCount) {
    const GamepadDevice* d = GamepadSlot(args);
    RValue_SetReal(result, d ? d->GetHatCount() : 0);
}
GAMEPAD_BUILTIN(F_HatValue) {
    const int32_t hat = PZGI32(args, 1);
    const GamepadDevice* d = GamepadSlot(args);
    // The hat index goes to the device as it was passed; unlike button and axis codes it is not
    // translated for the slot.
    RValue_SetReal(result, d ? d->GetHatValue(hat) : 0);
}

// The button reads: the code translated for the slot first.
template <bool (GamepadDevice::*Read)(int32_t) const>
GAMEPAD_BUILTIN(F_ButtonRead) {
    // Both conversions finish before Gamepad_Get is called, so no device pointer is held while an
    // argument is being converted. The slot number is kept because the translation needs it as
    // well as the lookup.
    const int32_t slot = PZGI32(args, 0), code = PZGI32(args, 1);
    const GamepadDevice* d = Gamepad_Get(slot);
    // Read is the member function chosen by the template argument, so the table makes the down,
    // pressed and released checks from this one body. The && stops at a null device, before either
    // the translation or the call through the pointer.
    RValue_SetReal(result, d && (d->*Read)(Gamepad_TranslateButton(slot, code)) ? 1.0 : 0.0);
}
GAMEPAD_BUILTIN(F_ButtonValue) {
    const int32_t slot = PZGI32(args, 0), code = PZGI32(args, 1);
    const GamepadDevice* d = Gamepad_Get(slot);
    RValue_SetReal(result, d ? d->ButtonValue(Gamepad_TranslateButton(slot, code)) : 0.0);
}
GAMEPAD_BUILTIN(F_AxisValue) {
    const int32_t slot = PZGI32(args, 0), code = PZGI32(args, 1);
    const GamepadDevice* d = Gamepad_Get(slot);
    // Axis codes have their own translation; sending one through Gamepad_TranslateButton would
    // look it up as a button.
    RValue_SetReal(result, d ? d->AxisValue(Gamepad_TranslateAxis(slot, code)) : 0.0);
}

GAMEPAD_BUILTIN(F_RemoveMapping) {
    // The result is left as the caller set it, and a slot outside the table makes the call do
    // nothing.
    if (GamepadDevice* d = GamepadSlot(args)) d->RemoveMapping();
}
GAMEPAD_BUILTIN(F_TestMapping) {
    const char* text = PZGS(args, 1);
    GamepadDevice* d = GamepadSlot(args);
    if (d) d->SetMapping(text);
}
GAMEPAD_BUILTIN(F_GetMapping) {
    const GamepadDevice* d = GamepadSlot(args);
    // Declared at function level so that the characters c_str() points to are still alive while
    // RValue_SetString reads them.
    std::string text;
    if (!d) RValue_SetString(result, "device index out of range");
    else RValue_SetString(result, d->GetMappingString(&text) ? text.c_str() : "no mapping");
}
GAMEPAD_BUILTIN(F_GetGuid) {
    const GamepadDevice* d = GamepadSlot(args);
    // There are three possible answers: the range message for a missing slot, the device's GUID,
    // or "none" when the device gives a null one.
    if (!d) RValue_SetString(result, "device index out of range");
    else RValue_SetString(result, d->GetGUID() ? d->GetGUID() : "none");
}
GAMEPAD_BUILTIN(F_SetVibration) {
    const float left = PZGF(args, 1), right = PZGF(args, 2);
    GamepadDevice* d = GamepadSlot(args);
    if (d) d->SetVibration(left, right);
    // The answer is 0 whether or not a slot was found, so it does not tell the caller if the
    // motors were set.
    RValue_SetReal(result, 0.0);
}
GAMEPAD_BUILTIN(F_AddMappingString) {
    const char* text = PZGS(args, 0);
    // A parsed mapping is handed on to the mapping list and not released here. Text that does not
    // parse gives a null pointer and only a console line; no error is raised.
    if (GamepadMapping* m = GamepadMapping_Parse(text)) Gamepad_AddHardwareMapping(m);
    else ConsoleChannel.Printf("Unable to parse mapping string - %s\n", text);
}
GAMEPAD_BUILTIN(F_AddMappingFile) {
    const char* name = PZGS(args, 0);
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    // The save area is asked first, so a saved file hides a bundled one of the same name. When
    // neither place has it, bytes stays null and the built-in answers 0.
    if (LoadSave_SaveFileExists(name)) bytes = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) bytes = LoadSave_ReadBundleFile(name, &length);
    const MMOwned<uint8_t> owned(bytes);  // freed however the reading ends (it may raise)
    const int32_t added = bytes ? Gamepad_AddMappingsFromText(reinterpret_cast<const char*>(bytes), length) : 0;
    RValue_SetReal(result, added);
}
GAMEPAD_BUILTIN(F_GetHardwareMappings) { RValue_SetString(result, Gamepad_HardwareMappingsText().c_str()); }
GAMEPAD_BUILTIN(F_SetColour) { RValue_SetReal(result, 0.0); }
GAMEPAD_BUILTIN(F_SetOption) {
    const int32_t slot = PZGI32(args, 0);
    // argc is tested before args[1] is touched, so a call with one argument does not read past the
    // array. A second argument that is not a string is not converted; the fallback literal is
    // logged in its place.
    const char* name = argc > 1 && args[1].Kind() == KIND_STRING ? PZGS(args, 1) : "";
    ConsoleChannel.Printf("Failed to set option '%s' for gamepad %d.\n", name, slot);
    RValue_SetBool(result, false);
}
GAMEPAD_BUILTIN(F_GetOption) {
    const int32_t slot = PZGI32(args, 0);
    const char* name = argc > 1 && args[1].Kind() == KIND_STRING ? PZGS(args, 1) : "";
    ConsoleChannel.Printf("Could not get option '%s' for gamepad %d.\n", name, slot);
    // The answer is undefined rather than a number or a bool, so a script can tell it from a real
    // option value.
    RValue_SetUndefined(result);
}

#undef GAMEPAD_BUILTIN

// One row per script name: the name, the routine and the argument count given to
// Function_Register. Two names may share a routine, as both spellings of the colour setter do.
const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kGamepadBuiltins[] = {
    {"gamepad_is_supported", F_IsSupported, 0},
    {"gamepad_get_device_count", F_DeviceCount, 0},
    {"gamepad_is_connected", F_IsConnected, 1},
    {"gamepad_get_description", F_GetDescription, 1},
    {"gamepad_get_button_threshold", F_GetThreshold, 1},
    {"gamepad_set_button_threshold", F_SetThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GetDeadZone, 1},
    {"gamepad_set_axis_deadzone", F_SetDeadZone, 2},
    {"gamepad_button_count", F_ButtonCount, 1},
    {"gamepad_button_check", F_ButtonRead<&GamepadDevice::ButtonDown>, 2},
    {"gamepad_button_check_pressed", F_ButtonRead<&GamepadDevice::ButtonPressed>, 2},
    {"gamepad_button_check_released", F_ButtonRead<&GamepadDevice::ButtonReleased>, 2},
    {"gamepad_button_value", F_ButtonValue, 2},
    {"gamepad_axis_count", F_AxisCount, 1},
    {"gamepad_axis_value", F_AxisValue, 2},
    {"gamepad_hat_value", F_HatValue, 2},
    {"gamepad_hat_count", F_HatCount, 1},
    {"gamepad_remove_mapping", F_RemoveMapping, 1},
    {"gamepad_test_mapping", F_TestMapping, 2},
    {"gamepad_get_mapping", F_GetMapping, 1},
    {"gamepad_get_guid", F_GetGuid, 1},
    {"gamepad_set_vibration", F_SetVibration, 3},
    {"gamepad_add_hardware_mapping_from_string", F_AddMappingString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_AddMappingFile, 1},
    {"gamepad_get_hardware_mappings", F_GetHardwareMappings, 0},
    {"gamepad_set_color", F_SetColour, 2},
    {"gamepad_set_colour", F_SetColour, 2},
    {"gamepad_set_option", F_SetOption, 3},
    {"gamepad_get_option", F_GetOption, 2},
};
// Adding or removing a row stops the build until this count is changed with it, which catches a
// row lost by accident.
static_assert(sizeof kGamepadBuiltins / sizeof kGamepadBuiltins[0] == 29, "the gamepad group has 29 built-ins");

}  // namespace

// Registers the rows from top to bottom. The table and its names have static storage, so the
// pointers passed on stay valid for the whole run.
void Function_Gamepad_Register() {
    for (const auto& b : kGamepadBuiltins) Function_Register(b.name, b.entry, b.argc);
}
