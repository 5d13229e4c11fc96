// Sequence data from packages that are wrong on purpose, and the places where what was read is
// found again: non-finite key times, the frames track of a sprite's sequence, curve ids when track
// curves were read before the curve chunk, long link chains, keys stored backwards, records named
// twice, a failed track's sub-tracks and a second sequence chunk.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/SequenceFixture.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "kit/SequenceWriter.h"

namespace Sequence_Hostile_test {

using seqfix::SequenceTest;
using seqfix::Track;
using seqfix::TrackAt;

class SequenceHostile : public SequenceTest {
protected:
    // Reads the sequences first and the curves after them, as a sprite's sequence (read with the
    // sprites, before the curve chunk) meets the package's curves.
    bool LoadSequencesThenCurves(const std::vector<kit::SequenceDef>& sequences,
                                 const std::vector<kit::CurveDef>& curves) {
        Sequences_FreeAll();
        Code_ClearLoadError();
        kit::Package p(17);
        auto c = kit::AddCurves(p, curves);
        auto s = kit::AddSequences(p, sequences);
        const std::vector<uint8_t> bytes = p.Build();
        MM_Free(block);
        block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        const PackageSpan span{block, uint32_t(bytes.size())};
        return Sequence_Load(block + s->chunk, s->chunkSize, span) &&
               AnimCurve_Load(block + c->chunk, c->chunkSize, span);
    }
};

// A key whose time is no number compares with nothing, and one at an infinite time has no end: they
// must not break the order the searches rely on (a stored NaN key hid the key at 1 from
// FindActiveKey, the bisection walking onto it and stopping). Such keys are refused.
TEST_F(SequenceHostile, AKeyWithANonFiniteTimeHidesNoOtherKey) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    kit::SequenceDef s;
    s.length = 10;
    s.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(1, 1, 1), kit::FrameKey(nan, 1, 7),
                                                   kit::FrameKey(5, 1, 5), kit::FrameKey(-inf, 1, 8),
                                                   kit::FrameKey(3, 1, 3), kit::FrameKey(inf, 1, 9)}));
    ASSERT_TRUE(Load({}, {s})) << Error();
    CSequenceKeyframeStore* store = TrackAt(Seq(0), 0)->store;
    EXPECT_EQ(store->count, 3);
    const int32_t active = store->FindActiveKey(1.5f, 10);
    ASSERT_GE(active, 0);
    EXPECT_EQ(store->keys[active]->time, 1.0f);
    float frame, base;
    EXPECT_TRUE(SpriteFramesTrack_GetFrameAt(TrackAt(Seq(0), 0), 1.5f, &frame, &base));
    EXPECT_EQ(base, 1.0f);
    for (int32_t i = 0; i < store->count; ++i) EXPECT_TRUE(std::isfinite(store->keys[i]->time)) << i;
}

// The frames of a sprite's sequence come from its first track when that is a sprite-frames track.
// Taking the last track instead left a sequence with a track after its frames track without frames
// (the sprite did not animate, sprite_get_info had no "frame_info"), and took a later frames track
// in place of the first.
TEST_F(SequenceHostile, TheFramesTrackIsTheSequencesFirstTrack) {
    kit::SequenceDef s;
    s.length = 4;
    s.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(0, 2, 2), kit::FrameKey(2, 2, 0)}));
    s.tracks.push_back(Track("GraphicTrack", {kit::FrameKey(0, 4, 9)}));
    kit::SequenceDef second = s;
    second.tracks[1] = Track("SpriteFramesTrack", {kit::FrameKey(0, 4, 9)});
    ASSERT_TRUE(Load({}, {s, second})) << Error();
    EXPECT_EQ(Sequence_FramesTrack(Seq(0)), TrackAt(Seq(0), 0));
    EXPECT_EQ(Sequence_FramesTrack(Seq(1)), TrackAt(Seq(1), 0));
}

// Curves of tracks read before the curve chunk (a sprite's sequence is read with the sprites) take
// the low slots; were a package curve then to land in another slot, a real key naming package
// curve 0 by its index would get the track's curve instead. The track's curve moves aside.
TEST_F(SequenceHostile, PackageCurvesKeepTheirIndexWhenTrackCurvesWereReadFirst) {
    kit::SequenceDef s;
    kit::TrackDef g = Track("GroupTrack");
    g.curves = {kit::CurveDef{"", {{"track", 0, 16, {{0, 100}, {1, 100}}}}, false}};
    s.tracks.push_back(g);
    kit::CurveDef package{"curve_package", {{"c", 0, 16, {{0, 1}, {1, 1}}}}, false};
    ASSERT_TRUE(LoadSequencesThenCurves({s}, {package})) << Error();
    EXPECT_EQ(AnimCurve_Find("curve_package"), 0);
    ASSERT_NE(CurveList_Get(0), nullptr);
    EXPECT_STREQ(CurveList_Get(0)->name, "curve_package");
    // The track still finds its own curve under the id it moved to.
    CSequenceTrack* track = TrackAt(Seq(0), 0);
    ASSERT_EQ(track->curveCount, 1);
    EXPECT_NE(track->curves[0]->id, 0);
    EXPECT_EQ(CurveList_Get(track->curves[0]->id), track->curves[0]);
    EXPECT_EQ(track->FindCurve(track->curves[0]->id), track->curves[0]);
}

