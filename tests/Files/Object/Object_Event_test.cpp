// Object types and event dispatch: events through a parent chain (inherited and overridden), the
// event context, the nesting limit and its restoration when an exception passes, collision-event
// expansion, per-event lists and pairs, and refused parent cycles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Files/Code/VM_TestSupport.h"
#include "kit/ScopedBuiltins.h"

namespace Object_Event_test {

namespace {

using runtest::RunnerFixture;

struct Record {
    int32_t object;
    int32_t value;
    int32_t depth;
};
std::vector<Record> g_Records;
int32_t g_MaxDepth = 0;

void ProbeRecord(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_Records.push_back({g_CurrentEvent.object, argc > 0 ? PZGI32(args, 0) : -1, Event_Depth()});
    RValue_SetUndefined(result);
}

void ProbeRecurse(RValue* result, CInstance* self, CInstance* other, int32_t, RValue*) {
    if (Event_Depth() > g_MaxDepth) g_MaxDepth = Event_Depth();
    PerformEvent(self, other, g_CurrentEvent.object, EVENT_CREATE, 0);
    RValue_SetUndefined(result);
}

void RegisterProbes() {
    Function_Register("probe_record", ProbeRecord, 1);
    Function_Register("probe_recurse", ProbeRecurse, 0);
}

std::string Record(int value) {
    return "push.d " + std::to_string(value) + "\nconv.d.v\ncall.i probe_record, 1\npopz.v\nexit.i";
}

class ObjectEventTest : public RunnerFixture {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        g_Records.clear();
        g_MaxDepth = 0;
    }
};

TEST_F(ObjectEventTest, CreateEventsThroughAParentChain) {
    for (uint8_t version : {uint8_t(13), uint8_t(17)}) {
        SCOPED_TRACE(int(version));
        kit::Package p(version);
        p.gen8.major = version > 14 ? 2 : 1;
        const int grand = p.AddCode("create_grand", Record(10));
        const int child = p.AddCode("create_child", Record(20));
        p.objects = {
            {.name = "o_grand", .events = {{EVENT_CREATE, 0, grand}, {EVENT_STEP, 1, grand}}},
            {.name = "o_parent", .parent = 0},
            {.name = "o_child", .parent = 1, .events = {{EVENT_CREATE, 0, child}}},
            {.name = "o_grandchild", .parent = 2},
        };
        ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
        g_Records.clear();
        for (int32_t object = 0; object < 4; ++object) PerformEvent(nullptr, nullptr, object, EVENT_CREATE, 0);
        ASSERT_EQ(g_Records.size(), 4u);
        // Inherited events run with event_object set to the type that defines them.
        EXPECT_EQ(g_Records[0].object, 0);
        EXPECT_EQ(g_Records[0].value, 10);
        EXPECT_EQ(g_Records[1].object, 0);
        EXPECT_EQ(g_Records[1].value, 10);
        EXPECT_EQ(g_Records[2].object, 2);  // overridden
        EXPECT_EQ(g_Records[2].value, 20);
        EXPECT_EQ(g_Records[3].object, 2);  // the nearest ancestor wins
        EXPECT_EQ(g_Records[3].value, 20);
        EXPECT_EQ(g_Records[0].depth, 1);
        EXPECT_EQ(Event_Depth(), 0);

        EXPECT_TRUE(Object_Get(3)->IsDescendantOf(0));
        EXPECT_FALSE(Object_Get(0)->IsDescendantOf(3));
        EXPECT_EQ(Object_Get(3)->GetOwnEvent(EVENT_CREATE, 0), nullptr);

        // The step list holds the heirs of the begin-step event.
        ObjectLists_Rebuild();
        EXPECT_EQ(g_EventObjectCounts[EVENT_STEP][1], 4);
        EXPECT_EQ(g_EventObjectCounts[EVENT_CREATE][0], 4);
        Runner_FreeAll();
    }
}

TEST_F(ObjectEventTest, NestingLimitRaisesAndRestoresTheContext) {
    kit::Package p(17);
    const int code = p.AddCode("recurse", "call.i probe_recurse, 0\npopz.v\nexit.i");
    p.objects = {{.name = "o_loop", .events = {{EVENT_CREATE, 0, code}}}};
    ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
    g_CurrentEvent = {EVENT_STEP, 2, 7};
    std::string message;
    try {
        PerformEvent(nullptr, nullptr, 0, EVENT_CREATE, 0);
    } catch (const PZVSLException& e) {
        message = vmtest::MessageOf(e);
    }
    EXPECT_NE(message.find("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
              std::string::npos)
        << message;
    EXPECT_EQ(g_MaxDepth, EVENT_MAX_DEPTH);
    // The exception passed through 32 events: each put the depth and the context back.
    EXPECT_EQ(Event_Depth(), 0);
    EXPECT_EQ(g_CurrentEvent.type, EVENT_STEP);
    EXPECT_EQ(g_CurrentEvent.number, 2);
    EXPECT_EQ(g_CurrentEvent.object, 7);
    g_CurrentEvent = {};
}

TEST_F(ObjectEventTest, CollisionEventsReachDescendantsOfTheOtherType) {
    kit::Package p(17);
    const int withB = p.AddCode("col_b", Record(1));
    const int withK = p.AddCode("col_k", Record(2));
    // A(0) collides with B(1) and K(2); K's parent is B, M(3)'s parent is K; C(4) child of B.
    p.objects = {
        {.name = "A", .events = {{EVENT_COLLISION, 1, withB}, {EVENT_COLLISION, 2, withK}}},
        {.name = "B"},
        {.name = "K", .parent = 1},
        {.name = "M", .parent = 2},
        {.name = "C", .parent = 1},
        {.name = "D", .parent = 0},
    };
    ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
    CObject* a = Object_Get(0);
    CEvent* eb = a->GetEvent(EVENT_COLLISION, 1);
    CEvent* ek = a->GetEvent(EVENT_COLLISION, 2);
    ASSERT_TRUE(eb && ek && eb != ek);
    EXPECT_EQ(a->GetEvent(EVENT_COLLISION, 3), ek);  // through K's own pair
    EXPECT_EQ(a->GetEvent(EVENT_COLLISION, 4), eb);  // C inherits the B pair
    EXPECT_EQ(Object_Get(5)->GetEvent(EVENT_COLLISION, 3), ek);  // D gets A's expanded events

    ObjectLists_Rebuild();  // feature bit 57 set: pairs are collected
    EXPECT_TRUE(Object_Get(1)->m_Flags & OBJECT_COLLISIONS);
    EXPECT_TRUE(ColPairs_Contains(0, 1));
    EXPECT_TRUE(ColPairs_Contains(3, 0));
    EXPECT_FALSE(ColPairs_Contains(1, 2));
}

TEST_F(ObjectEventTest, ParentCycleIsRefusedAtLoad) {
    struct Case {
        std::vector<int32_t> parents;
    } const cases[] = {{{0}}, {{1, 0}}, {{-1, 2, 3, 1}}};
    for (const Case& c : cases) {
        kit::Package p(17);
        for (size_t i = 0; i < c.parents.size(); ++i)
            p.objects.push_back({.name = "o" + std::to_string(i), .parent = c.parents[i]});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Load(p));
        testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string(Code_LastLoadError()).find("its own ancestor"), std::string::npos) << Code_LastLoadError();
        Runner_FreeAll();
    }
}

