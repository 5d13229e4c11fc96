// Variable names and ids: the name map and name arrays, the VARI chunk reader that patches every
// variable reference in the bytecode with its id, and the counts that size instances and locals.
#pragma once
#include <cstdint>

// User variable ids start here; ids below are built-in variable indices.
constexpr int32_t VARIABLE_FIRST_USER_ID = 100000;

void Variable_InitTables(int32_t globalCount, int32_t nameCapacity, int32_t maxLocals);
// For VARI entries: the mapped id, else the built-in variable index, else a new user id.
int32_t Variable_FindOrAdd(const char* name, int32_t scope);
// For old-layout VARI entries: the built-in index, else the legacy slot of that name, else a new one.
int32_t Variable_FindOrAddLegacy(const char* name);
// The variable-name map only; -1 when the name has no id.
int32_t Variable_GetID(const char* name);
int32_t Variable_LookupName(const char* name);
// Moves on whenever a name may stop naming the id Variable_GetID gave for it; a name found keeps
// its id while this stays the same (new names only add ids).
uint32_t Variable_NamesGeneration();
// The mapped id, else the built-in variable, else a new user id (struct members created by name).
int32_t Variable_GetOrAddID(const char* name);
void Variable_AddName(const char* name, int32_t id);
// For the debugger: the built-in index, else (scope kinds 0, 1, 2, 4) the mapped id, else -1.
int32_t Variable_FindForScope(const char* name, int32_t scopeKind);
// The name of an id; "<unknown variable>" when it has none.
const char* Variable_GetName(int32_t id);
void Variable_Free();

// Counts read from the VARI header (0 until a VARI chunk is read): the size of the globals object,
// the initial slot count of instances and structs (never 0 once read) and of locals objects.
int32_t Variable_GlobalCount();
int32_t Variable_InstanceCount();
int32_t Variable_MaxLocals();

class CScriptObject;
// Makes the game's global object from the VARI counts read last: a pooled struct with as many slots
// as the larger count and no prototype, holding the global object set as "ObjectContainer". It
// becomes the collector's global-variables struct (a root in the oldest generation) at once, so
// everything the package load makes before the first instance can be kept alive through it.
CScriptObject* Variable_CreateGlobalObject();

// Read a VARI chunk (new or old layout) lying inside the package [base, base + packageSize) and
// patch every occurrence chain. A corrupt chunk is refused (false, Code_LastLoadError) without any
// write outside the package; an unresolvable name ends the program (status 1) after the report.
bool VARI_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize);
bool VARI_LoadLegacy(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize);

// Built-in variable table (owned by the built-in variable module).
int32_t BuiltinVariable_Find(const char* name);
const char* BuiltinVariable_GetName(int32_t index);
