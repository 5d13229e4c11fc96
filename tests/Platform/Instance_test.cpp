// CInstance: defaults of a new instance, binding to a missing object type, transform flags,
// activation markers, copying, and the id map.
#include "Platform/Instance.h"

#include <string>

#include "ObjectTestUtil.h"

namespace Instance_test {

namespace {

class InstanceTest : public ObjectWorld {
protected:
    void TearDown() override {
        Instance_ForgetAll();
        ObjectWorld::TearDown();
    }
};

TEST_F(InstanceTest, NewInstanceHasItsDefaults) {
    auto* i = new CInstance(100001, -1, true, 10, 20);
    Root("i", i);
    EXPECT_EQ(i->kind, OBJECT_KIND_INSTANCE);
    EXPECT_STREQ(i->prototype->className, "[[Instance]]");
    EXPECT_EQ(i->gravityDirection, 270);
    EXPECT_EQ(i->imageSpeed, 1);
    EXPECT_EQ(i->imageBlend, 0xFFFFFFu);
    EXPECT_EQ(i->imageAlpha, 1);
    for (int32_t a : i->alarm) EXPECT_EQ(a, -1);
    EXPECT_EQ(i->layerId, -1);
    EXPECT_TRUE(i->instFlags & INSTFLAG_DRAWN_BY_SEQUENCE);
    EXPECT_EQ(i->xstart, 10);
    EXPECT_EQ(i->yprevious, 20);
    EXPECT_EQ(i->objectIndex, 0);  // -1 is stored as 0 and binds nothing
    EXPECT_EQ(i->object, nullptr);
}

TEST_F(InstanceTest, TransformSettersKeepTheUntransformedFlag) {
    auto* i = new CInstance(100002, 3, true, 0, 0);
    Root("i", i);
    i->instFlags &= ~INSTFLAG_BBOX_DIRTY;
    i->SetImageXScale(1);  // unchanged: the box stays up to date
    EXPECT_FALSE(i->instFlags & INSTFLAG_BBOX_DIRTY);
    i->SetImageXScale(2);
    EXPECT_TRUE(i->instFlags & INSTFLAG_BBOX_DIRTY);
    EXPECT_FALSE(i->instFlags & INSTFLAG_UNTRANSFORMED);
    i->SetImageXScale(1);
    EXPECT_TRUE(i->instFlags & INSTFLAG_UNTRANSFORMED);
}

TEST_F(InstanceTest, ActivationSetsMarkersAndQueuesOnce) {
    auto* i = new CInstance(100003, 3, true, 0, 0);
    Root("i", i);
    g_InstanceActivationMarker[0] = g_InstanceActivationMarker[1] = false;
    i->Deactivate();
    i->Deactivate();
    EXPECT_TRUE(i->instFlags & INSTFLAG_DEACTIVATED);
    EXPECT_TRUE(g_InstanceActivationMarker[0] && g_InstanceActivationMarker[1]);
    EXPECT_EQ(g_InstanceActivationChanged.count, 1);
    i->SetDeactivated(false);
    EXPECT_FALSE(i->instFlags & INSTFLAG_DEACTIVATED);
}

TEST_F(InstanceTest, CopyTakesIdFlagsAndMembersButKeepsThePhysicsBody) {
    auto* a = new CInstance(100004, 3, true, 5, 6);
    auto* b = new CInstance(100005, 4, true, 0, 0);
    Root("a", a);
    Root("b", b);
    a->instFlags |= INSTFLAG_SOLID;
    a->alarm[3] = 9;
    RValue text = {{0}, 0, KIND_UNSET};
    RValue_InitString(&text, "hello");
    a->AddMemberValue("greeting", &text, 7);
    RValue_Free(&text);
    auto* body = reinterpret_cast<PhysicsBody*>(0x1000);
    b->physicsBody = body;
    b->CopyFrom(a, false);
    EXPECT_EQ(b->id, 100004);
    EXPECT_EQ(b->instFlags, a->instFlags);
    EXPECT_EQ(b->alarm[3], 9);
    EXPECT_EQ(b->x, 5);
    EXPECT_EQ(b->physicsBody, body);
    b->physicsBody = nullptr;
    RValue* g = b->GetMemberByKnownName("greeting");
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(RValue_GetText(g), "hello");
    EXPECT_NE(g, a->GetMemberByKnownName("greeting"));  // its own cell
}

TEST_F(InstanceTest, IdMapFindsRegisteredInstances) {
    auto* a = new CInstance(100006, 1, true, 0, 0);
    Root("a", a);
    Instance_Register(a);
    EXPECT_EQ(Instance_Find(100006), a);
    Instance_Unregister(a);
    EXPECT_EQ(Instance_Find(100006), nullptr);
}

// Unregistering leaves the others listed in creation order, whichever instances go and in what
// order, and a pointer is taken for an instance exactly while it is registered.
TEST_F(InstanceTest, RegisteredListKeepsCreationOrderThroughRemovals) {
    constexpr int32_t kCount = 200;
    CInstance* made[kCount];
    for (int32_t k = 0; k < kCount; ++k) {
        made[k] = new CInstance(100100 + k, 1, true, 0, 0);
        Root(("r" + std::to_string(k)).c_str(), made[k]);
        Instance_Register(made[k]);
    }
    Instance_Register(made[0]);  // a second registration lists it once
    ASSERT_EQ(Instance_RegisteredCount(), kCount);
    // Every third from the back, then every other of the rest from the front: some removals close
    // the gaps they leave, some do not.
    bool gone[kCount] = {};
    for (int32_t k = kCount - 1; k >= 0; k -= 3) gone[k] = true;
    for (int32_t k = kCount - 1; k >= 0; k -= 3) Instance_Unregister(made[k]);
    for (int32_t k = 0, skip = 0; k < kCount; ++k)
        if (!gone[k] && (skip++ & 1) == 0) {
            gone[k] = true;
            Instance_Unregister(made[k]);
        }
    Instance_Unregister(made[kCount - 1]);  // already gone: nothing happens
    int32_t position = 0;
    for (int32_t k = 0; k < kCount; ++k) {
        EXPECT_EQ(Instance_IsRegistered(made[k]), !gone[k]) << k;
        if (gone[k]) continue;
        EXPECT_EQ(Instance_RegisteredAt(position), made[k]) << k;
        ++position;
    }
    EXPECT_EQ(Instance_RegisteredCount(), position);
    EXPECT_EQ(Instance_RegisteredAt(position), nullptr);
    for (int32_t k = 0; k < kCount; ++k)
        if (!gone[k]) Instance_Unregister(made[k]);
    EXPECT_EQ(Instance_RegisteredCount(), 0);
}

}  // namespace

}  // namespace Instance_test
