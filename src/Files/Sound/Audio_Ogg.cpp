// Ogg Vorbis streaming and decoding. Source index s of the engine's pool is served by decoding
// thread s mod 4, channel s div 4. A thread takes its commands under its "OggMutex" once per pass and
// otherwise works on its channels alone; the main thread learns that a stream ended from the
// channel's active flag and releases the voice itself. Compressed data is untrusted: the memory
// callbacks keep every position inside the data, decoded sizes are bounded before anything is
// allocated, and only mono and stereo streams reach the layer.
#include "Files/Sound/Audio_Ogg.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "Files/IO/LoadSave.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_SyncGroup.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Saturate.h"
#include "Platform/Timing.h"

namespace {

std::atomic<bool> s_Suspend{false};
std::atomic<bool> s_PollingFallback{false};  // a thread could not be created
std::atomic<bool> s_MainThreadDecoding{false};
std::atomic<OggThreadStarter> s_OggStarter{nullptr};

constexpr int64_t kPassMicroseconds = 16000;

// Whole milliseconds of a requested position, truncated: a script may ask for NaN, a negative or a
// huge number of seconds, which must neither wrap nor turn negative in 32 bits.
int32_t ToMilliseconds(float seconds) {
    const double ms = double(seconds) * 1000.0;
    return ms > 0 ? Saturate_Int32(ms) : 0;
}

}  // namespace

const char* Ogg_SoundName(const CSoundAsset* sound) {
    for (int32_t i = 0; i < Audio_SoundCount(); ++i)
        if (Audio_GetSound(i) == sound) {
            const char* name = Audio_GetSoundName(i);
            return name ? name : "";
        }
    return sound && sound->fileName ? sound->fileName : "";
}

int32_t Ogg_FormatFor(int channels) {
    return channels == 1 ? AL_FORMAT_MONO16 : channels == 2 ? AL_FORMAT_STEREO16 : 0;
}

int Ogg_OpenSource(OggVorbis_File* vf, OggMemSource* memory, const char* path, const uint8_t* data, int64_t size) {
    if (path) {
        FILE* f = std::fopen(path, "rb");
        if (!f) return kOggNoFile;
        const int result = ov_open(f, vf, nullptr, 0);
        if (result < 0) std::fclose(f);  // the decoder takes the file only when it opens
        return result < 0 ? result : 0;
    }
    memory->data = data;
    memory->size = data && size > 0 ? size : 0;
    memory->position = 0;
    const int result = ov_open_callbacks(memory, vf, nullptr, 0, kOggMemCallbacks);
    return result < 0 ? result : 0;
}

int32_t Ogg_ReadHalf(OggVorbis_File* vf, uint8_t* half, bool loop, int64_t loopLength, long& readError,
                     int& seekError) {
    int32_t got = 0;
    bool rewound = false;  // back at the start with nothing decoded since: an empty loop
    while (got < kOggHalfBytes) {
        int bitstream = 0;
        const long n = ov_read(vf, reinterpret_cast<char*>(half + got), kOggHalfBytes - got, &bitstream);
        if (n == 0) {
            if (!loop || rewound) break;
            seekError = loopLength > 0 ? ov_pcm_seek(vf, ov_pcm_tell(vf) % loopLength) : ov_raw_seek(vf, 0);
            if (seekError != 0) break;
            rewound = true;
            continue;
        }
        if (n < 0) {
            readError = n;
            return -1;
        }
        got += int32_t(n);
        rewound = false;
    }
    return got;
}

// ---- Memory callbacks -------------------------------------------------------------------------

size_t OggMem_Read(void* destination, size_t size, size_t count, void* source) {
    auto* m = static_cast<OggMemSource*>(source);
    if (!m || !destination || size == 0) return 0;
    const uint64_t left = uint64_t(m->size - m->position);
    uint64_t want = uint64_t(size) * uint64_t(count);
    if (count != 0 && want / count != size) want = left;  // the product overflowed
    const uint64_t n = want < left ? want : left;
    if (n) std::memcpy(destination, m->data + m->position, size_t(n));
    m->position += int64_t(n);
    return size_t(n);
}

