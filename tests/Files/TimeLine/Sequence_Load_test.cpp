// The SEQN and ACRV readers: key snapping and lengths, dropped duplicate keys, links, event
// scripts, text wrap, curves, and corrupt chunks that fail the load naming what they broke.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "kit/SequenceWriter.h"
#include "Files/TimeLine/SequenceFixture.h"

namespace Sequence_Load_test {

using seqfix::SequenceTest;
using seqfix::Track;
using seqfix::TrackAt;

// Builds sequences and curves as kit definitions, has the fixture's Load write and read them as a
// package, then checks the objects in the sequence and curve lists. Slots follow the order of the
// definitions, which is why the tests fetch results by number. Preparation is a separate step
// after loading: script names are still strings until Sequence_Prepare turns them into method
// values. The corrupt cases go through the same Load, altered either in the definition before it
// is written or in the bytes through a patch callback, and are judged by the error text.
class SequenceLoad : public SequenceTest {};

TEST_F(SequenceLoad, MessageAndMomentKeysSnapToTheEndAndLastNoTime) {
    // The sequence length is 100. A time 0.0001 short of it becomes 100, while 99.9997, 0.0003
    // short, stays as written, so the snapping distance lies between those two. Times of 50 and
    // exactly 100 come through unchanged.
    struct Case {
        float time, expected;
    } cases[] = {{99.9999f, 100.0f}, {99.9997f, 99.9997f}, {50.0f, 50.0f}, {100.0f, 100.0f}};
    for (const Case& c : cases) {
        kit::SequenceDef s;
        s.length = 100;
        kit::KeyDef message = kit::MessageKey(c.time, {"hello"});
        // The written length of 5 must not survive: both loaded keys are expected to have length
        // 0. The moment key is copied from this one, so it carries the same 5 into its own store.
        message.length = 5;
        s.messages.push_back(message);
        kit::KeyDef moment = message;
        // The copied channel still holds the message's "hello"; a moment names a script in its
        // data instead of a list of events.
        moment.channels[0].events.clear();
        moment.channels[0].script = "scr_none";
        s.moments.push_back(moment);
        // A track key is not snapped.
        s.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(c.time, 1, 0)}));
        ASSERT_TRUE(Load({}, {s})) << Error();
        CSequence* q = Seq(0);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(q->messageStore->count, 1);
        EXPECT_EQ(q->messageStore->keys[0]->time, c.expected) << c.time;
        EXPECT_EQ(q->messageStore->keys[0]->length, 0.0f);
        EXPECT_EQ(q->momentStore->keys[0]->time, c.expected);
        EXPECT_EQ(q->momentStore->keys[0]->length, 0.0f);
        EXPECT_STREQ(q->momentStore->keys[0]->FirstData()->scriptName, "scr_none");
        EXPECT_EQ(TrackAt(q, 0)->store->keys[0]->time, c.time);
        CSequenceKeyframeData* d = q->messageStore->keys[0]->FirstData();
        ASSERT_EQ(d->eventCount, 1);
        EXPECT_STREQ(d->events[0], "hello");
    }
}

