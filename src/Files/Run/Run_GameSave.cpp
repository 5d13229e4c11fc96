// Saving and loading a whole game: the header of legacy variables, the global variables, the
// cameras, the id counters, every running room and the virtual keys. A load is queued for the next
// frame; it reads and checks the whole save before the running game is touched.
#include "Files/Run/Run_GameSave.h"

#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/IO/IO_Main.h"
#include "Files/Function/Function_Misc.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Object_Class.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Save.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

// Only a starting size: Game_SaveFile opens its buffer as buffer_grow, so a longer save is not cut
// off at 128 KiB.
constexpr int32_t kFileBufferSize = 131072;
constexpr int32_t kMaxVirtualKeys = 1 << 16;

// The queued load: a buffer index (-1 none) and the buffer to free after it (a file load's).
int32_t s_QueuedBuffer = -1;
// This also marks that a file load is queued: while it is 0 or more, both queueing functions
// refuse. A caller's buffer leaves it at -1, so a later request replaces that one and the load
// does not free the buffer.
int32_t s_FreeAfterLoad = -1;

// The order and width of these fields are the save format. CheckSave and LoadHeader walk the same
// sequence with no field names to guide them, so a field added, dropped or resized here must
// change in both. Score and lives go out as 32-bit integers, health as a double.
void SaveHeader(IBuffer* b) {
    Save_S32(b, SAVE_FORMAT_MARK);
    Save_S32(b, static_cast<int32_t>(g_GameHeader.gameId));
    Save_S32(b, CurrentRoomIndex);
    Save_S32(b, g_PendingRoom);
    Save_S32(b, g_TransitionKind);
    Save_S32(b, static_cast<int32_t>(g_Score));
    Save_S32(b, g_ShowScore);
    Save_S32(b, Run_GetScoreDisplayFlag());
    // A null caption is written as an empty text, because the readers expect three texts at fixed
    // places in the header.
    Save_Text(b, Run_GetCaption(0) ? Run_GetCaption(0) : "");
    Save_S32(b, static_cast<int32_t>(g_Lives));
    Save_S32(b, g_ShowLives);
    Save_Text(b, Run_GetCaption(1) ? Run_GetCaption(1) : "");
    Save_F64(b, g_Health);
    Save_S32(b, g_ShowHealth);
    Save_Text(b, Run_GetCaption(2) ? Run_GetCaption(2) : "");
    Save_S32(b, g_CursorSprite);
    Save_S32(b, g_DrawCounter);
    Save_S32(b, g_DrawEventsEnabled);
}

void SaveInto(IBuffer* b) {
    SaveHeader(b);
    Variable_SaveGlobals(b);
    Camera_SaveAll(b);
    Save_S32(b, RunningRooms.count);
    Save_S32(b, g_RoomLastInstanceId);
    Save_S32(b, g_RoomLastTileId);
    for (int32_t i = 0; i < RunningRooms.count; ++i) {
        CRoom* room = RunningRooms.items[i];
        // The flag keeps each slot's position equal to its room index. Slots holding room, null,
        // room write 1, record, 0, 1, record.
        Save_S32(b, room ? 1 : 0);
        if (room) room->Serialise(b);
    }
    IO_VirtualKeysSave(b);
    if (Debug_MessagesEnabled()) Debug_AddMessage(2, "Save game");
}

// A pending room change a save may hold: none, end, restart, abort, or an existing room.
bool PendingRoomIsPossible(int32_t pending) {
    // A restored value is acted on by Run_HandlePendingRoom, which hands anything but the four
    // named constants to SwitchRoom as a room index. A stray -5 would end up there, so it is
    // refused here.
    return pending == ROOM_PENDING_NONE || pending == ROOM_PENDING_END || pending == ROOM_PENDING_RESTART ||
           pending == ROOM_PENDING_ABORT || Room_Exists(pending);
}