// Long chains of links, each track linking to the one before: were every read key list, the check
// after the chunk and every collection to walk each chain from its start, the work would grow with
// the square of the track count (8,000 tracks: seconds). Figures only, no time limit.
TEST_F(SequenceHostile, LongLinkChainsLoadInTimeLinearInTheirLength) {
    for (int32_t n : {2000, 4000, 8000}) {
        kit::SequenceDef s;
        s.length = 10;
        for (int32_t i = 0; i < n; ++i) {
            kit::TrackDef t = Track("SpriteFramesTrack", {kit::FrameKey(float(i), 1, 0)});
            if (i > 0) t.tags.push_back({TRACK_TAG_LINK, i - 1});
            s.tracks.push_back(t);
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Load({}, {s})) << Error();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(TrackAt(Seq(0), 0)->store->count, n);
        std::printf("link chain of %d tracks: %.1f ms\n", n, ms);
    }
}

// Keys stored latest first: were each insertion to scan the store for a duplicate and for its place
// (or move the whole store), the work would grow with the square of the key count. Figures only,
// no time limit; the order and the count of the keys are checked.
TEST_F(SequenceHostile, KeysStoredBackwardsLoadInTimeLinearInTheirCount) {
    {
        // Out of order with two keys at one time: the first in file order stays.
        kit::SequenceDef s;
        s.length = 10;
        s.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(5, 1, 5), kit::FrameKey(3, 1, 1),
                                                       kit::FrameKey(3, 1, 2), kit::FrameKey(1, 1, 0)}));
        ASSERT_TRUE(Load({}, {s})) << Error();
        const CSequenceKeyframeStore* store = TrackAt(Seq(0), 0)->store;
        ASSERT_EQ(store->count, 3);
        EXPECT_EQ(store->keys[0]->time, 1.0f);
        EXPECT_EQ(store->keys[1]->time, 3.0f);
        EXPECT_EQ(store->keys[1]->FirstData()->index, 1);
        EXPECT_EQ(store->keys[2]->time, 5.0f);
    }
    for (int32_t n : {10000, 20000, 40000}) {
        kit::SequenceDef s;
        s.length = float(n);
        std::vector<kit::KeyDef> keys;
        for (int32_t i = n - 1; i >= 0; --i) keys.push_back(kit::FrameKey(float(i), 1, 0));
        s.tracks.push_back(Track("SpriteFramesTrack", keys));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Load({}, {s})) << Error();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const CSequenceKeyframeStore* store = TrackAt(Seq(0), 0)->store;
        ASSERT_EQ(store->count, n);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(store->keys[i]->time, float(i)) << i;
        std::printf("%d keys stored backwards: %.1f ms\n", n, ms);
    }
}

// With the collector on, a track whose read fails is deleted at once while its sub-tracks, read
// before it, are left to the collector. A track of an earlier sequence links forward to such a
// sub-track's id: were the sub-track still in the id map naming the deleted track as its parent,
// the collection would mark freed memory. The load has failed here, so the game stops; the
// collection must still not touch freed memory.
TEST_F(SequenceHostile, CollectionAfterAFailedTrackTouchesNoFreedParent) {
    g_GC.enabled = 1;
    CScriptObject* globals = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    GC_SetGlobalObject(globals);
    ObjectSet_CreateGlobal(globals);
    GC_Collect(4);
    GC_WaitForThread();
    kit::SequenceDef first;
    kit::TrackDef a = Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 0)});
    a.tags.push_back({TRACK_TAG_LINK, 2});  // ids: a 0, the failing track 1, its sub-track 2
    first.tracks.push_back(a);
    kit::SequenceDef second;
    kit::TrackDef bad = Track("GroupTrack");
    bad.model = "SpriteFramesTrack";
    bad.subTracks.push_back(Track("GroupTrack"));
    bad.keyCount = 0x7FFFFFFF;
    second.tracks.push_back(bad);
    EXPECT_FALSE(Load({}, {first, second}));
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    Sequences_FreeAll();
    GC_SetGlobalObject(nullptr);
    g_pObjectContainer = nullptr;
    GC_Collect(4);
    GC_WaitForThread();
    GC_Reset();
    g_GC.enabled = 0;
}

