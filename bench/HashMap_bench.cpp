// Speed of the Robin Hood maps on the paths that matter: member lookups by variable id (hits and
// misses), string-name lookups, and insert/delete churn of pointer sets.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/HashMap.h"

namespace HashMap_bench {

namespace {

// A script object's member map: a handful to a few hundred variable ids from 100,000 up.
void BM_IntHashMap_FindHit(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    IntHashMap<void*> map(8);
    for (int32_t i = 0; i < n; ++i) map.Insert(100000 + i * 3, &map);
    int32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.Find(100000 + i * 3));
        if (++i == n) i = 0;
    }
}
BENCHMARK(BM_IntHashMap_FindHit)->Arg(8)->Arg(64)->Arg(1024);

void BM_IntHashMap_FindMiss(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    IntHashMap<void*> map(8);
    for (int32_t i = 0; i < n; ++i) map.Insert(100000 + i * 3, &map);
    int32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.Find(100001 + i * 3));
        if (++i == n) i = 0;
    }
}
BENCHMARK(BM_IntHashMap_FindMiss)->Arg(8)->Arg(64)->Arg(1024);

void BM_StringHashMap_Find(benchmark::State& state) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("variable_name_" + std::to_string(i));
    StringHashMap<int32_t> map(128);
    for (int i = 0; i < 1000; ++i) map.Insert(names[i].c_str(), i);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.Find(names[i].c_str()));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_StringHashMap_Find);

void BM_PtrHashMap_InsertDeleteChurn(benchmark::State& state) {
    std::vector<char> objects(4096 * 64);
    PtrHashMap<int32_t> map(16);
    size_t i = 0;
    for (auto _ : state) {
        map.Insert(&objects[(i % 4096) * 64], 1);
        if (i >= 512) map.Delete(&objects[((i - 512) % 4096) * 64]);
        ++i;
    }
}
BENCHMARK(BM_PtrHashMap_InsertDeleteChurn);

}  // namespace

}  // namespace HashMap_bench