TEST(EventNameTest, Texts) {
    struct Case {
        int32_t type, subtype;
        const char* text;
    } const cases[] = {
        {0, 0, "Create Event"}, {2, 3, "Alarm Event for alarm 3"}, {3, 1, " Step Event1"},
        {5, 65, "Keyboard Event for A-key Key"}, {9, 113, "Key Press Event for F2 Key"},
        {10, 37, "Key Release Event for <Left> Key"}, {6, 61, "Mouse Event for Mouse Wheel Down"},
        {6, 12, "Mouse Event for <unknown>"}, {7, 12, "Other Event: User Defined 2"},
        {7, 58, "Other Event: Animation Update"}, {11, 0, "<Unknown Event>"}, {14, 0, "PreCreate Event"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Event_Name(c.type, c.subtype), c.text);
}

}  // namespace

// A chain of parents as long as a big package can make: linking, inheritance and collision
// expansion walk it without recursion, every object gets its nearest ancestor's event, and a chain
// closed into one long cycle is refused with the table left safe to walk.
TEST_F(ObjectEventTest, LongParentChainsInheritFromTheNearestAncestor) {
    constexpr int32_t kLength = 20000;
    kit::Package p(17);
    std::vector<int> codes;
    for (int i = 0; i < 4; ++i) codes.push_back(p.AddCode("create_" + std::to_string(i), Record(i)));
    const int collide = p.AddCode("collide", Record(99));
    for (int32_t i = 0; i < kLength; ++i) {
        kit::ObjectDef o{.name = "o" + std::to_string(i), .parent = i - 1};
        if (i % 5000 == 0) o.events.push_back({EVENT_CREATE, 0, codes[size_t(i / 5000)]});
        p.objects.push_back(o);
    }
    // The last object collides with the middle one, and so with every object below the middle.
    p.objects.back().events.push_back({EVENT_COLLISION, kLength / 2, collide});
    ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
    for (int32_t i : {0, 1, 4999, 5000, 12345, 19999}) {
        CEvent* create = Object_Get(i)->GetEvent(EVENT_CREATE, 0);
        ASSERT_NE(create, nullptr) << i;
        EXPECT_EQ(create, Object_Get(i / 5000 * 5000)->GetOwnEvent(EVENT_CREATE, 0)) << i;
    }
    CObject* last = Object_Get(kLength - 1);
    CEvent* hit = last->GetEvent(EVENT_COLLISION, kLength / 2);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(last->GetEvent(EVENT_COLLISION, kLength - 2), hit);
    EXPECT_EQ(last->GetEvent(EVENT_COLLISION, kLength / 2 - 1), nullptr);
    EXPECT_TRUE(last->IsDescendantOf(0));
    EXPECT_FALSE(Object_Get(0)->IsDescendantOf(1));
    Runner_FreeAll();

    p.objects.front().parent = kLength - 1;  // one cycle through every object
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Load(p, RegisterProbes));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string(Code_LastLoadError()).find("its own ancestor"), std::string::npos) << Code_LastLoadError();
    // The link that closed the cycle is cut: walks up the chain end.
    EXPECT_FALSE(Object_Get(kLength / 2)->IsDescendantOf(-7));
    int32_t roots = 0;
    Object_ForEach([](CObject* o, void* n) { *static_cast<int32_t*>(n) += o->m_pParent == nullptr; }, &roots);
    EXPECT_EQ(roots, 1);  // only the object whose link was cut
}

