// The time line built-ins of the resource family (registered by Function_Resource_Init).
#pragma once
#include <cstdint>

// Only pointers to these two types appear below, so declaring them is enough and includers do not
// pull in their definitions.
struct RValue;
class CInstance;

// All of these share one signature so that they fit the same function table, even where a
// parameter goes unused.
void F_TimelineExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineGetName(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineDelete(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineMomentClear(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineClear(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes the time line, the step and a script index or method, in that order.
void F_TimelineMomentAddScript(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineSize(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineMaxMoment(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
