// CInstance: defaults of a new instance, binding to a missing object type, transform flags,
// activation markers, copying, the id map and the pending-change arrays.
#include "Platform/Instance.h"

#include <string>
#include <vector>

#include "ObjectTestUtil.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager_Hook.h"

namespace Instance_test {

namespace {

class InstanceTest : public ObjectWorld {
protected:
    void TearDown() override {
        Instance_ForgetAll();
        ObjectWorld::TearDown();
    }
    // Fills `made` with instances of object 1 (ids from `firstId` on), each rooted as `prefix` and its
    // number.
    template <int32_t N>
    void MakeRooted(CInstance* (&made)[N], int32_t firstId, const std::string& prefix) {
        for (int32_t k = 0; k < N; ++k) {
            made[k] = new CInstance(firstId + k, 1, true, 0, 0);
            Root((prefix + std::to_string(k)).c_str(), made[k]);
        }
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

// Memory runs out while the address map (instance -> place in the list) would grow: every request
// of the map's growth sizes is refused. An instance the map could not take must not be left in the
// list, where unregistering cannot find it: the list would keep a pointer to an instance that has
// gone, read by the next walk outside a room.
TEST_F(InstanceTest, AnInstanceTheAddressMapCouldNotTakeIsNotLeftListed) {
    constexpr int32_t kCount = 600;
    CInstance* made[kCount];
    MakeRooted(made, 100100, "r");
    static_assert(sizeof(HashMapEntry<const void*, int32_t>) == 24, "the list's growths are never the map's");
    MemoryManager::SetAllocationFailHook([](size_t bytes) {
        constexpr size_t kEntry = sizeof(HashMapEntry<const void*, int32_t>);
        const size_t slots = bytes / kEntry;
        return bytes % kEntry == 0 && slots >= 64 && (slots & (slots - 1)) == 0;
    });
    for (CInstance* i : made) Instance_Register(i);
    MemoryManager::SetAllocationFailHook(nullptr);
    int32_t unmapped = 0;
    for (CInstance* i : made) unmapped += !Instance_IsRegistered(i);
    ASSERT_GT(unmapped, 0) << "the map's growth was refused and it filled";
    for (CInstance* i : made) Instance_Unregister(i);
    EXPECT_EQ(Instance_RegisteredCount(), 0);
    int32_t stale = 0;
    for (int32_t p = 0; p < kCount; ++p) stale += Instance_RegisteredAt(p) != nullptr;
    EXPECT_EQ(stale, 0) << "instances left listed after they were unregistered (" << unmapped << " never mapped)";
}

// Unregistering leaves the others listed in creation order, whichever instances go and in what
// order, and a pointer is taken for an instance exactly while it is registered.
TEST_F(InstanceTest, RegisteredListKeepsCreationOrderThroughRemovals) {
    constexpr int32_t kCount = 200;
    CInstance* made[kCount];
    MakeRooted(made, 100100, "r");
    for (CInstance* i : made) Instance_Register(i);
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

// The id map keeps 512 chains (an id's bucket is its low nine bits): ids 512 apart share one. A
// look-up must not walk the chain, or registering, finding and removing many ids of one chain costs
// the square of their number: every id registered is in the direct table beside the map, which
// finds it in one step, and leaves it with its node, whether the ids share a chain or are spread.
TEST_F(InstanceTest, IdMapFindsAndRemovesIdsOfOneChainWithoutWalkingIt) {
    constexpr int32_t kCount = 32768;
    auto* a = new CInstance(100000, 1, true, 0, 0);
    auto* b = new CInstance(100000, 1, true, 0, 0);
    Root("a", a);
    Root("b", b);
    // Registers kCount ids `stride` apart, finds them and removes them, newest first; counts the
    // look-ups that found what they should.
    int32_t found = 0;
    const int32_t before = Instance_DirectIdCount();
    ASSERT_GE(before, 0);
    for (int32_t stride : {1, 512}) {
        SCOPED_TRACE(stride);
        const int32_t middle = 100000 + stride * (kCount / 2);
        // The map is keyed by id: one instance stands for every id in turn.
        for (int32_t k = 0; k < kCount; ++k) {
            a->id = 100000 + stride * k;
            Instance_Register(a);
        }
        EXPECT_EQ(Instance_DirectIdCount(), before + kCount);
        // A second instance under a live id takes its node over; the first then does not remove it.
        b->id = middle;
        Instance_Register(b);
        EXPECT_EQ(Instance_DirectIdCount(), before + kCount);
        for (int32_t k = kCount - 1; k >= 0; --k) found += Instance_Find(100000 + stride * k) == (k == kCount / 2 ? b : a);
        int32_t leftInStep = 0;
        for (int32_t k = kCount - 1; k >= 0; --k) {
            a->id = 100000 + stride * k;
            Instance_Unregister(a);
            leftInStep += Instance_DirectIdCount() == before + k + (k <= kCount / 2 ? 1 : 0);  // the middle id stays with b
        }
        EXPECT_EQ(leftInStep, kCount);
        EXPECT_EQ(Instance_Find(middle), b);
        EXPECT_EQ(Instance_Find(100000), nullptr);
        EXPECT_EQ(Instance_Find(100000 + stride * (kCount - 1)), nullptr);
        Instance_Unregister(b);
        EXPECT_EQ(Instance_Find(middle), nullptr);
        EXPECT_EQ(Instance_DirectIdCount(), before);
    }
    EXPECT_EQ(found, 2 * kCount);
}

// An instance is in each pending-change array at most once, leaves it whatever its place, and
// those left keep their order; marking several and dropping them takes them out of every array at
// once. The three arrays stay as they were for the instances not named.
TEST_F(InstanceTest, PendingArraysHoldEachInstanceOnceAndKeepTheirOrder) {
    constexpr int32_t kCount = 12;
    CInstance* made[kCount];
    MakeRooted(made, 100200, "p");
    InstanceArray* arrays[] = {&g_InstanceActivationChanged, &g_InstanceDepthChanged, &g_InstanceObjectChanged};
    for (InstanceArray* a : arrays) InstanceArray_Clear(a);
    for (int32_t k = 0; k < kCount; ++k) {
        InstanceArray_Append(&g_InstanceDepthChanged, made[k]);
        if (k % 2 == 0) InstanceArray_Append(&g_InstanceObjectChanged, made[k]);
        InstanceArray_Append(&g_InstanceDepthChanged, made[k]);  // already there
    }
    auto contents = [](const InstanceArray& a) { return std::vector<CInstance*>(a.items, a.items + a.count); };
    ASSERT_EQ(g_InstanceDepthChanged.count, kCount);
    ASSERT_EQ(g_InstanceObjectChanged.count, kCount / 2);
    InstanceArray_Remove(&g_InstanceDepthChanged, made[5]);
    InstanceArray_Remove(&g_InstanceDepthChanged, made[5]);  // gone already
    InstanceArray_Remove(&g_InstanceObjectChanged, made[5]);  // never there
    // 2 and 3 leave every array they are in; 7 and 10 are in none they could leave twice.
    for (int32_t k : {2, 3, 7, 10}) InstanceArray_MarkLeaving(made[k]);
    InstanceArray_DropLeaving();
    std::vector<CInstance*> depth, object;
    for (int32_t k = 0; k < kCount; ++k) {
        if (k == 5 || k == 2 || k == 3 || k == 7 || k == 10) continue;
        depth.push_back(made[k]);
    }
    for (int32_t k = 0; k < kCount; k += 2)
        if (k != 2 && k != 10) object.push_back(made[k]);
    EXPECT_EQ(contents(g_InstanceDepthChanged), depth);
    EXPECT_EQ(contents(g_InstanceObjectChanged), object);
    EXPECT_EQ(g_InstanceActivationChanged.count, 0);
    // Those taken out can come back, once, at the end.
    InstanceArray_Append(&g_InstanceDepthChanged, made[2]);
    InstanceArray_Append(&g_InstanceDepthChanged, made[2]);
    depth.push_back(made[2]);
    EXPECT_EQ(contents(g_InstanceDepthChanged), depth);
    // Emptied, the array takes every instance again.
    InstanceArray_Empty(&g_InstanceDepthChanged);
    EXPECT_EQ(g_InstanceDepthChanged.count, 0);
    InstanceArray_Append(&g_InstanceDepthChanged, made[0]);
    EXPECT_EQ(contents(g_InstanceDepthChanged), std::vector<CInstance*>{made[0]});
    for (InstanceArray* a : arrays) InstanceArray_Clear(a);
    InstanceArray_Append(&g_InstanceObjectChanged, made[4]);
    EXPECT_EQ(contents(g_InstanceObjectChanged), std::vector<CInstance*>{made[4]});
    InstanceArray_Clear(&g_InstanceObjectChanged);
}

}  // namespace

}  // namespace Instance_test
