// The session, its two back ends and the saved-frame ring of the sync test.
#include "Files/Multiplayer/Lib/Rollback_Session.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/MemoryManager.h"

// ---- Rules shared by both back ends ----

void RollbackBackend::StartRule() {
    // The start event is raised from Poll, and m_Running keeps later polls from raising it again.
    if (m_Running) return;
    // With preferences in use the order is SendPrefs, StartGame, then Poll, since StartGame
    // refuses until preferences were sent. With only a manual start, StartGame followed by Poll is
    // enough. With neither, the first poll starts the game.
    if ((m_ManualStart || m_UsePrefs) && !m_StartRequested) return;
    RollbackEvent event{};
    event.code = 1003;
    m_Callbacks->OnEvent(&event);
    // Set after the event returns, so local input offered from inside the event handler is still
    // refused as not running.
    m_Running = 1;
}

RollbackResult RollbackBackend::StartGame() {
    // A refused request is not remembered: the game has to call again once the preferences are
    // sent.
    if (m_UsePrefs && !m_PrefsSent) return ROLLBACK_NOT_ALLOWED;
    m_StartRequested = 1;
    return ROLLBACK_OK;
}

RollbackResult RollbackBackend::SendPrefs(const uint8_t* bytes, int32_t length, int32_t player) {
    if (!m_UsePrefs || m_Running) return ROLLBACK_NOT_ALLOWED;
    // The upper limit comes before the pointer test, so an oversized length answers
    // ROLLBACK_TOO_LARGE even with null bytes. It also keeps the copy below within event.data. A
    // length of 0 is accepted and counts as sent.
    if (length > ROLLBACK_PREFS_MAX) return ROLLBACK_TOO_LARGE;
    if (length < 0 || (length > 0 && !bytes)) return ROLLBACK_NOT_ALLOWED;
    RollbackEvent event{};
    event.code = 1014;
    event.player = player;
    event.value = length;
    if (length > 0) std::memcpy(event.data, bytes, size_t(length));
    m_Callbacks->OnEvent(&event);
    m_PrefsSent = 1;
    return ROLLBACK_OK;
}

RollbackResult RollbackBackend::SetLocalPlayerPrefs(const uint8_t* bytes, int32_t length) {
    return SendPrefs(bytes, length, 0);
}

RollbackResult RollbackBackend::Chat(const char* text, int32_t recipient) {
    RollbackEvent event{};
    event.code = 1013;
    event.player = 0;
    event.value = recipient;
    // The field keeps its terminating zero: a longer message is cut after 127 bytes.
    if (text)
        for (int32_t i = 0; i < ROLLBACK_CHAT_MAX - 1 && text[i]; ++i) event.text[i] = text[i];
    m_Callbacks->OnEvent(&event);
    return ROLLBACK_OK;
}

// ---- Local back end ----

RollbackResult LocalBackend::Poll() {
    StartRule();
    return ROLLBACK_OK;
}

RollbackResult LocalBackend::AddPlayer(const RollbackPlayer* player, int32_t* handle) {
    // This back end knows a single player, number 1, whose handle is 0.
    if (!player || player->number != 1) return ROLLBACK_BAD_PLAYER;
    if (handle) *handle = 0;
    return ROLLBACK_OK;
}

RollbackResult LocalBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t length) {
    if (!m_Running) return ROLLBACK_NOT_RUNNING;
    // Inputs are ORed together, so several calls within one frame add up: 0x01 and then 0x04 leave
    // 0x05. AdvanceFrame clears the sum.
    for (int32_t i = 0; i < length && i < GAMEINPUT_MAX_SIZE; ++i) m_Input[i] |= bytes[i];
    return ROLLBACK_OK;
}

RollbackResult LocalBackend::SyncInput(uint8_t* destination, int32_t length, int32_t* disconnectFlags) {
    // A destination longer than the record keeps its own bytes past the first 30.
    if (length > GAMEINPUT_MAX_SIZE) length = GAMEINPUT_MAX_SIZE;
    if (length > 0) std::memcpy(destination, m_Input, size_t(length));
    if (disconnectFlags) *disconnectFlags = 0;
    return ROLLBACK_OK;
}