TEST_F(SequenceLoad, RecordFieldsTracksInFileOrderAndDefaultsForAZeroOffset) {
    kit::SequenceDef s;
    s.name = "seq_walk";
    s.loopMode = 2;
    s.speed = 12;
    s.speedType = 1;
    s.length = 40;
    s.xOrigin = -3;
    s.yOrigin = 7;
    s.volume = 0.5f;
    kit::TrackDef a = Track("GraphicTrack", {kit::FrameKey(0, 10, 4)});
    a.name = "first";
    a.subType = 0;
    a.traits = 9;
    a.evaluateOnce = 1;
    a.subTracks.push_back(Track("GroupTrack"));
    kit::TrackDef b = Track("TextTrack");
    b.name = "second";
    s.tracks = {a, b};
    kit::SequenceDef empty;
    // No record is written for this entry, yet it still takes slot 1 in the table, so the sequence
    // there shows what the reader fills in by itself.
    empty.absent = true;
    ASSERT_TRUE(Load({}, {s, empty})) << Error();
    CSequence* q = Seq(0);
    EXPECT_STREQ(q->name, "seq_walk");
    EXPECT_EQ(q->loopMode, 2);
    EXPECT_EQ(q->playbackSpeed, 12.0f);
    EXPECT_EQ(q->playbackSpeedType, 1);
    EXPECT_EQ(q->length, 40.0f);
    EXPECT_EQ(q->xorigin, -3.0f);
    EXPECT_EQ(q->yorigin, 7.0f);
    EXPECT_EQ(q->volume, 0.5f);
    EXPECT_TRUE(q->fromPackage);
    EXPECT_EQ(q->id, 0);
    ASSERT_NE(TrackAt(q, 1), nullptr);
    EXPECT_STREQ(TrackAt(q, 0)->name, "first");
    EXPECT_STREQ(TrackAt(q, 1)->name, "second");
    EXPECT_EQ(q->lastTrack, TrackAt(q, 1));
    EXPECT_EQ(TrackAt(q, 0)->traits, 9);
    EXPECT_TRUE(TrackAt(q, 0)->evaluateOnce);
    ASSERT_NE(TrackAt(q, 0)->firstSub, nullptr);
    EXPECT_EQ(TrackAt(q, 0)->firstSub->kind, SEQ_TRACK_GROUP);
    EXPECT_EQ(TrackAt(q, 0)->firstSub->parent, TrackAt(q, 0));
    // A group track has no key store of its own, so the key count has to be answered as 0 without
    // going through a store pointer.
    EXPECT_EQ(TrackAt(q, 0)->firstSub->GetNumKeyframes(), 0);
    EXPECT_EQ(TrackAt(q, 0)->firstSub->GetOwnKeyframeStore(), nullptr);
    EXPECT_EQ(Sequence_Find("seq_walk"), 0);
    // Names are matched with case, so the same letters in capitals find nothing and give -1.
    EXPECT_EQ(Sequence_Find("SEQ_WALK"), -1);
    CSequence* d = Seq(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, nullptr);
    EXPECT_EQ(d->playbackSpeed, 30.0f);
    EXPECT_EQ(d->volume, 1.0f);
    EXPECT_EQ(d->firstTrack, nullptr);
    // The entry without a record counts as loaded too: one written sequence and one made from
    // defaults give 2.
    EXPECT_EQ(g_SequenceManager.loadedCount, 2);
}

TEST_F(SequenceLoad, ASecondKeyAtOneTimeIsDroppedWithItsData) {
    kit::SequenceDef s;
    s.length = 20;
    s.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(3, 1, 1), kit::FrameKey(3, 1, 2)}));
    // Taken before the load, so that the difference at the end covers the objects the load left
    // behind. An object kept for the refused second key would raise it above 10.
    const int32_t before = g_GCObjectTable.count;
    ASSERT_TRUE(Load({}, {s})) << Error();
    CSequenceKeyframeStore* store = TrackAt(Seq(0), 0)->store;
    ASSERT_EQ(store->count, 1);
    // Both keys sit at time 3, and the frame index tells them apart: 1 means the first in file
    // order stayed and the later one was refused.
    EXPECT_EQ(store->keys[0]->FirstData()->index, 1);
    // Sequence, two stores, the track, its store, one key and its data, and the "keyframes" member
    // of each of the three stores: the refused data is gone.
    EXPECT_EQ(g_GCObjectTable.count - before, 10);
}

