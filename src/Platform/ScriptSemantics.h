// The struct run-time: ECMAScript-style conversions, equality and comparison of mixed kinds, the
// property protocol of structs, construction with new, error structs and the try/throw built-ins.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"

class CInstance;
class CScriptObject;

// Results of the conversions and of the property definitions.
constexpr int32_t JS_OK = 0;
constexpr int32_t JS_FAILED = 1;
constexpr int32_t JS_THROWING = 2;
// Conversion hints (they are kinds).
constexpr int32_t JS_HINT_NUMBER = 0;
constexpr int32_t JS_HINT_STRING = 1;

// ---- Conversions (0 success, 1 failed, 2 an exception is being thrown) ----
int JS_ToBoolean(RValue* out, const RValue* value);
bool JS_IsCallable(const RValue* value);
bool JS_IsMethodObject(CScriptObject* object);
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
int JS_ObjectToPrimitive(CScriptObject* object, RValue* out, int hint);
int JS_ToNumber(RValue* out, const RValue* value, bool asInt64);
int JS_ToInt32(RValue* out, const RValue* value);
int JS_ToUint32(RValue* out, const RValue* value);
int JS_ToString(RValue* out, const RValue* value);
bool JS_IsNonFinite(const RValue* value);

// ---- Comparisons ----
int JS_StrictEquals(const RValue* a, const RValue* b);
int JS_LooseEquals(RValue* out, const RValue* a, const RValue* b);
int JS_RelationalCompare(RValue* out, const RValue* a, const RValue* b, bool leftFirst);

// ---- Property protocol ----
void JS_GetPropertyByName(CScriptObject* object, RValue* out, const char* name);
void JS_GetOwnPropertyByName(CScriptObject* object, RValue* out, const char* name);
bool JS_HasPropertyByName(CScriptObject* object, const char* name);
int JS_Get(CScriptObject* object, RValue* out, const char* name);
bool JS_CanPut(CScriptObject* object, const char* name);
void JS_Put(CScriptObject* object, const RValue* value, const char* name, bool throwFlag);
void JS_GetOwnPropertyDefault(CScriptObject* object, RValue* out, const char* name);
void JS_DeletePropertyDefault(CScriptObject* object, RValue* out, const char* name, bool strict);
int JS_DefineOwnPropertyDefault(CScriptObject* object, const char* name, RValue* value, bool throwFlag);

// ---- Objects, errors and calls ----
CScriptObject* JS_CreateObject();
void JS_CreateError(const char* className, CScriptObject* prototype, RValue* out, int32_t argc, RValue* args);
void JS_ThrowReferenceError(const char* message);
void JS_RaiseError(const char* message);
// Calls a method object: its bound self replaces self unless it is constructing for new; a script
// method runs its code (bound arguments first, padded to its "length", locals that see its scope),
// a native one its entry. 1 when the object is not a method, 2 when an exception unwinds, else 0.
int JS_CallMethod(CInstance* self, CInstance* other, RValue* result, CScriptObject* method, int32_t argc, RValue* args,
                  bool constructing);
// Calls a method value with self; 1 when the value is not a method, 2 when an exception unwinds.
int JS_CallMethodValue(CInstance* self, RValue* out, const RValue* method, int32_t argc, RValue* args);
// Calls the method a member cell of `holder` holds, with self and the arguments; 1 (and nothing
// run) when the cell holds no method. The method may replace its own member, or drop the last
// other reference to the holder or self, while it runs: a copy of the value is held for the call,
// and the holder and self are roots of the collector until it returns or unwinds.
int JS_CallMethodMember(CScriptObject* holder, const RValue* member, CInstance* self, int32_t argc, RValue* args);
// The type name of "@@typeof@@".
const char* JS_TypeOf(const RValue* value);
// The first instance a with-iteration over the target yields, or null.
CInstance* GetFirstTargetInstance(int32_t target);

// ---- Shared objects (made on first use; forgotten at game end) ----
CScriptObject* JS_GetObjectPrototype();
CScriptObject* JS_GetReferenceErrorPrototype();
// The global-variables struct (the collector's global object), also the global scope.
CScriptObject* JS_GetGlobalStruct();
RValue* JS_GetUnhandledExceptionHandler();
// The handler leaves the global set and is forgotten (the collector frees it when nothing else holds
// it): before the global set is released.
void JS_ForgetUnhandledExceptionHandler();
void JS_Forget();

// Registers the compiler's internal built-ins ("@@NewVSLObject@@" ... "@@CopyStatic@@").
void JS_RegisterBuiltins();