int OggMem_Seek(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<OggMemSource*>(source);
    if (!m) return -1;
    int64_t base;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = m->position; break;
        case SEEK_END: base = m->size; break;
        default: return -1;
    }
    // A position before the start is refused and the old one kept; past the end it stops at the end.
    if (offset < -base) return -1;
    const int64_t to = offset > INT64_MAX - base ? INT64_MAX : base + offset;
    if (to > m->size) {
        m->position = m->size;
        return -1;
    }
    m->position = to;
    return 0;
}

int OggMem_Close(void*) { return 0; }

long OggMem_Tell(void* source) {
    auto* m = static_cast<OggMemSource*>(source);
    return m ? long(m->position) : -1;
}

const ov_callbacks kOggMemCallbacks = {OggMem_Read, OggMem_Seek, OggMem_Close, OggMem_Tell};

const char* Ogg_ErrorText(int code) {
    switch (code) {
        case -1: return "The call returned a 'false' status.";
        case -3:
            return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
                   "recapture, or a corrupt page)";
        case -128: return "A read from media returned an error.";
        case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
        case -130: return "The bitstream makes use of a feature not implemented in this library version.";
        case -131: return "Invalid argument value.";
        case -132: return "Bitstream/page/packet is not Vorbis data.";
        case -133: return "Invalid Vorbis bitstream header.";
        case -134: return "Vorbis version mismatch.";
        case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
        case -136: return "Invalid packet submitted to vorbis_synthesis.";
        case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
        case -138: return "Bitstream is not seekable.";
        default: return "Unknown return/error code.";
    }
}

// ---- What every Ogg thread shares -------------------------------------------------------------------

bool COggWorker::StartThread(OggThreadStarter starter, ThreadEntry entry, const char* name) {
    ownThread = starter ? starter(thread, entry, this) : thread.Start(entry, this, name, 0);
    if (!ownThread) createStatus = thread.error;
    return ownThread;
}

bool COggWorker::PollDue() {
    const int64_t now = Audio_Now();
    if (now - lastPass <= kOggPollMicroseconds) return false;
    lastPass = now;
    return true;
}

bool COggWorker::BeginPass(const std::atomic<bool>& suspend, bool& quitting) {
    {
        MutexLock hold(mutex);
        quitting = quit;
    }
    if (quitting) return true;
    const bool now = suspend.load();
    suspended = now;
    return !now;
}

void COggWorker::AskToQuit() {
    MutexLock hold(mutex);
    quit = true;
}

void COggWorker::FlushErrorLog(int32_t threadIndex) {
    MutexLock hold(mutex);
    errors.Flush(threadIndex);
}

// ---- Decoding thread: commands ------------------------------------------------------------------

COggThread::~COggThread() { Shutdown(); }

bool COggThread::Start(int32_t sourceCount, int32_t stride, int32_t count) {
    if (count <= 0 || int64_t(index) + int64_t(stride) * (count - 1) >= sourceCount) return false;
    channels = std::make_unique<SOggChannel[]>(size_t(count));
    snapshot = std::make_unique<uint8_t[]>(size_t(count));
    channelCount = count;
    for (int32_t i = 0; i < count; ++i) {
        SOggChannel& ch = channels[i];
        ch.sourceIndex = index + stride * i;
        ch.source = Audio_GetSourceName(ch.sourceIndex);
        Audio_CheckALError("SOggChannel before alGenBuffers");
        alGenBuffers(2, ch.buffers);
        Audio_CheckALError("SOggChannel alGenBuffers");
        ch.buffersGenerated = 1;
        ch.pcm = static_cast<uint8_t*>(MM_Alloc(2 * kOggHalfBytes));
    }
    lastPass = Audio_Now();
    if (!s_MainThreadDecoding.load()) {
        if (!StartThread(s_OggStarter.load(), ThreadMain, "OggThread")) {
            ConsoleChannel.Printf("Error %d creating ogg thread, swapping to main thread polling\n", createStatus);
            s_PollingFallback = true;
        }
    }
    started = true;
    return true;
}

void COggThread::Shutdown() {
    if (!started) return;
    AskToQuit();
    if (ownThread) thread.Join();
    else DecodePass();  // the quitting pass stops every stream
    ownThread = false;
    for (int32_t i = 0; i < channelCount; ++i) {
        SOggChannel& ch = channels[i];
        if (ch.buffersGenerated) alDeleteBuffers(2, ch.buffers);
        MM_Free(ch.pcm);
    }
    channels.reset();
    snapshot.reset();
    channelCount = 0;
    started = false;
}

