// The method value pool: freed slots are reused (also those the collector thread freed), each value
// goes back to where its memory came from whatever the pool's state when it is freed, values the
// collector frees in a loop of creations are each freed once, and a freed slot is poisoned for the
// address sanitizer. The pool is turned on here even in the sanitizer builds, where it is off by default.
#include <cstddef>
#include <set>
#include <thread>
#include <vector>

#include "ObjectTestUtil.h"
#include "Platform/MethodObject.h"

#if defined(__SANITIZE_ADDRESS__)
#define METHOD_POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define METHOD_POOL_TEST_ASAN 1
#endif
#endif

namespace MethodPool_test {

namespace {

class MethodPoolTest : public ObjectWorld {
protected:
    bool wasOn = false;
    void SetUp() override {
        wasOn = MethodPool_Enabled();
        MethodPool_SetEnabled(true);
        ObjectWorld::SetUp();
    }
    void TearDown() override {
        ObjectWorld::TearDown();
        MethodPool_SetEnabled(wasOn);
    }
    // A value out of the collector's reach, freed as an explicit destruction frees it.
    static void Drop(CScriptObject* value) { CScriptObject::Destroy(value, false); }
};

}  // namespace

// The pool is claimed by the first thread that makes a value with it on: the test program's main
// thread, which runs every test here.
TEST_F(MethodPoolTest, FreedSlotsAreTheNextValuesSlots) {
    auto* first = new CMethodObject();
    void* at = first;
    Drop(first);
    auto* again = new CMethodObject();
    EXPECT_EQ(static_cast<void*>(again), at) << "the latest freed slot is handed out first";
    Drop(again);

    // A thousand values freed, then a thousand made: every one from a listed slot, none fresh.
    std::vector<CMethodObject*> values;
    for (int i = 0; i < 1000; ++i) values.push_back(new CMethodObject());
    std::set<void*> freed(values.begin(), values.end());
    for (CMethodObject* m : values) Drop(m);
    const int32_t waiting = MethodPool_FreeCount();
    values.clear();
    for (int i = 0; i < 1000; ++i) values.push_back(new CMethodObject());
    EXPECT_EQ(MethodPool_FreeCount(), waiting - 1000);
    for (CMethodObject* m : values) EXPECT_TRUE(freed.count(m)) << "a fresh slot was taken while freed ones waited";
    for (CMethodObject* m : values) Drop(m);
}

// The collector thread frees onto a list of its own, which the game thread takes over once its
// own list is empty; until then those slots are not handed out twice or lost.
TEST_F(MethodPoolTest, SlotsFreedOnAnotherThreadAreReusedByTheOwner) {
    constexpr int kCount = 64;
    std::vector<CMethodObject*> values;
    for (int i = 0; i < kCount; ++i) values.push_back(new CMethodObject());
    std::set<void*> freedThere(values.begin(), values.end());
    for (CMethodObject* m : values) {  // what the sweep does before the hand-over
        GC_RemoveFromGenerations(m);
        GC_UnregisterObject(m);
    }
    std::thread other([&values] {
        for (CMethodObject* m : values) delete m;
    });
    other.join();

    // The owner's own list comes first, then what the other thread freed, then fresh space: within
    // that many values plus kCount, every slot freed there is handed out, and none twice.
    const int32_t before = MethodPool_FreeCount();
    std::vector<CMethodObject*> made;
    for (int i = 0; i < before + kCount; ++i) made.push_back(new CMethodObject());
    std::set<void*> handed(made.begin(), made.end());
    EXPECT_EQ(handed.size(), made.size()) << "a slot was handed out twice";
    for (void* p : freedThere) EXPECT_TRUE(handed.count(p)) << "a slot freed on the other thread was lost";
    for (CMethodObject* m : made) Drop(m);
}

// Values made with the pool off, or by a thread that does not own it, are the allocator's blocks and
// go back to it when freed with the pool on (and pool slots go back to the pool when it is off):
// the sanitizer reports a block given to the wrong side.
TEST_F(MethodPoolTest, EachValueGoesBackWhereItCameFrom) {
    MethodPool_SetEnabled(false);
    auto* fromHeap = new CMethodObject();
    MethodPool_SetEnabled(true);
    auto* fromPool = new CMethodObject();
    CMethodObject* fromOtherThread = nullptr;
    std::thread other([&fromOtherThread] { fromOtherThread = new CMethodObject(); });
    other.join();
    GC_RemoveFromGenerations(fromOtherThread);
    GC_UnregisterObject(fromOtherThread);

    const int32_t waiting = MethodPool_FreeCount();
    Drop(fromHeap);
    delete fromOtherThread;
    EXPECT_EQ(MethodPool_FreeCount(), waiting) << "an allocator block joined the pool";
    MethodPool_SetEnabled(false);
    Drop(fromPool);
    EXPECT_EQ(MethodPool_FreeCount(), waiting + 1) << "a pool slot left the pool";
    MethodPool_SetEnabled(true);
}

// A loop that makes a bound method value per step and drops it, with collections between the
// steps freeing on the collector thread (onto its own list, taken over by the game thread while it
// makes more): every dropped value is freed, once (the sanitizer sees a second free), and the live
// one survives with what it holds.
TEST_F(MethodPoolTest, ValuesTheCollectorThreadFreesWhileMoreAreMadeAreFreedOnce) {
    GC_StartThread();
    ASSERT_TRUE(GC_ThreadRunning());
    CScriptObject* target = NewStruct();
    Root("target", target);
    std::vector<CWeakRef*> dropped;
    for (int frame = 0; frame < 40; ++frame) {
        for (int i = 0; i < 200; ++i) {
            auto* m = new CMethodObject();
            m->boundSelf.pObj = target;
            m->boundSelf.flags = 0;
            m->boundSelf.kind = KIND_OBJECT;
            GC_WriteBarrier(m, target);
            if (i == 0) Root("kept", m);  // the last frame's first value stays
            if (i == 1 && frame % 8 == 0) dropped.push_back(Watch(m));
        }
        GC_Collect(frame % 10 == 9 ? 4 : -1);
    }
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    for (CWeakRef* w : dropped) EXPECT_EQ(w->target, nullptr) << "a dropped value was never freed";
    auto* kept = static_cast<CMethodObject*>(globals->GetMemberByKnownName("kept")->pObj);
    ASSERT_EQ(kept->kind, OBJECT_KIND_METHOD);
    EXPECT_EQ(kept->boundSelf.pObj, target);
    GC_StopThread();
}

#ifdef METHOD_POOL_TEST_ASAN
// A freed slot is poisoned: a use of the value after its free is reported, as for any block.
TEST_F(MethodPoolTest, AValueReadAfterItsFreeIsReported) {
    auto* m = new CMethodObject();
    m->name = "gone";
    Drop(m);
    // Read as bytes: a member access would first meet the type check of the free slot's vtable word.
    const volatile unsigned char* bytes = reinterpret_cast<const volatile unsigned char*>(m);
    EXPECT_DEATH({ [[maybe_unused]] unsigned char b = bytes[offsetof(CMethodObject, name)]; }, "use-after-poison");
}
#endif

}  // namespace MethodPool_test
