// Services of other modules that the built-in table, the argument getters and the error path call.
// Each owner defines the real function; Code_Seams.cpp keeps weak stand-ins so this module links and
// runs before they exist. An owner's definition (same signature) replaces the stand-in at link time.
#pragma once
#include <cstdint>

struct RValue;
struct VMExec;
class CInstance;
class CScriptObject;
class CScriptArray;

// Scripts: index of the script with exactly this name, or -1.
int32_t Script_Find(const char* name);
// Extensions: extension function id for a name, or -1.
int32_t Extension_FindFunction(const char* name);

// Struct run-time. Each returns 0 on success, 1 on a failed conversion, 2 while an exception unwinds.
int32_t JS_ToNumber(RValue* out, const RValue* value, bool keepInt64);
int32_t JS_ToString(RValue* out, const RValue* value);
bool JS_IsCallable(const RValue* value);
// The game's unhandled-exception handler (undefined when none); never null.
RValue* JS_GetUnhandledExceptionHandler();
// Script objects: the object kind (1 for an instance); whether an array refuses writes.
int32_t ScriptObject_Kind(CScriptObject* object);
bool ScriptArray_IsImmutable(CScriptArray* array);

// Interpreter: ends the context's code (program counter at its end, call depth 0).
void VM_EndCode(VMExec* context);
// Interpreter: calls a function value from native code.
void Method_Invoke(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* function, RValue** args);
// The global object (self and other of the unhandled-exception handler).
CInstance* VM_GetGlobalObject();

// The exception struct: builds the value of a run-time error, and reads it back (false when the value
// is not a "PZVSLException" struct). The read texts stay owned by the value; stackLines is a new
// memory-manager array of pointers into it (free the array only).
struct ExceptionFields {
    const char* message;
    const char* longMessage;
    const char* script;
    int32_t line;
    char** stackLines;
    int32_t stackCount;
};
void Exception_BuildStruct(RValue* out, const ExceptionFields& fields);
bool Exception_ReadStruct(const RValue* value, ExceptionFields* fields);

// Names for the error texts.
const char* Event_Name(int32_t type, int32_t subtype);
const char* Object_GetName(int32_t index);
const char* TimeLine_GetName(int32_t index);
const char* Room_GetName(int32_t index);

// Shell, input and debugger link.
void IO_Clear();
void Platform_OnFatalError();
void ShowMessage(const char* text);
bool Debug_IsConnected();
// Hands the error-box text to the debugger and waits while it keeps the game paused.
void Debug_ShowErrorBox(const char* text);

// The frame loop's pending room change (-400 aborts the game).
extern int32_t g_PendingRoom;