void COggThread::Play(int32_t slot, CSoundAsset* sound, CAudioVoice* voice) {
    MutexLock hold(mutex);
    SOggChannel& ch = channels[slot];
    const float start = Audio_VoiceStartOffset(voice);
    ch.command = OGG_CMD_PLAY;
    ch.requestedSeconds = 0;
    if (start > 0) {
        ch.command |= OGG_CMD_SEEK;
        ch.requestedSeconds = start;
    }
    if (voice->loop) ch.command |= OGG_CMD_LOOP;
    ch.requestedSound = sound;
    ch.requestedVoice = voice;
    ch.requestedMask = voice->listenerMask;
    ch.active = 1;
    ch.paused = 0;
    ch.buffersPlayed = 0;
    const char* name = Ogg_SoundName(sound);
    alBufferName(ch.buffers[0], name);
    alBufferName(ch.buffers[1], name);
}

void COggThread::Stop(int32_t slot) {
    MutexLock hold(mutex);
    channels[slot].command = OGG_CMD_STOP;
}

void COggThread::SetPosition(int32_t slot, float seconds) {
    MutexLock hold(mutex);
    SOggChannel& ch = channels[slot];
    // A stop already asked for stands: a seek must not turn it back into a playing stream.
    if (ch.command & OGG_CMD_STOP) return;
    ch.command |= OGG_CMD_SEEK;
    ch.requestedSeconds = seconds;
}

void COggThread::SetPaused(int32_t slot, bool paused) {
    MutexLock hold(mutex);
    SOggChannel& ch = channels[slot];
    if (!(ch.command & OGG_CMD_PLAY)) return;
    ch.command = paused ? uint8_t(ch.command | OGG_CMD_PAUSED) : uint8_t(ch.command & ~OGG_CMD_PAUSED);
}

bool COggThread::Active(int32_t slot) {
    MutexLock hold(mutex);
    return slot >= 0 && slot < channelCount && channels[slot].active;
}

void SOggErrorLog::Add(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "%s", line);
    pending = 1;
}

void SOggErrorLog::Flush(int32_t threadIndex) {
    if (!pending) return;
    ConsoleChannel.Printf("Error (thread index %d): %s", threadIndex, text);
    text[0] = 0;
    pending = 0;
}

void COggThread::Poll() {
    if (!started) return;
    if (!ownThread && OggAudio_Polling() && PollDue()) DecodePass();
    FlushErrorLog(index);
    // A stream that ended (or never opened) leaves its voice to be released here.
    for (int32_t i = 0; i < channelCount; ++i) {
        SOggChannel& ch = channels[i];
        CAudioVoice* v = Audio_VoiceAt(ch.sourceIndex);
        if (!v || v->sourceSlot != ch.sourceIndex || !v->inUse || !v->viaOgg) continue;
        if (!Active(i)) Audio_VoiceFinished(v);
    }
}

// ---- Decoding thread: the pass ---------------------------------------------------------------------

void COggThread::ThreadMain(Thread* t) {
    // The worker started the thread with its own (base) address.
    auto* self = static_cast<COggThread*>(static_cast<COggWorker*>(t->arg));
    RunPasses([self] { return self->DecodePass() == 1; });
}

void Ogg_WaitForNextPass(int64_t begun) {
    const int64_t took = Timing_GetMicroseconds() - begun;
    if (took >= 0 && took <= kOggPollMicroseconds) Thread::SleepMs(int(kPassMicroseconds / 1000 - took / 1000));
}

void Ogg_StopSource(int32_t source) {
    alSourceStop(source);
    int32_t queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    for (int32_t i = 0; i < queued; ++i) {
        int32_t id = 0;
        alSourceUnqueueBuffers(source, 1, &id);
    }
}

void COggThread::StopSource(SOggChannel& ch) {
    if (ch.source > 0) Ogg_StopSource(ch.source);
}

// Back to idle: source stopped and emptied, decoder released.
void COggThread::Close(SOggChannel& ch) {
    StopSource(ch);
    if (ch.state != OGG_IDLE && ch.state != OGG_OPENING) ov_clear(&ch.vf);
    ch.info = nullptr;
    ch.state = OGG_IDLE;
    ch.buffersPlayed = 0;
}

