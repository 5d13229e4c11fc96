// Sequence playback: 200 sequence elements, each playing a looping sequence of 10 graphic tracks
// with a moving position, stepped (head advance, evaluation walk) and then walked for drawing, per
// game frame. No device is opened and the keys name no sprite, so the drawing walk measures the
// track and node walk and the matrix saves, not the sprites' pixels. The time of one iteration
// (in µs) is one frame's.
//
// The second benchmark plays the same in a started game: 200 sequence elements placed on a room's
// layer, each sequence of 10 tracks of which one is an instance track (its key drives one game
// instance per element, made at the first update) and one an audio track (sound is off: its hook
// walks its keys and finds no voice to drive); the rest are graphic tracks with moving positions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchGame.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Views.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Platform/Instance.h"
#include "kit/SequenceWriter.h"

namespace SequencePlayback_bench {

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

kit::Package TracksGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.lastInstanceId = 100000;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    kit::SequenceDef s{.name = "seq_tracks", .loopMode = 1, .speed = 1, .speedType = 1, .length = 60};
    for (int32_t t = 0; t < kTracks; ++t) {
        const char* model = t == 0 ? "InstanceTrack" : t == 1 ? "AudioTrack" : "GraphicTrack";
        kit::TrackDef track{.model = model, .name = "t" + std::to_string(t)};
        track.keys = {kit::KeyDef{.time = 0, .length = 60, .channels = {kit::KeyChannelDef{.channel = 0, .index = 0}}}};
        kit::TrackDef position{.model = "RealTrack", .name = "position", .subType = SEQ_PARAM_POSITION};
        position.keys = {kit::RealKey(0, 1, 0), kit::RealKey(30, 1, float(10 * t)), kit::RealKey(59, 1, 0)};
        track.subTracks = {position};
        s.tracks.push_back(track);
    }
    kit::AddSequences(p, {s});
    p.sounds = {{.name = "snd_bench"}};
    p.audio = {kit::WavFile(1, 16, 48000, kit::Samples16(std::vector<int16_t>(480, 100)))};
    p.objects = {kit::ObjectDef{.name = "o_driven"}};
    kit::RoomDef room{.name = "r_bench", .width = 640, .height = 480, .flags = kit::kRoomLayered};
    kit::RoomLayerDef assets{.name = "Assets", .id = 1, .kind = 3, .depth = 0};
    for (int32_t i = 0; i < kElements; ++i)
        assets.sequences.push_back(kit::LayerSpriteDef{.name = std::string("e").append(std::to_string(i)), .sprite = 0, .x = i % 640,
                                                       .position = float(i % 60)});
    room.layers = {assets};
    p.rooms = {room};
    return p;
}

void BM_SequenceTracksSteppedAndDrawn(benchmark::State& state) {
    static kit::Package game = TracksGame();
    static const bool started = Bench_StartGame(game);
    if (!started || !CurrentRoom || CurrentRoom->sequenceElementCount != kElements) {
        state.SkipWithError("the game did not start");
        return;
    }
    // The package of the benchmark above, read into the same process first, keeps sequence 0.
    const CSequence* played = g_SequenceManager.GetSequence(0);
    if (!played || !played->name || std::string(played->name) != "seq_tracks") {
        state.SkipWithError("run on its own: --benchmark_filter=SequenceTracks");
        return;
    }
    const RoomViewRect view{};
    auto each = [](auto&& f) {
        for (int32_t i = 0; i < CurrentRoom->sequenceElementCount; ++i) {
            CLayer* layer = nullptr;
            CLayerElement* e = Layer_FindElement(CurrentRoom, CurrentRoom->sequenceElements[i], &layer);
            if (e && e->kind == LAYER_ELEMENT_SEQUENCE) f(layer, static_cast<CSequenceElement*>(e));
        }
    };
    // The first update makes the driven instances; it is not what a steady frame costs.
    each([](CLayer*, CSequenceElement* e) { SequenceManager_UpdateElement(e, false); });
    for (auto _ : state) {
        each([](CLayer*, CSequenceElement* e) { SequenceManager_UpdateElement(e, false); });
        each([&](CLayer* layer, CSequenceElement* e) { SequenceElement_Draw(view, layer, e); });
    }
    state.counters["elements"] = double(CurrentRoom->sequenceElementCount);
    state.counters["instances"] = double(Instance_RegisteredCount());
}
BENCHMARK(BM_SequenceTracksSteppedAndDrawn)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace SequencePlayback_bench
