// The device base: format numbers, speaker layouts and the panning table, opening a playback
// device with its fallback to the silent device, and the silent device's mixing thread.
#include "Files/Sound/DIZezaDU/ALCdevice.h"

#include <cmath>
#include <cstring>

#include "Files/Sound/DIZezaDU/AL.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

namespace {

// Brings an output device from its format number to running playback. alcOpenDevice asks the
// host's factory for a device and falls back to the silent one; ALCdevice_Start takes either
// through opening, format negotiation, panning and start. The panning step looks the format up in
// the layout table and computes speaker gains for 512 directions. The silent device then runs a
// thread that calls the mixer at the pace of the clock; format and updateSize must be settled
// before that start, because the mix block is sized from them.
struct FormatRow {
    int32_t format, channels, bytes;
};
constexpr FormatRow kFormats[] = {
    {0x1100, 1, 1},  {0x1101, 1, 2},  {0x1102, 2, 1},  {0x1103, 2, 2},  {0x1204, 4, 1},  {0x1205, 4, 2},
    {0x1206, 4, 4},  {0x120A, 6, 1},  {0x120B, 6, 2},  {0x120C, 6, 4},  {0x120D, 7, 1},  {0x120E, 7, 2},
    {0x120F, 7, 4},  {0x1210, 8, 1},  {0x1211, 8, 2},  {0x1212, 8, 4},  {0x10004, 4, 1}, {0x10005, 4, 2},
    {0x10010, 1, 4}, {0x10011, 2, 4}, {0x10012, 1, 8}, {0x10013, 2, 8},
};

const FormatRow* FindFormat(int32_t format) {
    for (const FormatRow& row : kFormats)
        if (row.format == format) return &row;
    return nullptr;
}

// One speaker layout: the speakers in panning order with their angles in degrees (the low-frequency
// speaker, when present, last and unpanned), the index c from which the panning wraps to the first
// speaker, and the output list the mixer uses.
struct Layout {
    int32_t formats[3];
    int32_t outputs;
    int32_t speakers[SPEAKER_COUNT];
    float angles[SPEAKER_COUNT];
    int32_t wrap;  // -1: mono
    int32_t outputList[SPEAKER_COUNT];
};
// Up to the wrap index the angles rise from left (negative) to right, because Speaker_SetupPanning
// looks for a direction between neighbouring entries. Only the first `outputs` entries of an
// output list count; the rest are zero filler.
const Layout kLayouts[] = {
    {{0x1100, 0x1101, 0x10010}, 1, {FRONT_CENTER}, {0}, -1, {FRONT_CENTER}},
    {{0x1102, 0x1103, 0x10011}, 2, {FRONT_LEFT, FRONT_RIGHT}, {-90, 90}, 1, {FRONT_LEFT, FRONT_RIGHT}},
    {{0x1204, 0x1205, 0x1206},
     4,
     {BACK_LEFT, FRONT_LEFT, FRONT_RIGHT, BACK_RIGHT},
     {-135, -45, 45, 135},
     3,
     {FRONT_LEFT, FRONT_RIGHT, BACK_LEFT, BACK_RIGHT}},
    {{0x120A, 0x120B, 0x120C},
     6,
     {BACK_LEFT, FRONT_LEFT, FRONT_CENTER, FRONT_RIGHT, BACK_RIGHT, LFE},
     {-110, -30, 0, 30, 110, 0},
     4,
     {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, BACK_LEFT, BACK_RIGHT}},
    {{0x120D, 0x120E, 0x120F},
     7,
     {SIDE_LEFT, FRONT_LEFT, FRONT_CENTER, FRONT_RIGHT, SIDE_RIGHT, BACK_CENTER, LFE},
     {-90, -30, 0, 30, 90, 180, 0},
     5,
     {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, SIDE_LEFT, SIDE_RIGHT, BACK_CENTER}},
    {{0x1210, 0x1211, 0x1212},
     8,
     {BACK_LEFT, SIDE_LEFT, FRONT_LEFT, FRONT_CENTER, FRONT_RIGHT, SIDE_RIGHT, BACK_RIGHT, LFE},
     {-150, -90, -30, 0, 30, 90, 150, 0},
     6,
     {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, SIDE_LEFT, SIDE_RIGHT, BACK_LEFT, BACK_RIGHT}},
};

constexpr float kHalfPi = 1.5707964f, kPi = 3.1415927f;

// Maps a position to radians in four quadrants of 128 steps, even along a straight edge and not in
// angle. Position 0 is straight ahead, 64 gives atan(64/64) = 45 degrees, 128 gives 90, 256 gives
// -180 and 384 gives -90. Within 0 to 511 the divisors stay above zero.
float PositionAngle(int32_t p) {
    if (p < 128) return float(std::atan(double(p) / double(128 - p)));
    if (p < 256) return kHalfPi + float(std::atan(double(p - 128) / double(256 - p)));
    if (p < 384) return float(std::atan(double(p - 256) / double(384 - p))) - kPi;
    return float(std::atan(double(p - 384) / double(512 - p))) - kHalfPi;
}

std::atomic<ALCplatformDeviceFactory> s_PlatformFactory{nullptr};

}  // namespace

