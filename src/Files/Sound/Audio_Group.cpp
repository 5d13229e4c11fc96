// Audio groups: the group table, loading a group file on "Audio group load thread", the tick's
// state changes (the load event, unloading once silent) and the group gain ramps. A group file is
// untrusted: its "AUDO" table and every entry are checked against the file before any sound points
// into it.
#include "Files/Sound/Audio_Group.h"

#include <cstdio>
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_SyncGroup.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

// Lives for the whole process, like the sound tables.
// The tick walks the table only while a group is loading or unloading, or a group's gain ramp
// moves: a package may name many groups, and most ticks have nothing to do for any of them.
struct GroupTable {
    CAudioGroupInfo** groups = nullptr;
    int32_t count = 0;
    int32_t changing = 0;  // groups in state 1 or 3
    bool ramping = false;  // a group's gain ramp may still move
};
GroupTable& s_Table = *new GroupTable;

bool GroupStartThread(Thread& thread, ThreadEntry entry, void* arg) {
    return thread.Start(entry, arg, "Audio group load thread", 0);
}
AudioGroupThreadStarter s_Starter = GroupStartThread;

void LoadBody(Thread* thread) { Audio_PrepareGroup(static_cast<CAudioGroupInfo*>(thread->arg)->index); }

uint32_t U32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// The header, the "AUDO" body and each entry (count word and bytes) must lie inside the file;
// offsets count from the file's start. The body's size goes to *bodySize.
bool GroupFileFits(const uint8_t* data, uint32_t size, uint32_t* bodySize) {
    if (size < 16 || std::memcmp(data + 8, "AUDO", 4) != 0) return false;
    const uint64_t body = U32(data + 12);
    if (body == 0 || body > size - 16 || body < 4) return false;
    const uint64_t count = U32(data + 16);
    if (4 + 4 * count > body) return false;
    for (uint64_t j = 0; j < count; ++j) {
        const uint64_t at = U32(data + 20 + 4 * j);
        if (at == 0) continue;
        if (at + 4 > size || U32(data + at) > size - at - 4) return false;
    }
    *bodySize = uint32_t(body);
    return true;
}

void Log(int32_t index, const char* what) { ConsoleChannel.Printf("Audio group %d -> %s\n", index, what); }

// Every sound of the group forgets the file's bytes and drops its buffer: nothing may read the
// freed file, and a length or position query without data answers from what is stored.
void DropSoundData(CAudioGroupInfo* g) {
    for (int32_t i = 0; i < g->fillIndex; ++i) {
        CSoundAsset* s = g->sounds[i];
        if (s->alBuffer > 0 && alIsBuffer(s->alBuffer)) alDeleteBuffers(1, &s->alBuffer);
        s->alBuffer = -1;
        s->data = nullptr;
        s->compressedData = nullptr;
        s->compressedSize = 0;
    }
}

}  // namespace

CAudioGroupInfo::~CAudioGroupInfo() {
    // The thread record joins a load still running before the file goes.
    delete loadThread;
    MM_Free(fileData);
    MM_Free(name);
    MM_Free(sounds);
}

void AudioGroup_Create(int32_t count) {
    AudioGroup_FreeAll();
    if (count <= 0) return;
    s_Table.groups = static_cast<CAudioGroupInfo**>(MM_AllocZero(sizeof(CAudioGroupInfo*) * size_t(count)));
    if (!s_Table.groups) return;
    s_Table.count = count;
    for (int32_t i = 0; i < count; ++i) {
        s_Table.groups[i] = new CAudioGroupInfo;
        s_Table.groups[i]->index = i;
    }
}

void AudioGroup_SetName(int32_t group, const char* name) {
    CAudioGroupInfo* g = AudioGroup_Get(group);
    if (!g) return;
    char* copy = name ? pz_strdup(name) : nullptr;  // had first: a refused copy raises
    MM_Free(g->name);
    g->name = copy;
}

void AudioGroup_BuildSoundLists() {
    if (s_Table.count == 0) return;
    for (int32_t i = 0; i < s_Table.count; ++i) {
        CAudioGroupInfo* g = s_Table.groups[i];
        MM_Free(g->sounds);
        g->sounds = nullptr;
        g->soundCount = g->fillIndex = 0;
    }
    const int32_t n = Audio_SoundCount();
    for (int32_t i = 0; i < n; ++i)
        if (CSoundAsset* s = Audio_GetSound(i); s && s->group >= 0 && s->group < s_Table.count)
            ++s_Table.groups[s->group]->soundCount;
    for (int32_t i = 0; i < n; ++i) {
        CSoundAsset* s = Audio_GetSound(i);
        if (!s || s->group < 0 || s->group >= s_Table.count) continue;
        CAudioGroupInfo* g = s_Table.groups[s->group];
        if (!g->sounds) g->sounds = static_cast<CSoundAsset**>(MM_AllocZero(sizeof(CSoundAsset*) * size_t(g->soundCount)));
        if (g->sounds && g->fillIndex < g->soundCount) g->sounds[g->fillIndex++] = s;
    }
}

