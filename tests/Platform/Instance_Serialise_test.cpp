// The instance record of saved games: a round trip field by field, the path record (absent, present,
// clamped), members, flag bits that a record may not set, deactivated instances kept out of their
// object's list, and the check that refuses damaged records.
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Run/Run_SaveRecord.h"
#include "ObjectTestUtil.h"
#include "Platform/Instance.h"

namespace Instance_Serialise_test {

namespace {

// Each test gets a single object type of its own, so the length of that type's instance list shows
// whether loading a record added the instance to it.
class InstanceRecord : public ObjectWorld {
protected:
    void SetUp() override {
        ObjectWorld::SetUp();
        Object_FreeAll();
        object = Object_AddInternal();
    }
    // The object types go last, after the id map is emptied and the world is torn down, because
    // the instances made here are bound to one of them.
    void TearDown() override {
        Instance_ForgetAll();
        ObjectWorld::TearDown();
        Object_FreeAll();
    }
    CInstance* Make(int32_t id) {
        // An instance made this way is not yet in its object's list; the counts of 1 and 0 checked
        // after loading rely on that.
        auto* in = new CInstance(id, object, false, 0, 0);
        Root(("rec" + std::to_string(id)).c_str(), in);
        return in;
    }
    int32_t object = -1;
};

// Gives the saved fields values that differ from one another, so a field that is skipped or
// swapped with its neighbour shows up after loading.
void Fill(CInstance* in) {
    in->spriteIndex = 4;
    float v = 1.25f;
    // The 24 floats get 2.25, 3.25 and so on up to 25.25. A float holds all of these exactly, so
    // they can later be compared without a tolerance.
    for (float* f : {&in->imageIndex, &in->imageSpeed, &in->imageXScale, &in->imageYScale, &in->imageAngle,
                     &in->imageAlpha, &in->depth, &in->x, &in->y, &in->xstart, &in->ystart, &in->xprevious,
                     &in->yprevious, &in->direction, &in->speed, &in->friction, &in->gravityDirection, &in->gravity,
                     &in->hspeed, &in->vspeed, &in->bboxLeft, &in->bboxRight, &in->bboxTop, &in->bboxBottom})
        *f = (v += 1.0f);
    in->imageBlend = 0xABCDEF;
    in->maskIndex = 7;
    // The alarms become -1, 2, 5 and so on, so each slot can be told from the others.
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) in->alarm[i] = 3 * i - 1;
    in->layerId = 12;
    in->instFlags = (in->instFlags | INSTFLAG_PERSISTENT) & ~INSTFLAG_BBOX_DIRTY;
}

TEST_F(InstanceRecord, RoundTripFieldByField) {
    CInstance* a = Make(100100);
    Fill(a);
    // Asking for the path record creates it if the instance has none.
    CPathAndTimeline* p = PathRecord_Get(a);
    ASSERT_NE(p, nullptr);
    *p = {5, 0.5f, 0.25f, 2.0f, 1.5f, 30.0f, 3, 10.0f, 20.0f, 8, 1.0f, 2.0f, 0.5f};
    RValue text = MakeUndefined();
    RValue_InitString(&text, "hello");
    *a->FindOrAllocMember(Variable_GetOrAddID("rec_name")) = text;
    *a->FindOrAllocMember(Variable_GetOrAddID("rec_hp")) = MakeReal(9.5);

    // The buffer starts empty and grows as it is written. An alignment of 1 puts no padding
    // between values, which the byte offsets in the tests below depend on.
    LocalBuffer buffer(0, buffer_grow, 1);
    a->Serialise(&buffer);
    buffer.Seek(0, 0);
    SaveCheck check(&buffer);
    EXPECT_TRUE(Instance_CheckRecord(check)) << (check.Reason() ? check.Reason() : "");
    // The check must stop exactly at the end of the record; stopping short or running over would
    // mean that it reads a different layout from the one written.
    EXPECT_EQ(buffer.m_position, buffer.m_usedSize);

    // The other id is deliberate: finding 100100 in it after loading proves that the id came from
    // the record.
    CInstance* b = Make(100101);
    buffer.Seek(0, 0);
    b->Deserialise(&buffer, true);
    EXPECT_EQ(buffer.m_position, buffer.m_usedSize);
    EXPECT_EQ(b->id, 100100);
    EXPECT_EQ(b->objectIndex, object);
    EXPECT_EQ(b->spriteIndex, 4);
    // Both arrays list the fields in the same order, so the index printed on a failure names the
    // same field in each.
    const float* fa[] = {&a->imageIndex, &a->imageSpeed, &a->imageXScale, &a->imageYScale, &a->imageAngle,
                         &a->imageAlpha, &a->depth, &a->x, &a->y, &a->xstart, &a->ystart, &a->xprevious,
                         &a->yprevious, &a->direction, &a->speed, &a->friction, &a->gravityDirection, &a->gravity,
                         &a->hspeed, &a->vspeed, &a->bboxLeft, &a->bboxRight, &a->bboxTop, &a->bboxBottom};
    const float* fb[] = {&b->imageIndex, &b->imageSpeed, &b->imageXScale, &b->imageYScale, &b->imageAngle,
                         &b->imageAlpha, &b->depth, &b->x, &b->y, &b->xstart, &b->ystart, &b->xprevious,
                         &b->yprevious, &b->direction, &b->speed, &b->friction, &b->gravityDirection, &b->gravity,
                         &b->hspeed, &b->vspeed, &b->bboxLeft, &b->bboxRight, &b->bboxTop, &b->bboxBottom};
    for (size_t i = 0; i < sizeof fa / sizeof fa[0]; ++i) EXPECT_EQ(*fb[i], *fa[i]) << "field " << i;
    EXPECT_EQ(b->imageBlend, 0xABCDEFu);
    EXPECT_EQ(b->maskIndex, 7);
    for (int i = 0; i < INSTANCE_ALARM_COUNT; ++i) EXPECT_EQ(b->alarm[i], 3 * i - 1);
    EXPECT_TRUE(b->instFlags & INSTFLAG_PERSISTENT);
    EXPECT_EQ(b->layerId, 12);
    ASSERT_NE(b->pathRecord, nullptr);
    // Compares the whole path record at once, including the fields not named here.
    EXPECT_EQ(memcmp(b->pathRecord, a->pathRecord, sizeof(CPathAndTimeline)), 0);
    RValue* name = b->FindMember(Variable_GetOrAddID("rec_name"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(RValue_GetText(name), "hello");
    EXPECT_EQ(b->FindMember(Variable_GetOrAddID("rec_hp"))->val, 9.5);
    EXPECT_EQ(Object_Get(object)->m_Instances.count, 1);  // added to its object's list
}

TEST_F(InstanceRecord, PathRecordAbsentPresentAndClamped) {
    CInstance* plain = Make(100102);
    LocalBuffer none(0, buffer_grow, 1);
    plain->Serialise(&none);
    // No path record: a single 0 where the record would be (4 + 4 + 4 + 4 + 6*4 + 4 + 4 + 18*4 + 4 + 48).
    const int32_t at = 4 * (4 + 6 + 2 + 18 + 1 + 12);
    // Both start at -1, so the zeros expected below can only have come from the buffer.
    int32_t flag = -1, count = -1;
    memcpy(&flag, none.m_data + at, 4);
    memcpy(&count, none.m_data + at + 8, 4);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(count, 0);  // no members
    // The flag, one further value and the member count take four bytes each, so a record with
    // neither path nor members ends at 172 + 12 = 184.
    EXPECT_EQ(none.m_usedSize, at + 12);

    CInstance* keeps = Make(100103);
    // The 9 is a marker, set before loading to show whether the existing path record is replaced.
    PathRecord_Get(keeps)->pathIndex = 9;
    none.Seek(0, 0);
    keeps->Deserialise(&none, false);
    ASSERT_NE(keeps->pathRecord, nullptr);
    EXPECT_EQ(keeps->pathRecord->pathIndex, 9);  // untouched by a record without one

    CInstance* wild = Make(100104);
    // The path record has to exist before saving: only then do the bytes after the flag hold its
    // index, position and previous position. Without it, the patch at + 8 would land on the member
    // count.
    PathRecord_Get(wild)->position = 0.5f;
    LocalBuffer buffer(0, buffer_grow, 1);
    wild->Serialise(&buffer);
    const float over = 1.5f, under = -2.0f;
    memcpy(buffer.m_data + at + 8, &over, 4);    // position
    memcpy(buffer.m_data + at + 12, &under, 4);  // previous position
    buffer.Seek(0, 0);
    CInstance* back = Make(100105);
    back->Deserialise(&buffer, false);
    // Loading limits both positions to the range 0 to 1, so 1.5 becomes 1 and -2 becomes 0.
    EXPECT_EQ(back->pathRecord->position, 1.0f);
    EXPECT_EQ(back->pathRecord->positionPrevious, 0.0f);
}

TEST_F(InstanceRecord, FlagsFromTheRecordAndDeactivatedInstances) {
    CInstance* a = Make(100106);
    // Sets bits that loading must not take over together with one that it must, the deactivated
    // bit.
    a->instFlags |= INSTFLAG_DEACTIVATED | INSTFLAG_IN_DEACTIVATED_LIST | INSTFLAG_DEFERRED_DESTROY |
                    INSTFLAG_OBJECT_CHANGE | 0x400;
    a->instFlags &= ~INSTFLAG_BBOX_DIRTY;
    LocalBuffer buffer(0, buffer_grow, 1);
    a->Serialise(&buffer);
    CInstance* b = Make(100107);
    // Cleared beforehand, so that if the bit were set after loading it could only have come from
    // the record.
    b->instFlags &= ~0x400u;
    buffer.Seek(0, 0);
    b->Deserialise(&buffer, true);
    EXPECT_TRUE(b->instFlags & INSTFLAG_DEACTIVATED);
    EXPECT_FALSE(b->instFlags & INSTFLAG_IN_DEACTIVATED_LIST);  // set by the list that takes it
    EXPECT_FALSE(b->instFlags & INSTFLAG_DEFERRED_DESTROY);
    EXPECT_FALSE(b->instFlags & INSTFLAG_OBJECT_CHANGE);
    EXPECT_FALSE(b->instFlags & 0x400u);  // the instance keeps its own on-layer bit
    // The record was saved with this bit clear, yet the loaded instance has its box marked as out
    // of date.
    EXPECT_TRUE(b->instFlags & INSTFLAG_BBOX_DIRTY);
    EXPECT_EQ(Object_Get(object)->m_Instances.count, 0);  // deactivated: not in its object's list
}

TEST_F(InstanceRecord, CheckRefusesDamagedRecords) {
    CInstance* a = Make(100108);
    *a->FindOrAllocMember(Variable_GetOrAddID("rec_m")) = MakeReal(1);
    LocalBuffer good(0, buffer_grow, 1);
    a->Serialise(&good);
    const int32_t size = good.m_usedSize;
    // The same 172 bytes as in the path test. This instance has no path record, so the member
    // count follows at 180, the first member's variable id at 184 and the kind of its value at
    // 188.
    const int32_t pathAt = 4 * (4 + 6 + 2 + 18 + 1 + 12);
    const int32_t countAt = pathAt + 8;
    // A row damages the record in one way: it either cuts the end off or overwrites one four-byte
    // value. Offset 8, for example, holds the object index, and no object 4242 exists.
    struct Row {
        const char* what;
        int32_t cut;       // bytes kept (-1: all)
        int32_t at;        // s32 patched at this offset (-1: none)
        int32_t value;
    } rows[] = {
        {"whole", -1, -1, 0},
        {"cut inside the fields", 40, -1, 0},
        {"cut inside a member", size - 3, -1, 0},
        {"unknown object", -1, 8, 4242},
        {"path flag 2", -1, pathAt, 2},
        {"negative member count", -1, countAt, -1},
        {"member count past the data", -1, countAt, 1000},
        {"negative variable id", -1, countAt + 4, -5},
        {"value of an unknown kind", -1, countAt + 8, 77},
    };
    for (const Row& r : rows) {
        // Each row works on its own copy of the good record, so damage does not add up from row to
        // row.
        std::vector<uint8_t> bytes(good.m_data, good.m_data + (r.cut < 0 ? size : r.cut));
        if (r.at >= 0) memcpy(bytes.data() + r.at, &r.value, 4);
        LocalBuffer b(bytes.data(), int32_t(bytes.size()), buffer_fixed, 1, false);
        SaveCheck check(&b);
        // Only the first row, neither cut nor patched, may pass.
        EXPECT_EQ(Instance_CheckRecord(check), r.cut < 0 && r.at < 0) << r.what;
    }
}

// An address saved in one run means nothing in the next, so a struct or a raw pointer must not be
// restored from its bits. The member itself still comes back under its id, holding undefined.
TEST_F(InstanceRecord, AddressKindsComeBackUndefined) {
    CInstance* a = Make(100109);
    CScriptObject* s = NewStruct();
    Root("rec_struct", s);
    *a->FindOrAllocMember(Variable_GetOrAddID("rec_s")) = MakeObject(s);
    RValue ptr = MakeUndefined();
    ptr.kind = KIND_PTR;
    // A made-up address: the test only stores it and never reads through it.
    ptr.v64 = 0x12345678;
    *a->FindOrAllocMember(Variable_GetOrAddID("rec_p")) = ptr;
    LocalBuffer buffer(0, buffer_grow, 1);
    a->Serialise(&buffer);
    buffer.Seek(0, 0);
    CInstance* b = Make(100110);
    b->Deserialise(&buffer, false);
    EXPECT_EQ(b->FindMember(Variable_GetOrAddID("rec_s"))->Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(b->FindMember(Variable_GetOrAddID("rec_p"))->Kind(), uint32_t(KIND_UNDEFINED));
}

}  // namespace

}  // namespace Instance_Serialise_test
