// The script face of sequence objects read and written through their accessors, as the interpreter
// does: index rules, fresh arrays, whole-list writes checked before any change, logged enum values,
// track lists and their parents, keyframe channels and colours, curve lists and evaluation nodes.
#include <cmath>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/TimeLine/Sequence_Properties.h"
#include "Platform/MethodObject.h"
#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray.h"
#include "Platform/RValue_TestUtil.h"
#include "Files/TimeLine/SequenceFixture.h"

namespace {

// Adds nothing to the shared fixture beyond a name for this group. The helpers below stand in for
// the interpreter: they look a member up by name and go through its accessor, so index checks,
// conversions and raised errors are tested along with the stored fields.
class SequenceProperties : public seqfix::SequenceTest {};

// Cast to a signed value because the accessor helpers take a signed index; it stands for the
// property as a whole, as opposed to one element.
constexpr int32_t kWhole = static_cast<int32_t>(PROPERTY_INDEX_WHOLE);

// The member a name reaches: the object's own, else its prototype's.
RValue* Cell(CScriptObject* object, const char* name) {
    int32_t id = BuiltinVariable_Find(name);  // as the member was added
    // A name that is not built in gives a negative id and is looked up among the ordinary variable
    // names instead.
    if (id < 0) id = Variable_GetID(name);
    // The object's own members are searched before its prototype's, so an own member hides one of
    // the same name further along the chain.
    for (CScriptObject* o = object; o; o = o->prototype)
        if (RValue* cell = o->FindMember(id)) return cell;
    return nullptr;
}

// A read; the caller frees the value.
RValue Get(CScriptObject* object, const char* name, int32_t index = kWhole) {
    RValue result{};
    RValue* cell = Cell(object, name);
    // EXPECT and not ASSERT, because gtest's ASSERT macros can only return from void functions;
    // the check on the next line guards the call instead.
    EXPECT_NE(cell, nullptr) << name;
    if (cell) Accessor_GetValue(&result, cell, object, index);
    return result;
}

// For properties that read as a number: converts the value and then frees it, so the caller has
// nothing to release.
double Number(CScriptObject* object, const char* name, int32_t index = kWhole) {
    RValue v = Get(object, name, index);
    const double d = RValue_ToReal(&v);
    RValue_Free(&v);
    return d;
}

// Takes over the value passed in: callers must not free it or use it again afterwards.
void Set(CScriptObject* object, const char* name, RValue value, int32_t index = kWhole) {
    // Freed however the write ends (a raised error included).
    struct Owned {
        RValue v;
        ~Owned() { RValue_Free(&v); }
    } owned{value};
    RValue* cell = Cell(object, name);
    // Owned is already constructed here, so the value is released even when this check leaves the
    // function early.
    ASSERT_NE(cell, nullptr) << name;
    Accessor_SetValue(cell, &owned.v, object, index);
}

RValue Real(double d) {
    RValue v{};
    RValue_SetReal(&v, d);
    return v;
}
RValue Text(const char* s) {
    RValue v{};
    RValue_SetString(&v, s);
    return v;
}
RValue Obj(CScriptObject* o) {
    RValue v{};
    RValue_SetObject(&v, o);
    return v;
}
// Uses up the values given to it: each is copied into the array and the original freed. A vector
// passed in must not be read again, as with the written list of the matrix test.
RValue ArrayOf(const std::vector<RValue>& values) {
    RValue v{};
    CScriptArray* array = ScriptArray_NewWithLength(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) RValue_Copy(&array->elements[i], &values[i]);
    RValue_SetArrayAdopt(&v, array);
    for (RValue e : values) RValue_Free(&e);
    return v;
}

// The struct references of an array read, in order.
std::vector<CScriptObject*> Objects(CScriptObject* object, const char* name) {
    RValue v = Get(object, name);
    // The pointers outlive the array they came from but own nothing, so they are good only while
    // something else keeps the objects. An entry that is not a struct becomes null, which keeps
    // the positions right; a read that is not an array gives an empty list.
    std::vector<CScriptObject*> out;
    if (v.Kind() == KIND_ARRAY)
        for (int32_t i = 0; i < v.pArray->length; ++i)
            out.push_back(v.pArray->elements[i].Kind() == KIND_OBJECT ? v.pArray->elements[i].pObj : nullptr);
    RValue_Free(&v);
    return out;
}
std::vector<double> Numbers(CScriptObject* object, const char* name) {
    // As with Objects, a result that is not an array comes back as an empty vector, which a
    // comparison with expected numbers then reports.
    RValue v = Get(object, name);
    std::vector<double> out;
    if (v.Kind() == KIND_ARRAY)
        for (int32_t i = 0; i < v.pArray->length; ++i) out.push_back(RValue_ToReal(&v.pArray->elements[i]));
    RValue_Free(&v);
    return out;
}

// A bare channel record, owned by the caller until a keyframe's channel map takes it.
CSequenceKeyframeData* DataOf(int32_t kind, int32_t channel) {
    auto* d = new CSequenceKeyframeData(kind);
    d->channel = channel;
    return d;
}

TEST_F(SequenceProperties, TheContractEveryAccessorKeeps) {
    CSequence* s = g_SequenceManager.NewSequence();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->className, "Sequence");
    EXPECT_STREQ(s->prototype->className, "SequencePrototype");
    // Naming an index on a plain value is an error for reads and writes alike, even for index 0.
    EXPECT_RAISES(Get(s, "name", 0), "trying to index a property which is not an array");
    EXPECT_RAISES(Set(s, "name", Text("x"), 0), "trying to index a property which is not an array");
    CSequenceTrack* t = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
    // The type is fixed when the track is made. The refused write raises an error and leaves the
    // kind as it was.
    EXPECT_RAISES(Set(t, "type", Real(3)), "Unable to set property");
    EXPECT_EQ(t->kind, SEQ_TRACK_GRAPHIC);
    // Two reads, two arrays; writing the first changes nothing.
    Set(s, "tracks", ArrayOf({Obj(t)}));
    RValue a = Get(s, "tracks"), b = Get(s, "tracks");
    ASSERT_EQ(a.Kind(), KIND_ARRAY);
    EXPECT_NE(a.pArray, b.pArray);
    // Overwrites the reference in the first copy only; the sequence must still list t afterwards.
    RValue_SetReal(&a.pArray->elements[0], 5);
    EXPECT_EQ(Objects(s, "tracks"), std::vector<CScriptObject*>{t});
    RValue_Free(&a);
    RValue_Free(&b);
    // One track is in the list, so index 1 is the first one past the end.
    EXPECT_RAISES(Get(s, "tracks", 1), "trying to access index 1 from an array with 1 elements");
    // A missing object reads -1; a boolean reads a number.
    EXPECT_EQ(Number(t, "linkedTrack"), -1);
    RValue visible = Get(t, "visible");
    EXPECT_EQ(visible.Kind(), KIND_REAL);
    EXPECT_EQ(visible.val, 1);
    // One prototype per class: Real and Colour tracks have the same properties but two prototypes.
    CSequenceTrack* r1 = SequenceTrack_New(SEQ_TRACK_REAL);
    CSequenceTrack* r2 = SequenceTrack_New(SEQ_TRACK_REAL);
    CSequenceTrack* c = SequenceTrack_New(SEQ_TRACK_COLOUR);
    EXPECT_EQ(r1->prototype, r2->prototype);
    EXPECT_NE(r1->prototype, c->prototype);
    EXPECT_STREQ(c->prototype->className, "SequenceColourPrototype");
    // These three were never put in a list, so the test deletes them; t belongs to the sequence by
    // now and is left out.
    for (CSequenceTrack* x : {r1, r2, c}) SequenceObject_Delete(x);
}

