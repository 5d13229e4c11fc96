// Positional sound: emitters (points that voices play on, with falloff, gain, pitch, listener mask
// and bus), the one listener pushed to the layer every tick, and the falloff model every
// positional play gives its source.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Guard.h"

class AudioBus;
struct CAudioVoice;

// An emitter index names it; voices and buses reach it. Freed through the guard only.
struct CAudioEmitter : GuardedRecord {
    float x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0;
    uint8_t active = 0;
    float falloffRef = 100, falloffMax = 100000, falloffFactor = 1;
    float gain = 1, pitch = 1;
    int32_t listenerMask = 1;
    // Not owned; a slot may be empty. A voice is here exactly while its `emitter` names this record.
    std::vector<CAudioVoice*> voiceList;
    AudioBus* bus = nullptr;

    // Called by the bus mixer under "Audio Mixer Mutex": records the bus and routes every voice's
    // source to it.
    void SetBus(AudioBus* newBus);
    AudioBus* GetBus() const { return bus; }
    void AddVoice(CAudioVoice* voice);
    void RemoveVoice(CAudioVoice* voice);

protected:
    ~CAudioEmitter() override = default;
};

// Listener index 0 names it. Freed through the guard only.
struct CAudioListener : GuardedRecord {
    float x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0;
    float lookAtX = 0, lookAtY = 0, lookAtZ = 1, upX = 0, upY = 1, upZ = 0;
    float gain = 1;
    uint8_t dirty = 0;

protected:
    ~CAudioListener() override = default;
};

// ---- Emitters (each does nothing, or answers its neutral value, while sound is disabled) -------
int32_t Audio_CreateEmitter();
void Audio_FreeEmitter(int32_t index);
bool Audio_EmitterExists(int32_t index);
// The record an index names (in the table, slot filled), active or not; null otherwise.
CAudioEmitter* Audio_GetEmitter(int32_t index);
void Audio_EmitterPosition(int32_t index, float x, float y, float z);
void Audio_EmitterVelocity(int32_t index, float vx, float vy, float vz);
void Audio_EmitterGetPosition(int32_t index, float* x, float* y, float* z);
void Audio_EmitterGetVelocity(int32_t index, float* vx, float* vy, float* vz);
void Audio_EmitterFalloff(int32_t index, float ref, float max, float factor);
void Audio_EmitterGain(int32_t index, float gain);
float Audio_EmitterGetGain(int32_t index);
void Audio_EmitterPitch(int32_t index, float pitch);
float Audio_EmitterGetPitch(int32_t index);
int32_t Audio_EmitterGetListenerMask(int32_t index);
void Audio_EmitterSetListenerMask(int32_t index, int32_t mask);
void Audio_EmitterSetBus(int32_t index, AudioBus* bus);
AudioBus* Audio_EmitterGetBus(int32_t index);
// Indices, in table order, of the active emitters on the bus (empty for null).
std::vector<int32_t> Audio_GetEmittersOfBus(const AudioBus* bus);
// Slots holding a record; the highest such index (-1 none) and the table's slot count.
int32_t Audio_GetEmitterCounts(int32_t* maxIndex, int32_t* allocated);

// The tick's emitter pass: voices still playing follow their emitter, finished ones are released.
void AudioEmitters_Tick();
// Audio_Quit: every record deleted (voices keep no link to them).
void AudioEmitters_Clear();

// ---- The listener (only index 0 exists) ----------------------------------------------------------
// Made by Audio_Init with sound on, deleted by Audio_Quit.
void AudioListener_Create();
void AudioListener_Delete();
void Audio_ListenerSetPosition(int32_t index, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t index, float vx, float vy, float vz);
void Audio_ListenerSetOrientation(int32_t index, float lookAtX, float lookAtY, float lookAtZ, float upX, float upY,
                                  float upZ);
// A ds_map of the listener's numbers; -1 for another index or without a listener.
int32_t Audio_ListenerGetData(int32_t index);
void Audio_SetMasterGain(int32_t index, float gain);
float Audio_GetMasterGain(int32_t index);
// Once per tick, when a context is current, whether or not anything changed.
void AudioListener_Push();
int32_t Audio_GetListenerMask();
void Audio_SetListenerMask(int32_t mask);
int32_t Audio_GetListenerInfo(int32_t index);
int32_t Audio_GetListenerCount();

// ---- Falloff ------------------------------------------------------------------------------------
void Audio_SetFalloffModel(int32_t index);
// The layer's distance-model constant for the stored index; -1 (logged) when it names no model.
int32_t Audio_GetFalloffModelAL();
