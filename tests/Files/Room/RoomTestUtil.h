// Kit-built games for the room tests: objects whose events print "@..." lines with
// show_debug_message, a capture of those lines, and readers of instance members.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Platform/Instance.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptSemantics.h"
#include "kit/ScopedBuiltins.h"

namespace roomtest {

inline std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

// Keeps the console lines that start with '@' (the events' own lines).
inline void Capture(const char* text) {
    static std::string pending;
    pending += text;
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line[0] == '@') Lines().push_back(line.substr(1));
    }
}

// Code that prints "@text" and ends.
inline std::string Say(const std::string& text, const std::string& more = "") {
    return more + "push.s \"@" + text + "\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\nexit.i";
}

// Code that sets self.name to a number, then prints.
inline std::string SetAndSay(const std::string& name, double value, const std::string& text) {
    return Say(text, "push.d " + std::to_string(value) + "\nconv.d.v\npop.v.v self." + name + "\n");
}

inline double Member(CInstance* instance, const char* name) {
    RValue* v = instance ? instance->GetMemberByKnownName(name) : nullptr;
    return v ? v->val : -1;
}

class RoomFixture : public runtest::RunnerFixture {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        // No error flag left set (it would skip the clean-up events the room tests watch), no pause.
        runtest::RunnerFixture::SetUp();
        // Shared prototypes an earlier test left hold their members under that test's variable ids;
        // the package loaded here numbers names afresh, as a new game does.
        MethodObject_ForgetShared();
        JS_Forget();
        Lines().clear();
        OutputChannel_SetCaptureSink(Capture);
        g_PendingRoom = -1;
        g_GameRunning = false;
    }
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        g_PendingRoom = -1;
        g_GameRunning = false;
        runtest::RunnerFixture::TearDown();
    }
    // An event of an object that prints its name.
    static kit::ObjectEvent On(kit::Package& p, int32_t type, int32_t subtype, const std::string& text) {
        return {type, subtype, p.AddCode("ev_" + std::to_string(p.code.size()), Say(text))};
    }
};

// Fills the stack below the caller with string values that refer to `record`, where the locals of
// the next call at the same depth will sit: a local that is released before anything was written to
// it then drops one of the record's references.
[[gnu::noinline]] inline void LeaveStringsOnTheStack(SharedString* record) {
    RValue slots[512];
    for (RValue& v : slots) {
        v.pString = record;
        v.flags = 0;
        v.kind = KIND_STRING;
    }
    asm volatile("" : : "r"(slots) : "memory");
}

}  // namespace roomtest
