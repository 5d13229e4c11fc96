// Built-in calls in the threaded loop (its call record, which runs a built-in's entry without the
// handler's look-ups) against the plain loop and the debugger-aware loop: the same values, output and
// error texts. The rows put in every call the record hands to the handler: fewer arguments than the
// entry is registered for (padded with undefined), an index past the table, a call made while the
// profiler or the step budget watches calls, a call from a frame whose locals are still to make;
// and calls the record takes whose built-in raises, runs script or leaves counted values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Profiler.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_BuiltinCalls_test {

namespace {

std::string s_printed;

void Print(const RValue& v) {
    if (v.Kind() == KIND_UNDEFINED) s_printed += "undefined";
    else if (v.Kind() == KIND_STRING) s_printed += std::string("\"") + vmtest::Text(v) + "\"";
    else s_printed += vmtest::Describe(v);
}

// vm_bi_two(a, b), registered for 2: prints the count and the arguments it was given; its result is
// a new string (a counted value written over the arguments' slots).
void Two(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_printed += std::to_string(argc) + ":";
    for (int32_t i = 0; i < argc; ++i) {
        s_printed += i ? "," : "";
        Print(args[i]);
    }
    s_printed += "\n";
    RValue_SetString(result, ("r" + std::to_string(argc)).c_str());
}

// vm_bi_any(...), registered for any number: prints the count it was given.
void Any(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {
    s_printed += "any " + std::to_string(argc) + "\n";
    RValue_SetReal(result, argc);
}

// vm_bi_raise(text): raises text as a run-time error.
void Raise(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { Error_Report("%s", vmtest::Text(args[0]).c_str()); }

// Leaves a large run of the native stack filled with a pattern no pointer has: a context made
// below it afterwards finds it in whatever it does not set, and a frame cell read before the loop
// cleared it would be followed to that address.
__attribute__((noinline)) void Scribble() {
    volatile unsigned char block[24576];
    for (unsigned char& b : const_cast<unsigned char(&)[24576]>(block)) b = 0xA5;
}

// vm_bi_run(script, n, text): runs the script with n as its argument and gives its value (a callback
// into script while the call's arguments, a counted one among them, are on the stack).
void RunScript(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
    CCode* code = VM_ScriptCode(RValue_ToInt32(&args[0]) - 100000);
    if (!code) return;
    RValue argument = args[1];
    Scribble();
    VM_Execute(code, self, other, result, nullptr, 1, &argument);
}

// profile_depth(): the sections open on the profiler's stack (this built-in's own when it has one).
void ProfileDepth(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, g_Profiler.Depth());
}

// vm_bi_budget(n): sets a step budget of n from inside the call (the calls after it are watched).
void Budget(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    VM_SetStepBudget(RValue_ToInt32(&args[0]));
    RValue_SetReal(result, 0);
}

// vm_bi_profile(on): starts or ends the profiler's frame from inside the call.
void Profile(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (RValue_ToInt32(&args[0])) {
        g_Profiler.SetEnabled(true);
        g_Profiler.StartFrame();
    } else {
        g_Profiler.EndFrame();
    }
    RValue_SetReal(result, 0);
}

// A counted argument vm_bi_keep copied, and the references it had then (the call's own among them).
struct Kept {
    RValue copy;
    int32_t references;
};
std::vector<Kept> s_kept;

int32_t References(const RValue& v) {
    if (v.Kind() == KIND_STRING) return v.pString ? v.pString->refCount.load() : -1;
    return v.pArray ? v.pArray->refCount : -1;
}

// vm_bi_keep(...), registered for any number: keeps a copy of each string and array it was given; its
// result is the count.
void Keep(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    for (int32_t i = 0; i < argc; ++i) {
        if (args[i].Kind() != KIND_STRING && args[i].Kind() != KIND_ARRAY) continue;
        Kept k{{{0}, 0, KIND_UNDEFINED}, 0};
        RValue_Copy(&k.copy, &args[i]);
        k.references = References(k.copy);
        s_kept.push_back(k);
    }
    RValue_SetReal(result, argc);
}

using vmtest::Mode;
using vmtest::Name;

struct Script {
    std::string name, source;
    uint16_t args = 0, locals = 0;
};

struct Case {
    const char* what;
    std::vector<Script> scripts;  // the first is "main"
    std::string expect;           // the beginning of the outcome every loop must give
};

std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Num(int v) { return vmtest::Num(v); }
const std::string kDrop = "popz.v\n";

// The body repeated n times in a counted loop over local i.
std::string Loop(int n, const std::string& body) {
    return "pushi 0\npop.v.i local.i\nb test\nbody:\n" + body + "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
           "test:\npushloc.v local.i\npush.i " + std::to_string(n) + "\ncmp.i.v lt\nbt body\n";
}

// try { body } catch (e) { vm_bi_any("caught") }.
std::string TryCatch(const std::string& body) {
    const std::string call = vmtest::Call("@@try_hook@@", 2);
    return "push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + call + kDrop + body + vmtest::Call("@@try_unhook@@", 0) + kDrop +
           "b fin\ncatch:\npopz.v\npopz.v\npopz.v\n" + Str("caught") + "call.i vm_bi_any, 1\npopz.v\n" +
           vmtest::Call("@@finish_catch@@", 0) + kDrop + "fin:\n" + vmtest::Call("@@finish_finally@@", 0) + kDrop;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"the registered count, strings and numbers, in a loop",
                     {{"main", Loop(3, Str("b") + "pushloc.v local.i\ncall.i vm_bi_two, 2\n" + kDrop) + Num(1) + Str("a") +
                                   "call.i vm_bi_two, 2\nret.v", 0, 2}},
                     "string:r2 | printed:2:real:0,\"b\"\n2:real:1,\"b\"\n2:real:2,\"b\"\n2:\"a\",real:1\n"});
    cases.push_back({"more than the registered count",
                     {{"main", Num(3) + Num(2) + Num(1) + "call.i vm_bi_two, 3\nret.v", 0, 0}},
                     "string:r3 | printed:3:real:1,real:2,real:3\n"});
    cases.push_back({"fewer than registered: the handler pads with undefined",
                     {{"main", Num(1) + "call.i vm_bi_two, 1\n" + kDrop + "call.i vm_bi_two, 0\nret.v", 0, 0}},
                     "string:r2 | printed:2:real:1,undefined\n2:undefined,undefined\n"});
    cases.push_back({"any number, none to three",
                     {{"main", "call.i vm_bi_any, 0\n" + kDrop + Num(1) + "call.i vm_bi_any, 1\n" + kDrop + Num(1) + Num(2) +
                                   Num(3) + "call.i vm_bi_any, 3\nret.v", 0, 0}},
                     "real:3 | printed:any 0\nany 1\nany 3\n"});
    cases.push_back({"an index past the table",
                     {{"main", "call.i 99998, 0\nret.v", 0, 0}},
                     "error:"});
    cases.push_back({"a built-in that raises, uncaught: the error at its instruction",
                     {{"main", Num(1) + kDrop + Str("boom") + "call.i vm_bi_raise, 1\nret.v", 0, 0}},
                     "error:"});
    cases.push_back({"a built-in that raises inside a try, in a loop",
                     {{"main", Loop(3, TryCatch(Str("boom") + "call.i vm_bi_raise, 1\n" + kDrop)) + Num(5) + "ret.v", 0, 2}},
                     "real:5 | printed:any 1\nany 1\nany 1\n"});
    // The callee recurses n deep through the built-in: the stack grows under the outer calls'
    // arguments, which are found again by position.
    const std::string recurse = "push.v arg.#0\n" + Num(0) + "cmp.v.v eq\nbf deeper\n" + Num(0) + "ret.v\ndeeper:\n" + Str("s") +
                                "push.v arg.#0\n" + Num(1) + "sub.v.v\n" + Num(100001) +
                                "call.i vm_bi_run, 3\n" + Num(1) + "add.v.v\nret.v\n";
    cases.push_back({"a built-in that runs script, 200 deep",
                     {{"main", Str("t") + Num(200) + Num(100001) + "call.i vm_bi_run, 3\nret.v", 0, 0},
                      {"deep", recurse, 1, 0}},
                     "real:200 | printed:"});
    // A script called directly whose first instruction is a built-in call: its frame's locals are
    // still to make when the built-in runs.
    cases.push_back({"a built-in called before the callee's first store",
                     {{"main", Num(4) + "call.i 100001, 1\nret.v", 0, 0},
                      {"callee", "push.v arg.#0\ncall.i vm_bi_any, 1\npop.v.v local.a\npushloc.v local.a\nret.v", 1, 1}},
                     "real:1 | printed:any 1\n"});
    // The callee throws through the built-in that ran it to the try around the call, three times:
    // the context the throw unwinds into makes the next call from the same record.
    const std::string thrower = "push.v arg.#0\n" + vmtest::Call("@@throw@@", 1) + kDrop + Num(0) + "ret.v\n";
    cases.push_back({"a script run by a built-in throws to a try around the call, in a loop",
                     {{"main", Loop(3, TryCatch(Str("t") + Num(7) + Num(100001) + "call.i vm_bi_run, 3\n" + kDrop) +
                                           Str("x") + "pushloc.v local.i\ncall.i vm_bi_two, 2\n" + kDrop) +
                                   Num(5) + "ret.v", 0, 2},
                      {"thrower", thrower, 1, 0}},
                     "real:5 | printed:any 1\n2:real:0,\"x\"\nany 1\n2:real:1,\"x\"\nany 1\n2:real:2,\"x\"\n"});
    // A callee of 34 locals (past the frame's cell table: the last two share its last entry), run by
    // a built-in from a loop: each stores its number into every local, then adds them up.
    std::string many = "push.v arg.#0\npop.v.v local.l0\n", sum = "pushloc.v local.l0\n";
    for (int k = 1; k < 34; ++k) {
        many += "pushloc.v local.l" + std::to_string(k - 1) + "\npop.v.v local.l" + std::to_string(k) + "\n";
        sum += "pushloc.v local.l" + std::to_string(k) + "\nadd.v.v\n";
    }
    cases.push_back({"a callee of 34 locals run by a built-in, in a loop",
                     {{"main", Num(0) + "pop.v.v local.s\n" +
                                   Loop(3, "pushloc.v local.s\n" + Str("t") + "pushloc.v local.i\n" + Num(100001) +
                                               "call.i vm_bi_run, 3\nadd.v.v\npop.v.v local.s\n") +
                                   "pushloc.v local.s\nret.v", 0, 2},
                      {"many", many + sum + "ret.v\n", 1, 34}},
                     "real:102 | printed:"});
    return cases;
}

}  // namespace