// The stream is over; the main thread releases its voice. A play asked for since this pass took its
// commands keeps the channel active: that voice is the new stream's.
void COggThread::Deactivate(SOggChannel& ch) {
    MutexLock hold(mutex);
    if (!(ch.command & OGG_CMD_PLAY)) ch.active = 0;
}

bool COggThread::OpenStream(SOggChannel& ch) {
    CSoundAsset* sound = ch.activeSound;
    if (!sound) return false;
    const bool file = sound->streamed && !sound->compressedData;
    const char* path = file ? (sound->filePath ? sound->filePath : "") : nullptr;
    const int result = Ogg_OpenSource(&ch.vf, &ch.memory, path, sound->compressedData, sound->compressedSize);
    if (result == kOggNoFile) Report("Could not open Ogg file %s\n", path);
    else if (result < 0)
        Report(file ? "ov_open returned %d -> %s\n" : "ov_open_callbacks returned %d -> %s\n", result,
               Ogg_ErrorText(result));
    return result == 0;
}

int32_t COggThread::FillBuffer(SOggChannel& ch, int32_t buffer, bool loop) {
    uint8_t* half = ch.pcm + size_t(ch.half) * kOggHalfBytes;
    long readError = 0;
    int seekError = 0;
    const int32_t got = Ogg_ReadHalf(&ch.vf, half, loop, 0, readError, seekError);
    if (seekError != 0) Report("ov_raw_seek returned %d -> %s\n", seekError, Ogg_ErrorText(seekError));
    ch.half ^= 1;
    if (got < 0) {
        Report("ov_read returned %ld -> %s\n", readError, Ogg_ErrorText(int(readError)));
        return 0;
    }
    if (got == 0) return 0;
    alBufferData(buffer, Ogg_FormatFor(ch.info->channels), half, got, int32_t(ch.info->rate));
    return got;
}

void COggThread::PlaySource(SOggChannel& ch, bool fromStart) {
    MutexLock hold(mutex);
    alSetPlayMask(ch.mask);
    alSourcePlay(ch.source);
    if (fromStart) alSourcef(ch.source, AL_SAMPLE_OFFSET, 0);
    if (ch.paused) alSourcePause(ch.source);
}

void COggThread::StartPlayback(SOggChannel& ch) {
    ch.state = ch.loop ? OGG_LOOPING : OGG_STREAMING;
    ch.info = ov_info(&ch.vf, -1);
    ch.buffersPlayed = 0;
    // Only mono and stereo samples can be handed to the layer as they are; more channels would be
    // read as interleaved stereo frames of the wrong size.
    if (!ch.info || !Ogg_FormatFor(ch.info->channels) || ch.info->rate <= 0 || ch.info->rate > INT32_MAX) {
        Report("Ogg sound %s has %d channels at %ld Hz: only mono and stereo streams can play\n",
               Ogg_SoundName(ch.activeSound), ch.info ? ch.info->channels : 0, ch.info ? long(ch.info->rate) : 0L);
        Close(ch);
        Deactivate(ch);
        return;
    }
    alSourcei(ch.source, AL_BUFFER, 0);
    if (const int32_t e = alGetError()) Report("AL Error %x detaching buffer\n", e);
    alSourcei(ch.source, AL_LOOPING, 0);
    if (const int32_t e = alGetError()) Report("AL Error %x set looping to false\n", e);
    // A start at or past the end leaves nothing to play: the stream ends at once. (A raw seek to the
    // end still decodes the last page again.)
    bool atEnd = false;
    if (ch.startMs > 0) {
        const ogg_int64_t total = ov_time_total(&ch.vf, -1);
        if (ch.startMs < total) ov_time_seek(&ch.vf, ch.startMs);
        else atEnd = true;
    }
    ch.half = 0;
    if (atEnd || FillBuffer(ch, ch.buffers[0], ch.loop) == 0) {
        Close(ch);
        Deactivate(ch);
        return;
    }
    const int32_t queued = FillBuffer(ch, ch.buffers[1], ch.loop) > 0 ? 2 : 1;
    alSourceQueueBuffers(ch.source, queued, ch.buffers);
    PlaySource(ch, false);
}

