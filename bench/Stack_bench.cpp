// The operand stack at its edges: a return that leaves operands behind (from inside a switch, whose
// value is still on the stack) against one that leaves none, in units of growing size, and a runaway
// recursion until the stack overflow stops it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Math.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"
#include "BenchMain.h"
#include "kit/Assembler.h"
#include "kit/PackageWriter.h"

namespace Stack_bench {

namespace {

// One package of scripts at a time (SCPT order = script ids 100000 + n); the image lives while loaded.
class Scripts {
public:
    bool Load(kit::Package& package) {
        Unload();
        static const bool ready = [] {
            GC_Init();
            JS_RegisterBuiltins();
            Function_Math_Init();
            GC_SetGlobalObject(CScriptObject::NewPooled(4, KIND_UNSET, OBJECT_KIND_STRUCT, true));
            return true;
        }();
        (void)ready;
        image_ = package.Build();
        uint8_t* base = image_.data();
        const uint32_t size = uint32_t(image_.size());
        const auto& layout = package.layout;
        Script_Init();
        loaded_ = Code_LoadPackage(base, size) &&
                  Script_Load(base + layout.chunk[kit::Package::kSCPT], layout.chunkSize[kit::Package::kSCPT], base, size) &&
                  Script_Prepare();
        return loaded_;
    }
    // Runs script 0; false when it raised.
    bool Run(std::string* error = nullptr) {
        CScript* s = Script_Get(0);
        RValue result = {{0}, 0, KIND_UNDEFINED};
        try {
            VM_Execute(s->code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        } catch (const PZVSLException& e) {
            if (error) {
                ExceptionFields fields{};
                if (Exception_ReadStruct(&e.value, &fields)) {
                    *error = fields.message ? fields.message : "";
                    MM_Free(fields.stackLines);
                } else {
                    const char* t = RValue_GetText(&e.value);
                    *error = t ? t : "";
                }
            }
            return false;
        }
        RValue_Free(&result);
        return true;
    }
    void Unload() {
        if (!loaded_) return;
        Script_Free();
        Code_UnloadPackage();
        loaded_ = false;
    }

private:
    std::vector<uint8_t> image_;
    bool loaded_ = false;
};

// The package goes before the process's static tables do: vantle_bench unloads it once this file's
// benchmarks have run.
Scripts& Shared() {
    static Scripts scripts;
    static const bool unloads = (Bench_AtEnd([] { scripts.Unload(); }), true);
    (void)unloads;
    return scripts;
}

// pick(x): a switch over `cases` values; each case returns from inside the switch (its value still
// under the result) or, `after`, leaves the switch and returns after it. main calls pick(0) 1000
// times: the first case matches, so only the unit's size differs between sizes.
kit::Package SwitchPackage(int cases, bool after) {
    std::string pick = "push.v arg.#0\n";
    for (int c = 0; c < cases; ++c)
        pick += "dup.v 0\npush.i " + std::to_string(c) + "\nconv.i.v\ncmp.v.v eq\nbt case" + std::to_string(c) + "\n";
    pick += "b end\n";
    for (int c = 0; c < cases; ++c) {
        pick += "case" + std::to_string(c) + ":\npush.i " + std::to_string(c) + "\nconv.i.v\n";
        pick += after ? "pop.v.v local.r\nb end\n" : "ret.v\n";
    }
    pick += "end:\npopz.v\npushloc.v local.r\nret.v\n";
    const std::string main =
        "pushi 0\npop.v.i local.i\nb test\nbody:\n"
        "push.i 0\nconv.i.v\ncall.i 100001, 1\npopz.v\n"
        "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npush.i 1000\ncmp.i.v lt\nbt body\nexit.i";
    kit::Package p;
    p.scripts.push_back({"main", p.AddCode("main", main, 1, 0)});
    p.scripts.push_back({"pick", p.AddCode("pick", pick, 1, 1)});
    return p;
}

// 1000 calls of a script that returns from inside a switch of range(0) cases (range(1): 1) or after
// it (0). A return that leaves the switch value behind releases it by the shape the load-time check
// kept: its cost does not grow with the unit.
void BM_ReturnFromASwitch(benchmark::State& state) {
    kit::Package p = SwitchPackage(int(state.range(0)), state.range(1) == 0);
    if (!Shared().Load(p)) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    for (auto _ : state)
        if (!Shared().Run()) state.SkipWithError("the script raised");
    state.counters["return"] = benchmark::Counter(1000.0 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReturnFromASwitch)
    ->ArgNames({"cases", "inside"})
    ->Args({200, 1})
    ->Args({200, 0})
    ->Args({5000, 1})
    ->Args({5000, 0})
    ->Unit(benchmark::kMillisecond);

// Runs the package's main until the stack overflow stops it, each iteration; a package that does not
// load or a run that ends otherwise skips the benchmark.
void RunUntilStackOverflow(benchmark::State& state, kit::Package& p) {
    if (!Shared().Load(p)) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    for (auto _ : state) {
        std::string error;
        if (Shared().Run(&error) || error.find("VM stack overflow") == std::string::npos) {
            state.SkipWithError(("no stack overflow: " + error).c_str());
            break;
        }
    }
}

// A script that calls itself with a value under the call until the stack overflow stops it, at the
// default stack limit: the time from the first call to the error.
void BM_RunawayRecursion(benchmark::State& state) {
    kit::Package p;
    p.scripts.push_back({"main", p.AddCode("main", "call.i 100001, 0\npopz.v\nexit.i", 0, 0)});
    p.scripts.push_back({"down", p.AddCode("down", "push.s \"under\"\ncall.i 100001, 0\npopz.v\npopz.s\nexit.i", 0, 0)});
    RunUntilStackOverflow(state, p);
}
BENCHMARK(BM_RunawayRecursion)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same through try statements: down() { try { throw 1 } catch (e) { down() } } (range(0) = 0),
// or down() { try { throw 1 } finally { down() } } (1), where every level's finally block holds its
// exception while the next level runs.
void BM_RunawayRecursionThroughHandlers(benchmark::State& state) {
    const bool finallyForm = state.range(0) != 0;
    const std::string thrown = "push.d 1\nconv.d.v\ncall.i @@throw@@, 1\npopz.v\ncall.i @@try_unhook@@, 0\npopz.v\n";
    const std::string down =
        finallyForm ? "push.d @f\nconv.d.v\npush.d -1\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n" + thrown +
                          "b body\nf:\npop.v.v local.f\nbody:\ncall.i 100001, 0\npopz.v\ncall.i @@finish_finally@@, 0\npopz.v\nexit.i"
                    : "push.d -1\nconv.d.v\npush.d @c\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n" + thrown +
                          "exit.i\nc:\npop.v.v local.f\ncall.i 100001, 0\npopz.v\ncall.i @@finish_catch@@, 0\npopz.v\nexit.i";
    kit::Package p;
    p.scripts.push_back({"main", p.AddCode("main", "call.i 100001, 0\npopz.v\nexit.i", 0, 0)});
    p.scripts.push_back({"down", p.AddCode("down", kit::WithOffsets(down), 1, 0)});
    RunUntilStackOverflow(state, p);
}
BENCHMARK(BM_RunawayRecursionThroughHandlers)->ArgNames({"finally"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// down(d) { try { throw d } finally { if (d > 0) down(d - 1) } } from main's try/catch, range(0)
// levels deep (range(1) = 1), against down(d) { try { throw d } catch (e) { if (d > 0) down(d - 1);
// throw e } } (0): the same calls and throws, holding no exception.
void BM_RecursionWithAHandlerAtEveryLevel(benchmark::State& state) {
    const bool finallyForm = state.range(1) != 0;
    const std::string deeper = "push.v arg.#0\npush.d 0\nconv.d.v\ncmp.v.v gt\nbf last\npush.v arg.#0\npush.d 1\nconv.d.v\n"
                               "sub.v.v\ncall.i 100001, 1\npopz.v\nlast:\n";
    const std::string thrown = "push.v arg.#0\ncall.i @@throw@@, 1\npopz.v\ncall.i @@try_unhook@@, 0\npopz.v\n";
    const std::string down =
        finallyForm ? "push.d @f\nconv.d.v\npush.d -1\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n" + thrown +
                          "b body\nf:\npop.v.v local.f\nbody:\n" + deeper + "call.i @@finish_finally@@, 0\npopz.v\nexit.i"
                    : "push.d -1\nconv.d.v\npush.d @c\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n" + thrown +
                          "exit.i\nc:\npop.v.v local.f\n" + deeper + "pushloc.v local.f\ncall.i @@throw@@, 1\npopz.v\nexit.i";
    const std::string main = "push.d -1\nconv.d.v\npush.d @c\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\npush.d " +
                             std::to_string(state.range(0)) +
                             "\nconv.d.v\ncall.i 100001, 1\npopz.v\ncall.i @@try_unhook@@, 0\npopz.v\nexit.i\nc:\npopz.v\nexit.i";
    kit::Package p;
    p.scripts.push_back({"main", p.AddCode("main", kit::WithOffsets(main), 0, 0)});
    p.scripts.push_back({"down", p.AddCode("down", kit::WithOffsets(down), 1, 1)});
    if (!Shared().Load(p)) {
        state.SkipWithError(Code_LastLoadError());
        return;
    }
    for (auto _ : state) {
        std::string error;
        if (!Shared().Run(&error)) {
            state.SkipWithError(("raised: " + error).c_str());
            break;
        }
    }
}
BENCHMARK(BM_RecursionWithAHandlerAtEveryLevel)
    ->ArgNames({"depth", "finally"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace Stack_bench
