// Which finally block each @@finish_finally@@ ends, as the load-time check finds it: the finally
// offset of the block's try statement (what the interpreter keeps a held exception by), none for one
// nothing reaches, and a refusal where paths into one end bring different blocks.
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

namespace VM_FinallyEnds_test {

namespace {

class FinallyEnds : public vmtest::TryBuiltins {};

using vmtest::CaughtAs;
using vmtest::Call;
using vmtest::FinishCatch;
using vmtest::FinishFinally;
using vmtest::Hook;
using vmtest::Set;
using vmtest::Throw;
using vmtest::TryCatch;
using vmtest::TryFinally;
using vmtest::Unhook;

using vmtest::CallsOf;

constexpr const char* kUnreached = "";  // a @@finish_finally@@ nothing reaches: the check tells nothing of it

struct Layout {
    const char* what;
    std::string source;
    // For each @@finish_finally@@ in order: the label of the finally entry whose block it ends, "-"
    // for none of the frame's, kUnreached for one nothing reaches.
    std::vector<std::string> ends;
    double value;  // what the program returns
};

std::vector<Layout> Layouts() {
    std::vector<Layout> rows;
    rows.push_back({"a try/finally in the finally block of another",
                    CaughtAs(TryFinally("g", "", TryFinally("f", Throw(1), "") + Set("z", 5))), {"ff", "fg"}, 1});
    // for (;;) { try { break } finally { z = 5 } }: the break runs a copy of the finally code.
    rows.push_back({"a copy of finally code on a break out of the try block",
                    CaughtAs("loop:\n" + TryFinally("f", Unhook() + Set("z", 5) + FinishFinally() + "b out\n", Set("z", 6)) +
                             "b loop\nout:\n" + Throw(2)),
                    {"ff", "ff"}, 52});
    // try { throw 2 } finally { try { throw 1 } finally { try {} catch (e) { goto done } goto done }
    // done: z = 5 }: the inner block always jumps out, over its own end, which nothing reaches.
    const std::string left = TryCatch("t", "", FinishCatch() + "b done\n") + "b done\n";
    rows.push_back({"a block that always jumps out over its own end",
                    CaughtAs(TryFinally("g", Throw(2), TryFinally("f", Throw(1), left) + "done:\n" + Set("z", 5))),
                    {kUnreached, "fg"}, 52});
    // A hand-laid block with an end nothing reaches before its real one.
    rows.push_back({"an unreached end inside a block before its real one",
                    CaughtAs(TryFinally("g", "", TryFinally("f", Throw(1), "b real\n" + FinishFinally() + "real:\n") + Set("z", 5))),
                    {kUnreached, "ff", "fg"}, 1});
    // A function's own @@finish_finally@@ with no finally block of its frame running (hand-laid).
    rows.push_back({"an end with no block of the frame running", FinishFinally() + vmtest::Num(7) + "ret.v\n", {"-"}, 7});
    return rows;
}

}  // namespace

// The check's finding for each end, and the program's value in every interpreter loop.
TEST_F(FinallyEnds, EachEndIsToldTheTryStatementWhoseFinallyBlockItEnds) {
    const bool plain = g_VMPlainLoop;
    for (const Layout& row : Layouts()) {
        SCOPED_TRACE(row.what);
        const std::string source = vmtest::WithOffsets(row.source);
        const kit::Code code = kit::Assemble(source);
        vmtest::Program p;
        p.Add("main", source, 0, 400);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        CodeEntryInfo e;
        ASSERT_TRUE(Code_GetEntry(0, &e));
        const std::vector<int32_t> ends = CallsOf(e.words, e.length, "@@finish_finally@@");
        ASSERT_EQ(ends.size(), row.ends.size());
        for (size_t i = 0; i < ends.size(); ++i) {
            SCOPED_TRACE("end " + std::to_string(i) + " at byte " + std::to_string(ends[i]));
            int32_t finallyAt = -5;
            const bool known = Code_FinallyEnded(e.words, ends[i], &finallyAt);
            if (row.ends[i] == kUnreached) {
                EXPECT_FALSE(known);
            } else {
                ASSERT_TRUE(known);
                EXPECT_EQ(finallyAt, row.ends[i] == "-" ? -1 : int32_t(code.Label(row.ends[i])));
            }
        }
        // Only the calls are told: the instruction after an end is not one.
        int32_t ignored;
        EXPECT_FALSE(Code_FinallyEnded(e.words, ends[0] + 8, &ignored));
        for (int loop = 0; loop < 3; ++loop) {
            SCOPED_TRACE(loop == 0 ? "threaded" : loop == 1 ? "plain" : "debugger");
            g_VMPlainLoop = loop == 1;
            g_VMDebuggerAttached = loop == 2;
            try {
                RValue r = p.Run(0);
                EXPECT_EQ(RValue_ToReal(&r), row.value);
                RValue_Free(&r);
            } catch (const PZVSLException& e) {
                ADD_FAILURE() << "raised: " << vmtest::MessageOf(e);
            }
        }
        g_VMPlainLoop = plain;
        g_VMDebuggerAttached = false;
    }
}

// Paths that bring different blocks to one end: which the interpreter should end is not known, so
// the unit does not load.
TEST_F(FinallyEnds, AnEndThatPathsBringDifferentBlocksToIsRefused) {
    // The finally entries drop the exception and the hook's slots, so the paths meet with one stack.
    const std::string whichOne = "pushloc.v local.z\n" + vmtest::Num(0) + "cmp.v.v eq\nbt second\n";
    const std::string entry = ":\npop.v.v local.x\npopz.v\npopz.v\n";
    struct Refused {
        const char* what;
        std::string source;
        const char* message;
    };
    const std::vector<Refused> rows = {
        {"the finally blocks of two try statements, one on each path",
         whichOne + Hook("-1", "@fa") + Unhook() + "b shared\nfa" + entry + "b shared\nsecond:\n" + Hook("-1", "@fb") + Unhook() +
             "b shared\nfb" + entry + "shared:\n" + FinishFinally() + vmtest::Num(0) + "ret.v\n",
         "@@finish_finally@@ ends a finally block on some paths into it and none on others"},
        {"the try blocks of two try statements, one on each path, ended in shared code",
         whichOne + Hook("-1", "@fa") + "b body\nsecond:\n" + Hook("-1", "@fb") + "body:\n" + Unhook() + FinishFinally() +
             vmtest::Num(0) + "ret.v\nfa" + entry + FinishFinally() + vmtest::Num(1) + "ret.v\nfb" + entry + FinishFinally() +
             vmtest::Num(2) + "ret.v\n",
         "@@finish_finally@@ ends the finally blocks of different try statements on different paths into it"},
    };
    for (const Refused& row : rows) {
        SCOPED_TRACE(row.what);
        kit::Package package;
        package.AddCode("main", vmtest::WithOffsets(row.source), 4, 0);
        std::vector<uint8_t> image = package.Build();
        Code_ClearLoadError();
        EXPECT_FALSE(Code_LoadPackage(image.data(), uint32_t(image.size())));
        EXPECT_NE(std::string(Code_LastLoadError()).find(row.message), std::string::npos) << Code_LastLoadError();
        Code_UnloadPackage();
    }
}

}  // namespace VM_FinallyEnds_test
