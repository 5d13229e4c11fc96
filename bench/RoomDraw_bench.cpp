// A room drawn by layers, whole frames of it: a 256 x 256 tilemap of 16-pixel tiles (every cell
// set, four image tiles) that scrolls under a 1024 x 768 view (its layer moves 2 pixels left and
// 1.5 up each step), with an instance layer above it holding 5,000 instances of a 32 x 32 sprite
// spread over the view. Reports frames per second and the vertices handed to GL per frame. Wall
// time: the GL driver renders on threads of its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "BenchDevice.h"
#include "BenchGame.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "kit/BackgroundWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"

namespace RoomDraw_bench {

namespace {

constexpr int32_t kCells = 256, kTile = 16, kSprites = 5000;
constexpr int32_t kViewWidth = 1024, kViewHeight = 768;
// Iterations x frames keeps the scrolled view inside the tilemap: 1,200 steps move it 2,400 by
// 1,800 pixels across the 4,096-pixel map.
constexpr int kFrames = 400, kIterations = 3;

bool StartGame() {
    if (!Bench_OpenDevice(kViewWidth, kViewHeight)) return false;
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100000 + kSprites + 1;
    p.options = kit::OptionsDef{};

    const auto frames = kit::AddSpriteFrames(p, 32, 32, 1, {0xFF00E0FFu});
    kit::AddSprites(p, {{.name = "spr_bench", .xOrigin = 16, .yOrigin = 16, .frames = frames}});
    // The tile set: one image of the empty tile 0 and image tiles 1..4 side by side.
    const auto tiles = kit::AddSpriteFrames(p, 5 * kTile, kTile, 1, {0xFF30B040u});
    kit::AddBackgrounds(p, {{.name = "ts_bench", .entry = tiles[0], .tileWidth = kTile, .tileHeight = kTile,
                             .tileColumns = 5, .framesPerTile = 1, .tileCount = 5, .frames = {0, 1, 2, 3, 4}}});
    p.objects = {{.name = "o_sprite", .sprite = 0}};

    kit::RoomDef room{.name = "rm_bench", .width = kCells * kTile, .height = kCells * kTile, .speed = 60,
                      .flags = kit::kRoomLayered | 1};
    room.views = {{.visible = true, .wview = kViewWidth, .hview = kViewHeight, .wport = kViewWidth,
                   .hport = kViewHeight}};
    std::mt19937 rng(35);
    std::uniform_int_distribution<int32_t> inX(0, kViewWidth - 1), inY(0, kViewHeight - 1);
    kit::RoomLayerDef sprites{.name = "Instances", .id = 1, .kind = 2, .depth = 0};
    for (int32_t i = 0; i < kSprites; ++i) {
        room.instances.push_back({.x = inX(rng), .y = inY(rng), .object = 0, .id = 100001 + i});
        sprites.instances.push_back(100001 + i);
    }
    kit::RoomLayerDef map{.name = "Tiles", .id = 2, .kind = 4, .depth = 100, .hSpeed = -2, .vSpeed = -1.5f,
                          .tileset = 0, .width = kCells, .height = kCells};
    for (int32_t c = 0; c < kCells * kCells; ++c) map.cells.push_back(uint32_t(1 + c % 4));
    room.layers = {sprites, map};
    p.rooms = {room};
    return Bench_StartGame(p);
}

void BM_RoomDrawScrollingTilemapAnd5000Sprites(benchmark::State& state) {
    static const bool started = StartGame();
    const int64_t before = GR_Batch_VerticesDrawn;
    const double frames = Bench_RunFrames(state, started, kFrames);
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    if (frames > 0) state.counters["vertices/frame"] = double(GR_Batch_VerticesDrawn - before) / frames;
}
BENCHMARK(BM_RoomDrawScrollingTilemapAnd5000Sprites)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations);

}  // namespace

}  // namespace RoomDraw_bench
