// The built-in guard on its own: a release waits for the outermost guard, runs in the order asked,
// picks up releases that releases ask for, and runs at once when no guard is up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Guard.h"
#include "kit/ScopedBuiltins.h"

namespace Code_Guard_test {

namespace {

std::vector<std::string> s_log;

struct Record {
    std::string name;
    Record* child = nullptr;  // released when this one is
    ~Record() {
        s_log.push_back(name);
        Guard_Delete(child);
    }
};

TEST(CodeGuard, ReleasesWaitForTheOutermostGuardAndRunInOrder) {
    struct Case {
        int depth;                         // guards up when the records are released
        std::vector<std::string> atOnce;   // freed by the release calls themselves
    };
    const Case cases[] = {{0, {"a", "a.1", "b"}}, {1, {}}, {3, {}}};
    for (const Case& c : cases) {
        s_log.clear();
        {
            std::vector<BuiltinGuard*> guards;
            for (int i = 0; i < c.depth; ++i) guards.push_back(new BuiltinGuard);
            EXPECT_EQ(Guard_Active(), c.depth > 0);
            Guard_Delete(new Record{"a", new Record{"a.1"}});
            Guard_Delete(new Record{"b"});
            EXPECT_EQ(s_log, c.atOnce) << "depth " << c.depth;
            EXPECT_EQ(Guard_Pending(), c.depth > 0 ? 2 : 0);
            // Inner guards ending free nothing: a built-in below may still hold the records.
            while (guards.size() > 1) {
                delete guards.back();
                guards.pop_back();
                EXPECT_EQ(s_log, c.atOnce);
            }
            for (BuiltinGuard* g : guards) delete g;
        }
        // The child a deferred release frees is freed in the same pass, after those asked for before it.
        const std::vector<std::string> freed =
            c.depth > 0 ? std::vector<std::string>{"a", "b", "a.1"} : std::vector<std::string>{"a", "a.1", "b"};
        EXPECT_EQ(s_log, freed) << "depth " << c.depth;
        EXPECT_EQ(Guard_Pending(), 0);
        EXPECT_FALSE(Guard_Active());
    }
}

TEST(CodeGuard, AGuardLeftByAnExceptionStillFrees) {
    s_log.clear();
    try {
        BuiltinGuard guard;
        Guard_Delete(new Record{"thrown past"});
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(s_log, std::vector<std::string>{"thrown past"});
    EXPECT_FALSE(Guard_Active());
}

void NoRoutine(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

TEST(CodeGuard, BuiltInsThatOnlyRunScriptDoNotHoldFreesBack) {
    // script_execute and the array callbacks hold nothing across the script they run: a record freed
    // by that script, outside any other built-in, goes at once; under a built-in that may hold
    // records, it still waits for it.
    kit::ScopedBuiltins restore;
    const int32_t runner = Function_Register("array_foreach", NoRoutine, 2);
    const int32_t holder = Function_Register("path_add_point", NoRoutine, 4);
    ASSERT_GE(runner, 0);
    ASSERT_GE(holder, 0);
    EXPECT_TRUE(Guard_PassesThrough(&g_pBuiltins[runner]));
    EXPECT_FALSE(Guard_PassesThrough(&g_pBuiltins[holder]));
    EXPECT_FALSE(Guard_PassesThrough(nullptr));
    s_log.clear();
    {
        BuiltinGuard callbacks(&g_pBuiltins[runner]);
        EXPECT_FALSE(Guard_Active());
        Guard_Delete(new Record{"freed by the callback"});
        EXPECT_EQ(s_log, std::vector<std::string>{"freed by the callback"});
        {
            BuiltinGuard held(&g_pBuiltins[holder]);
            BuiltinGuard inner(&g_pBuiltins[runner]);
            Guard_Delete(new Record{"freed under a holder"});
            EXPECT_EQ(s_log.size(), 1u);
        }
        EXPECT_EQ(s_log, (std::vector<std::string>{"freed by the callback", "freed under a holder"}));
    }
}

}  // namespace

}  // namespace Code_Guard_test
