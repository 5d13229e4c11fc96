// The rollback built-ins: configuration before a game is made, game creation in the single-player
// and sync-test modes (real multiplayer and joining are refused), start and leave, per-frame input,
// player information and preferences; and the read-only rollback variables.
#include "Files/Function/Function_Rollback.h"

#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Math.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Multiplayer/Rollback_Input.h"
#include "Files/Multiplayer/Rollback_Manager.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"

namespace {

// No service stands behind this run-time's rollback games.
const char* const kApiHost = "";

// An argument the caller passed: the interpreter fills the registered count with undefined.
bool RollbackGiven(int32_t argc, const RValue* args, int32_t index) {
    // The count is tested first, so args is not read beyond argc. An undefined passed on purpose
    // counts as not given, which lets a script skip an optional argument.
    return argc > index && args[index].Kind() != KIND_UNDEFINED && args[index].Kind() != KIND_UNSET;
}

// Tests and reports in one step: once created is set the caller gets true and must do nothing
// more. The explicit answer matters because Error_Report can return when errors are caught
// silently. Freeze sets the flag, and F_LeaveGame leaves it set, so leaving does not by itself
// reopen the configuration.
bool Frozen(const char* name) {
    if (!g_Rollback.created) return false;
    Error_Report("%s must be called before rollback_create_game and rollback_join_game.", name);
    return true;
}

void F_UseManualStart(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    if (!Frozen("rollback_use_manual_start")) g_Rollback.manualStart = true;
}

void F_UseLateJoin(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    if (!Frozen("rollback_use_late_join")) g_Rollback.lateJoin = true;
}

void F_Chat(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Only a multiplayer game that is still connecting is refused; in the other modes the call
    // gets past this point and just reads its arguments.
    if (g_Rollback.mode == ROLLBACK_MODE_MULTI && !g_Rollback.connected) {
        Error_Report(
            "Could not call rollback_chat before fully connected to the game. Try waiting for the rollback_game_info "
            "event.");
        return;
    }
    // Read as the game passed them; no session here carries chat.
    if (argc > 0) (void)PZGS(args, 0);
    if (RollbackGiven(argc, args, 1)) (void)PZGI32(args, 1);
}

// Preferences are switched on even when no struct is given or the struct cannot be converted;
// localPrefs then keeps what it held.
void F_UsePlayerPrefs(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (Frozen("rollback_use_player_prefs")) return;
    g_Rollback.usePrefs = true;
    if (RollbackGiven(argc, args, 0)) {
        // Converted into a local first, so a failed conversion cannot leave localPrefs half
        // written.
        PlayerPrefs prefs{};
        if (Rollback_StructToPrefs(&args[0], &prefs)) g_Rollback.localPrefs = prefs;
    }
}

// Takes one of two paths: preferences set early are parked in localPrefs, later ones go straight
// to the session. Once the game has started both are closed.
void F_SetPlayerPrefs(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!g_Rollback.usePrefs) Error_Report("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    if (g_Rollback.started) {
        Error_Report("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    if (argc < 1) return;
    PlayerPrefs prefs{};
    if (!Rollback_StructToPrefs(&args[0], &prefs)) return;
    // With no session yet, F_CreateGame hands the parked preferences over when it adds the
    // players.
    if (!g_RollbackSession || (g_Rollback.mode == ROLLBACK_MODE_MULTI && !g_Rollback.connected)) {
        g_Rollback.localPrefs = prefs;
        return;
    }
    if (g_RollbackSession->SetLocalPlayerPrefs(prefs.data, int32_t(prefs.length)) != ROLLBACK_OK)
        Error_Report("rollback_set_player_prefs failed to set the preferences.");
}

void F_GetPlayerPrefs(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Set before anything else, so a player without known preferences reads as undefined.
    RValue_SetUndefined(result);
    if (!g_Rollback.usePrefs) Error_Report("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    const int32_t player = RollbackGiven(argc, args, 0) ? PZGI32(args, 0) : g_Rollback.localPlayer;
    // While a multiplayer game is still connecting, the local player's own preferences are
    // answered from the parked copy; every other case goes to the table by player.
    if (g_Rollback.mode == ROLLBACK_MODE_MULTI && !g_Rollback.connected && player == g_Rollback.localPlayer &&
        g_Rollback.localPrefs.present) {
        Rollback_PrefsToStruct(g_Rollback.localPrefs, result);
        return;
    }
    // A find rather than an index, so asking about an unknown player adds no empty entry to the
    // table.
    auto found = g_Rollback.prefsByPlayer.find(player);
    if (found != g_Rollback.prefsByPlayer.end() && found->second.present) Rollback_PrefsToStruct(found->second, result);
}

// Unlike the calls that use Frozen, this one may be repeated after the game is created as long as
// it names the same object; only a different object is refused. Without an argument the object is
// -1.
void F_DefinePlayer(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const int32_t object = argc > 0 ? PZGI32(args, 0) : -1;
    if (g_Rollback.created && object != g_Rollback.playerObject) {
        Error_Report("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    // The layer changes only when a string is given; otherwise the one from an earlier call stays.
    if (argc > 1 && args[1].Kind() == KIND_STRING) g_Rollback.playerLayer = PZGS(args, 1);
    g_Rollback.playerObject = object;
}

void F_DefineInput(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (Frozen("rollback_define_input")) return;
    // Anything but a struct is ignored without an error, and the earlier definition stays.
    if (argc > 0 && args[0].Kind() == KIND_OBJECT) RollbackInput_Define(&args[0]);
}

void F_DefineMockInput(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (Frozen("rollback_define_mock_input")) return;
    // The struct is checked before the first argument is converted, so a call without one changes
    // nothing.
    if (argc < 2 || args[1].Kind() != KIND_OBJECT) return;
    RollbackInput_DefineMock(PZGI32(args, 0), &args[1]);
}

// Not frozen by game creation: the value is stored and, when a session exists, passed on to it at
// once. F_DefineExtraLatency works the same way.
void F_DefineFrameDelay(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_Rollback.frameDelay = argc > 0 ? PZGI32(args, 0) : 0;
    if (g_RollbackSession) g_RollbackSession->SetFrameDelay(g_Rollback.frameDelay);
}

void F_DefineExtraLatency(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_Rollback.extraLatency = argc > 0 ? PZGI32(args, 0) : 0;
    if (g_RollbackSession) g_RollbackSession->SetExtraLatency(g_Rollback.extraLatency);
}

// The common step of creating and joining. From here on Frozen refuses configuration and the
// random seed is locked. F_LeaveGame directly reverses the session flag and the collision
// exclusion, and leaves the other two set.
void Freeze() {
    Rollback_SetSessionActive(true);
    Collision_ExcludeManaged();
    g_Rollback.created = true;
    Random_SeedLocked = true;
}

void SetPrefsFailed() { Error_Report("rollback_create_game failed to set the default player preferences."); }

// Works in a fixed order: check the count, freeze the configuration, choose the mode, fill in the
// input defaults, then start the session and add its players. The frame hook is set only once a
// session has been started.
void F_CreateGame(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RollbackManager& m = g_Rollback;
    const int32_t players = argc > 0 ? PZGI32(args, 0) : 0;
    if (players < 1 || players > 4) {
        // With errors caught silently nothing more happens: no session for a count out of range.
        Error_Report("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
        return;
    }
    // Comes after the range check, so a refused count leaves the configuration open. The
    // multiplayer refusal further down comes when it is already frozen.
    Freeze();
    // self is tested to be an instance before its flags are read. This only warns; the game is
    // still created.
    if (self && Gate_IsInstance(self) && !(self->instFlags & INSTFLAG_MANAGED))
        ConsoleChannel.Printf("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    m.players = players;
    // The sync test is the default. rollback_create_game(2) runs a sync test with two players, (1,
    // false) runs single-player, and (2, false) asks for multiplayer and is refused below.
    const bool syncTest = !RollbackGiven(argc, args, 1) || PZGB(args, 1);
    m.mode = syncTest ? ROLLBACK_MODE_SYNCTEST : (players == 1 ? ROLLBACK_MODE_SINGLE : ROLLBACK_MODE_MULTI);
    if (RollbackGiven(argc, args, 2)) (void)PZGS(args, 2);
    // Must come before the session starts, since StartSyncTest is handed RollbackInput_Size().
    RollbackInput_SetDefaults();
    if (m.mode == ROLLBACK_MODE_MULTI) {
        Error_Report("Multiplayer rollback is only supported in the wavehub target.");
        return;
    }
    RollbackSession* session = Rollback_Session();
    if (m.mode == ROLLBACK_MODE_SINGLE) {
        ConsoleChannel.Printf("Starting in single player mode.\n");
        session->StartLocal(Rollback_Callbacks(), m.manualStart, m.usePrefs);
        Run_SetFrameHook(&Rollback_FrameHook);
        m.localPlayer = 0;
        // Records and preferences count players from 0, while the second value of RollbackPlayer
        // counts from 1; this is player 0 in the one and 1 in the other.
        Rollback_AddPlayerRecord(0, false);
        const RollbackPlayer player{0, 1};
        int32_t handle = 0;
        session->AddPlayer(&player, &handle);
        // Any non-zero answer is a failure. It is reported, but the session and its player stay in
        // place.
        if (m.localPrefs.present && session->SetLocalPlayerPrefs(m.localPrefs.data, int32_t(m.localPrefs.length)))
            SetPrefsFailed();
        return;
    }
    ConsoleChannel.Printf("Starting in local synctest mode, all events will fire twice.\n");
    session->StartSyncTest(Rollback_Callbacks(), players, RollbackInput_Size(), m.manualStart, m.usePrefs);
    session->SetRandomInput(m.randomInput);
    Run_SetFrameHook(&Rollback_FrameHook);
    Run_SetDeferredDestroy(true);
    m.localPlayer = 0;
    // With three players the records are 0, 1 and 2 and the players added are {0, 1}, {1, 2} and
    // {1, 3}. Each of them gets a copy of the same local preferences, so all start from equal
    // data.
    for (int32_t i = 0; i < players; ++i) {
        Rollback_AddPlayerRecord(i, i != 0);
        const RollbackPlayer player{i == 0 ? 0 : 1, i + 1};
        int32_t handle = 0;
        session->AddPlayer(&player, &handle);
        if (m.localPrefs.present && session->SetPlayerPrefs(m.localPrefs.data, int32_t(m.localPrefs.length), i))
            SetPrefsFailed();
    }
}

// Answers false and makes no session, yet it freezes the configuration as a real join would, so
// later configuration calls are refused.
void F_JoinGame(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    Freeze();
    ConsoleChannel.Printf("Warning: You can only join multiplayer games in the wavehub target.\n");
    RValue_SetBool(result, false);
}

void F_StartGame(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    // Without a session, or when the game already runs, the call does nothing. It does not set
    // started itself; it only asks the session to start.
    if (g_RollbackSession && !g_Rollback.started) g_RollbackSession->StartGame();
}

// The session is not taken down here: resetRequested leaves that for later. Clearing started takes
// effect at once, so rollback_get_input and rollback_get_info refuse from now on and
// rollback_game_running reads false.
void F_LeaveGame(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    Rollback_SetSessionActive(false);
    Collision_IncludeManaged();
    g_Rollback.resetRequested = true;
    g_Rollback.started = false;
}

// The player id from the argument, or the calling instance's "player_id".
int32_t PlayerArgument(CInstance* self, int32_t argc, RValue* args, const char* name) {
    if (RollbackGiven(argc, args, 0)) return PZGI32(args, 0);
    RValue value{};
    // A member that is no number raises an error while it is converted.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&value};
    const int32_t id = Variable_GetID("player_id");
    // A member that exists but holds undefined is treated like a missing one, so the caller gets
    // the message below rather than a failed conversion.
    if (self && id >= 0 && Variable_Read(self, id, ARRAY_NO_INDEX, &value, false, false) &&
        value.Kind() != KIND_UNSET && value.Kind() != KIND_UNDEFINED)
        return RValue_ToInt32(&value);
    Error_Report("Could not find player_id on this instance, you need to pass it in to %s().", name);
    // Reached only when errors are caught silently; the caller then goes on with player 0.
    return 0;
}

void F_GetInput(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    if (!g_Rollback.started) {
        Error_Report("Do not read player input before the game has started. Call to rollback_get_input().");
        return;
    }
    const int32_t player = PlayerArgument(self, argc, args, "rollback_get_input");
    // The last argument is true only in a sync test, so the input reader can tell that mode from
    // the others.
    RollbackInput_Get(result, player, g_Rollback.mode == ROLLBACK_MODE_SYNCTEST);
}

void F_GetInfo(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    if (!g_Rollback.started) {
        Error_Report("Do not read player info before the game has started. Call to rollback_get_info().");
        return;
    }
    const int32_t player = PlayerArgument(self, argc, args, "rollback_get_info");
    Rollback_GetPlayerInfo(result, player);
}

// A call without an argument turns random input off, the opposite of F_DisplayEvents, where it
// means on. The stored flag is what F_CreateGame gives to a sync test; a session that already
// exists hears of it here.
void F_UseRandomInput(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_Rollback.randomInput = argc > 0 && PZGB(args, 0);
    if (g_RollbackSession) g_RollbackSession->SetRandomInput(g_Rollback.randomInput);
}

void F_DisplayEvents(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_Rollback.displayEvents = RollbackGiven(argc, args, 0) ? PZGB(args, 0) : true;
}

void F_SyncOnFrame(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // Without a session the answer is false, the same as for a sync that failed.
    RValue_SetBool(result, g_RollbackSession && g_RollbackSession->SyncOnFrame() == ROLLBACK_OK);
}

// ---- Variables ----

bool GetCurrentFrame(CInstance*, int32_t, RValue* out) {
    RValue_SetInt64(out, g_Rollback.currentFrame);
    return true;
}

bool GetConfirmedFrame(CInstance*, int32_t, RValue* out) {
    // -1 tells a script that there is no session, as frame 0 could be a real one.
    RValue_SetInt64(out, g_RollbackSession ? g_RollbackSession->GetConfirmedFrame() : -1);
    return true;
}

bool GetEventId(CInstance*, int32_t, RValue* out) {
    RValue_SetInt64(out, g_Rollback.lastEventId);
    return true;
}

bool GetEventParam(CInstance*, int32_t, RValue* out) {
    if (CScriptObject* event = Rollback_LastEventStruct()) RValue_SetObject(out, event);
    else RValue_SetUndefined(out);
    return true;
}

bool GetGameRunning(CInstance*, int32_t, RValue* out) {
    RValue_SetBool(out, g_Rollback.started);
    return true;
}

// The text after the first "=" of the first parameter that starts with the key and holds one.
std::string LaunchParameter(const char* key) {
    const size_t n = std::strlen(key);
    // Starts at 1 because parameter 0 is by convention the program itself.
    for (int32_t i = 1; i < Parameter_GetCount(); ++i) {
        char* text = Parameter_GetString(nullptr, i);
        if (!text) continue;
        std::string found;
        // For the key "api_env", the parameter "api_env=a=b" gives "a=b", as only the first "="
        // splits. "-api_env=a" does not match, since the key must stand at the very start.
        const char* eq = std::strncmp(text, key, n) == 0 ? std::strchr(text, '=') : nullptr;
        // Copied before the text is freed, because eq points into it. After the free, eq serves
        // only as a sign that a match was found.
        if (eq) found = eq + 1;
        MM_Free(text);
        if (eq) return found;
    }
    return "";
}

// Worked out anew at each read. A non-empty api_env launch parameter takes the place of the
// built-in host, and the scheme is put before either one, so the parameter should hold the host
// alone.
bool GetApiServer(CInstance*, int32_t, RValue* out) {
    const std::string env = LaunchParameter("api_env");
    RValue_SetString(out, ("https://" + (env.empty() ? std::string(kApiHost) : env)).c_str());
    return true;
}

}  // namespace

// The number in each row is the count that missing arguments are filled up to, not a limit.
// rollback_create_game has 1 but reads up to three, so its handler must check argc before touching
// the second and third.
void Function_Rollback_Init() {
    const struct {
        const char* name;
        BuiltinRoutine entry;
        int32_t argc;
    } kFunctions[] = {
        {"rollback_use_manual_start", F_UseManualStart, 0},
        {"rollback_use_late_join", F_UseLateJoin, 0},
        {"rollback_chat", F_Chat, 2},
        {"rollback_use_player_prefs", F_UsePlayerPrefs, 1},
        {"rollback_set_player_prefs", F_SetPlayerPrefs, 1},
        {"rollback_get_player_prefs", F_GetPlayerPrefs, 1},
        {"rollback_define_player", F_DefinePlayer, 1},
        {"rollback_define_input", F_DefineInput, 1},
        {"rollback_define_mock_input", F_DefineMockInput, 1},
        {"rollback_define_input_frame_delay", F_DefineFrameDelay, 1},
        {"rollback_define_extra_network_latency", F_DefineExtraLatency, 1},
        {"rollback_create_game", F_CreateGame, 1},
        {"rollback_join_game", F_JoinGame, 1},
        {"rollback_start_game", F_StartGame, 1},
        {"rollback_leave_game", F_LeaveGame, 1},
        {"rollback_get_input", F_GetInput, 1},
        {"rollback_get_info", F_GetInfo, 1},
        {"rollback_use_random_input", F_UseRandomInput, 1},
        {"rollback_display_events", F_DisplayEvents, 1},
        {"rollback_sync_on_frame", F_SyncOnFrame, 1},
    };
    for (const auto& f : kFunctions) Function_Register(f.name, f.entry, f.argc);
}

void Rollback_RegisterVariables() {
    BuiltinVariable_Add("rollback_current_frame", &GetCurrentFrame, nullptr);
    BuiltinVariable_Add("rollback_confirmed_frame", &GetConfirmedFrame, nullptr);
    BuiltinVariable_Add("rollback_event_id", &GetEventId, nullptr);
    BuiltinVariable_Add("rollback_event_param", &GetEventParam, nullptr);
    BuiltinVariable_Add("rollback_game_running", &GetGameRunning, nullptr);
    BuiltinVariable_Add("rollback_api_server", &GetApiServer, nullptr);
}
