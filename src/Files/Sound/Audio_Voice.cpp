// Voices: the play request, the voice search (reuse, reclaim, take over), starting a voice's
// source, fades and stops, pause and resume, and the operations by sound id or voice id.
#include "Files/Sound/Audio_Voice.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/Audio_Group.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

namespace {

// Ids of different kinds share one number range: 400000 and up is taken as a voice, 200000 to
// 299999 as a play queue, and other values are looked up as sounds. So 200005 is a queue's sound
// id and 400005 a voice id.
constexpr int32_t kVoiceIdBase = 400000;
constexpr int32_t kVoiceQueueBase = 200000, kVoiceStreamBase = 300000;

// Owned here. PickVoice appends and AudioVoices_Clear empties; a released voice stays in its place
// for reuse, so a voice's position equals its sourceSlot.
std::vector<CAudioVoice*> s_Voices;
// Taken by CAudioVoice::Start, so a start that then fails uses up a number too. AudioVoices_Clear
// leaves it alone, so an old id does not come to name a voice made afterwards.
int32_t s_NextVoiceId = kFirstVoiceId;

bool IsVoiceId(int32_t id) { return id >= kVoiceIdBase; }
bool VoiceIsQueueId(int32_t id) { return id >= kVoiceQueueBase && id < kVoiceStreamBase; }
bool IsOgg(const CSoundAsset* s) { return s && (s->streamed || s->compressed); }

int32_t VoiceSourceOf(const CAudioVoice* v) { return Audio_GetSourceName(v->sourceSlot); }

// Preset to AL_INITIAL, so a query that writes nothing reads as a source that has not played.
int32_t SourceState(const CAudioVoice* v) {
    int32_t state = AL_INITIAL;
    alGetSourcei(VoiceSourceOf(v), AL_SOURCE_STATE, &state);
    return state;
}

// The voice a voice id names: in use, in state 0, first in table order.
CAudioVoice* FindVoice(int32_t id) {
    // The state test means a voice that is fading out after a soft stop can no longer be reached
    // by its id, though its source is still held.
    for (CAudioVoice* v : s_Voices)
        if (v->inUse && v->state == 0 && v->id == id) return Guard_Resolved(v);
    return nullptr;
}

bool GroupLoaded(const CSoundAsset* s) { return AudioGroup_IsLoaded(s->group); }

// Makes the voice free for PickVoice. soundId, id and sourceSlot keep their old values, so code
// that walks the table must test inUse before it trusts them.
void VoiceRelease(CAudioVoice* v) {
    v->inUse = 0;
    v->state = 0;
    v->stopRequested = 0;
    if (v->emitter) v->emitter->RemoveVoice(v);
    v->emitter = nullptr;
    if (VoiceIsQueueId(v->soundId)) Audio_PostQueueEvents(v, v->soundId, true);
    // Detaches whatever is set or queued on the source. OpenAL refuses this on a playing or paused
    // source, so a plain voice is stopped before it is released.
    alSourcei(VoiceSourceOf(v), AL_BUFFER, 0);
}

// A voice a play queue's buffers are queued on, played or not yet.
bool QueuePending(const CAudioVoice* v) {
    // Such a voice can hold buffers while inUse is still 0, because queueing comes before the
    // play. PickVoice asks this first so that it does not hand the source to another sound.
    if (!VoiceIsQueueId(v->soundId)) return false;
    int32_t queued = 0;
    alGetSourcei(VoiceSourceOf(v), AL_BUFFERS_QUEUED, &queued);
    return queued > 0;
}

void SetSourceGain(CAudioVoice* v) {
    if (v->sourceSlot >= 0) alSourcef(VoiceSourceOf(v), AL_GAIN, Audio_VoiceGain(v));
}

void PauseVoice(CAudioVoice* v) {
    if (!v->inUse || !Audio_GetSound(v->soundId)) return;
    // The decoder's channel drives this source, so the pause goes through it and not straight to
    // AL.
    if (v->viaOgg) return OggAudio().PauseSound(v->sourceSlot);
    if (SourceState(v) != AL_PLAYING) return;
    alSourcePause(VoiceSourceOf(v));
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("Error pausing sound %d error code %d\n", v->soundId, error);
}

void ResumeVoice(CAudioVoice* v) {
    if (!v->inUse || !Audio_GetSound(v->soundId)) return;
    if (v->viaOgg) return OggAudio().ResumeSound(v->sourceSlot, v);
    // alSourcePlay on a playing or stopped source would start it again from the beginning, so
    // anything but a paused one is left alone.
    if (SourceState(v) != AL_PAUSED) return;
    // The mask call names no source, so it is made with this voice's mask right before the play it
    // is meant for.
    alSetPlayMask(v->listenerMask);
    alSourcePlay(VoiceSourceOf(v));
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("Error resuming sound %d error code %d\n", v->soundId, error);
}

// Where an Ogg voice has got to: the frames of the buffers its channel has finished, the offset in
// the current one, and where the stream started; wrapped at the length for a looping voice.
float OggTrackPos(CAudioVoice* v) {
    // After an immediate stop the voice stays in use until the decoder releases it; during that
    // time the position reads 0.
    if (v->stopRequested) return 0;
    CSoundAsset* s = Audio_GetSound(v->soundId);
    if (!s) return 0;
    // The probe is there to fill in the rate. If it is still not positive afterwards, the test
    // below returns 0 and the division by it is not reached.
    if (s->sampleRate < 1) OggAudio().ProbeSound(s);
    int32_t offset = 0;
    alGetSourcei(VoiceSourceOf(v), AL_SAMPLE_OFFSET, &offset);
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("OpenAL error: %d (%s)\n", error, "Audio_GetTrackPos");
    SOggChannel* ch = OggAudio().FindChannel(v->sourceSlot, -1);
    if (!ch || s->sampleRate <= 0) return 0;
    int32_t processed = 0;
    alGetSourcei(ch->source, AL_BUFFERS_PROCESSED, &processed);
    // Frames in one half: two bytes per 16-bit sample, times the channels. A channel count of 0 is
    // taken as 1 so the division holds.
    const int32_t framesPerBuffer = kOggHalfBytes / (2 * (s->channels > 0 ? s->channels : 1));
    const double frames = double(offset) + double(framesPerBuffer) * double(ch->buffersPlayed.load() + processed);
    // With 11025 frames per buffer, 3 buffers counted, 1 more processed, offset 4410 and 44100 Hz,
    // that is 48510 frames or 1.1 s; a startMs of 500 makes it 1.6 s.
    float position = float(frames / double(s->sampleRate) + double(ch->startMs.load()) / 1000.0);
    // For a length of 10 s, a computed 23.5 s gives 3.5 when looping and 10 when not. An unknown
    // length (0 or less) leaves the position as it is.
    if (s->length > 0 && position > s->length) position = v->loop ? std::fmod(position, s->length) : s->length;
    return position;
}

// Calls f for the table's voices that carry this sound id, free ones included, since a release
// keeps soundId. The callback has to test inUse and state itself.
template <class F>
void EachVoiceOf(int32_t soundId, F&& f) {
    // Index-based: a stop can release voices but never changes the table's size.
    for (size_t i = 0; i < s_Voices.size(); ++i)
        if (s_Voices[i]->soundId == soundId) f(Guard_Resolved(s_Voices[i]));
}

}  // namespace

