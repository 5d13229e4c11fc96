// Stamps, keyframe stores (insertion, the keys a play head passed, the active key), the
// sprite-frames look-up, and ownership with the collector off and on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/SequenceFixture.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"

namespace Sequence_Store_test {

using seqfix::SequenceTest;

// Builds tracks and their key stores by hand and queries them directly, with no play head or
// element involved. The last two tests load whole sequences instead and count the objects that are
// left once the tables are emptied.
class SequenceStore : public SequenceTest {
protected:
    // A store of sprite-frame keys (time, length, frame, stretch).
    struct Key {
        float time, length;
        int32_t frame;
        bool stretch;
    };
    // Each key gets one data record on channel 0, with the frame number as its index. The times
    // must differ, since the store refuses a second key at the same time and the check below would
    // fail.
    static CSequenceKeyframeStore* Keys(CSequenceTrack* t, const std::vector<Key>& keys) {
        for (const Key& k : keys) {
            auto* map = new KeyframeChannelMap(1);
            auto* d = new CSequenceKeyframeData(SEQ_TRACK_SPRITEFRAMES);
            d->index = k.frame;
            map->Insert(0, d);
            EXPECT_EQ(t->store->AddKeyframe(k.stretch, false, map, k.time, k.length), 1);
        }
        return t->store;
    }
};

TEST_F(SequenceStore, StampsStartEqualAndEnsureUpToDateSeesOnlyLaterChanges) {
    const int32_t before = SequenceStamp_Get();
    auto* p = new CCurvePoint;
    // A new object takes the counter's present value for both stamps and then moves the counter on
    // by one, so whatever is made or changed next gets a larger stamp.
    EXPECT_EQ(p->m_changeStamp, p->m_refreshStamp);
    EXPECT_EQ(p->m_changeStamp, before);
    EXPECT_EQ(SequenceStamp_Get(), before + 1);
    EXPECT_FALSE(p->EnsureUpToDate(p->m_changeStamp));
    const int32_t seen = p->m_changeStamp;
    p->MarkChanged();
    // The question is whether anything changed after the stamp given: the old stamp says yes,
    // while the object's present one says no.
    EXPECT_TRUE(p->EnsureUpToDate(seen));
    EXPECT_FALSE(p->EnsureUpToDate(p->m_changeStamp));
    SequenceObject_Delete(p);
}

TEST_F(SequenceStore, KeysStaySortedRefuseADuplicateTimeAndGrowByDoubling) {
    CSequenceTrack* t = SequenceTrack_New(SEQ_TRACK_SPRITEFRAMES);
    CSequenceKeyframeStore* s = t->store;
    const int32_t stamp = s->m_changeStamp;
    const float times[] = {5, 1, 3};
    // Capacity goes from 1 to 2 to 4; three keys therefore leave one place free.
    const int32_t capacities[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->AddKeyframe(false, i == 1, nullptr, times[i], 0), 1);
        EXPECT_EQ(s->capacity, capacities[i]);
    }
    EXPECT_GT(s->m_changeStamp, stamp);
    ASSERT_EQ(s->count, 3);
    EXPECT_EQ(s->keys[0]->time, 1.0f);
    EXPECT_EQ(s->keys[1]->time, 3.0f);
    EXPECT_EQ(s->keys[2]->time, 5.0f);
    // The second key added, at time 1, was the disabled one, and sorting has moved it to the front
    // with its flag intact.
    EXPECT_TRUE(s->keys[0]->disabled);
    // Time 3 is taken: the answer is 0 and the count stays the same.
    EXPECT_EQ(s->AddKeyframe(false, false, nullptr, 3, 0), 0);
    EXPECT_EQ(s->count, 3);
    EXPECT_EQ(t->GetNumKeyframes(), 3);
    // A changed key's data shows in the store once refreshed.
    auto* map = new KeyframeChannelMap(1);
    auto* d = new CSequenceKeyframeData(SEQ_TRACK_SPRITEFRAMES);
    map->Insert(0, d);
    s->AddKeyframe(false, false, map, 7, 0);
    // Taken after the key was added, so the addition itself does not count as a later change.
    const int32_t seen = s->m_changeStamp;
    d->MarkChanged();
    // Only the data record was marked. The store learns of it by asking its keys, and they their
    // data, so a reader has to call this before trusting the store's stamp.
    EXPECT_TRUE(s->EnsureUpToDate(seen));
    SequenceObject_Delete(t);
}

