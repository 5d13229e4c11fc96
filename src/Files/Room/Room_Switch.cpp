// Entering and leaving rooms: the first room of a (re)started game, the order in which a room's
// instances come to life, game start, room creation code and room start, room end and game end,
// persistent instances carried between rooms, persistent rooms, and the clean-up at game end.
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_Switch.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Effects.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptObject.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Debug/Profiler.h"
#include "Files/Run/Run_Command.h"

RunningRoomArray RunningRooms;
CInstance** PersistentInstances = nullptr;
char** PersistentLayerNames = nullptr;
int32_t PersistentInstanceCount = 0;

namespace {

constexpr uint32_t kTakenOver = 0x100;    // skip the creation events once at room entry
constexpr uint32_t kSwitchOnLayer = 0x400;
constexpr uint32_t kInTree = 0x8000;
constexpr int32_t kCarriedStart = 10;
int32_t s_CarriedCapacity = 0;

constexpr int32_t OTHER_GAME_START = 2, OTHER_GAME_END = 3, OTHER_ROOM_START = 4, OTHER_ROOM_END = 5;

// Sizes the running-room array to count slots, the new ones empty. The count changes only once the
// array has the room: false, with the array as it was, when memory ran out.
bool ResizeRunning(int32_t count) {
    for (int32_t i = count; i < RunningRooms.count; ++i) {
        CRoom* room = RunningRooms.items[i];
        RunningRooms.items[i] = nullptr;
        delete room;
    }
    if (count > RunningRooms.count) {
        auto* items = static_cast<CRoom**>(MM_ReAlloc(RunningRooms.items, sizeof(CRoom*) * size_t(count)));
        if (!items) return false;
        RunningRooms.items = items;
        for (int32_t i = RunningRooms.count; i < count; ++i) RunningRooms.items[i] = nullptr;
    }
    RunningRooms.count = count;  // a shrink keeps the larger block: it needs no memory
    return true;
}

// An instance that no room holds any more goes back to the collector.
void SwitchRelease(CInstance* instance) {
    instance->Detach();
    ObjectSet_RemoveGlobal(instance);
}

void FreeCarried(bool releaseInstances) {
    for (int32_t i = 0; i < PersistentInstanceCount; ++i) {
        if (releaseInstances && PersistentInstances[i]) SwitchRelease(PersistentInstances[i]);
        MM_Free(PersistentLayerNames[i]);
    }
    MM_Free(PersistentInstances);
    MM_Free(PersistentLayerNames);
    PersistentInstances = nullptr;
    PersistentLayerNames = nullptr;
    PersistentInstanceCount = 0;
    s_CarriedCapacity = 0;
}

void ResetCarried() {
    FreeCarried(false);
    s_CarriedCapacity = kCarriedStart;
    PersistentInstances = static_cast<CInstance**>(MM_AllocZero(sizeof(CInstance*) * kCarriedStart));
    PersistentLayerNames = static_cast<char**>(MM_AllocZero(sizeof(char*) * kCarriedStart));
}

void Carry(CInstance* instance, const char* layerName) {
    if (PersistentInstanceCount == s_CarriedCapacity) {
        // Each array keeps what it grew to; the capacity counts only once both have grown.
        const int32_t capacity = s_CarriedCapacity ? s_CarriedCapacity * 2 : kCarriedStart;
        auto* instances = static_cast<CInstance**>(MM_ReAlloc(PersistentInstances, sizeof(CInstance*) * size_t(capacity)));
        if (!instances) return;  // memory ran out: the instance is not carried
        PersistentInstances = instances;
        auto* names = static_cast<char**>(MM_ReAlloc(PersistentLayerNames, sizeof(char*) * size_t(capacity)));
        if (!names) return;
        PersistentLayerNames = names;
        s_CarriedCapacity = capacity;
    }
    PersistentInstances[PersistentInstanceCount] = instance;
    PersistentLayerNames[PersistentInstanceCount++] = layerName ? pz_strdup(layerName) : nullptr;
}

// Events and code of a room's entry run outside any script; what a script does not catch goes to
// the game's unhandled-exception handler.
template <class F>
void Guarded(F&& work) {
    try {
        work();
    } catch (const PZVSLException& e) {
        Exception_HandleUncaught(e.value);
    }
}

void RunCode(CCode* code, CInstance* self) {
    if (!code) return;
    RValue result = {{0}, 0, KIND_UNDEFINED};
    Code_Run(self, self, code, &result, 0);
    RValue_Free(&result);
}

void SettleLists(CRoom* room, bool useRollbackFrame) {
    UpdateActiveLists();
    Room_ProcessPendingDestroys(room, useRollbackFrame);
}

CInstance* FindActive(CRoom* room, int32_t id) {
    for (CInstance* i = room->active.first; i; i = i->nextInRoom)
        if (i->id == id) return i;
    return nullptr;
}

// A carried persistent instance arrives in the room: it takes over the instance the room's
// definition made again with its id, or joins the room itself.
void Arrive(CRoom* room, CInstance* carried, const char* layerName) {
    // The instance goes onto the layer of the recorded name, made at its depth when the room has none.
    int32_t layerId = -1;
    if (layerName) {
        CLayer* layer = Layer_FindByName(room, layerName);
        if (!layer) layer = Layer_Create(room, Layer_WholeDepth(carried->depth), layerName);
        layerId = layer->id;
    }
    if (CInstance* again = FindActive(room, carried->id)) {
        if (g_GameHeader.newFormat) {
            again->depth = carried->depth;
            Layer_RemoveInstance(room, again);
        }
        again->CopyFrom(carried, true);
        Instance_CreatePhysicsBody(again, room);
        again->instFlags = (again->instFlags & ~kSwitchOnLayer) | kTakenOver;
        again->layerId = layerId;
        Layer_AddInstance(room, again);
        again->instFlags &= ~kInTree;
        // The carried instance is now a copy's original that no room holds.
        SwitchRelease(carried);
        return;
    }
    if (carried->object) carried->object->AddInstance(carried);
    carried->instFlags |= INSTFLAG_BBOX_DIRTY;
    Collision_AddInstance(carried);
    Instance_RecreatePhysicsBody(carried, room);
    room->InsertActiveByDepth(carried);
    Instance_Register(carried);
    carried->instFlags &= ~kSwitchOnLayer;
    carried->layerId = layerId;
    Layer_AddInstance(room, carried);
    carried->instFlags = (carried->instFlags & ~kInTree) | kTakenOver;
    Room_MarkObjectForTree(carried->object);
}

// The creation events of the instances the room's definition made, in definition order.
void RunCreationEvents(CRoom* room) {
    for (int32_t n = 0; n < room->createdCount; ++n) {
        CInstance* i = Instance_Find(room->createdIds[n]);
        if (!i) continue;
        if (i->instFlags & kTakenOver) {
            i->instFlags &= ~kTakenOver;
            continue;
        }
        if (i->instFlags & (INSTFLAG_DESTROYED | INSTFLAG_DEFERRED_DESTROY)) continue;
        Guarded([i] {
            PerformEvent_Object(i, i, i->objectIndex, EVENT_PRECREATE, 0);
            RunCode(i->preCreateCode, i);
            PerformEvent_Object(i, i, i->objectIndex, EVENT_CREATE, 0);
            RunCode(i->creationCode, i);
        });
        i->instFlags |= INSTFLAG_CREATED;
    }
    MM_Free(room->createdIds);
    room->createdIds = nullptr;
    room->createdCount = 0;
}

// The effects' room methods run in no object's event: their errors name the room event and no object.
void SendEffectRoomEvent(const char* method, CRoom* room, int32_t event) {
    const EventContextScope context;
    context.EnterPlace(EVENT_OTHER, event);
    g_EffectsManager.SendRoomEvent(method, room, false);
}

void RunRoomCreationCode(CRoom* room) {
    const EventContextScope context;
    g_CurrentEvent = {ERROR_EVENT_ROOM_CREATION, -1, -1};
    // Its errors name the room whose code it is, whatever event came before.
    context.EnterPlace(ERROR_EVENT_ROOM_CREATION, 0, CurrentRoomIndex);
    // A plain object with an instance's variable slots stands for self and other.
    CScriptObject* scratch = CScriptObject::NewPooled(uint32_t(Variable_InstanceCount()), KIND_UNSET, OBJECT_KIND_STRUCT, true);
    GC_PushRoot(scratch);
    struct PopRoot {
        ~PopRoot() { GC_PopRoots(1); }
    } popRoot;
    Guarded([&] { RunCode(room->creationCode, reinterpret_cast<CInstance*>(scratch)); });
}

}  // namespace