TEST_F(SequenceProperties, SequenceFieldsAndTheirLimits) {
    CSequence* s = g_SequenceManager.NewSequence();
    Set(s, "loopmode", Real(1));
    // -1 and 3 are the first values on either side of the modes 0, 1 and 2, and after both
    // refusals the 1 stored earlier remains.
    Set(s, "loopmode", Real(-1));  // logged, not stored
    Set(s, "loopmode", Real(3));
    EXPECT_EQ(Number(s, "loopmode"), 1);
    Set(s, "playbackSpeedType", Real(2));
    EXPECT_EQ(Number(s, "playbackSpeedType"), 0);
    // A negative length and a not-a-number volume raise nothing and both read back as 0, so later
    // arithmetic on the head does not meet them.
    Set(s, "length", Real(-5));
    EXPECT_EQ(Number(s, "length"), 0);
    Set(s, "volume", Real(NAN));
    EXPECT_EQ(Number(s, "volume"), 0);
    // A number written to a text property is stored as its text, here 12 as the string "12".
    Set(s, "name", Real(12));
    EXPECT_STREQ(s->name, "12");
    // Unlike tracks, this list cannot be read one element at a time either; it is read and written
    // whole.
    EXPECT_RAISES(Get(s, "momentKeyframes", 0), "trying to index a property which is not an array");
    EXPECT_RAISES(Set(s, "momentKeyframes", ArrayOf({}), 0),
                  "Can't currently set an individual element of the keyframes property");
}

