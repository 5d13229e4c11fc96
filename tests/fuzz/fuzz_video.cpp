// A video file as a game's bundle or save area hands it over: opened and decoded on the decoder's
// thread, frames copied for a few times (into the track's size and into another), a seek, the sound
// taken, and the decoder closed while its thread may still be working.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Video/Video_Decoder.h"
#include "Files/Video/Video_Libraries.h"
#include "fuzz/FuzzHost.h"
#include "host/Host_Libraries.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::string s_Path;

struct Quiet {
    HOST_LIBRARY_MEMBER(kAvUtilLibrary, av_log_set_level)
};

constexpr HostLibraryEntry<Quiet> kQuietTable[] = {HOST_LIBRARY_ENTRY(kAvUtilLibrary, av_log_set_level)};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    // The run-time opens the media libraries itself when the first video is; the harness only
    // silences their log, through the same loader.
    if (const Quiet* quiet = Host_Libraries_Table<kQuietTable>(nullptr)) quiet->av_log_set_level(AV_LOG_QUIET);
    s_Path = "/tmp/fuzz_video_" + std::to_string(getpid()) + ".bin";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    FILE* out = std::fopen(s_Path.c_str(), "wb");
    if (!out) return 0;
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    {
        VideoDecoder d(s_Path);
        if (d.WaitPhase(2000000) == VideoDecoder::Phase::Ready) {
            const int32_t w = d.Width(), h = d.Height();
            // A frame of the track's size is at most the decoder's own limit; keep the fuzzer's memory.
            if (int64_t(w) * h <= 2048 * 2048) {
                std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
                std::vector<uint8_t> small(8 * 8 * 4);
                std::vector<int16_t> pcm(4096);
                for (int64_t t : {0, 100000, 700000}) {
                    d.CopyFrame(t, rgba.data(), w, h, 200000);
                    d.CopyFrame(t, small.data(), 8, 8, 0);
                    d.TakeAudio(pcm.data(), 1024);
                }
                d.Seek(size & 1 ? 0 : 500000);
                d.CopyFrame(500000, rgba.data(), w, h, 200000);
                d.Finished(500000);
            }
        }
    }
    std::remove(s_Path.c_str());
    return 0;
}
