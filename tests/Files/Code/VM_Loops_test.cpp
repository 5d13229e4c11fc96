// The threaded loop against the plain loop and the debugger-aware loop: a table of programs run
// through all three must give the same values, the same printed output and the same error texts
// (messages, code names and call stacks). The rows aim at what the threaded loop does differently:
// instructions run inline, the context written back only before out-of-line work, the stack grown
// between inline instructions, branches taken without the handler, the local-cell cache kept across
// calls, and breakpoint words patched into code it has already decoded.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Break.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_MemberCells.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/ObjectTestUtil.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_Loops_test {

namespace {

std::string s_printed;

// vm_loops_print(a, b): prints both arguments and how many it was given (padding shows).
void Print(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    char count[32];
    std::snprintf(count, sizeof count, "[%d] ", argc);
    s_printed += count;
    for (int32_t i = 0; i < argc; ++i) {
        const char* t = RValue_GetText(&args[i]);
        s_printed += args[i].Kind() == KIND_UNDEFINED ? "undefined" : (t ? t : "?");
        s_printed += i + 1 < argc ? " " : "\n";
    }
    RValue_SetReal(result, argc);
}

// vm_loops_stack(): prints the call stack as errors and the debugger see it, a code name and line
// a frame.
void PrintStack(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    char* text = VM_GetCallStackText();
    s_printed += text ? text : "(none)\n";
    MM_Free(text);
    RValue_SetReal(result, 0);
}

// vm_loops_watch(): what a callback in the middle of a loop may do to what watches it: set a step
// budget, or patch a breakpoint word into the running code (suspended, so reaching it restores it).
// Or turn on the trace of script calls.
struct WatchAction {
    int64_t budget = -1;           // >= 0: the budget set
    uint8_t* breakAt = nullptr;    // the word patched
    bool trace = false;
} s_watch;
void WatchCallback(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    if (s_watch.budget >= 0) VM_SetStepBudget(s_watch.budget);
    if (s_watch.trace) VM_SetInstructionTrace(true);
    if (s_watch.breakAt) {
        Breakpoint_Add(s_watch.breakAt, 0, nullptr);
        VM_PatchBreakpoints();
        g_VMBreakpointsSuspended = true;
    }
    RValue_SetReal(result, 0);
}

using vmtest::Describe;

// vm_loops_exact(v): prints its argument as Describe gives it (a real to the last bit).
void PrintExact(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_printed += argc == 1 ? Describe(args[0]) + "\n" : "?\n";
    RValue_SetReal(result, 0);
}

using vmtest::Mode;
using vmtest::Name;

class VMLoops : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_loops_print", &Print, 2);
        Register("vm_loops_stack", &PrintStack, 0);
        Register("vm_loops_watch", &WatchCallback, 0);
        Register("vm_loops_exact", &PrintExact, 1);
    }
    void SetUp() override {
        startedPaused = Debug_IsPaused();
        LoopsWorld::SetUp();
    }
    void TearDown() override {
        // A breakpoint reached with no debugger connected leaves the game paused: the frames of a
        // game a later test runs would all be held.
        if (Debug_IsPaused() != startedPaused) Debug_SetPaused(startedPaused);
        LoopsWorld::TearDown();
    }

    static std::string Outcome(vmtest::ScriptPackage& p, Mode m) { return LoopsWorld::Outcome(p, m, s_printed); }

    // The package's main calls vm_loops_watch once: it sets each of the budgets in turn, then patches a
    // breakpoint word at `at`. Every loop gives what the threaded loop gives (a budget below spentBelow
    // ends in the budget's error, 100 is never spent), and every loop reaches the breakpoint (which puts
    // the word back) and gives the outcome of the run without either (whole).
    static void ExpectWatchTakesEffect(vmtest::ScriptPackage& p, const std::string& whole,
                                       std::initializer_list<int64_t> budgets, int64_t spentBelow, uint8_t* at) {
        for (int64_t budget : budgets) {
            SCOPED_TRACE(budget);
            s_watch = {budget, nullptr};
            const std::string threaded = Outcome(p, Mode::kThreaded);
            VM_SetStepBudget(-1);
            if (budget < spentBelow) {
                EXPECT_NE(threaded.find("step budget"), std::string::npos) << threaded;
            } else if (budget == 100) {
                EXPECT_EQ(threaded, whole);
            }
            for (Mode m : {Mode::kPlain, Mode::kDebugger}) {
                EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
                VM_SetStepBudget(-1);
            }
        }
        const uint32_t original = VM_Read<uint32_t>(at);
        for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
            SCOPED_TRACE(Name(m));
            s_watch = {-1, at};
            EXPECT_EQ(Outcome(p, m), whole);
            EXPECT_EQ(VM_Read<uint32_t>(at), original) << "the breakpoint was not reached";
            g_VMBreakpointsSuspended = false;
            VM_UnpatchBreakpoints();
            VM_ClearBreakpoints();
        }
        s_watch = {};
    }

    // The same for main's source, whose run without either gives `whole`, with the breakpoint at its
    // instruction numbered `instruction`.
    static void ExpectWatchTakesEffectAt(vmtest::ScriptPackage& p, const std::string& source, const std::string& whole,
                                         std::initializer_list<int64_t> budgets, int64_t spentBelow, size_t instruction) {
        ASSERT_EQ(Outcome(p, Mode::kThreaded), whole);
        CScript* script = Script_Get(Script_Find("main"));
        ASSERT_NE(script, nullptr);
        const kit::Code code = kit::Assemble(source);
        ASSERT_LT(instruction, code.instructions.size());
        ExpectWatchTakesEffect(p, whole, budgets, spentBelow, script->code->i_pVM->m_pBuffer + code.instructions[instruction]);
    }

    // Main's source, of `locals` locals, gives in the plain and the debugger loop (and in a second run
    // of the threaded loop) what it gives in the threaded loop. A program that would not end within a
    // budget of steps is run with that budget in every loop (so its step goes through the handler);
    // the others run without one.
    static void ExpectSameInEveryLoop(const std::string& source, int locals) {
        SCOPED_TRACE(source);
        vmtest::ScriptPackage p;
        p.Add("main", source, 0, locals);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        ExpectSameInEveryLoop(p);
    }
    // The same for a loaded package.
    static void ExpectSameInEveryLoop(vmtest::ScriptPackage& p) {
        VM_SetStepBudget(2000);
        const std::string bounded = Outcome(p, Mode::kPlain);
        VM_SetStepBudget(-1);
        const bool endless = bounded.find("step budget") != std::string::npos;
        auto run = [&](Mode m) {
            if (endless) VM_SetStepBudget(2000);
            std::string out = Outcome(p, m);
            VM_SetStepBudget(-1);
            return out;
        };
        const std::string threaded = run(Mode::kThreaded);
        for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(run(m), threaded) << Name(m);
        EXPECT_EQ(run(Mode::kThreaded), threaded) << "second run";
    }

    // Runs the package at each stack limit (in bytes): the threaded loop stops with the overflow error
    // (naming the frame `names`, where given), and the plain and the debugger loop, and a second run of
    // the threaded one, stop at the same instruction with the same output. The limit is put back.
    static void ExpectSameOverflowInEveryLoop(vmtest::ScriptPackage& p, const std::vector<int32_t>& limits,
                                              const char* names = nullptr) {
        struct RestoreLimit {
            int32_t bytes = g_VMStackLimit;
            ~RestoreLimit() { g_VMStackLimit = bytes; }
        } restore;
        for (int32_t bytes : limits) {
            SCOPED_TRACE(bytes);
            g_VMStackLimit = bytes;
            const std::string threaded = Outcome(p, Mode::kThreaded);
            EXPECT_NE(threaded.find("VM stack overflow"), std::string::npos) << threaded;
            if (names) {
                EXPECT_NE(threaded.find(names), std::string::npos) << threaded;
            }
            for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
            EXPECT_EQ(Outcome(p, Mode::kThreaded), threaded) << "second run";
        }
    }

    bool startedPaused = false;  // put back after the test
};

struct Script {
    std::string name, source;
    uint16_t args = 0, locals = 0;
    bool constructor = false;
};

// How the callees of a case are compiled: as written, or, as a compiler marks code that never
// touches a local, without a locals object (such calls and their returns need no handler).
enum class Callees { kAsWritten, kWithoutLocals };

