// Random programs shaped as the compiler lays out structured code (kit/ProgramGen.h): try statements
// of every shape in every part of every other, if/else, loops with break and continue, switch,
// return and exit, script calls and throws of every kind. Every program must pass the load-time
// check and leave, in the threaded, the plain and the debugger-aware loop, the trace its statements
// mean. A fixed set of seeds runs every time, then fresh ones; a failure names its seed, which
// VANTLE_PROGRAM_SEED=N runs alone (VANTLE_PROGRAM_FRESH=N sets how many fresh seeds run).
#include <gtest/gtest.h>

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

class GeneratedPrograms : public vmtest::LoopsWorld {
public:
    static std::string OutcomeIn(vmtest::ScriptPackage& p, Mode m) { return Outcome(p, m, s_printed); }
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Tally {
    int64_t programs = 0, loaded = 0, runs = 0, instructions = 0, statements = 0, stackSelectorsOverTries = 0;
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
    for (const gen::Unit& u : units) tally.stackSelectorsOverTries += u.stackSelectorsOverTries;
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
    for (size_t k = 0; k < program.functions.size(); ++k) tally.coverage.Add(program.functions[k], "function");
    for (const gen::Block& f : program.functions) tally.statements += int64_t(f.size());
    RValue expected = {{0}, 0, KIND_REAL};
    expected.val = gen::Expected(program);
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

bool RunSeed(uint64_t seed, Tally& tally) {
    SCOPED_TRACE("program seed " + std::to_string(seed) + " (VANTLE_PROGRAM_SEED=" + std::to_string(seed) + " runs it alone)");
    return RunProgram(gen::Generate(seed), tally);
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
    Tally tally;
    EXPECT_TRUE(RunSeed(16803728421138ull, tally));
    EXPECT_EQ(tally.loaded, 1);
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
    std::printf("[ generated ] %lld programs (%lld fixed seeds, %lld fresh), %lld loaded, %zu failed, %lld runs, %lld instructions, "
                "%zu try shapes (statement around, how the body ends); statements:%s jumps:%s\n",
                (long long)tally.programs, (long long)std::min<uint64_t>(seeds.size(), kFixedSeeds),
                (long long)(seeds.size() > kFixedSeeds ? seeds.size() - kFixedSeeds : 0), (long long)tally.loaded,
                failed.size(), (long long)tally.runs, (long long)tally.instructions, tally.coverage.shapes.size(), kinds.c_str(), jumps.c_str());
    // Every statement kind and a wide spread of try shapes were met.
    if (seeds.size() >= kFixedSeeds) {
        EXPECT_EQ(tally.coverage.kinds.size(), 14u);
        EXPECT_GE(tally.coverage.shapes.size(), 150u);
        EXPECT_GE(tally.stackSelectorsOverTries, 50);  // switches whose selector stays on the stack under a case's try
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

}  // namespace GeneratedPrograms_test
