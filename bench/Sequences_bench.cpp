// Sequence data: reading a large SEQN chunk (200 sequences of 20 tracks of 200 keys), and
// evaluating the parameters of 10,000 nodes when nothing changed (the rows are cached; each look is
// a stamp comparison and a bisection) and when every track's keys changed before the pass (each
// track resamples once). "MB/s" is chunk bytes read per second; "evaluations" counts nodes
// evaluated per second (the counter prints a "/s" suffix).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "kit/SequenceWriter.h"

namespace Sequences_bench {

namespace {

struct Chunk {
    uint8_t* block = nullptr;
    uint32_t size = 0, at = 0, length = 0;
};

Chunk BuildChunk() {
    kit::Package p(17);
    std::vector<kit::SequenceDef> sequences(200);
    for (kit::SequenceDef& s : sequences) {
        s.length = 1000;
        for (int t = 0; t < 20; ++t) {
            kit::TrackDef track{.model = t % 2 ? "RealTrack" : "GraphicTrack"};
            for (int k = 0; k < 200; ++k)
                track.keys.push_back(t % 2 ? kit::RealKey(float(k) * 5, 2, float(k)) : kit::FrameKey(float(k) * 5, 5, k));
            s.tracks.push_back(track);
        }
    }
    auto chunk = kit::AddSequences(p, sequences);
    const std::vector<uint8_t> bytes = p.Build();
    Chunk c;
    c.block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(c.block, bytes.data(), bytes.size());
    c.size = uint32_t(bytes.size());
    c.at = chunk->chunk;
    c.length = chunk->chunkSize;
    return c;
}

void BM_LoadSequences(benchmark::State& state) {
    GC_Init();
    g_GC.enabled = 0;
    const Chunk c = BuildChunk();
    const PackageSpan span{c.block, c.size};
    for (auto _ : state) {
        if (!Sequence_Load(c.block + c.at, c.length, span)) state.SkipWithError(Code_LastLoadError());
        state.PauseTiming();
        Sequences_FreeAll();
        state.ResumeTiming();
    }
    state.counters["MB"] = benchmark::Counter(double(c.length) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    MM_Free(c.block);
}
BENCHMARK(BM_LoadSequences)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 graphic tracks with position, scale and rotation sub-tracks of 20 keys; 100 nodes each.
void Evaluate(benchmark::State& state, bool changed) {
    GC_Init();
    g_GC.enabled = 0;
    std::vector<CSequenceTrack*> tracks;
    for (int t = 0; t < 100; ++t) {
        CSequenceTrack* g = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
        for (int32_t parameter : {SEQ_PARAM_POSITION, SEQ_PARAM_SCALE, SEQ_PARAM_ROTATION}) {
            auto* sub = static_cast<CSequenceParameterTrack*>(SequenceTrack_New(SEQ_TRACK_REAL));
            sub->subType = parameter;
            sub->interpolation = 1;
            for (int k = 0; k < 20; ++k)
                for (int32_t channel : {0, 1}) {
                    auto* map = new KeyframeChannelMap(1);
                    auto* d = new CSequenceKeyframeData(SEQ_TRACK_REAL);
                    d->channel = channel;
                    d->value = float(k * (channel + 1) + t);
                    map->Insert(channel, d);
                    if (!sub->store->AddKeyframe(false, false, map, float(k * 10 + channel), 0)) KeyframeChannelMap_Release(map);
                }
            g->AppendSubTrack(sub);
        }
        tracks.push_back(g);
    }
    std::vector<SequenceEvalValues> nodes(10000);
    float head = 0;
    for (auto _ : state) {
        if (changed)
            for (CSequenceTrack* g : tracks)
                for (CSequenceTrack* sub = g->firstSub; sub; sub = sub->next) sub->store->keys[0]->MarkChanged();
        head = head > 190 ? 0 : head + 0.5f;
        for (size_t i = 0; i < nodes.size(); ++i) tracks[i % tracks.size()]->EvaluateParameters(&nodes[i], -1, head, 200);
        benchmark::DoNotOptimize(nodes.data());
    }
    state.counters["evaluations"] = benchmark::Counter(double(nodes.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    for (CSequenceTrack* g : tracks) SequenceObject_Delete(g);
}

void BM_EvaluateParametersUnchanged(benchmark::State& state) { Evaluate(state, false); }
void BM_EvaluateParametersChanged(benchmark::State& state) { Evaluate(state, true); }
BENCHMARK(BM_EvaluateParametersUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateParametersChanged)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Sequences_bench
