// The video decoder behind the player: opens a container with the system's media libraries, decodes
// its first video stream (converted to RGBA of the track's natural size) and its first audio stream
// (to interleaved 16-bit stereo) on a thread of its own, a few frames ahead of the game's clock.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A container is untrusted: a side above this, or a frame above kVideoMaxFrameBytes, is refused.
constexpr int32_t kVideoMaxSide = 16384;
constexpr int64_t kVideoMaxFrameBytes = 256ll * 1024 * 1024;

class VideoDecoder {
public:
    enum class Phase { Opening, Ready, NoVideo, Failed };

    // Starts the thread that opens the path. `reachable` false: the name reached no file the game may
    // read; the decoder is failed from the start and opens nothing. The file, and every file it names
    // (a playlist's entries), must be local and lie, links followed, below one of `roots` (none
    // given: the path's own folder); anything else fails as a file that cannot be opened.
    explicit VideoDecoder(const std::string& path, bool reachable = true, const std::vector<std::string>& roots = {});
    // Stops the thread and joins it before anything it uses is freed.
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // The phase; waits at most `waitMicros` while the container is still being opened (so a run on
    // the game's clock sees the same frame every time). The failure's text when failed.
    Phase WaitPhase(int64_t waitMicros, std::string* error = nullptr);
    // Natural size of the video track (0 until ready), the duration in microseconds (0 unknown).
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int64_t DurationMicros() const { return m_duration; }

    // Copies the frame shown at `time` (the newest whose start is not after it) into `dest`, rows of
    // width × 4 bytes. A frame of the natural size is copied whole; for any other destination size
    // only the rows and columns both hold. Waits at most `waitMicros` for the frame when the thread
    // has not decoded it yet. False when no frame is there for the time.
    bool CopyFrame(int64_t time, uint8_t* dest, int32_t width, int32_t height, int64_t waitMicros);
    // Drops the frames the clock has passed (a newer one starts at or before `time`), so decoding
    // goes on and the end comes whether or not a frame is ever copied.
    void Advance(int64_t time);
    // True once the last frame has been decoded and `time` is past its end (or decoding stopped).
    bool Finished(int64_t time);
    // Seeks to the nearest earlier key frame and decodes forward to `time`; the audio restarts there.
    void Seek(int64_t time);

    // Audio: whether the file has a decodable audio stream, its rate and channels (mono stays mono,
    // anything else becomes stereo), and up to `frames` frames taken from what is decoded (the count
    // taken). AudioEnded: nothing more will come.
    bool HasAudio() const { return m_audioRate > 0; }
    bool AudioFailed() const { return m_audioFailed; }
    int32_t AudioRate() const { return m_audioRate; }
    int32_t AudioChannels() const { return m_audioChannels; }
    int32_t TakeAudio(int16_t* out, int32_t frames);
    int32_t AudioAvailable();
    bool AudioEnded();
    // Bumped at every seek: audio taken under an older generation is stale.
    uint32_t Generation();

private:
    struct Frame {
        int64_t start = 0, end = 0;
        std::vector<uint8_t> rgba;
    };
    struct Codecs;

    void Run();
    bool Open(Codecs& c);
    void Decode(Codecs& c);
    bool Wanted();
    void ApplySeek(Codecs& c, int64_t target);
    bool ReceiveVideo(Codecs& c);
    void ReceiveAudio(Codecs& c);
    void Fail(const std::string& text);
    void DropPassed(int64_t time);  // under the lock
    // (Re)makes the sound converter for input of `layout`, `format` and `rate`, converted to 16-bit
    // samples of `channels` (1 or 2) at `outRate`. False when it cannot be made; none is kept then.
    static bool MakeResampler(Codecs& c, const struct AVChannelLayout& layout, int32_t format, int32_t rate,
                              int32_t channels, int32_t outRate);

    std::string m_path;
    std::vector<std::string> m_roots;  // real paths
    std::mutex m_lock;
    std::condition_variable m_wake;  // the thread: room for frames, a seek, the stop
    std::condition_variable m_done;  // the game: a phase change or a new frame
    std::thread m_thread;
    bool m_stop = false;
    Phase m_phase = Phase::Opening;
    std::string m_error;
    std::atomic<int32_t> m_width{0}, m_height{0};
    std::atomic<int64_t> m_duration{0};
    std::deque<Frame> m_frames;
    size_t m_framesAhead = 2, m_framesHard = 2;  // the queue's lengths for the track's frame size
    std::vector<std::vector<uint8_t>> m_spare;
    bool m_eof = false;
    bool m_threadDone = false;  // the thread has ended: no seek will ever be served
    int64_t m_lastEnd = 0;
    bool m_seekPending = false;
    int64_t m_seekTarget = 0;
    uint32_t m_generation = 0;
    std::atomic<int32_t> m_audioRate{0};
    std::atomic<int32_t> m_audioChannels{2};
    std::atomic<bool> m_audioFailed{false};
    std::deque<int16_t> m_audio;  // interleaved
};
