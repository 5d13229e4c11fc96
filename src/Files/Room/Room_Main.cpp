// The room table and room order: reading the ROOM chunk (every offset checked against the package
// before a room reads it), rooms by index and name, adding, duplicating and assigning rooms, the
// order's first, last, next and previous rooms, and freeing it all at the end of a game.
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Support/Support_NamedTable.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"

int32_t g_RoomLastInstanceId = 0;
int32_t g_RoomLastTileId = 0;


namespace {

CRoom** s_Rooms = nullptr;
char** s_Names = nullptr;
int32_t s_Count = 0;
int32_t* s_Order = nullptr;
int32_t s_OrderCount = 0;

// Sizes the table to count slots, the new ones empty. The count changes only once both arrays have
// the room: false, with the table as it was, when memory ran out.
[[nodiscard]] bool Resize(int32_t count) {
    if (count > s_Count) {
        if (!NamedTable_Grow(s_Rooms, s_Names, s_Count, count)) return false;
        s_Count = count;
        return true;
    }
    for (int32_t i = count; i < s_Count; ++i) {
        delete s_Rooms[i];
        MM_Free(s_Names[i]);
    }
    s_Count = count;
    if (count == 0) {
        MM_Free(s_Rooms);
        MM_Free(s_Names);
        s_Rooms = nullptr;
        s_Names = nullptr;
    }
    return true;  // a shrink keeps the larger blocks: it needs no memory
}

// Appends a slot for a room made at run time; its name is "__newroom%d" with its index. -1 (the room
// destroyed, the table as it was) when memory ran out.
int32_t AppendRoom(CRoom* room) {
    const int32_t n = s_Count;
    if (!Resize(n + 1)) {
        delete room;
        return -1;
    }
    char name[128];
    snprintf(name, sizeof name, "__newroom%d", n);
    // Both copies are had before the room's old name goes; a refused copy raises, and the room, not
    // yet in the table, goes with what was made for it.
    char* copy = nullptr;
    try {
        s_Names[n] = pz_strdup(name);
        copy = pz_strdup(name);
    } catch (...) {
        MM_Free(s_Names[n]);
        s_Names[n] = nullptr;
        delete room;
        throw;
    }
    MM_Free(room->name);
    room->name = copy;
    s_Rooms[n] = room;
    return n;
}

// A list {u32 count, count u32 offsets} at package offset `at` (0: none) whose entries each hold
// entrySize bytes; calls visit(entry reader) for each.
template <class Visit>
bool CheckList(const PackageReader& room, uint32_t at, uint32_t entrySize, Visit&& visit) {
    if (at == 0) return true;
    PackageReader list = room.Rest(at);
    const uint32_t n = list.U32();
    if (!list.Count(n, 4, "list entries")) return false;
    for (uint32_t i = 0; i < n; ++i) {
        PackageReader entry = list.Entry(list.U32(), entrySize);
        if (!entry.Ok() || !visit(entry)) return false;
    }
    return list.Ok();
}

bool CheckCode(int32_t index, const char* what, int32_t room) {
    if (index == -1 || !Code_IsPresent()) return true;
    if (index < 0 || index >= Code_EntryCount())
        return Code_LoadFailed("ROOM: room %d names %s code entry %d of %d", room, what, index, Code_EntryCount());
    return true;
}

// Checks everything a room reads from its entry, so that LoadFromRecord can trust it.
bool CheckEntry(const PackageSpan& pkg, uint32_t at, int32_t room) {
    PackageReader r = PackageReader(pkg, "ROOM", 0, pkg.size).Rest(at);
    const uint32_t flags = r.U32At(36);
    const uint32_t fixed = flags > 0x2FFFF ? 96 : flags > 0x1FFFF ? 92 : g_GameHeader.version > 5 ? 88 : 56;
    if (!r.Need(fixed, "a room entry")) return false;
    r.Text(r.U32At(0), "the room's name");
    r.Text(r.U32At(4), "the room's caption");
    if (!r.Ok() || !CheckCode(r.S32At(32), "creation", room)) return false;
    // Layer records (flags above 0x1FFFF) are read by the layer system from this offset.
    if (flags > 0x1FFFF && !Layer_CheckRoomData(r, r.U32At(88))) return false;
    if (flags > 0x2FFFF && r.U32At(92)) {
        PackageReader list = r.Rest(r.U32At(92));
        if (!list.Count(list.U32(), 4, "room sequences")) return false;
    }
    auto any = [](PackageReader&) { return true; };
    return CheckList(r, r.U32At(40), 40, any) && CheckList(r, r.U32At(44), 56, any) &&
           CheckList(r, r.U32At(48), ROOM_INSTANCE_RECORD_SIZE,
                     [&](PackageReader& e) {
                         return CheckCode(e.S32At(16), "an instance's creation", room) &&
                                CheckCode(e.S32At(44), "an instance's pre-create", room);
                     }) &&
           CheckList(r, r.U32At(52), ROOM_TILE_RECORD_SIZE, any);
}

}  // namespace