TEST_F(SequenceLoad, ALinkedTracksKeysLandInItsTarget) {
    kit::SequenceDef s;
    s.length = 20;
    // Track ids count from 0 in load order: the first track is 0.
    s.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 1)}));
    // These two keys are written under the second track but are stored in the track with id 0.
    // That track then holds its own key at 0 and the ones at 5 and 9, three in all.
    kit::TrackDef linked = Track("SpriteFramesTrack", {kit::FrameKey(5, 1, 2), kit::FrameKey(9, 1, 3)});
    linked.tags.push_back({TRACK_TAG_LINK, 0});
    linked.tags.push_back({TRACK_TAG_HIDDEN, 0});
    linked.tags.push_back({7, 0});  // unknown kinds are skipped
    s.tracks.push_back(linked);
    ASSERT_TRUE(Load({}, {s})) << Error();
    CSequenceTrack* target = TrackAt(Seq(0), 0);
    CSequenceTrack* link = TrackAt(Seq(0), 1);
    EXPECT_EQ(target->trackId, 0);
    EXPECT_EQ(target->store->count, 3);
    // The link's own store stays empty, while its key count and GetKeyframeStore answer through
    // the target. Code that reads the store field directly therefore sees no keys on a linked
    // track.
    EXPECT_EQ(link->store->count, 0);
    EXPECT_EQ(link->GetNumKeyframes(), 3);
    EXPECT_EQ(link->GetKeyframeStore(), target->store);
    EXPECT_TRUE(link->HasTag(TRACK_TAG_HIDDEN));
    EXPECT_FALSE(link->HasTag(TRACK_TAG_DISABLED));
    // A second game's pass counts from 0 again, so the same package links the same way.
    Sequence_Init();
    ASSERT_TRUE(Load({}, {s})) << Error();
    EXPECT_EQ(TrackAt(Seq(0), 1)->GetNumKeyframes(), 3);
}

TEST_F(SequenceLoad, EventScriptsCountNamedEntriesAndBindOnlyKnownKinds) {
    kit::SequenceDef s;
    // Counting and binding are separate: three of these four entries are counted, yet none is
    // bound. Kinds -1 and 9 stay unbound although they name a function, and kind 3 names a
    // function that is not registered.
    s.scripts = {{-1, "show_debug_message"}, {9, "show_debug_message"}, {0, ""}, {3, "no_such_function_here"}};
    ASSERT_TRUE(Load({}, {s})) << Error();
    EXPECT_EQ(Seq(0)->eventScriptCount, 3);
    EXPECT_EQ(Seq(0)->eventScripts->Count(), 0);
}

