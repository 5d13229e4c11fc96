// A conditional branch right after a typed comparison is decided in the threaded loop by the set of
// outcomes the decoder keeps in the branch's record. These tables check that set against the
// comparison's own meaning, for every comparison kind, both branches and every shape that decides
// inline (and the shapes that only look like one), in the threaded, the plain and the debugger loop:
// operands below, within the epsilon of, and above the other, -0, NaN, infinities, int64 values
// past 2^53, bools, strings and undefined; a branch reached by a jump carrying another comparison's
// result; a jump into the middle of a joined comparison; the epsilon changed while the code runs; a
// step budget spent at a backward branch on a comparison; a breakpoint patched on a comparison or
// its branch while the code runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/VM_Break.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Script/Script_Main.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_BranchOutcomes_test {

namespace {

std::string s_printed;

// vm_outcomes_print(v): what the suite's print adds for its argument.
void Print(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_printed += vmtest::PrintedLine(argc, args);
    RValue_SetReal(result, 0);
}

// vm_outcomes_patch(): patches a breakpoint word at s_breakAt (where set) into the code running,
// suspended, so that reaching it puts the word back.
uint8_t* s_breakAt = nullptr;
void Patch(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    if (s_breakAt) {
        Breakpoint_Add(s_breakAt, 0, nullptr);
        VM_PatchBreakpoints();
        g_VMBreakpointsSuspended = true;
    }
    RValue_SetReal(result, 0);
}

using vmtest::Mode;

class VMBranchOutcomes : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_outcomes_print", &Print, 1);
        Register("vm_outcomes_patch", &Patch, 0);
    }
    void SetUp() override {
        epsilon = g_VMEpsilon;
        startedPaused = Debug_IsPaused();
        LoopsWorld::SetUp();
    }
    void TearDown() override {
        g_VMEpsilon = epsilon;
        s_breakAt = nullptr;
        // A breakpoint reached with no debugger connected leaves the game paused.
        if (Debug_IsPaused() != startedPaused) Debug_SetPaused(startedPaused);
        LoopsWorld::TearDown();
    }
    double epsilon = 0;
    bool startedPaused = false;
};

const char* const kOps[] = {"lt", "le", "eq", "ne", "ge", "gt"};
const char* const kOpposite[] = {"ge", "gt", "ne", "eq", "lt", "le"};

std::string Real(const std::string& d) { return "push.d " + d + "\nconv.d.v\n"; }
const std::string kNaN = "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
const std::string kInf = "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
const std::string kMinusInf = "push.d -1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";

// Whether the comparison (an index into kOps) holds for the difference below minus top against the
// epsilon: NaN holds for none.
bool Holds(int op, double d, double e) {
    switch (op) {
    case 0: return d < -e;
    case 1: return d <= e;
    case 2: return d >= -e && d <= e;
    case 3: return d < -e || d > e;
    case 4: return d >= -e;
    default: return d > e;
    }
}

// The shapes a test of the subject (local s, argument 0) against the other (an int32 constant k, a
// double constant k, local t, argument 1) is compiled to. Each sets its bit of local r when the
// branch falls through. The last ones reach a branch another way: a jump carrying the result of
// the comparison to a branch whose own comparison (never run) is the opposite one, and a jump, with
// the subject pushed from the argument, to the constant of a comparison whose first value (never
// run) is another local, or to the other local.
enum Shape : unsigned {
    kLocalInt = 1,        // a local and an int32 constant
    kArgInt = 2,          // an argument and an int32 constant
    kSwitchCase = 4,      // a switch's copied subject and an int32 constant
    kLocalDouble = 8,     // a local and a double constant
    kTwoLocals = 16,      // two locals
    kResultInt = 32,      // an operator's result and an int32 constant
    kExprInt = 64,        // an expression of two locals and an int32 constant
    kExprLocal = 128,     // an expression of two locals and a local
    kExprDouble = 256,    // an expression of two locals and a double constant
    kStoredResult = 512,  // the comparison's result stored in a local, read back and branched on
    kSharedBranch = 1024, // the result jumped to the branch of the opposite comparison
    kIntoTheMiddle = 2048,  // the subject jumped to the constant of a joined comparison
    kIntoTheMiddleDouble = 4096,  // the same with a double constant
    kIntoTheMiddleLocal = 8192,   // the same with local t in place of the constant
    kLongConstant = 16384,        // a local and an int64 constant (no joined shape: the comparison alone)
    kLastShape = kLongConstant,
};
constexpr unsigned kOnOtherLocal = kTwoLocals | kExprLocal | kIntoTheMiddleLocal;
constexpr unsigned kExpressions = kResultInt | kExprInt | kExprLocal | kExprDouble;
constexpr unsigned kAllShapes = kLastShape * 2 - 1;