// Starts from a default object, so nothing of an earlier request is left. The other two
// argument-list forms call this first and then add their own fields, which is why the reset must
// stay at the top.
void AudioPlayParams::InitPlain(int32_t id, bool looping, float prio) {
    *this = AudioPlayParams();
    soundId = id;
    sound = Audio_GetSound(id);
    loop = looping;
    priority = prio;
}

void AudioPlayParams::InitOnEmitter(int32_t index, int32_t id, bool looping, float prio) {
    InitPlain(id, looping, prio);
    kind = 2;
    emitterIndex = index;
    // A missing emitter leaves a null pointer with kind still 2. Audio_PlaySound then reports it
    // and refuses, rather than playing the sound without a position.
    emitter = Audio_GetEmitter(index);
    listenerMask = emitter ? emitter->listenerMask : 1;
}

void AudioPlayParams::InitAtPosition(int32_t id, bool looping, const float position[6], float prio) {
    InitPlain(id, looping, prio);
    kind = 1;
    // The six numbers are x, y, z, then falloff reference, maximum and factor.
    x = position[0], y = position[1], z = position[2];
    falloffRef = position[3], falloffMax = position[4], falloffFactor = position[5];
}

namespace {

// A struct member as a number: reals, int32 and bools count; anything else (int64 included) is
// absent.
bool MemberNumber(CScriptObject* object, const char* name, double* out) {
    const int32_t id = Variable_GetID(name);
    if (id < 0) return false;
    // An id inside the slot array is read directly; a larger one, or an object without the array,
    // goes through FindMember.
    const RValue* v = object->slots && uint32_t(id) < object->slotCount ? &object->slots[id] : object->FindMember(id);
    if (!v) return false;
    switch (v->Kind()) {
        case KIND_REAL:
        case KIND_BOOL: *out = v->val; return true;
        case KIND_INT32: *out = double(v->v32); return true;
        default: return false;
    }
}

// Truncated toward zero; values no int32 holds (NaN included) keep the default.
void MemberInt(CScriptObject* object, const char* name, int32_t* out) {
    double d;
    // Converting a double outside the range is undefined in C++, hence the test first. The bounds
    // are open and one wider than the type because the fraction is dropped: 2147483647.9 still
    // fits as 2147483647. NaN fails both comparisons.
    if (MemberNumber(object, name, &d) && d > -2147483649.0 && d < 2147483648.0) *out = int32_t(d);
}

void MemberFloat(CScriptObject* object, const char* name, float* out) {
    double d;
    // An absent or non-numeric member leaves *out untouched, so the caller's default stands.
    if (MemberNumber(object, name, &d)) *out = float(d);
}

CScriptObject* StructOf(const RValue* value) {
    return value && value->Kind() == KIND_OBJECT ? value->pObj : nullptr;
}

}  // namespace

