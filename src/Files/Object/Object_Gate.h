// What event dispatch reads of instances, rooms and the asynchronous events. The instance readers
// are defined in Object_Gate.cpp, the room ones by the room module (Room_Instances.cpp), the
// asynchronous one by the asynchronous events (Run_AsyncEvents.cpp).
#pragma once
#include <cstdint>

class CInstance;

// The built-in variable argument_relative, forced off while an event runs.
extern bool g_ArgumentRelative;

bool Gate_HasRoom();          // a current room exists
bool Gate_RoomPersistent();   // the current room is persistent
bool Gate_IsInstance(CInstance* self);       // self's object kind is the instance kind
int32_t Gate_ObjectIndex(CInstance* self);   // self's object type index
uint32_t Gate_InstanceFlags(CInstance* self);  // 0x40 persistent; 0x100003 skip mask
// Walks the current room's active instances from the head, reading the next one before the visit.
void Gate_ForEachActive(void (*visit)(CInstance* instance, void* user), void* user);
// The name of asynchronous event kind index (0-15), "<unknown>" outside.
const char* Gate_AsyncEventName(int32_t index);
