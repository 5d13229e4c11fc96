// Random programs shaped as the compiler lays out structured code (kit/ProgramGen.h): try statements
// of every shape in every part of every other, if/else, loops with break and continue, switch,
// return and exit, script calls and throws of every kind. Every program must pass the load-time
// check and leave, in the threaded, the plain and the debugger-aware loop, the trace its statements
// mean. A fixed set of seeds runs every time, then fresh ones; a failure names its seed, which
// VANTLE_PROGRAM_SEED=N runs alone (VANTLE_PROGRAM_FRESH=N sets how many fresh seeds run).
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"
#include "kit/Assembler.h"
#include "kit/ProgramGen.h"

namespace GeneratedPrograms_test {

namespace {

namespace gen = kit::programgen;
using vmtest::Mode;

constexpr uint64_t kFixedSeeds = 400;
constexpr uint64_t kFreshSeeds = 150;

std::string CallById(const char* name, int argc) { return vmtest::Call(name, argc); }

// What the programs print (nothing: they print nothing).
std::string s_printed;
// The instances the programs' with-blocks visit (gen::WithInstances()), made for each test.
std::vector<CInstance*> s_instances;

class GeneratedPrograms : public vmtest::LoopsWorld {
public:
    static std::string OutcomeIn(vmtest::ScriptPackage& p, Mode m) { return Outcome(p, m, s_printed); }

protected:
    void SetUp() override {
        LoopsWorld::SetUp();
        s_instances.clear();
        for (const gen::WithInstance& w : gen::WithInstances()) {
            CInstance* i = new CInstance(w.id, w.object, true, 0, 0);
            Root(("gen_instance_" + std::to_string(w.id)).c_str(), i);
            Instance_Register(i);
            s_instances.push_back(i);
        }
    }
    void TearDown() override {
        s_instances.clear();
        LoopsWorld::TearDown();
    }
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Tally {
    int64_t programs = 0, loaded = 0, runs = 0, instructions = 0, statements = 0, stackSelectorsOverTries = 0,
            stackSelectorsBetweenSlots = 0;
    int64_t endsAfterALeftFinally = 0;  // finally blocks that end after a jump left one inside them (the model's count)
    gen::Coverage coverage;
};

// Whether a fatal failure was recorded after the test's first 'from' results: HasFatalFailure()
// stays set after the first one, and would charge every later program with it.
bool FatalSince(int from) {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = from; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).fatally_failed()) return true;
    return false;
}

int ResultsSoFar() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// Builds, checks and runs one program in every loop; false when it failed somewhere (its own
// failures only).
bool RunProgram(const gen::Program& program, Tally& tally) {
    ++tally.programs;
    const int before = ResultsSoFar();
    vmtest::ScriptPackage p;
    std::vector<gen::Unit> units{gen::MainUnit(CallById, '@')};
    for (const gen::Block& f : program.functions) units.push_back(gen::FunctionUnit(f, CallById, '@'));
    for (const gen::Unit& u : units) {
        tally.stackSelectorsOverTries += u.stackSelectorsOverTries;
        tally.stackSelectorsBetweenSlots += u.stackSelectorsBetweenSlots;
    }
    try {
        for (size_t k = 0; k < units.size(); ++k) {
            const std::string source = vmtest::WithOffsets(units[k].source);
            tally.instructions += int64_t(kit::Assemble(source).instructions.size());
            p.Add(k == 0 ? "main" : "f" + std::to_string(k), source, 0, uint16_t(units[k].locals));
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the generator wrote code the assembler refuses: " << e.what();
        return false;
    }
    p.Load();
    if (FatalSince(before)) return false;
    ++tally.loaded;
    // The tags the with-blocks read (the package's load names the variable anew).
    for (size_t k = 0; k < s_instances.size(); ++k) RValue_SetReal(s_instances[k]->GetMemberByName("tag"), gen::WithInstances()[k].tag);
    for (size_t k = 0; k < program.functions.size(); ++k) tally.coverage.Add(program.functions[k], "function");
    for (const gen::Block& f : program.functions) tally.statements += int64_t(f.size());
    RValue expected = {{0}, 0, KIND_REAL};
    int64_t endsAfterALeftFinally = 0;
    expected.val = gen::Expected(program, &endsAfterALeftFinally);
    tally.endsAfterALeftFinally += endsAfterALeftFinally;
    const std::string want = vmtest::Describe(expected) + " | printed:";
    bool same = true;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger, Mode::kThreaded}) {
        const std::string got = GeneratedPrograms::OutcomeIn(p, m);
        ++tally.runs;
        EXPECT_EQ(got, want) << vmtest::Name(m);
        same = same && got == want;
    }
    return same;
}

