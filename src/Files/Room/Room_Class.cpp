// CRoom's record: construction in the cleared state, loading from a ROOM entry, copying (which makes
// the working copy's instances), instance and tile record tables, id lists and destruction.
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Class.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/Saturate.h"

CRoom* CurrentRoom = nullptr;
int32_t CurrentRoomIndex = -1;

void Room_SetCurrent(CRoom* room) { CurrentRoom = room; }

bool GameData_Contains(const void* pointer) {
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return p && g_GamePackage.base && p >= g_GamePackage.base && p < g_GamePackage.base + g_GamePackage.size;
}

namespace {

int32_t I32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float RoomF32(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
void SetU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

char* CopyText(const char* text) { return text ? pz_strdup(text) : nullptr; }
// The copy is had before the old text goes: a refused copy raises, leaving no freed text behind.
void ReplaceRoomText(char*& slot, const char* text) {
    char* copy = CopyText(text);
    MM_Free(slot);
    slot = copy;
}

void ClearBackground(CBackGM* b) {
    *b = CBackGM{false, false, -1, 0, 0, true, true, 0, 0, 1, 1, 0xFFFFFF, 1};
}

void ClearView(CViewGM* v, bool newFormat) {
    const int32_t camera = v->camera;
    *v = CViewGM{false, 0, 0, 640, 480, 0, 0, 640, 480, 0, 32, 32, -1, -1, -1, v->surface, newFormat ? -1 : camera};
}

void FreeMapSlots(IntHashMap<void*>& map, void (*release)(void*)) {
    if (release)
        for (auto& e : map) release(e.value);
    map.Clear();
}

// One block: the 8-byte count, the pointers, then the records copied one after another. A null
// pointer in the source stays null.
RoomRecordTable* CopyRecordTable(const RoomRecordTable* source, uint32_t recordSize, uint64_t extra = 0) {
    const uint64_t count = source ? source->count : 0;
    const uint64_t total = count + extra;
    const size_t head = 8 + sizeof(uint8_t*) * (total ? total : 1);
    auto* table = static_cast<RoomRecordTable*>(MM_AllocZero(head + recordSize * total));
    if (!table) return nullptr;  // memory ran out
    table->count = total;
    uint8_t* records = reinterpret_cast<uint8_t*>(table) + head;
    for (uint64_t i = 0; i < total; ++i) {
        table->records[i] = records + recordSize * i;
        if (i < count) {
            if (source->records[i]) std::memcpy(table->records[i], source->records[i], recordSize);
            else table->records[i] = nullptr;
        }
    }
    return table;
}

// Whether a table block was allocated at run time (the empty tables inside a run-time record and
// anything inside the package are never freed on their own).
bool IsOwnBlock(const void* table, const CRoom* room) {
    if (!table || GameData_Contains(table)) return false;
    if (room->record && !GameData_Contains(room->record)) {
        const uint8_t* r = room->record;
        if (static_cast<const uint8_t*>(table) >= r && static_cast<const uint8_t*>(table) < r + ROOM_RUNTIME_RECORD_SIZE)
            return false;
    }
    return true;
}

// A new record made at run time: zeroed, list offset words 88 and 96 (whose u32 counts are 0).
uint8_t* NewRuntimeRecord(int32_t speed) {
    auto* r = static_cast<uint8_t*>(MM_AllocZero(ROOM_RUNTIME_RECORD_SIZE));
    SetU32(r + 16, uint32_t(speed));
    SetU32(r + 48, 88);
    SetU32(r + 52, 96);
    return r;
}

// Room creation code records: copies and assigned rooms share them, so they live until the game ends.
CCode** s_CreationCodes = nullptr;
int32_t s_CreationCodeCount = 0;

void KeepCreationCode(CCode* code) {
    if (!code) return;
    auto* grown = static_cast<CCode**>(MM_ReAlloc(s_CreationCodes, sizeof(CCode*) * size_t(s_CreationCodeCount + 1)));
    if (!grown) return;  // memory ran out: the record stays with its room
    s_CreationCodes = grown;
    s_CreationCodes[s_CreationCodeCount++] = code;
}

}  // namespace

void Room_FreeCreationCodes() {
    for (int32_t i = 0; i < s_CreationCodeCount; ++i) CCode_Destroy(s_CreationCodes[i]);
    MM_Free(s_CreationCodes);
    s_CreationCodes = nullptr;
    s_CreationCodeCount = 0;
}

// ---- construction, clearing, destruction ----

CRoom::CRoom() {
    bool made = true;
    // A failed allocation may also raise: the blocks made before it go too (no destructor runs).
    try {
        for (auto& b : backgrounds) made = (b = static_cast<CBackGM*>(MM_AllocZero(sizeof(CBackGM)))) && made;
        for (auto& v : views) made = (v = static_cast<CViewGM*>(MM_AllocZero(sizeof(CViewGM)))) && made;
    } catch (...) {
        for (auto* b : backgrounds) MM_Free(b);
        for (auto* v : views) MM_Free(v);
        throw;
    }
    if (!made) {
        // Memory ran out: no room is made, as when the record itself could not be had.
        for (auto* b : backgrounds) MM_Free(b);
        for (auto* v : views) MM_Free(v);
        throw std::bad_alloc();
    }
    for (CViewGM* v : views) {
        v->surface = -1;
        v->camera = -1;
    }
    Clear();
}

void CRoom::FreeOwnedRecord() {
    if (IsOwnBlock(instanceRecords, this)) MM_Free(instanceRecords);
    if (IsOwnBlock(tileRecords, this)) MM_Free(tileRecords);
    instanceRecords = tileRecords = nullptr;
    if (record && !GameData_Contains(record)) MM_Free(record);
    record = recordBase = nullptr;
}

void CRoom::Clear() {
    // What the room owns goes before its pointers are dropped, so that clearing a loaded room for
    // reuse leaks nothing.
    FreeOwnedRecord();
    MM_Free(caption);
    caption = nullptr;
    MM_Free(creationCodeName);
    creationCodeName = nullptr;
    speed = 30;
    width = 640;
    height = 480;
    persistent = false;
    colour = 0xC0C0C0;
    showColour = true;
    physicsWorld = false;
    const bool newFormat = g_GameHeader.newFormat;
    for (CBackGM* b : backgrounds) ClearBackground(b);
    for (CViewGM* v : views) ClearView(v, newFormat);
    enableViews = clearDisplayBuffer = clearViewBackground = false;
    RemoveAllActiveInstances();
    RemoveAllDeactivatedInstances();
    MM_Free(createdIds);
    createdIds = nullptr;
    createdCount = 0;
    MM_Free(tiles);
    tiles = nullptr;
    tileCount = tileCapacity = 0;
    Layer_ClearRoom(this);
    FreeMapSlots(layerLookup, layerLookupRelease);
    FreeMapSlots(layerElementLookup, layerElementLookupRelease);
    FreeMapSlots(instanceElementLookup, instanceElementLookupRelease);
    sequenceElementCount = 0;
    lastTile = -1;
    // The tree belongs to the room being run: only clearing that room empties it.
    if (this == CurrentRoom) {
        g_CollisionHoldsEveryInstance = false;
        Collision_RebuildTree(false);
    }
}

CRoom::~CRoom() {
    CRoom* const saved = CurrentRoom;
    CurrentRoom = this;
    if (g_GameHeader.newFormat) {
        auto cleanUp = [](CInstance* i) {
            i->instFlags |= INSTFLAG_CLEANED_UP;
            PerformEvent_Instance(i, i, EVENT_CLEANUP, 0);
        };
        for (CInstance *i = active.first, *next; i; i = next) {
            next = i->nextInRoom;
            if (!(i->instFlags & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_PERSISTENT))) cleanUp(i);
        }
        for (CInstance *i = deactivated.first, *next; i; i = next) {
            next = i->nextInRoom;
            if (!(i->instFlags & (INSTFLAG_DESTROYED | INSTFLAG_PERSISTENT))) cleanUp(i);
        }
    }
    // Carried persistent instances leave without being destroyed.
    for (int32_t n = 0; n < PersistentInstanceCount; ++n) {
        CInstance* i = PersistentInstances[n];
        if (i && (InActiveList(i) || InDeactivatedList(i))) DetachInstance(i);
    }
    Clear();
    for (auto& b : backgrounds) {
        MM_Free(b);
        b = nullptr;
    }
    for (auto& v : views) {
        MM_Free(v);
        v = nullptr;
    }
    PhysicsWorld_Free(this);
    MM_Free(name);
    MM_Free(sequenceElements);
    MM_Free(effectLayers);
    creationCode = nullptr;
    CurrentRoom = saved == this ? nullptr : saved;
}

