// Speed of the containers scripts lean on most, through their built-in entry points: ds_map add and
// find (real and string keys) and ds_list append and read, each beside a std:: baseline doing the same
// work in the same run. Items per second are reported; compare a container with its baseline.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Function/Function_Data_Structures.h"
#include "Platform/RValue.h"

namespace DsContainers_bench {

namespace {

using Routine = void (*)(RValue*, CInstance*, CInstance*, int32_t, RValue*);

// Calls a built-in on prepared arguments; the result's payload is released each time.
inline double Call(Routine routine, RValue* args, int32_t argc) {
    // The result starts as undefined, so a built-in that writes nothing still leaves a value that
    // can be read and freed below.
    RValue result{};
    result.kind = KIND_UNDEFINED;
    routine(&result, nullptr, nullptr, argc, args);
    // The number is read before the free and means something only when the built-in returned a
    // real; callers that add or destroy ignore it.
    double number = result.val;
    RValue_Free(&result);
    return number;
}

// Makes n distinct keys that share a prefix and differ in their digits: i = 2 gives "key_15838".
// The product is an int, so it holds for the 10,000 names used here (at most 79,182,081) but would
// overflow for i above 271,181.
std::vector<std::string> Names(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("key_" + std::to_string(i * 7919));
    return names;
}

// args[0] the container, args[1] a key or position, args[2] a value.
struct Args {
    // Every slot is undefined from construction on, so the destructor can free all three even when
    // a call used fewer.
    RValue a[3]{};
    Args() {
        for (RValue& v : a) v.kind = KIND_UNDEFINED;
    }
    ~Args() {
        for (RValue& v : a) RValue_Free(&v);
    }
};

// Returns the new map's index as a real, the form in which the other ds_map calls take it in
// args[0].
double NewMap() {
    Args none;
    return Call(ds_map_create, none.a, 0);
}
// Freeing an Args releases only the number that names the map, so each NewMap needs a matching
// call of this.
void DestroyMap(double index) {
    Args args;
    RValue_SetReal(&args.a[0], index);
    Call(ds_map_destroy, args.a, 1);
}

// ---- ds_map ----

void BM_DsMap_AddReal(benchmark::State& state) {
    const int n = (int)state.range(0);
    Args args;
    // Creating and destroying the map are timed along with the n adds, so growth from empty is
    // part of the cost per item.
    for (auto _ : state) {
        double map = NewMap();
        // Set once per map, since the inner loop rewrites only slots 1 and 2.
        RValue_SetReal(&args.a[0], map);
        for (int i = 0; i < n; ++i) {
            RValue_SetReal(&args.a[1], i);
            RValue_SetReal(&args.a[2], i);
            Call(ds_map_add, args.a, 3);
        }
        DestroyMap(map);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DsMap_AddReal)->Arg(100)->Arg(10000);

// The map lives inside the timed loop, so its construction, growth and destruction count here as
// they do for ds_map.
void BM_UnorderedMap_AddReal(benchmark::State& state) {
    const int n = (int)state.range(0);
    for (auto _ : state) {
        std::unordered_map<double, double> map;
        for (int i = 0; i < n; ++i) map.emplace((double)i, (double)i);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UnorderedMap_AddReal)->Arg(100)->Arg(10000);

// The map is filled before timing starts and each iteration does a single lookup, so the items
// processed are the iterations, not iterations times n.
void BM_DsMap_FindReal(benchmark::State& state) {
    const int n = (int)state.range(0);
    Args args;
    double map = NewMap();
    RValue_SetReal(&args.a[0], map);
    for (int i = 0; i < n; ++i) {
        RValue_SetReal(&args.a[1], i);
        RValue_SetReal(&args.a[2], i);
        Call(ds_map_add, args.a, 3);
    }
    int i = 0;
    for (auto _ : state) {
        RValue_SetReal(&args.a[1], i);
        benchmark::DoNotOptimize(Call(ds_map_find_value, args.a, 2));
        // Wraps to key 0 after n - 1, so every lookup asks for a key that was added: with n = 100
        // the 101st iteration looks up 0 again.
        if (++i == n) i = 0;
    }
    DestroyMap(map);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DsMap_FindReal)->Arg(100)->Arg(10000);

void BM_UnorderedMap_FindReal(benchmark::State& state) {
    const int n = (int)state.range(0);
    std::unordered_map<double, double> map;
    for (int i = 0; i < n; ++i) map.emplace((double)i, (double)i);
    int i = 0;
    for (auto _ : state) {
        // The iterator is dereferenced without a check against end(), which holds only because i
        // stays within the keys inserted above.
        benchmark::DoNotOptimize(map.find((double)i)->second);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMap_FindReal)->Arg(100)->Arg(10000);

void BM_DsMap_FindString(benchmark::State& state) {
    const int n = (int)state.range(0);
    std::vector<std::string> names = Names(n);
    // The string values are built once, ahead of the timed loop, so making them from C strings is
    // not measured.
    std::vector<RValue> keys(n);
    for (int k = 0; k < n; ++k) {
        keys[k].kind = KIND_UNDEFINED;
        RValue_SetString(&keys[k], names[k].c_str());
    }
    Args args;
    double map = NewMap();
    RValue_SetReal(&args.a[0], map);
    for (int k = 0; k < n; ++k) {
        RValue_Copy(&args.a[1], &keys[k]);
        RValue_SetReal(&args.a[2], k);
        Call(ds_map_add, args.a, 3);
    }
    int i = 0;
    for (auto _ : state) {
        // This copy of the key into the argument slot is timed too, while the std:: baseline
        // passes its string by reference.
        RValue_Copy(&args.a[1], &keys[i]);
        benchmark::DoNotOptimize(Call(ds_map_find_value, args.a, 2));
        if (++i == n) i = 0;
    }
    DestroyMap(map);
    // The keys sit outside Args and need freeing by hand; the last copy, in args.a[1], goes with
    // the Args destructor.
    for (RValue& k : keys) RValue_Free(&k);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DsMap_FindString)->Arg(100)->Arg(10000);

void BM_UnorderedMap_FindString(benchmark::State& state) {
    const int n = (int)state.range(0);
    std::vector<std::string> names = Names(n);
    std::unordered_map<std::string, double> map;
    for (int k = 0; k < n; ++k) map.emplace(names[k], k);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(names[i])->second);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMap_FindString)->Arg(100)->Arg(10000);

// ---- ds_list ----

void BM_DsList_Append(benchmark::State& state) {
    const int n = (int)state.range(0);
    Args args, none;
    for (auto _ : state) {
        double list = Call(ds_list_create, none.a, 0);
        RValue_SetReal(&args.a[0], list);
        for (int i = 0; i < n; ++i) {
            RValue_SetReal(&args.a[1], i);
            Call(ds_list_add, args.a, 2);
        }
        // Slot 0 still holds the list's index here, because the appends write only slot 1.
        Call(ds_list_destroy, args.a, 1);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DsList_Append)->Arg(100)->Arg(10000);

// Nothing is reserved, so the vector's reallocations are part of the measured time.
void BM_Vector_Append(benchmark::State& state) {
    const int n = (int)state.range(0);
    for (auto _ : state) {
        std::vector<double> list;
        for (int i = 0; i < n; ++i) list.push_back(i);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Vector_Append)->Arg(100)->Arg(10000);

// Positions are read in ascending order and wrap at n, so every read is in range; the value at
// position i is i itself.
void BM_DsList_Read(benchmark::State& state) {
    const int n = (int)state.range(0);
    Args args, none;
    double list = Call(ds_list_create, none.a, 0);
    RValue_SetReal(&args.a[0], list);
    for (int i = 0; i < n; ++i) {
        RValue_SetReal(&args.a[1], i);
        Call(ds_list_add, args.a, 2);
    }
    int i = 0;
    for (auto _ : state) {
        RValue_SetReal(&args.a[1], i);
        benchmark::DoNotOptimize(Call(ds_list_find_value, args.a, 2));
        if (++i == n) i = 0;
    }
    Call(ds_list_destroy, args.a, 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DsList_Read)->Arg(100)->Arg(10000);

void BM_Vector_Read(benchmark::State& state) {
    const int n = (int)state.range(0);
    std::vector<double> list;
    for (int i = 0; i < n; ++i) list.push_back(i);
    int i = 0;
    for (auto _ : state) {
        // The index is unchecked, so the wrap below is what keeps it inside the vector.
        benchmark::DoNotOptimize(list[i]);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vector_Read)->Arg(100)->Arg(10000);

}  // namespace

}  // namespace DsContainers_bench
