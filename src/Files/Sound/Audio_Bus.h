// The sample buffer of a block, the audio bus a source is mixed into, and the one bus mixer that
// owns the bus graph under "Audio Mixer Mutex". This is the part the software mixer and the emitters
// need: the main bus at gain 1 summed into the output block, and each emitter filed on the bus it
// feeds. Script-visible buses and their effects come with the bus built-ins.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "Platform/Mutex.h"

// An interleaved block of floats, `channels` values per frame.
class AudioSampleBuffer {
public:
    AudioSampleBuffer() = default;
    virtual ~AudioSampleBuffer();
    AudioSampleBuffer(const AudioSampleBuffer&) = delete;
    AudioSampleBuffer& operator=(const AudioSampleBuffer&) = delete;

    // Makes the buffer channels × frames (each at least 1), all zero; grows the storage only when a
    // dimension passes its capacity.
    virtual void Prepare(uint64_t channels, uint64_t frames);
    float* Data() { return m_data; }
    float Get(uint64_t channel, uint64_t frame) const;
    void Set(uint64_t channel, uint64_t frame, float value);
    uint64_t Channels() const { return m_channels; }
    uint64_t Frames() const { return m_frames; }

private:
    float* m_data = nullptr;
    uint64_t m_capacityChannels = 0, m_capacityFrames = 0;
    uint64_t m_channels = 0, m_frames = 0;
};

struct CAudioEmitter;

class AudioBus {
public:
    // Runs the bus's block through its processing (none yet: gain 1, no effects).
    void Process(uint64_t channels, uint64_t frames);
    AudioSampleBuffer& GetBuffer() { return m_buffer; }
    // The emitters feeding the bus (not owned, no duplicates), under "Audio Mixer Mutex".
    void AddEmitter(CAudioEmitter* emitter);
    void RemoveEmitter(CAudioEmitter* emitter);
    const std::vector<CAudioEmitter*>& Emitters() const { return m_emitters; }

private:
    AudioSampleBuffer m_buffer;
    std::vector<CAudioEmitter*> m_emitters;
};

class AudioBusMixer {
public:
    // Makes the main bus.
    AudioBusMixer();
    ~AudioBusMixer();
    AudioBusMixer(const AudioBusMixer&) = delete;
    AudioBusMixer& operator=(const AudioBusMixer&) = delete;

    AudioBus* GetMainBus();
    // Moves an emitter off its bus onto another (the main bus), and routes its voices there.
    void AttachEmitter(CAudioEmitter* emitter, AudioBus* bus);
    void AttachEmitterToMainBus(CAudioEmitter* emitter);
    // "Audio Mixer Mutex"; Lock is false when it was not obtained.
    static bool Lock();
    static void Unlock();
    AudioSampleBuffer& GetBuffer() { return m_buffer; }
    // Sizes and clears the scratch to scratchChannels × frames and every bus's input to
    // outChannels × frames.
    void PrepareBuffers(uint64_t scratchChannels, uint64_t outChannels, uint64_t frames);
    // Processes the buses and adds the main bus into `out` (channels × frames floats).
    void ProcessGraph(float* out, uint64_t channels, uint64_t frames);

private:
    AudioBus* m_mainBus = nullptr;
    AudioSampleBuffer m_buffer;
};

// The engine's bus mixer, null while audio is off or shut down; the mixer thread reads it.
extern std::atomic<AudioBusMixer*> g_pAudioBusMixer;
Mutex& AudioMixerMutex();
