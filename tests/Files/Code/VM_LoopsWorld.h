// The world of the test tables that run each program through the interpreter's three loops (the
// threaded one, the plain one and the debugger-aware one) and compare what they give: script objects
// with slot globals, the struct and method built-ins the programs call, and the loop the suite was
// started with (VANTLE_PLAIN_LOOP) given back after every run and every test.
#pragma once
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/ObjectTestUtil.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"

namespace vmtest {

enum class Mode { kThreaded, kPlain, kDebugger };
inline const char* Name(Mode m) { return m == Mode::kThreaded ? "threaded" : m == Mode::kPlain ? "plain" : "debugger"; }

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

    static inline bool s_startedPlain = false;
};

}  // namespace vmtest