CInstance* Room_FindPersistentInstance(int32_t id) {
    for (int32_t i = 0; i < PersistentInstanceCount; ++i)
        if (PersistentInstances[i] && PersistentInstances[i]->id == id) return PersistentInstances[i];
    return nullptr;
}

void Run_Start() {
    if (!g_GameRunning) {
        g_GameRunning = true;
        Run_StartFirstRoom();
    }
    g_DebuggerHold = false;
    Debug_MainLoopStarting();
    if (!g_GameHeader.debugDisabled) g_Profiler.Setup(g_CommandLine.profileFile, g_CommandLine.profileFrames);
    Run_ResetFrameTiming();
    ReleaseChannel.Printf("**********************************.\n");
    ReleaseChannel.Printf("Entering main loop.\n");
    ReleaseChannel.Printf("**********************************.\n");
}

bool Run_StartFirstRoom() {
    g_EffectsManager.Init();
    ReleaseChannel.Printf("Done g_EffectsManager.Init()\n");
    ObjectLists_Rebuild();
    ReleaseChannel.Printf("Done ObjectLists\n");
    if (!Extension_Initialize()) return false;
    ReleaseChannel.Printf("Done Extension_Initialize\n");
    if (!ResizeRunning(Room_Count())) {
        ConsoleChannel.Printf("No memory for the game's %d rooms\n", Room_Count());
        return false;
    }
    if (PersistentInstanceCount > 0) {
        ReleaseChannel.Printf("Doing Persistent Instances\n");
        FreeCarried(true);
        ReleaseChannel.Printf("Done Persistent Instances\n");
    }
    FreeCarried(false);
    if (g_DebuggerHold) return true;
    if (g_PendingRoom == -100 || g_PendingRoom == -400) {
        ConsoleChannel.Printf("Game ended before loading first room\n");
        g_GameRunning = false;
        return true;
    }
    if (g_PendingRoom == -200 || g_PendingRoom == -1) g_PendingRoom = Room_First();
    ReleaseChannel.Printf("About to startroom\n");
    Room_Enter(g_PendingRoom, true);
    if (g_PendingRoom >= 0) SwitchRoom(g_PendingRoom);
    return true;
}

