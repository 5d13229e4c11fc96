// Debugger records checked byte by byte: value records of every kind, the instance record, call
// stacks of running code across two contexts, the pause snapshot without code, container pages and
// edits, address look-ups, and the call-stack texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../Platform/ObjectTestUtil.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Function.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Motion/Motion_Instance.h"
#include "Platform/Instance.h"
#include "VM_TestSupport.h"
#include "kit/RuntimeState.h"
#include "kit/ScopedBuiltins.h"

namespace Code_Debug_test {

namespace {

// Expected bytes, little-endian.
struct Bytes {
    std::vector<uint8_t> b;
    template <class T>
    Bytes& Put(T v) {
        // Copies the value's own bytes, so the expected order is that of the machine running the
        // test. Returning the object lets a whole record be written as one chain.
        uint8_t raw[sizeof(T)];
        memcpy(raw, &v, sizeof v);
        b.insert(b.end(), raw, raw + sizeof v);
        return *this;
    }
    Bytes& U32(uint32_t v) { return Put(v); }
    Bytes& S32(int32_t v) { return Put(v); }
    Bytes& U64(uint64_t v) { return Put(v); }
    Bytes& F32(float v) { return Put(v); }
    Bytes& F64(double v) { return Put(v); }
    Bytes& Str(const char* t) {
        // The length word counts the terminator: "hi" is 3, then h, i, 0. An empty string is
        // therefore 1 and a single zero byte, five bytes in all.
        U32(uint32_t(strlen(t) + 1));
        b.insert(b.end(), t, t + strlen(t) + 1);
        return *this;
    }
};

// Reads a buffer's bytes back in order.
struct Reader {
    const uint8_t* p;
    size_t n, at = 0;
    // Takes the data pointer and size as they are now and owns nothing. Finish writing before
    // making a Reader, since a buffer that grows may move its bytes.
    explicit Reader(const IBuffer& b) : p(b.m_data), n(size_t(b.m_usedSize)) {}
    template <class T>
    T Get() {
        T v{};
        EXPECT_LE(at + sizeof(T), n) << "record ends early";
        // memcpy because fields follow each other without padding and may be unaligned. Past the
        // end the result is zero, but the position still advances, so AtEnd fails as well.
        if (at + sizeof(T) <= n) memcpy(&v, p + at, sizeof v);
        at += sizeof(T);
        return v;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    float F32() { return Get<float>(); }
    double F64() { return Get<double>(); }
    std::string Str() {
        uint32_t len = U32();
        EXPECT_LE(at + len, n);
        // A valid string has a length of at least 1 for its terminator. On a bad length the
        // position stays just behind the length word, and the marker text makes the comparison
        // fail.
        if (len == 0 || at + len > n) return "<bad>";
        std::string s(reinterpret_cast<const char*>(p + at), len - 1);
        EXPECT_EQ(p[at + len - 1], 0);
        at += len;
        return s;
    }
    bool AtEnd() const { return at == n; }
};

// Copies the used bytes, not the allocated ones, so spare room in a growing buffer does not enter
// the comparison.
std::vector<uint8_t> Written(const IBuffer& b) { return std::vector<uint8_t>(b.m_data, b.m_data + b.m_usedSize); }

// Records hold addresses as 64 bits whatever the pointer size, so expected addresses are widened
// the same way.
uint64_t Addr(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

class DebugRecords : public ObjectWorld {
protected:
    LocalBuffer buffer{0, buffer_grow, 1};
    // The state snapshot counts the container slots: start with none.
    void SetUp() override {
        ObjectWorld::SetUp();
        kit::ResetContainers();
    }
    void TearDown() override {
        // Must come before the base TearDown, while the objects made by the test still exist.
        Instance_ForgetAll();
        ObjectWorld::TearDown();
    }
};

TEST_F(DebugRecords, ValueRecordsOfEveryKind) {
    CScriptObject* s = NewStruct();
    // Rooted so the struct stays reachable while the table below expects its address.
    Root("s", s);
    RValue text = MakeUndefined();
    RValue_InitString(&text, "hi");
    RValue noText = MakeUndefined();
    // Built by hand to get a string kind with no string object behind it; the record must show
    // "<null>" and not follow the pointer.
    noText.kind = KIND_STRING;
    noText.pString = nullptr;
    RValue i64 = MakeUndefined();
    RValue_SetInt64(&i64, -2);
    RValue i32 = MakeUndefined();
    RValue_SetInt32(&i32, -7);
    RValue flag = MakeUndefined();
    RValue_SetBool(&flag, true);
    RValue ref = MakeUndefined();
    RValue_SetRef(&ref, 100005);
    RValue ptr = MakeUndefined();
    ptr.kind = KIND_PTR;
    ptr.v64 = 0x1234;
    RValue nullStruct = MakeObject(nullptr);
    RValue unset = MakeUndefined();
    unset.kind = KIND_UNSET;
    RValue marked = MakeReal(3);
    marked.kind |= 0x80000000u;  // container marks are part of the stored word
    // A record is the kind word and a payload that depends on it. A bool goes out as a double, an
    // object as its address and object kind, with both zero for a null object. Undefined and unset
    // have no payload. KIND_REAL is 0, so the marked real shows the mark bit alone.
    const struct {
        const char* what;
        RValue value;
        Bytes expect;
    } rows[] = {
        {"real", MakeReal(2.5), Bytes().U32(KIND_REAL).F64(2.5)},
        {"bool", flag, Bytes().U32(KIND_BOOL).F64(1.0)},
        {"string", text, Bytes().U32(KIND_STRING).Str("hi")},
        {"string without text", noText, Bytes().U32(KIND_STRING).Str("<null>")},
        {"int64", i64, Bytes().U32(KIND_INT64).U64(uint64_t(-2))},
        {"ref", ref, Bytes().U32(KIND_REF).U64(RVALUE_REF_TAG | 100005)},
        {"ptr", ptr, Bytes().U32(KIND_PTR).U64(0x1234)},
        {"struct", MakeObject(s), Bytes().U32(KIND_OBJECT).U64(Addr(s)).S32(OBJECT_KIND_STRUCT)},
        {"no struct", nullStruct, Bytes().U32(KIND_OBJECT).U64(0).S32(0)},
        {"int32", i32, Bytes().U32(KIND_INT32).S32(-7)},
        {"undefined", MakeUndefined(), Bytes().U32(KIND_UNDEFINED)},
        {"unset", unset, Bytes().U32(KIND_UNSET)},
        {"marked real", marked, Bytes().U32(0x80000000u).F64(3)},
    };
    for (const auto& r : rows) {
        // A fresh buffer per row keeps the comparison to that one record.
        LocalBuffer b(0, buffer_grow, 1);
        Debug_WriteRValue(&b, &r.value);
        EXPECT_EQ(Written(b), r.expect.b) << r.what;
    }
    RValue_Free(&text);
}

TEST_F(DebugRecords, MembersGlobalsAndStructs) {
    CScriptObject* proto = NewStruct();
    CScriptObject* s = NewStruct();
    // The struct owns dbg_a and inherits dbg_b, so the count of 2 below shows that the prototype's
    // members are listed too, after the struct's own.
    s->prototype = proto;
    Root("dbg_s", s);
    Root("dbg_proto", proto);
    s->AddMemberReal("dbg_a", 1, 7);
    proto->AddMemberString("dbg_b", "x", 7);
    globals->AddMemberReal("dbg_g", 4, 7);
    // A function among the globals, which the walk below must not meet.
    globals->AddMemberObject("dbg_method", JS_CreateBuiltinFunction(nullptr, 0, false), 7);

    Debug_WriteStructMembers(&buffer, s, true);
    Reader r(buffer);
    ASSERT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.Str(), "dbg_a");
    EXPECT_EQ(r.U32(), uint32_t(KIND_REAL));
    EXPECT_EQ(r.F64(), 1.0);
    EXPECT_EQ(r.Str(), "dbg_b");
    EXPECT_EQ(r.U32(), uint32_t(KIND_STRING));
    EXPECT_EQ(r.Str(), "x");
    EXPECT_TRUE(r.AtEnd());

    LocalBuffer g(0, buffer_grow, 1);
    Debug_WriteGlobals(&g, true);
    Reader rg(g);
    const uint32_t count = rg.U32();
    bool sawG = false;
    for (uint32_t i = 0; i < count; ++i) {
        // Ids go out reduced by 100000, so a sent 5 stands for variable 100005; the offset is
        // added back before the name look-up.
        const int32_t id = rg.S32() + 100000;
        const uint32_t kind = rg.U32();
        const char* name = Variable_GetName(id);
        EXPECT_STRNE(name, "dbg_method") << "methods are left out";
        // The records have no size field, so the payload must be consumed exactly by kind or the
        // next id is read out of step. Any other kind fails the test, as its length is not handled
        // here.
        if (kind == KIND_REAL) {
            const double v = rg.F64();
            if (strcmp(name, "dbg_g") == 0) {
                // Other globals may be present in any order, so the test searches for its own and
                // does not fix a position.
                sawG = true;
                EXPECT_EQ(v, 4.0);
            }
        } else if (kind == KIND_OBJECT) {
            // An object's payload is 8 bytes of address and 4 of object kind.
            rg.U64();
            rg.S32();
        } else if (kind == KIND_PTR) {
            rg.U64();
        } else {
            ADD_FAILURE() << "unexpected kind " << kind << " of " << name;
        }
    }
    EXPECT_TRUE(sawG);
    EXPECT_TRUE(rg.AtEnd());

    LocalBuffer off(0, buffer_grow, 1);
    // Switched off, these writers still put out a zero count, so whoever reads the record stays in
    // step.
    Debug_WriteGlobals(&off, false);
    Debug_WriteMembers(&off, s, false);
    Debug_WriteStructMembers(&off, s, false);
    EXPECT_EQ(Written(off), Bytes().U32(0).U32(0).U32(0).b);
}

TEST_F(DebugRecords, InstanceRecordFieldByField) {
    auto* in = new CInstance(100077, 0, true, 10, 20);
    Root("dbg_inst", in);
    // Almost all values differ, so two swapped fields show up, and the fractions are exact in a
    // float, so equality holds.
    in->x = 1.5f, in->y = 2.5f, in->direction = 90, in->friction = 0.25f, in->gravity = 0.5f;
    in->gravityDirection = 270, in->hspeed = 3, in->vspeed = -4, in->speed = 5, in->xprevious = 6, in->yprevious = 7;
    in->spriteIndex = -1, in->imageAlpha = 0.75f, in->imageAngle = 45, in->imageBlend = 0x123456;
    in->imageSpeed = 2, in->imageXScale = 3, in->imageYScale = 4;
    // Alarm 0 becomes -1, which the record shows as 0xFFFFFFFF, and alarm 11 becomes 109.
    for (int i = 0; i < 12; ++i) in->alarm[i] = i * 10 - 1;
    in->xstart = 11, in->ystart = 12, in->depth = -100, in->maskIndex = -1;
    // With the dirty flag cleared, the box set by hand on the next line counts as current and is
    // not worked out again from the sprite. Persistent and visible are on and solid is off, so the
    // three flag words can be told apart.
    in->instFlags = (in->instFlags | INSTFLAG_PERSISTENT | INSTFLAG_VISIBLE) & ~(INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY);
    in->bboxLeft = 1, in->bboxTop = 2, in->bboxRight = 3, in->bboxBottom = 4;
    in->layerId = 9;
    *in->FindOrAllocMember(Variable_GetOrAddID("dbg_hp")) = MakeReal(42);

    Debug_WriteInstance(&buffer, in);
    Reader r(buffer);
    EXPECT_EQ(r.U32(), 100077u);
    EXPECT_EQ(r.U32(), uint32_t(in->objectIndex));
    for (float f : {1.5f, 2.5f, 90.0f, 0.25f, 0.5f, 270.0f, 3.0f, -4.0f, 5.0f, 6.0f, 7.0f}) EXPECT_EQ(r.F32(), f);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // sprite -1
    EXPECT_EQ(r.F32(), 0.75f);
    EXPECT_EQ(r.F32(), 45.0f);
    EXPECT_EQ(r.U32(), 0x123456u);
    // Asked from the instance and not written as a number, because the image index and count
    // depend on its sprite.
    EXPECT_EQ(r.F32(), in->GetImageIndex());
    EXPECT_EQ(r.U32(), uint32_t(int32_t(in->GetImageNumber())));
    // Image speed, then the horizontal and vertical scale.
    for (float f : {2.0f, 3.0f, 4.0f}) EXPECT_EQ(r.F32(), f);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.U32(), uint32_t(i * 10 - 1)) << "alarm " << i;
    // No path record: index -1, then zeros.
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    // Position, previous position, end action, then scale, speed and orientation: seven words with
    // the index, the same room a real path record takes.
    EXPECT_EQ(r.F32(), 0.0f);
    EXPECT_EQ(r.F32(), 0.0f);
    EXPECT_EQ(r.U32(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.F32(), 0.0f);
    EXPECT_EQ(r.F32(), 11.0f);
    EXPECT_EQ(r.F32(), 12.0f);
    EXPECT_EQ(r.U32(), 1u);  // persistent
    EXPECT_EQ(r.F32(), -100.0f);
    EXPECT_EQ(r.U32(), 1u);  // visible
    EXPECT_EQ(r.S32(), -1);  // mask
    EXPECT_EQ(r.U32(), 0u);  // solid
    for (float f : {2.0f, 4.0f, 1.0f, 3.0f}) EXPECT_EQ(r.F32(), f);  // top, bottom, left, right
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.F32(), 0.0f);           // no sprite
    // No physics body: eighteen zeros, the last one a float.
    const char shape[] = "uuffffffffuffuuffF";
    // Each letter is one four-byte word, u for an integer and f or F for a float, 18 words or 72
    // bytes in all. The printed number on a failure is the index into this string.
    for (const char* c = shape; *c; ++c) {
        if (*c == 'u') {
            EXPECT_EQ(r.U32(), 0u) << (c - shape);
        } else {
            EXPECT_EQ(r.F32(), 0.0f) << (c - shape);
        }
    }
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // time line
    // The time line takes five words: index, a zero, speed, position and another zero. Without a
    // path record they read -1, 0, 0, -1, 0.
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.F32(), 0.0f);
    EXPECT_EQ(r.F32(), -1.0f);
    EXPECT_EQ(r.U32(), 0u);
    if (Game_IsNewFormat()) {
        // The layer id is an integer in the instance but goes out as a float. The word exists only
        // in the new format, so reading it otherwise would shift all that follows.
        EXPECT_EQ(r.F32(), 9.0f);
    }
    EXPECT_EQ(r.U32(), uint32_t(KIND_UNDEFINED));  // no sequence instance
    // Variables: the link has sent no names yet, so each goes with its name.
    EXPECT_EQ(r.U32(), 1u);
    // -1 in the place of the id announces that a name follows it.
    EXPECT_EQ(r.S32(), -1);
    EXPECT_EQ(r.Str(), "dbg_hp");
    EXPECT_EQ(r.U32(), uint32_t(KIND_REAL));
    EXPECT_EQ(r.F64(), 42.0);
    EXPECT_TRUE(r.AtEnd());
}

TEST_F(DebugRecords, InstanceRecordWithAPathRecord) {
    auto* in = new CInstance(100079, 0, true, 0, 0);
    Root("dbg_path", in);
    // Keeps the record from having to bring the bounding box up to date.
    in->instFlags &= ~INSTFLAG_BBOX_DIRTY;
    // Time line fields live in the same record as the path, so this one object feeds two separate
    // places of the instance record.
    CPathAndTimeline* p = PathRecord_Get(in);
    ASSERT_NE(p, nullptr);
    p->pathIndex = 3, p->position = 0.25f, p->positionPrevious = 0.125f, p->endAction = 2;
    p->scale = 1.5f, p->pathSpeed = -4, p->orientation = 90;
    p->timelineIndex = 6, p->timelineSpeed = 2, p->timelinePosition = 17;
    Debug_WriteInstance(&buffer, in);
    Reader r(buffer);
    // Jumps over 34 words: 2 ids, 11 motion floats, 9 sprite and image fields and 12 alarms, 136
    // bytes in all. A field added before the path changes this sum.
    r.at = 4 * (2 + 11 + 9 + 12);  // id .. alarms
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.F32(), 0.25f);
    EXPECT_EQ(r.F32(), 0.125f);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.F32(), 1.5f);
    EXPECT_EQ(r.F32(), -4.0f);
    EXPECT_EQ(r.F32(), 90.0f);
    // Skips 33 more words, or 132 bytes, from the end of the path to the time line. The counts
    // match the order checked in the field-by-field test.
    r.at += 4 * (7 + 4 + 4 + 18);  // placement, box, sprite, physics
    EXPECT_EQ(r.U32(), 6u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.F32(), 2.0f);
    EXPECT_EQ(r.F32(), 17.0f);
    EXPECT_EQ(r.U32(), 0u);
}

