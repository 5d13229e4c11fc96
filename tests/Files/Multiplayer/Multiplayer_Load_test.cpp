// Restoring a saved frame in a running room: instances made after it go with their Clean Up event
// only, instances destroyed after it come back under new ids, deferred destroys are honoured by
// their frame, unmanaged instances keep their state, a state from elsewhere makes every instance
// anew, and the summary lists the saved instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Command.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Step.h"
#include "Platform/Instance.h"

namespace Multiplayer_Load_test {

namespace {

using roomtest::Lines;
using roomtest::RoomFixture;
using Strings = std::vector<std::string>;

struct Saved {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> ids;
};

class RollbackLoad : public RoomFixture {
protected:
    kit::Package p{17};
    // Object 0 "ball" is managed and prints its destroy and clean-up; object 1 "wall" is not managed.
    void Build() {
        p.objects = {{.name = "ball",
                      .managed = true,
                      .events = {On(p, EVENT_DESTROY, 0, "destroy"), On(p, EVENT_CLEANUP, 0, "cleanup")}},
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
    static Saved Save() {
        LocalBuffer b(0, buffer_grow, 1);
        int32_t* ids = nullptr;
        int32_t idBytes = 0, count = 0;
        EXPECT_EQ(Rollback_SaveManagedInstances(&b, &ids, &idBytes, &count), 1);
        Saved s{std::vector<uint8_t>(b.m_data, b.m_data + b.m_usedSize), std::vector<int32_t>(ids, ids + count + 1)};
        EXPECT_EQ(idBytes, (count + 1) * 4);
        Rollback_FreeBuffer(ids);
        return s;
    }
    static int Restore(Saved& s, bool withIds) {
        LocalBuffer b(s.bytes.data(), int32_t(s.bytes.size()), buffer_fixed, 1, false);
        return Rollback_LoadManagedInstances(&b, withIds ? s.ids.data() : nullptr, int32_t(s.ids.size() * 4));
    }
    static std::vector<CInstance*> Live(int32_t object) {
        std::vector<CInstance*> out;
        for (CInstance* i = CurrentRoom->active.first; i; i = i->nextInRoom)
            if (i->objectIndex == object && !(i->instFlags & INSTFLAG_DESTROYED)) out.push_back(i);
        return out;
    }
};

TEST_F(RollbackLoad, SavingWithoutManagedInstancesWritesACountOfZero) {
    Build();
    for (CInstance* i : Live(0)) Instance_Destroy(i, false, true);
    Room_ProcessPendingDestroys(CurrentRoom, false);
    Saved s = Save();
    EXPECT_EQ(s.bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(s.ids, (std::vector<int32_t>{0}));
}

TEST_F(RollbackLoad, ALoadUndoesWhatHappenedAfterTheSavedFrame) {
    Build();
    CInstance* kept = Instance_Find(100001);
    CInstance* gone = Instance_Find(100002);
    CInstance* wall = Instance_Find(100003);
    ASSERT_TRUE(kept && gone && wall);
    RValue_SetReal(gone->FindOrAllocMember(Variable_GetOrAddID("mark")), 42);
    Run_SetRollbackFrame(3);
    Saved s = Save();
    ASSERT_EQ(s.ids, (std::vector<int32_t>{2, 100001, 100002}));

    // After the saved frame: one destroyed, one made, two waiting for deferred destroys, the
    // unmanaged wall moved, the kept ball moved.
    Instance_Destroy(gone, false, true);
    Room_ProcessPendingDestroys(CurrentRoom, false);
    CInstance* made = CurrentRoom->CreateInstance(0, 50, 50);
    CInstance* later = CurrentRoom->CreateInstance(0, 60, 60);
    CInstance* earlier = CurrentRoom->CreateInstance(0, 70, 70);
    const int32_t madeId = made->id, laterId = later->id, earlierId = earlier->id;
    later->instFlags |= INSTFLAG_DEFERRED_DESTROY;
    later->deferredDestroyFrame = 5;
    earlier->instFlags |= INSTFLAG_DEFERRED_DESTROY;
    earlier->deferredDestroyFrame = 2;
    wall->x = 99;
    kept->x = 77;
    Lines().clear();

    ASSERT_EQ(Restore(s, true), 1);
    Room_ProcessPendingDestroys(CurrentRoom, true);
    // Clean Up events only, for the made one and the one whose destroy came after the frame.
    EXPECT_EQ(Lines(), (Strings{"cleanup", "cleanup"}));
    EXPECT_EQ(Instance_Find(madeId), nullptr);
    EXPECT_EQ(Instance_Find(laterId), nullptr);
    EXPECT_NE(Instance_Find(earlierId), nullptr);  // its destroy was asked for by the saved frame
    EXPECT_EQ(wall->x, 99);
    EXPECT_EQ(kept->x, 1);
    // The destroyed ball is back, with its variables, under an id of its own.
    CInstance* back = nullptr;
    for (CInstance* i : Live(0))
        if (i != kept && i->id != earlierId) back = i;
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back->id, 100002);
    EXPECT_EQ(back->x, 2);
    EXPECT_EQ(roomtest::Member(back, "mark"), 42);
}

TEST_F(RollbackLoad, AStateFromElsewhereMakesEveryInstanceAnewAndTheSummaryListsThem) {
    Build();
    Saved s = Save();
    ASSERT_EQ(Restore(s, false), 1);
    Room_ProcessPendingDestroys(CurrentRoom, false);
    std::vector<CInstance*> balls = Live(0);
    ASSERT_EQ(balls.size(), 2u);
    for (CInstance* b : balls) EXPECT_GT(b->id, 100003);
    EXPECT_EQ(Live(1).size(), 1u);

    // The summary of a frame state with these two instances.
    uint8_t* bytes = nullptr;
    int32_t length = 0, idBytes = 0;
    int32_t* ids = nullptr;
    ASSERT_EQ(Rollback_WriteFrameState(7, &bytes, &length, &ids, &idBytes), 1);
    std::string printed;
    static std::string* s_printed;
    s_printed = &printed;
    OutputChannel_SetCaptureSink([](const char* text) { *s_printed += text; });
    Rollback_PrintStateSummary(bytes, length);
    OutputChannel_SetCaptureSink(nullptr);
    Rollback_FreeBuffer(bytes);
    Rollback_FreeBuffer(ids);
    EXPECT_NE(printed.find("current frame: 7, current room: 0\nsize: " + std::to_string(length) +
                           " bytes\n\nnumber of instances: 2\n- ball, x: 1.000000, y: 0.000000\n- ball, x: 2.000000, y: 0.000000\n"),
              std::string::npos)
        << printed;
}

}  // namespace

}  // namespace Multiplayer_Load_test
