// The rollback manager: while a rollback game runs it replaces the runner's frame body, keeps the
// simulation's random generator apart from drawing, feeds the session the local input, steps and
// counts rollback frames, turns room changes into synchronised ones, creates the player objects,
// and implements the session's callbacks (saving, loading, dumping and diffing frames, events).
// Also the managed-object lock and the session-active flag that variable writes and instance
// changes consult.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "Files/Multiplayer/Lib/Rollback_Session.h"
#include "Platform/Random.h"
#include "Platform/RValue.h"

class CScriptObject;

enum RollbackMode : int32_t { ROLLBACK_MODE_SINGLE = 0, ROLLBACK_MODE_SYNCTEST = 1, ROLLBACK_MODE_MULTI = 2, ROLLBACK_MODE_NONE = 3 };

#pragma pack(push, 1)
struct PlayerPrefs {
    uint32_t length;
    uint8_t present;
    uint8_t data[ROLLBACK_PREFS_MAX];
};
#pragma pack(pop)

struct PlayerRecord {
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    uint8_t guest = 0;
    std::string userId;
};

struct RollbackManager {
    bool createPlayersPending = true;
    bool firstStartSent = false;
    bool created = false;
    bool resetRequested = false;
    bool connected = false;
    bool started = false;
    int32_t players = 0;
    std::map<int32_t, int32_t> playerInstances;
    std::map<int32_t, PlayerRecord> playerRecords;
    int32_t localPlayer = -1;
    int32_t frameDelay = -1;
    int32_t extraLatency = 0;
    int32_t seed = 0;
    int32_t playerObject = -1;
    std::string playerLayer;
    std::set<int32_t> pendingPlayers;
    int32_t mode = ROLLBACK_MODE_NONE;
    bool displayEvents = true;
    bool randomInput = true;
    bool manualStart = false;
    bool lateJoin = false;
    bool usePrefs = false;
    PlayerPrefs localPrefs{};
    std::map<int32_t, PlayerPrefs> prefsByPlayer;
    int64_t currentFrame = 0;
    int64_t lastEventId = 0;
    RandomState simulationRandom{};
};

extern RollbackManager g_Rollback;
extern RollbackSession* g_RollbackSession;
// The struct of the last session or game start event (a collector root while set).
CScriptObject* Rollback_LastEventStruct();

RollbackCallbacks* Rollback_Callbacks();
void Rollback_FrameHook(void* context);
void Rollback_Step();
int Rollback_AdvanceFrame();
void Rollback_ResetState();
void Rollback_NewStruct(RValue* out);
void Rollback_MarkPlayerPending(int32_t player);
// Makes the session when there is none.
RollbackSession* Rollback_Session();
// The end of a game: the session, the hook and the state of this game go.
void Rollback_EndGame();
// The microsecond time before which the hook neither steps nor draws (0: none).
int64_t Rollback_WaitUntil();

// The session-active flag and the managed-object lock.
void Rollback_SetSessionActive(bool active);
bool Rollback_SessionRunning();
struct ManagedObjectLock {
    explicit ManagedObjectLock(const char* reason);
    ~ManagedObjectLock();
    const char* previous;
};
int64_t Rollback_ConfirmedFrame();
int64_t Rollback_CurrentFrame();
bool Rollback_ManagedChangeForbidden();
const char* Rollback_ManagedChangeReason();

// Player records, player objects, player information and preferences.
void Rollback_AddPlayerRecord(int32_t player, bool guest);
void Rollback_CreatePlayerObjects();
void Rollback_GetPlayerInfo(RValue* result, int32_t player);
// False (with an error raised) when the value cannot be stored in a record.
bool Rollback_StructToPrefs(const RValue* value, PlayerPrefs* out);
void Rollback_PrefsToStruct(const PlayerPrefs& prefs, RValue* out);
// Whether every joined player's avatar is ready.
bool Rollback_AllPlayersReady();
