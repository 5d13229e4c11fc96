// The sequence and curve built-ins on package sequences and curves read by the real chunk readers:
// the argument forms, the setters' bounds, track lists read back to front, keyframes as maps, the
// objects a sequence uses, the constructors, and what may and may not be destroyed.
#include <cmath>
#include <string>
#include <vector>

#include "Files/Function/FunctionTestUtil.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"
#include "Files/TimeLine/SequenceFixture.h"

namespace Sequence_Builtins_test {

namespace {

// Fixture for the built-ins: the base class reads packages through the chunk readers, and this one
// adds a function table holding the resource built-ins. Objects that a constructor returns and
// that no table owns are noted in made, so a failing assertion still leaves them to TearDown.
class SequenceBuiltins : public seqfix::SequenceTest {
protected:
    // The game header is global to the process, so the flag found at the start is kept here and
    // put back for the suites that follow.
    bool savedFormat = false;

    // The base runs first because it empties the sequence table and warms the prototypes. The
    // function table is then emptied before the resource built-ins are registered, so entries from
    // an earlier suite don't remain beside them.
    void SetUp() override {
        SequenceTest::SetUp();
        savedFormat = g_GameHeader.newFormat;
        g_GameHeader.newFormat = true;
        Function_Free();
        Function_Resource_Init();
        // Errors must be raised for Raised to catch their text. The constructor test turns this
        // off for one call to see the silent result, then back on.
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
    }
    // Undoes SetUp roughly in reverse. The objects in made go before the base's TearDown, because
    // its sweep of the object table destroys sequence-kind objects and would leave the pointers in
    // made dangling.
    void TearDown() override {
        // With false an owner deletes no children, as when the collector frees it. Children of a
        // made object, such as a keyframe store, are left to the base's sweep.
        for (CScriptObject* o : made) CScriptObject::Destroy(o, false);
        made.clear();
        DsAll_DestroyAll();
        // Cleared before the function table is freed, so that it can't outlive the entries it
        // refers to.
        g_pCurrentBuiltin = nullptr;
        Function_Free();
        Error_ClearFlag();
        g_GameHeader.newFormat = savedFormat;
        SequenceTest::TearDown();
    }

    // CallWith takes a vector, while the elements of an initializer list are const, so the
    // arguments are copied first. The copies last until the built-in has returned.
    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }
    // Gives the text of the error the call raised, or an empty string when it raised none. The
    // call's own result is dropped.
    static std::string Raised(const char* name, std::initializer_list<Val> args) {
        return RaisedMessage([&] { Call(name, args); });
    }
    // A made object the table does not own (the collector is off): freed after the test.
    CScriptObject* Made(const Val& v) {
        // Anything but an object, such as the -1 of a refused constructor, gives null and is not
        // noted. Callers assert on the pointer before they use it.
        if (v.Kind() != KIND_OBJECT || !v.v.pObj) return nullptr;
        made.push_back(v.v.pObj);
        return v.v.pObj;
    }