void COggThread::Seek(SOggChannel& ch) {
    StopSource(ch);
    ch.buffersPlayed = 0;
    const bool loop = ch.state == OGG_LOOPING;
    // The decoder refuses a seek past the end and stays where it was, which would play on from the
    // old place: past the end a stream ends, and a loop starts over.
    const ogg_int64_t total = ov_time_total(&ch.vf, -1);
    bool atEnd = false;
    if (total < 0 || ch.startMs < total) ov_time_seek(&ch.vf, ch.startMs);
    else if (!loop) atEnd = true;
    else {
        ch.startMs = 0;
        ov_time_seek(&ch.vf, 0);
    }
    ch.half = 0;
    if (atEnd || FillBuffer(ch, ch.buffers[0], loop) == 0) {
        Close(ch);
        Deactivate(ch);
        return;
    }
    const int32_t queued = FillBuffer(ch, ch.buffers[1], loop) > 0 ? 2 : 1;
    alSourceQueueBuffers(ch.source, queued, ch.buffers);
    // A paused stream stays paused: the engine's pause set the channel's flag.
    PlaySource(ch, true);
}

void COggThread::Refill(SOggChannel& ch) {
    int32_t processed = 0;
    alGetSourcei(ch.source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        int32_t id = 0;
        alSourceUnqueueBuffers(ch.source, 1, &id);
        if (id == 0) break;
        ch.buffersPlayed = ch.buffersPlayed + 1;
        if (ch.state == OGG_ENDED) continue;
        if (FillBuffer(ch, id, ch.state == OGG_LOOPING) == 0) ch.state = OGG_ENDED;
        else alSourceQueueBuffers(ch.source, 1, &id);
    }
    int32_t sourceState = AL_PLAYING;
    alGetSourcei(ch.source, AL_SOURCE_STATE, &sourceState);
    if (sourceState != AL_STOPPED) return;
    if (ch.state != OGG_ENDED) {
        // Ran dry: start again on what is queued.
        PlaySource(ch, false);
        return;
    }
    Close(ch);
    Deactivate(ch);
}

int COggThread::DecodePass() {
    bool quitting;
    if (!BeginPass(s_Suspend, quitting)) return 0;
    {
        MutexLock hold(mutex);
        for (int32_t i = 0; i < channelCount; ++i) {
            SOggChannel& ch = channels[i];
            snapshot[i] = ch.command;
            ch.command = 0;
            ch.activeSound = ch.requestedSound;
            ch.activeVoice = ch.requestedVoice;
            ch.mask = ch.requestedMask;
            if (snapshot[i] & OGG_CMD_SEEK) ch.startMs = ToMilliseconds(ch.requestedSeconds);
        }
    }
    if (quitting) {
        for (int32_t i = 0; i < channelCount; ++i) {
            SOggChannel& ch = channels[i];
            if (ch.state == OGG_IDLE) continue;
            Close(ch);
            MutexLock hold(mutex);
            ch.active = 0;
        }
        return 1;
    }
    for (int32_t i = 0; i < channelCount; ++i) {
        SOggChannel& ch = channels[i];
        const int32_t st = ch.state;
        const uint8_t c = snapshot[i];
        if (st == OGG_OPENING) continue;
        if (st == OGG_OPENED) {
            StartPlayback(ch);
            continue;
        }
        if (st == OGG_IDLE && c == 0) continue;
        if (st != OGG_IDLE && (c & (OGG_CMD_STOP | OGG_CMD_PLAY))) Close(ch);
        // Also a stop that replaced a play this thread never took: the channel is idle, yet active
        // since the play, and its voice waits for it to go inactive.
        if (c & OGG_CMD_STOP) Deactivate(ch);
        if (c & OGG_CMD_PLAY) {
            ch.state = OGG_OPENING;
            ch.loop = (c & OGG_CMD_LOOP) ? 1 : 0;
            if (!(c & OGG_CMD_SEEK)) ch.startMs = 0;
            if (!OpenStream(ch)) {
                ch.state = OGG_IDLE;
                Deactivate(ch);
                continue;
            }
            ch.state = OGG_OPENED;
            StartPlayback(ch);
        } else if ((c & OGG_CMD_SEEK) && !(c & OGG_CMD_STOP) && ch.state != OGG_IDLE) {
            Seek(ch);
        }
        if (ch.state != OGG_IDLE) Refill(ch);
    }
    return 0;
}