TEST_F(SequenceStore, SpriteFramesTrackShowsTheFrameAtATime) {
    CSequenceTrack* t = SequenceTrack_New(SEQ_TRACK_SPRITEFRAMES);
    Keys(t, {{0, 10, 2, false}, {10, 4, 6, false}});
    // Between keys the frame runs towards the next key's: at 5, 2 + 5 / 10 * (6 - 2) = 4. The last
    // key runs towards one frame further: at 12, 6 + 2 / 4 = 6.5. A key's end is exclusive, so 14
    // gives -1, as does a time before the first key.
    struct Case {
        float x, frame, base;
    } cases[] = {{5, 4, 2}, {10, 6, 6}, {12, 6.5f, 6}, {14, -1, -1}, {-1, -1, -1}, {0, 2, 2}};
    for (const Case& c : cases) {
        float frame, base;
        SpriteFramesTrack_GetFrameAt(t, c.x, &frame, &base);
        EXPECT_FLOAT_EQ(frame, c.frame) << c.x;
        EXPECT_FLOAT_EQ(base, c.base) << c.x;
    }
    float frame, base;
    CSequenceTrack* empty = SequenceTrack_New(SEQ_TRACK_SPRITEFRAMES);
    // With no keys the function answers false but still writes -1 to its outputs.
    EXPECT_FALSE(SpriteFramesTrack_GetFrameAt(empty, 0, &frame, &base));
    EXPECT_EQ(frame, -1.0f);
    SequenceObject_Delete(empty);
    SequenceObject_Delete(t);
}

TEST_F(SequenceStore, TheActiveKeyOfStretchedAndLastKeys) {
    CSequenceTrack* t = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
    // The first three keys are one frame long but stretched, so each lasts until the next begins;
    // the last one covers 30 to 40 by its own length.
    CSequenceKeyframeStore* s = Keys(t, {{0, 1, 0, true}, {10, 1, 1, true}, {20, 1, 2, true}, {30, 10, 3, false}});
    struct Case {
        float head, length;
        // Head 25 is past key 2's own end at 21 yet still finds it. The sequence's very end, 40,
        // still counts as the last key, while 40.5 and -1 find none.
        int32_t key;
    } cases[] = {{35, 40, 3}, {25, 40, 2}, {15, 40, 1}, {5, 40, 0}, {40, 40, 3}, {40.5f, 40, -1}, {-1, 40, -1}};
    for (const Case& c : cases) EXPECT_EQ(s->FindActiveKey(c.head, c.length), c.key) << c.head;
    float frame, base;
    // The frame look-up honours stretching in the same way: at 25 it uses the key that starts at
    // 20.
    EXPECT_TRUE(SpriteFramesTrack_GetFrameAt(t, 25, &frame, &base));
    EXPECT_EQ(base, 2.0f);
    SequenceObject_Delete(t);
}

