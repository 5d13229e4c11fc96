// The rollback state buffer: the writer's bytes (worked member entries, record sizes, shared and
// cyclic objects, references outside the saved instances, animation curve payloads), write-read-write
// round trips, the malformed inputs the reader refuses without changing an instance, the collector's
// hold on the curves a load makes, the reference check and the diff report's lines.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Math.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Multiplayer/Multiplayer_Class.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue_WorldUtil.h"
#include "kit/ScopedBuiltins.h"

namespace Multiplayer_State_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes up to m_usedSize, whatever the buffer's read position is, so the result can
// still be compared after the buffer has gone out of scope.
Bytes BytesOf(const CBuffer& b) { return Bytes(b.m_data, b.m_data + b.m_usedSize); }

// Where two byte strings first differ (their shorter length when one starts the other).
size_t FirstDifference(const Bytes& a, const Bytes& b) {
    // Equal strings give their full length. So does a longer string that starts with the shorter
    // one, which is why the round trip tests check the two sizes as well as this offset.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return at;
}

// Console lines printed while it lives.
std::string* s_captured = nullptr;
// The sink is a plain function pointer with no context argument, so the text reaches the current
// Capture through the file-level s_captured.
void CaptureSink(const char* text) {
    if (s_captured) *s_captured += text;
}
// Holds the output for one scope. Two must not overlap: the inner one's destructor removes the
// sink and clears s_captured, which would leave the outer one deaf for the rest of its life.
struct Capture {
    Capture() {
        // The target is set before the sink goes in, and the destructor removes the sink before
        // clearing the target, so a line printed in between has somewhere to go.
        s_captured = &text;
        OutputChannel_SetCaptureSink(&CaptureSink);
    }
    ~Capture() {
        OutputChannel_SetCaptureSink(nullptr);
        s_captured = nullptr;
    }
    std::string text;
};

// Does nothing when called. The round trip test needs a function index to build methods from, not
// a result.
void Probe(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

// The index of a built-in a method can name (the unit tests run without the built-in table).
int32_t ProbeIndex() {
    // Looked up by name before registering, so calling this twice within a test gives the same
    // index instead of registering the name again.
    const int32_t found = Function_Find("rollback_probe");
    return found >= 0 ? found : Function_Register("rollback_probe", &Probe, 0);
}

// Curves as the game holds them (no script can make one yet): listed, with channels and points.
struct PointDef {
    // The fields stand in the order the state buffer holds them, as Out::Point writes them:
    // position, value, then the incoming and outgoing handles, six floats or 24 bytes a point.
    float x, y, inX, inY, outX, outY;
};
struct ChannelDef {
    const char* name;
    int32_t type;
    int32_t iterations;
    std::vector<PointDef> points;
};

// The y of the definition becomes the point's value and x its posx; the handles keep their names.
CCurvePoint* MakePoint(const PointDef& d) {
    auto* p = new CCurvePoint;
    p->posx = d.x;
    p->value = d.y;
    p->inX = d.inX;
    p->inY = d.inY;
    p->outX = d.outX;
    p->outY = d.outY;
    return p;
}

CAnimationCurveChannel* MakeChannel(const ChannelDef& d) {
    auto* channel = new CAnimationCurveChannel;
    // The channel gets a text of its own rather than the literal, which matters because the curve
    // diff test writes into name[0].
    channel->name = Sequence_CopyText(d.name);
    channel->curveType = d.type;
    channel->iterations = d.iterations;
    // One pointer more than there are points, so a channel without points still asks for a block
    // of nonzero size. Two points, for instance, take three pointers, the last one null.
    auto** points = static_cast<CCurvePoint**>(MM_AllocZero(sizeof(void*) * (d.points.size() + 1)));
    for (size_t i = 0; i < d.points.size(); ++i) points[i] = MakePoint(d.points[i]);
    channel->SetPoints(points, static_cast<int32_t>(d.points.size()));
    return channel;
}

// Builds the curve through CurveList_Add, so it is in the game's list from the start; tests that
// count curveUsed must include it. fromPackage is off unless asked for, and it is part of the
// saved payload.
CAnimationCurve* MakeCurve(const char* name, const std::vector<ChannelDef>& channels, bool fromPackage = false) {
    CAnimationCurve* curve = CurveList_Add();
    curve->name = Sequence_CopyText(name);
    curve->fromPackage = fromPackage;
    // The spare slot at the end is used: the "a channel more" case of the curve diff test stores a
    // second channel in a curve made with one.
    curve->channels = static_cast<CAnimationCurveChannel**>(MM_AllocZero(sizeof(void*) * (channels.size() + 1)));
    for (const ChannelDef& d : channels) {
        curve->channels[curve->channelCount++] = MakeChannel(d);
        // The collector has to hear of a pointer stored into an object it already tracks. The
        // count has just been raised, so the new channel sits at channelCount - 1.
        GC_WriteBarrier(curve, curve->channels[curve->channelCount - 1]);
    }
    return curve;
}

// Several tests have these numbers in their expectations: type 2, 8 iterations, and a second point
// of value 1 with outgoing handle y 2. Changing them here changes the lines the curve diff test
// must look for.
const ChannelDef kWaveY = {"y", ANIMCURVE_BEZIER, 8, {{0, 0, -0.25f, 0, 0.25f, 0}, {1, 1, -0.25f, 0, 0.25f, 2}}};

// Fixture for the state tests. It adds one internal object for the instances to belong to and
// works without a room: instances are registered, and the save and load calls find them that way.
class RollbackState : public ValueWorld {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        ValueWorld::SetUp();
        // The object table is emptied before the internal object is added, so each test starts
        // from the same table; the diff tests expect that object to be labelled
        // __PZInternalObject__0.
        Object_FreeAll();
        object = Object_AddInternal();
        Error_SetVariableTablesReady(true);
        // Errors must raise for EXPECT_RAISES to see them. Tests that need the quiet path switch
        // it on themselves and switch it back.
        Error_SetSilent(false);
    }
    void TearDown() override {
        // Instances are forgotten before the world they live in is torn down, and the object table
        // they index goes last, the reverse of the order in SetUp.
        Instance_ForgetAll();
        // Listed curves go to the collector with the rest.
        CurveList_Clear();
        ValueWorld::TearDown();
        Object_FreeAll();
    }
    // A registered managed instance (no room runs: the walks visit the registered instances).
    CInstance* Managed(int32_t id) {
        auto* in = new CInstance(id, object, false, 0, 0);
        // The root is named after the id, so several instances can be held at once; reusing an id
        // in one test would reuse the root's name too.
        Root(("in" + std::to_string(id)).c_str(), in);
        Instance_Register(in);
        // The dirty box flag is cleared because writing a record recomputes a dirty box. A test
        // that wants that step sets the flag again itself.
        in->instFlags = (in->instFlags | INSTFLAG_MANAGED) & ~INSTFLAG_BBOX_DIRTY;
        return in;
    }
    // Finds the member or makes it, so it serves for setting and for reading. Reading a name the
    // object lacks adds a member to it, which would then be there for the next save.
    RValue* Member(CScriptObject* o, const char* name) { return o->FindOrAllocMember(Id(name)); }
    int32_t object = -1;
};

// ---- Writer ----