// severalInstances: with-blocks over the fixture's instances too (false: the program the seed gave
// before the generator wrote them).
bool RunSeed(uint64_t seed, Tally& tally, bool severalInstances = true) {
    SCOPED_TRACE("program seed " + std::to_string(seed) + " (VANTLE_PROGRAM_SEED=" + std::to_string(seed) + " runs it alone)");
    return RunProgram(gen::Generate(seed, severalInstances), tally);
}

// One seed's program loads and prints what the model expects in every loop (each run counted).
void ExpectSeedLoadsAndRuns(uint64_t seed, bool severalInstances = true) {
    Tally tally;
    EXPECT_TRUE(RunSeed(seed, tally, severalInstances));
    EXPECT_EQ(tally.loaded, 1);
    EXPECT_EQ(tally.runs, 4);
}

gen::Stmt Try(gen::Block body, gen::Block handler = {}) {
    gen::Stmt s{gen::Stmt::kTry};
    s.a = std::move(body);
    s.b = std::move(handler);
    return s;
}
gen::Stmt If(int modulus, int residue, gen::Block then) {
    gen::Stmt s{gen::Stmt::kIf, modulus, residue};
    s.a = std::move(then);
    return s;
}
gen::Stmt Mark(int digit) { return gen::Stmt{gen::Stmt::kMark, digit}; }
gen::Stmt Finally(gen::Block body, gen::Block finally) {
    gen::Stmt s{gen::Stmt::kTry};
    s.shape = gen::Shape::kFinally;
    s.a = std::move(body);
    s.c = std::move(finally);
    return s;
}
gen::Stmt Loop(int turns, gen::Block body) {
    gen::Stmt s{gen::Stmt::kLoop, turns};
    s.a = std::move(body);
    return s;
}
gen::Stmt WithSelf(gen::Block body) {
    gen::Stmt s{gen::Stmt::kWith, gen::kWithSelf};
    s.a = std::move(body);
    return s;
}
gen::Stmt SwitchDefault(gen::Block body) {
    gen::Stmt s{gen::Stmt::kSwitch, 2};
    s.cases.push_back({-1, std::move(body), true});
    return s;
}
const gen::Stmt kBreak{gen::Stmt::kBreak}, kContinue{gen::Stmt::kContinue}, kThrowText{gen::Stmt::kThrowText};
gen::Stmt Throw(int value) { return gen::Stmt{gen::Stmt::kThrow, value}; }
// Every try statement of the block (and inside it) drops the hook's slots at its entries, or none
// but those in a with-block (whose popenv reads its record on top, as the generator lays them out).
void DropHookSlots(gen::Block& block, bool drops, bool inWith = false) {
    for (gen::Stmt& s : block) {
        if (s.kind == gen::Stmt::kTry) s.dropsHookSlots = drops || inWith;
        const bool with = inWith || s.kind == gen::Stmt::kWith;
        DropHookSlots(s.a, drops, with);
        DropHookSlots(s.b, drops, with);
        DropHookSlots(s.c, drops, with);
        for (gen::SwitchCase& c : s.cases) DropHookSlots(c.body, drops, with);
    }
}

}  // namespace

