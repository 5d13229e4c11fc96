// Buffer sounds, play queues and streams: records of the tables of Audio_Sound made and freed at run
// time. A buffer sound's AL buffer points at its buffer's bytes, so the sound holds the buffer itself
// (which refuses deletion and resizing while held, and outlives its owner's letting go until the sound
// is freed) and a queued one is never freed under its queue.
#include "Files/Sound/Audio_Buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Sound/Audio_SyncGroup.h"

namespace {

// Whether each buffer-sound slot's AL buffer sits in a play queue's source: set when queued, cleared
// when unqueued.
std::vector<uint8_t>& s_Queued = *new std::vector<uint8_t>;

bool IsQueueId(int32_t id) { return id >= kAudioQueueBase && id < kAudioStreamBase; }

// The first empty slot, else the table grown by `step` slots and the first new one.
size_t TakeSlot(std::vector<CSoundAsset*>& table, size_t step) {
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i]) return i;
    const size_t slot = table.size();
    table.resize(slot + step, nullptr);
    return slot;
}

CSoundAsset* Slot(std::vector<CSoundAsset*>& table, int32_t id, int32_t base) {
    const int64_t i = int64_t(id) - base;
    return Guard_Resolved(i >= 0 && uint64_t(i) < table.size() ? table[size_t(i)] : nullptr);
}

bool AlError(const char* where) {
    const int32_t error = alGetError();
    if (error == AL_NO_ERROR) return false;
    ConsoleChannel.Printf("OpenAL error: %d (%s)\n", error, where);
    return true;
}

int32_t SourceOf(const CAudioVoice* v) { return Audio_GetSourceName(v->sourceSlot); }

// Voices are never deleted while the engine runs, but a queue's voice may have been taken for
// another sound once its buffers ran out: only a voice still carrying the queue's id counts.
// The voice table is rebuilt when the channel count changes, so the pointer is only compared, never
// followed, until it is found in the table.
CAudioVoice* QueueVoice(CSoundAsset* queue, int32_t id) {
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        CAudioVoice* v = Audio_VoiceAt(i);
        if (v == queue->queueVoice) return v->soundId == id && v->state == 0 ? v : nullptr;
    }
    return nullptr;
}

// Set while the game ends: what is freed then is reported to no one.
bool s_Ending = false;

// Every queued buffer reported with "queue_shutdown" 1 and the queue's voice stopped.
void ShutQueue(CSoundAsset* q, int32_t id) {
    CAudioVoice* v = QueueVoice(q, id);
    q->queueVoice = nullptr;
    if (!v) return;
    // Played and stopped, every queued buffer counts as processed.
    alSourcePlay(SourceOf(v));
    alSourceStop(SourceOf(v));
    Audio_PostQueueEvents(v, id, true);
    Audio_StopVoice(v, true);
}

void StopVoicesOf(int32_t id) {
    for (int32_t i = 0; i < Audio_VoiceCount(); ++i) {
        CAudioVoice* v = Audio_VoiceAt(i);
        if (v && v->soundId == id) Audio_StopVoice(v, true);
    }
}

void DeleteBufferSound(size_t slot) {
    auto& table = Audio_BufferSoundTable();
    CSoundAsset* s = table[slot];
    table[slot] = nullptr;
    if (slot < s_Queued.size()) s_Queued[slot] = 0;
    // The record gives the buffer back once its AL buffer is gone: when no built-in holds it any more.
    Guard_Destroy(s);
}

// Frees the buffer sound of a buffer unqueued from a queue's source; its buffer index, -1 when none.
int32_t FreeUnqueued(int32_t alBuffer) {
    auto& table = Audio_BufferSoundTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i] || table[i]->alBuffer != alBuffer) continue;
        const int32_t index = table[i]->bufferIndex;
        if (i < s_Queued.size()) s_Queued[i] = 0;
        Audio_FreeBufferSound(kAudioBufferSoundBase + int32_t(i));
        return index;
    }
    return -1;
}

void PostPlayback(int32_t queueId, int32_t bufferIndex, bool shutdown) {
    if (s_Ending) return;
    const char* none = nullptr;
    const int32_t map = DsMap_Build(3, "queue_id", double(queueId), none, "buffer_id", double(bufferIndex), none,
                                    "queue_shutdown", shutdown ? 1.0 : 0.0, none);
    PostAsyncEvent(map, ASYNC_EVENT_AUDIO_PLAYBACK);
}

}  // namespace

// ---- Buffer sounds --------------------------------------------------------------------------------

