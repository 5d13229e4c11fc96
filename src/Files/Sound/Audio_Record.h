// Recording: recorders on the capture device's names, and the tick's pass that hands what each has
// captured to the game as asynchronous event 73 with a buffer of 16-bit mono samples at 16000 Hz.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Guard.h"

class ALCdevice;

// A recorder index names it. Freed through the guard only.
struct CAudioRecorder : GuardedRecord {
    int32_t sampleRate = 16000;
    int32_t format = 0x1101;
    char* deviceName = nullptr;
    bool recording = false;
    ALCdevice* captureDevice = nullptr;

protected:
    ~CAudioRecorder() override;
};

int32_t Audio_StartRecording(int32_t device);
int32_t Audio_StopRecording(int32_t recorder);
int32_t Audio_GetRecorderCount();
int32_t Audio_GetRecorderInfo(int32_t device);
// The tick's pass (Audio_PostRecordings): more than a tenth of a second waiting becomes one event.
void AudioRecorders_Tick();
// Every recorder stopped (a line for each that is not recording) and the table emptied.
void AudioRecorders_StopAll();