// After collision-event expansion one record sits under several keys of its owner's map and of its
// descendants' maps; freeing the object types frees each record once (the sanitizer build checks).
TEST_F(ObjectEventTest, EventsSharedUnderSeveralKeysAreFreedOnce) {
    struct Row {
        const char* what;
        std::vector<kit::ObjectDef> (*objects)(kit::Package& p);
    } rows[] = {
        {"a parent pair expanded to the other type's descendants",
         [](kit::Package& p) {
             const int e = p.AddCode("col", Record(1));
             return std::vector<kit::ObjectDef>{{.name = "A", .events = {{EVENT_COLLISION, 1, e}}},
                                                {.name = "B"}, {.name = "K", .parent = 1}, {.name = "M", .parent = 2}};
         }},
        {"a child overriding one expanded pair and inheriting the rest",
         [](kit::Package& p) {
             const int e = p.AddCode("col", Record(1)), own = p.AddCode("own", Record(2));
             return std::vector<kit::ObjectDef>{{.name = "A", .events = {{EVENT_COLLISION, 1, e}}},
                                                {.name = "B"}, {.name = "K", .parent = 1},
                                                {.name = "D", .parent = 0, .events = {{EVENT_COLLISION, 2, own}}}};
         }},
        {"the same pair listed twice by one object",
         [](kit::Package& p) {
             const int e = p.AddCode("col", Record(1)), again = p.AddCode("again", Record(2));
             return std::vector<kit::ObjectDef>{{.name = "A", .events = {{EVENT_COLLISION, 1, e}, {EVENT_COLLISION, 1, again}}},
                                                {.name = "B"}, {.name = "K", .parent = 1}};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kit::Package p(17);
        p.objects = row.objects(p);
        ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
        CObject* a = Object_Get(0);
        ASSERT_NE(a->GetEvent(EVENT_COLLISION, 2), nullptr);
        EXPECT_EQ(a->GetEvent(EVENT_COLLISION, 2), a->GetEvent(EVENT_COLLISION, 1));
        Object_FreeAll();
    }
}

}  // namespace Object_Event_test
