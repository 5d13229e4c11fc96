// The script table: loading from the SCPT chunk, preparation (code records and the global
// initialisation scripts of the GLOB chunk), look-ups by name, id and code, static structs, and
// Script_Perform, through which native code runs a script.
#pragma once
#include <cstdint>

#include "Files/Script/Script_Class.h"

class CInstance;
struct RValue;

constexpr const char* SCRIPT_NAME_PREFIX = "vsl_Script_";

void Script_Init();
// SCPT: {u32 count, count u32 offsets (0 = empty slot)}; entry {u32 name offset, u32 code index}.
bool Script_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize);
// GLOB: {u32 count, count u32 code indices}.
bool GLOB_Load(uint8_t* chunk, uint32_t size, uint8_t* base, uint32_t packageSize);
bool Script_Prepare();
void Script_Free();

int32_t Script_Count();
int32_t Script_Find(const char* name);
int32_t Script_FindId(const char* name);
CScript* Script_Get(int32_t index);
bool Script_Exists(int32_t indexOrId);
const char* Script_GetName(int32_t indexOrId);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
CScriptObject* Function_GetStaticObject(int32_t functionId);
// The static struct of a script function (the prototype of what `new` makes with it): the one the
// script holds, else its code record's, else a new one named after the script; kept in both.
CScriptObject* Method_GetStaticStruct(CScript* script);
// The script table position of a script record, searching from the last slot; -1 when absent.
int32_t Script_IndexOf(const CScript* script);
bool Script_Perform(int32_t script, CInstance* self, CInstance* other, int32_t argc, RValue* result, RValue* args);

// The text of the last script compilation error ("" when none).
void Script_SetErrorText(const char* text);
int32_t Script_GlobalInitCount();
