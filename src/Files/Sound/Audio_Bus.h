// The sample buffer of a block, the audio bus a source is mixed into, and the one bus mixer that
// owns the bus graph under "Audio Mixer Mutex". This is the part the software mixer and the emitters
// need, and the script-visible buses: every bus runs its effects and gain stage and is summed into
// the main bus, which is processed the same way and added into the output block.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "Files/Sound/Audio_SampleBuffer.h"
#include "Files/Sound/Effects/AudioEffectDSP.h"
#include "Platform/Mutex.h"
#include "Platform/ScriptObject.h"

struct CAudioEmitter;
class AudioEffect;

constexpr int32_t OBJECT_KIND_AUDIOBUS = 24;
constexpr int32_t AUDIO_BUS_SLOTS = 8;

// A bus (class "AudioBus"): its mixed block runs through up to eight effect processors and a gain
// stage. "bypass" and the gain target are written by the game thread without the lock; the slots
// and the emitter array only under "Audio Mixer Mutex".
class AudioBus : public CScriptObject {
public:
    AudioBus();
    ~AudioBus() override;
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    // On the game thread (the sweep, or Free): the bus leaves the mixer and hands its emitters and
    // the sources playing into it to the main bus. The collector's thread only deletes it later.
    void PrepareFree() override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;

    // Bypass, or (a bus other than the main one) no emitters: the block stays as mixed. Otherwise
    // slots 0-7 in order, then the gain stage.
    void Process(uint64_t channels, uint64_t frames);
    AudioSampleBuffer& GetBuffer() { return m_buffer; }
    // The emitters feeding the bus (not owned, no duplicates), under "Audio Mixer Mutex".
    void AddEmitter(CAudioEmitter* emitter);
    void RemoveEmitter(CAudioEmitter* emitter);
    const std::vector<CAudioEmitter*>& Emitters() const { return m_emitters; }
    void ClearEmitters() { m_emitters.clear(); }

    // The "effects" slot writes (the index checked by the caller): undefined empties the slot, an
    // effect gets a fresh processor there (the old one, even of the same effect, is destroyed).
    void ClearSlot(int32_t slot);
    void PlaceEffect(int32_t slot, AudioEffect* effect);
    AudioEffect* SlotEffect(int32_t slot) const { return m_slots[slot].effect; }
    AudioEffectDSP* SlotDSP(int32_t slot) const { return m_slots[slot].dsp; }
    // Empties every slot holding the effect (its processors stay with it).
    void ForgetEffect(const AudioEffect* effect);

    std::atomic<bool> bypass{false};
    GainDSP gainStage;

private:
    struct Slot {
        AudioEffectDSP* dsp = nullptr;
        AudioEffect* effect = nullptr;
    };
    Slot m_slots[AUDIO_BUS_SLOTS];
    AudioSampleBuffer m_buffer;
    std::vector<CAudioEmitter*> m_emitters;
};

class AudioBusMixer {
public:
    // Makes the main bus and keeps it in the global object set.
    AudioBusMixer();
    // The buses stay (the collector frees them); none is processed any more.
    ~AudioBusMixer();
    AudioBusMixer(const AudioBusMixer&) = delete;
    AudioBusMixer& operator=(const AudioBusMixer&) = delete;

    AudioBus* GetMainBus();
    // A new bus in the first free entry of the bus array (or a new one at its end).
    AudioBus* CreateBus();
    // On the game thread, when a bus is swept or freed: its emitters (and the sources mixed into
    // it) move to the main bus, or to no bus when it is the main bus or one this mixer does not hold.
    void RemoveBus(AudioBus* bus);
    // Empties every slot of every bus that holds the effect.
    void RemoveEffect(const AudioEffect* effect);
    // Moves an emitter off its bus onto another (the main bus), and routes its voices there.
    void AttachEmitter(CAudioEmitter* emitter, AudioBus* bus);
    void AttachEmitterToMainBus(CAudioEmitter* emitter);
    // "Audio Mixer Mutex" (recursive); Lock is false when it was not obtained. A thread that finds
    // it taken counts as waiting until it has it, and the mixer lets it in before its next block.
    static bool Lock();
    static void Unlock();
    // The mixer's lock for a whole block (Unlock releases it). The mixer holds the lock for most of
    // its time, and takes it again at once when behind on its blocks: the system's mutex gives it
    // back to the thread that released it before a woken waiter runs, so on a loaded machine a game
    // thread could wait behind block after block. Every waiting thread gets the lock first (unless
    // this thread already holds it, which such a waiter may be waiting on).
    static bool LockForBlock();
    // The threads waiting in Lock for the lock now (for the tests).
    static int32_t LockWaiters();
    AudioSampleBuffer& GetBuffer() { return m_buffer; }
    // Sizes and clears the scratch to scratchChannels × frames and every bus's input to
    // outChannels × frames.
    void PrepareBuffers(uint64_t scratchChannels, uint64_t outChannels, uint64_t frames);
    // Processes the buses, sums them into the main bus, processes it and adds it into `out`.
    void ProcessGraph(float* out, uint64_t channels, uint64_t frames);
    // The bus array, null entries included (for the tests and the debug view), under the lock.
    const std::vector<AudioBus*>& Buses() const { return m_buses; }

private:
    AudioBus* m_mainBus = nullptr;
    std::vector<AudioBus*> m_buses;
    AudioSampleBuffer m_buffer;
};

// Holds "Audio Mixer Mutex" for a scope, through AudioBusMixer::Lock.
class AudioMixerHold {
public:
    AudioMixerHold() : m_held(AudioBusMixer::Lock()) {}
    ~AudioMixerHold() {
        if (m_held) AudioBusMixer::Unlock();
    }
    AudioMixerHold(const AudioMixerHold&) = delete;
    AudioMixerHold& operator=(const AudioMixerHold&) = delete;

private:
    bool m_held;
};

// The engine's bus mixer, null while audio is off or shut down; the mixer thread reads it.
extern std::atomic<AudioBusMixer*> g_pAudioBusMixer;