    // Raw pointers, each destroyed once in TearDown. An object that the sequence table frees must
    // not stay in here, or it would be destroyed twice.
    std::vector<CScriptObject*> made;
};

Val Num(double d) { return Val::Real(d); }
Val Str(const char* s) { return Val::Str(s); }
Val Obj(CScriptObject* o) { return StructVal(o); }

// The entries of a keyframe map: key -> value as text ("" for none).
struct MapView {
    // Null when the built-in returned no usable map index. Size is then -1 and any key reads as
    // "", so a missing map fails an expectation instead of crashing the test.
    const CDsMap* map;
    int32_t Size() const { return map ? map->Size() : -1; }
    // An absent key and a key holding an empty text both read as "". Tests that care about absence
    // therefore check Size as well.
    std::string operator[](const char* key) const {
        RValue k{};
        RValue_SetString(&k, key);
        const DsMapEntry* e = map ? map->Find(&k) : nullptr;
        // The lookup key owns its string and is freed on both paths. The entry found belongs to
        // the map, so it stays readable afterwards.
        RValue_Free(&k);
        if (!e) return "";
        if (e->value.Kind() == KIND_STRING) return RValue_GetText(&e->value);
        char text[64];
        // Ten significant digits are enough for any unsigned 32-bit value: the colour 0xFF00FF80
        // prints as 4278255488, where plain %g would give 4.27826e+09.
        std::snprintf(text, sizeof text, "%.10g", e->value.val);
        return text;
    }
};
// A result that isn't a real is not looked up at all. A -1 is a real and goes through the lookup
// like any other index.
MapView MapAt(const Val& index) { return MapView{index.Kind() == KIND_REAL ? DsMap_GetByIndex(int32_t(index.Real())) : nullptr}; }

// What index means depends on the track the key is put in: a sprite in a graphic track, a font in
// a text track, a sound in an audio track, an object in an instance track, a sequence in a
// sequence track.
kit::KeyChannelDef Channel(int32_t channel, int32_t index) {
    kit::KeyChannelDef c;
    c.channel = channel;
    c.index = index;
    return c;
}
kit::KeyDef Key(float time, std::vector<kit::KeyChannelDef> channels, float length = 1) {
    kit::KeyDef k;
    k.time = time;
    k.length = length;
    k.channels = std::move(channels);
    return k;
}

// The name, the slot number and the struct must all lead to the same sequence. Ids follow the
// order in the chunk, so "seq_a" is 0 and "seq_b" is 1.
TEST_F(SequenceBuiltins, SequencesAreFoundByNameIdAndStructAndTheSettersKeepTheirBounds) {
    kit::SequenceDef a{.name = "seq_a", .loopMode = 1, .speed = 24, .length = 10};
    kit::SequenceDef b{.name = "seq_b", .length = 4};
    ASSERT_TRUE(Load({}, {a, b})) << Error();
    CSequence* sa = Seq(0);
    for (const Val& form : {Str("seq_a"), Num(0), Obj(sa)}) {
        EXPECT_EQ(Call("sequence_get_length", {form}).Real(), 10);
        EXPECT_EQ(Call("sequence_get_fps", {form}).Real(), 24);
        EXPECT_EQ(Call("sequence_get_loopmode", {form}).Real(), 1);
        EXPECT_EQ(Call("sequence_get_name", {form}).Text(), "seq_a");
    }
    // Not found: -1, nothing raised; a struct of another kind counts as not found.
    auto* point = Made(Call("animcurve_point_new"));
    // Only slots 0 and 1 are filled, so 7 is past them and -1 is below them. The curve point is a
    // valid struct, which shows that the struct form checks what kind of object it was given.
    for (const Val& missing : {Str("none"), Num(7), Num(-1), Obj(point)})
        EXPECT_EQ(Call("sequence_get_length", {missing}).Real(), -1);

    // The rows run in order on one sequence, and later lines build on them: the length of 7 left
    // by the second row is read again after the rename. A negative length becomes 0, and 7.9 is
    // cut to 7, while a speed keeps its fraction. NaN needs its own row because it compares false
    // with everything, so a plain test for less than zero would let it through.
    struct Case {
        const char* setter;
        Val value;
        const char* getter;
        double expected;
    } cases[] = {
        {"sequence_length", Num(-5), "sequence_get_length", 0},
        {"sequence_length", Num(7.9), "sequence_get_length", 7},
        {"sequence_fps", Num(-2), "sequence_get_fps", 0},
        {"sequence_fps", Num(std::nan("")), "sequence_get_fps", 0},
        {"sequence_fps", Num(12.5), "sequence_get_fps", 12.5},
        {"sequence_loopmode", Num(7), "sequence_get_loopmode", 7},  // unchecked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setter);
        // The setter finds the sequence by name and the getter reads it by number, so both forms
        // have to reach the same object. Setters return -1 even when they succeed.
        EXPECT_EQ(Call(c.setter, {Str("seq_b"), c.value}).Real(), -1);
        EXPECT_EQ(Call(c.getter, {Num(1)}).Real(), c.expected);
    }
    // Lookup by name must follow the rename at once: the new name finds slot 1, whose length is
    // still the 7 set above.
    Call("sequence_name", {Num(1), Str("renamed")});
    EXPECT_EQ(Call("sequence_get_name", {Obj(Seq(1))}).Text(), "renamed");
    EXPECT_EQ(Call("sequence_get_length", {Str("renamed")}).Real(), 7);
    // Setters of a missing sequence report nothing.
    EXPECT_EQ(Raised("sequence_length", {Num(9), Num(1)}), "");
}

// The expected texts differ from built-in to built-in and are compared in full. The three
// constructors taking a type spell their names in the message without the first underscore, as in
// "sequencekeyframe_new()".
TEST_F(SequenceBuiltins, AWrongArgumentCountRaisesTheBuiltinsOwnMessage) {
    struct Case {
        const char* name;
        int32_t argc;
        const char* message;
    } cases[] = {
        {"sequence_length", 1, "sequence_length() - wrong number of arguments"},
        {"sequence_get_name", 2, "sequence_get_name() - wrong number of arguments"},
        {"sequence_get_objects", 0, "sequence_get_objects() - wrong number of arguments"},
        {"sequence_track_get_keyframe", 1, "sequence_track_get_keyframe() - wrong number of arguments"},
        {"sequence_track_get_tracks", 2, "sequence_track_get_tracks() - wrong number of arguments"},
        {"sequence_get", 0, "sequence_get() - requires a sequence ID"},
        {"sequence_destroy", 2, "sequence_destroy() - requires a sequence ID or object"},
        {"sequence_exists", 0, "sequence_exists() - requires a sequence ID or struct"},
        {"animcurve_destroy", 0, "animcurve_destroy() - requires a curve ID or object"},
        {"sequence_keyframe_new", 0, "sequencekeyframe_new() - requires a type parameter"},
        {"sequence_keyframedata_new", 2, "sequencekeyframedata_new() - requires a type parameter"},
        {"sequence_track_new", 0, "sequencetrack_new() - requires a type parameter"},
    };
    for (const Case& c : cases) {
        // No sequence or curve is loaded here, so the zeros name nothing. A built-in that resolved
        // its arguments before counting them would raise a different message, or none.
        std::vector<Val> args(size_t(c.argc), Num(0));
        const std::string raised = RaisedMessage([&] { BuiltinTest::CallWith(c.name, args); });
        EXPECT_EQ(raised, c.message) << c.name;
    }
}

// Covers the order of track lists and what track queries give for a linked, an unnamed and an
// unknown track. Tracks are passed both as structs and by their track ids.
TEST_F(SequenceBuiltins, TrackListsReadFromTheLastTrackBackAndTrackQueriesFollowLinks) {
    // Two keys with different sprites, 4 and 5, so that a keyframe read through the link below
    // shows which key was reached.
    kit::TrackDef t1 = seqfix::Track("GraphicTrack", {Key(0, {Channel(0, 4)}), Key(2, {Channel(0, 5)})});
    t1.name = "first";
    kit::TrackDef group = seqfix::Track("GroupTrack");
    group.name = "group";
    group.subTracks = {seqfix::Track("BoolTrack"), seqfix::Track("StringTrack"), seqfix::Track("RealTrack")};
    group.curves = {kit::CurveDef{.channels = {{.name = "c", .points = {{.x = 0, .y = 0}, {.x = 1, .y = 1}}}}}};
    kit::TrackDef t3 = seqfix::Track("GraphicTrack");
    t3.tags = {{.kind = 0, .linkedId = 0}};  // linked to the first track (track id 0)
    kit::SequenceDef s{.name = "s", .tracks = {t1, group, t3}};
    ASSERT_TRUE(Load({}, {s})) << Error();
    CSequence* seq = Seq(0);
    CSequenceTrack* first = seqfix::TrackAt(seq, 0);
    CSequenceTrack* g = seqfix::TrackAt(seq, 1);
    CSequenceTrack* third = seqfix::TrackAt(seq, 2);
    ASSERT_TRUE(first && g && third);
    // The list holds track ids, not structs, and runs from the last track to the first: third,
    // group, first.
    EXPECT_EQ(RealsOf(Call("sequence_get_tracks", {Obj(seq)})),
              (std::vector<double>{double(third->trackId), double(g->trackId), double(first->trackId)}));
    // The expected order comes from walking the links back from the last sub-track, so the test
    // doesn't depend on how ids are numbered. The size check stops two empty lists from passing as
    // equal.
    std::vector<double> subs;
    for (CSequenceTrack* t = g->lastSub; t; t = t->prev) subs.push_back(t->trackId);
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(RealsOf(Call("sequence_track_get_tracks", {Num(g->trackId)})), subs);
    EXPECT_EQ(Call("sequence_track_get_name", {Obj(g)}).Text(), "group");
    // A track saved without a name gives an empty text, not an error.
    EXPECT_EQ(Call("sequence_track_get_name", {Obj(third)}).Text(), "");
    EXPECT_EQ(Call("sequence_track_get_type", {Num(g->trackId)}).Real(), SEQ_TRACK_GROUP);
    ASSERT_EQ(g->curveCount, 1);
    EXPECT_EQ(RealsOf(Call("sequence_track_get_animcurves", {Obj(g)})), std::vector<double>{double(g->curves[0]->id)});
    EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Obj(first)}).Real(), 2);
    EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Obj(third)}).Real(), 2);  // through its link
    // An unknown track id counts zero keyframes, whereas asking for its type, further down, gives
    // -1.
    EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Num(9999)}).Real(), 0);
    // The third track has no keys of its own. Index 1 is looked up in the first track's keys,
    // whose second key shows sprite 5.
    EXPECT_EQ(MapAt(Call("sequence_track_get_keyframe", {Obj(third), Num(1)}))["sprite_index"], "5");
    EXPECT_EQ(Call("sequence_track_get_type", {Num(9999)}).Real(), -1);
}

