// Try statements of every shape nested in every part of one of every shape, with the finally code
// the unwinder's entry shares with the path that ran without an exception (the entry ends the try
// block again, which the unwinder has already ended): each loads, and runs alike in every loop.
#include <gtest/gtest.h>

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
#include "kit/TryShapes.h"

namespace VerifyTry_test {

namespace {

namespace shapes = kit::tryshapes;

class VerifyTry : public vmtest::TryBuiltins {};

std::string CaseSource(const shapes::Case& c) {
    return vmtest::WithOffsets(shapes::Source(c, vmtest::Call, '@', "t") + "pushloc.v local.s\nret.v\n");
}

using vmtest::CallsOf;

}  // namespace

// Every case loads and gives the trace its statements mean in the threaded, the plain and the
// debugger-aware loop (the threaded loop twice: the second run meets the code decoded), and leaves
// nothing behind (leak detection).
TEST_F(VerifyTry, EveryTryShapeNestedInEveryPartOfEveryOtherRunsInEveryLoop) {
    for (const shapes::Case& c : shapes::AllCases()) {
        SCOPED_TRACE(c.Name());
        vmtest::Program p;
        p.Add("main", CaseSource(c), 0, 8);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        vmtest::InEveryLoop([&](vmtest::Mode) { vmtest::ExpectReturns(p, 0, shapes::Expected(c)); }, true);
    }
}

// The statements' meaning, spelt out for the case that was refused: try { try { 1; throw 2 }
// finally { 4 } 7 } catch (e1) { 8; e1 }, inside the catch around every case.
TEST_F(VerifyTry, AFinallyInsideATryWithACatchRunsThenTheCatchReceivesTheException) {
    const shapes::Case c{shapes::Shape::kCatch, shapes::Place::kBody, shapes::Shape::kFinally, false};
    EXPECT_EQ(shapes::Expected(c), 51482);
    vmtest::Program p;
    p.Add("main", CaseSource(c), 0, 8);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    RValue r = p.Run(0);
    EXPECT_EQ(RValue_ToReal(&r), 51482);
    RValue_Free(&r);
}

// What the check keeps: the unhook that begins a finally block's unwinder entry ends nothing; the
// unhooks of the paths without an exception end their block.
TEST_F(VerifyTry, OnlyTheUnhookAtAFinallyEntryEndsNothing) {
    const shapes::Case c{shapes::Shape::kBoth, shapes::Place::kBody, shapes::Shape::kFinally, false};
    const std::string source = CaseSource(c);
    const kit::Code code = kit::Assemble(source);
    vmtest::Program p;
    p.Add("main", source, 0, 8);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    CodeEntryInfo e;
    ASSERT_TRUE(Code_GetEntry(0, &e));
    const std::vector<int32_t> unhooks = CallsOf(e.words, e.length, "@@try_unhook@@");
    // The wrapper's, the outer's (body, finally entry) and the inner's (body, finally entry); an
    // entry's unhook follows its store of the exception (8 bytes).
    ASSERT_EQ(unhooks.size(), 5u);
    const std::vector<int32_t> entries = {int32_t(code.Label("ft_1")) + 8, int32_t(code.Label("ft_2")) + 8};
    for (int32_t at : unhooks) {
        const bool entry = at == entries[0] || at == entries[1];
        EXPECT_EQ(Code_UnhookEndsNothing(e.words, at), entry) << "unhook at byte " << at;
    }
    // A breakpoint condition keeps no facts for the run time: there such an unhook is refused.
    char error[512];
    EXPECT_FALSE(Code_VerifyCondition(e.words, uint32_t(e.length), error, sizeof error));
    EXPECT_NE(std::string(error).find("finally block's start in a breakpoint condition"), std::string::npos) << error;
}

// try { try { throw 1 } finally-entry: x = exception, the hook's slots dropped; then, shared with the
// path without an exception, an unhook } catch (e) {}: the paths meet before the unhook, which ends
// the innermost block on both, as it always did (they bring the same blocks there): on the
// exception's path that is the outer block, so the exception escapes.
TEST_F(VerifyTry, AnUnhookThatPathsOfBothKindsReachEndsTheInnermostBlock) {
    auto hook = [](const std::string& catchAt, const std::string& finallyAt) {
        return "push.i " + finallyAt + "\nconv.i.v\npush.i " + catchAt + "\nconv.i.v\n" + vmtest::Call("@@try_hook@@", 2) + "popz.v\n";
    };
    const std::string source = vmtest::WithOffsets(
        hook("@oc", "-1") + hook("-1", "@f") + vmtest::Throw(1) + vmtest::Unhook() + "b u\nf:\npop.v.v local.x\npopz.v\npopz.v\nu:\n" +
        vmtest::Unhook() + vmtest::FinishFinally() + vmtest::Num(3) + "ret.v\noc:\npop.v.v local.e\n" + vmtest::FinishCatch() +
        vmtest::Num(4) + "ret.v\n");
    vmtest::Program p;
    p.Add("main", source, 0, 4);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    CodeEntryInfo e;
    ASSERT_TRUE(Code_GetEntry(0, &e));
    const std::vector<int32_t> unhooks = CallsOf(e.words, e.length, "@@try_unhook@@");
    ASSERT_EQ(unhooks.size(), 2u);
    for (int32_t at : unhooks) EXPECT_FALSE(Code_UnhookEndsNothing(e.words, at)) << "unhook at byte " << at;
    EXPECT_NE(p.RunError(0), "<no error>");
}

}  // namespace VerifyTry_test
