// Ogg Vorbis decoding on the integer decoder, as a streaming channel does it: 16 KB reads from an
// in-memory stream until its end. "realtime_per_core" is how many seconds of sound one core decodes
// in one second (the real-time factor): the stream's length × passes ÷ the time taken.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "Files/Sound/Audio_Ogg.h"

namespace Ogg_bench {

namespace {

std::vector<uint8_t> Fixture(const char* name) {
    std::ifstream in(std::string(VANTLE_OGG_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DecodeWhole(benchmark::State& state, const char* name) {
    const std::vector<uint8_t> ogg = Fixture(name);
    std::vector<char> half(kOggHalfBytes);
    double seconds = 0;
    for (auto _ : state) {
        OggMemSource memory{ogg.data(), int64_t(ogg.size()), 0};
        OggVorbis_File vf{};
        if (ov_open_callbacks(&memory, &vf, nullptr, 0, kOggMemCallbacks) < 0) {
            state.SkipWithError("the fixture does not open");
            return;
        }
        const vorbis_info* info = ov_info(&vf, -1);
        int64_t bytes = 0;
        for (;;) {
            int bitstream = 0;
            const long n = ov_read(&vf, half.data(), kOggHalfBytes, &bitstream);
            if (n <= 0) break;
            bytes += n;
        }
        seconds += double(bytes) / (2.0 * info->channels * double(info->rate));
        ov_clear(&vf);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["realtime_per_core"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_OggDecodeStereo44100(benchmark::State& state) { DecodeWhole(state, "stereo44100.ogg"); }
void BM_OggDecodeMono22050(benchmark::State& state) { DecodeWhole(state, "mono22050.ogg"); }
BENCHMARK(BM_OggDecodeStereo44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggDecodeMono22050)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Ogg_bench
