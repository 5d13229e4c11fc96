// Instances in rooms: creation by command with its events and depth order, destruction once with
// batch removal, removal from the list an instance is really in, activation moves, instance_change
// on a non-instance, and rooms whose instance tables were shared before one changed its own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Platform/GC.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Command.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Run/Run_Step.h"
#include "Platform/MemoryManager_Hook.h"

namespace Room_Instances_test {

namespace {

using roomtest::Lines;
using roomtest::RoomFixture;
using Strings = std::vector<std::string>;

class RoomInstancesTest : public RoomFixture {
protected:
    kit::Package p{17};
    // Object 0 "o" prints its pre-create, create, destroy and clean-up; object 1 "q" has no events.
    void Build() {
        p.objects = {{.name = "o",
                      .events = {On(p, EVENT_PRECREATE, 0, "pre"), On(p, EVENT_CREATE, 0, "create"),
                                 On(p, EVENT_DESTROY, 0, "destroy"), On(p, EVENT_CLEANUP, 0, "cleanup")}},
                     {.name = "q"}};
        p.rooms = {{.name = "r0", .instances = {{.x = 1, .object = 1, .id = 100001}, {.x = 2, .object = 1, .id = 100002}}},
                   {.name = "r1"}};
        p.gen8.roomOrder = {0, 1};
        p.gen8.lastInstanceId = 100002;
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        Run_Start();
        ASSERT_NE(CurrentRoom, nullptr);
        Lines().clear();
    }
    static std::vector<CInstance*> Active() {
        std::vector<CInstance*> out;
        for (CInstance* i = CurrentRoom->active.first; i; i = i->nextInRoom) out.push_back(i);
        return out;
    }
};

TEST_F(RoomInstancesTest, CreatedInstancesGetTheirEventsAndTakeTheirPlaceByDepth) {
    Build();
    CInstance* first = Command_InstanceCreateDepth(0, 0, nullptr, nullptr, 5, 6);
    CInstance* second = Command_InstanceCreateDepth(0, 0, nullptr, nullptr, 7, 8);
    CInstance* front = Command_InstanceCreateDepth(0, -10, nullptr, nullptr, 0, 0);
    ASSERT_TRUE(first && second && front);
    EXPECT_EQ(Lines(), (Strings{"pre", "create", "pre", "create", "pre", "create"}));
    EXPECT_EQ(first->id, 100003);
    EXPECT_EQ(front->id, 100005);
    EXPECT_TRUE(first->instFlags & INSTFLAG_CREATED);
    EXPECT_EQ(Instance_Find(100004), second);
    // Depth -10 first; equal depths keep their creation order after the room's own instances.
    std::vector<CInstance*> active = Active();
    ASSERT_EQ(active.size(), 5u);
    EXPECT_EQ(active[0], front);
    EXPECT_EQ(active[3], first);
    EXPECT_EQ(active[4], second);
    EXPECT_EQ(CurrentRoom->active.count, 5);
    // The object's instance list holds them in creation order.
    EXPECT_EQ(Object_Get(0)->m_Instances.count, 3);

    std::string message;
    try {
        Command_InstanceCreateDepth(9999, 0, nullptr, nullptr, 0, 0);
    } catch (const PZVSLException& e) {
        message = vmtest::MessageOf(e);
    }
    EXPECT_NE(message.find("Creating instance for non-existing object: 9999"), std::string::npos) << message;
}

TEST_F(RoomInstancesTest, DestroyRunsItsEventsOnceAndTheBatchRemovesIt) {
    Build();
    CInstance* i = Command_InstanceCreateDepth(0, 0, nullptr, nullptr, 0, 0);
    Lines().clear();
    Command_InstanceDestroy(i);
    Command_InstanceDestroy(i);
    EXPECT_EQ(Lines(), (Strings{"destroy", "cleanup"}));
    EXPECT_TRUE(i->instFlags & INSTFLAG_DESTROYED);
    EXPECT_EQ(CurrentRoom->active.count, 3);  // stays listed until the batch
    EXPECT_EQ(g_PendingRemovalCount, 1);
    Room_ProcessPendingDestroys(CurrentRoom, false);
    EXPECT_EQ(CurrentRoom->active.count, 2);
    EXPECT_EQ(g_PendingRemovalCount, 0);
    EXPECT_EQ(Instance_Find(i->id), nullptr);
    EXPECT_EQ(Object_Get(0)->m_Instances.count, 0);
}

TEST_F(RoomInstancesTest, RemovalUnlinksFromTheListTheInstanceIsReallyIn) {
    Build();
    std::vector<CInstance*> active = Active();
    CInstance* a = active[0];
    CInstance* b = active[1];
    // Deactivated but not yet moved: it is still in the active list.
    a->SetDeactivated(true);
    a->instFlags |= INSTFLAG_DESTROYED;
    g_PendingRemovalCount = 1;
    Room_ProcessPendingDestroys(CurrentRoom, false);
    EXPECT_EQ(CurrentRoom->active.count, 1);
    EXPECT_EQ(CurrentRoom->active.first, b);
    EXPECT_EQ(CurrentRoom->deactivated.count, 0);
    EXPECT_EQ(CurrentRoom->deactivated.first, nullptr);

    // Moved to the deactivated list, then reactivated but not yet moved back.
    b->SetDeactivated(true);
    CurrentRoom->ApplyActivation();
    EXPECT_EQ(CurrentRoom->active.count, 0);
    ASSERT_EQ(CurrentRoom->deactivated.first, b);
    EXPECT_TRUE(b->instFlags & INSTFLAG_IN_DEACTIVATED_LIST);
    EXPECT_EQ(Object_Get(1)->m_Instances.count, 0);
    b->SetDeactivated(false);
    CurrentRoom->RemoveInstance(b, true);
    EXPECT_EQ(CurrentRoom->deactivated.count, 0);
    EXPECT_EQ(CurrentRoom->active.count, 0);
}

TEST_F(RoomInstancesTest, ActivationMovesInstancesBetweenTheLists) {
    Build();
    std::vector<CInstance*> active = Active();
    active[0]->SetDeactivated(true);
    CurrentRoom->ApplyActivation();
    EXPECT_EQ(CurrentRoom->active.count, 1);
    EXPECT_EQ(CurrentRoom->deactivated.count, 1);
    active[0]->SetDeactivated(false);
    CurrentRoom->ApplyActivation();
    // Back by depth: after the instance of equal depth that stayed.
    EXPECT_EQ(Active(), (std::vector<CInstance*>{active[1], active[0]}));
    EXPECT_FALSE(active[0]->instFlags & INSTFLAG_IN_DEACTIVATED_LIST);
    EXPECT_EQ(Object_Get(1)->m_Instances.count, 2);
}

TEST_F(RoomInstancesTest, ChangeChecksItsTargetAndRunsEventsUnlessUnchanged) {
    Build();
    // A plain struct is no instance: the change is refused before its object is read.
    CScriptObject* plain = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    GC_PushRoot(plain);
    std::string message;
    try {
        Command_InstanceChange(reinterpret_cast<CInstance*>(plain), 0, true);
    } catch (const PZVSLException& e) {
        message = vmtest::MessageOf(e);
    }
    GC_PopRoots(1);
    EXPECT_NE(message.find("not an instance"), std::string::npos) << message;

    CInstance* i = Command_InstanceCreateDepth(0, 0, nullptr, nullptr, 0, 0);
    Lines().clear();
    Command_InstanceChange(i, 0, true);  // its own object: nothing
    EXPECT_TRUE(Lines().empty());
    Command_InstanceChange(i, 1, true);
    EXPECT_EQ(Lines(), (Strings{"destroy", "cleanup"}));
    EXPECT_EQ(i->objectIndex, 1);
    Lines().clear();
    i->instFlags |= INSTFLAG_CLEANED_UP;
    Command_InstanceChange(i, 0, true);  // destroy handling started: only pre-create and create
    EXPECT_EQ(Lines(), (Strings{"pre", "create"}));
}

TEST_F(RoomInstancesTest, RoomsThatSharedRecordsKeepTheirOwnWhenOneChanges) {
    Build();
    // The running copy of room 0 was made from its template; the template's records then grow and
    // are cleared. The copy's table stays whole (freed memory would stop the sanitised run).
    CRoom* running = CurrentRoom;
    CRoom* zero = Room_Get(0);
    ASSERT_NE(running->instanceRecords, nullptr);
    zero->AddInstanceRecord(50, 60, 0);
    zero->AddInstanceRecord(70, 80, 0);
    EXPECT_EQ(zero->instanceRecords->count, 4u);
    zero->ClearInstanceRecords();
    EXPECT_EQ(zero->instanceRecords, nullptr);
    ASSERT_EQ(running->instanceRecords->count, 2u);
    int32_t x;
    std::memcpy(&x, running->instanceRecords->records[1], 4);
    EXPECT_EQ(x, 2);
    // A duplicate of the running room's template has records of its own too.
    const int32_t dup = Room_Duplicate(1);
    Room_Get(1)->AddInstanceRecord(1, 1, 0);
    Room_Get(1)->ClearInstanceRecords();
    EXPECT_EQ(Room_Get(dup)->instanceRecords, nullptr);  // room 1 had none when it was copied
    // Entering room 0 again makes no instances now.
    SwitchRoom(1);
    SwitchRoom(0);
    EXPECT_EQ(CurrentRoom->active.count, 0);
}

}  // namespace

namespace {

// Nodes that name the instance in an object type's own and all-instances lists.
int NodesOf(const ObjectInstanceList& list, CInstance* instance) {
    int n = 0;
    for (ObjectInstanceNode* node = list.first; node; node = node->next) n += node->instance == instance;
    return n;
}

void ExpectListed(CInstance* instance, int inO, int inQ) {
    EXPECT_EQ(NodesOf(Object_Get(0)->m_Instances, instance), inO);
    EXPECT_EQ(NodesOf(Object_Get(0)->m_AllInstances, instance), inO);
    EXPECT_EQ(NodesOf(Object_Get(1)->m_Instances, instance), inQ);
    EXPECT_EQ(NodesOf(Object_Get(1)->m_AllInstances, instance), inQ);
}

}  // namespace

// An object change takes effect when the lists are settled; deactivation meanwhile must move the
// instance out of the list it is really in, and activation into the one it will be in.
TEST_F(RoomInstancesTest, ObjectChangeAndActivationKeepOneNodePerInstance) {
    struct Row {
        const char* what;
        void (*act)(CInstance* i);
        int inO, inQ;  // nodes once the step's lists are settled
    } rows[] = {
        {"change, then deactivation in the same step",
         [](CInstance* i) {
             Command_InstanceChange(i, 0, false);
             i->Deactivate();
         },
         0, 0},
        {"deactivation, then change in the same step",
         [](CInstance* i) {
             i->Deactivate();
             Command_InstanceChange(i, 0, false);
         },
         0, 0},
        {"change of a deactivated instance, then activation",
         [](CInstance* i) {
             i->Deactivate();
             UpdateActiveLists();
             Command_InstanceChange(i, 0, false);
             i->Activate();
         },
         1, 0},
        {"change, deactivation and activation in the same step",
         [](CInstance* i) {
             Command_InstanceChange(i, 0, false);
             i->Deactivate();
             i->Activate();
         },
         1, 0},
    };
    Build();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CInstance* i = Command_InstanceCreateDepth(1, 0, nullptr, nullptr, 0, 0);
        ASSERT_NE(i, nullptr);
        row.act(i);
        UpdateActiveLists();
        ExpectListed(i, row.inO, row.inQ);
        // Activated again later, it is listed once under its new object.
        i->Activate();
        UpdateActiveLists();
        ExpectListed(i, 1, 0);
        Command_InstanceDestroy(i);
        Room_ProcessPendingDestroys(CurrentRoom, false);
        ExpectListed(i, 0, 0);
    }
}

