// The audio engine's state and life: start-up when a game is prepared, the per-frame tick,
// suspension around an interruption, rebuilding the source pool, shutdown, and the system-status
// event at the end of loading.
#include "Files/Sound/Audio_Main.h"

#include <vector>

#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Record.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/DIZezaDU/ALCdevice.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/OutputChannel.h"
#include "Files/Sound/Audio_Voice.h"

namespace {

constexpr int32_t kStartVoiceLimit = 127;
constexpr int32_t kOggThreads = 4;

struct Engine {
    bool noAudio = false;
    bool audioEnabled = false;
    bool suspended = false;
    std::vector<int32_t> sources;  // AL source names of the pool
    int32_t voiceLimit = kStartVoiceLimit;
    AudioBusMixer* busMixer = nullptr;
    void (*frameHook)() = nullptr;
} s_Engine;

void GenerateSources(int32_t count) {
    s_Engine.sources.assign(size_t(count), 0);
    alGenSources(count, s_Engine.sources.data());
}

void DeleteSources() {
    alDeleteSources(int32_t(s_Engine.sources.size()), s_Engine.sources.data());
}

}  // namespace

void Audio_Init() {
    s_Engine.noAudio = g_CommandLine.audioOff;
    s_Engine.audioEnabled = g_Options.newAudio;
    if (s_Engine.noAudio) {
        s_Engine.audioEnabled = false;
        return;
    }
    if (!s_Engine.audioEnabled) return;
    // The one-time set-up answers only once per process; a later game opens its own device and
    // context (the last game's shutdown closed them).
    if (!alInitDefaultDevice(nullptr, nullptr) && !alcGetCurrentContext()) {
        ALCdevice* device = alcOpenDevice(nullptr);
        // The device is closed if its context cannot be made (a failed allocation raises): nothing
        // else would find it, and its thread would mix the next game's context.
        ALCcontext* context = nullptr;
        try {
            context = alcCreateContext(device, nullptr);
        } catch (...) {
            alcCloseDevice(device);
            throw;
        }
        alcMakeContextCurrent(context);
    }
    Audio_CheckALError("Initialising AL");
    if (!s_Engine.busMixer) {
        s_Engine.busMixer = new AudioBusMixer;
        g_pAudioBusMixer = s_Engine.busMixer;
    }
    AudioListener_Create();
    const int32_t count = s_Engine.voiceLimit + 1;
    GenerateSources(count);
    Audio_CheckALError("Generating AL sources");
    OggAudio_Init(kOggThreads, count);
    s_Engine.voiceLimit = count;
    alDistanceModel(AL_INVERSE_DISTANCE);
    alListener3f(AL_POSITION, 0, 0, 0);
    const float orientation[6] = {0, 0, 1, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    // The record too, so the first tick's push says the same.
    Audio_ListenerSetPosition(0, 0, 0, 0);
    Audio_ListenerSetOrientation(0, 0, 0, 1, 0, 1, 0);
    Audio_CheckALError("Audio_Init");
}

void Audio_SetFrameHook(void (*hook)()) { s_Engine.frameHook = hook; }

void Audio_Tick() {
    if (!s_Engine.audioEnabled || s_Engine.suspended) return;
    if (s_Engine.frameHook) s_Engine.frameHook();
    const int64_t now = Audio_Now();
    int64_t unset = 0;
    g_AudioLastMixTime.compare_exchange_strong(unset, now);
    g_AudioTickTime = now;
    AudioGroup_Update();
    AudioListener_Push();
    Audio_CheckALError("Audio_Tick Start");
    OggAudio_Update();
    AudioStreams_FreeRetired();
    Audio_UpdateSoundGains();
    AudioVoices_Tick();
    AudioEmitters_Tick();
    AudioRecorders_Tick();
    AudioQueues_Tick();
    Audio_CheckALError("Audio_Tick End");
}

void Audio_PollStreams() {
    if (OggAudio_Polling()) OggAudio_Update();
}

void Audio_Quit() {
    if (s_Engine.audioEnabled) {
        if (!s_Engine.noAudio) Audio_StopAll(true);
        OggAudio_Shutdown();
        if (ALCcontext* context = alcGetCurrentContext()) {
            alcCloseDevice(alcGetContextsDevice(context));
            context->device = nullptr;
        }
        AudioRecorders_StopAll();
        DeleteSources();
        Audio_CheckALError("Deleting AL sources");
        s_Engine.sources.clear();
        s_Engine.sources.shrink_to_fit();
        AudioListener_Delete();
    }
    // The records are read from every package, with sound on or off, so they always go.
    AudioEmitters_Clear();
    Audio_FreeBufferSounds();
    Audio_FreeSounds();
    AudioVoices_Clear();
    if (s_Engine.audioEnabled) {
        ALCcontext* old = alcGetCurrentContext();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(old);
        g_pAudioBusMixer = nullptr;
        delete s_Engine.busMixer;
        s_Engine.busMixer = nullptr;
        g_AudioLastMixTime = 0;
        g_AudioTickTime = 0;
    }
    // A later game in this process starts with the same 128 sources as the first.
    s_Engine.voiceLimit = kStartVoiceLimit;
    s_Engine.audioEnabled = false;
    s_Engine.suspended = false;
}

void Audio_SetChannelCount(int32_t n) {
    if (!s_Engine.audioEnabled) return;
    // At least 2; above that the remainder modulo 4 is added (3 and 5 give 6, 7 gives 10). In 64
    // bits: near INT32_MAX the sum would overflow.
    const int64_t asked = n <= 2 ? 2 : int64_t(n) + int64_t(n) % 4;
    int32_t count = int32_t(asked);
    if (asked > kMaxAudioChannels) {
        ConsoleChannel.Printf("Audio channel count %lld is more than the %d supported: using %d\n",
                              static_cast<long long>(asked), kMaxAudioChannels, kMaxAudioChannels);
        count = kMaxAudioChannels;
    }
    if (count == int32_t(s_Engine.sources.size())) return;
    ConsoleChannel.Printf("Audio setting channel count to %d\n", count);
    if (!s_Engine.noAudio) Audio_StopAll(true);
    AudioQueues_StopAll();
    OggAudio_Shutdown();
    for (int32_t name : s_Engine.sources) alSourcei(name, AL_BUFFER, 0);
    DeleteSources();
    AudioVoices_Clear();
    s_Engine.voiceLimit = count - 1;
    GenerateSources(count);
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("OpenAL error: %d (%s)\n", error, "Generating AL sources");
    OggAudio_Init(kOggThreads, count);
    s_Engine.voiceLimit = count;
}

void Audio_Suspend() {
    ConsoleChannel.Printf("Suspending Audio...\n");
    s_Engine.suspended = true;
    OggAudio_SuspendThreads();
    ConsoleChannel.Printf("Audio Suspended\n");
}

void Audio_Resume() {
    if (!s_Engine.suspended) return;
    s_Engine.suspended = false;
    OggAudio_ResumeThreads();
}

void Audio_PauseMusicPlayer() {}
void Audio_ResumeMusicPlayer() {}

void Audio_PostSystemStatus() {
    const int32_t map = DsMap_Build(2, "event_type", 0.0, "audio_system_status", "status", 0.0, "available");
    PostAsyncEvent(map, ASYNC_EVENT_SYSTEM);
}

// The whole flags word: the source list and the sync-group panel never show together.
void Audio_SetDebug(bool on) { GR_DebugOverlayFlags = on ? GR_OVERLAY_AUDIO : 0; }

bool Audio_GetSystem() { return s_Engine.audioEnabled; }
bool Audio_IsSuspended() { return s_Engine.suspended; }

int32_t Audio_CheckALError(const char* where) {
    const int32_t error = alGetError();
    if (error) {
        if (where) ConsoleChannel.Printf("OpenAL error: %d (%s)\n", error, where);
        else ConsoleChannel.Printf("OpenAL error: %d\n", error);
    }
    return error;
}

int32_t Audio_GetOutputSampleRate() {
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    return device ? int32_t(device->frequency) : 48000;
}

int32_t Audio_GetOutputChannels() {
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    return device ? device->outputCount : 2;
}

int32_t Audio_GetSourceCount() { return int32_t(s_Engine.sources.size()); }
int32_t Audio_GetSourceName(int32_t slot) {
    return slot >= 0 && size_t(slot) < s_Engine.sources.size() ? s_Engine.sources[size_t(slot)] : 0;
}
int32_t Audio_GetVoiceLimit() { return s_Engine.voiceLimit; }
bool Audio_NoAudio() { return s_Engine.noAudio; }
bool Audio_Enabled() { return s_Engine.audioEnabled; }
bool Audio_Off() { return s_Engine.noAudio || !s_Engine.audioEnabled; }
