// The video decoder on its own thread: the phases a file leads to, the frame for a time, seeks, a
// destination of another size than the track's, and closing while the thread is busy.
#include "Files/Video/Video_Decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "games/VideoFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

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
        if (c.phase == VideoDecoder::Phase::Failed) {
            EXPECT_FALSE(error.empty()) << c.file;
        }
    }
}

// A playlist's entries open only below the decoder's roots (by default the playlist's own folder),
// links followed; a symbolic link beside the playlist that leads out is not followed.
TEST(VideoDecoder, APlaylistOpensOnlyWhatLiesBelowItsRoots) {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / ("vantle_decoder_roots_" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "inner");
    fs::copy_file(videotest::FixturePath("clip.mp4"), base / "inner" / "clip.mp4");
    fs::copy_file(videotest::FixturePath("clip.mp4"), base / "outer.mp4");
    fs::create_symlink(base / "outer.mp4", base / "inner" / "link.mp4");
    const auto list = [&](const std::string& name, const std::string& entry) {
        const fs::path path = base / "inner" / name;
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fprintf(f, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n%s\n#EXT-X-ENDLIST\n", entry.c_str());
        std::fclose(f);
        return path.string();
    };
    const struct {
        std::string path;
        std::vector<std::string> roots;
        VideoDecoder::Phase phase;
    } cases[] = {
        {list("beside.m3u8", "clip.mp4"), {}, VideoDecoder::Phase::Ready},
        {list("up.m3u8", "../outer.mp4"), {}, VideoDecoder::Phase::Failed},
        {list("up.m3u8", "../outer.mp4"), {base.string()}, VideoDecoder::Phase::Ready},
        {list("link.m3u8", "link.mp4"), {}, VideoDecoder::Phase::Failed},
        {list("abs.m3u8", (base / "outer.mp4").string()), {(base / "inner").string()}, VideoDecoder::Phase::Failed},
    };
    for (const auto& c : cases) {
        VideoDecoder d(c.path, true, c.roots);
        EXPECT_EQ(d.WaitPhase(kWait), c.phase) << c.path << " with " << c.roots.size() << " roots";
    }
    fs::remove_all(base);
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

// A sound stream declared stereo whose packets turn mono midway: a frame whose channels, rate or
// sample format differ from the converter's set-up gets a converter made for it; read with the old
// one it would read a second plane the mono frame does not have. The output stays stereo to the end.
TEST(VideoDecoder, ASoundStreamThatChangesItsChannelsMidwayIsSafe) {
    const std::string path = std::filesystem::temp_directory_path().string() + "/video_channels_" +
                             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".mkv";
    ASSERT_TRUE(videotest::WriteChannelChangeClip(path));
    {
        VideoDecoder d(path);
        ASSERT_EQ(d.WaitPhase(kWait), VideoDecoder::Phase::Ready);
        EXPECT_EQ(d.AudioChannels(), 2);
        std::vector<int16_t> pcm(4410 * 2);
        std::vector<uint8_t> rgba(64 * 48 * 4);
        for (int64_t t = 0; t <= 2100000 && !d.AudioEnded(); t += 100000) {
            d.CopyFrame(t, rgba.data(), 64, 48, kWait);
            for (int k = 0; k < 20; ++k) d.TakeAudio(pcm.data(), 4410);
        }
        EXPECT_TRUE(d.AudioEnded());
    }
    std::remove(path.c_str());
}

// Writes `path`: a NUT file of an 8 x 8 RGBA raw picture at 10 frames a second: `good` whole
// frames, then `bad` packets of one byte, which the decoder refuses. False when it cannot be written.
bool WriteBreakingClip(const std::string& path, int good, int bad) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "nut", path.c_str()) < 0) return false;
    bool ok = false;
    AVPacket* packet = av_packet_alloc();
    do {
        AVStream* vs = avformat_new_stream(out, nullptr);
        if (!vs || !packet) break;
        vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        vs->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        vs->codecpar->format = AV_PIX_FMT_RGBA;
        vs->codecpar->width = 8;
        vs->codecpar->height = 8;
        vs->time_base = AVRational{1, 10};
        vs->avg_frame_rate = AVRational{10, 1};
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) break;
        if (avformat_write_header(out, nullptr) < 0) break;
        bool written = true;
        for (int i = 0; i < good + bad && written; ++i) {
            const int size = i < good ? 8 * 8 * 4 : 1;
            if (av_new_packet(packet, size) < 0) break;
            std::memset(packet->data, 40 + i, size_t(size));
            packet->pts = packet->dts = av_rescale_q(i, AVRational{1, 10}, vs->time_base);
            packet->duration = av_rescale_q(1, AVRational{1, 10}, vs->time_base);
            packet->flags |= AV_PKT_FLAG_KEY;
            packet->stream_index = vs->index;
            written = av_write_frame(out, packet) >= 0;
            av_packet_unref(packet);
        }
        if (!written) break;
        ok = av_write_trailer(out) >= 0;
    } while (false);
    if (out && out->pb) avio_closep(&out->pb);
    av_packet_free(&packet);
    avformat_free_context(out);
    return ok;
}

// A stream that breaks after its start (more damaged packets in a row than the decoder passes over)
// ends the video where it broke. A seek afterwards (video_seek_to, or the loop's seek to 0 at the
// end) is still served: a frame comes again or the end does, never a seek pending for ever with
// every frame copy waiting its whole time-out.
TEST(VideoDecoder, ASeekAfterTheStreamBrokeStillEndsOrPlays) {
    const std::string path = std::filesystem::temp_directory_path().string() + "/video_breaks_" +
                             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".nut";
    ASSERT_TRUE(WriteBreakingClip(path, 10, 80));
    {
        VideoDecoder d(path);
        ASSERT_EQ(d.WaitPhase(kWait), VideoDecoder::Phase::Ready);
        std::vector<uint8_t> rgba(8 * 8 * 4);
        // Played through to the break: the end comes.
        int64_t t = 0;
        for (; t <= 3000000 && !d.Finished(t); t += 100000) d.CopyFrame(t, rgba.data(), 8, 8, kWait);
        ASSERT_TRUE(d.Finished(t)) << "the broken stream ends";
        // Looping: back to the start.
        d.Seek(0);
        const bool frame = d.CopyFrame(0, rgba.data(), 8, 8, 1000000);
        const bool ends = d.Finished(3000000);
        EXPECT_TRUE(frame || ends) << "after the seek neither a frame nor the end comes";
    }
    std::remove(path.c_str());
}

}  // namespace

}  // namespace Video_Decoder_test
