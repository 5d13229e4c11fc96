// Video: a 1280 x 720 MPEG-4 clip (90 frames at 30 a second) decoded on the player's thread and
// converted to RGBA, every frame taken in turn (frames decoded per second, wall time); and one
// video_draw call of the game's frame on the headless display (llvmpipe): the frame of the time
// copied into the buffer and from it into the surface's texture, with the player's tick.
// Closing note (8-core build machine shared with other builds, release build, cores 0-5): about 108
// frames a second decoded and converted (843 ms for the 90 frames, opening included; the decoder
// runs one thread), and 7.8 ms wall per video_draw call with its tick, of which 1.1 ms is the
// game thread's own time (the copy and the 3.7 MB upload into the surface): at 60 calls a second
// on a 30-frame clip the rest is waiting for the decoder, so the decoder's speed bounds it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "BenchDevice.h"
#include "Files/Function/Function_Video.h"
#include "Files/Video/Video_Decoder.h"
#include "Files/Video/Video_Main.h"
#include "Platform/RValue.h"
#include "host/Host_Display.h"

namespace Video_bench {

namespace {

const char* const kClip = VANTLE_VIDEO_FIXTURES "/hd.mp4";

void BM_VideoDecode720p(benchmark::State& state) {
    std::vector<uint8_t> rgba(1280 * 720 * 4);
    int64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        VideoDecoder d(kClip);
        if (d.WaitPhase(5000000) != VideoDecoder::Phase::Ready) {
            state.SkipWithError("the clip does not open");
            return;
        }
        for (int64_t i = 0; i < 90; ++i)
            if (d.CopyFrame(i * 1000000 / 30 + 1, rgba.data(), 1280, 720, 5000000)) ++frames;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["frames_per_second"] = double(frames) / seconds;
}
BENCHMARK(BM_VideoDecode720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoDrawCall(benchmark::State& state) {
    if (!Bench_OpenDevice(1280, 720)) {
        state.SkipWithError(Host_Display_LastError());
        return;
    }
    Video_SetLoop(1);
    Video_Open(kClip);
    Video_Tick();
    if (Video_GetReadyStatus() != 0) {
        state.SkipWithError("the clip does not start");
        return;
    }
    RValue result{};
    int64_t drawn = 0;
    for (auto _ : state) {
        Video_Tick();
        F_VideoDraw(&result, nullptr, nullptr, 0, nullptr);
        RValue_Free(&result);
        ++drawn;
    }
    Video_Close();
    F_VideoDraw(&result, nullptr, nullptr, 0, nullptr);
    RValue_Free(&result);
    state.counters["calls"] = double(drawn);
}
BENCHMARK(BM_VideoDrawCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

}  // namespace Video_bench