// The whole save, walked without changing anything.
bool CheckSave(SaveCheck& c) {
    // A failure does not return at once. The later checks and loops test c.Ok() instead, so a bad
    // count cannot keep a loop running and a later check does not report over the first reason.
    if (c.S32() != SAVE_FORMAT_MARK) c.Fail("it is not a saved game");
    c.S32();
    const int32_t current = c.S32();
    const int32_t pending = c.S32();
    if (c.Ok() && !PendingRoomIsPossible(pending)) c.Fail("the pending room change names no room");
    for (int i = 0; i < 4; ++i) c.S32();  // transition, score, show_score, the score-display flag
    // From here the walk passes caption 0, then lives, show_lives and caption 1, then health,
    // show_health and caption 2.
    c.Text();
    c.S32();
    c.S32();
    c.Text();
    c.F64();
    c.S32();
    c.Text();
    // Cursor sprite, draw counter and draw-events flag.
    for (int i = 0; i < 3; ++i) c.S32();

    const int32_t globals = c.S32();
    // The number of globals must equal that of the running game; a save with a different set is
    // refused before any value is walked.
    if (c.Ok() && globals != Variable_GlobalCount()) c.Fail("Save game format has changed");
    for (int32_t i = 0; i < globals && c.Ok(); ++i) c.Value();
    const int32_t flags = c.S32();
    if (c.Count(flags, GLOBAL_FLAG_TABLE_SIZE, 4))
        for (int32_t i = 0; i < flags && c.Ok(); ++i) c.S32();
    Camera_CheckSaved(c);

    const int32_t slots = c.S32();
    // There can be no more slots than the game has rooms, and each takes at least the 4 bytes of
    // its flag.
    c.Count(slots, Room_Count(), 4);
    const int32_t lastInstanceId = c.S32();
    c.S32();
    bool currentPresent = false;
    for (int32_t i = 0; i < slots && c.Ok(); ++i) {
        const int32_t present = c.S32();
        if (present != 0 && present != 1) c.Fail("a room slot flag that is neither 0 nor 1");
        if (present == 1) {
            Room_CheckRecord(c);
            if (i == current) currentPresent = true;
        }
    }
    // ApplySave uses the current room without a null test, so its record must be there. With 3
    // slots and a current index of 3 the loop sees only 0 to 2, and the save is refused.
    if (c.Ok() && !currentPresent) c.Fail("the current room is not in the save");
    // New instances take ids above the saved counter: below a saved id they would repeat it.
    if (c.Ok() && lastInstanceId < c.HighestInstanceId())
        c.Fail("the saved last instance id lies below an instance's id");

    // The virtual keys open with a mark of their own. Another value here skips the key walk
    // without counting as a failure in itself.
    if (c.S32() == SAVE_FORMAT_MARK) {
        const int32_t keys = c.S32();
        // One key is two 16-bit and ten 32-bit values: 2 * 2 + 10 * 4 = 44 bytes.
        if (c.Count(keys, kMaxVirtualKeys, 44))
            for (int32_t k = 0; k < keys && c.Ok(); ++k) {
                c.S16();
                c.S16();
                for (int i = 0; i < 10; ++i) c.S32();
            }
    }
    return c.Ok();
}

void LoadHeader(IBuffer* b) {
    Load_S32(b);  // the mark, checked already
    g_GameId = Load_S32(b);
    CurrentRoomIndex = Load_S32(b);
    g_PendingRoom = Load_S32(b);
    g_TransitionKind = Load_S32(b);
    g_Score = Load_S32(b);
    g_ShowScore = Load_Bool(b);
    Run_SetScoreDisplayFlag(Load_Bool(b));
    // Each caption follows its own numbers: score was read above, lives come before caption 1 and
    // health before caption 2.
    for (int32_t which = 0; which < 3; ++which) {
        if (which == 1) {
            g_Lives = Load_S32(b);
            g_ShowLives = Load_Bool(b);
        } else if (which == 2) {
            g_Health = Load_F64(b);
            g_ShowHealth = Load_Bool(b);
        }
        char* text = Load_Text(b);
        Run_SetCaption(which, text);
        MM_Free(text);
    }
    g_CursorSprite = Load_S32(b);
    g_DrawCounter = Load_S32(b);
    g_DrawEventsEnabled = Load_Bool(b);
}

