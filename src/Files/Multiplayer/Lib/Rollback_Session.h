// The rollback session: one back end (a local single player, or the local sync test that
// re-simulates every frame), the callbacks through which a back end reaches the game, the
// saved-frame ring with its checksums, and the session events the back ends raise.
#pragma once
#include <cstdint>

#include "Files/Multiplayer/Lib/GameInput.h"

using RollbackResult = int32_t;
// Answers of the session's operations. 0 is success; the others say why a call was refused, and
// NO_SESSION comes from the session itself when it has no back end.
enum : int32_t {
    ROLLBACK_OK = 0,
    ROLLBACK_NO_SESSION = 1,
    ROLLBACK_BAD_PLAYER = 3,
    ROLLBACK_UNSUPPORTED = 5,
    ROLLBACK_NOT_RUNNING = 6,
    ROLLBACK_NOT_ALLOWED = 11,
    ROLLBACK_TOO_LARGE = 14,
};

// Sizes the event's data field and is also the limit SendPrefs tests, so the two cannot drift
// apart.
constexpr int32_t ROLLBACK_PREFS_MAX = 800;
// Includes the terminating zero, which leaves 127 bytes of text.
constexpr int32_t ROLLBACK_CHAT_MAX = 128;
// A saved frame can be loaded until the frame 22 later takes its slot.
constexpr int32_t ROLLBACK_RING_SIZE = 22;

struct RollbackPlayer {
    int32_t kind;    // 0 local, 1 any other
    int32_t number;  // 1-based
};

// The code decides which union member is meant: 1013 fills text, 1014 fills data, and 1003 carries
// neither.
struct RollbackEvent {
    int32_t code;
    int32_t player;
    // The number of data bytes for 1014, the recipient for 1013.
    int32_t value;
    union {
        int32_t total;
        char text[ROLLBACK_CHAT_MAX];
        uint8_t data[ROLLBACK_PREFS_MAX];
    };
};

struct RollbackStats {
    int32_t instanceBytes;
    int32_t instanceCount;
};

// The way from a back end to the game. The protected, non-virtual destructor means no back end can
// delete it through this type: it belongs to the caller and must outlive the session's back ends,
// which still free buffers through it when destroyed.
class RollbackCallbacks {
public:
    // On success both buffers pass to the caller, which returns them through FreeBuffer. On false
    // the ring discards whatever was written to the outputs.
    virtual bool SaveState(uint8_t** bytes, int32_t* length, int32_t** idList, int32_t* idListBytes) = 0;
    virtual bool CompressState(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength) = 0;
    virtual bool LoadState(const uint8_t* bytes, int32_t length, const int32_t* idList, int32_t idListBytes) = 0;
    virtual bool DecompressState(const uint8_t* bytes, int32_t length, uint8_t** out, int32_t* outLength) = 0;
    virtual int32_t LogState(const char* fileName, const uint8_t* bytes, int32_t length) = 0;
    virtual int32_t DiffStates(const uint8_t* a, int32_t aLength, const uint8_t* b, int32_t bLength) = 0;
    virtual void* AllocBuffer(int32_t length) = 0;
    virtual void FreeBuffer(void* buffer) = 0;
    // Runs one frame again for the sync test. False means the frame did not reach its end, and the
    // check is dropped.
    virtual bool AdvanceFrame() = 0;
    // The back ends ignore the answer. The handler may start a new game and so retire the back end
    // that raised the event.
    virtual bool OnEvent(const RollbackEvent* event) = 0;
    virtual bool AllPlayersReady() = 0;

protected:
    ~RollbackCallbacks() = default;
};

struct BackendHold;

