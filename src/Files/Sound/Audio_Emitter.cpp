// Emitters and their table, the listener record and its push to the layer, listener masks and the
// falloff models. The distance attenuation itself is the mixer's; the engine only hands each
// positional source its model, falloff distances and position.
#include "Files/Sound/Audio_Emitter.h"

#include <algorithm>

#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/OutputChannel.h"

namespace {

// The table grows by this many slots when all are active: the ninth emitter takes index 8 and the
// table goes from 8 to 16.
constexpr size_t kTableGrowth = 8;

// Slots beyond the last one used stay empty until a create fills them; a record, once made, stays
// in its slot until Audio_Quit (freeing only marks it inactive).
std::vector<CAudioEmitter*> s_Emitters;
CAudioListener* s_Listener = nullptr;
// Copied into an emitter by Reset, so changing it affects emitters created afterwards, not those
// that already exist.
int32_t s_DefaultListenerMask = 1;
// Holds the index as the caller gave it, even one that names no model; Audio_GetFalloffModelAL
// checks it again.
int32_t s_FalloffModel = 0;

// The layer's constant for each falloff index.
constexpr int32_t kFalloffModels[] = {0,
                                      AL_INVERSE_DISTANCE,
                                      AL_INVERSE_DISTANCE_CLAMPED,
                                      AL_LINEAR_DISTANCE,
                                      AL_LINEAR_DISTANCE_CLAMPED,
                                      AL_EXPONENT_DISTANCE,
                                      AL_EXPONENT_DISTANCE_CLAMPED,
                                      AL_INVERSE_DISTANCE_CLAMPED_FADE,
                                      AL_EXPONENT_DISTANCE_CLAMPED_FADE};
constexpr uint32_t kFalloffModelCount = sizeof kFalloffModels / sizeof kFalloffModels[0];


// The record of an index while sound is on; null otherwise.
CAudioEmitter* Emitter(int32_t index) { return Audio_Off() ? nullptr : Audio_GetEmitter(index); }

// Does not check the voice or its slot; the caller must know that the voice has a source.
int32_t EmitterSourceOf(const CAudioVoice* v) { return Audio_GetSourceName(v->sourceSlot); }

// A voice of the list that sounds through a source right now (not stopping).
bool Live(const CAudioVoice* v) { return v && v->inUse && v->state == 0 && v->sourceSlot >= 0; }

// Unlinks every voice of the list (voices keep no pointer to a record that forgot them).
void ForgetVoices(CAudioEmitter* e) {
    // A voice that has since moved to another emitter keeps its link, as only links back to this
    // record are cleared.
    for (CAudioVoice* v : e->voiceList)
        if (v && v->emitter == e) v->emitter = nullptr;
    e->voiceList.clear();
}

void AttachToMainBus(CAudioEmitter* e) {
    // Without a mixer the emitter's bus pointer stays as it was.
    if (AudioBusMixer* mixer = g_pAudioBusMixer.load()) mixer->AttachEmitterToMainBus(e);
}

// Used for new and recycled records alike, so a reused slot keeps nothing from its former emitter.
// The voices are forgotten before the move to the main bus, so a former emitter's voices are not
// rerouted with it. The record is left inactive; Audio_CreateEmitter activates it afterwards.
void Reset(CAudioEmitter* e) {
    e->x = e->y = e->z = e->vx = e->vy = e->vz = 0;
    e->active = 0;
    e->falloffRef = 100;
    e->falloffMax = 100000;
    e->falloffFactor = 1;
    e->gain = 1;
    e->pitch = 1;
    e->listenerMask = s_DefaultListenerMask;
    ForgetVoices(e);
    AttachToMainBus(e);
}

}  // namespace

// ---- The record ---------------------------------------------------------------------------------

void CAudioEmitter::SetBus(AudioBus* newBus) {
    bus = newBus;
    // The test is wider than Live: a voice that is stopping but still has a source is rerouted
    // too, so its fade is heard on the new bus.
    for (CAudioVoice* v : voiceList)
        if (v && v->sourceSlot >= 0) alSourceBus(EmitterSourceOf(v), newBus);
}

