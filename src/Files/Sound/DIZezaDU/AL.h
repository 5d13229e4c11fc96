// The in-process OpenAL-style layer the audio engine drives: the context with its listener, the
// source and buffer records, every al*/alc* entry point, the last-error value, the software mixer's
// entry points and the shared audio clock. Devices are in ALCdevice.h.
#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/Mutex.h"

class ALCdevice;
class AudioBus;

// Error codes (OpenAL 1.1).
constexpr int32_t AL_NO_ERROR = 0, AL_INVALID_NAME = 0xA001, AL_INVALID_ENUM = 0xA002, AL_INVALID_VALUE = 0xA003;

// Source states and properties.
constexpr int32_t AL_INITIAL = 0x1011, AL_PLAYING = 0x1012, AL_PAUSED = 0x1013, AL_STOPPED = 0x1014;
constexpr int32_t AL_SOURCE_RELATIVE = 0x202, AL_CONE_INNER_ANGLE = 0x1001, AL_CONE_OUTER_ANGLE = 0x1002,
                  AL_PITCH = 0x1003, AL_POSITION = 0x1004, AL_DIRECTION = 0x1005, AL_VELOCITY = 0x1006,
                  AL_LOOPING = 0x1007, AL_BUFFER = 0x1009, AL_GAIN = 0x100A, AL_MIN_GAIN = 0x100D,
                  AL_MAX_GAIN = 0x100E, AL_ORIENTATION = 0x100F, AL_SOURCE_STATE = 0x1010,
                  AL_BUFFERS_QUEUED = 0x1015, AL_BUFFERS_PROCESSED = 0x1016, AL_REFERENCE_DISTANCE = 0x1020,
                  AL_ROLLOFF_FACTOR = 0x1021, AL_CONE_OUTER_GAIN = 0x1022, AL_MAX_DISTANCE = 0x1023,
                  AL_SEC_OFFSET = 0x1024, AL_SAMPLE_OFFSET = 0x1025, AL_BYTE_OFFSET = 0x1026,
                  AL_SOURCE_TYPE = 0x1027, AL_UNDETERMINED = 0x1030;
// The layer's own source properties: per-source doppler factor, distance model and the direct flag.
constexpr int32_t AL_SOURCE_DOPPLER_FACTOR = 0xC000, AL_SOURCE_DISTANCE_MODEL = 0xD000, AL_DIRECT = 0xE000;
// Distance models; 0xD007 and 0xD008 are the layer's own fading models.
constexpr int32_t AL_INVERSE_DISTANCE = 0xD001, AL_INVERSE_DISTANCE_CLAMPED = 0xD002, AL_LINEAR_DISTANCE = 0xD003,
                  AL_LINEAR_DISTANCE_CLAMPED = 0xD004, AL_EXPONENT_DISTANCE = 0xD005,
                  AL_EXPONENT_DISTANCE_CLAMPED = 0xD006, AL_INVERSE_DISTANCE_CLAMPED_FADE = 0xD007,
                  AL_EXPONENT_DISTANCE_CLAMPED_FADE = 0xD008;
// The lowest pitch a source holds: a smaller one is stored as this.
constexpr float kLowestSourcePitch = 0.001f;
// Buffer queries.
constexpr int32_t AL_FREQUENCY = 0x2001, AL_BITS = 0x2002, AL_CHANNELS = 0x2003, AL_SIZE = 0x2004;
// Sample formats: buffers take the first eight; devices any of the table in Format_Channels.
constexpr int32_t AL_FORMAT_MONO8 = 0x1100, AL_FORMAT_MONO16 = 0x1101, AL_FORMAT_STEREO8 = 0x1102,
                  AL_FORMAT_STEREO16 = 0x1103, AL_FORMAT_MONO_FLOAT32 = 0x10010, AL_FORMAT_STEREO_FLOAT32 = 0x10011,
                  AL_FORMAT_MONO_DOUBLE = 0x10012, AL_FORMAT_STEREO_DOUBLE = 0x10013, AL_FORMAT_QUAD32 = 0x1206,
                  AL_FORMAT_51CHN32 = 0x120C, AL_FORMAT_61CHN32 = 0x120F, AL_FORMAT_71CHN32 = 0x1212;
// Context queries.
constexpr int32_t ALC_DEVICE_SPECIFIER = 0x1005, ALC_CAPTURE_DEVICE_SPECIFIER = 0x310, ALC_CAPTURE_SAMPLES = 0x312;