class VMBuiltinCalls : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_bi_two", &Two, 2);
        Register("vm_bi_any", &Any, -1);
        Register("vm_bi_raise", &Raise, 1);
        Register("vm_bi_run", &RunScript, 3);
        Register("profile_depth", &ProfileDepth, 0);
        Register("vm_bi_budget", &Budget, 1);
        Register("vm_bi_profile", &Profile, 1);
        Register("vm_bi_keep", &Keep, -1);
    }

    static std::string Outcome(vmtest::ScriptPackage& p, Mode m) { return LoopsWorld::Outcome(p, m, s_printed); }

    static void Load(vmtest::ScriptPackage& p, const std::vector<Script>& scripts) {
        for (const Script& s : scripts) {
            try {
                p.Add(s.name, vmtest::WithOffsets(s.source), s.args, s.locals);
            } catch (const std::exception& e) {
                FAIL() << e.what();
            }
        }
        p.Load();
    }
};

TEST_F(VMBuiltinCalls, EveryCallGivesTheSameInEveryLoop) {
    vmtest::UncheckedCode unchecked;  // the unknown index is the interpreter's to refuse
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        vmtest::ScriptPackage p;
        Load(p, c.scripts);
        if (::testing::Test::HasFatalFailure()) return;
        Scribble();  // (the context of each run, and of each run a built-in makes, is made over it)
        const std::string threaded = Outcome(p, Mode::kThreaded);
        EXPECT_EQ(threaded.rfind(c.expect, 0), 0u) << threaded;
        for (Mode m : {Mode::kPlain, Mode::kDebugger}) {
            Scribble();
            EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
        }
    }
}

