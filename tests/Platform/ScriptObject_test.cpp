// Script objects: members through prototype chains, member setters, native properties, pooled reuse,
// disposal on destruction, and the slab pool of member cells.
#include <cstring>
#include <string>
#include <vector>

#include "ObjectTestUtil.h"

namespace ScriptObject_test {

using ScriptObjectTest = ObjectWorld;

TEST_F(ScriptObjectTest, MembersResolveThroughThePrototypeChain) {
    CScriptObject* grand = NewStruct();
    CScriptObject* parent = NewStruct();
    CScriptObject* child = NewStruct();
    parent->prototype = grand;
    child->prototype = parent;
    grand->AddMemberReal("speed", 4.0, 7);
    parent->AddMemberReal("size", 2.0, 7);
    child->AddMemberReal("size", 1.0, 7);

    // A member only a prototype has is the prototype's own cell: writing through it changes the prototype.
    RValue* speed = child->GetInheritedMember(Id("speed"));
    EXPECT_EQ(speed, grand->FindMember(Id("speed")));
    speed->val = 9.0;
    EXPECT_EQ(grand->FindMember(Id("speed"))->val, 9.0);
    EXPECT_EQ(child->FindMember(Id("speed")), nullptr);

    // The nearest definition wins.
    EXPECT_EQ(child->GetInheritedMember(Id("size"))->val, 1.0);
    EXPECT_EQ(parent->GetInheritedMember(Id("size"))->val, 2.0);

    // A member that exists nowhere is created unset in the object itself.
    RValue* missing = child->GetInheritedMember(Id("nowhere"));
    EXPECT_EQ(missing->Kind(), KIND_UNSET);
    EXPECT_EQ(child->FindMember(Id("nowhere")), missing);
    EXPECT_EQ(grand->FindMember(Id("nowhere")), nullptr);
    EXPECT_FALSE(child->HasMember("nowhere"));
    EXPECT_TRUE(child->HasMember("size"));
}

TEST_F(ScriptObjectTest, MemberSettersStoreTheirKinds) {
    CScriptObject* s = NewStruct();
    int marker = 0;
    s->AddMemberInt("i", 3, 7);
    s->AddMemberBool("b", true, 7);
    s->AddMemberReal("r", 2.5, 7);
    s->AddMemberInt64("l", int64_t{1} << 40, 7);
    s->AddMemberPointer("p", &marker, 7);
    s->AddMemberString("s", "hello", 7);

    struct Case {
        const char* name;
        uint32_t kind;
    } cases[] = {{"i", KIND_REAL}, {"b", KIND_BOOL}, {"r", KIND_REAL}, {"l", KIND_INT64}, {"p", KIND_PTR}, {"s", KIND_STRING}};
    for (const Case& c : cases) {
        RValue* cell = s->GetMemberByKnownName(c.name);
        ASSERT_NE(cell, nullptr) << c.name;
        EXPECT_EQ(cell->Kind(), c.kind) << c.name;
        EXPECT_EQ(cell->flags, 7u) << c.name;
    }
    EXPECT_EQ(s->GetMemberByKnownName("i")->val, 3.0);
    EXPECT_EQ(s->GetMemberByKnownName("b")->val, 1.0);
    EXPECT_EQ(s->GetMemberByKnownName("l")->v64, int64_t{1} << 40);
    EXPECT_EQ(s->GetMemberByKnownName("p")->ptr, &marker);
    EXPECT_STREQ(RValue_GetText(s->GetMemberByKnownName("s")), "hello");

    // Replacing a string member releases the old record.
    SharedString* record = s->GetMemberByKnownName("s")->pString;
    SharedString_AddRef(record);
    s->AddMemberReal("s", 1.0, 7);
    EXPECT_EQ(record->refCount.load(), 1);
    SharedString_Release(record);
}

TEST_F(ScriptObjectTest, SettersLeaveANonExtensibleObjectAlone) {
    CScriptObject* s = NewStruct();
    s->AddMemberReal("kept", 1.0, 7);
    s->flags &= ~OBJFLAG_EXTENSIBLE;
    s->AddMemberReal("kept", 2.0, 7);
    s->AddMemberString("added", "x", 7);
    s->AddMemberObject("obj", NewStruct(), 7);
    EXPECT_EQ(s->GetMemberByKnownName("kept")->val, 1.0);
    EXPECT_FALSE(s->HasMember("added"));
    EXPECT_FALSE(s->HasMember("obj"));
}

namespace {
CScriptObject* s_lastGetterSelf = nullptr;
void ReadWidth(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
    s_lastGetterSelf = reinterpret_cast<CScriptObject*>(self);
    RValue_SetReal(result, 640.0);
}
double s_written = 0;
void WriteWidth(CInstance*, CInstance*, RValue*, int32_t, RValue** args) { s_written = args[0]->val; }
}  // namespace

TEST_F(ScriptObjectTest, NativePropertiesReadThroughTheirGetter) {
    CScriptObject* s = NewStruct();
    ASSERT_EQ(s->AddMemberProperty("width", false, ReadWidth, WriteWidth, 0), 1);
    RValue* read = s->GetInheritedMember(Id("width"));
    EXPECT_EQ(read->Kind(), KIND_REAL);
    EXPECT_EQ(read->val, 640.0);
    EXPECT_EQ(s_lastGetterSelf, s);

    RValue v = MakeReal(320.0);
    Accessor_SetValue(s->FindMember(Id("width")), &v, s, ARRAY_NO_INDEX);
    EXPECT_EQ(s_written, 320.0);
    // The property object is still the member: the write went through the setter.
    EXPECT_TRUE(RValue_IsNativeProperty(s->FindMember(Id("width"))));
}

TEST_F(ScriptObjectTest, ASharedNativePropertyRunsWithTheStructItIsReadThrough) {
    // A holder lives as long as the process, as a class's does: the run-time keeps and roots it.
    static CScriptObject* proto;
    proto = nullptr;
    const CScriptObject::NativeProperty props[] = {{"width", ReadWidth, nullptr}};
    CScriptObject* a = NewStruct();
    CScriptObject* b = NewStruct();
    a->InitNativeClass(&proto, "Camera", "[[Camera]]", props, 1);
    b->InitNativeClass(&proto, "Camera", "[[Camera]]", props, 1);
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(a->prototype, proto);
    EXPECT_EQ(b->prototype, proto);
    EXPECT_STREQ(proto->className, "[[Camera]]");

    a->GetInheritedMember(Id("width"));
    EXPECT_EQ(s_lastGetterSelf, a);
    b->GetInheritedMember(Id("width"));
    EXPECT_EQ(s_lastGetterSelf, b);
}

TEST_F(ScriptObjectTest, APooledObjectComesBackEmpty) {
    CScriptObject* s = NewStruct();
    s->prototype = NewStruct();
    s->className = "Thing";
    s->AddMemberReal("x", 1.0, 7);
    s->getOwnProperty = JS_GetOwnPropertyDefault;
    CScriptObject::Destroy(s, false);
    ASSERT_EQ(g_ObjectFreeList[OBJECT_KIND_STRUCT], s);
    // Not every way into the free list clears what an owner set (the collector's thread keeps the
    // hooks): what waits there is taken as it may be.
    s->className = "Stale";
    s->flags = OBJFLAG_DISPOSED | OBJFLAG_CONSTRUCTOR;

    CScriptObject* again = NewStruct();
    EXPECT_EQ(again, s);
    EXPECT_EQ(again->prototype, nullptr);
    EXPECT_EQ(again->className, nullptr);
    EXPECT_EQ(again->flags, OBJFLAG_EXTENSIBLE);
    EXPECT_EQ(again->getOwnProperty, nullptr);
    EXPECT_EQ(again->FindMember(Id("x")), nullptr);
    EXPECT_GE(again->gcSlot, 0);
}

// A member map grows from its first 8 slots to new slot arrays. Each way a map ends must free its
// head and its current array once: the sanitizer build reports a leak or a second free.
TEST_F(ScriptObjectTest, MemberMapsGrowPastTheirFirstSlotsAndEndEveryWay) {
    enum End {
        kCleared,    // Destroy with its flag: a map of 8 slots is emptied and kept for the reuse
        kDestroyed,  // Destroy without it: the map is freed, the object pooled
        kDeleted,    // the object itself deleted
    };
    struct Case {
        int members;  // up to 4 stay in the first 8 slots; 5 and more grow the map
        End end;
    };
    const Case cases[] = {{1, kCleared}, {4, kCleared}, {6, kCleared}, {40, kCleared},
                          {3, kDestroyed}, {40, kDestroyed}, {3, kDeleted}, {40, kDeleted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.members << " members, end " << c.end);
        CScriptObject* s = NewStruct();
        std::vector<RValue*> cells;
        for (int i = 0; i < c.members; ++i) {
            const std::string name = "m" + std::to_string(i);
            s->AddMemberReal(name.c_str(), i * 1.5, 7);
            cells.push_back(s->FindMember(Id(name.c_str())));
            // Every member so far is found, at the cell it was given, through every growth.
            for (int k = 0; k <= i; ++k) {
                RValue* cell = s->FindMember(Id(("m" + std::to_string(k)).c_str()));
                ASSERT_EQ(cell, cells[size_t(k)]) << k;
                ASSERT_EQ(cell->val, k * 1.5) << k;
            }
        }
        ASSERT_NE(s->members, nullptr);
        EXPECT_EQ(s->members->Count(), c.members);
        EXPECT_EQ(s->members->Capacity() > 8, c.members > 4);
        if (c.end == kDeleted) {
            GC_UnregisterObject(s);
            delete s;
            continue;
        }
        CScriptObject::Destroy(s, c.end == kCleared);
        CScriptObject* again = NewStruct();
        ASSERT_EQ(again, s);
        if (c.end == kCleared && c.members <= 4) {
            ASSERT_NE(again->members, nullptr);
            EXPECT_EQ(again->members->Count(), 0);
        } else {
            EXPECT_EQ(again->members, nullptr);
        }
        // The reused object's members, in the kept map or a new one, grown again.
        for (int i = 0; i < 6; ++i) again->AddMemberReal(("n" + std::to_string(i)).c_str(), double(i), 7);
        EXPECT_EQ(again->FindMember(Id("n0"))->val, 0.0);
        EXPECT_EQ(again->FindMember(Id("n5"))->val, 5.0);
        EXPECT_EQ(again->FindMember(Id("m0")), nullptr);
        CScriptObject::Destroy(again, false);
    }
}

namespace {
int s_disposeCalls = 0;
CScriptObject* s_disposeSelf = nullptr;
bool s_memberSeenInDispose = false;
void CountDispose(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
    ++s_disposeCalls;
    s_disposeSelf = reinterpret_cast<CScriptObject*>(self);
    s_memberSeenInDispose = s_disposeSelf->HasMember("payload");
}
}  // namespace

TEST_F(ScriptObjectTest, DestroyCallsDisposeOnceBeforeReleasingMembers) {
    s_disposeCalls = 0;
    CScriptObject* s = NewStruct();
    s->getOwnProperty = JS_GetOwnPropertyDefault;
    s->AddMemberReal("payload", 1.0, 7);
    s->AddMemberObject("dispose", JS_CreateBuiltinFunction(CountDispose, 0, false), 7);
    CScriptObject::Destroy(s, false);
    EXPECT_EQ(s_disposeCalls, 1);
    EXPECT_EQ(s_disposeSelf, s);
    EXPECT_TRUE(s_memberSeenInDispose);
}

TEST_F(ScriptObjectTest, FreshCellsComeFromANewBlockWhenTheLastRunsOut) {
    int32_t blocks = RValuePool_BlockCount();
    int64_t freeCells = RValuePool_GetFreeBytes() / 16;
    std::vector<RValue*> taken;
    taken.reserve(static_cast<size_t>(freeCells) + 1);
    for (int64_t i = 0; i < freeCells; ++i) taken.push_back(RValuePool_Alloc());
    EXPECT_EQ(RValuePool_BlockCount(), blocks);
    taken.push_back(RValuePool_Alloc());
    EXPECT_EQ(RValuePool_BlockCount(), blocks + 1);
    EXPECT_EQ(RValuePool_GetFreeBytes(), int64_t{RVALUEPOOL_CELLS_PER_BLOCK - 1} * 16);
    RValuePool_Verify();
    for (RValue* c : taken) EXPECT_EQ(RValuePool_ReleaseChecked(c), 1);
    RValue outside;
    EXPECT_EQ(RValuePool_ReleaseChecked(&outside), 0);
}

}  // namespace ScriptObject_test
