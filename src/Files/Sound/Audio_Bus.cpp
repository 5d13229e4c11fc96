// Sample buffers, buses (their "bypass", "gain" and "effects" properties, slots and collection)
// and the bus mixer: the graph of buses summed into the main bus and the output.
#include "Files/Sound/Audio_Bus.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Sound/Audio_Effect.h"
#include "Files/Sound/Audio_Emitter.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptArray.h"
#include "Platform/MemoryManager.h"

std::atomic<AudioBusMixer*> g_pAudioBusMixer{nullptr};

namespace {

Mutex& AudioMixerMutex() {
    // Never destroyed: the sound device closes from an exit handler when a game ends on an uncaught
    // error, after function-local statics made later than that handler are gone.
    static Mutex* mutex = new Mutex("Audio Mixer Mutex");
    return *mutex;
}

// The threads that found the lock taken in AudioBusMixer::Lock, each until it has it.
std::atomic<int32_t> s_MixerLockWaiters{0};
// This thread's holds of the lock, nested ones included.
thread_local int32_t t_MixerLockHolds = 0;

bool TakeMixerLock(bool countAsWaiter) {
    Mutex& mutex = AudioMixerMutex();
    // The try also takes a nested hold of the thread that has the lock.
    bool taken = mutex.TryLock();
    if (!taken) {
        if (countAsWaiter) s_MixerLockWaiters.fetch_add(1, std::memory_order_relaxed);
        taken = mutex.Lock();
        if (countAsWaiter && s_MixerLockWaiters.fetch_sub(1, std::memory_order_relaxed) == 1)
            s_MixerLockWaiters.notify_all();
    }
    if (taken) ++t_MixerLockHolds;
    return taken;
}

}  // namespace

AudioSampleBuffer::~AudioSampleBuffer() { MM_Free(m_data); }

void AudioSampleBuffer::Prepare(uint64_t channels, uint64_t frames) {
    if (channels < 1) channels = 1;
    if (frames < 1) frames = 1;
    if (channels > m_capacityChannels || frames > m_capacityFrames) {
        // The new block is had before the old one goes: a refused one raises, leaving no freed block.
        auto* fresh = static_cast<float*>(MM_Alloc(channels * frames * sizeof(float)));
        MM_Free(m_data);
        m_data = fresh;
        m_capacityChannels = channels;
        m_capacityFrames = frames;
    }
    m_channels = channels;
    m_frames = frames;
    std::memset(m_data, 0, channels * frames * sizeof(float));
}

float AudioSampleBuffer::Get(uint64_t channel, uint64_t frame) const {
    return channel < m_channels && frame < m_frames ? m_data[channel + frame * m_channels] : 0.0f;
}

void AudioSampleBuffer::Set(uint64_t channel, uint64_t frame, float value) {
    if (channel < m_channels && frame < m_frames) m_data[channel + frame * m_channels] = value;
}

// ---- Bus properties --------------------------------------------------------------------------------

