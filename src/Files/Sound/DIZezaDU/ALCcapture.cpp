// The capture device over a platform input and a ring buffer of 32 seconds.
#include "Files/Sound/DIZezaDU/ALCcapture.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RingBuffer.h"

namespace {
// Records 16-bit samples from the installed input and returns them at the rate the engine asked
// for. Opening derives the ratio of hardware rate to requested rate; the input's thread then calls
// Push, which fills the ring, while the reader asks availableSamples and lets captureSamples drain
// the ring through the conversion buffer. The ring pointer and the capturing flag are atomics
// because both sides use them.
ALCcaptureInput* s_Input = nullptr;
}  // namespace

void alcSetCaptureInput(ALCcaptureInput* input) { s_Input = input; }

ALCcapture::~ALCcapture() { closeRecording(); }

bool ALCcapture::openRecording(uint32_t frequency, int32_t frames) {
    if (!s_Input) {
        ConsoleChannel.Printf("Error: AudioComponentFindNext unable to find a default audio output device\n");
        return false;
    }
    int32_t hardwareRate = 0;
    if (!s_Input->Open(this, &hardwareRate)) return false;
    // Set before the rate check, so that closeRecording can close the input again when the rate is
    // refused.
    m_input = s_Input;
    // A rate no input gives (or none at all) would divide by zero below.
    if (hardwareRate < 1000 || hardwareRate > 384000 || frequency == 0) {
        ConsoleChannel.Printf("Error : openRecording : the input's rate %d Hz cannot be captured\n", hardwareRate);
        closeRecording();
        return false;
    }
    m_ratio = float(double(hardwareRate) / double(frequency));
    this->frequency = frequency;
    m_frames = frames;
    m_hardwareRate = hardwareRate;
    m_conversionBytes = 2 * hardwareRate;
    m_conversion = static_cast<int16_t*>(MM_AllocZero(size_t(m_conversionBytes)));
    m_ring = new RingBuffer(uint64_t(32) * uint64_t(m_conversionBytes));
    return true;
}

void ALCcapture::closeRecording() {
    if (m_capturing) stopRecording();
    if (m_input) m_input->Close();
    m_input = nullptr;
    // The input is closed: nothing pushes any more.
    delete m_ring.exchange(nullptr);
    MM_Free(m_conversion);
    m_conversion = nullptr;
    m_conversionBytes = 0;
}

void ALCcapture::startRecording() {
    closeRecording();
    if (!openRecording(16000, 32000)) return;
    // Raised before Start, since Push drops samples while the flag is down and the input may
    // deliver at once.
    m_capturing = true;
    if (!m_input->Start()) ConsoleChannel.Printf("Error : startRecording : AudioOutputUnitStart failed err=%08x\n", -1);
}

void ALCcapture::stopRecording() {
    m_capturing = false;
    if (m_input) m_input->Stop();
}

void ALCcapture::Push(const int16_t* samples, int32_t count) {
    RingBuffer* ring = m_ring.load();
    if (!m_capturing || !ring || count <= 0) return;
    ring->Write(samples, uint64_t(count) * 2);
}

int32_t ALCcapture::availableSamples() {
    RingBuffer* ring = m_ring.load();
    if (!ring) return 0;
    // At 48000 Hz in and 16000 Hz out the ratio is 3, so 96000 readable bytes make 16000 samples.
    return int32_t(double(ring->Readable()) / (double(m_ratio) * 2.0));
}

void ALCcapture_Decimate(const int16_t* input, float ratio, int16_t* output, int32_t n) {
    // Positions are fixed-point with 14 fraction bits: ratio 3 steps by 49152, so output 1
    // averages inputs 0 to 2 and output 2 averages inputs 3 to 5. With a ratio below 1 the
    // position can stay on one input, which is then repeated.
    const int64_t step = int64_t(ratio * 16384.0f);
    int64_t pos = 0, cur = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t end = pos >> 14;
        if (cur == end) {
            output[i] = input[cur];
        } else {
            int32_t acc = input[cur];
            for (int64_t k = cur + 1; k < end; ++k) acc = (acc + input[k]) >> 1;
            output[i] = int16_t(acc);
            cur = end;
        }
        pos += step;
    }
}

void ALCcapture::captureSamples(void* destination, int32_t frames) {
    RingBuffer* ring = m_ring.load();
    if (!ring || !destination || frames <= 0) return;
    // The caller asks for at most one second; beyond it the output would read past the conversion
    // buffer, so the count is cut to what one second of input gives.
    const int32_t most = int32_t(double(m_conversionBytes / 2 - 1) / double(m_ratio));
    if (frames > most) frames = most;
    // Rounded down to an even byte count, so that a 16-bit sample is not split between two reads.
    int64_t bytes = int64_t(double(m_ratio) * double(frames) * 2.0) & ~int64_t(1);
    if (bytes > m_conversionBytes) bytes = m_conversionBytes;
    ring->Read(m_conversion, uint64_t(bytes));
    ALCcapture_Decimate(m_conversion, m_ratio, static_cast<int16_t*>(destination), frames);
}