int32_t Format_Channels(int32_t format) {
    const FormatRow* row = FindFormat(format);
    return row ? row->channels : 0;
}

int32_t Format_BytesPerSample(int32_t format) {
    const FormatRow* row = FindFormat(format);
    return row ? row->bytes : 0;
}

void Speaker_SetupPanning(ALCdevice* device) {
    const Layout* layout = nullptr;
    for (const Layout& l : kLayouts)
        for (int32_t f : l.formats)
            if (f == device->format) layout = &l;
    std::memset(device->panning, 0, sizeof device->panning);
    // An unknown format leaves a silent table and keeps the previous output count and list.
    if (!layout) return;
    device->outputCount = layout->outputs;
    float angles[SPEAKER_COUNT];
    for (int i = 0; i < SPEAKER_COUNT; ++i) angles[i] = layout->angles[i] * kPi / 180.0f;
    const int32_t c = layout->wrap;
    for (int32_t p = 0; p < PANNING_POSITIONS; ++p) {
        float* entry = device->panning[p];
        if (c < 0) {
            entry[FRONT_CENTER] = 1.0f;
            continue;
        }
        const float theta = PositionAngle(p);
        bool placed = false;
        for (int32_t s = 0; s < c; ++s) {
            if (angles[s] <= theta && theta < angles[s + 1]) {
                // Scales the place between two speakers to a quarter turn, so the squared gains
                // add up to 1 and loudness holds across the arc. Stereo at 45 degrees: alpha is
                // 135 * 90 / 180 = 67.5 degrees, giving about 0.38 left and 0.92 right.
                const float alpha = (theta - angles[s]) * kHalfPi / (angles[s + 1] - angles[s]);
                entry[layout->speakers[s]] = std::cos(alpha);
                entry[layout->speakers[s + 1]] = std::sin(alpha);
                placed = true;
                break;
            }
        }
        if (!placed) {
            // The remaining arc runs behind the listener from speaker c to speaker 0, across the
            // jump from 180 to -180 degrees. In stereo -180 becomes 180, alpha is 45 degrees and
            // both speakers get the same gain.
            const float wrapped = theta < angles[0] ? theta + 2 * kPi : theta;
            const float alpha = (wrapped - angles[c]) * kHalfPi / (2 * kPi + angles[0] - angles[c]);
            entry[layout->speakers[c]] = std::cos(alpha);
            entry[layout->speakers[0]] = std::sin(alpha);
        }
    }
    std::memcpy(device->outputList, layout->outputList, sizeof device->outputList);
}

int32_t ALCdevice_FormatForHardware(int32_t hardware, int32_t* channels) {
    static const struct {
        int32_t channels, format;
    } kRows[] = {{1, 0x10010}, {2, 0x10011}, {4, 0x1206}, {6, 0x120C}, {7, 0x120F}, {8, 0x1212}};
    for (const auto& row : kRows) {
        if (row.channels != hardware) continue;
        *channels = row.channels;
        return row.format;
    }
    ConsoleChannel.Printf("Warning: unhandled channel count %d, using Stereo\n", hardware);
    *channels = 2;
    return 0x10011;
}

