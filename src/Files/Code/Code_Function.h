// The built-in function table: registration by name and argument count, look-up by name and index,
// the numbering of callable things, and the pointer to the built-in that is running.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// The one calling shape of every built-in: result (preset to undefined by the caller), self, other,
// argument count and the contiguous arguments (argument 0 first).
using BuiltinRoutine = void (*)(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Bytes of the name field, terminator included: room for the longest name any registrar gives
// (64 characters) with a margin.
constexpr int32_t BUILTIN_NAME_SIZE = 80;
constexpr int32_t BUILTIN_ANY_ARGS = -1;
constexpr int32_t BUILTIN_TABLE_GROWTH = 500;

// Function ids as the bytecode and function values name them.
constexpr int32_t FUNCTION_ID_SCRIPT_BASE = 100000;
constexpr int32_t FUNCTION_ID_EXTENSION_BASE = 500000;
constexpr int32_t FUNCTION_ID_SCRIPT_BY_ARGUMENT = 499999;

struct BuiltinFunction {
    char name[BUILTIN_NAME_SIZE];
    BuiltinRoutine entry;
    int32_t argc;  // -1: any number; kept for reference, calls are not checked against it
    int32_t id;    // -1
};

// The table. Entries never move relative to each other; an entry's index is its registration order.
extern BuiltinFunction* g_pBuiltins;
extern int32_t g_BuiltinCount;
extern int32_t g_BuiltinCapacity;

// The entry of the built-in the interpreter is running (null outside built-ins); its name heads the
// argument getters' messages.
extern BuiltinFunction* g_pCurrentBuiltin;
// The running built-in's name, or "<unknown>" when none.
const char* Function_CurrentName();

// Appends an entry and returns its index. A null or empty name, a null entry or a name that does not
// fit its field (more than BUILTIN_NAME_SIZE - 1 bytes) is refused with a console line and gives -1. Duplicate names are
// kept; searches find the first. The last argument is accepted from every registrar and ignored.
int32_t Function_Register(const char* name, BuiltinRoutine entry, int32_t argc, bool flag = false);
// Replaces the entry point of the first built-in with exactly this name; nothing when there is none.
void Function_Rebind(const char* name, BuiltinRoutine entry);
// Script, then extension function, then built-in: sets *id (100000 + script, 500000 + extension id,
// or the built-in's index) and returns true; -1 and false for no hit or a null or empty name.
bool Function_Lookup(const char* name, int32_t* id);
// The index of the first built-in with exactly this name, or -1 (the table alone).
int32_t Function_Find(const char* name);
// For 0 <= index < count stores the entry, its entry point and its argument count; otherwise leaves
// the outputs untouched and returns false. Any output may be null.
bool Function_GetInfo(int32_t index, BuiltinFunction** entry, BuiltinRoutine* routine, int32_t* argc);
// Frees the table (end of game).
void Function_Free();