// Takes the first entry that is empty or whose voice is no longer in use, and grows the list only
// when there is none. With A playing, B finished and C added, C replaces B and the length stays 2.
// The voice's own emitter field is not set here, so the caller has to do that.
void CAudioEmitter::AddVoice(CAudioVoice* voice) {
    for (CAudioVoice*& slot : voiceList) {
        if (slot && slot->inUse) continue;
        // The displaced voice must not keep naming a record that no longer lists it. A voice that
        // gets its own old entry back keeps its link.
        if (slot && slot != voice && slot->emitter == this) slot->emitter = nullptr;
        slot = voice;
        return;
    }
    voiceList.push_back(voice);
}

void CAudioEmitter::RemoveVoice(CAudioVoice* voice) {
    for (CAudioVoice*& slot : voiceList)
        if (slot == voice) {
            // The entry is emptied, not erased, so the list keeps its length and a loop already
            // running over it is not disturbed. This is why the other loops test for null.
            slot = nullptr;
            voice->emitter = nullptr;
            return;
        }
    // Not in the list: still never leave the voice pointing here.
    if (voice && voice->emitter == this) voice->emitter = nullptr;
}

// ---- Emitters -----------------------------------------------------------------------------------

CAudioEmitter* Audio_GetEmitter(int32_t index) {
    return Guard_Resolved(index >= 0 && size_t(index) < s_Emitters.size() ? s_Emitters[size_t(index)] : nullptr);
}

int32_t Audio_CreateEmitter() {
    if (Audio_Off()) return -1;
    size_t slot = 0;
    // The lowest free index wins, so an index is reused once its emitter is freed; a script that
    // kept the old index then reaches the new emitter.
    for (; slot < s_Emitters.size(); ++slot)
        if (!s_Emitters[slot] || !s_Emitters[slot]->active) break;
    // After a full scan, slot equals the old size, which is the first of the added entries.
    if (slot == s_Emitters.size()) s_Emitters.resize(s_Emitters.size() + kTableGrowth, nullptr);
    if (!s_Emitters[slot]) s_Emitters[slot] = new CAudioEmitter;
    CAudioEmitter* e = s_Emitters[slot];
    Reset(e);
    // Has to follow Reset, which clears the flag.
    e->active = 1;
    return int32_t(slot);
}

// Live voices are asked to stop without being cut off, and the record stays in its slot for reuse.
// The loop goes by index and rereads the size, so it tolerates the list changing during a stop.
void Audio_FreeEmitter(int32_t index) {
    CAudioEmitter* e = Emitter(index);
    if (!e) return;
    // The list keeps its entries: each voice leaves it when the fade releases it.
    for (size_t i = 0; i < e->voiceList.size(); ++i)
        if (Live(e->voiceList[i])) Audio_StopVoice(e->voiceList[i], false);
    // From here AudioEmitters_Tick passes over this emitter, so voices still fading keep their
    // last position, and the slot is open to the next create.
    e->active = 0;
    AttachToMainBus(e);
}

bool Audio_EmitterExists(int32_t index) {
    const CAudioEmitter* e = Emitter(index);
    // The record alone proves nothing, since a freed emitter still has one; the flag decides.
    return e && e->active;
}

void Audio_EmitterPosition(int32_t index, float x, float y, float z) {
    // Only the record changes; playing sources get the new position in the next
    // AudioEmitters_Tick.
    if (CAudioEmitter* e = Emitter(index)) e->x = x, e->y = y, e->z = z;
}

void Audio_EmitterVelocity(int32_t index, float vx, float vy, float vz) {
    if (CAudioEmitter* e = Emitter(index)) e->vx = vx, e->vy = vy, e->vz = vz;
}

void Audio_EmitterGetPosition(int32_t index, float* x, float* y, float* z) {
    const CAudioEmitter* e = Emitter(index);
    *x = e ? e->x : 0, *y = e ? e->y : 0, *z = e ? e->z : 0;
}

void Audio_EmitterGetVelocity(int32_t index, float* vx, float* vy, float* vz) {
    const CAudioEmitter* e = Emitter(index);
    *vx = e ? e->vx : 0, *vy = e ? e->vy : 0, *vz = e ? e->vz : 0;
}