TEST_F(DebugRecords, SnapshotWithoutRunningCode) {
    // The expected bytes hold only while no code runs; a current context would replace the
    // all-ones code address.
    ASSERT_EQ(g_pCurrentExec, nullptr);
    // The 0 requests none of the optional parts. Those parts still leave their zero words, so the
    // layout keeps its order.
    Debug_WriteState(&buffer, 0);
    Bytes expect;
    expect.U64(~0ull).U32(0);  // no code; globals not asked for
    expect.Str("");            // the captured console text, sent once, after the globals
    // These are zero because SetUp emptied the containers; slots left by an earlier test would be
    // counted here.
    for (int i = 0; i < 6; ++i) expect.U32(0);
    expect.U32(0);  // instance list not asked for
    expect.U32(0);  // before the link's closing sections
    expect.U32(0).U32(0);  // graphics information not asked for
    expect.Str("");        // no pending error text
    EXPECT_EQ(Written(buffer), expect.b);

    // Outside running code there is still a text, not null, and it is the caller's to free.
    char* text = VM_GetCallStackText();
    EXPECT_STREQ(text, "allocated_outside_vm:-1");
    MM_Free(text);
}

TEST_F(DebugRecords, LiveAddressesOnly) {
    CScriptObject* s = NewStruct();
    Root("dbg_live", s);
    auto* in = new CInstance(100078, 0, true, 0, 0);
    Root("dbg_live_inst", in);
    EXPECT_EQ(Debug_FindLiveObject(Addr(s)), s);
    EXPECT_EQ(Debug_FindLiveInstance(Addr(s)), nullptr);  // not an instance
    EXPECT_EQ(Debug_FindLiveInstance(Addr(in)), in);
    EXPECT_EQ(Debug_FindLiveObject(0), nullptr);
    // An address inside a live object is refused: the match must be with its start.
    EXPECT_EQ(Debug_FindLiveObject(Addr(s) + 8), nullptr);
    EXPECT_EQ(Debug_FindLiveObject(0xDEADBEEFull), nullptr);
    // Readable memory of a plausible size, so the look-up cannot succeed just because the address
    // can be read.
    std::vector<char> notAnObject(64);
    EXPECT_EQ(Debug_FindLiveObject(Addr(notAnObject.data())), nullptr);
}