// A loop of built-in calls under a step budget ends after the same call in every loop, and a profiled
// frame gives each call its own section (the depth a built-in sees counts it) in every loop.
TEST_F(VMBuiltinCalls, TheBudgetAndTheProfilerSeeEveryCallInEveryLoop) {
    std::string budgetThreaded, profiledThreaded;
    {
        vmtest::ScriptPackage endless;  // one package loaded at a time
        Load(endless, {{"main", "again:\n" + Num(1) + "call.i vm_bi_any, 1\npopz.v\nb again\n", 0, 0}});
        if (::testing::Test::HasFatalFailure()) return;
        for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
            VM_SetStepBudget(50);
            const std::string budget = Outcome(endless, m);
            VM_SetStepBudget(-1);
            EXPECT_NE(budget.find("any 1\nany 1\n"), std::string::npos) << budget;
            if (m == Mode::kThreaded) budgetThreaded = budget;
            else EXPECT_EQ(budget, budgetThreaded) << Name(m);
        }
    }
    vmtest::ScriptPackage depths;
    Load(depths, {{"main", Num(0) + "pop.v.v local.sum\n" +
                               Loop(5, "pushloc.v local.sum\ncall.i profile_depth, 0\nadd.v.v\npop.v.v local.sum\n") +
                               "pushloc.v local.sum\nret.v", 0, 2}});
    if (::testing::Test::HasFatalFailure()) return;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        g_Profiler.Setup(nullptr, 0);
        g_Profiler.SetEnabled(true);
        g_Profiler.StartFrame();
        const int32_t outside = g_Profiler.Depth();
        const std::string profiled = Outcome(depths, m);
        g_Profiler.EndFrame();
        g_Profiler.Shutdown();
        // Each call counts the sections above the frame's, the built-in's own among them.
        EXPECT_EQ(profiled.rfind("real:", 0), 0u) << profiled;
        EXPECT_NE(profiled, "real:" + std::to_string(5 * outside) + " | printed:");
        if (m == Mode::kThreaded) profiledThreaded = profiled;
        else EXPECT_EQ(profiled, profiledThreaded) << Name(m);
    }
}

