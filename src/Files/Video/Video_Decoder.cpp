// The video decoder's thread: container, codecs, converters, the queue of decoded frames and the
// decoded audio, and the hand-over of both to the game's thread.
#include "Files/Video/Video_Decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Files/Video/Video_Libraries.h"
#include "host/Host_Libraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// The media libraries are opened when the first video is, not at every start: most games never
// play one, and loading them (with the codec libraries they pull in) is a good part of a start.
// Every function the decoder calls, by library, in the order they are opened.
#define VIDEO_AV_FUNCTIONS(X)                         \
    X(kAvUtilLibrary, av_strerror)                    \
    X(kAvUtilLibrary, av_rescale_q)                   \
    X(kAvUtilLibrary, av_rescale)                     \
    X(kAvUtilLibrary, av_channel_layout_uninit)       \
    X(kAvUtilLibrary, av_channel_layout_copy)         \
    X(kAvUtilLibrary, av_channel_layout_check)        \
    X(kAvUtilLibrary, av_channel_layout_default)      \
    X(kAvUtilLibrary, av_channel_layout_compare)      \
    X(kAvUtilLibrary, av_dict_set)                    \
    X(kAvUtilLibrary, av_dict_free)                   \
    X(kAvUtilLibrary, av_frame_alloc)                 \
    X(kAvUtilLibrary, av_frame_free)                  \
    X(kAvUtilLibrary, av_frame_unref)                 \
    X(kAvUtilLibrary, av_malloc)                      \
    X(kAvUtilLibrary, av_free)                        \
    X(kSwResampleLibrary, swr_free)                   \
    X(kSwResampleLibrary, swr_alloc_set_opts2)        \
    X(kSwResampleLibrary, swr_init)                   \
    X(kSwResampleLibrary, swr_get_out_samples)        \
    X(kSwResampleLibrary, swr_convert)                \
    X(kSwScaleLibrary, sws_freeContext)               \
    X(kSwScaleLibrary, sws_getCachedContext)          \
    X(kSwScaleLibrary, sws_scale)                     \
    X(kAvCodecLibrary, av_packet_alloc)               \
    X(kAvCodecLibrary, av_packet_free)                \
    X(kAvCodecLibrary, av_packet_unref)               \
    X(kAvCodecLibrary, avcodec_free_context)          \
    X(kAvCodecLibrary, avcodec_find_decoder)          \
    X(kAvCodecLibrary, avcodec_alloc_context3)        \
    X(kAvCodecLibrary, avcodec_parameters_to_context) \
    X(kAvCodecLibrary, avcodec_open2)                 \
    X(kAvCodecLibrary, avcodec_flush_buffers)         \
    X(kAvCodecLibrary, avcodec_send_packet)           \
    X(kAvCodecLibrary, avcodec_receive_frame)         \
    X(kAvFormatLibrary, avformat_alloc_context)       \
    X(kAvFormatLibrary, avformat_open_input)          \
    X(kAvFormatLibrary, avformat_find_stream_info)    \
    X(kAvFormatLibrary, avformat_close_input)         \
    X(kAvFormatLibrary, av_read_frame)                \
    X(kAvFormatLibrary, av_seek_frame)                \
    X(kAvFormatLibrary, avio_alloc_context)           \
    X(kAvFormatLibrary, avio_context_free)

// The functions, typed from the libraries' own headers.
struct Av {
    VIDEO_AV_FUNCTIONS(HOST_LIBRARY_MEMBER)
};

constexpr HostLibraryEntry<Av> kAvTable[] = {VIDEO_AV_FUNCTIONS(HOST_LIBRARY_ENTRY)};

// Loaded once for the process, by whichever decoder thread comes first; null (with the reason in
// `error`) when a library or a function is missing.
const Av* AvFunctions(std::string* error) { return Host_Libraries_Table<kAvTable>(error); }