// Every count is checked against the bytes left, but many table entries may name one record: read
// again each time, a small package would make objects without bound (here 500 entries on one
// record of 100 tracks would make 50,000 tracks from about 8 KB; a 2 MB package, billions).
TEST_F(SequenceHostile, OneRecordNamedByManyEntriesIsNotReadOverAndOver) {
    std::vector<kit::SequenceDef> sequences(500);
    for (int32_t i = 0; i < 100; ++i) sequences[0].tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 0)}));
    for (size_t i = 1; i < sequences.size(); ++i) sequences[i].absent = true;
    Sequences_FreeAll();
    kit::Package p(17);
    auto chunk = kit::AddSequences(p, sequences);
    std::vector<uint8_t> bytes = p.Build();
    // Every entry of the offset table names the first record.
    for (size_t i = 1; i < sequences.size(); ++i)
        std::memcpy(&bytes[chunk->chunk + 8 + 4 * i], &chunk->records[0], 4);
    MM_Free(block);
    block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    const PackageSpan span{block, uint32_t(bytes.size())};
    const bool loaded = Sequence_Load(block + chunk->chunk, chunk->chunkSize, span);
    // A track record takes at least 32 bytes: more tracks than that were read from bytes read before.
    if (loaded) {
        EXPECT_LE(int64_t(g_SequenceManager.trackIdCounter), int64_t(bytes.size() / 32)) << bytes.size();
    }
}

// The same for curve records, and for a sprite's sequence naming a record a table entry read: the
// second reader refuses the record, naming its offset.
TEST_F(SequenceHostile, ACurveOrSpriteSequenceRecordReadBeforeIsRefused) {
    kit::CurveDef curve{"curve_a", {{"c", 0, 16, {{0, 0}, {1, 1}}}}, false};
    kit::CurveDef other{"curve_b", {}, true};
    kit::SequenceDef sequence;
    sequence.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 0)}));
    Sequences_FreeAll();
    kit::Package p(17);
    auto curves = kit::AddCurves(p, {curve, other});
    auto sequences = kit::AddSequences(p, {sequence});
    std::vector<uint8_t> bytes = p.Build();
    std::memcpy(&bytes[curves->chunk + 8 + 4], &curves->records[0], 4);
    MM_Free(block);
    block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    const PackageSpan span{block, uint32_t(bytes.size())};
    EXPECT_FALSE(AnimCurve_Load(block + curves->chunk, curves->chunkSize, span));
    EXPECT_NE(Error().find("named a second time"), std::string::npos) << Error();
    Code_ClearLoadError();
    ASSERT_TRUE(Sequence_Load(block + sequences->chunk, sequences->chunkSize, span)) << Error();
    EXPECT_EQ(Sequence_LoadFromSpriteRecord(span, sequences->records[0]), nullptr);
    EXPECT_NE(Error().find(std::to_string(sequences->records[0])), std::string::npos) << Error();
}

// The chunk walker reads every chunk it meets, so a package may carry "SEQN" twice. The second
// chunk's sequences land in the slots after the first's; were each to take its index in its chunk
// as its id, the id would no longer name its slot, and Sequence_Find would answer with the first
// chunk's sequence of that index.
TEST_F(SequenceHostile, ASecondSequenceChunkKeepsIdsEqualToSlots) {
    kit::SequenceDef a;
    a.name = "seq_a";
    kit::SequenceDef b;
    b.name = "seq_b";
    Sequences_FreeAll();
    kit::Package p(17);
    auto first = kit::AddSequences(p, {a});
    auto second = kit::AddSequences(p, {b});
    const std::vector<uint8_t> bytes = p.Build();
    MM_Free(block);
    block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    const PackageSpan span{block, uint32_t(bytes.size())};
    ASSERT_TRUE(Sequence_Load(block + first->chunk, first->chunkSize, span));
    if (!Sequence_Load(block + second->chunk, second->chunkSize, span)) return;  // refusing it is sound too
    for (int32_t slot = 0; slot < g_SequenceManager.capacity; ++slot)
        if (CSequence* s = Seq(slot)) {
            EXPECT_EQ(s->id, slot);
        }
    EXPECT_EQ(Sequence_GetName(Sequence_Find("seq_b")), std::string("seq_b"));
}

// With the collector on, what a failed read made (the deleted track's sub-tracks, store and curves,
// the partly read sequence) is all gone after the table lets go and two collections.
TEST_F(SequenceHostile, AFailedLoadWithTheCollectorOnLeavesNothingBehind) {
    g_GC.enabled = 1;
    CScriptObject* globals = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    GC_SetGlobalObject(globals);
    ObjectSet_CreateGlobal(globals);
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    const int32_t objects = g_GCObjectTable.count;
    kit::SequenceDef first;
    first.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 0)}));
    kit::SequenceDef second;
    kit::TrackDef bad = Track("RealTrack", {kit::RealKey(0, 0, 1)});
    bad.curves.push_back(kit::CurveDef{"", {{"k", 0, 16, {{0, 0}, {1, 1}}}}, false});
    bad.subTracks.push_back(Track("GroupTrack"));
    bad.subTracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 0)}));
    bad.keyCount = 0x7FFFFFFF;
    second.tracks.push_back(bad);
    EXPECT_FALSE(Load({}, {first, second}));
    Sequences_FreeAll();
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    EXPECT_EQ(g_GCObjectTable.count, objects);
    EXPECT_EQ(g_SequenceManager.curveUsed, 0);
    GC_SetGlobalObject(nullptr);
    g_pObjectContainer = nullptr;
    GC_Collect(4);
    GC_WaitForThread();
    GC_Reset();
    g_GC.enabled = 0;
}

}  // namespace Sequence_Hostile_test
