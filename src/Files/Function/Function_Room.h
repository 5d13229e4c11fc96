// Room navigation and game end/restart built-ins of the game group: each reads its arguments,
// calls the command and leaves the result undefined; room_previous and room_next answer from the
// room order.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

void F_RoomGoto(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomGotoPrevious(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomGotoNext(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomRestart(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameEnd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomPrevious(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomNext(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameRestart(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