TEST_F(RollbackState, WorkedMemberEntriesByteForByte) {
    struct Case {
        int32_t id;
        std::function<void(RValue*)> make;
        Bytes bytes;
    };
    // 100000 is 0x000186A0, so its id is stored low byte first as a0 86 01 00. A kind word
    // follows, then the value: 2.5 is the double 0x4004000000000000, whose last two stored bytes
    // are 04 40.
    const Case cases[] = {
        {100000, [](RValue* v) { RValue_SetReal(v, 2.5); },
         {0xa0, 0x86, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x40}},
        {100001, [](RValue* v) { RValue_SetString(v, "abc"); }, {0xa1, 0x86, 0x01, 0x00, 1, 0, 0, 0, 0x61, 0x62, 0x63, 0}},
        {100002,
         [](RValue* v) {
             // The expected bytes after the id are kind 2, one byte 0 for a new reference, RefID
             // 0, length 1, then the element as kind 7 and the value 5. With the id that makes 4 +
             // 4 + 1 + 4 + 4 + 4 + 4 = 25 bytes.
             CScriptArray* a = RValue_NewArray(v);
             a->Resize(1);
             RValue_SetInt32(&a->elements[0], 5);
         },
         {0xa2, 0x86, 0x01, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CScriptObject* s = NewStruct();
        Root("s", s);
        c.make(s->FindOrAllocMember(c.id));
        LocalBuffer b(0, buffer_grow, 1);
        // A writer numbers the objects it meets, so a new one per case makes the array's RefID 0
        // again.
        RollbackSerializer writer({});
        int32_t count = 0;
        // The member count comes back through the pointer and is not among these bytes: the
        // expected strings open with the member's id. WriteInstance is what puts the count into a
        // record.
        ASSERT_EQ(writer.WriteMembers(&b, nullptr, s, &count), 1);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(BytesOf(b), c.bytes) << c.id;
    }
}

TEST_F(RollbackState, RecordsAre198BytesAnd250WithAPathWithoutTheFilingFlags) {
    CInstance* a = Managed(100100);
    // Both flags tell where the instance is filed in this process, so they are set here to show
    // that the writer strips them from the record but leaves them on the instance.
    a->instFlags |= 0x400 | INSTFLAG_IN_TREE;
    LocalBuffer b(0, buffer_grow, 1);
    RollbackSerializer writer({a});
    writer.WriteInstance(&b, a);
    // 194 bytes of fixed fields and a member count of 4 bytes, which is 0 here as the instance has
    // no members.
    EXPECT_EQ(b.m_usedSize, 198);
    uint32_t flags;
    memcpy(&flags, b.m_data, 4);
    EXPECT_EQ(flags & (0x400 | INSTFLAG_IN_TREE), 0u);
    EXPECT_NE(flags & INSTFLAG_MANAGED, 0u);
    EXPECT_NE(a->instFlags & 0x400, 0u);  // the instance keeps them

    a->pathRecord = nullptr;
    LocalBuffer withPath(0, buffer_grow, 1);
    // Asking for the path record gives the instance one. With no members in either record, the
    // difference 250 - 198 = 52 bytes is the path alone.
    ASSERT_NE(PathRecord_Get(a), nullptr);
    writer.WriteInstance(&withPath, a);
    EXPECT_EQ(withPath.m_usedSize, 250);
}

TEST_F(RollbackState, MembersAscendUnsetOnesAreLeftOutAndADirtyBoxIsRecomputed) {
    CInstance* a = Managed(100100);
    // Set out of order on purpose: the record must list them as 100001, 100003, 100005, since the
    // reader refuses falling ids.
    for (int32_t id : {100005, 100001, 100003}) RValue_SetReal(a->FindOrAllocMember(id), id);
    // A stale edge under a dirty flag. Writing must replace 999 on the instance first and then
    // store the new value, so the record and the instance agree.
    a->bboxLeft = 999;
    a->instFlags |= INSTFLAG_BBOX_DIRTY;
    LocalBuffer b(0, buffer_grow, 1);
    RollbackSerializer({a}).WriteInstance(&b, a);
    EXPECT_NE(a->bboxLeft, 999);
    float left;
    // The left edge lies behind 3 + 9 + 2 + 15 = 29 words, at byte 116 of the record.
    memcpy(&left, b.m_data + 4 * 3 + 4 * 9 + 4 * 2 + 4 * 15, 4);
    EXPECT_EQ(left, a->bboxLeft);
    int32_t n, ids[3];
    memcpy(&n, b.m_data + 194, 4);
    EXPECT_EQ(n, 3);
    // A real member takes 16 bytes: id 4, kind 4, double 8. The ids are therefore at 198, 214 and
    // 230.
    for (int k = 0; k < 3; ++k) memcpy(&ids[k], b.m_data + 198 + k * 16, 4);
    EXPECT_EQ(ids[0], 100001);
    EXPECT_EQ(ids[1], 100003);
    EXPECT_EQ(ids[2], 100005);

    CInstance* unsetOnly = Managed(100101);
    // The member exists but has no value. The count must follow what is written, not how many
    // members the table holds, or the reader would look for an entry that is not there.
    unsetOnly->FindOrAllocMember(100007)->kind = KIND_UNSET;
    LocalBuffer c(0, buffer_grow, 1);
    RollbackSerializer({unsetOnly}).WriteInstance(&c, unsetOnly);
    memcpy(&n, c.m_data + 194, 4);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c.m_usedSize, 198);
}

TEST_F(RollbackState, SharedCyclicMissingAndOutsideValues) {
    CInstance* a = Managed(100100);
    CInstance* b = Managed(100101);
    // Neither registered nor in the writer's list, so a reference to it has no meaning in the
    // saved state and is expected to come out as undefined.
    CInstance* outside = new CInstance(100102, object, false, 0, 0);
    Root("outside", outside);
    RValue shared = MakeUndefined();
    CScriptArray* array = RValue_NewArray(&shared);
    array->Resize(1);
    // Both members take the same array, then the local value lets go of it, so the two members are
    // what keeps it alive and shared.
    RValue_Copy(Member(a, "list"), &shared);
    RValue_Copy(Member(b, "list"), &shared);
    RValue_Free(&shared);
    CScriptObject* cyclic = NewStruct();
    RValue_SetObject(Member(a, "loop"), cyclic);
    RValue_SetObject(cyclic->FindOrAllocMember(Id("self_ref")), cyclic);
    RValue_SetRef(Member(b, "far"), outside->id);
    // The kind says array or string while the pointer is null. The writer must check the pointer
    // and write a marker of its own for each instead of following it.
    Member(b, "none")->pArray = nullptr;
    Member(b, "none")->kind = KIND_ARRAY;
    RValue* text = Member(b, "text");
    text->pString = nullptr;
    text->kind = KIND_STRING;

    LocalBuffer out(0, buffer_grow, 1);
    RollbackSerializer writer({a, b});
    // Both records go through one writer, because the RefIDs run on from record to record: that is
    // how the second can name an array written in the first.
    writer.WriteInstance(&out, a);
    writer.WriteInstance(&out, b);
    const Bytes bytes = BytesOf(out);
    // Looks for the bytes anywhere in the output, so the test does not depend on where in a record
    // a member lands.
    auto find = [&bytes](const Bytes& needle) {
        return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
    };
    // The array is new under one RefID in the first record, existing under it in the second.
    const int32_t listId = Id("list");
    Bytes listNew = {uint8_t(listId), uint8_t(listId >> 8), uint8_t(listId >> 16), uint8_t(listId >> 24), 2, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(find(listNew));
    Bytes listExisting = listNew;
    // Byte 8 comes after the id and the kind and holds the reference kind: 0 for new, 1 for
    // existing. The RefID behind it stays 0, as the array is the first object met.
    listExisting[8] = 1;
    EXPECT_TRUE(find(listExisting));
    // The cyclic struct: new once, its member refers back to it.
    EXPECT_TRUE(find({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    const int32_t far = Id("far");
    // Kind 5 is undefined and has no payload, so the entry is 8 bytes long and nothing of the
    // outside instance's id is kept.
    EXPECT_TRUE(find({uint8_t(far), uint8_t(far >> 8), uint8_t(far >> 16), uint8_t(far >> 24), 5, 0, 0, 0}));
    const int32_t none = Id("none");
    // Reference kind 3 marks a missing array; a RefID of 0 still follows, but no length.
    EXPECT_TRUE(find({uint8_t(none), uint8_t(none >> 8), uint8_t(none >> 16), uint8_t(none >> 24), 2, 0, 0, 0, 3, 0, 0, 0, 0}));
    const int32_t textId = Id("text");
    // A missing string is written as the text made of the single character 4, so it differs from
    // an empty string, which would be just the NUL.
    EXPECT_TRUE(find({uint8_t(textId), uint8_t(textId >> 8), uint8_t(textId >> 16), uint8_t(textId >> 24), 1, 0, 0, 0, 4, 0}));
}

TEST_F(RollbackState, AVec3CannotBeWritten) {
    RValue v{};
    v.kind = KIND_VEC3;
    LocalBuffer b(0, buffer_grow, 1);
    RollbackSerializer writer({});
    EXPECT_RAISES(writer.WriteValue(&b, nullptr, &v), "Can't serialize RValue with kind=4 (vec3).");
}

// Little-endian words, floats and texts, for bytes written by hand.
struct Out {
    Bytes bytes;
    Out& S32(int32_t v) {
        // Shifting the unsigned value gives the same bytes for negative numbers: -1 becomes ff ff
        // ff ff, and 11 becomes 0b 00 00 00.
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(uint32_t(v) >> (8 * k)));
        return *this;
    }
    Out& F32(float f) {
        // The float's bits are carried over unchanged, so a comparison of bytes is also an exact
        // comparison of the number.
        int32_t v;
        memcpy(&v, &f, 4);
        return S32(v);
    }
    Out& U8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Out& Text(const char* t) {
        // The NUL is part of the format, as a text has no length in front. An empty text is one
        // zero byte.
        bytes.insert(bytes.end(), t, t + strlen(t) + 1);
        return *this;
    }
    Out& Point(const PointDef& p) { return F32(p.x).F32(p.y).F32(p.inX).F32(p.inY).F32(p.outX).F32(p.outY); }
    Out& Channel(const ChannelDef& c) {
        // The point count comes right before the points, so a channel named "y" takes 2 + 4 + 4 +
        // 4 bytes and 24 more a point.
        Text(c.name).S32(c.type).S32(c.iterations).S32(static_cast<int32_t>(c.points.size()));
        for (const PointDef& p : c.points) Point(p);
        return *this;
    }
    // A struct value's opening up to its object's kind-specific part: new, first object of the buffer.
    Out& NewObject(int32_t objectKind) { return S32(KIND_OBJECT).S32(0).S32(objectKind).U8(REFERENCE_NEW).S32(0); }
};

TEST_F(RollbackState, CurveChannelAndPointPayloadsByteForByte) {
    // The curve's name is followed by its channel count, then the package flag, then the channels.
    // With one channel and the flag set both words are 1; the bare curve has 0 for both.
    CAnimationCurve* curve = MakeCurve("wave", {kWaveY}, true);
    CAnimationCurve* bare = MakeCurve("", {});
    struct Case {
        const char* name;
        CScriptObject* object;
        Bytes bytes;
    };
    const PointDef& p0 = kWaveY.points[0];
    // The numbers 11, 12 and 13 are the object kinds of curve, channel and point. The zero closing
    // each payload is the count of the object's own members. Channels within a curve are written
    // in place, with no RefID.
    const Case cases[] = {
        {"curve", curve, Out().NewObject(11).Text("wave").S32(1).S32(1).Channel(kWaveY).S32(0).bytes},
        {"curve without channels", bare, Out().NewObject(11).Text("").S32(0).S32(0).S32(0).bytes},
        {"channel", curve->channels[0], Out().NewObject(12).Channel(kWaveY).S32(0).bytes},
        {"point", curve->channels[0]->points[0], Out().NewObject(13).Point(p0).S32(0).bytes},
    };
    for (const Case& c : cases) {
        RValue v = MakeObject(c.object);
        LocalBuffer b(0, buffer_grow, 1);
        RollbackSerializer writer({});
        ASSERT_EQ(writer.WriteValue(&b, nullptr, &v), 1) << c.name;
        EXPECT_EQ(BytesOf(b), c.bytes) << c.name;
    }
    // The same curve twice in one buffer: in full once, then by its RefID.
    RValue v = MakeObject(curve);
    LocalBuffer b(0, buffer_grow, 1);
    RollbackSerializer writer({});
    writer.WriteValue(&b, nullptr, &v);
    // Marks where the first value ends, so the bytes behind it are what the second write added: 17
    // bytes that stop after the RefID, with no name or channels.
    const int32_t first = b.m_usedSize;
    writer.WriteValue(&b, nullptr, &v);
    const Bytes again(b.m_data + first, b.m_data + b.m_usedSize);
    EXPECT_EQ(again, Out().S32(KIND_OBJECT).S32(0).S32(11).U8(REFERENCE_EXISTING).S32(0).bytes);
}

// ---- Round trips ----

// Saves the managed instances, loads them back over themselves, saves again: equal bytes.
Bytes SaveAll() {
    LocalBuffer b(0, buffer_grow, 1);
    int32_t* ids = nullptr;
    int32_t idBytes = 0, count = 0;
    // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(Rollback_SaveManagedInstances(&b, &ids, &idBytes, &count), 1);
    // The id list belongs to the caller after a save. Tests using this helper build their own from
    // the instances, so it is released at once.
    Rollback_FreeBuffer(ids);
    return BytesOf(b);
}

TEST_F(RollbackState, WriteReadWriteGivesEqualBytesForEveryKind) {
    CInstance* a = Managed(100100);
    CInstance* b = Managed(100101);
    a->x = 12.5f;
    a->instFlags |= INSTFLAG_BBOX_DIRTY;  // moved: the box follows on the next use
    a->alarm[3] = 7;
    PathRecord_Get(a)->pathSpeed = 2;
    RValue_SetReal(Member(a, "num"), 1.5);
    RValue_SetString(Member(a, "str"), "hello");
    RValue_SetInt32(Member(a, "i32"), -3);
    // Needs more than 32 bits, so losing the high word would show up as 0.
    RValue_SetInt64(Member(a, "i64"), 1ll << 40);
    RValue_SetBool(Member(a, "yes"), true);
    RValue_SetNull(Member(a, "nil"));
    RValue_SetUndefined(Member(a, "undef"));
    RValue_SetRef(Member(a, "other"), b->id);
    RValue shared = MakeUndefined();
    CScriptArray* array = RValue_NewArray(&shared);
    array->Resize(2);
    // An array inside the shared array, which puts a nested object behind a reference that both
    // instances use.
    CScriptArray* inner = RValue_NewArray(&array->elements[1]);
    inner->Resize(1);
    RValue_Copy(Member(a, "list"), &shared);
    RValue_Copy(Member(b, "list"), &shared);
    RValue_Free(&shared);
    CScriptObject* cyclic = NewStruct();
    RValue_SetObject(Member(a, "loop"), cyclic);
    RValue_SetObject(cyclic->FindOrAllocMember(Id("again")), cyclic);
    // The struct points back at the instance that holds it, and the other instance points at it as
    // well. Both must come back as the instance itself, not as a copy.
    RValue_SetObject(cyclic->FindOrAllocMember(Id("owner")), a);
    RValue_SetObject(Member(b, "peer"), a);
    RValue fn = MakeUndefined();
    // An undefined first argument makes a method bound to nothing; the second call below passes
    // the instance instead, so both forms go through the buffer.
    RValue args[2] = {MakeUndefined(), MakeReal(ProbeIndex())};
    F_Method(&fn, nullptr, nullptr, 2, args);
    ASSERT_EQ(fn.Kind(), KIND_OBJECT);
    RValue_Copy(Member(a, "unbound"), &fn);
    RValue_Free(&fn);
    args[0] = MakeObject(a);
    F_Method(&fn, nullptr, nullptr, 2, args);
    RValue_Copy(Member(a, "bound"), &fn);
    RValue_Free(&fn);

    const Bytes first = SaveAll();
    // The list opens with its count, then has one id a record in the order saved. Three words make
    // the 12 bytes passed with it.
    std::vector<int32_t> ids = {2, a->id, b->id};
    LocalBuffer in(const_cast<uint8_t*>(first.data()), static_cast<int32_t>(first.size()), buffer_fixed, 1, false);
    ASSERT_EQ(Rollback_LoadManagedInstances(&in, ids.data(), 12), 1);
    // Reaching exactly the end shows that the reader took as many bytes as the writer put out for
    // each value.
    EXPECT_EQ(in.m_position, static_cast<int32_t>(first.size()));
    const Bytes second = SaveAll();
    EXPECT_EQ(second.size(), first.size());
    // Compared by offset rather than as whole strings, so a failure tells at which byte the two
    // states part.
    EXPECT_EQ(FirstDifference(first, second), first.size());
    // Shared before, shared after.
    EXPECT_EQ(Member(a, "list")->pArray, Member(b, "list")->pArray);
    EXPECT_EQ(Member(b, "peer")->pObj, a);
    CScriptObject* loop = Member(a, "loop")->pObj;
    EXPECT_EQ(loop->FindMember(Id("again"))->pObj, loop);
}

// Loads bytes saved by this process (with their id list) over the managed instances.
void LoadAll(const Bytes& bytes, const std::vector<CInstance*>& instances) {
    // The instances must be given in the order their records were saved, as a record is matched to
    // an instance by its position in this list.
    std::vector<int32_t> ids = {static_cast<int32_t>(instances.size())};
    for (CInstance* in : instances) ids.push_back(in->id);
    LocalBuffer in(const_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), buffer_fixed, 1, false);
    // A failing ASSERT leaves this helper but not the test that called it, so the test's own
    // checks still run.
    ASSERT_EQ(Rollback_LoadManagedInstances(&in, ids.data(), static_cast<int32_t>(ids.size() * 4)), 1);
    EXPECT_EQ(in.m_position, static_cast<int32_t>(bytes.size()));
}

TEST_F(RollbackState, CurvesSharedAndNestedComeBackAsOneNewListedCurve) {
    CInstance* a = Managed(100100);
    CInstance* b = Managed(100101);
    const ChannelDef x = {"x", ANIMCURVE_CATMULLROM, 4, {{0, 2, 0, 0, 0, 0}, {0.5f, 3, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}}};
    CAnimationCurve* original = MakeCurve("wave", {kWaveY, x}, true);
    RValue_SetObject(Member(a, "curve"), original);
    RValue_SetObject(Member(b, "curve"), original);
    CScriptObject* box = NewStruct();
    RValue_SetObject(Member(a, "box"), box);
    // The curve is reached a third time from inside a struct, so sharing has to hold across
    // nesting as well as across instances.
    RValue_SetObject(box->FindOrAllocMember(Id("inner")), original);
    // A curve's channels and points have no RefIDs of their own in the buffer, so one held
    // directly by a member is written again as a separate object and loses its tie to the curve.
    RValue_SetObject(Member(a, "channel"), original->channels[1]);
    RValue_SetObject(Member(a, "point"), original->channels[0]->points[1]);
    RValue_SetObject(Member(b, "bare"), MakeCurve("", {}));
    // Taken before the load, from the curve as made. Later the loaded copy must give exactly this
    // value, which works because the floats are stored bit for bit.
    const float expected = original->channels[1]->Evaluate(0.25f);

    const Bytes first = SaveAll();
    // Bytes from elsewhere are walked first: a curve met again by its RefID is a known object.
    int32_t end = 0;
    EXPECT_TRUE(Rollback_CheckInstances(first.data(), static_cast<int32_t>(first.size()), 0, &end, true));
    EXPECT_EQ(end, static_cast<int32_t>(first.size()));
    LoadAll(first, {a, b});
    const Bytes second = SaveAll();
    EXPECT_EQ(FirstDifference(first, second), first.size());
    EXPECT_EQ(second.size(), first.size());

    CScriptObject* loaded = Member(a, "curve")->pObj;
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->kind, OBJECT_KIND_ANIMCURVE);
    // A load makes a new curve even when the saved one still exists; instances, in contrast, are
    // written over in place.
    EXPECT_NE(loaded, original);
    EXPECT_EQ(Member(b, "curve")->pObj, loaded);
    EXPECT_EQ(Member(a, "box")->pObj->FindMember(Id("inner"))->pObj, loaded);
    EXPECT_TRUE(CurveList_Contains(loaded));
    auto* curve = static_cast<CAnimationCurve*>(loaded);
    EXPECT_STREQ(curve->name, "wave");
    EXPECT_TRUE(curve->fromPackage);
    ASSERT_EQ(curve->channelCount, 2);
    EXPECT_STREQ(curve->channels[1]->name, "x");
    EXPECT_EQ(curve->channels[1]->curveType, ANIMCURVE_CATMULLROM);
    ASSERT_EQ(curve->channels[0]->pointCount, 2);
    EXPECT_EQ(curve->channels[0]->points[1]->outY, 2.0f);
    EXPECT_EQ(curve->channels[1]->Evaluate(0.25f), expected);
    // A channel or point held on its own is its own object, apart from the curve's copy.
    ASSERT_EQ(Member(a, "channel")->pObj->kind, OBJECT_KIND_ANIMCURVECHANNEL);
    EXPECT_NE(Member(a, "channel")->pObj, curve->channels[1]);
    ASSERT_EQ(Member(a, "point")->pObj->kind, OBJECT_KIND_CURVEPOINT);
    EXPECT_EQ(static_cast<CCurvePoint*>(Member(a, "point")->pObj)->value, 1.0f);
    EXPECT_EQ(static_cast<CAnimationCurve*>(Member(b, "bare")->pObj)->channelCount, 0);
}

TEST_F(RollbackState, ACurveALoadMadeIsFreedByTheCollectorOnceReplacedAndLeavesTheList) {
    // The game's curves are held by the global object set, as a running game's are.
    ObjectSet_CreateGlobal(globals);
    CInstance* a = Managed(100100);
    RValue_SetObject(Member(a, "curve"), MakeCurve("wave", {kWaveY}));
    RValue_SetObject(Member(a, "channel"), MakeChannel(kWaveY));
    const Bytes state = SaveAll();
    // The first load replaces the curve and channel made above. The collections after it clear
    // those away, so the counting starts from a state where the member's curve came from a load.
    LoadAll(state, {a});
    GC_Collect(4);
    GC_Collect(4);
    CScriptObject* firstLoad = Member(a, "curve")->pObj;
    // Weak references see whether an object is still there without keeping it alive; an ordinary
    // value would hold it and spoil the test. A channel inside the curve is watched too, as it
    // must go with its owner.
    CWeakRef* watchCurve = Watch(firstLoad);
    CWeakRef* watchChannel = Watch(static_cast<CAnimationCurve*>(firstLoad)->channels[0]);
    CWeakRef* watchOwnChannel = Watch(Member(a, "channel")->pObj);
    // The level to hold: each round adds one curve and the collector must take one away.
    const int32_t listed = g_SequenceManager.curveUsed;
    for (int k = 0; k < 3; ++k) {
        LoadAll(state, {a});
        GC_Collect(4);
        GC_Collect(4);
        // Each load's curve takes the slot the last one left: the list does not grow.
        EXPECT_EQ(g_SequenceManager.curveUsed, listed) << k;
    }
    EXPECT_EQ(watchCurve->target, nullptr);
    EXPECT_EQ(watchChannel->target, nullptr);
    EXPECT_EQ(watchOwnChannel->target, nullptr);
    // The counterpart of the checks above: the curve still in use has to survive the same
    // collections with its points intact.
    CScriptObject* kept = Member(a, "curve")->pObj;
    EXPECT_TRUE(CurveList_Contains(kept));
    EXPECT_EQ(static_cast<CAnimationCurve*>(kept)->channels[0]->points[1]->value, 1.0f);
}

TEST_F(RollbackState, WithTheCollectorOffTheListOwnsTheCurvesALoadMade) {
    CInstance* a = Managed(100100);
    // Only curve objects are made while the collector is off: all of them are deleted before it
    // comes back (an instance made now would be swept by a later test, after its object went).
    g_GC.enabled = 0;
    const int32_t before = g_SequenceManager.curveUsed;
    // This curve and the ones from the two loads below make the three by which the list grows,
    // since no collector is there to take the replaced ones out.
    RValue_SetObject(Member(a, "curve"), MakeCurve("wave", {kWaveY}));
    const Bytes state = SaveAll();
    LoadAll(state, {a});
    LoadAll(state, {a});
    // The game's curve and one a load: each deleted once, with its channels and points, when the
    // list is emptied (nothing holds them by then).
    EXPECT_EQ(g_SequenceManager.curveUsed, before + 3);
    // The member lets go first. Emptying the list deletes the curves, and the member would
    // otherwise point at a deleted one.
    RValue_SetUndefined(Member(a, "curve"));
    CurveList_Clear();
    EXPECT_EQ(g_SequenceManager.curveUsed, 0);
    g_GC.enabled = 1;
}

// One way to spoil a good state. The message is the start of the expected error where the rest is
// a byte offset that differs from case to case.
struct Malformed {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* message;
};

TEST_F(RollbackState, MalformedStatesAreRefusedBeforeAnyInstanceChanges) {
    CInstance* a = Managed(100100);
    // Names of this test alone, so that their ids rise in this order.
    RValue_SetReal(Member(a, "malformed_num"), 1.5);
    RValue list = MakeUndefined();
    RValue_NewArray(&list)->Resize(1);
    RValue_Copy(Member(a, "malformed_list"), &list);
    RValue_Copy(Member(a, "malformed_twin"), &list);
    RValue_Free(&list);
    RValue_SetObject(Member(a, "malformed_whorl"), MakeCurve("w", {{"y", ANIMCURVE_LINEAR, 4, {{0, 1, 0, 0, 0, 0}}}}));
    const Bytes good = SaveAll();  // count, then one record whose members are num, list, twin, whorl in id order
    // The instance count takes 4 bytes and the record's fixed fields 194, so the member count is
    // at byte 198 and the first member at 202.
    const int32_t members = 4 + 194;
    // Offsets of the members in the good state, by id order.
    const int32_t numAt = members + 4, listAt = numAt + 16, twinAt = listAt + 4 + 4 + 1 + 4 + 4 + 4 + 8;
    // The curve: id, kind, null flag, object kind, new, RefID, "w", then its channel count.
    const int32_t curveAt = twinAt + 13, channelsAt = curveAt + 23, pointsAt = channelsAt + 4 + 4 + 2 + 4 + 4;
    const int32_t pointAt = pointsAt + 4;
    // 305 + 24 + 4 = 333 bytes. If the record's layout changes, the test stops here instead of
    // damaging the wrong fields below.
    ASSERT_EQ(good.size(), static_cast<size_t>(pointAt + 24 + 4));
    // Copied with memcpy because the offsets are not aligned: the channel count, for one, is at
    // byte 283.
    auto put32 = [](Bytes& b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); };
    const Malformed cases[] = {
        {"member count -1", [&](Bytes& b) { put32(b, members, -1); }, "Malformed rollback state at byte"},
        {"array length 0x7FFFFFFF", [&](Bytes& b) { put32(b, listAt + 4 + 4 + 1 + 4, 0x7FFFFFFF); },
         "Malformed rollback state at byte"},
        {"unknown RefID", [&](Bytes& b) { put32(b, twinAt + 4 + 4 + 1, 9); }, "RefID 9 has no object (malformed input?)."},
        {"ReferenceKind 7", [&](Bytes& b) { b[listAt + 4 + 4] = 7; }, "Invalid ReferenceKind 7 (malformed input?)."},
        {"text without its NUL", [&](Bytes& b) {
             // The number becomes a string and the state ends after three letters, so a reader
             // looking for the NUL has to stop at the end of the buffer.
             put32(b, numAt + 4, KIND_STRING);
             b.resize(numAt + 8 + 3);
             memset(&b[numAt + 8], 'x', 3);
         },
         "Malformed rollback state at byte"},
        {"falling ids", [&](Bytes& b) { put32(b, listAt, 1); }, "Malformed rollback state at byte"},
        {"an unknown kind", [&](Bytes& b) { put32(b, numAt + 4, 99); }, "Invalid RValue in deserialisation."},
        {"instance count 10^6 in a few bytes", [&](Bytes& b) { put32(b, 0, 1000000); }, "Malformed rollback state at byte"},
        {"cut short", [&](Bytes& b) { b.resize(b.size() - 3); }, "Malformed rollback state at byte"},
        {"curve channel count -1", [&](Bytes& b) { put32(b, channelsAt, -1); }, "Malformed rollback state at byte"},
        {"curve channel count 0x7FFFFFFF", [&](Bytes& b) { put32(b, channelsAt, 0x7FFFFFFF); },
         "Malformed rollback state at byte"},
        {"channel point count -1", [&](Bytes& b) { put32(b, pointsAt, -1); }, "Malformed rollback state at byte"},
        {"channel point count 10^6", [&](Bytes& b) { put32(b, pointsAt, 1000000); }, "Malformed rollback state at byte"},
        {"curve name without its NUL", [&](Bytes& b) { b.resize(curveAt + 22); }, "Malformed rollback state at byte"},
        {"a point cut short", [&](Bytes& b) { b.resize(pointAt + 10); }, "Malformed rollback state at byte"},
    };
    std::vector<int32_t> ids = {1, a->id};
    for (const Malformed& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        // Set again for every case: the last read of the round before runs without the walk and
        // may have stored values into the instance before it raised.
        RValue_SetReal(Member(a, "malformed_num"), 1.5);
        a->x = 3;
        LocalBuffer in(bytes.data(), static_cast<int32_t>(bytes.size()), buffer_fixed, 1, false);
        // Starts at -1 because a raising call may not assign anything. The check is that the
        // result is not 1, the value for success.
        int result = -1;
        SCOPED_TRACE(c.name);
        const int32_t listed = g_SequenceManager.curveUsed;
        // Without an id list the state counts as coming from elsewhere and is walked in full
        // first. That is why the instance and the curve list can be checked for no change at all.
        EXPECT_RAISES(result = Rollback_LoadManagedInstances(&in, nullptr, 0), c.message);
        EXPECT_NE(result, 1) << c.name;
        EXPECT_EQ(Instance_Find(100100), a) << c.name;  // a refused state changes no instance
        EXPECT_EQ(a->x, 3) << c.name;
        EXPECT_EQ(g_SequenceManager.curveUsed, listed) << c.name;  // and makes no curve
        Error_SetSilent(true);
        LocalBuffer quiet(bytes.data(), static_cast<int32_t>(bytes.size()), buffer_fixed, 1, false);
        // With errors silenced the same refusal shows up as a return value of 0, so callers must
        // look at the result.
        EXPECT_EQ(Rollback_LoadManagedInstances(&quiet, nullptr, 0), 0) << c.name;
        Error_SetSilent(false);
        // Read as this process's own bytes (no walk first), the reader's own bounds refuse them.
        LocalBuffer own(bytes.data(), static_cast<int32_t>(bytes.size()), buffer_fixed, 1, false);
        result = -1;
        // The 8 bytes are the count and one id. Here the test checks the error and the result but
        // not the instance, which may be partly written.
        EXPECT_RAISES(result = Rollback_LoadManagedInstances(&own, ids.data(), 8), c.message);
        EXPECT_NE(result, 1) << c.name;
    }
}

// Writing raises on a value it cannot save: the id list it built for the caller goes with the error.
TEST_F(RollbackState, AWriteThatRaisesKeepsNoIdList) {
    Managed(100099);
    CInstance* a = Managed(100100);
    RValue* slot = Member(a, "deep");
    // Each round puts an array into the last one's element and moves on to the new element. 1,100
    // levels are enough to pass the limit of 1,024.
    for (int k = 0; k < 1100; ++k) {
        CScriptArray* next = RValue_NewArray(slot);
        next->Resize(1);
        slot = &next->elements[0];
    }
    int32_t* ids = nullptr;
    int32_t idBytes = 0, count = 0;
    const auto save = [&] {
        LocalBuffer b(0, buffer_grow, 1);
        EXPECT_RAISES(Rollback_SaveManagedInstances(&b, &ids, &idBytes, &count), "nested more than 1024 deep");
    };
    // The yardstick for the comparison: it raises the same error over the same value but has no id
    // list to release.
    const auto writeOne = [&] {
        LocalBuffer b(0, buffer_grow, 1);
        RollbackSerializer writer({a});
        EXPECT_RAISES(writer.WriteInstance(&b, a), "nested more than 1024 deep");
    };
    // The error's own record lives until the collector takes it: the blocks a save leaves behind are
    // those the same error leaves when one instance is written alone, and no id list.
    const auto blocksLeftBy = [](const std::function<void()>& run) {
        // Counts the blocks still held after the run, so anything released on the way out does not
        // show.
        const int32_t before = MemoryManager::LiveBlocks();
        run();
        return MemoryManager::LiveBlocks() - before;
    };
    // Both are run once before they are measured, so blocks that are set up on first use do not
    // count for one side.
    save();
    writeOne();
    EXPECT_EQ(blocksLeftBy(save), blocksLeftBy(writeOne));
    EXPECT_EQ(ids, nullptr);
}

TEST_F(RollbackState, NestingPast1024IsRefusedOnWritingAndReading) {
    CInstance* a = Managed(100100);
    RValue* slot = Member(a, "deep");
    for (int k = 0; k < 2000; ++k) {
        // Chains 2,000 arrays, each in the only element of the one before, which is well past the
        // limit of 1,024.
        CScriptArray* next = RValue_NewArray(slot);
        next->Resize(1);
        slot = &next->elements[0];
    }
    LocalBuffer b(0, buffer_grow, 1);
    RollbackSerializer writer({a});
    EXPECT_RAISES(writer.WriteInstance(&b, a), "nested more than 1024 deep");

    // The same chain written by hand: kind 2, new, RefID k, length 1, ... 2,000 deep.
    Bytes bytes(4 + 198, 0);
    int32_t one = 1;
    memcpy(&bytes[0], &one, 4);
    memcpy(&bytes[4 + 194], &one, 4);
    const int32_t id = Id("deep");
    bytes.insert(bytes.end(), {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)});
    for (int32_t k = 0; k < 2000; ++k) {
        // Thirteen bytes a level. Two of them hold the RefID, which is enough as 1,999 is 0x07CF;
        // each level needs its own RefID because it is marked as new.
        const uint8_t entry[] = {2, 0, 0, 0, 0, uint8_t(k), uint8_t(k >> 8), 0, 0, 1, 0, 0, 0};
        bytes.insert(bytes.end(), entry, entry + sizeof entry);
    }
    // The innermost element is undefined, which closes the chain, so the depth is what is left to
    // object to.
    bytes.insert(bytes.end(), {5, 0, 0, 0});
    LocalBuffer in(bytes.data(), static_cast<int32_t>(bytes.size()), buffer_fixed, 1, false);
    EXPECT_RAISES(Rollback_LoadManagedInstances(&in, nullptr, 0), "Malformed rollback state at byte");
}

