// STAND-IN for rollback multiplayer, which this run-time does not have yet: no session ever runs,
// so every frame counts as confirmed, nothing is managed or read-only, and the rollback variables
// read 0. The rollback module replaces this file.
#include "pending/Rollback.h"

#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/RValue.h"

namespace {

bool GetZero(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, 0);
    return true;
}

}  // namespace

void Rollback_RegisterVariables() {
    for (const char* name : {"rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
                             "rollback_event_param", "rollback_game_running", "rollback_api_server"})
        BuiltinVariable_Add(name, &GetZero, nullptr);
}

bool Rollback_SessionRunning() { return false; }
int32_t Rollback_ReadOnlyCount() { return 0; }
const char* Rollback_ReadOnlyReason() { return "No error"; }
int32_t Rollback_ProtectionDepth() { return 0; }
const char* Rollback_LastProtectionMessage() { return "No error"; }
bool Rollback_IsManagedObjectInstance(CInstance*) { return false; }
bool Rollback_IsManagedInstance(CInstance*) { return false; }

int64_t Rollback_ConfirmedFrame() { return INT64_MAX; }
int64_t Rollback_CurrentFrame() { return INT64_MAX - 1; }
bool Rollback_ManagedChangeForbidden() { return false; }
const char* Rollback_ManagedChangeReason() { return "No error"; }

// The players' input block: the input module sizes it by the players and their input bytes.
int32_t Rollback_InputBlockSize() { return 0; }
uint8_t* Rollback_InputBlock() { return nullptr; }