// Reads a play request from a script struct. Members that are absent or of the wrong kind keep the
// defaults, and a value that is no struct leaves a wholly default request.
void AudioPlayParams::InitFromStruct(const RValue* value) {
    *this = AudioPlayParams();
    CScriptObject* s = StructOf(value);
    if (s) {
        MemberInt(s, "sound", &soundId);
        MemberInt(s, "emitter", &emitterIndex);
        // An emitter takes precedence: the position member is looked at just while the emitter
        // index is -1.
        if (emitterIndex == -1) {
            const int32_t id = Variable_GetID("position");
            const RValue* member = id < 0 ? nullptr
                                   : s->slots && uint32_t(id) < s->slotCount ? &s->slots[id]
                                                                              : s->FindMember(id);
            if (CScriptObject* at = StructOf(member)) {
                kind = 1;
                MemberFloat(at, "x", &x);
                MemberFloat(at, "y", &y);
                MemberFloat(at, "z", &z);
                MemberFloat(at, "falloff_ref", &falloffRef);
                MemberFloat(at, "falloff_max", &falloffMax);
                MemberFloat(at, "falloff_factor", &falloffFactor);
            }
        }
        MemberFloat(s, "priority", &priority);
        double looping = 0;
        // Read as a number, so true and any nonzero value both mean looping.
        if (MemberNumber(s, "loop", &looping)) loop = looping != 0;
        MemberFloat(s, "gain", &gain);
        MemberFloat(s, "offset", &offset);
        MemberFloat(s, "pitch", &pitch);
        if (emitterIndex != -1) {
            kind = 2;
            emitter = Audio_GetEmitter(emitterIndex);
            listenerMask = emitter ? emitter->listenerMask : 1;
        }
        // Read after the emitter's mask has been filled in, so a mask given in the struct replaces
        // it.
        MemberInt(s, "listener_mask", &listenerMask);
    }
    // Outside the test, so that sound matches soundId even when no struct was passed.
    sound = Audio_GetSound(soundId);
}

// ---- Effective values -------------------------------------------------------------------------

float Audio_VoiceGain(const CAudioVoice* v) {
    // Voice, sound, emitter and audio group gains multiplied; a missing sound or emitter counts as
    // 1. A voice at 0.5 on a sound at 0.8 in a group at 0.5 gives 0.2.
    const CSoundAsset* s = Audio_GetSound(v->soundId);
    // Each factor is finite, their product need not be: in double, held to the largest float.
    const double g = double(v->gain.value) * (s ? s->gain.value : 1.0f) * (v->emitter ? v->emitter->gain : 1.0f) *
                     (s ? Audio_GroupGetGain(s->group) : 1.0f);
    return g < double(FLT_MAX) ? float(g) : FLT_MAX;
}

// Like the gain but without a group factor: voice 2.0 on a sound at 0.5 plays at 1.0.
float Audio_VoicePitch(const CAudioVoice* v) {
    const CSoundAsset* s = Audio_GetSound(v->soundId);
    const double p = double(v->pitch) * (s ? s->pitch : 1.0f) * (v->emitter ? v->emitter->pitch : 1.0f);
    return p < double(FLT_MAX) ? float(p) : FLT_MAX;
}

float Audio_VoiceStartOffset(const CAudioVoice* v) {
    // -1 means the request gave no offset of its own; the sound's startOffset, which
    // Audio_SetTrackPos sets for a sound id, is used then.
    if (v->offset != -1) return v->offset;
    const CSoundAsset* s = Audio_GetSound(v->soundId);
    return s ? s->startOffset : 0.0f;
}

// ---- Playing ----------------------------------------------------------------------------------