// ---- Container pages ----

class DebugContainers : public ObjectWorld {
protected:
    void TearDown() override {
        // The tests publish containers in global tables and leave them there. Detach takes one out
        // of its slot before Ds_Dispose ends it, so no table keeps a pointer to it for the next
        // test. This runs before the object world goes, as container values can refer to its
        // objects.
        for (int32_t i = 0; i < g_DsLists.count; ++i) Ds_Dispose(DS_KIND_LIST, g_DsLists.Detach(i));
        for (int32_t i = 0; i < g_DsStacks.count; ++i) Ds_Dispose(DS_KIND_STACK, g_DsStacks.Detach(i));
        for (int32_t i = 0; i < g_DsQueues.count; ++i) Ds_Dispose(DS_KIND_QUEUE, g_DsQueues.Detach(i));
        for (int32_t i = 0; i < g_DsPriorities.count; ++i) Ds_Dispose(DS_KIND_PRIORITY, g_DsPriorities.Detach(i));
        for (int32_t i = 0; i < g_DsGrids.count; ++i) Ds_Dispose(DS_KIND_GRID, g_DsGrids.Detach(i));
        for (int32_t i = 0; i < g_DsMaps.count; ++i) Ds_Dispose(DS_KIND_MAP, g_DsMaps.Detach(i));
        ObjectWorld::TearDown();
    }
    static Bytes Reals(Bytes b, int from, int to) {
        // Appends real records for from up to to - 1 behind the header passed in, so Reals(header,
        // 2, 5) adds 2, 3 and 4.
        for (int i = from; i < to; ++i) b.U32(KIND_REAL).F64(i);
        return b;
    }
};

