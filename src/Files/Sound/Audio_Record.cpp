// Recorders and the recorder devices: starting and stopping capture on a named device, and the
// captured samples posted each tick in buffers no larger than what the device converts at once.
#include "Files/Sound/Audio_Record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/DIZezaDU/ALCcapture.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

// Captures sound from named input devices and posts it to the game as events.
// Audio_GetRecorderCount fills the table of device names, and positions in that table are the
// device numbers the info and start calls take, so with the table still empty both refuse any
// number. Starting puts a recorder in a slot, and the slot's index is what the game later passes
// to stop it. The tick drains each running recorder into a new buffer. Stopping nulls the slot and
// does not erase it, so other recorders keep their indices.
std::vector<CAudioRecorder*>& s_Recorders = *new std::vector<CAudioRecorder*>;
std::vector<char*>& s_Devices = *new std::vector<char*>;

void RecordAlError(const char* where) {
    if (const int32_t error = alGetError()) ConsoleChannel.Printf("OpenAL error: %d (%s)\n", error, where);
}

// Frees the record and its name but does not close the capture device, which Audio_StopRecording
// does beforehand. The slot is nulled first, so the table never points at a record being
// destroyed.
void Delete(size_t slot) {
    CAudioRecorder* r = s_Recorders[slot];
    s_Recorders[slot] = nullptr;
    Guard_Destroy(r);
}

// The recorder an index names, null when none.
CAudioRecorder* Recorder(int32_t index) {
    return Guard_Resolved(index >= 0 && size_t(index) < s_Recorders.size() ? s_Recorders[size_t(index)] : nullptr);
}

}  // namespace

CAudioRecorder::~CAudioRecorder() { MM_Free(deviceName); }

// Each call rebuilds the table, so a number from an earlier call may name another device.
// Recorders hold their own copies of the names and are not touched. A list of "Mic" and "Line" is
// walked in steps of 4 and 5 bytes and gives 2; a null list gives 0.
int32_t Audio_GetRecorderCount() {
    for (char* name : s_Devices) MM_Free(name);
    s_Devices.clear();
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // Names one after another, each ended by NUL, the list by an empty name.
    for (const char* name = list; name && *name; name += std::strlen(name) + 1) s_Devices.push_back(pz_strdup(name));
    return int32_t(s_Devices.size());
}

int32_t Audio_GetRecorderInfo(int32_t device) {
    // A number equal to the table's size passes here and is caught by the next test, which prints
    // another message. With two devices, 2 is "no longer attached" and 3 is "not available"; both
    // return -1.
    if (device < 0 || size_t(device) > s_Devices.size()) {
        ConsoleChannel.Printf("audio_get_recorder_info: device %d not available\n", device);
        return -1;
    }
    if (size_t(device) == s_Devices.size() || !s_Devices[size_t(device)]) {
        ConsoleChannel.Printf("audio_get_recorder_info: device %d no longer attached\n", device);
        return -1;
    }
    return DsMap_Build(5, "name", 0.0, s_Devices[size_t(device)], "index", double(device), (const char*)nullptr,
                       "data_format", 4.0, (const char*)nullptr, "sample_rate", 16000.0, (const char*)nullptr,
                       "channels", 0.0, (const char*)nullptr);
}