int32_t Format_Channels(int32_t format);
int32_t Format_BytesPerSample(int32_t format);

struct ALbuffer {
    ALbuffer *next = nullptr, *prev = nullptr;            // the context's buffer list
    ALbuffer *queueNext = nullptr, *queuePrev = nullptr;  // the queue of the one source holding it
    const uint8_t* data = nullptr;
    int32_t size = 0, format = 0, frequency = 0, length = 0;
    int32_t flags = 0;  // bit 0: owns its data
    int32_t id = 0;
    char* name = nullptr;
};

constexpr int ALMAXOUTPUTS = 8;

struct ALsource {
    ALsource *next = nullptr, *prev = nullptr;
    ALbuffer *queueHead = nullptr, *queueTail = nullptr;
    int32_t buffersQueued = 0, buffersProcessed = 0;
    int32_t listenerMask = 1;
    int32_t id = 0;
    int32_t state = AL_INITIAL;
    uint8_t firstBlock = 0;
    uint8_t direct = 0;
    float prevGains[ALMAXOUTPUTS] = {};
    float prevPitchFactor = 0;
    int64_t playTime = 0;
    int32_t framesMixed = 0;
    float pitch = 1.0f, appliedGain = 1.0f, gain = 1.0f;
    float coneOuterGain = 0.0f, minGain = 0.0f, maxGain = 1.0f, coneInner = 360.0f, coneOuter = 360.0f;
    float referenceDistance = 1.0f, maxDistance = 3.4028235e38f, rolloff = 1.0f;
    float position[3] = {}, velocity[3] = {}, direction[3] = {};
    uint8_t relative = 0, looping = 0;
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t sampleOffset = 0;
    uint32_t fraction = 0;  // 14 fractional bits
    float dopplerFactor = 1.0f;
    ALbuffer* current = nullptr;
    int32_t sourceType = AL_UNDETERMINED;
    float pitchFactor = 0;
    AudioBus* bus = nullptr;
};