// A script of two arguments (the subject and the other) that prints, for each comparison and each
// branch (bt, then bf), the bits of the shapes that fell through; k is the constant compared with.
// The expressions multiply the subject by local u (1) or add 0: they leave out subjects that are
// no numbers.
std::string Tester(const std::string& k, unsigned shapes) {
    // (An int32 constant outside 16 bits takes the instruction's extra word.)
    const std::string pushK = (std::stol(k) == (int16_t)std::stol(k) ? "pushi " : "push.i ") + k + "\n";
    std::string s = "push.v arg.#0\npop.v.v local.s\npush.v arg.#1\npop.v.v local.t\n" + Real("1") + "pop.v.v local.u\n";
    int label = 0;
    auto fresh = [&] { return "L" + std::to_string(label++); };
    for (int op = 0; op < 6; ++op)
        for (const char* branch : {"bt", "bf"}) {
            const std::string cmp = std::string(kOps[op]) + "\n" + branch + " ";
            auto set = [](unsigned bit) {
                return "pushloc.v local.r\npushi " + std::to_string(bit) + "\nadd.i.v\npop.v.v local.r\n";
            };
            s += Real("0") + "pop.v.v local.r\n";
            auto skip = [&](unsigned bit, const std::string& test) {
                if (!(shapes & bit)) return;
                const std::string l = fresh();
                s += test + cmp + l + "\n" + set(bit) + l + ":\n";
            };
            skip(kLocalInt, "pushloc.v local.s\n" + pushK + "cmp.i.v ");
            skip(kArgInt, "push.v arg.#0\n" + pushK + "cmp.i.v ");
            if (shapes & kSwitchCase) {
                // The copy stays on the stack either way.
                const std::string taken = fresh(), after = fresh();
                s += "pushloc.v local.s\ndup.v 0\n" + pushK + "cmp.i.v " + cmp + taken + "\npopz.v\n" +
                     set(kSwitchCase) + "b " + after + "\n" + taken + ":\npopz.v\n" + after + ":\n";
            }
            skip(kLocalDouble, "pushloc.v local.s\npush.d " + k + "\ncmp.d.v ");
            skip(kTwoLocals, "pushloc.v local.s\npushloc.v local.t\ncmp.v.v ");
            skip(kResultInt, "pushloc.v local.s\npushi 0\nadd.i.v\n" + pushK + "cmp.i.v ");
            skip(kExprInt, "pushloc.v local.s\npushloc.v local.u\nmul.v.v\n" + pushK + "cmp.i.v ");
            skip(kExprLocal, "pushloc.v local.s\npushloc.v local.u\nmul.v.v\npushloc.v local.t\ncmp.v.v ");
            skip(kExprDouble, "pushloc.v local.s\npushloc.v local.u\nmul.v.v\npush.d " + k + "\ncmp.d.v ");
            if (shapes & kStoredResult) {
                const std::string l = fresh();
                s += "pushloc.v local.s\n" + pushK + "cmp.i.v " + kOps[op] + "\npop.v.b local.c\n" +
                     "pushloc.v local.c\nconv.v.b\n" + branch + " " + l + "\n" + set(kStoredResult) + l + ":\n";
            }
            if (shapes & kSharedBranch) {
                const std::string shared = fresh(), l = fresh();
                s += "pushloc.v local.s\n" + pushK + "cmp.i.v " + kOps[op] + "\nb " + shared + "\n" +
                     "pushloc.v local.s\n" + pushK + "cmp.i.v " + kOpposite[op] + "\n" + shared + ":\n" + branch +
                     " " + l + "\n" + set(kSharedBranch) + l + ":\n";
            }
            auto intoTheMiddle = [&](unsigned bit, const std::string& other, const char* types) {
                if (!(shapes & bit)) return;
                const std::string middle = fresh(), l = fresh();
                s += "push.v arg.#0\nb " + middle + "\npushloc.v local.u\n" + middle + ":\n" + other + "cmp." + types + " " +
                     cmp + l + "\n" + set(bit) + l + ":\n";
            };
            intoTheMiddle(kIntoTheMiddle, pushK, "i.v");
            intoTheMiddle(kIntoTheMiddleDouble, "push.d " + k + "\n", "d.v");
            intoTheMiddle(kIntoTheMiddleLocal, "pushloc.v local.t\n", "v.v");
            skip(kLongConstant, "pushloc.v local.s\npush.l " + k + "\ncmp.l.v ");
            s += "pushloc.v local.r\ncall.i vm_outcomes_print, 1\npopz.v\n";
        }
    return s + "exit.i";
}