// A path whose try body ends in a return (its normal end dead) meets, at the catch's join, nothing
// but the catch path; the try statement after it then joins a path carrying a floor from an earlier
// conditional try with one carrying the catch's slots. Both take either branch of the condition, and
// the second try body also ends in a throw, an exit and an instruction that always fails.
TEST_F(GeneratedPrograms, ATryBodyThatNeverEndsNormallyAfterAConditionalTryLoads) {
    const gen::Stmt ends[] = {{gen::Stmt::kReturn, 1}, {gen::Stmt::kExit}, {gen::Stmt::kThrow, 2}, {gen::Stmt::kFail}};
    Tally tally;
    for (const gen::Stmt& end : ends) {
        for (int residue : {0, 1}) {
            SCOPED_TRACE(std::string(gen::Coverage::KindName(end.kind)) + (residue ? ", condition false" : ", condition true"));
            gen::Program p;
            p.functions.push_back({Mark(1), Try({If(2, residue, {Try({{gen::Stmt::kThrow, 3}}, {Mark(4)})})}, {Mark(5)}),
                                   Try({end}, {Mark(6)}), Try({Try({{gen::Stmt::kCall, 1}}, {Mark(2)})}, {Mark(3)}),
                                   {gen::Stmt::kReturn, 0}});
            p.functions.push_back({Mark(7)});
            RunProgram(p, tally);
        }
    }
    EXPECT_EQ(tally.loaded, 8);
}

// A switch keeps its selector on the stack while its cases run try statements whose catch and
// finally entries leave the hook's slots above it; break and fall-through leave the cases, and
// the switch's end drops the selector from under those slots. Each selector value is taken.
TEST_F(GeneratedPrograms, ASwitchWhoseCasesCatchKeepsItsSelectorOnTheStack) {
    Tally tally;
    auto tryStatement = [](gen::Block body, gen::Block handler, gen::Shape shape, gen::Block finally = {}) {
        gen::Stmt s = Try(std::move(body), std::move(handler));
        s.shape = shape;
        s.c = std::move(finally);
        return s;
    };
    gen::Stmt sw{gen::Stmt::kSwitch, 3};
    sw.cases.push_back({0, {tryStatement({{gen::Stmt::kThrow, 1}}, {Mark(2)}, gen::Shape::kCatch)}, false});
    sw.cases.push_back({1, {tryStatement({Mark(3), {gen::Stmt::kThrow, 2}}, {Mark(4)}, gen::Shape::kBoth, {Mark(5)}),
                            If(2, 0, {{gen::Stmt::kBreak}}), Mark(6)}, true});
    sw.cases.push_back({-1, {tryStatement({{gen::Stmt::kFail}}, {Mark(6)}, gen::Shape::kCatch), If(2, 1, {{gen::Stmt::kBreak}}), Mark(2)},
                        true});
    for (int lead = 0; lead < 6; ++lead) {
        SCOPED_TRACE("lead " + std::to_string(lead));
        gen::Program p;
        p.functions.push_back({});
        for (int k = 0; k < lead; ++k) p.functions[0].push_back(Mark(1 + k));
        p.functions[0].push_back(sw);
        p.functions[0].push_back(Mark(7));
        RunProgram(p, tally);
    }
    EXPECT_EQ(tally.loaded, 6);
    EXPECT_EQ(tally.stackSelectorsOverTries, 6);
}

// A fresh seed whose program the check refused: a switch's selector dropped from under a floor
// on a path where the stack is [vF] after another path fixed the drop's depth deeper.
TEST_F(GeneratedPrograms, AFreshSeedWhoseSwitchDropTheCheckRefusedLoadsAndRuns) {
    ExpectSeedLoadsAndRuns(16803728421138ull, false);
}

// A fresh seed whose program the check refused: a catch's switch whose only case reaching its end
// holds a try/finally with a return in its body, so the selector's drop meets nothing but the
// finally entry's slots above it and drops one of them; the catch's end meets the try body's with
// the selector and a slot left under nothing.
TEST_F(GeneratedPrograms, AFreshSeedWhoseSelectorStaysUnderAFinallySlotLoadsAndRuns) {
    ExpectSeedLoadsAndRuns(19292054798543ull, false);
}

// A fresh seed whose program the check refused ("paths meet here with different stacks: stack
// [vcvF] and stack [Fv]": a path walked before a join above it was widened meets one walked after).
// Shrunk, it is: a try/finally whose body holds a
// switch (selector kept on the stack) with a case that breaks out of a try/catch whose body returns,
// then another such switch whose only case breaks out of an empty try/catch; and a second function
// with a switch whose selector is in a local. VANTLE_PROGRAM_SHRINK=39180974095476 prints its code.
TEST_F(GeneratedPrograms, AFreshSeedWhoseSwitchAfterAReturningCatchLoads) {
    ExpectSeedLoadsAndRuns(39180974095476ull, false);
}