// A budget set by a built-in in the middle of a loop, and the profiler's frame started and ended by
// one: the calls after it are watched from the next call on, in every loop alike.
TEST_F(VMBuiltinCalls, WatchesTurnedOnByABuiltinMidLoopAreSeenAlike) {
    std::string threaded;
    {
        vmtest::ScriptPackage endless;
        Load(endless, {{"main", Num(0) + "pop.v.v local.n\nagain:\npushloc.v local.n\npushi 1\nadd.i.v\npop.v.v local.n\n"
                                "pushloc.v local.n\npush.i 3\ncmp.i.v eq\nbf skip\n" + Num(40) +
                                "call.i vm_bi_budget, 1\npopz.v\nskip:\n" + Num(1) + "call.i vm_bi_any, 1\npopz.v\nb again\n", 0, 2}});
        if (::testing::Test::HasFatalFailure()) return;
        for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
            const std::string budget = Outcome(endless, m);
            VM_SetStepBudget(-1);
            EXPECT_NE(budget.find("spent"), std::string::npos) << budget;
            if (m == Mode::kThreaded) threaded = budget;
            else EXPECT_EQ(budget, threaded) << Name(m);
        }
    }
    vmtest::ScriptPackage depths;
    // sum of profile_depth over 6 calls; the profiler's frame starts after the second and ends after
    // the fourth.
    const std::string body = "pushloc.v local.sum\ncall.i profile_depth, 0\nadd.v.v\npop.v.v local.sum\n"
                             "pushloc.v local.i\npush.i 1\ncmp.i.v eq\nbf a\n" + Num(1) + "call.i vm_bi_profile, 1\npopz.v\na:\n"
                             "pushloc.v local.i\npush.i 3\ncmp.i.v eq\nbf b\n" + Num(0) + "call.i vm_bi_profile, 1\npopz.v\nb:\n";
    Load(depths, {{"main", Num(0) + "pop.v.v local.sum\n" + Loop(6, body) + "pushloc.v local.sum\nret.v", 0, 2}});
    if (::testing::Test::HasFatalFailure()) return;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        g_Profiler.Setup(nullptr, 0);
        const std::string profiled = Outcome(depths, m);
        g_Profiler.EndFrame();
        g_Profiler.Shutdown();
        EXPECT_EQ(profiled.rfind("real:", 0), 0u) << profiled;
        EXPECT_NE(profiled, "real:0 | printed:") << Name(m);
        if (m == Mode::kThreaded) threaded = profiled;
        else EXPECT_EQ(profiled, threaded) << Name(m);
    }
}