TEST_F(SequenceProperties, TrackListsOrderParentsAndRefusals) {
    CSequence* s = g_SequenceManager.NewSequence();
    CSequenceTrack* a = SequenceTrack_New(SEQ_TRACK_GROUP);
    CSequenceTrack* b = SequenceTrack_New(SEQ_TRACK_GROUP);
    CSequenceTrack* c = SequenceTrack_New(SEQ_TRACK_GROUP);
    Set(s, "tracks", ArrayOf({Obj(a), Obj(b), Obj(c)}));
    // A sequence's own list reads back in the reverse of the written order, while a track's list
    // of sub-tracks, below, reads back as written.
    EXPECT_EQ(Objects(s, "tracks"), (std::vector<CScriptObject*>{c, b, a}));
    // Moved under a: they leave the sequence's list first.
    Set(a, "tracks", ArrayOf({Obj(b), Obj(c)}));
    EXPECT_EQ(Objects(a, "tracks"), (std::vector<CScriptObject*>{b, c}));
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(c->parent, a);
    // A track sits in one list at a time: taking b and c as sub-tracks removed them from the
    // sequence, which is left with a.
    EXPECT_EQ(Objects(s, "tracks"), (std::vector<CScriptObject*>{a}));
    // Three refusals: an entry that is no track, a track placed inside itself, and a track placed
    // inside its own child. The last two would close a loop in the tree, and a walk down it would
    // not end.
    EXPECT_RAISES(Set(a, "tracks", ArrayOf({Obj(b), Real(4)})), "Entry 1 in array passed to tracks property is not a track");
    EXPECT_RAISES(Set(a, "tracks", ArrayOf({Obj(a)})), "Entry 0 in array passed to tracks property is not a track");
    EXPECT_RAISES(Set(b, "tracks", ArrayOf({Obj(c), Obj(a)})), "Entry 1 in array passed to tracks property is not a track");
    // The list is checked in full before anything moves, so b and c are still in place although
    // entry 0 was acceptable in two of the refused writes.
    EXPECT_EQ(Objects(a, "tracks"), (std::vector<CScriptObject*>{b, c}));
    EXPECT_RAISES(Set(a, "tracks", ArrayOf({Obj(b)}), 0), "Can't currently set an individual element of the tracks property");
    // With the collector off, the dropped child goes (c), the kept one stays.
    Set(a, "tracks", ArrayOf({Obj(b)}));
    EXPECT_EQ(Objects(a, "tracks"), (std::vector<CScriptObject*>{b}));
    // Name → parameter id; tags added once.
    Set(b, "name", Text("Position"));
    EXPECT_EQ(Number(b, "subType"), SEQ_PARAM_POSITION);
    Set(b, "name", Text("other"));
    EXPECT_EQ(Number(b, "subType"), 0);
    // Being hidden is kept as a tag on the track: writing 0 twice must leave one tag, and writing
    // 1 removes it.
    Set(b, "visible", Real(0));
    Set(b, "visible", Real(0));
    EXPECT_EQ(b->tags->Count(), 1);
    EXPECT_EQ(Number(b, "visible"), 0);
    Set(b, "visible", Real(1));
    EXPECT_EQ(b->tags->Count(), 0);
    RValue traits = Get(b, "traits");
    // Read as a 32-bit integer, where visible reads as a real; scripts can tell the two kinds
    // apart.
    EXPECT_EQ(traits.Kind(), KIND_INT32);
}

