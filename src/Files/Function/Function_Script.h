// The script built-ins of the resource family and timeline_moment_add (registered by
// Function_Resource_Init).
#pragma once
#include <cstdint>

// Only pointers to these types are used below, so including this header does not pull in the
// platform ones.
struct RValue;
class CInstance;

void F_ScriptExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ScriptGetName(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// args[0] names the function to call, and the values after it become the callee's own arguments.
void F_ScriptExecute(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ScriptExecuteExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineMomentAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
