// Services of rollback multiplayer that rooms and instance destruction call. This run-time has no
// rollback sessions yet: src/pending/Rollback.cpp holds their stand-ins (with those that variable
// access calls, declared in Files/Variable).
#pragma once
#include <cstdint>

// The last confirmed frame and the current frame (deferred destroys).
int64_t Rollback_ConfirmedFrame();
int64_t Rollback_CurrentFrame();
// Whether destroying and changing managed objects is refused right now (draw and destroy events
// before the rollback start event), and the reason text a refused change prints.
bool Rollback_ManagedChangeForbidden();
const char* Rollback_ManagedChangeReason();