// One sequence with a track for each kind of key, so a track's position in the list below is the
// first argument of the key helper. Every map starts from the same four entries (key, length,
// stretch, disabled), and the channel's data adds those of its kind.
TEST_F(SequenceBuiltins, KeyframesBecomeMapsOfTheirKindsEntries) {
    kit::KeyChannelDef text = Channel(0, 3);
    text.text = "hello";
    text.wrap = 1;
    // Both alignments share one number, vertical in the second byte and horizontal in the lowest:
    // (2 << 8) | 1 is 513, which must come apart again as alignmentV 2 and alignmentH 1.
    text.alignment = (2 << 8) | 1;
    kit::KeyChannelDef str = Channel(0, 0);
    str.text = "words";
    kit::KeyChannelDef real = Channel(0, 0);
    real.value = 2.5f;
    // Slot 0 is the "listed" curve loaded below, so this index resolves and the map can report it.
    real.curveIndex = 0;
    kit::KeyChannelDef colour = Channel(0, 0);
    // The top bit is set, so a colour read as a signed number would come out negative. The map
    // must hold the unsigned value.
    colour.colour = 0xFF00FF80u;
    kit::KeyChannelDef audio = Channel(0, 6);
    audio.emitter = 2;
    audio.playbackMode = 1;
    kit::KeyChannelDef boolean = Channel(0, 0);
    boolean.boolValue = true;
    kit::KeyDef stretched = Key(1, {Channel(0, 8)}, 3);
    // Every key field is set away from its default here, since the other keys leave stretch and
    // disabled at 0.
    stretched.stretch = 1;
    stretched.disabled = 1;
    kit::SequenceDef s{.name = "s"};
    s.tracks = {seqfix::Track("TextTrack", {Key(0, {text})}),
                seqfix::Track("StringTrack", {Key(0, {str})}),
                seqfix::Track("RealTrack", {Key(0, {real})}),
                seqfix::Track("ColourTrack", {Key(0, {colour})}),
                seqfix::Track("AudioTrack", {Key(0, {audio})}),
                seqfix::Track("BoolTrack", {Key(0, {boolean})}),
                seqfix::Track("SequenceTrack", {Key(0, {Channel(0, 0)})}),
                seqfix::Track("InstanceTrack", {stretched}),
                seqfix::Track("SpriteFramesTrack", {kit::FrameKey(0, 1, 2)}),
                seqfix::Track("GraphicTrack", {Key(0, {})})};
    kit::CurveDef curve{.name = "listed", .channels = {{.name = "c", .points = {{.x = 0, .y = 0}}}}};
    ASSERT_TRUE(Load({curve}, {s})) << Error();
    auto key = [](int32_t track, int32_t index) {
        return Call("sequence_track_get_keyframe", {Obj(seqfix::TrackAt(Seq(0), track)), Num(index)});
    };
    const MapView t = MapAt(key(0, 0));
    // Four key entries plus text, wrap, alignmentV, alignmentH and font_index.
    EXPECT_EQ(t.Size(), 9);
    EXPECT_EQ(t["key"], "0");
    EXPECT_EQ(t["length"], "1");
    EXPECT_EQ(t["text"], "hello");
    EXPECT_EQ(t["wrap"], "1");
    EXPECT_EQ(t["alignmentV"], "2");
    EXPECT_EQ(t["alignmentH"], "1");
    EXPECT_EQ(t["font_index"], "3");
    EXPECT_EQ(MapAt(key(1, 0))["value"], "words");
    const MapView r = MapAt(key(2, 0));
    EXPECT_EQ(r["value"], "2.5");
    EXPECT_EQ(r["curve_index"], "0");
    EXPECT_EQ(MapAt(key(3, 0))["value"], std::to_string(0xFF00FF80u));
    const MapView a = MapAt(key(4, 0));
    EXPECT_EQ(a["sound_index"] + " " + a["emitter_index"] + " " + a["mode"], "6 2 1");
    EXPECT_EQ(MapAt(key(5, 0))["value"], "1");
    const MapView q = MapAt(key(6, 0));
    // Four key entries plus sequence_index. The key names slot 0, which is the very sequence
    // holding it; the map reports the number without walking into it.
    EXPECT_EQ(q.Size(), 5);
    EXPECT_EQ(q["sequence_index"], "0");
    const MapView i = MapAt(key(7, 0));
    EXPECT_EQ(i["key"] + " " + i["length"] + " " + i["stretch"] + " " + i["disabled"] + " " + i["object_index"],
              "1 3 1 1 8");
    EXPECT_EQ(key(8, 0).Real(), -1);  // sprite frames give no map
    // A key without channels: the four key entries only.
    const MapView bare = MapAt(key(9, 0));
    EXPECT_EQ(bare.Size(), 4);
    EXPECT_EQ(bare["stretch"], "0");
    // Index at the count, or negative: nothing.
    EXPECT_EQ(key(0, 1).Real(), -1);
    // The track has one key, so 0 is its only valid index. Both bounds give -1 in place of a map.
    EXPECT_EQ(key(0, -1).Real(), -1);
}