// Frames decoded ahead of the clock, and how far the audio runs ahead (in stereo frames per second
// of its rate); the audio may grow past that only up to the hard cap while the video still wants
// packets.
constexpr size_t kFramesAhead = 4;
constexpr size_t kFramesHard = 8;
// All decoded pictures together (the queue and the one being converted) stay within this; large
// frames get a shorter queue, never shorter than the shown frame and the next.
constexpr int64_t kQueueBytes = 256ll * 1024 * 1024;
constexpr int32_t kAudioAheadSeconds = 1, kAudioCapSeconds = 4;
// Packets a decoder may refuse in a row before its stream counts as broken.
constexpr int32_t kMaxBadPackets = 64;

std::string ErrorText(const Av& av, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(code, text, sizeof text);
    return text;
}

// A file's time stamps are untrusted: one beyond about thirty years either way counts as missing,
// so sums and differences of stamps never overflow.
constexpr int64_t kMaxStampMicros = 1000000000000000ll;

int64_t ToMicros(const Av& av, int64_t value, AVRational base) {
    if (value == AV_NOPTS_VALUE || base.num <= 0 || base.den <= 0) return AV_NOPTS_VALUE;
    const int64_t micros = av.av_rescale_q(value, base, AVRational{1, 1000000});
    if (micros < -kMaxStampMicros || micros > kMaxStampMicros) return AV_NOPTS_VALUE;
    return micros;
}

// ---------------------------------------------------------------------------------------------
// The files a container may open. A playlist (or any container that names other files) makes the
// media library open further names, relative to it or absolute, through the format context's
// io_open. Every open, the container's own included, is made here: a local path only, which with
// its links followed lies below one of the decoder's roots, opened read-only by this code. The
// library's own protocols are left no protocol at all, so a nested container that opens names
// without io_open (a concatenation list) opens nothing, and no name reaches the network.

// A protocol name no protocol has: the library's own opener refuses every name.
constexpr char kNoProtocol[] = "none";
constexpr int kSandboxBufferBytes = 32 * 1024;

// The open file behind an AVIOContext made here. The first member stands where the library's own
// contexts keep a class pointer, so an option search that strays into it finds none.
struct SandboxFile {
    const void* noClass = nullptr;
    int fd = -1;
};

// The decoder whose thread this is: its roots and its library functions.
struct SandboxScope {
    const Av* av = nullptr;
    const std::vector<std::string>* roots = nullptr;
};
thread_local SandboxScope t_Sandbox;

