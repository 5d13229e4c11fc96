// Speed and memory of the load-time bytecode check on large hand-made units: every value pushed
// stays on the stack and every instruction is a branch target, so a check that copies the stack
// at each label or re-adds it at each push grows with the square of the unit.
#include <algorithm>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Verify.h"
#include "Platform/ScriptSemantics.h"
#include "kit/Assembler.h"

namespace Verify_bench {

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

std::string CallOf(const char* name, int argc) {
    if (Function_Find("@@try_hook@@") < 0) JS_RegisterBuiltins();
    return "call.i " + std::to_string(Function_Find(name)) + ", " + std::to_string(argc) + "\n";
}

// 20,000 plain slots, a floor above them (a catch that keeps the try hook's slots joins the path
// without an exception), a loop head there and 'branches' words branching back to it. What the
// check keeps for a unit (the facts the interpreter reads) must cost no more per branch as the
// stack under the floor deepens.
// GCC's bounds analysis of the inlined replace calls below sees a length it cannot bound (each is at
// most the text's own) and warns of an overflow or overlap no input can reach.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
std::vector<uint8_t> FloorUnit(int depth, int branches) {
    std::string source;
    for (int i = 0; i < depth; ++i) source += "pushi.e 1\n";
    std::string body = "push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + CallOf("@@try_hook@@", 2) + "popz.v\n" +
                       "push.d 7\nconv.d.v\n" + CallOf("@@throw@@", 1) + "popz.v\n" + CallOf("@@try_unhook@@", 0) +
                       "popz.v\nb fin\ncatch:\npopz.v\n" + CallOf("@@finish_catch@@", 0) + "popz.v\nfin:\n" +
                       CallOf("@@finish_finally@@", 0) + "popz.v\nloop:\npushi.e 1\nbt loop\nexit.i\nb loop\n";
    // The try hook's offsets are constants of the code: place them once the layout is known.
    std::string zeros = body;
    for (size_t at; (at = zeros.find('@')) != std::string::npos;) zeros.replace(at, std::min(zeros.find('\n', at), zeros.size()) - at, "0");
    kit::Code probe = kit::Assemble(source + zeros);
    auto put = [&](const char* label) {
        const std::string at = std::string("@") + label;
        const size_t where = body.find(at);
        if (where != std::string::npos) body.replace(where, at.size(), std::to_string(probe.Label(label)));
    };
    put("fin");
    put("catch");
    std::vector<uint8_t> words = kit::Assemble(source + body).bytes;
    uint32_t last;
    std::memcpy(&last, words.data() + words.size() - 4, 4);
    const int32_t loopAt = int32_t(words.size()) - 4 + 4 * ((int32_t)(last << 9) >> 9);
    for (int i = 1; i < branches; ++i) {
        const int32_t offset = (loopAt - int32_t(words.size())) / 4;
        const uint32_t word = (last & 0xFF800000u) | (uint32_t(offset) & 0x7FFFFFu);
        words.insert(words.end(), reinterpret_cast<const uint8_t*>(&word), reinterpret_cast<const uint8_t*>(&word) + 4);
    }
    return words;
}
#pragma GCC diagnostic pop

void BM_VerifyFloorBranches(benchmark::State& state) {
    const std::vector<uint8_t> words = FloorUnit(20000, (int)state.range(0));
    const int32_t start = 0;
    char error[512];
    for (auto _ : state) {
        CheckedUnit facts;
        bool ok = Code_VerifyBlock(words.data(), (int32_t)words.size(), &start, 1, VerifyContext{}, error, sizeof error, &facts);
        if (!ok) state.SkipWithError(error);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["bytes"] = (double)words.size();
}
BENCHMARK(BM_VerifyFloorBranches)->Arg(100)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Verify_bench
