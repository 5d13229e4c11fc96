// Speed and memory of the load-time bytecode check on large hand-made units: every value pushed
// stays on the stack and every instruction is a branch target, so a check that copies the stack
// at each label or re-adds it at each push grows with the square of the unit.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Verify.h"
#include "kit/Assembler.h"

namespace {

// 'pushes' values pushed one by one, each behind a label that a branch names, then all dropped.
std::vector<uint8_t> DeepUnit(int pushes) {
    std::string source;
    for (int i = 0; i < pushes; ++i) source += "b l" + std::to_string(i) + "\nl" + std::to_string(i) + ":\npushi.e 1\n";
    for (int i = 0; i < pushes; ++i) source += "popz.i\n";
    source += "exit.i\n";
    return kit::Assemble(source).bytes;
}

void Check(benchmark::State& state, const std::vector<uint8_t>& words) {
    const int32_t start = 0;
    char error[512];
    for (auto _ : state) {
        bool ok = Code_VerifyBlock(words.data(), (int32_t)words.size(), &start, 1, VerifyContext{}, error, sizeof error);
        if (!ok) state.SkipWithError(error);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["bytes"] = (double)words.size();
}

// 8,000 pushes behind 8,000 labels: a 64 KB unit.
void BM_VerifyDeepUnit(benchmark::State& state) { Check(state, DeepUnit((int)state.range(0))); }
BENCHMARK(BM_VerifyDeepUnit)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