struct Case {
    const char* what;
    std::vector<Script> scripts;  // the first is "main"
    std::string expect;           // the beginning of the outcome every loop must give
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kNaN = "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
const std::string kInf = "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
std::string Real(const char* d) { return std::string("push.d ") + d + "\nconv.d.v\n"; }

std::vector<Case> Cases() {
    using vmtest::Call;
    const std::string print = "call.i vm_loops_print, ";
    std::vector<Case> cases;
    cases.push_back({"a counting loop: locals, int and real shapes, mod, compare and branch",
                     {{"main",
                       "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                       "body:\npushloc.v local.sum\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 7\nmod.i.v\nadd.v.v\n"
                       "pop.v.v local.sum\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npush.i 300\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                       0, 2}},
                     "real:601"});
    // Double constants made values (a record of their own): in a loop's body, as an argument, and the
    // values whose bits show a slip (-0, the smallest subnormal, a NaN, a low half all ones).
    cases.push_back({"double constants made values in a loop and as arguments",
                     {{"main",
                       "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                       "body:\npushloc.v local.sum\npush.d 0.5\nconv.d.v\nadd.v.v\npop.v.v local.sum\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npush.i 50\ncmp.i.v lt\nbt body\n" +
                           Real("-0") + "call.i vm_loops_exact, 1\npopz.v\n" + Real("4.9e-324") +
                           "call.i vm_loops_exact, 1\npopz.v\n" + kNaN + "call.i vm_loops_exact, 1\npopz.v\n" +
                           Real("1.0000000009313226") + "call.i vm_loops_exact, 1\npopz.v\n" +
                           "pushloc.v local.sum\nret.v",
                       0, 2}},
                     "real:25"});
    // A caller of six locals (more than the four cell-table entries every frame clears first) calls,
    // each turn, a callee of five locals of other names (strings among them) and one of one local,
    // then reads its own last locals again: each return finds the caller's cells, not the callees'.
    cases.push_back({"six locals read again after callees of five and of one local",
                     {{"main",
                       "pushi 0\npop.v.i local.i\npushi 0\npop.v.i local.sum\n" + Real("1") + "pop.v.v local.a\n" +
                           Real("2") + "pop.v.v local.b\n" + Real("3") + "pop.v.v local.c\n" + Real("4") +
                           "pop.v.v local.d\n" + Real("5") + "pop.v.v local.e\n" + Real("6") + "pop.v.v local.f\nb test\n"
                           "body:\npushloc.v local.i\ncall.i 100001, 1\npopz.v\npushloc.v local.i\ncall.i 100002, 1\npopz.v\n"
                           "pushloc.v local.sum\npushloc.v local.f\nadd.v.v\npushloc.v local.e\nadd.v.v\npushloc.v local.a\n"
                           "add.v.v\npop.v.v local.sum\npushloc.v local.f\npushi 1\nadd.i.v\npop.v.v local.f\n"
                           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                           "test:\npushloc.v local.i\npushi 20\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                       0, 2},
                      {"five",
                       "push.v arg.#0\npop.v.v local.p\npush.s \"q\"\nconv.s.v\npop.v.v local.q\n" + Real("-1") +
                           "pop.v.v local.r\npush.s \"s\"\nconv.s.v\npop.v.v local.s\npush.v arg.#0\npop.v.v local.t\n"
                           "pushloc.v local.t\nret.v",
                       1, 1},
                      {"one", "push.v arg.#0\npop.v.v local.u\npushloc.v local.u\nret.v", 1, 1}},
                     "real:430"});
    // The step and test of a counted loop run as one record when the test reads the local the step
    // stores: counting down with a branch on false, a real start, a string met by the step, the step
    // taken from an argument, and a step whose test reads another local (not joined).
    const std::string countDown =
        "pushi 0\npop.v.i local.sum\npushi 10\npop.v.i local.i\nb test\n"
        "body:\npushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\n"
        "pushloc.v local.i\npushi 3\nsub.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npush.i 0\ncmp.i.v le\nbf body\npushloc.v local.sum\nret.v";
    cases.push_back({"a loop stepping down by 3 while its test is false", {{"main", countDown, 0, 2}}, "real:22"});
    cases.push_back({"a loop stepping a real from -0.5",
                     {{"main",
                       Real("-0.5") + "pop.v.v local.i\nb test\nbody:\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npush.i 3\ncmp.i.v lt\nbt body\npushloc.v local.i\nret.v",
                       0, 1}},
                     "real:3.5"});
    cases.push_back({"a loop whose body puts a string where the step reads",
                     {{"main",
                       "pushi 0\npop.v.i local.i\nb test\nbody:\npush.s \"s\"\nconv.s.v\npop.v.v local.i\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npush.i 3\ncmp.i.v lt\nbt body\npushloc.v local.i\nret.v",
                       0, 1}},
                     ""});
    cases.push_back({"a step from an argument tested in a local",
                     {{"main", "pushi 5\nconv.i.v\ncall.i 100001, 1\nret.v"},
                      {"step",
                       "push.v arg.#0\npushi 1\nadd.i.v\npop.v.v local.i\npushloc.v local.i\npush.i 7\ncmp.i.v lt\nbt small\n"
                       "pushloc.v local.i\nret.v\nsmall:\npushi 0\nconv.i.v\nret.v",
                       1, 1}},
                     "real:0"});
    cases.push_back({"a step whose test reads another local",
                     {{"main",
                       "pushi 0\npop.v.i local.i\npushi 0\npop.v.i local.j\nb test\nbody:\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\npushloc.v local.j\npushi 2\nadd.i.v\npop.v.v local.j\n"
                       "test:\npushloc.v local.j\npush.i 9\ncmp.i.v lt\nbt body\npushloc.v local.i\nret.v",
                       0, 2}},
                     "real:5"});
    // The joined step and test over every start the step cannot take inline (an int64, undefined,
    // a struct, NaN) and over the values it can that a test meets at its edges (-0, a real within
    // the comparison's epsilon), each counted by a second local so the number of turns shows ("nothing"
    // gives the undefined start).
    auto stepLoop = [](const std::string& start, const char* op, const char* test, const char* branch) {
        return start + "pop.v.v local.i\npushi 0\npop.v.i local.n\nb test\nbody:\n"
               "pushloc.v local.n\npushi 1\nadd.i.v\npop.v.v local.n\n"
               "pushloc.v local.n\npushi 6\ncmp.i.v ge\nbt out\n"
               "pushloc.v local.i\n" + std::string(op) + "\npop.v.v local.i\n"
               "test:\npushloc.v local.i\npush.i 3\ncmp.i.v " + test + "\n" + branch + " body\n"
               "out:\npushloc.v local.i\npushloc.v local.n\n" + "call.i vm_loops_print, 2\npopz.v\npushloc.v local.i\nret.v";
    };
    const struct {
        const char* what;
        std::string start;
        const char* op;
        const char* test;
        const char* branch;
        const char* expect;
    } steps[] = {
        {"an int64", "push.l 1\nconv.l.v\n", "pushi 1\nadd.i.v", "lt", "bt", "kind"},
        {"an int64 past int32", "push.l 2147483646\nconv.l.v\n", "pushi 1\nadd.i.v", "gt", "bt", "kind"},
        {"undefined", "call.i 100001, 0\n", "pushi 1\nadd.i.v", "lt", "bt", ""},
        {"NaN", kNaN, "pushi 1\nadd.i.v", "lt", "bf", "real:nan"},
        {"-3 multiplied by 0 (-0)", Real("-3"), "pushi 0\nmul.i.v", "gt", "bf", "real:-0"},
        {"a real within epsilon of the bound", Real("1.0000000001"), "pushi 1\nadd.i.v", "ne", "bt", "real:3"},
        {"a real stepped to within epsilon below the bound", Real("1.999999"), "pushi 1\nadd.i.v", "lt", "bt", "real:2.99"},
        {"a real stepped to just past epsilon below the bound", Real("1.99998"), "pushi 1\nadd.i.v", "lt", "bt", "real:3.99"},
        {"a real past int32", Real("2147483647.5"), "pushi 1\nadd.i.v", "gt", "bt", "real:"},
        {"a struct", Call("@@NewObject@@", 0), "pushi 1\nadd.i.v", "lt", "bt", ""},
        {"a string", "push.s \"a\"\nconv.s.v\n", "pushi 1\nadd.i.v", "lt", "bt", "error:"},
    };
    for (const auto& s : steps)
        cases.push_back({s.what, {{"main", stepLoop(s.start, s.op, s.test, s.branch), 0, 2}, {"nothing", "exit.i"}}, s.expect});
    // 1200 values of 16 bytes pushed one after another cross the first stack's end many times over.
    cases.push_back({"the stack grows between inline pushes and their arithmetic",
                     {{"main", Repeat("pushi 1\nconv.i.v\n", 1200) + Repeat("add.v.v\n", 1199) + "ret.v"}},
                     "real:1200"});
    cases.push_back({"the stack grows between local reads",
                     {{"main", "pushi 2\npop.v.i local.x\n" + Repeat("pushloc.v local.x\n", 1100) + Repeat("add.v.v\n", 1099) +
                                   "ret.v",
                       0, 1}},
                     "real:2200"});
    cases.push_back({"recursion deep enough to grow the stack through frames",
                     {{"main", "pushi 400\nconv.i.v\ncall.i 100001, 1\nret.v"},
                      {"sum",
                       "push.v arg.#0\npushi 1\ncmp.i.v lt\nbf more\npushi 0\nconv.i.v\nret.v\n"
                       "more:\npush.v arg.#0\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\nadd.v.v\nret.v",
                       1}},
                     "real:80200"});
    // The remainders: -0 keeps its sign, NaN and the infinities go to fmod, integral operands past
    // the int32 range take 64 bits, small real divisors and int32 0 are errors.
    cases.push_back({"-14 mod 7 is -0", {{"main", Real("-14") + Real("7") + "mod.v.v\nret.v"}}, "real:-0"});
    cases.push_back({"-0 mod 5 is -0", {{"main", Real("-0.0") + "pushi 5\nmod.i.v\nret.v"}}, "real:-0"});
    cases.push_back({"NaN mod 7", {{"main", kNaN + "pushi 7\nmod.i.v\nret.v"}}, "real:nan"});
    cases.push_back({"7 mod NaN (only a divisor near zero stops the script)", {{"main", Real("7") + kNaN + "mod.v.v\nret.v"}}, "real:nan"});
    cases.push_back({"infinity mod 2", {{"main", kInf + "pushi 2\nmod.i.v\nret.v"}}, "real:nan"});
    cases.push_back({"3 mod infinity", {{"main", Real("3") + kInf + "mod.v.v\nret.v"}}, "real:3"});
    cases.push_back({"5.5 mod 2", {{"main", Real("5.5") + "pushi 2\nmod.i.v\nret.v"}}, "real:1.5"});
    cases.push_back({"-7 mod 3", {{"main", Real("-7") + Real("3") + "mod.v.v\nret.v"}}, "real:-1"});
    cases.push_back({"7 mod -3", {{"main", "pushi 7\n" + Real("-3") + "mod.v.i\nret.v"}}, "real:1"});
    cases.push_back({"2^40 + 3 mod 7", {{"main", Real("1099511627779") + "pushi 7\nmod.i.v\nret.v"}}, "real:5"});
    cases.push_back({"-2^31 mod -1", {{"main", Real("-2147483648") + Real("-1") + "mod.v.v\nret.v"}}, "real:-0"});
    cases.push_back({"1e300 mod 7", {{"main", Real("1e300") + "pushi 7\nmod.i.v\nret.v"}}, ""});
    cases.push_back({"int32 mod 0", {{"main", "pushi 7\npushi 0\nmod.i.i\nconv.i.v\nret.v"}}, "error:"});
    cases.push_back({"a real divisor below 1e-10", {{"main", Real("1") + Real("1e-11") + "mod.v.v\nret.v"}}, "error:"});
    cases.push_back({"int32 wrap in a loop shape", {{"main", "push.i 2147483647\npushi 1\nadd.i.i\nconv.i.v\nret.v"}},
                     "real:-2147483648"});
    // Conversions clamp to the int32 range and give 0 for NaN.
    cases.push_back({"1e20 to int32", {{"main", Real("1e20") + "conv.v.i\nconv.i.v\nret.v"}}, "real:2147483647"});
    cases.push_back({"-1e20 to int32", {{"main", Real("-1e20") + "conv.v.i\nconv.i.v\nret.v"}}, "real:-2147483648"});
    cases.push_back({"NaN to int32", {{"main", kNaN + "conv.v.i\nconv.i.v\nret.v"}}, "real:0"});
    cases.push_back({"comparisons of NaN and infinities take the general path",
                     {{"main", kNaN + kNaN + "cmp.v.v eq\nconv.b.v\n" + kInf + kInf + "cmp.v.v eq\nconv.b.v\nadd.v.v\nret.v"}},
                     ""});
    // Arguments: a script declared with two given one reads undefined; a built-in registered with
    // two sees two.
    // A 4-byte value under a call leaves the callee's arguments off the values' alignment: they are
    // read inline, in joined runs and through the handlers, and written whole (a counted string
    // replaced), through both selectors. The second callee, touching no local, is entered inline.
    cases.push_back({"arguments of calls made above a 4-byte value",
                     {{"main",
                       "pushi 7\npush.s \"old\"\nconv.s.v\n" + Real("3") + Real("2") + "call.i 100001, 3\npop.v.v local.r\n"
                       "pop.v.i local.k\npushloc.v local.r\npushloc.v local.k\nadd.v.v\npop.v.v local.r\n"
                       "pushi 5\n" + Real("1.5") + Real("4") + "call.i 100002, 2\npop.v.v local.s\npop.v.i local.k\n"
                       "pushloc.v local.r\npushloc.v local.s\nadd.v.v\npushloc.v local.k\nadd.v.v\nret.v",
                       0, 3},
                      {"probe",
                       "push.v arg.#0\npush.v arg.#1\nmul.v.v\npop.v.v local.i\n"
                       "push.v arg.#0\npushi 1\nadd.i.v\npop.v.v arg.#0\n"
                       "push.v arg.#0\npushi 10\nadd.i.v\npop.v.v local.i\n"
                       "push.v arg.#0\npush.i 3\ncmp.i.v eq\nbf wrong\n"
                       "push.v arg.#1\npushi 2\nmul.i.v\npop.v.v arguments.argument1\n"
                       "push.v arguments.argument1\npushloc.v local.i\nadd.v.v\npop.v.v local.i\n"
                       "push.s \"new\"\nconv.s.v\npop.v.v arg.#2\n"
                       "push.v arg.#2\n" + print + "1\npopz.v\n"
                       "pushloc.v local.i\nret.v\nwrong:\npushi -1\nconv.i.v\nret.v",
                       3, 1},
                      {"plain", "push.v arg.#0\npush.v arg.#1\nsub.v.v\npush.v arg.#0\nmul.v.v\nret.v", 2}},
                     "real:41 | printed:[2] new undefined\n"});
    cases.push_back({"padded script and built-in arguments",
                     {{"main", "pushi 5\nconv.i.v\ncall.i 100001, 1\npopz.v\npush.s \"a\"\nconv.s.v\n" + print + "1\nret.v"},
                      {"two", "push.v arg.#0\npush.v arg.#1\n" + print + "2\nret.v", 2}},
                     "real:2 | printed:[2] "});
    cases.push_back({"an error in a callee names it and its caller",
                     {{"main", "pushi 1\nconv.i.v\ncall.i 100001, 1\nret.v"},
                      {"inner", "push.v arg.#0\npushi 1\nadd.i.v\npopz.v\npushi 4\npushi 0\ndiv.i.i\nconv.i.v\nret.v", 1}},
                     "error:"});
    cases.push_back({"an unset local read inside a run of inline instructions",
                     {{"main", "pushi 1\npop.v.i local.a\npushloc.v local.a\npushloc.v local.b\nadd.v.v\nret.v", 0, 2}},
                     "error:"});
    cases.push_back({"a text and a number do not add",
                     {{"main", "push.s \"x\"\nconv.s.v\npop.v.v local.s\npushloc.v local.s\npushi 1\nadd.i.v\nret.v", 0, 1}},
                     "error:"});
    cases.push_back({"a string grown in a loop (counted locals go through the handlers)",
                     {{"main",
                       "push.s \"\"\nconv.s.v\npop.v.v local.s\npushi 0\npop.v.i local.i\nb test\n"
                       "body:\npushloc.v local.s\npush.s \"ab\"\nadd.s.v\npop.v.v local.s\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npushi 20\ncmp.i.v lt\nbt body\npushloc.v local.s\nret.v",
                       0, 2}},
                     "string:abababababababababababababababababababab"});
    // Locals survive calls into code without locals and with locals (the cache is not reset by
    // calls, and a callee's own locals object never answers for the caller's).
    cases.push_back({"locals read back after calls into code with and without locals",
                     {{"main",
                       "pushi 3\npop.v.i local.x\npushi 0\npop.v.i local.i\nb test\n"
                       "body:\ncall.i 100001, 0\npopz.v\ncall.i 100002, 0\npopz.v\npushloc.v local.x\npushi 2\nadd.i.v\npop.v.v local.x\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npushi 50\ncmp.i.v lt\nbt body\npushloc.v local.x\nret.v",
                       0, 2},
                      {"plain", "pushi 1\nconv.i.v\nret.v"},
                      {"own", "pushi 9\npop.v.i local.x\npushloc.v local.x\nret.v", 0, 1}},
                     "real:103"});
    // Calls into code with locals go inline too, each with a locals object of its own: a recursive
    // script runs the caller's records again, and must not find the caller's cells in the frame's
    // table (each frame reads back its own r after its inner call); the callee's counted local is
    // released as it returns.
    cases.push_back({"recursion through a script with locals, each frame's local read after its inner call",
                     {{"main",
                       "pushi 0\npop.v.i local.i\npushi 0\npop.v.i local.t\nb test\n"
                       "body:\npushloc.v local.i\ncall.i 100001, 1\npushloc.v local.t\nadd.v.v\npop.v.v local.t\n"
                       "push.i 6\nconv.i.v\ncall.i 100002, 1\npushloc.v local.t\nadd.v.v\npop.v.v local.t\n"
                       "call.i 100003, 0\npopz.v\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npushi 12\ncmp.i.v lt\nbt body\npushloc.v local.t\nret.v",
                       0, 2},
                      {"sum",
                       "push.v arg.#0\npop.v.v local.r\npush.v arg.#0\npushi 1\ncmp.i.v lt\nbf deeper\npushloc.v local.r\nret.v\n"
                       "deeper:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\npushloc.v local.r\nadd.v.v\nret.v",
                       1, 1},
                      {"fib",
                       "push.v arg.#0\npushi 2\ncmp.i.v lt\nbf recurse\npush.v arg.#0\nret.v\n"
                       "recurse:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100002, 1\n"
                       "push.v arg.#0\npushi 2\nsub.i.v\ncall.i 100002, 1\n"
                       "add.v.v\npop.v.v local.r\npushloc.v local.r\nret.v",
                       1, 1},
                      {"text", "push.s \"ab\"\nconv.s.v\npush.s \"c\"\nadd.s.v\npop.v.v local.s\npushloc.v local.s\nret.v", 0, 1}},
                     "real:382"});
    // A frame entered inline keeps the plain values it stores without its locals object until
    // something else looks at its locals. Each row fails if the kept values leak to another frame,
    // are lost when the object is made, or are read where the handler would read nothing.
    {
        // Stores kept, then a call: the caller's object is made with them before the callee runs,
        // and the callee's own store of the same local is its own.
        cases.push_back({"kept stores read back after a call into code storing the same local",
                         {{"main", "pushi 4\nconv.i.v\ncall.i 100001, 1\nret.v"},
                          {"outer",
                           "push.v arg.#0\npushi 2\nmul.i.v\npop.v.v local.a\n"
                           "push.v arg.#0\npushi 1\nadd.i.v\npop.v.v local.b\n"
                           "push.v arg.#0\ncall.i 100002, 1\npop.v.v local.c\n"
                           "pushloc.v local.a\npushi 100\nmul.i.v\npushloc.v local.b\npushi 10\nmul.i.v\nadd.v.v\n"
                           "pushloc.v local.c\nadd.v.v\nret.v",
                           1, 3},
                          {"inner", "push.v arg.#0\npushi 3\nmul.i.v\npop.v.v local.a\npushloc.v local.a\nret.v", 1, 1}},
                         "real:862"});
        // The same through a method value bound to a struct (the method storing the caller's local's
        // name; the function read from a global and self a number, so that nothing before the call
        // makes the caller's object), and through a built-in (which may look at the frame's locals).
        cases.push_back({"kept stores read back after a method value's call and a built-in's",
                         {{"main",
                           "push.i 100002\nconv.i.v\n" + Call("@@NewVSLObject@@", 1) + "pop.v.v local.c\n"
                           "pushloc.v local.c\npush.v stacktop.bump\npop.v.v global.m\n"
                           "pushloc.v local.c\ncall.i 100001, 1\nret.v",
                           0, 1},
                          {"user",
                           "pushi 5\nconv.i.v\npop.v.v local.r\n"
                           "pushi 2\nconv.i.v\npushi 0\nconv.i.v\npushglb.v global.m\ncall.v 1\npopz.v\n"
                           "pushloc.v local.r\npushi 1\nadd.i.v\npop.v.v local.s\n"
                           "pushloc.v local.s\npushloc.v local.r\n" + print + "2\npopz.v\n"
                           "pushloc.v local.s\npush.v arg.#0\npush.v stacktop.value\nadd.v.v\nret.v",
                           1, 2},
                          {"Counter",
                           "pushi 0\nconv.i.v\npop.v.v self.value\npush.i 100003\nconv.i.v\n" + Call("@@This@@", 0) +
                               "call.i method, 2\npop.v.v self.bump\nexit.i",
                           0, 0, true},
                          {"bump",
                           "push.v arg.#0\npushi 10\nmul.i.v\npop.v.v local.r\n"
                           "push.v self.value\npushloc.v local.r\nadd.v.v\npop.v.v self.value\nexit.i",
                           1, 1}},
                         "real:26 | printed:[2] ? ?\n"});
        // Two calls at the same place on the stack: the first stores r and returns, the second reads
        // r before storing it (unset there, whatever the first left).
        const std::string readsOrStores = "push.v arg.#0\npushi 1\ncmp.i.v eq\nbf read\n"
                                          "pushi 5\nconv.i.v\npop.v.v local.r\npushloc.v local.r\nret.v\n"
                                          "read:\npushloc.v local.r\nret.v";
        cases.push_back({"a local stored by a returned call is unset in the next call at its place",
                         {{"main", "pushi 1\nconv.i.v\ncall.i 100001, 1\npopz.v\npushi 0\nconv.i.v\ncall.i 100001, 1\nret.v"},
                          {"f", readsOrStores, 1, 1}},
                         "error:"});
        // ... and unset in the caller the stores returned to.
        cases.push_back({"a local stored by a callee is unset in its caller",
                         {{"main", "call.i 100001, 0\nret.v"},
                          {"caller", "pushi 1\nconv.i.v\ncall.i 100002, 1\npopz.v\npushloc.v local.r\nret.v", 0, 1},
                          {"f", readsOrStores, 1, 1}},
                         "error:"});
        // More locals than are kept beside the frame: the object is made at the first store past
        // them, with the kept ones in it; then a counted value (a string) and a read of all of them.
        std::string many;
        for (int k = 0; k < 11; ++k)
            many += "pushi " + std::to_string(k + 1) + "\nconv.i.v\npop.v.v local.l" + std::to_string(k) + "\n";
        many += "pushloc.v local.l0\n";
        for (int k = 1; k < 11; ++k) many += "pushloc.v local.l" + std::to_string(k) + "\nadd.v.v\n";
        cases.push_back({"more stored locals than are kept beside the frame",
                         {{"main", "call.i 100001, 0\nret.v"}, {"many", many + "ret.v", 0, 11}}, "real:66"});
        cases.push_back({"kept stores, then a string stored",
                         {{"main", "call.i 100001, 0\nret.v"},
                          {"mixed",
                           "pushi 3\nconv.i.v\npop.v.v local.a\npush.s \"x\"\nconv.s.v\npop.v.v local.s\n"
                           "pushloc.v local.s\npushloc.v local.a\n" + print + "2\npopz.v\npushloc.v local.a\nret.v",
                           0, 2}},
                         "real:3 | printed:[2] ? x\n"});
        // Code counting no locals drops its stores in every loop; a kept store would be read back.
        cases.push_back({"a store by code counting no locals is dropped",
                         {{"main", "call.i 100001, 0\nret.v"},
                          {"none", "pushi 3\nconv.i.v\npop.v.v local.r\npushloc.v local.r\nret.v", 0, 0}},
                         ""});
        // Code that loops makes its object at the first store (its joined runs need the cells).
        cases.push_back({"a callee that loops over its locals",
                         {{"main", "push.i 10\nconv.i.v\ncall.i 100001, 1\nret.v"},
                          {"sum",
                           "pushi 0\nconv.i.v\npop.v.v local.t\npushi 0\npop.v.i local.i\nb test\n"
                           "body:\npushloc.v local.t\npushloc.v local.i\nadd.v.v\npop.v.v local.t\n"
                           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                           "test:\npushloc.v local.i\npush.v arg.#0\ncmp.v.v lt\nbt body\npushloc.v local.t\nret.v",
                           1, 2}},
                         "real:45"});
        // The call stack a built-in prints from a frame that kept its stores.
        cases.push_back({"the call stack printed from a frame holding its stores",
                         {{"main", "call.i 100001, 0\nret.v"},
                          {"kept", "pushi 2\nconv.i.v\npop.v.v local.r\ncall.i vm_loops_stack, 0\npopz.v\npushloc.v local.r\nret.v",
                           0, 1}},
                         "real:2 | printed:"});
    }
    // Frames holding their stores met by what else reads or leaves a frame: a recursion whose frames
    // of the same code interleave at the same place on the stack, more locals stored than the code
    // counts, a throw of a held local, an error raised right after a held store, a callee's frame
    // given back by an exception, and an exit from inside a switch.
    {
        // g(n) = g(n - 1) + 10 n: each frame calls first (its callee, one frame deeper, holds its own
        // r and returns), then stores and reads its own r.
        cases.push_back({"a recursion storing each frame's local after its inner call returns",
                         {{"main", "pushi 4\nconv.i.v\ncall.i 100001, 1\nret.v"},
                          {"g",
                           "push.v arg.#0\npushi 0\ncmp.i.v eq\nbf deeper\npushi 0\nconv.i.v\nret.v\n"
                           "deeper:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\n"
                           "push.v arg.#0\npushi 10\nmul.i.v\npop.v.v local.r\npushloc.v local.r\nadd.v.v\nret.v",
                           1, 1}},
                         "real:100"});
        // h(n) stores r before its inner call and reads it after: the inner frame's r is its own.
        cases.push_back({"a recursion storing each frame's local before its inner call",
                         {{"main", "pushi 4\nconv.i.v\ncall.i 100001, 1\nret.v"},
                          {"h",
                           "push.v arg.#0\npushi 10\nmul.i.v\npop.v.v local.r\n"
                           "push.v arg.#0\npushi 0\ncmp.i.v eq\nbf deeper\npushloc.v local.r\nret.v\n"
                           "deeper:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\npushloc.v local.r\nadd.v.v\nret.v",
                           1, 1}},
                         "real:100"});
        // Three distinct locals stored by code that counts one.
        cases.push_back({"more distinct locals stored than the code counts",
                         {{"main", "call.i 100001, 0\nret.v"},
                          {"few",
                           "pushi 1\nconv.i.v\npop.v.v local.a\npushi 2\nconv.i.v\npop.v.v local.b\n"
                           "pushi 4\nconv.i.v\npop.v.v local.c\npushloc.v local.a\npushloc.v local.b\nadd.v.v\n"
                           "pushloc.v local.c\nadd.v.v\nret.v",
                           0, 1}},
                         ""});
        // A local stored twice (the second store over the held first), a bool and an int64 held too.
        cases.push_back({"a held local stored again, a bool and an int64 held beside it",
                         {{"main", "call.i 100001, 0\nret.v"},
                          {"again",
                           "pushi 1\nconv.i.v\npop.v.v local.a\npush.b 1\nconv.b.v\npop.v.v local.b\n"
                           "pushi 7\nconv.i.v\npop.v.v local.a\npush.l 9\nconv.l.v\npop.v.v local.u\n"
                           "pushloc.v local.u\npushloc.v local.b\n" + print + "2\npopz.v\npushloc.v local.a\nret.v",
                           0, 3}},
                         ""});
        // A held local thrown by its own frame and caught by main, whose own locals were made.
        cases.push_back({"a held local thrown by its frame, caught by the caller",
                         {{"main", vmtest::WithOffsets("push.d -1\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                                       "popz.v\ncall.i 100001, 0\npopz.v\n" + Call("@@try_unhook@@", 0) +
                                                       "popz.v\npush.s \"none\"\nconv.s.v\nret.v\n"
                                                       "catch:\npop.v.v local.e\npopz.v\npopz.v\n" + Call("@@finish_catch@@", 0) +
                                                       "popz.v\ncall.i 100002, 0\npopz.v\npushloc.v local.e\nret.v"),
                           0, 1},
                          {"thrower", "pushi 6\nconv.i.v\npop.v.v local.r\npushloc.v local.r\n" + Call("@@throw@@", 1) +
                                          "popz.v\npushi 0\nconv.i.v\nret.v",
                           0, 1},
                          // Entered at the place the thrower's frame had: its r is unset here.
                          {"after", "pushi 9\nconv.i.v\npop.v.v local.q\npushloc.v local.q\nret.v", 0, 1}},
                         "real:6"});
        // An error right after a held store (an int32 division by zero): its text and call stack.
        cases.push_back({"an error right after a held store",
                         {{"main", "call.i 100001, 0\nret.v"},
                          {"fails", "pushi 3\nconv.i.v\npop.v.v local.r\npushi 4\npushi 0\ndiv.i.i\nconv.i.v\n"
                                    "pushloc.v local.r\nadd.v.v\nret.v",
                           0, 1}},
                         "error:"});
        // A switch in a frame holding its stores, left by a return from inside a case.
        cases.push_back({"a return from inside a switch of a frame holding its stores",
                         {{"main", "pushi 2\nconv.i.v\ncall.i 100001, 1\npushi 1\nconv.i.v\ncall.i 100001, 1\nadd.v.v\nret.v"},
                          {"sw",
                           "push.v arg.#0\npushi 5\nmul.i.v\npop.v.v local.r\npush.v arg.#0\n"
                           "dup.v 0\npushi 1\ncmp.i.v eq\nbt one\ndup.v 0\npushi 2\ncmp.i.v eq\nbt two\nb end\n"
                           "one:\npopz.v\npushloc.v local.r\nret.v\n"
                           "two:\npopz.v\npushloc.v local.r\npushloc.v local.r\nadd.v.v\nret.v\n"
                           "end:\npopz.v\npushi 0\nconv.i.v\nret.v",
                           1, 1}},
                         "real:25"});
    }
    // A switch keeps its subject on the stack and duplicates it for each case's comparison: a number
    // is copied as it is, a string takes a reference per copy (the comparison frees its copy).
    cases.push_back({"a switch over a number duplicates its subject for each case",
                     {{"main",
                       "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\nbody:\n"
                       "pushloc.v local.i\npushi 4\nmod.i.v\n"
                       "dup.v 0\npushi 0\ncmp.i.v eq\nbt c0\ndup.v 0\npushi 1\ncmp.i.v eq\nbt c1\n"
                       "dup.v 0\npushi 2\ncmp.i.v eq\nbt c2\nb cd\n"
                       "c0:\npushloc.v local.sum\npushi 1\nadd.i.v\npop.v.v local.sum\nb done\n"
                       "c1:\npushloc.v local.sum\npushi 2\nadd.i.v\npop.v.v local.sum\nb done\n"
                       "c2:\npushloc.v local.sum\npushi 3\nadd.i.v\npop.v.v local.sum\nb done\n"
                       "cd:\npushloc.v local.sum\npushi 4\nadd.i.v\npop.v.v local.sum\n"
                       "done:\npopz.v\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npush.i 12\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                       0, 2}},
                     "real:30"});
    // A comparison feeding a branch runs as one record: two variables (locals, arguments, members of
    // self), a variable and a double constant, and an int32 constant with the variable an operator
    // left on top. Each goes instruction by instruction when its operands are not reals.
    cases.push_back({"a while loop whose bound is a local",
                     {{"main",
                       "push.i 10\nconv.i.v\npop.v.v local.n\npushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                       "body:\npushloc.v local.sum\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.sum\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbt body\npushloc.v local.sum\nret.v",
                       0, 3}},
                     "real:90"});
    // The bound turns into a string on the first turn (compared by its number), then the loop's value
    // is compared with undefined (no order) and with an array (an error).
    const std::string boundChanges =
        "pushi 0\npop.v.i local.i\npushi 10\npop.v.i local.n\nb test\n"
        "body:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\npush.s \"3\"\nconv.s.v\npop.v.v local.n\n"
        "test:\npushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbt body\n"
        "call.i 100001, 0\npop.v.v local.n\npushloc.v local.i\npushloc.v local.n\ncmp.v.v ge\nbt ordered\n";
    cases.push_back({"a bound local that turns into a string, then into undefined",
                     {{"main", boundChanges + "pushloc.v local.i\nret.v\nordered:\npushi -1\nconv.i.v\nret.v", 0, 2},
                      {"nothing", "exit.i"}},
                     "real:3"});
    cases.push_back({"a value compared with an array a bound local holds",
                     {{"main",
                       "push.i 2\nconv.i.v\n" + Call("@@NewVSLArray@@", 1) + "pop.v.v local.a\npushi 1\npop.v.i local.i\n"
                       "pushloc.v local.i\npushloc.v local.a\ncmp.v.v lt\nbt yes\npushi 0\nconv.i.v\nret.v\n"
                       "yes:\npushi 1\nconv.i.v\nret.v",
                       0, 2}},
                     "error:"});
    // Two NaNs differ and two infinities of one sign are equal only by the comparison's special cases.
    {
        std::string nan = "pushi 0\npop.v.i local.sum\n" + kNaN + "pop.v.v local.a\n" + kNaN + "pop.v.v local.b\n" + kInf +
                          "pop.v.v local.c\n" + kInf + "pop.v.v local.d\n";
        const char* tests[][3] = {{"a", "b", "ne"}, {"c", "d", "eq"}, {"c", "a", "gt"}, {"a", "a", "eq"}, {"c", "d", "lt"}};
        for (int k = 0; k < 5; ++k) {
            const std::string skip = "skip" + std::to_string(k);
            nan += std::string("pushloc.v local.") + tests[k][0] + "\npushloc.v local." + tests[k][1] + "\ncmp.v.v " +
                   tests[k][2] + "\nbf " + skip + "\npushloc.v local.sum\npushi " + std::to_string(1 << k) +
                   "\nadd.i.v\npop.v.v local.sum\n" + skip + ":\n";
        }
        // A double constant: above, below and (an infinity) the difference the special cases decide.
        nan += "pushloc.v local.c\npush.d 1.5\ncmp.d.v ge\nbf sk5\npushloc.v local.sum\npushi 32\nadd.i.v\npop.v.v local.sum\n"
               "sk5:\npushloc.v local.a\npush.d 2.5\ncmp.d.v le\nbf sk6\npushloc.v local.sum\npushi 64\nadd.i.v\npop.v.v local.sum\n"
               "sk6:\npushloc.v local.c\npush.d inf\ncmp.d.v eq\nbf sk7\npushloc.v local.sum\npushi 128\nadd.i.v\npop.v.v local.sum\n"
               "sk7:\npushloc.v local.sum\nret.v";
        cases.push_back({"comparisons of NaNs and infinities branch on the special cases", {{"main", nan, 0, 5}}, "real:163"});
    }
    cases.push_back({"a local counted up to an argument and an argument against a double constant",
                     {{"main", Real("2.5") + Real("6") + "call.i 100001, 2\nret.v"},
                      {"count",
                       "pushi 0\npop.v.i local.i\nb test\nbody:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npush.v arg.#0\ncmp.v.v lt\nbt body\n"
                       "push.v arg.#1\npush.d 2.25\ncmp.d.v gt\nbf low\npushloc.v local.i\nret.v\nlow:\npushi -1\nconv.i.v\nret.v",
                       2, 1}},
                     "real:6"});
    cases.push_back({"an argument that holds a string compared with another and with a double constant",
                     {{"main", Real("2.5") + "push.s \"7\"\nconv.s.v\ncall.i 100001, 2\nret.v"},
                      {"pick",
                       "push.v arg.#1\npush.v arg.#0\ncmp.v.v lt\nbf no\npush.v arg.#0\npush.d 6.5\ncmp.d.v gt\nbf no\n"
                       "pushi 1\nconv.i.v\nret.v\nno:\npushi 0\nconv.i.v\nret.v",
                       2}},
                     "real:1"});
    // The test of an if on an operator's result (i % 3 == 0), the result a real, then a string.
    cases.push_back({"a remainder compared with a constant picks the branch",
                     {{"main",
                       "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                       "body:\npushloc.v local.i\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\nbf other\n"
                       "pushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\nb next\n"
                       "other:\npushloc.v local.sum\npushi 1\nsub.i.v\npop.v.v local.sum\n"
                       "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npush.i 12\ncmp.i.v lt\nbt body\n"
                       "pushloc.v local.sum\npush.s \"1\"\nconv.s.v\nadd.v.v\npushi 0\ncmp.i.v eq\nbt zero\n"
                       "pushloc.v local.sum\nret.v\nzero:\npushi -1\nconv.i.v\nret.v",
                       0, 2}},
                     "real:10"});
    // A method counts a member of self up to another and tests it against both constants; what it
    // does then (return the member, or first read a member never set) is the tail's.
    const auto boxRun = [&](const std::string& tail) {
        return std::vector<Script>{
            {"main",
             "push.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 1) + "pop.v.v local.b\n"
             "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.run\ncall.v 0\nret.v",
             0, 1},
            {"Box",
             "pushi 0\nconv.i.v\npop.v.v self.value\npushi 7\nconv.i.v\npop.v.v self.limit\npush.i 100002\nconv.i.v\n" +
                 Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.run\nexit.i",
             0, 0, true},
            {"run",
             "b test\nbody:\npush.v self.value\npushi 1\nadd.i.v\npop.v.v self.value\n"
             "test:\npush.v self.value\npush.v self.limit\ncmp.v.v lt\nbt body\n"
             "push.v self.value\npush.d 6.5\ncmp.d.v gt\nbf no\npush.v self.value\npushi 7\ncmp.i.v eq\nbf no\n" + tail +
                 "push.v self.value\nret.v\nno:\npushi -1\nconv.i.v\nret.v"}};
    };
    cases.push_back({"a method loops on members of self", boxRun(""), "real:7"});
    cases.push_back({"a method loops on members of self, then reads one never set",
                     boxRun("push.v self.missing\npushi 0\ncmp.i.v eq\nbf no\n"), "error:ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\n"
                     "Variable Box.missing(100004, -2147483648) not set before reading it."});
    // The same comparison records meet operands of every kind in turn (a real, -0.0, values within the
    // epsilon, int64s beyond a double's precision, a bool, a string, undefined, NaN, infinities): a
    // variable pair, a variable and a double constant, a variable and an int32 constant, and an
    // operator's result and an int32 constant, by each comparison, branching on true and on false.
    {
        static const char* const ops[] = {"lt", "le", "eq", "ne", "ge", "gt"};
        // arg.#1 then arg.#0 (the last pushed is arg.#0); arg.#1 is always a number (the operator's).
        const std::vector<std::pair<std::string, std::string>> pairs = {
            {Real("3"), Real("3")},
            {Real("-0.0"), Real("0")},
            {Real("2.5000001"), Real("2.5")},
            {"push.l 9007199254740993\nconv.l.v\n", "push.l 9007199254740992\nconv.l.v\n"},
            {"push.l 3\nconv.l.v\n", Real("3")},
            {"push.b 1\nconv.b.v\n", Real("1")},
            {"push.s \"3\"\nconv.s.v\n", Real("2.5")},
            {"call.i 100002, 0\n", Real("2")},
            {kNaN, Real("7")},
            {kInf, kInf},
            {Real("1e300"), Real("-1e300")},
        };
        for (int o = 0; o < 6; ++o) {
            const std::string op = ops[o];
            const std::string bt = o % 2 ? "bt" : "bf";
            const std::string add = "pushloc.v local.r\npushi ";
            const std::string tester =
                "pushi 0\npop.v.i local.r\n"
                "push.v arg.#0\npush.v arg.#1\ncmp.v.v " + op + "\n" + bt + " s1\n" + add + "1\nadd.i.v\npop.v.v local.r\ns1:\n"
                "push.v arg.#1\npush.v arg.#0\ncmp.v.v " + op + "\n" + bt + " s2\n" + add + "2\nadd.i.v\npop.v.v local.r\ns2:\n"
                "push.v arg.#0\npush.d 2.5\ncmp.d.v " + op + "\n" + bt + " s3\n" + add + "4\nadd.i.v\npop.v.v local.r\ns3:\n"
                "push.v arg.#0\npush.d -0.0\ncmp.d.v " + op + "\n" + bt + " s4\n" + add + "8\nadd.i.v\npop.v.v local.r\ns4:\n"
                "push.v arg.#0\npushi 3\ncmp.i.v " + op + "\n" + bt + " s5\n" + add + "16\nadd.i.v\npop.v.v local.r\ns5:\n"
                "push.v arg.#1\npush.v arg.#1\nadd.v.v\npushi 6\ncmp.i.v " + op + "\n" + bt + " s6\n" + add +
                "32\nadd.i.v\npop.v.v local.r\ns6:\n"
                "pushloc.v local.r\npushloc.v local.r\nmul.v.v\npushi 0\ncmp.i.v " + op + "\n" + bt + " s7\n" + add +
                "64\nadd.i.v\npop.v.v local.r\ns7:\n"
                "pushloc.v local.r\nret.v";
            std::string main;
            for (const auto& [second, first] : pairs)
                main += first + second + "call.i 100001, 2\ncall.i vm_loops_exact, 1\npopz.v\n";
            cases.push_back({"comparison records meet operands of every kind in turn",
                             {{"main", main + "exit.i"}, {"tester", tester, 2, 1}, {"nothing", "exit.i"}},
                             ""});
            // The same as members of self, read by a method of a struct made for each pair.
            std::string members = tester;
            for (auto [from, to] : {std::pair<std::string, std::string>{"push.v arg.#0", "push.v self.x"},
                                    {"push.v arg.#1", "push.v self.y"}})
                for (size_t at = members.find(from); at != std::string::npos; at = members.find(from, at))
                    members.replace(at, from.size(), to);
            std::string mainM;
            for (const auto& [second, first] : pairs)
                mainM += first + second + "push.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 3) +
                         "pop.v.v local.b\npushloc.v local.b\npushloc.v local.b\npush.v stacktop.t\ncall.v 0\n"
                         "call.i vm_loops_exact, 1\npopz.v\n";
            cases.push_back({"comparison records meet members of self of every kind in turn",
                             {{"main", mainM + "exit.i", 0, 1},
                              {"Pair",
                               "push.v arg.#0\npop.v.v self.x\npush.v arg.#1\npop.v.v self.y\npush.i 100003\nconv.i.v\n" +
                                   Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.t\nexit.i",
                               2, 0, true},
                              {"nothing", "exit.i"},
                              {"t", members, 0, 1}},
                             ""});
        }
        // Every comparison branching on true and on false, for a subject below, within the epsilon of,
        // above and NaN against 3, through each shape of comparison run: a local or an argument and an
        // int32 constant, a switch's copied subject, a double constant, two locals and an operator's
        // result. Each (comparison, branch) prints one number, a bit per shape that fell through.
        {
            std::string tester = "push.v arg.#0\npop.v.v local.s\n" + Real("3") + "pop.v.v local.t\n";
            int label = 0;
            for (const char* op : ops)
                for (const char* branch : {"bt", "bf"}) {
                    const std::string cmp = std::string(op) + "\n" + branch + " L";
                    auto add = [&](int bit) {
                        return "pushloc.v local.r\npushi " + std::to_string(bit) + "\nadd.i.v\npop.v.v local.r\n";
                    };
                    auto skip = [&](const std::string& test, int bit) {
                        const std::string l = std::to_string(label++);
                        return test + cmp + l + "\n" + add(bit) + "L" + l + ":\n";
                    };
                    const std::string dup = std::to_string(label++), after = std::to_string(label++);
                    tester += "pushi 0\npop.v.i local.r\n" + skip("pushloc.v local.s\npushi 3\ncmp.i.v ", 1) +
                              skip("push.v arg.#0\npushi 3\ncmp.i.v ", 2) +
                              // The switch's copy stays on the stack either way.
                              "pushloc.v local.s\ndup.v 0\npushi 3\ncmp.i.v " + cmp + dup + "\npopz.v\n" + add(4) +
                              "b L" + after + "\nL" + dup + ":\npopz.v\nL" + after + ":\n" +
                              skip("pushloc.v local.s\npush.d 3\ncmp.d.v ", 8) +
                              skip("pushloc.v local.s\npushloc.v local.t\ncmp.v.v ", 16) +
                              skip("pushloc.v local.s\npushi 0\nadd.i.v\npushi 3\ncmp.i.v ", 32) +
                              "pushloc.v local.r\ncall.i vm_loops_exact, 1\npopz.v\n";
                }
            std::string main;
            for (const std::string& subject : {Real("2"), Real("3.000001"), Real("4"), kNaN})
                main += subject + "call.i 100001, 1\npopz.v\n";
            cases.push_back({"comparison runs decide each comparison both ways below, within, above and at NaN",
                             {{"main", main + "exit.i"}, {"tester", tester + "exit.i", 1, 3}},
                             ""});
        }
        // One operator on two values stored into a local (an expression run of one operator): into the
        // first value's local, the second's or another holding a string, from locals and arguments, by
        // each operator, over operands of several kinds; a string (the handler's error) last.
        {
            std::string tester;
            for (const char* op : {"add", "sub", "mul", "div", "mod"}) {
                const std::string o = std::string(op) + ".v.v\n";
                const std::string reset = "push.v arg.#0\npop.v.v local.a\npush.v arg.#1\npop.v.v local.b\n"
                                          "push.s \"x\"\nconv.s.v\npop.v.v local.s\n";
                auto show = [](const char* l) { return std::string("pushloc.v local.") + l + "\ncall.i vm_loops_exact, 1\npopz.v\n"; };
                tester += reset + "pushloc.v local.a\npushloc.v local.b\n" + o + "pop.v.v local.a\n" + show("a") + reset +
                          "pushloc.v local.a\npushloc.v local.b\n" + o + "pop.v.v local.b\n" + show("b") + reset +
                          "pushloc.v local.a\npushloc.v local.b\n" + o + "pop.v.v local.s\n" + show("s") + reset +
                          "push.v arg.#0\npush.v arg.#1\n" + o + "pop.v.v local.a\n" + show("a") + reset +
                          "pushloc.v local.b\npush.v arg.#1\n" + o + "pop.v.v local.b\n" + show("b");
            }
            std::string main;
            for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
                     {Real("7"), Real("2")},
                     {Real("-0.0"), Real("2.5")},
                     {kNaN, Real("3")},
                     {"push.l 9007199254740993\nconv.l.v\n", Real("2")},
                     {"push.s \"3\"\nconv.s.v\n", Real("2")}})
                main += second + first + "call.i 100001, 2\npopz.v\n";
            cases.push_back({"one operator on two values stored into a local",
                             {{"main", main + "exit.i"}, {"tester", tester + "exit.i", 2, 3}}, "error:"});
        }
        // A member of self that is not set, and an array against a double constant: the error the
        // comparison gives when it goes alone.
        cases.push_back({"a comparison run reads a member of self that is not set",
                         {{"main", "push.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 1) +
                                       "pop.v.v local.b\npushloc.v local.b\npushloc.v local.b\npush.v stacktop.t\ncall.v 0\nret.v",
                           0, 1},
                          {"Box", "push.i 100002\nconv.i.v\n" + Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.t\nexit.i",
                           0, 0, true},
                          {"t", "push.v self.nope\npush.d 1.5\ncmp.d.v lt\nbt yes\npushi 0\nconv.i.v\nret.v\nyes:\npushi 1\nconv.i.v\nret.v"}},
                         "error:"});
        cases.push_back({"an array compared with a double constant in a comparison run",
                         {{"main", "push.i 2\nconv.i.v\n" + Call("@@NewVSLArray@@", 1) +
                                       "pop.v.v local.a\npushloc.v local.a\npush.d 1.5\ncmp.d.v lt\nbt yes\npushi 0\nconv.i.v\nret.v\n"
                                       "yes:\npushi 1\nconv.i.v\nret.v",
                           0, 1}},
                         "error:"});
        // An argument beyond those given (undefined) against a local and a constant.
        cases.push_back({"comparison runs read an argument beyond those given",
                         {{"main", Real("1") + "call.i 100001, 1\nret.v"},
                          {"two",
                           "pushi 4\npop.v.i local.k\npush.v arg.#1\npushloc.v local.k\ncmp.v.v ne\nbf no\n"
                           "push.v arg.#1\npush.d 2.5\ncmp.d.v eq\nbt no\npush.v arg.#1\npushi 3\ncmp.i.v ne\nbf no\n"
                           "pushi 1\nconv.i.v\nret.v\nno:\npushi 0\nconv.i.v\nret.v",
                           2, 1}},
                         ""});
        // An operator with an int32 constant whose result is compared with another and branched on (an
        // if on i % 3 == 0): each operator by constants of both signs (a quotient by 0, a remainder by -1),
        // each comparison branching on true and on false, the value a local, an argument or a member of
        // self, over subjects of every kind (-0, NaN, the infinities, -2^63 whose remainder by -1 is
        // the handler's case, a real beyond the int64 range, an int64, a bool, a string, undefined).
        // Each run gives one number, a bit per site that fell through.
        {
            std::string tester = "push.v arg.#0\npop.v.v local.s\npushi 0\npop.v.i local.r\n";
            int label = 0, bit = 1;
            auto site = [&](const std::string& value, const char* op, int k, const char* cmp, int c, const char* branch) {
                const std::string l = "M" + std::to_string(label++);
                tester += value + "\npushi " + std::to_string(k) + "\n" + op + ".i.v\npushi " + std::to_string(c) + "\ncmp.i.v " +
                          cmp + "\n" + branch + " " + l + "\npushloc.v local.r\npush.i " + std::to_string(bit) +
                          "\nadd.i.v\npop.v.v local.r\n" + l + ":\n";
                bit *= 2;
            };
            static const char* const cmps[] = {"lt", "le", "eq", "ne", "ge", "gt"};
            for (int i = 0; i < 6; ++i) {
                site("pushloc.v local.s", "mod", 3, cmps[i], 0, i % 2 ? "bt" : "bf");
                site("push.v arg.#0", "mod", -4, cmps[i], -1, i % 2 ? "bf" : "bt");
            }
            site("pushloc.v local.s", "mod", -1, "eq", 0, "bt");
            site("pushloc.v local.s", "add", 2, "ge", 9, "bf");
            site("push.v arg.#0", "sub", -4, "ne", 11, "bt");
            site("pushloc.v local.s", "mul", -2, "le", -14, "bt");
            site("pushloc.v local.s", "div", 0, "gt", 0, "bf");
            site("pushloc.v local.s", "div", 2, "eq", 3, "bt");
            tester += "pushloc.v local.r\nret.v";
            const std::vector<std::string> subjects = {
                Real("7"), Real("-7"), Real("-0.0"), Real("3.5"), Real("6.000001"), kNaN, kInf,
                Real("-9223372036854775808"), Real("1e300"), "push.l 9\nconv.l.v\n", "push.b 1\nconv.b.v\n",
                "push.s \"9\"\nconv.s.v\n", "call.i 100002, 0\n"};
            // The same sites reading a member of self, by a method of a struct made for the subject.
            std::string members = tester;
            for (const std::string from : {"pushloc.v local.s", "push.v arg.#0"})
                for (size_t at = members.find(from); at != std::string::npos; at = members.find(from, at))
                    members.replace(at, from.size(), "push.v self.x");
            // A subject a site cannot take (an int64's quotient by 0, undefined) ends its run in the
            // handler's error: one run a subject.
            for (const std::string& subject : subjects) {
                cases.push_back({"an operator with a constant compared with a constant",
                                 {{"main", subject + "call.i 100001, 1\nret.v"}, {"tester", tester, 1, 2}, {"nothing", "exit.i"}},
                                 ""});
                cases.push_back({"an operator with a constant on a member of self compared with a constant",
                                 {{"main",
                                   subject + "push.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 2) +
                                       "pop.v.v local.b\npushloc.v local.b\npushloc.v local.b\npush.v stacktop.t\ncall.v 0\nret.v",
                                   0, 1},
                                  {"Holder",
                                   "push.v arg.#0\npop.v.v self.x\npush.i 100003\nconv.i.v\n" + Call("@@This@@", 0) +
                                       "call.i method, 2\npop.v.v self.t\nexit.i",
                                   1, 0, true},
                                  {"nothing", "exit.i"},
                                  {"t", members, 0, 2}},
                                 ""});
            }
        }
        // A remainder by 0 tested against a constant is the handler's error (no run is made for it), in
        // a test and with its result kept; and one by -1 of -2^63, kept.
        cases.push_back({"a remainder by 0 compared with a constant",
                         {{"main", Real("5") + "pop.v.v local.s\npushloc.v local.s\npushi 0\nmod.i.v\npushi 0\ncmp.i.v eq\nbt z\n"
                                   "pushi 1\nconv.i.v\nret.v\nz:\npushi 2\nconv.i.v\nret.v",
                           0, 1}},
                         "error:"});
        cases.push_back({"a remainder by 0 kept on the stack",
                         {{"main", Real("5") + "pop.v.v local.s\npushloc.v local.s\npushi 0\nmod.i.v\nret.v", 0, 1}}, "error:"});
        cases.push_back({"a remainder of -2^63 by -1 kept on the stack",
                         {{"main", Real("-9223372036854775808") + "pop.v.v local.s\npushloc.v local.s\npushi -1\nmod.i.v\nret.v", 0, 1}},
                         "real:-0"});
    }
    const std::string stringSwitch =
        "dup.v 0\npush.s \"a\"\nconv.s.v\ncmp.v.v eq\nbt ca\ndup.v 0\npush.s \"b\"\nconv.s.v\ncmp.v.v eq\nbt cb\n"
        "popz.v\npush.s \"none\"\nconv.s.v\nret.v\nca:\npopz.v\npush.s \"A\"\nconv.s.v\nret.v\n"
        "cb:\ndup.v 0\nadd.v.v\nret.v";
    cases.push_back({"a switch over a string duplicates its subject for each case",
                     {{"main", "push.s \"b\"\nconv.s.v\npop.v.v local.s\npushloc.v local.s\n" + stringSwitch, 0, 1}},
                     "string:bb"});
    // A switch in a counted loop whose cases store into a local and break to the switch's end, which
    // drops the subject and goes on into the step: a real subject, and a string made at each turn
    // (released as it is dropped).
    struct SwitchOver {
        std::string subject, first, second;
    };
    for (const SwitchOver& w : {SwitchOver{"pushloc.v local.i\npushi 3\nmod.i.v\n", "pushi 0\ncmp.i.v", "pushi 1\ncmp.i.v"},
                                SwitchOver{"push.s \"b\"\nconv.s.v\n", "push.s \"a\"\nconv.s.v\ncmp.v.v",
                                           "push.s \"b\"\nconv.s.v\ncmp.v.v"}}) {
        cases.push_back({"a switch's cases store and break to its end, which goes on into the step",
                         {{"main",
                           "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\nbody:\n" + w.subject + "dup.v 0\n" +
                               w.first + " eq\nbt c0\ndup.v 0\n" + w.second + " eq\nbt c1\nb cd\n"
                               "c0:\npushloc.v local.sum\npushi 1\nadd.i.v\npop.v.v local.sum\nb done\n"
                               "c1:\npushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\nb done\n"
                               "cd:\npushloc.v local.sum\npushi 100\nadd.i.v\npop.v.v local.sum\n"
                               "done:\npopz.v\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                               "test:\npushloc.v local.i\npush.i 9\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                           0, 2}},
                         ""});
    }
    cases.push_back({"a switch over an argument that holds a string",
                     {{"main", "push.s \"b\"\nconv.s.v\ncall.i 100001, 1\nret.v"},
                      {"pick", "push.v arg.#0\n" + stringSwitch, 1}},
                     "string:bb"});
    // Code with more locals than the frame's cell table holds calls code with more cells than it
    // reads itself, which calls code with one: each frame reads its own locals after each call and
    // return, and the locals past the table through the locals object.
    {
        auto setAndSum = [](const char* prefix, int count, int first) {
            std::string set, sum;
            for (int i = 0; i < count; ++i) {
                const std::string local = std::string("local.") + prefix + std::to_string(i);
                set += "pushi " + std::to_string(first + i) + "\npop.v.i " + local + "\n";
                sum += "pushloc.v " + local + "\n" + (i ? "add.v.v\n" : "");
            }
            return std::make_pair(set, sum);
        };
        const auto [setMain, sumMain] = setAndSum("l", 40, 0);
        const auto [setWide, sumWide] = setAndSum("m", 36, 100);
        cases.push_back({"frames with more locals than the cell table and with fewer call each other",
                         {{"main",
                           setMain + "call.i 100001, 0\ncall.i 100001, 0\nadd.v.v\npop.v.v local.r\n" + sumMain +
                               "pushloc.v local.r\nadd.v.v\nret.v",
                           0, 41},
                          {"wide", setWide + "call.i 100002, 0\npop.v.v local.m0\n" + sumWide + "ret.v", 0, 36},
                          {"leaf", "pushi 7\npop.v.i local.z\npushloc.v local.z\nret.v", 0, 1}},
                         "real:9054"});
    }
    // dup.v 0 of every kind of value, the copies stored in two locals and the value dropped: a copy
    // that took no reference of a string, an array, a struct or a method would be released once too
    // often; the plain kinds are copied as they are. The same through an argument of a called frame,
    // whose copy lies right above the frame's header.
    {
        const std::string keep = "dup.v 0\npop.v.v local.a\ndup.v 0\npop.v.v local.b\npopz.v\n"
                                 "pushloc.v local.a\npopz.v\npushloc.v local.b\nret.v";
        const std::string method = "push.i 100002\nconv.i.v\n" + Call("@@This@@", 0) + "call.i method, 2\n";
        const struct {
            const char* inMain;
            const char* asArgument;
            std::string value;
            const char* expect;
        } values[] = {
            {"dup.v 0 of a real in main", "dup.v 0 of a real passed as an argument",
             "push.d 2.5\nconv.d.v\n", "real:2.5"},
            {"dup.v 0 of an int64 in main", "dup.v 0 of an int64 passed as an argument",
             "push.l 9223372036854775807\nconv.l.v\n", "kind 10"},
            {"dup.v 0 of a bool in main", "dup.v 0 of a bool passed as an argument",
             "push.b 1\nconv.b.v\n", "kind 13"},
            {"dup.v 0 of undefined in main", "dup.v 0 of undefined passed as an argument",
             "call.i 100001, 0\n", "undefined"},
            {"dup.v 0 of a string in main", "dup.v 0 of a string passed as an argument",
             "push.s \"ab\"\nconv.s.v\npush.s \"c\"\nadd.s.v\n", "string:abc"},
            {"dup.v 0 of an array in main", "dup.v 0 of an array passed as an argument",
             "pushi 3\nconv.i.v\n" + Call("@@NewVSLArray@@", 1), "kind 2"},
            {"dup.v 0 of a struct in main", "dup.v 0 of a struct passed as an argument",
             Call("@@NewObject@@", 0), "kind 6"},
            {"dup.v 0 of a method in main", "dup.v 0 of a method passed as an argument",
             method, "kind 6"},
        };
        for (const auto& v : values) {
            cases.push_back({v.inMain,
                             {{"main", v.value + keep, 0, 2}, {"none", "exit.i"}, {"target", "pushi 1\nconv.i.v\nret.v"}},
                             v.expect});
            cases.push_back({v.asArgument,
                             {{"main", v.value + "call.i 100003, 1\nret.v"},
                              {"none", "exit.i"},
                              {"target", "pushi 1\nconv.i.v\nret.v"},
                              {"take", "push.v arg.#0\n" + keep, 1, 2}},
                             v.expect});
        }
    }
    cases.push_back({"a struct's method called in a loop",
                     {{"main",
                       "push.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 1) + "pop.v.v local.c\npushi 0\npop.v.i local.i\nb test\n"
                       "body:\npushloc.v local.i\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.bump\ncall.v 1\npopz.v\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npush.i 100\ncmp.i.v lt\nbt body\npushloc.v local.c\npush.v stacktop.value\nret.v",
                       0, 2},
                      {"Counter",
                       "pushi 0\nconv.i.v\npop.v.v self.value\npush.i 100002\nconv.i.v\n" + Call("@@This@@", 0) + "call.i method, 2\n"
                       "pop.v.v self.bump\nexit.i",
                       0, 0, true},
                      {"bump", "push.v self.value\npush.v arg.#0\nadd.v.v\npop.v.v self.value\nexit.i", 1}},
                     "real:4950"});
    cases.push_back({"a throw in a callee caught by the caller, finally run",
                     {{"main", vmtest::WithOffsets("push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                                   "popz.v\ncall.i 100001, 0\npopz.v\n" + Call("@@try_unhook@@", 0) +
                                                   "popz.v\npush.s \"none\"\nconv.s.v\npop.v.v local.caught\nb fin\n"
                                                   "catch:\npop.v.v local.caught\n" + Call("@@finish_catch@@", 0) +
                                                   "popz.v\nfin:\npush.s \"+finally\"\nconv.s.v\npop.v.v local.fin\n" +
                                                   Call("@@finish_finally@@", 0) +
                                                   "popz.v\npushloc.v local.caught\npushloc.v local.fin\nadd.v.v\nret.v"),
                       0, 2},
                      {"thrower", "pushi 1\npushi 2\nadd.i.i\npopz.i\npush.s \"boom\"\nconv.s.v\n" + Call("@@throw@@", 1) +
                                      "popz.v\npush.d 1\nconv.d.v\nret.v"}},
                     "string:boom+finally"});
    // A try statement in a loop whose block throws each turn: each turn's try record is the one the
    // last turn's catch ended, and catches its own throw.
    cases.push_back({"a try in a loop catching a throw each turn",
                     {{"main", vmtest::WithOffsets(
                                   "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                                   "body:\npush.d -1\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                   "popz.v\npushloc.v local.i\n" + Call("@@throw@@", 1) + "popz.v\n" + Call("@@try_unhook@@", 0) +
                                   "popz.v\nb next\ncatch:\npop.v.v local.e\npopz.v\npopz.v\n"
                                   "pushloc.v local.sum\npushloc.v local.e\nadd.v.v\npop.v.v local.sum\n" +
                                   Call("@@finish_catch@@", 0) + "popz.v\n"
                                   "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                   "test:\npushloc.v local.i\npush.i 5\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v"),
                       0, 3}},
                     "real:10"});
    // The same loop inside a try statement with a catch and a finally: the callee throws on odd turns,
    // the inner catch rethrows on the third turn, which the outer catch takes before its finally.
    cases.push_back({"a try in a loop inside another, the inner catch rethrowing",
                     {{"main", vmtest::WithOffsets(
                                   "push.d @ofin\nconv.d.v\npush.d @ocatch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                   "popz.v\npushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                                   "body:\npush.d -1\nconv.d.v\npush.d @icatch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                   "popz.v\npushloc.v local.i\ncall.i 100001, 1\npopz.v\n" + Call("@@try_unhook@@", 0) +
                                   "popz.v\nb next\nicatch:\npop.v.v local.e\npopz.v\npopz.v\n"
                                   "pushloc.v local.sum\npushloc.v local.e\nadd.v.v\npop.v.v local.sum\n"
                                   "pushloc.v local.e\npush.i 3\ncmp.i.v eq\nbf done\npush.s \"re\"\nconv.s.v\n" +
                                   Call("@@throw@@", 1) + "popz.v\ndone:\n" + Call("@@finish_catch@@", 0) + "popz.v\n"
                                   "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                   "test:\npushloc.v local.i\npush.i 10\ncmp.i.v lt\nbt body\n" + Call("@@try_unhook@@", 0) +
                                   "popz.v\npush.s \"none\"\nconv.s.v\npop.v.v local.caught\nb ofin\n"
                                   "ocatch:\npop.v.v local.caught\n" + Call("@@finish_catch@@", 0) +
                                   "popz.v\nofin:\npush.s \"+finally\"\nconv.s.v\npop.v.v local.fin\n" +
                                   Call("@@finish_finally@@", 0) +
                                   "popz.v\npushloc.v local.caught\npushloc.v local.fin\nadd.v.v\npushloc.v local.sum\n" +
                                   "call.i vm_loops_exact, 1\npopz.v\nret.v"),
                       0, 5},
                      {"thrower",
                       "push.v arg.#0\npushi 2\nmod.i.v\npushi 1\ncmp.i.v eq\nbf even\npush.v arg.#0\n" + Call("@@throw@@", 1) +
                           "popz.v\neven:\npushi 0\nconv.i.v\nret.v",
                       1}},
                     "string:re+finally | printed:real:4\n"});
    // Try records ended while their catch ran (the catch left by a return) are the ones the next try
    // statements take: a new try statement must not start as if its catch were running. Here a catch's
    // end must end that catch's own try statement (whose finally then runs once), not the try
    // statement inside the catch that a branch left.
    {
        // Three try statements, each in the catch of the one before, left by a return from the last
        // catch: their three records are kept, each still marked as running its catch.
        std::string leaver;
        for (const char* c : {"ca", "cb", "cc"})
            leaver += "push.d -1\nconv.d.v\npush.d @" + std::string(c) + "\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                      "popz.v\npush.s \"l\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\n" + Call("@@try_unhook@@", 0) +
                      "popz.v\nexit.i\n" + c + ":\npop.v.v local.e\npopz.v\npopz.v\n";
        leaver = vmtest::WithOffsets(leaver + "push.d 1\nconv.d.v\nret.v");
        cases.push_back({"a catch's end after a try record left by a return from a catch is taken again",
                         {{"main", vmtest::WithOffsets(
                                       "push.s \"no\"\nconv.s.v\npop.v.v local.f\n"
                                       "call.i 100001, 0\npopz.v\n"
                                       "push.d -1\nconv.d.v\npush.d @zcatch\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n"
                                       "push.d @ofin\nconv.d.v\npush.d @ocatch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                       "popz.v\npush.s \"x\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\n" +
                                       Call("@@try_unhook@@", 0) + "popz.v\nb ofin\n"
                                       "ocatch:\npop.v.v local.e\npopz.v\npopz.v\n"
                                       "push.d -1\nconv.d.v\npush.d @icatch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                       "popz.v\nb out\n"
                                       "icatch:\npop.v.v local.e\npopz.v\npopz.v\n" + Call("@@finish_catch@@", 0) + "popz.v\n" +
                                       Call("@@finish_catch@@", 0) + "popz.v\nb ofin\n"
                                       // The branch left the inner try statement: the catch's end ends it
                                       // and the outer one (whose finally is then left behind), so the
                                       // next throw goes straight to the outermost catch.
                                       "out:\n" + Call("@@finish_catch@@", 0) + "popz.v\n"
                                       "push.s \"z\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\npush.d 3\nconv.d.v\nret.v\n"
                                       "ofin:\npush.s \"fin\"\nconv.s.v\npop.v.v local.f\n" + Call("@@finish_finally@@", 0) +
                                       "popz.v\n" + Call("@@try_unhook@@", 0) + "popz.v\npush.s \"none\"\nconv.s.v\nret.v\n"
                                       "zcatch:\npop.v.v local.e\npopz.v\npopz.v\n" + Call("@@finish_catch@@", 0) +
                                       "popz.v\npushloc.v local.f\npushloc.v local.e\nadd.v.v\nret.v"),
                           0, 3},
                          {"leaver", leaver, 0, 1}},
                         "string:noz"});
    }
    // A catch block starts with the exception below the try hook's two argument slots; dropped at its
    // entry, the counter below the try block is on top again after the catch.
    cases.push_back({"a repeat counter below a try block whose catch drops the hook's slots",
                     {{"main", vmtest::WithOffsets(
                                   "push.d 0\nconv.d.v\npop.v.v local.n\npush.i 5\ntop:\ndup.i 0\npush.i 0\ncmp.i.i gt\nbf done\n"
                                   "push.d -1\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                   "popz.v\npush.s \"x\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\n" +
                                   Call("@@try_unhook@@", 0) + "popz.v\nb next\ncatch:\npop.v.v local.e\npopz.v\npopz.v\n"
                                   "pushloc.v local.n\npush.i 1\nadd.i.v\npop.v.v local.n\n" + Call("@@finish_catch@@", 0) +
                                   "popz.v\nnext:\npush.i 1\nsub.i.i\nb top\ndone:\npopz.i\npushloc.v local.n\nret.v"),
                       0, 2}},
                     "real:5"});
    cases.push_back({"a finally block without a catch rethrows to the caller's catch",
                     {{"main", vmtest::WithOffsets("push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                                   "popz.v\ncall.i 100001, 0\npopz.v\n" + Call("@@try_unhook@@", 0) +
                                                   "popz.v\nb fin\ncatch:\npop.v.v local.caught\n" + Call("@@finish_catch@@", 0) +
                                                   "popz.v\nfin:\n" + Call("@@finish_finally@@", 0) +
                                                   "popz.v\npushloc.v local.caught\nret.v"),
                       0, 1},
                      {"thrower", vmtest::WithOffsets("push.d @fin\nconv.d.v\npush.d -1\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                                      "popz.v\npush.s \"boom\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\n" +
                                                      Call("@@try_unhook@@", 0) + "popz.v\nb after\nfin:\npop.v.v local.f\n"
                                                      "after:\n" + Call("@@finish_finally@@", 0) +
                                                      "popz.v\npush.d 1\nconv.d.v\nret.v"),
                       0, 1}},
                     "string:boom"});
    cases.push_back({"a with-block over a struct writes its member",
                     {{"main", Call("@@NewObject@@", 0) +
                                   "pop.v.v local.o\npushloc.v local.o\npushi -9\npushenv end\nbody:\npushi 5\nconv.i.v\n"
                                   "pop.v.v self.x\nend:\npopenv body\npushloc.v local.o\npush.v stacktop.x\nret.v",
                       0, 1}},
                     "real:5"});
    // Member reads and writes keep cells by address: each row changes what a kept cell would name
    // between two reads from the same instruction.
    const std::string remove = Call("variable_struct_remove", 2);
    const std::string newBox = "conv.i.v\npush.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 2);
    const std::vector<Script> box = {
        {"Box",
         "push.v arg.#0\npop.v.v self.x\npush.i 100002\nconv.i.v\n" + Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.get\n"
         "push.i 100003\nconv.i.v\n" + Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.put\nexit.i",
         1, 0, true},
        {"get", "push.v self.x\nret.v"},
        {"put", "push.v arg.#0\npop.v.v self.x\nexit.i", 1}};
    auto with = [&](std::vector<Script> head) {
        head.insert(head.end(), box.begin(), box.end());
        return head;
    };
    // get and put on b, then the same instructions on c, and back on b.
    cases.push_back({"one method's member reads and writes alternate between two structs",
                     with({{"main",
                            "pushi 1\n" + newBox + "pop.v.v local.b\npushi 2\n" + newBox + "pop.v.v local.c\n"
                            "pushi 10\nconv.i.v\npushloc.v local.b\npushloc.v local.b\npush.v stacktop.put\ncall.v 1\npopz.v\n"
                            "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\n"
                            "pushloc.v local.c\npushloc.v local.c\npush.v stacktop.get\ncall.v 0\nadd.v.v\n"
                            "pushi 30\nconv.i.v\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.put\ncall.v 1\npopz.v\n"
                            "pushloc.v local.c\npushloc.v local.c\npush.v stacktop.get\ncall.v 0\nadd.v.v\n"
                            "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\nadd.v.v\nret.v",
                            0, 2}}),
                     "real:52"});
    // Members added after x was read (the member map grows and rehashes), then x removed and read:
    // the read must see it gone, not the freed cell.
    std::string adds;
    for (int i = 0; i < 40; ++i) adds += "pushi " + std::to_string(i) + "\nconv.i.v\npushloc.v local.b\npop.v.v stacktop.m" + std::to_string(i) + "\n";
    cases.push_back({"a member read, members added, then it is removed and read again",
                     with({{"main",
                            "pushi 4\n" + newBox + "pop.v.v local.b\n"
                            "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\npop.v.v local.r\n" + adds +
                            "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\npushloc.v local.r\nadd.v.v\npop.v.v local.r\n"
                            "push.s \"x\"\nconv.s.v\npushloc.v local.b\n" + remove + "popz.v\n"
                            "pushloc.v local.r\n" + print + "1\npopz.v\n"
                            "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\nret.v",
                            0, 3}}),
                     "error:"});
    cases.push_back({"a member removed and added again between writes and reads",
                     with({{"main",
                            "pushi 4\n" + newBox + "pop.v.v local.b\n"
                            "pushi 6\nconv.i.v\npushloc.v local.b\npushloc.v local.b\npush.v stacktop.put\ncall.v 1\npopz.v\n"
                            "push.s \"x\"\nconv.s.v\npushloc.v local.b\n" + remove + "popz.v\n"
                            "pushi 8\nconv.i.v\npushloc.v local.b\npushloc.v local.b\npush.v stacktop.put\ncall.v 1\npopz.v\n"
                            "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\nret.v",
                            0, 1}}),
                     "real:8"});
    // A struct dropped (its last reference gone) and others made, likely at its address: the
    // method's read must give each new struct's own member.
    cases.push_back({"structs dropped and made again read their own members",
                     with({{"main",
                            "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                            "body:\npushloc.v local.i\nconv.v.i\n" + newBox + "pop.v.v local.b\n"
                            "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\npushloc.v local.sum\nadd.v.v\npop.v.v local.sum\n"
                            "pushi 0\nconv.i.v\npop.v.v local.b\n"
                            "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                            "test:\npushloc.v local.i\npushi 20\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                            0, 3}}),
                     "real:190"});
    // A with-block runs the same self.x write and read for two structs in turn.
    cases.push_back({"a with-block's body reads and writes self.x of each struct it visits",
                     with({{"main",
                            "pushi 1\n" + newBox + "pop.v.v local.b\npushi 2\n" + newBox + "pop.v.v local.c\n"
                            "pushi 0\npop.v.i local.i\nb test\n"
                            "body:\npushloc.v local.b\npushloc.v local.i\npushi 2\nmod.i.v\nconv.v.b\nbf pick\npopz.v\npushloc.v local.c\n"
                            "pick:\npushi -9\npushenv end\nwbody:\npush.v self.x\npushi 3\nadd.i.v\npop.v.v self.x\n"
                            "end:\npopenv wbody\n"
                            "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                            "test:\npushloc.v local.i\npushi 5\ncmp.i.v lt\nbt body\n"
                            "pushloc.v local.b\npush.v stacktop.x\npushi 100\nmul.i.v\npushloc.v local.c\npush.v stacktop.x\nadd.v.v\nret.v",
                            0, 3}}),
                     "real:1008"});
    // A with-block alternating between two structs inside a loop: the comparison runs of its body read
    // self.x of the struct it visits (against the counter, a double constant and an int32 constant).
    cases.push_back({"comparison runs in a with-block read self.x of each struct it visits",
                     with({{"main",
                            "pushi 1\n" + newBox + "pop.v.v local.b\npushi 2\n" + newBox + "pop.v.v local.c\n"
                            "pushi 0\npop.v.i local.i\nb test\n"
                            "body:\npushloc.v local.b\npushloc.v local.i\npushi 2\nmod.i.v\nconv.v.b\nbf pick\npopz.v\npushloc.v local.c\n"
                            "pick:\npushi -9\npushenv end\nwbody:\npush.v self.x\npushloc.v local.i\ncmp.v.v gt\nbf s1\n"
                            "push.v self.x\npushi 3\nadd.i.v\npop.v.v self.x\ns1:\npush.v self.x\npush.d 6.5\ncmp.d.v lt\nbt s2\n"
                            "push.v self.x\npushi 100\nadd.i.v\npop.v.v self.x\ns2:\npush.v self.x\npushi 5\ncmp.i.v ne\nbt end\n"
                            "pushi 1000\nconv.i.v\npop.v.v self.x\n"
                            "end:\npopenv wbody\n"
                            "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                            "test:\npushloc.v local.i\npushi 7\ncmp.i.v lt\nbt body\n"
                            "pushloc.v local.b\npush.v stacktop.x\npushi 10000\nmul.i.v\npushloc.v local.c\npush.v stacktop.x\nadd.v.v\nret.v",
                            0, 3}}),
                     ""});
    // Runs joined at decode time (value; value; operator | value; constant; operator; store |
    // value; constant; comparison; branch | constant; operator | operator; store) go on instruction by
    // instruction when a value is not a real, the stack must grow inside them, or an operator raises.
    cases.push_back({"joined runs grow the stack between their pushes",
                     {{"main", "pushi 2\npop.v.i local.x\n" + Repeat("pushloc.v local.x\npushloc.v local.x\nadd.v.v\n", 700) +
                                   Repeat("add.v.v\n", 699) + "ret.v",
                       0, 1}},
                     "real:2800"});
    cases.push_back({"joined runs over a local holding an int64 and a string",
                     {{"main", "push.l 5\nconv.l.v\npop.v.v local.n\npush.s \"s\"\nconv.s.v\npop.v.v local.s\n"
                               "pushloc.v local.n\npushloc.v local.n\nmul.v.v\npushi 3\nmod.i.v\npop.v.v local.n\n"
                               "pushloc.v local.n\npushi 1\nadd.i.v\npop.v.v local.n\n"
                               "pushloc.v local.s\npushloc.v local.s\nadd.v.v\npop.v.v local.s\n"
                               "pushloc.v local.s\npushloc.v local.n\nadd.v.v\nret.v",
                       0, 2}},
                     ""});
    cases.push_back({"a remainder by int32 0 inside a joined run raises at the operator",
                     {{"main", "pushi 9\npop.v.i local.x\npushloc.v local.x\npushi 0\nmod.i.v\npop.v.v local.x\n"
                               "pushloc.v local.x\nret.v",
                       0, 1}},
                     "error:"});
    cases.push_back({"a remainder of two locals by a tiny divisor inside a joined run",
                     {{"main", Real("1") + "pop.v.v local.x\n" + Real("1e-12") + "pop.v.v local.y\n"
                               "pushloc.v local.x\npushloc.v local.y\nmod.v.v\nret.v",
                       0, 2}},
                     "error:"});
    cases.push_back({"-0 and NaN through a stored joined run",
                     {{"main", Real("-0.0") + "pop.v.v local.x\npushloc.v local.x\npushi 3\nmod.i.v\npop.v.v local.x\n" + kNaN +
                               "pop.v.v local.y\npushloc.v local.y\npushi 3\nmul.i.v\npop.v.v local.y\n"
                               "pushloc.v local.y\npushi 1\ncmp.i.v lt\nbt nan\npushloc.v local.x\nret.v\n"
                               "nan:\npushloc.v local.y\nret.v",
                       0, 2}},
                     "real:-0"});
    cases.push_back({"a branch into the middle of a joined run",
                     {{"main", "pushi 4\npop.v.i local.x\npushi 0\npop.v.i local.i\npushloc.v local.x\n"
                               "b mid\ntop:\npushloc.v local.x\nmid:\npushloc.v local.x\nadd.v.v\npop.v.v local.x\n"
                               "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                               "pushloc.v local.i\npushi 3\ncmp.i.v lt\nbt top\npushloc.v local.x\nret.v",
                       0, 2}},
                     "real:32"});
    cases.push_back({"comparisons with an int32 in joined runs, each kind, both branches",
                     {{"main", "pushi 0\npop.v.i local.n\npushi 5\npop.v.i local.x\n" +
                                   [] {
                                       std::string s;
                                       const char* kinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
                                       for (int k = 0; k < 6; ++k)
                                           for (int c : {4, 5, 6}) {
                                               std::string l = std::string("c") + kinds[k] + std::to_string(c);
                                               s += "pushloc.v local.x\npushi " + std::to_string(c) + "\ncmp.i.v " + kinds[k] +
                                                    "\nbf " + l + "\npushloc.v local.n\npushi 1\nadd.i.v\npop.v.v local.n\n" +
                                                    l + ":\npushloc.v local.n\npushi 2\nmul.i.v\npop.v.v local.n\n";
                                           }
                                       return s;
                                   }() +
                                   "pushloc.v local.n\nret.v",
                       0, 2}},
                     ""});
    // Whole expressions of locals, arguments and int32 constants stored into a local are evaluated on
    // the side and stored at once; they go on instruction by instruction when a value is not a real,
    // a divisor fails the zero check or the stack is near its end.
    const std::string expressions =
        "pushloc.v local.a\npushloc.v local.b\nmul.v.v\npushloc.v local.c\nsub.v.v\npushi 2\ndiv.i.v\npop.v.v local.r\n"
        "pushloc.v local.r\n" + print + "1\npopz.v\n"
        "pushloc.v local.a\npushloc.v local.a\npushloc.v local.b\nmul.v.v\npushi 5\nmod.i.v\nsub.v.v\npop.v.v local.r\n"
        "pushloc.v local.r\n" + print + "1\npopz.v\n"
        "pushloc.v local.b\npushloc.v local.a\npushloc.v local.c\nmod.v.v\npushloc.v local.b\nadd.v.v\nmul.v.v\npop.v.v local.b\n"
        "pushloc.v local.b\n" + print + "1\npopz.v\n"
        "pushloc.v local.c\npushi 3\nmul.i.v\npushloc.v local.a\ndiv.v.v\npushloc.v local.b\nmod.v.v\npop.v.v local.c\n"
        "pushloc.v local.a\npushloc.v local.b\nadd.v.v\npushloc.v local.c\nadd.v.v\nret.v";
    cases.push_back({"expressions over real locals, each operator, the stored local read inside its own expression",
                     {{"main", Real("7") + "pop.v.v local.a\n" + Real("-3.5") + "pop.v.v local.b\n" + Real("4") +
                                   "pop.v.v local.c\n" + expressions,
                       0, 4}},
                     ""});
    cases.push_back({"the same expressions over a local holding an int64",
                     {{"main", "push.l 7\nconv.l.v\npop.v.v local.a\n" + Real("-3.5") + "pop.v.v local.b\n" + Real("4") +
                                   "pop.v.v local.c\n" + expressions,
                       0, 4}},
                     ""});
    cases.push_back({"the same expressions over a local holding a string of digits",
                     {{"main", "push.s \"7\"\nconv.s.v\npop.v.v local.a\n" + Real("2") + "pop.v.v local.b\n" + Real("4") +
                                   "pop.v.v local.c\n" + expressions,
                       0, 4}},
                     ""});
    cases.push_back({"the same expressions in a callee over a local holding a word",
                     {{"main", "call.i 100001, 0\nret.v"},
                      {"word", "push.s \"x\"\nconv.s.v\npop.v.v local.a\n" + Real("2") + "pop.v.v local.b\n" + Real("4") +
                                   "pop.v.v local.c\n" + expressions,
                       0, 4}},
                     ""});
    cases.push_back({"an expression reading a local never set raises at its read",
                     {{"main", Real("1") + "pop.v.v local.a\npushloc.v local.a\npushloc.v local.z\nadd.v.v\npushi 2\n"
                                   "mul.i.v\npop.v.v local.a\npushloc.v local.a\nret.v",
                       0, 2}},
                     "error:"});
    cases.push_back({"an expression stored into a local not set before",
                     {{"main", Real("3") + "pop.v.v local.a\npushloc.v local.a\npushloc.v local.a\nmul.v.v\npushi 1\n"
                                   "add.i.v\npop.v.v local.n\npushloc.v local.n\nret.v",
                       0, 2}},
                     "real:10"});
    cases.push_back({"a tiny divisor deep inside an expression raises at its remainder",
                     {{"main", Real("1") + "pop.v.v local.x\n" + Real("1e-12") + "pop.v.v local.y\n"
                               "pushloc.v local.x\npushloc.v local.x\npushloc.v local.y\nmod.v.v\nadd.v.v\npop.v.v local.x\n"
                               "pushloc.v local.x\nret.v",
                       0, 2}},
                     "error:"});
    cases.push_back({"-0, NaN and infinity through expressions",
                     {{"main", Real("-0.0") + "pop.v.v local.z\n" + kNaN + "pop.v.v local.n\n" + kInf + "pop.v.v local.f\n"
                               "pushloc.v local.z\npushi 1\nmul.i.v\npushloc.v local.z\nadd.v.v\npop.v.v local.a\n"
                               "pushloc.v local.a\n" + print + "1\npopz.v\n"
                               "pushloc.v local.n\npushi 7\nmod.i.v\npushloc.v local.z\nadd.v.v\npop.v.v local.a\n"
                               "pushloc.v local.a\n" + print + "1\npopz.v\n"
                               "pushloc.v local.f\npushi 2\nmod.i.v\npushloc.v local.f\nsub.v.v\npop.v.v local.a\n"
                               "pushloc.v local.a\n" + print + "1\npopz.v\n"
                               "pushloc.v local.z\npushi 14\nsub.i.v\npushi 7\nmod.i.v\npop.v.v local.a\npushloc.v local.a\nret.v",
                       0, 4}},
                     "real:-0"});
    cases.push_back({"expressions of arguments, padded when missing",
                     {{"main", Real("6") + Real("4") + "call.i 100001, 2\n" + Real("6") + "call.i 100001, 1\nadd.v.v\nret.v"},
                      {"two",
                       "push.v arg.#0\npush.v arg.#1\nmul.v.v\npush.v arg.#0\npushi 4\nmod.i.v\nsub.v.v\npop.v.v local.r\n"
                       "pushloc.v local.r\n" + print + "1\npopz.v\npushloc.v local.r\nret.v",
                       2, 1}},
                     ""});
    // Eight values deep is the most an expression run takes; nine go one instruction at a time.
    cases.push_back({"expressions eight and nine values deep",
                     {{"main", Real("1.5") + "pop.v.v local.x\n" + Repeat("pushloc.v local.x\n", 8) + Repeat("add.v.v\n", 7) +
                                   "pop.v.v local.a\n" + Repeat("pushloc.v local.x\n", 9) + Repeat("mul.v.v\n", 8) +
                                   "pop.v.v local.b\npushloc.v local.a\npushloc.v local.b\nadd.v.v\nret.v",
                       0, 3}},
                     "real:50.443359375"});
    // Each statement leaves one value more on the stack, so the expressions start at every depth
    // across several growths of the stack.
    cases.push_back({"expressions as the stack grows under them",
                     {{"main", Real("2") + "pop.v.v local.x\n" +
                                   Repeat("pushloc.v local.x\npushloc.v local.x\npushloc.v local.x\nmul.v.v\npushi 3\nmod.i.v\n"
                                          "add.v.v\npop.v.v local.y\npushloc.v local.y\n",
                                          700) +
                                   Repeat("add.v.v\n", 699) + "ret.v",
                       0, 2}},
                     "real:2100"});
    cases.push_back({"a branch into the middle of an expression",
                     {{"main", "pushi 4\npop.v.i local.x\npushi 0\npop.v.i local.i\npushloc.v local.x\npushloc.v local.x\n"
                               "b mid\ntop:\npushloc.v local.x\npushloc.v local.x\nmid:\npushloc.v local.i\nmul.v.v\npushi 3\nmod.i.v\n"
                               "add.v.v\npop.v.v local.x\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                               "pushloc.v local.i\npushi 4\ncmp.i.v lt\nbt top\npushloc.v local.x\nret.v",
                       0, 2}},
                     ""});
    // The register form of an expression: results land in the register of their depth, so operators
    // whose operands are both results, a result and a value, a value repeated or an argument must
    // each read the right one; constants only ever stand on the right. Each expression is stored and
    // its local returned, in a callee given arg0 = -2.5 and arg1 = 6 (pushed last to first), with
    // a = 3, b = 4, z = -0 and r = 10.
    const struct {
        const char* what;
        const char* expression;
        const char* expect;
    } forms[] = {
        {"a - (b * (arg0 + arg1)), right-nested three deep",
         "pushloc.v local.a\npushloc.v local.b\npush.v arg.#0\npush.v arg.#1\nadd.v.v\nmul.v.v\nsub.v.v\n", "real:-11"},
        {"(a - b) / (arg0 - a): two results meet",
         "pushloc.v local.a\npushloc.v local.b\nsub.v.v\npush.v arg.#0\npushloc.v local.a\nsub.v.v\ndiv.v.v\n",
         "real:0.18181818181818182"},
        {"r + (arg0 * a + arg1 mod -7) + a, the stored local read first",
         "pushloc.v local.r\npush.v arg.#0\npushloc.v local.a\nmul.v.v\npush.v arg.#1\npushi -7\nmod.i.v\nadd.v.v\n"
         "add.v.v\npushloc.v local.a\nadd.v.v\n",
         "real:11.5"},
        {"each constant operator and a real divided by an int32 0",
         "pushloc.v local.b\npushi 3\nsub.i.v\npushi -2\nmul.i.v\npushi 5\nadd.i.v\npushi 0\ndiv.i.v\n", "real:inf"},
        {"-0 kept through a product and a remainder", "pushloc.v local.z\npushi 5\nmul.i.v\npushi 3\nmod.i.v\n",
         "real:-0"},
        {"the same argument in every slot, read first",
         "push.v arg.#1\npush.v arg.#1\npush.v arg.#1\nmul.v.v\npush.v arg.#1\nsub.v.v\nmul.v.v\n", "real:180"},
        {"the stored local read last, after a result",
         "pushloc.v local.a\npushloc.v local.b\nmul.v.v\npushloc.v local.r\nsub.v.v\n", "real:2"},
        {"a remainder of two results", "pushloc.v local.r\npushloc.v local.a\nmul.v.v\npushloc.v local.b\npushloc.v local.a\n"
                                        "add.v.v\nmod.v.v\n", "real:2"},
    };
    for (const auto& f : forms)
        cases.push_back({f.what,
                         {{"main", Real("6") + Real("-2.5") + "call.i 100001, 2\nret.v"},
                          {"forms",
                           Real("3") + "pop.v.v local.a\n" + Real("4") + "pop.v.v local.b\n" + Real("-0.0") + "pop.v.v local.z\n" +
                               Real("10") + "pop.v.v local.r\n" + f.expression + "pop.v.v local.r\npushloc.v local.r\nret.v",
                           2, 4}},
                         f.expect});
    // Remainders by constants and small divisors as the register form has them: negative, fractional,
    // int32 0 and -1, dividends past int32, past 2^53 and at -2^63, negative dividends.
    const struct {
        const char* what;
        std::string value;
        const char* expression;
        const char* expect;
    } remainders[] = {
        {"-(2^40 + 3) halved and doubled, mod -7", Real("-1099511627779"), "pushloc.v local.a\npushi 2\ndiv.i.v\npushi 2\nmul.i.v\npushi -7\nmod.i.v\n", "real:-5"},
        {"-2^40 * 3 mod 0.5 (a real divisor)", Real("-1099511627776"), "pushloc.v local.a\npushi 3\nmul.i.v\npushloc.v local.h\nmod.v.v\n", "real:-0"},
        {"1e17 + 3 mod 7", Real("1e17"), "pushloc.v local.a\npushi 3\nadd.i.v\npushi 7\nmod.i.v\n", "real:"},
        {"-2^31 mod -1", Real("-2147483648"), "pushloc.v local.a\npushi 1\nmul.i.v\npushi -1\nmod.i.v\n", "real:-0"},
        {"-2^32 mod -2^31", Real("-2147483648"), "pushloc.v local.a\npushi 2\nmul.i.v\npushloc.v local.a\nmod.v.v\n", "real:-0"},
        {"-2^63 mod 7", Real("-9223372036854775808"), "pushloc.v local.a\npushi 1\nmul.i.v\npushi 7\nmod.i.v\n", "real:"},
        {"-2^63 mod -1", Real("-9223372036854775808"), "pushloc.v local.a\npushi 1\nmul.i.v\npushi -1\nmod.i.v\n", "real:-0"},
        {"2^63 mod 7", Real("9223372036854775808"), "pushloc.v local.a\npushi 1\nmul.i.v\npushi 7\nmod.i.v\n", "real:"},
        {"2^53 + 2 mod -7", Real("9007199254740994"), "pushloc.v local.a\npushi 1\nmul.i.v\npushi -7\nmod.i.v\n", "real:"},
        {"-1e300 mod 7", Real("-1e300"), "pushloc.v local.a\npushi 1\nmul.i.v\npushi 7\nmod.i.v\n", "real:"},
        {"NaN mod 7", kNaN, "pushloc.v local.a\npushi 1\nmul.i.v\npushi 7\nmod.i.v\n", "real:nan"},
        {"infinity mod -7", kInf, "pushloc.v local.a\npushi 1\nmul.i.v\npushi -7\nmod.i.v\n", "real:nan"},
        {"5.5 mod 2", Real("5.5"), "pushloc.v local.a\npushi 1\nmul.i.v\npushi 2\nmod.i.v\n", "real:1.5"},
        {"a remainder by an int32 0", Real("5"), "pushloc.v local.a\npushloc.v local.a\nmul.v.v\npushi 0\nmod.i.v\n", "error:"},
    };
    for (const auto& m : remainders)
        cases.push_back({m.what,
                         {{"main", m.value + "pop.v.v local.a\n" + Real("0.5") + "pop.v.v local.h\n" + m.expression +
                                       "pop.v.v local.r\npushloc.v local.r\nret.v",
                           0, 3}},
                         m.expect});
    // A counted loop whose body is one expression: the expression's store goes straight on to the
    // step and the step's branch straight back into the expression, each skipping the checks the
    // other has made. Each row starts the sum and the counter with other values, so that either side
    // goes on instruction by instruction, at the first turn or from some turn on.
    auto sumLoop = [](const std::string& sum, const std::string& start, const char* step, const char* test) {
        return sum + "pop.v.v local.sum\n" + start + "pop.v.v local.i\nb test\nbody:\n"
               "pushloc.v local.sum\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 7\nmod.i.v\nadd.v.v\n"
               "pop.v.v local.sum\npushloc.v local.i\n" + std::string(step) + "\npop.v.v local.i\n"
               "test:\npushloc.v local.i\npush.i 40\ncmp.i.v " + test + "\nbt body\npushloc.v local.sum\nret.v";
    };
    const struct {
        const char* what;
        std::string sum, start;
        const char* step;
        const char* test;
        const char* expect;
    } sums[] = {
        {"reals", Real("0"), Real("0"), "pushi 1\nadd.i.v", "lt", "real:79"},
        {"a sum of -0", Real("-0.0"), Real("0"), "pushi 1\nadd.i.v", "lt", "real:79"},
        {"an int64 sum", "push.l 0\nconv.l.v\n", Real("0"), "pushi 1\nadd.i.v", "lt", ""},
        {"a string sum", "push.s \"s\"\nconv.s.v\n", Real("0"), "pushi 1\nadd.i.v", "lt", "error:"},
        {"an int64 counter", Real("0"), "push.l 0\nconv.l.v\n", "pushi 1\nadd.i.v", "lt", ""},
        {"a NaN sum", kNaN, Real("0"), "pushi 1\nadd.i.v", "lt", "real:nan"},
        {"a counter stepping by 3 past the bound", Real("0"), Real("1"), "pushi 3\nadd.i.v", "le", ""},
        {"a counter multiplied", Real("0"), Real("1"), "pushi 3\nmul.i.v", "lt", ""},
        {"a counter stepping down", Real("0"), Real("80"), "pushi 2\nsub.i.v", "gt", ""},
        {"a real counter off the integers", Real("0.5"), Real("0.25"), "pushi 1\nadd.i.v", "lt", ""},
    };
    for (const auto& l : sums)
        cases.push_back({l.what, {{"main", sumLoop(l.sum, l.start, l.step, l.test), 0, 2}}, l.expect});
    // The store that ends an expression: into the local read first, into one read later (the result
    // still takes the first value's flags word), or into one not read at all, set or not, plain or not.
    const struct {
        const char* what;
        std::string setUp, expression;
        const char* expect;
    } stores[] = {
        {"into the local read first, holding -0", Real("-0.0") + "pop.v.v local.a\n" + Real("5") + "pop.v.v local.b\n",
         "pushloc.v local.a\npushloc.v local.b\nmul.v.v\npushi 1\nmul.i.v\npop.v.v local.a\npushloc.v local.a\n", "real:-0"},
        {"into a local read second, the first -0", Real("-0.0") + "pop.v.v local.a\n" + Real("5") + "pop.v.v local.b\n",
         "pushloc.v local.a\npushloc.v local.b\nmul.v.v\npushi 1\nmul.i.v\npop.v.v local.b\npushloc.v local.b\n", "real:-0"},
        {"into a local read second, the first an int64", "push.l 4\nconv.l.v\npop.v.v local.a\n" + Real("5") + "pop.v.v local.b\n",
         "pushloc.v local.a\npushloc.v local.b\nadd.v.v\npushi 2\nmul.i.v\npop.v.v local.b\npushloc.v local.b\n", ""},
        {"into a local read third", Real("2") + "pop.v.v local.a\n" + Real("3") + "pop.v.v local.b\n" + Real("4") + "pop.v.v local.c\n",
         "pushloc.v local.a\npushloc.v local.b\nsub.v.v\npushloc.v local.c\nmul.v.v\npop.v.v local.c\npushloc.v local.c\n", "real:-4"},
        {"into a local not read, holding a string", Real("2") + "pop.v.v local.a\n" + Real("3") + "pop.v.v local.b\npush.s \"s\"\nconv.s.v\npop.v.v local.c\n",
         "pushloc.v local.a\npushloc.v local.b\nsub.v.v\npushi 3\nmul.i.v\npop.v.v local.c\npushloc.v local.c\n", "real:-3"},
        {"into a local not read, never set", Real("2") + "pop.v.v local.a\n" + Real("3") + "pop.v.v local.b\n",
         "pushloc.v local.a\npushloc.v local.b\nsub.v.v\npushi 3\nmul.i.v\npop.v.v local.c\npushloc.v local.c\n", "real:-3"},
    };
    for (const auto& e : stores)
        cases.push_back({e.what, {{"main", e.setUp + e.expression + "ret.v", 0, 3}}, e.expect});
    cases.push_back({"a register-form remainder by a divisor below 1e-10",
                     {{"main", Real("5") + "pop.v.v local.a\n" + Real("1e-11") + "pop.v.v local.t\n"
                               "pushloc.v local.a\npushi 2\nmul.i.v\npushloc.v local.t\nmod.v.v\npop.v.v local.a\npushloc.v local.a\nret.v",
                       0, 2}},
                     "error:"});
    // Nine distinct values, or seventeen operators, are more than one register form holds: they go
    // as shorter runs.
    cases.push_back({"expressions of nine distinct values and of seventeen operators",
                     {{"main", [] {
                           std::string s;
                           for (int i = 0; i < 9; ++i) s += Real(std::to_string(i + 1).c_str()) + "pop.v.v local.v" + std::to_string(i) + "\n";
                           for (int i = 0; i < 9; ++i) s += "pushloc.v local.v" + std::to_string(i) + "\n" + (i ? "add.v.v\n" : "");
                           s += "pop.v.v local.r\n";
                           s += "pushloc.v local.v0\n" + Repeat("pushloc.v local.v1\nmul.v.v\n", 17) + "pop.v.v local.q\n";
                           s += "pushloc.v local.v0\n" + Repeat("pushloc.v local.v1\nmul.v.v\n", 16) + "pop.v.v local.p\n";
                           return s + "pushloc.v local.r\npushloc.v local.q\nadd.v.v\npushloc.v local.p\nadd.v.v\nret.v";
                       }(),
                       0, 12}},
                     "real:196653"});
    // Past the 32 locals the frame's table keeps, locals share its last entry and are looked up each
    // time: two of them must never answer for each other.
    cases.push_back({"expressions over locals past the frame's cell table",
                     {{"main", [] {
                           std::string s;
                           for (int i = 0; i < 36; ++i) s += Real(std::to_string(i).c_str()) + "pop.v.v local.v" + std::to_string(i) + "\n";
                           s += "pushloc.v local.v33\npushloc.v local.v34\npushloc.v local.v1\nmul.v.v\nsub.v.v\npushloc.v local.v35\n"
                                "add.v.v\npop.v.v local.v34\n";
                           s += "pushloc.v local.v34\npushloc.v local.v33\npushloc.v local.v34\nmul.v.v\nadd.v.v\npop.v.v local.v35\n";
                           return s + "pushloc.v local.v35\nret.v";
                       }(),
                       0, 36}},
                     "real:1156"});
    cases.push_back({"an argument read into joined runs, padded when missing",
                     {{"main", "pushi 3\nconv.i.v\ncall.i 100001, 1\ncall.i 100002, 0\nadd.v.v\nret.v"},
                      {"one", "push.v arg.#0\npushi 2\nmul.i.v\npush.v arg.#0\npush.v arg.#0\nsub.v.v\nadd.v.v\nret.v", 1},
                      {"none", "push.v arg.#0\npushi 1\nadd.i.v\nret.v", 1}},
                     ""});
    cases.push_back({"a branch to the end of the code ends it",
                     {{"main", "pushi 3\nconv.i.v\npop.v.v local.x\nb done\npushi 1\nconv.i.v\nret.v\ndone:", 0, 1}},
                     "undefined"});
    cases.push_back({"an implicit return from a callee gives 0",
                     {{"main", "call.i 100001, 0\npushi 1\nadd.i.v\nret.v"}, {"empty", "pushi 1\npopz.i"}},
                     "real:1"});
    // Calls through method values and direct calls entered and left without their handlers: the
    // self a method runs with, arguments counted and padded, values returned and dropped, members of
    // self read and stored, and errors that leave the callee.
    cases.push_back({"a method bound to one struct called with another below it runs with its own",
                     with({{"main",
                            "pushi 1\n" + newBox + "pop.v.v local.b\npushi 2\n" + newBox + "pop.v.v local.c\n"
                            "pushloc.v local.c\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\n"
                            "pushi 7\nconv.i.v\npushloc.v local.c\npushloc.v local.b\npush.v stacktop.put\ncall.v 1\npopz.v\n"
                            "pushloc.v local.b\npush.v stacktop.x\npushi 10\nmul.i.v\nadd.v.v\n"
                            "pushloc.v local.c\npush.v stacktop.x\npushi 100\nmul.i.v\nadd.v.v\nret.v",
                            0, 2}}),
                     "real:271"});
    // method(-16, f) binds no self: the struct below the function value is the self.
    cases.push_back({"an unbound method runs with the struct below it as self",
                     with({{"main",
                            "pushi 5\n" + newBox + "pop.v.v local.b\n"
                            "push.i 100002\nconv.i.v\npushi -16\nconv.i.v\ncall.i method, 2\npop.v.v local.f\n"
                            "pushloc.v local.b\npushloc.v local.f\ncall.v 0\nret.v",
                            0, 2}}),
                     "real:5"});
    cases.push_back({"a method given fewer arguments than it declares sees them padded",
                     {{"main",
                       "push.i 100001\nconv.i.v\npushi -16\nconv.i.v\ncall.i method, 2\npop.v.v local.f\n"
                       "pushi 4\nconv.i.v\npushi 0\nconv.i.v\npushloc.v local.f\ncall.v 1\n"
                       "pushi 0\nconv.i.v\npushloc.v local.f\ncall.v 0\nadd.v.v\nret.v",
                       0, 1},
                      {"two", "push.v arg.#0\npush.v arg.#1\n" + print + "2\nret.v", 2}},
                     "real:4 | printed:[2] undefined "});
    cases.push_back({"an error inside a method called in a loop names the method and its caller",
                     with({{"main",
                            "pushi 3\n" + newBox + "pop.v.v local.b\npushi 0\npop.v.i local.i\nb test\n"
                            "body:\npushloc.v local.i\npushloc.v local.b\npushloc.v local.b\npush.v stacktop.put\ncall.v 1\npopz.v\n"
                            "pushloc.v local.b\npushloc.v local.b\npush.v stacktop.get\ncall.v 0\npushi 2\ncmp.i.v lt\nbt fail\n"
                            "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                            "test:\npushloc.v local.i\npushi 5\ncmp.i.v lt\nbt body\npushi 0\nconv.i.v\nret.v\n"
                            "fail:\npushloc.v local.b\npushloc.v local.b\npush.v stacktop.broken\ncall.v 0\nret.v",
                            0, 2},
                           {"broken", "push.v self.x\npushi 0\npushi 0\nmod.i.i\nconv.i.v\nadd.v.v\nret.v"}}),
                     "error:"});
    cases.push_back({"strings passed to, returned by and dropped after direct calls",
                     {{"main",
                       "push.s \"\"\nconv.s.v\npop.v.v local.s\npushi 0\npop.v.i local.i\nb test\n"
                       "body:\npush.s \"y\"\nconv.s.v\npushloc.v local.s\ncall.i 100001, 2\npop.v.v local.s\n"
                       "pushloc.v local.s\ncall.i 100002, 1\npopz.v\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "test:\npushloc.v local.i\npushi 6\ncmp.i.v lt\nbt body\npushloc.v local.s\nret.v",
                       0, 2},
                      {"cat", "push.v arg.#0\npush.v arg.#1\nadd.v.v\nret.v", 2},
                      {"drop", "push.v arg.#0\npopz.v\nexit.i", 1}},
                     "string:yyyyyy"});
    // self.x of a struct holding a number, then a string, a struct, nothing (a read of it fails).
    cases.push_back({"members of self of every kind read and stored by a method",
                     {{"main",
                       "push.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 1) + "pop.v.v local.o\n"
                       "pushloc.v local.o\npush.v stacktop.run\npushloc.v local.o\npush.v stacktop.run\ncall.v 0\nret.v",
                       0, 1},
                      {"Thing",
                       "pushi 2\nconv.i.v\npop.v.v self.n\npush.s \"t\"\nconv.s.v\npop.v.v self.s\n" + Call("@@NewObject@@", 0) +
                       "pop.v.v self.o\npush.i 100002\nconv.i.v\n" + Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.run\nexit.i",
                       0, 0, true},
                      {"run",
                       "push.v self.n\npushi 3\nadd.i.v\npop.v.v self.n\npush.v self.s\npush.v self.n\npop.v.v self.s\n"
                       "pop.v.v self.n\npush.v self.o\npop.v.v self.p\npush.v self.p\npopz.v\npushi 1\nconv.i.v\npop.v.v self.p\n"
                       "push.v self.s\npush.v self.p\nadd.v.v\npop.v.v self.s\npush.v self.n\npopz.v\n"
                       "push.v self.s\npush.v self.gone\nadd.v.v\nret.v"}},
                     "error:"});
    cases.push_back({"a method whose member read and store find their cells on the second call",
                     {{"main",
                       "push.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 1) + "pop.v.v local.o\n"
                       "pushloc.v local.o\npushloc.v local.o\npush.v stacktop.run\ncall.v 0\n"
                       "pushloc.v local.o\npushloc.v local.o\npush.v stacktop.run\ncall.v 0\nadd.v.v\n"
                       "pushloc.v local.o\npush.v stacktop.n\nadd.v.v\nret.v",
                       0, 1},
                      {"Thing",
                       "push.s \"a\"\nconv.s.v\npop.v.v self.n\npush.i 100002\nconv.i.v\n" + Call("@@This@@", 0) +
                       "call.i method, 2\npop.v.v self.run\nexit.i",
                       0, 0, true},
                      {"run", "pushi 4\nconv.i.v\npop.v.v self.n\npush.v self.n\npushi 1\nadd.i.v\npop.v.v self.n\npush.v self.n\nret.v"}},
                     "real:15"});
    // Elements of local arrays read and stored inline: grown one past the end, read inside, and every
    // other case (out of range, negative, NaN and -0 indices through the conversion, a local that
    // stops being an array, an array shared with a callee that writes to it) as the handlers give it.
    const std::string fill =
        "pushi 0\npop.v.i local.i\nb ftest\nfill:\npushloc.v local.i\npushi 3\nmul.i.v\npushloc.v local.i\nconv.v.i\n"
        "pop.v.v local.a[]\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "ftest:\npushloc.v local.i\npushi 6\ncmp.i.v lt\nbt fill\n";
    auto element = [](const std::string& index) { return index + "conv.v.i\npush.v local.a[]\n"; };
    cases.push_back({"an array grown an element at a time and summed",
                     {{"main", fill + "pushi 0\npop.v.i local.s\npushi 0\npop.v.i local.i\nb stest\n"
                               "sum:\npushloc.v local.s\n" + element("pushloc.v local.i\n") + "add.v.v\npop.v.v local.s\n"
                               "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                               "stest:\npushloc.v local.i\npushi 6\ncmp.i.v lt\nbt sum\npushloc.v local.s\nret.v",
                       0, 3}},
                     "real:45"});
    cases.push_back({"NaN and -0 indices read element 0, a huge one is out of range",
                     {{"main", fill + element(kNaN) + element(Real("-0.0")) + "add.v.v\n" + element(Real("4.9")) + "add.v.v\n" +
                                   element(Real("1e20")) + "add.v.v\nret.v",
                       0, 2}},
                     "error:"});
    cases.push_back({"a read one past the end", {{"main", fill + element(Real("6")) + "ret.v", 0, 2}}, "error:"});
    cases.push_back({"a negative index stored", {{"main", fill + "pushi 1\nconv.i.v\npushi -1\npop.v.v local.a[]\npushi 0\nconv.i.v\nret.v", 0, 2}},
                     "error:"});
    cases.push_back({"a store far past the end pads the array",
                     {{"main", fill + "pushi 7\nconv.i.v\npushi 9\npop.v.v local.a[]\n" + element(Real("9")) + element(Real("7")) +
                                   "add.v.v\nret.v",
                       0, 2}},
                     "real:"});
    cases.push_back({"a local that stops being an array, then is one again",
                     {{"main", fill + element(Real("2")) + "pop.v.v local.i\npushi 5\nconv.i.v\npop.v.v local.a\n"
                               "pushi 8\nconv.i.v\npushi 0\npop.v.v local.a[]\n" + element(Real("0")) + "pushloc.v local.i\nadd.v.v\n" +
                               "pushloc.v local.a\npushi 0\nconv.i.v\npop.v.v local.a\npopz.v\nret.v",
                       0, 2}},
                     "real:14"});
    cases.push_back({"an element holding a string, and a string stored over a number",
                     {{"main", fill + "push.s \"e\"\nconv.s.v\npushi 2\npop.v.v local.a[]\n" + element(Real("2")) + element(Real("2")) +
                                   "add.v.v\npushi 4\nconv.i.v\npushi 2\npop.v.v local.a[]\n" + element(Real("2")) +
                                   "pop.v.v local.i\nret.v",
                       0, 2}},
                     "string:ee"});
    // The array is shared with the callee (its argument); the callee's writes copy it first, so the
    // caller's elements stay, and the caller's writes after the call land in its own.
    cases.push_back({"an array shared with a callee that writes to its copy",
                     {{"main", fill + "pushloc.v local.a\ncall.i 100001, 1\npopz.v\npushi 1\nconv.i.v\npushi 1\npop.v.v local.a[]\n" +
                                   element(Real("1")) + element(Real("5")) + "add.v.v\nret.v",
                       0, 2},
                      {"poke", "push.v arg.#0\npop.v.v local.b\npushi 100\nconv.i.v\npushi 5\npop.v.v local.b[]\npushloc.v local.b\nret.v", 1, 1}},
                     ""});
    // The local's array replaced by a shorter one a callee made (the old one freed with its last
    // holder) between reads: the next read inside the old length is out of range.
    cases.push_back({"an array replaced by a callee's shorter one between reads",
                     {{"main", fill + element(Real("5")) + "pop.v.v local.s\npushloc.v local.a\ncall.i 100001, 1\npop.v.v local.a\n" +
                                   element(Real("1")) + "pushloc.v local.s\nadd.v.v\npop.v.v local.s\n" + element(Real("5")) +
                                   "pushloc.v local.s\nadd.v.v\nret.v",
                       0, 3},
                      {"shrink", "push.v arg.#0\npopz.v\npushi 7\nconv.i.v\npushi 1\npop.v.v local.c[]\npushloc.v local.c\nret.v", 1, 1}},
                     "error:"});
    // An element holding an array (not a plain value) read and replaced through the handlers.
    cases.push_back({"an element holding an array",
                     {{"main", fill + "pushloc.v local.a\npushi 0\npop.v.v local.a[]\n" + element(Real("0")) + "pop.v.v local.s\n"
                               "pushi 2\nconv.i.v\npushi 0\npop.v.v local.a[]\n" + element(Real("0")) + "ret.v",
                       0, 3}},
                     "real:2"});
    // The same stores with the index read from a local and converted (one record for the index and the
    // store): each case the store hands to the handler, the index's own (a string, NaN, -0, a
    // fraction, negative, past the end) and the array's (not one, shared with a callee that stores
    // into its copy, an element holding a string, a string or a struct stored).
    {
        auto storeAt = [](const std::string& value, const std::string& index) {
            return index + "pop.v.v local.k\n" + value + "pushloc.v local.k\nconv.v.i\npop.v.v local.a[]\n";
        };
        const std::string sum = "pushi 0\npop.v.i local.s\npushi 0\npop.v.i local.i\nb stest\n"
                                "sum:\npushloc.v local.s\npushloc.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n"
                                "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                "stest:\npushloc.v local.i\npushi 6\ncmp.i.v lt\nbt sum\npushloc.v local.s\nret.v";
        const std::string seven = "pushi 7\nconv.i.v\n";
        const struct {
            const char* what;
            std::string stores;
            const char* expect;
        } rows[] = {
            {"inside and one past the end", storeAt(seven, Real("2")) + storeAt(seven, Real("6")), "real:46"},
            {"at NaN, -0 and 4.9", storeAt(seven, kNaN) + storeAt(seven, Real("-0.0")) + storeAt(seven, Real("4.9")), "real:"},
            {"at a negative index", storeAt(seven, Real("-1")), "error:"},
            {"far past the end", storeAt(seven, Real("9")), "real:"},
            {"at a string index", storeAt(seven, "push.s \"2\"\nconv.s.v\n"), ""},
            {"of a string over a number, then a number over the string",
             storeAt("push.s \"e\"\nconv.s.v\n", Real("2")) + storeAt(seven, Real("2")), "real:"},
            {"of a struct", storeAt(Call("@@NewObject@@", 0), Real("1")) + storeAt(seven, Real("1")), "real:"},
            {"into a local that is no array", "pushi 3\nconv.i.v\npop.v.v local.a\n" + storeAt(seven, Real("0")), ""},
            {"into an array a callee holds too",
             "pushloc.v local.a\ncall.i 100001, 1\npop.v.v local.b\n" + storeAt(seven, Real("1")), "real:"},
        };
        static std::deque<std::string> names;
        for (const auto& row : rows) {
            names.push_back(std::string("an element stored at an index read from a local, ") + row.what);
            cases.push_back({names.back().c_str(),
                             {{"main", fill + row.stores + sum, 0, 5},
                              {"poke",
                               "push.v arg.#0\npop.v.v local.c\npushi 100\nconv.i.v\npushi 3\nconv.i.v\npop.v.v local.j\n"
                               "pushloc.v local.j\nconv.v.i\npop.v.v local.c[]\npushloc.v local.c\nret.v",
                               1, 2}},
                             row.expect});
        }
    }
    // Methods called on the struct a local holds (c.m(i) five times, then c.acc), whose bodies update
    // self.acc from an argument, a local or a constant: what acc starts as, what the method does to it,
    // and what c.m turns out to be decide whether the call and the update go inline.
    const std::string makeAcc = "push.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 2);
    const Script acc = {"Acc",
                        "push.v arg.#0\npop.v.v self.acc\npush.i 100002\nconv.i.v\n" + Call("@@This@@", 0) +
                            "call.i method, 2\npop.v.v self.m\nexit.i",
                        1, 0, true};
    auto callFive = [&](const std::string& start, const std::string& between) {
        return start + makeAcc + "pop.v.v local.c\n" + between +
               "pushi 0\npop.v.i local.i\nb test\n"
               "body:\npushloc.v local.i\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.m\ncall.v 1\npopz.v\n"
               "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
               "test:\npushloc.v local.i\npush.i 5\ncmp.i.v lt\nbt body\npushloc.v local.c\npush.v stacktop.acc\nret.v";
    };
    const std::string addArg = "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\nexit.i";
    const struct {
        const char* what;
        std::string start, method;
        uint16_t methodLocals;
        std::string expect;
    } updates[] = {
        {"self.acc += arg over a real", Real("1.5"), addArg, 0, "real:11.5"},
        {"self.acc *= 3, the result returned", Real("1"), "push.v self.acc\npushi 3\nmul.i.v\npop.v.v self.acc\npush.v self.acc\nret.v", 0,
         "real:243"},
        {"self.acc -= a local", Real("100"),
         "push.v arg.#0\npushi 2\nmul.i.v\npop.v.v local.k\npush.v self.acc\npushloc.v local.k\nsub.v.v\npop.v.v self.acc\nexit.i", 1,
         "real:80"},
        {"self.acc /= arg, the first divisor 0", Real("7"), "push.v self.acc\npush.v arg.#0\ndiv.v.v\npop.v.v self.acc\nexit.i", 0, ""},
        {"self.acc mod arg, the first divisor 0: an error inside the method", Real("7"),
         "push.v self.acc\npush.v arg.#0\nmod.v.v\npop.v.v self.acc\nexit.i", 0, "error:"},
        {"self.acc mod 4 over -9 keeps the sign", Real("-9"), "push.v self.acc\npushi 4\nmod.i.v\npop.v.v self.acc\nexit.i", 0, "real:-1"},
        {"self.acc over an int64", "push.l 3\nconv.l.v\n", addArg, 0, ""},
        {"self.acc over a string", "push.s \"a\"\nconv.s.v\n", addArg, 0, ""},
        {"self.acc over undefined", "call.i 100003, 0\n", addArg, 0, ""},
        {"self.acc over a struct", Call("@@NewObject@@", 0), addArg, 0, ""},
        {"self.acc over an array", "pushi 1\nconv.i.v\n" + Call("@@NewVSLArray@@", 1), addArg, 0, ""},
        {"self.acc over NaN", kNaN, addArg, 0, "real:nan"},
        {"a member never set read and stored", Real("0"), "push.v self.z\npush.v arg.#0\nadd.v.v\npop.v.v self.z\nexit.i", 0,
         "error:"},
        {"the method turns self.acc into an int64 on its third call", Real("0"),
         "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\npush.v arg.#0\npushi 2\ncmp.i.v eq\nbf out\npush.l 40\nconv.l.v\n"
         "pop.v.v self.acc\nout:\nexit.i",
         0, ""},
        {"the method turns self.acc into a string on its second call", Real("0"),
         "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\npush.v arg.#0\npushi 1\ncmp.i.v eq\nbf out\npush.s \"s\"\nconv.s.v\n"
         "pop.v.v self.acc\nout:\nexit.i",
         0, ""},
        // Forty members added to self between two updates of acc (the member map grows), every call.
        {"self grows between two updates of acc", Real("0"),
         "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\n" + [] {
             std::string adds;
             for (int i = 0; i < 40; ++i) adds += "pushi " + std::to_string(i) + "\nconv.i.v\npop.v.v self.g" + std::to_string(i) + "\n";
             return adds;
         }() + "push.v self.acc\npushi 1\nadd.i.v\npop.v.v self.acc\nexit.i",
         0, "real:15"},
        // acc removed after its update and stored again: the next call's update must find the new cell.
        {"acc removed and stored again by the method", Real("1"),
         "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\npush.v self.acc\npush.s \"acc\"\nconv.s.v\n" + Call("@@This@@", 0) +
             remove + "popz.v\npop.v.v self.acc\nexit.i",
         0, "real:11"},
        // A branch into the middle of the update, with another left operand on the stack.
        {"a jump past self.acc's read into the middle of its update", Real("0"),
         "push.v arg.#0\npushi 3\ncmp.i.v eq\nbf go\n" + Real("1000") + "b mid\ngo:\npush.v self.acc\nmid:\npush.v arg.#0\n"
         "add.v.v\npop.v.v self.acc\nexit.i",
         0, "real:1007"},
        // Recursion through the struct a local of the method holds: c.m(n) adds n and calls c.m(n - 1).
        {"a method calling itself through a local", Real("0"),
         Call("@@This@@", 0) + "pop.v.v local.me\npush.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\n"
             "push.v arg.#0\npushi 0\ncmp.i.v gt\nbf out\npush.v arg.#0\npushi 1\nsub.i.v\npushloc.v local.me\npushloc.v local.me\n"
             "push.v stacktop.m\ncall.v 1\npopz.v\nout:\nexit.i",
         1, "real:20"},
    };
    for (const auto& u : updates)
        cases.push_back({u.what,
                         {{"main", callFive(u.start, ""), 0, 2}, acc, {"m", u.method, 1, u.methodLocals}, {"nothing", "exit.i"}},
                         u.expect});
    // What c.m holds instead of c's own bound method.
    const struct {
        const char* what;
        std::string between;  // run after c is made, before the calls
        std::string expect;
    } methods[] = {
        {"c.m bound to another struct runs with that one",
         Real("1000") + makeAcc + "pop.v.v local.d\npushloc.v local.d\npush.v stacktop.m\npushloc.v local.c\npop.v.v stacktop.m\n",
         "real:0"},
        {"c.m unbound runs with c",
         "push.i 100002\nconv.i.v\npushi -16\nconv.i.v\ncall.i method, 2\npushloc.v local.c\npop.v.v stacktop.m\n", "real:10"},
        {"c.m a script index", "push.i 100002\nconv.i.v\npushloc.v local.c\npop.v.v stacktop.m\n", ""},
        {"c.m a string", "push.s \"m\"\nconv.s.v\npushloc.v local.c\npop.v.v stacktop.m\n", "error:"},
        {"c.m removed", "push.s \"m\"\nconv.s.v\npushloc.v local.c\n" + remove + "popz.v\n", "error:"},
        {"c.m unbound over a script that gives nothing", "push.i 100003\nconv.i.v\npushi -16\nconv.i.v\ncall.i method, 2\npushloc.v local.c\npop.v.v stacktop.m\n",
         ""},
        {"c an array", "pushi 1\nconv.i.v\n" + Call("@@NewVSLArray@@", 1) + "pop.v.v local.c\n", "error:"},
        {"c a number", "pushi 1\nconv.i.v\npop.v.v local.c\n", "error:"},
    };
    for (const auto& m : methods)
        cases.push_back({m.what,
                         {{"main", callFive(Real("0"), m.between), 0, 3}, acc, {"m", addArg, 1}, {"nothing", "exit.i"}},
                         m.expect});
    // Branches into the middle of an expression run and of a method call on a local, with other
    // values below: the records they land on run as their own instructions.
    cases.push_back({"a jump into the middle of an expression run that a step branches back to",
                     {{"main",
                       Real("3") + "pop.v.v local.a\n" + Real("4") + "pop.v.v local.b\n" + Real("0") + "pop.v.v local.r\n" + Real("0") +
                           "pop.v.v local.i\npushloc.v local.b\npushloc.v local.a\nb mid\n"
                           "start:\npushloc.v local.a\npushloc.v local.b\nmid:\npushloc.v local.a\nmul.v.v\nadd.v.v\npushloc.v local.r\n"
                           "add.v.v\npop.v.v local.r\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                           "pushloc.v local.i\npushi 3\ncmp.i.v lt\nbt start\npushloc.v local.r\nret.v",
                       0, 4}},
                     "real:43"});
    for (const bool bound : {true, false}) {
        const std::string unbind =
            bound ? "" : "push.i 100002\nconv.i.v\npushi -16\nconv.i.v\ncall.i method, 2\npushloc.v local.c\npop.v.v stacktop.m\n";
        cases.push_back({bound ? "a jump past the first push of a bound method call on a local, another struct below"
                               : "a jump past the first push of an unbound method call on a local, another struct below",
                         {{"main",
                           Real("0") + makeAcc + "pop.v.v local.c\n" + unbind + Real("100") + makeAcc +
                               "pop.v.v local.d\npushi 0\npop.v.i local.i\npushi 7\nconv.i.v\npushloc.v local.d\nb mid\n"
                               "body:\npushloc.v local.i\npushloc.v local.c\nmid:\npushloc.v local.c\npush.v stacktop.m\ncall.v 1\npopz.v\n"
                               "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                               "pushloc.v local.i\npush.i 5\ncmp.i.v lt\nbt body\npushloc.v local.c\npush.v stacktop.acc\n"
                               "pushloc.v local.d\npush.v stacktop.acc\npushi 1000\nmul.i.v\nadd.v.v\nret.v",
                           0, 3},
                          acc,
                          {"m", addArg, 1},
                          {"nothing", "exit.i"}},
                         bound ? "real:100017" : "real:107010"});
    }
    // A method called on a local throws on its third call: the exception unwinds through the frame
    // the call made in place of the function and self slots, to the caller's catch.
    cases.push_back({"a method called on a local throws to the caller's catch",
                     {{"main", vmtest::WithOffsets("push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                                   "popz.v\n" + Real("0") + makeAcc + "pop.v.v local.c\npushi 0\npop.v.i local.i\nb test\n"
                                                   "body:\npushloc.v local.i\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.m\n"
                                                   "call.v 1\npopz.v\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                                   "test:\npushloc.v local.i\npush.i 5\ncmp.i.v lt\nbt body\n" +
                                                   Call("@@try_unhook@@", 0) +
                                                   "popz.v\npush.s \"none\"\nconv.s.v\npop.v.v local.caught\nb fin\n"
                                                   "catch:\npop.v.v local.caught\n" + Call("@@finish_catch@@", 0) +
                                                   "popz.v\nfin:\npush.s \"+finally\"\nconv.s.v\npop.v.v local.fin\n" +
                                                   Call("@@finish_finally@@", 0) +
                                                   "popz.v\npushloc.v local.c\npush.v stacktop.acc\npushloc.v local.i\n"
                                                   "call.i vm_loops_print, 2\npopz.v\npushloc.v local.caught\npushloc.v local.fin\n"
                                                   "add.v.v\nret.v"),
                       0, 4},
                      acc,
                      {"m", "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\npush.v arg.#0\npushi 2\ncmp.i.v eq\nbf out\n"
                            "push.s \"boom\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\nout:\nexit.i",
                       1},
                      {"nothing", "exit.i"}},
                     "string:boom+finally"});
    // c.m(6) recurses through self.m down to 0, which throws: the exception unwinds seven frames
    // made in place of function and self slots to main's catch. A call on c right after the
    // catch, and main's own locals, show the context left as the handlers leave it.
    cases.push_back({"a throw at the bottom of a recursion through method values, caught by main, then another call",
                     {{"main", vmtest::WithOffsets("push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                                                   "popz.v\n" + Real("0") + makeAcc + "pop.v.v local.c\n"
                                                   "push.i 100003\nconv.i.v\npushloc.v local.c\ncall.i method, 2\n"
                                                   "pushloc.v local.c\npop.v.v stacktop.n\n"
                                                   "pushi 6\nconv.i.v\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.m\n"
                                                   "call.v 1\npopz.v\n" + Call("@@try_unhook@@", 0) +
                                                   "popz.v\npush.s \"none\"\nconv.s.v\npop.v.v local.caught\nb fin\n"
                                                   "catch:\npop.v.v local.caught\n" + Call("@@finish_catch@@", 0) +
                                                   "popz.v\nfin:\n" + Call("@@finish_finally@@", 0) +
                                                   "popz.v\npushloc.v local.caught\ncall.i vm_loops_print, 1\npopz.v\n"
                                                   "pushloc.v local.c\npush.v stacktop.acc\npushi 100\nmul.i.v\n"
                                                   "pushi 3\nconv.i.v\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.n\ncall.v 1\n"
                                                   "add.v.v\nret.v"),
                       0, 2},
                      acc,
                      {"m", "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\npush.v arg.#0\npushi 0\ncmp.i.v gt\nbf bottom\n"
                            "push.v arg.#0\npushi 1\nsub.i.v\n" + Call("@@This@@", 0) + "push.v self.m\ncall.v 1\npopz.v\nexit.i\n"
                            "bottom:\npush.s \"deep\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\nexit.i",
                       1},
                      {"twice", "push.v arg.#0\npushi 2\nmul.i.v\nret.v", 1}},
                     "real:2106 | printed:[2] deep undefined\n"});
    // The call stack read inside a method three calls deep through method values and from a direct
    // call below it: each frame names its code, whether its call was made inline or by a handler.
    cases.push_back({"the call stack read inside calls through method values and a direct call",
                     {{"main", Real("0") + makeAcc + "pop.v.v local.c\n"
                               "pushi 2\nconv.i.v\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.m\ncall.v 1\nret.v",
                       0, 1},
                      acc,
                      {"m", "push.v arg.#0\npushi 0\ncmp.i.v gt\nbf bottom\npush.v arg.#0\npushi 1\nsub.i.v\n" + Call("@@This@@", 0) +
                            "push.v self.m\ncall.v 1\nret.v\nbottom:\ncall.i vm_loops_stack, 0\npopz.v\ncall.i 100003, 0\nret.v",
                       1},
                      {"leaf", "call.i vm_loops_stack, 0\npopz.v\npushi 7\nconv.i.v\nret.v"}},
                     "real:7 | printed:m:-1\nm:-1\nm:-1\nmain:-1\nleaf:-1\nm:-1\nm:-1\nm:-1\nmain:-1\n"});
    // Calls and returns through method values that the threaded loop makes without the handlers,
    // against what can change under them: the callee replaced inside its own call, a callee that
    // starts a frame with locals (the caller's cached cells must be found again), arguments that
    // hold counted values, a call through a value held in a local (not a member read) that recurses
    // and returns values, and an error deep in such a recursion (its call stack names every frame).
    {
        const std::string self = Call("@@This@@", 0);
        // self.m = method(self, the script given).
        auto setM = [&](const char* script) {
            return std::string("push.i ") + script + "\nconv.i.v\n" + self + "call.i method, 2\npop.v.v self.m\n";
        };
        cases.push_back({"a method that puts another in its own place, which puts it back",
                         {{"main", callFive(Real("0"), ""), 0, 2},
                          acc,
                          {"m", "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\n" + setM("100003") + "exit.i", 1},
                          {"m2", "push.v self.acc\npush.v arg.#0\npushi 100\nmul.i.v\nadd.v.v\npop.v.v self.acc\n" + setM("100002") + "exit.i", 1}},
                         "real:406"});
        // One call site meets another method on every call: two that go inline, one with locals and
        // one that declares more arguments than the call gives (neither can), then the first again
        // or the constructor (which puts back acc and the first). The code the site keeps must never
        // stand for another method's.
        for (const bool toConstructor : {false, true}) {
            cases.push_back({toConstructor ? "one call site meets a method of another shape on every call, the last a constructor"
                                           : "one call site meets a method of another shape on every call",
                             {{"main", callFive(Real("0"), ""), 0, 2},
                              acc,
                              {"m", "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\n" + setM("100003") + "exit.i", 1},
                              {"m2", "push.v self.acc\npush.v arg.#0\npushi 100\nmul.i.v\nadd.v.v\npop.v.v self.acc\n" + setM("100004") +
                                         "exit.i",
                               1},
                              {"m3", "push.v arg.#0\npush.i 1000\nmul.i.v\npop.v.v local.k\npush.v self.acc\npushloc.v local.k\nadd.v.v\n"
                                     "pop.v.v self.acc\n" + setM("100005") + "exit.i",
                               1, 1},
                              {"m4", "push.v self.acc\npush.v arg.#0\npush.i 10000\nmul.i.v\nadd.v.v\npop.v.v self.acc\n"
                                     "push.v arg.#0\npush.v arg.#1\ncall.i vm_loops_print, 2\npopz.v\n" +
                                         setM(toConstructor ? "100001" : "100002") + "exit.i",
                               2}},
                             toConstructor ? "real:4 | printed:[2] undefined ?\n" : "real:32104 | printed:[2] undefined ?\n"});
        }
        cases.push_back({"a method whose callee starts a frame with locals, between the caller's reads of its own",
                         {{"main", callFive(Real("0"), ""), 0, 2},
                          acc,
                          {"m", "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\ncall.i 100003, 0\npopz.v\nexit.i", 1},
                          {"fresh", "pushi 5\npop.v.i local.k\npushloc.v local.k\nret.v", 0, 1}},
                         "real:10"});
        // c.m(i, "s") with two arguments, and c.m("s") with one string, into a string member.
        auto callWith = [&](const std::string& start, const std::string& args, int argc) {
            return start + makeAcc + "pop.v.v local.c\npushi 0\npop.v.i local.i\nb test\nbody:\n" + args +
                   "pushloc.v local.c\npushloc.v local.c\npush.v stacktop.m\ncall.v " + std::to_string(argc) +
                   "\npopz.v\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                   "test:\npushloc.v local.i\npush.i 5\ncmp.i.v lt\nbt body\npushloc.v local.c\npush.v stacktop.acc\nret.v";
        };
        cases.push_back({"a method given a number and a string",
                         {{"main", callWith(Real("0.5"), "push.s \"s\"\nconv.s.v\npushloc.v local.i\n", 2), 0, 2},
                          acc,
                          {"m", "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\nexit.i", 2}},
                         "real:10.5"});
        cases.push_back({"a method given one string, added to a string member",
                         {{"main", callWith("push.s \"a\"\nconv.s.v\n", "push.s \"s\"\nconv.s.v\n", 1), 0, 2},
                          acc,
                          {"m", "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\nexit.i", 1}},
                         "string:asssss"});
        // sum(n) = n + sum(n - 1), called through c.f held in a local and, inside, through self.f: each
        // return hands a value back to the frame below. At 0 it returns 0, or reads a member never set.
        const std::string bindF = "push.i 100002\nconv.i.v\npushloc.v local.c\ncall.i method, 2\npushloc.v local.c\npop.v.v stacktop.f\n"
                                  "pushloc.v local.c\npush.v stacktop.f\npop.v.v local.g\n";
        auto sum = [&](const std::string& atZero) {
            return "push.v arg.#0\npushi 0\ncmp.i.v gt\nbf zero\npush.v arg.#0\npushi 1\nsub.i.v\n" + self +
                   "push.v self.f\ncall.v 1\npush.v arg.#0\nadd.v.v\nret.v\nzero:\n" + atZero;
        };
        const std::string main = Real("0") + makeAcc + "pop.v.v local.c\n" + bindF +
                                 "pushi 10\nconv.i.v\npushloc.v local.c\npushloc.v local.g\ncall.v 1\nret.v";
        cases.push_back({"a method held in a local that recurses through self and returns values",
                         {{"main", main, 0, 2}, acc, {"sum", sum("pushi 0\nconv.i.v\nret.v"), 1}},
                         "real:55"});
        cases.push_back({"an error at the bottom of a recursion through method values",
                         {{"main", main, 0, 2}, acc, {"sum", sum("push.v self.zz\nret.v"), 1}},
                         "error:"});
    }
    // An operator whose result is at once the left operand of an operator with an int32 constant (+,
    // -, * then +k, -k, *k, %k), as the first operator of an expression, below another value and as
    // its last; and the shapes that look alike but are not one (a constant operator after a constant
    // operator, a remainder whose left operand is a value pushed after the first operator). Each
    // result is printed with its inverse, so that the sign of a zero shows. Over values that are
    // small integers, fractions, past 2^53, -2^63, past 2^63, -0 and not finite.
    {
        const char* ops[] = {"add", "sub", "mul"};
        const char* constantOps[] = {"add", "sub", "mul", "mod"};
        const char* constants[] = {"0", "1", "-1", "7", "-7", "2147483647", "-2147483648"};
        const std::string show = "pushloc.v local.r\npush.d 1\nconv.d.v\npushloc.v local.r\ndiv.v.v\n" + print + "2\npopz.v\n";
        std::string pairs;
        for (const char* op : ops)
            for (const char* then : constantOps)
                for (const char* k : constants) {
                    if (std::string(then) == "mod" && std::string(k) == "0") continue;  // an error: a row of its own
                    const std::string pair = std::string(op) + ".v.v\npush.i " + k + "\n" + then + ".i.v\n";
                    pairs += "pushloc.v local.a\npushloc.v local.b\n" + pair + "pushloc.v local.c\nadd.v.v\npop.v.v local.r\n" + show;
                    pairs += "pushloc.v local.c\npushloc.v local.a\npushloc.v local.b\n" + pair + "sub.v.v\npop.v.v local.r\n" + show;
                    pairs += "pushloc.v local.a\npushloc.v local.b\nadd.v.v\npushloc.v local.c\n" + pair + "pop.v.v local.r\n" + show;
                    pairs += "pushloc.v local.a\npush.i " + std::string(k) + "\n" + then + ".i.v\npushi 3\n" + op +
                             ".i.v\npushloc.v local.b\nmul.v.v\npop.v.v local.r\n" + show;
                    pairs += "pushloc.v local.a\npushloc.v local.b\n" + std::string(op) + ".v.v\npushloc.v local.c\npush.i " + k + "\n" +
                             then + ".i.v\nmul.v.v\npop.v.v local.r\n" + show;
                }
        const struct {
            const char* what;
            std::string a, b, c;
        } values[] = {
            {"operator pairs over small integers", Real("3"), Real("4"), Real("-5")},
            {"operator pairs over fractions", Real("-7.5"), Real("2.25"), Real("5")},
            {"operator pairs over a value past 2^53", Real("9007199254740994"), Real("3"), Real("-1")},
            {"operator pairs over -2^63", Real("-9223372036854775808"), Real("1"), Real("2")},
            {"operator pairs over a value past 2^63", Real("1e19"), Real("-2"), Real("0")},
            {"operator pairs over -0", Real("-0.0"), Real("-0.0"), Real("-0.0")},
            {"operator pairs over a negative product whose remainders are zeros", Real("-14"), Real("1"), Real("-7")},
            {"operator pairs over NaN and the infinities", kNaN, kInf, Real("-1e308") + Real("10") + "mul.v.v\n"},
            {"operator pairs over infinities", kInf, Real("2"), Real("-0.0")},
        };
        for (const auto& v : values)
            cases.push_back({v.what,
                             {{"main", v.a + "pop.v.v local.a\n" + v.b + "pop.v.v local.b\n" + v.c + "pop.v.v local.c\n" + pairs +
                                           "pushloc.v local.r\nret.v",
                               0, 4}},
                             ""});
        cases.push_back({"an operator pair whose remainder is by an int32 0",
                         {{"main", Real("6") + "pop.v.v local.a\n" + Real("4") + "pop.v.v local.b\n" +
                                       "pushloc.v local.a\npushloc.v local.b\nmul.v.v\npushi 0\nmod.i.v\npushloc.v local.a\n"
                                       "add.v.v\npop.v.v local.r\npushloc.v local.r\nret.v",
                           0, 3}},
                         "error:"});
    }
    // A counted loop whose body is one expression goes from the expression's store straight to the step
    // and back: the expression storing into the counter itself (read first), into a local it reads
    // second, into one it does not read, and a counter that ends within epsilon below the bound.
    {
        auto counted = [](const std::string& start, const std::string& body, const char* result) {
            return Real("1") + "pop.v.v local.s\n" + start + "pop.v.v local.i\nb test\nbody:\n" + body +
                   "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                   "test:\npushloc.v local.i\npush.i 40\ncmp.i.v lt\nbt body\npushloc.v local." + result +
                   "\npushloc.v local.i\nadd.v.v\nret.v";
        };
        const struct {
            const char* what;
            std::string start, body;
            const char* result;
            const char* expect;
        } loops[] = {
            {"the expression storing into the counter", Real("0"),
             "pushloc.v local.i\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 3\nmod.i.v\nadd.v.v\npop.v.v local.i\n", "s",
             ""},
            {"the expression storing into a local read second", Real("0"),
             "pushloc.v local.i\npushloc.v local.s\npushi 2\nmul.i.v\nadd.v.v\npushi 1000\nmod.i.v\npop.v.v local.s\n", "s", ""},
            {"the expression storing into a local it does not read", Real("0"),
             "pushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 7\nmod.i.v\npushloc.v local.s\nsub.v.v\npop.v.v local.t\n", "t",
             ""},
            {"a counter ending within epsilon below the bound", Real("0.9999995"),
             "pushloc.v local.s\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 2\nsub.i.v\nadd.v.v\npop.v.v local.s\n", "s",
             ""},
            {"a counter ending just past epsilon below the bound", Real("0.99998"),
             "pushloc.v local.s\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 2\nsub.i.v\nadd.v.v\npop.v.v local.s\n", "s",
             ""},
            {"a counter of -0", Real("-0.0"),
             "pushloc.v local.s\npushloc.v local.i\npushi -1\nmul.i.v\npushi 5\nmod.i.v\nadd.v.v\npop.v.v local.s\n", "s", ""},
        };
        for (const auto& l : loops) cases.push_back({l.what, {{"main", counted(l.start, l.body, l.result), 0, 3}}, l.expect});
    }
    // The same loops entered other ways: a branch from before the loop into the middle of its
    // expression (the left operand already pushed), a body of two expressions whose step leads back
    // to the first, and a body whose expression is the target of a second backward branch.
    {
        const std::string step = "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                 "test:\npushloc.v local.i\npush.i 30\ncmp.i.v lt\nbt body\n";
        const std::string show = "pushloc.v local.s\npushloc.v local.t\n" + print + "2\npopz.v\npushloc.v local.i\nret.v";
        const std::string start = Real("1") + "pop.v.v local.s\n" + Real("2") + "pop.v.v local.t\n" + Real("0") + "pop.v.v local.i\n";
        cases.push_back({"a branch into the middle of the expression of a loop",
                         {{"main",
                           start + "pushloc.v local.s\nb mid\nbody:\npushloc.v local.s\nmid:\npushloc.v local.i\npushloc.v local.i\n"
                                   "mul.v.v\npushi 7\nmod.i.v\nadd.v.v\npop.v.v local.s\n" + step + show,
                           0, 3}},
                         "real:30"});
        cases.push_back({"a loop of two expressions whose step leads back to the first",
                         {{"main",
                           start + "b test\nbody:\npushloc.v local.s\npushloc.v local.i\nadd.v.v\npushi 3\nmul.i.v\npop.v.v local.s\n"
                                   "pushloc.v local.t\npushloc.v local.s\nsub.v.v\npushi 1000\nmod.i.v\npop.v.v local.t\n" + step + show,
                           0, 3}},
                         "real:30"});
        cases.push_back({"a loop of one expression that a branch after the loop leads back to",
                         {{"main",
                           start + "b test\nbody:\npushloc.v local.t\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.t\n" +
                               step + "pushloc.v local.s\npushi 1\nadd.i.v\npop.v.v local.s\npushloc.v local.s\npush.i 4\ncmp.i.v ge\n"
                                      "bt out\n" + Real("25") + "pop.v.v local.i\nb body\nout:\n" + show,
                           0, 3}},
                         "real:30"});
    }
    // The shapes games are made of (the interpreter comparison's programs, smaller), each also with a
    // local added before its code (every local moves to another cell) and with an if added at the top
    // of each loop body (a branch the body's records must not be joined across).
    {
        const std::string loopTail = "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                     "test:\npushloc.v local.i\npush.i 40\ncmp.i.v lt\nbt body\n";
        struct Shape {
            const char* what;
            std::vector<Script> scripts;
            const char* expect;
        } shapes[] = {
            {"recursion with a local",
             {{"main", "pushi 12\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 1},
              {"fib",
               "push.v arg.#0\npushi 2\ncmp.i.v lt\nbf recurse\npush.v arg.#0\nret.v\nrecurse:\n"
               "push.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\npush.v arg.#0\npushi 2\nsub.i.v\ncall.i 100001, 1\n"
               "add.v.v\npop.v.v local.r\npushloc.v local.r\nret.v",
               1, 1}},
             "real:144"},
            {"recursion storing a local before its calls",
             {{"main", "pushi 12\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 1},
              {"fib",
               "push.v arg.#0\npushi 2\ncmp.i.v lt\nbf recurse\npush.v arg.#0\nret.v\nrecurse:\n"
               "push.v arg.#0\npushi 1\nsub.i.v\npop.v.v local.m\npushloc.v local.m\ncall.i 100001, 1\n"
               "pushloc.v local.m\npushi 1\nsub.i.v\ncall.i 100001, 1\nadd.v.v\nret.v",
               1, 1}},
             "real:144"},
            {"a counted loop with if and else",
             {{"main",
               "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\nbody:\n"
               "pushloc.v local.i\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\nbf other\n"
               "pushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\nb next\n"
               "other:\npushloc.v local.sum\npushi 1\nsub.i.v\npop.v.v local.sum\nnext:\n" + loopTail +
               "pushloc.v local.sum\nret.v",
               0, 2}},
             "real:247"},
            {"a while loop with a variable bound",
             {{"main",
               "push.i 40\nconv.i.v\npop.v.v local.n\npushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\nbody:\n"
               "pushloc.v local.sum\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.sum\n"
               "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
               "test:\npushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbt body\npushloc.v local.sum\nret.v",
               0, 3}},
             "real:1560"},
            {"a while loop bounded by an argument",
             {{"main", "push.i 40\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 0},
              {"count",
               "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\nbody:\n"
               "pushloc.v local.sum\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.sum\n"
               "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
               "test:\npushloc.v local.i\npush.v arg.#0\ncmp.v.v lt\nbt body\npushloc.v local.sum\nret.v",
               1, 2}},
             "real:1560"},
            {"nested loops filling and summing a 2-D array",
             {{"main",
               vmtest::Call("@@NewVSLArray@@", 0) + "pop.v.v local.g\n"
               "pushi 0\npop.v.i local.i\nb fillRowTest\n"
               "fillRow:\npushi 0\npop.v.i local.j\nb fillColTest\n"
               "fillCol:\npushloc.v local.i\npushloc.v local.j\nadd.v.v\n"
               "pushloc.v local.i\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.j\nconv.v.i\nbreak.e -3\n"
               "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\n"
               "fillColTest:\npushloc.v local.j\npush.i 6\ncmp.i.v lt\nbt fillCol\n"
               "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
               "fillRowTest:\npushloc.v local.i\npush.i 6\ncmp.i.v lt\nbt fillRow\n"
               "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb sumRowTest\n"
               "sumRow:\npushi 0\npop.v.i local.j\nb sumColTest\n"
               "sumCol:\npushloc.v local.sum\npushloc.v local.i\nconv.v.i\npush.v local.g[]\npushloc.v local.j\nconv.v.i\n"
               "break.e -2\nadd.v.v\npop.v.v local.sum\n"
               "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\n"
               "sumColTest:\npushloc.v local.j\npush.i 6\ncmp.i.v lt\nbt sumCol\n"
               "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
               "sumRowTest:\npushloc.v local.i\npush.i 6\ncmp.i.v lt\nbt sumRow\n"
               "pushloc.v local.sum\nret.v",
               0, 4}},
             "real:180"},
            {"switch dispatch in a loop",
             {{"main",
               "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\nbody:\n"
               "pushloc.v local.i\npushi 4\nmod.i.v\n"
               "dup.v 0\npushi 0\ncmp.i.v eq\nbt c0\ndup.v 0\npushi 1\ncmp.i.v eq\nbt c1\nb cdefault\n"
               "c0:\npushloc.v local.sum\npushi 1\nadd.i.v\npop.v.v local.sum\nb done\n"
               "c1:\npushloc.v local.sum\npushi 2\nadd.i.v\npop.v.v local.sum\nb done\n"
               "cdefault:\npushloc.v local.sum\npushi 4\nadd.i.v\npop.v.v local.sum\n"
               "done:\npopz.v\n" + loopTail + "pushloc.v local.sum\nret.v",
               0, 2}},
             "real:110"},
            {"a method value called through a local and one made in the loop",
             {{"main",
               "push.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 1) + "pop.v.v local.c\n"
               "pushloc.v local.c\npush.v stacktop.bump\npop.v.v local.f\npushi 0\npop.v.i local.i\nb test\nbody:\n"
               "pushloc.v local.i\npushloc.v local.c\npushloc.v local.f\ncall.v 1\npopz.v\n"
               "push.i 100002\nconv.i.v\npushloc.v local.c\ncall.i method, 2\npop.v.v local.f\n" + loopTail +
               "pushloc.v local.c\npush.v stacktop.value\nret.v",
               0, 3},
              {"Counter",
               "pushi 0\nconv.i.v\npop.v.v self.value\npush.i 100002\nconv.i.v\n" + vmtest::Call("@@This@@", 0) +
               "call.i method, 2\npop.v.v self.bump\nexit.i",
               0, 0, true},
              {"bump", "push.v self.value\npush.v arg.#0\nadd.v.v\npop.v.v self.value\nexit.i", 1}},
             "real:780"},
        };
        auto withLocalAdded = [](Script s) {
            s.source = "push.s \"pad\"\nconv.s.v\npop.v.v local.padding\n" + s.source;
            ++s.locals;
            return s;
        };
        auto withIfAdded = [](Script s) {
            const std::string label = "body:\n";
            for (size_t at = 0, n = 0; (at = s.source.find(label, at)) != std::string::npos; ++n) {
                const std::string skip = "added" + std::to_string(n);
                const std::string test = "pushi 1\nconv.i.v\npushi 0\ncmp.i.v gt\nbf " + skip + "\n" + skip + ":\n";
                s.source.insert(at + label.size(), test);
                at += label.size() + test.size();
            }
            return s;
        };
        for (const Shape& shape : shapes) {
            cases.push_back({shape.what, shape.scripts, shape.expect});
            // The case names live as long as the table does.
            static std::deque<std::string> names;
            names.push_back(std::string(shape.what) + ", a local added");
            Case local{names.back().c_str(), {}, shape.expect};
            names.push_back(std::string(shape.what) + ", an if added");
            Case branch{names.back().c_str(), {}, shape.expect};
            for (const Script& s : shape.scripts) {
                bool touchesLocals = s.source.find("local.") != std::string::npos;
                local.scripts.push_back(touchesLocals ? withLocalAdded(s) : s);
                branch.scripts.push_back(withIfAdded(s));
            }
            cases.push_back(local);
            cases.push_back(branch);
        }
    }
    // An if/else inside a counted loop whose test is an expression run (i % 3 compared with a
    // constant): its branch decides by the comparison's outcomes, and the record it lands on runs with
    // the run's checks (an arm that adds two locals, subtracts a constant, stores a longer expression,
    // copies a local, or nothing: straight to the step); a store run's jump over the else is taken
    // with them too. Every comparison kind, on bt and on bf, each arm in either place.
    {
        const char* arms[][2] = {
            {"sum += i", "pushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\n"},
            {"sum -= 1", "pushloc.v local.sum\npushi 1\nsub.i.v\npop.v.v local.sum\n"},
            {"sum = sum * 3 + i", "pushloc.v local.sum\npushi 3\nmul.i.v\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\n"},
            {"sum = i", "pushloc.v local.i\npop.v.v local.sum\n"},
            {"nothing", ""},
        };
        const int pairs[][2] = {{0, 1}, {2, 4}, {4, 0}, {1, 2}, {3, 2}, {2, 0}};
        static std::deque<std::string> names;
        for (const char* kind : {"lt", "le", "eq", "ne", "ge", "gt"})
            for (const char* branch : {"bt", "bf"})
                for (const auto& pair : pairs) {
                    names.push_back(std::string("if (i % 3 ") + kind + " 1, " + branch + ") " + arms[pair[0]][0] + "; else " +
                                    arms[pair[1]][0]);
                    cases.push_back({names.back().c_str(),
                                     {{"main",
                                       "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                                       "body:\npushloc.v local.i\npushi 3\nmod.i.v\npushi 1\ncmp.i.v " +
                                           std::string(kind) + "\n" + branch + " other\n" + arms[pair[0]][1] +
                                           "b next\nother:\n" + arms[pair[1]][1] +
                                           "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                           "test:\npushloc.v local.i\npush.i 30\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                                       0, 2}},
                                     ""});
                }
        cases.push_back({"if (i % 3 == 0) sum += i; else sum -= 1; for i below 30",
                         {{"main",
                           "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                           "body:\npushloc.v local.i\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\nbf other\n"
                           "pushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\nb next\n"
                           "other:\npushloc.v local.sum\npushi 1\nsub.i.v\npop.v.v local.sum\n"
                           "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                           "test:\npushloc.v local.i\npush.i 30\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                           0, 2}},
                         "real:115"});
        // An expression of a NaN compared with a double constant: the general comparison decides.
        for (const char* branch : {"bt", "bf"})
            for (const char* kind : {"lt", "eq", "ne", "ge"}) {
                names.push_back(std::string("an expression of a NaN compared by ") + kind + " with a double constant, " + branch);
                cases.push_back({names.back().c_str(),
                                 {{"main",
                                   kNaN + "pop.v.v local.x\npushi 0\npop.v.i local.n\n"
                                   "pushloc.v local.x\npushi 2\nmul.i.v\npushi 1\nadd.i.v\npush.d 1.5\ncmp.d.v " +
                                       std::string(kind) + "\n" + branch +
                                       " yes\npushi 1\npop.v.i local.n\nyes:\npushloc.v local.n\nret.v",
                                   0, 2}},
                                 ""});
            }
    }
    return cases;
}

}  // namespace

TEST_F(VMLoops, EveryProgramGivesTheSameInTheThreadedThePlainAndTheDebuggerLoop) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::string asWritten;
        for (Callees callees : {Callees::kAsWritten, Callees::kWithoutLocals}) {
            SCOPED_TRACE(callees == Callees::kAsWritten ? "callees as written" : "callees without locals");
            vmtest::ScriptPackage p;
            for (size_t i = 0; i < c.scripts.size(); ++i) {
                const Script& s = c.scripts[i];
                const bool noLocals =
                    callees == Callees::kWithoutLocals && i > 0 && s.source.find("local.") == std::string::npos;
                try {
                    p.Add(i == 0 ? "main" : s.name, s.source, s.args, s.locals, s.constructor,
                          noLocals ? CODE_FLAG_NO_LOCALS : 0);
                } catch (const std::exception& e) {
                    FAIL() << e.what();
                }
            }
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            std::string threaded = Outcome(p, Mode::kThreaded);
            EXPECT_EQ(threaded.rfind(c.expect, 0), 0u) << threaded;
            for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
            // A second run meets the code already decoded and the cells already cached.
            EXPECT_EQ(Outcome(p, Mode::kThreaded), threaded) << "second run";
            // Code that touches no local gives the same with a locals object and without one.
            if (callees == Callees::kAsWritten) asWritten = threaded;
            else EXPECT_EQ(threaded, asWritten);
        }
    }
}

// A loop whose own test is an expression run ((i - 1) % 3 < 5, never false) branching backward: the
// branch takes a step of the budget at every turn, so the endless loop ends by the budget at the same
// turn in every loop.
TEST_F(VMLoops, AnExpressionRunsBackwardBranchTakesItsStepOfTheBudgetInEveryLoop) {
    ExpectSameInEveryLoop("pushi 0\npop.v.i local.i\nbody:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                          "pushloc.v local.i\npushi 1\nsub.i.v\npushi 3\nmod.i.v\npushi 5\ncmp.i.v lt\nbt body\n"
                          "pushloc.v local.i\nret.v",
                          1);
}

// The same for a loop whose own test is an operator with a constant compared with a constant (i % 3 < 5,
// never false), which runs as one record.
TEST_F(VMLoops, AnOperatorsTestAgainstAConstantBranchingBackTakesItsStepOfTheBudgetInEveryLoop) {
    ExpectSameInEveryLoop("pushi 0\npop.v.i local.i\nbody:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                          "pushloc.v local.i\npushi 3\nmod.i.v\npushi 5\ncmp.i.v lt\nbt body\n"
                          "pushloc.v local.i\nret.v",
                          1);
}

// A callback in the middle of a loop sets a step budget or patches a breakpoint word: it takes effect
// at the next backward branch in every loop, also where the loop's step goes straight back into an
// expression run with no record between (the budget ends the run at the same step, the breakpoint
// in the expression is reached). The same with the loop's own test and the if inside it each an
// expression compared and branched on as one run (i * 1 < 40 back to the body, i * 1 == 2 over the
// call): the run's backward branch obeys it at the next turn.
TEST_F(VMLoops, ABudgetOrBreakpointSetFromACallbackInALoopTakesEffectInEveryLoop) {
    for (const std::string times : {"", "pushi 1\nmul.i.v\n"}) {
        SCOPED_TRACE(times.empty() ? "plain tests" : "tests as expression runs");
        const std::string source =
            Real("0") + "pop.v.v local.sum\n" + Real("0") + "pop.v.v local.i\nb test\n"
            "body:\npushloc.v local.sum\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 7\nmod.i.v\nadd.v.v\n"
            "pop.v.v local.sum\npushloc.v local.i\n" + times + "pushi 2\ncmp.i.v eq\nbf step\ncall.i vm_loops_watch, 0\n"
            "popz.v\nstep:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
            "test:\npushloc.v local.i\n" + times + "pushi 40\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v";
        vmtest::ScriptPackage p;
        p.Add("main", source, 0, 2);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        // The breakpoint at instruction 12, the mod of the expression.
        ExpectWatchTakesEffectAt(p, source, "real:79 | printed:", {0, 1, 5, 36, 37, 38, 39, 100}, 30, 12);
    }
}

// A callback inside a method that the threaded loop called inline (c.m(i), m without locals) sets
// a step budget, or patches a breakpoint word into the caller just after the call: the return from
// that very call and the calls after it obey it in every loop.
TEST_F(VMLoops, ABudgetOrBreakpointSetInsideAnInlineMethodCallTakesEffectAtItsReturn) {
    using vmtest::Call;
    const std::vector<std::string> lines = {
        "push.d 0", "conv.d.v", "push.i 100001", "conv.i.v", Call("@@NewVSLObject@@", 2), "pop.v.v local.c", "pushi 0",
        "pop.v.i local.i", "b test", "body:", "pushloc.v local.i", "pushloc.v local.c", "pushloc.v local.c",
        "push.v stacktop.m", "call.v 1", "popz.v", "pushloc.v local.i", "pushi 1", "add.i.v", "pop.v.v local.i", "test:",
        "pushloc.v local.i", "pushi 6", "cmp.i.v lt", "bt body", "pushloc.v local.c", "push.v stacktop.acc", "ret.v"};
    std::string source;
    size_t popz = 0, instructions = 0;
    for (const std::string& l : lines) {
        source += l.back() == '\n' ? l : l + "\n";
        if (l == "popz.v") popz = instructions;
        if (l.back() != ':') ++instructions;
    }
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Add("Acc",
          "push.v arg.#0\npop.v.v self.acc\npush.i 100002\nconv.i.v\n" + Call("@@This@@", 0) +
              "call.i method, 2\npop.v.v self.m\nexit.i",
          1, 0, true);
    p.Add("m",
          "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\npush.v arg.#0\npushi 2\ncmp.i.v eq\nbf out\n"
          "call.i vm_loops_watch, 0\npopz.v\nout:\nexit.i",
          1, 0, false, CODE_FLAG_NO_LOCALS);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    ExpectWatchTakesEffectAt(p, source, "real:15 | printed:", {0, 1, 3, 6, 100}, 3, popz);
}

// A step budget set before a counted loop whose body is one expression: the loop's step, which
// otherwise goes straight back into the expression, branches through its handler and the budget
// ends the loop at the same turn in every loop.
TEST_F(VMLoops, ABudgetSetBeforeALoopOfOneExpressionEndsItAtTheSameTurnInEveryLoop) {
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\n" + Real("0") + "pop.v.v local.sum\n" + Real("0") +
        "pop.v.v local.i\nb test\n"
        "body:\npushloc.v local.sum\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 7\nmod.i.v\nadd.v.v\n"
        "pop.v.v local.sum\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npushi 40\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (int64_t budget : {0, 1, 5, 38, 39, 40, 100}) {
        SCOPED_TRACE(budget);
        s_watch = {budget, nullptr};
        const std::string threaded = Outcome(p, Mode::kThreaded);
        VM_SetStepBudget(-1);
        if (budget < 30) {
            EXPECT_NE(threaded.find("step budget"), std::string::npos) << threaded;
        } else if (budget == 100) {
            EXPECT_EQ(threaded, "real:79 | printed:");
        }
        for (Mode m : {Mode::kPlain, Mode::kDebugger}) {
            EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
            VM_SetStepBudget(-1);
        }
    }
    s_watch = {};
}

// A loop of comparison runs (the test of an if on a remainder, the loop's test on two locals): a
// budget ends it at the same turn in every loop, and a breakpoint at the loop's head, at the test the
// forward branch reaches or at the if's constant is reached by every loop.
TEST_F(VMLoops, ABudgetOrBreakpointMeetsComparisonRunsAtTheSameTurnInEveryLoop) {
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\npush.i 10\nconv.i.v\npop.v.v local.n\npushi 0\npop.v.i local.sum\n"
        "pushi 0\npop.v.i local.i\nb test\n"
        "body:\npushloc.v local.sum\npushloc.v local.i\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\nbf skip\n"
        "pushloc.v local.i\nadd.v.v\npop.v.v local.sum\npushi 0\nconv.i.v\n"
        "skip:\npopz.v\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbt body\npushloc.v local.sum\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 3);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    // Instructions 10 (the loop's head), 14 (the if's constant), 27 (the loop's test).
    for (size_t at : {10u, 14u, 27u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, "real:18 | printed:", {0, 1, 5, 9, 10, 11, 100}, 9, at);
    }
}

// The same for a loop of the other comparison runs (a local against a double constant, two locals,
// an operator's result against an int32 constant, the loop's test against a double constant): a
// breakpoint on any instruction inside a run after its first is reached by every loop.
TEST_F(VMLoops, ABreakpointInsideAComparisonRunIsReachedByEveryLoop) {
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\npush.d 9.5\nconv.d.v\npop.v.v local.n\npushi 0\npop.v.i local.sum\n"
        "pushi 0\npop.v.i local.i\nb test\n"
        "body:\npushloc.v local.sum\npushloc.v local.i\npush.d 2.5\ncmp.d.v gt\nbf skip\n"
        "pushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbf skip\n"
        "pushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 9\ncmp.i.v ge\nbf skip\n"
        "pushloc.v local.i\nadd.v.v\npop.v.v local.sum\npushi 0\nconv.i.v\n"
        "skip:\npopz.v\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npush.d 9.5\ncmp.d.v lt\nbt body\npushloc.v local.sum\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 3);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (size_t at : {12u, 13u, 14u, 16u, 17u, 18u, 22u, 23u, 24u, 36u, 37u, 38u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, "real:42 | printed:", {0, 1, 5, 9, 10, 11, 100}, 9, at);
    }
}

// A loop whose body's if tests an operator with a constant against a constant (i % 3 != 1, forward)
// and whose own test does too (i * 2 < 20, backward): a budget ends it at the same turn in every loop,
// and a breakpoint on any instruction of either test is reached by every loop.
TEST_F(VMLoops, ABudgetOrBreakpointMeetsAnOperatorsTestAgainstAConstantInEveryLoop) {
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\npushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\n"
        "body:\npushloc.v local.i\npushi 3\nmod.i.v\npushi 1\ncmp.i.v ne\nbt skip\n"
        "pushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\n"
        "skip:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "pushloc.v local.i\npushi 2\nmul.i.v\npushi 20\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    // The if's test is instructions 6 to 11, the loop's 20 to 25.
    for (size_t at : {6u, 7u, 8u, 9u, 10u, 11u, 20u, 21u, 22u, 23u, 24u, 25u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, "real:12 | printed:", {0, 1, 5, 8, 9, 10, 100}, 6, at);
    }
}

// A double constant made a value (a record of its own) in a loop's body: a budget set before the loop
// ends it at the same turn in every loop, and a breakpoint on the push, on the conversion or on the
// add that takes its value is reached by every loop.
TEST_F(VMLoops, ABudgetOrBreakpointMeetsADoubleMadeAValueInEveryLoop) {
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\npushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
        "body:\npushloc.v local.sum\npush.d 0.5\nconv.d.v\nadd.v.v\npop.v.v local.sum\n"
        "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npushi 10\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (size_t at : {8u, 9u, 10u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, "real:5 | printed:", {0, 1, 5, 9, 10, 11, 100}, 9, at);
    }
}

// A breakpoint word patched into code that was decoded before takes effect: every loop stops at it
// (the breakpoint runs the instruction it replaced, so the value stays), and, the breakpoints
// being suspended, the stop restores the word, which shows it was reached.
TEST_F(VMLoops, ABreakpointPatchedIntoDecodedCodeIsReachedByEveryLoop) {
    const std::string source =
        "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
        "body:\npushloc.v local.sum\npushloc.v local.i\npushi 3\nmod.i.v\nadd.v.v\npop.v.v local.sum\n"
        "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npushi 10\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Load();
    ASSERT_EQ(Outcome(p, Mode::kThreaded), "real:9 | printed:");  // decoded, records made
    kit::Code code = kit::Assemble(source);
    CScript* script = Script_Get(Script_Find("main"));
    ASSERT_NE(script, nullptr);
    uint8_t* at = script->code->i_pVM->m_pBuffer + code.instructions[9];  // the mod inside the loop
    uint32_t original = VM_Read<uint32_t>(at);
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        SCOPED_TRACE(Name(m));
        Breakpoint_Add(at, 0, nullptr);
        VM_PatchBreakpoints();
        g_VMBreakpointsSuspended = true;
        EXPECT_EQ(Outcome(p, m), "real:9 | printed:");
        EXPECT_EQ(VM_Read<uint32_t>(at), original) << "the breakpoint was not reached";
        g_VMBreakpointsSuspended = false;
        VM_UnpatchBreakpoints();
        VM_ClearBreakpoints();
    }
}

// The member cells kept by address answer only for the object they were found in while it lives:
// a struct freed and another made (at the same address when the object pool gives it back) finds
// its own cell, or none, and a removed member is not found.
TEST_F(VMLoops, AKeptMemberCellNeverAnswersForAFreedObjectOrARemovedMember) {
    const int32_t id = Variable_GetOrAddID("vm_loops_kept");
    const uintptr_t site = 0x40;
    CScriptObject* a = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    RValue_SetReal(a->FindOrAllocMember(id), 1);
    RValue* cellA = VM_MemberCell(a, id, site);
    ASSERT_NE(cellA, nullptr);
    EXPECT_EQ(VM_MemberCell(a, id, site), cellA);
    CScriptObject::Destroy(a, false);

    CScriptObject* b = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(VM_MemberCell(b, id, site), nullptr) << (b == a ? "same address" : "other address");
    RValue_SetReal(b->FindOrAllocMember(id), 2);
    RValue* cellB = VM_MemberCell(b, id, site);
    ASSERT_NE(cellB, nullptr);
    EXPECT_EQ(cellB->val, 2);

    RValue args[2] = {{{0}, 0, KIND_UNDEFINED}, {{0}, 0, KIND_UNDEFINED}};
    RValue_SetObject(&args[0], b);
    RValue_SetString(&args[1], "vm_loops_kept");
    F_VariableStructRemove(nullptr, nullptr, nullptr, 2, args);
    RValue_Free(&args[1]);
    EXPECT_EQ(VM_MemberCell(b, id, site), nullptr);
    CScriptObject::Destroy(b, false);
}

// A returned frame's locals object is kept for the next call without forgetting the member cells
// kept for it while its slot array stays: a kept cell of a slot must still be what a look-up gives
// when the next use has fewer slots (the id is then a map member), and a kept cell of its member map
// must answer for the next use only with that use's own (unset) cell.
TEST_F(VMLoops, AKeptLocalsObjectNeverAnswersWithACellOfItsLastUse) {
    const int32_t id = 3;
    const uintptr_t site = 0x80;
    CScriptObject* big = VM_NewLocals(4);
    ASSERT_NE(big, nullptr);
    RValue* slot = VM_MemberCell(big, id, site);
    ASSERT_EQ(slot, &big->slots[id]);
    VM_FreeLocals(big);

    CScriptObject* small = VM_NewLocals(2);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(VM_MemberCell(small, id, site), nullptr) << (small == big ? "the same object" : "another object");
    RValue_SetReal(small->FindOrAllocMember(id), 7);
    RValue* member = VM_MemberCell(small, id, site);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->val, 7);
    VM_FreeLocals(small);

