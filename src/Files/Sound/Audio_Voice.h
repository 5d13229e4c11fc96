// Voices: one playing instance of a sound each. A play request finds a voice (a free one, a finished
// one, a new one under the limit, or one of lower priority taken over), sets up its source and
// starts it; the by-id operations take either a sound id or a voice id (400000 and up).
#pragma once
#include <cstdint>

#include "Files/Sound/Audio_Main.h"

struct CAudioEmitter;
struct RValue;

// Stop (now or as a fade), pause and resume every voice; the voice pass of the tick; the voice table
// emptied; whether voice slot i is in use; the sound index a voice id plays (-1 none).
void Audio_StopAll(bool now);
void Audio_PauseAll();
void Audio_ResumeAll();
void AudioVoices_Tick();
void AudioVoices_Clear();
bool Audio_VoiceSlotInUse(int32_t slot);
int32_t Audio_VoiceSoundIndex(int32_t voiceId);

struct AudioPlayParams {
    int32_t kind = 0;  // 0 plain, 1 at a position, 2 on an emitter
    float x = 0, y = 0, z = 0;
    float falloffRef = 0, falloffMax = 1, falloffFactor = 1;
    CSoundAsset* sound = nullptr;
    int32_t soundId = -1;
    CAudioEmitter* emitter = nullptr;
    int32_t emitterIndex = -1;
    float priority = 0;
    uint8_t loop = 0;
    float gain = 1, offset = -1, pitch = 1;
    int32_t listenerMask = 1;

    void InitPlain(int32_t sound, bool loop, float priority);
    // Kind 2: the emitter an index names (none when it names no record) and its listener mask.
    void InitOnEmitter(int32_t emitterIndex, int32_t sound, bool loop, float priority);
    // Kind 1: position = {x, y, z, falloffRef, falloffMax, falloffFactor}.
    void InitAtPosition(int32_t sound, bool loop, const float position[6], float priority);
    // From the members of a struct value ("sound", "emitter", "position" {x, y, z, falloff_ref,
    // falloff_max, falloff_factor}, "priority", "loop", "gain", "offset", "pitch", "listener_mask");
    // a value that is no struct leaves the defaults (sound -1).
    void InitFromStruct(const RValue* value);
};

// A voice id names it; emitters, queues and the decoder reach it. Freed through the guard only.
struct CAudioVoice : GuardedRecord {
    uint8_t inUse = 0;
    int32_t state = 0;  // 0 playing, 1 and 2 fading out, 3 being stopped
    uint8_t viaOgg = 0;
    uint8_t stopRequested = 0;
    int32_t sourceSlot = -1;
    int32_t id = 0;
    int32_t soundId = -1;
    float priority = 1;
    uint8_t loop = 0;
    GainRamp gain;
    float offset = 0;
    float pitch = 1;
    int32_t listenerMask = 1;
    CAudioEmitter* emitter = nullptr;

    void Start(const AudioPlayParams& params);

protected:
    ~CAudioVoice() override = default;
};

constexpr int32_t kFirstVoiceId = 400001;
constexpr float kStoppingPriority = -1e9f;

int32_t Audio_PlaySound(AudioPlayParams& params);
CAudioVoice* Audio_GetVoice(int32_t soundId, float priority);
bool Audio_StartVoice(CSoundAsset* sound, CAudioVoice* voice);
float Audio_VoiceGain(const CAudioVoice* voice);
float Audio_VoicePitch(const CAudioVoice* voice);
float Audio_VoiceStartOffset(const CAudioVoice* voice);
bool Audio_IsVoicePlaying(const CAudioVoice* voice);
void Audio_StopVoice(CAudioVoice* voice, bool now);
void Audio_VoiceFinished(CAudioVoice* voice);

void Audio_StopSound(int32_t id);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
bool Audio_Exists(int32_t id);
int32_t Audio_GetType(int32_t id);
void Audio_SoundGain(int32_t id, float gain, int32_t ms);
float Audio_SoundGetGain(int32_t id);
void Audio_SoundPitch(int32_t id, float pitch);
float Audio_SoundGetPitch(int32_t id);
float Audio_SoundLength(int32_t id);
void Audio_SetTrackPos(int32_t id, float seconds);
float Audio_GetTrackPos(int32_t id);
int32_t Audio_GetVoiceListenerMask(int32_t id);
void Audio_SetVoiceListenerMask(int32_t id, int32_t mask);

// The voice table, for tests and the debug view.
int32_t Audio_VoiceCount();
CAudioVoice* Audio_VoiceAt(int32_t index);
