// Frame states that must be refused without a trace, and loads during which script runs: a refused
// state (one from elsewhere that the reader cannot finish, an id list whose count lies) leaves every
// instance as it was, and Clean Up events that destroy or collect under the load leave it sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Command.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Step.h"
#include "Platform/Instance.h"
#include "Platform/RValue_TestUtil.h"

namespace Multiplayer_Hostile_test {

namespace {

using roomtest::Lines;
using roomtest::RoomFixture;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

void Put(Bytes* b, std::initializer_list<int32_t> words) {
    for (int32_t w : words)
        for (int k = 0; k < 4; ++k) b->push_back(uint8_t(w >> (8 * k)));
}

// One record of object 0 at x = `x` with no members, the member count left for the caller.
Bytes Record(float x) {
    Bytes r(198 - 4, 0);
    memcpy(&r[4 * 16], &x, 4);  // i_x follows flags, object, sprite, 9 floats, blend, mask, depth, sorted depth
    return r;
}

class RollbackHostile : public RoomFixture {
protected:
    kit::Package p{17};
    void Build(const std::string& cleanUp = "") {
        p.objects = {{.name = "ball",
                      .managed = true,
                      .events = {On(p, EVENT_DESTROY, 0, "destroy"),
                                 cleanUp.empty() ? On(p, EVENT_CLEANUP, 0, "cleanup")
                                                 : kit::ObjectEvent{EVENT_CLEANUP, 0, p.AddCode("ev_cleanup", cleanUp)}}},
                     {.name = "wall"}};
        p.rooms = {{.name = "r0",
                    .instances = {{.x = 1, .object = 0, .id = 100001},
                                  {.x = 2, .object = 0, .id = 100002},
                                  {.x = 3, .object = 1, .id = 100003}}}};
        p.gen8.roomOrder = {0};
        p.gen8.lastInstanceId = 100003;
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        Run_Start();
        ASSERT_NE(CurrentRoom, nullptr);
        Lines().clear();
    }
    static std::vector<int32_t> LiveIds() {
        std::vector<int32_t> out;
        for (CInstance* i = CurrentRoom->active.first; i; i = i->nextInRoom)
            if (!(i->instFlags & INSTFLAG_DESTROYED)) out.push_back(i->id);
        return out;
    }
};

// A state from elsewhere whose second record holds an object the reader cannot make is refused by
// the walk before anything changes: were it let through, the reader would raise half way, after the
// room's managed instances were taken away and the first record was made. Each case's member bytes
// follow the record's member count.
TEST_F(RollbackHostile, AStateFromElsewhereTheReaderCannotFinishChangesNoInstance) {
    Build();
    const int32_t id = Variable_GetOrAddID("held");
    struct Case {
        const char* what;
        Bytes member;
        const char* message;
    };
    std::vector<Case> cases;
    {
        Bytes m;
        Put(&m, {1, id, 6, 0, 6});  // one member: struct, not null, OBJECT_KIND 6
        m.push_back(0);             // REFERENCE_NEW
        Put(&m, {0, 0});            // RefID 0, no members
        cases.push_back({"weak reference", m, "No idea how to create OBJECT_KIND=6."});
    }
    {
        Bytes m;
        Put(&m, {1, id, 6, 0, 3});  // a method
        m.push_back(3);             // REFERENCE_UNTRACKED
        Put(&m, {0});               // no members
        cases.push_back({"untracked method", m, "No idea how to create OBJECT_KIND=3."});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes state(12, 0);
        Put(&state, {2});
        Bytes first = Record(5);
        state.insert(state.end(), first.begin(), first.end());
        Put(&state, {0});
        Bytes second = Record(6);
        state.insert(state.end(), second.begin(), second.end());
        state.insert(state.end(), c.member.begin(), c.member.end());
        state.resize(state.size() + 72, 0);
        const std::vector<int32_t> before = LiveIds();
        EXPECT_RAISES(Rollback_ReadFrameState(state.data(), int32_t(state.size()), nullptr, 0), c.message);
        Room_ProcessPendingDestroys(CurrentRoom, false);
        EXPECT_EQ(LiveIds(), before);
    }
}

// Every object kind a struct value can name, new and untracked: the walk of bytes from elsewhere
// refuses it exactly when the reader, given the same bytes with an id list (no walk), raises, and
// with the reader's message, before an instance is made.
TEST_F(RollbackHostile, TheWalkRefusesExactlyTheObjectsTheReaderCannotMake) {
    Build();
    const int32_t id = Variable_GetOrAddID("held");
    const int32_t list[] = {1, 100001};
    for (int32_t kind = 0; kind < 26; ++kind)
        for (uint8_t reference : {uint8_t(0), uint8_t(3)}) {
            if (kind == 1) continue;  // an instance is named by its id, never made
            SCOPED_TRACE("kind " + std::to_string(kind) + " reference " + std::to_string(reference));
            Bytes state;
            Put(&state, {1});
            Bytes record = Record(5);
            state.insert(state.end(), record.begin(), record.end());
            Put(&state, {1, id, 6, 0, kind});  // one member: a struct, not null, of this kind
            state.push_back(reference);
            if (reference == 0) Put(&state, {0});     // RefID 0
            if (kind == 3 && reference == 0) Put(&state, {0, 0});  // function 0, no self
            Put(&state, {0});                         // no members
            LocalBuffer trusted(state.data(), int32_t(state.size()), buffer_fixed, 1, false);
            const std::string reader = RaisedMessage([&] { Rollback_LoadManagedInstances(&trusted, list, 8); });
            LocalBuffer untrusted(state.data(), int32_t(state.size()), buffer_fixed, 1, false);
            const std::vector<int32_t> before = LiveIds();
            const std::string walk = RaisedMessage([&] { Rollback_LoadManagedInstances(&untrusted, nullptr, 0); });
            EXPECT_EQ(walk, reader);
            Room_ProcessPendingDestroys(CurrentRoom, false);
            if (!walk.empty()) {
                EXPECT_EQ(LiveIds(), before);
            }
        }
}

// An id list whose count is not the state's, or whose records are cut short: the load refuses it
// before the managed instances that are not in the (lying) list are destroyed with their Clean Up
// events.
TEST_F(RollbackHostile, AnIdListWhoseCountLiesIsRefusedBeforeAnyInstanceIsDestroyed) {
    Build();
    LocalBuffer saved(0, buffer_grow, 1);
    int32_t* ids = nullptr;
    int32_t idBytes = 0, count = 0;
    ASSERT_EQ(Rollback_SaveManagedInstances(&saved, &ids, &idBytes, &count), 1);
    ASSERT_EQ(count, 2);
    Rollback_FreeBuffer(ids);
    struct Case {
        const char* what;
        std::vector<int32_t> list;
        int32_t bytes;  // of the state, from its start
    };
    const Case cases[] = {
        {"a count of 1 for a state of 2", {1, 100001}, saved.m_usedSize},
        {"the records cut short", {2, 100001, 100002}, 4 + 198},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A ball made after the saved frame: a load that went through would destroy it.
        CurrentRoom->CreateInstance(0, 40, 40);
        const std::vector<int32_t> before = LiveIds();
        Lines().clear();
        LocalBuffer in(saved.m_data, c.bytes, buffer_fixed, 1, false);
        EXPECT_RAISES(Rollback_LoadManagedInstances(&in, c.list.data(), int32_t(c.list.size() * 4)),
                      "Malformed rollback state at byte");
        Room_ProcessPendingDestroys(CurrentRoom, false);
        EXPECT_EQ(Lines(), Strings{});
        EXPECT_EQ(LiveIds(), before);
    }
}


// Records from elsewhere of an object that is not managed (or of no object at all): the instances
// they make are managed ones all the same, so the next load takes them away and nothing piles up.
TEST_F(RollbackHostile, RecordsOfObjectsThatAreNotManagedLeaveNoInstancesBehind) {
    Build();
    struct Case {
        const char* what;
        int32_t object;
    };
    const Case cases[] = {{"the unmanaged wall", 1}, {"no object", 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int k = 0; k < 3; ++k) {
            Bytes state(12, 0);
            Put(&state, {1});
            Bytes record = Record(7);
            memcpy(&record[4], &c.object, 4);
            state.insert(state.end(), record.begin(), record.end());
            Put(&state, {0});
            state.resize(state.size() + 72, 0);
            ASSERT_EQ(Rollback_ReadFrameState(state.data(), int32_t(state.size()), nullptr, 0), 1);
            Room_ProcessPendingDestroys(CurrentRoom, false);
        }
        // The balls went with the first load, each state's instance with the next one: the room
        // holds its wall and the last state's instance.
        const std::vector<int32_t> live = LiveIds();
        EXPECT_EQ(live.size(), 2u);
        EXPECT_NE(std::find(live.begin(), live.end(), 100003), live.end());
    }
}

// Clean Up events of the instances a load destroys run script: one that destroys an instance the
// state keeps and collects garbage leaves a load that still restores both saved balls.
TEST_F(RollbackHostile, CleanUpEventsThatDestroyAndCollectDuringALoad) {
    Build(
        "push.i 100001\nconv.i.v\ncall.i instance_destroy, 1\npopz.v\n"
        "call.i gc_collect, 0\npopz.v\nexit.i");
    LocalBuffer saved(0, buffer_grow, 1);
    int32_t* ids = nullptr;
    int32_t idBytes = 0, count = 0;
    RValue_SetString(Instance_Find(100001)->FindOrAllocMember(Variable_GetOrAddID("name")), "first");
    ASSERT_EQ(Rollback_SaveManagedInstances(&saved, &ids, &idBytes, &count), 1);
    std::vector<int32_t> list(ids, ids + count + 1);
    Rollback_FreeBuffer(ids);
    CurrentRoom->CreateInstance(0, 50, 50);
    CurrentRoom->CreateInstance(0, 60, 60);
    LocalBuffer in(saved.m_data, saved.m_usedSize, buffer_fixed, 1, false);
    ASSERT_EQ(Rollback_LoadManagedInstances(&in, list.data(), int32_t(list.size() * 4)), 1);
    Room_ProcessPendingDestroys(CurrentRoom, false);
    std::vector<float> xs;
    for (CInstance* i = CurrentRoom->active.first; i; i = i->nextInRoom)
        if (!(i->instFlags & INSTFLAG_DESTROYED) && i->objectIndex == 0) xs.push_back(i->x);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<float>{1, 2}));
}