// ---- loading ----

bool CRoom::LoadFromRecord(uint8_t* entry, uint8_t* base) {
    Clear();
    record = entry;
    recordBase = base;
    ReplaceRoomText(name, U32(entry) ? reinterpret_cast<const char*>(base + U32(entry)) : nullptr);
    caption = CopyText(U32(entry + 4) ? reinterpret_cast<const char*>(base + U32(entry + 4)) : nullptr);
    width = I32(entry + 8);
    height = I32(entry + 12);
    speed = I32(entry + 16);
    persistent = I32(entry + 20) != 0;
    colour = I32(entry + 24);
    showColour = I32(entry + 28) != 0;
    if (Code_IsPresent()) {
        creationCodeName = pz_strdup("");
        const int32_t code = I32(entry + 32);
        creationCode = code == -1 ? nullptr : CCode_Create(code);
        KeepCreationCode(creationCode);
    }
    const uint32_t flags = U32(entry + 36);
    enableViews = flags & 1;
    clearDisplayBuffer = flags & 2;
    clearViewBackground = !(flags & 4);

    physicsWorld = false;
    if (g_GameHeader.version > 5) {
        physicsWorld = I32(entry + 56) != 0;
        gravityX = Saturate_Int32(RoomF32(entry + 76));
        gravityY = Saturate_Int32(RoomF32(entry + 80));
        pixelsToMetres = RoomF32(entry + 84);
        // Every size and position of the world is multiplied by the scale: zero, a negative or a
        // non-finite one would turn its shapes inside out or to nothing and its bodies to NaN.
        if (!Physics_ScaleValid(pixelsToMetres)) {
            if (physicsWorld)
                ConsoleChannel.Printf("Room %s: physics scale %g is not a positive number, 0.1 is used\n",
                                      name ? name : "<undefined>", double(pixelsToMetres));
            pixelsToMetres = 0.1f;
        }
        if (physicsWorld) {
            Guard_Destroy(physics);
            const int32_t rate = g_GameHeader.newFormat && g_GameHeader.gameSpeed >= 1 ? Saturate_Int32(g_GameHeader.gameSpeed) : speed;
            physics = new PhysicsWorld(rate, pixelsToMetres);
            physics->SetGravity(float(gravityX), float(gravityY));
        }
    }

    const uint8_t* list = base + U32(entry + 40);
    for (uint32_t i = 0, n = U32(entry + 40) ? U32(list) : 0; i < n && i < uint32_t(ROOM_BACKGROUND_COUNT); ++i) {
        const uint8_t* e = base + U32(list + 4 + 4 * i);
        CBackGM* b = backgrounds[i];
        b->visible = I32(e) != 0;
        b->foreground = I32(e + 4) != 0;
        b->index = I32(e + 8);
        b->x = float(I32(e + 12));
        b->y = float(I32(e + 16));
        b->htiled = I32(e + 20) != 0;
        b->vtiled = I32(e + 24) != 0;
        b->hspeed = float(I32(e + 28));
        b->vspeed = float(I32(e + 32));
        b->blend = 0xFFFFFF;
        b->alpha = 1;
        // Stretching needs the background asset's size, which the assets module gives.
    }
    list = base + U32(entry + 44);
    for (uint32_t i = 0, n = U32(entry + 44) ? U32(list) : 0; i < n && i < uint32_t(ROOM_VIEW_COUNT); ++i) {
        const uint8_t* e = base + U32(list + 4 + 4 * i);
        CViewGM* v = views[i];
        v->visible = I32(e) != 0;
        v->xview = float(I32(e + 4));
        v->yview = float(I32(e + 8));
        v->wview = float(I32(e + 12));
        v->hview = float(I32(e + 16));
        v->xport = I32(e + 20);
        v->yport = I32(e + 24);
        v->wport = I32(e + 28);
        v->hport = I32(e + 32);
        v->angle = 0;
        v->hborder = I32(e + 36);
        v->vborder = I32(e + 40);
        v->hspeed = I32(e + 44);
        v->vspeed = I32(e + 48);
        v->object = I32(e + 52);
        if (g_GameHeader.newFormat) v->camera = g_CameraManager.CreateFromRoomView(v)->GetID();
    }

    // Instances: the records stay in the package; their code indices become room-code slots once.
    const uint32_t instancesAt = U32(entry + 48);
    const uint32_t instanceCount = instancesAt ? U32(base + instancesAt) : 0;
    if (instanceCount == 0) {
        SetU32(entry + 48, 0);
    } else {
        // The room keeps copies of its records, and their code indices become slots in the copies:
        // rewritten in the package, they could change bytes that another room's entry or list,
        // checked before, shares with them.
        const uint8_t* offsets = base + instancesAt + 4;
        auto* inPackage = static_cast<RoomRecordTable*>(MM_AllocZero(8 + sizeof(uint8_t*) * instanceCount));
        if (!inPackage) return false;  // memory ran out: the load fails
        inPackage->count = instanceCount;
        for (uint32_t i = 0; i < instanceCount; ++i) inPackage->records[i] = base + U32(offsets + 4 * i);
        instanceRecords = CopyRecordTable(inPackage, ROOM_INSTANCE_RECORD_SIZE);
        MM_Free(inPackage);
        if (!instanceRecords) return false;
        for (uint32_t i = 0; i < instanceCount; ++i) {
            uint8_t* r = instanceRecords->records[i];
            const int32_t creation = Code_Add(I32(r + 16), 0), preCreate = Code_Add(I32(r + 44), 0);
            SetU32(r + 16, uint32_t(creation));
            SetU32(r + 44, uint32_t(preCreate));
            if (creation < 0 || preCreate < 0) return false;  // memory ran out: the load fails
        }
    }
    const uint32_t tilesAt = U32(entry + 52);
    const uint32_t tileRecordCount = tilesAt ? U32(base + tilesAt) : 0;
    tileRecords = static_cast<RoomRecordTable*>(MM_AllocZero(8 + sizeof(uint8_t*) * (tileRecordCount ? tileRecordCount : 1)));
    if (!tileRecords) return false;  // memory ran out: the load fails
    tileRecords->count = tileRecordCount;
    for (uint32_t i = 0; i < tileRecordCount; ++i) tileRecords->records[i] = base + U32(base + tilesAt + 4 + 4 * i);
    tileCount = int32_t(tileRecordCount);

    if (flags > 0x1FFFF) Layer_BuildFromRoomData(this, U32(entry + 88) ? base + U32(entry + 88) : nullptr);
    // Room sequence data (flags above 0x2FFFF) are read by the sequence module once it has read
    // the sequences.
    sequenceList = flags > 0x2FFFF && U32(entry + 92) ? base + U32(entry + 92) : nullptr;
    return true;
}

