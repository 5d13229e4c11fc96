// Speed of the object model on its hot paths: value copies, struct member reads and writes by id,
// filling an array by index, and a complete collection over 1,000,000 live objects.
#include <benchmark/benchmark.h>

#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

namespace Objects_bench {

namespace {

CScriptObject* Globals() {
    static CScriptObject* s_globals = [] {
        GC_Init();
        CScriptObject* g = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
        GC_SetGlobalObject(g);
        return g;
    }();
    return s_globals;
}

RValue Undefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = KIND_UNDEFINED;
    return v;
}

// Copy of one value into a slot holding another of the same kind (release + counted copy).
void BM_ValueCopy(benchmark::State& state) {
    CScriptObject* globals = Globals();
    RValue source = Undefined();
    switch (state.range(0)) {
        case 0: RValue_SetReal(&source, 1.5); break;
        case 1: RValue_SetString(&source, "a shared text"); break;
        case 2: RValue_SetObject(&source, CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false)); break;
        default: RValue_AssignIndexed(&source, &source, nullptr, 0); break;
    }
    globals->AddMemberValue("benchSource", &source, 7);
    RValue dest = Undefined();
    for (auto _ : state) {
        RValue_Copy(&dest, &source);
        benchmark::DoNotOptimize(dest);
    }
    RValue_Free(&dest);
    RValue_Free(&source);
    static const char* kLabels[] = {"real", "string", "struct", "array"};
    state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_ValueCopy)->DenseRange(0, 3);

CScriptObject* StructWithMembers(int32_t count, int32_t* ids) {
    CScriptObject* s = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    for (int32_t i = 0; i < count; ++i) {
        std::string name = "member_" + std::to_string(i);
        s->AddMemberReal(name.c_str(), i, 7);
        ids[i] = Variable_GetID(name.c_str());
    }
    Globals()->AddMemberObject("benchStruct", s, 7);
    return s;
}

// Member read by variable id as the interpreter does it (own map, then prototypes).
void BM_MemberRead(benchmark::State& state) {
    int32_t ids[16];
    CScriptObject* child = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    CScriptObject* s = StructWithMembers(16, ids);
    child->prototype = s;
    Globals()->AddMemberObject("benchChild", child, 7);
    CScriptObject* target = state.range(0) ? child : s;
    int32_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        sum += target->GetInheritedMember(ids[i])->val;
        i = (i + 1) & 15;
    }
    benchmark::DoNotOptimize(sum);
    state.SetLabel(state.range(0) ? "through prototype" : "own member");
}
BENCHMARK(BM_MemberRead)->Arg(0)->Arg(1);

// Member write: the cell by id, then a real stored into it.
void BM_MemberWrite(benchmark::State& state) {
    int32_t ids[16];
    CScriptObject* s = StructWithMembers(16, ids);
    int32_t i = 0;
    for (auto _ : state) {
        RValue* cell = s->GetOwnMember(ids[i]);
        RValue_SetReal(cell, i);
        i = (i + 1) & 15;
    }
}
BENCHMARK(BM_MemberWrite);

// Filling a fresh array element by element (each write grows the vector to the exact length).
void BM_ArrayFill(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    int32_t made = 0;
    for (auto _ : state) {
        // Dropped arrays are collected now and then, as the frame loop would (counted in the time).
        if ((++made & 255) == 0) GC_Collect(0);
        RValue array = Undefined();
        for (int32_t i = 0; i < n; ++i) {
            RValue v;
            v.val = i;
            v.flags = 0;
            v.kind = KIND_REAL;
            RValue_AssignIndexed(&array, &v, nullptr, i);
        }
        benchmark::DoNotOptimize(array.pArray->elements);
        RValue_Free(&array);
    }
    state.SetItemsProcessed(state.iterations() * n);
    GC_Collect(4);  // the dropped arrays
}
BENCHMARK(BM_ArrayFill)->Arg(16)->Arg(1024);

// A complete collection of every generation with 1,000,000 reachable structs (mark and sweep, nothing
// to free), on the main thread.
void BM_FullCollection(benchmark::State& state) {
    const int32_t n = 1000000;
    CScriptObject* globals = Globals();
    RValue holder = Undefined();
    RValue_AssignIndexed(&holder, &holder, nullptr, n - 1);
    CScriptArray* array = holder.pArray;
    for (int32_t i = 0; i < n; ++i) {
        CScriptObject* s = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
        s->AddMemberReal("value", i, 7);
        array->elements[i].pObj = s;
        array->elements[i].flags = 0;
        array->elements[i].kind = KIND_OBJECT;
        GC_WriteBarrier(array, s);
    }
    globals->AddMemberValue("benchMillion", &holder, 7);
    GC_Collect(4);
    for (auto _ : state) {
        GC_Collect(4);
        benchmark::DoNotOptimize(g_GC.markedCount);
    }
    state.counters["marked"] = g_GC.markedCount;
    state.counters["table"] = g_GCObjectTable.count;
    globals->AddMemberReal("benchMillion", 0, 7);
    RValue_Free(&holder);
    GC_Collect(4);
}
BENCHMARK(BM_FullCollection)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

}  // namespace Objects_bench
