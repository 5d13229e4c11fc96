// What the value text writer and the value serialiser need of arrays and structs, kept in one place
// so that those two files do not depend on the object model's layout. The object model defines them.
#pragma once
#include <cstdint>
#include "Platform/RValue.h"

int32_t ScriptArray_Length(CScriptArray* array);
// The element's value as a script reads it (a native property gives its getter's value), as a counted
// copy into an empty result.
void ScriptArray_ReadElement(CScriptArray* array, int32_t index, RValue* result);
// Address of the element vector (null when empty) and of element i (no bounds check).
RValue* ScriptArray_Elements(CScriptArray* array);
// A new array with refCount 1 and no owner, holding `length` zero-filled elements (the real 0).
CScriptArray* ScriptArray_NewWithLength(int32_t length);
// Calls the struct's callable "toString" member (own or inherited) with the struct as self and no
// arguments; false when there is none. The result is a counted value the caller releases.
bool ScriptObject_CallToString(CScriptObject* object, RValue* result);

// As RValue_AppendText, for a conversion made inside a walk of containers that uses the visited set
// (a map key's text while a map becomes JSON): the conversion is not an outermost one, so it keeps
// the walk's visited containers instead of emptying the set.
void RValue_AppendNestedText(char** pos, char** buffer, int32_t* capacity, const RValue* v);