// ---- copying ----

void CRoom::Assign(CRoom* source, bool clearFirst, bool createInstances) {
    if (source == this) return;  // a room assigned to itself stays as it was
    if (clearFirst) Clear();
    if (!source) return;
    ReplaceRoomText(caption, source->caption);
    height = source->height;
    speed = source->speed;
    width = source->width;
    persistent = source->persistent;
    colour = source->colour;
    showColour = source->showColour;
    ReplaceRoomText(creationCodeName, source->creationCodeName);
    creationCode = source->creationCode;
    physicsWorld = source->physicsWorld;
    gravityX = source->gravityX;
    gravityY = source->gravityY;
    pixelsToMetres = source->pixelsToMetres;
    // The copy's world takes the source world's settings and gravity, none of its bodies.
    if (source->physics && !physics) physics = new PhysicsWorld(*source->physics);
    for (int32_t i = 0; i < ROOM_BACKGROUND_COUNT; ++i) *backgrounds[i] = *source->backgrounds[i];
    enableViews = source->enableViews;
    clearDisplayBuffer = source->clearDisplayBuffer;
    clearViewBackground = source->clearViewBackground;
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) {
        const int32_t surface = views[i]->surface;
        *views[i] = *source->views[i];
        views[i]->surface = surface;
        // Each copy has cameras of its own.
        if (g_GameHeader.newFormat) {
            const CCamera* clone = g_CameraManager.CloneCamera(source->views[i]->camera);
            views[i]->camera = clone ? clone->GetID() : -1;
        }
    }
    Layer_CopyRoomLayers(this, source);

    // Every table made at run time belongs to exactly one room: a copy takes its own, so that
    // room_instance_add or room_instance_clear on one room never frees what another still reads.
    FreeOwnedRecord();
    if (ownsRecord || (source->record && !GameData_Contains(source->record))) {
        if (source->record) {
            record = NewRuntimeRecord(I32(source->record + 16));
            recordBase = record;
        }
    } else {
        record = source->record;
        recordBase = source->recordBase;
    }
    if (source->instanceRecords) instanceRecords = CopyRecordTable(source->instanceRecords, ROOM_INSTANCE_RECORD_SIZE);
    if (source->tileRecords) tileRecords = CopyRecordTable(source->tileRecords, ROOM_TILE_RECORD_SIZE);
    if (ownsRecord) tileCount = tileRecords ? int32_t(tileRecords->count) : 0;

    if (!createInstances || !source->record) {
        if (!ownsRecord) {
            MM_Free(tiles);
            tiles = nullptr;
            tileCount = tileCapacity = 0;
            if (source->tiles && source->tileCount > 0) {
                // The count follows the storage: a failed allocation leaves the copy without tiles.
                tiles = static_cast<RTile*>(MM_Alloc(sizeof(RTile) * size_t(source->tileCount)));
                if (tiles) tileCount = tileCapacity = source->tileCount;
                if (tiles) std::memcpy(tiles, source->tiles, sizeof(RTile) * size_t(tileCount));
            } else {
                tileCount = tileCapacity = 0;  // a template's count is of records, not tiles
            }
        }
        return;
    }

    if (const RoomRecordTable* table = source->instanceRecords) {
        // Had before the old list goes (a failed allocation may raise), and the count follows it.
        auto* ids = static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * size_t(table->count ? table->count : 1)));
        MM_Free(createdIds);
        createdIds = ids;
        createdCount = 0;
        for (uint64_t n = 0; ids && n < table->count; ++n) {
            const uint8_t* r = table->records[n];
            if (!r || I32(r + 8) < 0) continue;
            const int32_t id = I32(r + 12);
            if (Room_FindPersistentInstance(id)) continue;
            auto* inst = new CInstance(id, I32(r + 8), true, float(I32(r)), float(I32(r + 4)));
            inst->creationCode = Code_Get(I32(r + 16));
            inst->preCreateCode = Code_Get(I32(r + 44));
            inst->SetImageXScale(RoomF32(r + 20));
            inst->SetImageYScale(RoomF32(r + 24));
            inst->imageSpeed = RoomF32(r + 28);
            inst->imageIndex = float(I32(r + 32));
            const uint32_t colourWord = U32(r + 36);
            inst->imageBlend = colourWord & 0xFFFFFF;
            inst->imageAlpha = float(colourWord >> 24) / 255.0f;
            inst->imageAngle = 0;
            inst->UpdateUntransformed();
            inst->SetImageAngle(RoomF32(r + 40));
            g_ErrorContext.objectIndex = inst->objectIndex;
            Instance_CreatePhysicsBody(inst, this);
            Layer_PlaceCreatedInstance(this, inst);
            Room_KeepInstance(inst);
            InsertActiveByDepth(inst);
            Instance_Register(inst);
            Collision_RefreshInstance(inst);
            createdIds[createdCount++] = id;
        }
    }
    if (source->record && U32(source->record + 52) && source->tileRecords) {
        const RoomRecordTable* table = source->tileRecords;
        auto* fresh = static_cast<RTile*>(MM_AllocZero(sizeof(RTile) * size_t(table->count ? table->count : 1)));
        MM_Free(tiles);
        tiles = fresh;
        tileCount = tileCapacity = fresh ? int32_t(table->count) : 0;
        for (int32_t n = 0; n < tileCount; ++n) {
            const uint8_t* r = table->records[n];
            if (!r) continue;
            const uint32_t colourWord = U32(r + 44);
            tiles[n] = RTile{float(I32(r)), float(I32(r + 4)), I32(r + 8), I32(r + 12), I32(r + 16), I32(r + 20),
                             I32(r + 24), float(I32(r + 28)), I32(r + 32), RoomF32(r + 36), RoomF32(r + 40),
                             int32_t(colourWord & 0xFFFFFF), float(colourWord >> 24) / 255.0f, true};
        }
    }

    // Instances already running in the source come along as copies.
    for (CInstance* s = source->active.first; s; s = s->nextInRoom) {
        auto* copy = new CInstance(s->id, -1, false, s->x, s->y);
        copy->CopyFrom(s, true);
        Room_KeepInstance(copy);
        InsertActiveByDepth(copy);
        Instance_Register(copy);
    }
    for (CInstance* s = source->deactivated.first; s; s = s->nextInRoom) {
        auto* copy = new CInstance(s->id, -1, false, s->x, s->y);
        copy->CopyFrom(s, false);
        Room_KeepInstance(copy);
        AppendDeactivated(copy);
        Instance_Register(copy);
    }
}