// A fresh seed whose program lost its exception: a break out of a finally block that also ends a
// try/catch's body, inside a switch's case in a finally block that holds an exception (the with-block
// over all instances before it makes the case the one that runs).
TEST_F(GeneratedPrograms, AFreshSeedWhoseBreakEndsATryWithoutFinallyKeepsTheOuterException) {
    ExpectSeedLoadsAndRuns(28364238897254ull);
}

// A fresh seed whose program the check refused: a finally block (its entry's slots kept) holding a
// switch whose case holds a try/catch that keeps its slots; the switch's end kept the stack the
// finally entry brought, then met the path without an exception, with the selector between floors
// that lie apart on the two paths.
TEST_F(GeneratedPrograms, AFreshSeedWhoseSelectorLiesBetweenFloorsApartLoadsAndRuns) {
    ExpectSeedLoadsAndRuns(30595552951348ull);
}

// A fresh seed whose program the check refused: a switch's end met with the selector and a variable
// under it on both paths, a floor above on one and a catch's slots with an inner switch's selector
// between them on the other. Taking every variable into one floor left the selector's drop nothing
// but that floor; keeping apart the two both paths pushed leaves it the selector under a floor.
TEST_F(GeneratedPrograms, AFreshSeedWhoseSharedVariablesWentIntoOneFloorLoadsAndRuns) {
    ExpectSeedLoadsAndRuns(34600216483262ull);
}

// A break or continue out of a finally block that runs inside another finally block: the exception
// the left block held goes with the jump, and the block around it ends with its own exception (which
// its end rethrows) or none. The two programs fresh seeds cut down to, then their neighbours:
// continue, a switch's break, a with-block's, three blocks deep, a jump that also ends a try body
// around it (running a copy of its finally code), a catch before the jump, and blocks inside blocks
// that end without a jump. Each with the hook's slots kept at the entries and dropped.
TEST_F(GeneratedPrograms, AJumpOutOfAFinallyBlockInsideAnotherLeavesTheOuterBlockItsOwnException) {
    // What the statements mean for the two cut-down programs: a jump out of a finally block drops
    // its exception (0: nothing reaches main's catch), and a finally block ending normally rethrows
    // what it held ("boom" reaches main's catch, which records 8 for it).
    const gen::Program nothingPending{{{Finally({}, {Loop(2, {Finally({kThrowText}, {kBreak})})})}}};
    const gen::Program boomPending{{{Finally({kThrowText}, {WithSelf({Finally({}, {kBreak})})})}}};
    EXPECT_EQ(gen::Expected(nothingPending), 0);
    EXPECT_EQ(gen::Expected(boomPending), 8);
    const std::vector<gen::Block> cases = {
        nothingPending.functions[0],
        boomPending.functions[0],
        {Finally({Throw(1)}, {Loop(2, {Finally({Throw(2)}, {kBreak})}), Mark(3)})},
        {Finally({}, {Loop(2, {Mark(1), Finally({Throw(2)}, {kContinue}), Mark(5)})})},
        {Finally({Throw(3)}, {SwitchDefault({Finally({kThrowText}, {kBreak})}), Mark(2)})},
        {Finally({Throw(1)}, {WithSelf({Finally({Throw(2)}, {kContinue})}), Mark(5)})},
        {Finally({Throw(1)}, {Loop(1, {Finally({Throw(2)}, {Loop(1, {Finally({Throw(3)}, {kBreak})}), kBreak})}), Mark(4)})},
        {Finally({Throw(1)}, {Loop(1, {Finally({Finally({Throw(2)}, {kBreak})}, {Mark(6)})}), Mark(4)})},
        {Finally({Throw(1)}, {Loop(1, {Finally({kThrowText}, {Try({Throw(2)}, {Mark(2)}), kBreak})}), Mark(4)})},
        {Finally({Throw(1)}, {Finally({Throw(2)}, {Mark(2)})})},
        {Finally({Throw(1)}, {Finally({Throw(2)}, {Loop(2, {Mark(1), kBreak})})})},
        {Finally({Throw(1)}, {Loop(2, {Finally({}, {Finally({Throw(3)}, {Mark(2)})})}), Mark(4)})},
        // Jumps that also end the body or catch of a try statement without a finally block: no copy
        // of finally code follows on their way, which the end of the block around must not count.
        {Finally({Throw(1)}, {SwitchDefault({Try({Finally({}, {kBreak})})}), Mark(2)})},
        {Finally({Throw(1)}, {Loop(1, {Try({Throw(2)}, {Finally({}, {kBreak})})}), Mark(4)})},
        {Finally({Throw(3)}, {WithSelf({Try({Try({Finally({kThrowText}, {kContinue})})})}), Mark(5)})},
        {Finally({Throw(1)}, {Loop(1, {Finally({Try({Finally({Throw(2)}, {kBreak})})}, {Mark(6)})}), Mark(4)})},
        {Finally({Throw(2)}, {Loop(2, {Try({Finally({}, {kContinue})}, {Mark(3)}), Mark(7)}), Mark(1)})},
    };
    Tally tally;
    int k = 0;
    for (const gen::Block& body : cases) {
        for (bool drops : {false, true}) {
            SCOPED_TRACE("case " + std::to_string(k) + (drops ? ", entries drop the hook's slots" : ""));
            gen::Program p;
            p.functions.push_back(body);
            DropHookSlots(p.functions[0], drops);
            EXPECT_TRUE(RunProgram(p, tally));
        }
        ++k;
    }
    EXPECT_EQ(tally.loaded, int64_t(2 * cases.size()));
    EXPECT_EQ(tally.runs, 4 * tally.loaded);
    EXPECT_GE(tally.coverage.jumpsOutOfNestedFinally, int64_t(2 * 13));
    EXPECT_GE(tally.endsAfterALeftFinally, int64_t(2 * 13));
}

