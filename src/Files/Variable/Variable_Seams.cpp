// Weak stand-ins for the services variable access needs from modules not built yet: the instance
// built-in registrar, the operating-system and rollback variables, the rollback layer and value serialisation.
// Each owner's definition with the same signature replaces its stand-in at link time.
#include <cstdio>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Builtin.h"

#define VARIABLE_STANDIN __attribute__((weak))

namespace {

bool GetZero(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, 0);
    return true;
}

}  // namespace

VARIABLE_STANDIN void BuiltinVariable_RegisterInstance() {}

VARIABLE_STANDIN void BuiltinVariable_RegisterOS() {
    for (const char* name : {"os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"})
        BuiltinVariable_Add(name, &GetZero, nullptr);
}

VARIABLE_STANDIN void Rollback_RegisterVariables() {
    for (const char* name : {"rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
                             "rollback_event_param", "rollback_game_running", "rollback_api_server"})
        BuiltinVariable_Add(name, &GetZero, nullptr);
}

VARIABLE_STANDIN bool Rollback_SessionRunning() { return false; }
VARIABLE_STANDIN int32_t Rollback_ReadOnlyCount() { return 0; }
VARIABLE_STANDIN const char* Rollback_ReadOnlyReason() { return "No error"; }
VARIABLE_STANDIN int32_t Rollback_ProtectionDepth() { return 0; }
VARIABLE_STANDIN const char* Rollback_LastProtectionMessage() { return "No error"; }
VARIABLE_STANDIN bool Rollback_IsManagedObjectInstance(CInstance*) { return false; }
VARIABLE_STANDIN bool Rollback_IsManagedInstance(CInstance*) { return false; }

// Reals and strings only, each behind an s32 kind; anything else reads back as undefined.
VARIABLE_STANDIN void RValue_Serialise(IBuffer* buffer, const RValue* value) {
    RValue kind = {{0}, 0, KIND_UNDEFINED};
    uint32_t k = value->Kind();
    RValue_SetReal(&kind, (k == KIND_REAL || k == KIND_STRING) ? (double)k : (double)KIND_UNDEFINED);
    buffer->Write(buffer_s32, &kind);
    if (k == KIND_REAL) buffer->Write(buffer_f64, value);
    else if (k == KIND_STRING) buffer->Write(buffer_string, value);
}

VARIABLE_STANDIN bool RValue_Deserialise(IBuffer* buffer, RValue* out) {
    RValue kind = {{0}, 0, KIND_UNDEFINED};
    if (buffer->Read(buffer_s32, &kind) != BUFFER_OK) return false;
    int32_t k = RValue_ToInt32(&kind);
    RValue_SetUndefined(out);
    if (k == KIND_REAL) return buffer->Read(buffer_f64, out) == BUFFER_OK;
    if (k == KIND_STRING) return buffer->Read(buffer_string, out) == BUFFER_OK;
    return true;
}