void CAudioVoice::Start(const AudioPlayParams& p) {
    // Fills the voice from the request and prepares its source, but does not play it or set inUse.
    // Audio_PlaySound does that once the source has really started.
    state = 0;
    id = s_NextVoiceId++;
    soundId = p.soundId;
    priority = p.priority;
    loop = p.loop;
    // The play built-ins take gain and pitch as given; the layer refuses a negative (or NaN) value
    // and would leave the source with the last voice's. Clamped here to what the layer holds: gain
    // at least 0 and pitch at least its lowest, 0.001.
    gain.Set(Audio_FiniteGain(p.gain), 0);
    offset = p.offset;
    // Written as a comparison that NaN fails, so NaN, like anything too low, ends at the lowest
    // pitch; higher values are capped by std::min.
    pitch = p.pitch >= kLowestSourcePitch ? std::min(p.pitch, kHighestSourcePitch) : kLowestSourcePitch;
    listenerMask = p.listenerMask;
    emitter = p.kind == 2 ? p.emitter : nullptr;
    // Registers the voice with the emitter; VoiceRelease undoes this, also when the start fails
    // afterwards.
    if (emitter) emitter->AddVoice(this);
    const int32_t source = VoiceSourceOf(this);
    // Has to follow the emitter assignment above, because the effective gain and pitch include the
    // emitter's factors.
    alSourcef(source, AL_GAIN, Audio_VoiceGain(this));
    alSourcef(source, AL_PITCH, Audio_VoicePitch(this));
    if (emitter) {
        // The hold lasts to the end of this block, so it covers both reading the emitter's bus and
        // assigning it to the source.
        AudioMixerHold hold;
        alSourceBus(source, emitter->GetBus());
    } else if (AudioBusMixer* mixer = g_pAudioBusMixer.load()) {
        alSourceBus(source, mixer->GetMainBus());
    }
    // A source is reused by voice after voice, so all three branches write the relative flag,
    // position and velocity again; otherwise a plain sound could keep the place of an earlier one.
    if (emitter) {
        alSourcef(source, AL_MAX_DISTANCE, emitter->falloffMax);
        alSourcei(source, AL_SOURCE_RELATIVE, 0);
        alSource3f(source, AL_POSITION, emitter->x, emitter->y, emitter->z);
        alSource3f(source, AL_VELOCITY, emitter->vx, emitter->vy, emitter->vz);
        alSourcef(source, AL_REFERENCE_DISTANCE, emitter->falloffRef);
        alSourcef(source, AL_ROLLOFF_FACTOR, emitter->falloffFactor);
    } else if (p.kind == 1) {
        alSourcef(source, AL_MAX_DISTANCE, p.falloffMax);
        alSourcei(source, AL_SOURCE_RELATIVE, 0);
        alSource3f(source, AL_POSITION, p.x, p.y, p.z);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
        alSourcef(source, AL_REFERENCE_DISTANCE, p.falloffRef);
        alSourcef(source, AL_ROLLOFF_FACTOR, p.falloffFactor);
    } else {
        alSourcef(source, AL_MAX_DISTANCE, 100000);
        // Relative with position 0 puts the sound at the listener, wherever that is.
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
    }
    if (p.kind == 1 || p.kind == 2) alSourcei(source, AL_SOURCE_DISTANCE_MODEL, Audio_GetFalloffModelAL());
}

// Three ways to start: a queue's source just plays what it holds, an Ogg sound goes to the
// decoder, and a plain sound gets its whole buffer attached here. False means nothing was started
// and the caller must release the voice.
bool Audio_StartVoice(CSoundAsset* sound, CAudioVoice* voice) {
    if (sound->isQueue) {
        // Its buffers are on the source already (Audio_QueueSound).
        alSetPlayMask(voice->listenerMask);
        alSourcePlay(VoiceSourceOf(voice));
        return true;
    }
    if (IsOgg(sound)) {
        // The decoder feeds the source (and looks a streamed sound's file up on its first play).
        return OggAudio().PlaySound(sound, voice, -1) != -1;
    }
    // No AL buffer, so there is nothing to attach.
    if (sound->alBuffer < 1) return false;
    const int32_t source = VoiceSourceOf(voice);
    alSourcei(source, AL_BUFFER, sound->alBuffer);
    if (sound->fileName) alBufferName(sound->alBuffer, sound->fileName);
    if (alGetError()) ConsoleChannel.Printf("Error setting audio sample buffer %d\n", sound->alBuffer);
    alSourcei(source, AL_LOOPING, voice->loop);
    // Set while the source is not playing, so the play below begins at this point. An error here
    // is printed but does not stop the play.
    alSourcef(source, AL_SEC_OFFSET, Audio_VoiceStartOffset(voice));
    if (const int32_t error = alGetError())
        ConsoleChannel.Printf("OpenAL error: %d (%s)\n", error, "Failed to set track position");
    alSetPlayMask(voice->listenerMask);
    alSourcePlay(source);
    return true;
}