int SandboxRead(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<SandboxFile*>(opaque);
    for (;;) {
        const ssize_t n = read(file->fd, buffer, size_t(size > 0 ? size : 0));
        if (n > 0) return int(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t SandboxSeek(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<SandboxFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info;
        return fstat(file->fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(file->fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

bool BelowRoot(const char* resolved, const std::string& root) {
    if (root == "/") return true;
    return strncmp(resolved, root.c_str(), root.size()) == 0 &&
           (resolved[root.size()] == 0 || resolved[root.size()] == '/');
}

// Opens a name for reading when it is a local file (a plain path or a "file:" URL) whose real path
// lies below one of the roots; a negative library error code otherwise.
int SandboxOpenContext(const Av& av, const std::vector<std::string>& roots, const char* url, AVIOContext** pb) {
    *pb = nullptr;
    const char* path = url ? url : "";
    if (strncmp(path, "file:", 5) == 0) path += 5;
    if (path[0] != '/') return AVERROR(EPERM);
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return AVERROR(errno == ENOENT ? ENOENT : EPERM);
    bool inside = false;
    for (const std::string& root : roots) inside = inside || BelowRoot(resolved, root);
    if (!inside) return AVERROR(EPERM);
    const int fd = open(resolved, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return AVERROR(errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return AVERROR(EPERM);
    }
    auto* file = new (std::nothrow) SandboxFile;
    auto* buffer = static_cast<unsigned char*>(av.av_malloc(kSandboxBufferBytes));
    AVIOContext* context = file && buffer ? av.avio_alloc_context(buffer, kSandboxBufferBytes, 0, file, SandboxRead,
                                                                  nullptr, SandboxSeek)
                                          : nullptr;
    if (!context) {
        av.av_free(buffer);
        delete file;
        close(fd);
        return AVERROR(ENOMEM);
    }
    file->fd = fd;
    *pb = context;
    return 0;
}

// Frees a context SandboxOpenContext made (its buffer may have been replaced by the library).
void SandboxCloseContext(const Av& av, AVIOContext** pb) {
    if (!*pb) return;
    auto* file = static_cast<SandboxFile*>((*pb)->opaque);
    if (file) {
        close(file->fd);
        delete file;
    }
    av.av_free((*pb)->buffer);
    av.avio_context_free(pb);
}

int SandboxIoOpen(AVFormatContext*, AVIOContext** pb, const char* url, int flags, AVDictionary**) {
    const SandboxScope& scope = t_Sandbox;
    if (!scope.av || !scope.roots || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
    return SandboxOpenContext(*scope.av, *scope.roots, url, pb);
}

int SandboxIoClose(AVFormatContext*, AVIOContext* pb) {
    // Only contexts of SandboxIoOpen reach here: the format context's opener is that one alone.
    if (pb && pb->read_packet == SandboxRead && t_Sandbox.av) SandboxCloseContext(*t_Sandbox.av, &pb);
    return 0;
}

// The real paths of the roots that exist.
std::vector<std::string> RealRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> real;
    for (const std::string& root : roots) {
        char resolved[PATH_MAX];
        if (!root.empty() && realpath(root.c_str(), resolved)) real.emplace_back(resolved);
    }
    return real;
}

}  // namespace

struct VideoDecoder::Codecs {
    explicit Codecs(const Av& functions) : av(functions) {}
    Codecs(const Codecs&) = delete;
    Codecs& operator=(const Codecs&) = delete;

    const Av& av;
    AVFormatContext* format = nullptr;
    AVIOContext* input = nullptr;  // the container's own file, opened here (not by the library)
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int32_t videoStream = -1, audioStream = -1;
    int64_t frameStep = 100000;  // a frame's length when the stream gives none
    int64_t discardBefore = 0;   // frames ending at or before this are decoded but not kept
    int32_t badVideo = 0;
    bool anyFrame = false;
    std::vector<int16_t> pcm;
    // What the sound converter was made for: a decoder may hand over frames of other channels,
    // sample format or rate at any packet, and the converter reads its input as it was set up.
    AVChannelLayout resamplerLayout = {};
    int32_t resamplerFormat = -1, resamplerRate = 0;

    ~Codecs() {
        av.sws_freeContext(scaler);
        av.swr_free(&resampler);
        av.avcodec_free_context(&video);
        av.avcodec_free_context(&audio);
        av.avformat_close_input(&format);
        SandboxCloseContext(av, &input);
        av.av_packet_free(&packet);
        av.av_frame_free(&frame);
        av.av_channel_layout_uninit(&resamplerLayout);
    }
};

namespace {

// Sound frames outside these are passed over.
constexpr int32_t kMinAudioRate = 8000, kMaxAudioRate = 192000, kMaxAudioChannels = 64;

}  // namespace

bool VideoDecoder::MakeResampler(Codecs& c, const AVChannelLayout& layout, int32_t format, int32_t rate,
                   int32_t channels, int32_t outRate) {
    const Av& av = c.av;
    av.swr_free(&c.resampler);
    av.av_channel_layout_uninit(&c.resamplerLayout);
    c.resamplerFormat = -1;
    c.resamplerRate = 0;
    AVChannelLayout in = {};
    if (layout.nb_channels <= 0 || layout.nb_channels > kMaxAudioChannels || av.av_channel_layout_copy(&in, &layout) < 0 ||
        !av.av_channel_layout_check(&in)) {
        av.av_channel_layout_uninit(&in);
        const int32_t n = layout.nb_channels;
        if (n <= 0 || n > kMaxAudioChannels) return false;
        av.av_channel_layout_default(&in, n);
    }
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    if (channels == 1) out = AV_CHANNEL_LAYOUT_MONO;
    const bool ok = format >= 0 && format < AV_SAMPLE_FMT_NB &&
                    av.swr_alloc_set_opts2(&c.resampler, &out, AV_SAMPLE_FMT_S16, outRate, &in, AVSampleFormat(format),
                                        rate, 0, nullptr) >= 0 &&
                    av.swr_init(c.resampler) >= 0 && av.av_channel_layout_copy(&c.resamplerLayout, &layout) >= 0;
    av.av_channel_layout_uninit(&in);
    if (!ok) {
        av.swr_free(&c.resampler);
        av.av_channel_layout_uninit(&c.resamplerLayout);
        return false;
    }
    c.resamplerFormat = format;
    c.resamplerRate = rate;
    return true;
}

VideoDecoder::VideoDecoder(const std::string& path, bool reachable, const std::vector<std::string>& roots)
    : m_path(path) {
    if (!roots.empty()) {
        m_roots = RealRoots(roots);
    } else {
        const size_t slash = path.rfind('/');
        m_roots = RealRoots({slash == std::string::npos ? std::string(".") : path.substr(0, slash ? slash : 1)});
    }
    if (!reachable) {
        m_phase = Phase::Failed;
        // The libraries' text for the error, without loading them for a file that is not there.
        m_error = std::strerror(ENOENT);
        m_eof = true;
        m_threadDone = true;
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

VideoDecoder::~VideoDecoder() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

VideoDecoder::Phase VideoDecoder::WaitPhase(int64_t waitMicros, std::string* error) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_done.wait_for(hold, std::chrono::microseconds(waitMicros), [this] { return m_phase != Phase::Opening; });
    if (error) *error = m_error;
    return m_phase;
}

void VideoDecoder::Fail(const std::string& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_phase == Phase::Opening || m_phase == Phase::Failed) {
        m_phase = Phase::Failed;
        m_error = text;
    }
    // Decoding that breaks after the start ends the video where it broke.
    m_eof = true;
    m_done.notify_all();
}

void VideoDecoder::Run() {
    std::string error;
    if (const Av* av = AvFunctions(&error)) {
        // Every file this thread's containers open is held to the roots.
        t_Sandbox = SandboxScope{av, &m_roots};
        Codecs c(*av);
        if (Open(c)) Decode(c);
    } else {
        // The game sees what a file that cannot be opened gives: the player's failure, with the
        // missing library named.
        Fail(error);
    }
    // What the thread leaves is the end: waiters stop waiting and a later seek finds the end at once.
    std::lock_guard<std::mutex> hold(m_lock);
    m_threadDone = true;
    m_eof = true;
    m_seekPending = false;
    m_done.notify_all();
    // Joined by the destructor: nothing here outlives the codecs above.
}

bool VideoDecoder::Open(Codecs& c) {
    const Av& av = c.av;
    c.packet = av.av_packet_alloc();
    c.frame = av.av_frame_alloc();
    if (!c.packet || !c.frame) {
        Fail("out of memory");
        return false;
    }
    c.format = av.avformat_alloc_context();
    if (!c.format) {
        Fail("out of memory");
        return false;
    }
    // Closing the video, or the end of the game, ends a read that hangs.
    c.format->interrupt_callback.callback = [](void* self) -> int {
        auto* decoder = static_cast<VideoDecoder*>(self);
        std::lock_guard<std::mutex> hold(decoder->m_lock);
        return decoder->m_stop ? 1 : 0;
    };
    c.format->interrupt_callback.opaque = this;
    // The container's file and every file it names are opened here, within the roots; the library's
    // own opener is left no protocol, so nothing a file names connects out or runs a command.
    c.format->io_open = SandboxIoOpen;
    c.format->io_close2 = SandboxIoClose;
    // The path is a file's even where it looks like a protocol's name ("x:y"); relative names in a
    // playlist are resolved against it.
    const std::string url = "file:" + m_path;
    int code = SandboxOpenContext(av, m_roots, url.c_str(), &c.input);
    if (code < 0) {
        Fail(ErrorText(av, code));
        return false;
    }
    c.format->pb = c.input;
    AVDictionary* options = nullptr;
    av.av_dict_set(&options, "protocol_whitelist", kNoProtocol, 0);
    code = av.avformat_open_input(&c.format, url.c_str(), nullptr, &options);
    av.av_dict_free(&options);
    if (code < 0) {
        Fail(ErrorText(av, code));
        return false;
    }
    code = av.avformat_find_stream_info(c.format, nullptr);
    if (code < 0) {
        Fail(ErrorText(av, code));
        return false;
    }
    for (unsigned i = 0; i < c.format->nb_streams; ++i) {
        const AVMediaType type = c.format->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && c.videoStream < 0) c.videoStream = int32_t(i);
        if (type == AVMEDIA_TYPE_AUDIO && c.audioStream < 0) c.audioStream = int32_t(i);
    }
    if (c.videoStream < 0) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_phase = Phase::NoVideo;
        m_done.notify_all();
        return false;
    }
    AVStream* stream = c.format->streams[c.videoStream];
    const AVCodecParameters* par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0 || par->width > kVideoMaxSide || par->height > kVideoMaxSide ||
        int64_t(par->width) * par->height * 4 > kVideoMaxFrameBytes) {
        Fail("video size out of range");
        return false;
    }
    const AVCodec* codec = av.avcodec_find_decoder(par->codec_id);
    if (!codec) {
        Fail("no decoder for the video stream");
        return false;
    }
    c.video = av.avcodec_alloc_context3(codec);
    if (!c.video || av.avcodec_parameters_to_context(c.video, par) < 0) {
        Fail("video decoder set-up failed");
        return false;
    }
    // One decoding thread per video: the game runs beside it.
    c.video->thread_count = 1;
    code = av.avcodec_open2(c.video, codec, nullptr);
    if (code < 0) {
        Fail(ErrorText(av, code));
        return false;
    }
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) c.frameStep = std::clamp<int64_t>(av.av_rescale(1000000, rate.den, rate.num), 1000, 10000000);

    int64_t duration = 0;
    if (c.format->duration > 0) duration = c.format->duration;
    else if (stream->duration > 0) duration = ToMicros(av, stream->duration, stream->time_base);
    m_duration = duration;

    if (c.audioStream >= 0) {
        const AVCodecParameters* apar = c.format->streams[c.audioStream]->codecpar;
        const AVCodec* acodec = av.avcodec_find_decoder(apar->codec_id);
        bool ok = acodec && apar->sample_rate >= kMinAudioRate && apar->sample_rate <= kMaxAudioRate;
        if (ok) {
            c.audio = av.avcodec_alloc_context3(acodec);
            ok = c.audio && av.avcodec_parameters_to_context(c.audio, apar) >= 0 &&
                 av.avcodec_open2(c.audio, acodec, nullptr) >= 0;
        }
        if (ok) {
            // Mono stays mono (a mix to stereo would lower it by 3 dB); the rest is mixed to stereo.
            // The output keeps the channels and rate of the open whatever later frames bring.
            const int32_t channels = c.audio->ch_layout.nb_channels == 1 ? 1 : 2;
            m_audioChannels = channels;
            AVChannelLayout layout = {};
            av.av_channel_layout_default(&layout, c.audio->ch_layout.nb_channels > 0 ? c.audio->ch_layout.nb_channels : 1);
            const AVChannelLayout& in = c.audio->ch_layout.nb_channels > 0 ? c.audio->ch_layout : layout;
            ok = MakeResampler(c, in, c.audio->sample_fmt, c.audio->sample_rate, channels, c.audio->sample_rate);
            av.av_channel_layout_uninit(&layout);
        }
        if (ok) {
            m_audioRate = c.audio->sample_rate;
        } else {
            av.avcodec_free_context(&c.audio);
            av.swr_free(&c.resampler);
            c.audioStream = -1;
            m_audioFailed = true;
        }
    }
    const int64_t frames = kQueueBytes / (int64_t(par->width) * par->height * 4) - 1;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_framesAhead = size_t(std::clamp<int64_t>(frames, 2, kFramesAhead));
        m_framesHard = size_t(std::clamp<int64_t>(frames, int64_t(m_framesAhead), kFramesHard));
    }
    m_width = par->width;
    m_height = par->height;
    return true;
}

bool VideoDecoder::Wanted() {
    // Under the lock.
    if (m_stop || m_seekPending) return true;
    if (m_eof) return false;
    const size_t audioFrames = m_audio.size() / size_t(m_audioChannels.load());
    const size_t rate = size_t(m_audioRate.load());
    if (m_frames.size() < m_framesAhead) return true;
    return rate > 0 && audioFrames < rate * kAudioAheadSeconds && m_frames.size() < m_framesHard;
}

void VideoDecoder::ApplySeek(Codecs& c, int64_t target) {
    const Av& av = c.av;
    const int64_t ts = av.av_rescale_q(target, AVRational{1, 1000000}, c.format->streams[c.videoStream]->time_base);
    if (av.av_seek_frame(c.format, c.videoStream, ts, AVSEEK_FLAG_BACKWARD) < 0)
        av.av_seek_frame(c.format, -1, target, AVSEEK_FLAG_BACKWARD);
    av.avcodec_flush_buffers(c.video);
    if (c.audio) av.avcodec_flush_buffers(c.audio);
    c.discardBefore = target;
}

void VideoDecoder::Decode(Codecs& c) {
    const Av& av = c.av;
    bool draining = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_wake.wait(hold, [this] { return Wanted(); });
            if (m_stop) return;
            if (m_seekPending) {
                m_seekPending = false;
                const int64_t target = m_seekTarget;
                for (Frame& f : m_frames) m_spare.push_back(std::move(f.rgba));
                m_frames.clear();
                m_audio.clear();
                m_eof = false;
                hold.unlock();
                ApplySeek(c, target);
                draining = false;
                continue;
            }
        }
        if (draining) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_eof = true;
            m_done.notify_all();
            continue;
        }
        const int code = av.av_read_frame(c.format, c.packet);
        if (code < 0) {
            // The end of the file, or a read error: flush what the decoders hold and stop there.
            av.avcodec_send_packet(c.video, nullptr);
            while (ReceiveVideo(c)) {
            }
            if (c.audio) {
                av.avcodec_send_packet(c.audio, nullptr);
                ReceiveAudio(c);
            }
            if (!c.anyFrame) {
                Fail(code == AVERROR_EOF ? std::string("no video frame in the file") : ErrorText(av, code));
                return;
            }
            draining = true;
            continue;
        }
        if (c.packet->stream_index == c.videoStream) {
            const int sent = av.avcodec_send_packet(c.video, c.packet);
            av.av_packet_unref(c.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                // A damaged packet is passed over; a stream that refuses them all is broken.
                if (++c.badVideo > kMaxBadPackets) {
                    if (!c.anyFrame) {
                        Fail(ErrorText(av, sent));
                        return;
                    }
                    // Broken after the start: the video ends where it broke, and the thread stays
                    // to serve a seek (a loop plays the part before the break again).
                    c.badVideo = 0;
                    draining = true;
                }
                continue;
            }
            c.badVideo = 0;
            while (ReceiveVideo(c)) {
            }
        } else if (c.audio && c.packet->stream_index == c.audioStream) {
            const int sent = av.avcodec_send_packet(c.audio, c.packet);
            av.av_packet_unref(c.packet);
            if (sent >= 0) ReceiveAudio(c);
        } else {
            av.av_packet_unref(c.packet);
        }
    }
}