    // The object taken back keeps its member cells, unset: a kept cell may answer only with the cell
    // a look-up in this object gives, holding nothing.
    CScriptObject* again = VM_NewLocals(2);
    ASSERT_NE(again, nullptr);
    RValue* answer = VM_MemberCell(again, id, site);
    EXPECT_EQ(answer, again->FindMember(id)) << (again == small ? "the same object" : "another object");
    if (answer) {
        EXPECT_EQ(answer->Kind(), KIND_UNSET);
    }
    VM_FreeLocals(again);
}

// A direct call keeps its callee's code in the caller's decoded records. Code that outlives the
// script table (an event's, a room's) must never call through a kept callee once the table is
// freed or loaded again: each loop then finds the script missing, or the code its index names now.
TEST_F(VMLoops, ACallKeptInDecodedCodeFollowsTheScriptTableWhenItIsFreedOrLoadedAgain) {
    vmtest::ScriptPackage p;
    p.Add("main", "call.i 100001, 0\npushi 10\nconv.i.v\nmul.v.v\nret.v");
    p.Add("one", "pushi 1\nconv.i.v\nret.v", 0, 0, false, CODE_FLAG_NO_LOCALS);
    p.Add("two", "pushi 2\nconv.i.v\nret.v", 0, 0, false, CODE_FLAG_NO_LOCALS);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    // The same scripts, "one" now naming the code of "two".
    kit::Package swapped = p.package;
    swapped.scripts = {{"main", 0}, {"one", 2}, {"two", 1}};
    std::vector<uint8_t> image = swapped.Build();
    const auto& l = swapped.layout;

    CCode* caller = CCode_Create(0, 0);  // code of its own, as an event's is
    auto outcome = [&](Mode m) {
        Select(m);
        std::string text;
        try {
            RValue r = {{0}, 0, KIND_UNDEFINED};
            VM_Execute(caller, nullptr, nullptr, &r, nullptr, 0, nullptr);
            text = Describe(r);
            RValue_Free(&r);
        } catch (const PZVSLException& e) {
            text = "error:" + vmtest::FullTextOf(e);
        }
        SelectStarted();
        return text;
    };
    auto everyLoop = [&](const char* expect) {
        // The threaded loop first and last: it runs with the callee kept from the run before.
        for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger, Mode::kThreaded}) {
            std::string got = outcome(m);
            EXPECT_EQ(got.rfind(expect, 0), 0u) << Name(m) << ": " << got;
        }
    };
    everyLoop("real:10");
    Script_Free();
    everyLoop("error:");
    Script_Init();
    ASSERT_TRUE(Script_Load(image.data() + l.chunk[kit::Package::kSCPT], l.chunkSize[kit::Package::kSCPT], image.data(),
                            uint32_t(image.size())));
    ASSERT_TRUE(Script_Prepare());
    everyLoop("real:20");
    CCode_Destroy(caller);
    Script_Free();  // before the image that holds the scripts' names goes
}

