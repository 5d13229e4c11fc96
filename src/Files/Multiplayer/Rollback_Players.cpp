// Player records, player objects in the room, the player information struct and the conversion of
// player preferences between script structs and their fixed-size records.
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Multiplayer/Multiplayer_Class.h"
#include "Files/Multiplayer/Rollback_Manager.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

namespace {

// Keeps what is known of each player in g_Rollback and turns it into things a game can read. A
// player's record is made first. Creating the player objects then makes one managed instance per
// waiting player, copies the record and the stored preferences into its player_ variables, and
// runs its create events. The information struct is filled from the same records. Preferences go
// from script value to fixed-size record and back through the session's serializer. Where a record
// is missing, a one-player or sync-test game falls back to "local player" names, while other games
// report an error.
bool LocalNames() { return g_Rollback.players == 1 || g_Rollback.mode == ROLLBACK_MODE_SYNCTEST; }

// Takes over the contents of value: they are freed on return, so a caller must neither free nor
// reuse them afterwards.
void SetMember(CInstance* instance, const char* name, RValue* value) {
    // Freed also when the write raises an error.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{value};
    Variable_Write(instance, Variable_GetOrAddID(name), ARRAY_NO_INDEX, value);
}

void SetReal(CInstance* instance, const char* name, double v) {
    RValue value{};
    RValue_SetReal(&value, v);
    SetMember(instance, name, &value);
}

void SetText(CInstance* instance, const char* name, const std::string& text) {
    RValue value{};
    RValue_SetString(&value, text.c_str());
    SetMember(instance, name, &value);
}

void SetBool(CInstance* instance, const char* name, bool b) {
    RValue value{};
    RValue_SetBool(&value, b);
    SetMember(instance, name, &value);
}

}  // namespace

// Builds a whole new record, so an avatar address or user id held in an earlier one is not carried
// over. Player 2 is named "player 2" here, not "local player 2" as in the fallback.
void Rollback_AddPlayerRecord(int32_t player, bool guest) {
    PlayerRecord record;
    record.name = "player " + std::to_string(player);
    record.guest = guest ? 1 : 0;
    record.avatarSprite = Sprite_CreateEmpty();
    if (record.avatarSprite >= 0) Sprite_MakePlaceholder(record.avatarSprite);
    // A game made again makes new avatars: the earlier one of this player goes.
    auto earlier = g_Rollback.playerRecords.find(player);
    // Has to come before the assignment below, which overwrites the old sprite index and would
    // leave that sprite with nothing to delete it by.
    if (earlier != g_Rollback.playerRecords.end() && earlier->second.avatarSprite >= 0)
        Sprite_Delete(earlier->second.avatarSprite);
    g_Rollback.playerRecords[player] = record;
}

void Rollback_CreatePlayerObjects() {
    RollbackManager& m = g_Rollback;
    ConsoleChannel.Printf("Creating %d player objects in room.\n", int32_t(m.playerInstances.size()));
    // -1 means no object was defined. This return and the ones below leave pendingPlayers
    // untouched, so those players are still waiting at the next call.
    if (m.playerObject == -1) {
        ConsoleChannel.Printf(
            "If player objects are created manually, make sure they are managed or multiplayer may not work "
            "correctly.\n");
        return;
    }
    if (!Object_Exists(m.playerObject)) {
        ConsoleChannel.Printf("Could not find the provided player object: %d.\n", m.playerObject);
        return;
    }
    const std::string layerName = m.playerLayer.empty() ? "Instances" : m.playerLayer;
    if (!CurrentRoom || !Layer_FindByName(CurrentRoom, layerName.c_str())) {
        Error_Report(
            "Could not get the layer to create players. You should pass layer name to the rollback_define_player "
            "function or create Instances layer.");
        return;
    }
    // The ids first: a create event may change the maps being walked.
    std::vector<int32_t> ids;
    // An empty pending set stands for everybody. With players 0, 1 and 2 in the map, a pending set
    // holding 2 creates only player 2, and an empty one creates all three.
    for (const auto& entry : m.playerInstances)
        if (m.pendingPlayers.empty() || m.pendingPlayers.count(entry.first)) ids.push_back(entry.first);
    // Cleared before any create event runs, so a player added to the set by such an event is kept
    // for the next call.
    m.pendingPlayers.clear();
    for (int32_t id : ids) {
        // Looked up for every player: the previous player's create event may have destroyed the
        // layer or changed the room. Without its layer no further player is made.
        if (!CurrentRoom) break;
        CLayer* layer = Layer_FindByName(CurrentRoom, layerName.c_str());
        if (!layer) break;
        CInstance* instance = CurrentRoom->CreateInstanceOnLayer(layer, m.playerObject, 0.0f, 0.0f);
        if (!instance) continue;
        // The root goes also when an error raised below leaves the loop.
        RollbackRootDepth roots;
        GC_PushRoot(instance);
        if (!(instance->instFlags & INSTFLAG_MANAGED))
            Error_Report("Player objects must be managed when running multiplayer games.");
        m.playerInstances[id] = instance->id;
        auto record = m.playerRecords.find(id);
        if (record != m.playerRecords.end()) {
            // A copy, not a reference: the texts stay valid even if playerRecords changes while
            // the variables are written.
            const PlayerRecord r = record->second;
            SetText(instance, "player_name", r.name);
            SetText(instance, "player_avatar_url", r.avatarUrl);
            SetReal(instance, "player_avatar_sprite", r.avatarSprite);
            SetText(instance, "player_type", r.guest ? "Guest" : "User");
            SetText(instance, "player_user_id", r.userId);
        } else {
            if (LocalNames()) SetText(instance, "player_name", "local player " + std::to_string(id));
            else Error_Report("Failed to get user info for player_id %d.", id);
            // Nothing else is known of such a player: empty texts, no avatar.
            SetText(instance, "player_avatar_url", "");
            SetReal(instance, "player_avatar_sprite", -1);
            SetText(instance, "player_type", "Guest");
            SetText(instance, "player_user_id", "");
        }
        SetReal(instance, "player_id", id);
        SetBool(instance, "player_local", id == m.localPlayer);
        RValue prefs{};
        auto stored = m.prefsByPlayer.find(id);
        // The variable is written in either case, so game code can read player_prefs without
        // testing that it exists; undefined means no preferences were stored.
        if (stored != m.prefsByPlayer.end() && stored->second.present) Rollback_PrefsToStruct(stored->second, &prefs);
        else RValue_SetUndefined(&prefs);
        SetMember(instance, "player_prefs", &prefs);
        // Runs after all the player_ variables are set, so that the object's own pre-create and
        // create code can already read them.
        PerformEvent_Instance(instance, instance, EVENT_PRECREATE, 0);
        PerformEvent_Instance(instance, instance, EVENT_CREATE, 0);
        instance->instFlags |= INSTFLAG_CREATED;
    }
}

