// Variable access by id: members of instances and structs (instance built-ins included), the
// instances an instance selector names, the global variables with their flag table, and the save
// and load of the globals.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"

class CInstance;
class CScriptObject;
class IBuffer;

// Instance selectors that variable access resolves itself.
constexpr int32_t SELECTOR_ALL = -3;
constexpr int32_t SELECTOR_INSTANCE_BASE = 100000;
constexpr int32_t GLOBAL_FLAG_TABLE_SIZE = 10000;

// Set when a selector read found no instance; the push instruction reads it for its message.
extern uint8_t g_VariableInstanceNotFound;

// The member cell of id in an object: its slot array when the id falls inside it, else its member
// map (created when create is set; null when absent otherwise).
RValue* Variable_Cell(CScriptObject* object, int32_t id, bool create);

bool Variable_Read(CScriptObject* object, int32_t id, int32_t index, RValue* out, bool write, bool extra);
bool Variable_Write(CScriptObject* object, int32_t id, int32_t index, RValue* value);
bool Variable_ReadSelector(int32_t selector, int32_t id, int32_t index, RValue* out, bool write, bool extra);
bool Variable_ReadFromObject(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool write, bool extra);
bool Variable_WriteSelector(int32_t selector, int32_t id, int32_t index, RValue* value);
// Text naming what a selector designates, for messages ("<unknown_object>" when nothing).
const char* Variable_DescribeSelector(CInstance* self, CInstance* other, int32_t selector);

bool Variable_GlobalRead(int32_t id, int32_t index, RValue* out, bool write, bool extra);
void Variable_GlobalWrite(int32_t id, int32_t index, RValue* value);

void Variable_Global_Init();
void Variable_Global_Free();
bool Variable_IsGlobalFlagged(int32_t id);
int32_t Variable_GlobalFlagCount();

// s32 count of globals, each global's value, s32 flag-table size, one s32 per flag.
void Variable_SaveGlobals(IBuffer* buffer);
bool Variable_LoadGlobals(IBuffer* buffer);

// ---- Instance look-up by selector (with the with-iterator, VM_With.cpp) ----
// The first live instance a selector names for a read (-3, an object index with its descendants
// and the pending change arrays, or an instance id), null when there is none.
CInstance* Instance_FirstForSelector(int32_t selector);
// Calls visit on every live instance a selector names for a write; *found counts the instances
// named (live or not). Returns false when the selector can name no instance at all (no room).
bool Instance_ForEachForSelector(int32_t selector, bool (*visit)(CInstance*, void*), void* user, int32_t* found);
// The instance of an id, null when none; *dead is set when it is destroyed or waiting for it.
CInstance* Instance_FindById(int32_t id, bool* dead);
// The object type name of an instance, null when it has none.
const char* Instance_ObjectName(CInstance* instance);

// ---- Services of the rollback layer (Files/Multiplayer/Rollback_Manager.cpp) ----
bool Rollback_SessionRunning();
int32_t Rollback_ReadOnlyCount();
const char* Rollback_ReadOnlyReason();
int32_t Rollback_ProtectionDepth();
const char* Rollback_LastProtectionMessage();
// Whether the instance belongs to a managed object type (object flag 0x80) / is managed itself.
bool Rollback_IsManagedObjectInstance(CInstance* instance);
bool Rollback_IsManagedInstance(CInstance* instance);

// ---- Value serialisation (defined with the saved-game records, Files/Run/Run_SaveRecord.cpp) ----
void RValue_Serialise(IBuffer* buffer, const RValue* value);
bool RValue_Deserialise(IBuffer* buffer, RValue* out);