// A curve index in a real key may mean a curve owned by the track or one in the curve list. An
// index that matches neither must read as -1, not as the raw number.
TEST_F(SequenceBuiltins, ARealKeysCurveIndexNamesItsTracksOwnCurveOrAListedOne) {
    kit::KeyChannelDef embedded = Channel(0, 0);
    embedded.value = 1;
    embedded.curve = kit::CurveDef{.channels = {{.name = "e", .points = {{.x = 0, .y = 1}}}}};
    kit::KeyChannelDef missing = Channel(0, 0);
    // No curve chunk is loaded, so 40 can't be found in the list, and it isn't the id of the
    // track's own curve either.
    missing.curveIndex = 40;
    kit::TrackDef real = seqfix::Track("RealTrack", {Key(0, {embedded}), Key(1, {missing})});
    real.curves = {kit::CurveDef{.channels = {{.name = "own", .points = {{.x = 0, .y = 0}}}}}};
    ASSERT_TRUE(Load({}, {kit::SequenceDef{.name = "s", .tracks = {real}}})) << Error();
    CSequenceTrack* t = seqfix::TrackAt(Seq(0), 0);
    ASSERT_EQ(t->curveCount, 1);
    // The embedded key names the track's curve by its id (written as 0 by the kit: the key's data
    // carries the id of the track curve it was saved with).
    CSequenceKeyframeData* d = t->store->keys[0]->FirstData();
    // The map is made afresh from the data at each call, so writing the field is enough to change
    // the next result.
    d->curveIndex = t->curves[0]->id;
    EXPECT_EQ(MapAt(Call("sequence_track_get_keyframe", {Obj(t), Num(0)}))["curve_index"], std::to_string(t->curves[0]->id));
    // Moves the index off the track's one curve, and the list holds nothing there, so the same key
    // now reports -1.
    d->curveIndex = t->curves[0]->id + 100;
    EXPECT_EQ(MapAt(Call("sequence_track_get_keyframe", {Obj(t), Num(0)}))["curve_index"], "-1");
    EXPECT_EQ(MapAt(Call("sequence_track_get_keyframe", {Obj(t), Num(1)}))["curve_index"], "-1");
}

// Traces the walk over nested sequences, groups and repeated objects. Expected from the last track
// back: instances give 3 and 5, with -1 and the second 3 skipped; nested gives 9 from inner, whose
// 5 is already known; the group's sub-track gives 11.
TEST_F(SequenceBuiltins, ASequenceListsTheObjectsOfItsInstanceTracksOnceInTheOrderFound) {
    kit::SequenceDef inner{.name = "inner",
                           .tracks = {seqfix::Track("InstanceTrack", {Key(0, {Channel(0, 9), Channel(1, 5)})})}};
    // Object 3 appears twice and one channel holds -1, which names no object. Neither may add an
    // entry to the list.
    kit::TrackDef instances =
        seqfix::Track("InstanceTrack", {Key(0, {Channel(0, 3)}), Key(1, {Channel(0, 5), Channel(2, -1)}), Key(2, {Channel(0, 3)})});
    // The second key names slot 1, which is outer itself, so the walk must notice a sequence it is
    // already in or it would not end.
    kit::TrackDef nested = seqfix::Track("SequenceTrack", {Key(0, {Channel(0, 0)}), Key(1, {Channel(0, 1)})});
    kit::TrackDef group = seqfix::Track("GroupTrack");
    group.subTracks = {seqfix::Track("InstanceTrack", {Key(0, {Channel(0, 11)})})};
    // Record order: group, nested, instances; walked from the last back.
    kit::SequenceDef outer{.name = "outer", .tracks = {group, nested, instances}};
    ASSERT_TRUE(Load({}, {inner, outer})) << Error();
    EXPECT_EQ(RealsOf(Call("sequence_get_objects", {Str("outer")})), (std::vector<double>{3, 5, 9, 11}));
    // Within a key, channels are taken in order, so 9 from channel 0 comes before 5 from channel
    // 1.
    EXPECT_EQ(RealsOf(Call("sequence_get_objects", {Str("inner")})), (std::vector<double>{9, 5}));
    // A script's cycle (a mask track holding its own clip-mask track) is walked once.
    CSequenceTrack* clip = SequenceTrack_New(SEQ_TRACK_CLIPMASK);
    CSequenceTrack* mask = SequenceTrack_New(SEQ_TRACK_CLIPMASK_MASK);
    clip->mask = mask;
    // Closes the loop: clip points to mask as its mask, and mask holds clip as a sub-track.
    // Neither has objects, so the list must come out unchanged.
    mask->AppendSubTrack(clip);
    Seq(1)->AppendTrack(mask);
    EXPECT_EQ(RealsOf(Call("sequence_get_objects", {Num(1)})), (std::vector<double>{3, 5, 9, 11}));
    // The loop has to be cut before the sequence is freed; otherwise clip and mask would each be
    // reached through the other while being deleted.
    clip->mask = nullptr;  // the sequence deletes the mask, the mask its sub-track
    // A sequence without tracks gives an empty list, which is different from the -1 that other
    // queries give for a missing sequence.
    auto* empty = Made(Call("sequence_create"));
    EXPECT_EQ(RealsOf(Call("sequence_get_objects", {Obj(empty)})), std::vector<double>{});
    made.clear();  // the table's: freed with it
}