TEST_F(GeneratedPrograms, CompilerShapedProgramsLoadAndRunAsTheirStatementsSay) {
    Tally tally;
    std::vector<uint64_t> seeds;
    if (const uint64_t one = EnvNumber("VANTLE_PROGRAM_SEED", 0)) {
        seeds.push_back(one);
    } else {
        for (uint64_t s = 1; s <= kFixedSeeds; ++s) seeds.push_back(s);
        const uint64_t fresh = EnvNumber("VANTLE_PROGRAM_FRESH", kFreshSeeds);
        const uint64_t base = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) | (1ull << 40);
        for (uint64_t s = 0; s < fresh; ++s) seeds.push_back(base + s * 7919);
    }
    // Every seed runs, whatever failed before it, and each failing one is named.
    std::vector<uint64_t> failed;
    for (uint64_t seed : seeds) {
        if (RunSeed(seed, tally)) continue;
        failed.push_back(seed);
        std::printf("[ generated ] seed %llu failed (VANTLE_PROGRAM_SEED=%llu runs it alone)\n", (unsigned long long)seed,
                    (unsigned long long)seed);
    }
    EXPECT_EQ(failed.size(), 0u) << failed.size() << " of " << seeds.size() << " programs failed";
    // The programs were live: each was checked, and each run reached its end with the trace.
    EXPECT_EQ(tally.loaded, int64_t(seeds.size()));
    EXPECT_EQ(tally.runs, 4 * tally.loaded);
    std::string kinds;
    for (const auto& [name, count] : tally.coverage.kinds) kinds += " " + name + " " + std::to_string(count) + ",";
    std::string jumps;
    for (const std::string& j : tally.coverage.jumps) jumps += " " + j + ",";
    std::string withs;
    for (const std::string& w : tally.coverage.withBodies) withs += " " + w + ",";
    std::printf("[ generated ] %lld programs (%lld fixed seeds, %lld fresh), %lld loaded, %zu failed, %lld runs, %lld instructions, "
                "%zu try shapes (statement around, how the body ends), %lld switches keeping their selector on the stack over "
                "a case's try statement (%lld of them between slots of counts that differ by path); statements:%s jumps:%s "
                "with bodies:%s; %lld jumps out of a finally block into the one around it, %lld ends of a finally block after one\n",
                (long long)tally.programs, (long long)std::min<uint64_t>(seeds.size(), kFixedSeeds),
                (long long)(seeds.size() > kFixedSeeds ? seeds.size() - kFixedSeeds : 0), (long long)tally.loaded,
                failed.size(), (long long)tally.runs, (long long)tally.instructions, tally.coverage.shapes.size(),
                (long long)tally.stackSelectorsOverTries, (long long)tally.stackSelectorsBetweenSlots, kinds.c_str(), jumps.c_str(),
                withs.c_str(), (long long)tally.coverage.jumpsOutOfNestedFinally, (long long)tally.endsAfterALeftFinally);
    // Every statement kind and a wide spread of try shapes were met.
    if (seeds.size() >= kFixedSeeds) {
        EXPECT_EQ(tally.coverage.kinds.size(), 14u);
        EXPECT_GE(tally.coverage.shapes.size(), 150u);
        EXPECT_GE(tally.stackSelectorsOverTries, 50);  // switches whose selector stays on the stack under a case's try
        EXPECT_GE(tally.coverage.jumpsOutOfNestedFinally, 10);  // breaks and continues out of a finally block into the one around it
        EXPECT_GE(tally.endsAfterALeftFinally, 10);  // ... after which the block around ends, one of the two holding an exception
        // ... with slots of a count no path knows left below it before the switch, or left above it by
        // a jump out of a handler block
        EXPECT_GE(tally.stackSelectorsBetweenSlots, 25);
        // With-blocks over several instances and over one, left by every jump, holding every try shape.
        for (const char* target : {"several instances", "one instance"})
            for (const char* kind : {"break", "continue", "return", "exit", "throw", "call", "switch", "loop", "with",
                                     "try/catch", "try/finally", "try/catch+finally"}) {
                const std::string name = std::string(kind) + " in with over " + target;
                EXPECT_EQ(tally.coverage.withBodies.count(name), 1u) << name;
            }
        // Every jump out of every part of every try shape.
        for (const char* jump : {"break", "continue", "return", "exit"})
            for (const char* shape : {"try/catch", "try/finally", "try/catch+finally"})
                for (const char* part : {"body", "catch", "finally"}) {
                    if ((std::string(part) == "catch" && std::string(shape) == "try/finally") ||
                        (std::string(part) == "finally" && std::string(shape) == "try/catch"))
                        continue;
                    const std::string name = std::string(jump) + " in " + shape + " " + part;
                    EXPECT_EQ(tally.coverage.jumps.count(name), 1u) << name;
                }
    }
}


