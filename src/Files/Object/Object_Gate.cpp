// Weak stand-ins for the instance and room services event dispatch reads (see Object_Gate.h).
#include "Files/Object/Object_Gate.h"

#define SEAM __attribute__((weak))

SEAM bool g_ArgumentRelative = false;

SEAM bool Gate_HasRoom() { return false; }
SEAM bool Gate_RoomPersistent() { return false; }
SEAM bool Gate_IsInstance(CInstance* self) { return self != nullptr; }
SEAM int32_t Gate_ObjectIndex(CInstance*) { return -1; }
SEAM uint32_t Gate_InstanceFlags(CInstance*) { return 0; }
SEAM void Gate_ForEachActive(void (*)(CInstance*, void*), void*) {}
SEAM const char* Gate_AsyncEventName(int32_t) { return "<unknown>"; }
