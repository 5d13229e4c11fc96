// Game speed, alarm and extension-option built-ins, and the two window queries that have no meaning
// on this platform.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Instance_Walk.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"
#include "Platform/RValue.h"

namespace {
// Converts both ways, since frames per second and microseconds per frame are each this number
// divided by the other.
constexpr double MICROSECONDS_PER_SECOND = 1000000.0;
enum GameSpeedType : int32_t { SPEED_FPS = 0, SPEED_MICROSECONDS = 1 };

// The registered argument count of an extension built-in; a different count is refused with its text.
bool CheckArgs(int32_t argc, int32_t expected, const char* text) {
    if (argc == expected) return true;
    Error_Report("%s", text);
    return false;
}
}  // namespace

// Stores either unit as a rate in frames per second: 50 with SPEED_FPS and 20000 with
// SPEED_MICROSECONDS both start the timer at 50. False is returned only for a negative value,
// which raises an error and leaves the timer alone.
bool GameSpeed_Set(double value, int32_t type) {
    if (value < 0.0) {
        Error_Report("game_set_speed() - game time can't run backwards");
        return false;
    }
    // Zero is handled before the switch because the microsecond case would divide by it. It sets
    // rate 0 whatever the type is.
    if (value == 0.0) {
        g_GameTimer.Init(0.0);
        return true;
    }
    switch (type) {
        case SPEED_FPS: g_GameTimer.Init(value); break;
        case SPEED_MICROSECONDS: g_GameTimer.Init(MICROSECONDS_PER_SECOND / value); break;
        // An unknown type changes nothing but still returns true.
        default: break;
    }
    return true;
}

void F_GameSetSpeed(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const double value = PZGR(args, 0);
    const int32_t type = PZGI32(args, 1);
    GameSpeed_Set(value, type);
}

void F_GameGetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t type = PZGI32(args, 0);
    const double rate = g_GameTimer.rate;
    // A rate of zero is answered with 0 for both units, which also keeps the division below from
    // dividing by zero.
    if (rate <= 0.0) {
        RValue_SetReal(result, 0.0);
        return;
    }
    // Any type other than SPEED_FPS is answered in microseconds, whereas GameSpeed_Set ignores
    // types it does not know.
    RValue_SetReal(result, type == SPEED_FPS ? rate : MICROSECONDS_PER_SECOND / rate);
}

void F_AlarmSet(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t value = PZGI32(args, 1);
    // The check on self must come before the member call, as a built-in can run without a usable
    // instance; the alarm is then not set.
    if (Builtin_Instance(self)) self->SetAlarm(index, value);
}

void F_AlarmGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    RValue_SetReal(result, Builtin_Instance(self) ? double(self->GetAlarm(index)) : -1.0);
}

void F_ExtensionExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CheckArgs(argc, 1, "extension_exists() - requires one argument to be passed in")) return;
    // Index 0 is a valid extension, so the test is for a negative index and not for zero.
    RValue_SetReal(result, Extension_Find(PZGS(args, 0)) >= 0 ? 1.0 : 0.0);
}

void F_ExtensionGetOptions(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CheckArgs(argc, 1, "extension_get_options() - requires one argument to be passed in")) return;
    Extension_GetOptions(Extension_Find(PZGS(args, 0)), result);
}

void F_ExtensionGetOptionCount(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Preset so that a wrong argument count returns 0 next to its error.
    RValue_SetInt64(result, 0);
    if (!CheckArgs(argc, 1, "extension_get_option_count() - requires one argument to be passed in")) return;
    const int32_t package = Extension_Find(PZGS(args, 0));
    // An unknown extension is folded into the same negative count as a failed query, and both
    // become undefined. An extension that has no options still gives the integer 0.
    const int32_t count = package >= 0 ? Extension_GetOptionCount(package) : -1;
    if (count < 0) RValue_SetUndefined(result);
    else RValue_SetInt64(result, count);
}

void F_ExtensionGetOptionNames(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CheckArgs(argc, 1, "extension_get_option_names() - requires one argument to be passed in")) return;
    Extension_GetOptionNames(Extension_Find(PZGS(args, 0)), result);
}

void F_ExtensionGetOptionValue(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CheckArgs(argc, 2, "extension_get_option_value() - requires two arguments to be passed in")) return;
    // Converted in a statement of its own so that the first argument is always handled before the
    // second; C++ does not fix the order in which the arguments of the call below are evaluated.
    const char* package = PZGS(args, 0);
    Extension_GetOptionValue(Extension_Find(package), PZGS(args, 1), result);
}

// Both window queries leave the result as the caller set it up.
void F_WindowHandle(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}
void F_WindowDevice(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}