// The clean-up event of an instance changes its object as the room goes: the change is queued but
// never settled, and the instance must leave the list that still holds it.
TEST_F(RoomInstancesTest, ObjectChangedByTheCleanUpEventAsTheRoomGoesLeavesNoNode) {
    const std::string change = "push.d 0\nconv.d.v\npush.d 1\nconv.d.v\ncall.i instance_change, 2\npopz.v\nexit.i";
    p.objects = {{.name = "o", .events = {{EVENT_CLEANUP, 0, p.AddCode("cleanup_change", change)}}}, {.name = "q"}};
    p.rooms = {{.name = "r0", .instances = {{.x = 1, .object = 0, .id = 100001}}}, {.name = "r1"}};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100001;
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    Run_Start();
    ASSERT_NE(CurrentRoom, nullptr);
    CInstance* i = Instance_Find(100001);
    ASSERT_NE(i, nullptr);
    ExpectListed(i, 1, 0);
    SwitchRoom(1);
    EXPECT_EQ(Object_Get(0)->m_Instances.count, 0);
    EXPECT_EQ(Object_Get(0)->m_AllInstances.count, 0);
    EXPECT_EQ(Object_Get(1)->m_Instances.count, 0);
    EXPECT_EQ(Object_Get(1)->m_AllInstances.count, 0);
    EXPECT_EQ(g_InstanceObjectChanged.count, 0);
    // The instance is freed; the lists name nothing.
    GC_Collect(4);
    GC_WaitForThread();
    EXPECT_EQ(Object_Get(0)->m_Instances.first, nullptr);
}