// The result is a struct on every path; for a player out of range it has no members. It is rooted
// while members are added, because each added string may allocate and start a collection.
void Rollback_GetPlayerInfo(RValue* result, int32_t player) {
    RValue_NewStruct(result);
    CScriptObject* s = result->pObj;
    GC_PushRoot(s);
    struct Pop {
        ~Pop() { GC_PopRoots(1); }
    } pop;
    // Valid ids run from 0 to players - 1: with two players, 0 and 1 pass and 2 is reported.
    if (player < 0 || player >= g_Rollback.players) {
        Error_Report("Info player_id %d is out of range.", player);
        return;
    }
    auto record = g_Rollback.playerRecords.find(player);
    if (record != g_Rollback.playerRecords.end()) {
        const PlayerRecord& r = record->second;
        s->AddMemberString("player_name", r.name.c_str(), 7);
        s->AddMemberString("player_avatar_url", r.avatarUrl.c_str(), 7);
        s->AddMemberReal("player_avatar_sprite", r.avatarSprite, 7);
        s->AddMemberString("player_type", r.guest ? "Guest" : "User", 7);
        s->AddMemberString("player_user_id", r.userId.c_str(), 7);
        return;
    }
    // Only the name is given here, unlike the created objects, which also get empty texts and a -1
    // avatar.
    if (LocalNames()) s->AddMemberString("player_name", ("local player " + std::to_string(player)).c_str(), 7);
    else Error_Report("Failed to get user info for player_id %d.", player);
}

// The record is reset first, so after a failure it reads as not present with length 0.
bool Rollback_StructToPrefs(const RValue* value, PlayerPrefs* out) {
    *out = PlayerPrefs{};
    LocalBuffer buffer(64, buffer_grow, 1);
    RollbackSerializer writer(std::vector<CInstance*>{});
    if (!writer.WriteValue(&buffer, nullptr, value)) return false;
    // The record holds 800 bytes: larger preferences are refused, not cut.
    if (buffer.m_usedSize > ROLLBACK_PREFS_MAX) {
        Error_Report("Player preferences of %d bytes are larger than %d bytes.", buffer.m_usedSize, ROLLBACK_PREFS_MAX);
        return false;
    }
    out->length = uint32_t(buffer.m_usedSize);
    out->present = 1;
    // Bytes past length keep the zeros of the reset above.
    std::memcpy(out->data, buffer.m_data, size_t(buffer.m_usedSize));
    return true;
}

void Rollback_PrefsToStruct(const PlayerPrefs& prefs, RValue* out) {
    RValue_SetUndefined(out);
    // Compared while still unsigned: a length of 0xFFFFFFFF becomes ROLLBACK_PREFS_MAX, where
    // converting first would give -1.
    const int32_t length = int32_t(prefs.length > ROLLBACK_PREFS_MAX ? ROLLBACK_PREFS_MAX : prefs.length);
    if (!prefs.present || length <= 0) return;
    // The bytes came from a session: read them as untrusted.
    RollbackCursor cursor(prefs.data, length, 0);
    RollbackDeserializer reader(&cursor, {}, true);
    RollbackRootDepth roots;
    if (!reader.ReadValue(nullptr, out)) {
        // A failed read may have left a partly built value; it is released, and the caller sees
        // undefined, as for absent preferences.
        RValue_Free(out);
        RValue_SetUndefined(out);
    }
}

// With no players there is nothing to wait for, so the answer is true. Otherwise one missing
// record or sprite is enough for false.
bool Rollback_AllPlayersReady() {
    const RollbackManager& m = g_Rollback;
    if (m.playerInstances.empty()) return true;
    if (m.playerRecords.empty()) return false;
    for (const auto& entry : m.playerInstances) {
        auto record = m.playerRecords.find(entry.first);
        if (record == m.playerRecords.end()) return false;
        CSprite* sprite = Sprite_Get(record->second.avatarSprite);
        if (!sprite) return false;
        // A sprite of 1 by 1 pixels counts as an avatar that has not arrived yet.
        if (sprite->m_Width == 1 && sprite->m_Height == 1) return false;
    }
    return true;
}
