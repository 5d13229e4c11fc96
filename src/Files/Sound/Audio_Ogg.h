// Ogg Vorbis on the integer decoder: streaming into the AL sources of the engine's pool (16 KB at a
// time into two alternating buffers, on four decoding threads or, when none can run, on the main
// thread), whole decoding of a sound into one AL buffer, and the length, rate and channels of a sound.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <tremor/ivorbisfile.h>

#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

struct CSoundAsset;
struct CAudioVoice;

constexpr int32_t kOggHalfBytes = 16384;
// Passes run on the main thread start once this much time has gone since the last one.
constexpr int64_t kOggPollMicroseconds = 15000;

// Channel states.
enum : int32_t { OGG_IDLE = 0, OGG_OPENING = 1, OGG_OPENED = 2, OGG_STREAMING = 3, OGG_LOOPING = 4, OGG_ENDED = 5 };
// Command bits: play, loop, the pause mark of a play not taken yet, stop, a start position given.
enum : uint8_t { OGG_CMD_PLAY = 1, OGG_CMD_LOOP = 2, OGG_CMD_PAUSED = 4, OGG_CMD_STOP = 8, OGG_CMD_SEEK = 16 };

// Compressed bytes in memory read through the decoder's callbacks. Positions never leave [0, size].
struct OggMemSource {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t position = 0;
};
size_t OggMem_Read(void* destination, size_t size, size_t count, void* source);
int OggMem_Seek(void* source, ogg_int64_t offset, int whence);
int OggMem_Close(void* source);
long OggMem_Tell(void* source);
extern const ov_callbacks kOggMemCallbacks;

// The text of a decoder result code.
const char* Ogg_ErrorText(int code);
// The AL format of 16-bit samples with this many channels; 0 for any count but 1 and 2, which the
// layer cannot take as they are.
int32_t Ogg_FormatFor(int channels);
// The asset name of a sound for log lines; its file name for a sound outside the table.
const char* Ogg_SoundName(const CSoundAsset* sound);

// Opens a stream on its file when `path` is given, otherwise on `size` compressed bytes at `data`
// read through `memory` (which must live as long as the decoder). 0 when open; kOggNoFile when the
// file cannot be opened; otherwise the decoder's (negative) result.
constexpr int kOggNoFile = 1;
int Ogg_OpenSource(OggVorbis_File* vf, OggMemSource* memory, const char* path, const uint8_t* data, int64_t size);

// One AL source's stream. The decoding side (its thread, or the main thread when polling) owns
// everything but the fields marked "shared", which the main thread writes under the thread's mutex.
struct SOggChannel {
    SOggChannel() = default;
    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;

    OggVorbis_File vf{};
    vorbis_info* info = nullptr;
    uint8_t* pcm = nullptr;  // two halves of kOggHalfBytes
    int32_t half = 0;
    int32_t buffers[2] = {0, 0};
    int32_t source = -1, sourceIndex = -1;
    CSoundAsset* activeSound = nullptr;
    CAudioVoice* activeVoice = nullptr;
    OggMemSource memory;
    std::atomic<int32_t> state{OGG_IDLE};
    int32_t loop = 0;
    int32_t mask = 1;  // listener mask of the stream being played
    uint8_t buffersGenerated = 0;
    // Shared.
    uint8_t active = 0;
    uint8_t command = 0;
    // The stream is to be paused: set and cleared by the engine's pause and resume, cleared by a
    // new play. The decoding side starts the source only under the mutex and pauses it again when
    // this is set, so a pause that lands while it has the source stopped (a seek, a play taken, a
    // restart after running dry) is not lost.
    uint8_t paused = 0;
    CSoundAsset* requestedSound = nullptr;
    CAudioVoice* requestedVoice = nullptr;
    int32_t requestedMask = 1;
    float requestedSeconds = 0;
    // Read by the main thread for the track position.
    std::atomic<int32_t> buffersPlayed{0};
    std::atomic<int32_t> startMs{0};
};

// How a decoding or sync-group thread is started (tests replace it to see a refused thread).
using OggThreadStarter = bool (*)(Thread& thread, ThreadEntry entry, void* arg);

// The errors a decoding thread met, printed by the main thread. Its owner's mutex guards it.
struct SOggErrorLog {
    char text[2048] = {};
    uint8_t pending = 0;
    void Add(const char* format, ...);
    // Prints what was added as "Error (thread index N): ..." and empties the log.
    void Flush(int32_t threadIndex);
};

// Stops the AL source and takes every buffer off its queue.
void Ogg_StopSource(int32_t source);
// A decoding thread's wait after a pass begun at `begun` (microseconds): passes start about every
// 16 ms.
void Ogg_WaitForNextPass(int64_t begun);

// Fills `half` (kOggHalfBytes) from the decoder. At the end of the stream a looping one goes back:
// with `loopLength` above 0 to its sample position modulo that length (a PCM seek), otherwise to
// the start of the stream (a raw seek). A failed seek, its code in `seekError`, ends the half
// there; a loop that gives nothing after a rewind is empty and ends the half too. The bytes
// decoded, or -1 after a read error (its code in `readError`).
int32_t Ogg_ReadHalf(OggVorbis_File* vf, uint8_t* half, bool loop, int64_t loopLength, long& readError,
                     int& seekError);

// What a decoding thread and a sync group's thread share: the thread, the mutex the main thread's
// requests go under, the errors the thread reports for the main thread to print, and how a pass
// begins. Without a thread of its own the main thread runs the passes from its update.
class COggWorker {
public:
    COggWorker() = default;
    COggWorker(const COggWorker&) = delete;
    COggWorker& operator=(const COggWorker&) = delete;

