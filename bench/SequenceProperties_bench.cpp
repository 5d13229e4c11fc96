// The sequence faces the interpreter reads and writes most: a key's "channels" read whole (a fresh
// array sorted by channel, 8 channels) and an evaluation node's "matrix" read whole, and its "posx"
// written (the matrix rebuilt from its components). Counter: calls/s.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Variable.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Properties.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/RValue.h"

namespace SequenceProperties_bench {

namespace {

// Turns the name into an id, trying the built-in variables before the general ones, then searches
// the object and its prototypes in order. The nearest match wins; null means that no object on the
// chain has the member.
RValue* Cell(CScriptObject* object, const char* name) {
    int32_t id = BuiltinVariable_Find(name);
    if (id < 0) id = Variable_GetID(name);
    for (CScriptObject* o = object; o; o = o->prototype)
        if (RValue* cell = o->FindMember(id)) return cell;
    return nullptr;
}

// The cell is looked up once before the loop, so the name search stays out of the timing.
void Read(benchmark::State& state, CScriptObject* object, const char* name) {
    RValue* cell = Cell(object, name);
    if (!cell) {
        state.SkipWithError("no such property");
        return;
    }
    for (auto _ : state) {
        RValue result{};
        // The cell may have been found on a prototype, so the object being read is passed along
        // with it.
        Accessor_GetValue(&result, cell, object, static_cast<int32_t>(PROPERTY_INDEX_WHOLE));
        benchmark::DoNotOptimize(result.pArray);
        // Releases the value of this pass before the next one; its cost is part of the measured
        // call.
        RValue_Free(&result);
    }
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_KeyChannelsRead(benchmark::State& state) {
    GC_Init();
    auto* key = new CSequenceKeyframe(SEQ_TRACK_REAL);
    // Channels 0 to 7, each once and out of order, so insertion order differs from the sorted
    // order of the result.
    for (int32_t c : {7, 3, 5, 1, 6, 0, 4, 2}) {
        auto* d = new CSequenceKeyframeData(SEQ_TRACK_REAL);
        d->channel = c;
        key->channels->Insert(c, d);
    }
    Read(state, key, "channels");
    SequenceObject_Delete(key);
}

void BM_NodeMatrixRead(benchmark::State& state) {
    GC_Init();
    auto* node = new CSequenceEvalNode;
    Read(state, node, "matrix");
    SequenceObject_Delete(node);
}

void BM_NodePositionWrite(benchmark::State& state) {
    GC_Init();
    auto* node = new CSequenceEvalNode;
    // With a nonzero rotation and origin, the node's other components are not all at rest while
    // the position is written.
    node->values.rotation = 30;
    node->values.xorigin = 4;
    RValue* cell = Cell(node, "posx");
    RValue value{};
    double x = 0;
    for (auto _ : state) {
        RValue_SetReal(&value, x);
        Accessor_SetValue(cell, &value, node, static_cast<int32_t>(PROPERTY_INDEX_WHOLE));
        benchmark::DoNotOptimize(node->values.matrix[12]);
        // The value moves on by 0.5 each pass (0, 0.5, 1), so no write repeats the one before it.
        x += 0.5;
    }
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    SequenceObject_Delete(node);
}

// No unit is set here, so the times print in nanoseconds, the library's default.
BENCHMARK(BM_KeyChannelsRead);
BENCHMARK(BM_NodeMatrixRead);
BENCHMARK(BM_NodePositionWrite);

}  // namespace

}  // namespace SequenceProperties_bench
