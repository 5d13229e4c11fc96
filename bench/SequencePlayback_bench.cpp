// Sequence playback: 200 sequence elements, each playing a looping sequence of 10 graphic tracks
// with a moving position, stepped (head advance, evaluation walk) and then walked for drawing, per
// game frame. No device is opened and the keys name no sprite, so the drawing walk measures the
// track and node walk and the matrix saves, not the sprites' pixels. The time of one iteration
// (in µs) is one frame's.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchGame.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Views.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "kit/SequenceWriter.h"

namespace {

constexpr int32_t kElements = 200, kTracks = 10;

bool LoadPackage() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    kit::SequenceDef s{.name = "seq_bench", .loopMode = 1, .speed = 1, .speedType = 1, .length = 60};
    for (int32_t t = 0; t < kTracks; ++t) {
        kit::TrackDef graphic{.model = "GraphicTrack", .name = "g" + std::to_string(t)};
        graphic.keys = {kit::KeyDef{.time = 0, .length = 60, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
        kit::TrackDef position{.model = "RealTrack", .name = "position", .subType = SEQ_PARAM_POSITION};
        position.keys = {kit::RealKey(0, 1, 0), kit::RealKey(30, 1, float(10 * t)), kit::RealKey(59, 1, 0)};
        graphic.subTracks = {position};
        s.tracks.push_back(graphic);
    }
    kit::AddSequences(p, {s});
    return Bench_LoadPackage(p);
}

void BM_SequenceElementsSteppedAndDrawn(benchmark::State& state) {
    static const bool loaded = LoadPackage();
    if (!loaded || !g_SequenceManager.GetSequence(0)) {
        state.SkipWithError("the package did not load");
        return;
    }
    std::vector<CSequenceElement> elements(kElements);
    for (int32_t i = 0; i < kElements; ++i) {
        CSequenceInstance* instance = SequenceManager_NewInstance();
        instance->SetSequence(0);
        instance->headPosition = float(i % 60);
        elements[size_t(i)].instanceId = instance->index;
        elements[size_t(i)].x = float(i);
    }
    const RoomViewRect view{};
    for (auto _ : state) {
        for (CSequenceElement& e : elements) SequenceManager_UpdateElement(&e, false);
        for (CSequenceElement& e : elements) SequenceElement_Draw(view, nullptr, &e);
    }
    for (CSequenceElement& e : elements) SequenceManager_DeleteInstance(SequenceManager_GetInstance(e.instanceId));
}
BENCHMARK(BM_SequenceElementsSteppedAndDrawn)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
