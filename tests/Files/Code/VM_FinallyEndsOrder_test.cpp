// Hand-laid units that bring the same finally blocks to one @@finish_finally@@ in a different order
// on different paths: the check names one block for the end, and on one of the paths it is not the
// latest one running.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"

namespace VM_FinallyEndsOrder_test {

using vmtest::CaughtAs;
using vmtest::FinishFinally;
using vmtest::Hook;
using vmtest::Num;
using vmtest::Set;
using vmtest::Throw;
using vmtest::Unhook;

namespace {

class FinallyEndsOrder : public ::testing::Test {
protected:
    void SetUp() override {
        if (Function_Find("@@try_hook@@") < 0) JS_RegisterBuiltins();
    }
    void TearDown() override {
        g_VMPlainLoop = plain_;
        g_VMDebuggerAttached = false;
        Code_UnloadPackage();
        kit::ResetErrorState();
    }
    const bool plain_ = g_VMPlainLoop;
};

// w == 0: try { throw 1 } finally(A) { try {} finally(B) ... }; w != 0: try { throw 2 } finally(B)
// { try {} finally(A) ... }; both then share the two ends, with z = 5 between them. The inner
// block is the latest on each path (an empty mark), so the first end must take it and the second
// rethrow the outer block's exception after z = 5: 51 and 52.
std::string TwoOrders(int w) {
    const std::string entry = "pop.v.v local.x\npopz.v\npopz.v\n";
    return Set("w", w) +
           CaughtAs("pushloc.v local.w\n" + Num(0) + "cmp.v.v eq\nbf second\n" +
                    Hook("-1", "@fa") + Throw(1) + Unhook() + Num(-1) + "ret.v\n" +
                    "fa:\n" + entry + Hook("-1", "@fb") + Unhook() + "b shared\n" +
                    "second:\n" + Hook("-1", "@fb") + Throw(2) + Unhook() + Num(-1) + "ret.v\n" +
                    "fb:\n" + entry + Hook("-1", "@fa") + Unhook() + "b shared\n" +
                    "shared:\n" + FinishFinally() + Set("z", 5) + FinishFinally());
}

}  // namespace

// Paths that run the same finally blocks in different orders leave no block the latest where they
// meet: an end there cannot be told which block it ends (taking the latest of one path, the other
// path would drop its own latest block's mark and rethrow the outer exception before z = 5). The
// unit is refused where the paths meet.
TEST_F(FinallyEndsOrder, TheSameBlocksInADifferentOrderOnEachPathAreRefused) {
    for (int w : {0, 1}) {
        SCOPED_TRACE("w = " + std::to_string(w));
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(TwoOrders(w)), 0, 400);
        std::vector<uint8_t> image = p.package.Build();
        Code_ClearLoadError();
        EXPECT_FALSE(Code_LoadPackage(image.data(), uint32_t(image.size())));
        EXPECT_NE(std::string(Code_LastLoadError()).find("paths meet here running the same finally blocks in different orders"),
                  std::string::npos)
            << Code_LastLoadError();
        Code_UnloadPackage();
    }
}

namespace {
// The built-in called through a function value (a number naming it), as any game can: the check
// sees no call of it, and the run time meets it where it pleases.
std::string Indirect(const char* name) {
    return std::string("pushi -1\nconv.i.v\npush.i fn:") + name + "\nconv.i.v\ncall.v 0\npopz.v\n";
}
}  // namespace

// The try built-ins reached through a function value in each part of try statements (nested, in
// loops, with a catch): the run time keeps its records and held exceptions whole (the sanitizers
// watch), each program ends with a value or an error, and the next run starts clean.
TEST_F(FinallyEndsOrder, TryBuiltInsThroughAFunctionValueKeepTheRunTimeWhole) {
    using vmtest::Loop;
    using vmtest::TryCatch;
    using vmtest::TryCatchFinally;
    using vmtest::TryFinally;
    int ran = 0;
    for (const char* name : {"@@try_unhook@@", "@@finish_catch@@", "@@finish_finally@@"}) {
        const std::string x = Indirect(name);
        const std::vector<std::pair<const char*, std::string>> rows = {
            {"in a try block", CaughtAs(TryFinally("o", x + Throw(1), Set("z", 5)))},
            {"in a nested try block", CaughtAs(TryFinally("o", TryFinally("i", x + Throw(1), ""), Set("z", 5)))},
            {"in a finally block holding an exception", CaughtAs(TryFinally("o", Throw(1), x + Set("z", 5)))},
            {"twice in a nested finally block",
             CaughtAs(TryFinally("o", Throw(1), TryFinally("i", Throw(2), x + x) + Set("z", 5)))},
            {"in a catch", CaughtAs(TryCatchFinally("o", Throw(1), x + Throw(3), Set("z", 5)))},
            {"in a catch inside a finally block",
             CaughtAs(TryFinally("o", Throw(1), TryCatch("i", Throw(2), x + x + x) + Set("z", 5)))},
            {"in a loop's finally block", CaughtAs(Loop(50, TryFinally("i", Throw(2), x + "b done\n")) + Throw(4))},
            {"in a loop's try block", CaughtAs(Loop(50, TryFinally("i", x + x, "")) + Throw(4))},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(name) + " " + row.first);
            vmtest::Program p;
            p.Add("main", vmtest::WithOffsets(row.second), 0, 400);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            vmtest::InEveryLoop([&](vmtest::Mode) {
                try {
                    RValue r = p.Run(0);
                    RValue_Free(&r);
                } catch (const PZVSLException&) {
                }
                ++ran;
            });
            // The same program again behaves as the first time: nothing was left behind.
            vmtest::InEveryLoop([&](vmtest::Mode) {
                std::string first, second;
                for (std::string* out : {&first, &second}) {
                    try {
                        RValue r = p.Run(0);
                        *out = vmtest::Describe(r);
                        RValue_Free(&r);
                    } catch (const PZVSLException& e) {
                        *out = "raised " + vmtest::MessageOf(e);
                    }
                }
                EXPECT_EQ(first, second);
            });
        }
    }
    EXPECT_EQ(ran, 3 * 8 * 3);
}

}  // namespace VM_FinallyEndsOrder_test
