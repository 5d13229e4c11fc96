// The interleaved float block the mixer, the buses and the delay line work on (defined in
// Audio_Bus.cpp).
#pragma once
#include <cstdint>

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