// Three guards of the threaded loop, each with the program that goes wrong without it; every loop
// must give the plain loop's outcome.
// The frame's cell table is kept across a call of code without locals: a caller without locals calls
// the same script twice, its second locals object taken from the pool where the first one was. The
// table still names the first call's cells; only the locals epoch tells them apart. The second call
// reads a local it never set.
TEST_F(VMLoops, TheFrameCellTableIsNotTakenForALocalsObjectMadeWhereAFreedOneWas) {
    vmtest::ScriptPackage p;
    p.Add("main", "call.i 100001, 0\nret.v", 0, 1);
    p.Add("between",
          "pushi 1\nconv.i.v\ncall.i 100002, 1\npopz.v\npushi 0\nconv.i.v\ncall.i 100002, 1\nret.v", 0, 0, false,
          CODE_FLAG_NO_LOCALS);
    p.Add("setsThenReads",
          "push.v arg.#0\npushi 0\ncmp.i.v eq\nbt read\npush.s \"set\"\nconv.s.v\npop.v.v local.y\n"
          "read:\npushloc.v local.y\nret.v",
          1, 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string plain = Outcome(p, Mode::kPlain);
    EXPECT_EQ(plain.rfind("error:", 0), 0u) << plain;
    EXPECT_NE(plain.find("not set before reading"), std::string::npos) << plain;
    for (Mode m : {Mode::kThreaded, Mode::kDebugger, Mode::kThreaded}) EXPECT_EQ(Outcome(p, m), plain) << Name(m);
}

// Locals objects of returned frames are kept, with their slot arrays and member maps, for the next
// calls: the next call that takes one must find every local unset, a local past the counted slots (a
// member) as much as any. Recursion deeper than the kept objects gives each frame its own.
TEST_F(VMLoops, LocalsKeptForTheNextCallsStartUnsetInEveryLoop) {
    {  // one package loaded at a time
        vmtest::ScriptPackage grown;
        grown.Add("main", "call.i 100001, 0\npopz.v\ncall.i 100002, 0\nret.v", 0, 0, false, CODE_FLAG_NO_LOCALS);
        // One local counted, two set; readsY takes the locals object setsTwo gave back.
        grown.Add("setsTwo", "pushi 1\npop.v.i local.x\npush.s \"stale\"\nconv.s.v\npop.v.v local.y\nexit.i", 0, 1);
        grown.Add("readsY", "pushloc.v local.y\nret.v", 0, 2);
        grown.Load();
        if (::testing::Test::HasFatalFailure()) return;
        for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
            const std::string outcome = Outcome(grown, m);
            EXPECT_NE(outcome.find("not set before reading"), std::string::npos) << Name(m) << ": " << outcome;
        }
    }

    // sum(n) = n + sum(n - 1) through a local, 150 frames deep (more than are kept), twice.
    vmtest::ScriptPackage deep;
    deep.Add("main", "push.i 150\nconv.i.v\ncall.i 100001, 1\npush.i 150\nconv.i.v\ncall.i 100001, 1\nadd.v.v\nret.v", 0,
             0, false, CODE_FLAG_NO_LOCALS);
    deep.Add("sum",
             "push.v arg.#0\npushi 1\ncmp.i.v lt\nbf more\npushi 0\nconv.i.v\nret.v\n"
             "more:\npush.v arg.#0\npop.v.v local.n\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\n"
             "pushloc.v local.n\nadd.v.v\npop.v.v local.r\npushloc.v local.r\nret.v",
             1, 2);
    deep.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(deep, m), "real:22650 | printed:") << Name(m);
}