void SwitchRoom(int32_t index) {
    DebugChannel.Printf("SwitchRoom to %s\n", Room_GetName(index));
    Room_Leave(false);
    Room_Enter(index, false);
}

void Room_Enter(int32_t index, bool gameStart) {
    g_PendingRoom = -1;
    // Input never carries from one room into the next: a key held through the change reads up.
    IO_Clear();
    // The effects never carry their particles into another room.
    Effect_Clear();
    // An index with no room in the table has nothing to enter; the game goes on without a room
    // instead of indexing outside the running-room array.
    if (!Room_Exists(index)) {
        ConsoleChannel.Printf("Room_Enter: there is no room %d\n", index);
        CurrentRoom = nullptr;
        CurrentRoomIndex = -1;
        return;
    }
    if (index >= RunningRooms.count && !ResizeRunning(index + 1)) {
        ConsoleChannel.Printf("Room_Enter: no memory to enter room %d\n", index);
        CurrentRoom = nullptr;
        CurrentRoomIndex = -1;
        return;
    }
    CurrentRoomIndex = index;
    CRoom* room = RunningRooms.items[index];
    CurrentRoom = room;
    const bool fresh = room == nullptr;
    if (!fresh) {
        for (CInstance* i = room->active.first; i; i = i->nextInRoom) {
            if (i->object) i->object->AddInstance(i);
            Instance_RecreatePhysicsBody(i, room);
            Instance_Register(i);
            i->instFlags &= ~kInTree;
            Collision_RefreshInstance(i);
        }
        for (CInstance* i = room->deactivated.first; i; i = i->nextInRoom) {
            Instance_RecreatePhysicsBody(i, room);
            i->instFlags &= ~kInTree;
        }
        Collision_RebuildTree(true);
    } else {
        room = new CRoom();
        RunningRooms.items[index] = room;
        CurrentRoom = room;
        room->Assign(Room_Get(index), false, true);
        Collision_RebuildTree(true);
    }
    if (g_GameHeader.newFormat) g_CameraManager.Room_Enter();
    Layer_RoomStart(room);
    ParticleSystem_RoomStart();
    Room_UpdatePortSize();

    for (int32_t n = 0; n < PersistentInstanceCount; ++n)
        if (PersistentInstances[n]) Arrive(room, PersistentInstances[n], PersistentLayerNames[n]);
    FreeCarried(false);

    if (fresh) RunCreationEvents(room);
    SettleLists(room, false);
    if (gameStart) {
        PerformEvent_All(EVENT_OTHER, OTHER_GAME_START);
        SettleLists(room, false);
    }
    if (fresh && room->creationCode) RunRoomCreationCode(room);
    PerformEvent_All(EVENT_OTHER, OTHER_ROOM_START);
    SendEffectRoomEvent("room_start", room, OTHER_ROOM_START);
    SettleLists(room, false);
}