// Returns the new voice's id, or -1. The checks on the sound, its group and the emitter come
// before a voice is picked, because picking can stop a lower-priority voice, which a refused
// request should not cost.
int32_t Audio_PlaySound(AudioPlayParams& p) {
    if (Audio_Off()) return -1;
    if (!p.sound) p.sound = Audio_GetSound(p.soundId);
    if (!p.sound) {
        ConsoleChannel.Printf("Error: No sound found for asset index %d\n", p.soundId);
        return -1;
    }
    if (!GroupLoaded(p.sound)) {
        ConsoleChannel.Printf("Error: Audio group for %s (%d) is not loaded\n", Audio_GetName(p.soundId), p.sound->group);
        return -1;
    }
    if (p.kind == 2 && !p.emitter) {
        ConsoleChannel.Printf("Error: No emitter found for index %d\n", p.emitterIndex);
        return -1;
    }
    if (p.kind == 2 && !p.emitter->active) {
        ConsoleChannel.Printf("Error: Emitter %d is inactive\n", p.emitterIndex);
        return -1;
    }
    CAudioVoice* voice = Audio_GetVoice(p.soundId, p.priority);
    if (!voice) return -1;
    // The slot is the voice's place in the table, so it is checked against the sources that really
    // exist before any AL call uses it.
    if (voice->sourceSlot < 0 || voice->sourceSlot >= Audio_GetSourceCount()) {
        ConsoleChannel.Printf("Error: voice %d has no audio source\n", voice->sourceSlot);
        return -1;
    }
    Audio_CheckALError("Before playing sound");
    // Must come before Audio_StartVoice, which reads the loop flag, offset and listener mask from
    // the voice.
    voice->Start(p);
    // A voice whose start failed stays free and the request gets no id: an id that names nothing
    // would look like a sound that played and ended at once.
    if (!Audio_StartVoice(p.sound, voice)) {
        VoiceRelease(voice);
        Audio_CheckALError("After playing sound");
        return -1;
    }
    // An Ogg voice that was taken over arrives with this still set, since its stop leaves the
    // release to the decoder. Left set, the new sound would count as not playing and its position
    // would read 0.
    voice->stopRequested = 0;
    // Kept on the voice so that later pauses, stops and seeks take the decoder's route or the
    // direct AL one.
    voice->viaOgg = IsOgg(p.sound);
    voice->inUse = 1;
    Audio_CheckALError("After playing sound");
    return voice->id;
}

namespace {

// A free voice, a finished one, a new one under the limit, or one of lower priority taken over.
CAudioVoice* PickVoice(int32_t soundId, float priority) {
    if (Audio_NoAudio()) return nullptr;
    const CSoundAsset* requested = Audio_GetSound(soundId);
    const bool oggSound = IsOgg(requested);
    const size_t n = s_Voices.size();
    // A queue's buffers already sit on one particular voice, so that voice is preferred as long as
    // it is not playing; if it is, the general search below goes on.
    if (VoiceIsQueueId(soundId))
        for (CAudioVoice* v : s_Voices)
            if (v->state == 0 && v->soundId == soundId) {
                if (!Audio_IsVoicePlaying(v)) return v;
                break;
            }
    for (size_t i = 0; i < n; ++i) {
        CAudioVoice* v = s_Voices[i];
        if (QueuePending(v)) continue;
        if (!v->inUse) return v;
        // The source state does not tell whether an Ogg voice is done; the decoder's update
        // releases it.
        if (v->viaOgg) continue;
        const int32_t state = SourceState(v);
        // A paused source matches neither state, so a paused voice keeps its place.
        if (state == AL_STOPPED || state == AL_INITIAL) {
            VoiceRelease(v);
            return v;
        }
    }
    if (int32_t(n) < Audio_GetVoiceLimit()) {
        auto* v = new CAudioVoice;
        // The new voice's slot is its index: with 5 voices in the table it gets slot 5.
        v->sourceSlot = int32_t(n);
        s_Voices.push_back(v);
        return v;
    }
    CAudioVoice* best = nullptr;
    for (size_t i = 0; i < n; ++i) {
        CAudioVoice* v = s_Voices[i];
        // Stopping an Ogg voice leaves its channel to stop the source later, which would clash
        // with a plain sound started on that source now. Another Ogg sound goes through the same
        // decoder.
        if (v->viaOgg && !oggSound) continue;
        // Strictly lower priority is needed, the lowest wins and the first of equals is kept. With
        // voices at 10, 5 and 5, a request at 8 takes the second; a request at 5 takes none and
        // the play is refused.
        if (v->priority < priority && (!best || v->priority < best->priority)) best = v;
    }
    if (best) Audio_StopVoice(best, true);
    return best;
}

}  // namespace

CAudioVoice* Audio_GetVoice(int32_t soundId, float priority) { return Guard_Resolved(PickVoice(soundId, priority)); }

bool Audio_IsVoicePlaying(const CAudioVoice* v) {
    if (!v || !v->inUse) return false;
    const CSoundAsset* s = Audio_GetSound(v->soundId);
    if (!s) return false;
    // An Ogg voice stopped at once keeps its source until its channel has stopped.
    if (IsOgg(s)) return !v->stopRequested;
    const int32_t state = SourceState(v);
    // A paused voice counts as playing: it still has its source and can be resumed.
    return state == AL_PLAYING || state == AL_PAUSED;
}