bool ALCdevice_Start(ALCdevice* device) {
    // A step fails on its own report or on an error it left in the last-error value. The panning
    // follows the format negotiation so a device whose output is not stereo pans for its real layout
    // from the first block.
    if (!device->openPlayback("null") || alGetError() != AL_NO_ERROR) return false;
    // alGetError clears what it reads, so this test sees only errors raised since the one after
    // openPlayback.
    if (!device->resetPlayback() || alGetError() != AL_NO_ERROR) return false;
    Speaker_SetupPanning(device);
    if (alGetError() != AL_NO_ERROR) return false;
    return device->startPlayback() && alGetError() == AL_NO_ERROR;
}

void alcSetPlatformDeviceFactory(ALCplatformDeviceFactory factory) { s_PlatformFactory = factory; }

ALCdevice* alcOpenDevice(const char*) {
    if (ALCplatformDeviceFactory factory = s_PlatformFactory.load()) {
        if (ALCdevice* device = factory()) {
            if (ALCdevice_Start(device)) return device;
            delete device;
        }
        ConsoleChannel.Printf("Could not initialize audio output device.  Falling back to use dummy output.\n");
    }
    ALCdevice* device = new ALCdevice_null;
    // A start that fails by an exception (a failed allocation raises) takes the device with it: its
    // thread would go on mixing whatever context is current.
    try {
        ALCdevice_Start(device);
    } catch (...) {
        delete device;
        throw;
    }
    return device;
}

// ---- The silent device --------------------------------------------------------------------------

ALCdevice_null::~ALCdevice_null() {
    if (m_thread) {
        // The thread writes into the mix buffer, so it must have ended before the buffer is freed.
        m_thread->RequestStop();
        m_thread->Join();
        delete m_thread;
    }
    MM_Free(m_mixBuffer);
}

bool ALCdevice_null::startPlayback() {
    if (m_thread) return true;
    // Stereo 16-bit with 1600 frames takes 1600 * 2 * 2 = 6400 bytes.
    const size_t bytes = size_t(updateSize) * size_t(Format_Channels(format)) * size_t(Format_BytesPerSample(format));
    m_mixBuffer = static_cast<uint8_t*>(MM_Alloc(bytes ? bytes : 1));
    if (!m_mixBuffer) return false;  // no thread mixes into a block that is not there
    m_thread = new Thread;
    if (!m_thread->Start(MixThread, this, "ALCdevice_null thread", 0)) {
        delete m_thread;
        m_thread = nullptr;
    }
    return true;
}

void ALCdevice_null::stopPlayback() {
    // Only a request: the thread may still finish its blocks, and the join is left to the
    // destructor.
    if (m_thread) m_thread->RequestStop();
}

void ALCdevice_null::MixThread(Thread* thread) {
    auto* device = static_cast<ALCdevice_null*>(thread->arg);
    const uint32_t frames = device->updateSize;
    const size_t bytes = size_t(frames) * size_t(Format_Channels(device->format)) *
                         size_t(Format_BytesPerSample(device->format));
    int64_t base = Timing_GetMicroseconds();
    while (!thread->StopRequested()) {
        int64_t due = (Timing_GetMicroseconds() - base) * int64_t(device->frequency) / 1000000;
        // A block size of zero must also wait here, or the loop below would never bring `due`
        // down.
        if (due < int64_t(frames) || frames == 0) {
            Thread::SleepMs(1);
            continue;
        }
        // Mixes several blocks in a row when the thread woke late, so the sources keep up with the
        // clock.
        while (due >= int64_t(frames)) {
            std::memset(device->m_mixBuffer, 0, bytes);
            Mixer_MixBlock(device, device->m_mixBuffer, int32_t(frames), 1);
            Mixer_AdvanceSources(device, int32_t(frames));
            ++device->blocksMixed;
            // Moves on by the block's own duration instead of to the present, which keeps the
            // remainder. At 48000 Hz, 50 ms make 2400 frames due: one block of 1600 is mixed, base
            // moves 33333 microseconds and 800 frames stay due.
            base += device->frequency ? int64_t(frames) * 1000000 / device->frequency : 0;
            due -= frames;
        }
    }
}