// ---- The manager ---------------------------------------------------------------------------------

COggAudio& OggAudio() {
    static COggAudio& audio = *new COggAudio;
    return audio;
}

void COggAudio::Init(int32_t count, int32_t sources) {
    Shutdown();
    // Every thread is made before the counts say so: a failed allocation may raise part way, and
    // leaves no count over threads that are not there.
    const int32_t made = count > 0 ? count : 0;
    auto fresh = std::make_unique<std::unique_ptr<COggThread>[]>(size_t(made));
    for (int32_t t = 0; t < made; ++t) fresh[t] = std::make_unique<COggThread>(t);
    threads = std::move(fresh);
    threadCount = made;
    sourceCount = sources > 0 ? sources : 0;
    channelsInTotal = threadCount ? sourceCount / threadCount * threadCount : 0;
}

// Thread t serves every source s with s mod n = t: (sources - t + n - 1) / n of them, so a pool
// that is not a multiple of the thread count still streams on every source.
COggThread* COggAudio::ThreadFor(int32_t sourceIndex, int32_t* slot, bool start) {
    if (threadCount <= 0 || sourceIndex < 0 || sourceIndex >= sourceCount) return nullptr;
    COggThread* t = threads[sourceIndex % threadCount].get();
    *slot = sourceIndex / threadCount;
    if (!t->started) {
        if (!start) return nullptr;
        const int32_t count = (sourceCount - t->index + threadCount - 1) / threadCount;
        if (!t->Start(sourceCount, threadCount, count)) return nullptr;
    }
    return *slot < t->channelCount ? t : nullptr;
}

int32_t COggAudio::PlaySound(CSoundAsset* sound, CAudioVoice* voice, int32_t syncGroup) {
    // A sync group's member has no voice of its own.
    if (!sound || (!voice && syncGroup == -1)) return -1;
    // A streamed sound's file is looked up on its first play, for a voice or a sync group alike.
    if (sound->streamed && !sound->compressedData && !Ogg_ResolveFilePath(sound)) {
        ConsoleChannel.Printf("COggAudio::PlaySound- could not find audio file for sound %s\n", Ogg_SoundName(sound));
        return -1;
    }
    // The first play reads the stream's information: a stream of more than two channels is refused
    // here, before any voice depends on it.
    if (sound->sampleRate < 1) Ogg_ReadSoundInfo(sound);
    if (sound->sampleRate >= 1 && !Ogg_FormatFor(sound->channels)) {
        ConsoleChannel.Printf("Ogg sound %s has %d channels: only mono and stereo streams can play\n", Ogg_SoundName(sound),
                              sound->channels);
        return -1;
    }
    if (syncGroup != -1) return OggSyncGroup_AddSound(syncGroup, sound, voice);
    int32_t slot = 0;
    COggThread* t = ThreadFor(voice->sourceSlot, &slot, true);
    if (!t) return -1;
    t->Play(slot, sound, voice);
    return slot;
}

void COggAudio::StopSound(int32_t sourceIndex) {
    int32_t slot = 0;
    if (COggThread* t = ThreadFor(sourceIndex, &slot, true)) t->Stop(slot);
}

void COggAudio::SetPosition(int32_t sourceIndex, float seconds) {
    int32_t slot = 0;
    if (COggThread* t = ThreadFor(sourceIndex, &slot, true)) t->SetPosition(slot, seconds);
}

// Pause and resume hold the thread's mutex from the flag to the source: the decoding side plays a
// source only under it, so it either plays before this looks (and this pauses it) or after (and
// reads the flag).
void COggAudio::PauseSound(int32_t sourceIndex) {
    int32_t slot = 0;
    COggThread* t = ThreadFor(sourceIndex, &slot, true);
    if (!t) return;
    MutexLock hold(t->mutex);
    t->channels[slot].paused = 1;
    const int32_t source = Audio_GetSourceName(sourceIndex);
    int32_t state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) alSourcePause(source);
    else if (state != AL_PAUSED) t->SetPaused(slot, true);
}

