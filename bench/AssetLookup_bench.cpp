// Asset look-up and tag queries through their built-ins on a loaded package: asset_get_index of
// names among 5,000 object types (the first, the last, and one no asset has, which walks every
// kind's table), and tag_get_asset_ids of a tag carried by 10,000 assets (read from the package's
// TAGS chunk) and of one carried by a tenth of them. Counter: lookups/s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchGame.h"
#include "Files/Code/Code_Function.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Vantle.h"
#include "kit/PackageWriter.h"
#include "kit/TagWriter.h"

namespace AssetLookup_bench {

namespace {

constexpr int32_t kObjects = 5000;
constexpr int32_t kTagged = 10000;

// 5,000 object types obj_0 ... obj_4999 and 5,000 sprites-by-index entries: every object and every
// asset index 0 ... 4999 of kind 1 carries "common"; every tenth also "rare".
bool LoadPackage() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.objects.resize(size_t(kObjects));
    for (int32_t i = 0; i < kObjects; ++i) p.objects[size_t(i)].name = "obj_" + std::to_string(i);
    kit::TagsDef tags{.tags = {"common", "rare"}};
    for (int32_t i = 0; i < kTagged; ++i) {
        kit::TaggedAssetDef a{.kind = i < kObjects ? 0 : 1, .index = i % kObjects, .tags = {"common"}};
        if (i % 10 == 0) a.tags.push_back("rare");
        tags.assets.push_back(a);
    }
    kit::AddTags(p, tags);
    return Bench_LoadPackage(p);
}

void Lookups(benchmark::State& state, const char* builtin, std::vector<RValue> args, int64_t expect) {
    struct Release {
        std::vector<RValue>& values;
        ~Release() {
            for (RValue& v : values) RValue_Free(&v);
        }
    } release{args};
    static const bool loaded = LoadPackage();
    BuiltinRoutine routine = loaded ? Bench_Routine(builtin) : nullptr;
    if (!routine) {
        state.SkipWithError("the package did not load");
        return;
    }
    RValue result = {{0}, 0, KIND_UNDEFINED};
    // The answer is checked once: an index for a look-up, the expected number of ids for a query.
    routine(&result, nullptr, nullptr, int32_t(args.size()), args.data());
    const int64_t got = result.Kind() == KIND_ARRAY ? int64_t(result.pArray->length) : int64_t(result.val);
    RValue_Free(&result);
    if (got != expect) {
        state.SkipWithError(("unexpected answer " + std::to_string(got)).c_str());
        return;
    }
    for (auto _ : state) {
        routine(&result, nullptr, nullptr, int32_t(args.size()), args.data());
        benchmark::DoNotOptimize(result);
        RValue_Free(&result);
    }
    state.counters["lookups/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

RValue Text(const char* text) {
    RValue v = {{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&v, text);
    return v;
}

RValue Real(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

void BM_AssetGetIndexFirstOf5000(benchmark::State& state) { Lookups(state, "asset_get_index", {Text("obj_0")}, 0); }
void BM_AssetGetIndexLastOf5000(benchmark::State& state) { Lookups(state, "asset_get_index", {Text("obj_4999")}, kObjects - 1); }
void BM_AssetGetIndexMissing(benchmark::State& state) { Lookups(state, "asset_get_index", {Text("no_such_asset")}, -1); }
void BM_TagGetAssetIds10000(benchmark::State& state) {
    Lookups(state, "tag_get_asset_ids", {Text("common"), Real(-1)}, kTagged);
}
void BM_TagGetAssetIdsRareOfOneKind(benchmark::State& state) {
    Lookups(state, "tag_get_asset_ids", {Text("rare"), Real(0)}, kObjects / 10);
}
BENCHMARK(BM_AssetGetIndexFirstOf5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetGetIndexLastOf5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetGetIndexMissing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagGetAssetIds10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TagGetAssetIdsRareOfOneKind)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace AssetLookup_bench
