// Where mixed sound leaves the system: the device base with its virtual operations and speaker
// layout, the silent device that mixes on its own thread, and the hook through which the host
// supplies its platform output device.
#pragma once
#include <atomic>
#include <cstdint>

#include "Platform/Thread.h"

// Speaker channels of the panning table.
enum SpeakerChannel : int32_t {
    FRONT_LEFT = 0, FRONT_RIGHT, FRONT_CENTER, LFE, BACK_LEFT, BACK_RIGHT, BACK_CENTER, SIDE_LEFT, SIDE_RIGHT,
    SPEAKER_COUNT
};
constexpr int32_t PANNING_POSITIONS = 512;

class ALCdevice {
public:
    ALCdevice() = default;
    virtual ~ALCdevice() = default;
    ALCdevice(const ALCdevice&) = delete;
    ALCdevice& operator=(const ALCdevice&) = delete;

    // Playback: each step returns false when it failed (having logged why).
    virtual bool openPlayback(const char* name) { return true; }
    virtual void closePlayback() {}
    virtual bool resetPlayback() { return true; }
    virtual bool startPlayback() { return true; }
    virtual void stopPlayback() {}
    virtual void suspend() {}
    virtual void resume() {}
    // Capture (the capture device).
    virtual bool openRecording(uint32_t frequency, int32_t frames) { return true; }
    virtual void closeRecording() {}
    virtual void startRecording() {}
    virtual void stopRecording() {}
    virtual void captureSamples(void* destination, int32_t frames) {}
    virtual int32_t availableSamples() { return 0; }

    int32_t format = 0x1103;  // stereo 16-bit until negotiated
    uint32_t frequency = 48000;
    uint32_t updateSize = 1600;
    int32_t mask = 1;
    int32_t outputCount = 2;
    int32_t outputList[SPEAKER_COUNT] = {FRONT_LEFT, FRONT_RIGHT};
    float panning[PANNING_POSITIONS][SPEAKER_COUNT] = {};
};

// Fills output count, output list and panning table from the device's current format.
void Speaker_SetupPanning(ALCdevice* device);

// The float device format for an output's hardware channel count, with the channel count used:
// 1, 2, 4, 6, 7 and 8 channels as they are; any other count warns and uses stereo.
int32_t ALCdevice_FormatForHardware(int32_t hardwareChannels, int32_t* channels);

// Runs open, reset, panning set-up and start on a device; false at the first step that fails or
// leaves an error pending in the last-error value.
bool ALCdevice_Start(ALCdevice* device);

// Mixes blocks of `updateSize` frames on "ALCdevice_null thread" at the device rate and throws them away.
class ALCdevice_null : public ALCdevice {
public:
    ~ALCdevice_null() override;
    bool startPlayback() override;
    void stopPlayback() override;

    // Blocks mixed since the start (for tests and the overlay of a headless run).
    std::atomic<int64_t> blocksMixed{0};

private:
    static void MixThread(Thread* thread);
    Thread* m_thread = nullptr;
    uint8_t* m_mixBuffer = nullptr;
};

// The host's platform output device, tried first by alcOpenDevice; null (the default) makes
// alcOpenDevice use the silent device without trying anything else.
using ALCplatformDeviceFactory = ALCdevice* (*)();
void alcSetPlatformDeviceFactory(ALCplatformDeviceFactory factory);