TEST_F(DebugContainers, ListStackQueueAndPriorityPages) {
    auto* list = new CDsList();
    // More than two pages of 50, so a full page, a short last page and a list too large to send
    // whole can all be checked.
    for (int i = 0; i < 120; ++i) {
        RValue v = MakeReal(i);
        list->Add(&v);
    }
    const int32_t li = g_DsLists.Add(list);
    auto* stack = new CDsStack();
    auto* queue = new CDsQueue();
    auto* pq = new CDsPriority();
    for (int i = 0; i < 5; ++i) {
        // Priorities are the values plus 10, so a priority written in the place of its value would
        // show.
        RValue v = MakeReal(i), p = MakeReal(10 + i);
        stack->Push(&v);
        queue->Enqueue(&v);
        pq->Add(&v, &p);
    }
    RValue dropped;
    // Removes 0 and leaves 1 to 4. Page offset 1 then starts at 2, which would be 1 if pages
    // counted from the start of the storage.
    queue->Dequeue();  // the head moves: pages start at the new head
    (void)dropped;
    const int32_t si = g_DsStacks.Add(stack), qi = g_DsQueues.Add(queue), pi = g_DsPriorities.Add(pq);

    // A page is the total count, the count sent, then the records. From 100 in a list of 120, 20
    // are left; from 0 the page stops at 50. First -1 asks for the whole container: the 5 stack
    // values are sent, the 120 list values are not. An offset past the end gives an empty page,
    // while a missing container gives a lone 0xFFFFFFFF.
    const struct {
        const char* what;
        void (*page)(IBuffer*, int32_t, int32_t);
        int32_t index, first;
        Bytes expect;
    } rows[] = {
        {"list from 100", Debug_GetDsList, li, 100, Reals(Bytes().U32(120).U32(20), 100, 120)},
        {"list from 0", Debug_GetDsList, li, 0, Reals(Bytes().U32(120).U32(50), 0, 50)},
        {"list whole but large", Debug_GetDsList, li, -1, Bytes().U32(120).U32(0)},
        {"list past its end", Debug_GetDsList, li, 500, Bytes().U32(120).U32(0)},
        {"missing list", Debug_GetDsList, li + 7, 0, Bytes().U32(0xFFFFFFFFu)},
        {"negative index", Debug_GetDsList, -3, 0, Bytes().U32(0xFFFFFFFFu)},
        {"stack from its top", Debug_GetDsStack, si, -1,
         Bytes().U32(5).U32(5).U32(0).F64(4).U32(0).F64(3).U32(0).F64(2).U32(0).F64(1).U32(0).F64(0)},
        {"queue from its head", Debug_GetDsQueue, qi, 1, Reals(Bytes().U32(4).U32(3), 2, 5)},
        {"priority with priorities", Debug_GetDsPriority, pi, 3,
         Bytes().U32(5).U32(2).U32(0).F64(3).F64(13).U32(0).F64(4).F64(14)},
        {"missing grid", Debug_GetDsGrid, 40, -1, Bytes().U32(0xFFFFFFFFu)},
    };
    for (const auto& r : rows) {
        LocalBuffer b(0, buffer_grow, 1);
        r.page(&b, r.index, r.first);
        EXPECT_EQ(Written(b), r.expect.b) << r.what;
    }
}