// Preparation binds each event script found to its member and each moment's script to its data's
// "event", as method values; names found or not are let go.
void Probe(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

TEST_F(SequenceLoad, PreparationBindsEventAndMomentScriptsAsMethods) {
    // The function table may already hold these names, for instance when the test is repeated in
    // one process, so each is registered just when the lookup gives a negative index.
    if (Function_Find("seq_probe_event") < 0) Function_Register("seq_probe_event", Probe, 0);
    if (Function_Find("seq_probe_moment") < 0) Function_Register("seq_probe_moment", Probe, 0);
    kit::SequenceDef s;
    s.length = 10;
    s.scripts = {{0, "seq_probe_event"}, {5, "seq_probe_moment"}};
    kit::KeyDef found;
    found.time = 1;
    found.channels.push_back({});
    found.channels[0].script = "seq_probe_moment";
    // The copy gets a time of its own, 2 against 1, so that the two moments are separate keys.
    // They are read back below as keys 0 and 1 in time order.
    kit::KeyDef missing = found;
    missing.time = 2;
    missing.channels[0].script = "no_such_function_here";
    s.moments = {found, missing};
    ASSERT_TRUE(Load({}, {s})) << Error();
    CSequence* q = Seq(0);
    ASSERT_EQ(q->eventScripts->Count(), 2);
    ASSERT_TRUE(Sequence_Prepare());
    // A bound script is a struct value whose object has kind 3. The pointer tests come first, so a
    // member that was not found gives false instead of a null access.
    auto isMethod = [](const RValue* v) { return v && v->Kind() == KIND_OBJECT && v->pObj && v->pObj->kind == 3; };
    EXPECT_TRUE(isMethod(q->GetMemberByName("event_create")));
    EXPECT_TRUE(isMethod(q->GetMemberByName("event_step_end")));
    // Kinds 0 and 5 were written, which fill event_create and event_step_end. An event without a
    // script still has its member, holding the real number -1 rather than being absent.
    const RValue* unbound = q->GetMemberByName("event_destroy");
    ASSERT_NE(unbound, nullptr);
    EXPECT_EQ(unbound->Kind(), KIND_REAL);
    EXPECT_EQ(unbound->val, -1.0);
    CSequenceKeyframeData* bound = q->momentStore->keys[0]->FirstData();
    CSequenceKeyframeData* none = q->momentStore->keys[1]->FirstData();
    EXPECT_TRUE(isMethod(bound->GetMemberByName("event")));
    EXPECT_EQ(none->GetMemberByName("event")->val, -1.0);
    // The name is released in both cases, so after preparation a script that was not found can no
    // longer be looked up by name from the key data.
    EXPECT_EQ(bound->scriptName, nullptr);
    EXPECT_EQ(none->scriptName, nullptr);
}

TEST_F(SequenceLoad, KeyDataOfEveryKind) {
    kit::SequenceDef s;
    s.length = 10;
    kit::KeyDef text;
    // The channel number equals the wrap value, so Data(2) and Data(1) below fetch the entries
    // written with wrap 2 and 1. The first reads as false and the second as true: the stored
    // number is not a plain zero or non-zero flag.
    for (int32_t wrap : {2, 1}) {
        kit::KeyChannelDef c;
        c.channel = wrap;
        c.text = "hi";
        c.wrap = wrap;
        c.alignment = 0x102;
        c.index = 4;
        text.channels.push_back(c);
    }
    kit::KeyDef audio;
    audio.channels.push_back({});
    audio.channels[0].index = 3;
    audio.channels[0].emitter = 5;
    audio.channels[0].playbackMode = 1;
    kit::KeyDef flag;
    flag.channels.push_back({});
    flag.channels[0].boolValue = true;
    kit::KeyDef colour;
    colour.channels.push_back({});
    colour.channels[0].colour = 0x80FF0010u;
    colour.channels[0].curve = kit::CurveDef{"", {{"c", 0, 16, {{0, 0}, {1, 1}}}}, false};
    s.tracks = {Track("TextTrack", {text}), Track("AudioTrack", {audio}), Track("BoolTrack", {flag}),
                Track("ColourTrack", {colour})};
    s.tracks[3].interpolation = 0;
    ASSERT_TRUE(Load({}, {s})) << Error();
    CSequence* q = Seq(0);
    CSequenceKeyframe* k = TrackAt(q, 0)->store->keys[0];
    EXPECT_FALSE(k->Data(2)->wrap);
    EXPECT_TRUE(k->Data(1)->wrap);
    EXPECT_STREQ(k->Data(1)->text, "hi");
    EXPECT_EQ(k->Data(1)->alignment, 0x102);
    EXPECT_EQ(k->Data(1)->index, 4);
    const CSequenceKeyframeData* a = TrackAt(q, 1)->store->keys[0]->FirstData();
    EXPECT_EQ(a->index, 3);
    EXPECT_EQ(a->emitterIndex, 5);
    EXPECT_EQ(a->playbackMode, 1);
    EXPECT_TRUE(TrackAt(q, 2)->store->keys[0]->FirstData()->boolValue);
    // The cast is unchecked and relies on the reader having made the colour class for the
    // "ColourTrack" model, since interpolation is a field of that class.
    auto* ct = static_cast<CSequenceColourTrack*>(TrackAt(q, 3));
    EXPECT_EQ(ct->interpolation, 0);
    const CSequenceKeyframeData* c = ct->store->keys[0]->FirstData();
    EXPECT_EQ(c->colour, 0x80FF0010u);
    ASSERT_NE(c->embeddedCurve, nullptr);
    // A curve embedded in key data belongs to no slot, which the id -1 shows. It is reached
    // through the key data and cannot be looked up by id in the curve list.
    EXPECT_EQ(c->embeddedCurve->id, -1);
    EXPECT_EQ(c->embeddedCurve->channels[0]->pointCount, 2);
    EXPECT_EQ(g_SequenceManager.curveUsed, 0);  // embedded in key data: not in the list
}

TEST_F(SequenceLoad, CurvesFromTheChunkAndFromTracks) {
    // The six numbers of a point are position, value, incoming x and y, then outgoing x and y.
    // Each differs from the others, so two fields read in the wrong order would show up below.
    kit::CurveDef named{"curve_a", {{"x", 2, 8, {{0, 1, -0.5f, 2, 0.25f, 3}}}, {"y", 0, 16, {}}}, false};
    kit::CurveDef nameless{"", {}, false};
    kit::CurveDef absent;
    absent.absent = true;
    kit::CurveDef last{"curve_d", {}, false};
    kit::SequenceDef s;
    kit::TrackDef g = Track("GroupTrack");
    g.curves = {kit::CurveDef{"", {{"e", 0, 16, {{0, 0}}}}, false}, kit::CurveDef{}};
    s.tracks.push_back(g);
    ASSERT_TRUE(Load({named, nameless, absent, last}, {s})) << Error();
    EXPECT_EQ(AnimCurve_Find("curve_a"), 0);
    EXPECT_EQ(AnimCurve_Find("curve_d"), 3);
    EXPECT_EQ(AnimCurve_GetName(1), nullptr);
    EXPECT_EQ(AnimCurve_Find(""), -1);
    CAnimationCurve* a = CurveList_Get(0);
    EXPECT_TRUE(a->fromPackage);
    ASSERT_EQ(a->channelCount, 2);
    const CAnimationCurveChannel* x = a->channels[0];
    EXPECT_STREQ(x->name, "x");
    EXPECT_EQ(x->curveType, 2);
    EXPECT_EQ(x->iterations, 8);
    ASSERT_EQ(x->pointCount, 1);
    const CCurvePoint* p = x->points[0];
    EXPECT_EQ(p->posx, 0.0f);
    EXPECT_EQ(p->value, 1.0f);
    EXPECT_EQ(p->inX, -0.5f);
    EXPECT_EQ(p->inY, 2.0f);
    EXPECT_EQ(p->outX, 0.25f);
    EXPECT_EQ(p->outY, 3.0f);
    EXPECT_EQ(a->channels[1]->pointCount, 0);
    // The track's two curves take the free slots: the empty one, then after the package's.
    CSequenceTrack* t = TrackAt(Seq(0), 0);
    ASSERT_EQ(t->curveCount, 2);
    EXPECT_EQ(t->curves[0]->id, 2);  // the ACRV entry with offset 0 left slot 2 empty
    EXPECT_EQ(AnimCurve_GetName(2), nullptr);
    EXPECT_EQ(t->curves[1]->id, 4);
    EXPECT_FALSE(t->curves[0]->fromPackage);
    EXPECT_EQ(t->FindCurve(4), t->curves[1]);
    // Five slots are in use, four for the package's table and one added for the track's second
    // curve. The loaded count stays at 4 because it covers the table's entries, including the
    // empty one that a track's curve filled later.
    EXPECT_EQ(g_SequenceManager.curveUsed, 5);
    EXPECT_EQ(g_SequenceManager.curveLoadedCount, 4);
}

// Corrupt chunks: each fails the load, naming the chunk and the sequence.
TEST_F(SequenceLoad, CorruptChunksFailNamingTheChunkAndSequence) {
    // bend changes the definition before it is written, for faults the writer can express. patch
    // changes the written bytes, for values it would not produce itself; a case without one leaves
    // it empty. expected is a piece of the error text that tells this failure from other kinds.
    struct Case {
        const char* what;
        std::function<void(kit::SequenceDef&)> bend;
        std::function<void(kit::Out&, size_t, uint32_t)> patch;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"unknown model", [](kit::SequenceDef& s) { s.tracks.push_back(Track("BogusTrack")); }, {}, "no track kind"},
        {"unknown curve tag",
         [](kit::SequenceDef& s) {
             // An element under a tag the reader does not know has no known size, so the reader
             // cannot step over it to what follows, and the load has to fail.
             kit::TrackDef t = Track("GroupTrack");
             t.curves.push_back({});
             t.curveTag = "VTSomething";
             s.tracks.push_back(t);
         },
         {}, "cannot be sized"},
        {"cut key list",
         [](kit::SequenceDef& s) { s.tracks.push_back(Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 0)})); },
         [](kit::Out& out, size_t, uint32_t) { out.bytes.resize(out.bytes.size() - 14); }, "fit"},
        {"huge key count",
         [](kit::SequenceDef& s) {
             kit::TrackDef t = Track("SpriteFramesTrack");
             // The track announces 2,147,483,647 keys but has none written, so the count must be
             // held against the bytes that are left.
             t.keyCount = 0x7FFFFFFF;
             s.tracks.push_back(t);
         },
         {}, "do not fit"},
        {"negative track count", [](kit::SequenceDef&) {},
         [](kit::Out& out, size_t, uint32_t record) { out.Patch32(record + 36, 0xFFFFFFF0u); }, "negative"},
        {"link cycle",
         [](kit::SequenceDef& s) {
             // The sequence before this one has no tracks, so these two get ids 0 and 1 and link
             // to each other. Following the links from either would never reach a track that owns
             // its keys.
             kit::TrackDef a = Track("SpriteFramesTrack"), b = Track("SpriteFramesTrack");
             a.tags.push_back({TRACK_TAG_LINK, 1});
             b.tags.push_back({TRACK_TAG_LINK, 0});
             s.tracks = {a, b};
         },
         {}, "loops"},
        {"self link",
         [](kit::SequenceDef& s) {
             kit::TrackDef a = Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 0)});
             a.tags.push_back({TRACK_TAG_LINK, 0});
             s.tracks = {a};
         },
         {}, "loops"},
        {"deep nesting",
         [](kit::SequenceDef& s) {
             kit::TrackDef t = Track("GroupTrack");
             // Built from the inside out: each round wraps the chain so far in a new group. 80
             // rounds around the first track give 81 levels.
             for (int i = 0; i < 80; ++i) {
                 kit::TrackDef outer = Track("GroupTrack");
                 outer.subTracks.push_back(t);
                 t = outer;
             }
             s.tracks.push_back(t);
         },
         {}, "nest deeper"},
        {"embedded curve count past the chunk",
         [](kit::SequenceDef& s) {
             kit::KeyDef k = kit::RealKey(0, 1, 1);
             k.channels[0].curve = kit::CurveDef{};
             s.tracks.push_back(Track("RealTrack", {k}));
         },
         [](kit::Out& out, size_t, uint32_t) { out.Patch32(out.Pos() - 12, 0x10000000u); }, "do not fit"},
    };
    for (const Case& c : cases) {
        kit::SequenceDef ok;
        kit::SequenceDef bad;
        bad.length = 10;
        c.bend(bad);
        auto patch = [&](kit::Out& out, size_t i, uint32_t record) {
            // The callback runs for each sequence, and the good one at index 0 must stay intact so
            // that the error names sequence 1. Testing c.patch first matters because calling an
            // empty std::function throws.
            if (i == 1 && c.patch) c.patch(out, i, record);
        };
        EXPECT_FALSE(Load({}, {ok, bad}, patch)) << c.what;
        EXPECT_NE(Error().find("SEQN"), std::string::npos) << c.what << ": " << Error();
        EXPECT_NE(Error().find("sequence 1"), std::string::npos) << c.what << ": " << Error();
        EXPECT_NE(Error().find(c.expected), std::string::npos) << c.what << ": " << Error();
    }
}

TEST_F(SequenceLoad, ASequenceCountPastTheChunkFails) {
    // With four bytes for each offset, 0x40000000 entries need exactly 2^32 bytes, which wraps to
    // 0 in 32-bit arithmetic. The size check must therefore divide or use wider numbers, or this
    // count would seem to fit.
    EXPECT_FALSE(Load({}, {kit::SequenceDef{}}, [](kit::Out& out, size_t, uint32_t record) {
        // The count word sits 12 bytes before the only record (count, one offset).
        out.Patch32(record - 8, 0x40000000u);
    }));
    EXPECT_NE(Error().find("SEQN"), std::string::npos) << Error();
}

}  // namespace Sequence_Load_test
