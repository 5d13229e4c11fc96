// Sync groups. A group's thread takes the main thread's request and the members' sounds under its
// "OggMutex" once per pass, then decodes and mixes alone. Members never own an AL source: their
// blocks are summed into the group's two 16 KB mix blocks, which alternate on the group's source.
// The main thread copies every member's data source and gain into the member record, so the thread
// reads no sound record the main thread may change or free.
#include "Files/Sound/Audio_SyncGroup.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

namespace {

std::vector<COggSyncThread*> s_Groups;  // the sync-group array: null slots are free
std::atomic<bool> s_SyncGroupSuspend{false};
std::atomic<SyncThreadStarter> s_SyncGroupStarter{nullptr};
int32_t s_DebugGroup = -1;

COggSyncThread* Group(int32_t index) {
    return Guard_Resolved(index >= 0 && size_t(index) < s_Groups.size() ? s_Groups[size_t(index)] : nullptr);
}

int32_t Saturated(float v, int16_t keep) {
    if (v != v) return keep;  // a gain too large for a float: nothing sensible to add
    return v > 32767.0f ? 32767 : v < -32767.0f ? -32767 : int32_t(v);
}

}  // namespace

// Kept in one simple loop the compiler vectorises; the float sum is held before it is truncated, so
// two loud members clip instead of wrapping.
void SyncGroup_MixSamples(int16_t* out, const int16_t* samples, int32_t n, float g0, float g1) {
    if (n <= 0) return;
    const float step = (g1 - g0) / float(n);
    for (int32_t i = 0; i < n; ++i) {
        const float gain = g0 + step * float(i);
        out[i] = int16_t(Saturated(gain * float(samples[i]) + float(out[i]), out[i]));
    }
}

// ---- The group ------------------------------------------------------------------------------------

COggSyncThread::~COggSyncThread() { Shutdown(); }

bool COggSyncThread::Start(int32_t slot, bool onMainThread) {
    // The count only once its members exist: a failed allocation leaves an empty group.
    members = std::make_unique<SSyncMember[]>(size_t(kSyncGroupCapacity));
    capacity = kSyncGroupCapacity;
    index = slot;
    mix = std::make_unique<SSyncMixBlocks>();
    alGenSources(1, &source);
    alSourcef(source, AL_GAIN, 0);
    alSourcei(source, AL_SOURCE_DISTANCE_MODEL, 0);
    alSourcei(source, AL_DIRECT, 1);
    alGenBuffers(2, buffers);
    block = 0;
    started = true;
    running = true;
    lastPass = Audio_Now();
    if (onMainThread) return true;
    if (StartThread(s_SyncGroupStarter.load(), ThreadMain, "Ogg Sync Thread")) return true;
    ConsoleChannel.Printf("Error %d creating ogg thread\n", createStatus);
    running = false;
    Release();
    return false;
}

void COggSyncThread::Release() {
    if (!started) return;
    if (source) {
        Ogg_StopSource(source);
        alDeleteSources(1, &source);
        source = 0;
    }
    alDeleteBuffers(2, buffers);
    buffers[0] = buffers[1] = 0;
    CloseAll();
    for (int32_t i = 0; i < capacity; ++i) {
        MM_Free(members[i].pcm);
        members[i].pcm = nullptr;
    }
    mix.reset();
    started = false;
}

void COggSyncThread::Shutdown() {
    if (!started) return;
    AskToQuit();
    if (ownThread) thread.Join();
    else if (running) Pass();  // the leaving pass stops the source and closes the members
    ownThread = false;
    running = false;
    FlushErrors();
    Release();
}

int32_t COggSyncThread::AddSound(CSoundAsset* sound) {
    if (memberCount >= capacity) {
        ConsoleChannel.Printf("Too many sounds added to sync group, not adding this one.\n");
        return -1;
    }
    SSyncMember& m = members[memberCount];
    if (!m.pcm) m.pcm = static_cast<uint8_t*>(MM_Alloc(2 * kOggHalfBytes));
    MutexLock hold(mutex);
    m.requestedSound = sound;
    m.gain = sound ? sound->gain.value : 0.0f;
    return memberCount++;
}