// A frame's own locals object goes back to the pool releasing what it holds, whether the counted value
// lies in a slot or in a member cell, after plain ones: released once (the leak check and the address
// sanitizer see a miss or a second release), and the next frame to take the object finds both unset.
TEST_F(VMLoops, AFramesLocalsObjectReleasesACountedSlotOrCellAsItIsKept) {
    for (bool inSlot : {true, false}) {
        SCOPED_TRACE(inSlot ? "in a slot" : "in a member cell");
        uint64_t use = 0;
        CScriptObject* locals = VM_NewFrameLocals(2, &use);
        ASSERT_NE(locals, nullptr);
        ASSERT_NE(locals->slots, nullptr);
        const int32_t id = VARIABLE_FIRST_USER_ID + 7;
        RValue_SetReal(&locals->slots[0], 1);
        RValue_SetReal(locals->FindOrAllocMember(VARIABLE_FIRST_USER_ID + 3), 2);
        RValue_SetString(inSlot ? &locals->slots[1] : locals->FindOrAllocMember(id), "held");
        VM_FreeFrameLocals(locals, use);
        CScriptObject* again = VM_NewFrameLocals(2, &use);
        ASSERT_EQ(again, locals);  // kept for the next frame
        EXPECT_EQ(again->slots[1].Kind(), KIND_UNSET);
        const RValue* cell = again->FindMember(id);
        EXPECT_TRUE(!cell || cell->Kind() == KIND_UNSET);
        VM_FreeFrameLocals(again, use);
    }
}

// A script whose code counts no locals (and is not marked as having none) gets a locals object
// without slots; a store to a local there is dropped, so reading it back fails. A kept locals object
// still carries the slot array of the call that gave it back: the same script, run after a call
// with one local, must drop the store as well, not keep it among the members. Found in review:
// the kept object's slot array makes the store land (the outcome depends on which calls ran before).
TEST_F(VMLoops, AScriptWithoutCountedLocalsBehavesTheSameWhetherOrNotAKeptLocalsObjectHasSlots) {
    const char* noCount = "pushi 5\nconv.i.v\npop.v.v local.y\npushloc.v local.y\nret.v";
    std::string alone;
    {
        vmtest::ScriptPackage p;
        p.Add("main", "call.i 100001, 0\nret.v", 0, 0, false, CODE_FLAG_NO_LOCALS);
        p.Add("zero", noCount, 0, 0);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        alone = Outcome(p, Mode::kThreaded);
    }
    vmtest::ScriptPackage after;
    after.Add("main", "call.i 100001, 0\npopz.v\ncall.i 100002, 0\nret.v", 0, 0, false, CODE_FLAG_NO_LOCALS);
    after.Add("one", "pushi 1\nconv.i.v\npop.v.v local.x\npushloc.v local.x\nret.v", 0, 1);
    after.Add("zero", noCount, 0, 0);
    after.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(after, m), alone) << Name(m);
}

// Generated straight-line scripts (no branch back) that store and read up to twelve locals, plain
// values and strings, between calls of each other and of a built-in: their stores are held beside
// the frame until a call, a string, a ninth local or the built-in makes the object. Every loop prints
// and returns the same; a held value lost, read by another frame or moved into the wrong cell shows
// as a different value printed or an unset local.
TEST_F(VMLoops, GeneratedStraightLineScriptsStoringAndReadingLocalsGiveTheSameInEveryLoop) {
    std::mt19937 random(371);
    const std::string print = "call.i vm_loops_exact, 1\npopz.v\n";
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const int count = 1 + int(random() % 3);  // scripts 1..count below main; a script calls only later ones
        vmtest::ScriptPackage p;
        p.Add("main", "pushi " + std::to_string(int(random() % 9)) + "\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 0);
        for (int j = 1; j <= count; ++j) {
            std::vector<int> stored;  // locals this script has stored so far (read only those)
            const auto value = [&]() -> std::string {
                switch (random() % 4) {
                case 0: return "push.v arg.#0\n";
                case 1:
                    if (!stored.empty()) return "pushloc.v local.l" + std::to_string(stored[random() % stored.size()]) + "\n";
                    [[fallthrough]];
                case 2: return "pushi " + std::to_string(int(random() % 50)) + "\nconv.i.v\n";
                default: return "push.d " + std::to_string(int(random() % 7)) + ".5\nconv.d.v\n";
                }
            };
            std::string src;
            const int steps = 3 + int(random() % 10);
            const int locals = 1 + int(random() % 12);
            for (int s = 0; s < steps; ++s) {
                const int l = int(random() % unsigned(locals));
                const std::string local = "local.l" + std::to_string(l);
                const unsigned what = random() % 10;
                if (what < 4) {
                    src += value() + "pop.v.v " + local + "\n";
                } else if (what < 6 && !stored.empty()) {
                    src += value() + value() + "add.v.v\npop.v.v " + local + "\n";
                } else if (what == 6) {
                    src += "push.s \"s" + std::to_string(l) + "\"\nconv.s.v\npop.v.v " + local + "\n";
                } else if (what == 7 && j < count) {
                    src += value() + "call.i " + std::to_string(100001 + j + int(random() % unsigned(count - j))) +
                           ", 1\npop.v.v " + local + "\n";
                } else if (what == 8) {
                    src += value() + print;
                    continue;
                } else {
                    src += value() + "pop.v.v " + local + "\n";
                }
                if (std::find(stored.begin(), stored.end(), l) == stored.end()) stored.push_back(l);
            }
            // Every stored local printed to the last bit, then one returned.
            for (const int l : stored) src += "pushloc.v local.l" + std::to_string(l) + "\n" + print;
            src += (stored.empty() ? std::string("push.v arg.#0\n") : "pushloc.v local.l" + std::to_string(stored.back()) + "\n") +
                   "ret.v";
            p.Add("g" + std::to_string(j), src, 1, uint16_t(locals));
        }
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        const std::string threaded = Outcome(p, Mode::kThreaded);
        for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
        EXPECT_EQ(Outcome(p, Mode::kThreaded), threaded) << "second run";
    }
}

