// Five small VSL programs (assembled with the test kit) timed through the interpreter, for the
// side-by-side comparison in bench/vm/compare. Usage: bench_VM_Programs_bench NAME [N]; prints the
// milliseconds of one run, after checking the program's result (exit 1 when it is wrong).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/GC.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "kit/PackageWriter.h"

namespace {

// ---- the programs, as a compiler would lay them out: locals, typed immediates, script calls ----

// fib(n): recursive, script id 100001 (entry 1).
const char* kFibMain = "pushi {N}\nconv.i.v\ncall.i 100001, 1\nret.v";
const char* kFib =
    "push.v arg.#0\n"
    "pushi 2\n"
    "cmp.i.v lt\n"
    "bf recurse\n"
    "push.v arg.#0\n"
    "ret.v\n"
    "recurse:\n"
    "push.v arg.#0\n"
    "pushi 1\n"
    "sub.i.v\n"
    "call.i 100001, 1\n"
    "push.v arg.#0\n"
    "pushi 2\n"
    "sub.i.v\n"
    "call.i 100001, 1\n"
    "add.v.v\n"
    "ret.v";

// sum of i*i mod 7 for i below 10,000,000.
const char* kLoop =
    "pushi 0\npop.v.i local.sum\n"
    "pushi 0\npop.v.i local.i\n"
    "b test\n"
    "body:\n"
    "pushloc.v local.sum\n"
    "pushloc.v local.i\n"
    "pushloc.v local.i\n"
    "mul.v.v\n"
    "pushi 7\n"
    "mod.i.v\n"
    "add.v.v\n"
    "pop.v.v local.sum\n"
    "pushloc.v local.i\n"
    "pushi 1\n"
    "add.i.v\n"
    "pop.v.v local.i\n"
    "test:\n"
    "pushloc.v local.i\n"
    "push.i {N}\n"
    "cmp.i.v lt\n"
    "bt body\n"
    "pushloc.v local.sum\n"
    "ret.v";

// s += "x" 100,000 times.
const char* kConcat =
    "push.s \"\"\nconv.s.v\npop.v.v local.s\n"
    "pushi 0\npop.v.i local.i\n"
    "b test\n"
    "body:\n"
    "pushloc.v local.s\n"
    "push.s \"x\"\n"
    "add.s.v\n"
    "pop.v.v local.s\n"
    "pushloc.v local.i\n"
    "pushi 1\n"
    "add.i.v\n"
    "pop.v.v local.i\n"
    "test:\n"
    "pushloc.v local.i\n"
    "push.i {N}\n"
    "cmp.i.v lt\n"
    "bt body\n"
    "pushloc.v local.s\n"
    "ret.v";

// a[i] = i for i below 1,000,000 (the array grows an element at a time, as the Lua table does),
// then the sum of the elements.
const char* kArray =
    "pushi 0\npop.v.i local.i\n"
    "b fillTest\n"
    "fill:\n"
    "pushloc.v local.i\n"              // the value
    "pushloc.v local.i\nconv.v.i\n"    // the index
    "pop.v.v local.a[]\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "fillTest:\n"
    "pushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt fill\n"
    "pushi 0\npop.v.i local.sum\n"
    "pushi 0\npop.v.i local.i\n"
    "b sumTest\n"
    "sum:\n"
    "pushloc.v local.sum\n"
    "pushloc.v local.i\nconv.v.i\n"
    "push.v local.a[]\n"
    "add.v.v\n"
    "pop.v.v local.sum\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "sumTest:\n"
    "pushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt sum\n"
    "pushloc.v local.sum\n"
    "ret.v";

// A struct whose member "value" a method adds i to, for i below 1,000,000; the method runs with
// the struct as self through a call by function value (the struct is the self slot). The struct is
// made by a native stand-in (bench_new_counter) until struct construction with new runs on the
// run-time; reads and writes go through self as the method's own code would do them.
const char* kStructMain =
    "call.i bench_new_counter, 0\npop.v.v local.c\n"
    "pushi 0\npop.v.i local.i\n"
    "b test\n"
    "body:\n"
    "pushloc.v local.i\n"              // the argument
    "pushloc.v local.c\n"              // self
    "push.i 100001\nconv.i.v\n"       // the method
    "call.v 1\n"
    "popz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\n"
    "pushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.c\n"
    "push.v stacktop.value\n"
    "ret.v";
const char* kStructBump =
    "push.v self.value\n"
    "push.v arg.#0\n"
    "add.v.v\n"
    "pop.v.v self.value\n"
    "exit.i";

void NewCounter(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    CScriptObject* s = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    s->AddMemberReal("value", 0, 7);
    RValue_SetObject(r, s);
}

// ---- loading and running ----

std::vector<CCode*> s_codes;

CCode* Lookup(int32_t index) {
    return index >= 0 && size_t(index) < s_codes.size() ? s_codes[size_t(index)] : nullptr;
}

struct Entry {
    const char* name;
    const char* source;
    uint16_t args, locals;
    uint16_t flags = 0;  // code flags; a compiler marks code without locals with CODE_FLAG_NO_LOCALS
};

struct Program {
    const char* name;
    int64_t size;  // the N of the program's sources
    std::vector<Entry> entries;
    bool (*check)(const RValue& r, int64_t n, std::string* why);
};

bool RealIs(const RValue& r, double expected, std::string* why) {
    if (r.Kind() == KIND_REAL && r.val == expected) return true;
    const char* t = RValue_GetText(&r);
    *why = "expected " + std::to_string(expected) + ", got kind " + std::to_string(r.Kind()) + " " + (t ? t : "?");
    return false;
}

double Fib(int64_t n) { return n < 2 ? double(n) : Fib(n - 1) + Fib(n - 2); }

double LoopExpected(int64_t n) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += double((i * i) % 7);
    return sum;
}