void COggAudio::ResumeSound(int32_t sourceIndex, CAudioVoice* voice) {
    int32_t slot = 0;
    COggThread* t = ThreadFor(sourceIndex, &slot, true);
    if (!t) return;
    MutexLock hold(t->mutex);
    t->channels[slot].paused = 0;
    const int32_t source = Audio_GetSourceName(sourceIndex);
    int32_t state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PAUSED) {
        alSetPlayMask(voice ? voice->listenerMask : 1);
        alSourcePlay(source);
    } else if (state != AL_PLAYING) {
        t->SetPaused(slot, false);
    }
}

SOggChannel* COggAudio::FindChannel(int32_t sourceIndex, int32_t syncGroup) {
    if (syncGroup != -1) return nullptr;  // sync-group members are not served by channels of a thread
    int32_t slot = 0;
    COggThread* t = ThreadFor(sourceIndex, &slot, false);
    return t ? &t->channels[slot] : nullptr;
}

void COggAudio::ProbeSound(CSoundAsset* sound) {
    if (!sound) return;
    if (sound->streamed && !sound->compressedData && !sound->filePath && !Ogg_ResolveFilePath(sound)) {
        char path[LOADSAVE_PATH_SIZE];
        LoadSave_MapBundlePath(path, sound->fileName ? sound->fileName : "");
        ConsoleChannel.Printf("can't find file for %s at %s\n", Ogg_SoundName(sound), path);
        return;
    }
    Ogg_ReadSoundInfo(sound);
}

void COggAudio::SuspendThreads() {
    for (int32_t i = 0; i < threadCount; ++i)
        if (threads[i]->started && threads[i]->ownThread) threads[i]->suspended = false;
    s_Suspend = true;
    for (int32_t i = 0; i < threadCount; ++i) {
        COggThread* t = threads[i].get();
        if (!t->started || !t->ownThread) continue;
        // The thread sees the flag at the start of its next pass, at most one pass from now.
        while (!t->suspended.load() && t->thread.running.load()) Thread::SleepMs(1);
        ConsoleChannel.Printf("Ogg thread %d suspended\n", t->index);
    }
    OggSyncGroups_Suspend(true);
}

void COggAudio::ResumeThreads() {
    s_Suspend = false;
    OggSyncGroups_Suspend(false);
}

void COggAudio::Update() {
    for (int32_t i = 0; i < threadCount; ++i) threads[i]->Poll();
    OggSyncGroups_Update();
}

void COggAudio::Shutdown() {
    for (int32_t i = 0; i < threadCount; ++i) threads[i]->Shutdown();
    threads.reset();
    threadCount = 0;
    OggSyncGroups_Shutdown();
}

// ---- Whole decoding and stream information -------------------------------------------------------