void COggSyncThread::Request(int32_t request) {
    MutexLock hold(mutex);
    if (request == SYNC_PLAY) {
        // The data each member will open; the member counts as reading it from now on, so an audio
        // group holding it stays loaded.
        for (int32_t i = 0; i < memberCount; ++i) {
            SSyncMember& m = members[i];
            const CSoundAsset* s = m.requestedSound;
            if (!s) continue;
            const bool file = s->streamed && !s->compressedData;
            m.data = file ? nullptr : s->compressedData;
            m.dataSize = file ? 0 : s->compressedSize;
            m.path = file ? s->filePath : nullptr;
            m.gain = s->gain.value;
            m.active = 1;
        }
    }
    pending = request;
}

int32_t COggSyncThread::GetState() {
    {
        MutexLock hold(mutex);
        switch (pending) {
            case SYNC_STOP: return 0;
            case SYNC_PLAY: case SYNC_RESUME: return 1;
            case SYNC_PAUSE: return 2;
            default: break;
        }
    }
    int32_t st = AL_INITIAL;
    if (source) alGetSourcei(source, AL_SOURCE_STATE, &st);
    return st == AL_PLAYING ? 1 : st == AL_PAUSED ? 2 : 0;
}

void COggSyncThread::FlushErrors() { FlushErrorLog(index); }

void COggSyncThread::Poll() {
    if (!started) return;
    for (int32_t i = 0; i < memberCount; ++i) {
        const CSoundAsset* s = members[i].requestedSound;
        if (s) members[i].gain = s->gain.value;
    }
    if (!ownThread && running && PollDue() && Pass()) running = false;
    FlushErrors();
}

bool COggSyncThread::UsesSound(const CSoundAsset* sound) {
    if (!started) return false;
    MutexLock hold(mutex);
    for (int32_t i = 0; i < memberCount; ++i)
        if (members[i].requestedSound == sound) return true;
    return false;
}

bool COggSyncThread::PlaysGroup(int32_t audioGroup) {
    if (!started) return false;
    MutexLock hold(mutex);
    for (int32_t i = 0; i < memberCount; ++i) {
        const SSyncMember& m = members[i];
        if (m.active && m.requestedSound && m.requestedSound->group == audioGroup) return true;
    }
    return false;
}

int64_t COggSyncThread::Position() {
    MutexLock hold(mutex);
    return groupPosition;
}

// ---- The pass ---------------------------------------------------------------------------------------

void COggSyncThread::ThreadMain(Thread* t) {
    // The worker started the thread with its own (base) address.
    auto* self = static_cast<COggSyncThread*>(static_cast<COggWorker*>(t->arg));
    RunPasses([self] { return self->Pass(); });
    self->running = false;
}

bool COggSyncThread::Open(SSyncMember& m) {
    const uint8_t* data;
    int64_t size;
    const char* path;
    {
        MutexLock hold(mutex);
        data = m.data;
        size = m.dataSize;
        path = m.path;
    }
    if (!path && (!data || size <= 0)) return false;
    return Ogg_OpenSource(&m.vf, &m.memory, path, data, size) == 0;
}

// Only the decoder: the member still counts as reading its data (a play reopening it must never
// let an audio group free the bytes between the close and the open).
void COggSyncThread::CloseDecoder(SSyncMember& m) {
    if (m.state != OGG_IDLE) ov_clear(&m.vf);
    m.state = OGG_IDLE;
    m.buffersPlayed = 0;
}

void COggSyncThread::Close(SSyncMember& m) {
    CloseDecoder(m);
    MutexLock hold(mutex);
    m.active = 0;
}

void COggSyncThread::CloseAll() {
    for (int32_t i = 0; i < capacity; ++i) Close(members[i]);
}

// A member reads its data while its decoder is open, or once a play was asked that has not run yet.
// A play that was dropped (the group already playing) or replaced by another request before the
// pass took it leaves the members it marked reading nothing. Called with the mutex held.
void COggSyncThread::SettleReaders() {
    if (pending == SYNC_PLAY) return;
    for (int32_t i = 0; i < capacity; ++i) members[i].active = members[i].state != OGG_IDLE;
}