TEST_F(RollbackState, AnIdListMustMatchItsCountAndNameEachInstanceOnce) {
    CInstance* a = Managed(100100);
    const Bytes good = SaveAll();
    struct Case {
        std::vector<int32_t> ids;
        int32_t bytes;
    };
    // The first list claims two ids in 8 bytes. The second claims 12 bytes for one id while
    // holding 8, so the mismatch has to be found from the count before a third word is read. The
    // third has matching sizes but names one instance twice.
    const Case cases[] = {{{2, a->id}, 8}, {{1, a->id}, 12}, {{2, a->id, a->id}, 12}};
    for (const Case& c : cases) {
        LocalBuffer in(const_cast<uint8_t*>(good.data()), static_cast<int32_t>(good.size()), buffer_fixed, 1, false);
        EXPECT_RAISES(Rollback_LoadManagedInstances(&in, c.ids.data(), c.bytes), "Malformed rollback state at byte");
    }
}

// ---- Reader edge cases ----

TEST_F(RollbackState, ReaderKeepsWhatTheRecordDoesNotNameAndRestoresShapes) {
    CInstance* a = Managed(100100);
    RValue_SetReal(Member(a, "kept"), 1);
    LocalBuffer b(0, buffer_grow, 1);
    int32_t* ids = nullptr;
    int32_t idBytes = 0, count = 0;
    // Saved without "late"; a missing array comes back as a new empty one.
    Member(a, "none")->pArray = nullptr;
    Member(a, "none")->kind = KIND_ARRAY;
    ASSERT_EQ(Rollback_SaveManagedInstances(&b, &ids, &idBytes, &count), 1);
    // Added after the save, so the record does not name it and the load must leave it at 7, while
    // "kept" goes back from 2 to 1.
    RValue_SetReal(Member(a, "late"), 7);
    RValue_SetReal(Member(a, "kept"), 2);
    // The record lacks this flag because the writer strips it. The load must keep the instance's
    // own bit instead of taking the record's flags as they are.
    a->instFlags |= 0x400;
    PathRecord_Get(a)->pathIndex = 4;  // no path at save time: the record stays
    // The load reads from the buffer's position, which has to go back to the start of what the
    // save wrote.
    b.m_position = 0;
    ASSERT_EQ(Rollback_LoadManagedInstances(&b, ids, idBytes), 1);
    Rollback_FreeBuffer(ids);
    EXPECT_EQ(Member(a, "late")->val, 7);
    EXPECT_EQ(Member(a, "kept")->val, 1);
    ASSERT_EQ(Member(a, "none")->Kind(), KIND_ARRAY);
    ASSERT_NE(Member(a, "none")->pArray, nullptr);
    EXPECT_EQ(Member(a, "none")->pArray->length, 0);
    EXPECT_NE(a->instFlags & 0x400, 0u);
    EXPECT_EQ(a->pathRecord->pathIndex, 4);
}

