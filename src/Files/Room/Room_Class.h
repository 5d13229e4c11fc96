// CRoom: one room of the game (size, speed, colours, legacy backgrounds and views, creation code,
// physics settings, tiles, layers) with its two instance lists, and the current room.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "Files/Room/Room_LayerDepthIndex.h"
#include "Platform/HashMap.h"
#include "Platform/NothrowAllocator.h"

class CInstance;
class CCode;
class CLayer;
struct CLayerElement;
class PhysicsWorld;
class IBuffer;

constexpr int32_t ROOM_BACKGROUND_COUNT = 8;
constexpr int32_t ROOM_VIEW_COUNT = 8;
// Bytes of a ROOM entry's instance and tile records.
constexpr uint32_t ROOM_INSTANCE_RECORD_SIZE = 48;
constexpr uint32_t ROOM_TILE_RECORD_SIZE = 48;
// The record that room_add and duplication make at run time.
constexpr uint32_t ROOM_RUNTIME_RECORD_SIZE = 104;

// Legacy background (eight per room).
struct CBackGM {
    bool visible, foreground;
    int32_t index;
    float x, y;
    bool htiled, vtiled;
    float hspeed, vspeed, xscale, yscale;
    int32_t blend;
    float alpha;
};

// Legacy view (eight per room).
struct CViewGM {
    bool visible;
    float xview, yview, wview, hview;
    int32_t xport, yport, wport, hport;
    float angle;
    int32_t hborder, vborder, hspeed, vspeed;
    int32_t object;   // the instance or object followed; -1 none
    int32_t surface;  // -1
    int32_t camera;   // -1 none
};

// A tile made from a tile record when a room copy is built.
struct RTile {
    float x, y;
    int32_t background, left, top, width, height;
    float depth;
    int32_t id;
    float xscale, yscale;
    int32_t blend;
    float alpha;
    bool visible;
};

// A table of records: an 8-byte count, then that many record pointers (into the package, or into
// the same block when the table is a room's own copy).
struct RoomRecordTable {
    uint64_t count;
    uint8_t* records[1];  // count entries
};

// The active list by depth: for each sortedDepth the list holds, the last instance of that depth,
// so that placing an instance after every one of its depth or less takes no walk from the list's
// tail. Kept in step by the list primitives (Room_Instances.cpp), the only code that links the list.
// It gives up (the placing walks again) on what it cannot order or hold: a NaN depth, an entry it
// cannot allocate (it raises nothing), a sortedDepth rewritten in place; it serves again once the
// list is empty.
struct InstanceDepthIndex {
    std::map<float, CInstance*, std::less<float>, NothrowAllocator<std::pair<const float, CInstance*>>> lastAt;
    bool complete = true;
    void GiveUp() {
        lastAt.clear();
        complete = false;
    }
};

// One of a room's instance lists, doubly linked through CInstance::nextInRoom / prevInRoom.
// mode says what emptying the list does to its elements (0 nothing, 1 delete, 2 free, 3 both).
// The deactivated list, appended to in order, leaves its depth index empty.
struct RoomInstanceList {
    CInstance* first = nullptr;
    CInstance* last = nullptr;
    int32_t count = 0;
    int32_t mode = 0;
    InstanceDepthIndex depths;
};

struct RoomLayerList {
    CLayer* first = nullptr;
    CLayer* last = nullptr;
    int32_t count = 0;
    int32_t mode = 1;
};

class CRoom {
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    int32_t lastTile = -1;
    char* caption = nullptr;
    int32_t speed = 30;
    int32_t width = 640, height = 480;
    bool persistent = false;
    int32_t colour = 0xC0C0C0;
    bool showColour = true;
    CBackGM* backgrounds[ROOM_BACKGROUND_COUNT] = {};
    bool enableViews = false;
    bool clearDisplayBuffer = false;
    bool clearViewBackground = false;
    CViewGM* views[ROOM_VIEW_COUNT] = {};
    char* creationCodeName = nullptr;
    CCode* creationCode = nullptr;  // shared by copies; freed at the end of the game
    bool physicsWorld = false;
    int32_t gravityX = 0, gravityY = 0;
    float pixelsToMetres = 0.1f;
    // Every instance of the room is in exactly one of these: active (ascending depth, equal depths
    // in insertion order) or deactivated (flag INSTFLAG_IN_DEACTIVATED_LIST).
    RoomInstanceList active{nullptr, nullptr, 0, 0};
    RoomInstanceList deactivated{nullptr, nullptr, 0, 1};
    // Ids of the instances Assign made whose creation events Room_Enter has still to run.
    int32_t* createdIds = nullptr;
    int32_t createdCount = 0;
    uint8_t* record = nullptr;      // the ROOM entry, or a record made at run time
    uint8_t* recordBase = nullptr;  // the package base, or the run-time record itself
    PhysicsWorld* physics = nullptr;
    int32_t tileCount = 0, tileCapacity = 0;
    RTile* tiles = nullptr;
    RoomRecordTable* tileRecords = nullptr;
    RoomRecordTable* instanceRecords = nullptr;
    char* name = nullptr;
    bool ownsRecord = false;  // made by duplication: record and tables are freed with the room
    RoomLayerList layers;
    LayerDepthIndex layerDepths;  // depth -> the first and last layer of that depth in `layers`
    IntHashMap<void*> layerLookup{128};            // layer id -> layer
    IntHashMap<void*> layerElementLookup{128};     // element id -> element
    IntHashMap<void*> instanceElementLookup{128};  // instance id -> element
    CLayerElement* lastFoundElement = nullptr;  // the element a lookup by id found last
    void (*layerLookupRelease)(void*) = nullptr;
    void (*layerElementLookupRelease)(void*) = nullptr;
    void (*instanceElementLookupRelease)(void*) = nullptr;
    int32_t* sequenceElements = nullptr;
    int32_t sequenceElementCount = 0, sequenceElementCapacity = 0;
    // A package room's own sequence list (checked with the ROOM chunk), placed on the room's layers
    // once the package's sequences exist (Room_AddPackageSequences).
    const uint8_t* sequenceList = nullptr;
    int32_t* effectLayers = nullptr;
    int32_t effectLayerCount = 0, effectLayerCapacity = 0;