TEST_F(SequenceStore, TheKeysAPlayHeadPassed) {
    struct Case {
        const char* what;
        std::vector<Key> keys;
        int32_t loop;
        bool inclusive;
        int32_t wrap;
        float inverseSpeed, length, previous, now, delta;
        // The answer is up to two runs of key indices, the second for the part after a wrap or
        // bounce; -1 marks an empty run.
        int32_t first0, last0, first1, last1;
    };
    // Wrapping from 18 to 2 in a length of 20 searches 18 to 20, finding the key at 19, and then 0
    // to 2, finding the one at 1. Backwards, first is the larger index, so callers must step down
    // from first to last. In the small ping-pong step the key at 0.5 lies outside 1 to 1.2 but is
    // reported twice, once for each way of a bounce at 0. An unknown loop mode finds nothing.
    const std::vector<Case> cases = {
        {"once, high end exclusive", {{10, 0, 0, false}}, 0, false, 0, 1, 10, 9, 10, 1, -1, -1, -1, -1},
        {"once, low end inclusive", {{10, 0, 0, false}}, 0, false, 0, 1, 10, 10, 11, 1, 0, 0, -1, -1},
        {"once, inclusive at the end", {{10, 0, 0, false}}, 0, true, 0, 1, 10, 9, 10, 1, 0, 0, -1, -1},
        {"loop wraps forwards", {{1, 0, 0, false}, {19, 0, 0, false}}, 1, false, 0, 1, 20, 18, 2, 1, 1, 1, 0, 0},
        {"loop backwards wraps", {{1, 0, 0, false}, {19, 0, 0, false}}, 1, false, 0, 1, 20, 2, 18, -1, 0, 0, 1, 1},
        {"backwards reports reversed", {{1, 0, 0, false}, {2, 0, 0, false}, {3, 0, 0, false}}, 0, false, 0, 1, 10, 5,
         0.5f, -1, 2, 0, -1, -1},
        {"ping-pong small step is a bounce", {{0.5f, 0, 0, false}, {4, 0, 0, false}}, 2, false, 0, 1, 10, 1, 1.2f, 0.2f,
         0, 0, 0, 0},
        {"ping-pong plain step", {{1.5f, 0, 0, false}}, 2, false, 0, 1, 10, 1, 2, 1, 0, 0, -1, -1},
        {"ping-pong bounce at the end", {{9.5f, 0, 0, false}}, 2, true, 1, 1, 10, 9, 9.8f, -1, 0, 0, -1, -1},
        {"no keys", {}, 0, false, 0, 1, 10, 0, 5, 1, -1, -1, -1, -1},
        {"another loop mode", {{1, 0, 0, false}}, 5, false, 0, 1, 10, 0, 5, 1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        CSequenceTrack* t = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
        CSequenceKeyframeStore* s = Keys(t, c.keys);
        // Left unset on purpose: the call must write all four values itself, also when there is
        // nothing to find.
        int32_t first[2], last[2];
        s->FindKeyframesInRange(c.loop, first, last, c.inclusive, c.wrap, c.inverseSpeed, c.length, c.previous, c.now,
                                c.delta);
        EXPECT_EQ(first[0], c.first0) << c.what;
        EXPECT_EQ(last[0], c.last0) << c.what;
        EXPECT_EQ(first[1], c.first1) << c.what;
        EXPECT_EQ(last[1], c.last1) << c.what;
        SequenceObject_Delete(t);
    }
}

// With the collector off nothing a script may hold is deleted while the game runs: emptying the
// tables takes every sequence and curve out of them (and gives them an id no slot has), and the
// objects stay until the process ends.
TEST_F(SequenceStore, WithTheCollectorOffEmptyingTheTablesDeletesNothing) {
    // One sequence with many of the things it can own: message events, a track with a sub-track,
    // embedded curves in a track and in a key, and a tag.
    kit::SequenceDef s;
    s.length = 30;
    s.messages.push_back(kit::MessageKey(1, {"a", "b"}));
    kit::TrackDef g = seqfix::Track("GraphicTrack", {kit::FrameKey(0, 5, 1)});
    kit::TrackDef real = seqfix::Track("RealTrack", {kit::RealKey(0, 0, 1), kit::RealKey(2, 0, 3)});
    real.subType = SEQ_PARAM_POSITION;
    real.keys[1].channels[0].curve = kit::CurveDef{"", {{"c", 1, 4, {{0, 0}, {1, 1}}}}, false};
    g.subTracks.push_back(real);
    g.curves.push_back(kit::CurveDef{"", {{"k", 0, 16, {{0, 0}}}}, false});
    g.tags.push_back({TRACK_TAG_DISABLED, 0});
    s.tracks.push_back(g);
    const int32_t objects = g_GCObjectTable.count;
    std::vector<kit::SequenceDef> many(1000, s);
    ASSERT_TRUE(Load({}, many)) << Error();
    EXPECT_EQ(g_SequenceManager.used, 1000);
    const int32_t loaded = g_GCObjectTable.count;
    // More than ten objects per sequence, which shows that the inner parts are in the object table
    // too and not just the sequences.
    EXPECT_GT(loaded - objects, 1000 * 10);
    // Fetched before the tables are emptied, since afterwards no id leads to it.
    CSequence* first = Seq(0);
    Sequences_FreeAll();
    EXPECT_EQ(g_GCObjectTable.count, loaded);
    EXPECT_EQ(g_SequenceManager.used, 0);
    EXPECT_EQ(g_SequenceManager.curveUsed, 0);
    EXPECT_EQ(first->id, SEQUENCE_ID_GONE);
    // Reading through the old pointer works because the object was taken out of the table and not
    // deleted.
    EXPECT_EQ(first->length, 30);
}

// With the collector on, what a sequence in the global set holds survives a collection, and all of
// it goes once the table lets go.
TEST_F(SequenceStore, TheCollectorKeepsWhatASequenceHoldsAndFreesItAfter) {
    // The collector needs a global object and the global set before anything is loaded, for it is
    // from there that it reaches the sequences.
    g_GC.enabled = 1;
    CScriptObject* globals = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    GC_SetGlobalObject(globals);
    ObjectSet_CreateGlobal(globals);
    kit::SequenceDef s;
    s.length = 10;
    kit::TrackDef g = seqfix::Track("GraphicTrack", {kit::FrameKey(0, 5, 1)});
    kit::TrackDef real = seqfix::Track("RealTrack", {kit::RealKey(0, 0, 1)});
    real.keys[0].channels[0].curve = kit::CurveDef{"", {{"c", 0, 16, {{0, 0}, {1, 1}}}}, false};
    g.subTracks.push_back(real);
    g.curves.push_back(kit::CurveDef{"", {{"k", 0, 16, {{0, 0}}}}, false});
    s.tracks.push_back(g);
    // What earlier tests left unreachable goes first, so the counts below are this test's own.
    GC_Collect(4);
    GC_Collect(4);
    // Part of the collector's work runs on a thread, so an object count means something only after
    // waiting for it.
    GC_WaitForThread();
    const int32_t objects = g_GCObjectTable.count;
    ASSERT_TRUE(Load({}, {s})) << Error();
    const int32_t loaded = g_GCObjectTable.count;
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    // Tracks, keys, data and curves must all be reached from the sequence; a link the collector
    // failed to follow would lower this count.
    EXPECT_EQ(g_GCObjectTable.count, loaded);
    CSequenceTrack* sub = seqfix::TrackAt(Seq(0), 0)->firstSub;
    float v = 0;
    // Evaluating at 0.5 goes through the key and its embedded curve, so it uses the objects after
    // the collections and does not merely count them.
    EXPECT_TRUE(static_cast<CSequenceRealTrack*>(sub)->Evaluate(0, &v, 0.5f, 10));
    Sequences_FreeAll();
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    // Back to the count from before loading: with the table emptied, nothing else held on to any
    // part.
    EXPECT_EQ(g_GCObjectTable.count, objects);
    // Drops both roots before the last collection, so the global object made here can go too. The
    // collector is then reset and switched off, because other tests expect to run without it.
    GC_SetGlobalObject(nullptr);
    g_pObjectContainer = nullptr;
    GC_Collect(4);
    GC_WaitForThread();
    GC_Reset();
    g_GC.enabled = 0;
}

}  // namespace Sequence_Store_test
