// A sync group of eight streamed members, as its thread runs it: each pass the device plays one of
// the group's 16 KB blocks, and the pass decodes the next block of all eight members and sums them.
// "realtime_per_core" is how many seconds of the group's sound one core keeps up with in one second
// (the real-time factor): the block's length × passes ÷ the time taken.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "BenchMixer.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_SyncGroup.h"

namespace SyncGroup_bench {

namespace {

std::vector<uint8_t> Fixture(const char* name) {
    std::ifstream in(std::string(VANTLE_OGG_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_SyncGroupEightMembers(benchmark::State& state) {
    BenchMixer mixer(44100);
    ALCdevice_memory* device = mixer.device;

    const std::vector<uint8_t> ogg = Fixture("stereo44100.ogg");
    std::vector<CSoundAsset*> sounds;
    for (int i = 0; i < 8; ++i) sounds.push_back(new CSoundAsset);
    {
        auto* group = new COggSyncThread(true);
        group->Start(0, true);
        for (CSoundAsset* s : sounds) {
            s->compressed = 1;
            s->compressedData = ogg.data();
            s->compressedSize = int32_t(ogg.size());
            s->gain.value = 0.125f;
            group->AddSound(s);
        }
        group->Request(SYNC_PLAY);
        group->Pass();
        // One block of 16-bit stereo: 4096 frames.
        constexpr int32_t kFrames = kSyncBlockBytes / 4;
        std::vector<float> block(size_t(kFrames) * 2);
        for (auto _ : state) {
            Mixer_MixBlock(device, block.data(), kFrames, 1);
            Mixer_AdvanceSources(device, kFrames);
            group->Pass();
            benchmark::DoNotOptimize(block.data());
        }
        state.counters["realtime_per_core"] = benchmark::Counter(
            double(kFrames) / 44100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
        Guard_Destroy(group);
    }
    for (CSoundAsset* s : sounds) Guard_Destroy(s);
}
BENCHMARK(BM_SyncGroupEightMembers)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace SyncGroup_bench