TEST_F(DebugContainers, GridPagesAndMapPairs) {
    // With first -1 the 300 cells are sent whole, while the 600 of the large grid give no columns,
    // as the rows below check.
    auto* small = new CDsGrid(30, 10);
    auto* large = new CDsGrid(30, 20);
    RValue seven = MakeReal(7);
    // Sets the last cell of the last column, so it must be the very last record if columns are the
    // outer order.
    small->Apply(DS_OP_SET, 29, 9, &seven);
    const int32_t gs = g_DsGrids.Add(small), gl = g_DsGrids.Add(large);

    LocalBuffer whole(0, buffer_grow, 1);
    Debug_GetDsGrid(&whole, gs, -1);
    Reader r(whole);
    // The header is width, height and the number of columns sent.
    EXPECT_EQ(r.U32(), 30u);
    EXPECT_EQ(r.U32(), 10u);
    EXPECT_EQ(r.U32(), 30u);
    // Cells run down one column before the next begins.
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 10; ++y) {
            EXPECT_EQ(r.U32(), uint32_t(KIND_REAL));
            EXPECT_EQ(r.F64(), x == 29 && y == 9 ? 7.0 : 0.0);
        }
    EXPECT_TRUE(r.AtEnd());

    const struct {
        int32_t index, first;
        uint32_t columns;
    } rows[] = {{gl, -1, 0}, {gl, 5, 1}, {gl, 29, 1}, {gl, 30, 0}, {gs, 100, 0}};
    for (const auto& row : rows) {
        LocalBuffer b(0, buffer_grow, 1);
        Debug_GetDsGrid(&b, row.index, row.first);
        Reader rr(b);
        rr.U32();
        const uint32_t height = rr.U32();
        EXPECT_EQ(rr.U32(), row.columns) << row.first;
        // Three header words, then 12 bytes a cell, a kind word and a double. One column of the
        // large grid is 12 + 20 * 12 = 252 bytes; a page without columns is the 12 header bytes.
        EXPECT_EQ(b.m_usedSize, int32_t(12 + row.columns * height * 12)) << row.first;
    }

    auto* map = new CDsMap();
    RValue k = MakeUndefined(), v = MakeReal(5);
    RValue_InitString(&k, "key");
    map->Add(&k, &v);
    const int32_t mi = DsMap_Publish(map);
    LocalBuffer m(0, buffer_grow, 1);
    GetDSMap(&m, mi, 0);
    // Total and sent count, then the key's record followed by its value's record.
    EXPECT_EQ(Written(m), Bytes().U32(1).U32(1).U32(KIND_STRING).Str("key").U32(KIND_REAL).F64(5).b);
    LocalBuffer none(0, buffer_grow, 1);
    GetDSMap(&none, mi + 3, 0);
    EXPECT_EQ(Written(none), Bytes().U32(0xFFFFFFFFu).b);

    // Edits: the pair's value, a grid cell, and refusals outside.
    RValue nine = MakeReal(9);
    // The pair is addressed by its position in the map, not by its key. With one pair, position 0
    // is valid and 1 is refused.
    EXPECT_TRUE(Debug_SetDsMap(mi, 0, &nine));
    EXPECT_EQ(map->Find(&k)->value.val, 9.0);
    EXPECT_FALSE(Debug_SetDsMap(mi, 1, &nine));
    EXPECT_TRUE(Debug_SetDsGrid(gs, 0, 0, &nine));
    EXPECT_EQ(small->Cell(0, 0)->val, 9.0);
    // Columns run from 0 to 29, so 30 is the first one outside.
    EXPECT_FALSE(Debug_SetDsGrid(gs, 30, 0, &nine));
    EXPECT_FALSE(Debug_SetDsGrid(gs, 0, -1, &nine));
    RValue_Free(&k);
}

