// Weak stand-ins for the services of other modules that the built-in table, the argument getters and
// the error path call; each owner's real definition replaces its stand-in at link time.
#include "Files/Code/Code_Seams.h"

#include <cstdio>
#include <cstdlib>

#include "Files/Code/Code_Error.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

#define SEAM __attribute__((weak))

SEAM int32_t Script_Find(const char*) { return -1; }
SEAM int32_t Extension_FindFunction(const char*) { return -1; }

// Without the struct run-time: a string is read as a decimal number (NaN when none), anything else fails.
SEAM int32_t JS_ToNumber(RValue* out, const RValue* value, bool keepInt64) {
    if (value->Kind() != KIND_STRING) {
        RValue_SetReal(out, __builtin_nan(""));
        return 1;
    }
    const char* text = RValue_GetText(value);
    char* end = nullptr;
    if (keepInt64 && text) {
        long long i = strtoll(text, &end, 10);
        if (end != text && *end != '.' && *end != 'e' && *end != 'E') {
            RValue_SetInt64(out, (int64_t)i);
            return 0;
        }
    }
    double d = text ? strtod(text, &end) : 0.0;
    if (text == nullptr || end == text) d = __builtin_nan("");
    RValue_SetReal(out, d);
    return 0;
}
SEAM int32_t JS_ToString(RValue* out, const RValue* value) {
    if (value->Kind() == KIND_STRING) {
        RValue_Copy(out, value);
        return 0;
    }
    RValue_SetString(out, "[[unknown]]");
    return 0;
}
SEAM bool JS_IsCallable(const RValue*) { return false; }
SEAM RValue* JS_GetUnhandledExceptionHandler() {
    static RValue none = {{0}, 0, KIND_UNDEFINED};
    return &none;
}
SEAM int32_t ScriptObject_Kind(CScriptObject*) { return 0; }
SEAM bool ScriptArray_IsImmutable(CScriptArray*) { return false; }

SEAM void VM_EndCode(VMExec*) {}
SEAM void Method_Invoke(CInstance*, CInstance*, RValue*, int32_t, RValue*, RValue**) {}
SEAM CInstance* VM_GetGlobalObject() { return nullptr; }
SEAM bool VM_WalkErrorFrames(VMErrorFrameVisitor, void*) { return false; }

// Without script objects the exception value is the full error text.
SEAM void Exception_BuildStruct(RValue* out, const ExceptionFields& fields) {
    RValue_SetString(out, fields.longMessage);
}
SEAM bool Exception_ReadStruct(const RValue*, ExceptionFields*) { return false; }

SEAM const char* Event_Name(int32_t, int32_t) { return "<Unknown Event>"; }
SEAM const char* Object_GetName(int32_t) { return "<undefined>"; }
SEAM const char* TimeLine_GetName(int32_t) { return "<undefined>"; }
SEAM const char* Room_GetName(int32_t) { return "<undefined>"; }

SEAM void IO_Clear() {}
SEAM void Platform_OnFatalError() {}
SEAM void ShowMessage(const char* text) { ConsoleChannel.Printf("Vantle: %s\n", text); }
SEAM bool Debug_IsConnected() { return false; }
SEAM void Debug_ShowErrorBox(const char*) {}

SEAM int32_t g_PendingRoom = -1;
