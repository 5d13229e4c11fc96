// Shared by the container tests: owned values, calls of ds_* built-ins through the function table, and
// a fixture that registers the family alone and empties every container table afterwards.
#pragma once
#include <type_traits>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "../../Platform/RValue_TestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"

// A value owned by the test. Its own namespace keeps it apart from the general built-in tests' value.
namespace dstest {
struct Val {
    RValue v{};
    Val() { v.kind = KIND_UNDEFINED; }
    Val(const Val& o) : Val() { RValue_Copy(&v, &o.v); }
    Val& operator=(const Val& o) {
        if (this != &o) RValue_Copy(&v, &o.v);
        return *this;
    }
    ~Val() { RValue_Free(&v); }
    static Val Real(double d) {
        Val r;
        RValue_SetReal(&r.v, d);
        return r;
    }
    static Val Str(const char* text) {
        Val r;
        RValue_SetString(&r.v, text);
        return r;
    }
    // Any kind with a raw payload (no reference taken).
    static Val Of(uint32_t kind, int64_t payload) {
        Val r;
        RValue_SetKindPayload(&r.v, kind, payload);
        return r;
    }
    static Val Bool(bool b) {
        Val r;
        RValue_SetBool(&r.v, b);
        return r;
    }
    static Val Int32(int32_t i) {
        Val r;
        RValue_SetInt32(&r.v, i);
        return r;
    }
    static Val Int64(int64_t i) {
        Val r;
        RValue_SetInt64(&r.v, i);
        return r;
    }
    uint32_t Kind() const { return v.Kind(); }
    double Num() const { return v.val; }
    double Real() const { return v.val; }
    std::string Text() const {
        const char* t = RValue_GetText(&v);
        return t ? t : "";
    }
};
}  // namespace dstest
using dstest::Val;

inline Val R(double d) { return Val::Real(d); }
inline Val S(const char* t) { return Val::Str(t); }
inline Val U() { return Val(); }
inline Val ValOf(uint32_t kind, int64_t payload) { return Val::Of(kind, payload); }

// Calls the registered built-in by name as the interpreter does (the running built-in set); the result
// starts undefined.
inline Val CallBuiltin(const char* name, std::initializer_list<Val> argList) {
    int32_t index = Function_Find(name);
    EXPECT_GE(index, 0) << name << " is not registered";
    Val result;
    if (index < 0) return result;
    std::vector<RValue> args;
    for (const Val& a : argList) args.push_back(a.v);  // borrowed: the list owns them
    BuiltinFunction* previous = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltins[index];
    struct Restore {
        BuiltinFunction* previous;
        ~Restore() { g_pCurrentBuiltin = previous; }
    } restore{previous};
    g_pBuiltins[index].entry(&result.v, nullptr, nullptr, (int32_t)args.size(), args.empty() ? nullptr : args.data());
    return result;
}

// Runs fn with console output captured; returns it.
template <class Fn>
std::string CaptureConsole(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

template <class T>
void DsTestEmptyTable(DsSlotTable<T>& table) {
    int32_t kind = DS_KIND_PRIORITY;
    if constexpr (std::is_same_v<T, CDsMap>) kind = DS_KIND_MAP;
    else if constexpr (std::is_same_v<T, CDsList>) kind = DS_KIND_LIST;
    else if constexpr (std::is_same_v<T, CDsStack>) kind = DS_KIND_STACK;
    else if constexpr (std::is_same_v<T, CDsQueue>) kind = DS_KIND_QUEUE;
    else if constexpr (std::is_same_v<T, CDsGrid>) kind = DS_KIND_GRID;
    for (int32_t i = 0; i < table.count; ++i) Ds_Dispose(kind, table.Detach(i));
    table.count = 0;
}

// The ds_* family alone in the function table, and every container table emptied afterwards.
class DsFixture : public ::testing::Test {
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
        Function_Free();
        Error_SetSilent(false);
    }
    Val Call(const char* name, std::initializer_list<Val> args = {}) { return CallBuiltin(name, args); }
};