// Each counted argument a built-in is given is released once when the call ends, wherever it lies
// among arguments that hold nothing (numbers), alone or beside other counted ones: a copy the
// built-in kept is left with one reference fewer than it saw, in every loop. A leaked argument
// keeps its reference; one released twice is reported by the address sanitizer.
TEST_F(VMBuiltinCalls, CountedArgumentsAreReleasedOnceWhereverTheyLie) {
    const std::string s = Str("s"), n = Num(2), a = vmtest::Call("@@NewVSLArray@@", 0);
    const std::string i = vmtest::Int(3), b = "push.b 1\nconv.b.v\n", l = "push.l 5\nconv.l.v\n";
    struct Row {
        const char* what;
        std::vector<std::string> args;  // pushed last first: args[0] is the built-in's first argument
        size_t counted;
    };
    const std::vector<Row> rows = {
        {"a string alone", {s}, 1},
        {"a number, then a string", {n, s}, 1},
        {"a string before two numbers", {s, n, n}, 1},
        {"an array between a number and a string", {n, a, s}, 2},
        {"numbers only", {n, n, n}, 0},
        {"three strings", {s, s, s}, 3},
        {"an array last, after four numbers", {n, n, n, n, a}, 1},
        // Kinds that hold nothing, of other widths and flags: none is released, nor hides its neighbour.
        {"an int64, then a string", {l, s}, 1},
        {"a bool, an array, an int32", {b, a, i}, 1},
        {"a string between int64s", {l, s, l}, 1},
        {"only int32, bool and int64", {i, b, l}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string push;
        for (size_t i = row.args.size(); i-- > 0;) push += row.args[i];
        vmtest::ScriptPackage p;
        Load(p, {{"main", Loop(2, push + "call.i vm_bi_keep, " + std::to_string(row.args.size()) + "\n" + kDrop) +
                                   Num(1) + "ret.v", 0, 2}});
        if (::testing::Test::HasFatalFailure()) return;
        for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
            s_kept.clear();
            EXPECT_EQ(Outcome(p, m).rfind("real:1", 0), 0u) << Name(m);
            EXPECT_EQ(s_kept.size(), 2 * row.counted) << Name(m);
            for (Kept& k : s_kept) {
                EXPECT_EQ(References(k.copy), k.references - 1) << Name(m);
                RValue_Free(&k.copy);
            }
            s_kept.clear();
        }
    }
}

}  // namespace VM_BuiltinCalls_test