int32_t DecompressOgg(CSoundAsset* sound) {
    if (!sound || !sound->compressedData || sound->compressedSize <= 0) return 0;
    const char* name = Ogg_SoundName(sound);
    ConsoleChannel.Printf("Decoding ogg %s ...\n", name);
    OggVorbis_File vf{};
    OggMemSource memory;
    const int opened = Ogg_OpenSource(&vf, &memory, nullptr, sound->compressedData, sound->compressedSize);
    if (opened < 0) {
        ConsoleChannel.Printf("Error %d opening ogg stream for %s\n", opened, name);
        return 0;
    }
    const vorbis_info* info = ov_info(&vf, -1);
    const int channels = info ? info->channels : 0;
    const int32_t format = Ogg_FormatFor(channels);
    if (!format || info->rate <= 0 || info->rate > INT32_MAX) {
        ConsoleChannel.Printf("Ogg sound %s has %d channels at %ld Hz: only mono and stereo streams can play\n", name,
                              channels, info ? long(info->rate) : 0L);
        ov_clear(&vf);
        return 0;
    }
    const int32_t rate = int32_t(info->rate);  // info goes with the decoder
    const int64_t frameBytes = channels == 1 ? 2 : 4;
    const ogg_int64_t total = ov_pcm_total(&vf, -1);
    // The total comes from the stream's last page: a damaged one may claim anything. An AL buffer
    // holds at most INT32_MAX bytes.
    if (total <= 0 || total > INT32_MAX / frameBytes) {
        ConsoleChannel.Printf("Ogg sound %s gives an unusable length of %lld sample frames\n", name, (long long)total);
        ov_clear(&vf);
        return 0;
    }
    const int32_t expected = int32_t(total * frameBytes);
    // The block grows with what actually decodes, up to the claimed size, so a false claim costs
    // nothing it does not deliver.
    int32_t capacity = expected < (1 << 20) ? expected : (1 << 20);
    auto* data = static_cast<uint8_t*>(MM_Alloc(size_t(capacity)));
    if (!data) {
        ConsoleChannel.Printf("ERROR: failed to allocate buffer of %d bytes for sound %s\n", expected, name);
        ov_clear(&vf);
        return 0;
    }
    int32_t got = 0;
    while (got < expected) {
        if (got == capacity) {
            const int32_t grown = capacity > expected / 2 ? expected : capacity * 2;
            auto* bigger = static_cast<uint8_t*>(MemoryManager::ReAllocNoFill(data, size_t(grown), __FILE__, __LINE__));
            if (!bigger) {
                ConsoleChannel.Printf("ERROR: failed to allocate buffer of %d bytes for sound %s\n", expected, name);
                MM_Free(data);
                ov_clear(&vf);
                return 0;
            }
            data = bigger;
            capacity = grown;
        }
        int bitstream = 0;
        const long n = ov_read(&vf, reinterpret_cast<char*>(data + got), capacity - got, &bitstream);
        if (n == 0) break;
        if (n < 0) {
            ConsoleChannel.Printf("ov_read error: %ld\n", n);
            break;
        }
        got += int32_t(n);
    }
    ov_clear(&vf);
    if (got != expected) ConsoleChannel.Printf("Ogg unexpected decompressed size: %d (expected: %d)\n", got, expected);
    got -= got % int32_t(frameBytes);
    if (got <= 0) {
        MM_Free(data);
        return 0;
    }
    int32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, format, data, got, rate);
    Audio_CheckALError("DecompressOgg: alBufferData");
    int32_t held = 0;
    alGetBufferi(buffer, AL_SIZE, &held);
    alGetError();
    if (held != got) {
        alDeleteBuffers(1, &buffer);
        MM_Free(data);
        return 0;
    }
    // The buffer owns the block from here.
    alBufferOwnData(buffer);
    return buffer;
}

void Ogg_ReadSoundInfo(CSoundAsset* sound) {
    if (!sound) return;
    OggVorbis_File vf{};
    OggMemSource memory;
    const bool file = sound->streamed && !sound->compressedData;
    if (file && !sound->filePath) return;
    if (Ogg_OpenSource(&vf, &memory, file ? sound->filePath : nullptr, sound->compressedData, sound->compressedSize) != 0)
        return;
    const vorbis_info* info = ov_info(&vf, -1);
    const ogg_int64_t total = ov_pcm_total(&vf, -1);
    const long rate = info ? info->rate : 0;
    sound->length = total == OV_EINVAL || total < 0 || rate <= 0 ? 0.0f : float(double(total) / double(rate));
    sound->sampleRate = rate > 0 && rate <= INT32_MAX ? int32_t(rate) : 0;
    sound->channels = info ? info->channels : 1;
    ov_clear(&vf);
}

bool Ogg_ResolveFilePath(CSoundAsset* sound) {
    if (!sound) return false;
    if (sound->filePath) return true;
    const char* name = sound->fileName ? sound->fileName : "";
    char path[LOADSAVE_PATH_SIZE];
    LoadSave_MapBundlePath(path, name);
    // Paths are kept to 1024 bytes.
    if (!path[0] || std::strlen(path) >= 1024 || !LoadSave_BundleFileExists(name)) return false;
    sound->filePath = pz_strdup(path);
    return true;
}

// ---- Engine entry points -------------------------------------------------------------------------

void OggAudio_Init(int32_t threads, int32_t sources) { OggAudio().Init(threads, sources); }
void OggAudio_Shutdown() { OggAudio().Shutdown(); }
void OggAudio_Update() { OggAudio().Update(); }
bool OggAudio_Polling() { return s_PollingFallback.load() || s_MainThreadDecoding.load(); }
void OggAudio_SuspendThreads() { OggAudio().SuspendThreads(); }
void OggAudio_ResumeThreads() { OggAudio().ResumeThreads(); }
void OggAudio_SetMainThreadDecoding(bool on) { s_MainThreadDecoding = on; }
void OggAudio_SetThreadStarter(OggThreadStarter starter) {
    s_OggStarter = starter;
    // Tests that end a fallback start the next one with threads again.
    if (!starter) s_PollingFallback = false;
}