// Keys name sequences and list curves by slot, and slots are reused: once the named one leaves its
// slot, the key names nothing (-1), whatever the next sequence_create or animcurve_create puts
// there; a key read before the sequence it names (inner, read after outer) still finds it.
TEST_F(SequenceBuiltins, KeysNamingADestroyedSequenceOrCurveNameNothingNotTheSlotsNextOccupant) {
    kit::KeyChannelDef real = Channel(0, 0);
    real.value = 0.25f;
    real.curveIndex = 0;
    kit::KeyChannelDef colour = Channel(0, 0);
    colour.colour = 0xFF0000FFu;
    colour.curveIndex = 0;
    // Outer is slot 0 and its first key names slot 1, which is filled only when inner is read
    // after it.
    kit::SequenceDef outer{.name = "outer",
                           .tracks = {seqfix::Track("SequenceTrack", {Key(0, {Channel(0, 1)})}),
                                      seqfix::Track("RealTrack", {Key(0, {real}, 4)}),
                                      seqfix::Track("ColourTrack", {Key(0, {colour}, 4)})}};
    kit::SequenceDef inner{.name = "inner", .tracks = {seqfix::Track("InstanceTrack", {Key(0, {Channel(0, 9)})})}};
    kit::CurveDef curve{.name = "listed", .channels = {{.name = "c", .points = {{.x = 0, .y = 0.5f}}}}};
    ASSERT_TRUE(Load({curve}, {outer, inner})) << Error();
    CSequenceTrack* seqTrack = seqfix::TrackAt(Seq(0), 0);
    auto* realTrack = static_cast<CSequenceRealTrack*>(seqfix::TrackAt(Seq(0), 1));
    auto* colourTrack = static_cast<CSequenceColourTrack*>(seqfix::TrackAt(Seq(0), 2));
    // These data belong to outer's tracks, so the pointers stay valid when inner and the curve are
    // destroyed.
    CSequenceKeyframeData* named = seqTrack->store->keys[0]->FirstData();
    CSequenceKeyframeData* realData = realTrack->store->keys[0]->FirstData();
    CSequenceKeyframeData* colourData = colourTrack->store->keys[0]->FirstData();
    auto mapOf = [](CSequenceTrack* t) { return MapAt(Call("sequence_track_get_keyframe", {Obj(t), Num(0)})); };
    // Shows that the names did resolve before the destroy. Without this, the null results further
    // down could come from keys that had named nothing all along.
    ASSERT_EQ(KeyframeData_Sequence(named), Seq(1));
    ASSERT_EQ(KeyframeData_ListCurve(realData), CurveList_Get(0));
    EXPECT_EQ(RealsOf(Call("sequence_get_objects", {Str("outer")})), std::vector<double>{9});

    g_SequenceManager.DestroySequence(Seq(1));
    CurveList_Remove(CurveList_Get(0));
    // The next occupants, with an object and a channel of their own the keys must not reach.
    CSequence* next = g_SequenceManager.NewSequence();
    // The test means something only if the new sequence really takes the freed slot, and the same
    // goes for the curve's id below.
    ASSERT_EQ(next->id, 1);
    CSequenceTrack* instances = SequenceTrack_New(SEQ_TRACK_INSTANCE);
    KeyframeChannelMap* channels = new KeyframeChannelMap(1);
    auto* object = new CSequenceKeyframeData(SEQ_TRACK_INSTANCE);
    // Object 4 occurs nowhere else, so it would show up in outer's object list if the old key
    // reached the new sequence.
    object->index = 4;
    channels->Insert(0, object);
    ASSERT_TRUE(instances->store->AddKeyframe(false, false, channels, 0, 1));
    next->AppendTrack(instances);
    CAnimationCurve* nextCurve = CurveList_Add();
    ASSERT_EQ(nextCurve->id, 0);
    auto* channel = new CAnimationCurveChannel;
    nextCurve->channels = static_cast<CAnimationCurveChannel**>(MM_Alloc(sizeof(CAnimationCurveChannel*)));
    nextCurve->channels[0] = channel;
    nextCurve->channelCount = 1;
    auto** points = static_cast<CCurvePoint**>(MM_Alloc(sizeof(CCurvePoint*)));
    points[0] = new CCurvePoint;
    // The three possible sources have different values: 0.25 in the key, 0.5 in the removed curve
    // and 0.75 here. A sample therefore tells where it was taken from.
    points[0]->value = 0.75f;
    channel->SetPoints(points, 1);

    EXPECT_EQ(KeyframeData_Sequence(named), nullptr);
    EXPECT_EQ(KeyframeData_SequenceIndex(named), -1);
    EXPECT_EQ(mapOf(seqTrack)["sequence_index"], "-1");
    // Outer has no instance track of its own, so with its sequence key naming nothing the list is
    // empty: neither the old 9 nor the new 4.
    EXPECT_EQ(RealsOf(Call("sequence_get_objects", {Str("outer")})), std::vector<double>{});
    for (CSequenceKeyframeData* d : {realData, colourData}) {
        EXPECT_EQ(KeyframeData_ListCurve(d), nullptr);
        EXPECT_EQ(KeyframeData_CurveIndex(d), -1);
        EXPECT_FALSE(d->HasCurve());
    }
    EXPECT_EQ(mapOf(realTrack)["curve_index"], "-1");
    // Evaluated as keys without a curve: their own value and colour, never the new curve's 0.75.
    realTrack->BuildRow(0, 4);
    // The row is indexed next, so an empty one must stop the test here.
    ASSERT_GT(realTrack->sampleCounts[0], 0);
    EXPECT_EQ(realTrack->rows[0][1], 0.25f);
    colourTrack->BuildRow(1, 4);
    ASSERT_GT(colourTrack->sampleCounts[1], 0);
    EXPECT_EQ(colourTrack->rows[1][1], 1.0f);  // red 255
    // A name written again takes the slot as it is now.
    KeyframeData_NameSequence(named, 1);
    // Naming takes whoever holds the slot at that moment. The earlier null was thus about the old
    // name, not about the slot being unusable.
    EXPECT_EQ(KeyframeData_Sequence(named), next);
}

