// Speaker layouts and the panning table, the hardware channel table, and the silent device's
// thread mixing while the main thread changes sources (also run under ThreadSanitizer).
#include <chrono>
#include <cmath>
#include <thread>

#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Main.h"
#include "Platform/Timing.h"
#include "kit/Wait.h"

namespace ALCdevice_test {

namespace {

constexpr float kHalf = 0.70710678f;

TEST(SpeakerPanning, StereoPositions) {
    ALCdevice d;
    d.format = AL_FORMAT_STEREO16;
    Speaker_SetupPanning(&d);
    EXPECT_EQ(d.outputCount, 2);
    EXPECT_NEAR(d.panning[0][FRONT_LEFT], kHalf, 1e-6);
    EXPECT_NEAR(d.panning[0][FRONT_RIGHT], kHalf, 1e-6);
    EXPECT_NEAR(d.panning[128][FRONT_RIGHT], 1.0f, 1e-6);
    EXPECT_NEAR(d.panning[128][FRONT_LEFT], 0.0f, 1e-6);
    EXPECT_NEAR(d.panning[384][FRONT_LEFT], 1.0f, 1e-6);
    EXPECT_NEAR(d.panning[384][FRONT_RIGHT], 0.0f, 1e-6);
    // Behind the listener the sound wraps from right to left.
    EXPECT_NEAR(d.panning[256][FRONT_LEFT], kHalf, 1e-6);
    EXPECT_NEAR(d.panning[256][FRONT_RIGHT], kHalf, 1e-6);
}

TEST(SpeakerPanning, QuadFullyRightSitsBetweenFrontAndBackRight) {
    ALCdevice d;
    d.format = AL_FORMAT_QUAD32;
    Speaker_SetupPanning(&d);
    EXPECT_EQ(d.outputCount, 4);
    EXPECT_NEAR(d.panning[128][FRONT_RIGHT], kHalf, 1e-6);
    EXPECT_NEAR(d.panning[128][BACK_RIGHT], kHalf, 1e-6);
    EXPECT_EQ(d.panning[128][FRONT_LEFT], 0.0f);
    EXPECT_EQ((std::vector<int32_t>(d.outputList, d.outputList + 4)),
              (std::vector<int32_t>{FRONT_LEFT, FRONT_RIGHT, BACK_LEFT, BACK_RIGHT}));
}

TEST(SpeakerPanning, OutputListsByLayout) {
    struct Row {
        int32_t format, outputs;
        std::vector<int32_t> list;
    } rows[] = {
        {AL_FORMAT_MONO_FLOAT32, 1, {FRONT_CENTER}},
        {0x120A, 6, {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, BACK_LEFT, BACK_RIGHT}},
        {0x120E, 7, {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, SIDE_LEFT, SIDE_RIGHT, BACK_CENTER}},
        {0x1212, 8, {FRONT_LEFT, FRONT_RIGHT, FRONT_CENTER, LFE, SIDE_LEFT, SIDE_RIGHT, BACK_LEFT, BACK_RIGHT}},
    };
    for (const Row& row : rows) {
        ALCdevice d;
        d.format = row.format;
        Speaker_SetupPanning(&d);
        EXPECT_EQ(d.outputCount, row.outputs) << std::hex << row.format;
        EXPECT_EQ(std::vector<int32_t>(d.outputList, d.outputList + row.outputs), row.list) << std::hex << row.format;
        for (int p = 0; p < PANNING_POSITIONS; ++p) ASSERT_EQ(d.panning[p][LFE], 0.0f) << "the low-frequency speaker is not panned";
    }
}

TEST(SpeakerPanning, AnUnknownFormatZeroesThePanningAndKeepsTheOutputs) {
    ALCdevice d;
    d.format = 0x4242;
    d.panning[7][FRONT_LEFT] = 3;
    Speaker_SetupPanning(&d);
    EXPECT_EQ(d.outputCount, 2);
    EXPECT_EQ(d.outputList[1], FRONT_RIGHT);
    for (int p = 0; p < PANNING_POSITIONS; ++p)
        for (int c = 0; c < SPEAKER_COUNT; ++c) ASSERT_EQ(d.panning[p][c], 0.0f);
}

// A device whose output turns out to have six channels when its format is negotiated.
struct SixChannelDevice : ALCdevice {
    bool resetPlayback() override {
        int32_t channels = 0;
        format = ALCdevice_FormatForHardware(6, &channels);
        return true;
    }
};

TEST(SpeakerPanning, TheFirstStartPansForTheNegotiatedLayout) {
    SixChannelDevice d;
    ASSERT_TRUE(ALCdevice_Start(&d));
    EXPECT_EQ(d.format, AL_FORMAT_51CHN32);
    EXPECT_EQ(d.outputCount, 6);
    EXPECT_EQ(d.outputList[3], LFE);
}

TEST(DeviceFormats, HardwareChannelTable) {
    struct Row {
        int32_t hardware, channels, format;
        bool warns;
    } rows[] = {{1, 1, 0x10010, false}, {2, 2, 0x10011, false}, {3, 2, 0x10011, true}, {4, 4, 0x1206, false},
                {5, 2, 0x10011, true},  {6, 6, 0x120C, false},  {7, 7, 0x120F, false}, {8, 8, 0x1212, false},
                {0, 2, 0x10011, true}};
    for (const Row& row : rows) {
        audiotest::ConsoleCapture console;
        int32_t channels = 0;
        EXPECT_EQ(ALCdevice_FormatForHardware(row.hardware, &channels), row.format) << row.hardware;
        EXPECT_EQ(channels, row.channels) << row.hardware;
        const std::string warning = "Warning: unhandled channel count " + std::to_string(row.hardware) + ", using Stereo\n";
        EXPECT_EQ(console.Text() == warning, row.warns) << console.Text();
    }
    EXPECT_EQ(Format_Channels(0x10005), 4);
    EXPECT_EQ(Format_BytesPerSample(0x10013), 8);
    EXPECT_EQ(Format_Channels(0x1234), 0);
}

TEST(SilentDevice, MixesOneBlockOf1600FramesAbout30TimesASecond) {
    alcSetPlatformDeviceFactory(nullptr);
    ALCdevice* opened = alcOpenDevice(nullptr);
    auto* device = dynamic_cast<ALCdevice_null*>(opened);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->updateSize, 1600u);
    EXPECT_EQ(device->frequency, 48000u);
    const int64_t start = Timing_GetMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const int64_t owed = (Timing_GetMicroseconds() - start) * 48000 / 1000000 / 1600;
    // The thread catches up after a late wake-up, so the count follows the clock; on a loaded
    // machine the wake-up itself may come late, so the catching up is waited for.
    kit::WaitFor([&] { return device->blocksMixed.load() >= owed - 2; }, 10.0);
    const int64_t blocks = device->blocksMixed.load();
    const int64_t elapsed = Timing_GetMicroseconds() - start;
    alcCloseDevice(opened);
    EXPECT_GE(blocks, owed - 2);
    // Never ahead of the clock.
    EXPECT_LE(blocks, elapsed * 48000 / 1000000 / 1600 + 1);
}

// The silent device's thread mixes real sources while the main thread plays, changes and stops them.
// Each test gets a started silent device with a current context and the main bus; the device and
// its context go at the end, after the test checked what the thread mixed.
class SilentDeviceMixing : public ::testing::Test {
protected:
    void SetUp() override {
        device = new ALCdevice_null;
        device->updateSize = 64;  // many blocks in a short test
        ASSERT_TRUE(ALCdevice_Start(device));
        context = alcCreateContext(device, nullptr);
        alcMakeContextCurrent(context);
        g_pAudioBusMixer = mixer = new AudioBusMixer;
    }
    void TearDown() override {
        alcCloseDevice(device);
        context->device = nullptr;
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        g_pAudioBusMixer = nullptr;
        delete mixer;
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
    int64_t BlocksMixed() const { return static_cast<ALCdevice_null*>(device)->blocksMixed.load(); }

    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    AudioBusMixer* mixer = nullptr;
};

TEST_F(SilentDeviceMixing, TheMixerThreadAndTheMainThreadShareTheLayer) {
    std::vector<int16_t> samples(4800, 1000);
    int32_t buffers[2];
    alGenBuffers(2, buffers);
    alBufferData(buffers[0], AL_FORMAT_MONO16, samples.data(), int32_t(samples.size() * 2), 44100);
    alBufferData(buffers[1], AL_FORMAT_MONO16, samples.data(), 960, 22050);
    int32_t sources[8];
    alGenSources(8, sources);
    const int64_t until = Timing_GetMicroseconds() + 400000;
    for (int round = 0; Timing_GetMicroseconds() < until || BlocksMixed() < 5; ++round) {
        for (int i = 0; i < 8; ++i) {
            const int32_t s = sources[i];
            alSourceStop(s);
            int32_t done[2];
            int32_t processed = 0;
            alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
            alSourceUnqueueBuffers(s, processed, done);
            if ((round + i) % 2) {
                alSourcei(s, AL_BUFFER, buffers[0]);
                alSourcei(s, AL_LOOPING, 1);
            } else {
                alSourcei(s, AL_BUFFER, 0);
                alSourceQueueBuffers(s, 1, &buffers[1]);
            }
            alSourcef(s, AL_GAIN, float(round % 5) / 4.0f);
            alSource3f(s, AL_POSITION, float(i - 4), 0, float(round % 3));
            alSourcePlay(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_GT(BlocksMixed(), 4);
    // The buffers play the test's own samples (the layer keeps the pointer, not a copy): the
    // sources stop before those samples go, while the device's thread is still mixing.
    for (int32_t s : sources) alSourceStop(s);
}

// Buffers deleted, refilled in another format and queued again while the silent device's thread
// plays them: the mixer must never read a buffer's old or freed data.
TEST_F(SilentDeviceMixing, BuffersChangeUnderTheMixerThread) {
    std::vector<uint8_t> wide(4 * 300, 0x20), narrow(300, 0x90);
    int32_t sources[4];
    alGenSources(4, sources);
    const int64_t until = Timing_GetMicroseconds() + 300000;
    for (int round = 0; Timing_GetMicroseconds() < until || BlocksMixed() < 5; ++round) {
        int32_t buffers[3];
        alGenBuffers(3, buffers);
        alBufferData(buffers[0], AL_FORMAT_STEREO16, wide.data(), int32_t(wide.size()), 44100);
        alBufferData(buffers[1], AL_FORMAT_MONO8, narrow.data(), int32_t(narrow.size()), 8000);
        alBufferData(buffers[2], AL_FORMAT_MONO16, wide.data(), 64, 96000);
        for (int i = 0; i < 4; ++i) {
            alSourceStop(sources[i]);
            alSourcei(sources[i], AL_BUFFER, 0);
            alSourceQueueBuffers(sources[i], 1, &buffers[i % 3]);
            if (i == 3) alSourcei(sources[i], AL_LOOPING, 1);
            alSourcePlay(sources[i]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The data of a playing buffer changes format, then the buffers go while still queued.
        alBufferData(buffers[0], AL_FORMAT_MONO8, narrow.data(), int32_t(narrow.size()), 11025);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        alDeleteBuffers(3, buffers);
    }
    EXPECT_GT(BlocksMixed(), 4);
}

// Two games in one process, each on a silent device whose thread mixes while the engine rebuilds
// its source pool, suspends and resumes, and shuts down.
TEST(SilentDeviceEngine, TwoGamesInOneProcessStartAndStopTheirDevices) {
    const bool keepEnabled = g_Options.newAudio, keepOff = g_CommandLine.audioOff;
    g_Options.newAudio = true;
    g_CommandLine.audioOff = false;
    alcSetPlatformDeviceFactory(nullptr);
    for (int game = 0; game < 2; ++game) {
        Audio_Init();
        ASSERT_NE(alcGetCurrentContext(), nullptr) << game;
        auto* device = static_cast<ALCdevice_null*>(alcGetContextsDevice(alcGetCurrentContext()));
        ASSERT_NE(device, nullptr);
        for (int round = 0; round < 20; ++round) {
            Audio_Tick();
            const int32_t s = Audio_GetSourceName(round % Audio_GetSourceCount());
            alSourcePlay(s);
            if (round == 5) Audio_SetChannelCount(7);
            if (round == 10) Audio_Suspend();
            if (round == 12) Audio_Resume();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(Audio_GetSourceCount(), 10) << game;
        Audio_Quit();
        EXPECT_EQ(alcGetCurrentContext(), nullptr);
    }
    g_Options.newAudio = keepEnabled;
    g_CommandLine.audioOff = keepOff;
}

}  // namespace

}  // namespace ALCdevice_test