RollbackResult LocalBackend::AdvanceFrame() {
    // The counter starts at -1, so the first advance makes it 0.
    ++m_Frame;
    std::memset(m_Input, 0, sizeof m_Input);
    return ROLLBACK_OK;
}

// ---- Saved-frame ring ----

uint32_t Rollback_Checksum(const uint8_t* bytes, int32_t length) {
    // The sums are 32-bit values that wrap: unsigned arithmetic, with the signed words' two's
    // complement added and the folds taken on the same bit patterns.
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    // A single byte gives no words and is left to the odd-byte step below.
    int32_t words = length >= 2 ? length / 2 : 0;
    const uint8_t* at = bytes;
    // The signed folding shift: the sums hold signed 32-bit values.
    auto high = [](uint32_t v) { return uint32_t(int32_t(v) >> 16); };
    while (words > 0) {
        // The sums are folded after each block: 700 words go as one block of 360 and one of 340.
        const int32_t block = words > 360 ? 360 : words;
        words -= block;
        for (int32_t i = 0; i < block; ++i, at += 2) {
            // Each word is read low byte first and sign-extended, whatever the machine's byte
            // order: bytes FF FF add 0xFFFFFFFF, which is -1.
            sum1 += uint32_t(int32_t(int16_t(uint16_t(at[0] | (at[1] << 8)))));
            sum2 += sum1;
        }
        sum1 = high(sum1) + (sum1 & 0xFFFF);
        sum2 = high(sum2) + (sum2 & 0xFFFF);
    }
    // The last byte of an odd length is added unsigned, after the block folds, so only the final
    // fold below covers it.
    if (length > 0 && (length & 1)) {
        sum1 += bytes[length - 1];
        sum2 += sum1;
    }
    // With no bytes both sums stay 0xFFFF and the result is 0xFFFFFFFF. The bytes 01 00 make the
    // sums 0x10000 and 0x1FFFF; the block fold gives 1 and 0x10000, and this last fold gives 1 and
    // 1, so the result is 0x00010001.
    const uint32_t low = high(sum1) + (sum1 & 0xFFFF);
    const uint32_t top = ((sum2 & 0xFFFF) + (high(sum2) & 0xFFFF)) & 0xFFFF;
    return (top << 16) | low;
}

RollbackSync::~RollbackSync() {
    // The buffers go back through the callbacks, so the callbacks object must outlive this ring.
    for (SavedFrame& slot : m_Ring) {
        if (slot.state) m_Callbacks->FreeBuffer(slot.state);
        if (slot.idList) m_Callbacks->FreeBuffer(slot.idList);
        slot = SavedFrame{};
    }
    // The queues were built by placement new in a raw block, so each destructor is called by hand
    // before the block is freed.
    for (int32_t i = 0; i < m_QueueCount; ++i) m_Queues[i].~InputQueue();
    MM_Free(m_Queues);
}

void RollbackSync::Init(RollbackCallbacks* callbacks, int32_t players, int32_t inputSize) {
    m_Callbacks = callbacks;
    m_CurrentFrame = 0;
    // With no players the queue pointer stays null and only the saved-frame ring is in use.
    if (players > 0) {
        m_Queues = static_cast<InputQueue*>(MM_Alloc(sizeof(InputQueue) * size_t(players)));
        for (int32_t i = 0; i < players; ++i) new (&m_Queues[i]) InputQueue(inputSize, i);
        m_QueueCount = players;
    }
}

