// Sync groups: several streamed sounds played in lock step through one AL source. Each group's
// "Ogg Sync Thread" (or, when decoding runs on the main thread, the engine's update) decodes every
// member itself and mixes them sample by sample into one 16-bit stream, each member at its sound's
// current gain, saturating at +-32767.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include <tremor/ivorbisfile.h>

#include "Files/Code/Code_Guard.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

struct CSoundAsset;
struct CAudioVoice;
struct AudioDebugCanvas;

constexpr int32_t kSyncGroupCapacity = 32;
constexpr int32_t kSyncBlockBytes = 16384;
constexpr int32_t kSyncBlockSamples = kSyncBlockBytes / 2;

// Requests from the main thread.
enum : int32_t { SYNC_NONE = 0, SYNC_STOP = 1, SYNC_PLAY = 2, SYNC_PAUSE = 3, SYNC_RESUME = 4 };

// Adds n decoded samples into `out` with a gain moving linearly from g0 (at sample 0) towards g1,
// each result truncated and held to -32767..32767.
void SyncGroup_MixSamples(int16_t* out, const int16_t* samples, int32_t n, float g0, float g1);

// One member: its own decoder and decode halves. The group's thread owns all of it but the fields
// marked "shared", which the main thread reads or writes under the group's mutex.
struct SSyncMember {
    OggVorbis_File vf{};
    OggMemSource memory;
    uint8_t* pcm = nullptr;  // two halves of kOggHalfBytes, made when the member is added
    int32_t half = 0;
    int32_t state = OGG_IDLE;  // OGG_LOOPING or OGG_STREAMING while open
    int32_t channels = 1;
    int32_t rate = 0;
    int32_t buffersPlayed = 0;
    float previousGain = 0;
    int64_t decodedPosition = 0;  // sample frames
    CSoundAsset* activeSound = nullptr;
    // Shared.
    CSoundAsset* requestedSound = nullptr;
    uint8_t active = 0;   // its decoder is open or is about to be: it reads the sound's data
    // Where its compressed bytes are, copied from the sound by the main thread when a play is asked
    // for, so the thread never reads a record the main thread changes.
    const uint8_t* data = nullptr;
    int64_t dataSize = 0;
    const char* path = nullptr;
    int64_t totalLength = 0;  // sample frames
    // The sound's current gain, copied by the main thread every frame.
    std::atomic<float> gain{0.0f};
};

using SyncThreadStarter = OggThreadStarter;

// The group's two mix blocks, which alternate on its source; aligned to 128 bytes so the mixing
// loop works on whole vector lanes and lines.
struct alignas(128) SSyncMixBlocks {
    int16_t samples[2][kSyncBlockSamples];
};

// A sync-group index names it. Freed through the guard only, once shut down (Audio_DestroySyncGroup):
// a built-in that found it reads a stopped group, never freed memory.
class COggSyncThread : public COggWorker, public GuardedRecord {
public:
    explicit COggSyncThread(bool loop) : loop(loop) {}

    // Makes the group's source, buffers and mix memory and starts its thread; false (everything
    // released) when the thread cannot be created.
    bool Start(int32_t index, bool onMainThread);
    // Quit, wait for the thread, print what it reported, release everything.
    void Shutdown();
    // The member slot, or -1 when the group is full.
    int32_t AddSound(CSoundAsset* sound);
    // Main thread: a request; a play first copies each member's data source.
    void Request(int32_t request);
    // 0 stopped, 1 playing, 2 paused (a pending request counts as done).
    int32_t GetState();
    // Main thread, every frame: the members' gains, a pass when there is no thread, the errors.
    void Poll();
    // One pass; true when the group is to end its loop.
    bool Pass();
    void FlushErrors();
    bool UsesSound(const CSoundAsset* sound);
    bool PlaysGroup(int32_t audioGroup);
    int64_t Position();

    uint8_t finished = 0;
    std::unique_ptr<SSyncMember[]> members;
    int32_t capacity = 0;
    int32_t memberCount = 0;
    int32_t index = -1;
    int64_t groupPosition = 0;
    int32_t restartCount = 0;
    int32_t streamRate = 44100, streamFormat = 0x1101;
    std::atomic<bool> running{false};
    int32_t pending = SYNC_NONE;
    bool loop;
    std::unique_ptr<SSyncMixBlocks> mix;
    int32_t buffers[2] = {0, 0};
    int32_t source = 0;
    int32_t block = 0;
    int32_t playing = 0;  // b: the members taken by the last play

private:
    static void ThreadMain(Thread* thread);
    bool Open(SSyncMember& m);
    void CloseDecoder(SSyncMember& m);
    void Close(SSyncMember& m);
    void CloseAll();
    void SettleReaders();
    int32_t DecodeAndMix(SSyncMember& m);
    void MixMembers();
    void UpdatePosition();
    void Release();

protected:
    ~COggSyncThread() override;
};

// ---- The decoder's sync-group array ----------------------------------------------------------------
// The Audio_ ones among these are what the built-ins call: they need nothing beyond the array.
// Index of a new group (started), or -1 when its thread cannot start.
int32_t OggSyncGroups_Create(bool loop);
void Audio_DestroySyncGroup(int32_t group);
// The member slot of a sound added to a group; -1 for a full group or a bad index.
int32_t OggSyncGroup_AddSound(int32_t group, CSoundAsset* sound, CAudioVoice* voice);
void Audio_StartSyncGroup(int32_t group);
void Audio_StopSyncGroup(int32_t group);
void Audio_PauseSyncGroup(int32_t group);
void Audio_ResumeSyncGroup(int32_t group);
bool OggSyncGroups_IsPlaying(int32_t group);
bool OggSyncGroups_IsPaused(int32_t group);
// Seconds; -1 for a bad index.
float Audio_SyncGroupGetTrackPos(int32_t group);
void OggSyncGroups_SetDebug(int32_t group);
COggSyncThread* OggSyncGroups_Get(int32_t group);
int32_t OggSyncGroups_Count();
// Whether a member of some group still reads the sound (a retired stream stays until none does).
bool OggSyncGroups_UseSound(const CSoundAsset* sound);
// Whether an open member of some group plays a sound of the audio group (its file must stay).
bool OggSyncGroups_PlayGroup(int32_t audioGroup);
void OggSyncGroups_Update();
void OggSyncGroups_Suspend(bool suspend);
void OggSyncGroups_Shutdown();
void OggSyncGroups_SetThreadStarter(SyncThreadStarter starter);
// The chosen group's panel on the debug overlay.
void Audio_DrawSyncGroupDebug(AudioDebugCanvas& canvas);

// ---- For the built-ins: what they check beyond the array (the AL state, sound being off, the sound) ----
int32_t Audio_CreateSyncGroup(bool loop);
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t sound);
bool Audio_SyncGroupIsPlaying(int32_t group);
bool Audio_SyncGroupIsPaused(int32_t group);
// The overlay shows the group's panel (the whole flags word is 32), or nothing for -1.
void Audio_SetSyncGroupDebug(int32_t group);