    // ---- the record ----
    void Clear();
    bool LoadFromRecord(uint8_t* entry, uint8_t* packageBase);
    void Assign(CRoom* source, bool clearFirst, bool createInstances);
    void CreateEmptyRecord();
    int32_t AddInstanceRecord(float x, float y, int32_t object);
    void ClearInstanceRecords();
    void AddSequenceElement(int32_t id);
    void RemoveSequenceElement(int32_t id);
    void AddEffectLayer(int32_t id);
    void RemoveEffectLayer(int32_t id);
    void ClearEffectLayers();

    // ---- instances ----
    CInstance* CreateInstance(int32_t object, float x, float y);
    CInstance* CreateInstanceAtDepth(float depth, int32_t object, float x, float y);
    CInstance* CreateInstanceOnLayer(CLayer* layer, int32_t object, float x, float y);
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance, bool release);
    void DetachInstance(CInstance* instance);
    void UnlinkInstance(CInstance* instance);
    void RemoveAllActiveInstances();
    void RemoveAllDeactivatedInstances();
    void RemoveManagedInstances();
    void CleanUpPersistentInstances();
    void ApplyActivation();

    // List primitives (the step passes' depth re-sorting uses them too).
    void InsertActiveByDepth(CInstance* instance);  // sortedDepth becomes depth
    void AppendDeactivated(CInstance* instance);    // sets INSTFLAG_IN_DEACTIVATED_LIST
    // Takes the instance out of the list it is really in (by INSTFLAG_IN_DEACTIVATED_LIST); false
    // when it is in neither list of this room.
    bool UnlinkFromList(CInstance* instance);
    bool InActiveList(const CInstance* instance) const;
    bool InDeactivatedList(const CInstance* instance) const;

    // ---- saved games (Room_Save.cpp) ----
    // Writes the room record (a physics room raises its error first).
    void Serialise(IBuffer* buffer);
    // Fills this newly made room from a checked room record.
    void Deserialise(IBuffer* buffer, bool isCurrentRoom);

private:
    void FreeOwnedRecord();
};

// The running room (null between rooms and before the first) and its index.
extern CRoom* CurrentRoom;
extern int32_t CurrentRoomIndex;
void Room_SetCurrent(CRoom* room);

// True when a pointer lies inside the loaded package (such data is never freed).
bool GameData_Contains(const void* pointer);

// Carries out deferred destroys and removes instances marked destroyed.
void Room_ProcessPendingDestroys(CRoom* room, bool useRollbackFrame);
// Instances marked destroyed and not yet removed; managed instances whose destroy is deferred.
extern int32_t g_PendingRemovalCount;
extern int32_t g_DeferredDestroyCount;

// Every room's active list places by walking until it empties: an instance's sortedDepth changed
// in place (not through the list primitives), so the depth indexes may no longer match.
void Room_ForgetActiveDepthIndexes();

// Module internals shared by the room sources.
void Room_KeepInstance(CInstance* instance);      // into the global object set that keeps it alive
void Room_ForgetObjectSet();                      // end of a game
void Room_FreeCreationCodes();                    // end of a game
class CObject;
void Room_MarkObjectForTree(CObject* object);     // an ancestor collides: its instances go in the tree

// ---- What the frame's passes read of rooms ----
// The current room (null without one) and its index (the `room` variable, -1 without a room).
CRoom* Room_GetCurrent();
int32_t Room_GetCurrentIndex();
// The speed setter is used when a speed of 0 or less is found.
int32_t Room_GetSpeed(CRoom* room);
void Room_SetSpeed(CRoom* room, int32_t speed);
int32_t Room_GetWidth(CRoom* room);
int32_t Room_GetHeight(CRoom* room);
bool Room_ViewsEnabled(CRoom* room);
// One legacy view of the room (0-7): false when the index is outside or the room has none.
struct RoomView {
    bool visible;
    float x, y, width, height, angle;
    int32_t camera;
};
bool Room_GetView(CRoom* room, int32_t index, RoomView* out);
// The head of the active list; instances link on through CInstance::nextInRoom.
CInstance* Room_FirstActive(CRoom* room);
// List operations of the room (the instance's activation, depth and removal).
void Room_ApplyActivation(CRoom* room);
void Room_UnlinkActive(CRoom* room, CInstance* instance);
void Room_InsertActiveByDepth(CRoom* room, CInstance* instance);
void Room_UnlinkInstance(CRoom* room, CInstance* instance);
// Legacy backgrounds scroll once per draw pass.
void Room_ScrollBackgrounds(CRoom* room);
// Physics bodies of a room's instances, made with the room record (the world is the physics module's).
void Instance_CreatePhysicsBody(CInstance* instance, CRoom* room);
void Instance_RecreatePhysicsBody(CInstance* instance, CRoom* room);
void PhysicsWorld_Free(CRoom* room);