bool VideoDecoder::ReceiveVideo(Codecs& c) {
    const Av& av = c.av;
    const int code = av.avcodec_receive_frame(c.video, c.frame);
    if (code < 0) return false;
    AVFrame* f = c.frame;
    const AVStream* stream = c.format->streams[c.videoStream];
    int64_t start = ToMicros(av, f->best_effort_timestamp, stream->time_base);
    if (start == AV_NOPTS_VALUE) start = std::min(m_lastEnd, kMaxStampMicros);
    int64_t length = f->pkt_duration > 0 ? ToMicros(av, f->pkt_duration, stream->time_base) : c.frameStep;
    if (length <= 0 || length == AV_NOPTS_VALUE) length = c.frameStep;
    const int64_t end = start + length;
    const int32_t width = m_width, height = m_height;
    // A frame of another size than the track's is scaled to it; one the converter cannot take is
    // passed over.
    const bool usable = f->width > 0 && f->height > 0 && f->width <= kVideoMaxSide && f->height <= kVideoMaxSide &&
                        f->format >= 0 && f->format < AV_PIX_FMT_NB;
    if (!usable || end <= c.discardBefore) {
        av.av_frame_unref(f);
        if (usable) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_lastEnd = end;
        }
        return true;
    }
    c.scaler = av.sws_getCachedContext(c.scaler, f->width, f->height, AVPixelFormat(f->format), width, height,
                                    AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<uint8_t> rgba;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_spare.empty()) {
            rgba = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    rgba.resize(size_t(width) * size_t(height) * 4);
    bool converted = false;
    if (c.scaler) {
        uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        converted = av.sws_scale(c.scaler, f->data, f->linesize, 0, f->height, planes, strides) == height;
    }
    av.av_frame_unref(f);
    std::lock_guard<std::mutex> hold(m_lock);
    if (!converted || m_seekPending) {
        m_spare.push_back(std::move(rgba));
        return true;
    }
    c.anyFrame = true;
    m_lastEnd = end;
    m_frames.push_back(Frame{start, end, std::move(rgba)});
    if (m_phase == Phase::Opening) m_phase = Phase::Ready;
    m_done.notify_all();
    return true;
}