int32_t COggSyncThread::DecodeAndMix(SSyncMember& m) {
    uint8_t* half = m.pcm + size_t(m.half) * kOggHalfBytes;
    const bool looping = m.state == OGG_LOOPING;
    long readError = 0;
    int seekError = 0;
    // A member rewinds to its position within its own length; without a length it cannot, and its
    // block ends at the end of the stream.
    const int32_t got =
        Ogg_ReadHalf(&m.vf, half, looping && m.totalLength > 0, m.totalLength, readError, seekError);
    if (seekError != 0) Report("ov_pcm_seek returned %d -> %s\n", seekError, "Unknown return/error code.");
    if (got < 0) Report("ov_read returned %ld -> %s\n", readError, Ogg_ErrorText(int(readError)));
    if (got <= 0) {
        m.half ^= 1;
        return 0;
    }
    const float g1 = m.gain.load();
    // A member whose channels differ from the group's mixes into what the block holds, never past it.
    int32_t samples = got / 2;
    if (samples > kSyncBlockSamples) samples = kSyncBlockSamples;
    SyncGroup_MixSamples(mix->samples[block], reinterpret_cast<const int16_t*>(half), samples, m.previousGain, g1);
    m.previousGain = g1;
    m.decodedPosition += got / (m.channels * 2);
    if (looping && m.totalLength > 0) m.decodedPosition %= m.totalLength;
    m.half ^= 1;
    return got;
}

void COggSyncThread::UpdatePosition() {
    MutexLock hold(mutex);
    int64_t decoded = 0, total = 0;
    for (int32_t i = 0; i < memberCount; ++i) {
        if (members[i].decodedPosition > decoded) decoded = members[i].decodedPosition;
        if (members[i].totalLength > total) total = members[i].totalLength;
    }
    groupPosition = decoded < total ? decoded : total;
}

void COggSyncThread::MixMembers() {
    for (int32_t i = 0; i < playing; ++i) {
        SSyncMember& m = members[i];
        if (m.state == OGG_IDLE) continue;
        m.buffersPlayed += 1;
        const int64_t wanted = m.decodedPosition;
        if (ov_pcm_tell(&m.vf) != wanted && wanted <= m.totalLength) ov_pcm_seek(&m.vf, wanted);
        if (DecodeAndMix(m) == 0 || m.state == OGG_ENDED) Close(m);
    }
    UpdatePosition();
}