// A loaded sequence reads its tracks from the last record back, as sequence_get_tracks does; a
// written list reads back reversed, so writing what was read restores the loaded order.
TEST_F(SequenceProperties, LoadedTracksReadFromTheLastRecordBack) {
    kit::SequenceDef def;
    def.tracks = {seqfix::Track("GroupTrack"), seqfix::Track("GroupTrack"), seqfix::Track("GroupTrack")};
    ASSERT_TRUE(Load({}, {def})) << Error();
    CSequence* s = Seq(0);
    CSequenceTrack* t1 = seqfix::TrackAt(s, 0);
    CSequenceTrack* t2 = seqfix::TrackAt(s, 1);
    CSequenceTrack* t3 = seqfix::TrackAt(s, 2);
    EXPECT_EQ(Objects(s, "tracks"), (std::vector<CScriptObject*>{t3, t2, t1}));
    // What Get returns goes straight to Set, which frees it. Written as t3, t2, t1, the list reads
    // back as t1, t2, t3, and the second round trip turns it round again. The tracks being
    // relisted must survive the write, since they are the ones already in the list.
    Set(s, "tracks", Get(s, "tracks"));
    EXPECT_EQ(Objects(s, "tracks"), (std::vector<CScriptObject*>{t1, t2, t3}));
    Set(s, "tracks", Get(s, "tracks"));
    EXPECT_EQ(Objects(s, "tracks"), (std::vector<CScriptObject*>{t3, t2, t1}));
    EXPECT_EQ(seqfix::TrackAt(s, 0), t1);  // file order again
}

TEST_F(SequenceProperties, ClipMaskAndInterpolation) {
    CSequenceTrack* clip = SequenceTrack_New(SEQ_TRACK_CLIPMASK);
    CSequenceTrack* mask = SequenceTrack_New(SEQ_TRACK_CLIPMASK_MASK);
    CSequenceTrack* real = SequenceTrack_New(SEQ_TRACK_REAL);
    // The mask slot takes only a track of the mask kind, and the subject slot refuses that very
    // kind.
    EXPECT_RAISES(Set(clip, "mask", Obj(real)), "Attempting to set mask track to an invalid value");
    Set(clip, "mask", Obj(mask));
    EXPECT_EQ(clip->mask, mask);
    EXPECT_RAISES(Set(clip, "subject", Obj(mask)), "Attempting to set subject track to an invalid value");
    Set(real, "interpolation", Real(1));
    // 2 is not a valid interpolation, so the 1 written before it stays.
    Set(real, "interpolation", Real(2));
    EXPECT_EQ(Number(real, "interpolation"), 1);
    // Unhooks the mask first, because the loop deletes clip and mask one by one and clip should no
    // longer point at a track that has its own deletion.
    clip->mask = nullptr;
    for (CSequenceTrack* t : {clip, mask, real}) SequenceObject_Delete(t);
}

TEST_F(SequenceProperties, KeyChannelsSortedAndReplaced) {
    auto* key = new CSequenceKeyframe(SEQ_TRACK_REAL);
    CSequenceKeyframeData* d3 = DataOf(SEQ_TRACK_REAL, 3);
    CSequenceKeyframeData* d0 = DataOf(SEQ_TRACK_REAL, 0);
    CSequenceKeyframeData* d7 = DataOf(SEQ_TRACK_REAL, 7);
    // Written in the order 3, 0, 7 and read back by channel number as 0, 3, 7: the position in the
    // script's array does not matter.
    Set(key, "channels", ArrayOf({Obj(d3), Obj(d0), Obj(d7)}));
    EXPECT_EQ(Objects(key, "channels"), (std::vector<CScriptObject*>{d0, d3, d7}));
    EXPECT_RAISES(Get(key, "channels", 3), "trying to access index 3 from an array with 3 elements");
    EXPECT_RAISES(Set(key, "channels", ArrayOf({Obj(d0), Real(1)})),
                  "Entry 1 in array passed to channels property is not an keyframe channel");
    // Entry 0 was valid, but the refused write must not have emptied or altered the map.
    EXPECT_EQ(key->channels->Count(), 3);
    CSequenceKeyframeData* a = DataOf(SEQ_TRACK_REAL, 2);
    CSequenceKeyframeData* b = DataOf(SEQ_TRACK_REAL, 2);
    // Both records are for channel 2. The map holds one per channel and the later entry wins, so b
    // stays and a is pushed out.
    Set(key, "channels", ArrayOf({Obj(a), Obj(b)}));
    EXPECT_EQ(Objects(key, "channels"), std::vector<CScriptObject*>{b});
    // a left the map: it is the caller's.
    SequenceObject_Delete(a);
    // Deleting the key takes b with it, so b is not deleted here.
    SequenceObject_Delete(key);
}

