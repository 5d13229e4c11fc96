// Weak stand-ins for the services listed in Room_Seams.h; each owner's definition replaces its
// stand-in at link time.
#include "Files/Room/Room_Seams.h"

#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Switch.h"

#define SEAM __attribute__((weak))

SEAM void Layer_BuildFromRoomData(CRoom*, uint8_t*) {}
SEAM void Layer_CopyRoomLayers(CRoom*, CRoom*) {}
SEAM void Layer_FreeRoomLayers(CRoom*) {}
SEAM void Layer_AddInstance(CRoom*, CInstance*) {}
SEAM void Layer_AddInstanceToLayer(CRoom*, CLayer*, CInstance*) {}
SEAM void Layer_RemoveInstance(CRoom*, CInstance*) {}
SEAM void Layer_UpdateInstanceActivation(CRoom*, CInstance*) {}
SEAM CLayer* Layer_FindById(CRoom*, int32_t) { return nullptr; }
SEAM CLayer* Layer_FindByName(CRoom*, const char*) { return nullptr; }
SEAM void Layer_CreateRoomElements(CRoom*) {}
SEAM void Layer_ReleaseRoomElements(CRoom*) {}


SEAM bool Extension_Initialize() { return true; }
SEAM bool Extension_RunFinalFunctions() { return true; }

// Without a rollback session every frame counts as confirmed.
SEAM int64_t Rollback_ConfirmedFrame() { return INT64_MAX; }
SEAM int64_t Rollback_CurrentFrame() { return INT64_MAX - 1; }
// Without a rollback session nothing is refused.
SEAM bool Rollback_ManagedChangeForbidden() { return false; }
SEAM const char* Rollback_ManagedChangeReason() { return "No error"; }