void VideoDecoder::ReceiveAudio(Codecs& c) {
    const Av& av = c.av;
    const AVStream* stream = c.format->streams[c.audioStream];
    while (av.avcodec_receive_frame(c.audio, c.frame) >= 0) {
        AVFrame* f = c.frame;
        const int64_t start = ToMicros(av, f->best_effort_timestamp, stream->time_base);
        const int32_t rate = m_audioRate;
        // Samples before the asked time of a seek are dropped.
        int64_t skip = 0;
        if (start != AV_NOPTS_VALUE && start < c.discardBefore)
            skip = av.av_rescale(c.discardBefore - start, rate, 1000000);
        // A frame of other channels, sample format or rate than the converter's gets a converter made
        // for it; one no converter can take is passed over.
        const bool fits = c.resampler && f->format == c.resamplerFormat && f->sample_rate == c.resamplerRate &&
                          av.av_channel_layout_compare(&f->ch_layout, &c.resamplerLayout) == 0;
        if (!fits && (f->sample_rate < kMinAudioRate || f->sample_rate > kMaxAudioRate ||
                      !MakeResampler(c, f->ch_layout, f->format, f->sample_rate, m_audioChannels, rate))) {
            av.av_frame_unref(f);
            continue;
        }
        const int out = av.swr_get_out_samples(c.resampler, f->nb_samples);
        if (f->nb_samples <= 0 || out <= 0 || out > rate * kAudioCapSeconds) {
            av.av_frame_unref(f);
            continue;
        }
        const size_t channels = size_t(m_audioChannels.load());
        c.pcm.resize(size_t(out) * channels);
        uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(c.pcm.data())};
        const int got = av.swr_convert(c.resampler, planes, out, const_cast<const uint8_t**>(f->extended_data),
                                    f->nb_samples);
        av.av_frame_unref(f);
        if (got <= skip) continue;
        std::lock_guard<std::mutex> hold(m_lock);
        const size_t cap = size_t(rate) * kAudioCapSeconds * channels;
        m_audio.insert(m_audio.end(), c.pcm.begin() + skip * int64_t(channels), c.pcm.begin() + size_t(got) * channels);
        while (m_audio.size() > cap) m_audio.pop_front();
    }
}

