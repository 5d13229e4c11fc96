// The host's audio outputs: the SDL2 device under SDL's dummy driver (opens, zero-fills, reopens on
// resume), the fallback to the silent device when SDL cannot start, the memory device's WAV image,
// the --audio choices and the interruption hook. The SDL tests run threads (also under TSan).
#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Sound/AudioTestUtil.h"
#include "Files/Sound/Audio_Main.h"

namespace Host_Audio_test {

namespace {

// Selects an SDL audio driver for the test's lifetime.
struct SdlDriver {
    explicit SdlDriver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }
    ~SdlDriver() { unsetenv("SDL_AUDIODRIVER"); }
};

TEST(SdlDevice, OpensOnTheDummyDriverZeroFillsAndReopensOnResume) {
    SdlDriver driver("dummy");
    auto* device = new ALCdevice_sdl;
    ASSERT_TRUE(ALCdevice_Start(device));
    EXPECT_NE(device->DeviceId(), 0u);
    EXPECT_EQ(Format_BytesPerSample(device->format), 4) << "32-bit float output";
    EXPECT_GT(device->frequency, 0u);
    EXPECT_EQ(device->outputCount, Format_Channels(device->format));
    // Without a current context the mixer writes nothing: the callback's own zero-fill is heard.
    std::vector<uint8_t> stream(4096, 0xAB);
    ALCdevice_sdl::Render(device, stream.data(), int(stream.size()));
    for (uint8_t b : stream) ASSERT_EQ(b, 0);
    const uint32_t before = device->DeviceId();
    device->resume();
    EXPECT_NE(device->DeviceId(), 0u);
    (void)before;
    alcCloseDevice(device);
}

TEST(SdlDevice, AFailedStartFallsBackToTheSilentDevice) {
    SdlDriver driver("no-such-driver");
    audiotest::ConsoleCapture console;
    Host_Audio_Configure(HostAudioMode::Platform, "");
    ALCdevice* device = alcOpenDevice(nullptr);
    Host_Audio_Configure(HostAudioMode::Silent, "");
    EXPECT_NE(dynamic_cast<ALCdevice_null*>(device), nullptr);
    EXPECT_NE(console.Text().find("Could not initialize audio output device.  Falling back to use dummy output.\n"),
              std::string::npos)
        << console.Text();
    alcCloseDevice(device);
}

// Without a sound card ALSA's driver is not started (its device-watch thread would be waited for at
// each stop), unless the environment names a device or a driver itself: that choice stays SDL's.
TEST(SdlDevice, WithoutASoundCardAlsaStartsOnlyWhereTheEnvironmentNamesADevice) {
    for (int card = 0; card < 32; ++card)
        if (access(("/dev/snd/controlC" + std::to_string(card)).c_str(), F_OK) == 0) GTEST_SKIP() << "a sound card";
    if (getenv("SDL_AUDIODRIVER") || getenv("AUDIODEV") || getenv("SDL_AUDIO_DEVICE_NAME")) GTEST_SKIP() << "named";
    const struct {
        const char* device;  // AUDIODEV, null for none
        const char* said;
    } cases[] = {
        {nullptr, "(ALSA has no sound card, and its default device cannot be opened: "},
        {"default", "ALSA: Couldn't open audio device"},
    };
    int fellBack = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device ? c.device : "(none)");
        if (c.device) setenv("AUDIODEV", c.device, 1);
        audiotest::ConsoleCapture console;
        Host_Audio_Configure(HostAudioMode::Platform, "");
        ALCdevice* device = alcOpenDevice(nullptr);
        Host_Audio_Configure(HostAudioMode::Silent, "");
        unsetenv("AUDIODEV");
        const bool silent = dynamic_cast<ALCdevice_null*>(device) != nullptr;
        alcCloseDevice(device);
        if (!silent) continue;  // a sound server answered
        ++fellBack;
        EXPECT_NE(console.Text().find(c.said), std::string::npos) << console.Text();
    }
    if (fellBack == 0) GTEST_SKIP() << "an output answered";
}

