// Room navigation and game end/restart built-ins: argument reading and one call into the commands.
#include "Files/Function/Function_Room.h"

#include <cstdint>

#include "Files/Code/Code_Args.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/RValue.h"

void F_RoomGoto(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Command_RoomGoto(PZGI32(args, 0)); }
void F_RoomGotoPrevious(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGotoPrevious(); }
void F_RoomGotoNext(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGotoNext(); }
void F_RoomRestart(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomRestart(); }
// The neighbour in the room order; -1 for a room that does not exist or has no neighbour that way.
void F_RoomPrevious(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t room = PZGI32(args, 0);
    RValue_SetReal(result, !Room_Exists(room) || room == Room_First() ? -1.0 : double(Room_Previous(room)));
}

void F_RoomNext(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t room = PZGI32(args, 0);
    RValue_SetReal(result, !Room_Exists(room) || room == Room_Last() ? -1.0 : double(Room_Next(room)));
}

void F_GameRestart(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_GameRestart(); }

void F_GameEnd(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const bool hasCode = argc > 0;
    // A code no 32-bit whole number holds (NaN, 2^32 and beyond) would wrap, 2^32 to 0, and read
    // as success: it is -1 instead.
    int32_t code = 0;
    if (hasCode) {
        const RValue& asked = args[0];
        const bool outside = (asked.Kind() == KIND_REAL && !(asked.val >= -2147483648.0 && asked.val < 2147483648.0)) ||
                             (asked.Kind() == KIND_INT64 && (asked.v64 < INT32_MIN || asked.v64 > INT32_MAX));
        code = outside ? -1 : PZGI32(args, 0);
    }
    Run_GameEnd(hasCode, code);
}
