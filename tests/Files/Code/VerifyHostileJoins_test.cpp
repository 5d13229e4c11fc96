// Hand-assembled units around the join of a path that kept a catch's slots over a switch's selector
// with one that dropped the selector: the shapes a compiler lays out load and run alike in every
// loop; the shapes no compiler writes (a value other than a variable under or among the slots, a
// variable pushed above them, a read or return of what the floor stands for, jumps into a try block)
// are refused, so nothing reads a slot the floor took or releases bytes that are not a variable.
#include <gtest/gtest.h>

#include <cmath>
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

namespace VerifyHostileJoins_test {

namespace {

using vmtest::AddTo;
using vmtest::Call;
using vmtest::FinishCatch;
using vmtest::Hook;
using vmtest::Loop;
using vmtest::Num;
using vmtest::Throw;
using vmtest::Unhook;

// The first turn throws, the second does not.
std::string ThrowOnFirstTurn() { return "pushloc.v local.n\n" + Num(0) + "cmp.v.v eq\nbf quiet\n" + Throw(7) + "quiet:\n"; }

// Two turns of: [under] selector; try { throw on the first turn } catch { keep `kept` of its three
// slots, then `inCatch` } with the path without an exception dropping the selector; the paths meet
// at `join`, then `after`; the loop's branch back; at the end `end`.
std::string TwoTurns(const std::string& under, const std::string& selector, const std::string& dropSelector, int kept,
                     const std::string& inCatch, const std::string& after, const std::string& end) {
    std::string catchDrops;
    for (int i = kept; i < 3; ++i) catchDrops += "popz.v\n";
    return Loop(2, under + selector + Hook("@catch", "-1") + ThrowOnFirstTurn() + Unhook() + dropSelector + "b join\ncatch:\n" +
                       catchDrops + inCatch + FinishCatch() + "join:\n" + after) +
           end;
}

struct Row {
    const char* what;
    std::string source;
    bool loads;
    double value;  // the result in every loop, when it loads
};

std::vector<Row> Rows() {
    const std::string sel = Num(3);
    const std::string ret = "pushloc.v local.n\nret.v\n";
    std::vector<Row> rows;
    // Compiler-shaped: the selector under one or two of the catch's slots meets the path that
    // dropped it; the floor is dropped on the branch back and released as the frame goes.
    rows.push_back({"the selector under one kept slot", TwoTurns("", sel, "popz.v\n", 1, "", "", ret), true, 2});
    rows.push_back({"the selector under two kept slots", TwoTurns("", sel, "popz.v\n", 2, "", "", ret), true, 2});
    rows.push_back({"a variable under the selector and one kept slot",
                    TwoTurns(Num(5), sel, "popz.v\n", 1, "", "popz.v\n", ret), true, 2});
    rows.push_back({"the selector under one kept slot, the frame left with the floor",
                    TwoTurns("", sel, "popz.v\n", 1, "", "pushloc.v local.n\n" + Num(1) + "cmp.v.v eq\nbf on\n" +
                                                       "pushloc.v local.n\nret.v\non:\n", ret),
                    true, 1});
    // Not compiler-shaped: each is refused.
    rows.push_back({"an 8-byte value under one kept slot",
                    TwoTurns("", "push.l 0x414141414140\n", "popz.l\n", 1, "", "", ret), false, 0});
    rows.push_back({"a string under one kept slot", TwoTurns("", "push.s \"x\"\n", "popz.s\n", 1, "", "", ret), false, 0});
    rows.push_back({"a 4-byte value under one kept slot", TwoTurns("", "push.i 9\n", "popz.i\n", 1, "", "", ret), false, 0});
    rows.push_back({"a variable pushed above the kept slot", TwoTurns("", "", "", 1, Num(5), "", ret), false, 0});
    rows.push_back({"the floor read as a variable after the join", TwoTurns("", sel, "", 1, "", "pop.v.v local.x\n", ret),
                    false, 0});
    rows.push_back({"the floor returned", TwoTurns("", sel, "", 1, "", "ret.v\n", ret), false, 0});
    rows.push_back({"the floor's selector dropped as a 4-byte value", TwoTurns("", sel, "", 1, "", "popz.i\n", ret),
                    false, 0});
    rows.push_back({"two slots swapped across the floor",
                    TwoTurns("", sel, "", 1, "", Num(1) + "dup.v 1, 1\npopz.v\npopz.v\n", ret), false, 0});
    // A path without the exception that keeps the selector meets the catch that kept it under a
    // slot: the selector lies under the floor on one path and in it on the other.
    rows.push_back({"the selector kept on one path, under a kept slot on the other, then dropped",
                    TwoTurns("", sel, "", 1, "", "popz.v\n", ret), true, 2});
    // A jump from before the try into its body (after the hook), and from the catch back into the body.
    rows.push_back({"a jump into a try body from before its hook",
                    sel + "pushi.e 1\nbt body\n" + Hook("@catch", "-1") + "body:\n" + Throw(1) +
                        Unhook() + "b out\ncatch:\npopz.v\npopz.v\npopz.v\nout:\npopz.v\n" + ret,
                    false, 0});
    rows.push_back({"a jump from a catch that keeps its slots back into its try body",
                    sel + Hook("@catch", "-1") + "body:\n" + Throw(1) + Unhook() + "b out\ncatch:\npopz.v\nb body\nout:\n" + ret,
                    false, 0});
    return rows;
}

class HostileJoins : public vmtest::TryBuiltins {};

}  // namespace

TEST_F(HostileJoins, SelectorsUnderACatchsSlotsLoadAndRunOrAreRefused) {
    int ran = 0, refused = 0;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        kit::Package p;
        p.AddCode("main", vmtest::WithOffsets(row.source), 4);
        std::vector<uint8_t> image = p.Build();
        Code_ClearLoadError();
        const bool ok = Code_LoadPackage(image.data(), uint32_t(image.size()));
        const std::string error = Code_LastLoadError();
        Code_UnloadPackage();
        EXPECT_EQ(ok, row.loads) << error;
        if (!ok) {
            ++refused;
            continue;
        }
        if (!row.loads) continue;
        vmtest::Program program;
        program.Add("main", vmtest::WithOffsets(row.source), 0, 4);
        program.Load();
        if (HasFatalFailure()) return;
        vmtest::InEveryLoop([&](vmtest::Mode) { ran += vmtest::ExpectReturns(program, 0, row.value) ? 1 : 0; }, true);
    }
    // Every row reached the check, and the ones that load ran in every loop.
    EXPECT_GT(ran, 0);
    EXPECT_GT(refused, 0);
}