// A package key may name a slot no package object took: an ACRV entry without a record, or a
// sequence index past the chunk's. Once the load is over such a key names nothing, and the first
// curve or sequence a script makes in that slot must not become what the key names: not its map's
// "curve_index", the data's curve or sequence, evaluation, nor sequence_get_objects.
TEST_F(SequenceBuiltins, PackageKeysNamingASlotNoPackageObjectTookNeverReachAScriptsObject) {
    kit::KeyChannelDef real = Channel(0, 0);
    real.value = 0.25f;
    real.curveIndex = 1;  // the ACRV entry without a record
    // Outer is the one sequence in the chunk, at slot 0, so index 2 lies two places past the end.
    kit::SequenceDef outer{.name = "outer",
                           .tracks = {seqfix::Track("SequenceTrack", {Key(0, {Channel(0, 2)})}),
                                      seqfix::Track("RealTrack", {Key(0, {real}, 4)})}};
    kit::CurveDef listed{.name = "listed", .channels = {{.name = "c", .points = {{.x = 0, .y = 0.5f}}}}};
    kit::CurveDef hole{.absent = true};
    ASSERT_TRUE(Load({listed, hole}, {outer})) << Error();
    ASSERT_TRUE(Sequence_Prepare());  // the load is over, as the game's preparation says
    CSequenceTrack* seqTrack = seqfix::TrackAt(Seq(0), 0);
    CSequenceTrack* realTrack = seqfix::TrackAt(Seq(0), 1);
    CSequenceKeyframeData* named = seqTrack->store->keys[0]->FirstData();
    CSequenceKeyframeData* realData = realTrack->store->keys[0]->FirstData();
    auto curveIndexOf = [](CSequenceTrack* t) {
        return MapAt(Call("sequence_track_get_keyframe", {Obj(t), Num(0)}))["curve_index"];
    };
    // Both keys name nothing before any script object exists; the checks at the end repeat these
    // after the slots are filled.
    ASSERT_EQ(KeyframeData_Sequence(named), nullptr);
    ASSERT_EQ(KeyframeData_ListCurve(realData), nullptr);
    ASSERT_EQ(curveIndexOf(realTrack), "-1");

    // The new curve takes slot 1, the hole that the real key's index points at. This local hides
    // the fixture's list of the same name, and the curve is not added to that list.
    const Val made = Call("animcurve_create");
    ASSERT_EQ(made.Kind(), KIND_OBJECT);
    ASSERT_EQ(static_cast<CAnimationCurve*>(made.v.pObj)->id, 1);
    CSequence* first = g_SequenceManager.NewSequence();
    // Two sequences are needed because the key names slot 2: the first fills slot 1, the second
    // the slot in question.
    CSequence* second = g_SequenceManager.NewSequence();
    ASSERT_EQ(first->id, 1);
    ASSERT_EQ(second->id, 2);
    CSequenceTrack* instances = SequenceTrack_New(SEQ_TRACK_INSTANCE);
    auto* channels = new KeyframeChannelMap(1);
    auto* object = new CSequenceKeyframeData(SEQ_TRACK_INSTANCE);
    object->index = 8;
    channels->Insert(0, object);
    ASSERT_TRUE(instances->store->AddKeyframe(false, false, channels, 0, 1));
    // Object 8 goes into the sequence at slot 2, so an empty list at the end shows that the key
    // did not lead there.
    second->AppendTrack(instances);

    EXPECT_EQ(KeyframeData_ListCurve(realData), nullptr);
    EXPECT_FALSE(realData->HasCurve());
    EXPECT_EQ(curveIndexOf(realTrack), "-1");
    EXPECT_EQ(KeyframeData_Sequence(named), nullptr);
    EXPECT_EQ(RealsOf(Call("sequence_get_objects", {Str("outer")})), std::vector<double>{});
}