TEST_F(SequenceProperties, ColourDataWordsAndCurves) {
    CSequenceKeyframeData* d = DataOf(SEQ_TRACK_COLOUR, 0);
    d->colour = 0xFFFFFFFFu;
    EXPECT_EQ(Numbers(d, "color"), (std::vector<double>{1, 1, 1, 1}));
    // Entry 0 goes into the top byte and entries 1, 2 and 3 into the bytes from the lowest up. 0.5
    // * 255 = 127.5 is cut to 127, or 7F, and entry 1 gives FF in the low byte: 7F0000FF.
    Set(d, "colour", ArrayOf({Real(0.5), Real(1), Real(0), Real(0)}));
    EXPECT_EQ(d->colour, 0x7F0000FFu);
    // Reads back 127 / 255, not 0.5. The division is done in float and then widened, so the
    // expected value has to be computed the same way to be equal. Both spellings of the name reach
    // one field.
    EXPECT_DOUBLE_EQ(Number(d, "color", 0), double(127.0f / 255.0f));
    // A plain number is taken as the packed word: 255 fills the low byte, which is entry 1.
    Set(d, "color", Real(255));
    EXPECT_EQ(Numbers(d, "color"), (std::vector<double>{0, 1, 0, 0}));
    // Negative and not-a-number components go through a 64-bit integer: -1 keeps its low byte, NaN is 0.
    Set(d, "color", ArrayOf({Real(NAN), Real(-1.0 / 255.0), Real(2), Real(1e300)}));
    // From the top byte down: NaN gives 00, 1e300 ends as 00, 2 * 255 = 510 = 1FE keeps FE, and -1
    // keeps FF.
    EXPECT_EQ(d->colour, 0x0000FEFFu);
    EXPECT_RAISES(Set(d, "color", ArrayOf({Real(1), Real(1), Real(1)})), "Invalid array passed to color property");
    EXPECT_RAISES(Get(d, "color", 4), "trying to access index 4 from an array with 4 elements");
    // Curves: an embedded one reads back as itself; colour writes detach it.
    auto* loose = new CAnimationCurve;
    // Giving the curve as an object embeds it in the key data; further down, giving an id refers
    // to a curve in the global list.
    Set(d, "curve", Obj(loose));
    EXPECT_EQ(d->hasEmbeddedCurve, 1);
    RValue c = Get(d, "curve");
    EXPECT_EQ(c.pObj, loose);
    Set(d, "color", Real(1));
    EXPECT_EQ(Number(d, "curve"), -1);
    CAnimationCurve* listed = CurveList_Add();
    Set(d, "curve", Real(listed->id));
    // A curve set by id reads back as the curve object and not as the number written.
    EXPECT_EQ(Get(d, "curve").pObj, listed);
    EXPECT_RAISES(Set(d, "curve", Real(listed->id + 5)), "Invalid curve passed to curve property of keyframe channel");
    // The colour write detached this curve from d, so deleting d would not reach it and the test
    // deletes it here.
    SequenceObject_Delete(loose);
    SequenceObject_Delete(d);
}

TEST_F(SequenceProperties, TextAlignmentAndEvents) {
    CSequenceKeyframeData* t = DataOf(SEQ_TRACK_TEXT, 0);
    // Starts with bits above the two alignment bytes, to show what a write does with them.
    t->alignment = (3 << 16) | 2;
    Set(t, "alignmentV", Real(511));
    // 511 is cut to its low byte, 255, and placed in the second byte. The low byte keeps its 2,
    // and the bits that were set above 16 are gone.
    EXPECT_EQ(t->alignment, (255 << 8) | 2);
    RValue v = Get(t, "alignmentV");
    EXPECT_EQ(v.Kind(), KIND_INT32);
    EXPECT_EQ(v.v32, 255);
    EXPECT_EQ(Number(t, "alignmentH"), 2);
    CSequenceKeyframeData* m = DataOf(SEQ_KEYS_MESSAGE, 0);
    Set(m, "events", ArrayOf({Text("a"), Text("b")}));
    // The second entry is no string, so the whole write is refused and the two earlier events
    // stay, as the next checks show.
    EXPECT_RAISES(Set(m, "events", ArrayOf({Text("c"), Real(1)})), "Entry 1 in array passed to events property is not a string");
    ASSERT_EQ(m->eventCount, 2);
    EXPECT_STREQ(m->events[1], "b");
    // The events list has its own wording for a bad index, different from the one tracks and
    // channels use.
    EXPECT_RAISES(Get(m, "events", 2), "Trying to access entry 2 in an array with 2 elements");
    Set(m, "events", ArrayOf({}));
    EXPECT_EQ(m->eventCount, 0);
    SequenceObject_Delete(t);
    SequenceObject_Delete(m);
}

