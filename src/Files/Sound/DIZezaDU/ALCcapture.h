// The capture device: the platform's input (installed by the host; tests install a fake one) pushes
// 16-bit mono samples at its hardware rate into a ring buffer, and the engine's recording update
// pulls them out converted to the requested rate by a running pairwise average.
#pragma once
#include <atomic>
#include <cstdint>

#include "Files/Sound/DIZezaDU/ALCdevice.h"

class RingBuffer;
class ALCcapture;

// A platform input: opened for a device (false, with its own line, when it cannot), started and
// stopped; while started it hands its samples to ALCcapture::Push from any thread.
class ALCcaptureInput {
public:
    virtual ~ALCcaptureInput() = default;
    // The hardware rate on success.
    virtual bool Open(ALCcapture* device, int32_t* hardwareRate) = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
};
// The input the capture device opens; null (the default) means the platform has none.
void alcSetCaptureInput(ALCcaptureInput* input);

class ALCcapture : public ALCdevice {
public:
    ~ALCcapture() override;
    bool openRecording(uint32_t frequency, int32_t frames) override;
    void closeRecording() override;
    void startRecording() override;
    void stopRecording() override;
    void captureSamples(void* destination, int32_t frames) override;
    int32_t availableSamples() override;

    // The input callback's work: the samples go into the ring while capturing; what does not fit is
    // dropped.
    void Push(const int16_t* samples, int32_t count);

    // One second of input at the hardware rate: the most one captureSamples call converts.
    int32_t ConversionBytes() const { return m_conversionBytes; }
    float Ratio() const { return m_ratio; }

private:
    ALCcaptureInput* m_input = nullptr;
    // Read by the input's thread.
    std::atomic<bool> m_capturing{false};
    std::atomic<RingBuffer*> m_ring{nullptr};
    float m_ratio = 1;
    int32_t m_frames = 0, m_hardwareRate = 0;
    int16_t* m_conversion = nullptr;
    int32_t m_conversionBytes = 0;
};

// The conversion of captureSamples on its own: n output samples from the input samples (at least
// ratio x n of them), each the running pairwise average of the inputs in its span.
void ALCcapture_Decimate(const int16_t* input, float ratio, int16_t* output, int32_t n);