// A load that rewrites the depth a listed instance is kept under (its sortedDepth) leaves the room's
// active list placing by walking: its depth index would no longer find the instance. A load that
// leaves that depth as it was keeps the index.
TEST_F(RollbackState, ALoadThatMovesAListedInstancesDepthMakesItsListWalk) {
    CInstance* a = Managed(100100);
    CRoom room;
    CRoom* const running = CurrentRoom;
    // The load looks at the running room's list, so the local room takes that place for the test
    // and the old one is put back at the end.
    CurrentRoom = &room;
    a->depth = 3;
    room.InsertActiveByDepth(a);
    LocalBuffer b(0, buffer_grow, 1);
    int32_t* ids = nullptr;
    int32_t idBytes = 0, count = 0;
    ASSERT_EQ(Rollback_SaveManagedInstances(&b, &ids, &idBytes, &count), 1);
    b.m_position = 0;
    ASSERT_EQ(Rollback_LoadManagedInstances(&b, ids, idBytes), 1);
    // The saved depth and the one the instance is listed under are both 3, so nothing has moved
    // and the index can stay.
    EXPECT_TRUE(room.active.depths.complete);
    // Taken out before its depth changes and put in again afterwards, so it is filed under 9. The
    // buffer still has 3, and the next load writes that over the instance while its place in the
    // list stays.
    Room_UnlinkActive(&room, a);
    a->depth = 9;
    room.InsertActiveByDepth(a);
    ASSERT_EQ(a->sortedDepth, 9.0f);
    b.m_position = 0;
    ASSERT_EQ(Rollback_LoadManagedInstances(&b, ids, idBytes), 1);
    Rollback_FreeBuffer(ids);
    EXPECT_EQ(a->sortedDepth, 3.0f);
    EXPECT_FALSE(room.active.depths.complete);
    // The index is emptied, not just marked, so no stale entry for depth 9 can be found.
    EXPECT_TRUE(room.active.depths.lastAt.empty());
    // Emptied, the list's index serves again.
    Room_UnlinkActive(&room, a);
    EXPECT_TRUE(room.active.depths.complete);
    CurrentRoom = running;
}