int32_t Audio_StartRecording(int32_t device) {
    if (device < 0 || size_t(device) > s_Devices.size()) {
        ConsoleChannel.Printf("audio_start_recording: device %d out of range\n", device);
        return -1;
    }
    if (size_t(device) == s_Devices.size() || !s_Devices[size_t(device)]) {
        ConsoleChannel.Printf("audio_start_recording: device %d not available\n", device);
        return -1;
    }
    const char* name = s_Devices[size_t(device)];
    CAudioRecorder* recorder = nullptr;
    // Matched by name and not by number, because numbers can shift when the table is rebuilt. Two
    // devices with the same name therefore share one recorder.
    for (CAudioRecorder* r : s_Recorders)
        if (r && r->deviceName && !std::strcmp(r->deviceName, name)) recorder = r;
    if (recorder && recorder->recording) {
        ConsoleChannel.Printf("audio_start_recording: device %d already recording\n", device);
        return -1;
    }
    if (!recorder) {
        // The slot is chosen before the device opens. If the open fails, it stays null and the
        // next start takes it.
        auto at = std::find(s_Recorders.begin(), s_Recorders.end(), nullptr);
        if (at == s_Recorders.end()) at = s_Recorders.insert(s_Recorders.end(), nullptr);
        // Clears any older error, so the report below concerns the open alone.
        alGetError();
        // The rate must agree with the recorder's default sampleRate, which is not set here, and
        // the 16-bit mono format with the tick's two bytes per sample. The last argument is the
        // capture buffer in samples: 32000 is two seconds.
        ALCdevice* capture = alcCaptureOpenDevice(name, 16000, AL_FORMAT_MONO16, 32000);
        RecordAlError("alcCaptureOpenDevice");
        if (!capture) {
            ConsoleChannel.Printf("audio_start_recording : Unable to open recording device '%s'\n", name);
            return -1;
        }
        recorder = new CAudioRecorder;
        recorder->captureDevice = capture;
        recorder->deviceName = pz_strdup(name);
        *at = recorder;
    }
    alcCaptureStart(recorder->captureDevice);
    RecordAlError("alcCaptureStart");
    recorder->recording = true;
    for (size_t i = 0; i < s_Recorders.size(); ++i)
        if (s_Recorders[i] == recorder) return int32_t(i);
    ConsoleChannel.Printf("audio_start_recording: error finding recording device\n");
    return -1;
}

// Stopping also frees the recorder, so its index is dead afterwards and a later start may hand it
// out again. The device is stopped and closed before Delete, since the record holds its handle.
int32_t Audio_StopRecording(int32_t index) {
    CAudioRecorder* r = Recorder(index);
    if (!r || !r->recording) {
        ConsoleChannel.Printf("audio_stop_recording : recorder %d is not currently recording\n", index);
        return -1;
    }
    alcCaptureStop(r->captureDevice);
    alcCaptureCloseDevice(r->captureDevice);
    Delete(size_t(index));
    return 0;
}

void AudioRecorders_Tick() {
    for (size_t i = 0; i < s_Recorders.size(); ++i) {
        CAudioRecorder* r = s_Recorders[i];
        if (!r || !r->recording) continue;
        int32_t n = 0;
        alcGetIntegerv(r->captureDevice, ALC_CAPTURE_SAMPLES, 1, &n);
        // At 16000 Hz, 1600 waiting samples are exactly a tenth of a second and stay in the device
        // for a later tick; 1601 are taken.
        if (n <= 0 || double(n) / double(r->sampleRate) <= 0.1) continue;
        // The device converts at most one second of its input per call: more is read in pieces of
        // half a second.
        const int32_t piece = std::max(1, r->sampleRate / 2);
        const int32_t buffer = Buffer_Create(2 * n, buffer_fast, 1);
        IBuffer* b = Buffer_Get(buffer);
        if (!b) continue;
        // With 20000 samples waiting, the pieces are 8000, 8000 and 4000, written at byte offsets
        // 0, 16000 and 32000.
        for (int32_t done = 0; done < n;) {
            const int32_t count = std::min(piece, n - done);
            alcCaptureSamples(r->captureDevice, b->m_data + 2 * size_t(done), count);
            done += count;
        }
        // The samples were written straight into the buffer's memory, so its used size has to be
        // set by hand.
        b->m_usedSize = std::min(2 * n, b->m_size);
        const int32_t map = DsMap_Build(3, "buffer_id", double(buffer), (const char*)nullptr, "channel_index",
                                        double(i), (const char*)nullptr, "data_len", double(2 * n), (const char*)nullptr);
        PostAsyncEventWithBuffer(map, buffer, ASYNC_EVENT_AUDIO_RECORDING);
    }
}

// Stopping only nulls slots, so the table keeps its size during the first loop. The second loop
// frees the records that Audio_StopRecording refused because they were not recording.
void AudioRecorders_StopAll() {
    for (size_t i = 0; i < s_Recorders.size(); ++i)
        if (s_Recorders[i]) Audio_StopRecording(int32_t(i));
    for (size_t i = 0; i < s_Recorders.size(); ++i)
        if (s_Recorders[i]) Delete(i);
    s_Recorders.clear();
    for (char* name : s_Devices) MM_Free(name);
    s_Devices.clear();
}