// Deletes the room copies from `count` on and sizes the slot array to `count`.
void ResizeRunningRooms(int32_t count) {
    for (int32_t i = count; i < RunningRooms.count; ++i) {
        CRoom* room = RunningRooms.items[i];
        RunningRooms.items[i] = nullptr;
        // CurrentRoom is cleared before the delete so that it never points at a freed room.
        if (room == CurrentRoom) CurrentRoom = nullptr;
        delete room;
    }
    // A count of 0 still asks for one slot, so the request is never for zero bytes.
    auto* items = static_cast<CRoom**>(MM_ReAlloc(RunningRooms.items, sizeof(CRoom*) * size_t(count > 0 ? count : 1)));
    if (!items) return;
    RunningRooms.items = items;
    // New slots must be null, because ApplySave deletes whatever room it finds in a slot.
    for (int32_t i = RunningRooms.count; i < count; ++i) RunningRooms.items[i] = nullptr;
    RunningRooms.count = count;
}

// Replaces the running game with the checked save.
void ApplySave(IBuffer* b) {
    // The reads are sequential, so these steps have to follow the order in which SaveInto wrote
    // the blocks.
    LoadHeader(b);
    Variable_LoadGlobals(b);
    Camera_LoadAll(b);

    ParticleSystem_LoadStart();
    if (CurrentRoom) {
        CurrentRoom->RemoveAllActiveInstances();
        CurrentRoom->RemoveAllDeactivatedInstances();
    }
    Object_ClearInstanceLists();

    const int32_t slots = Load_S32(b);
    Room_SetLastInstanceId(Load_S32(b));
    Room_SetLastTileId(Load_S32(b));
    ResizeRunningRooms(slots);
    // The index is held in a local and written back after the rooms are built, so changes to
    // CurrentRoomIndex in between have no effect on the result.
    const int32_t current = CurrentRoomIndex;
    for (int32_t i = 0; i < RunningRooms.count; ++i) {
        if (CRoom* old = RunningRooms.items[i]) {
            // The cameras were restored on their own: the old views must not take them down.
            if (g_GameHeader.newFormat)
                for (CViewGM* v : old->views) v->camera = -1;
            RunningRooms.items[i] = nullptr;
            if (old == CurrentRoom) CurrentRoom = nullptr;
            delete old;
        }
        // The flag is read for every slot, whether or not an old room was there. On 0 no record
        // follows and the slot stays null.
        if (Load_S32(b) == 1) {
            auto* room = new CRoom();
            RunningRooms.items[i] = room;
            room->Deserialise(b, i == current);
        }
    }
    // The slot is known to be filled, as CheckSave refuses a save without the current room's
    // record.
    CurrentRoom = RunningRooms.items[current];
    CurrentRoomIndex = current;
    // The instances are walked through CurrentRoom, so this must come after it is set; the tree is
    // rebuilt once they have all been refreshed.
    for (CInstance* i = CurrentRoom->active.first; i; i = i->nextInRoom) Collision_RefreshInstance(i);
    Collision_RebuildTree(true);
    IO_VirtualKeysLoad(b);
    Room_UpdatePortSize();
    ParticleSystem_LoadEnd();
}

}  // namespace

bool Game_SaveToBuffer(int32_t bufferIndex) {
    IBuffer* b = Buffer_Get(bufferIndex);
    if (!b) return false;
    SaveInto(b);
    return true;
}

bool Game_SaveFile(const char* name) {
    LocalBuffer buffer(kFileBufferSize, buffer_grow, 1);
    SaveInto(&buffer);
    // The buffer starts empty, so its position after the save is the number of bytes to write. A
    // null name gives false and writes no file.
    return name && LoadSave_WriteFile(name, buffer.m_data, static_cast<uint32_t>(buffer.m_position)) == 1;
}

