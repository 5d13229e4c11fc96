// Entering, leaving and switching rooms: the first room, the exact order of creation events, game
// start, room creation code and room start, persistent instances and rooms, game end and restart.
#pragma once
#include <cstdint>

class CRoom;
class CInstance;

// The running copy of each entered or persistent room, one slot per room index.
struct RunningRoomArray {
    CRoom** items = nullptr;
    int32_t count = 0;
};
extern RunningRoomArray RunningRooms;

// Persistent instances carried from the room being left to the next one, with the names of the
// layers they were on (null for a dynamic layer or none).
extern CInstance** PersistentInstances;
extern char** PersistentLayerNames;
extern int32_t PersistentInstanceCount;
// Whether a carried persistent instance has this id.
CInstance* Room_FindPersistentInstance(int32_t id);

extern bool g_DebuggerHold;  // the frame loop's

void Run_Start();
bool Run_StartFirstRoom();
void SwitchRoom(int32_t index);
void Room_Enter(int32_t index, bool gameStart);
void Room_Leave(bool gameEnd);
void Run_EndGame();
void Game_Prepare();
// Frees the running rooms and the carried instances (end of a run).
void Room_FreeRunning();
