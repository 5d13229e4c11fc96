// The path built-ins of the resource family that today's path record serves (registered by
// Function_Resource_Init).
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

void F_PathExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetLength(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetKind(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetClosed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetNumber(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetX(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetY(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathGetSpeed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathSetKind(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathSetClosed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathDelete(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathAddPoint(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PathClearPoints(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
