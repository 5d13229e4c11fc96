// Shared by the container tests: calls of ds_* built-ins through the function table, and a fixture that
// registers the family alone and empties every container table afterwards.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../Function/FunctionTestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"

inline Val R(double d) { return Val::Real(d); }
inline Val S(const char* t) { return Val::Str(t); }
inline Val U() { return Val(); }
// A value of any kind with a raw payload (no reference taken).
inline Val ValOf(uint32_t kind, int64_t payload) {
    Val r;
    RValue_SetKindPayload(&r.v, kind, payload);
    return r;
}

// Calls the registered built-in by name as the interpreter does; the result starts undefined.
struct DsCall : BuiltinTest {
    static Val Run(const char* name, std::initializer_list<Val> args) {
        std::vector<Val> copies(args);
        return CallWith(name, copies);
    }
};
inline Val CallBuiltin(const char* name, std::initializer_list<Val> args) { return DsCall::Run(name, args); }

// Runs fn with console output captured; returns it.
template <class Fn>
std::string CaptureConsole(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

template <class T>
void DsTestEmptyTable(DsSlotTable<T>& table) {
    for (int32_t i = 0; i < table.count; ++i) delete table.Detach(i);
    table.count = 0;
}

// The ds_* family alone in the function table, and every container table emptied afterwards.
class DsFixture : public BuiltinTest {
protected:
    void SetUp() override {
        Function_Free();
        Function_Data_Structures_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
        Ds_SetPrecision(1e-08);
    }
    void TearDown() override {
        DsTestEmptyTable(g_DsLists);
        DsTestEmptyTable(g_DsStacks);
        DsTestEmptyTable(g_DsQueues);
        DsTestEmptyTable(g_DsPriorities);
        Ds_SetPrecision(1e-08);
        BuiltinTest::TearDown();
    }
};