const Program kPrograms[] = {
    {"fib", 30, {{"main", kFibMain, 0, 0}, {"fib", kFib, 1, 0, CODE_FLAG_NO_LOCALS}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, Fib(n), why); }},
    {"loop", 10000000, {{"main", kLoop, 0, 2}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, LoopExpected(n), why); }},
    {"concat", 100000, {{"main", kConcat, 0, 2}},
     [](const RValue& r, int64_t n, std::string* why) {
         const char* t = r.Kind() == KIND_STRING ? RValue_GetText(&r) : nullptr;
         size_t length = t ? std::strlen(t) : 0;
         if (t && length == size_t(n) && std::strspn(t, "x") == length) return true;
         *why = "expected " + std::to_string(n) + " 'x', got kind " + std::to_string(r.Kind()) + " of length " + std::to_string(length);
         return false;
     }},
    {"array", 1000000, {{"main", kArray, 0, 3}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, double(n) * double(n - 1) / 2, why); }},
    {"struct_method", 1000000, {{"main", kStructMain, 0, 2}, {"bump", kStructBump, 1, 0, CODE_FLAG_NO_LOCALS}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, double(n) * double(n - 1) / 2, why); }},
};

// The source with every {N} replaced by n ({N-1} by n - 1).
std::string WithSize(std::string source, int64_t n) {
    for (size_t at; (at = source.find("{N}")) != std::string::npos;) source.replace(at, 3, std::to_string(n));
    for (size_t at; (at = source.find("{N-1}")) != std::string::npos;) source.replace(at, 5, std::to_string(n - 1));
    return source;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NAME [N] (fib, loop, concat, array, struct_method)\n", argv[0]);
        return 2;
    }
    const Program* program = nullptr;
    for (const Program& p : kPrograms)
        if (std::strcmp(p.name, argv[1]) == 0) program = &p;
    if (!program) {
        std::fprintf(stderr, "unknown program %s\n", argv[1]);
        return 2;
    }
    GC_Init();
    Function_Register("bench_new_counter", NewCounter, 0);
    CScriptObject* globals = CScriptObject::NewPooled(4, KIND_UNSET, OBJECT_KIND_STRUCT, true);
    GC_SetGlobalObject(globals);

    // A second argument gives a smaller size (for profiling runs).
    int64_t n = argc > 2 ? std::atoll(argv[2]) : program->size;
    kit::Package package;
    for (const Entry& e : program->entries) {
        int index = package.AddCode(e.name, WithSize(e.source, n), e.locals, e.args);
        package.code[size_t(index)].flags = e.flags;
    }
    std::vector<uint8_t> image = package.Build();
    if (!Code_LoadPackage(image.data(), uint32_t(image.size()))) {
        std::fprintf(stderr, "%s: package refused: %s\n", program->name, Code_LastLoadError());
        return 1;
    }
    for (size_t i = 0; i < package.code.size(); ++i) s_codes.push_back(CCode_Create(int32_t(i)));
    VM_SetScriptLookup(Lookup);

    RValue result = {{0}, 0, KIND_UNDEFINED};
    auto start = std::chrono::steady_clock::now();
    try {
        VM_Execute(s_codes[0], nullptr, nullptr, &result, nullptr, 0, nullptr);
    } catch (const PZVSLException& e) {
        const char* t = RValue_GetText(&e.value);
        std::fprintf(stderr, "%s: script error: %s\n", program->name, t ? t : "?");
        return 1;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::string why;
    if (!program->check(result, n, &why)) {
        std::fprintf(stderr, "%s: wrong result: %s\n", program->name, why.c_str());
        return 1;
    }
    RValue_Free(&result);
    std::printf("%.3f\n", ms);
    return 0;
}