struct ALCcontext {
    ALCcontext() : lock("ALC") {}
    int32_t distanceModel = 0;
    float listenerPosition[3] = {}, listenerVelocity[3] = {};
    float listenerUp[3] = {0, 1, 0}, listenerAt[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f, dopplerVelocity = 1.0f, speedOfSound = 343.3f;
    Mutex lock;
    ALsource *sourceHead = nullptr, *sourceTail = nullptr;
    int32_t nextSourceId = 1;
    ALsource* freeSources = nullptr;  // deleted records, most recent first, linked through `next`
    ALbuffer *bufferHead = nullptr, *bufferTail = nullptr;
    int32_t nextBufferId = 1;
    ALCdevice* device = nullptr;
};

// ---- The audio clock shared by the engine's tick, alSourcePlay and the mixer -------------------
// Microseconds: the monotonic clock, or a clock of the caller's (tests and the frame-clocked memory
// device set one so runs repeat exactly). Null restores the monotonic clock.
void Audio_SetClock(int64_t (*clock)());
int64_t Audio_Now();
// The end of the last mixed block (0 until first set) and the engine's latest tick time.
extern std::atomic<int64_t> g_AudioLastMixTime;
extern std::atomic<int64_t> g_AudioTickTime;

// ---- Context and device -----------------------------------------------------------------------
ALCdevice* alcOpenDevice(const char* name);
bool alcCloseDevice(ALCdevice* device);
ALCcontext* alcCreateContext(ALCdevice* device, const int32_t* attributes);
bool alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
void alcDestroyContext(ALCcontext* context);
ALCdevice* alcGetContextsDevice(ALCcontext* context);
void alcResumeDevice();
ALCdevice* alcCaptureOpenDevice(const char* name, uint32_t frequency, int32_t format, int32_t frames);
bool alcCaptureCloseDevice(ALCdevice* device);
void alcCaptureStart(ALCdevice* device);
void alcCaptureStop(ALCdevice* device);
void alcCaptureSamples(ALCdevice* device, void* destination, int32_t frames);
void alcGetIntegerv(ALCdevice* device, int32_t parameter, int32_t size, int32_t* destination);
const char* alcGetString(ALCdevice* device, int32_t parameter);
// The one-time device and context set-up; false once it has succeeded in this process, or when
// exactly one argument is null.
bool alInitDefaultDevice(void* argumentPointer, void* argumentList);

int32_t alGetError();
void alDistanceModel(int32_t model);
// The listener mask that the calling thread's next alSourcePlay gives its source (1 until set).
void alSetPlayMask(int32_t mask);

void alListenerf(int32_t parameter, float value);
void alListener3f(int32_t parameter, float x, float y, float z);
void alListenerfv(int32_t parameter, const float* values);

void alGenBuffers(int32_t count, int32_t* ids);
void alDeleteBuffers(int32_t count, const int32_t* ids);
bool alIsBuffer(int32_t id);
void alBufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
void alGetBufferi(int32_t id, int32_t parameter, int32_t* destination);
void alBufferOwnData(int32_t id);
void alBufferName(int32_t id, const char* name);

void alGenSources(int32_t count, int32_t* ids);
void alDeleteSources(int32_t count, const int32_t* ids);
void alSourcePlay(int32_t id);
void alSourcePause(int32_t id);
void alSourceStop(int32_t id);
void alSourcei(int32_t id, int32_t parameter, int32_t value);
void alSourcef(int32_t id, int32_t parameter, float value);
void alSource3f(int32_t id, int32_t parameter, float x, float y, float z);
void alGetSourcei(int32_t id, int32_t parameter, int32_t* destination);
void alGetSourcef(int32_t id, int32_t parameter, float* destination);
void alSourceQueueBuffers(int32_t id, int32_t count, const int32_t* ids);
void alSourceUnqueueBuffers(int32_t id, int32_t count, int32_t* ids);
void alSourceMask(int32_t id, int32_t mask);
void alSourceBus(int32_t id, AudioBus* bus);
// Every source of the current context mixed into `from` is mixed into `to` instead (null: the main
// bus at its next block); a bus that goes away leaves no source pointing at it.
void alRetargetBus(AudioBus* from, AudioBus* to);

// A buffer made from a RIFF/WAVE image in memory (the data stays in the image); 0 on any failure.
int32_t alCreateBufferFromWAV(const uint8_t* image, uint32_t size);

// What the "Audio Debug!" overlay draws with; the graphics layer's debug pass gives its debug-font
// text and rectangle calls (colours as its debug drawing takes them).
struct AudioDebugCanvas {
    virtual ~AudioDebugCanvas() = default;
    virtual float TextWidth(const char* text) = 0;
    virtual float LineHeight() = 0;
    virtual void Text(uint32_t outline, uint32_t colour, float x, float y, const char* text) = 0;
    virtual void Rect(uint32_t colour, float x, float y, float width, float height) = 0;
};
void alDebugDrawSources(AudioDebugCanvas& canvas);

// ---- Layer internals the mixer, devices and tests share ----------------------------------------
ALsource* AL_FindSource(ALCcontext* context, int32_t id);
ALbuffer* AL_FindBuffer(ALCcontext* context, int32_t id);

// ---- The software mixer -----------------------------------------------------------------------
struct MixParams {
    float gains[ALMAXOUTPUTS] = {};
    float pitchFactor = 1.0f;
};
void Mixer_MixBlock(ALCdevice* device, void* destination, int32_t frames, int32_t flag);
void Mixer_AdvanceSources(ALCdevice* device, int32_t frames);
float Mixer_ComputeSourceParams(ALsource* source, ALCcontext* context, ALCdevice* device, MixParams* params,
                                int32_t flag, float gain);
// The attenuation of a distance model before the gain limits (exposed for tests).
float Mixer_Attenuation(int32_t model, float dist, float ref, float max, float rolloff);
// The fixed-point step per output frame (14 fractional bits), saturated, and at least 1: a step
// truncated to 0 (a very low rate or pitch) would hold the source on one frame for ever.
int32_t Mixer_Step(float pitchFactor, float pitch, int32_t bufferFrequency, uint32_t deviceFrequency);
using Resampler = int32_t (*)(float* destination, int32_t frames, const ALbuffer* buffer, const ALsource* source,
                              const ALCdevice* device);
Resampler Mixer_FindResampler(int32_t channels, int32_t bytes);
void Mixer_MixChannels(int32_t sourceChannels, const float* input, int32_t outputChannels, float* destination,
                       const float* currentGains, const float* targetGains, int32_t rampLength, int32_t startFrame,
                       int32_t frameCount);