bool COggSyncThread::Pass() {
    bool quitting;
    if (!BeginPass(s_SyncGroupSuspend, quitting)) return false;
    int32_t request, count;
    bool done;
    {
        MutexLock hold(mutex);
        done = quit || finished;
        count = memberCount;
        request = pending;
        for (int32_t i = 0; i < capacity; ++i) members[i].activeSound = members[i].requestedSound;
    }
    if (done) {
        Ogg_StopSource(source);
        CloseAll();
        return true;
    }
    int32_t st = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &st);
    if (request == SYNC_STOP) {
        Ogg_StopSource(source);
        // Stopped members give their decoders back at once; a new play opens them afresh.
        CloseAll();
        playing = 0;
    }
    if (request == SYNC_PAUSE && st == AL_PLAYING) alSourcePause(source);
    if (request == SYNC_PLAY) {
        if (st == AL_PLAYING) {
            ConsoleChannel.Printf("OggSyncThread already playing, ignoring new play request\n");
        } else {
            std::memset(mix.get(), 0, sizeof(SSyncMixBlocks));
            playing = 0;
            for (int32_t i = 0; i < count; ++i)
                if (members[i].activeSound) playing = i + 1;
            for (int32_t i = 0; i < capacity; ++i) members[i].decodedPosition = 0;
            {
                MutexLock hold(mutex);
                groupPosition = 0;
            }
            block = 0;
            bool failed = false;
            for (int32_t i = 0; i < playing && !failed; ++i) {
                SSyncMember& m = members[i];
                CloseDecoder(m);  // a member still open from an earlier play starts again from its start
                if (!m.activeSound) {
                    Close(m);
                    continue;
                }
                m.previousGain = m.gain.load();
                if (!Open(m)) {
                    Report("failed to open stream file!\n");
                    MutexLock hold(mutex);
                    finished = 1;
                    failed = true;
                    break;
                }
                {
                    MutexLock hold(mutex);
                    m.active = 1;
                }
                m.state = loop ? OGG_LOOPING : OGG_STREAMING;
                const vorbis_info* info = ov_info(&m.vf, -1);
                m.channels = info && info->channels > 0 ? info->channels : 1;
                m.rate = info && info->rate > 0 && info->rate <= INT32_MAX ? int32_t(info->rate) : 44100;
                m.buffersPlayed = 0;
                {
                    const int64_t total = ov_pcm_total(&m.vf, -1);
                    MutexLock hold(mutex);
                    m.totalLength = total > 0 ? total : 0;
                }
                m.half = 0;
                if (DecodeAndMix(m) == 0) Close(m);
            }
            if (failed) {
                CloseAll();
                playing = 0;
            } else {
                const SSyncMember& first = members[0];
                streamFormat = first.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
                streamRate = first.rate > 0 ? first.rate : 44100;
                UpdatePosition();
                Ogg_StopSource(source);
                alBufferData(buffers[0], streamFormat, mix->samples[0], kSyncBlockBytes, streamRate);
                block = 1;
                MixMembers();
                alBufferData(buffers[1], streamFormat, mix->samples[1], kSyncBlockBytes, streamRate);
                alSourceQueueBuffers(source, 2, buffers);
                alSetPlayMask(1);
                alSourcePlay(source);
                alSourcef(source, AL_GAIN, 1);
                block = 0;
            }
        }
    }
    if (request == SYNC_RESUME && st == AL_PAUSED) {
        alSetPlayMask(1);
        alSourcePlay(source);
    }
    if (st == AL_PLAYING || (st == AL_STOPPED && playing > 0)) {
        int32_t processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (int32_t i = 0; i < processed; ++i) {
            int32_t id = 0;
            alSourceUnqueueBuffers(source, 1, &id);
            if (id == 0) break;
            std::memset(mix->samples[block], 0, kSyncBlockBytes);
            MixMembers();
            alBufferData(id, streamFormat, mix->samples[block], kSyncBlockBytes, streamRate);
            block ^= 1;
            alSourceQueueBuffers(source, 1, &id);
        }
        if (st == AL_STOPPED && playing > 0) {
            alSetPlayMask(1);
            alSourcePlay(source);
            MutexLock hold(mutex);
            ++restartCount;
        }
    }
    MutexLock hold(mutex);
    if (pending == request) pending = SYNC_NONE;
    SettleReaders();
    return false;
}

// ---- The sync-group array ------------------------------------------------------------------------------

int32_t OggSyncGroups_Create(bool loop) {
    size_t slot = 0;
    while (slot < s_Groups.size() && s_Groups[slot]) ++slot;
    if (slot == s_Groups.size()) {
        if (s_Groups.size() == s_Groups.capacity()) s_Groups.reserve(s_Groups.size() + 8);
        s_Groups.push_back(nullptr);
    }
    auto* group = new COggSyncThread(loop);
    bool started = false;
    try {
        started = group->Start(int32_t(slot), OggAudio_Polling());
    } catch (...) {
        // A refused allocation raises before the group's thread starts: the group goes as below.
        Guard_Destroy(group);
        if (slot + 1 == s_Groups.size()) s_Groups.pop_back();
        throw;
    }
    if (!started) {
        // A group without its thread would never answer a request: its slot is free again.
        Guard_Destroy(group);
        if (slot + 1 == s_Groups.size()) s_Groups.pop_back();
        return -1;
    }
    s_Groups[slot] = group;
    return int32_t(slot);
}

void Audio_DestroySyncGroup(int32_t index) {
    COggSyncThread* group = Group(index);
    if (!group) return;
    s_Groups[size_t(index)] = nullptr;
    // Its thread, source and decoders go now; the record itself once no built-in holds it.
    group->Shutdown();
    Guard_Destroy(group);
}