// Stores the values for later and, unlike a position change, also sends them at once to the voices
// now playing, because the tick does not send falloff.
void Audio_EmitterFalloff(int32_t index, float ref, float max, float factor) {
    CAudioEmitter* e = Emitter(index);
    if (!e) return;
    e->falloffRef = ref;
    e->falloffMax = max;
    e->falloffFactor = factor;
    for (size_t i = 0; i < e->voiceList.size(); ++i) {
        const CAudioVoice* v = e->voiceList[i];
        if (!Audio_IsVoicePlaying(v) || v->sourceSlot < 0) continue;
        const int32_t source = EmitterSourceOf(v);
        alSourcef(source, AL_MAX_DISTANCE, max);
        alSourcef(source, AL_REFERENCE_DISTANCE, ref);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
        // One check covers the three calls above, so the message does not tell which of them
        // failed.
        if (const int32_t error = alGetError()) ConsoleChannel.Printf("Error updating audio emitter %d\n", error);
    }
}

void Audio_EmitterGain(int32_t index, float gain) {
    CAudioEmitter* e = Emitter(index);
    if (!e) return;
    e->gain = Audio_FiniteGain(gain);  // NaN and infinity too
    // Each source gets the result of Audio_VoiceGain for its voice, not the emitter's gain as
    // such. The emitter's field is therefore stored before this loop.
    for (CAudioVoice* v : e->voiceList)
        if (Live(v)) alSourcef(EmitterSourceOf(v), AL_GAIN, Audio_VoiceGain(v));
}

float Audio_EmitterGetGain(int32_t index) {
    const CAudioEmitter* e = Emitter(index);
    return e ? e->gain : 0.0f;
}

void Audio_EmitterPitch(int32_t index, float pitch) {
    CAudioEmitter* e = Emitter(index);
    if (!e || !(pitch >= 0)) return;  // a negative pitch (or NaN) is ignored
    e->pitch = std::min(pitch, kHighestSourcePitch);  // infinity too: times a pitch of 0 it is NaN
    for (CAudioVoice* v : e->voiceList)
        if (Live(v)) alSourcef(EmitterSourceOf(v), AL_PITCH, Audio_VoicePitch(v));
}

float Audio_EmitterGetPitch(int32_t index) {
    const CAudioEmitter* e = Emitter(index);
    // The neutral pitch is 1, which changes nothing, whereas the gain getter answers 0 for a
    // missing emitter.
    return e ? e->pitch : 1.0f;
}

int32_t Audio_EmitterGetListenerMask(int32_t index) {
    const CAudioEmitter* e = Emitter(index);
    return e ? e->listenerMask : 1;
}

void Audio_EmitterSetListenerMask(int32_t index, int32_t mask) {
    CAudioEmitter* e = Emitter(index);
    if (!e) return;
    e->listenerMask = mask;
    for (CAudioVoice* v : e->voiceList)
        if (Live(v)) {
            // The voice keeps its own copy of the mask, updated together with its source. A
            // stopping voice keeps its old mask, but the emitter's field is changed in either
            // case.
            v->listenerMask = mask;
            alSourceMask(EmitterSourceOf(v), mask);
        }
}

void Audio_EmitterSetBus(int32_t index, AudioBus* bus) {
    CAudioEmitter* e = Emitter(index);
    AudioBusMixer* mixer = g_pAudioBusMixer.load();
    // A null bus is ignored rather than taken as a request to detach.
    if (e && bus && mixer) mixer->AttachEmitter(e, bus);
}

AudioBus* Audio_EmitterGetBus(int32_t index) {
    const CAudioEmitter* e = Emitter(index);
    if (!e) return nullptr;
    // The bus can be changed under this lock, so it is read under it too. The hold is released
    // only after the return value has been read.
    AudioMixerHold hold;
    return e->GetBus();
}