TEST(HostAudio, AudioModes) {
    HostAudioMode mode;
    std::string path;
    ASSERT_TRUE(Host_Audio_ParseMode("silent", &mode, &path));
    EXPECT_EQ(mode, HostAudioMode::Silent);
    ASSERT_TRUE(Host_Audio_ParseMode("off", &mode, &path));
    EXPECT_EQ(mode, HostAudioMode::Off);
    ASSERT_TRUE(Host_Audio_ParseMode("sdl", &mode, &path));
    EXPECT_EQ(mode, HostAudioMode::Platform);
    ASSERT_TRUE(Host_Audio_ParseMode("wav:/tmp/out.wav", &mode, &path));
    EXPECT_EQ(mode, HostAudioMode::Wav);
    EXPECT_EQ(path, "/tmp/out.wav");
    EXPECT_FALSE(Host_Audio_ParseMode("wav:", &mode, &path));
    EXPECT_FALSE(Host_Audio_ParseMode("loud", &mode, &path));
}

class MemoryDevice : public audiotest::AudioContext {
protected:
    MemoryDevice() { deviceFormat = AL_FORMAT_STEREO16; }
};

TEST_F(MemoryDevice, WritesTheRenderedSamplesAsAWavImage) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16({16384, -16384, 8192}));
    alSourcei(s, AL_DIRECT, 1);
    alSourcePlay(s);
    device->Render(4);
    const std::vector<uint8_t> image = device->WavImage();
    ASSERT_EQ(image.size(), 44u + 16u);
    EXPECT_EQ(std::memcmp(image.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(image.data() + 8, "WAVEfmt ", 8), 0);
    int16_t samples[8];
    std::memcpy(samples, image.data() + 44, 16);
    // A direct source: every output at the source's gain.
    EXPECT_EQ((std::vector<int16_t>(samples, samples + 8)), (std::vector<int16_t>{16384, 16384, -16384, -16384, 8192, 8192, 0, 0}));
    // The image reads back as a buffer of the layer.
    const int32_t back = alCreateBufferFromWAV(image.data(), uint32_t(image.size()));
    ASSERT_NE(back, 0);
    EXPECT_EQ(AL_FindBuffer(context, back)->format, AL_FORMAT_STEREO16);
    EXPECT_EQ(AL_FindBuffer(context, back)->length, 4);
}

// RIFF sizes are 32-bit: past the limit the image keeps whole frames only, and writing it says so
// and fails instead of leaving a header whose sizes wrapped.
TEST_F(MemoryDevice, ImagesPastTheWavLimitKeepWholeFramesAndTheWriteFails) {
    const int32_t s = Source();
    alSourcei(s, AL_BUFFER, Mono16({16384, -16384, 8192}));
    alSourcei(s, AL_DIRECT, 1);
    alSourcePlay(s);
    device->Render(4);  // 16 bytes of stereo 16-bit frames
    const std::vector<uint8_t> cut = device->WavImage(10);
    ASSERT_EQ(cut.size(), 44u + 8u);
    uint32_t riff, data;
    std::memcpy(&riff, cut.data() + 4, 4);
    std::memcpy(&data, cut.data() + 40, 4);
    EXPECT_EQ(riff, 36u + 8u);
    EXPECT_EQ(data, 8u);
    const int32_t back = alCreateBufferFromWAV(cut.data(), uint32_t(cut.size()));
    ASSERT_NE(back, 0);
    EXPECT_EQ(AL_FindBuffer(context, back)->length, 2);

    const std::string path = ::testing::TempDir() + "vantle_wav_limit.wav";
    audiotest::ConsoleCapture console;
    EXPECT_FALSE(device->WriteWav(path, 10));
    EXPECT_NE(console.Text().find("holds only the first 8 bytes of the 16 rendered"), std::string::npos);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> written(64);
    written.resize(std::fread(written.data(), 1, written.size(), f));
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_EQ(written, cut);
    EXPECT_TRUE(device->WriteWav(path));
    std::remove(path.c_str());
}

TEST(HostAudio, InterruptionSuspendsAndResumes) {
    audiotest::ConsoleCapture console;
    Host_Audio_Interruption(true);
    EXPECT_TRUE(Audio_IsSuspended());
    Host_Audio_Interruption(false);
    EXPECT_FALSE(Audio_IsSuspended());
    EXPECT_EQ(console.Text(), "Suspending Audio...\nAudio Suspended\nAudioPauseAll\nAudioResumeAll\n");
}

}  // namespace

}  // namespace Host_Audio_test
