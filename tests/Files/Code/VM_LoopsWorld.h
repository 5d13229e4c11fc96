// The world of the test tables that run each program through the interpreter's three loops (the
// threaded one, the plain one and the debugger-aware one) and compare what they give: script objects
// with slot globals, the struct and method built-ins the programs call, and the loop the suite was
// started with (VANTLE_PLAIN_LOOP) given back after every run and every test.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/ObjectTestUtil.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"

namespace vmtest {

// One script of a table row's package; the first of a row is "main".
struct LoopScript {
    std::string name, source;
    uint16_t args = 0, locals = 0;
    bool constructor = false;
};

// What a suite's print built-in adds for its argument: a string's text, any other value as Describe
// gives it, "?" without one; then a line end.
inline std::string PrintedLine(int32_t argc, const RValue* args) {
    if (argc < 1) return "?\n";
    return (args[0].Kind() == KIND_STRING ? Text(args[0]) : Describe(args[0])) + "\n";
}

// Into *result: a struct without own members whose prototype holds the native property "prop" with
// this getter and setter (none: the property cannot be set).
inline void MakeStructWithPrototypeProperty(RValue* result, TRoutineByRef getter, TRoutineByRef setter) {
    CScriptObject* object = JS_CreateObject();
    GCRootScope root(object);
    CScriptObject* prototype = JS_CreateObject();
    object->prototype = prototype;
    GC_WriteBarrier(object, prototype);
    prototype->AddMemberProperty("prop", true, getter, setter, RVALUE_ATTR_WRITABLE);
    RValue_Free(result);
    result->pObj = object;
    result->flags = 0;
    result->kind = KIND_OBJECT;
}

class LoopsWorld : public ObjectWorld {
protected:
    // A suite's own built-ins come after these (each registered once: the table outlives a suite).
    static void SetUpTestSuite() {
        if (Function_Find("@@NewVSLObject@@") < 0) JS_RegisterBuiltins();
        if (Function_Find("method") < 0) Function_Math_Init();
        Register("variable_struct_remove", &F_VariableStructRemove, 2);
    }
    static void Register(const char* name, BuiltinRoutine entry, int32_t argc) {
        if (Function_Find(name) < 0) Function_Register(name, entry, argc);
    }

    void SetUp() override {
        s_startedPlain = g_VMPlainLoop;
        ObjectWorld::SetUp();
        Error_SetSilent(false);
        BuiltinVariable_Init();
        UseSlotGlobals();
    }
    void TearDown() override {
        SelectStarted();
        Instance_ForgetAll();
        ObjectWorld::TearDown();
    }

    static void Select(Mode m) {
        g_VMPlainLoop = m == Mode::kPlain;
        g_VMDebuggerAttached = m == Mode::kDebugger;
    }
    static void SelectStarted() {
        g_VMDebuggerAttached = false;
        g_VMPlainLoop = s_startedPlain;
    }

    // What "main" of the package gives under one loop: its value or full error text, then what it
    // printed (into `printed`, which the suite's print built-in fills).
    static std::string Outcome(ScriptPackage& p, Mode m, std::string& printed) {
        Select(m);
        printed.clear();
        const std::string text = MainOutcome(p);
        SelectStarted();
        return text + " | printed:" + printed;
    }

    // Builds a package of the scripts and runs its "main" through the threaded loop, the plain and
    // debugger loops and the threaded loop again: every run must give what the first gave, which is
    // returned. `run` wraps each run (a suite that sets a step budget or resets state around it); by
    // default it is Outcome. When the package does not build, or the load or a run stops on a fatal
    // failure (an ASSERT in it or in `run`), no further run is made and kStopped is returned, with a
    // failure recorded that says so: a table's row fails and the next one runs; a caller that must
    // not go on checks for kStopped (or HasFatalFailure()).
    static constexpr const char* kStopped = "<stopped: the package did not build or a run failed fatally>";
    static std::string SameInEveryLoop(const std::vector<LoopScript>& scripts, std::string& printed,
                                       const std::function<std::string(ScriptPackage&, Mode)>& run = {}) {
        ScriptPackage p;
        for (const LoopScript& s : scripts) {
            try {
                p.Add(s.name, s.source, s.args, s.locals, s.constructor, 0);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                return kStopped;
            }
        }
        // Only fatal failures recorded from here on stop it: HasFatalFailure() stays set for the rest
        // of the test once one happened, and would stop every later row of a table.
        const int before = ResultsSoFar();
        const int divertedBefore = s_diverted ? s_diverted->size() : 0;
        auto stopped = [&](const char* where) {
            if (!FatalSince(before) && !FatalIn(s_diverted, divertedBefore)) return false;
            ADD_FAILURE() << "stopped after a fatal failure in " << where;
            return true;
        };
        p.Load();
        if (stopped("the load")) return kStopped;
        auto outcome = [&](Mode m) { return run ? run(p, m) : Outcome(p, m, printed); };
        const std::string threaded = outcome(Mode::kThreaded);
        if (stopped("the threaded run")) return kStopped;
        for (Mode m : {Mode::kPlain, Mode::kDebugger}) {
            const std::string got = outcome(m);
            if (stopped(Name(m))) return kStopped;
            EXPECT_EQ(got, threaded) << Name(m);
        }
        const std::string again = outcome(Mode::kThreaded);
        if (stopped("the second threaded run")) return kStopped;
        EXPECT_EQ(again, threaded) << "second run";
        return threaded;
    }

    // Where a test that checks this helper diverts its failures (ScopedFakeTestPartResultReporter),
    // which the test's own result never sees: fatal ones are looked for there too.
    static inline const ::testing::TestPartResultArray* s_diverted = nullptr;
    static bool FatalIn(const ::testing::TestPartResultArray* results, int from) {
        if (!results) return false;
        for (int i = from; i < results->size(); ++i)
            if (results->GetTestPartResult(i).fatally_failed()) return true;
        return false;
    }
    static int ResultsSoFar() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return test ? test->result()->total_part_count() : 0;
    }
    static bool FatalSince(int from) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!test) return ::testing::Test::HasFatalFailure();
        const ::testing::TestResult* result = test->result();
        for (int i = from; i < result->total_part_count(); ++i)
            if (result->GetTestPartResult(i).fatally_failed()) return true;
        return false;
    }

    static inline bool s_startedPlain = false;
};

}  // namespace vmtest