// What Tester prints when every shape decides on the difference dk (against the constant) or dt
// (against the other), or, not comparable, only "ne" holds: a shape falls through when its
// comparison's holding is not the branch's.
std::string Expected(unsigned shapes, double dk, double dt, bool comparable, double e) {
    std::string out;
    for (int op = 0; op < 6; ++op)
        for (bool onTrue : {true, false}) {
            unsigned bits = 0;
            for (unsigned bit = 1; bit <= kLastShape; bit <<= 1) {
                if (!(shapes & bit)) continue;
                const bool holds = comparable ? Holds(op, bit & kOnOtherLocal ? dt : dk, e) : op == 3;
                if (holds != onTrue) bits |= bit;
            }
            out += "real:" + std::to_string(bits) + "\n";
        }
    return out;
}

struct Row {
    const char* what;
    std::string subject, other;  // what pushes each (a value)
    const char* k;               // the constant
    double dk, dt;               // subject less the constant, subject less the other, as compared
    unsigned shapes = kAllShapes;
    bool comparable = true;
};

// The locals of the tester: s, t, u, r, c and one spare.
constexpr uint16_t kTesterLocals = 6;

TEST_F(VMBranchOutcomes, EveryComparisonBranchesBothWaysOnWhatItDecidesForEveryShapeAndOperand) {
    const double e = g_VMEpsilon;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const unsigned others = kAllShapes & ~kExpressions;
    const std::vector<Row> rows = {
        {"below", Real("2"), Real("3"), "3", -1, -1},
        {"equal", Real("3"), Real("3"), "3", 0, 0},
        {"above", Real("4"), Real("3"), "3", 1, 1},
        {"within the epsilon above", Real("3.000009"), Real("3"), "3", 3.000009 - 3, 3.000009 - 3},
        {"within the epsilon below", Real("2.999991"), Real("3"), "3", 2.999991 - 3, 2.999991 - 3},
        {"just past the epsilon above", Real("3.000011"), Real("3"), "3", 3.000011 - 3, 3.000011 - 3},
        {"just past the epsilon below", Real("2.999989"), Real("3"), "3", 2.999989 - 3, 2.999989 - 3},
        {"-0 against 0", Real("-0"), Real("0"), "0", 0, 0},
        {"a subnormal against 0", Real("4.9e-324"), Real("-0"), "0", 4.9e-324, 4.9e-324},
        {"a negative int32 bound", Real("-2147483648"), Real("-2147483647"), "-2147483648", 0, -1},
        {"NaN", kNaN, Real("3"), "3", nan, nan},
        {"NaN against NaN (the other above it, as the general comparison has it)", kNaN, kNaN, "3", nan, 2 * e},
        {"infinity", kInf, Real("3"), "3", inf, inf},
        {"minus infinity", kMinusInf, Real("3"), "3", -inf, -inf},
        {"infinity against infinity (equal)", kInf, kInf, "3", inf, 0},
        {"minus infinity against infinity", kMinusInf, kInf, "3", -inf, -inf},
        {"int64 past 2^53 against int64 one below", "push.l 9007199254740993\nconv.l.v\n",
         "push.l 9007199254740992\nconv.l.v\n", "3", 9007199254740990.0, 1, others},
        {"int64 past 2^53 against the real it rounds to", "push.l 9007199254740993\nconv.l.v\n",
         Real("9007199254740992"), "3", 9007199254740990.0, 0, others},
        {"a bool against its number", "pushi 1\nconv.i.b\nconv.b.v\n", Real("1"), "1", 0, 0, others},
        {"a bool below", "pushi 1\nconv.i.b\nconv.b.v\n", Real("3"), "3", -2, -2, others},
        {"a string of the number", "push.s \"3\"\nconv.s.v\n", Real("3"), "3", 0, 0, others},
        {"a string of a larger number", "push.s \"10\"\nconv.s.v\n", Real("3"), "3", 7, 7, others},
        {"undefined", "call.i 100002, 0\n", Real("3"), "3", 0, 0, others, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string tester = Tester(row.k, row.shapes);
        const std::string outcome = SameInEveryLoop(
            {{"main", row.other + row.subject + "call.i 100001, 2\npopz.v\npushi 0\nconv.i.v\nret.v"},
             {"tester", tester, 2, kTesterLocals},
             {"nothing", "exit.i"}},
            s_printed);
        const std::string expected = Expected(row.shapes, row.dk, row.dt, row.comparable, e);
        EXPECT_EQ(outcome, "real:0 | printed:" + expected);
    }
}


// The epsilon is read when the comparison runs, not when its code was decoded: main changes it
// between two calls of the same tester (a difference of 5e-4 above, then within; 1e-10 within, then
// above once math_set_epsilon(0) makes it 1e-11) and puts it back.
TEST_F(VMBranchOutcomes, AnEpsilonChangedWhileTheCodeRunsDecidesTheNextComparisons) {
    const std::string callTester = "call.i 100001, 2\npopz.v\n";
    auto setEpsilon = [](const char* e) { return Real(e) + "call.i math_set_epsilon, 1\npopz.v\n"; };
    const std::string main = Real("3") + Real("3.0005") + callTester + setEpsilon("0.001") + Real("3") + Real("3.0005") +
                             callTester + setEpsilon("0") + Real("3") + Real("3.0000000001") + callTester +
                             setEpsilon("0.00001") + Real("3") + Real("3.0000000001") + callTester +
                             "pushi 0\nconv.i.v\nret.v";
    const double e = g_VMEpsilon;
    const std::string outcome =
        SameInEveryLoop({{"main", main}, {"tester", Tester("3", kAllShapes), 2, kTesterLocals}}, s_printed);
    EXPECT_EQ(outcome, "real:0 | printed:" + Expected(kAllShapes, 3.0005 - 3, 3.0005 - 3, true, e) +
                           Expected(kAllShapes, 3.0005 - 3, 3.0005 - 3, true, 0.001) +
                           Expected(kAllShapes, 3.0000000001 - 3, 3.0000000001 - 3, true, 1e-11) +
                           Expected(kAllShapes, 3.0000000001 - 3, 3.0000000001 - 3, true, e));
    EXPECT_EQ(g_VMEpsilon, e);
}

// A loop whose backward branch ends a joined comparison (each shape, on true and on false) counts
// a step of the budget at each turn: a budget spent between the comparison and its branch ends the
// loop at the same turn, with the same error, in every loop; a budget it does not spend changes
// nothing.
TEST_F(VMBranchOutcomes, ABudgetSpentAtABackwardBranchOnAComparisonEndsTheSameTurnInEveryLoop) {
    // The body prints the counter after its step, so the test that follows is not joined to the step.
    const std::string body = "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                             "pushloc.v local.i\ncall.i vm_outcomes_print, 1\npopz.v\n";
    const std::string start = "pushi 0\npop.v.i local.i\n" + Real("5") + "pop.v.v local.n\n" + Real("1") +
                              "pop.v.v local.u\n";
    const std::string end = "pushloc.v local.i\nret.v";
    const struct {
        const char* what;
        std::string test;
        bool copied = false;
    } loops[] = {
        {"a local below an int32 constant, on true", "pushloc.v local.i\npushi 5\ncmp.i.v lt\nbt head\n"},
        {"a local not at least an int32 constant, on false", "pushloc.v local.i\npushi 5\ncmp.i.v ge\nbf head\n"},
        {"a local below a double constant", "pushloc.v local.i\npush.d 5\ncmp.d.v lt\nbt head\n"},
        {"two locals, on false", "pushloc.v local.i\npushloc.v local.n\ncmp.v.v ge\nbf head\n"},
        {"an operator's result, on false", "pushloc.v local.i\npushi 0\nadd.i.v\npushi 5\ncmp.i.v ge\nbf head\n"},
        {"an expression", "pushloc.v local.i\npushloc.v local.u\nmul.v.v\npushi 5\ncmp.i.v lt\nbt head\n"},
        {"an expression against a local, on false",
         "pushloc.v local.i\npushloc.v local.u\nmul.v.v\npushloc.v local.n\ncmp.v.v eq\nbf head\n"},
        {"a switch's copy", "pushloc.v local.i\ndup.v 0\npushi 5\ncmp.i.v lt\nbt again\n", true},
    };
    for (const auto& loop : loops) {
        SCOPED_TRACE(loop.what);
        // (A switch's copy leaves the loop with the copy on the stack: the branch back pops it.)
        const std::string main = loop.copied ? start + "b head\nagain:\npopz.v\nhead:\n" + body + loop.test + "popz.v\n" + end
                                             : start + "head:\n" + body + loop.test + end;
        for (int64_t budget : {0, 1, 3, 4, 5, 100}) {
            SCOPED_TRACE(budget);
            auto run = [&](vmtest::ScriptPackage& p, Mode m) {
                VM_SetStepBudget(budget);
                std::string out = Outcome(p, m, s_printed);
                VM_SetStepBudget(-1);
                return out;
            };
            const std::string outcome = SameInEveryLoop({{"main", main, 0, 3}}, s_printed, run);
            if (budget >= 4) {
                EXPECT_EQ(outcome, "real:5 | printed:real:1\nreal:2\nreal:3\nreal:4\nreal:5\n");
            } else {
                EXPECT_NE(outcome.find("step budget"), std::string::npos) << outcome;
            }
        }
    }
}


// A breakpoint patched, from a call in the running code, on any instruction of a chain of a switch's
// case tests (the copy, the constant, the comparison, the branch on true or on false), of a loop's
// test or of a test reached by a jump into its middle is reached by every loop, which then gives
// what the run without it gives.
TEST_F(VMBranchOutcomes, ABreakpointOnAComparisonOrItsBranchPatchedWhileRunningIsReachedByEveryLoop) {
    const std::string source =
        "call.i vm_outcomes_patch, 0\npopz.v\npushi 0\npop.v.i local.i\npushi 0\npop.v.i local.sum\nb test\n"  // 0-6
        "body:\npushloc.v local.i\n"                                                                        // 7
        "dup.v 0\npushi 1\ncmp.i.v eq\nbt one\n"                                                             // 8-11
        "dup.v 0\npushi 2\ncmp.i.v eq\nbt two\n"                                                             // 12-15
        "dup.v 0\npush.i 3\ncmp.i.v ne\nbf three\n"                                                          // 16-19
        "popz.v\nb next\n"                                                                                   // 20-21
        "one:\npopz.v\npushloc.v local.sum\npushi 10\nadd.i.v\npop.v.v local.sum\nb next\n"                  // 22-27
        "two:\npopz.v\npushloc.v local.sum\npushi 100\nadd.i.v\npop.v.v local.sum\nb next\n"                 // 28-33
        "three:\npopz.v\npushloc.v local.i\nb middle\npushloc.v local.sum\n"                                 // 34-37 (37 never runs)
        "middle:\npush.d 3\ncmp.d.v ge\nbf next\n"                                                           // 38-40
        "pushloc.v local.sum\npushi 1000\nadd.i.v\npop.v.v local.sum\n"                                      // 41-44
        "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"                                      // 45-48
        "test:\npushloc.v local.i\npushi 5\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v";                // 49-54
    const std::string whole = "real:1110 | printed:";
    vmtest::ScriptPackage p;
    p.Add("main", source, 0, 2);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(Outcome(p, Mode::kThreaded, s_printed), whole);  // decoded, records made
    CScript* script = Script_Get(Script_Find("main"));
    ASSERT_NE(script, nullptr);
    const kit::Code code = kit::Assemble(source);
    ASSERT_EQ(code.instructions.size(), 55u);
    for (size_t instruction = 7; instruction <= 52; ++instruction) {
        if (instruction == 37) continue;
        SCOPED_TRACE(instruction);
        uint8_t* at = script->code->i_pVM->m_pBuffer + code.instructions[instruction];
        const uint32_t original = VM_Read<uint32_t>(at);
        for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
            SCOPED_TRACE(vmtest::Name(m));
            s_breakAt = at;
            EXPECT_EQ(Outcome(p, m, s_printed), whole);
            s_breakAt = nullptr;
            EXPECT_EQ(VM_Read<uint32_t>(at), original) << "the breakpoint was not reached";
            g_VMBreakpointsSuspended = false;
            VM_UnpatchBreakpoints();
            VM_ClearBreakpoints();
        }
    }
}

}  // namespace

}  // namespace VM_BranchOutcomes_test