// With now false the voice is silenced at once and its source stopped two ticks later by
// AudioVoices_Tick; with now true the source is stopped directly or through the decoder.
void Audio_StopVoice(CAudioVoice* v, bool now) {
    if (!v || Audio_NoAudio()) return;
    // A queue's voice holds its buffers before the queue is played.
    if (!v->inUse && !VoiceIsQueueId(v->soundId)) return;
    if (!now) {
        // Already stopping: a second soft stop must not start the countdown again.
        if (v->state != 0) return;
        v->state = 1;
        v->gain.Set(0, 0);
        // Replaces the voice's own priority, so PickVoice weighs it as a stopping voice when it
        // looks for one to take over.
        v->priority = kStoppingPriority;
        SetSourceGain(v);
        return;
    }
    v->stopRequested = 1;
    if (v->viaOgg) {
        // The channel stops the source; the decoder's update releases the voice once it has.
        OggAudio().StopSound(v->sourceSlot);
        return;
    }
    // Stop first, then release: the release detaches the buffer, which a playing source would not
    // allow.
    alSourceStop(VoiceSourceOf(v));
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("Error stopping sound %d error code %d\n", v->soundId, error);
    VoiceRelease(v);
}

// Entry point for a voice whose source has already ended; it releases without stopping anything.
// Null is accepted.
void Audio_VoiceFinished(CAudioVoice* v) {
    if (v) VoiceRelease(v);
}

// ---- By id ------------------------------------------------------------------------------------

void Audio_StopSound(int32_t id) {
    if (Audio_Off()) return;
    if (IsVoiceId(id)) return Audio_StopVoice(FindVoice(id), false);
    EachVoiceOf(id, [](CAudioVoice* v) {
        // The inUse test leaves out a queue's voice that holds buffers but has not been played,
        // which Audio_StopVoice itself would accept.
        if (!v->stopRequested && v->state == 0 && v->inUse) Audio_StopVoice(v, false);
    });
}

void Audio_PauseSound(int32_t id) {
    if (Audio_Off()) return;
    if (IsVoiceId(id)) {
        if (CAudioVoice* v = FindVoice(id)) PauseVoice(v);
        return;
    }
    // PauseVoice tests inUse itself, so free voices that still carry this sound id are passed
    // over.
    EachVoiceOf(id, PauseVoice);
}

void Audio_ResumeSound(int32_t id) {
    if (Audio_Off()) return;
    if (IsVoiceId(id)) {
        if (CAudioVoice* v = FindVoice(id)) ResumeVoice(v);
        return;
    }
    EachVoiceOf(id, ResumeVoice);
}

bool Audio_IsPlaying(int32_t id) {
    if (Audio_Off()) return false;
    if (IsVoiceId(id)) return Audio_IsVoicePlaying(FindVoice(id));
    bool playing = false;
    // Voices that are fading out do not count, so a sound reads as not playing right after
    // Audio_StopSound.
    EachVoiceOf(id, [&](CAudioVoice* v) { playing = playing || (v->state == 0 && Audio_IsVoicePlaying(v)); });
    return playing;
}

bool Audio_IsPaused(int32_t id) {
    if (Audio_Off()) return false;
    if (IsVoiceId(id)) {
        CAudioVoice* v = FindVoice(id);
        return v && SourceState(v) == AL_PAUSED;
    }
    bool paused = false;
    EachVoiceOf(id, [&](CAudioVoice* v) { paused = paused || (v->inUse && SourceState(v) == AL_PAUSED); });
    return paused;
}

bool Audio_Exists(int32_t id) {
    if (Audio_Off()) return false;
    // A voice id exists while its voice is playing or paused; a sound id exists as long as the
    // sound can be looked up.
    if (IsVoiceId(id)) return Audio_IsVoicePlaying(FindVoice(id));
    return Audio_GetSound(id) != nullptr;
}

int32_t Audio_GetType(int32_t id) {
    if (Audio_NoAudio() || IsVoiceId(id)) return -1;
    const CSoundAsset* s = Audio_GetSound(id);
    // 1 for a streamed sound and 0 for the rest, so one that is compressed but not streamed gives
    // 0.
    return s ? (s->streamed ? 1 : 0) : -1;
}

