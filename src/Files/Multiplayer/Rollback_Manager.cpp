// The rollback manager: the frame hook, the simulated step and frame advance, the session
// callbacks and the session events.
#include "Files/Multiplayer/Rollback_Manager.h"

#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Math.h"
#include "Files/Multiplayer/Multiplayer_Class.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Multiplayer/Rollback_Input.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Command.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptObject.h"
#include "Platform/Timing.h"

// Drives a session one simulated frame at a time. Rollback_FrameHook polls the session, lets
// Rollback_Step gather local input, and ends in Rollback_AdvanceFrame, which syncs the input, runs
// the step job, commits a room change and tells the session the frame is done. The session calls
// back through s_Callbacks to save or load a state, to run a frame and to report events.
// Simulation runs on its own random state, swapped in around it and out again for drawing. Events
// that end a session only raise a flag, which the next hook call acts on.
RollbackManager g_Rollback;
RollbackSession* g_RollbackSession = nullptr;

namespace {

CScriptObject* s_LastEvent = nullptr;
bool s_LastEventRooted = false;
// Microsecond time before which the hook skips step and drawing; 0 means no wait.
int64_t s_WaitUntil = 0;
bool s_SessionActive = false;
// Counts the ManagedObjectLock objects alive now; managed objects may not be changed while it is
// above zero.
int32_t s_LockDepth = 0;
const char* s_LockReason = "No error";

// Registers the address of s_LastEvent as a collector root on first use, so the struct outlives
// the caller's RValue_Free until the next event replaces it. A value that is no object leaves
// null.
void SetLastEvent(int64_t id, const RValue& event) {
    if (!s_LastEventRooted) {
        GC_AddEngineRoot(&s_LastEvent);
        s_LastEventRooted = true;
    }
    g_Rollback.lastEventId = id;
    s_LastEvent = event.Kind() == KIND_OBJECT ? event.pObj : nullptr;
}

// Other event 77 with {"num_players", "player_id", "first_start"} to every instance.
void DeliverGameStart(bool first) {
    RValue event{};
    Rollback_NewStruct(&event);
    RollbackRootDepth roots;
    // Rooted before members are added, because until then only this local refers to the struct and
    // a collection would not see it.
    GC_PushRoot(event.pObj);
    event.pObj->AddMemberReal("num_players", g_Rollback.players, 7);
    event.pObj->AddMemberReal("player_id", g_Rollback.localPlayer, 7);
    event.pObj->AddMemberBool("first_start", first, 7);
    // Must come before PerformEvent_All, so that handlers find this struct as the last event. Game
    // start uses id 0, while session events use their code.
    SetLastEvent(0, event);
    RValue_Free(&event);
    PerformEvent_All(EVENT_OTHER, 77);
}

// Masks three flags and expects just the managed one to remain: managed plus destroyed leaves two
// bits and gives false.
bool RollbackIsLiveManaged(const CInstance* i) {
    return (i->instFlags & (INSTFLAG_MANAGED | INSTFLAG_DEFERRED_DESTROY | INSTFLAG_DESTROYED)) == INSTFLAG_MANAGED;
}

// Swaps the live generator with the simulation's: `keep` receives the live state.
void EnterSimulation(RandomState* keep) {
    // The live state has to be saved first, since the restore overwrites the generator.
    Random_SaveState(keep);
    Random_RestoreState(&g_Rollback.simulationRandom);
    Random_SeedLocked = true;
}

// Mirror of EnterSimulation: the advanced simulation state is stored before the live one returns,
// so the next entry continues the sequence where this one stopped.
void LeaveSimulation(const RandomState* keep) {
    Random_SeedLocked = false;
    Random_SaveState(&g_Rollback.simulationRandom);
    Random_RestoreState(keep);
}

class ManagerCallbacks final : public RollbackCallbacks {
public:
    bool SaveState(uint8_t** bytes, int32_t* length, int32_t** idList, int32_t* idListBytes) override {
        if (!Rollback_WriteFrameState(g_Rollback.currentFrame, bytes, length, idList, idListBytes)) return false;
        if (g_RollbackSession) {
            int32_t inputBytes = 0;
            // Called just for the block's length, which the size calculation below subtracts.
            RollbackInput_PreviousBlock(&inputBytes);
            // The first entry of the id list is the instance count; a list shorter than one entry
            // counts as 0.
            g_RollbackSession->stats.instanceCount = *idListBytes >= 4 && *idList ? (*idList)[0] : 0;
            // What remains after the 12-byte header (8 for the frame, 4 for the room), the input
            // block and the random state. With 60 input bytes that is length - 72 -
            // sizeof(RandomState).
            g_RollbackSession->stats.instanceBytes = *length - 12 - inputBytes - int32_t(sizeof(RandomState));
        }
        return true;
    }
    bool CompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    bool DecompressState(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    bool LoadState(const uint8_t* bytes, int32_t length, const int32_t* idList, int32_t idListBytes) override {
        // The header is a 64-bit frame followed by a 32-bit room, 12 bytes in all; anything
        // shorter is refused before the manager is touched.
        if (!bytes || length < 12) return false;
        uint64_t frame = 0;
        int32_t room = 0;
        std::memcpy(&frame, bytes, 8);
        std::memcpy(&room, bytes + 8, 4);
        g_Rollback.currentFrame = int64_t(frame);
        Run_SetRollbackFrame(int64_t(frame));
        // A state without an id list makes the local player pending, so its object gets created
        // later, and moves to the state's room if that exists. The switch precedes the read, so
        // the state is applied in the right room.
        if (!idList) {
            Rollback_MarkPlayerPending(g_Rollback.localPlayer);
            if (room != CurrentRoomIndex && Room_Get(room)) SwitchRoom(room);
        }
        return Rollback_ReadFrameState(bytes, length, idList, idListBytes) != 0;
    }
    int32_t LogState(const char*, const uint8_t* bytes, int32_t length) override {
        Rollback_PrintStateLog(bytes, length);
        return 0;
    }
    int32_t DiffStates(const uint8_t* a, int32_t aLength, const uint8_t* b, int32_t bLength) override {
        std::unordered_set<const void*> visited;
        Rollback_DiffStates(&visited, a, aLength, b, bLength);
        return 1;
    }
    // A zero or negative length still yields a one-byte block.
    void* AllocBuffer(int32_t length) override { return MM_Alloc(size_t(length > 0 ? length : 1)); }
    void FreeBuffer(void* buffer) override { Rollback_FreeBuffer(buffer); }
    bool AdvanceFrame() override { return Rollback_AdvanceFrame() != 0; }
    bool OnEvent(const RollbackEvent* event) override;
    bool AllPlayersReady() override { return Rollback_AllPlayersReady(); }
};

ManagerCallbacks s_Callbacks;

// Only raises the flag. The session may be the caller at this point, so deleting it is left to the
// start of the next Rollback_FrameHook.
void Reset(bool started) {
    g_Rollback.resetRequested = true;
    g_Rollback.started = started;
}

// Each case updates the manager and fills the struct; the shared tail then publishes it and
// performs other event 78 on all instances. Codes 1003 and 1005 return early and raise no such
// event.
bool ManagerCallbacks::OnEvent(const RollbackEvent* e) {
    RValue event{};
    Rollback_NewStruct(&event);
    CScriptObject* s = event.pObj;
    RollbackRootDepth roots;
    GC_PushRoot(s);
    RollbackManager& m = g_Rollback;
    const int32_t player = e->player;
    switch (e->code) {
        case 1000:
            ConsoleChannel.Printf("Connected to player %d.\n", player);
            // -1 marks a player without an instance yet; emplace leaves an existing entry
            // untouched.
            m.playerInstances.emplace(player, -1);
            s->AddMemberReal("player_id", player, 7);
            break;
        case 1001: {
            const int32_t total = e->total;
            // Printed for the first step only, so 100 / total is its share: 1 of 5 shows 20%. A
            // total of 0 shows 0 instead of dividing by it.
            if (e->value == 1)
                ConsoleChannel.Printf("Synchronizing with player %d, progress: %d%%\n", player, total ? 100 / total : 0);
            s->AddMemberReal("player_id", player, 7);
            s->AddMemberReal("count", e->value, 7);
            s->AddMemberReal("total", total, 7);
            break;
        }
        case 1002:
            ConsoleChannel.Printf("Synchronized with player %d.\n", player);
            s->AddMemberReal("player_id", player, 7);
            break;
        case 1003: {
            ConsoleChannel.Printf("Game is running! You are player %u.\n", uint32_t(m.localPlayer));
            m.playerInstances.emplace(m.localPlayer, -1);
            // A sync test has no remote peers to connect, so the entries for all players are made
            // here.
            if (m.mode == ROLLBACK_MODE_SYNCTEST)
                for (int32_t i = 0; i < m.players; ++i) m.playerInstances.emplace(i, -1);
            m.started = true;
            RollbackInput_Resize(m.players);
            m.currentFrame = 0;
            Run_SetRollbackFrame(0);
            Random_SetSeed(uint32_t(m.seed));
            // The step job already ran while waiting for the start, for a time that differs
            // between machines. Resetting the image index gives managed instances a common
            // starting point.
            if (CurrentRoom)
                for (CInstance* i = CurrentRoom->active.first; i; i = i->nextInRoom)
                    if (RollbackIsLiveManaged(i)) i->imageIndex = 0;
            // No event 78 here: with started set, Rollback_Step delivers other event 77 instead.
            RValue_Free(&event);
            return true;
        }
        case 1004: {
            ConsoleChannel.Printf("Disconnected from player %u.\n", uint32_t(player));
            auto found = m.playerInstances.find(player);
            if (found != m.playerInstances.end()) {
                // The id is copied and the entry erased before the destroy, so code run by the
                // destroy no longer finds the player in the map.
                const int32_t id = found->second;
                m.playerInstances.erase(found);
                if (id != -1) Instance_DestroyTarget(nullptr, nullptr, id, true, false);
            }
            s->AddMemberReal("player_id", player, 7);
            break;
        }
        case 1005: {
            // 64-bit: a wait of more than 2,147 frames would overflow 32 bits.
            int32_t fps = Run_GetFrameRate();
            if (fps <= 0) fps = 1;
            // Multiplies before dividing to keep precision: 3 frames at 60 fps give 3000000 / 60 =
            // 50000 microseconds from now.
            s_WaitUntil = Timing_GetMicroseconds() + int64_t(e->value) * 1000000 / fps;
            RValue_Free(&event);
            return true;
        }
        case 1006:
            ConsoleChannel.Printf("Connection to player %u interrupted, timeout: %d\n", uint32_t(player), e->value);
            s->AddMemberReal("player_id", player, 7);
            s->AddMemberReal("timeout", e->value, 7);
            break;
        case 1007:
            ConsoleChannel.Printf("Connection to player %u resumed.\n", uint32_t(player));
            s->AddMemberReal("player_id", player, 7);
            break;
        case 1008:
            ConsoleChannel.Printf("Game is full!\n");
            Reset(false);
            break;
        case 1009:
            ConsoleChannel.Printf("Server says you are player %d of total %d players.\n", player, e->value);
            Random_SetSeed(uint32_t(m.seed));
            m.localPlayer = player;
            m.players = e->value;
            m.connected = true;
            // The options were kept in the manager until now; they are handed to the session once
            // the player number and count are known.
            if (g_RollbackSession) {
                g_RollbackSession->SetFrameDelay(m.frameDelay);
                g_RollbackSession->SetExtraLatency(m.extraLatency);
                if (m.usePrefs && m.localPrefs.present)
                    g_RollbackSession->SetLocalPlayerPrefs(m.localPrefs.data, int32_t(m.localPrefs.length));
            }
            s->AddMemberReal("player_id", player, 7);
            s->AddMemberReal("num_players", e->value, 7);
            break;
        case 1010:
            ConsoleChannel.Printf("Client version unsupported\n");
            Reset(false);
            break;
        case 1011:
        case 1012: {
            // One byte longer than the copied text, so the terminator fits even when the text
            // fills the whole field.
            char text[ROLLBACK_CHAT_MAX + 1];
            std::memcpy(text, e->text, ROLLBACK_CHAT_MAX);
            text[ROLLBACK_CHAT_MAX] = 0;
            if (e->code == 1011) {
                ConsoleChannel.Printf("Unsupported protocol version. Error: %s\n", text);
            } else {
                ConsoleChannel.Printf("The game has ended. Error: %s\n", text);
                Rollback_SetSessionActive(false);
                Collision_IncludeManaged();
            }
            Reset(false);
            break;
        }
        case 1013: {
            char text[ROLLBACK_CHAT_MAX + 1];
            std::memcpy(text, e->text, ROLLBACK_CHAT_MAX);
            text[ROLLBACK_CHAT_MAX] = 0;
            if (e->value == -1) ConsoleChannel.Printf("Received chat message from player %d to everyone: \"%s\".\n", player, text);
            else ConsoleChannel.Printf("Received chat message from player %d to %d: \"%s\".\n", player, e->value, text);
            s->AddMemberString("message", text, 7);
            s->AddMemberReal("from", player, 7);
            s->AddMemberReal("to", e->value, 7);
            break;
        }
        case 1014: {
            ConsoleChannel.Printf("Preferences set for player %d.\n", player);
            PlayerPrefs prefs{};
            // Clamped to 0..ROLLBACK_PREFS_MAX because it bounds the copy below; -5 becomes 0 and
            // copies nothing.
            prefs.length = uint32_t(e->value < 0 ? 0 : (e->value > ROLLBACK_PREFS_MAX ? ROLLBACK_PREFS_MAX : e->value));
            prefs.present = 1;
            std::memcpy(prefs.data, e->data, prefs.length);
            m.prefsByPlayer[player] = prefs;
            RValue converted{};
            Rollback_PrefsToStruct(prefs, &converted);
            s->AddMemberValue("preferences", &converted, 7);
            RValue_Free(&converted);
            s->AddMemberReal("player_id", player, 7);
            break;
        }
        case 1015:
            ConsoleChannel.Printf("Latency too high, not allowed to join game.\n");
            Reset(false);
            break;
        case 1016:
            // The object is not created here but at the end of a later Rollback_AdvanceFrame,
            // between frames.
            Rollback_MarkPlayerPending(player);
            break;
        default:
            break;
    }
    SetLastEvent(e->code, event);
    RValue_Free(&event);
    PerformEvent_All(EVENT_OTHER, 78);
    return true;
}

}  // namespace

CScriptObject* Rollback_LastEventStruct() { return s_LastEvent; }
RollbackCallbacks* Rollback_Callbacks() { return &s_Callbacks; }
int64_t Rollback_WaitUntil() { return s_WaitUntil; }

// Creates the session on first use. The pointer dies with Rollback_EndGame or a reset in the hook,
// so fetch it again rather than keep it.
RollbackSession* Rollback_Session() {
    if (!g_RollbackSession) g_RollbackSession = new RollbackSession;
    return g_RollbackSession;
}

void Rollback_NewStruct(RValue* out) { RValue_NewStruct(out); }

void Rollback_MarkPlayerPending(int32_t player) { g_Rollback.pendingPlayers.insert(player); }

// Clears what belongs to one session. Options such as frame delay and extra latency stay, and the
// session object, frame hook and input are left to the caller.
void Rollback_ResetState() {
    RollbackManager& m = g_Rollback;
    m.createPlayersPending = true;
    m.firstStartSent = m.created = m.resetRequested = m.connected = m.started = false;
    m.players = 0;
    m.playerInstances.clear();
    m.playerRecords.clear();
    m.localPlayer = -1;
    m.seed = 0;
    m.pendingPlayers.clear();
    m.mode = ROLLBACK_MODE_NONE;
    m.usePrefs = false;
    m.localPrefs = PlayerPrefs{};
    m.prefsByPlayer.clear();
    m.currentFrame = 0;
    m.lastEventId = 0;
    s_LastEvent = nullptr;
}

void Rollback_EndGame() {
    delete g_RollbackSession;
    g_RollbackSession = nullptr;
    Rollback_ResetState();
    Run_SetFrameHook(nullptr);
    Run_SetDeferredDestroy(false);
    RollbackInput_Clear();
    Rollback_SetSessionActive(false);
    Random_SeedLocked = false;
    s_WaitUntil = 0;
    s_LockDepth = 0;
    s_LockReason = "No error";
    // The options survive sessions, not games.
    g_Rollback = RollbackManager{};
}

void Rollback_FrameHook(void*) {
    // Handled before anything else uses the session. The hook also removes itself, so it does not
    // run again until it is installed anew.
    if (g_Rollback.resetRequested) {
        ConsoleChannel.Printf("Resetting the game state\n");
        delete g_RollbackSession;
        g_RollbackSession = nullptr;
        Rollback_ResetState();
        Run_SetFrameHook(nullptr);
        Run_SetDeferredDestroy(false);
        RollbackInput_Reset();
        Random_SeedLocked = false;
        s_WaitUntil = 0;
        return;
    }
    if (!g_RollbackSession) return;
    RandomState live;
    EnterSimulation(&live);
    Run_BeginFrameJob();
    g_RollbackSession->Poll();
    // Polling goes on during a wait, but step and drawing are skipped; the frame job is still
    // collected and the live generator put back.
    if (s_WaitUntil) {
        if (Timing_GetMicroseconds() < s_WaitUntil) {
            Run_CollectJob();
            LeaveSimulation(&live);
            return;
        }
        s_WaitUntil = 0;
    }
    // Without the catch, an exception from the step would leave the simulation's generator in
    // place and the seed locked.
    try {
        Rollback_Step();
    } catch (...) {
        LeaveSimulation(&live);
        throw;
    }
    // Drawing uses the live generator, so random calls made there do not shift the simulation's
    // sequence, which has to match between machines.
    LeaveSimulation(&live);
    {
        ManagedObjectLock lock("Managed object can't be changed during the draw event");
        Run_DrawJob();
    }
    EnterSimulation(&live);
    Run_CollectJob();
    LeaveSimulation(&live);
}

void Rollback_Step() {
    RollbackManager& m = g_Rollback;
    Run_InputJob();
    if (!m.started) {
        // Until the session reports the start, steps run without advancing a frame, and managed
        // objects are locked.
        ManagedObjectLock lock("Managed object can't be changed before the game has started");
        Run_StepJob();
        return;
    }
    if (!m.firstStartSent) {
        m.firstStartSent = true;
        DeliverGameStart(true);
        // A room change requested by the start event ends this step early; createPlayersPending
        // stays set for the next one.
        if (g_PendingRoom != ROOM_PENDING_NONE) return;
    }
    if (m.createPlayersPending) {
        m.createPlayersPending = false;
        Rollback_CheckManagedReferences();
        Rollback_CreatePlayerObjects();
    }
    if (m.localPlayer >= 0 && g_RollbackSession) {
        int32_t length = 0;
        const uint8_t* bytes = RollbackInput_Gather(&length);
        // If the session does not accept the input, the frame is not simulated and the frame
        // number stays as it is.
        if (g_RollbackSession->AddLocalInput(m.localPlayer, bytes, length) != ROLLBACK_OK) return;
    }
    Rollback_AdvanceFrame();
}

// Runs for new frames from Rollback_Step and for frames the session requests through its callback.
// Returns 1 only when the session was told the frame is complete.
int Rollback_AdvanceFrame() {
    RollbackManager& m = g_Rollback;
    if (!g_RollbackSession) return 0;
    int32_t length = 0, flags = 0;
    uint8_t* block = RollbackInput_CurrentBlock(&length);
    if (g_RollbackSession->SyncInput(block, length, &flags) != ROLLBACK_OK) return 0;
    RollbackInput_Shift();
    Run_StepJob();
    // Game code in the step may have asked for a reset or ended the game, which deletes the
    // session, so both are checked again.
    if (m.resetRequested || !g_RollbackSession) return 0;
    if (g_PendingRoom != ROOM_PENDING_NONE) {
        // A room change needs the session's agreement. On failure the request is dropped and the
        // return comes before the increment, so the same frame number is used again.
        if (g_RollbackSession->SyncOnFrame() != ROLLBACK_OK) {
            ConsoleChannel.Printf("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                                  long(m.currentFrame), g_PendingRoom);
            g_PendingRoom = ROOM_PENDING_NONE;
            return 0;
        }
        ConsoleChannel.Printf("Success sync_on_frame: %ld, change room to %d.\n", long(m.currentFrame), g_PendingRoom);
    }
    // Raised and published before the room change, so new player objects and the start event
    // already see the next frame number.
    ++m.currentFrame;
    Run_SetRollbackFrame(m.currentFrame);
    Run_SetConfirmedFrame(g_RollbackSession->GetConfirmedFrame());
    if (g_PendingRoom != ROOM_PENDING_NONE) {
        if (Run_HandlePendingRoom()) return 0;
        Rollback_CheckManagedReferences();
        Rollback_CreatePlayerObjects();
        DeliverGameStart(false);
    } else if (!m.pendingPlayers.empty()) {
        Rollback_CreatePlayerObjects();
    }
    // The start event above runs game code too, so the session may be gone by now.
    if (!g_RollbackSession) return 0;
    g_RollbackSession->AdvanceFrame();
    return 1;
}

// ---- Session-active flag and managed-object lock ----

void Rollback_SetSessionActive(bool active) { s_SessionActive = active; }
bool Rollback_SessionRunning() { return s_SessionActive; }

// Locks nest: each keeps the reason it replaced and its destructor puts that back, so they must
// end in reverse order, as scoped locals do.
ManagedObjectLock::ManagedObjectLock(const char* reason) : previous(s_LockReason) {
    ++s_LockDepth;
    s_LockReason = reason;
}

ManagedObjectLock::~ManagedObjectLock() {
    --s_LockDepth;
    s_LockReason = previous;
}

int32_t Rollback_ReadOnlyCount() { return s_LockDepth; }
const char* Rollback_ReadOnlyReason() { return s_LockReason; }
int32_t Rollback_ProtectionDepth() { return s_LockDepth; }
const char* Rollback_LastProtectionMessage() { return s_LockReason; }
bool Rollback_IsManagedObjectInstance(CInstance* instance) {
    return instance && (instance->instFlags & INSTFLAG_MANAGED) != 0;
}
bool Rollback_IsManagedInstance(CInstance* instance) {
    return instance && (instance->instFlags & INSTFLAG_MANAGED) != 0;
}
bool Rollback_ManagedChangeForbidden() { return s_LockDepth > 0; }
const char* Rollback_ManagedChangeReason() { return s_LockReason; }

// Without a session every frame counts as confirmed.
int64_t Rollback_ConfirmedFrame() { return g_RollbackSession ? Run_GetConfirmedFrame() : INT64_MAX; }
// One below the confirmed frame reported without a session, so the current frame still compares as
// already confirmed.
int64_t Rollback_CurrentFrame() { return g_RollbackSession ? Run_GetRollbackFrame() : INT64_MAX - 1; }