// Only reads and queues the file. The running game stays as it is until Game_LoadQueued runs at
// the start of a frame's work.
void Game_LoadFile(const char* name) {
    if (!name) {
        ConsoleChannel.Printf("WARNING: Game load failed, null filename passed\n");
        return;
    }
    // Used for the warning alone; it stays empty when the file is in neither place.
    char path[LOADSAVE_PATH_SIZE] = "";
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    if (LoadSave_SaveFileExists(name)) {
        LoadSave_MapSavePath(path, name);
        bytes = LoadSave_ReadSaveFile(name, &length);
    } else if (LoadSave_BundleFileExists(name)) {
        LoadSave_MapBundlePath(path, name);
        bytes = LoadSave_ReadBundleFile(name, &length);
    }
    if (!bytes) {
        ConsoleChannel.Printf("WARNING: Game load failed, %s not found\n", path);
        return;
    }
    if (s_FreeAfterLoad >= 0) {
        ConsoleChannel.Printf("WARNING: Load game being ignored due to load game already queued\n");
        // The bytes have not been handed to a buffer yet, so this early exit has to free them
        // itself.
        MM_Free(bytes);
        return;
    }
    const int32_t index = Buffer_CreateFromData(bytes, static_cast<int32_t>(length), true, buffer_grow, 1);
    if (index < 0 || !Buffer_Get(index)) {
        ConsoleChannel.Printf("WARNING: No buffer available for %d\n", index);
        return;
    }
    // Both variables name the same buffer, so the load that reads it also frees it. A caller's
    // buffer queued earlier is replaced.
    s_QueuedBuffer = index;
    s_FreeAfterLoad = index;
    if (Debug_MessagesEnabled()) Debug_AddMessage(2, "Load game");
}

bool Game_QueueLoadBuffer(int32_t bufferIndex) {
    if (s_FreeAfterLoad >= 0) {
        ConsoleChannel.Printf("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (!Buffer_Get(bufferIndex)) {
        ConsoleChannel.Printf("WARNING: No buffer available for %d\n", bufferIndex);
        return false;
    }
    s_QueuedBuffer = bufferIndex;
    if (Debug_MessagesEnabled()) Debug_AddMessage(2, "Load game");
    return true;
}

bool Game_LoadFromBuffer(IBuffer* b) {
    if (!b) return false;
    // The check and the load each walk the save from its start, and the check moves the position,
    // hence the second seek below.
    b->Seek(0, 0);
    SaveCheck check(b);
    if (!CheckSave(check)) {
        ConsoleChannel.Printf("WARNING: Game load failed, the saved game cannot be read (%s)\n", check.Reason());
        return false;
    }
    b->Seek(0, 0);
    ApplySave(b);
    return true;
}

void Game_LoadQueued() {
    if (s_QueuedBuffer < 0) return;
    // The index is looked up now: a script may have freed the buffer since it was queued.
    const int32_t index = s_QueuedBuffer;
    // Cleared before the load is tried, so a request is carried out once, even when the save is
    // refused.
    s_QueuedBuffer = -1;
    if (IBuffer* b = Buffer_Get(index))
        Game_LoadFromBuffer(b);
    else
        ConsoleChannel.Printf("WARNING: No buffer available for %d\n", index);
    // Runs whether the load succeeded, was refused or found no buffer; resetting the value to -1
    // lets new loads be queued again.
    if (s_FreeAfterLoad >= 0) {
        Buffer_Free(s_FreeAfterLoad);
        s_FreeAfterLoad = -1;
    }
}

void Game_DropQueuedLoad() {
    // The buffers go with the game; a load queued in its last frame must not reach the next game.
    s_QueuedBuffer = -1;
    s_FreeAfterLoad = -1;
}

void F_GameSave(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Game_SaveFile(PZGS(args, 0)); }
// The call returns with the old state still in place, so script code after it in the same event
// runs in the old game.
void F_GameLoad(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Game_LoadFile(PZGS(args, 0)); }
void F_GameSaveBuffer(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Game_SaveToBuffer(PZGI32(args, 0)); }
void F_GameLoadBuffer(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Game_QueueLoadBuffer(PZGI32(args, 0)); }