TEST_F(RollbackState, InstanceReferencesOutOfTheMappingAndMissingInstances) {
    Managed(100100);
    // One record (all zero) with one member: an instance reference to list position 1.
    Bytes bytes(4 + 198, 0);
    int32_t one = 1;
    memcpy(&bytes[0], &one, 4);
    memcpy(&bytes[4 + 194], &one, 4);
    const int32_t id = Id("target");
    // Kind 15 with position 1. The id list names one instance, so position 0 is the one that
    // exists and 1 is just past it.
    bytes.insert(bytes.end(), {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24), 15, 0, 0, 0, 1, 0, 0, 0});
    std::vector<int32_t> ids = {1, 100100};
    LocalBuffer in(bytes.data(), static_cast<int32_t>(bytes.size()), buffer_fixed, 1, false);
    EXPECT_RAISES(Rollback_LoadManagedInstances(&in, ids.data(), 8),
                  "Instance mapping is enabled but we tried to deserialise an out of range index. 1 is not in [0, 1].");

    // A struct naming an instance nobody has: retried after the last record, then reported.
    Bytes missing(4 + 198, 0);
    memcpy(&missing[0], &one, 4);
    memcpy(&missing[4 + 194], &one, 4);
    // A struct value of object kind 1, an instance, named by id and object: 39 30 05 00 is
    // 0x00053039 or 340025, and 2a is 42. Both numbers return in the error's text.
    missing.insert(missing.end(), {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24), 6, 0, 0, 0, 0, 0, 0,
                                   0, 1, 0, 0, 0, 0x39, 0x30, 0x05, 0, 0x2a, 0, 0, 0});
    LocalBuffer in2(missing.data(), static_cast<int32_t>(missing.size()), buffer_fixed, 1, false);
    EXPECT_RAISES(Rollback_LoadManagedInstances(&in2, ids.data(), 8),
                  "Couldn't find instance 340025 of object 42 (<undefined>) referenced in rollback data.");
}

