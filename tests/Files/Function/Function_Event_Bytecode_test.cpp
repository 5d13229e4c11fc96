// The event built-ins in a kit-built game: event_user and event_perform run the instance's own event
// (the nearest ancestor's when its type has none), event_inherited climbs the parent chain one type
// at a time, event_perform_object picks a type outright; the event code is bytecode.
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Run/RunnerTestUtil.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "kit/ScopedBuiltins.h"

namespace Function_Event_Bytecode_test {

namespace {

struct Ran {
    int32_t value;   // which code ran
    int32_t object;  // the event's defining type, as event_object reads it
    int32_t self;
};
std::vector<Ran> g_Ran;

void ProbeRan(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
    g_Ran.push_back({PZGI32(args, 0), g_CurrentEvent.object, self ? self->id : -1});
    RValue_SetUndefined(result);
}
void RegisterProbes() { Function_Register("probe_ran", ProbeRan, 1); }

std::string Record(int value) { return "push.d " + std::to_string(value) + "\nconv.d.v\ncall.i probe_ran, 1\npopz.v\n"; }
std::string Call(const std::string& name, std::vector<int> args) {
    std::string source;
    for (auto it = args.rbegin(); it != args.rend(); ++it) source += "push.d " + std::to_string(*it) + "\nconv.d.v\n";
    return source + "call.i " + name + ", " + std::to_string(args.size()) + "\npopz.v\n";
}

constexpr int32_t kUser0 = 10;  // the other event of user event 0
constexpr int32_t kLeafId = 100401;

// grand(0) <- parent(1) <- child(2) <- leaf(3): user event 0 in the first three, each calling
// event_inherited after recording; the step events start the dispatch from script.
kit::Package Game() {
    kit::Package p(17);
    const int grand = p.AddCode("user_grand", Record(1) + Call("event_inherited", {}) + "exit.i");
    const int parent = p.AddCode("user_parent", Record(2) + Call("event_inherited", {}) + "exit.i");
    const int child = p.AddCode("user_child", Record(3) + Call("event_inherited", {}) + "exit.i");
    const int byUser = p.AddCode("step_user", Call("event_user", {0}) + "exit.i");
    const int byPerform = p.AddCode("step_perform", Call("event_perform", {EVENT_OTHER, kUser0}) + "exit.i");
    const int byObject = p.AddCode("step_object", Call("event_perform_object", {1, EVENT_OTHER, kUser0}) + "exit.i");
    p.objects = {
        {.name = "o_grand", .events = {{EVENT_OTHER, kUser0, grand}, {EVENT_STEP, 0, byUser}}},
        {.name = "o_parent", .parent = 0, .events = {{EVENT_OTHER, kUser0, parent}, {EVENT_STEP, 1, byPerform}}},
        {.name = "o_child", .parent = 1, .events = {{EVENT_OTHER, kUser0, child}, {EVENT_STEP, 2, byObject}}},
        {.name = "o_leaf", .parent = 2},
    };
    return p;
}

class EventBuiltins : public runtest::RunnerFixture {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    CScriptObject* root = nullptr;
    CInstance* leaf = nullptr;
    CRoom room;  // the running room: script-started events are dispatched only while one is current

    void SetUp() override { g_Ran.clear(); }
    void TearDown() override {
        while (CInstance* i = room.active.first) room.UnlinkFromList(i);
        CurrentRoom = nullptr;
        if (leaf) {
            GC_RemoveEngineRoot(&root);
            leaf->Detach();
            delete leaf;
        }
        RunnerFixture::TearDown();
    }
    void Start() {
        kit::Package p = Game();
        ASSERT_TRUE(Load(p, RegisterProbes)) << Code_LastLoadError();
        ObjectLists_Rebuild();
        leaf = new CInstance(kLeafId, 3, true, 0, 0);
        root = leaf;
        GC_AddEngineRoot(&root);
        Instance_Register(leaf);
        room.InsertActiveByDepth(leaf);
        CurrentRoom = &room;
    }
    // Runs one of the leaf's step events (inherited from the type that defines it) as a pass would.
    std::vector<Ran> Step(int32_t subtype) {
        g_Ran.clear();
        PerformEvent(leaf, leaf, 3, EVENT_STEP, subtype);
        return g_Ran;
    }
};

TEST_F(EventBuiltins, UserAndInheritedEventsClimbTheParentChain) {
    Start();
    ASSERT_TRUE(Gate_HasRoom());
    struct Case {
        const char* what;
        int32_t stepSubtype;
        std::vector<int32_t> values;   // codes in the order they ran
        std::vector<int32_t> objects;  // event_object of each
    } const cases[] = {
        {"event_user(0): the nearest type's event, then each parent's", 0, {3, 2, 1}, {2, 1, 0}},
        {"event_perform(other, 10) is the same event", 1, {3, 2, 1}, {2, 1, 0}},
        {"event_perform_object starts at the type given", 2, {2, 1}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Ran> ran = Step(c.stepSubtype);
        ASSERT_EQ(ran.size(), c.values.size());
        for (size_t i = 0; i < ran.size(); ++i) {
            EXPECT_EQ(ran[i].value, c.values[i]);
            EXPECT_EQ(ran[i].object, c.objects[i]);
            EXPECT_EQ(ran[i].self, kLeafId);
        }
        EXPECT_EQ(Event_Depth(), 0);
    }
}

TEST_F(EventBuiltins, InheritedOutsideAnEventIsRefused) {
    Start();
    g_CurrentEvent = {};
    std::string message;
    try {
        CEvent* event = Object_Get(0)->GetEvent(EVENT_OTHER, kUser0);
        ASSERT_NE(event, nullptr);
        // The grand type's code calls event_inherited; run outside the dispatcher, no event is running.
        g_CurrentEvent.object = -1;
        Event_Execute(event, leaf, leaf);
    } catch (const PZVSLException& e) {
        message = vmtest::MessageOf(e);
    }
    EXPECT_NE(message.find("Attempt to dispatch event on non-instance object"), std::string::npos) << message;
    ASSERT_EQ(g_Ran.size(), 1u);
    EXPECT_EQ(g_Ran[0].value, 1);
}

}  // namespace

}  // namespace Function_Event_Bytecode_test