// Generated call trees: every script keeps two locals (the same names in every script, so a callee's
// cells take the caller's cache entries), calls scripts below it, with and without locals, and reads
// its own locals again after each call. The callees' locals objects are made and freed over and over
// (a pooled one comes back where a freed one was); a cached cell of another frame's locals, or one
// kept across a call, gives a wrong sum or a freed cell. Every other round throws through the calls.
// Every loop gives the sum computed here.
TEST_F(VMLoops, GeneratedCallTreesReadEachFramesOwnLocalsInEveryLoop) {
    std::mt19937 random(78);
    int thrown = 0;  // the rounds must throw somewhere, or they test no unwinding
    for (int round = 0; round < 48; ++round) {
        SCOPED_TRACE(round);
        const int count = 2 + int(random() % 6);  // scripts 1..count below main
        std::vector<std::vector<int>> callees(size_t(count) + 1);
        std::vector<bool> withLocals(size_t(count) + 1, true);
        for (int j = 1; j <= count; ++j) {
            withLocals[size_t(j)] = j < count ? random() % 4 != 0 : random() % 2 == 0;
            if (!withLocals[size_t(j)]) continue;  // code without locals is a leaf
            const int calls = int(random() % 3) + (j < count ? 1 : 0);
            for (int k = 0; k < calls && j < count; ++k) callees[size_t(j)].push_back(j + 1 + int(random() % unsigned(count - j)));
        }
        // Some scripts with locals throw their x when it is a multiple of 5; main catches it (each
        // throw unwinds frames with and without locals) and goes on with its own locals.
        std::vector<bool> throws(size_t(count) + 1, false);
        const bool throwing = round % 2 == 1;
        for (int j = 1; j <= count && throwing; ++j) throws[size_t(j)] = withLocals[size_t(j)] && random() % 3 == 0;
        struct Thrown {
            double value;
        };
        std::function<double(int, double)> f = [&](int j, double a) {
            if (!withLocals[size_t(j)]) return a + j;
            double x = a + j;
            for (int c : callees[size_t(j)]) x = std::fmod(f(c, std::fmod(x, 97)) + x, 1000);
            if (throws[size_t(j)] && std::fmod(x, 5) == 0) throw Thrown{x};
            return x;
        };
        double expected = 0;
        for (int i = 0; i < 40; ++i) {
            try {
                expected += f(1, i);
            } catch (const Thrown& t) {
                expected += 1000 + t.value;
                ++thrown;
            }
        }

        vmtest::ScriptPackage p;
        if (throwing)
            p.Add("main",
                  vmtest::WithOffsets(
                      "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\nbody:\n"
                      "push.d -1\nconv.d.v\npush.d @catch\nconv.d.v\n" + vmtest::Call("@@try_hook@@", 2) +
                      "popz.v\npushloc.v local.i\ncall.i 100001, 1\npop.v.v local.r\n" + vmtest::Call("@@try_unhook@@", 0) +
                      "popz.v\nb next\ncatch:\npop.v.v local.e\npopz.v\npopz.v\n"
                      "pushloc.v local.e\npush.i 1000\nadd.i.v\npop.v.v local.r\n" + vmtest::Call("@@finish_catch@@", 0) +
                      "popz.v\nnext:\npushloc.v local.sum\npushloc.v local.r\nadd.v.v\npop.v.v local.sum\n"
                      "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                      "test:\npushloc.v local.i\npush.i 40\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v"),
                  0, 4);
        else
            p.Add("main",
                  "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\nbody:\n"
                  "pushloc.v local.sum\npushloc.v local.i\ncall.i 100001, 1\nadd.v.v\npop.v.v local.sum\n"
                  "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                  "test:\npushloc.v local.i\npush.i 40\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                  0, 2);
        for (int j = 1; j <= count; ++j) {
            const std::string n = std::to_string(j);
            if (!withLocals[size_t(j)]) {
                p.Add("s" + n, "push.v arg.#0\npushi " + n + "\nadd.i.v\nret.v", 1, 0, false, CODE_FLAG_NO_LOCALS);
                continue;
            }
            std::string src = "push.i " + std::to_string(7 * j) + "\nconv.i.v\npop.v.v local.keep\n"
                              "push.v arg.#0\npushi " + n + "\nadd.i.v\npop.v.v local.x\n";
            for (int c : callees[size_t(j)])
                src += "pushloc.v local.x\npushi 97\nmod.i.v\ncall.i " + std::to_string(100000 + c) +
                       ", 1\npushloc.v local.x\nadd.v.v\npush.i 1000\nmod.i.v\npop.v.v local.x\n";
            if (throws[size_t(j)])
                src += "pushloc.v local.x\npushi 5\nmod.i.v\npushi 0\ncmp.i.v eq\nbf kept\npushloc.v local.x\n" +
                       vmtest::Call("@@throw@@", 1) + "popz.v\nkept:\n";
            // keep is read after the calls: x + keep - 7j is x when keep is still this frame's.
            src += "pushloc.v local.x\npushloc.v local.keep\nadd.v.v\npush.i " + std::to_string(7 * j) + "\nsub.i.v\nret.v";
            p.Add("s" + n, src, 1, 2);
        }
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        char want[64];
        std::snprintf(want, sizeof want, "real:%.17g", expected);
        const std::string threaded = Outcome(p, Mode::kThreaded);
        EXPECT_EQ(threaded.rfind(want, 0), 0u) << threaded;
        for (Mode m : {Mode::kPlain, Mode::kDebugger, Mode::kThreaded}) EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
        // A step budget spent somewhere in the tree (in a callee with locals, in a catch, between
        // calls) stops every loop with the same outcome, the locals of every left frame freed.
        if (round % 4 == 0) {
            for (int64_t budget : {0, 3, 17, 60, 200}) {
                SCOPED_TRACE(budget);
                VM_SetStepBudget(budget);
                const std::string stopped = Outcome(p, Mode::kThreaded);
                for (Mode m : {Mode::kPlain, Mode::kDebugger}) {
                    VM_SetStepBudget(budget);
                    EXPECT_EQ(Outcome(p, m), stopped) << Name(m);
                }
                VM_SetStepBudget(-1);
            }
        }
    }
    EXPECT_GT(thrown, 0);
}

// A call that gives fewer arguments than its callee declares is padded with undefined: the inline
// entry of a call and of a call through a method value takes no callee that declares more than the
// call gives.
TEST_F(VMLoops, AnInlineCallOfCodeDeclaringMoreArgumentsThanGivenPadsThem) {
    using vmtest::Call;
    const std::string loopTail = "call.i vm_loops_exact, 1\npopz.v\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                 "pushloc.v local.i\npushi 3\ncmp.i.v lt\nbt top\npushi 0\nconv.i.v\nret.v";
    struct Row {
        const char* what;
        std::string main;
    } rows[] = {
        {"a direct call", "pushi 0\npop.v.i local.i\ntop:\npush.s \"given\"\nconv.s.v\ncall.i 100001, 1\n" + loopTail},
        // The struct's constructor keeps second as its method: c.second("given").
        {"a call through a method value",
         "push.i 100002\nconv.i.v\n" + Call("@@NewVSLObject@@", 1) + "pop.v.v local.c\npushi 0\npop.v.i local.i\ntop:\n"
         "push.s \"given\"\nconv.s.v\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.second\ncall.v 1\n" + loopTail},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        vmtest::ScriptPackage p;
        p.Add("main", r.main, 0, 2);
        // The count of its arguments: 1 without the padding.
        p.Add("second", "pushbltn.v builtin.argument_count\nret.v", 2, 0, false, CODE_FLAG_NO_LOCALS);
        p.Add("Maker", "push.i 100001\nconv.i.v\n" + Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.second\nexit.i", 0, 0,
              true);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        const std::string plain = Outcome(p, Mode::kPlain);
        EXPECT_EQ(plain, "real:0 | printed:real:2\nreal:2\nreal:2\n");
        for (Mode m : {Mode::kThreaded, Mode::kDebugger, Mode::kThreaded}) EXPECT_EQ(Outcome(p, m), plain) << Name(m);
    }
}

// With copy-on-write on, an element store into an array another owner made and a second variable
// holds writes a copy: the first variable keeps its element.
TEST_F(VMLoops, AnElementStoreCopiesAnotherOwnersSharedArrayWithCopyOnWrite) {
    vmtest::ScriptPackage p;
    p.Add("main",
          "pushi 1\nbreak -5\n"
          "pushi 7\nconv.i.v\npushi 0\npop.v.v local.a[]\n"
          "pushloc.v local.a\npop.v.v local.b\n"
          "pushi 2\nbreak -5\n"
          "pushi 0\npop.v.i local.i\ntop:\n"
          "pushi 99\nconv.i.v\npushloc.v local.i\nconv.v.i\npop.v.v local.b[]\n"
          "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\npushloc.v local.i\npushi 1\ncmp.i.v lt\nbt top\n"
          "pushi 0\npush.v local.a[]\npush.i 1000\nmul.i.v\npushi 0\npush.v local.b[]\nadd.v.v\nret.v",
          0, 3);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const bool copyOnWrite = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    const std::string plain = Outcome(p, Mode::kPlain);
    EXPECT_EQ(plain, "real:7099 | printed:");
    for (Mode m : {Mode::kThreaded, Mode::kDebugger, Mode::kThreaded}) EXPECT_EQ(Outcome(p, m), plain) << Name(m);
    g_fArrayCopyOnWrite = copyOnWrite;
}

// A with-block's step to the next instance is a branch back that takes no step of the budget: a
// budget ends the loop around it at the same turn in every loop, and a breakpoint on the block's end
// or on its body's first instruction is reached by every loop, in the middle of the list's walk.
TEST_F(VMLoops, ABudgetOrBreakpointMeetsAWithBlocksStepInEveryLoop) {
    std::vector<CInstance*> made;
    for (int32_t n = 0; n < 4; ++n) {
        made.push_back(new CInstance(100500 + n, 11, true, 0, 0));
        Root(("wb" + std::to_string(n)).c_str(), made.back());
        Instance_Register(made.back());
    }
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\npushi 0\npop.v.i local.k\npushi 0\npop.v.i local.s\n"
        "top:\npush.i 11\npushenv end\nbody:\npushloc.v local.s\npushi 10\nmul.i.v\npush.v self.tag\nadd.v.v\npop.v.v local.s\n"
        "end:\npopenv body\npushloc.v local.k\npushi 1\nadd.i.v\npop.v.v local.k\npushloc.v local.k\npushi 3\ncmp.i.v lt\nbt top\n"
        "pushloc.v local.s\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (int32_t n = 0; n < 4; ++n) RValue_SetReal(made[(size_t)n]->GetMemberByName("tag"), n + 1);
    s_watch = {};
    const std::string whole = Outcome(p, Mode::kPlain);
    EXPECT_EQ(whole.rfind("real:", 0), 0u) << whole;
    // Instructions 8 (the body's first) and 14 (the block's end).
    for (size_t at : {8u, 14u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, whole, {0, 1, 2, 100}, 2, at);
    }
}

// vm_loops_destroy(id): marks the instance of that id destroyed, as instance_destroy leaves it until the
// pass that removes it.
void DestroyInstance(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (CInstance* i = argc == 1 ? Instance_Find(RValue_ToInt32(&args[0])) : nullptr) i->instFlags |= INSTFLAG_DESTROYED;
    RValue_SetReal(result, 0);
}

// With-blocks over the instances of an object type, turned a few times in a loop: five instances (a
// list the record walks), of which the body destroys one before its turn comes, two (the instance
// waiting in the record) and one. Each body builds a number from the instances' tags in the order
// visited (a list from the last found, two from the first); every loop gives the plain loop's.
TEST_F(VMLoops, AWithBlockVisitsEachLiveInstanceOnceInEveryLoop) {
    Register("vm_loops_destroy", &DestroyInstance, 1);
    const struct {
        int32_t object, count;
        const char* expect;
    } rows[] = {{7, 5, "real:543154315431 | printed:"}, {8, 2, "real:121212 | printed:"}, {9, 1, "real:111 | printed:"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.object);
        std::vector<CInstance*> made;
        for (int32_t n = 0; n < row.count; ++n) {
            made.push_back(new CInstance(100400 + 10 * row.object + n, row.object, true, 0, 0));
            Root(("w" + std::to_string(row.object) + "_" + std::to_string(n)).c_str(), made.back());
            Instance_Register(made.back());
        }
        // Three turns, each adding its digits to the number. The tag-4 instance destroys the one of tag 2.
        const std::string body = "pushloc.v local.s\npushi 10\nmul.i.v\npush.v self.tag\nadd.v.v\npop.v.v local.s\n"
                                 "push.v self.tag\npushi 4\ncmp.i.v eq\nbf end\npush.i " +
                                 std::to_string(100400 + 10 * row.object + 1) +
                                 "\nconv.i.v\ncall.i vm_loops_destroy, 1\npopz.v\n";
        vmtest::ScriptPackage p;
        p.Add("main",
              "pushi 0\npop.v.i local.k\npushi 0\npop.v.i local.s\ntop:\npush.i " + std::to_string(row.object) +
                  "\npushenv end\nbody:\n" + body + "end:\npopenv body\n"
                  "pushloc.v local.k\npushi 1\nadd.i.v\npop.v.v local.k\npushloc.v local.k\npushi 3\ncmp.i.v lt\nbt top\n"
                  "pushloc.v local.s\nret.v",
              0, 2);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        for (Mode m : {Mode::kPlain, Mode::kThreaded, Mode::kDebugger, Mode::kThreaded}) {
            for (int32_t n = 0; n < row.count; ++n) {
                made[(size_t)n]->instFlags &= ~INSTFLAG_DESTROYED;
                RValue_SetReal(made[(size_t)n]->GetMemberByName("tag"), n + 1);
            }
            EXPECT_EQ(Outcome(p, m), row.expect) << Name(m);
        }
    }
}

// A catch block starts with the exception below the try hook's two argument slots. Kept there, they
// meet the path without an exception at another depth; the branch back to the loop head drops
// them, in every loop: 4,000 caught exceptions would otherwise hold 128 KB of a 64 KB stack.
TEST_F(VMLoops, ALoopWhoseCatchKeepsTheHooksSlotsDropsThemAtItsHeadInEveryLoop) {
    const std::string source =
        "push.d 0\nconv.d.v\npop.v.v local.n\npush.d 0\nconv.d.v\npop.v.v local.i\ntop:\npushloc.v local.i\npush.i 4000\n"
        "cmp.i.v lt\nbf done\npush.d -1\nconv.d.v\npush.d @catch\nconv.d.v\n" + vmtest::Call("@@try_hook@@", 2) +
        "popz.v\npushloc.v local.i\n" + vmtest::Call("@@throw@@", 1) + "popz.v\n" + vmtest::Call("@@try_unhook@@", 0) + "popz.v\nb next\n"
        "catch:\npushloc.v local.n\nadd.v.v\npop.v.v local.n\n" + vmtest::Call("@@finish_catch@@", 0) + "popz.v\nnext:\n"
        "pushloc.v local.i\npush.i 1\nadd.i.v\npop.v.v local.i\nb top\ndone:\npushloc.v local.n\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", vmtest::WithOffsets(source), 0, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const int32_t limit = g_VMStackLimit;
    g_VMStackLimit = 64 * 1024;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m).rfind("real:7998000", 0), 0u) << Name(m);
    g_VMStackLimit = limit;
}

// Recursion whose every level evaluates expressions as the stack nears its limit: the expression
// goes inline only with room for everything its bytecode would push, else on as its instructions,
// so the overflow comes at the same instruction in every loop.
TEST_F(VMLoops, RecursionThroughExpressionsReachesTheStackLimitAtTheSameInstructionInEveryLoop) {
    vmtest::ScriptPackage p;
    p.Add("main", "pushi 0\nconv.i.v\ncall.i 100001, 1\nret.v");
    p.Add("down",
          "push.v arg.#0\npush.v arg.#0\nmul.v.v\npushi 3\nmod.i.v\npush.v arg.#0\nadd.v.v\npop.v.v local.r\n"
          "pushloc.v local.r\npush.v arg.#0\npush.v arg.#0\npush.v arg.#0\npush.v arg.#0\npush.v arg.#0\npush.v arg.#0\n"
          "push.v arg.#0\nadd.v.v\nadd.v.v\nadd.v.v\nadd.v.v\nadd.v.v\nadd.v.v\nadd.v.v\npop.v.v local.r\n"
          "push.v arg.#0\npushi 1\nadd.i.v\ncall.i 100001, 1\nret.v",
          1, 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    ExpectSameOverflowInEveryLoop(p, {64 * 1024, 64 * 1024 + 48, 64 * 1024 + 96});
}

// Near the stack's limit a run goes inline only with the room its instructions would take, also where
// another has passed it the checks it made: a counted step into an expression run, and a test of an
// operator with a constant against a constant into one. Here each run, and each test that holds a value
// below it, is followed by a print: the loop runs on a stack that cannot grow, below a few hundred
// values (and up to three int32 slots) that bring it nearer the limit four bytes at a time, and where
// the plain loop stops inside a run, before its print, so must every loop.
TEST_F(VMLoops, RunsNearTheStackLimitStopBeforeTheSamePrintInEveryLoop) {
    struct RestoreLimit {
        int32_t bytes = g_VMStackLimit;
        ~RestoreLimit() { g_VMStackLimit = bytes; }
    } restore;
    g_VMStackLimit = VM_STACK_INITIAL;
    const std::string print = "call.i vm_loops_stack, 0\npopz.v\n";
    const std::string store = "pushloc.v local.n\npushloc.v local.i\nmul.v.v\npushi 1\nadd.i.v\npop.v.v local.n\n";
    const std::string loop =
        "pushi -1\npop.v.i local.i\npushi 0\npop.v.i local.n\nb c\n"
        "body:\n" + store + print + "pushloc.v local.n\n"
        "pushloc.v local.i\npushi 2\nmod.i.v\npushi 5\ncmp.i.v lt\nbf a\n" + print +
        "a:\npushloc.v local.i\npushi 5\nmod.i.v\npushi 5\ncmp.i.v lt\nbf b\n" + store + print +
        "b:\npopz.v\n"
        "c:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "pushloc.v local.i\npush.i 3\ncmp.i.v lt\nbt body\npushloc.v local.n\nret.v";
    int overflows = 0, whole = 0;
    for (int values = 940; values <= 960; ++values)
        for (int slots = 0; slots < 4; ++slots) {
            SCOPED_TRACE(std::to_string(values) + " values, " + std::to_string(slots) + " slots");
            vmtest::ScriptPackage p;
            p.Add("main", Repeat("pushi 0\nconv.i.v\n", values) + Repeat("pushi 0\n", slots) + loop, 0, 2);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            const std::string threaded = Outcome(p, Mode::kThreaded);
            (threaded.find("VM stack overflow") != std::string::npos ? overflows : whole) += 1;
            for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
        }
    // The sweep meets the limit at every place in the loop, from none to before it.
    EXPECT_GT(overflows, 40);
    EXPECT_GT(whole, 4);
}

// A callee entered inline stores a local, kept beside the context, then pushes across the stack's
// margin: the stack grows with the store in the frame's object (the value read back after), or, at
// the limit, the run stops with the error the handlers give. The values under the call move the
// crossing through the callee's pushes (and, past some count, send the call through its handler).
TEST_F(VMLoops, AFrameHoldingItsStoresGrowsTheStackOrStopsAtItsLimitAsEveryLoopDoes) {
    struct RestoreLimit {
        int32_t bytes = g_VMStackLimit;
        ~RestoreLimit() { g_VMStackLimit = bytes; }
    } restore;
    // (Int32 pushes: they check no room of their own, so the crossing is met between records.)
    const std::string callee = "pushi 3\nconv.i.v\npop.v.v local.r\n" + Repeat("pushi 1\n", 200) +
                               Repeat("add.i.i\n", 199) + "conv.i.v\npushloc.v local.r\nadd.v.v\nret.v";
    int whole = 0, overflows = 0;
    for (const int32_t limit : {restore.bytes, VM_STACK_INITIAL})
        for (int values = 890; values <= 960; values += 2) {
            SCOPED_TRACE(std::to_string(values) + " values, limit " + std::to_string(limit));
            g_VMStackLimit = limit;
            vmtest::ScriptPackage p;
            p.Add("main", Repeat("pushi 0\nconv.i.v\n", values) + "call.i 100001, 0\nret.v", 0, 0);
            p.Add("f", callee, 0, 1);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            const std::string threaded = Outcome(p, Mode::kThreaded);
            if (limit == restore.bytes) {
                EXPECT_EQ(threaded.rfind("real:203", 0), 0u) << threaded;
            }
            (threaded.find("VM stack overflow") != std::string::npos ? overflows : whole) += 1;
            for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
        }
    // Every run under the usual limit ends whole, and at the tight one the sweep meets the limit
    // inside the callee's pushes and before them, and runs whole with room to spare.
    EXPECT_GT(overflows, 20);
    EXPECT_GT(whole, 36);
}

// Inline calls and returns deep enough to reach the stack limit stop with the error the handlers
// give, naming the same frames.
TEST_F(VMLoops, RunawayInlineRecursionStopsWithTheSameErrorInEveryLoop) {
    vmtest::ScriptPackage p;
    p.Add("main", "pushi 0\nconv.i.v\ncall.i 100001, 1\nret.v");
    p.Add("down", "push.v arg.#0\npushi 1\nadd.i.v\ncall.i 100001, 1\nret.v", 1, 0, false, CODE_FLAG_NO_LOCALS);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    ExpectSameOverflowInEveryLoop(p, {64 * 1024});
}

namespace {

// The source of a struct "Acc" (script 1) whose constructor stores its argument in self.acc and
// binds self.m to script 2; main makes one from 0 into local.c.
std::string MakeAcc() { return "push.d 0\nconv.d.v\npush.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 2) + "pop.v.v local.c\n"; }
std::string AccSource() {
    return "push.v arg.#0\npop.v.v self.acc\npush.i 100002\nconv.i.v\n" + vmtest::Call("@@This@@", 0) +
           "call.i method, 2\npop.v.v self.m\nexit.i";
}

std::string s_console;
void CaptureConsole(const char* text) { s_console += text; }

}  // namespace

// Recursion through method values the threaded loop calls without the handlers, c.m(0) from main
// and self.m(n + 1) inside, reaches the stack limit with the error text and call stack the
// handlers give, at every limit.
TEST_F(VMLoops, RunawayRecursionThroughMethodValuesStopsWithTheSameErrorInEveryLoop) {
    vmtest::ScriptPackage p;
    p.Add("main", MakeAcc() + "pushi 0\nconv.i.v\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.m\ncall.v 1\nret.v", 0, 1);
    p.Add("Acc", AccSource(), 1, 0, true);
    p.Add("down", "push.v arg.#0\npushi 1\nadd.i.v\n" + vmtest::Call("@@This@@", 0) + "push.v self.m\ncall.v 1\nret.v", 1, 0, false,
          CODE_FLAG_NO_LOCALS);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    ExpectSameOverflowInEveryLoop(p, {64 * 1024, 64 * 1024 + 16, 64 * 1024 + 48, 64 * 1024 + 112}, "down");
}

// A callback inside a method the threaded loop called inline turns the trace of script calls on:
// every call after it, inline before, prints its line in every loop, and the return from the call
// that turned it on prints nothing.
TEST_F(VMLoops, TheTraceTurnedOnInsideAnInlineMethodCallPrintsEveryLaterCallInEveryLoop) {
    vmtest::ScriptPackage p;
    p.Add("main",
          MakeAcc() + "pushi 0\npop.v.i local.i\nb test\n"
          "body:\npushloc.v local.i\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.m\ncall.v 1\npopz.v\n"
          "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
          "test:\npushloc.v local.i\npushi 6\ncmp.i.v lt\nbt body\npushloc.v local.c\npush.v stacktop.acc\nret.v",
          0, 2);
    p.Add("Acc", AccSource(), 1, 0, true);
    p.Add("m",
          "push.v self.acc\npush.v arg.#0\nadd.v.v\npop.v.v self.acc\npush.v arg.#0\npushi 2\ncmp.i.v eq\nbf out\n"
          "call.i vm_loops_watch, 0\npopz.v\nout:\nexit.i",
          1, 0, false, CODE_FLAG_NO_LOCALS);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    OutputChannel_SetCaptureSink(&CaptureConsole);
    s_watch = {};
    s_watch.trace = true;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        SCOPED_TRACE(Name(m));
        s_console.clear();
        EXPECT_EQ(Outcome(p, m), "real:15 | printed:");
        VM_SetInstructionTrace(false);
        std::string calls;
        for (size_t at = 0; (at = s_console.find("script call = ", at)) != std::string::npos;) {
            const size_t end = s_console.find('\n', at);
            calls += s_console.substr(at, end - at) + ";";
            at = end;
        }
        EXPECT_EQ(calls, "script call = m;script call = m;script call = m;") << s_console;
    }
    OutputChannel_SetCaptureSink(nullptr);
    s_watch = {};
}

namespace {

// A counted loop of one generated expression over locals holding awkward values: the expression of
// two to seven operators (locals on both sides, int32 constants on the right, chains where an
// operator's result feeds an operator with a constant) stored into any local, the counter included,
// stepped by a constant while below a bound. After the loop every local is printed.
struct LoopGenerator {
    std::mt19937 random;
    explicit LoopGenerator(uint32_t seed) : random(seed) {}

    int Pick(int n) { return (int)(random() % (uint32_t)n); }
    template <size_t N>
    const char* From(const char* const (&pool)[N]) {
        return pool[Pick((int)N)];
    }

    std::string Value() {
        static const char* const reals[] = {"0", "-0.0", "1", "-1", "3", "-7", "7.5", "-2.25", "0.5", "1e-11",
                                            "9007199254740994", "-9223372036854775808", "1e19", "2147483648", "-2147483649"};
        switch (Pick(20)) {
        case 0: return kNaN;
        case 1: return kInf;
        case 2: return Real("-1e308") + Real("10") + "mul.v.v\n";
        case 3: return "push.l 5\nconv.l.v\n";
        default: return Real(From(reals));
        }
    }
    std::string Counter() {
        static const char* const starts[] = {"0", "0", "0", "-0.0", "0.5", "0.9999995", "-3", "11.99999", "-2147483648"};
        return Pick(12) == 0 ? kNaN : Real(From(starts));
    }
    // A value-producing expression of about `ops` operators.
    std::string Expression(int ops) {
        static const char* const locals[] = {"a", "b", "c", "s", "i"};
        static const char* const operators[] = {"add", "sub", "mul", "div", "mod"};
        static const char* const constants[] = {"0", "1", "-1", "2", "3", "7", "-7", "2147483647", "-2147483648"};
        if (ops <= 0) return std::string("pushloc.v local.") + From(locals) + "\n";
        const char* op = From(operators);
        if (Pick(2)) {
            const char* k = From(constants);
            // A remainder by 0 is an error every turn: kept rare.
            if (std::string(op) == "mod" && std::string(k) == "0" && Pick(4)) k = "7";
            return Expression(ops - 1) + "push.i " + k + "\n" + op + ".i.v\n";
        }
        const int left = Pick(ops);
        return Expression(left) + Expression(ops - 1 - left) + op + ".v.v\n";
    }
    std::string Program() {
        static const char* const stores[] = {"a", "b", "c", "s", "i", "t"};
        static const char* const steps[] = {"1", "1", "2", "3"};
        static const char* const bounds[] = {"5", "12", "40"};
        std::string s;
        for (const char* l : {"a", "b", "c", "s"}) s += Value() + "pop.v.v local." + l + "\n";
        s += Counter() + "pop.v.v local.i\nb test\nbody:\n" + Expression(2 + Pick(6)) + "pop.v.v local." + From(stores) + "\n";
        s += std::string("pushloc.v local.i\npushi ") + From(steps) + "\nadd.i.v\npop.v.v local.i\n"
             "test:\npushloc.v local.i\npush.i " + From(bounds) + "\ncmp.i.v lt\nbt body\n";
        for (const char* l : {"a", "b", "c", "s", "t", "i"})
            s += std::string("pushloc.v local.") + l + "\ncall.i vm_loops_exact, 1\npopz.v\n";
        return s + "pushloc.v local.i\nret.v";
    }
    // A loop whose body stores an expression only when a test holds (a value or an expression compared
    // with a value, an int32 or a double constant, by each comparison, branching on true or on false)
    // and whose test compares the counter with a bound local.
    std::string TestedProgram() {
        static const char* const locals[] = {"a", "b", "c", "s", "i"};
        static const char* const stores[] = {"a", "b", "c", "s", "t"};
        static const char* const comparisons[] = {"lt", "le", "eq", "ne", "ge", "gt"};
        static const char* const ints[] = {"0", "1", "-1", "3", "7"};
        static const char* const doubles[] = {"0", "2.5", "-1", "1e-06", "7", "-0.5"};
        static const char* const bounds[] = {"5", "12", "40", "7.5"};
        std::string s;
        for (const char* l : {"a", "b", "c", "s"}) s += Value() + "pop.v.v local." + l + "\n";
        s += (Pick(8) ? Real(From(bounds)) : Value()) + "pop.v.v local.n\n";
        s += Counter() + "pop.v.v local.i\nb test\nbody:\n";
        s += Pick(2) ? std::string("pushloc.v local.") + From(locals) + "\n" : Expression(1 + Pick(3));
        switch (Pick(3)) {
        case 0: s += std::string("pushloc.v local.") + From(locals) + "\ncmp.v.v "; break;
        case 1: s += std::string("pushi ") + From(ints) + "\ncmp.i.v "; break;
        default: s += std::string("push.d ") + From(doubles) + "\ncmp.d.v "; break;
        }
        s += std::string(From(comparisons)) + (Pick(2) ? "\nbt" : "\nbf") + " skip\n" + Expression(1 + Pick(3)) +
             "pop.v.v local." + From(stores) + "\nskip:\n";
        s += "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
             "test:\npushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbt body\n";
        for (const char* l : {"a", "b", "c", "s", "t", "i"})
            s += std::string("pushloc.v local.") + l + "\ncall.i vm_loops_exact, 1\npopz.v\n";
        return s + "pushloc.v local.i\nret.v";
    }
    // A loop of one expression, or of it and an operator on two values, whose step goes up or down
    // and tests against a bound local (which the body may store) or a double constant, by any of the
    // comparisons a loop's test uses.
    std::string VariableBoundProgram() {
        static const char* const stores[] = {"a", "b", "c", "s", "t", "i", "n", "n"};
        static const char* const bounds[] = {"5", "12", "7.5", "-3", "40"};
        static const char* const doubles[] = {"9", "7.5", "-3", "inf", "-inf", "1e300", "0"};
        static const char* const steps[] = {"pushi 1\nadd.i.v", "pushi 2\nadd.i.v", "pushi 1\nsub.i.v", "pushi 3\nsub.i.v"};
        static const char* const tests[] = {"lt\nbt body", "le\nbt body", "gt\nbt body", "ge\nbt body", "ge\nbf body",
                                            "lt\nbt body", "ne\nbt body"};
        std::string s;
        for (const char* l : {"a", "b", "c", "s"}) s += Value() + "pop.v.v local." + l + "\n";
        s += (Pick(3) ? Real(From(bounds)) : Value()) + "pop.v.v local.n\n";
        s += Counter() + "pop.v.v local.i\nb test\nbody:\n" + Expression(2 + Pick(5)) + "pop.v.v local." + From(stores) + "\n";
        if (Pick(4) == 0) s += StoreOfTwo();
        s += std::string("pushloc.v local.i\n") + From(steps) + "\npop.v.v local.i\ntest:\npushloc.v local.i\n" +
             (Pick(4) ? std::string("pushloc.v local.n\ncmp.v.v ") : std::string("push.d ") + From(doubles) + "\ncmp.d.v ") + From(tests) + "\n";
        for (const char* l : {"a", "b", "c", "s", "t", "i", "n"})
            s += std::string("pushloc.v local.") + l + "\ncall.i vm_loops_exact, 1\npopz.v\n";
        return s + "pushloc.v local.i\nret.v";
    }
    // A switch of chains of case tests on its argument: int32 cases by any comparison, branching on
    // true or on false, now and then a case of another kind (a double, a text, an int64); each chain
    // ends in a jump, and a branch or a jump may lead to any chain (backward too) or to a case's body.
    std::string SwitchProgram() {
        static const char* const comparisons[] = {"eq", "eq", "eq", "ne", "lt", "le", "ge", "gt"};
        static const char* const ints[] = {"0", "1", "2", "3", "-1", "7"};
        static const char* const others[] = {"push.d 2.5\ncmp.d.v eq", "push.s \"3\"\nconv.s.v\ncmp.v.v eq",
                                             "push.l 2\nconv.l.v\ncmp.v.v eq", "push.d 1\nconv.d.v\ncmp.v.v ge"};
        const int chains = 1 + Pick(4), bodies = 2 + Pick(4);
        // Mostly forward: a case's body or a later chain; a jump back to any chain is rare (it loops
        // for good unless a test on the way leaves).
        auto target = [&](int from) {
            if (from + 1 < chains && Pick(3) == 0) return "chain" + std::to_string(from + 1 + Pick(chains - from - 1));
            return Pick(10) ? "case" + std::to_string(Pick(bodies)) : "chain" + std::to_string(Pick(chains));
        };
        std::string s = "push.v arg.#0\n";
        for (int c = 0; c < chains; ++c) {
            s += "chain" + std::to_string(c) + ":\n";
            for (int t = 1 + Pick(4); t > 0; --t) {
                s += "dup.v 0\n";
                s += Pick(6) ? std::string("pushi ") + From(ints) + "\ncmp.i.v " + From(comparisons) : std::string(From(others));
                s += (Pick(4) ? "\nbt " : "\nbf ") + target(c) + "\n";
            }
            s += "b " + target(c) + "\n";
        }
        for (int b = 0; b < bodies; ++b)
            s += "case" + std::to_string(b) + ":\npopz.v\npush.s \"case" + std::to_string(b) + "\"\nconv.s.v\nret.v\n";
        return s;
    }
    // An operator on two values (locals, or the counter) stored into a local.
    std::string StoreOfTwo() {
        static const char* const locals[] = {"a", "b", "c", "s", "i"};
        static const char* const stores[] = {"a", "b", "c", "s", "t", "i"};
        static const char* const operators[] = {"add", "sub", "mul", "div", "mod"};
        return std::string("pushloc.v local.") + From(locals) + "\npushloc.v local." + From(locals) + "\n" + From(operators) +
               ".v.v\npop.v.v local." + From(stores) + "\n";
    }
    // A loop whose body is an if and an else each ending in an operator on two values stored into a
    // local (the if's then jumping over the else into the step, the else falling into it), the test an
    // operator's result compared with a local, a double or an int32 constant, and the step one of
    // several shapes (up, by more than one, down, a product) tested against an int32 bound.
    std::string IfElseProgram() {
        static const char* const locals[] = {"a", "b", "c", "s", "i"};
        static const char* const comparisons[] = {"lt", "le", "eq", "ne", "ge", "gt"};
        static const char* const ints[] = {"0", "1", "-1", "3", "7"};
        static const char* const doubles[] = {"0", "2.5", "-1", "1e-06", "7", "-0.5", "inf", "-inf", "1e300"};
        static const char* const steps[] = {"pushi 1\nadd.i.v", "pushi 1\nadd.i.v", "pushi 3\nadd.i.v", "pushi 1\nsub.i.v",
                                            "pushi 2\nmul.i.v"};
        std::string s;
        for (const char* l : {"a", "b", "c", "s"}) s += Value() + "pop.v.v local." + l + "\n";
        const int shape = Pick((int)(sizeof steps / sizeof steps[0]));
        s += (shape == 3 ? Real("20") : shape == 4 ? Real("1") : Counter()) + "pop.v.v local.i\nb test\nbody:\n";
        s += Expression(1 + Pick(2));
        switch (Pick(3)) {
        case 0: s += std::string("pushloc.v local.") + From(locals) + "\ncmp.v.v "; break;
        case 1: s += std::string("pushi ") + From(ints) + "\ncmp.i.v "; break;
        default: s += std::string("push.d ") + From(doubles) + "\ncmp.d.v "; break;
        }
        s += std::string(From(comparisons)) + (Pick(2) ? "\nbt" : "\nbf") + " else\n" + StoreOfTwo() + "b step\nelse:\n" +
             StoreOfTwo() + "step:\npushloc.v local.i\n" + steps[shape] + "\npop.v.v local.i\n"
             "test:\npushloc.v local.i\n" + (shape == 3 ? "push.i -9\ncmp.i.v gt" : "push.i 30\ncmp.i.v lt") + "\nbt body\n";
        for (const char* l : {"a", "b", "c", "s", "t", "i"})
            s += std::string("pushloc.v local.") + l + "\ncall.i vm_loops_exact, 1\npopz.v\n";
        return s + "pushloc.v local.i\nret.v";
    }
};

}  // namespace

// The same for generated loops of an if and an else whose stores go on into the step.
TEST_F(VMLoops, GeneratedIfElseLoopsWhoseStoresGoOnIntoTheStepGiveTheSameInEveryLoop) {
    LoopGenerator generator(20261217);
    for (int n = 0; n < 300; ++n) {
        ExpectSameInEveryLoop(generator.IfElseProgram(), 7);
        if (::testing::Test::HasFailure()) return;
    }
}

// Generated loops of one expression give in the threaded loop what they give in the plain and the
// debugger loop, endless ones within a budget of steps.
TEST_F(VMLoops, GeneratedCountedLoopsOfOneExpressionGiveTheSameInEveryLoop) {
    LoopGenerator generator(20261214);
    for (int n = 0; n < 400; ++n) {
        ExpectSameInEveryLoop(generator.Program(), 6);
        if (::testing::Test::HasFailure()) return;
    }
}

// The same for generated loops whose body branches on a comparison and whose test reads its bound
// from a local.
TEST_F(VMLoops, GeneratedLoopsBranchingOnComparisonsGiveTheSameInEveryLoop) {
    LoopGenerator generator(20261216);
    for (int n = 0; n < 400; ++n) {
        ExpectSameInEveryLoop(generator.TestedProgram(), 7);
        if (::testing::Test::HasFailure()) return;
    }
}

// The same for generated loops whose step tests against a local the body may store, or a double.
TEST_F(VMLoops, GeneratedLoopsSteppedAgainstAVariableOrDoubleBoundGiveTheSameInEveryLoop) {
    LoopGenerator generator(20261217);
    for (int n = 0; n < 500; ++n) {
        ExpectSameInEveryLoop(generator.VariableBoundProgram(), 7);
        if (::testing::Test::HasFailure()) return;
    }
}

// Generated switches whose chains of case tests lead into one another, called with subjects of every
// kind, give the same labels in every loop; those that never end, within a budget of steps.
TEST_F(VMLoops, GeneratedSwitchChainsGiveTheSameInEveryLoop) {
    LoopGenerator generator(20261218);
    const std::vector<std::string> subjects = {Real("0"),  Real("1"),  Real("2"), Real("3"), Real("-1"), Real("7"),   Real("2.5"),
                                               Real("-0"), Real("1.000001"), kNaN, kInf, "push.l 2\nconv.l.v\n",
                                               "pushi 1\nconv.i.b\nconv.b.v\n", "push.s \"3\"\nconv.s.v\n"};
    std::string main;
    for (const std::string& subject : subjects) main += subject + "call.i 100001, 1\ncall.i vm_loops_exact, 1\npopz.v\n";
    for (int n = 0; n < 200; ++n) {
        const std::string sw = generator.SwitchProgram();
        SCOPED_TRACE(sw);
        vmtest::ScriptPackage p;
        p.Add("main", main + "pushi 0\nconv.i.v\nret.v");
        p.Add("sw", sw, 1);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        ExpectSameInEveryLoop(p);
        if (::testing::Test::HasFailure()) return;
    }
}

// math_set_epsilon sets the tolerance the typed comparisons use, in every loop: 0.7 < 1 is false
// within an epsilon of 0.5, and a counted loop of one expression from 0.6 ends at 9.6, within 0.5 of
// its bound 10 (with the start-up epsilon it ends at 10.6). Values the built-in refuses change nothing.
TEST_F(VMLoops, TheEpsilonMathSetEpsilonSetsIsTheOneTheComparisonsUse) {
    const std::string setEpsilon = "call.i math_set_epsilon, 1\npopz.v\n";
    const std::string source =
        Real("0.5") + setEpsilon + Real("2") + setEpsilon + Real("-1") + setEpsilon + Real("0.7") + "pushi 1\ncmp.i.v lt\nbf within\n" + Real("1") +
        "b shown\nwithin:\n" + Real("0") + "shown:\ncall.i vm_loops_exact, 1\npopz.v\n" + Real("0") + "pop.v.v local.s\n" + Real("0.6") + "pop.v.v local.i\nb test\n"
        "body:\npushloc.v local.s\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 7\nmod.i.v\nadd.v.v\npop.v.v local.s\n"
        "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npush.i 10\ncmp.i.v lt\nbt body\n" + Real("0.00001") + setEpsilon + "pushloc.v local.i\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        EXPECT_EQ(Outcome(p, m), "real:9.5999999999999996 | printed:real:0\n") << Name(m);
        EXPECT_EQ(Math_GetEpsilon(), 0.00001);
    }
}

