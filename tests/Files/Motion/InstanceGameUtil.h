// Kit-built games for the motion, instance-variable and asynchronous-event tests: a package with
// object types whose events are assembled code, loaded through the runner's passes with the built-in
// variables registered, instances made and kept alive through the global object, and a probe
// built-in that records what scripts hand it.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "kit/PackageWriter.h"
#include "kit/ScopedBuiltins.h"

namespace instgame {

// What a script handed the probe: the value read as a real (NaN for a non-number), its kind and, for
// strings, the text.
struct Probe {
    double value;
    uint32_t kind;
    std::string text;
};
inline std::vector<Probe> g_Probes;

inline void ProbeBuiltin(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    for (int32_t i = 0; i < argc; ++i) {
        const RValue& v = args[i];
        const uint32_t k = v.Kind();
        const char* t = k == KIND_STRING ? RValue_GetText(&v) : nullptr;
        double d = (k == KIND_REAL || k == KIND_BOOL) ? v.val : (k == KIND_INT32 || k == KIND_REF) ? v.v32 : NAN;
        g_Probes.push_back({d, k, t ? t : ""});
    }
    RValue_SetUndefined(result);
}

inline void RegisterProbe() { Function_Register("probe", ProbeBuiltin, -1); }

// "push VALUE as a variable" for a number.
inline std::string PushReal(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }
// self.NAME := v
inline std::string Set(const std::string& name, double v) { return PushReal(v) + "pop.v.v self." + name + "\n"; }
// probe(self.NAME)
inline std::string ProbeVar(const std::string& name) { return "push.v self." + name + "\ncall.i probe, 1\npopz.v\n"; }
// self.NAME[index] := v and probe(self.NAME[index])
inline std::string SetIndexed(const std::string& name, int index, double v) {
    return PushReal(v) + "push.i " + std::to_string(index) + "\npop.v.v self." + name + "[]\n";
}
inline std::string ProbeIndexed(const std::string& name, int index) {
    return "push.i " + std::to_string(index) + "\npush.v self." + name + "[]\ncall.i probe, 1\npopz.v\n";
}

class InstanceGame : public runtest::RunnerFixture {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    kit::Package package{17};

    void SetUp() override {
        g_Probes.clear();
        BuiltinVariable_Init();
        Error_SetSilent(false);
        Error_ClearFlag();
    }
    void TearDown() override {
        EndGame();
        Error_SetSilent(false);
        Error_ClearFlag();
    }

    // Ends the game as its end does: instances leave their object types before the object table
    // goes, then everything is freed. A test may load another package afterwards.
    void EndGame() {
        for (CInstance* instance : made_) instance->Detach();
        made_.clear();
        Path_FreeAll();
        runtest::RunnerFixture::TearDown();
        Instance_ForgetAll();
        package = kit::Package(17);
    }

    // Adds an object type with events (type, subtype, code); returns its index.
    int32_t AddObject(const std::string& name, const std::vector<std::tuple<int32_t, int32_t, std::string>>& events) {
        kit::ObjectDef def;
        def.name = name;
        for (const auto& [type, subtype, source] : events) {
            const int code = package.AddCode(name + "_" + std::to_string(type) + "_" + std::to_string(subtype), source + "exit.i\n");
            def.events.push_back({type, subtype, code});
        }
        package.objects.push_back(def);
        return int32_t(package.objects.size() - 1);
    }

    void LoadGame() {
        ASSERT_TRUE(Load(package, RegisterProbe)) << Code_LastLoadError();
        ObjectLists_Rebuild();
    }

    // A new instance of the object at (x, y), kept alive by the global object until the game ends.
    CInstance* Make(int32_t object, float x = 0, float y = 0) {
        static int32_t s_next = 100001;
        auto* instance = new CInstance(s_next++, object, true, x, y);
        made_.push_back(instance);
        Instance_Register(instance);
        CInstance* global = VM_GetGlobalObject();
        if (global) global->AddMemberObject(("@inst" + std::to_string(instance->id)).c_str(), instance, 7);
        return instance;
    }

    // Runs the object's event on the instance (as self and other).
    static void Run(CInstance* instance, int32_t type, int32_t subtype = 0) {
        PerformEvent(instance, instance, instance->objectIndex, type, subtype);
    }

    static std::vector<double> Values() {
        std::vector<double> out;
        for (const Probe& p : g_Probes) out.push_back(p.value);
        return out;
    }

private:
    std::vector<CInstance*> made_;
};

}  // namespace instgame
