// The audio engine: its state and life (start-up, the tick, interruptions, the source count,
// shutdown), the sound asset records read from the package's "SOND", "AUDO" and "AGRP" chunks, and
// the look-ups by id and name.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Main.h"

// A float that moves linearly to a target over a number of milliseconds on the audio clock (the
// frame clock under a rendering device, so fades come out the same every run).
// A gain as every setter stores it: negative values, NaN and both infinities are 0.
float Audio_FiniteGain(float gain);
// The highest pitch a setter stores (audio_sound_pitch's limit); infinity would turn into NaN
// times a pitch of 0.
constexpr float kHighestSourcePitch = 256.0f;

struct GainRamp {
    float value = 1.0f, start = 1.0f, target = 1.0f;
    int64_t startTime = 0, duration = 0;
    void Set(float target, int32_t milliseconds);
    void Update();
};

struct CAudioVoice;
class IBuffer;

// A sound, buffer sound, play queue or stream: ids name it, voices and sync groups reach it. Freed
// through the guard only (Guard_Destroy): a built-in that found it keeps reading live memory even
// when script it runs frees the id.
struct CSoundAsset : GuardedRecord {
    CSoundAsset() = default;
    CSoundAsset(const CSoundAsset&) = delete;
    CSoundAsset& operator=(const CSoundAsset&) = delete;

    char* fileName = nullptr;
    GainRamp gain;
    float pitch = 1.0f;
    const uint8_t* data = nullptr;  // the "AUDO" entry's count word
    int32_t bufferIndex = 0;
    // A buffer sound's buffer, held (Buffer_AddRef) while its AL buffer plays the bytes: the index
    // may name another buffer once this one's owner let it go.
    IBuffer* buffer = nullptr;
    int32_t audioIndex = 0;
    int32_t alBuffer = -1;
    uint8_t streamed = 0, compressed = 0, decompressOnLoad = 0, destroyed = 0;
    const uint8_t* compressedData = nullptr;
    int32_t compressedSize = 0;
    char* filePath = nullptr;
    float length = -1.0f;
    int32_t sampleRate = 0, channels = 1;
    float startOffset = 0;
    int32_t group = 0;
    int32_t queueFormat = 0, queueChannels = 0;
    CAudioVoice* queueVoice = nullptr;
    uint8_t isQueue = 0;

protected:
    // Deletes the AL buffer, then gives a buffer sound's buffer its reference back (the bytes stay
    // until no source can read them).
    ~CSoundAsset() override;
};

// ---- Runner and shell -------------------------------------------------------------------------
void Audio_Init();
void Audio_Tick();
void Audio_PollStreams();
void Audio_Suspend();
void Audio_Resume();
void Audio_Quit();
void Audio_PostSystemStatus();
// They would act on a platform music player, which the engine never holds.
void Audio_PauseMusicPlayer();
void Audio_ResumeMusicPlayer();

// ---- Engine services --------------------------------------------------------------------------
// The most sources audio_channel_num makes. Each source costs its records and, once its decoding
// thread starts, a 32 KB Ogg block; a device mixes far fewer voices than this in real time.
constexpr int32_t kMaxAudioChannels = 1024;
void Audio_SetChannelCount(int32_t n);
bool Audio_GetSystem();
// audio_debug: the debug overlay shows the layer's source list (true) or nothing (false).
void Audio_SetDebug(bool on);
int32_t Audio_CheckALError(const char* where);
int32_t Audio_GetOutputSampleRate();
int32_t Audio_GetOutputChannels();
// The source pool: its size, the AL name of a slot (0 outside it), and the voice limit.
int32_t Audio_GetSourceCount();
int32_t Audio_GetSourceName(int32_t slot);
int32_t Audio_GetVoiceLimit();
bool Audio_IsSuspended();
// Called at the start of every tick that runs, before the tick's time stamp (the frame-clocked
// memory device renders the frame just ended here). Null removes it.
void Audio_SetFrameHook(void (*hook)());

// ---- Sound assets -----------------------------------------------------------------------------
// The chunk readers; false (with the load error naming the sound or entry) on a record that does
// not fit the package.
bool Audio_Load(const uint8_t* body, uint32_t size, const PackageSpan& package);
bool Audio_WAVs(const uint8_t* body, uint32_t size, const PackageSpan& package, int32_t group);
bool AudioGroup_Load(const uint8_t* body, uint32_t size, const PackageSpan& package);
void Audio_Prepare();
void Audio_PrepareSound(CSoundAsset* sound, int32_t group);
void Audio_PrepareGroup(int32_t group);
CSoundAsset* Audio_GetSound(int32_t id);
int32_t Audio_Find(const char* name);
const char* Audio_GetSoundName(int32_t index);
const char* Audio_GetName(int32_t id);
int32_t Audio_SoundCount();
// Files a stream record in the stream table (owned from now on) and returns its id.
int32_t Audio_AddStream(CSoundAsset* stream);