TEST_F(RollbackState, AnObjectTheReaderCannotMakeIsReadPastIntoAStructThatIsDropped) {
    CInstance* a = Managed(100100);
    // Members: id1 = struct of kind 6 (a weak reference) with one member, id2 = 2.5.
    Bytes bytes(4 + 198, 0);
    int32_t one = 1, two = 2;
    memcpy(&bytes[0], &one, 4);
    memcpy(&bytes[4 + 194], &two, 4);
    const int32_t first = Id("weak"), inner = Id("inner"), second = Id("after");
    // The entries below are written with "weak" first, and ids must rise within a record.
    ASSERT_LT(first, second);
    auto put = [&bytes](std::initializer_list<int32_t> words) {
        for (int32_t w : words)
            for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
    };
    // The member's id, kind 6 for an object, a null flag of 0 and object kind 6. The single byte
    // after it breaks the alignment, hence the separate push.
    put({first, 6, 0, 6});
    bytes.push_back(0);  // new
    // RefID 0, one member, then that member as kind 7 with the value 9. The reader must consume
    // all of it although the object is dropped, or "after" would be read from the wrong place.
    put({0, 1, inner, 7, 9});
    // A double in two words, low word first: 0 and 0x40040000 make 2.5. Reading that value back
    // shows the reader was in step again.
    put({second, 0, 0, 0x40040000});
    std::vector<int32_t> ids = {1, 100100};
    Error_SetSilent(true);
    LocalBuffer in(bytes.data(), static_cast<int32_t>(bytes.size()), buffer_fixed, 1, false);
    EXPECT_EQ(Rollback_LoadManagedInstances(&in, ids.data(), 8), 1);
    Error_SetSilent(false);
    EXPECT_EQ(Member(a, "weak")->pObj, nullptr);
    EXPECT_EQ(Member(a, "after")->val, 2.5);
    EXPECT_EQ(in.m_position, static_cast<int32_t>(bytes.size()));
    LocalBuffer again(bytes.data(), static_cast<int32_t>(bytes.size()), buffer_fixed, 1, false);
    // The same bytes with errors on: the kind that was passed over quietly is now reported.
    EXPECT_RAISES(Rollback_LoadManagedInstances(&again, ids.data(), 8), "No idea how to create OBJECT_KIND=6.");
}

