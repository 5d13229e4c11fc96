// Helpers of the general built-in tests: owned values, and calls through the built-in function table
// by name, with the running built-in set as the interpreter sets it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../../Platform/RValue_TestUtil.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math.h"

// A value that releases what it holds.
struct Val {
    RValue v{};
    Val() { v.kind = KIND_UNDEFINED; }
    Val(const Val& other) : Val() { RValue_Copy(&v, &other.v); }
    Val& operator=(const Val& other) {
        if (this != &other) RValue_Copy(&v, &other.v);
        return *this;
    }
    ~Val() { RValue_Free(&v); }

    static Val Real(double d) {
        Val x;
        RValue_SetReal(&x.v, d);
        return x;
    }
    static Val Str(const char* text) {
        Val x;
        RValue_SetString(&x.v, text);
        return x;
    }
    static Val Bool(bool b) {
        Val x;
        RValue_SetBool(&x.v, b);
        return x;
    }
    static Val Int32(int32_t i) {
        Val x;
        RValue_SetInt32(&x.v, i);
        return x;
    }
    static Val Int64(int64_t i) {
        Val x;
        RValue_SetInt64(&x.v, i);
        return x;
    }
    static Val Undefined() { return Val(); }

    uint32_t Kind() const { return v.Kind(); }
    double Real() const { return v.val; }
    std::string Text() const {
        const char* t = RValue_GetText(&v);
        return t ? t : "";
    }
};

// Registers the unit's members once per test.
class BuiltinTest : public ::testing::Test {
protected:
    void SetUp() override {
        Function_Free();
        Function_Math_Init();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
    }
    void TearDown() override {
        g_pCurrentBuiltin = nullptr;
        Function_Free();
        Error_SetSilent(false);
        Error_ClearFlag();
    }

    // Calls the member by name with copies of the arguments; the result starts undefined.
    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        return CallWith(name, copies);
    }
    static Val CallWith(const char* name, std::vector<Val>& args) {
        const int32_t index = Function_Find(name);
        EXPECT_GE(index, 0) << name;
        Val result;
        if (index < 0) return result;
        std::vector<RValue> raw(args.size());
        for (size_t i = 0; i < args.size(); ++i) raw[i] = args[i].v;  // borrowed: args keeps ownership
        BuiltinFunction* previous = g_pCurrentBuiltin;
        g_pCurrentBuiltin = &g_pBuiltins[index];
        struct Restore {
            BuiltinFunction* previous;
            ~Restore() { g_pCurrentBuiltin = previous; }
        } restore{previous};
        g_pBuiltins[index].entry(&result.v, nullptr, nullptr, int32_t(raw.size()), raw.data());
        // Members that change their arguments in place change the borrowed copies' payloads only
        // through the objects they share; the slots themselves are written back.
        for (size_t i = 0; i < args.size(); ++i) args[i].v = raw[i];
        return result;
    }
};
