// Recording on the engine as a game starts it, with a fake platform input of 48000 Hz in place of a
// microphone: the decimation to 16000 Hz, the samples the capture device reports, no event 73 while
// a tenth of a second or less waits, an event with the converted samples above it (read in pieces
// when more than a second waits), and the recorder and device tables' refusals.
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Sound/AudioEngineFixture.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Record.h"
#include "Files/Sound/DIZezaDU/ALCcapture.h"
#include "Files/Support/Support_AsyncQueue.h"

namespace Audio_Record_test {

namespace {

using audiotest::MapReal;

TEST(CaptureConversion, RatioThreeKeepsTheFirstSampleThenAveragesPairwise) {
    const int16_t in[] = {100, 10, 20, 40, 80, 160, 320, 4, 8, 16};
    int16_t out[3] = {};
    ALCcapture_Decimate(in, 3.0f, out, 3);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], ((100 + 10) / 2 + 20) / 2);
    EXPECT_EQ(out[2], ((40 + 80) / 2 + 160) / 2) << "the span starts where the last one ended";
    // Loud input keeps its sign: the sums are taken in 32 bits.
    const int16_t loud[] = {32767, 32767, 32767, 32767, -32767, -32767, -32767, -32767};
    ALCcapture_Decimate(loud, 3.0f, out, 2);
    EXPECT_EQ(out[1], 32767);
    ALCcapture_Decimate(loud + 4, 3.0f, out, 2);
    EXPECT_EQ(out[1], -32767);
}

// 48 kHz input whose samples count up from 1; every sample handed over is kept.
class FakeInput : public ALCcaptureInput {
public:
    bool Open(ALCcapture* d, int32_t* rate) override {
        device = d;
        *rate = 48000;
        return true;
    }
    bool Start() override { return started = true; }
    void Stop() override { started = false; }
    void Close() override { device = nullptr; }
    void Feed(int32_t count) {
        std::vector<int16_t> samples(static_cast<size_t>(count));
        for (int16_t& s : samples) s = int16_t(next++ % 30000);
        if (device) device->Push(samples.data(), count);
    }
    ALCcapture* device = nullptr;
    bool started = false;
    int32_t next = 1;
};

struct Recorded {
    int32_t buffer, channel, length;
    std::vector<int16_t> samples;
};
std::vector<Recorded> g_Recorded;

void Record(int32_t subtype) {
    if (subtype != ASYNC_EVENT_AUDIO_RECORDING) return;
    Recorded r{int32_t(MapReal(g_AsyncLoadMap, "buffer_id")), int32_t(MapReal(g_AsyncLoadMap, "channel_index")),
               int32_t(MapReal(g_AsyncLoadMap, "data_len")), {}};
    if (IBuffer* b = Buffer_Get(r.buffer)) {
        r.samples.resize(size_t(b->m_usedSize / 2));
        std::memcpy(r.samples.data(), b->m_data, r.samples.size() * 2);
    }
    g_Recorded.push_back(std::move(r));
}

class Recording : public audiotest::SoundOnGame {
protected:
    Recording() : SoundOnGame(nullptr, Record) {}
    void SetUp() override {
        g_Recorded.clear();
        alcSetCaptureInput(&input);
        SoundOnGame::SetUp();
    }
    void TearDown() override {
        SoundOnGame::TearDown();
        alcSetCaptureInput(nullptr);
    }
    FakeInput input;
};

TEST_F(Recording, NothingIsPostedUpToATenthOfASecondThenTheConvertedSamples) {
    ASSERT_EQ(Audio_GetRecorderCount(), 1);
    ASSERT_EQ(Audio_StartRecording(0), 0);
    EXPECT_TRUE(input.started);
    input.Feed(4800);  // 1600 samples at 16 kHz: not above a tenth of a second
    Audio_Tick();
    AsyncQueue_Drain();
    EXPECT_TRUE(g_Recorded.empty());
    input.Feed(3);
    Audio_Tick();
    AsyncQueue_Drain();
    ASSERT_EQ(g_Recorded.size(), 1u);
    EXPECT_EQ(g_Recorded[0].channel, 0);
    EXPECT_EQ(g_Recorded[0].length, 2 * 1601);
    ASSERT_EQ(g_Recorded[0].samples.size(), 1601u);
    EXPECT_EQ(g_Recorded[0].samples[0], 1);
    EXPECT_EQ(g_Recorded[0].samples[1], ((1 + 2) / 2 + 3) / 2);
    EXPECT_EQ(Buffer_Get(g_Recorded[0].buffer), nullptr) << "the buffer goes after the event";
}