TEST_F(DebugContainers, EditsReplaceWithCopies) {
    auto* list = new CDsList();
    auto* stack = new CDsStack();
    auto* queue = new CDsQueue();
    auto* pq = new CDsPriority();
    for (int i = 0; i < 3; ++i) {
        RValue v = MakeReal(i), p = MakeReal(i);
        list->Add(&v);
        stack->Push(&v);
        queue->Enqueue(&v);
        pq->Add(&v, &p);
    }
    const int32_t li = g_DsLists.Add(list), si = g_DsStacks.Add(stack), qi = g_DsQueues.Add(queue),
                  pi = g_DsPriorities.Add(pq);
    // A string and not a number, so that ownership of what the edits store can be checked through
    // the reference count.
    RValue text = MakeUndefined();
    RValue_InitString(&text, "edited");
    EXPECT_TRUE(Debug_SetDsList(li, 1, &text));
    EXPECT_STREQ(RValue_GetText(list->At(1)), "edited");
    // Index 0 is the value pushed last, which sits at values[2] after three pushes. Edits count
    // from the top like the pages, so an index shown by a page can be used here.
    EXPECT_TRUE(Debug_SetDsStack(si, 0, &text));  // the top
    EXPECT_STREQ(RValue_GetText(&stack->values[2]), "edited");
    EXPECT_TRUE(Debug_SetDsQueue(qi, 0, &text));  // the head
    EXPECT_STREQ(RValue_GetText(&queue->values[queue->head]), "edited");
    EXPECT_TRUE(Debug_SetDsPriority(pi, 2, &text));
    EXPECT_STREQ(RValue_GetText(&pq->values[2]), "edited");
    // One reference from this test and one from each of the four containers. A plain bit copy
    // would leave the count at 1, and the text would be freed while still in use.
    EXPECT_EQ(text.pString->refCount.load(), 5);  // each container holds its own reference
    // One below, one just past and one far past the valid indices 0 to 2.
    for (int32_t bad : {-1, 3, 1000}) {
        EXPECT_FALSE(Debug_SetDsList(li, bad, &text));
        EXPECT_FALSE(Debug_SetDsStack(si, bad, &text));
        EXPECT_FALSE(Debug_SetDsQueue(qi, bad, &text));
        EXPECT_FALSE(Debug_SetDsPriority(pi, bad, &text));
    }
    EXPECT_FALSE(Debug_SetDsList(li + 1, 0, &text));
    // Gives up the test's own reference; the containers release theirs in TearDown.
    RValue_Free(&text);
}