bool VideoDecoder::CopyFrame(int64_t time, uint8_t* dest, int32_t width, int32_t height, int64_t waitMicros) {
    std::unique_lock<std::mutex> hold(m_lock);
    auto ready = [&] {
        if (m_stop || m_eof || m_phase == Phase::Failed) return true;
        // Decoded up to the time: the next frame starts after it, or the queue is full.
        return !m_frames.empty() && (m_frames.back().start > time || m_frames.size() >= m_framesAhead);
    };
    if (waitMicros > 0) m_done.wait_for(hold, std::chrono::microseconds(waitMicros), ready);
    DropPassed(time);
    if (m_frames.empty() || m_frames.front().start > time || m_seekPending) return false;
    const Frame& frame = m_frames.front();
    const int32_t w = m_width, h = m_height;
    if (width == w && height == h) {
        std::memcpy(dest, frame.rgba.data(), frame.rgba.size());
    } else {
        // Never past the destination's end, nor past the frame's.
        const int32_t rows = std::min(h, height), columns = std::min(w, width);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(dest + size_t(y) * width * 4, frame.rgba.data() + size_t(y) * w * 4, size_t(columns) * 4);
    }
    return h >= 1;
}

void VideoDecoder::DropPassed(int64_t time) {
    bool freed = false;
    while (m_frames.size() >= 2 && m_frames[1].start <= time) {
        m_spare.push_back(std::move(m_frames.front().rgba));
        m_frames.pop_front();
        freed = true;
    }
    if (freed) m_wake.notify_all();
}