void CRoom::CreateEmptyRecord() {
    FreeOwnedRecord();
    record = NewRuntimeRecord(30);
    recordBase = record;
    tileRecords = reinterpret_cast<RoomRecordTable*>(record + 96);
}

// ---- instance records ----

namespace {

// A script's position as the record's whole number: NaN is 0, and a value no int32 holds is held at
// the nearer end of the range.
uint32_t WholePosition(float v) {
    if (v != v) return 0;
    if (v <= -2147483648.0f) return uint32_t(INT32_MIN);
    if (v >= 2147483648.0f) return uint32_t(INT32_MAX);
    return uint32_t(int32_t(v));
}

}  // namespace

int32_t CRoom::AddInstanceRecord(float x, float y, int32_t object) {
    RoomRecordTable* grown = CopyRecordTable(instanceRecords, ROOM_INSTANCE_RECORD_SIZE, 1);
    if (!grown) return -1;  // memory ran out: the room's records as they were
    if (IsOwnBlock(instanceRecords, this)) MM_Free(instanceRecords);
    instanceRecords = grown;
    uint8_t* r = grown->records[grown->count - 1];
    const int32_t id = Room_NextInstanceId();
    const float one = 1.0f;
    SetU32(r, WholePosition(x));
    SetU32(r + 4, WholePosition(y));
    SetU32(r + 8, uint32_t(object));
    SetU32(r + 12, uint32_t(id));
    SetU32(r + 16, uint32_t(-1));
    std::memcpy(r + 20, &one, 4);
    std::memcpy(r + 24, &one, 4);
    std::memcpy(r + 28, &one, 4);
    SetU32(r + 32, 0);
    SetU32(r + 36, 0xFFFFFFFFu);
    SetU32(r + 40, 0);
    SetU32(r + 44, uint32_t(-1));
    return id;
}

