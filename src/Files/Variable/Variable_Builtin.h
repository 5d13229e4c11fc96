// The built-in variable table: names the scripts read and write like variables whose storage is
// native, each with a getter and (when writable) a setter; instance entries first, global ones after.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"

class CInstance;

// Getter: fills out (which it may overwrite) and returns true. Setter: takes what it needs from the
// value and returns true when the write was accepted. index is the bracket index or ARRAY_NO_INDEX.
using BuiltinGetter = bool (*)(CInstance* instance, int32_t index, RValue* out);
using BuiltinSetter = bool (*)(CInstance* instance, int32_t index, RValue* value);

struct BuiltinVariable {
    char* name;
    BuiltinGetter getter;
    BuiltinSetter setter;
    bool canSet;
};

constexpr int32_t BUILTIN_VARIABLE_MAX = 500;
// Variable ids below this are built-in variable indices for variable access.
constexpr int32_t BUILTIN_VARIABLE_ID_LIMIT = 10000;

extern BuiltinVariable g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
extern int32_t g_BuiltinVariableCount;
// Entries [0, boundary) are instance built-ins, [boundary, count) global ones.
extern int32_t g_BuiltinVariableBoundary;

void BuiltinVariable_Init();
// Appends an entry (the fourth argument of the registrars is accepted and ignored).
void BuiltinVariable_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter, bool ignored = false);
// Index of the entry with exactly this name, or -1.
int32_t BuiltinVariable_Find(const char* name);
// The entry's name; "<unknown built-in variable>" for an index outside the table.
const char* BuiltinVariable_GetName(int32_t index);
void BuiltinVariable_FreeAll();
// The entry of a variable id, or null outside [0, count).
inline BuiltinVariable* BuiltinVariable_Get(int32_t index) {
    return (index >= 0 && index < g_BuiltinVariableCount) ? &g_BuiltinVariables[index] : nullptr;
}

// What setters share. The number a setter stores: numbers, bools, integers and references convert,
// a string converts when its whole text is a number; any other kind is refused with an error naming
// the variable (false, nothing to store, also when errors are only being recorded).
bool BuiltinVariable_Number(const char* name, const RValue* value, double* out);
// The stored integer forms: nearest with ties to even (through a 32-bit float), and truncated; both
// saturate at the int32 range and give 0 for NaN.
int32_t BuiltinVariable_Round(double value);
int32_t BuiltinVariable_Trunc(double value);

// Registrars of the entries (owned by the instance and global built-in modules; the global one sets
// the boundary first and ends with the operating-system and rollback registrars).
void BuiltinVariable_RegisterInstance();
void BuiltinVariable_RegisterGlobal();
// Registrars of neighbouring modules called at the end of the global registration.
void BuiltinVariable_RegisterOS();
void Rollback_RegisterVariables();