// Shared start, chat and preference rules, with defaults for what a back end does not offer: most
// optional settings answer ROLLBACK_UNSUPPORTED, while SyncOnFrame succeeds and does nothing.
class RollbackBackend {
public:
    virtual ~RollbackBackend() = default;
    virtual RollbackResult Poll() = 0;
    virtual RollbackResult AddPlayer(const RollbackPlayer* player, int32_t* handle) = 0;
    virtual RollbackResult AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) = 0;
    virtual RollbackResult SyncInput(uint8_t* destination, int32_t length, int32_t* disconnectFlags) = 0;
    virtual RollbackResult AdvanceFrame() = 0;
    virtual RollbackResult ReservedA() { return ROLLBACK_OK; }
    virtual RollbackResult ReservedB() { return ROLLBACK_OK; }
    virtual RollbackResult SetFrameDelay(int32_t) { return ROLLBACK_UNSUPPORTED; }
    virtual RollbackResult UnsupportedA() { return ROLLBACK_UNSUPPORTED; }
    virtual RollbackResult UnsupportedB() { return ROLLBACK_UNSUPPORTED; }
    virtual RollbackResult UnsupportedC() { return ROLLBACK_UNSUPPORTED; }
    virtual RollbackResult SetRandomInput(bool) { return ROLLBACK_UNSUPPORTED; }
    virtual RollbackResult SyncOnFrame(bool) { return ROLLBACK_OK; }
    virtual RollbackResult StartGame();
    virtual RollbackResult Chat(const char* text, int32_t recipient);
    virtual RollbackResult SetLocalPlayerPrefs(const uint8_t* bytes, int32_t length);
    virtual RollbackResult SetPlayerPrefs(const uint8_t*, int32_t, int32_t) { return ROLLBACK_UNSUPPORTED; }
    virtual RollbackResult UnsupportedD() { return ROLLBACK_UNSUPPORTED; }
    virtual RollbackResult SetExtraLatency(int32_t) { return ROLLBACK_UNSUPPORTED; }
    virtual int32_t GetConfirmedFrame() = 0;
    virtual void UpdateStats(const RollbackStats*) {}

protected:
    RollbackBackend(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs)
        : m_Callbacks(callbacks), m_ManualStart(manualStart), m_UsePrefs(usePrefs) {}
    // The start rule: event 1003 at the first poll the start is allowed.
    void StartRule();
    // Accepted only when preferences are in use and before the game runs. They reach the game at
    // once as event 1014.
    RollbackResult SendPrefs(const uint8_t* bytes, int32_t length, int32_t player);

    // A back end replaced while one of its operations runs (a game event made a new game) is not
    // freed under that operation: the session marks it retired, and the last operation to return
    // frees it. An operation that calls the game checks m_Retired before going on.
    friend class RollbackSession;
    friend struct BackendHold;
    // How many holds are open on this back end; it may be deleted only at 0.
    int32_t m_Busy = 0;
    uint8_t m_Retired = 0;

    RollbackCallbacks* m_Callbacks;
    // Stays 0 until event 1003 has been delivered; until then local input is refused.
    uint8_t m_Running = 0;
    uint8_t m_ManualStart;
    uint8_t m_UsePrefs;
    uint8_t m_PrefsSent = 0;
    uint8_t m_StartRequested = 0;
};

// One player and no rollback: input is gathered, handed back and cleared each frame, and no state
// is saved.
class LocalBackend final : public RollbackBackend {
public:
    LocalBackend(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs)
        : RollbackBackend(callbacks, manualStart, usePrefs) {}
    RollbackResult Poll() override;
    RollbackResult AddPlayer(const RollbackPlayer* player, int32_t* handle) override;
    RollbackResult AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) override;
    RollbackResult SyncInput(uint8_t* destination, int32_t length, int32_t* disconnectFlags) override;
    RollbackResult AdvanceFrame() override;
    int32_t GetConfirmedFrame() override { return m_Frame; }

private:
    int32_t m_Frame = -1;
    uint8_t m_Input[GAMEINPUT_MAX_SIZE] = {};
};

// One slot of the ring. It owns both buffers, and frame tells which of the frames sharing the slot
// is stored.
struct SavedFrame {
    uint8_t* state;
    int32_t stateSize;
    int32_t* idList;
    int32_t idListBytes;
    int32_t frame;
    uint32_t checksum;
};

// The Fletcher-style checksum of a saved state.
uint32_t Rollback_Checksum(const uint8_t* bytes, int32_t length);