namespace {

AudioBus* Self(CInstance* self) { return reinterpret_cast<AudioBus*>(self); }
int64_t IndexOf(RValue** args, int32_t at) { return args && args[at] ? args[at]->v64 : ARRAY_NO_INDEX; }

void GetBypass(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
    RValue_SetBool(result, Self(self)->bypass.load(std::memory_order_relaxed));
}
void SetBypass(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    Self(self)->bypass.store(RValue_ToBool(args[0]), std::memory_order_relaxed);
}
void GetGain(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
    RValue_SetReal(result, double(Self(self)->gainStage.GetGain()));
}
void SetGain(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    const RValue* v = args[0];
    const double value = v->Kind() == KIND_REAL ? v->val : RValue_ToReal(v);
    Self(self)->gainStage.SetGain(float(value));
}

bool RefuseSlot(int64_t index) {
    if (uint64_t(index) < uint64_t(AUDIO_BUS_SLOTS)) return false;
    Error_Report("Invalid index %d for array of size %d.", int32_t(index), AUDIO_BUS_SLOTS);
    return true;
}

void GetEffects(CInstance* self, CInstance*, RValue* result, int32_t, RValue** args) {
    AudioBus* bus = Self(self);
    const int64_t index = IndexOf(args, 0);
    if (index != ARRAY_NO_INDEX) {
        if (RefuseSlot(index)) return;
        AudioMixerHold hold;
        if (AudioEffect* e = bus->SlotEffect(int32_t(index))) RValue_SetObject(result, e);
        else RValue_SetUndefined(result);
        return;
    }
    AudioEffect* effects[AUDIO_BUS_SLOTS];
    {
        AudioMixerHold hold;
        for (int32_t i = 0; i < AUDIO_BUS_SLOTS; ++i) effects[i] = bus->SlotEffect(i);
    }
    CScriptArray* array = CScriptArray::New();
    RValue_SetUndefined(result);
    RValue_SetArrayAdopt(result, array);
    if (!array->Resize(AUDIO_BUS_SLOTS)) return;
    for (int32_t i = 0; i < AUDIO_BUS_SLOTS; ++i) {
        if (effects[i]) {
            RValue_SetObject(&array->elements[i], effects[i]);
            GC_WriteBarrier(array, effects[i]);
        } else {
            RValue_SetUndefined(&array->elements[i]);
        }
    }
}

void SetEffects(CInstance* self, CInstance*, RValue*, int32_t, RValue** args) {
    AudioBus* bus = Self(self);
    const int64_t index = IndexOf(args, 1);
    const RValue* value = args[0];
    if (index == ARRAY_NO_INDEX) {
        Error_Report("Cannot overwrite AudioBus.effects - access elements by index.");
        return;
    }
    if (RefuseSlot(index)) return;
    if (value->Kind() == KIND_UNDEFINED) {
        bus->ClearSlot(int32_t(index));
        return;
    }
    if (value->Kind() == KIND_OBJECT && value->pObj && value->pObj->kind == OBJECT_KIND_AUDIOEFFECT) {
        bus->PlaceEffect(int32_t(index), static_cast<AudioEffect*>(value->pObj));
        return;
    }
    Error_Report("Elements in AudioBus.effects must be either an AudioEffect struct or undefined.");
}

}  // namespace

// ---- Bus ---------------------------------------------------------------------------------------------

AudioBus::AudioBus() : CScriptObject(0, KIND_UNSET) {
    Register(OBJECT_KIND_AUDIOBUS);
    RValue self;
    self.kind = KIND_OBJECT;
    self.flags = 0;
    self.pObj = this;
    Object_InitStruct(&self);
    className = "AudioBus";
    AddMemberProperty("bypass", false, GetBypass, SetBypass, 0);
    AddMemberProperty("gain", false, GetGain, SetGain, 0);
    AddMemberProperty("effects", false, GetEffects, SetEffects, 0);
}

AudioBus::~AudioBus() {
    m_emitters.clear();
    // The processors belong to their effects, which delete them.
    for (Slot& slot : m_slots) {
        AudioMixerHold hold;
        slot = Slot{};
    }
}

bool AudioBus::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    AudioEffect* effects[AUDIO_BUS_SLOTS];
    {
        AudioMixerHold hold;
        for (int32_t i = 0; i < AUDIO_BUS_SLOTS; ++i) effects[i] = m_slots[i].effect;
    }
    for (AudioEffect* e : effects)
        if (e) GC_MarkObject(e, false);
    return true;
}

// Emitters, their voice lists and the sources are the game thread's, which changes them without
// "Audio Mixer Mutex": the bus lets go of them here, before the collector queues it for its thread,
// so that no emitter names a bus waiting to be deleted and that thread touches none of them.
void AudioBus::PrepareFree() {
    CScriptObject::PrepareFree();
    AudioMixerHold hold;
    if (AudioBusMixer* mixer = g_pAudioBusMixer.load()) {
        mixer->RemoveBus(this);
        return;
    }
    for (CAudioEmitter* emitter : m_emitters)
        if (emitter->GetBus() == this) emitter->SetBus(nullptr);
    m_emitters.clear();
}