int32_t OggSyncGroup_AddSound(int32_t index, CSoundAsset* sound, CAudioVoice*) {
    COggSyncThread* group = Group(index);
    return group ? group->AddSound(sound) : -1;
}

void Audio_StartSyncGroup(int32_t index) {
    COggSyncThread* group = Group(index);
    if (group && group->memberCount > 0) group->Request(SYNC_PLAY);
}
void Audio_StopSyncGroup(int32_t index) {
    if (COggSyncThread* group = Group(index)) group->Request(SYNC_STOP);
}
void Audio_PauseSyncGroup(int32_t index) {
    if (COggSyncThread* group = Group(index)) group->Request(SYNC_PAUSE);
}
void Audio_ResumeSyncGroup(int32_t index) {
    if (COggSyncThread* group = Group(index)) group->Request(SYNC_RESUME);
}
bool OggSyncGroups_IsPlaying(int32_t index) {
    COggSyncThread* group = Group(index);
    return group && group->GetState() == 1;
}
bool OggSyncGroups_IsPaused(int32_t index) {
    COggSyncThread* group = Group(index);
    return group && group->GetState() == 2;
}

namespace {
// The rate of the sound in a group's first slot, probing a sound not read yet; 44100 without one.
int32_t FirstRate(COggSyncThread* group) {
    CSoundAsset* sound = group->memberCount > 0 ? group->members[0].requestedSound : nullptr;
    if (!sound) return 44100;
    if (sound->sampleRate < 1) OggAudio().ProbeSound(sound);
    return sound->sampleRate > 0 ? sound->sampleRate : 44100;
}
}  // namespace

float Audio_SyncGroupGetTrackPos(int32_t index) {
    COggSyncThread* group = Group(index);
    if (!group) return -1.0f;
    int32_t offset = 0;
    alGetSourcei(group->source, AL_SAMPLE_OFFSET, &offset);
    return float(double(group->Position() + offset) / double(FirstRate(group)));
}

void OggSyncGroups_SetDebug(int32_t index) { s_DebugGroup = index; }
COggSyncThread* OggSyncGroups_Get(int32_t index) { return Group(index); }
int32_t OggSyncGroups_Count() { return int32_t(s_Groups.size()); }

bool OggSyncGroups_UseSound(const CSoundAsset* sound) {
    for (COggSyncThread* g : s_Groups)
        if (g && g->UsesSound(sound)) return true;
    return false;
}

bool OggSyncGroups_PlayGroup(int32_t audioGroup) {
    for (COggSyncThread* g : s_Groups)
        if (g && g->PlaysGroup(audioGroup)) return true;
    return false;
}

void OggSyncGroups_Update() {
    for (size_t i = 0; i < s_Groups.size(); ++i) {
        COggSyncThread* g = s_Groups[i];
        if (!g) continue;
        g->Poll();
        bool finished;
        {
            MutexLock hold(g->mutex);
            finished = g->finished;
        }
        if (finished) Audio_DestroySyncGroup(int32_t(i));
    }
}

// Group threads see the flag at their next pass; unlike the decoding threads nothing waits for them.
void OggSyncGroups_Suspend(bool suspend) { s_SyncGroupSuspend = suspend; }

void OggSyncGroups_Shutdown() {
    for (size_t i = 0; i < s_Groups.size(); ++i) Audio_DestroySyncGroup(int32_t(i));
    s_Groups.clear();
    s_DebugGroup = -1;
}

void OggSyncGroups_SetThreadStarter(SyncThreadStarter starter) { s_SyncGroupStarter = starter; }

// ---- The overlay ----------------------------------------------------------------------------------------

namespace {
template <class... A>
void Print(AudioDebugCanvas& canvas, uint32_t colour, float x, float y, const char* format, A... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    canvas.Text(0xFF000000u, colour, x, y, text);
}
}  // namespace