void Room_Leave(bool gameEnd) {
    CRoom* room = CurrentRoom;
    if (!room) return;
    if (g_GameHeader.newFormat) {
        for (const CViewGM* v : room->views)
            if (CCamera* c = g_CameraManager.GetCamera(v->camera)) c->persistent = room->persistent;
        g_CameraManager.Room_Leave();
    }
    SettleLists(room, true);
    const int32_t pending = g_PendingRoom;
    g_PendingRoom = -1;
    SendEffectRoomEvent("room_end", room, OTHER_ROOM_END);
    PerformEvent_All(EVENT_OTHER, OTHER_ROOM_END);
    SettleLists(room, true);
    if (gameEnd) {
        // A room_goto from a room-end event goes nowhere while the game ends, and must not keep the
        // game-end events (where games save) from running.
        g_PendingRoom = -1;
        PerformEvent_All(EVENT_OTHER, OTHER_GAME_END);
        room->CleanUpPersistentInstances();
        SettleLists(room, true);
    }
    g_PendingRoom = pending;
    ParticleSystem_RoomEnd();
    IO_VirtualKeysClear();

    room->ApplyActivation();
    InstanceArray_Empty(&g_InstanceActivationChanged);
    ResetCarried();
    {
        const PhysicsBodiesGoing going(room->physics, room->active.first);
        for (CInstance* i = room->active.first; i; i = i->nextInRoom) {
            Instance_DeletePhysicsBody(i);
            if ((i->instFlags & INSTFLAG_PERSISTENT) && !(i->instFlags & INSTANCE_SKIP_MASK)) {
                const CLayer* layer = (i->instFlags & INSTFLAG_ON_LAYER) ? Layer_FindById(room, i->layerId) : nullptr;
                Carry(i, layer && !layer->dynamic ? layer->name.Text() : nullptr);
            }
        }
    }
    if (room->persistent)
        for (int32_t n = 0; n < PersistentInstanceCount; ++n) room->DetachInstance(PersistentInstances[n]);
    SettleLists(room, true);
    g_InstanceActivationMarker[0] = g_InstanceActivationMarker[1] = true;

    if (room->persistent) {
        for (CInstance* i = room->active.first; i; i = i->nextInRoom) {
            if (i->instFlags & (INSTANCE_SKIP_MASK | INSTFLAG_PERSISTENT)) continue;
            if (CObject* listed = i->ListedObject()) listed->RemoveInstance(i);
            const int32_t layerId = i->layerId;
            Layer_RemoveInstance(room, i);
            i->layerId = layerId;
            Instance_Unregister(i);
        }
        Layer_RoomEnd(room);
        Collision_ResetTree();
    } else {
        Layer_RoomEnd(room);
        for (int32_t n = 0; n < RunningRooms.count; ++n)
            if (RunningRooms.items[n] == room) RunningRooms.items[n] = nullptr;
        delete room;  // its destructor detaches the carried instances
        CurrentRoom = nullptr;
    }
    InstanceArray_Empty(&g_InstanceActivationChanged);
}

void Run_EndGame() {
    try {
        Audio_StopAll(true);
        Room_Leave(true);
        (void)ResizeRunning(0);
        CurrentRoom = nullptr;
        CurrentRoomIndex = -1;
        const bool finalised = Extension_RunFinalFunctions();
        // The layer effects go whatever the extensions report: a restart makes them anew, and an
        // effects manager left initialised would make none.
        g_EffectsManager.Shutdown();
        if (finalised) {
            Collision_ResetTree();
            GC_Collect(4);
        }
    } catch (const PZVSLException& e) {
        Exception_HandleUncaught(e.value);
    }
}

void Room_FreeRunning() {
    (void)ResizeRunning(0);
    MM_Free(RunningRooms.items);
    RunningRooms.items = nullptr;
    FreeCarried(true);
}

void Game_Prepare() {
    if (g_GameHeader.newFormat) g_GameTimer.Init(g_GameHeader.gameSpeed);
    g_Score = 0;
    g_TransitionKind = 0;
    g_Lives = -1;
    g_CursorSprite = -1;
    g_DrawCounter = 0;
}