bool AudioGroup_LoadFile(int32_t index) {
    CAudioGroupInfo* g = index > 0 ? AudioGroup_Get(index) : nullptr;
    if (!g || g->soundCount == 0 || g->state != 0) return false;
    char name[128];
    std::snprintf(name, sizeof name, "audiogroup%d.dat", index);
    uint32_t size = 0;
    uint8_t* data = LoadSave_ReadBundleFile(name, &size);
    if (!data) {
        ConsoleChannel.Printf("Failed to load %s\n", name);
        return false;
    }
    uint32_t body = 0;
    if (!GroupFileFits(data, size, &body)) {
        ConsoleChannel.Printf("Format error loading %s\n", name);
        MM_Free(data);
        return false;
    }
    g->fileData = data;
    g->fileSize = size;
    g->state = 1;
    ++s_Table.changing;
    Log(index, "Loading...");
    g->loadedCount = 0;
    if (!g->loadThread) g->loadThread = new Thread;
    {
        MutexLock hold(g->loadThread->termMutex);
        g->progress = 0;
    }
    // What was probed from an earlier file (a length, an Ogg stream's rate and channels) may not
    // hold for this one: the sounds probe the new data again.
    for (int32_t i = 0; i < g->fillIndex; ++i) {
        CSoundAsset* s = g->sounds[i];
        s->length = -1.0f;
        s->sampleRate = 0;
        s->channels = 1;
    }
    const PackageSpan file{data, size};
    Audio_WAVs(data + 16, body, file, index);
    g->threadStarted = s_Starter(*g->loadThread, LoadBody, g);
    if (!g->threadStarted) Audio_PrepareGroup(index);
    return true;
}

bool AudioGroup_Unload(int32_t index) {
    CAudioGroupInfo* g = index > 0 ? AudioGroup_Get(index) : nullptr;
    if (!g || g->state != 2) return false;
    g->state = 3;
    ++s_Table.changing;
    Log(index, "Unloading...");
    Audio_StopGroup(index);
    return true;
}

bool AudioGroup_IsLoaded(int32_t index) {
    if (index == 0) return true;
    const CAudioGroupInfo* g = AudioGroup_Get(index);
    return g && g->state == 2;
}

double AudioGroup_GetProgress(int32_t index) {
    if (index == 0) return 100;
    CAudioGroupInfo* g = AudioGroup_Get(index);
    if (!g) return 0;
    if (g->state == 2) return 100;
    if (g->state != 1 || !g->loadThread) return 0;
    MutexLock hold(g->loadThread->termMutex);
    return g->progress;
}

const char* AudioGroup_GetName(int32_t index) {
    const CAudioGroupInfo* g = AudioGroup_Get(index);
    return g && g->name ? g->name : "<undefined>";
}

int32_t AudioGroup_Count() { return s_Table.count; }

CAudioGroupInfo* AudioGroup_Get(int32_t index) {
    return Guard_Resolved(index >= 0 && index < s_Table.count ? s_Table.groups[index] : nullptr);
}

void AudioGroup_SoundPrepared(int32_t index) {
    CAudioGroupInfo* g = AudioGroup_Get(index);
    if (!g) return;
    const int32_t loaded = ++g->loadedCount;
    const int32_t percent = g->soundCount > 0 ? int32_t(int64_t(loaded) * 100 / g->soundCount) : 0;
    if (!g->loadThread) return;
    MutexLock hold(g->loadThread->termMutex);
    g->progress = percent;
}

void AudioGroup_Update() {
    for (int32_t i = 1; i < s_Table.count && s_Table.changing > 0; ++i) {
        CAudioGroupInfo* g = s_Table.groups[i];
        if (g->state == 1 && g->loadThread && !g->loadThread->running.load()) {
            g->state = 2;
            --s_Table.changing;
            Log(i, "Loaded");
            if (g->threadStarted) g->loadThread->Join();
            const int32_t map = DsMap_Build(2, "type", 0.0, "audiogroup_load", "group_id", double(i),
                                            static_cast<const char*>(nullptr));
            PostAsyncEvent(map, ASYNC_EVENT_SAVE_LOAD);
        } else if (g->state == 3 && Audio_GroupIsSilent(i)) {
            DropSoundData(g);
            MM_Free(g->fileData);
            g->fileData = nullptr;
            g->fileSize = 0;
            g->state = 0;
            --s_Table.changing;
            Log(i, "Unloaded");
        }
    }
    if (!s_Table.ramping) return;
    s_Table.ramping = false;
    for (int32_t i = 0; i < s_Table.count; ++i) {
        GainRamp& ramp = s_Table.groups[i]->gain;
        ramp.Update();
        if (ramp.duration > 0) s_Table.ramping = true;
    }
}

void AudioGroup_FreeAll() {
    for (int32_t i = 0; i < s_Table.count; ++i) Guard_Destroy(s_Table.groups[i]);
    MM_Free(s_Table.groups);
    s_Table.groups = nullptr;
    s_Table.count = 0;
    s_Table.changing = 0;
    s_Table.ramping = false;
}

void Audio_StopGroup(int32_t group) {
    if (Audio_Off()) return;
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        CAudioVoice* v = Audio_VoiceAt(i);
        if (!v || !v->inUse || v->state != 0) continue;
        const CSoundAsset* s = Audio_GetSound(v->soundId);
        if (s && s->group == group) Audio_StopVoice(v, false);
    }
}

bool Audio_GroupIsSilent(int32_t group) {
    // A sync group's member decodes straight from the group file's bytes.
    if (OggSyncGroups_PlayGroup(group)) return false;
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        const CAudioVoice* v = Audio_VoiceAt(i);
        if (!v || !v->inUse) continue;
        const CSoundAsset* s = Audio_GetSound(v->soundId);
        if (s && s->group == group) return false;
    }
    return true;
}

void Audio_GroupSetGain(int32_t group, float gain, int32_t milliseconds) {
    CAudioGroupInfo* g = AudioGroup_Get(group);
    if (!g) return;
    g->gain.Set(Audio_FiniteGain(gain), milliseconds > 0 ? milliseconds : 0);
    if (milliseconds > 0) s_Table.ramping = true;
}

float Audio_GroupGetGain(int32_t group) {
    const CAudioGroupInfo* g = AudioGroup_Get(group);
    return g ? g->gain.value : 1.0f;
}

void AudioGroup_SetThreadStarter(AudioGroupThreadStarter starter) { s_Starter = starter ? starter : GroupStartThread; }