// ---- Shrinking a failing seed ----
// VANTLE_PROGRAM_SHRINK=N cuts seed N's program down, statement by statement, while it still
// fails somewhere, then prints what is left, its expected trace and each function's code with
// the byte offset of every instruction (the offsets the check's messages name).
namespace {
std::string Show(const gen::Block& b, int indent);
std::string Show(const gen::Stmt& s, int indent) {
    std::string pad(size_t(indent * 2), ' ');
    static const char* const shapes[] = {"catch", "finally", "both"};
    std::string out = pad + gen::Coverage::KindName(s.kind) + " " + std::to_string(s.value);
    if (s.kind == gen::Stmt::kIf) out += " res " + std::to_string(s.residue);
    if (s.kind == gen::Stmt::kTry) out += std::string(" ") + shapes[int(s.shape)] + (s.dropsHookSlots ? " drops" : "");
    if (s.kind == gen::Stmt::kSwitch && s.selectorInLocal) out += " inlocal";
    out += "\n";
    if (!s.a.empty() || s.kind == gen::Stmt::kTry) out += pad + " A:\n" + Show(s.a, indent + 1);
    if (!s.b.empty()) out += pad + " B:\n" + Show(s.b, indent + 1);
    if (!s.c.empty()) out += pad + " C:\n" + Show(s.c, indent + 1);
    for (const auto& c : s.cases) out += pad + " case " + std::to_string(c.match) + (c.breaks ? " breaks" : " falls") + ":\n" + Show(c.body, indent + 1);
    return out;
}
std::string Show(const gen::Block& b, int indent) {
    std::string out;
    for (const auto& s : b) out += Show(s, indent);
    return out;
}
bool Valid(const gen::Block& b, bool canBreak, bool canContinue) {
    for (const auto& s : b) {
        if (s.kind == gen::Stmt::kBreak && !canBreak) return false;
        if (s.kind == gen::Stmt::kContinue && !canContinue) return false;
        bool cb = canBreak, cc = canContinue;
        if (s.kind == gen::Stmt::kLoop || s.kind == gen::Stmt::kWith) cb = cc = true;
        if (s.kind == gen::Stmt::kSwitch) cb = true;
        if (!Valid(s.a, cb, cc) || !Valid(s.b, cb, cc) || !Valid(s.c, cb, cc)) return false;
        for (const auto& c : s.cases) if (!Valid(c.body, cb, cc)) return false;
    }
    return true;
}
bool Fails(const gen::Program& p) {
    for (const auto& f : p.functions) if (f.empty() || !Valid(f, false, false)) return false;
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        Tally t;
        RunProgram(p, t);
    }
    return results.size() > 0;
}
// Every program one step smaller than `whole` in block b (a statement gone, a statement replaced by
// one of its blocks or cases, a case gone, a catch+finally try without one of them).
void Reductions(gen::Block& b, gen::Program& whole, std::vector<gen::Program>& out) {
    for (size_t i = 0; i < b.size(); ++i) {
        gen::Block saved = b;
        b.erase(b.begin() + long(i));
        out.push_back(whole);
        b = saved;
        gen::Stmt s = b[i];
        for (gen::Block* child : {&s.a, &s.b, &s.c}) {
            gen::Block repl = saved;
            repl.erase(repl.begin() + long(i));
            repl.insert(repl.begin() + long(i), child->begin(), child->end());
            b = repl;
            out.push_back(whole);
            b = saved;
        }
        for (auto& c : s.cases) {
            gen::Block repl = saved;
            repl.erase(repl.begin() + long(i));
            repl.insert(repl.begin() + long(i), c.body.begin(), c.body.end());
            b = repl;
            out.push_back(whole);
            b = saved;
        }
        for (size_t k = 0; k < b[i].cases.size(); ++k) {
            auto cs = b[i].cases;
            b[i].cases.erase(b[i].cases.begin() + long(k));
            out.push_back(whole);
            b[i].cases = cs;
        }
        if (b[i].kind == gen::Stmt::kTry && b[i].shape == gen::Shape::kBoth) {
            b[i].shape = gen::Shape::kCatch; auto c = b[i].c; b[i].c.clear(); out.push_back(whole); b[i].c = c;
            b[i].shape = gen::Shape::kFinally; auto bb = b[i].b; b[i].b.clear(); out.push_back(whole); b[i].b = bb;
            b[i].shape = gen::Shape::kBoth;
        }
        Reductions(b[i].a, whole, out);
        Reductions(b[i].b, whole, out);
        Reductions(b[i].c, whole, out);
        for (auto& c : b[i].cases) Reductions(c.body, whole, out);
    }
}
}  // namespace