// A switch's case tests over constants of every layout (an int32 or a double, compared as the slot
// or made a value first, a string made a value) and subjects of every kind: a real against a string
// (read as a number), a string against a number, infinities and NaN (the comparison's special
// cases), undefined, an int64 and a bool. Each subject meets each case at the chain's start and after
// a case of another kind.
TEST_F(VMLoops, SwitchCaseTestsDecideEachCaseAsTheHandlersDoInEveryLoop) {
    const std::string chain =
        "dup.v 0\npushi 0\ncmp.i.v eq\nbt c0\n"
        "dup.v 0\npush.i 1\nconv.i.v\ncmp.v.v eq\nbt c1\n"
        "dup.v 0\npush.s \"3\"\nconv.s.v\ncmp.v.v eq\nbt cs3\n"
        "dup.v 0\npush.d 2.5\ncmp.d.v eq\nbt c25\n"
        "dup.v 0\npush.d inf\nconv.d.v\ncmp.v.v eq\nbt cinf\n"
        "dup.v 0\npush.s \"a\"\nconv.s.v\ncmp.v.v eq\nbt ca\n"
        "dup.v 0\npush.s \"\"\nconv.s.v\ncmp.v.v eq\nbt cempty\n"
        "dup.v 0\npush.s \"m\"\nconv.s.v\ncmp.v.v ne\nbf cm\n"
        "dup.v 0\npushi 7\ncmp.i.v ne\nbf c7\n"
        "b cdefault\n";
    std::string cases;
    for (const char* label : {"c0", "c1", "cs3", "c25", "cinf", "ca", "cempty", "cm", "c7", "cdefault"})
        cases += std::string(label) + ":\npopz.v\npush.s \"" + label + "\"\nconv.s.v\nret.v\n";
    const std::vector<std::string> subjects = {
        Real("0"), Real("-0"), Real("1.000001"), Real("1.1"), Real("2.5"), Real("3"), Real("7"), Real("-5"), kInf,
        "push.d -1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n", kNaN, "push.s \"3\"\nconv.s.v\n", "push.s \"a\"\nconv.s.v\n",
        "push.s \"\"\nconv.s.v\n", "push.s \"b\"\nconv.s.v\n", "push.s \"z\"\nconv.s.v\n", "push.s \"7.5\"\nconv.s.v\n",
        "push.l 8\nconv.l.v\n", "pushi 1\nconv.i.b\nconv.b.v\n"};
    // (Each switch also called with no argument: its subject undefined.)
    std::string main = "call.i 100001, 0\ncall.i 100002, 0\ncall.i vm_loops_print, 2\npopz.v\n";
    for (const std::string& subject : subjects)
        main += subject + "call.i 100001, 1\n" + subject + "call.i 100002, 1\ncall.i vm_loops_print, 2\npopz.v\n";
    vmtest::ScriptPackage p;
    p.Add("main", main + "pushi 0\nconv.i.v\nret.v", 0, 0);
    p.Add("sw", "push.v arg.#0\n" + chain + cases, 1, 0);
    p.Add("sw2", "push.v arg.#0\n" + chain.substr(chain.find("dup.v 0\npush.s \"3\"")) + cases, 1, 0);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string plain = Outcome(p, Mode::kPlain);
    EXPECT_EQ(plain,
              "real:0 | printed:[2] cdefault cdefault\n[2] cdefault c0\n[2] cdefault c0\n[2] cdefault c1\n[2] cdefault cdefault\n"
              "[2] c25 c25\n[2] cs3 cs3\n[2] c7 c7\n[2] cdefault cdefault\n[2] cinf cinf\n[2] cdefault cdefault\n[2] c7 c7\n"
              "[2] cs3 cs3\n[2] ca ca\n[2] cempty cempty\n[2] cdefault cdefault\n[2] cdefault cdefault\n[2] c7 c7\n"
              "[2] cdefault cdefault\n[2] cdefault c1\n");
    for (Mode m : {Mode::kThreaded, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), plain) << Name(m);
    EXPECT_EQ(Outcome(p, Mode::kThreaded), plain) << "second run";
}

// A loop whose only backward branches are a switch's: a case's bt and the default's b. A budget ends
// it at the same turn in every loop, and a breakpoint on the chain's first copy, on a constant inside
// it or on the backward case's branch is reached by every loop.
TEST_F(VMLoops, ABudgetOrBreakpointMeetsASwitchsBackwardCaseInEveryLoop) {
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\npushi 0\npop.v.i local.i\nb start\n"
        "back:\npopz.v\n"
        "start:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\npushloc.v local.i\n"
        "dup.v 0\npushi 3\ncmp.i.v eq\nbt three\ndup.v 0\npush.i 10\ncmp.i.v lt\nbt back\n"
        "popz.v\npushloc.v local.i\nret.v\n"
        "three:\npopz.v\nb start";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    // Instructions 11 (the first copy), 16 (the second case's constant) and 18 (its backward branch).
    for (size_t at : {11u, 16u, 18u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, "real:10 | printed:", {0, 1, 5, 8, 9, 100}, 9, at);
    }
}

// Recursion whose every level runs a switch as the stack nears its limit: a case's test goes inline
// only with room for what it pushes, else on as its instructions, so the overflow comes at the same
// instruction in every loop.
TEST_F(VMLoops, RecursionThroughSwitchesReachesTheStackLimitAtTheSameInstructionInEveryLoop) {
    vmtest::ScriptPackage p;
    p.Add("main", "pushi 0\nconv.i.v\ncall.i 100001, 1\nret.v");
    const std::string deeper = "push.v arg.#0\npushi 1\nadd.i.v\ncall.i 100001, 1\nret.v\n";
    p.Add("down",
          "push.v arg.#0\npushi 3\nmod.i.v\ndup.v 0\npushi 0\ncmp.i.v eq\nbt c0\n"
          "dup.v 0\npush.i 1\nconv.i.v\ncmp.v.v eq\nbt c1\npopz.v\n" + deeper + "c0:\npopz.v\n" + deeper + "c1:\npopz.v\n" + deeper,
          1, 0);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<int32_t> limits;
    for (int32_t bytes = 64 * 1024; bytes < 64 * 1024 + 128; bytes += 8) limits.push_back(bytes);
    ExpectSameOverflowInEveryLoop(p, limits);
}

// An operator on two values whose result is stored into a local runs as one record: the first store
// of a callee's frame (its locals not made yet), stores over a string and an array (released by the
// handler's store), and operands that are no reals (a string's concatenation), each as the
// instructions give it in every loop.
TEST_F(VMLoops, AnOperatorOnTwoValuesStoredIntoALocalGivesTheSameInEveryLoop) {
    using vmtest::Call;
    const std::string print = "call.i vm_loops_print, 2\npopz.v\n";
    vmtest::ScriptPackage p;
    p.Add("main",
          "push.s \"x\"\nconv.s.v\npop.v.v local.s\npush.i 2\nconv.i.v\n" + Call("@@NewVSLArray@@", 1) + "pop.v.v local.a\n" +
              Real("2") + Real("3.5") + "call.i 100001, 2\npop.v.v local.r\n"
              "pushloc.v local.r\npushloc.v local.r\nadd.v.v\npop.v.v local.s\n"
              "pushloc.v local.s\npushloc.v local.r\nmul.v.v\npop.v.v local.a\npushloc.v local.s\npushloc.v local.a\n" + print +
              "push.s \"t\"\nconv.s.v\npop.v.v local.t\npushloc.v local.t\npushloc.v local.t\nadd.v.v\npop.v.v local.t\n"
              "pushloc.v local.t\npushloc.v local.r\n" + print +
              "pushloc.v local.a\npushloc.v local.s\nsub.v.v\npop.v.v local.s\npushloc.v local.s\nret.v",
          0, 4);
    p.Add("add", "push.v arg.#0\npush.v arg.#1\nadd.v.v\npop.v.v local.q\npushloc.v local.q\nret.v", 2, 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string plain = Outcome(p, Mode::kPlain);
    EXPECT_EQ(plain, "real:49.5 | printed:[2] ? ?\n[2] ? tt\n");  // (reals print as ?)
    for (Mode m : {Mode::kThreaded, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), plain) << Name(m);
    EXPECT_EQ(Outcome(p, Mode::kThreaded), plain) << "second run";
}

// Shapes next to the joined ones that must not be joined, each giving what its handlers give in
// every loop: a remainder of two int32s after a variable (code the load check refuses, run unchecked:
// the variable's low half is taken as the dividend), a comparison the typed test does not decide
// (kind 7, the script rules' "less than", no epsilon), and an operator on an argument stored into the
// local whose id is the argument's number (the store goes into the local, never into the argument
// read first).
TEST_F(VMLoops, ShapesBesideAnOperatorsTestOrStoreGoByTheirHandlersInEveryLoop) {
    struct Row {
        const char* what;
        std::string source;
        const char* plain;
        bool unchecked = false;
    } rows[] = {
        {"an int32 remainder after a variable",
         Real("6") + "pop.v.v local.s\npushloc.v local.s\npushi 3\nmod.i.i\npushi 0\ncmp.i.v eq\nbt yes\n"
                     "pushi 1\nconv.i.v\nret.v\nyes:\npushi 2\nconv.i.v\nret.v",
         "real:1 | printed:", true},
        {"a comparison by the script rules",
         Real("6") + "pop.v.v local.s\npushloc.v local.s\npushi 3\nmod.i.v\npushi 1\ncmp.i.v 7\nbt yes\n"
                     "pushi 1\nconv.i.v\nret.v\nyes:\npushi 2\nconv.i.v\nret.v",
         "real:2 | printed:"},
        {"a sum of an argument stored into the local numbered as it",
         Real("2") + Real("3") + "call.i 100001, 2\nret.v",
         "real:53 | printed:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::optional<vmtest::UncheckedCode> unchecked;
        if (r.unchecked) unchecked.emplace();
        vmtest::ScriptPackage p;
        p.Add("main", r.source, 0, 2);
        // Local 0 = argument 0 + argument 1 (3 + 2), then local 0 * 10 + argument 0 (a store first makes
        // the frame's locals object, so the sum's store goes inline).
        p.Add("own", "pushi 0\nconv.i.v\npop.v.v local.t\npush.v arg.#0\npush.v arg.#1\nadd.v.v\npop.v.v local.#0\n"
                     "pushloc.v local.#0\npushi 10\nmul.i.v\npush.v arg.#0\nadd.v.v\nret.v",
              2, 2);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        const std::string plain = Outcome(p, Mode::kPlain);
        EXPECT_EQ(plain, r.plain);
        for (Mode m : {Mode::kThreaded, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), plain) << Name(m);
        EXPECT_EQ(Outcome(p, Mode::kThreaded), plain) << "second run";
    }
}

// An operator's result on top compared with a double constant or with a value (a local), and a
// branch on it, run as one record: reals, infinities and NaN on either side (the comparison's special
// cases), equal and near values, every kind taken and not taken, and a string on top last (the
// handler's comparison, which reports it).
TEST_F(VMLoops, AnOperatorsResultComparedWithADoubleOrAValueGivesTheSameInEveryLoop) {
    std::string source;
    int label = 0;
    const std::string values[] = {Real("2"), Real("-3"), Real("2.000001"), kInf, kNaN, "push.s \"s\"\nconv.s.v\n"};
    const std::string others[] = {Real("4"), kInf, kNaN};
    for (const std::string& a : values) {
        for (const std::string& b : others) {
            source += a + "pop.v.v local.a\n" + b + "pop.v.v local.b\n";
            for (const char* test : {"pushloc.v local.b\ncmp.v.v", "push.d 4\ncmp.d.v", "push.d inf\ncmp.d.v"})
                for (const char* kind : {"lt", "eq", "ge"})
                    for (const char* branch : {"bt", "bf"}) {
                        const std::string skip = "k" + std::to_string(label++);
                        source += std::string("pushloc.v local.a\npushloc.v local.a\nadd.v.v\n") + test + " " + kind + "\n" + branch +
                                  " " + skip + "\npush.s \"" + skip + "\"\nconv.s.v\ncall.i vm_loops_print, 1\npopz.v\n" + skip + ":\n";
                    }
        }
    }
    ExpectSameInEveryLoop(source + "pushi 0\nconv.i.v\nret.v", 2);
}

// An if whose branches each end in an operator on two values stored into a local, inside a counted
// loop: the first branch's jump over the else and the else's fall-through both enter the loop's
// step at once. Steps of every shape (the usual counter, a step of 3, a count down, a product), the
// store into the sum, into the counter itself (a real or, from a string's turn on, a string) and into
// a local first stored there, and a budget or a breakpoint on the jump, the store or the step.
TEST_F(VMLoops, AnIfsStoreIntoALocalGoesOnIntoTheCountedLoopsStepInEveryLoop) {
    const struct {
        const char *start, *step, *bound;
    } steps[] = {{"0", "pushi 1\nadd.i.v", "push.i 12\ncmp.i.v lt"},
                 {"0", "pushi 3\nadd.i.v", "push.i 30\ncmp.i.v lt"},
                 {"12", "pushi 1\nsub.i.v", "push.i -3\ncmp.i.v gt"},
                 {"1", "pushi 2\nmul.i.v", "push.i 500\ncmp.i.v lt"}};
    const char* stores[] = {
        "pushloc.v local.s\npushloc.v local.i\nadd.v.v\npop.v.v local.s\n",
        "pushloc.v local.i\npushloc.v local.h\nadd.v.v\npop.v.v local.i\n",
        "pushloc.v local.i\npushloc.v local.t\nadd.v.v\npop.v.v local.i\n",
        "pushloc.v local.s\npushloc.v local.h\nmul.v.v\npop.v.v local.n\npushloc.v local.s\npushloc.v local.n\nadd.v.v\npop.v.v local.s\n",
    };
    for (const auto& step : steps)
        for (const char* then : stores)
            for (const char* otherwise : stores) {
                const std::string source =
                    std::string("pushi ") + step.start + "\npop.v.i local.i\npushi 1\npop.v.i local.s\n" +
                    "push.d 0.5\nconv.d.v\npop.v.v local.h\npush.s \"t\"\nconv.s.v\npop.v.v local.t\nb test\n"
                    "body:\npushloc.v local.i\npushi 5\ncmp.i.v lt\nbf else\n" + then + "b step\nelse:\n" + otherwise +
                    "step:\npushloc.v local.i\n" + step.step + "\npop.v.v local.i\n"
                    "test:\npushloc.v local.i\n" + step.bound + "\nbt body\npushloc.v local.s\ncall.i vm_loops_exact, 1\npopz.v\n"
                    "pushloc.v local.i\nret.v";
                ExpectSameInEveryLoop(source, 6);
            }
    // The budget and breakpoints: instructions 15 (the jump over the else), 19 (the else's store) and 20
    // (the step's first).
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\npushi 0\npop.v.i local.i\npushi 0\npop.v.i local.s\nb test\n"
        "body:\npushloc.v local.i\npushi 5\ncmp.i.v lt\nbf else\n"
        "pushloc.v local.s\npushloc.v local.i\nadd.v.v\npop.v.v local.s\nb step\n"
        "else:\npushloc.v local.s\npushloc.v local.i\nsub.v.v\npop.v.v local.s\n"
        "step:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npush.i 9\ncmp.i.v lt\nbt body\npushloc.v local.s\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (size_t at : {15u, 19u, 20u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, "real:-16 | printed:", {0, 1, 5, 8, 9, 100}, 9, at);
    }
}

// A method value's code that counts no locals but stores one, in a package whose largest local
// count is 2: the handler's call gives it a locals object of the largest count, and so does every
// loop's.
TEST_F(VMLoops, MethodCodeCountingNoLocalsStoresOneInEveryLoop) {
    vmtest::ScriptPackage p;
    p.Add("main",
          "push.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 1) + "pop.v.v local.c\n"
          "pushloc.v local.c\npushloc.v local.c\npush.v stacktop.get\ncall.v 0\nret.v",
          0, 2);
    p.Add("Box",
          "push.i 100002\nconv.i.v\n" + vmtest::Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.get\nexit.i", 0, 0, true);
    p.Add("get", "pushi 5\nconv.i.v\npop.v.v local.y\npushloc.v local.y\nret.v", 0, 0);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string plain = Outcome(p, Mode::kPlain);
    EXPECT_EQ(plain, "real:5 | printed:");
    for (Mode m : {Mode::kThreaded, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), plain) << Name(m);
}

// A loop whose test is an expression compared with a value, a double constant or an int32 constant
// and a backward bt or bf: a budget ends it at the same turn in every loop, and a breakpoint at the
// loop's head or at the test's first instruction is reached by every loop.
TEST_F(VMLoops, ABudgetOrBreakpointMeetsALoopOnAnExpressionsComparisonInEveryLoop) {
    for (const char* test : {"pushloc.v local.c\ncmp.v.v lt\nbt top", "push.d 20\ncmp.d.v ge\nbf top", "push.i 20\ncmp.i.v ge\nbf top"}) {
        SCOPED_TRACE(test);
        const std::string source =
            "call.i vm_loops_watch, 0\npopz.v\npush.d 20\nconv.d.v\npop.v.v local.c\npushi 0\npop.v.i local.i\n"
            "top:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
            "pushloc.v local.i\npushloc.v local.i\nadd.v.v\n" + std::string(test) + "\npushloc.v local.i\nret.v";
        vmtest::ScriptPackage p;
        p.Add("main", source, 0, 2);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        // Instructions 7 (the loop's head) and 11 (the test's first).
        for (size_t at : {7u, 11u}) {
            SCOPED_TRACE(at);
            ExpectWatchTakesEffectAt(p, source, "real:10 | printed:", {0, 1, 5, 8, 9, 100}, 9, at);
        }
    }
}

// A counted loop's step tested against a bound other than an int32 constant: a local, an argument or
// a double constant. The local bound starts as a real, an int64 (which the loop's first test leaves to
// its handler, so the step meets it) or the counter itself, and the body may change it to what local c
// holds (a real, NaN, an infinity, a string, an int64): at every turn by an expression that loops
// through the step, or once, at the fourth turn, before the step. Other bodies store only a sum. The
// step goes up by one or by three, down, or on while not above. Endless loops run within a budget of
// steps.
TEST_F(VMLoops, ACountedStepAgainstAVariableOrDoubleBoundDecidesAsItsTestDoesInEveryLoop) {
    const struct {
        const char *value, *test;  // what n is given first, and what the test compares the counter with
    } bounds[] = {
        {"push.d 12", "pushloc.v local.n\ncmp.v.v"}, {"push.d 7.5", "pushloc.v local.n\ncmp.v.v"},
        {"int64", "pushloc.v local.n\ncmp.v.v"},     {"push.d 12", "pushloc.v local.i\ncmp.v.v"},
        {"push.d 12", "push.v arg.#0\ncmp.v.v"},     {"push.d 12", "push.d 12\ncmp.d.v"},
        {"push.d 12", "push.d inf\ncmp.d.v"},
    };
    const char* others[] = {"push.d -1", "nan", "inf", "push.d -inf", "text", "int64"};
    const char* starts[] = {"push.d 0", "push.d -inf"};
    const char* bodies[] = {
        "pushloc.v local.s\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.s\n",
        "pushloc.v local.n\npushloc.v local.c\nmul.v.v\npushi 1\nadd.i.v\npop.v.v local.n\n",
        "pushloc.v local.s\npushi 3\nadd.i.v\npop.v.v local.s\n",
        "pushloc.v local.i\npushi 4\ncmp.i.v eq\nbf step\npushloc.v local.c\npop.v.v local.n\n",
    };
    const struct {
        const char *step, *compare;
    } steps[] = {{"pushi 1\nadd.i.v", "lt\nbt body"}, {"pushi 3\nadd.i.v", "lt\nbt body"},
                 {"pushi 1\nsub.i.v", "gt\nbt body"}, {"pushi 1\nadd.i.v", "ge\nbf body"}};
    auto value = [](const std::string& v) {
        if (v == "nan") return kNaN;
        if (v == "inf") return kInf;
        if (v == "text") return std::string("push.s \"12\"\nconv.s.v\n");
        if (v == "int64") return std::string("push.l 12\nconv.l.v\n");
        return v + "\nconv.d.v\n";
    };
    for (const auto& bound : bounds)
        for (const char* other : others)
            for (const char* start : starts)
                for (const char* body : bodies)
                    for (const auto& step : steps) {
                        // (Only the bodies that read c try each of its values.)
                        if (other != others[0] && std::string(body).find("local.c") == std::string::npos) continue;
                        const std::string count =
                            value(bound.value) + "pop.v.v local.n\n" + value(other) + "pop.v.v local.c\n" + value(start) +
                            "pop.v.v local.i\npushi 0\npop.v.i local.s\nb test\nbody:\n" + body + "step:\npushloc.v local.i\n" +
                            step.step + "\npop.v.v local.i\ntest:\npushloc.v local.i\n" + bound.test + " " + step.compare + "\n"
                            "pushloc.v local.s\ncall.i vm_loops_exact, 1\npopz.v\npushloc.v local.n\ncall.i vm_loops_exact, 1\npopz.v\n"
                            "pushloc.v local.i\nret.v";
                        SCOPED_TRACE(count);
                        vmtest::ScriptPackage p;
                        p.Add("main", value(bound.value) + "call.i 100001, 1\nret.v");
                        p.Add("count", count, 1, 4);
                        p.Load();
                        if (::testing::Test::HasFatalFailure()) return;
                        ExpectSameInEveryLoop(p);
                        if (::testing::Test::HasFailure()) return;
                    }
}

// A method's counted loop bounded by a member of self, which the body may turn into a string, NaN or
// an infinity at the third turn: the step reads the member as the test does, in every loop.
TEST_F(VMLoops, ACountedStepAgainstAMemberOfSelfDecidesAsItsTestDoesInEveryLoop) {
    for (const std::string& changed : {std::string(), Real("2.5"), kNaN, kInf, std::string("push.s \"9\"\nconv.s.v\n")}) {
        SCOPED_TRACE(changed);
        const std::string change =
            changed.empty() ? "" : "pushloc.v local.i\npushi 2\ncmp.i.v eq\nbf step\n" + changed + "pop.v.v self.acc\n";
        vmtest::ScriptPackage p;
        p.Add("main",
              Real("6") + "push.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 2) +
                  "pop.v.v local.c\npushloc.v local.c\npushloc.v local.c\npush.v stacktop.m\ncall.v 0\nret.v",
              0, 1);
        p.Add("Acc", AccSource(), 1, 0, true);
        p.Add("m",
              "pushi 0\npop.v.i local.s\npushi 0\npop.v.i local.i\nb test\n"
              "body:\npushloc.v local.s\npushloc.v local.i\nadd.v.v\npop.v.v local.s\n" + change +
                  "step:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                  "test:\npushloc.v local.i\npush.v self.acc\ncmp.v.v lt\nbt body\n"
                  "pushloc.v local.i\ncall.i vm_loops_exact, 1\npopz.v\npushloc.v local.s\nret.v",
              0, 2);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        if (changed.empty()) {
            EXPECT_EQ(Outcome(p, Mode::kThreaded), "real:15 | printed:real:6\n");
        }
        ExpectSameInEveryLoop(p);
    }
}

// A loop of one expression stepped while below a local bound: a budget ends it at the same turn in
// every loop, and a breakpoint at the body's first instruction, at the step's or at the test's read
// of the bound is reached by every loop.
TEST_F(VMLoops, ABudgetOrBreakpointMeetsAStepAgainstALocalBoundInEveryLoop) {
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\npush.i 9\nconv.i.v\npop.v.v local.n\npushi 0\npop.v.i local.s\n"
        "pushi 0\npop.v.i local.i\nb test\n"
        "body:\npushloc.v local.s\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.s\n"
        "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbt body\npushloc.v local.s\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 3);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    // Instructions 10 (the body's first), 16 (the step's first) and 21 (the bound's read).
    for (size_t at : {10u, 16u, 21u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, "real:72 | printed:", {0, 1, 5, 8, 9, 100}, 9, at);
    }
}

}  // namespace VM_Loops_test

namespace VM_Loops_test {

// A counted step whose bound (a local, an argument or the counter itself) the body turns, at the
// third turn, into a value of any other kind: undefined, a bool, an array, a struct, a method, -0,
// the largest int64 or a string that reads as no number. Or the body turns the counter into one. The
// step is inline only while both hold reals, so each change meets the test's own records. Every loop gives the same values, output
// and error texts.
TEST_F(VMLoops, ACountedStepWhoseBoundOrCounterTurnsIntoAnyKindDecidesAsItsTestDoesInEveryLoop) {
    const std::string method = "push.i 100003\nconv.i.v\n" + vmtest::Call("@@This@@", 0) + "call.i method, 2\n";
    const std::string values[] = {
        "call.i 100002, 0\n",
        "push.b 1\nconv.b.v\n",
        "pushi 3\nconv.i.v\n" + vmtest::Call("@@NewVSLArray@@", 1),
        vmtest::Call("@@NewObject@@", 0),
        method,
        Real("-0"),
        "push.l 9223372036854775807\nconv.l.v\n",
        "push.s \"abc\"\nconv.s.v\n",
        Real("12"),
    };
    const struct {
        const char *test, *changes;  // the test's read of the bound, and the local or argument the body changes
        bool given;                  // whether main passes the argument (else it reads as undefined)
    } bounds[] = {
        {"pushloc.v local.n", "local.n", true}, {"push.v arg.#0", "arg.#0", true}, {"pushloc.v local.i", "local.i", true},
        {"pushloc.v local.n", "local.i", true}, {"push.d 9.5", "local.i", true},    {"push.v arg.#0", "local.i", false},
        {"push.v arg.#0", "arg.#0", false},
    };
    const struct {
        const char *step, *compare;
    } steps[] = {{"pushi 1\nadd.i.v", "lt\nbt body"}, {"pushi 1\nsub.i.v", "gt\nbt body"},
                 {"pushi 2\nadd.i.v", "ge\nbf body"}, {"pushi 1\nadd.i.v", "le\nbt body"}};
    for (const auto& bound : bounds)
        for (const std::string& value : values)
            for (const auto& step : steps)
                {
                    // A body of one expression (which loops through the step) before the change.
                    const std::string count =
                        Real("0") + "pop.v.v local.s\n" +
                        (std::string(step.compare).find("gt") != std::string::npos ? Real("0") + "pop.v.v local.n\n" + Real("9")
                                                                                  : Real("9") + "pop.v.v local.n\n" + Real("0")) +
                        "pop.v.v local.i\n" + Real("0") + "pop.v.v local.k\nb test\nbody:\n"
                        "pushloc.v local.s\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.s\n"
                        "pushloc.v local.k\npushi 1\nadd.i.v\npop.v.v local.k\n"
                        "pushloc.v local.k\npushi 3\ncmp.i.v eq\nbf step\n" + value + "pop.v.v " + bound.changes + "\n" +
                        "step:\npushloc.v local.i\n" + step.step + "\npop.v.v local.i\n"
                        "test:\npushloc.v local.i\n" + bound.test + "\n" +
                        (std::string(bound.test).find("push.d") == 0 ? "cmp.d.v " : "cmp.v.v ") + step.compare + "\n"
                        "pushloc.v local.s\ncall.i vm_loops_exact, 1\npopz.v\npushloc.v local.i\ncall.i vm_loops_exact, 1\npopz.v\n"
                        "pushloc.v local.k\nret.v";
                    SCOPED_TRACE(count);
                    vmtest::ScriptPackage p;
                    p.Add("main", Real(std::string(step.compare).find("gt") != std::string::npos ? "0" : "9") +
                                      (bound.given ? "call.i 100001, 1\nret.v" : "popz.v\ncall.i 100001, 0\nret.v"));
                    p.Add("count", count, 1, 4);
                    p.Add("none", "exit.i");
                    p.Add("target", "pushi 1\nconv.i.v\nret.v");
                    p.Load();
                    if (::testing::Test::HasFatalFailure()) return;
                    ExpectSameInEveryLoop(p);
                    if (::testing::Test::HasFailure()) return;
                }
}


// Loops whose step tests against a local (with a body of one expression, or of two with a switch on
// the counter between them), a double constant, or a local the step counts down to: a budget ends
// each at the same turn in every loop, and a breakpoint at any instruction of the loop is reached by
// every loop with the outcome of the run without it.
TEST_F(VMLoops, ABudgetOrBreakpointAtAnyInstructionOfAStepAgainstAVariableBoundMeetsItInEveryLoop) {
    const std::string head = "call.i vm_loops_watch, 0\npopz.v\npush.i 9\nconv.i.v\npop.v.v local.n\npushi 0\npop.v.i local.s\n";
    const std::string sum = "pushloc.v local.s\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.s\n";
    const std::string sw = "pushloc.v local.i\ndup.v 0\npushi 2\ncmp.i.v eq\nbt two\ndup.v 0\npushi 3\ncmp.i.v lt\nbt low\n"
                           "dup.v 0\npushi 7\ncmp.i.v ne\nbt out\npushloc.v local.s\npushi 100\nadd.i.v\npop.v.v local.s\nb out\n"
                           "two:\nlow:\npushloc.v local.s\npushi 1\nadd.i.v\npop.v.v local.s\nout:\npopz.v\n";
    const struct {
        std::string start, body, step, test;
    } loops[] = {
        {"pushi 0", sum, "pushi 1\nadd.i.v", "pushloc.v local.n\ncmp.v.v lt\nbt body"},
        {"pushi 0", sum + sw, "pushi 1\nadd.i.v", "pushloc.v local.n\ncmp.v.v lt\nbt body"},
        {"pushi 0", sum, "pushi 1\nadd.i.v", "push.d 9\ncmp.d.v lt\nbt body"},
        {"pushi 0", sum + sw, "pushi 1\nadd.i.v", "push.d 8.5\ncmp.d.v ge\nbf body"},
        {"pushi 18", sum, "pushi 1\nsub.i.v", "pushloc.v local.n\ncmp.v.v gt\nbt body"},
    };
    for (const auto& loop : loops) {
        const std::string before = head + loop.start + "\npop.v.i local.i\nb test\nbody:\n";
        const std::string source = before + loop.body + "pushloc.v local.i\n" + loop.step + "\npop.v.v local.i\ntest:\npushloc.v local.i\n" +
                                   loop.test + "\npushloc.v local.s\nret.v";
        SCOPED_TRACE(source);
        vmtest::ScriptPackage p;
        p.Add("main", source, 0, 3);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        const std::string whole = Outcome(p, Mode::kPlain);
        ASSERT_EQ(whole.rfind("real:", 0), 0u) << whole;
        // (The jump to the test counted as an instruction without its label.)
        const size_t first = kit::Assemble(head + loop.start + "\npop.v.i local.i\npushi 0\n").instructions.size(), end = kit::Assemble(source).instructions.size() - 2;
        for (size_t at = first; at < end; ++at) {
            SCOPED_TRACE(at);
            ExpectWatchTakesEffectAt(p, source, whole, {0, 1, 5, 8, 100}, 8, at);
            if (::testing::Test::HasFailure()) return;
        }
    }
}


// A counted loop bounded by self.lim, in a method called on two structs in turn, or in a with-block
// visiting them in turn: the body may remove the member (the test then reads no member), remove it
// and store it again (a new cell), turn it into a text, NaN, an infinity, -0 or an int64, or change
// it through a script it calls. The step reads the member of the struct it runs for as the test
// does, in every loop.
TEST_F(VMLoops, ACountedStepAgainstAMemberOfSelfOfEachStructDecidesAsItsTestDoesInEveryLoop) {
    const std::string self = vmtest::Call("@@This@@", 0);
    const std::string remove = "push.s \"lim\"\nconv.s.v\n" + self + vmtest::Call("variable_struct_remove", 2) + "popz.v\n";
    const std::string changes[] = {
        "",
        remove,
        remove + "pushi 6\nconv.i.v\npop.v.v self.lim\n",
        "push.s \"4\"\nconv.s.v\npop.v.v self.lim\n",
        kNaN + "pop.v.v self.lim\n",
        kInf + "call.i 100002, 1\npopz.v\n",
        "push.d -0\nconv.d.v\ncall.i 100002, 1\npopz.v\n",
        "push.l 4\nconv.l.v\npop.v.v self.lim\n",
    };
    const std::string newBox = "conv.i.v\npush.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 2);
    // Main picks b or c by the turn k, into o, and runs the loop for it: a method call, or a with-block
    // calling the loop's script.
    const std::string callers[] = {
        "pushloc.v local.k\npushloc.v local.o\npushloc.v local.o\npush.v stacktop.run\ncall.v 1\n",
        "pushloc.v local.o\npushi -9\npushenv end\nwbody:\npushloc.v local.k\ncall.i 100003, 1\npop.v.v local.r\n"
        "end:\npopenv wbody\npushloc.v local.r\n",
    };
    for (const std::string& caller : callers)
        for (const std::string& change : changes)
            for (const char* when : {"pushi 1\ncmp.i.v eq", "pushi 2\ncmp.i.v ge"}) {
                SCOPED_TRACE(caller + change + when);
                vmtest::ScriptPackage p;
                p.Add("main",
                      "pushi 3\n" + newBox + "pop.v.v local.b\npushi 5\n" + newBox + "pop.v.v local.c\n"
                      "pushi 0\npop.v.i local.t\npushi 0\npop.v.i local.k\n"
                      "top:\npushloc.v local.b\npushloc.v local.k\npushi 2\nmod.i.v\nconv.v.b\nbf pick\npopz.v\npushloc.v local.c\n"
                      "pick:\npop.v.v local.o\n" + caller + "pushloc.v local.t\nadd.v.v\npop.v.v local.t\n"
                      "pushloc.v local.k\npushi 1\nadd.i.v\npop.v.v local.k\npushloc.v local.k\npushi 4\ncmp.i.v lt\nbt top\n"
                      "pushloc.v local.b\npush.v stacktop.lim\ncall.i vm_loops_exact, 1\npopz.v\n"
                      "pushloc.v local.c\npush.v stacktop.lim\ncall.i vm_loops_exact, 1\npopz.v\npushloc.v local.t\nret.v",
                      0, 6);
                p.Add("Box",
                      "push.v arg.#0\npop.v.v self.lim\npush.i 100003\nconv.i.v\n" + self + "call.i method, 2\npop.v.v self.run\nexit.i",
                      1, 0, true);
                p.Add("put", "push.v arg.#0\npop.v.v self.lim\nexit.i", 1);
                p.Add("run",
                      "pushi 0\npop.v.i local.s\npushi 0\npop.v.i local.i\nb test\n"
                      "body:\npushloc.v local.s\npushloc.v local.i\nadd.v.v\npop.v.v local.s\n"
                      "push.v arg.#0\npushi 2\ncmp.i.v eq\nbf step\npushloc.v local.i\n" + std::string(when) + "\nbf step\n" + change +
                      "step:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                      "test:\npushloc.v local.i\npush.v self.lim\ncmp.v.v lt\nbt body\npushloc.v local.s\nret.v",
                      1, 2);
                p.Load();
                if (::testing::Test::HasFatalFailure()) return;
                if (change.empty()) {
                    EXPECT_EQ(Outcome(p, Mode::kThreaded), "real:26 | printed:real:3\nreal:5\n");
                }
                ExpectSameInEveryLoop(p);
                if (::testing::Test::HasFailure()) return;
            }
}


// Chains of case tests joined in ways a compiler may not emit but the machine runs: a case whose
// branch leads back to an earlier chain, a case whose target is another chain on the same subject, a
// nested switch in a case's body, chains broken by cases of another kind (a text, an int64, a double)
// and by a case whose value a script call gives (which raises for one subject). Every subject kind
// meets every chain; every loop gives the same labels, output and error.
TEST_F(VMLoops, SwitchChainsJoinedAcrossBranchesDecideAsTheHandlersDoInEveryLoop) {
    std::string cases;
    for (const char* label : {"c1", "c4", "c7", "cd", "cne2", "cs3", "cl5", "cx", "cnan", "n8", "n10", "nd"})
        cases += std::string(label) + ":\npopz.v\npush.s \"" + label + "\"\nconv.s.v\nret.v\n";
    const std::string sw =
        "push.v arg.#0\nb start\n"
        "mid:\ndup.v 0\npushi 4\ncmp.i.v eq\nbt c4\ndup.v 0\npushi 7\ncmp.i.v le\nbt c7\nb text\n"
        "start:\ndup.v 0\npushi 1\ncmp.i.v eq\nbt c1\ndup.v 0\npushi 2\ncmp.i.v eq\nbt two\n"
        "dup.v 0\npushi 3\ncmp.i.v gt\nbt mid\ndup.v 0\npushi -1\ncmp.i.v lt\nbt nest\nb text\n"
        "two:\ndup.v 0\npushi 2\ncmp.i.v ne\nbt cne2\ndup.v 0\npushi 0\ncmp.i.v ge\nbt text\nb cd\n"
        "text:\ndup.v 0\npush.s \"3\"\nconv.s.v\ncmp.v.v eq\nbt cs3\ndup.v 0\npushi 3\ncmp.i.v eq\nbt cd\n"
        "dup.v 0\npush.l 5\nconv.l.v\ncmp.v.v eq\nbt cl5\ndup.v 0\npushi 5\ncmp.i.v eq\nbt cd\n"
        "dup.v 0\ndup.v 0\ncall.i 100002, 1\ncmp.v.v eq\nbt cx\ndup.v 0\npushi 9\ncmp.i.v eq\nbt cd\n"
        "dup.v 0\npush.d 9.5\ncmp.d.v eq\nbt cnan\ndup.v 0\npushi 8\ncmp.i.v ge\nbt c7\nb cd\n"
        "nest:\npush.v arg.#0\npush.d -2\nconv.d.v\nmul.v.v\ndup.v 0\npushi 8\ncmp.i.v eq\nbt n8\n"
        "dup.v 0\npushi 10\ncmp.i.v eq\nbt n10\npopz.v\nb nd\n" + cases;
    const std::vector<std::string> subjects = {
        Real("1"), Real("2"), Real("3"), Real("4"), Real("5"), Real("6"), Real("7"), Real("8"), Real("9"), Real("9.5"),
        Real("0"), Real("-0"), Real("-4"), Real("-5"), Real("-3"), Real("2.000001"), kNaN, kInf, "push.d -1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n",
        "push.l 2\nconv.l.v\n", "push.l 4\nconv.l.v\n", "push.l 5\nconv.l.v\n", "push.s \"3\"\nconv.s.v\n",
        "pushi 1\nconv.i.b\nconv.b.v\n", Real("12")};
    std::string main;
    for (const std::string& subject : subjects) main += subject + "call.i 100001, 1\ncall.i vm_loops_exact, 1\npopz.v\n";
    vmtest::ScriptPackage p;
    p.Add("main", main + "pushi 0\nconv.i.v\nret.v");
    p.Add("sw", sw, 1);
    // The case value a call gives: the subject less 6, raising for 12.
    p.Add("value", "push.v arg.#0\npushi 12\ncmp.i.v eq\nbf ok\npush.s \"twelve\"\nconv.s.v\n" + vmtest::Call("@@throw@@", 1) +
                       "popz.v\nok:\npush.v arg.#0\npushi 6\nsub.i.v\nret.v", 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string plain = Outcome(p, Mode::kPlain);
    EXPECT_NE(plain.find("twelve"), std::string::npos) << plain;
    EXPECT_NE(plain.find("string:c1\nstring:cd\nstring:cs3\nstring:c4\nstring:c7\nstring:c7\nstring:c7\nstring:c7\nstring:cd\nstring:cnan\n"),
              std::string::npos) << plain;
    ExpectSameInEveryLoop(p);
}


// Frames of more locals than the frame's cell table holds: the counter, the bound or both lie past
// it (their cells looked up at every read), with a body of one expression (looping through the
// step) that sums or lowers the bound, or of two. Every loop gives the same.
TEST_F(VMLoops, ACountedStepAgainstALocalPastTheCellTableGivesTheSameInEveryLoop) {
    std::string fill;
    for (int j = 0; j < 33; ++j) fill += "pushi " + std::to_string(j) + "\npop.v.i local.f" + std::to_string(j) + "\n";
    const std::string n = "push.d 9.5\nconv.d.v\npop.v.v local.n\n", i = "pushi 0\npop.v.i local.i\n",
                      sc = "pushi 0\npop.v.i local.s\npush.d 0.25\nconv.d.v\npop.v.v local.c\n";
    const std::string orders[] = {fill + n + sc + i, i + sc + fill + n, n + fill + sc + i, i + n + sc + fill};
    const std::string bodies[] = {
        "pushloc.v local.s\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.s\n",
        "pushloc.v local.n\npushloc.v local.c\npushloc.v local.i\nmul.v.v\nsub.v.v\npop.v.v local.n\n",
        "pushloc.v local.s\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.s\npushloc.v local.f3\npushi 1\nadd.i.v\npop.v.v local.f3\n",
    };
    for (const std::string& order : orders)
        for (const std::string& body : bodies) {
            const std::string source = order + "b test\nbody:\n" + body +
                                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                       "test:\npushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbt body\n"
                                       "pushloc.v local.n\ncall.i vm_loops_exact, 1\npopz.v\npushloc.v local.f3\ncall.i vm_loops_exact, 1\npopz.v\n"
                                       "pushloc.v local.s\npushloc.v local.i\nadd.v.v\nret.v";
            SCOPED_TRACE(source);
            vmtest::ScriptPackage p;
            p.Add("main", source, 0, 37);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            const std::string plain = Outcome(p, Mode::kPlain);
            EXPECT_EQ(plain.rfind("real:", 0), 0u) << plain;
            ExpectSameInEveryLoop(p);
            if (::testing::Test::HasFailure()) return;
        }
}


// Elements of local arrays read and stored inside expression runs (the run looping through its
// counted step): sums of one and of two dimensions, element stores of an expression and of one value,
// a row store through the row's write access. Each row changes what one of the run's element checks
// looks at (the local's kind, the index's range and kind, the element's kind, the row's kind and
// length, what the array is shared with and who made it, the array's growth), and each runs with
// copy-on-write off and on: every loop gives the plain loop's outcome.
// vm_loops_freeze(a): makes the array a refuse writes.
void FreezeArray(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc == 1 && args[0].Kind() == KIND_ARRAY && args[0].pArray) args[0].pArray->arrayFlags |= ARRAY_FLAG_IMMUTABLE;
    RValue_SetReal(result, 0);
}

TEST_F(VMLoops, ElementsInExpressionRunsGiveTheSameInEveryLoop) {
    using vmtest::Call;
    Register("vm_loops_freeze", &FreezeArray, 1);
    int labels = 0;
    // for (v = 0; v < n; ++v) body
    auto counted = [&labels](const char* v, int n, const std::string& body) {
        const std::string at = std::to_string(labels++), local = std::string("local.") + v;
        return "pushi 0\npop.v.i " + local + "\nb t" + at + "\nb" + at + ":\n" + body + "pushloc.v " + local +
               "\npushi 1\nadd.i.v\npop.v.v " + local + "\nt" + at + ":\npushloc.v " + local + "\npush.i " + std::to_string(n) +
               "\ncmp.i.v lt\nbt b" + at + "\n";
    };
    auto put = [](const std::string& value, const char* index, const char* local) {
        return value + "pushi " + index + "\npop.v.v " + local + "[]\n";
    };
    const std::string newA = Call("@@NewVSLArray@@", 0) + "pop.v.v local.a\n";
    const std::string newG = Call("@@NewVSLArray@@", 0) + "pop.v.v local.g\n";
    // a = [0, 3, 6, 9, 12, 15], through stores that are no run.
    std::string fillA = newA;
    for (int i = 0; i < 6; ++i) fillA += put("pushi " + std::to_string(3 * i) + "\nconv.i.v\n", std::to_string(i).c_str(), "local.a");
    auto sumA = [&](int n) {
        return "pushi 0\npop.v.i local.s\n" +
               counted("i", n, "pushloc.v local.s\npushloc.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n");
    };
    const std::string storeTwice = "pushloc.v local.i\npushi 2\nmul.i.v\npushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n";
    const std::string storeOne = "pushloc.v local.i\npushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n";
    // g[i][j] = value (i + j) for i below rows, j below cols; the sum of g[i][j] over them.
    auto fillG = [&](int rows, int cols, const std::string& value) {
        return counted("i", rows,
                       counted("j", cols,
                               value + "pushloc.v local.i\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.j\nconv.v.i\n"
                                       "break.e -3\n"));
    };
    const std::string ij = "pushloc.v local.i\npushloc.v local.j\nadd.v.v\n";
    auto sumG = [&](int rows, int cols) {
        return "pushi 0\npop.v.i local.s\n" +
               counted("i", rows,
                       counted("j", cols,
                               "pushloc.v local.s\npushloc.v local.i\nconv.v.i\npush.v local.g[]\npushloc.v local.j\nconv.v.i\n"
                               "break.e -2\nadd.v.v\npop.v.v local.s\n"));
    };
    const std::string ret = "pushloc.v local.s\nret.v";
    auto readAt = [](const char* v) { return std::string("pushloc.v local.") + v + "\nconv.v.i\npush.v local.a[]\n"; };
    const std::string storeAtI = "pushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n";
    auto readA = [](const char* index) { return std::string("pushi ") + index + "\npush.v local.a[]\n"; };
    // s = s + a[k], once, for an index k read from a value.
    auto addAt = [](const std::string& k) {
        return k + "pop.v.v local.k\npushi 0\npop.v.i local.s\npushloc.v local.s\npushloc.v local.k\nconv.v.i\npush.v local.a[]\n"
                   "add.v.v\npop.v.v local.s\n";
    };
    const struct {
        const char* what;
        std::string source;
        const char* expect;
    } rows[] = {
        // One dimension read.
        {"a sum of reals", fillA + sumA(6) + ret, "real:45"},
        {"a sum meeting a string", fillA + put("push.s \"x\"\nconv.s.v\n", "3", "local.a") + sumA(6) + ret, ""},
        {"a sum meeting an int64", fillA + put("push.l 4\nconv.l.v\n", "2", "local.a") + sumA(6) + ret, ""},
        {"a sum meeting undefined", fillA + put("call.i 100001, 0\n", "4", "local.a") + sumA(6) + ret, ""},
        {"a sum meeting an array", fillA + put(Call("@@NewVSLArray@@", 0), "1", "local.a") + sumA(6) + ret, ""},
        {"a sum meeting a struct", fillA + put(Call("@@NewObject@@", 0), "5", "local.a") + sumA(6) + ret, ""},
        {"a sum running past the end", fillA + sumA(8) + ret, "error:"},
        {"a sum over a local that is no array", fillA + "pushi 5\nconv.i.v\npop.v.v local.a\n" + sumA(3) + ret, "error:"},
        {"a sum over an empty array", newA + sumA(1) + ret, "error:"},
        {"an element at NaN, -0 and 4.9",
         fillA + addAt(kNaN) + "pushloc.v local.s\n" + addAt(Real("-0.0")) + "pushloc.v local.s\nadd.v.v\n" + addAt(Real("4.9")) +
             "pushloc.v local.s\nadd.v.v\nret.v",
         "real:12"},
        {"an element at -1", fillA + addAt(Real("-1")) + ret, "error:"},
        {"an element at 1e20", fillA + addAt(Real("1e20")) + ret, "error:"},
        {"an element at a string index", fillA + addAt("push.s \"2\"\nconv.s.v\n") + ret, ""},
        // One dimension stored.
        {"twice the counter stored into a new array", newA + counted("i", 6, storeTwice) + sumA(6) + ret, "real:30"},
        {"the counter stored into a new array", newA + counted("i", 6, storeOne) + sumA(6) + ret, "real:15"},
        {"the counter stored over the elements", fillA + counted("i", 6, storeOne) + sumA(6) + ret, "real:15"},
        {"the counter stored over a string", fillA + put("push.s \"x\"\nconv.s.v\n", "2", "local.a") + counted("i", 6, storeTwice) +
                                                   sumA(6) + ret,
         "real:30"},
        {"the counter stored over a struct", fillA + put(Call("@@NewObject@@", 0), "2", "local.a") + counted("i", 6, storeOne) +
                                                  sumA(6) + ret,
         "real:15"},
        {"the counter stored into a local that is no array",
         "pushi 5\nconv.i.v\npop.v.v local.a\n" + counted("i", 6, storeTwice) + sumA(6) + ret, "real:30"},
        {"the counter stored into an array a second local holds",
         fillA + "pushloc.v local.a\npop.v.v local.b\n" + counted("i", 6, storeTwice) + sumA(6) +
             "pushloc.v local.b\npop.v.v local.a\npushloc.v local.s\n" + sumA(6) + "pushloc.v local.s\nadd.v.v\nret.v",
         "real:60"},
        {"the counter stored into an array another owner made and a second local holds",
         "pushi 1\nbreak -5\n" + fillA + "pushloc.v local.a\npop.v.v local.b\npushi 2\nbreak -5\n" + counted("i", 6, storeOne) +
             sumA(6) + "pushloc.v local.b\npop.v.v local.a\npushloc.v local.s\npushi 1000\nmul.i.v\n" + sumA(6) +
             "pushloc.v local.s\nadd.v.v\nret.v",
         "real:"},
        {"the counter stored into an array that refuses writes",
         fillA + "pushloc.v local.a\ncall.i vm_loops_freeze, 1\npopz.v\n" + counted("i", 6, storeTwice) + sumA(6) + ret, "error:"},
        {"a grid whose row refuses writes, filled again",
         newG + fillG(4, 4, ij) + "pushi 2\npush.v local.g[]\ncall.i vm_loops_freeze, 1\npopz.v\n" + fillG(4, 4, ij) + sumG(4, 4) +
             ret,
         "error:"},
        {"the counter stored from ten past the end",
         newA + counted("i", 6, "pushloc.v local.i\npushi 10\nadd.i.v\npop.v.v local.k\npushloc.v local.i\npushloc.v local.k\n"
                                "conv.v.i\npop.v.v local.a[]\n") +
             sumA(16) + ret,
         "real:15"},
        {"the counter stored from two before the start",
         newA + counted("i", 6, "pushloc.v local.i\npushi 2\nsub.i.v\npop.v.v local.k\npushloc.v local.i\npushloc.v local.k\n"
                                "conv.v.i\npop.v.v local.a[]\n") +
             ret,
         "error:"},
        // Two dimensions.
        {"a grid filled and summed", newG + fillG(4, 4, ij) + sumG(4, 4) + ret, "real:48"},
        {"a grid filled with the column and summed", newG + fillG(4, 4, "pushloc.v local.j\n") + sumG(4, 4) + ret, "real:24"},
        {"a grid filled twice", newG + fillG(4, 4, ij) + fillG(4, 4, "pushloc.v local.j\n") + sumG(4, 4) + ret, "real:24"},
        {"a grid summed past its last row", newG + fillG(3, 4, ij) + sumG(4, 4) + ret, "error:"},
        {"a grid summed past a short row",
         newG + fillG(4, 4, ij) + put(Call("@@NewVSLArray@@", 0), "2", "local.g") + sumG(4, 4) + ret, "error:"},
        {"a grid with a row that is a number",
         newG + fillG(4, 4, ij) + put("pushi 7\nconv.i.v\n", "1", "local.g") + sumG(4, 4) + ret, "error:"},
        {"a grid whose row that was a number is filled again",
         newG + fillG(4, 4, ij) + put("pushi 7\nconv.i.v\n", "1", "local.g") + fillG(4, 4, ij) + sumG(4, 4) + ret, "real:48"},
        {"a grid with a string in it",
         newG + fillG(4, 4, ij) + "push.s \"x\"\nconv.s.v\npushi 2\npush.v local.g[]@0xB0000000\npushi 3\nbreak.e -3\n" +
             sumG(4, 4) + ret,
         ""},
        {"a grid whose string is filled over",
         newG + fillG(4, 4, ij) + "push.s \"x\"\nconv.s.v\npushi 2\npush.v local.g[]@0xB0000000\npushi 3\nbreak.e -3\n" +
             fillG(4, 4, ij) + sumG(4, 4) + ret,
         "real:48"},
        {"a grid that is no array", newG + fillG(2, 2, ij) + "pushi 5\nconv.i.v\npop.v.v local.g\n" + sumG(2, 2) + ret, "error:"},
        {"a grid filled into a local that is no array", "pushi 5\nconv.i.v\npop.v.v local.g\n" + fillG(4, 4, ij) + sumG(4, 4) + ret,
         "real:48"},
        {"a grid whose row a second local holds, filled again",
         newG + fillG(4, 4, ij) + "pushi 1\npush.v local.g[]\npop.v.v local.b\n" + fillG(4, 4, "pushloc.v local.j\n") + sumG(4, 4) +
             "pushloc.v local.b\npop.v.v local.a\npushloc.v local.s\n" + readA("3") + "add.v.v\nret.v",
         "real:"},
        {"a grid another owner made and a second local holds, filled again",
         "pushi 1\nbreak -5\n" + newG + fillG(4, 4, ij) + "pushloc.v local.g\npop.v.v local.b\npushi 2\nbreak -5\n" +
             fillG(4, 4, "pushloc.v local.j\n") + sumG(4, 4) + "pushloc.v local.b\npop.v.v local.g\npushloc.v local.s\npushi 1000\n"
             "mul.i.v\n" + sumG(4, 4) + "pushloc.v local.s\nadd.v.v\nret.v",
         "real:"},
        {"a grid whose row another owner made and a second local holds, filled again",
         "pushi 1\nbreak -5\n" + newG + fillG(4, 4, ij) + "pushi 2\npush.v local.g[]\npop.v.v local.b\npushi 2\nbreak -5\n" +
             fillG(4, 4, "pushloc.v local.j\n") + sumG(4, 4) + "pushloc.v local.b\npop.v.v local.a\npushloc.v local.s\n" +
             readA("3") + "add.v.v\nret.v",
         "real:"},
        // Elements pushed first: the result takes the element's flags word, the index's register is
        // not the first.
        {"each element doubled in place", fillA + counted("i", 6, readAt("i") + "pushi 2\nmul.i.v\n" + storeAtI) + sumA(6) + ret,
         "real:90"},
        {"each element copied into a second array",
         fillA + "pushloc.v local.a\npop.v.v local.b\n" + Call("@@NewVSLArray@@", 0) + "pop.v.v local.a\n" +
             counted("i", 6, "pushloc.v local.i\nconv.v.i\npush.v local.b[]\npushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n") + sumA(6) +
             ret,
         "real:45"},
        {"the counter stored as an element plus the counter", fillA + counted("i", 6, readAt("i") + "pushloc.v local.i\nadd.v.v\n"
                                                                                   "pop.v.v local.i\n") + "pushloc.v local.i\nret.v",
         "real:"},
        {"a grid summed with its element first",
         newG + fillG(4, 4, ij) + "pushi 0\npop.v.i local.s\n" +
             counted("i", 4, counted("j", 4, "pushloc.v local.i\nconv.v.i\npush.v local.g[]\npushloc.v local.j\nconv.v.i\n"
                                             "break.e -2\npushloc.v local.s\nadd.v.v\npop.v.v local.s\n")) + ret,
         "real:48"},
        {"a grid's diagonal summed with its element first, meeting a string",
         newG + fillG(4, 4, ij) + "push.s \"x\"\nconv.s.v\npushi 2\npush.v local.g[]@0xB0000000\npushi 2\nbreak.e -3\n"
         "pushi 0\npop.v.i local.s\n" +
             counted("i", 4, "pushloc.v local.i\nconv.v.i\npush.v local.g[]\npushloc.v local.i\nconv.v.i\n"
                             "break.e -2\npushloc.v local.s\nadd.v.v\npop.v.v local.s\n") + ret,
         ""},
        // A remainder by a value before an element read: the remainder's error comes first.
        {"a remainder by 0 before an element read",
         fillA + "pushi 0\npop.v.i local.k\npushi 5\npop.v.i local.s\npushi 2\npop.v.i local.i\npushloc.v local.s\npushloc.v local.k\n"
                 "mod.v.v\npushloc.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n" + ret,
         "error:"},
    };
    const bool copyOnWrite = g_fArrayCopyOnWrite;
    for (const bool cow : {false, true}) {
        SCOPED_TRACE(cow ? "copy-on-write on" : "copy-on-write off");
        g_fArrayCopyOnWrite = cow;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            vmtest::ScriptPackage p;
            p.Add("main", row.source, 0, 8);
            p.Add("nothing", "exit.i", 0, 0);
            p.Load();
            if (::testing::Test::HasFatalFailure()) break;
            const std::string plain = Outcome(p, Mode::kPlain);
            EXPECT_EQ(plain.rfind(row.expect, 0), 0u) << plain;
            ExpectSameInEveryLoop(p);
        }
    }
    g_fArrayCopyOnWrite = copyOnWrite;
}

// A budget set before loops whose bodies are element reads and stores ends them at the same turn
// in every loop, and a breakpoint on any instruction of the element store or read inside them is
// reached by every loop.
TEST_F(VMLoops, ABudgetOrBreakpointMeetsElementRunsInEveryLoop) {
    using vmtest::Call;
    const std::string source =
        "call.i vm_loops_watch, 0\npopz.v\n" + Call("@@NewVSLArray@@", 0) + "pop.v.v local.g\n"
        "pushi 0\npop.v.i local.i\nb rowTest\nrow:\npushi 0\npop.v.i local.j\nb colTest\n"
        "col:\npushloc.v local.i\npushloc.v local.j\nadd.v.v\n"
        "pushloc.v local.i\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.j\nconv.v.i\nbreak.e -3\n"
        "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\ncolTest:\npushloc.v local.j\npush.i 5\ncmp.i.v lt\nbt col\n"
        "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\nrowTest:\npushloc.v local.i\npush.i 3\ncmp.i.v lt\nbt row\n"
        "pushi 2\npop.v.i local.i\npushi 0\npop.v.i local.s\npushi 0\npop.v.i local.j\nb sumTest\n"
        "sum:\npushloc.v local.s\npushloc.v local.i\nconv.v.i\npush.v local.g[]\npushloc.v local.j\nconv.v.i\nbreak.e -2\n"
        "add.v.v\npop.v.v local.s\n"
        "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\nsumTest:\npushloc.v local.j\npush.i 3\ncmp.i.v lt\nbt sum\n"
        "pushloc.v local.s\nret.v";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 4);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    s_watch = {};
    const std::string whole = Outcome(p, Mode::kPlain);
    EXPECT_EQ(whole, "real:9 | printed:");
    // The store's first value, its operator, its row access and its store; the sum's first value, its
    // row read and its element read. (21 backward branches are taken.)
    for (size_t at : {10u, 12u, 15u, 18u, 42u, 45u, 48u}) {
        SCOPED_TRACE(at);
        ExpectWatchTakesEffectAt(p, source, whole, {0, 1, 4, 7, 17, 100}, 18, at);
    }
}

