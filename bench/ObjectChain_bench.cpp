// Loading the object table of a package whose object types form one parent chain (each object the
// parent of the next): linking, event inheritance and collision-event expansion must cost time in
// proportion to the objects, not to the square of the chain's length, and use no recursion as deep
// as the chain. The argument is the chain's length.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchGame.h"
#include "Files/Object/Object_Class.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Vantle.h"
#include "kit/PackageWriter.h"

namespace ObjectChain_bench {

namespace {

// Object i's parent is object i - 1. Every object has its own create event, every tenth a step event
// and the last one a collision event against the middle of the chain (expanded to the objects below
// it); the rest of the events each object inherits.
std::vector<uint8_t> ChainPackage(int32_t length) {
    kit::Package p(17);
    const int create = p.AddCode("vsl_Object_create", "exit");
    p.objects.resize(size_t(length));
    for (int32_t i = 0; i < length; ++i) {
        kit::ObjectDef& o = p.objects[size_t(i)];
        o.name = "chain_" + std::to_string(i);
        o.parent = i - 1;
        o.events.push_back({0, 0, create});
        if (i % 10 == 0) o.events.push_back({3, 0, create});
    }
    p.objects.back().events.push_back({4, length / 2, create});
    return p.Build();
}

void BM_LoadParentChain(benchmark::State& state) {
    const std::vector<uint8_t> bytes = ChainPackage(int32_t(state.range(0)));
    for (auto _ : state) {
        if (!Bench_LoadBytes(bytes)) {
            state.SkipWithError("the package did not load");
            break;
        }
        benchmark::DoNotOptimize(Object_Get(int32_t(state.range(0)) - 1));
        state.PauseTiming();
        Runner_FreeAll();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadParentChain)->RangeMultiplier(4)->Range(1250, 20000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

}  // namespace ObjectChain_bench