// A variable kept above the floor at the loop's head: the branch back drops nothing, so each turn
// whose catch keeps two slots leaves them on the stack, 32 bytes a turn. The stack reaches its limit
// and the code ends with the limit's error, or the turns end first; in every loop nothing is left
// behind and nothing else is read or released.
TEST_F(HostileJoins, AFloorUnderAVariableAtALoopHeadGrowsTheStackToItsLimit) {
    const int32_t limit = g_VMStackLimit;
    g_VMStackLimit = 256 * 1024;
    for (int turns : {100, 20000}) {
        SCOPED_TRACE(std::to_string(turns) + " turns");
        const std::string source = Num(0) + "pop.v.v local.n\n" + Num(0) + "loop:\npopz.v\n" + Hook("@catch", "-1") + Throw(7) +
                                   Unhook() + "b after\ncatch:\npopz.v\n" + FinishCatch() + "after:\n" + Num(1) +
                                   AddTo("n", Num(1)) + "pushloc.v local.n\n" + Num(turns) +
                                   "cmp.v.v lt\nbt loop\npopz.v\npushloc.v local.n\nret.v\n";
        vmtest::Program program;
        program.Add("main", vmtest::WithOffsets(source), 0, 4);
        program.Load();
        if (HasFatalFailure()) break;
        vmtest::InEveryLoop([&](vmtest::Mode) {
            RValue r = {{0}, 0, KIND_UNDEFINED};
            std::string error;
            try {
                r = program.Run(0);
            } catch (const PZVSLException& e) {
                error = vmtest::MessageOf(e);
            }
            if (turns == 100) {
                EXPECT_EQ(RValue_ToReal(&r), 100) << error;
            }
            else EXPECT_NE(error.find("VM stack overflow"), std::string::npos) << error;
            RValue_Free(&r);
        });
    }
    g_VMStackLimit = limit;
}

// A breakpoint condition is checked as a unit is, but what the check learns of it is not kept: the
// run time finds no floor drop at its offsets. A drop of the selector from under a catch's kept slot
// (and a branch back into a floor) would then take one slot where the check took them all, leaving
// values no one releases. Such a condition is refused, as the @@try_unhook@@ marks are.
TEST_F(HostileJoins, AConditionWhoseDropTheRunTimeWouldNotCutIsRefused) {
    const std::string dropUnderSlot = Num(3) + Hook("@catch", "-1") + Throw(7) + Unhook() + "b join\ncatch:\npopz.v\npopz.v\n" +
                                      FinishCatch() + "join:\npopz.v\n" + Num(1);
    const std::string branchBack = "loop:\n" + Hook("@catch", "-1") + Throw(7) + Unhook() + "b join\ncatch:\npopz.v\n" +
                                   FinishCatch() + "join:\npushi.e 1\nbt loop\n" + Num(1);
    for (const std::string& source : {dropUnderSlot, branchBack}) {
        const kit::Code code = kit::Assemble(vmtest::WithOffsets(source));
        std::vector<uint8_t> words = code.bytes;
        // What a package unit with the same words would be told: the drop cuts under the slots.
        const int32_t start = 0;
        char error[512];
        CheckedUnit facts;
        ASSERT_TRUE(Code_VerifyBlock(words.data(), int32_t(words.size()), &start, 1, VerifyContext{}, error, sizeof error, &facts))
            << error;
        ASSERT_FALSE(facts.floorDrops.empty()) << "the unit holds no floor drop";
        // As a condition: refused, or its drops known to the run time.
        const bool accepted = Code_VerifyCondition(words.data(), uint32_t(words.size()), error, sizeof error);
        bool known = false;
        for (const auto& drop : facts.floorDrops) known = known || Code_FloorDrop(words.data(), drop.first, nullptr);
        EXPECT_TRUE(!accepted || known) << "a condition's floor drop the run time does not know of";
    }
}

}  // namespace VerifyHostileJoins_test