void Audio_SoundGain(int32_t id, float gain, int32_t ms) {
    if (Audio_Off()) return;
    // A negative gain, NaN (which std::max would pass through to the ramp and the queries) and
    // infinity (a ramp from it is NaN on the way) are 0.
    gain = Audio_FiniteGain(gain);
    if (IsVoiceId(id)) {
        CAudioVoice* v = FindVoice(id);
        if (!v) return;
        v->gain.Set(gain, ms);
        // An immediate change reaches the source here; a ramp on a voice is moved along by
        // AudioVoices_Tick.
        if (ms == 0) SetSourceGain(v);
        return;
    }
    CSoundAsset* s = Audio_GetSound(id);
    if (!s) return;
    s->gain.Set(gain, ms);
    // The sound's gain is a factor of its voices' gains, so those in use are recomputed now and
    // not at the next tick.
    if (ms == 0)
        EachVoiceOf(id, [](CAudioVoice* v) {
            if (v->inUse && v->state == 0) SetSourceGain(v);
        });
}

float Audio_SoundGetGain(int32_t id) {
    if (Audio_Off()) return 0;
    if (IsVoiceId(id)) {
        const CAudioVoice* v = FindVoice(id);
        // The voice's own factor at this point of a ramp, not the product that the source plays
        // at.
        return v ? v->gain.value : 0.0f;
    }
    const CSoundAsset* s = Audio_GetSound(id);
    return s ? s->gain.value : 0.0f;
}

void Audio_SoundPitch(int32_t id, float pitch) {
    if (Audio_Off()) return;
    // NaN would pass the clamp; it gives the lowest pitch.
    pitch = std::isnan(pitch) ? 0.0039f : std::clamp(pitch, 0.0039f, 256.0f);
    if (IsVoiceId(id)) {
        CAudioVoice* v = FindVoice(id);
        if (!v) return;
        v->pitch = pitch;
        alSourcef(VoiceSourceOf(v), AL_PITCH, Audio_VoicePitch(v));
        return;
    }
    CSoundAsset* s = Audio_GetSound(id);
    if (!s) return;
    s->pitch = pitch;
    // Done after the sound's pitch is stored, since Audio_VoicePitch reads it for each voice.
    EachVoiceOf(id, [](CAudioVoice* v) {
        if (v->inUse && v->state == 0) alSourcef(VoiceSourceOf(v), AL_PITCH, Audio_VoicePitch(v));
    });
}

float Audio_SoundGetPitch(int32_t id) {
    if (Audio_Off()) return 1;
    if (IsVoiceId(id)) {
        const CAudioVoice* v = FindVoice(id);
        return v ? v->pitch : 1.0f;
    }
    const CSoundAsset* s = Audio_GetSound(id);
    return s ? s->pitch : 1.0f;
}

float Audio_SoundLength(int32_t id) {
    if (Audio_Off()) return -1;
    if (IsVoiceId(id)) {
        const CAudioVoice* v = FindVoice(id);
        if (!v) return -1;
        // A voice id becomes its sound's id here; from there both kinds share one path.
        id = v->soundId;
    }
    CSoundAsset* s = Audio_GetSound(id);
    if (!s) return -1;
    // A group that is loading or unloaded has no data to probe (its load thread may be writing it).
    if (s->length > 0 || !GroupLoaded(s)) return s->length;
    if (IsOgg(s)) {
        OggAudio().ProbeSound(s);
        return s->length;
    }
    if (s->alBuffer <= 0) return s->length;
    int32_t size = 0, bits = 0, channels = 0, frequency = 0;
    alGetBufferi(s->alBuffer, AL_SIZE, &size);
    alGetBufferi(s->alBuffer, AL_BITS, &bits);
    alGetBufferi(s->alBuffer, AL_CHANNELS, &channels);
    alGetBufferi(s->alBuffer, AL_FREQUENCY, &frequency);
    if (alGetError() || frequency <= 0) return -1;
    // Bytes over channels, then over bytes per sample: 176400 bytes in 16-bit stereo are 88200,
    // then 44100 frames, which is 1 s at 44100 Hz. A zero channel count or sample size gives 0
    // frames instead of a division by zero.
    int32_t frames = channels ? size / channels : 0;
    frames = bits / 8 ? frames / (bits / 8) : 0;
    // Stored on the sound, so a positive length is not worked out again.
    s->length = float(frames) / float(frequency);
    return s->length;
}

void Audio_SetTrackPos(int32_t id, float seconds) {
    if (Audio_Off()) return;
    seconds = std::max(seconds, 0.0f);
    if (VoiceIsQueueId(id)) {
        ConsoleChannel.Printf("Error: audio_sound_set_track_position not supported on sound queues.\n");
        return;
    }
    if (!IsVoiceId(id)) {
        CSoundAsset* s = Audio_GetSound(id);
        // For a sound id this sets where later plays start and moves no voice that is already
        // playing. An unknown length of 0 or -1 accepts no position, as seconds is at least 0
        // here.
        if (s && seconds < Audio_SoundLength(id)) s->startOffset = seconds;
        return;
    }
    CAudioVoice* v = FindVoice(id);
    // Comes before the playing test: the decoder decides what a seek means for its channel.
    if (v && v->viaOgg) return OggAudio().SetPosition(v->sourceSlot, seconds);
    if (!v || !Audio_IsVoicePlaying(v)) return;
    alSourcef(VoiceSourceOf(v), AL_SEC_OFFSET, seconds);
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("OpenAL error: %d (%s)\n", error, "Set track position failed");
}

