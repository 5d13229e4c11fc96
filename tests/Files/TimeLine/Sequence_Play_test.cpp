// Playback of sequence instances: the head advanced per step by speed, speed type and scale and
// wrapped by loop mode, the finished state, the node tree the evaluation walk builds (transforms
// through a group, a nested sequence's local head, origins added once per re-evaluation), and the
// instance table's slots.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Room/Room_Layers.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/SequenceFixture.h"
#include "Platform/FrameRateTimer.h"

namespace Sequence_Play_test {

using seqfix::SequenceTest;
using seqfix::Track;

// Tests here load sequences through the base fixture, play them through one element and one
// instance, and read the outcome off the instance. The timer is fixed at 60 steps a second because
// a speed given per second is divided by that rate; the earlier rate is put back afterwards so
// other tests see the timer as it was.
class SequencePlay : public SequenceTest {
protected:
    // The element names its instance by index rather than by pointer, so Play has to write
    // instanceId before an update can reach the instance.
    CSequenceElement element;
    double savedRate = 0;

    void SetUp() override {
        SequenceTest::SetUp();
        savedRate = g_GameTimer.rate;
        g_GameTimer.Init(60);
    }
    void TearDown() override {
        g_GameTimer.Init(savedRate);
        SequenceTest::TearDown();
    }
    // An instance of sequence 0 owned by the test's element.
    CSequenceInstance* Play(float head = 0) {
        CSequenceInstance* instance = SequenceManager_NewInstance();
        instance->SetSequence(0);
        // Both heads start equal, so the first step starts from the given head and not from a
        // distance left between the previous and present positions.
        instance->headPosition = instance->lastHeadPosition = head;
        element.instanceId = instance->index;
        return instance;
    }
    // Speed type 0 means frames per second and 1 means frames per step, as the cases below use
    // them.
    static kit::SequenceDef Sequence(int32_t loop, float speed, int32_t speedType, float length) {
        kit::SequenceDef s;
        s.loopMode = loop;
        s.speed = speed;
        s.speedType = speedType;
        s.length = length;
        return s;
    }
};

TEST_F(SequencePlay, HeadsAdvanceBySpeedAndWrapByLoopMode) {
    // A step is speed times scale times direction, with speed type 0 first divided by the timer
    // rate: 30 / 60 = 0.5. Past an end, mode 0 clamps (9.5 + 1 = 10.5 becomes 10) and mode 1
    // carries the excess over (10.5 - 10 = 0.5; 0.2 - 0.5 = -0.3 becomes 9.7). Mode 2 reflects (20
    // - 10.5 = 9.5) and turns the direction round. A negative scale moves the head back but leaves
    // headDirection alone.
    struct Case {
        const char* what;
        int32_t loop;
        float speed;
        int32_t speedType;
        float scale, head, direction;
        float wantHead, wantDirection;
        bool finished, wrapped;
    } cases[] = {
        {"30 a second at 60 fps", 0, 30, 0, 1, 0, 1, 0.5f, 1, false, false},
        {"2 a step scaled by -1", 1, 2, 1, -1, 5, 1, 3, 1, false, false},
        {"once reaching the end", 0, 1, 1, 1, 9.5f, 1, 10, 1, true, true},
        {"once backwards from 0", 0, 1, 1, 1, 0, -1, 0, -1, true, true},
        {"loop past the end", 1, 1, 1, 1, 9.5f, 1, 0.5f, 1, false, true},
        {"loop back below 0", 1, 0.5f, 1, 1, 0.2f, -1, 9.7f, -1, false, true},
        {"ping-pong off the end", 2, 1, 1, 1, 9.5f, 1, 9.5f, -1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reloaded for every case, because Play binds its instance to sequence 0 and each case
        // needs its own loop mode and speed there.
        ASSERT_TRUE(Load({}, {Sequence(c.loop, c.speed, c.speedType, 10)}));
        CSequenceInstance* instance = Play(c.head);
        instance->headDirection = c.direction;
        instance->speedScale = c.scale;
        SequenceManager_UpdateElement(&element, false);
        EXPECT_NEAR(instance->headPosition, c.wantHead, 1e-5);
        EXPECT_EQ(instance->headDirection, c.wantDirection);
        EXPECT_EQ(instance->finished, c.finished);
        EXPECT_EQ(instance->wrappedThisFrame, c.wrapped);
        // The node tree is built even on the step that finishes the sequence, so its last frame
        // can still be shown.
        EXPECT_TRUE(instance->tracksBuilt);
        if (c.finished) {
            // A finished instance is left alone until a script changes its element.
            const float at = instance->headPosition;
            SequenceManager_UpdateElement(&element, false);
            EXPECT_EQ(instance->headPosition, at);
        }
        // Without this the next case would add a second instance beside the one already played.
        SequenceManager_ClearInstances();
    }
}

TEST_F(SequencePlay, PausedOrDrawingUpdatesDoNotAdvanceButAChangedElementIsEvaluated) {
    ASSERT_TRUE(Load({}, {Sequence(1, 1, 1, 10)}));
    CSequenceInstance* instance = Play(2);
    // Pausing is a flag and not a count: after two pauses a single Resume would do, and a second
    // Resume is harmless.
    instance->Pause();
    instance->Pause();  // nothing more
    EXPECT_TRUE(instance->paused);
    SequenceManager_UpdateElement(&element, false);
    EXPECT_EQ(instance->headPosition, 2.0f);
    SequenceManager_UpdateElement(&element, false);
    EXPECT_EQ(instance->headPosition, 2.0f);
    instance->Resume();
    instance->Resume();
    EXPECT_FALSE(instance->paused);
    SequenceManager_UpdateElement(&element, true);  // drawing: no advance
    EXPECT_EQ(instance->headPosition, 2.0f);
    SequenceManager_UpdateElement(&element, false);
    EXPECT_EQ(instance->headPosition, 3.0f);
    // The previous head is the position before the latest step, which is what a search for passed
    // keys needs as its starting point.
    EXPECT_EQ(instance->lastHeadPosition, 2.0f);
}

TEST_F(SequencePlay, AGroupsTransformCarriesItsGraphicTrack) {
    // The position tracks get no nodes of their own: each value goes into the matrix of the track
    // that holds it, 10 for the graphic and 100 for the group.
    kit::SequenceDef s = Sequence(0, 30, 0, 30);
    kit::TrackDef group = Track("GroupTrack");
    kit::TrackDef graphic = Track("GraphicTrack", {kit::KeyDef{.time = 0, .length = 30}});
    graphic.subTracks = {kit::TrackDef{.model = "RealTrack", .name = "position", .subType = SEQ_PARAM_POSITION,
                                       .keys = {kit::RealKey(0, 30, 10)}}};
    group.subTracks = {graphic, Track("GraphicTrack")};
    group.subTracks.push_back(kit::TrackDef{.model = "RealTrack", .name = "position", .subType = SEQ_PARAM_POSITION,
                                            .keys = {kit::RealKey(0, 30, 100)}});
    s.tracks = {group};
    ASSERT_TRUE(Load({}, {s}));
    CSequenceInstance* instance = Play();
    SequenceManager_UpdateElement(&element, false);
    CSequenceEvalNode* groupNode = instance->rootNodes;
    ASSERT_NE(groupNode, nullptr);
    EXPECT_EQ(groupNode->nextSibling, nullptr);
    // Sub-tracks are walked from the newest end: the graphic with the position is the second node.
    CSequenceEvalNode* graphicNode = groupNode->firstChild ? groupNode->firstChild->nextSibling : nullptr;
    ASSERT_NE(graphicNode, nullptr);
    EXPECT_EQ(graphicNode->parentNode, groupNode);
    float world[16];
    // Child matrix first, then parent. Translation sits in elements 12 and 13, so x is 10 + 100 =
    // 110 and y stays 0.
    Matrix_MultiplyInto(world, graphicNode->values.matrix, groupNode->values.matrix);
    EXPECT_FLOAT_EQ(world[12], 110);
    EXPECT_FLOAT_EQ(world[13], 0);
    // The walk must pop every track it pushed; a leftover entry would become part of the next
    // walk's path.
    EXPECT_EQ(g_TrackPath.count, 0);
}

TEST_F(SequencePlay, ANestedSequenceRunsAtItsOwnRateFromItsKey) {
    kit::SequenceDef outer = Sequence(0, 30, 0, 40);
    // The key covers outer frames 10 to 30, and its channel 0 points at sequence 1, the inner one.
    kit::KeyDef key{.time = 10, .length = 20, .channels = {kit::KeyChannelDef{.channel = 0, .index = 1}}};
    outer.tracks = {Track("SequenceTrack", {key})};
    kit::SequenceDef inner = Sequence(0, 60, 0, 40);
    inner.xOrigin = 3;
    inner.tracks = {Track("GraphicTrack")};
    ASSERT_TRUE(Load({}, {outer, inner}));
    CSequenceInstance* instance = Play(15);
    element.changeFlags = 1;  // as a script's change: evaluated at the head without advancing
    SequenceManager_UpdateElement(&element, true);
    CSequenceEvalNode* node = instance->rootNodes;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->nestedSequenceId, 1);
    ASSERT_NE(node->firstChild, nullptr);
    // Head 15 is 5 outer frames into the key; 5 / 30 of a second at the inner rate of 60 gives
    // local head 10.
    EXPECT_FLOAT_EQ(node->firstChild->values.lastHead, 10);
    // The nested sequence's origin joined the node's once, and stays so over unchanged walks.
    EXPECT_EQ(node->values.xorigin, 3.0f);
    element.changeFlags = 1;
    SequenceManager_UpdateElement(&element, true);
    element.changeFlags = 1;
    SequenceManager_UpdateElement(&element, true);
    // Were the origin added on each walk, three walks would leave 9 here. The same node pointer is
    // read throughout, so nodes have to be kept between walks.
    EXPECT_EQ(node->values.xorigin, 3.0f);
    // Out of the key: no nested sequence.
    instance->headPosition = 35;
    element.changeFlags = 1;
    SequenceManager_UpdateElement(&element, true);
    EXPECT_EQ(node->nestedSequenceId, -1);
}

TEST_F(SequencePlay, AnInstanceOfADestroyedSequencePlaysNothingEvenWhenItsSlotIsTakenAgain) {
    ASSERT_TRUE(Load({}, {Sequence(1, 1, 1, 10)}));
    CSequence* made = g_SequenceManager.NewSequence();
    ASSERT_NE(made, nullptr);
    CSequenceInstance* instance = SequenceManager_NewInstance();
    // The instance is bound while the sequence is alive; what follows checks that this binding
    // does not pass to a newcomer with the same id.
    instance->SetSequence(made->id);
    element.instanceId = instance->index;
    const int32_t slot = made->id;
    g_SequenceManager.DestroySequence(made);
    CSequence* next = g_SequenceManager.NewSequence();
    // The rest of the test means something only if the new sequence really lands in the freed
    // slot, hence the assert.
    ASSERT_EQ(next->id, slot);
    // An id match is not enough: the instance must notice that the slot now holds a different
    // sequence and report none.
    EXPECT_EQ(instance->Sequence(), nullptr);
    SequenceManager_UpdateElement(&element, false);
    EXPECT_EQ(instance->headPosition, 0.0f);
    EXPECT_EQ(instance->rootNodes, nullptr);
}

TEST_F(SequencePlay, InstancesTakeTheFirstEmptySlot) {
    CSequenceInstance* a = SequenceManager_NewInstance();
    CSequenceInstance* b = SequenceManager_NewInstance();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(b->index, 1);
    // Deleting null is accepted and frees nothing more, and the look-ups answer null for an
    // emptied slot, a negative index and one far past the table.
    SequenceManager_DeleteInstance(a);
    SequenceManager_DeleteInstance(nullptr);
    EXPECT_EQ(SequenceManager_GetInstance(0), nullptr);
    EXPECT_EQ(SequenceManager_GetInstance(-1), nullptr);
    EXPECT_EQ(SequenceManager_GetInstance(1 << 30), nullptr);
    CSequenceInstance* c = SequenceManager_NewInstance();
    EXPECT_EQ(c->index, 0);
    // Three were created and one deleted; c filled the hole at 0, so b keeps index 1 and elements
    // that refer to it stay valid.
    EXPECT_EQ(g_SequenceInstances.used, 2);
}

// Script run inside a walk sees an empty path: pops cannot reach below it, and the walk's path is
// back as it was when the script returns or unwinds, whatever it pushed.
TEST(TrackPaths, AFreshPathHidesTheWalksPathAndPutsItBackOnEveryWayOut) {
    // No fixture resets the path here, so the test has to leave it empty itself, which is why it
    // ends with two pops.
    int a = 0, b = 0, c = 0, d = 0;
    // What a walk can see is the part from base up to count; entries below base stay stored but
    // hidden.
    auto held = [] { return std::vector<void*>(g_TrackPath.items + g_TrackPath.base, g_TrackPath.items + g_TrackPath.count); };
    TrackPath_Push(&a);
    TrackPath_Push(&b);
    try {
        const FreshTrackPath fresh;
        EXPECT_TRUE(held().empty());
        // Nothing lies above the base, so this pop must do nothing; otherwise it would remove b
        // from the hidden outer path.
        TrackPath_Pop();
        EXPECT_TRUE(held().empty());
        TrackPath_Push(&c);
        {
            // Fresh paths nest: the inner one hides c as well, and leaving its scope discards d
            // and shows c again.
            const FreshTrackPath inner;
            TrackPath_Push(&d);
            EXPECT_EQ(held(), std::vector<void*>{&d});
        }
        TrackPath_Push(&d);
        EXPECT_EQ(held(), (std::vector<void*>{&c, &d}));
        // Leaves c and d pushed on purpose, so only the guard's destructor, run while the
        // exception unwinds, can bring the path back to a and b.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(held(), (std::vector<void*>{&a, &b}));
    TrackPath_Pop();
    TrackPath_Pop();
    EXPECT_EQ(g_TrackPath.count, 0);
}

}  // namespace Sequence_Play_test