void CRoom::ClearInstanceRecords() {
    if (IsOwnBlock(instanceRecords, this)) MM_Free(instanceRecords);
    instanceRecords = nullptr;
}

// ---- id lists ----

namespace {
void AppendId(int32_t*& items, int32_t& count, int32_t& capacity, int32_t id) {
    if (count == capacity) {
        const int32_t grown = capacity ? capacity * 2 : 1;
        auto* moved = static_cast<int32_t*>(MM_ReAlloc(items, sizeof(int32_t) * size_t(grown)));
        if (!moved) return;  // memory ran out: the id is not listed
        items = moved;
        capacity = grown;
    }
    items[count++] = id;
}
void RemoveId(int32_t* items, int32_t& count, int32_t id) {
    for (int32_t i = 0; i < count; ++i)
        if (items[i] == id) {
            items[i] = items[--count];
            return;
        }
}
}  // namespace

void CRoom::AddSequenceElement(int32_t id) { AppendId(sequenceElements, sequenceElementCount, sequenceElementCapacity, id); }
void CRoom::RemoveSequenceElement(int32_t id) { RemoveId(sequenceElements, sequenceElementCount, id); }
void CRoom::AddEffectLayer(int32_t id) {
    for (int32_t i = 0; i < effectLayerCount; ++i)
        if (effectLayers[i] == id) return;
    AppendId(effectLayers, effectLayerCount, effectLayerCapacity, id);
}
void CRoom::RemoveEffectLayer(int32_t id) { RemoveId(effectLayers, effectLayerCount, id); }
void CRoom::ClearEffectLayers() { effectLayerCount = 0; }