// Element runs under odd but valid scripts: an array shared by two locals and changed through
// one (copy-on-write off and on), stores that grow the array the same run reads, indices at the
// edges of the conversion, arrays that hold themselves, a local replaced while its loop runs, and
// elements of other kinds in a run that reads and stores the same element.
TEST_F(VMLoops, OddElementRunsGiveTheSameInEveryLoop) {
    using vmtest::Call;
    int labels = 0;
    auto counted = [&labels](const char* v, int n, const std::string& body) {
        const std::string at = std::to_string(labels++), local = std::string("local.") + v;
        return "pushi 0\npop.v.i " + local + "\nb t" + at + "\nb" + at + ":\n" + body + "pushloc.v " + local +
               "\npushi 1\nadd.i.v\npop.v.v " + local + "\nt" + at + ":\npushloc.v " + local + "\npush.i " + std::to_string(n) +
               "\ncmp.i.v lt\nbt b" + at + "\n";
    };
    auto put = [](const std::string& value, const char* index, const char* local) {
        return value + "pushi " + index + "\npop.v.v " + local + "[]\n";
    };
    auto newArray = [](const char* local) { return Call("@@NewVSLArray@@", 0) + "pop.v.v local." + local + "\n"; };
    std::string fillA = newArray("a");
    for (int i = 0; i < 6; ++i) fillA += put("pushi " + std::to_string(3 * i) + "\nconv.i.v\n", std::to_string(i).c_str(), "local.a");
    // s = the sum of local x's first n elements, added to what s held (s starts at 0 first).
    auto sumOf = [&](const char* x, int n) {
        return counted("i", n, std::string("pushloc.v local.s\npushloc.v local.i\nconv.v.i\npush.v local.") + x +
                                   "[]\nadd.v.v\npop.v.v local.s\n");
    };
    const std::string zeroS = "pushi 0\npop.v.i local.s\n";
    const std::string ret = "pushloc.v local.s\nret.v";
    const std::string doubleInPlace = "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npushi 2\nmul.i.v\npushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n";
    // a[k] = a[i] + 1 (or a[k] = a[i]) with k = i + 1: each turn stores one past the end of the array it reads.
    const std::string kNext = "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.k\n";
    const std::string growPlusOne = kNext + "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npushi 1\nadd.i.v\npushloc.v local.k\nconv.v.i\npop.v.v local.a[]\n";
    const std::string growCopy = kNext + "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npushloc.v local.k\nconv.v.i\npop.v.v local.a[]\n";
    // s = s + a[k] and a[k] = s for an index k given as a value.
    auto readAt = [&](const std::string& k) {
        return fillA + zeroS + k + "pop.v.v local.k\npushloc.v local.s\npushloc.v local.k\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n" + ret;
    };
    auto storeAt = [&](const std::string& k) {
        return fillA + zeroS + k + "pop.v.v local.k\npushi 7\npop.v.i local.s\npushloc.v local.s\npushi 2\nmul.i.v\npushloc.v local.k\nconv.v.i\npop.v.v local.a[]\n" +
               "pushi 0\npop.v.i local.s\n" + sumOf("a", 6) + ret;
    };
    // g[i][j] = g[i][j] * 2 + 1, and g[i][j] = j.
    auto grid = [&](const std::string& value, int rows, int cols) {
        return counted("i", rows, counted("j", cols, value + "pushloc.v local.i\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.j\nconv.v.i\nbreak.e -3\n"));
    };
    const std::string gij = "pushloc.v local.i\nconv.v.i\npush.v local.g[]\npushloc.v local.j\nconv.v.i\nbreak.e -2\n";
    auto sumGrid = [&](int rows, int cols) {
        return zeroS + counted("i", rows, counted("j", cols, "pushloc.v local.s\n" + gij + "add.v.v\npop.v.v local.s\n"));
    };
    const struct {
        const char* what;
        std::string source;
        const char* expect;
    } rows[] = {
        // Aliasing: a and b the same array, changed through a (copy-on-write decides whether b sees it).
        {"each element doubled in place while a second local holds the array",
         fillA + "pushloc.v local.a\npop.v.v local.b\n" + counted("i", 6, doubleInPlace) + zeroS + sumOf("a", 6) +
             "pushloc.v local.s\npushi 1000\nmul.i.v\npop.v.v local.s\n" + sumOf("b", 6) + ret,
         "real:"},
        {"each element doubled in place, an owner change between",
         "pushi 1\nbreak -5\n" + fillA + "pushloc.v local.a\npop.v.v local.b\npushi 2\nbreak -5\n" + counted("i", 6, doubleInPlace) +
             zeroS + sumOf("a", 6) + "pushloc.v local.s\npushi 1000\nmul.i.v\npop.v.v local.s\n" + sumOf("b", 6) + ret,
         "real:"},
        {"b[i] = a[i] * 2 where b is a", fillA + "pushloc.v local.a\npop.v.v local.b\n" +
             counted("i", 6, "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npushi 2\nmul.i.v\npushloc.v local.i\nconv.v.i\npop.v.v local.b[]\n") +
             zeroS + sumOf("a", 6) + "pushloc.v local.s\npushi 1000\nmul.i.v\npop.v.v local.s\n" + sumOf("b", 6) + ret,
         "real:"},
        // Growth while reading.
        {"a[i + 1] = a[i] + 1 from one element", newArray("a") + put("pushi 5\nconv.i.v\n", "0", "local.a") + counted("i", 20, growPlusOne) + zeroS + sumOf("a", 21) + ret, "real:"},
        {"a[i + 1] = a[i] from one element", newArray("a") + put("pushi 5\nconv.i.v\n", "0", "local.a") + counted("i", 20, growCopy) + zeroS + sumOf("a", 21) + ret, "real:105"},
        {"a[i + 1] = a[i] + 1 from one element, a second local holding it",
         newArray("a") + put("pushi 5\nconv.i.v\n", "0", "local.a") + "pushloc.v local.a\npop.v.v local.b\n" + counted("i", 20, growPlusOne) + zeroS +
             sumOf("a", 21) + "pushloc.v local.b\npop.v.v local.a\n" + sumOf("a", 1) + ret,
         "real:"},
        {"a[i + 1] = a[i] + 1 meeting a string", newArray("a") + put("push.s \"x\"\nconv.s.v\n", "0", "local.a") + counted("i", 4, growPlusOne) + ret, ""},
        // Indices at the edges of the conversion.
        {"an element read at -0.5", readAt(Real("-0.5")), ""},
        {"an element read at 5.999", readAt(Real("5.999")), ""},
        {"an element read at 2^31", readAt(Real("2147483648")), ""},
        {"an element read at -2^31 - 1", readAt(Real("-2147483649")), ""},
        {"an element read at 2^32 + 1", readAt(Real("4294967297")), ""},
        {"an element read at infinity", readAt(kInf), ""},
        {"an element read at 5e-324", readAt(Real("5e-324")), ""},
        {"an element stored at -0.5", storeAt(Real("-0.5")), ""},
        {"an element stored at 6.5 (one past the end)", storeAt(Real("6.5")), ""},
        {"an element stored at NaN", storeAt(kNaN), ""},
        {"an element stored at 2^32", storeAt(Real("4294967296")), ""},
        {"an element stored at -2^31", storeAt(Real("-2147483648")), ""},
        {"an element stored at infinity", storeAt(kInf), ""},
        // Elements of other kinds read and stored by the same run.
        {"doubled in place meeting an int64", fillA + put("push.l 4\nconv.l.v\n", "2", "local.a") + counted("i", 6, doubleInPlace) + zeroS + sumOf("a", 6) + ret, ""},
        {"doubled in place meeting a bool", fillA + put("push.b 1\nconv.b.v\n", "2", "local.a") + counted("i", 6, doubleInPlace) + zeroS + sumOf("a", 6) + ret, ""},
        {"doubled in place meeting a string", fillA + put("push.s \"x\"\nconv.s.v\n", "3", "local.a") + counted("i", 6, doubleInPlace) + ret, ""},
        {"doubled in place meeting undefined", fillA + put("call.i 100001, 0\n", "4", "local.a") + counted("i", 6, doubleInPlace) + ret, ""},
        {"doubled in place meeting an array", fillA + put(Call("@@NewVSLArray@@", 0), "1", "local.a") + counted("i", 6, doubleInPlace) + ret, ""},
        // A local replaced while its loop runs.
        {"the array replaced by a number in the loop",
         fillA + "pushi 9\nconv.i.v\npop.v.v local.c\n" + zeroS + counted("i", 6, "pushloc.v local.s\npushloc.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\npushloc.v local.c\npop.v.v local.a\n") + ret,
         "error:"},
        {"the array replaced by a shorter array in the loop",
         fillA + newArray("c") + put("pushi 1\nconv.i.v\n", "0", "local.c") + put("pushi 1\nconv.i.v\n", "1", "local.c") + zeroS +
             counted("i", 6, "pushloc.v local.s\npushloc.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\npushloc.v local.c\npop.v.v local.a\n") + ret,
         "error:"},
        {"the array stored into replaced by a shorter array in the loop",
         fillA + newArray("c") + put("pushi 1\nconv.i.v\n", "0", "local.c") + zeroS +
             counted("i", 6, "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npushi 2\nmul.i.v\npushloc.v local.i\nconv.v.i\npop.v.v local.a[]\npushloc.v local.c\npop.v.v local.a\n") +
             sumOf("c", 6) + ret,
         ""},
        // Grids: doubled in place, holding themselves, rows of other kinds.
        {"a grid doubled in place", newArray("g") + grid("pushloc.v local.j\n", 3, 4) + grid(gij + "pushi 2\nmul.i.v\npushi 1\nadd.i.v\n", 3, 4) + sumGrid(3, 4) + ret, "real:"},
        {"a grid doubled in place while a second local holds a row",
         newArray("g") + grid("pushloc.v local.j\n", 3, 4) + "pushi 1\npush.v local.g[]\npop.v.v local.b\n" + grid(gij + "pushi 2\nmul.i.v\n", 3, 4) + sumGrid(3, 4) +
             "pushloc.v local.b\npop.v.v local.a\n" + sumOf("a", 4) + ret,
         "real:"},
        {"a grid whose row 1 is the grid itself, filled past its end",
         newArray("g") + grid("pushloc.v local.j\n", 1, 3) + "pushloc.v local.g\npushi 1\npop.v.v local.g[]\npushi 1\npop.v.i local.r\n" +
             counted("j", 8, "pushloc.v local.j\npushloc.v local.r\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.j\nconv.v.i\nbreak.e -3\n") + zeroS +
             counted("j", 8, "pushloc.v local.s\npushloc.v local.r\nconv.v.i\npush.v local.g[]\npushloc.v local.j\nconv.v.i\nbreak.e -2\nadd.v.v\npop.v.v local.s\n") + ret,
         ""},
        {"a grid whose row is a struct", newArray("g") + grid("pushloc.v local.j\n", 3, 3) + put(Call("@@NewObject@@", 0), "1", "local.g") + sumGrid(3, 3) + ret, "error:"},
        {"a grid whose row is a struct, stored into", newArray("g") + grid("pushloc.v local.j\n", 3, 3) + put(Call("@@NewObject@@", 0), "1", "local.g") + grid("pushloc.v local.j\n", 3, 3) + ret, ""},
        {"a grid whose row is undefined, stored into", newArray("g") + put("pushi 1\nconv.i.v\n", "3", "local.g") + grid("pushloc.v local.j\n", 3, 3) + sumGrid(3, 3) + ret, ""},
        {"a grid whose row is a string, read", newArray("g") + grid("pushloc.v local.j\n", 3, 3) + put("push.s \"abc\"\nconv.s.v\n", "1", "local.g") + sumGrid(3, 3) + ret, ""},
    };
    const bool copyOnWrite = g_fArrayCopyOnWrite;
    for (const bool cow : {false, true}) {
        SCOPED_TRACE(cow ? "copy-on-write on" : "copy-on-write off");
        g_fArrayCopyOnWrite = cow;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            vmtest::ScriptPackage p;
            p.Add("main", row.source, 0, 10);
            p.Add("nothing", "exit.i", 0, 0);
            p.Load();
            if (::testing::Test::HasFatalFailure()) break;
            const std::string plain = Outcome(p, Mode::kPlain);
            EXPECT_EQ(plain.rfind(row.expect, 0), 0u) << plain;
            std::printf("[%s] %s: %s\n", cow ? "cow" : "---", row.what, plain.c_str());
            ExpectSameInEveryLoop(p);
        }
    }
    g_fArrayCopyOnWrite = copyOnWrite;
}


// A remainder by zero raised before an element read in the same expression: the read (which sets
// the array owner) must not have run when the error is caught, or a later store copies a different
// array (copy-on-write on, b sharing a's array).
TEST_F(VMLoops, ARemainderByZeroBeforeAnElementReadLeavesTheOwnerAsEveryLoopDoes) {
    using vmtest::Call;
    std::string body = "pushi 0\nbreak -5\n" + Call("@@NewVSLArray@@", 0) + "pop.v.v local.a\n";
    for (int e = 0; e < 3; ++e) body += "pushi " + std::to_string(e + 1) + "\nconv.i.v\npushi " + std::to_string(e) + "\npop.v.v local.a[]\n";
    body += "pushloc.v local.a\npop.v.v local.b\npushi 2\nbreak -5\npushi 0\npop.v.i local.k\npushi 5\npop.v.i local.x\npushi 1\npop.v.i local.i\n";
    std::string src = vmtest::WithOffsets(body + "push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
        "popz.v\npushloc.v local.x\npushloc.v local.k\nmod.v.v\npushloc.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n" +
        Call("@@try_unhook@@", 0) + "popz.v\nb fin\ncatch:\npop.v.v local.caught\n" + Call("@@finish_catch@@", 0) +
        "popz.v\nfin:\n" + Call("@@finish_finally@@", 0) + "popz.v\n"
        "pushi 99\nconv.i.v\npushi 0\npop.v.v local.a[]\npushi 0\npush.v local.b[]\nret.v");
    const bool copyOnWrite = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    vmtest::ScriptPackage p;
    p.Add("main", src, 0, 10);
    p.Load();
    if (!::testing::Test::HasFatalFailure()) {
        EXPECT_EQ(Outcome(p, Mode::kThreaded), "real:1 | printed:");
        ExpectSameInEveryLoop(p);
    }
    g_fArrayCopyOnWrite = copyOnWrite;
}

// A fatal failure in one of the runs stops the comparison there and reaches the caller: no loop runs
// after it, the result says it stopped, and a failure says where; one recorded earlier in the test
// stops nothing.
TEST_F(VMLoops, AFatalFailureInARunStopsTheComparisonAndReachesTheCaller) {
    const std::vector<vmtest::LoopScript> scripts = {{"main", "pushi 7\nconv.i.v\nret.v"}};
    for (Mode failing : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        SCOPED_TRACE(Name(failing));
        std::vector<Mode> ran;
        std::string result;
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                                 &failures);
            s_diverted = &failures;
            // A fatal failure from an earlier part of the test stops nothing.
            [] { FAIL() << "an earlier fatal failure"; }();
            result = SameInEveryLoop(scripts, s_printed, [&](vmtest::ScriptPackage& p, Mode m) {
                ran.push_back(m);
                [&] { ASSERT_NE(m, failing) << "the run fails fatally"; }();
                return Outcome(p, m);
            });
            s_diverted = nullptr;
        }
        EXPECT_EQ(result, kStopped);
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ(ran.back(), failing) << "no run after the failing one";
        EXPECT_EQ(ran.size(), failing == Mode::kThreaded ? 1u : failing == Mode::kPlain ? 2u : 3u);
        bool said = false;
        for (int i = 0; i < failures.size(); ++i)
            said = said || std::string(failures.GetTestPartResult(i).message()).find("stopped after a fatal failure") != std::string::npos;
        EXPECT_TRUE(said);
    }
    // Without a failure every loop runs and the value comes back.
    EXPECT_EQ(SameInEveryLoop(scripts, s_printed), "real:7 | printed:");
}

}  // namespace VM_Loops_test