void RollbackSync::SaveCurrentFrame() {
    // Frames 22 apart share a slot: saving frame 22 replaces frame 0. The old buffers are released
    // first, so pointers taken from the slot earlier are dead after this call.
    SavedFrame& slot = m_Ring[m_CurrentFrame % ROLLBACK_RING_SIZE];
    if (slot.state) m_Callbacks->FreeBuffer(slot.state);
    slot.state = nullptr;
    if (slot.idList) m_Callbacks->FreeBuffer(slot.idList);
    slot.idList = nullptr;
    slot.frame = m_CurrentFrame;
    // A failed save leaves the slot empty: loading it stops at the assertion.
    if (!m_Callbacks->SaveState(&slot.state, &slot.stateSize, &slot.idList, &slot.idListBytes)) {
        slot.state = nullptr;
        slot.stateSize = 0;
        slot.idList = nullptr;
        slot.idListBytes = 0;
    }
    // An empty slot still gets a checksum, 0xFFFFFFFF, the value for no bytes.
    slot.checksum = Rollback_Checksum(slot.state, slot.stateSize);
    Rollback_Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", slot.frame, slot.stateSize, slot.checksum);
    m_LastSavedFrame = m_CurrentFrame;
}

void RollbackSync::IncrementFrame() {
    // Counting comes before saving, so the slot for frame N holds the state as it stands on
    // entering frame N.
    ++m_CurrentFrame;
    SaveCurrentFrame();
}

void RollbackSync::LoadFrame(int32_t frame) {
    // The second modulo keeps the index in range for negative numbers: -1 becomes slot 21.
    SavedFrame& slot = m_Ring[((frame % ROLLBACK_RING_SIZE) + ROLLBACK_RING_SIZE) % ROLLBACK_RING_SIZE];
    // This catches a frame whose slot was since reused by a later one. Unused slots are zeroed and
    // so claim frame 0; the state test further down stops those.
    if (slot.frame != frame) Rollback_Assert("state->frame == frame", "multiplayer/lib/sync", 273);
    Rollback_Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, slot.stateSize, slot.checksum);
    if (!slot.state || !slot.stateSize)
        Rollback_Assert("state->state && state->state_size", "multiplayer/lib/sync", 277);
    m_Callbacks->LoadState(slot.state, slot.stateSize, slot.idList, slot.idListBytes);
    // Counting resumes from the loaded frame, so the frames that are run again save over their own
    // earlier slots.
    m_CurrentFrame = m_LastSavedFrame = slot.frame;
}

const SavedFrame& RollbackSync::GetLastSavedFrame() const {
    // Before any save the number is -1, and slot 0 stands in for it.
    return m_Ring[(m_LastSavedFrame < 0 ? 0 : m_LastSavedFrame) % ROLLBACK_RING_SIZE];
}

// ---- Sync-test back end ----

namespace {

GameInput* NewInputs(int32_t players) {
    // At least one record is allocated, so a player count of 0 still gives a block that can be
    // copied and freed like the others.
    auto* inputs = static_cast<GameInput*>(MM_Alloc(sizeof(GameInput) * size_t(players > 0 ? players : 1)));
    std::memset(inputs, 0, sizeof(GameInput) * size_t(players > 0 ? players : 1));
    return inputs;
}

}  // namespace

SyncTestBackend::SyncTestBackend(RollbackCallbacks* callbacks, int32_t players, int32_t inputSize, bool manualStart,
                                 bool usePrefs)
    : RollbackBackend(callbacks, manualStart, usePrefs),
      m_Players(players),
      // One record holds at most 30 bytes; the definitions refuse more before a game is made.
      m_InputSize(inputSize < 0 ? 0 : (inputSize > GAMEINPUT_MAX_SIZE ? GAMEINPUT_MAX_SIZE : inputSize)),
      m_Current(NewInputs(players)),
      m_Last(NewInputs(players)) {
    // No queues are asked for: this back end keeps its inputs in its own arrays and uses only the
    // saved frames.
    m_Sync.Init(callbacks, 0, 0);
}

SyncTestBackend::~SyncTestBackend() {
    MM_Free(m_Current);
    MM_Free(m_Last);
    MM_Free(m_SavedInputs);
    // This copy came from the callbacks' AllocBuffer and returns there, while the input arrays
    // came from MM_Alloc. The ring in m_Sync releases its own buffers afterwards, in its
    // destructor.
    if (m_SavedState) m_Callbacks->FreeBuffer(m_SavedState);
}

