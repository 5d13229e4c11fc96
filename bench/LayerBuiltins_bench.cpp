// The layer built-ins on a started game: tilemap_set and tilemap_get on a 256 x 256 tilemap,
// 100,000 calls per iteration over cells spread across the map, and layer_get_id by name among
// 100 layers (the last of the list, so every name is compared). Counter: ns per call.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room_Class.h"
#include "Platform/RValue.h"

namespace LayerBuiltins_bench {

namespace {

constexpr int kSide = 256;
constexpr int kCalls = 100000;
constexpr int kLayers = 100;

bool StartOnce() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.options = kit::OptionsDef{};
    kit::RoomDef room{.name = "rm_bench", .width = 4096, .height = 4096, .speed = 60, .flags = kit::kRoomLayered};
    for (int i = 0; i < kLayers; ++i)
        room.layers.push_back({.name = "layer_" + std::to_string(i), .id = i + 1, .kind = 0, .depth = i});
    room.layers.push_back({.name = "ground", .id = kLayers + 1, .kind = 4, .depth = 1000, .tileset = 0,
                           .width = kSide, .height = kSide,
                           .cells = std::vector<uint32_t>(size_t(kSide) * kSide, 0)});
    p.rooms = {room};
    return Bench_StartGame(p);
}

// Both benchmarks share the one game.
bool StartGame() {
    static const bool started = StartOnce();
    return started;
}

RValue Real(double d) {
    RValue v = {{0}, 0, KIND_UNDEFINED};
    RValue_SetReal(&v, d);
    return v;
}

// The tilemap's element id, found the way a script finds it.
double GroundTilemap() {
    RValue name = {{0}, 0, KIND_UNDEFINED}, result = {{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&name, "ground");
    Bench_Routine("layer_tilemap_get_id")(&result, nullptr, nullptr, 1, &name);
    RValue_Free(&name);
    return result.val;
}

void PerCall(benchmark::State& state, int64_t perIteration) {
    state.counters["ns/call"] = benchmark::Counter(double(state.iterations()) * double(perIteration),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TilemapSetGet256(benchmark::State& state) {
    static const bool started = StartGame();
    const BuiltinRoutine set = Bench_Routine("tilemap_set"), get = Bench_Routine("tilemap_get");
    const double tilemap = started ? GroundTilemap() : -1;
    if (!started || !set || !get || tilemap < 0) {
        state.SkipWithError(started ? "the room has no tilemap named ground" : "the benchmark game did not start");
        return;
    }
    const bool getting = state.range(0) != 0;
    // tilemap_set(id, word, x, y) and tilemap_get(id, x, y); tile set 0 does not exist, so any word
    // is stored.
    RValue setArgs[4] = {Real(tilemap), Real(1), Real(0), Real(0)};
    RValue getArgs[3] = {Real(tilemap), Real(0), Real(0)};
    RValue result = {{0}, 0, KIND_UNDEFINED};
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            // A stride through the map, so consecutive calls touch different rows.
            const int cell = int((int64_t(i) * 40503) % (kSide * kSide));
            if (getting) {
                getArgs[1].val = cell % kSide;
                getArgs[2].val = cell / kSide;
                get(&result, nullptr, nullptr, 3, getArgs);
            } else {
                setArgs[1].val = double(i & 0xFFFF);
                setArgs[2].val = cell % kSide;
                setArgs[3].val = cell / kSide;
                set(&result, nullptr, nullptr, 4, setArgs);
            }
            benchmark::DoNotOptimize(result);
        }
    }
    PerCall(state, kCalls);
}

void BM_LayerGetIdAmong100(benchmark::State& state) {
    static const bool started = StartGame();
    const BuiltinRoutine routine = Bench_Routine("layer_get_id");
    if (!started || !routine) {
        state.SkipWithError("the benchmark game did not start");
        return;
    }
    RValue name = {{0}, 0, KIND_UNDEFINED}, result = {{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&name, ("LAYER_" + std::to_string(kLayers - 1)).c_str());
    routine(&result, nullptr, nullptr, 1, &name);
    if (result.val != kLayers) {
        RValue_Free(&name);
        state.SkipWithError("layer_get_id found the wrong layer");
        return;
    }
    for (auto _ : state) {
        routine(&result, nullptr, nullptr, 1, &name);
        benchmark::DoNotOptimize(result);
    }
    RValue_Free(&name);
    PerCall(state, 1);
}

}  // namespace

BENCHMARK(BM_TilemapSetGet256)->Arg(0)->Arg(1)->ArgName("get");
BENCHMARK(BM_LayerGetIdAmong100);

}  // namespace LayerBuiltins_bench