// A managed instance that was active in the saved frame and deactivated after it: the load reads
// the record into it, and it must be active again as it was in that frame (the next save holds it).
TEST_F(RollbackHostile, AnInstanceDeactivatedAfterTheSavedFrameIsActiveAgainAfterTheLoad) {
    Build();
    LocalBuffer saved(0, buffer_grow, 1);
    int32_t* ids = nullptr;
    int32_t idBytes = 0, count = 0;
    ASSERT_EQ(Rollback_SaveManagedInstances(&saved, &ids, &idBytes, &count), 1);
    std::vector<int32_t> list(ids, ids + count + 1);
    Rollback_FreeBuffer(ids);
    Instance_Find(100002)->Deactivate();
    UpdateActiveLists();
    ASSERT_NE(Instance_Find(100002)->instFlags & INSTFLAG_DEACTIVATED, 0u);
    LocalBuffer in(saved.m_data, saved.m_usedSize, buffer_fixed, 1, false);
    ASSERT_EQ(Rollback_LoadManagedInstances(&in, list.data(), int32_t(list.size() * 4)), 1);
    UpdateActiveLists();
    LocalBuffer again(0, buffer_grow, 1);
    ASSERT_EQ(Rollback_SaveManagedInstances(&again, &ids, &idBytes, &count), 1);
    Rollback_FreeBuffer(ids);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::vector<uint8_t>(again.m_data, again.m_data + again.m_usedSize),
              std::vector<uint8_t>(saved.m_data, saved.m_data + saved.m_usedSize));
}

// An id list whose count is the largest 32-bit number: the size check must refuse it without
// overflowing a signed count (the sanitizer build stops on the overflow).
TEST_F(RollbackHostile, AnIdListCountOfTheLargestNumberIsRefusedWithoutOverflow) {
    Build();
    Bytes state;
    Put(&state, {0});
    const int32_t list[] = {INT32_MAX};
    LocalBuffer in(state.data(), int32_t(state.size()), buffer_fixed, 1, false);
    EXPECT_RAISES(Rollback_LoadManagedInstances(&in, list, 4), "Malformed rollback state at byte 0.");
}

}  // namespace

}  // namespace Multiplayer_Hostile_test
