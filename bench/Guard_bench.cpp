// Frees made by script that a built-in runs: one million create/destroy pairs (ds_map_create and
// ds_map_destroy, or buffer_create and buffer_delete) run by a step event's own code, inside an
// array_sort comparator, inside a struct's toString under string(), and inside a string_foreach
// callback. None of these built-ins holds a record, so each pair's record is freed at once and the
// memory in use stays flat wherever the loop runs; beside them, 10,000 pairs run by a key's toString
// while json_encode walks (and so holds) its map, whose frees wait. Counters: peak_MB, the most
// memory-manager bytes in use above the loop's start (sampled after every 10,000 pairs), and pairs/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "BenchGame.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "kit/PackageWriter.h"

namespace Guard_bench {

namespace {

constexpr int kOuter = 100;
constexpr int kInner = 10000;  // kOuter * kInner pairs a run

std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string Invoke(const std::string& name, std::initializer_list<std::string> args = {}) {
    std::string source;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) source += *it;
    return source + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Drop(const std::string& value) { return value + "popz.v\n"; }
std::string ScriptIndex(int n) { return "push.i " + std::to_string(100000 + n) + "\nconv.i.v\n"; }
std::string CallScript(int n) { return "call.i " + std::to_string(100000 + n) + ", 0\n"; }
std::string Method(int script) { return Invoke("method", {"push.i -16\nconv.i.v\n", ScriptIndex(script)}); }
std::string MemoryInUse() {
    return Invoke("variable_struct_get", {Invoke("debug_event", {Str("DumpMemory"), Num(1)}), Str("totalUsed")});
}

// Scripts 0 and 1: the pairs of one kind; global.peak ends as the most memory in use above the start
// seen after each 10,000 pairs. Each returns "x" (a toString's text).
std::string Pairs(const std::string& pair) {
    return SetGlobal("base", MemoryInUse()) + SetGlobal("peak", Num(0)) + SetGlobal("o", Num(0)) + "outer:\n" +
           Global("o") + Global("outer") + "cmp.v.v lt\nbf done\n" + SetGlobal("i", Num(0)) + "inner:\n" + Global("i") +
           Num(kInner) + "cmp.v.v lt\nbf sample\n" + pair + SetGlobal("i", Global("i") + Num(1) + "add.v.v\n") +
           "b inner\nsample:\n" +
           SetGlobal("peak", Invoke("max", {Global("peak"), MemoryInUse() + Global("base") + "sub.v.v\n"})) +
           SetGlobal("o", Global("o") + Num(1) + "add.v.v\n") + "b outer\ndone:\n" + Str("x") + "ret.v\n";
}
const std::string kMapPair =
    SetGlobal("h", Invoke("ds_map_create")) + Drop(Invoke("ds_map_destroy", {Global("h")}));
const std::string kBufferPair = SetGlobal("h", Invoke("buffer_create", {Num(64), Num(0), Num(1)})) +
                                Drop(Invoke("buffer_delete", {Global("h")}));
// Scripts 2 and 3: the pairs of kind 0 or 1, answering 0 (a comparator's or a callback's answer).
std::string PairsThenZero(int kind) { return Drop(CallScript(kind)) + Num(0) + "ret.v\n"; }

enum Place { kEvent, kComparator, kToString, kForeach, kHeld };

// The step runs job global.job (place * 2 + kind) once, then clears it.
std::string Step() {
    std::string step;
    for (int place = kEvent; place <= kHeld; ++place) {
        for (int kind = 0; kind < 2; ++kind) {
            const int job = place * 2 + kind;
            const std::string skip = "skip" + std::to_string(job);
            step += Global("job") + Num(job) + "cmp.v.v eq\nbf " + skip + "\n";
            switch (place) {
                case kEvent: step += Drop(CallScript(kind)); break;
                case kComparator:
                    step += Drop(Invoke("array_sort", {Invoke("@@NewVSLArray@@", {Num(2), Num(1)}), ScriptIndex(2 + kind)}));
                    break;
                case kToString:
                    step += Drop(Invoke("string", {Method(kind) + Str("toString") + "call.i @@NewObject@@, 2\n"}));
                    break;
                case kForeach: step += Drop(Invoke("string_foreach", {Str("a"), ScriptIndex(2 + kind)})); break;
                case kHeld:
                    // json_encode holds the map it walks while its key's toString runs the pairs.
                    step += SetGlobal("walked", Invoke("ds_map_create")) +
                            Drop(Invoke("ds_map_add", {Global("walked"),
                                                       Method(kind) + Str("toString") + "call.i @@NewObject@@, 2\n", Num(1)})) +
                            Drop(Invoke("json_encode", {Global("walked")})) + Drop(Invoke("ds_map_destroy", {Global("walked")}));
                    break;
            }
            step += skip + ":\n";
        }
    }
    return step + SetGlobal("job", Num(-1)) + "exit.i";
}

bool Start() {
    kit::Package p = kit::SingleRoomGame(SetGlobal("job", Num(-1)) + "exit.i", Step());
    const std::pair<const char*, std::string> scripts[] = {{"scr_map_pairs", Pairs(kMapPair)},
                                                           {"scr_buffer_pairs", Pairs(kBufferPair)},
                                                           {"scr_map_pairs_zero", PairsThenZero(0)},
                                                           {"scr_buffer_pairs_zero", PairsThenZero(1)}};
    for (const auto& [name, source] : scripts) p.scripts.push_back({name, p.AddCode(name, source, 0, 2)});
    if (!Bench_StartGame(p)) return false;
    // The room starts (its create event clears the job) in the first frames.
    g_FramePacing = 0;
    for (int frame = 0; frame < 3; ++frame) Run_Frame();
    return g_GameRunning;
}

double GlobalNumber(const char* name) {
    RValue value = {{0}, 0, KIND_UNDEFINED};
    const int32_t id = Variable_GetID(name);
    const bool read = id >= 0 && Variable_GlobalRead(id, ARRAY_NO_INDEX, &value, false, false);
    // The memory figures are 64-bit integers; the markers reals.
    const uint32_t kind = value.Kind();
    const bool numeric = kind == KIND_REAL || kind == KIND_INT64 || kind == KIND_INT32;
    const double number = read && numeric ? RValue_ToReal(&value) : -1.0;
    RValue_Free(&value);
    return number;
}

void RunPairs(benchmark::State& state, Place place, int kind, int outer = kOuter) {
    static const bool started = Start();
    if (!started) {
        state.SkipWithError("the benchmark game did not start");
        return;
    }
    g_FramePacing = 0;
    const int32_t job = Variable_GetOrAddID("job");
    double peak = 0;
    for (auto _ : state) {
        RValue value = {{0}, 0, KIND_UNDEFINED};
        RValue_SetReal(&value, double(place * 2 + kind));
        Variable_GlobalWrite(job, ARRAY_NO_INDEX, &value);
        RValue_SetReal(&value, -1.0);
        const int32_t peakId = Variable_GetOrAddID("peak");
        Variable_GlobalWrite(peakId, ARRAY_NO_INDEX, &value);
        RValue_SetReal(&value, double(outer));
        Variable_GlobalWrite(Variable_GetOrAddID("outer"), ARRAY_NO_INDEX, &value);
        // The step takes the job on the first frame that runs a step (the first frames of a game
        // may run none).
        for (int frame = 0; frame < 100 && GlobalNumber("job") != -1.0; ++frame) Run_Frame();
        const double seen = GlobalNumber("peak");
        if (seen < 0) {
            state.SkipWithError("the pairs did not run");
            return;
        }
        peak = std::max(peak, seen);
    }
    state.counters["peak_MB"] = peak / (1024.0 * 1024.0);
    state.counters["pairs/s"] =
        benchmark::Counter(double(state.iterations()) * outer * kInner, benchmark::Counter::kIsRate);
}

void BM_MapPairsInEvent(benchmark::State& state) { RunPairs(state, kEvent, 0); }
void BM_MapPairsInComparator(benchmark::State& state) { RunPairs(state, kComparator, 0); }
void BM_MapPairsInToString(benchmark::State& state) { RunPairs(state, kToString, 0); }
void BM_MapPairsInForeach(benchmark::State& state) { RunPairs(state, kForeach, 0); }
void BM_BufferPairsInEvent(benchmark::State& state) { RunPairs(state, kEvent, 1); }
void BM_BufferPairsInComparator(benchmark::State& state) { RunPairs(state, kComparator, 1); }
void BM_BufferPairsInToString(benchmark::State& state) { RunPairs(state, kToString, 1); }
void BM_BufferPairsInForeach(benchmark::State& state) { RunPairs(state, kForeach, 1); }
// The contrast: 10,000 pairs where the frees must wait (a walk holds its map), so every record made
// stays until the walk ends; peak_MB grows with the pairs.
void BM_MapPairsHeldByAWalk10000(benchmark::State& state) { RunPairs(state, kHeld, 0, 1); }
void BM_BufferPairsHeldByAWalk10000(benchmark::State& state) { RunPairs(state, kHeld, 1, 1); }

BENCHMARK(BM_MapPairsInEvent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MapPairsInComparator)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MapPairsInToString)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MapPairsInForeach)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BufferPairsInEvent)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BufferPairsInComparator)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BufferPairsInToString)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BufferPairsInForeach)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MapPairsHeldByAWalk10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BufferPairsHeldByAWalk10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

}  // namespace Guard_bench
