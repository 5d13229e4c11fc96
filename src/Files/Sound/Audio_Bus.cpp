// Sample buffers, the main bus and the bus mixer's block: prepare every buffer, process the bus,
// add it into the output.
#include "Files/Sound/Audio_Bus.h"

#include <algorithm>
#include <cstring>

#include "Files/Sound/Audio_Emitter.h"
#include "Platform/MemoryManager.h"

std::atomic<AudioBusMixer*> g_pAudioBusMixer{nullptr};

Mutex& AudioMixerMutex() {
    // Never destroyed: the sound device closes from an exit handler when a game ends on an uncaught
    // error, after function-local statics made later than that handler are gone.
    static Mutex* mutex = new Mutex("Audio Mixer Mutex");
    return *mutex;
}

AudioSampleBuffer::~AudioSampleBuffer() { MM_Free(m_data); }

void AudioSampleBuffer::Prepare(uint64_t channels, uint64_t frames) {
    if (channels < 1) channels = 1;
    if (frames < 1) frames = 1;
    if (channels > m_capacityChannels || frames > m_capacityFrames) {
        MM_Free(m_data);
        m_data = static_cast<float*>(MM_Alloc(channels * frames * sizeof(float)));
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

void AudioBus::Process(uint64_t, uint64_t) {
    // No effects or gain stage yet: the main bus passes its block on at gain 1.
}

void AudioBus::AddEmitter(CAudioEmitter* emitter) {
    if (std::find(m_emitters.begin(), m_emitters.end(), emitter) == m_emitters.end()) m_emitters.push_back(emitter);
}

void AudioBus::RemoveEmitter(CAudioEmitter* emitter) {
    auto at = std::find(m_emitters.begin(), m_emitters.end(), emitter);
    if (at != m_emitters.end()) m_emitters.erase(at);
}

AudioBusMixer::AudioBusMixer() {
    MutexLock hold(AudioMixerMutex());
    m_mainBus = new AudioBus;
}

AudioBusMixer::~AudioBusMixer() {
    MutexLock hold(AudioMixerMutex());
    // Emitters that outlive the mixer keep no pointer to its bus.
    if (m_mainBus)
        for (CAudioEmitter* emitter : m_mainBus->Emitters()) emitter->SetBus(nullptr);
    delete m_mainBus;
    m_mainBus = nullptr;
}

AudioBus* AudioBusMixer::GetMainBus() {
    MutexLock hold(AudioMixerMutex());
    return m_mainBus;
}

void AudioBusMixer::AttachEmitter(CAudioEmitter* emitter, AudioBus* bus) {
    MutexLock hold(AudioMixerMutex());
    if (AudioBus* old = emitter->GetBus()) old->RemoveEmitter(emitter);
    if (bus) bus->AddEmitter(emitter);
    emitter->SetBus(bus);
}

void AudioBusMixer::AttachEmitterToMainBus(CAudioEmitter* emitter) { AttachEmitter(emitter, GetMainBus()); }

bool AudioBusMixer::Lock() { return AudioMixerMutex().Lock(); }
void AudioBusMixer::Unlock() { AudioMixerMutex().Unlock(); }

void AudioBusMixer::PrepareBuffers(uint64_t scratchChannels, uint64_t outChannels, uint64_t frames) {
    m_buffer.Prepare(scratchChannels, frames);
    if (m_mainBus) m_mainBus->GetBuffer().Prepare(outChannels, frames);
}

void AudioBusMixer::ProcessGraph(float* out, uint64_t channels, uint64_t frames) {
    if (!m_mainBus) return;
    m_mainBus->Process(channels, frames);
    const uint64_t n = channels * frames;
    const float* in = m_mainBus->GetBuffer().Data();
    if (!out || !in || n == 0 || m_mainBus->GetBuffer().Channels() * m_mainBus->GetBuffer().Frames() < n) return;
    for (uint64_t i = 0; i < n; ++i) out[i] += in[i];
}
