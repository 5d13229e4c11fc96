// The video decoder on its own thread: the phases a file leads to, the frame for a time, seeks, a
// destination of another size than the track's, and closing while the thread is busy.
#include "Files/Video/Video_Decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "games/VideoFixtures.h"

namespace Video_Decoder_test {

namespace {

constexpr int64_t kWait = 5000000;

// The centre pixel of a frame copied at `time`, against the colour of `frame`.
void ExpectFrameAt(VideoDecoder& d, int64_t time, int frame) {
    std::vector<uint8_t> rgba(64 * 48 * 4);
    ASSERT_TRUE(d.CopyFrame(time, rgba.data(), 64, 48, kWait)) << time;
    const uint8_t* p = &rgba[(24 * 64 + 32) * 4];
    const videotest::Colour want = videotest::FrameColour(frame);
    EXPECT_NEAR(p[0], want.r, 24) << "at " << time;
    EXPECT_NEAR(p[1], want.g, 24) << "at " << time;
    EXPECT_NEAR(p[2], want.b, 24) << "at " << time;
    EXPECT_EQ(p[3], 255);
}

TEST(VideoDecoder, FilesLeadToTheirPhase) {
    const struct {
        const char* file;
        VideoDecoder::Phase phase;
    } cases[] = {
        {"clip.mp4", VideoDecoder::Phase::Ready},        {"silent.mp4", VideoDecoder::Phase::Ready},
        {"sound_only.mp4", VideoDecoder::Phase::NoVideo}, {"empty.mp4", VideoDecoder::Phase::NoVideo},
        {"truncated.mp4", VideoDecoder::Phase::Failed},   {"no_such_file.mp4", VideoDecoder::Phase::Failed},
    };
    for (const auto& c : cases) {
        VideoDecoder d(videotest::FixturePath(c.file));
        std::string error;
        EXPECT_EQ(d.WaitPhase(kWait, &error), c.phase) << c.file;
        if (c.phase == VideoDecoder::Phase::Failed) EXPECT_FALSE(error.empty()) << c.file;
    }
}

TEST(VideoDecoder, TheFrameOfATimeAndOfASeek) {
    VideoDecoder d(videotest::FixturePath("clip.mp4"));
    ASSERT_EQ(d.WaitPhase(kWait), VideoDecoder::Phase::Ready);
    EXPECT_EQ(d.Width(), 64);
    EXPECT_EQ(d.Height(), 48);
    EXPECT_TRUE(d.HasAudio());
    EXPECT_EQ(d.AudioRate(), 44100);
    ExpectFrameAt(d, 0, 0);
    ExpectFrameAt(d, 250000, 2);
    ExpectFrameAt(d, 500000, 5);
    // Forward past a key frame, and back before the current one.
    d.Seek(1550000);
    ExpectFrameAt(d, 1550000, 15);
    d.Seek(320000);
    ExpectFrameAt(d, 320000, 3);
    EXPECT_FALSE(d.Finished(320000));
    d.Seek(1950000);
    ExpectFrameAt(d, 1950000, 19);
    std::vector<uint8_t> rgba(64 * 48 * 4);
    for (int i = 0; i < 50 && !d.Finished(2000000); ++i) d.CopyFrame(2000000, rgba.data(), 64, 48, 100000);
    EXPECT_TRUE(d.Finished(2000000));
}

TEST(VideoDecoder, AnotherDestinationSizeIsNeverWrittenPast) {
    VideoDecoder d(videotest::FixturePath("clip.mp4"));
    ASSERT_EQ(d.WaitPhase(kWait), VideoDecoder::Phase::Ready);
    for (const auto& size : {std::pair<int, int>{1, 1}, {10, 100}, {100, 10}}) {
        const size_t bytes = size_t(size.first) * size.second * 4;
        std::vector<uint8_t> dest(bytes + 64, 0xAB);
        ASSERT_TRUE(d.CopyFrame(0, dest.data(), size.first, size.second, kWait));
        for (size_t i = bytes; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0xAB) << size.first << "x" << size.second;
        EXPECT_NEAR(dest[0], 255, 24) << "the first pixel is the red of frame 0";
    }
}

TEST(VideoDecoder, ClosingWhileTheThreadWorksIsClean) {
    // Gone at once, gone mid-seek, gone with frames and sound waiting to be taken.
    for (int round = 0; round < 3; ++round) {
        VideoDecoder a(videotest::FixturePath("clip.mp4"));
        VideoDecoder b(videotest::FixturePath("hd.mp4"));
        if (round >= 1) {
            b.WaitPhase(kWait);
            b.Seek(1000000);
        }
        if (round == 2) {
            std::vector<uint8_t> rgba(1280 * 720 * 4);
            b.CopyFrame(1000000, rgba.data(), 1280, 720, kWait);
            int16_t pcm[2048];
            a.WaitPhase(kWait);
            a.TakeAudio(pcm, 512);
        }
    }
}

TEST(VideoDecoder, SoundComesDecodedAndStopsAtTheEnd) {
    VideoDecoder d(videotest::FixturePath("clip.mp4"));
    ASSERT_EQ(d.WaitPhase(kWait), VideoDecoder::Phase::Ready);
    ASSERT_EQ(d.AudioChannels(), 1);
    std::vector<int16_t> pcm(4410);
    std::vector<uint8_t> rgba(64 * 48 * 4);
    int64_t taken = 0;
    // Frames are taken along, so the thread reads on to the end.
    for (int64_t t = 0; t <= 2100000 && !d.AudioEnded(); t += 100000) {
        d.CopyFrame(t, rgba.data(), 64, 48, kWait);
        for (int k = 0; k < 20; ++k) taken += d.TakeAudio(pcm.data(), 4410);
    }
    EXPECT_TRUE(d.AudioEnded());
    EXPECT_NEAR(double(taken), 2.0 * 44100, 0.05 * 44100);
}

}  // namespace

}  // namespace Video_Decoder_test