TEST_F(GeneratedPrograms, ShrinkTheSeedNamedByTheEnvironment) {
    const uint64_t seed = EnvNumber("VANTLE_PROGRAM_SHRINK", 0);
    if (!seed) GTEST_SKIP() << "VANTLE_PROGRAM_SHRINK names no seed";
    gen::Program p = gen::Generate(seed, true);
    ASSERT_TRUE(Fails(p));
    for (bool progress = true; progress;) {
        progress = false;
        std::vector<gen::Program> cands;
        for (size_t f = 0; f < p.functions.size(); ++f) Reductions(p.functions[f], p, cands);
        for (auto& c : cands) {
            if (Fails(c)) { p = c; progress = true; break; }
        }
    }
    for (size_t f = 0; f < p.functions.size(); ++f) std::printf("function %zu:\n%s", f + 1, Show(p.functions[f], 1).c_str());
    std::printf("expected %.0f\n", gen::Expected(p));
    Tally tally;
    RunProgram(p, tally);
    for (size_t k = 0; k < p.functions.size(); ++k) {
        const std::string src = vmtest::WithOffsets(gen::FunctionUnit(p.functions[k], CallById, '@').source);
        const auto code = kit::Assemble(src);
        std::printf("---- f%zu\n", k + 1);
        size_t i = 0, start = 0;
        for (size_t pos = 0; pos <= src.size(); ++pos) {
            if (pos == src.size() || src[pos] == '\n') {
                std::string line = src.substr(start, pos - start);
                start = pos + 1;
                const bool label = !line.empty() && line.back() == ':';
                if (line.empty()) continue;
                std::printf("%5d %s\n", label ? -1 : (i < code.instructions.size() ? int(code.instructions[i]) : -2), line.c_str());
                if (!label) ++i;
            }
        }
    }
}

}  // namespace GeneratedPrograms_test