RollbackResult SyncTestBackend::Poll() {
    StartRule();
    return ROLLBACK_OK;
}

RollbackResult SyncTestBackend::AddPlayer(const RollbackPlayer* player, int32_t* handle) {
    if (!player || player->number < 1 || player->number > m_Players) return ROLLBACK_BAD_PLAYER;
    // Player numbers 1 to m_Players become handles 0 to m_Players - 1, the index into the input
    // arrays.
    if (handle) *handle = player->number - 1;
    return ROLLBACK_OK;
}

RollbackResult SyncTestBackend::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) {
    if (!m_Running) return ROLLBACK_NOT_RUNNING;
    if (handle < 0 || handle >= m_Players) return ROLLBACK_BAD_PLAYER;
    // Merged by OR like the local back end's input, and cleared by AdvanceFrame.
    for (int32_t i = 0; i < length && i < GAMEINPUT_MAX_SIZE; ++i) m_Current[handle].bits[i] |= bytes[i];
    return ROLLBACK_OK;
}

RollbackResult SyncTestBackend::SyncInput(uint8_t* destination, int32_t length, int32_t* disconnectFlags) {
    const size_t inputsBytes = sizeof(GameInput) * size_t(m_Players > 0 ? m_Players : 1);
    if (m_RollingBack) {
        // The re-run must see exactly the input of the first run, random bytes included, so it
        // takes the copy kept by AdvanceFrame and ignores what was gathered since.
        if (m_SavedInputs) std::memcpy(m_Last, m_SavedInputs, inputsBytes);
    } else {
        // IncrementFrame saves each frame it enters, but frame 0 is never entered that way, so it
        // is saved here before it runs.
        if (m_Sync.CurrentFrame() == 0) m_Sync.SaveCurrentFrame();
        // Random bytes overwrite whatever was added for players 2 and up; player 1 keeps the real
        // input.
        if (m_RandomInput && m_Players >= 2 && m_InputSize >= 1)
            for (int32_t p = 1; p < m_Players; ++p)
                for (int32_t i = 0; i < m_InputSize; ++i) m_Current[p].bits[i] = uint8_t(rand() & 0xFF);
        std::memcpy(m_Last, m_Current, inputsBytes);
    }
    // The copy ends where the destination does.
    for (int32_t p = 0; p < m_Players; ++p) {
        // Players lie back to back: with 4 bytes each, the third starts at byte 8, and a
        // destination of 10 bytes receives only its first 2.
        const int32_t at = p * m_InputSize;
        if (at >= length) break;
        const int32_t n = length - at < m_InputSize ? length - at : m_InputSize;
        std::memcpy(destination + at, m_Last[p].bits, size_t(n));
    }
    if (disconnectFlags) *disconnectFlags = 0;
    return ROLLBACK_OK;
}