void Audio_DrawSyncGroupDebug(AudioDebugCanvas& canvas) {
    const int32_t index = s_DebugGroup;
    if (index == -1) return;
    COggSyncThread* g = Group(index);
    if (!g || !g->started) {
        Print(canvas, 0xFFFFFFFFu, 10, 100, "Audio Sync Count %d", OggSyncGroups_Count());
        return;
    }
    const float h = canvas.LineHeight();
    int32_t restarts;
    {
        MutexLock hold(g->mutex);
        restarts = g->restartCount;
    }
    Print(canvas, 0xFFFFFFFFu, 10, 100, "Audio Sync Count %d Debug %d, %d channels, %d fails", OggSyncGroups_Count(),
          index, g->memberCount, restarts);
    float y = 100 + 2 * h;
    int32_t queued = 0, offset = 0, st = AL_INITIAL;
    alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(g->source, AL_SOURCE_STATE, &st);
    if (queued > 0) {
        const CSoundAsset* first = g->memberCount > 0 ? g->members[0].requestedSound : nullptr;
        const int64_t channels = first && first->channels > 0 ? first->channels : 1;
        canvas.Rect(0xFFFFFFFFu, 10, y, 100, h);
        canvas.Rect(0xFF0000FFu, 10 + float(int64_t(offset) * 2 * channels * 100 / kSyncBlockBytes), y, 1, h);
        for (int32_t i = 1; i < queued; ++i) canvas.Rect(0xFFFFFFFFu, 10 + 105 * float(i), y, 100, h);
    }
    Print(canvas, 0xFFFFFFFFu, 10, y, "%d buffers queued", queued);
    y += 2 * h;
    const int64_t position = g->Position();
    const bool known = st == AL_PLAYING || st == AL_PAUSED || st == AL_STOPPED;
    for (int32_t i = 0; i < g->memberCount; ++i) {
        CSoundAsset* s = g->members[i].requestedSound;
        int64_t total;
        {
            MutexLock hold(g->mutex);
            total = g->members[i].totalLength;
        }
        if (s && s->sampleRate < 1) OggAudio().ProbeSound(s);
        uint32_t colour = s && s->gain.value > 0.01f ? 0xFF00FF00u : 0xFF0000FFu;
        if (st == AL_INITIAL) colour = 0xFF00FFFFu;
        else if (st == AL_PAUSED) colour = 0xFFFF0000u;
        else if (st == AL_STOPPED) colour = 0xFFFF00FFu;
        const char* name = s && s->fileName ? s->fileName : "NULL";
        for (int32_t k = 0; s && k < Audio_SoundCount(); ++k)
            if (Audio_GetSound(k) == s && Audio_GetSoundName(k)) name = Audio_GetSoundName(k);
        Print(canvas, colour, 10, y, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i, name,
              (long long)(known ? total : 0), s ? s->channels : 1, s && s->sampleRate > 0 ? s->sampleRate : 44100,
              (long long)total, (long long)(total > 0 ? position % total : 0));
        y += h;
    }
}

// ---- For the built-ins -------------------------------------------------------------------------------

int32_t Audio_CreateSyncGroup(bool loop) {
    const int32_t group = OggSyncGroups_Create(loop);
    Audio_CheckALError("Audio_CreateSyncGroup");
    return group;
}
bool Audio_SyncGroupIsPlaying(int32_t group) {
    return !Audio_Off() && OggSyncGroups_IsPlaying(group);
}
bool Audio_SyncGroupIsPaused(int32_t group) {
    return !Audio_Off() && OggSyncGroups_IsPaused(group);
}

int32_t Audio_PlayInSyncGroup(int32_t group, int32_t id) {
    if (Audio_Off()) return -1;
    CSoundAsset* sound = Audio_GetSound(id);
    if (!sound) {
        ConsoleChannel.Printf("Error: no sound exists for soundid %d\n", id);
        return -1;
    }
    if (!sound->streamed && !sound->compressed) {
        ConsoleChannel.Printf("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    if (!AudioGroup_IsLoaded(sound->group)) {
        ConsoleChannel.Printf("%s: Audio Group %d is not loaded\n", Audio_GetName(id), sound->group);
        return -1;
    }
    return OggAudio().PlaySound(sound, nullptr, group);
}

void Audio_SetSyncGroupDebug(int32_t group) {
    GR_DebugOverlayFlags = group == -1 ? 0 : GR_OVERLAY_SYNC_GROUPS;
    OggSyncGroups_SetDebug(group);
}
