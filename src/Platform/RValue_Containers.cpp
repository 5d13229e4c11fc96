// Arrays and structs as the value writer and serialiser see them. Until the object model is linked in,
// these weak stand-ins answer for a world in which no array or struct can exist.
#include "Platform/RValue_Containers.h"

__attribute__((weak)) int32_t ScriptArray_Length(CScriptArray*) { return 0; }
__attribute__((weak)) void ScriptArray_ReadElement(CScriptArray*, int32_t, RValue*) {}
__attribute__((weak)) RValue* ScriptArray_Elements(CScriptArray*) { return nullptr; }
__attribute__((weak)) CScriptArray* ScriptArray_NewWithLength(int32_t) { return nullptr; }
__attribute__((weak)) bool ScriptObject_CallToString(CScriptObject*, RValue*) { return false; }
