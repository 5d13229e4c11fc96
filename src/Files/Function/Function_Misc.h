// The misc built-in unit: its registrar, the event, external-call and debug built-ins, and the entry
// points of its variable/struct/collector and game-speed/alarm/extension families.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;
class CScriptObject;

// Enters the misc unit's names into the built-in function table in their fixed order. The external
// calls are entered only while external calls are allowed, the gif_* and gc_* groups only for a
// new-format package.
void Function_Misc_Init();
// Enters the store names of two other platforms, each bound to a stub that prints a notice and
// answers 0 (registered with the platform group).
void Function_Win8_Init();

#define MISC_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// ---- Events, external calls, debug (this unit) ----
MISC_BUILTIN(F_EventInherited);
MISC_BUILTIN(F_EventPerform);
MISC_BUILTIN(F_EventPerformAsync);
MISC_BUILTIN(F_EventUser);
MISC_BUILTIN(F_EventPerformObject);
MISC_BUILTIN(F_ExternalDefine);
MISC_BUILTIN(F_ExternalCall);
MISC_BUILTIN(F_ExternalFree);
MISC_BUILTIN(F_ShowDebugOverlay);
MISC_BUILTIN(F_DebugEvent);

// ---- Variables, structs and the collector ----
MISC_BUILTIN(F_VariableGlobalExists);
MISC_BUILTIN(F_VariableGlobalGet);
MISC_BUILTIN(F_VariableGlobalSet);
MISC_BUILTIN(F_VariableInstanceExists);
MISC_BUILTIN(F_VariableInstanceGet);
MISC_BUILTIN(F_VariableInstanceSet);
MISC_BUILTIN(F_VariableStructSetPost);
MISC_BUILTIN(F_VariableStructSetPre);
MISC_BUILTIN(F_VariableInstanceNamesCount);
MISC_BUILTIN(F_VariableInstanceGetNames);
MISC_BUILTIN(F_VariableStructRemove);
MISC_BUILTIN(F_StaticGet);
MISC_BUILTIN(F_StaticSet);
MISC_BUILTIN(F_GCCollect);
MISC_BUILTIN(F_GCEnable);
MISC_BUILTIN(F_GCIsEnabled);
MISC_BUILTIN(F_GCGetStats);
MISC_BUILTIN(F_GCTargetFrameTime);
MISC_BUILTIN(F_GCGetTargetFrameTime);

// ---- Game speed, alarms, extension options, window queries ----
MISC_BUILTIN(F_GameSetSpeed);
MISC_BUILTIN(F_GameGetSpeed);
MISC_BUILTIN(F_AlarmSet);
MISC_BUILTIN(F_AlarmGet);
MISC_BUILTIN(F_ExtensionExists);
MISC_BUILTIN(F_ExtensionGetOptions);
MISC_BUILTIN(F_ExtensionGetOptionCount);
MISC_BUILTIN(F_ExtensionGetOptionNames);
MISC_BUILTIN(F_ExtensionGetOptionValue);
MISC_BUILTIN(F_WindowHandle);
MISC_BUILTIN(F_WindowDevice);

#undef MISC_BUILTIN

// game_set_speed without a script: value < 0 is refused (false); 0 selects the measured mode; type 0
// is frames per second, type 1 microseconds per frame, any other type changes nothing.
bool GameSpeed_Set(double value, int32_t type);

// ---- Services of other modules (those not built yet have their stand-ins in src/pending/) ----
// The shell's external-call table: define gives the new entry's index or -1 (always -1 here); call
// writes the entry's result, 0 for an index the table does not hold; free does nothing here.
int32_t External_Define(const char* library, const char* name, int32_t callType, int32_t argc, const bool* isString,
                        int32_t resultType);
void External_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result);
void External_Free(const char* library);
// Runner: whether external calls are allowed (command line and package header); its debug option
// word (bit 2: the debug overlay) and the output-debug and break-on-error flags.
bool Runner_ExternalCallsAllowed();
void Runner_SetOutputDebug(bool on);
void Runner_SetBreakOnError(bool on);
// Interpreter: the instruction trace and the ignore-bad-references flag.
void VM_SetInstructionTrace(bool on);
void VM_SetIgnoreBadRefs(bool on);
// Debugger link: whether messages may be queued (new-format package, debugger not disabled), and the
// queue itself.
bool Debug_MessagesEnabled();
void Debug_AddMessage(int32_t category, const char* text);
// Scripts: the static struct of a function index (100000 and up), null when none.
CScriptObject* Function_GetStaticObject(int32_t functionId);
// Extension layer: a package's index by name (-1 when none), its options as a struct, its option
// count (-1 for a bad index), its option names as an array and an option's typed value.
int32_t Extension_Find(const char* name);
void Extension_GetOptions(int32_t index, RValue* out);
int32_t Extension_GetOptionCount(int32_t index);
void Extension_GetOptionNames(int32_t index, RValue* out);
void Extension_GetOptionValue(int32_t index, const char* option, RValue* out);
// Resource usage for debug_event("ResourceCounts"): live entries, highest used index (-1 when none)
// and allocated slots of the table-based kinds; the plain counts of the others.
int32_t MotionGrid_GetUsage(int32_t* highest, int32_t* count);
int32_t Audio_GetEmitterCounts(int32_t* highest, int32_t* count);
int32_t ParticleSystem_GetUsage(int32_t* highest, int32_t* count);
int32_t ParticleType_GetUsage(int32_t* highest, int32_t* count);
int32_t Surface_GetCount();
int32_t ParticleEmitter_GetCount();
int32_t TimeSource_GetCount();
int32_t Sprite_GetCount();
int32_t Path_Count();
int32_t Font_GetCount();
int32_t Room_GetCount();
int32_t TimeLine_CountExisting();
// The current room's instance count, -1 when no room is current.
int32_t Room_CurrentInstanceCount();
