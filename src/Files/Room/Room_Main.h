// The room table (one template CRoom per ROOM entry plus rooms added at run time), the room names,
// the room order of the package header and the instance and tile id counters.
#pragma once
#include <cstdint>

class CRoom;

// The ROOM chunk reader of the second package pass.
bool Room_ReadChunk(uint8_t* chunk, uint32_t size, uint8_t* packageBase);
// The room order from the header chunk (its layout follows the version byte).
bool Room_ReadOrder(const uint8_t* header);
void Room_SetLastInstanceId(int32_t id);
void Room_SetLastTileId(int32_t id);
// The counters themselves: new instances and tiles take counter + 1.
extern int32_t g_RoomLastInstanceId;
extern int32_t g_RoomLastTileId;
// Next instance id (the counter is incremented).
int32_t Room_NextInstanceId();

void Room_Reset();
bool Room_Prepare();
// The package rooms' own sequence lists become elements of a "Sequence" layer (the sequences
// are read by then).
void Room_AddPackageSequences();
int32_t Room_Count();
bool Room_Exists(int32_t index);
CRoom* Room_Get(int32_t index);
const char* Room_GetName(int32_t index);
int32_t Room_Find(const char* name);
int32_t Room_CountExisting();
int32_t Room_Add();
int32_t Room_Duplicate(int32_t index);
bool Room_AssignFrom(int32_t index, int32_t source);
int32_t Room_First();
int32_t Room_Last();
int32_t Room_Previous(int32_t index);
int32_t Room_Next(int32_t index);
int32_t Room_OrderCount();
void Room_FreeAll();
