// The platform unit's input built-ins: argument reading and one call into the input unit.
#include "Files/Function/Pazu_Input.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/IO/IO_Main.h"
#include "Platform/RValue.h"

namespace {

// The entry a script handle (1 ... 128) names; reports the error and gives null for any other.
VirtualKey* KeyOfHandle(const RValue* args) {
    const int32_t handle = PZGI32(args, 0);
    // Script handles start at 1 and the input unit's entries at 0, so handle 1 reads entry 0 and
    // handle 5 entry 4. The range is tested first, so zero or a negative handle never reaches the
    // lookup; a null entry within the range ends in the same error.
    VirtualKey* key = handle >= 1 && handle <= IO_VIRTUAL_KEYS ? IO_VirtualKey(handle - 1) : nullptr;
    if (!key) Error_Report("Illegal virtual key handle");
    return key;
}

}  // namespace

void F_VirtualKeyAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, IO_VirtualKeyAdd(PZGI32(args, 0), PZGI32(args, 1), PZGI32(args, 2), PZGI32(args, 3),
                                            PZGI32(args, 4)));
}

void F_VirtualKeyDelete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The entry's own index is passed on, not the script's handle.
    if (VirtualKey* key = KeyOfHandle(args)) IO_VirtualKeyDelete(key->index);
}

void F_VirtualKeyShow(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Only the shown bit is set, so the other flags survive and showing a key twice changes
    // nothing.
    if (VirtualKey* key = KeyOfHandle(args)) key->flags |= IO_VKEY_SHOWN;
}

void F_VirtualKeyHide(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The complement is computed as an int; the cast narrows it back to 16 bits before the mask
    // clears the shown bit alone.
    if (VirtualKey* key = KeyOfHandle(args)) key->flags &= uint16_t(~IO_VKEY_SHOWN);
}

void F_MouseCheckButton(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The arguments swap places: script arguments (0, 1) become Mouse_CheckButton(1, 0). The
    // pressed and released forms below keep this same order.
    RValue_SetReal(result, Mouse_CheckButton(PZGI32(args, 1), PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_MouseCheckButtonPressed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Mouse_CheckButtonPressed(PZGI32(args, 1), PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_MouseCheckButtonReleased(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Mouse_CheckButtonReleased(PZGI32(args, 1), PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_MouseXRaw(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, IO_MouseRawX(PZGI32(args, 0)));
}

void F_MouseYRaw(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, IO_MouseRawY(PZGI32(args, 0)));
}