TEST_F(Recording, MoreThanASecondWaitingArrivesWholeInPieces) {
    Audio_GetRecorderCount();
    ASSERT_EQ(Audio_StartRecording(0), 0);
    input.Feed(3 * 48000);  // three seconds
    Audio_Tick();
    AsyncQueue_Drain();
    ASSERT_EQ(g_Recorded.size(), 1u);
    const std::vector<int16_t>& s = g_Recorded[0].samples;
    ASSERT_EQ(s.size(), 48000u);
    // Pieces of half a second (8000 samples from 24000 inputs), each converted like a call of its
    // own: its first sample is its first input, every later one averages the next three inputs.
    auto in = [](int32_t j) { return (j + 1) % 30000; };
    for (int32_t k : {1, 7999, 8000, 8001, 47999}) {
        const int32_t base = 24000 * (k / 8000), j = k % 8000, at = base + 3 * (j - 1);
        const int32_t expected = j == 0 ? in(base) : ((in(at) + in(at + 1)) / 2 + in(at + 2)) / 2;
        EXPECT_EQ(s[size_t(k)], expected) << k;
    }
}

TEST_F(Recording, TheTablesRefuseWhatTheyDoNotHold) {
    audiotest::ConsoleCapture console;
    EXPECT_EQ(Audio_StartRecording(0), -1) << "the device list is read by the count";
    EXPECT_EQ(Audio_GetRecorderCount(), 1);
    EXPECT_EQ(Audio_StartRecording(-1), -1);
    EXPECT_EQ(Audio_StartRecording(2), -1);
    EXPECT_EQ(Audio_GetRecorderInfo(1), -1);
    EXPECT_EQ(Audio_StartRecording(0), 0);
    EXPECT_EQ(Audio_StartRecording(0), -1);
    EXPECT_EQ(Audio_StopRecording(1), -1);
    EXPECT_EQ(Audio_StopRecording(0), 0);
    EXPECT_FALSE(input.started);
    EXPECT_EQ(Audio_StopRecording(0), -1);
    EXPECT_EQ(console.Text(),
              "audio_start_recording: device 0 not available\n"
              "audio_start_recording: device -1 out of range\n"
              "audio_start_recording: device 2 out of range\n"
              "audio_get_recorder_info: device 1 no longer attached\n"
              "audio_start_recording: device 0 already recording\n"
              "audio_stop_recording : recorder 1 is not currently recording\n"
              "audio_stop_recording : recorder 0 is not currently recording\n");
    const int32_t info = Audio_GetRecorderInfo(0);
    EXPECT_EQ(MapReal(info, "index"), 0);
    EXPECT_EQ(MapReal(info, "data_format"), 4);
    EXPECT_EQ(MapReal(info, "sample_rate"), 16000);
    EXPECT_EQ(MapReal(info, "channels"), 0);
}

TEST_F(Recording, WithoutAPlatformInputNothingIsCaptured) {
    alcSetCaptureInput(nullptr);
    Audio_GetRecorderCount();
    audiotest::ConsoleCapture console;
    EXPECT_EQ(Audio_StartRecording(0), 0);
    EXPECT_NE(console.Text().find("unable to find a default audio output device"), std::string::npos);
    Audio_Tick();
    AsyncQueue_Drain();
    EXPECT_TRUE(g_Recorded.empty());
}

// More than the ring holds: what does not fit is dropped, what is kept arrives in order, and the
// recorder left recording as the game ends is closed with the engine (LSan watches the ring).
TEST_F(Recording, AnOverfullRingKeepsItsFirstThirtyTwoSecondsAndARecorderLeftOnIsClosed) {
    Audio_GetRecorderCount();
    ASSERT_EQ(Audio_StartRecording(0), 0);
    for (int i = 0; i < 40; ++i) input.Feed(48000);
    Audio_Tick();
    AsyncQueue_Drain();
    ASSERT_EQ(g_Recorded.size(), 1u);
    const std::vector<int16_t>& s = g_Recorded[0].samples;
    // 32 seconds less the ring's one free byte, a third of the inputs.
    EXPECT_EQ(s.size(), size_t((32 * 96000 - 1) / 6));
    EXPECT_EQ(s[0], 1);
    input.Feed(4800 + 3);
    Audio_Tick();
    AsyncQueue_Drain();
    EXPECT_EQ(g_Recorded.size(), 2u) << "the ring takes samples again once read";
}

// Started and stopped over and over, with samples between: every cycle opens a fresh device.
TEST_F(Recording, StartAndStopOverAndOver) {
    Audio_GetRecorderCount();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(Audio_StartRecording(0), 0) << i;
        input.Feed(6000);
        if (i % 2) Audio_Tick();
        ASSERT_EQ(Audio_StopRecording(0), 0) << i;
        input.Feed(6000);  // a closed device takes nothing
    }
    Audio_Tick();
    AsyncQueue_Drain();
    EXPECT_EQ(g_Recorded.size(), 25u);
    ASSERT_EQ(Audio_StartRecording(0), 0);
}

}  // namespace

}  // namespace Audio_Record_test