// Evaluation keeps a track's samples until a key or a curve it names changes. A key whose list curve
// is destroyed reads as a key without a curve (its own value or colour: what a fresh build gives), so
// a real or colour track evaluated before the destroy must not go on giving the curve's samples.
TEST_F(SequenceBuiltins, ATrackEvaluatedBeforeItsKeysCurveIsDestroyedEvaluatesWithoutItAfter) {
    // The key's own value, 0.25, differs from the 0.5 of its curve, so the two evaluations can be
    // told apart. The colour key is set up the same way with the second curve.
    kit::KeyChannelDef real = Channel(0, 0);
    real.value = 0.25f;
    real.curveIndex = 0;
    kit::KeyChannelDef colour = Channel(0, 0);
    colour.colour = 0xFF0000FFu;  // alpha 255, red 255
    colour.curveIndex = 1;
    kit::SequenceDef s{.name = "s",
                       .length = 4,
                       .tracks = {seqfix::Track("RealTrack", {Key(0, {real}, 4)}),
                                  seqfix::Track("ColourTrack", {Key(0, {colour}, 4)})}};
    kit::CurveDef listed{.name = "listed", .channels = {{.name = "c", .points = {{.x = 0, .y = 0.5f}}}}};
    // Colour curves give 0-255 per channel.
    kit::CurveDef forColour{.name = "colour", .channels = {{.name = "c", .points = {{.x = 0, .y = 127.5f}}}}};
    ASSERT_TRUE(Load({listed, forColour}, {s})) << Error();
    auto* track = static_cast<CSequenceRealTrack*>(seqfix::TrackAt(Seq(0), 0));
    auto* colourTrack = static_cast<CSequenceColourTrack*>(seqfix::TrackAt(Seq(0), 1));
    // Starts at a value that neither the curve nor the key can give, so an Evaluate that wrote
    // nothing would be noticed.
    float before = -1;
    // This first evaluation builds the samples. Without it the later one would start fresh and
    // prove nothing about samples kept from before.
    ASSERT_TRUE(track->Evaluate(0, &before, 1, 4));
    EXPECT_EQ(before, 0.5f);
    uint32_t colourBefore = 0;
    ASSERT_TRUE(colourTrack->Evaluate(0, &colourBefore, 1, 4));
    // The curve's 127.5 is cut to 127, which is 0x7F, and it replaces alpha as well as the three
    // colours.
    EXPECT_EQ(colourBefore, 0x7F7F7F7Fu);  // every channel the curve's 127

    CurveList_Remove(CurveList_Get(0));  // what animcurve_destroy does
    CurveList_Remove(CurveList_Get(1));
    (void)SequenceStamp_Next();  // a later frame: something else changed meanwhile
    float after = -1;
    ASSERT_TRUE(track->Evaluate(0, &after, 1, 4));
    EXPECT_EQ(after, 0.25f);
    uint32_t colourAfter = 0;
    // The arguments are the same as before the removal, so kept samples would give 0x7F7F7F7F
    // again. The key's own colour shows that they were rebuilt.
    ASSERT_TRUE(colourTrack->Evaluate(0, &colourAfter, 1, 4));
    EXPECT_EQ(colourAfter, 0xFF0000FFu);
}

// A script may put data of any kind in a key through "channels": in a sequence track another kind's
// index (a Graphic data's sprite 0) names no sequence, though a package sequence has that index.
TEST_F(SequenceBuiltins, AnotherKindsDataInASequenceTrackNamesNoSequence) {
    kit::SequenceDef inner{.name = "inner", .tracks = {seqfix::Track("InstanceTrack", {Key(0, {Channel(0, 9)})})}};
    ASSERT_TRUE(Load({}, {inner})) << Error();
    ASSERT_TRUE(Sequence_Prepare());
    // A script's sequence is used because the readers would not put a graphic key's data in a
    // sequence track by themselves; here it is inserted by hand.
    CSequence* outer = g_SequenceManager.NewSequence();
    ASSERT_NE(outer, nullptr);
    CSequenceTrack* track = SequenceTrack_New(SEQ_TRACK_SEQUENCE);
    auto* channels = new KeyframeChannelMap(1);
    auto* graphic = new CSequenceKeyframeData(SEQ_TRACK_GRAPHIC);
    graphic->index = 0;  // sprite 0, and the index of "inner"
    channels->Insert(0, graphic);
    ASSERT_TRUE(track->store->AddKeyframe(false, false, channels, 0, 1));
    outer->AppendTrack(track);
    EXPECT_EQ(KeyframeData_Sequence(graphic), nullptr);
    EXPECT_EQ(KeyframeData_SequenceIndex(graphic), -1);
    // Had the sprite index been taken as a sequence, the walk would have entered inner and listed
    // its object 9.
    EXPECT_EQ(RealsOf(Call("sequence_get_objects", {Num(outer->id)})), std::vector<double>{});
}

TEST_F(SequenceBuiltins, ConstructorsMakeTheirKindsAndRefuseOthers) {
    // Keyframes and their data accept the same kinds. 15 and 16 exist for keys but not for tracks,
    // while 8 to 11 are the reverse.
    for (int32_t kind : {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17}) {
        SCOPED_TRACE(kind);
        auto* key = Made(Call("sequence_keyframe_new", {Num(kind)}));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->kind, OBJECT_KIND_KEYFRAME);
        EXPECT_EQ(static_cast<CSequenceKeyframe*>(key)->keyKind, kind);
        // The channel map exists from the start and is empty, so a script can ask for it before
        // adding any data.
        EXPECT_EQ(static_cast<CSequenceKeyframe*>(key)->channels->Count(), 0);
        auto* data = Made(Call("sequence_keyframedata_new", {Num(kind)}));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->kind, OBJECT_KIND_KEYFRAMEDATA);
        EXPECT_EQ(static_cast<CSequenceKeyframeData*>(data)->dataKind, kind);
    }
    for (int32_t kind : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17}) {
        SCOPED_TRACE(kind);
        auto* track = static_cast<CSequenceTrack*>(Made(Call("sequence_track_new", {Num(kind)})));
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->kind, kind);
        // Kinds 8 to 11 hold no keys and so have no store. Code that reaches for the store of a
        // track has to allow for null there.
        EXPECT_EQ(track->store != nullptr, kind < 8 || kind > 11);
        // A new track can be found by its id although no sequence holds it yet.
        EXPECT_EQ(Call("sequence_track_get_type", {Num(track->trackId)}).Real(), kind);
    }
    EXPECT_EQ(Raised("sequence_keyframe_new", {Num(12)}), "Unsupported keyframe type");
    // 8 is a valid track kind, so this refusal shows that keyframe data are checked against their
    // own list.
    EXPECT_EQ(Raised("sequence_keyframedata_new", {Num(8)}), "Unsupported keyframe type");
    for (int32_t kind : {12, 15, 16, 0, -1})
        EXPECT_EQ(Raised("sequence_track_new", {Num(kind)}), "Unsupported track type") << kind;
    Error_SetSilent(true);
    // With errors silenced the same refusal comes back as -1 where a struct would be, which is
    // what a caller has to test for.
    EXPECT_EQ(Call("sequence_track_new", {Num(12)}).Real(), -1);
    Error_SetSilent(false);
    auto* channel = Made(Call("animcurve_channel_new"));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->kind, OBJECT_KIND_ANIMCURVECHANNEL);
    EXPECT_EQ(static_cast<CAnimationCurveChannel*>(channel)->iterations, 16);
    auto* point = Made(Call("animcurve_point_new"));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->kind, OBJECT_KIND_CURVEPOINT);
}