    SOggErrorLog errors;
    Mutex mutex{"OggMutex"};
    Thread thread;
    bool started = false;
    bool ownThread = false;
    int32_t createStatus = 0;  // the platform's error when the thread could not be created
    int64_t lastPass = 0;
    std::atomic<bool> suspended{false};

protected:
    // Starts the thread on `entry` through the tests' starter when one is set, else under `name`;
    // false (the error kept in createStatus) when it cannot.
    bool StartThread(OggThreadStarter starter, ThreadEntry entry, const char* name);
    // Main thread: whether a polled pass is due now (and from now the last one).
    bool PollDue();
    // The start of every pass: whether the leaving pass is asked for (`quitting`), and whether the
    // pass runs at all: not while `suspend` holds, but a quit stands even then, so shutting down
    // never waits on a resume.
    bool BeginPass(const std::atomic<bool>& suspend, bool& quitting);
    // Asks the next pass to be the leaving one.
    void AskToQuit();
    // Prints what the thread reported as "Error (thread index N): ...".
    void FlushErrorLog(int32_t threadIndex);
    // The thread's loop: a pass about every 16 ms until one returns true.
    template <class Pass>
    static void RunPasses(Pass&& pass) {
        for (;;) {
            const int64_t begun = Timing_GetMicroseconds();
            if (pass()) return;
            Ogg_WaitForNextPass(begun);
        }
    }
    template <class... Args>
    void Report(const char* format, Args... args) {
        MutexLock hold(mutex);
        errors.Add(format, args...);
    }

    bool quit = false;  // under the mutex
};

class COggThread : public COggWorker {
public:
    explicit COggThread(int32_t index) : index(index) {}
    ~COggThread();

    // Makes the channels for sources index, index + stride ... and starts the thread (or turns the
    // shared polling mode on when it cannot).
    bool Start(int32_t sourceCount, int32_t stride, int32_t channelCount);
    // Stops every stream, ends the thread and frees the channels.
    void Shutdown();
    // Commands from the main thread.
    void Play(int32_t slot, CSoundAsset* sound, CAudioVoice* voice);
    void Stop(int32_t slot);
    void SetPosition(int32_t slot, float seconds);
    void SetPaused(int32_t slot, bool paused);
    // Main thread, every frame: prints the thread's errors, runs a pass when polling, and releases
    // the voices of streams that ended.
    void Poll();
    // One pass over the channels; 1 when the thread is to quit.
    int DecodePass();
    bool Active(int32_t slot);

    std::unique_ptr<SOggChannel[]> channels;
    int32_t channelCount = 0;
    int32_t index;
    std::unique_ptr<uint8_t[]> snapshot;  // the channels' commands as a pass took them

private:
    static void ThreadMain(Thread* thread);
    bool OpenStream(SOggChannel& ch);
    void StartPlayback(SOggChannel& ch);
    // Plays the channel's source (offset reset first when asked) and pauses it again when the
    // stream is to be paused, all under the mutex.
    void PlaySource(SOggChannel& ch, bool fromStart);
    int32_t FillBuffer(SOggChannel& ch, int32_t buffer, bool loop);
    void StopSource(SOggChannel& ch);
    void Close(SOggChannel& ch);
    void Deactivate(SOggChannel& ch);
    void Seek(SOggChannel& ch);
    void Refill(SOggChannel& ch);
};

class COggAudio {
public:
    static constexpr int32_t kThreads = 4;

    void Init(int32_t threadCount, int32_t sourceCount);
    // The channel (slot) now serving the voice's source, or -1.
    int32_t PlaySound(CSoundAsset* sound, CAudioVoice* voice, int32_t syncGroup);
    void StopSound(int32_t sourceIndex);
    void SetPosition(int32_t sourceIndex, float seconds);
    void PauseSound(int32_t sourceIndex);
    void ResumeSound(int32_t sourceIndex, CAudioVoice* voice);
    SOggChannel* FindChannel(int32_t sourceIndex, int32_t syncGroup);
    void ProbeSound(CSoundAsset* sound);
    void SuspendThreads();
    void ResumeThreads();
    void Update();
    void Shutdown();

    COggThread* ThreadFor(int32_t sourceIndex, int32_t* slot, bool start);
    int32_t ThreadCount() const { return threadCount; }
    COggThread* ThreadAt(int32_t i) { return i >= 0 && i < threadCount ? threads[i].get() : nullptr; }
    int32_t ChannelsInTotal() const { return channelsInTotal; }

private:
    std::unique_ptr<std::unique_ptr<COggThread>[]> threads;
    int32_t threadCount = 0;
    int32_t sourceCount = 0;
    int32_t channelsInTotal = 0;

};

// The engine's decoder, made with the program.
COggAudio& OggAudio();

// The engine's entry points.
void OggAudio_Init(int32_t threads, int32_t sources);
void OggAudio_Shutdown();
void OggAudio_Update();
// Whether decode passes run on the main thread (no decoding thread could start, or it was asked).
bool OggAudio_Polling();
void OggAudio_SuspendThreads();
void OggAudio_ResumeThreads();
// Whole decoding of a sound into a new AL buffer; 0 when it cannot.
int32_t DecompressOgg(CSoundAsset* sound);
// Fills the sound's length, rate, channels and total frames from its stream (file or memory).
void Ogg_ReadSoundInfo(CSoundAsset* sound);

// A streamed sound's file: its name mapped into the bundle, kept as its path when the file exists.
bool Ogg_ResolveFilePath(CSoundAsset* sound);

// Decode passes on the main thread, on the audio clock, instead of threads: the frame-clocked
// device asks for it so a run renders the same samples every time. It holds until turned off.
void OggAudio_SetMainThreadDecoding(bool on);
void OggAudio_SetThreadStarter(OggThreadStarter starter);
