// Audio groups: the table of groups named by "AGRP", each loading its sounds' data from the bundle
// file "audiogroup%d.dat" on its own thread, unloading once its voices have faded, and carrying a
// gain ramp that multiplies every voice of its sounds. Group 0 is the package itself, always loaded.
#pragma once
#include <atomic>
#include <cstdint>

#include "Files/Sound/Audio_Main.h"
#include "Platform/Thread.h"

// An audio-group index names it. Freed through the guard only.
struct CAudioGroupInfo : GuardedRecord {
    CAudioGroupInfo() = default;
    CAudioGroupInfo(const CAudioGroupInfo&) = delete;
    CAudioGroupInfo& operator=(const CAudioGroupInfo&) = delete;

    int32_t state = 0;  // 0 not loaded, 1 loading, 2 loaded, 3 unloading; written by the main thread only
    int32_t index = 0;
    int32_t soundCount = 0;
    int32_t fillIndex = 0;
    std::atomic<int32_t> loadedCount{0};  // the load thread counts, the main thread reads
    int32_t progress = 0;                 // percent, under the load thread record's "TermMutex"
    bool threadStarted = false;
    uint8_t* fileData = nullptr;  // the whole group file while loading or loaded
    uint32_t fileSize = 0;
    char* name = nullptr;
    Thread* loadThread = nullptr;  // made on the first load, reused after
    CSoundAsset** sounds = nullptr;
    GainRamp gain;

protected:
    // Joins a load still running before the file goes.
    ~CAudioGroupInfo() override;
};

// The most groups and bytes of group names a package may have: each group costs a record of about
// 150 bytes and a copy of its name for a 4-byte entry of the package, and the entries may all name
// the same text. A game has a handful of groups.
constexpr uint32_t kMaxAudioGroups = 65536;
constexpr uint64_t kMaxAudioGroupNameBytes = 4u << 20;

// The table, from the "AGRP" reader: `count` empty groups (the old table freed), then their names.
void AudioGroup_Create(int32_t count);
void AudioGroup_SetName(int32_t group, const char* name);
// Each group's list of its sounds, from the sound table (Audio_Prepare).
void AudioGroup_BuildSoundLists();
// audio_group_load / audio_group_unload: false when refused (with a console line for a missing or
// malformed file).
bool AudioGroup_LoadFile(int32_t index);
bool AudioGroup_Unload(int32_t index);
bool AudioGroup_IsLoaded(int32_t index);
double AudioGroup_GetProgress(int32_t index);
// The group's name; "<undefined>" beyond the table or for a group without one.
const char* AudioGroup_GetName(int32_t index);
int32_t AudioGroup_Count();
CAudioGroupInfo* AudioGroup_Get(int32_t index);
// The tick's pass: finished loads become loaded (event 72), silent unloading groups drop their
// data, and every group's gain ramp moves.
void AudioGroup_Update();
// A sound of the group was prepared (the load body counts them into the progress).
void AudioGroup_SoundPrepared(int32_t index);
void AudioGroup_FreeAll();

void Audio_StopGroup(int32_t group);
bool Audio_GroupIsSilent(int32_t group);
void Audio_GroupSetGain(int32_t group, float gain, int32_t milliseconds);
float Audio_GroupGetGain(int32_t group);

// How a load thread is started (tests replace it to see the load run on the calling thread).
using AudioGroupThreadStarter = bool (*)(Thread& thread, ThreadEntry entry, void* arg);
void AudioGroup_SetThreadStarter(AudioGroupThreadStarter starter);
