// Fixture of the object-model tests: a global-variables struct that roots what a test keeps, weak
// references that show whether the collector freed an object, and a full clean-up afterwards.
#pragma once
#include <gtest/gtest.h>

#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"

class ObjectWorld : public ::testing::Test {
protected:
    CScriptObject* globals = nullptr;

    void SetUp() override {
        GC_Init();
        g_GC.enabled = 1;
        g_GC.autoCollect = 1;
        g_GC.useThread = g_GC.useThreadPending = 1;
        GC_SetAllocGeneration(0);
        globals = NewStruct();
        GC_SetGlobalObject(globals);
    }

    void TearDown() override {
        GC_SetGlobalObject(nullptr);
        // What a game's end forgets dies with these globals: the global object set and the shared
        // prototypes (a later test would otherwise meet them half-collected or still rooted).
        g_pObjectContainer = nullptr;
        MethodObject_ForgetShared();
        JS_Forget();
        // A dispose member ends the first collection early; the second frees.
        GC_Collect(4);
        GC_Collect(4);
        GC_Reset();
        g_fArrayCopyOnWrite = false;
        g_CurrentArrayOwner = 0;
        g_pCurrentContainer = nullptr;
        g_ArrayIndexError = {0, 0, 0, 0, -1};
        g_GC.enabled = 1;
    }

    static int32_t Id(const char* name) { return Variable_GetOrAddID(name); }
    static CScriptObject* NewStruct() { return CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false); }
    // Replaces the globals by a struct with slots: the VM's global variables live in slots, which
    // the plain struct SetUp makes does not have.
    void UseSlotGlobals() {
        globals = CScriptObject::NewPooled(8, KIND_UNSET, OBJECT_KIND_STRUCT, true);
        GC_SetGlobalObject(globals);
    }

    // Keeps an object alive through a member of the globals.
    void Root(const char* name, CScriptObject* object) { globals->AddMemberObject(name, object, 7); }
    void Unroot(const char* name) { globals->AddMemberPointer(name, nullptr, 7); }

    // A rooted weak reference: its target becomes null when the collector frees the object.
    CWeakRef* Watch(CScriptObject* object) {
        static int s_counter = 0;
        auto* weakRef = new CWeakRef();
        weakRef->SetTarget(object);
        std::string name = "@watch" + std::to_string(s_counter++);
        Root(name.c_str(), weakRef);
        return weakRef;
    }
};

inline RValue MakeReal(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = KIND_REAL;
    return v;
}

inline RValue MakeUndefined() {
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = KIND_UNDEFINED;
    return v;
}

inline RValue MakeObject(CScriptObject* o) {
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = KIND_OBJECT;
    return v;
}