// Ends a frame and, on the first run, checks it: the new frame's state and the inputs used are set
// aside, the frame at m_CheckFrom is loaded and run again through the callbacks, and the two
// checksums of the resulting state are compared. Calls made during the re-run come back into this
// method with m_RollingBack set.
RollbackResult SyncTestBackend::AdvanceFrame() {
    const int32_t v = m_Sync.CurrentFrame();
    m_Sync.IncrementFrame();
    for (int32_t p = 0; p < m_Players; ++p) std::memset(m_Current[p].bits, 0, sizeof m_Current[p].bits);
    // A call from the re-run only moves and saves the frame. Going on would start another check
    // inside the current one.
    if (m_RollingBack) return ROLLBACK_OK;

    const int32_t w = m_Sync.CurrentFrame();
    m_SavedFrame = w;
    const size_t inputsBytes = sizeof(GameInput) * size_t(m_Players > 0 ? m_Players : 1);
    if (!m_SavedInputs) m_SavedInputs = static_cast<GameInput*>(MM_Alloc(inputsBytes));
    // m_Last holds what SyncInput handed out for the frame just run, which is what the re-run has
    // to receive.
    std::memcpy(m_SavedInputs, m_Last, inputsBytes);
    const SavedFrame& last = m_Sync.GetLastSavedFrame();
    if (m_SavedState) m_Callbacks->FreeBuffer(m_SavedState);
    m_SavedState = nullptr;
    m_SavedStateSize = 0;
    if (last.state && last.stateSize > 0) {
        m_SavedState = static_cast<uint8_t*>(m_Callbacks->AllocBuffer(last.stateSize));
        // A separate copy is needed because the re-run saves the same frame number into the same
        // slot, which frees the first state's buffer.
        std::memcpy(m_SavedState, last.state, size_t(last.stateSize));
        m_SavedStateSize = last.stateSize;
    }
    m_SavedChecksum = last.checksum;

    // The sync frame and the one after it are not checked; the starting point just moves on.
    // m_SyncFrame starts at -1, so frame 0 matches as -1 + 1: the first advance sets m_CheckFrom
    // to 1, and the second, from 1 to 2, is the first to be checked.
    if (v == m_SyncFrame || v == m_SyncFrame + 1) {
        m_CheckFrom = w;
        return ROLLBACK_OK;
    }
    if (w <= m_CheckFrom) return ROLLBACK_OK;

    m_Sync.LoadFrame(m_CheckFrom);
    m_RollingBack = 1;
    // Loading may change rooms and so run the game's events: one that made a new game leaves this
    // back end nothing to check. Nor does a re-run the game stopped before its end (it left, ended
    // or restarted): the unfinished frame is not the one saved.
    const bool finished = !m_Retired && m_Callbacks->AdvanceFrame();
    // The session's hold keeps this object alive even when it is retired, so its members may still
    // be read here.
    if (m_Retired || !finished) {
        m_RollingBack = 0;
        return ROLLBACK_OK;
    }

    // The re-run has to advance as far as the first run did; otherwise the states compared below
    // belong to different frames.
    if (m_SavedFrame != m_Sync.CurrentFrame()) {
        const std::string line = "Frame number " + std::to_string(m_SavedFrame) + " does not match saved frame number " +
                                 std::to_string(w);
        Rollback_ErrorLine(line.c_str());
        Rollback_DebugBreak();
    }
    // The same slot as before the re-run, now holding the second result, while m_SavedState holds
    // the first.
    const SavedFrame& again = m_Sync.GetLastSavedFrame();
    if (again.checksum != m_SavedChecksum) {
        m_Callbacks->LogState("state-original.log", m_SavedState, m_SavedStateSize);
        m_Callbacks->LogState("state-rollback.log", again.state, again.stateSize);
        m_Callbacks->DiffStates(m_SavedState, m_SavedStateSize, again.state, again.stateSize);
        // The sums are printed as signed numbers, the re-run's first: 0xFFFFFFFF shows as -1 here
        // but as ffffffff in the log.
        const std::string line = "Checksum for frame " + std::to_string(w) + " does not match saved (" +
                                 std::to_string(int32_t(again.checksum)) + " != " +
                                 std::to_string(int32_t(m_SavedChecksum)) + ")";
        Rollback_ErrorLine(line.c_str());
        Rollback_DebugBreak();
    }
    // Reached after a mismatch too, so one difference is not reported again from the same starting
    // frame.
    m_CheckFrom = w;
    m_RollingBack = 0;
    return ROLLBACK_OK;
}

int32_t SyncTestBackend::GetConfirmedFrame() {
    // While frame 5 is current this answers 4, or 5 during a re-run. In frame 0 it answers 0, not
    // -1.
    const int32_t frame = m_RollingBack ? m_Sync.CurrentFrame() : m_Sync.CurrentFrame() - 1;
    return frame < 0 ? 0 : frame;
}

// ---- Session ----