std::vector<int32_t> Audio_GetEmittersOfBus(const AudioBus* bus) {
    std::vector<int32_t> indices;
    if (!bus) return indices;
    // One lock spans the whole scan, so no emitter can change bus halfway and be missed. A freed
    // emitter sits on the main bus as well, which is why the active flag is tested.
    AudioMixerHold hold;
    for (size_t i = 0; i < s_Emitters.size(); ++i)
        if (s_Emitters[i] && s_Emitters[i]->active && s_Emitters[i]->bus == bus) indices.push_back(int32_t(i));
    return indices;
}

// Counts records, including freed ones awaiting reuse, not active emitters. With nine records made
// in a table of 16, the result is 9, maxIndex is 8 and allocated is 16.
int32_t Audio_GetEmitterCounts(int32_t* maxIndex, int32_t* allocated) {
    int32_t count = 0;
    *maxIndex = -1;
    for (size_t i = 0; i < s_Emitters.size(); ++i)
        if (s_Emitters[i]) {
            ++count;
            *maxIndex = int32_t(i);
        }
    *allocated = int32_t(s_Emitters.size());
    return count;
}

void AudioEmitters_Tick() {
    for (CAudioEmitter* e : s_Emitters) {
        // Voices of a freed emitter are neither moved nor released here.
        if (!e || !e->active) continue;
        // Taken by reference, so that the release below can empty the list entry itself.
        for (CAudioVoice*& v : e->voiceList) {
            if (!v) continue;
            if (Audio_IsVoicePlaying(v)) {
                const int32_t source = EmitterSourceOf(v);
                // Sent on every tick for each playing voice, changed or not; this is how the
                // stored position and velocity reach the layer.
                alSource3f(source, AL_POSITION, e->x, e->y, e->z);
                alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
                if (const int32_t error = alGetError()) ConsoleChannel.Printf("Error updating audio emitter %d\n", error);
                continue;
            }
            // A stream's source is its channel's until the channel has stopped it; the stream update
            // releases the voice then (and takes it off this list).
            if (v->inUse && v->viaOgg) continue;
            // Ended by itself: released here, without touching its source.
            v->inUse = 0;
            v->state = 0;
            v->stopRequested = 0;
            v->emitter = nullptr;
            // Empties the entry and so must come after the writes through v. AddVoice can then
            // fill it again.
            v = nullptr;
        }
    }
}

// The order matters: voices drop their links first, then the bus drops the record, and only then
// is it destroyed, so neither is left pointing at freed memory.
void AudioEmitters_Clear() {
    for (CAudioEmitter* e : s_Emitters) {
        if (!e) continue;
        ForgetVoices(e);
        {
            // A bus's emitter array may be changed only under the mixer's lock. The inner scope
            // releases it before the record is destroyed.
            AudioMixerHold hold;
            if (AudioBus* bus = e->GetBus()) bus->RemoveEmitter(e);
        }
        Guard_Destroy(e);
    }
    s_Emitters.clear();
    // clear keeps the vector's storage; this asks for it to be given back.
    s_Emitters.shrink_to_fit();
}

// ---- The listener -------------------------------------------------------------------------------

void AudioListener_Create() {
    // A second call keeps the existing listener and its settings.
    if (!s_Listener) s_Listener = new CAudioListener;
}

void AudioListener_Delete() {
    Guard_Destroy(s_Listener);
    // Makes later listener calls find no record, and lets AudioListener_Create build a new one.
    s_Listener = nullptr;
}

namespace {

// Index 0 is the only one that resolves, and only while sound is on; the setters ignore anything
// else.
CAudioListener* Listener(int32_t index) { return Guard_Resolved(index == 0 && !Audio_Off() ? s_Listener : nullptr); }

}  // namespace

void Audio_ListenerSetPosition(int32_t index, float x, float y, float z) {
    CAudioListener* l = Listener(index);
    if (!l) return;
    // Only the record changes here; the layer gets the values at the next AudioListener_Push.
    l->x = x, l->y = y, l->z = z;
    l->dirty = 1;
}

void Audio_ListenerSetVelocity(int32_t index, float vx, float vy, float vz) {
    CAudioListener* l = Listener(index);
    if (!l) return;
    l->vx = vx, l->vy = vy, l->vz = vz;
    l->dirty = 1;
}

