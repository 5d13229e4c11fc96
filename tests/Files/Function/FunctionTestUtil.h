// Helpers of the general built-in tests: owned values, and calls through the built-in function table
// by name, with the running built-in set as the interpreter sets it.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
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
public:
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

// ---- A save area and a bundle in a fresh temporary folder, made the paths' roots for a test ----
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/PlatformPaths.h"

struct TempSaveAndBundle {
    std::string root, save, bundle;
    // Makes ROOT/save/ and ROOT/bundle/ under /tmp (the tag names the folder) and points the paths there.
    void Make(const char* tag) {
        std::string pattern = std::string("/tmp/") + tag + "XXXXXX";
        root = mkdtemp(pattern.data());
        save = root + "/save/";
        bundle = root + "/bundle/";
        mkdir(save.c_str(), 0775);
        mkdir(bundle.c_str(), 0775);
        Platform_SetSavePath(save.c_str());
        Platform_SetBundlePath(bundle.c_str());
        Platform_ClearPathCache();
    }
    // Removes the folder and puts the paths back.
    void Drop() {
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        Platform_SetSavePath(nullptr);
        Platform_SetBundlePath(nullptr);
        Platform_ClearPathCache();
    }
    static void Write(const std::string& path, const std::string& bytes) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
};

// ---- Arrays and method values for the tests that need the object model ----
#include "../../Platform/ObjectTestUtil.h"
#include "Platform/Random.h"

inline Val ArrayOf(std::initializer_list<Val> elements) {
    Val a;
    CScriptArray* array = CScriptArray::New();
    array->Resize(int32_t(elements.size()));
    int32_t i = 0;
    for (const Val& e : elements) RValue_Copy(&array->elements[i++], &e.v);
    RValue_SetArrayAdopt(&a.v, array);
    return a;
}

inline Val Reals(std::initializer_list<double> values) {
    Val a;
    CScriptArray* array = CScriptArray::New();
    array->Resize(int32_t(values.size()));
    int32_t i = 0;
    for (double d : values) RValue_SetReal(&array->elements[i++], d);
    RValue_SetArrayAdopt(&a.v, array);
    return a;
}

// The elements of an array value read as reals (NaN for a non-number), or {-999} for a non-array.
inline std::vector<double> RealsOf(const Val& a) {
    if (a.v.Kind() != KIND_ARRAY || !a.v.pArray) return {-999};
    std::vector<double> out;
    for (int32_t i = 0; i < a.v.pArray->length; ++i) {
        const RValue& e = a.v.pArray->elements[i];
        out.push_back(e.Kind() == KIND_REAL || e.Kind() == KIND_BOOL ? e.val : std::nan(""));
    }
    return out;
}

inline Val MethodOf(TRoutine routine, int32_t argc = 2) {
    Val m;
    RValue_SetObject(&m.v, JS_CreateBuiltinFunction(routine, argc, false));
    return m;
}

inline Val StructVal(CScriptObject* object) {
    Val s;
    RValue_SetObject(&s.v, object);
    return s;
}

// The function table and a running collector with a globals struct.
class ObjectBuiltinTest : public ObjectWorld {
protected:
    void SetUp() override {
        ObjectWorld::SetUp();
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
        ObjectWorld::TearDown();
    }
    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }
    static Val CallWith(const char* name, std::vector<Val>& args) { return BuiltinTest::CallWith(name, args); }
};