// ---- Call stacks of running code ----

CBuffer* s_stack = nullptr;
// Built-in routines have a fixed signature, so Capture leaves its results in these file-level
// variables for the test to check after the run.
std::string s_text;
RValue s_array;
CCode* s_inner = nullptr;

void Capture(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    // Must run inside executing code: g_pCurrentExec is then the context of inner, and the
    // contexts and frames that led to it still exist.
    Debug_WriteCallStack(s_stack, g_pCurrentExec, true);
    char* text = VM_GetCallStackText();
    s_text = text ? text : "";
    MM_Free(text);
    // Frees what an earlier call may have left before the slot is overwritten.
    RValue_Free(&s_array);
    s_array = MakeUndefined();
    // Fewer lines than the three active entries, so the cut at the maximum is visible.
    RValue max = MakeReal(2);
    F_DebugGetCallstack(&s_array, nullptr, nullptr, 1, &max);
}

// Runs the inner entry in a context of its own, with one argument.
void Nested(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue arg = MakeReal(99);
    // Runs while sum is still waiting for this built-in, which is what leaves two contexts alive
    // at once. Self and other are null, and the inner result is handed on as that of dbg_nested.
    VM_Execute(s_inner, nullptr, nullptr, result, nullptr, 1, &arg);
}

class DebugCallStack : public ObjectWorld {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        ObjectWorld::SetUp();
        Function_Register("dbg_capture", Capture, 0);
        Function_Register("dbg_nested", Nested, 0);
        Error_SetSilent(false);
        BuiltinVariable_Init();
        // Capture writes into this fixture's buffer, so the pointer must be set before a program
        // runs. TearDown clears it because the buffer ends with the fixture.
        s_stack = &stack;
        s_array = MakeUndefined();
    }
    void TearDown() override {
        RValue_Free(&s_array);
        s_stack = nullptr;
        ObjectWorld::TearDown();
    }
    LocalBuffer stack{0, buffer_grow, 1};
};

