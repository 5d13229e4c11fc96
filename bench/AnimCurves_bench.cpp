// Curve evaluation through its built-in: animcurve_channel_evaluate of a package channel of 2 and
// of 64 points (linear, and smooth with 16 iterations per segment), at positions swept over [0, 1],
// after the first call has built the channel's samples. Counter: calls/s.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchGame.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Platform/RValue.h"
#include "kit/SequenceWriter.h"

namespace AnimCurves_bench {

namespace {

// Builds one curve whose channel order is what the benchmarks below select by number: 0 is two, 1
// is many, 2 is smooth.
bool LoadPackage() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    kit::CurveDef curve{.name = "ac_bench"};
    kit::CurveChannelDef two{.name = "two", .points = {{.x = 0, .y = 0}, {.x = 1, .y = 1}}};
    kit::CurveChannelDef many{.name = "many"}, smooth{.name = "smooth", .type = 1};
    for (int i = 0; i < 64; ++i) {
        // Dividing by 63 rather than 64 puts the last of the 64 points exactly at x = 1.
        const float x = float(i) / 63.0f;
        // Odd points lie on y = x and even ones on y = 1 - x, so neighbours zigzag: point 1 is
        // 1/63, point 2 is 61/63.
        many.points.push_back({.x = x, .y = (i % 2) ? x : 1 - x});
        smooth.points.push_back({.x = x, .y = (i % 3) ? x : 1 - x});
    }
    curve.channels = {two, many, smooth};
    kit::AddCurves(p, {curve});
    return Bench_LoadPackage(p);
}

void Evaluate(benchmark::State& state, int32_t channel) {
    // Loaded once per process and shared by the three benchmarks; a failed load is remembered too,
    // so each of them then skips.
    static const bool loaded = LoadPackage();
    const BuiltinRoutine routine = Bench_Routine("animcurve_channel_evaluate");
    CAnimationCurve* curve = loaded ? CurveList_Get(0) : nullptr;
    if (!routine || !curve || channel >= curve->channelCount) {
        state.SkipWithError("the package did not load");
        return;
    }
    RValue args[2];
    args[0] = RValue{{0}, 0, KIND_UNDEFINED};
    args[0].pObj = curve->channels[channel];
    args[0].kind = KIND_OBJECT;
    RValue_SetReal(&args[1], 0);
    RValue result = {{0}, 0, KIND_UNDEFINED};
    double x = 0;
    for (auto _ : state) {
        // Only the number changes; the kind set by RValue_SetReal above stays valid.
        args[1].val = x;
        routine(&result, nullptr, nullptr, 2, args);
        benchmark::DoNotOptimize(result.val);
        // The 73rd step reaches about 1.0001, after which x restarts at 0, so the same 74
        // positions repeat.
        x = x >= 1 ? 0 : x + 0.0137;
    }
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ChannelEvaluateTwoPoints(benchmark::State& state) { Evaluate(state, 0); }
void BM_ChannelEvaluate64Points(benchmark::State& state) { Evaluate(state, 1); }
void BM_ChannelEvaluate64PointsSmooth(benchmark::State& state) { Evaluate(state, 2); }
BENCHMARK(BM_ChannelEvaluateTwoPoints);
BENCHMARK(BM_ChannelEvaluate64Points);
BENCHMARK(BM_ChannelEvaluate64PointsSmooth);

}  // namespace

}  // namespace AnimCurves_bench