void Audio_ListenerSetOrientation(int32_t index, float lookAtX, float lookAtY, float lookAtZ, float upX, float upY,
                                  float upZ) {
    CAudioListener* l = Listener(index);
    if (!l) return;
    l->lookAtX = lookAtX, l->lookAtY = lookAtY, l->lookAtZ = lookAtZ;
    l->upX = upX, l->upY = upY, l->upZ = upZ;
    l->dirty = 1;
}

int32_t Audio_ListenerGetData(int32_t index) {
    const CAudioListener* l = Listener(index);
    if (!l) return -1;
    const char* none = nullptr;
    // Each entry takes three arguments: key, number and string, the string null for a number. The
    // leading 12 must match the number of entries.
    return DsMap_Build(12, "x", double(l->x), none, "y", double(l->y), none, "z", double(l->z), none, "vx",
                       double(l->vx), none, "vy", double(l->vy), none, "vz", double(l->vz), none, "lookat_x",
                       double(l->lookAtX), none, "lookat_y", double(l->lookAtY), none, "lookat_z", double(l->lookAtZ),
                       none, "up_x", double(l->upX), none, "up_y", double(l->upY), none, "up_z", double(l->upZ), none);
}

void Audio_SetMasterGain(int32_t index, float gain) {
    CAudioListener* l = Listener(index);
    if (!l) return;
    l->gain = Audio_FiniteGain(gain);  // NaN too: the layer would refuse it
    // Sent at once, because AudioListener_Push does not send the gain.
    alListenerf(AL_GAIN, l->gain);
}

float Audio_GetMasterGain(int32_t index) {
    const CAudioListener* l = Listener(index);
    return l ? l->gain : 0.0f;
}

void AudioListener_Push() {
    if (!s_Listener || !alcGetCurrentContext()) return;
    const CAudioListener& l = *s_Listener;
    alListener3f(AL_POSITION, l.x, l.y, l.z);
    // The error is checked after each call, so the message names the setting that failed.
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("Error setting listener position %d\n", error);
    alListener3f(AL_VELOCITY, l.vx, l.vy, l.vz);
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("Error setting listener velocity %d\n", error);
    // AL_ORIENTATION expects six floats in this order: the look-at vector, then the up vector.
    const float orientation[6] = {l.lookAtX, l.lookAtY, l.lookAtZ, l.upX, l.upY, l.upZ};
    alListenerfv(AL_ORIENTATION, orientation);
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("Error setting listener orientation %d\n", error);
    s_Listener->dirty = 0;
}

int32_t Audio_GetListenerMask() { return s_DefaultListenerMask; }
void Audio_SetListenerMask(int32_t mask) { s_DefaultListenerMask = mask; }

int32_t Audio_GetListenerInfo(int32_t index) {
    if (index != 0) return -1;
    const char* none = nullptr;
    // A fixed description that needs no listener record, so it also answers while sound is off.
    // Only "name" uses the string argument.
    return DsMap_Build(3, "name", 0.0, "default", "mask", 1.0, none, "index", 0.0, none);
}

int32_t Audio_GetListenerCount() { return 1; }

// ---- Falloff ------------------------------------------------------------------------------------

void Audio_SetFalloffModel(int32_t index) {
    if (Audio_NoAudio()) return;
    // Stored before the check: with an index of 9 the layer keeps its previous model, while
    // Audio_GetFalloffModelAL logs and returns -1 until a valid index is set.
    s_FalloffModel = index;
    if (uint32_t(index) < kFalloffModelCount) alDistanceModel(kFalloffModels[index]);
    else ConsoleChannel.Printf("Attempting to set audio falloff to unknown model\n");
}

int32_t Audio_GetFalloffModelAL() {
    // The unsigned compare turns away negative indices as well. Index 0 is valid and gives 0, so
    // only -1 means failure.
    if (uint32_t(s_FalloffModel) < kFalloffModelCount) return kFalloffModels[s_FalloffModel];
    ConsoleChannel.Printf("Audio falloff is an unknown model\n");
    return -1;
}