// ---- what the frame loop and the step passes read of the running room ----

CRoom* Room_GetCurrent() { return CurrentRoom; }
PhysicsWorld* Room_GetPhysicsWorld(CRoom* room) { return room ? Guard_Resolved(room->physics) : nullptr; }

void Instance_CreatePhysicsBody(CInstance* instance, CRoom* room) { instance->CreatePhysicsBody(room); }
void Instance_RecreatePhysicsBody(CInstance* instance, CRoom* room) { instance->RecreatePhysicsBody(room); }
void PhysicsWorld_Free(CRoom* room) {
    // A built-in below the script that ended the room may still hold the world: it goes when that
    // built-in returns.
    PhysicsWorld* world = room->physics;
    room->physics = nullptr;
    Guard_Destroy(world);
}
int32_t Room_GetCurrentIndex() { return CurrentRoom ? CurrentRoomIndex : -1; }
int32_t Room_GetSpeed(CRoom* room) { return room ? room->speed : 30; }
void Room_SetSpeed(CRoom* room, int32_t speed) {
    if (room) room->speed = speed;
}
int32_t Room_GetWidth(CRoom* room) { return room ? room->width : 640; }
int32_t Room_GetHeight(CRoom* room) { return room ? room->height : 480; }
bool Room_ViewsEnabled(CRoom* room) { return room && room->enableViews; }
bool Room_GetView(CRoom* room, int32_t index, RoomView* out) {
    if (!room || index < 0 || index >= ROOM_VIEW_COUNT || !room->views[index]) return false;
    const CViewGM* v = room->views[index];
    *out = RoomView{v->visible, v->xview, v->yview, v->wview, v->hview, v->angle, v->camera};
    return true;
}