bool Room_ReadChunk(uint8_t* chunk, uint32_t size, uint8_t* packageBase) {
    const PackageSpan pkg{g_GamePackage.base, g_GamePackage.size};
    PackageReader r = PackageReader::Chunk(pkg, "ROOM", chunk, size);
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "rooms")) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = r.U32();
        if (at && !CheckEntry(pkg, at, int32_t(i))) return false;
    }
    if (!Resize(int32_t(count))) return Code_LoadFailed("ROOM: no memory for the table of %u rooms", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = r.U32At(4 + 4 * i);
        MM_Free(s_Names[i]);
        s_Names[i] = nullptr;
        delete s_Rooms[i];
        s_Rooms[i] = nullptr;
        if (!at) continue;
        auto* room = new CRoom();
        const bool loaded = room->LoadFromRecord(packageBase + at, packageBase);
        s_Rooms[i] = room;  // freed with the table whether or not it loaded
        s_Names[i] = pz_strdup(room->name ? room->name : "");
        if (!loaded || !s_Names[i]) return Code_LoadFailed("ROOM: room %u: no memory for its records", i);
    }
    // Later searches for a free camera slot, and the cameras a room leaves behind, start after the
    // rooms' own cameras.
    if (g_GameHeader.newFormat) {
        int32_t last = -1;
        for (int32_t i = 0; i < s_Count; ++i)
            if (s_Rooms[i])
                for (const CViewGM* v : s_Rooms[i]->views)
                    if (v->camera != -1) last = v->camera;
        if (last != -1) g_CameraManager.SetSearchStart(last);
    }
    return true;
}

bool Room_ReadOrder(const uint8_t*) {
    // The header reader has found the order for this version and checked that it fits the chunk.
    const uint32_t count = g_GameHeader.roomOrder ? g_GameHeader.roomCount : 0;
    if (count == 0) {
        MM_Free(s_Order);
        s_Order = nullptr;
        s_OrderCount = 0;
        return true;
    }
    auto* order = static_cast<int32_t*>(MM_ReAlloc(s_Order, sizeof(int32_t) * count));
    if (!order) return Code_LoadFailed("GEN8: no memory for the room order of %u rooms", count);
    s_Order = order;
    std::memcpy(s_Order, g_GameHeader.roomOrder, sizeof(int32_t) * count);
    s_OrderCount = int32_t(count);
    return true;
}

void Room_SetLastInstanceId(int32_t id) { g_RoomLastInstanceId = id; }
void Room_SetLastTileId(int32_t id) { g_RoomLastTileId = id; }
int32_t Room_NextInstanceId() { return ++g_RoomLastInstanceId; }

void Room_Reset() {
    (void)Resize(0);
    MM_Free(s_Order);
    s_Order = nullptr;
    s_OrderCount = 0;
    // The display's GUI settings belong to the graphics module, which resets them itself.
}

bool Room_Prepare() { return true; }

void Room_AddPackageSequences() {
    for (int32_t i = 0; i < s_Count; ++i) {
        CRoom* room = s_Rooms[i];
        if (!room || !room->sequenceList) continue;
        SequenceManager_AddRoomSequences(room, room->sequenceList);
        room->sequenceList = nullptr;
    }
}