TEST_F(DebugCallStack, FramesOfTwoContextsByteByByte) {
    vmtest::Program program;
    // main(): calls sum(5, 6); sum calls dbg_nested, which runs inner(99) in a new context;
    // inner calls dbg_capture.
    program.Add("main", "push.d 6\nconv.d.v\npush.d 5\nconv.d.v\ncall.i 100001, 2\nret.v");
    // The entries are numbered in the order added: main is 0, sum 1 and inner 2. The call to
    // 100001 in main is 100000 plus index 1. Main pushes 6 before 5 because the last value pushed
    // becomes the first argument, so sum sees 5, then 6.
    program.Add("sum", "call.i dbg_nested, 0\nret.v", 2, 0);
    program.Add("inner", "call.i dbg_capture, 0\nret.v", 1, 0);
    program.Load();
    // Needed before Run, since Nested starts this entry from inside the program.
    s_inner = program.Code(2);
    RValue r = program.Run(0);
    RValue_Free(&r);

    Reader rd(stack);
    // The current context's arguments: inner's one argument.
    EXPECT_EQ(rd.U32(), 1u);
    // The record opens with the arguments of the innermost context alone; its code address is not
    // among the items that follow.
    EXPECT_EQ(rd.U32(), uint32_t(KIND_REAL));
    EXPECT_EQ(rd.F64(), 99.0);
    // Items: the outer context (running sum), then the frame sum's call saved (main).
    EXPECT_EQ(rd.U32(), 2u);
    // An item names its code by the address of its instruction buffer, or 0 for code without one.
    auto words = [&](int i) { return Addr(program.Code(i)->i_pVM ? program.Code(i)->i_pVM->m_pBuffer : nullptr); };
    // A missing self or other is an all-ones word followed by a bare unset record, 8 bytes each
    // time.
    auto noSelf = [&] {
        EXPECT_EQ(rd.U32(), 0xFFFFFFFFu);
        EXPECT_EQ(rd.U32(), uint32_t(KIND_UNSET));
    };
    // Outer context: sum's code, its pc, no self or other, its two arguments, its locals.
    EXPECT_EQ(rd.U64(), words(1));
    const uint32_t sumPC = rd.U32();
    // Checked only as above zero, because the exact offset depends on how the instructions are
    // encoded. Zero would mean the position was not saved at the call.
    EXPECT_GT(sumPC, 0u);
    noSelf();
    noSelf();
    EXPECT_EQ(rd.U32(), 2u);
    EXPECT_EQ(rd.U32(), uint32_t(KIND_REAL));
    EXPECT_EQ(rd.F64(), 5.0);
    EXPECT_EQ(rd.U32(), uint32_t(KIND_REAL));
    EXPECT_EQ(rd.F64(), 6.0);
    EXPECT_EQ(rd.U32(), 0u);  // no locals
    // The frame: main's code and the pc after its call, main's (empty) arguments and locals.
    EXPECT_EQ(rd.U64(), words(0));
    EXPECT_GT(rd.U32(), 0u);
    noSelf();
    noSelf();
    EXPECT_EQ(rd.U32(), 0u);
    EXPECT_EQ(rd.U32(), 0u);
    EXPECT_TRUE(rd.AtEnd());

    // Texts: innermost first; the kit's code has no debug information.
    EXPECT_EQ(s_text, "inner:-1\nsum:-1\nmain:-1\n");
    ASSERT_EQ(s_array.Kind(), uint32_t(KIND_ARRAY));
    ASSERT_EQ(s_array.pArray->GetLength(), 3);  // two lines (the maximum), then 0
    RValue* a0 = RValue_ArrayElementAddress(&s_array, 0);
    RValue* a2 = RValue_ArrayElementAddress(&s_array, 2);
    // The array holds the bare name, without the ":-1" of the text form.
    EXPECT_STREQ(RValue_GetText(a0), "inner");
    EXPECT_EQ(a2->Kind(), uint32_t(KIND_REAL));
    EXPECT_EQ(a2->val, 0.0);

    LocalBuffer off(0, buffer_grow, 1);
    // Switched off, this writer gives a lone 0xFFFFFFFF and not the zero count of the member
    // writers. The null context shows that it is not needed in that case.
    Debug_WriteCallStack(&off, nullptr, false);
    EXPECT_EQ(Written(off), Bytes().U32(0xFFFFFFFFu).b);
}

}  // namespace

}  // namespace Code_Debug_test