// ---- Reference check ----

TEST_F(RollbackState, TheReferenceCheckWarnsAboutInstancesThatAreNotLiveManagedOnes) {
    CInstance* keeper = Managed(100100);
    // The check starts from persistent managed instances, so this one's members are walked and the
    // walker's are not.
    keeper->instFlags |= INSTFLAG_PERSISTENT;
    CInstance* walker = Managed(100101);
    CInstance* plain = new CInstance(100102, object, false, 0, 0);
    Root("plain", plain);
    Instance_Register(plain);
    CInstance* dying = Managed(100103);
    // Still registered and managed, but waiting for its destroy, so a reference to it counts as
    // one to a missing instance.
    dying->instFlags |= INSTFLAG_DEFERRED_DESTROY;
    RValue_SetRef(Member(keeper, "fine"), walker->id);
    RValue_SetRef(Member(keeper, "plainRef"), plain->id);
    RValue_SetRef(Member(keeper, "dyingRef"), dying->id);
    CScriptObject* box = NewStruct();
    RValue_SetObject(Member(keeper, "box"), box);
    RValue_SetRef(box->FindOrAllocMember(Id("inBox")), plain->id);
    // A struct that holds itself: the check has to remember what it has walked, or it would not
    // come to an end.
    RValue_SetObject(box->FindOrAllocMember(Id("boxSelf")), box);
    RValue list = MakeUndefined();
    RValue_NewArray(&list);
    list.pArray->Resize(1);
    RValue_SetRef(&list.pArray->elements[0], plain->id);
    RValue_Copy(Member(keeper, "listA"), &list);
    RValue_Copy(Member(keeper, "listB"), &list);
    RValue_Free(&list);
    RValue_SetRef(Member(walker, "notWalked"), plain->id);  // not persistent

    Capture capture;
    Rollback_CheckManagedReferences();
    auto count = [&capture](const std::string& variable) {
        // The closing quote is part of the search, so a name that merely begins with the wanted
        // one is not counted. A nested value is reported under its own member's name, such as
        // inBox.
        const std::string line = "Warning! Object referenced in variable '" + variable + "' does not exist";
        size_t n = 0;
        for (size_t at = 0; (at = capture.text.find(line, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("fine"), 0u);
    EXPECT_EQ(count("plainRef"), 1u);
    EXPECT_EQ(count("dyingRef"), 1u);
    EXPECT_EQ(count("inBox"), 1u);
    EXPECT_EQ(count("listA") + count("listB"), 1u);  // one array, walked once
    EXPECT_EQ(count("notWalked"), 0u);
}

// ---- Diff ----

std::vector<std::string> DiffLines(const Bytes& a, const Bytes& b) {
    Capture capture;
    // The set is new for each diff, so what one comparison visited does not hide values from the
    // next.
    std::unordered_set<const void*> visited;
    Rollback_DiffStates(&visited, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
    std::vector<std::string> lines;
    size_t start = 0;
    // Takes complete lines; text behind the last newline would be left out.
    for (size_t at; (at = capture.text.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(capture.text.substr(start, at - start));
    return lines;
}

Bytes Frame(uint64_t frame, const Bytes& instances) {
    // Wraps saved instances as a frame state: the frame number in 8 bytes, 4 zero bytes, the
    // instances, then 72 zero bytes. Two frames with the same number differ in the instances
    // alone.
    Bytes out(12, 0);
    memcpy(&out[0], &frame, 8);
    out.insert(out.end(), instances.begin(), instances.end());
    out.resize(out.size() + 72, 0);
    return out;
}

TEST_F(RollbackState, DiffReportsTheDifferencesLineByLine) {
    CInstance* a = Managed(100100);
    RValue_SetReal(Member(a, "score"), 1);
    const Bytes one = SaveAll();
    RValue_SetString(Member(a, "score"), "one");
    const Bytes text = SaveAll();
    RValue_SetReal(Member(a, "score"), 1);
    CInstance* b = Managed(100101);
    const Bytes two = SaveAll();
    // Taken out of the registry once the state with two instances is saved, so the later states
    // hold one again and differ from the first in the value under test.
    Instance_Unregister(b);

    const std::vector<std::string> same = DiffLines(Frame(3, one), Frame(3, one));
    // For equal states the position reported is their common length and no difference lines
    // follow.
    EXPECT_EQ(same, (std::vector<std::string>{"============= Diff =============",
                                              "Diff at byte position " + std::to_string(Frame(3, one).size()),
                                              "=========== End Diff ==========="}));
    const std::vector<std::string> frame = DiffLines(Frame(3, one), Frame(4, one));
    // The frame number opens the state, so 3 against 4 differs at byte 0.
    EXPECT_EQ(frame, (std::vector<std::string>{"============= Diff =============", "Diff at byte position 0",
                                               "Diff in current frame: base: 3 rollback: 4",
                                               "=========== End Diff ==========="}));
    const std::vector<std::string> counts = DiffLines(Frame(3, one), Frame(3, two));
    EXPECT_NE(std::find(counts.begin(), counts.end(), "Diff in number of instances: 1 != 2"), counts.end());
    EXPECT_EQ(counts.size(), 5u);
    const std::vector<std::string> kinds = DiffLines(Frame(3, one), Frame(3, text));
    ASSERT_GE(kinds.size(), 4u);
    // The two numbers are the kinds, 0 for a real and 1 for a string. Values of different kinds
    // are reported by kind, as their contents cannot be compared.
    EXPECT_EQ(kinds[3], "Instance 0 (__PZInternalObject__0) diff in kind of rvalues of varMap.score: 0 1");

    // A struct value whose object is missing on one side.
    RValue_SetObject(Member(a, "box"), NewStruct());
    const Bytes withBox = SaveAll();
    // The value is released before the pointer is cleared, so the struct is not left with a holder
    // that has forgotten it.
    RValue_Free(Member(a, "box"));
    Member(a, "box")->pObj = nullptr;
    const Bytes noBox = SaveAll();
    const std::vector<std::string> box = DiffLines(Frame(3, withBox), Frame(3, noBox));
    // The numbers tell whether each side has an object: 1 for the first state and 0 for the
    // second.
    EXPECT_NE(std::find(box.begin(), box.end(), "Instance 0 (__PZInternalObject__0) diff in varMap.box ojbs: 1 0"), box.end());
}

TEST_F(RollbackState, DiffLabelsNestedValuesAndSeesSharingChange) {
    CInstance* a = Managed(100100);
    CScriptObject* stats = NewStruct();
    RValue_SetObject(Member(a, "stats"), stats);
    RValue score = MakeUndefined();
    RValue_NewArray(&score)->Resize(2);
    RValue_Copy(stats->FindOrAllocMember(Id("score")), &score);
    RValue_Free(&score);
    const Bytes base = SaveAll();
    // One element two levels down goes from 0 to 5. The label must give the whole way there: the
    // struct's member, the array in it and the index.
    RValue_SetReal(&stats->FindMember(Id("score"))->pArray->elements[1], 5);
    const Bytes changed = SaveAll();
    const std::vector<std::string> lines = DiffLines(Frame(1, base), Frame(1, changed));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Instance 0 (__PZInternalObject__0) diff in varMap.stats.varMap.score[1]: 0.000000 5.000000"),
              lines.end());

    // One array in two members, then two arrays: the second member's element shows the change.
    CInstance* c = Managed(100101);
    RValue one = MakeUndefined();
    RValue_NewArray(&one)->Resize(1);
    RValue_Copy(Member(c, "first"), &one);
    RValue_Copy(Member(c, "second"), &one);
    const Bytes sharedState = SaveAll();
    RValue other = MakeUndefined();
    RValue_NewArray(&other)->Resize(1);
    // The new array has the same length and contents as the old one, so the two states differ in
    // nothing but which members share an array.
    RValue_Copy(Member(c, "second"), &other);
    RValue_Free(&one);
    RValue_Free(&other);
    const Bytes separate = SaveAll();
    const std::vector<std::string> graph = DiffLines(Frame(1, sharedState), Frame(1, separate));
    size_t n = 0;
    for (const std::string& line : graph)
        if (line.find("diff in graph structure: orig instance seen: 1 rollback instance seens: 0") != std::string::npos) ++n;
    EXPECT_EQ(n, 1u);
}

TEST_F(RollbackState, DiffComparesCurvesDownToTheirPoints) {
    CInstance* a = Managed(100100);
    RValue_SetObject(Member(a, "curve"), MakeCurve("wave", {kWaveY}));
    const Bytes base = SaveAll();
    const std::string at = "Instance 0 (__PZInternalObject__0) diff in varMap.curve";
    // A change to make on a fresh curve and the lines it must cause, in order. A case with several
    // changes also fixes the order in which the diff goes through the fields.
    struct Case {
        const char* name;
        std::function<void(CAnimationCurve*)> change;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"name", [](CAnimationCurve* c) { c->name[0] = 'c'; }, {at + ": wave cave"}},
        {"from the package", [](CAnimationCurve* c) { c->fromPackage = true; }, {at + ": 0 1"}},
        {"a channel more", [](CAnimationCurve* c) { c->channels[c->channelCount++] = MakeChannel(kWaveY); },
         {at + ": 1 2"}},
        {"channel fields",
         [](CAnimationCurve* c) {
             // Three fields of one channel change at once and each must get a line of its own: the
             // first difference does not end the comparison of the channel.
             c->channels[0]->name[0] = 'z';
             c->channels[0]->curveType = ANIMCURVE_CATMULLROM;
             c->channels[0]->iterations = 4;
         },
         {at + ".channels[0]: y z", at + ".channels[0]: 2 1", at + ".channels[0]: 8 4"}},
        {"a point fewer", [](CAnimationCurve* c) { c->channels[0]->pointCount = 1; }, {at + ".channels[0]: 2 1"}},
        {"a point's value and handle",
         [](CAnimationCurve* c) {
             // The value is the point's second float and the outgoing handle's y its last, so the
             // fields between them are passed as equal.
             c->channels[0]->points[1]->value = 0.75f;
             c->channels[0]->points[1]->outY = -1;
         },
         {at + ".channels[0].points[1]: 1.000000 0.750000", at + ".channels[0].points[1]: 2.000000 -1.000000"}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the changes do not add up and each state is compared with
        // the same untouched base.
        CAnimationCurve* changed = MakeCurve("wave", {kWaveY});  // with room for one channel more
        c.change(changed);
        RValue_SetObject(Member(a, "curve"), changed);
        const Bytes other = SaveAll();
        std::vector<std::string> lines;
        // Keeps the lines that begin with "Instance ", dropping the frame lines and the byte
        // position, which moves with the change and is not what is tested here.
        for (const std::string& line : DiffLines(Frame(1, base), Frame(1, other)))
            if (line.rfind("Instance ", 0) == 0) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

}  // namespace

}  // namespace Multiplayer_State_test