float Audio_GetTrackPos(int32_t id) {
    if (Audio_Off()) return 0;
    if (!IsVoiceId(id) && !VoiceIsQueueId(id)) {
        const CSoundAsset* s = Audio_GetSound(id);
        // For a plain sound id this is the stored start offset, not the position of one of its
        // voices.
        return s ? s->startOffset : 0.0f;
    }
    CAudioVoice* v = nullptr;
    // A queue id gives the first voice in the table that carries it and is not fading out, whether
    // or not it has been played yet.
    if (IsVoiceId(id)) v = FindVoice(id);
    else
        for (CAudioVoice* each : s_Voices)
            if (each->state == 0 && each->soundId == id) {
                v = each;
                break;
            }
    if (!v) return 0;
    if (v->viaOgg) return OggTrackPos(v);
    float position = 0;
    alGetSourcef(VoiceSourceOf(v), AL_SEC_OFFSET, &position);
    return position;
}

int32_t Audio_GetVoiceListenerMask(int32_t id) {
    if (Audio_Off() || !IsVoiceId(id)) return 1;
    const CAudioVoice* v = FindVoice(id);
    return v ? v->listenerMask : 1;
}

void Audio_SetVoiceListenerMask(int32_t id, int32_t mask) {
    if (Audio_Off() || !IsVoiceId(id)) return;
    CAudioVoice* v = FindVoice(id);
    if (!v) return;
    // Kept on the voice as well as set on the source, because ResumeVoice hands it over again
    // before it plays.
    v->listenerMask = mask;
    alSourceMask(VoiceSourceOf(v), mask);
}

// ---- All voices and the engine's passes ------------------------------------------------------

void Audio_StopAll(bool now) {
    if (Audio_NoAudio()) return;
    // By index, like EachVoiceOf: stopping releases voices but leaves the table's size alone.
    for (size_t i = 0; i < s_Voices.size(); ++i) Audio_StopVoice(s_Voices[i], now);
}

void Audio_PauseAll() {
    for (size_t i = 0; i < s_Voices.size(); ++i) PauseVoice(s_Voices[i]);
}

void Audio_ResumeAll() {
    // Nothing records which voices Audio_PauseAll paused, so a plain voice paused earlier by
    // Audio_PauseSound resumes too.
    for (size_t i = 0; i < s_Voices.size(); ++i) ResumeVoice(s_Voices[i]);
}

// Moves gain ramps on and finishes soft stops. Source gains are written again on each pass, which
// also carries changes in the sound, emitter and group gains to the source.
void AudioVoices_Tick() {
    for (size_t i = 0; i < s_Voices.size(); ++i) {
        CAudioVoice* v = s_Voices[i];
        if (!v->inUse) continue;
        if (v->state == 0) {
            v->gain.Update();
            if (v->inUse && v->state == 0 && v->sourceSlot >= 0) SetSourceGain(v);
        } else if (v->state < 3) {
            // A soft stop sets state 1; the first tick makes it 2 and the second 3, when the
            // source is really stopped. That leaves time for the silence to be heard before the
            // cut.
            if (++v->state == 3) Audio_StopVoice(v, true);
        } else {
            // Reached by an Ogg voice that is still waiting for the decoder to release it. It goes
            // back to state 0, while stopRequested keeps it from counting as playing.
            v->state = 0;
        }
    }
}

void AudioVoices_Clear() {
    for (CAudioVoice* v : s_Voices) {
        // The emitter must let go of the voice before it is destroyed, or it would keep a pointer
        // to it.
        if (v->emitter) v->emitter->RemoveVoice(v);
        Guard_Destroy(v);
    }
    s_Voices.clear();
    s_Voices.shrink_to_fit();
}

bool Audio_VoiceSlotInUse(int32_t slot) {
    for (const CAudioVoice* v : s_Voices)
        if (v->sourceSlot == slot) return v->inUse;
    // A slot that no voice has been made for yet counts as free.
    return false;
}

int32_t Audio_VoiceSoundIndex(int32_t voiceId) {
    const CAudioVoice* v = FindVoice(voiceId);
    // -1 also for a voice that is fading out, since FindVoice passes over it.
    return v ? v->soundId : -1;
}

int32_t Audio_VoiceCount() { return int32_t(s_Voices.size()); }
CAudioVoice* Audio_VoiceAt(int32_t index) {
    // An index outside the table gives null; a valid one may give a free voice, so callers check
    // inUse.
    return Guard_Resolved(index >= 0 && size_t(index) < s_Voices.size() ? s_Voices[size_t(index)] : nullptr);
}