TEST_F(SequenceProperties, StoreKeysThroughTheOwnMemberAndALinkedTrack) {
    CSequenceTrack* t = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
    auto* k1 = new CSequenceKeyframe(SEQ_TRACK_GRAPHIC);
    auto* k2 = new CSequenceKeyframe(SEQ_TRACK_GRAPHIC);
    k2->time = 4;
    // Writing keyframes on the track fills its store, and the store has a keyframes member of its
    // own, read here, that shows the same list.
    Set(t, "keyframes", ArrayOf({Obj(k1), Obj(k2)}));
    EXPECT_EQ(Objects(t->store, "keyframes"), (std::vector<CScriptObject*>{k1, k2}));
    EXPECT_RAISES(Set(t, "keyframes", ArrayOf({Real(1)})), "Invalid value found in keyframe array passed to keyframes property");
    // A linked track's write replaces its target's keys.
    CSequenceTrack* linked = SequenceTrack_New(SEQ_TRACK_GRAPHIC);
    // A new track may have no tag map yet, and the link is a tag that holds the target's track id.
    if (!linked->tags) linked->tags = new IntHashMap<TrackTag*>(8);
    linked->tags->Insert(TRACK_TAG_LINK, new TrackTag{TRACK_TAG_LINK, t->trackId});
    // The tag went straight into the map and not through a property, so the change has to be
    // announced before the link is read.
    SequenceTrack_LinksChanged();
    EXPECT_EQ(Number(linked, "linked"), 1);
    Set(linked, "keyframes", ArrayOf({Obj(k2)}));
    // t had two keys and now has the one written through linked; the linked track's own store
    // stays empty.
    EXPECT_EQ(t->store->count, 1);
    EXPECT_EQ(linked->store->count, 0);
    Set(t->store, "keyframes", ArrayOf({}));
    EXPECT_EQ(t->store->count, 0);
    // The linked track goes first, while the target that its tag names still exists.
    SequenceObject_Delete(linked);
    SequenceObject_Delete(t);
}

TEST_F(SequenceProperties, CurvePointsAndChannels) {
    auto* channel = new CAnimationCurveChannel;
    auto* p = new CCurvePoint;
    Set(channel, "points", ArrayOf({Obj(p)}));
    // Taken after the point joined the channel, so that a larger stamp below can only come from
    // the posx write.
    const int32_t stamp = p->m_changeStamp;
    Set(p, "posx", Real(0.25));
    // 0.25 has an exact binary form, so an exact comparison is sound here.
    EXPECT_EQ(Number(p, "posx"), 0.25);
    EXPECT_GT(p->m_changeStamp, stamp);
    EXPECT_RAISES(Set(channel, "points", ArrayOf({Obj(p), Real(5)})), "Entry 1 in array passed to points property is not a point");
    EXPECT_EQ(channel->pointCount, 1);
    Set(channel, "points", Real(5));  // not an array: nothing
    EXPECT_EQ(channel->pointCount, 1);
    // The curve type is stored as given, with no range check like the one on a sequence's loop
    // mode.
    Set(channel, "type", Real(7));
    EXPECT_EQ(Number(channel, "type"), 7);
    auto* curve = new CAnimationCurve;
    auto* other = new CAnimationCurveChannel;
    Set(curve, "channels", ArrayOf({Obj(channel), Obj(other)}));
    EXPECT_RAISES(Get(curve, "channels", 3), "Trying to access entry 3 in an array with 2 elements");
    // A point is a sequence object too, but the list accepts only curve channels, so the entry's
    // exact kind is checked.
    EXPECT_RAISES(Set(curve, "channels", ArrayOf({Obj(p)})),
                  "Entry 0 in array passed to channels property is not an animation curve channel");
    Set(curve, "name", Text("c"));
    EXPECT_STREQ(curve->name, "c");
    // Removing a curve not in the list changes nothing.
    const int32_t used = g_SequenceManager.curveUsed;
    CurveList_Remove(curve);
    EXPECT_EQ(g_SequenceManager.curveUsed, used);
    // The curve holds both channels and the first channel holds the point, so this one deletion
    // stands for all four objects.
    SequenceObject_Delete(curve);
}

