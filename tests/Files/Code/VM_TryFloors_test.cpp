// Hostile and plausible units around the slots a catch or finally block leaves: the floor the
// load-time check gathers them into, the release of a floor as a frame leaves, and the drop of a
// floor by a branch back to a loop head.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/Assembler.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"

namespace {

class TryFloors : public ::testing::Test {
protected:
    void SetUp() override {
        if (Function_Find("@@try_hook@@") < 0) JS_RegisterBuiltins();
    }
    void TearDown() override {
        Code_UnloadPackage();
        kit::ResetErrorState();
    }
    // Loads one entry; the refusal text ("" when it loads).
    std::string Load(const std::string& source) {
        kit::Package p;
        p.AddCode("main", vmtest::WithOffsets(source), 4);
        image_ = p.Build();
        Code_ClearLoadError();
        bool ok = Code_LoadPackage(image_.data(), uint32_t(image_.size()));
        std::string error = Code_LastLoadError();
        Code_UnloadPackage();
        return ok ? "" : (error.empty() ? "refused" : error);
    }
    std::vector<uint8_t> image_;
};

std::string Call(const char* name, int argc) { return vmtest::Call(name, argc); }
std::string Throw(double v) { return vmtest::Num(v) + Call("@@throw@@", 1) + "popz.v\n"; }

// try { throw 7 } catch (e) {} with a catch that keeps the hook's two slots: after it, the stack
// ends in a floor holding two variables (or none, had nothing been thrown).
std::string FloorOfTwo(const std::string& tag) {
    return "push.d @fin" + tag + "\nconv.d.v\npush.d @catch" + tag + "\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n" +
           Throw(7) + Call("@@try_unhook@@", 0) + "popz.v\nb fin" + tag + "\ncatch" + tag + ":\npopz.v\n" +
           Call("@@finish_catch@@", 0) + "popz.v\nfin" + tag + ":\n" + Call("@@finish_finally@@", 0) + "popz.v\n";
}

// A try block hooked above a floor, with a loop inside it: the loop's branch back drops the floor,
// which lies below the try block's own stack (and below its hook's arguments). The next turn pushes
// two 8-byte values where the floor's variables were (a string's kind and a forged pointer), then
// throws: the catch resumes below the hook's old arguments, and the floor it finds is made of
// those bytes; leaving releases them as a variable.
TEST_F(TryFloors, DISABLED_ABranchBackInsideATryBlockDoesNotDropTheFloorBelowIt) {
    const std::string source =
        FloorOfTwo("1") +
        "push.d -1\nconv.d.v\npush.d @catch2\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n" +
        "push.d 0\nconv.d.v\npop.v.v local.n\n"
        "loop:\npushloc.v local.n\npush.d 0\nconv.d.v\ncmp.v.v eq\nbf turn2\n"
        "push.d 1\nconv.d.v\npop.v.v local.n\nb loop\n"
        "turn2:\npush.l 0x100000000\npush.l 0x414141414140\n" + Throw(9) + "popz.d\npopz.d\nb loop\n"
        "catch2:\nexit.i\n";
    ASSERT_EQ(Load(source), "");
    vmtest::Program p;
    p.Add("main", vmtest::WithOffsets(source), 0, 4);
    p.Load();
    RValue r = p.Run(0);
    RValue_Free(&r);
}

}  // namespace

namespace {

// The words of a unit: `depth` plain slots, a floor above them (a catch keeping its slots joins the
// path without an exception), a loop head there, and `branches` words that branch back to it
// (unreachable: they follow the exit).
std::vector<uint8_t> DeepFloorWithBranchesBack(int depth, int branches) {
    std::string source;
    for (int i = 0; i < depth; ++i) source += "pushi.e 1\n";
    source += FloorOfTwo("") + "loop:\npushi.e 1\nbt loop\nexit.i\nb loop\n";
    std::vector<uint8_t> words = kit::Assemble(vmtest::WithOffsets(source)).bytes;
    uint32_t last;
    std::memcpy(&last, words.data() + words.size() - 4, 4);
    const int32_t loopAt = int32_t(words.size()) - 4 + 4 * ((int32_t)(last << 9) >> 9);
    for (int i = 1; i < branches; ++i) {
        const int32_t offset = (loopAt - int32_t(words.size())) / 4;
        const uint32_t word = (last & 0xFF800000u) | (uint32_t(offset) & 0x7FFFFFu);
        words.insert(words.end(), reinterpret_cast<const uint8_t*>(&word), reinterpret_cast<const uint8_t*>(&word) + 4);
    }
    return words;
}

double SecondsToCheck(const std::vector<uint8_t>& words, std::string* error) {
    const int32_t start = 0;
    char text[512];
    CheckedUnit facts;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = Code_VerifyBlock(words.data(), int32_t(words.size()), &start, 1, VerifyContext{}, text, sizeof text, &facts);
    *error = ok ? "" : text;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// Branches back into a floor over a deep stack: the unit loads (bench_Verify_bench's
// BM_VerifyFloorBranches measures the time, which grows with branches times depth today).
TEST_F(TryFloors, ManyBranchesBackIntoAFloorOverADeepStackLoad) {
    std::string error;
    const double small = SecondsToCheck(DeepFloorWithBranchesBack(20000, 100), &error);
    EXPECT_EQ(error, "");
    const double large = SecondsToCheck(DeepFloorWithBranchesBack(20000, 2000), &error);
    EXPECT_EQ(error, "");
    std::printf("check: %.3f s with 100 branches back, %.3f s with 2000 (depth 20000)\n", small, large);
}