void VideoDecoder::Advance(int64_t time) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_seekPending) DropPassed(time);
}

bool VideoDecoder::Finished(int64_t time) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_seekPending || !m_eof) return false;
    if (m_frames.size() > 1) return false;
    return m_frames.empty() || time >= m_frames.front().end;
}

void VideoDecoder::Seek(int64_t time) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // With the thread gone nobody would serve the seek: the video stays at its end.
        m_seekPending = !m_threadDone;
        m_seekTarget = time < 0 ? 0 : time;
        m_eof = m_threadDone;
        m_audio.clear();
        // Frames of the old position are never shown after the seek.
        for (Frame& f : m_frames) m_spare.push_back(std::move(f.rgba));
        m_frames.clear();
        ++m_generation;
    }
    m_wake.notify_all();
}

int32_t VideoDecoder::TakeAudio(int16_t* out, int32_t frames) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_seekPending) return 0;
    const size_t channels = size_t(m_audioChannels.load());
    const int32_t n = std::min<int32_t>(frames, int32_t(m_audio.size() / channels));
    std::copy_n(m_audio.begin(), size_t(n) * channels, out);
    m_audio.erase(m_audio.begin(), m_audio.begin() + size_t(n) * channels);
    if (n > 0) m_wake.notify_all();
    return n;
}

int32_t VideoDecoder::AudioAvailable() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_seekPending ? 0 : int32_t(m_audio.size() / size_t(m_audioChannels.load()));
}

bool VideoDecoder::AudioEnded() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_eof && !m_seekPending && m_audio.empty();
}

uint32_t VideoDecoder::Generation() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_generation;
}

#undef VIDEO_AV_FUNCTIONS