TEST_F(SequenceProperties, EvaluationNodeMatrixAndColours) {
    auto* n = new CSequenceEvalNode;
    Set(n, "posx", Real(10));
    std::vector<double> m = Numbers(n, "matrix");
    ASSERT_EQ(m.size(), 16u);
    // An identity matrix with the x position in element 12: the diagonal elements are 0, 5, 10 and
    // 15, the multiples of 5.
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(m[i], i == 12 ? 10 : (i % 5 == 0 ? 1 : 0)) << i;
    // O ⊗ S ⊗ R ⊗ T: the origin moves first. (5, 0) - origin 5 = 0 → rotated 0 → moved by 10.
    Set(n, "rotation", Real(90));
    Set(n, "xorigin", Real(5));
    float out[4];
    Matrix_TransformPoint(n->values.matrix, 5, 0, 0, out);
    EXPECT_NEAR(out[0], 10, 1e-4);
    EXPECT_NEAR(out[1], 0, 1e-4);
    EXPECT_EQ(n->values.valueFlags & 1, 1);
    std::vector<RValue> written;
    for (int32_t i = 0; i < 16; ++i) written.push_back(Real(i));
    Set(n, "matrix", ArrayOf(written));
    // A matrix written whole marks these bits in the parameter mask; the test asks that all three
    // are set and leaves other bits open.
    EXPECT_EQ(n->values.parameterMask & 0xC100, 0xC100);
    EXPECT_EQ(Number(n, "matrix", 15), 15);
    Set(n, "posx", Real(1));
    // Any later transform write rebuilds the matrix from its parts, so the 15 written by hand
    // gives way to the 1 of a plain transform.
    EXPECT_EQ(Number(n, "matrix", 15), 1);
    EXPECT_RAISES(Get(n, "matrix", 16), "trying to access index 16 from an array with 16 elements");
    // The index is checked on writing as well as reading; the two messages differ in their first
    // letter.
    EXPECT_RAISES(Set(n, "matrix", Real(1), 16), "Trying to access index 16 from an array with 16 elements");
    EXPECT_RAISES(Set(n, "matrix", ArrayOf({Real(1)})), "Invalid array passed to matrix property");
    n->values.parameterMask = 0;
    Set(n, "colormultiply", Real(0.5), 1);
    // Script index 1 lands in stored element 0, so the script's order and the stored order are not
    // the same.
    EXPECT_EQ(n->values.colourMultiply[0], 0.5f);
    // Writing a single component leaves the mask alone, whereas the whole write below sets its
    // bit.
    EXPECT_EQ(n->values.parameterMask, 0);
    Set(n, "colourmultiply", Real(double(0x7F0000FFu)));
    std::vector<double> c = Numbers(n, "colormultiply");
    // A packed number is spread differently here than in keyframe colours: the top byte 7F is
    // again entry 0, but the low byte FF becomes entry 3, where key data puts it in entry 1.
    EXPECT_EQ(c, (std::vector<double>{double(float(127.0 / 255.0)), 0, 0, 1}));
    EXPECT_EQ(n->values.parameterMask, 0x400);
    EXPECT_RAISES(Set(n, "coloradd", ArrayOf({Real(1), Real(1), Real(1)})), "Invalid array passed to colorAdd property");
    // Per-kind values of a node without a text track.
    EXPECT_EQ(Number(n, "frameSizeX"), -1);
    EXPECT_EQ(Number(n, "instanceID"), -4);
    Set(n, "frameSizeX", Real(3));
    // The mask still shows only the colour write: setting a text value on a node with no text
    // track leaves no mark in it.
    EXPECT_EQ(n->values.parameterMask, 0x400);
    SequenceObject_Delete(n);
}

}  // namespace