namespace {
// The mixer dropped the bus in PrepareFree: only the bus's own memory is left (its slots are
// emptied under the lock by the destructor).
void DeleteBus(AudioBus* bus) {
    if (!AudioBusMixer::Lock()) return;
    delete bus;
    AudioBusMixer::Unlock();
}
}  // namespace

void AudioBus::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    DeleteBus(this);
}

void AudioBus::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    DeleteBus(this);
}

void AudioBus::ClearSlot(int32_t slot) {
    AudioMixerHold hold;
    Slot& s = m_slots[slot];
    if (s.effect && s.dsp) s.effect->DestroyDSP(s.dsp);
    s = Slot{};
}

void AudioBus::PlaceEffect(int32_t slot, AudioEffect* effect) {
    AudioMixerHold hold;
    Slot& s = m_slots[slot];
    if (s.effect && s.dsp) s.effect->DestroyDSP(s.dsp);
    s.effect = effect;
    s.dsp = effect->CreateDSP();
    GC_WriteBarrier(this, effect);
}

void AudioBus::ForgetEffect(const AudioEffect* effect) {
    for (Slot& s : m_slots)
        if (s.effect == effect) s = Slot{};
}

void AudioBus::Process(uint64_t channels, uint64_t frames) {
    if (bypass.load(std::memory_order_relaxed)) return;
    AudioBusMixer* mixer = g_pAudioBusMixer.load();
    if (m_emitters.empty() && !(mixer && mixer->GetMainBus() == this)) return;
    float* data = m_buffer.Data();
    if (!data || m_buffer.Channels() * m_buffer.Frames() < channels * frames) return;
    for (Slot& s : m_slots)
        if (s.dsp) s.dsp->Process(data, channels, frames);
    gainStage.Process(data, channels, frames);
}

void AudioBus::AddEmitter(CAudioEmitter* emitter) {
    if (std::find(m_emitters.begin(), m_emitters.end(), emitter) == m_emitters.end()) m_emitters.push_back(emitter);
}

void AudioBus::RemoveEmitter(CAudioEmitter* emitter) {
    auto at = std::find(m_emitters.begin(), m_emitters.end(), emitter);
    if (at != m_emitters.end()) m_emitters.erase(at);
}

// ---- Mixer -----------------------------------------------------------------------------------------

// A bus is built outside the lock: building it may start a collection, whose marking of other
// buses takes the lock on the collector's thread.
AudioBusMixer::AudioBusMixer() {
    auto* bus = new AudioBus;
    AudioMixerHold hold;
    m_mainBus = bus;
    ObjectSet_AddGlobal(m_mainBus);
}

AudioBusMixer::~AudioBusMixer() {
    AudioMixerHold hold;
    if (m_mainBus) {
        // Emitters and sources that outlive the mixer keep no pointer to its buses.
        for (CAudioEmitter* emitter : m_mainBus->Emitters()) emitter->SetBus(nullptr);
        m_mainBus->ClearEmitters();
        alRetargetBus(m_mainBus, nullptr);
        ObjectSet_RemoveGlobal(m_mainBus);
    }
    m_mainBus = nullptr;
    for (AudioBus*& bus : m_buses) {
        if (bus) alRetargetBus(bus, nullptr);
        bus = nullptr;
    }
}

AudioBus* AudioBusMixer::GetMainBus() {
    AudioMixerHold hold;
    return m_mainBus;
}

AudioBus* AudioBusMixer::CreateBus() {
    auto* bus = new AudioBus;
    AudioMixerHold hold;
    auto free = std::find(m_buses.begin(), m_buses.end(), nullptr);
    if (free != m_buses.end()) *free = bus;
    else m_buses.push_back(bus);
    return bus;
}

