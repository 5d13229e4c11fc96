// Room navigation and game end/restart built-ins: argument reading and one call into the commands.
#include "Files/Function/Function_Room.h"

#include "Files/Code/Code_Args.h"
#include "Files/Run/Run_RoomCommand.h"

void F_RoomGoto(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Command_RoomGoto(PZGI32(args, 0)); }
void F_RoomGotoPrevious(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGotoPrevious(); }
void F_RoomGotoNext(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomGotoNext(); }
void F_RoomRestart(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_RoomRestart(); }
void F_GameRestart(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Command_GameRestart(); }

void F_GameEnd(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const bool hasCode = argc > 0;
    Run_GameEnd(hasCode, hasCode ? PZGI32(args, 0) : 0);
}