// The active list places an instance after every instance of its depth or less, as the walk from its
// tail always did; a depth index finds the place. A seeded generator creates instances, moves them
// to other depths (unlinked and placed again, as a depth change re-sorts them) and destroys them,
// and after each step checks the list against a model that walks, and the index against the list
// (the last instance of each depth). Memory runs out as a placing needs a new entry, and a NaN depth
// comes in: the index gives up and the placing walks (in the model too) until the list is empty,
// after which the index serves again.
int s_refusedPlacings = 0;

TEST_F(RoomInstancesTest, TheActiveListPlacesByDepthAsItsWalkDid) {
    Build();
    CRoom* room = CurrentRoom;
    std::vector<CInstance*> model = Active();
    std::mt19937 random(1812);
    auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
    const float inf = std::numeric_limits<float>::infinity();
    auto depthFor = [&]() -> float {
        switch (pick(20)) {
            case 0: return -0.0f;
            case 1: return inf;
            case 2: return -inf;
            case 3: return float(pick(2001) - 1000) * 0.25f;
            default: return float(pick(11) - 5);
        }
    };
    // Where the walk from the tail puts an instance of `depth` (NaN compares false: the tail).
    auto walkInsert = [&](CInstance* i, float depth) {
        size_t at = model.size();
        while (at > 0 && model[at - 1]->sortedDepth > depth) --at;
        model.insert(model.begin() + std::ptrdiff_t(at), i);
    };
    auto remove = [&](CInstance* i) { model.erase(std::find(model.begin(), model.end(), i)); };
    int checked = 0, created = 0, moved = 0, destroyed = 0, walked = 0;
    auto check = [&](int32_t step) {
        ASSERT_EQ(Active(), model) << "step " << step;
        ASSERT_EQ(room->active.count, int32_t(model.size())) << "step " << step;
        const InstanceDepthIndex& index = room->active.depths;
        if (index.complete) {
            decltype(index.lastAt) lastAt;
            for (CInstance* i : model) lastAt[i->sortedDepth] = i;
            ASSERT_EQ(index.lastAt, lastAt) << "step " << step;
        } else {
            EXPECT_TRUE(index.lastAt.empty());
            ++walked;
        }
        ++checked;
    };
    auto place = [&](CInstance* i, float depth) {
        Room_UnlinkActive(room, i);
        remove(i);
        i->depth = depth;
        Room_InsertActiveByDepth(room, i);
        walkInsert(i, depth);
    };
    constexpr int32_t kSteps = 3000;
    for (int32_t step = 0; step < kSteps; ++step) {
        if (step == kSteps / 3 && !model.empty()) {
            // Memory runs out as an instance moves to a depth no instance has.
            CInstance* i = model[size_t(pick(int32_t(model.size())))];
            s_refusedPlacings = 0;
            Room_UnlinkActive(room, i);
            remove(i);
            i->depth = 12345.5f;
            MemoryManager::SetAllocationFailHook([](size_t) {
                ++s_refusedPlacings;
                return true;
            });
            Room_InsertActiveByDepth(room, i);
            MemoryManager::SetAllocationFailHook(nullptr);
            walkInsert(i, 12345.5f);
            EXPECT_GT(s_refusedPlacings, 0);
            EXPECT_FALSE(room->active.depths.complete);
            check(step);
        }
        if (step == kSteps / 2 || step == kSteps * 5 / 6) {
            // Every instance goes: the emptied list's index serves again.
            for (CInstance* i : model) Command_InstanceDestroy(i);
            Room_ProcessPendingDestroys(room, false);
            model.clear();
            check(step);
            EXPECT_TRUE(room->active.depths.complete);
        }
        if (step == kSteps * 2 / 3) {
            CInstance* i = Command_InstanceCreateDepth(1, std::nanf(""), nullptr, nullptr, 0, 0);
            ASSERT_NE(i, nullptr);
            walkInsert(i, i->sortedDepth);
            EXPECT_FALSE(room->active.depths.complete);
            check(step);
        }
        const int32_t what = pick(10);
        if (what < 4 || model.empty()) {
            const float depth = depthFor();
            CInstance* i = Command_InstanceCreateDepth(1, depth, nullptr, nullptr, 0, 0);
            ASSERT_NE(i, nullptr);
            walkInsert(i, depth);
            ++created;
        } else if (what < 8) {
            place(model[size_t(pick(int32_t(model.size())))], depthFor());
            ++moved;
        } else {
            CInstance* i = model[size_t(pick(int32_t(model.size())))];
            Command_InstanceDestroy(i);
            Room_ProcessPendingDestroys(room, false);
            remove(i);
            ++destroyed;
        }
        check(step);
        if (HasFatalFailure()) return;
    }
    std::printf("checked %d states: %d created, %d moved, %d destroyed, %d with the index given up\n", checked,
                created, moved, destroyed, walked);
    for (int n : {created, moved, destroyed}) EXPECT_GT(n, 100);
    EXPECT_GT(walked, 100);
}

}  // namespace Room_Instances_test