// The package sequence holds slot 0, so the two made by script get 1 and 2. Where a sequence came
// from decides whether it may be destroyed.
TEST_F(SequenceBuiltins, ScriptSequencesAreCreatedAndDestroyedAndPackageOnesStay) {
    ASSERT_TRUE(Load({}, {kit::SequenceDef{.name = "pkg"}})) << Error();
    Val a = Call("sequence_create"), b = Call("sequence_create");
    ASSERT_EQ(a.Kind(), KIND_OBJECT);
    EXPECT_EQ(static_cast<CSequence*>(a.v.pObj)->id, 1);
    EXPECT_EQ(static_cast<CSequence*>(b.v.pObj)->id, 2);
    EXPECT_EQ(static_cast<CSequence*>(a.v.pObj)->playbackSpeed, 30);
    EXPECT_EQ(Call("sequence_exists", {a}).Real(), 1);
    // Looking up by number returns the very struct that was created, not a copy.
    EXPECT_EQ(Call("sequence_get", {Num(2)}).v.pObj, b.v.pObj);
    EXPECT_EQ(Raised("sequence_destroy", {Str("pkg")}), "sequence_destroy() - can't delete a sequence created in the IDE");
    // The refused destroy left the package sequence in its slot.
    EXPECT_EQ(Call("sequence_exists", {Num(0)}).Real(), 1);
    // The collector is off: a destroyed sequence is deleted, so only its id is asked about again.
    Call("sequence_destroy", {Num(1)});
    EXPECT_EQ(Call("sequence_exists", {Num(1)}).Real(), 0);
    // Once the slot is empty, destroy and get both raise an error, each under its own name, while
    // sequence_exists just answers 0.
    EXPECT_EQ(Raised("sequence_destroy", {Num(1)}), "sequence_destroy() - specified sequence not valid");
    EXPECT_EQ(Raised("sequence_get", {Num(1)}), "sequence_get() - specified sequence not valid");
    EXPECT_EQ(Call("sequence_exists", {Num(999)}).Real(), 0);
    Val c = Call("sequence_create");
    EXPECT_EQ(static_cast<CSequence*>(c.v.pObj)->id, 1);  // the freed slot again
}

TEST_F(SequenceBuiltins, UnderTheCollectorADestroyedSequenceStructIsNoLongerOne) {
    // With the collector on, a destroyed sequence leaves the table but its memory stays, so the
    // old struct can still be passed in. With it off, that would be a read of deleted memory.
    g_GC.enabled = 1;
    Val s = Call("sequence_create");
    ASSERT_EQ(s.Kind(), KIND_OBJECT);
    Call("sequence_destroy", {s});
    // The struct is still a sequence by kind, so the answer has to come from whether the table
    // still holds it.
    EXPECT_EQ(Call("sequence_exists", {s}).Real(), 0);
    EXPECT_EQ(Raised("sequence_destroy", {s}), "sequence_destroy() - specified sequence not valid");
    // Left to the collector: this test lets go of it itself.
    made.push_back(s.v.pObj);
    // Turned off here because the fixture's own teardown steps run before the base restores the
    // saved setting.
    g_GC.enabled = 0;
}

// Three origins of a curve are compared: listed in the package, embedded in a track, and made by
// script. The first two are refused with the same message.
TEST_F(SequenceBuiltins, ScriptCurvesAreDestroyedButPackageAndTrackCurvesStay) {
    kit::TrackDef real = seqfix::Track("RealTrack");
    real.curves = {kit::CurveDef{.channels = {{.name = "own", .points = {{.x = 0, .y = 0}}}}}};
    kit::CurveDef listed{.name = "listed", .channels = {{.name = "c", .points = {{.x = 0, .y = 0}}}}};
    ASSERT_TRUE(Load({listed}, {kit::SequenceDef{.name = "s", .tracks = {real}}})) << Error();
    CSequenceTrack* t = seqfix::TrackAt(Seq(0), 0);
    ASSERT_EQ(t->curveCount, 1);
    // A track's embedded curve is not in the list given to Load, yet its id works with
    // animcurve_exists and animcurve_destroy like any other.
    const int32_t trackCurve = t->curves[0]->id;
    Val made1 = Call("animcurve_create");
    ASSERT_EQ(made1.Kind(), KIND_OBJECT);
    // Read before the destroy, since with the collector off the struct must not be touched
    // afterwards.
    const int32_t id = static_cast<CAnimationCurve*>(made1.v.pObj)->id;
    EXPECT_EQ(Call("animcurve_exists", {Num(id)}).Real(), 1);
    const char* ide = "animcurve_destroy() - can't delete a curve created in the IDE";
    EXPECT_EQ(Raised("animcurve_destroy", {Num(0)}), ide);
    EXPECT_EQ(Raised("animcurve_destroy", {Num(trackCurve)}), ide);
    EXPECT_EQ(Raised("animcurve_destroy", {Num(77)}), "animcurve_destroy() - specified curve not valid");
    Call("animcurve_destroy", {Num(id)});
    EXPECT_EQ(Call("animcurve_exists", {Num(id)}).Real(), 0);
    // A second destroy of the same id finds nothing and raises the same error as the id 77, which
    // was never in use.
    EXPECT_EQ(Raised("animcurve_destroy", {Num(id)}), "animcurve_destroy() - specified curve not valid");
    // Both refused curves are still there, so the refusal happened before anything was removed.
    EXPECT_EQ(Call("animcurve_exists", {Num(0)}).Real(), 1);
    EXPECT_EQ(Call("animcurve_exists", {Num(trackCurve)}).Real(), 1);
}

}  // namespace

}  // namespace Sequence_Builtins_test
