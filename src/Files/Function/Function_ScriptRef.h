// The check of a value given where a script is expected (layer scripts, camera scripts).
#pragma once

struct RValue;

// A number, a bool or a callable method value is a script reference. Anything else raises
// "<caller> :: invalid script reference" and gives false (when errors are caught silently).
bool ValidateScriptRef(const RValue* value, const char* caller);