// Keeps the latest saved states and the current frame number. Init has to come before saving or
// loading, since both go through the callbacks.
class RollbackSync {
public:
    ~RollbackSync();
    void Init(RollbackCallbacks* callbacks, int32_t players, int32_t inputSize);
    void SaveCurrentFrame();
    void IncrementFrame();
    void LoadFrame(int32_t frame);
    const SavedFrame& GetLastSavedFrame() const;
    int32_t CurrentFrame() const { return m_CurrentFrame; }

private:
    RollbackCallbacks* m_Callbacks = nullptr;
    SavedFrame m_Ring[ROLLBACK_RING_SIZE] = {};
    int32_t m_CurrentFrame = 0;
    // -1 until something is saved; LoadFrame sets it back to the loaded frame.
    int32_t m_LastSavedFrame = -1;
    InputQueue* m_Queues = nullptr;
    int32_t m_QueueCount = 0;
};

// Runs each checked frame twice, from the same saved state and with the same inputs, and reports
// when the two results differ. This exposes game logic that depends on something the saved state
// does not hold.
class SyncTestBackend final : public RollbackBackend {
public:
    SyncTestBackend(RollbackCallbacks* callbacks, int32_t players, int32_t inputSize, bool manualStart, bool usePrefs);
    ~SyncTestBackend() override;
    RollbackResult Poll() override;
    RollbackResult AddPlayer(const RollbackPlayer* player, int32_t* handle) override;
    RollbackResult AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) override;
    RollbackResult SyncInput(uint8_t* destination, int32_t length, int32_t* disconnectFlags) override;
    RollbackResult AdvanceFrame() override;
    RollbackResult SetRandomInput(bool on) override {
        m_RandomInput = on;
        return ROLLBACK_OK;
    }
    // Marks the current frame, so AdvanceFrame leaves it and the next one unchecked. Marked at 10,
    // the advances from 10 and 11 are skipped, and the one from 12 to 13 is checked starting at
    // 12. The argument is ignored.
    RollbackResult SyncOnFrame(bool) override {
        m_SyncFrame = m_Sync.CurrentFrame();
        return ROLLBACK_OK;
    }
    RollbackResult SetPlayerPrefs(const uint8_t* bytes, int32_t length, int32_t player) override {
        return SendPrefs(bytes, length, player);
    }
    int32_t GetConfirmedFrame() override;

private:
    RollbackSync m_Sync;
    int32_t m_Players;
    int32_t m_InputSize;
    // The frame the next check loads and runs again from.
    int32_t m_CheckFrom = 0;
    int32_t m_SyncFrame = -1;
    uint8_t m_RollingBack = 0;
    // On by default, so with two or more players the others get random input until SetRandomInput
    // turns it off.
    uint8_t m_RandomInput = 1;
    // Gathers the input of the frame in progress, one record per player.
    GameInput* m_Current;
    // What SyncInput last handed out. It is kept apart because m_Current is cleared before the
    // check begins.
    GameInput* m_Last;
    int32_t m_SavedFrame = 0;
    uint32_t m_SavedChecksum = 0;
    // The first run's state, kept for the dumps and the comparison after a mismatch.
    uint8_t* m_SavedState = nullptr;
    int32_t m_SavedStateSize = 0;
    GameInput* m_SavedInputs = nullptr;
};

// Owns at most one back end and passes each call to it. Starting either kind replaces the previous
// one, even from inside one of its own operations.
class RollbackSession {
public:
    ~RollbackSession();
    RollbackResult StartLocal(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs);
    RollbackResult StartSyncTest(RollbackCallbacks* callbacks, int32_t players, int32_t inputSize, bool manualStart,
                                 bool usePrefs);
    RollbackResult Poll();
    RollbackResult AddPlayer(const RollbackPlayer* player, int32_t* handle);
    RollbackResult AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length);
    RollbackResult SyncInput(uint8_t* destination, int32_t length, int32_t* disconnectFlags);
    RollbackResult AdvanceFrame();
    RollbackResult SetFrameDelay(int32_t frames);
    RollbackResult SetRandomInput(bool on);
    RollbackResult SyncOnFrame();
    RollbackResult StartGame();
    RollbackResult SetLocalPlayerPrefs(const uint8_t* bytes, int32_t length);
    RollbackResult SetPlayerPrefs(const uint8_t* bytes, int32_t length, int32_t player);
    RollbackResult SetExtraLatency(int32_t milliseconds);
    int32_t GetConfirmedFrame();
    RollbackStats stats{};

private:
    void Replace(RollbackBackend* backend);
    // Null until a start call; until then operations answer ROLLBACK_NO_SESSION.
    RollbackBackend* m_Backend = nullptr;
};