int32_t Room_Count() { return s_Count; }
bool Room_Exists(int32_t index) { return index >= 0 && index < s_Count && s_Rooms[index]; }
// The one look-up of a room record, held by the running built-in: room_assign replaces a record, and
// the old one waits for that built-in to return.
CRoom* Room_Get(int32_t index) {
    CRoom* room = index >= 0 && index < s_Count ? s_Rooms[index] : nullptr;
    if (room) Guard_Hold();
    return room;
}
const char* Room_GetName(int32_t index) { return Room_Exists(index) && s_Names[index] ? s_Names[index] : "<undefined>"; }

int32_t Room_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < s_Count; ++i)
        if (s_Rooms[i] && s_Names[i] && !std::strcmp(s_Names[i], name)) return i;
    return -1;
}

int32_t Room_CountExisting() {
    int32_t n = 0;
    for (int32_t i = 0; i < s_Count; ++i) n += s_Rooms[i] != nullptr;
    return n;
}

// The resource report counts the rooms that exist and every instance of the current room, active or
// deactivated (each is in exactly one of its two lists).
int32_t Room_GetCount() { return Room_CountExisting(); }
int32_t Room_CurrentInstanceCount() {
    return CurrentRoom ? CurrentRoom->active.count + CurrentRoom->deactivated.count : -1;
}

int32_t Room_Add() {
    auto* room = new CRoom();
    room->CreateEmptyRecord();
    return AppendRoom(room);
}

int32_t Room_Duplicate(int32_t index) {
    if (!Room_Exists(index)) return -1;
    auto* room = new CRoom();
    const int32_t n = AppendRoom(room);
    if (n < 0) return -1;
    room->ownsRecord = true;
    room->Assign(s_Rooms[index], false, false);
    // The duplicate is a room of the game, not a room being run: its cameras stay when a room is left.
    for (const CViewGM* v : room->views)
        if (CCamera* c = g_CameraManager.GetCamera(v->camera)) c->roomCreated = false;
    return n;
}

bool Room_AssignFrom(int32_t index, int32_t source) {
    if (!Room_Exists(index) || !Room_Exists(source)) return false;
    // Assigning a room to itself leaves it as it was.
    if (index == source) return true;
    auto* room = new CRoom();
    room->name = pz_strdup(s_Rooms[index]->name ? s_Rooms[index]->name : "");
    room->Assign(s_Rooms[source], false, true);
    CRoom* old = s_Rooms[index];
    s_Rooms[index] = room;
    Guard_Delete(old);
    return true;
}

int32_t Room_OrderCount() { return s_OrderCount; }
int32_t Room_First() { return s_OrderCount > 0 ? s_Order[0] : -1; }
int32_t Room_Last() { return s_OrderCount > 0 ? s_Order[s_OrderCount - 1] : -1; }

int32_t Room_Previous(int32_t index) {
    if (s_OrderCount < 2) return -1;
    for (int32_t i = 1; i < s_OrderCount; ++i)
        if (s_Order[i] == index) return s_Order[i - 1];
    return s_Order[s_OrderCount - 2];
}

int32_t Room_Next(int32_t index) {
    if (s_OrderCount < 2) return -1;
    for (int32_t i = s_OrderCount - 2; i >= 0; --i)
        if (s_Order[i] == index) return s_Order[i + 1];
    return s_Order[1];
}

void Room_FreeAll() {
    CurrentRoom = nullptr;
    Room_FreeRunning();
    (void)Resize(0);
    MM_Free(s_Rooms);
    MM_Free(s_Names);
    s_Rooms = nullptr;
    s_Names = nullptr;
    MM_Free(s_Order);
    s_Order = nullptr;
    s_OrderCount = 0;
    CurrentRoomIndex = -1;
    g_PendingRemovalCount = g_DeferredDestroyCount = 0;
    Instance_ForgetAll();
    Room_ForgetObjectSet();
    Room_FreeCreationCodes();
    g_FrameCounter = 0;
}
