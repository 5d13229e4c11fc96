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

enum class Mode { kThreaded, kPlain, kDebugger };

// One script of a table row's package; the first of a row is "main".
struct LoopScript {
    std::string name, source;
    uint16_t args = 0, locals = 0;
    bool constructor = false;
};
inline const char* Name(Mode m) { return m == Mode::kThreaded ? "threaded" : m == Mode::kPlain ? "plain" : "debugger"; }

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
    // returned ("" with a failure recorded when the package does not build). `run` wraps each run
    // (a suite that sets a step budget or resets state around it); by default it is Outcome.
    static std::string SameInEveryLoop(const std::vector<LoopScript>& scripts, std::string& printed,
                                       const std::function<std::string(ScriptPackage&, Mode)>& run = {}) {
        ScriptPackage p;
        for (const LoopScript& s : scripts) {
            try {
                p.Add(s.name, s.source, s.args, s.locals, s.constructor, 0);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                return "";
            }
        }
        p.Load();
        if (::testing::Test::HasFatalFailure()) return "";
        auto outcome = [&](Mode m) { return run ? run(p, m) : Outcome(p, m, printed); };
        const std::string threaded = outcome(Mode::kThreaded);
        for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(outcome(m), threaded) << Name(m);
        EXPECT_EQ(outcome(Mode::kThreaded), threaded) << "second run";
        return threaded;
    }

    static inline bool s_startedPlain = false;
};

}  // namespace vmtest