int32_t Audio_CreateBufferSound(int32_t bufferIndex, int32_t type, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
    if (type != buffer_u8 && type != buffer_s16) {
        Error_Report("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (!buffer) {
        ConsoleChannel.Printf("audio_create_buffer_sound: Invalid buffer id: %d\n", bufferIndex);
        return -1;
    }
    if (buffer->IsGrow()) {
        ConsoleChannel.Printf("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
        return -1;
    }
    if (buffer->m_usedSize == 0) {
        ConsoleChannel.Printf("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", bufferIndex);
        return -1;
    }
    if (uint32_t(channels) > 2) {
        Error_Report("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    offset = std::max(offset, 0);
    // In 64 bits: offset + length may pass INT32_MAX, and the bytes read must lie in the buffer.
    if (int64_t(buffer->m_usedSize) < int64_t(offset) + int64_t(length)) {
        ConsoleChannel.Printf("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                              offset, length);
        return -1;
    }
    rate = std::clamp(rate, 8000, 48000);
    if (length == 0) length = buffer->m_usedSize - offset;

    auto& table = Audio_BufferSoundTable();
    const size_t slot = TakeSlot(table, 16);
    if (s_Queued.size() < table.size()) s_Queued.resize(table.size(), 0);
    alGetError();
    int32_t alBuffer = 0;
    alGenBuffers(1, &alBuffer);
    if (AlError("Audio_CreateBufferSound(1)")) return -1;
    const bool stereo = channels == 1, wide = type == buffer_s16;
    const int32_t format = wide ? (stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16)
                                : (stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8);
    alBufferData(alBuffer, format, buffer->m_data + offset, length, rate);
    if (AlError("Audio_CreateBufferSound(2)")) {
        alDeleteBuffers(1, &alBuffer);
        ConsoleChannel.Printf("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return -1;
    }
    auto* s = new CSoundAsset;
    s->alBuffer = alBuffer;
    s->channels = stereo ? 2 : 1;
    s->sampleRate = rate;
    s->length = float(double(length) / double(s->channels * (wide ? 2 : 1)) / double(rate));
    s->bufferIndex = bufferIndex;
    s->buffer = buffer;
    table[slot] = s;
    Buffer_AddRef(buffer);
    return kAudioBufferSoundBase + int32_t(slot);
}

bool Audio_FreeBufferSound(int32_t id) {
    auto& table = Audio_BufferSoundTable();
    if (!Slot(table, id, kAudioBufferSoundBase)) return false;
    const size_t slot = size_t(id - kAudioBufferSoundBase);
    // The layer would delete a buffer its queue's source still plays from.
    if (slot < s_Queued.size() && s_Queued[slot]) {
        ConsoleChannel.Printf("audio_free_buffer_sound: buffer sound %d is queued on a play queue\n", id);
        return false;
    }
    StopVoicesOf(id);
    DeleteBufferSound(slot);
    return true;
}

// ---- Play queues ----------------------------------------------------------------------------------

int32_t Audio_CreatePlayQueue(int32_t type, int32_t rate, int32_t channels) {
    if (uint32_t(channels) > 2) {
        Error_Report("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    rate = std::clamp(rate, 1000, 48000);
    if (type != buffer_u8 && type != buffer_s16) {
        Error_Report("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    auto& table = Audio_QueueTable();
    const size_t slot = TakeSlot(table, 1);
    auto* q = new CSoundAsset;
    q->isQueue = 1;
    q->alBuffer = -1;
    q->sampleRate = rate;
    q->length = 0;
    q->queueFormat = type;
    q->queueChannels = channels;
    table[slot] = q;
    const int32_t id = kAudioQueueBase + int32_t(slot);
    ConsoleChannel.Printf("create queue %d\n", id);
    return id;
}

void Audio_PostQueueEvents(CAudioVoice* voice, int32_t queueId, bool shutdown) {
    if (!voice) return;
    const int32_t source = SourceOf(voice);
    int32_t processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        int32_t alBuffer = 0;
        alSourceUnqueueBuffers(source, 1, &alBuffer);
        const int32_t bufferIndex = FreeUnqueued(alBuffer);
        if (IsQueueId(voice->soundId)) PostPlayback(queueId, bufferIndex, shutdown);
    }
}

bool Audio_FreePlayQueue(int32_t id) {
    auto& table = Audio_QueueTable();
    CSoundAsset* q = Slot(table, id, kAudioQueueBase);
    if (!q) return false;
    ShutQueue(q, id);
    table[size_t(id - kAudioQueueBase)] = nullptr;
    Guard_Destroy(q);
    return true;
}

int32_t Audio_QueueSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length) {
    if (Audio_Off()) return -1;
    CSoundAsset* q = Slot(Audio_QueueTable(), queueId, kAudioQueueBase);
    if (!q) {
        ConsoleChannel.Printf("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int32_t soundId = Audio_CreateBufferSound(buffer, q->queueFormat, q->sampleRate, offset, length, q->queueChannels);
    CSoundAsset* sound = Audio_GetSound(soundId);
    if (soundId < kAudioBufferSoundBase || !sound) {
        ConsoleChannel.Printf("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    // The buffer sound's creation may have run a script error handler: the queue is looked up again.
    q = Slot(Audio_QueueTable(), queueId, kAudioQueueBase);
    if (!q) return -1;
    CAudioVoice* voice = QueueVoice(q, queueId);
    if (!voice) {
        AudioPlayParams p;
        p.InitPlain(queueId, false, 10);
        voice = Audio_GetVoice(queueId, 10);
        if (!voice) {
            ConsoleChannel.Printf("audio_queue_buffer_sound: Failed to find free voice\n");
            Audio_FreeBufferSound(soundId);
            return -1;
        }
        voice->Start(p);
        q->queueVoice = voice;
    }
    alGetError();
    alSourceQueueBuffers(SourceOf(voice), 1, &sound->alBuffer);
    AlError("audio_queue_buffer_sound (queueing buffer)");
    alSourcei(SourceOf(voice), AL_LOOPING, 0);
    s_Queued[size_t(soundId - kAudioBufferSoundBase)] = 1;
    return voice->id;
}

void AudioQueues_Tick() {
    auto& table = Audio_QueueTable();
    // Index-based: freeing the finished buffer sounds never changes the queue table.
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) continue;
        const int32_t id = kAudioQueueBase + int32_t(i);
        // Every voice carrying the queue's id: a second play of a playing queue takes a voice of its
        // own (without buffers), which may lie before the one the buffers are on.
        for (int32_t k = 0; k < Audio_VoiceCount(); ++k) {
            CAudioVoice* v = Audio_VoiceAt(k);
            if (v->state != 0 || v->soundId != id) continue;
            Audio_PostQueueEvents(v, id, false);
        }
    }
}

// ---- Streams --------------------------------------------------------------------------------------

int32_t Audio_CreateStream(const char* name) {
    if (!name) name = "";
    char path[LOADSAVE_PATH_SIZE];
    path[0] = 0;
    if (LoadSave_SaveFileExists(name)) LoadSave_MapSavePath(path, name);
    else if (LoadSave_BundleFileExists(name)) LoadSave_MapBundlePath(path, name);
    if (!path[0]) {
        ConsoleChannel.Printf("audio_create_stream : could not file file '%s'\n", name);
        return -1;
    }
    auto& table = Audio_StreamTable();
    const size_t slot = TakeSlot(table, 1);
    auto* s = new CSoundAsset;
    s->streamed = s->compressed = 1;
    s->alBuffer = 0;
    s->length = 0;
    s->fileName = pz_strdup(path);
    s->filePath = pz_strdup(path);
    table[slot] = s;
    return kAudioStreamBase + int32_t(slot);
}

int32_t Audio_DestroyStream(int32_t id) {
    if (id < kAudioStreamBase || id >= kAudioVoiceIdBase) {
        ConsoleChannel.Printf("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    CSoundAsset* s = Slot(Audio_StreamTable(), id, kAudioStreamBase);
    if (!s || s->destroyed) return -1;
    StopVoicesOf(id);
    s->destroyed = 1;
    return 1;
}

void AudioStreams_FreeRetired() {
    auto& table = Audio_StreamTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i] || !table[i]->destroyed) continue;
        const int32_t id = kAudioStreamBase + int32_t(i);
        // A voice stopped at once keeps its decoding channel (and the record) until the channel has
        // stopped and the decoder released the voice; a sync group's member reads it every block.
        bool used = OggSyncGroups_UseSound(table[i]);
        for (int32_t k = 0; k < Audio_VoiceCount() && !used; ++k) {
            const CAudioVoice* v = Audio_VoiceAt(k);
            used = v->inUse && v->soundId == id;
        }
        if (used) continue;
        Guard_Destroy(table[i]);
        table[i] = nullptr;
    }
}

// ---- End of game ----------------------------------------------------------------------------------

void AudioQueues_StopAll() {
    auto& table = Audio_QueueTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i]) ShutQueue(table[i], kAudioQueueBase + int32_t(i));
}

void Audio_FreeBufferSounds() {
    s_Ending = true;
    auto& queues = Audio_QueueTable();
    for (size_t i = 0; i < queues.size(); ++i)
        if (queues[i]) Audio_FreePlayQueue(kAudioQueueBase + int32_t(i));
    auto& sounds = Audio_BufferSoundTable();
    for (size_t i = 0; i < sounds.size(); ++i) {
        if (!sounds[i]) continue;
        if (i < s_Queued.size()) s_Queued[i] = 0;  // its queue is gone: the AL buffer goes with the record
        Audio_FreeBufferSound(kAudioBufferSoundBase + int32_t(i));
    }
    sounds.clear();
    queues.clear();
    s_Queued.clear();
    s_Ending = false;
}