void AudioBusMixer::RemoveBus(AudioBus* bus) {
    AudioMixerHold hold;
    AudioBus* to = nullptr;
    if (bus == m_mainBus) {
        ObjectSet_RemoveGlobal(bus);
        m_mainBus = nullptr;
    } else {
        auto at = std::find(m_buses.begin(), m_buses.end(), bus);
        if (at != m_buses.end()) {
            *at = nullptr;
            to = m_mainBus;
        }
    }
    for (CAudioEmitter* emitter : bus->Emitters()) {
        if (emitter->GetBus() != bus) continue;
        emitter->SetBus(to);
        if (to) to->AddEmitter(emitter);
    }
    // A voice that left its emitter still plays into the bus: it moves on too.
    alRetargetBus(bus, to);
    bus->ClearEmitters();
}

void AudioBusMixer::RemoveEffect(const AudioEffect* effect) {
    AudioMixerHold hold;
    if (m_mainBus) m_mainBus->ForgetEffect(effect);
    for (AudioBus* bus : m_buses)
        if (bus) bus->ForgetEffect(effect);
}

void AudioBusMixer::AttachEmitter(CAudioEmitter* emitter, AudioBus* bus) {
    AudioMixerHold hold;
    // A bus this mixer does not hold (one kept from before Audio_Quit) is never prepared or summed:
    // sources routed to it would be mixed into a block of another size. The emitter stays put.
    if (bus && bus != m_mainBus && std::find(m_buses.begin(), m_buses.end(), bus) == m_buses.end()) return;
    if (AudioBus* old = emitter->GetBus()) old->RemoveEmitter(emitter);
    if (bus) bus->AddEmitter(emitter);
    emitter->SetBus(bus);
}

void AudioBusMixer::AttachEmitterToMainBus(CAudioEmitter* emitter) { AttachEmitter(emitter, GetMainBus()); }

bool AudioBusMixer::Lock() { return TakeMixerLock(true); }

bool AudioBusMixer::LockForBlock() {
    // A waiter stops counting once it has the lock, and the mixer then queues behind it in the mutex.
    // One that comes while the mixer takes the lock goes in at the next block. The mixer sleeps
    // meanwhile: a yielding loop would keep a waiter of lower priority off a processor it shares.
    if (t_MixerLockHolds == 0)
        for (int32_t n; (n = s_MixerLockWaiters.load(std::memory_order_relaxed)) > 0;)
            s_MixerLockWaiters.wait(n, std::memory_order_relaxed);
    return TakeMixerLock(false);
}

int32_t AudioBusMixer::LockWaiters() { return s_MixerLockWaiters.load(std::memory_order_relaxed); }

void AudioBusMixer::Unlock() {
    --t_MixerLockHolds;
    AudioMixerMutex().Unlock();
}

void AudioBusMixer::PrepareBuffers(uint64_t scratchChannels, uint64_t outChannels, uint64_t frames) {
    AudioMixerHold hold;
    m_buffer.Prepare(scratchChannels, frames);
    if (m_mainBus) m_mainBus->GetBuffer().Prepare(outChannels, frames);
    for (AudioBus* bus : m_buses)
        if (bus) bus->GetBuffer().Prepare(outChannels, frames);
}

namespace {
// out += in over n floats.
void AddInto(float* out, const float* in, uint64_t n) {
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (uint64_t k = 0; k < 8; ++k) out[i + k] += in[i + k];
    for (; i < n; ++i) out[i] += in[i];
}
bool Holds(AudioSampleBuffer& b, uint64_t n) { return b.Data() && b.Channels() * b.Frames() >= n; }
}  // namespace

void AudioBusMixer::ProcessGraph(float* out, uint64_t channels, uint64_t frames) {
    AudioMixerHold hold;
    if (!m_mainBus) return;
    const uint64_t n = channels * frames;
    AudioSampleBuffer& main = m_mainBus->GetBuffer();
    for (AudioBus* bus : m_buses) {
        if (!bus) continue;
        bus->Process(channels, frames);
        if (n && Holds(main, n) && Holds(bus->GetBuffer(), n)) AddInto(main.Data(), bus->GetBuffer().Data(), n);
    }
    m_mainBus->Process(channels, frames);
    if (out && n && Holds(main, n)) AddInto(out, main.Data(), n);
}