// Keeps a back end alive for the length of one of its operations, however deep the game nests
// new games inside it.
struct BackendHold {
    explicit BackendHold(RollbackBackend* b) : backend(b) { ++backend->m_Busy; }
    ~BackendHold() {
        // Holds nest when a game event calls the session again. Only the outermost one brings the
        // count to 0, so a retired back end is freed once, after its last operation has returned.
        if (--backend->m_Busy == 0 && backend->m_Retired) delete backend;
    }
    BackendHold(const BackendHold&) = delete;
    BackendHold& operator=(const BackendHold&) = delete;
    RollbackBackend* backend;
};

RollbackSession::~RollbackSession() { Replace(nullptr); }

void RollbackSession::Replace(RollbackBackend* backend) {
    RollbackBackend* old = m_Backend;
    // The new back end is in place before the old one is deleted, so callbacks made by the old
    // destructor already find the new one. A busy old one is only marked, and its last hold
    // deletes it.
    m_Backend = backend;
    if (!old) return;
    old->m_Retired = 1;
    if (old->m_Busy == 0) delete old;
}

RollbackResult RollbackSession::StartLocal(RollbackCallbacks* callbacks, bool manualStart, bool usePrefs) {
    Replace(new LocalBackend(callbacks, manualStart, usePrefs));
    return ROLLBACK_OK;
}

RollbackResult RollbackSession::StartSyncTest(RollbackCallbacks* callbacks, int32_t players, int32_t inputSize,
                                              bool manualStart, bool usePrefs) {
    Replace(new SyncTestBackend(callbacks, players, inputSize, manualStart, usePrefs));
    return ROLLBACK_OK;
}

RollbackResult RollbackSession::Poll() {
    if (!m_Backend) return ROLLBACK_NO_SESSION;
    RollbackResult result;
    {
        // The inner block ends the hold before the statistics step, so a back end retired by this
        // poll may be freed there; the result is kept outside the block.
        BackendHold hold(m_Backend);
        result = hold.backend->Poll();
    }
    // The poll may have run a game event that ended or replaced the back end.
    if (m_Backend) m_Backend->UpdateStats(&stats);
    return result;
}

// Every operation runs under a hold: it may call the game, whose events may make a new game.
#define FORWARD(call)                            \
    if (!m_Backend) return ROLLBACK_NO_SESSION; \
    BackendHold hold(m_Backend);                \
    return hold.backend->call
RollbackResult RollbackSession::AddPlayer(const RollbackPlayer* player, int32_t* handle) { FORWARD(AddPlayer(player, handle)); }
RollbackResult RollbackSession::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t length) {
    FORWARD(AddLocalInput(handle, bytes, length));
}
RollbackResult RollbackSession::SyncInput(uint8_t* destination, int32_t length, int32_t* flags) {
    FORWARD(SyncInput(destination, length, flags));
}
RollbackResult RollbackSession::AdvanceFrame() { FORWARD(AdvanceFrame()); }
RollbackResult RollbackSession::SetFrameDelay(int32_t frames) { FORWARD(SetFrameDelay(frames)); }
RollbackResult RollbackSession::SetRandomInput(bool on) { FORWARD(SetRandomInput(on)); }
RollbackResult RollbackSession::SyncOnFrame() { FORWARD(SyncOnFrame(true)); }
RollbackResult RollbackSession::StartGame() { FORWARD(StartGame()); }
RollbackResult RollbackSession::SetLocalPlayerPrefs(const uint8_t* bytes, int32_t length) {
    FORWARD(SetLocalPlayerPrefs(bytes, length));
}
RollbackResult RollbackSession::SetPlayerPrefs(const uint8_t* bytes, int32_t length, int32_t player) {
    FORWARD(SetPlayerPrefs(bytes, length, player));
}
RollbackResult RollbackSession::SetExtraLatency(int32_t milliseconds) { FORWARD(SetExtraLatency(milliseconds)); }
#undef FORWARD

// No hold is taken, as the back ends answer this from their own counters without calling the game.
// The local back end also answers -1 before its first advance.
int32_t RollbackSession::GetConfirmedFrame() { return m_Backend ? m_Backend->GetConfirmedFrame() : -1; }
