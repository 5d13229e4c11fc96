// Speed of motion planning and path following: breadth-first searches across a 256 x 256 grid with
// 30% of its cells blocked, and 1,000 instances each taking one step along a smooth closed path per
// frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "BenchGame.h"
#include "Files/Motion/MotionGrid_Class.h"
#include "Files/Motion/MotionGrid_Main.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"

namespace Paths_bench {

namespace {

constexpr int32_t kCells = 256, kCellSize = 8;
constexpr int32_t kFollowers = 1000, kPaths = 16;

// The grid with 30% of its cells blocked (seeded), the corners free.
int32_t Grid() {
    static const int32_t s_grid = [] {
        const int32_t id = MotionGrid_Create(0, 0, kCells, kCells, kCellSize, kCellSize);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> chance(0, 1);
        for (int32_t h = 0; h < kCells; ++h)
            for (int32_t v = 0; v < kCells; ++v)
                if (chance(rng) < 0.3f) MotionGrid_AddCell(id, h, v);
        MotionGrid_ClearCell(id, 0, 0);
        MotionGrid_ClearCell(id, kCells - 1, kCells - 1);
        return id;
    }();
    return s_grid;
}

// Corner to corner: the search reaches most of the open cells.
void BM_GridPathCornerToCorner(benchmark::State& state) {
    const int32_t grid = Grid();
    const int32_t path = Path_Add();
    const int32_t far = kCells * kCellSize - 4;
    int64_t found = 0, points = 0;
    for (auto _ : state) {
        found += MotionGrid_Path(grid, Path_Get(path), 4, 4, far, far, state.range(0) != 0);
        points += Path_Get(path)->GetCount();
    }
    state.counters["searches/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["found"] = double(found) / double(state.iterations());
    state.counters["points"] = double(points) / double(state.iterations());
}
BENCHMARK(BM_GridPathCornerToCorner)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct Followers {
    std::vector<CInstance*> instances;
    std::vector<CScriptObject*> roots;
};

Followers& BuildFollowers() {
    static Followers* s_followers = [] {
        GC_Init();
        GC_SetGlobalObject(CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false));
        kit::Package p(17);
        p.objects = {{.name = "o_follower"}};
        if (!Bench_LoadPackage(p)) abort();
        // Smooth closed paths of 8 points at precision 4: 8 x 15 + 1 curve points each.
        std::vector<int32_t> paths;
        for (int32_t k = 0; k < kPaths; ++k) {
            const int32_t id = Path_Add();
            CPathData* path = Path_Get(id);
            path->SetKind(1);
            for (int32_t i = 0; i < 8; ++i) {
                const float a = float(i) * 0.785398f, r = 100.0f + 20.0f * float((i + k) % 3);
                path->AddPoint(500 + r * std::cos(a), 500 + r * std::sin(a), 60.0f + 10.0f * float(i % 4));
            }
            paths.push_back(id);
        }
        auto* f = new Followers();
        f->roots.resize(kFollowers);
        for (int32_t k = 0; k < kFollowers; ++k) {
            auto* i = new CInstance(100001 + k, 0, true, 0, 0);
            f->roots[size_t(k)] = i;
            GC_AddEngineRoot(&f->roots[size_t(k)]);
            i->StartPath(paths[size_t(k % kPaths)], false, PATH_ACTION_RESTART, 2.0f + float(k % 5), 1.0f, 0.0f);
            f->instances.push_back(i);
        }
        return f;
    }();
    return *s_followers;
}

// One frame of path following: every follower takes its step along its path.
void BM_FollowSmoothPaths(benchmark::State& state) {
    Followers& f = BuildFollowers();
    for (auto _ : state)
        for (CInstance* i : f.instances) benchmark::DoNotOptimize(i->AdvanceOnPath());
    state.counters["followers"] = kFollowers;
    state.counters["curve points"] = Path_Get(0)->GetCurveCount();
}
BENCHMARK(BM_FollowSmoothPaths)->Unit(benchmark::kMicrosecond);

}  // namespace


// Measured on the development machine (Release build, `taskset -c 0-5 build/release/vantle_bench Paths`,
// figures as CPU time): a corner-to-corner search of the 256 x 256 grid with 30% blocked cells runs
// about 440 times a second without diagonals (2.3 ms, a route of 513 points) and 370 with them
// (2.7 ms, 399 points), building the path included; 1,000 followers of smooth closed paths of 121
// curve points cost about 0.2 ms a frame.

}  // namespace Paths_bench
