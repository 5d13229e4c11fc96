// The method value pool: freed slots are reused (also those the collector thread freed), each value
// goes back to where its memory came from whatever the pool's state when it is freed, values the
// collector frees in a loop of creations are each freed once, and a freed slot is poisoned for the
// address sanitizer. The pool is turned on here even in the sanitizer builds, where it is off by default.
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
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

// Two threads free values at once (the collector thread's sweep and another thread, each pushing
// onto the owner's shared list) while the owner keeps making values, takes that list over whenever
// its own runs dry, frees some of its own and turns the pool off and on. Each value carries a stamp
// its freer checks: a slot handed out again while its value waits to be freed changes the stamp.
// Afterwards every slot freed anywhere comes back before fresh space, none twice.
TEST_F(MethodPoolTest, SlotsFreedOnTwoThreadsWhileTheOwnerTakesThemOverAreHandedOutOnce) {
    constexpr int kRounds = 300;
    constexpr int kPerRound = 48;
    std::vector<char> stamps(size_t(kRounds) * kPerRound);
    struct Queued {
        CMethodObject* value;
        const char* stamp;
    };
    std::mutex lock;
    std::deque<Queued> queue;
    std::atomic<bool> done{false};
    std::atomic<int> wrongStamps{0};
    auto freer = [&] {
        for (;;) {
            Queued q{nullptr, nullptr};
            {
                std::lock_guard<std::mutex> held(lock);
                if (!queue.empty()) {
                    q = queue.front();
                    queue.pop_front();
                }
            }
            if (!q.value) {
                if (done.load(std::memory_order_acquire)) {
                    std::lock_guard<std::mutex> held(lock);
                    if (queue.empty()) return;
                }
                std::this_thread::yield();
                continue;
            }
            if (q.value->name != q.stamp) wrongStamps.fetch_add(1);
            delete q.value;
        }
    };
    std::thread first(freer), second(freer);

    std::set<void*> poolSlots;  // every address the pool handed out
    std::set<void*> mine;       // values the owner holds itself
    std::vector<std::pair<CMethodObject*, const char*>> kept;
    int handedTwice = 0;
    size_t serial = 0;
    for (int round = 0; round < kRounds; ++round) {
        const bool poolOn = round % 7 != 3;  // some rounds make the allocator's blocks
        MethodPool_SetEnabled(poolOn);
        std::vector<Queued> out;
        for (int i = 0; i < kPerRound; ++i) {
            auto* m = new CMethodObject();
            const char* stamp = &stamps[serial++];
            m->name = stamp;
            if (mine.count(m)) ++handedTwice;
            if (poolOn) poolSlots.insert(m);
            if (i % 5 == 0) {
                mine.insert(m);
                kept.emplace_back(m, stamp);
                continue;
            }
            GC_RemoveFromGenerations(m);  // what the sweep does before the hand-over
            GC_UnregisterObject(m);
            out.push_back({m, stamp});
        }
        {
            std::lock_guard<std::mutex> held(lock);
            queue.insert(queue.end(), out.begin(), out.end());
        }
        // The owner frees some of its own too, onto its own list, between the other threads' frees.
        while (kept.size() > 64) {
            auto [m, stamp] = kept[kept.size() / 2];
            kept.erase(kept.begin() + ptrdiff_t(kept.size() / 2));
            EXPECT_EQ(m->name, stamp) << "a value the owner holds was handed out again";
            mine.erase(m);
            Drop(m);
        }
    }
    MethodPool_SetEnabled(true);
    done.store(true, std::memory_order_release);
    first.join();
    second.join();
    EXPECT_EQ(handedTwice, 0) << "a live value's slot was handed out again";
    EXPECT_EQ(wrongStamps.load(), 0) << "a slot was handed out while its value waited to be freed";
    for (auto& [m, stamp] : kept) {
        EXPECT_EQ(m->name, stamp);
        Drop(m);
    }

    // Every pool slot is free now, on the owner's list or the shared one: all come back before the
    // fresh space (which lies past them), and none twice.
    std::set<void*> seen;
    std::vector<CMethodObject*> made;
    const size_t cap = size_t(MethodPool_FreeCount()) + poolSlots.size();
    size_t found = 0;
    while (found < poolSlots.size() && made.size() < cap) {
        auto* m = new CMethodObject();
        made.push_back(m);
        if (!seen.insert(m).second) ++handedTwice;
        found += poolSlots.count(m);
    }
    EXPECT_EQ(handedTwice, 0) << "a free slot was handed out twice";
    EXPECT_EQ(found, poolSlots.size()) << "a slot freed on another thread was lost";
    for (CMethodObject* m : made) Drop(m);
}

#ifdef METHOD_POOL_TEST_ASAN
// A freed slot is poisoned: a use of the value after its free is reported, as for any block.
TEST_F(MethodPoolTest, AValueReadAfterItsFreeIsReported) {
    auto* m = new CMethodObject();
    m->name = "gone";
    // Where the member lies, taken while the object is live (the type is not standard-layout).
    const size_t nameAt = size_t(reinterpret_cast<const char*>(&m->name) - reinterpret_cast<const char*>(m));
    Drop(m);
    // Read as bytes: a member access would first meet the type check of the free slot's vtable word.
    const volatile unsigned char* bytes = reinterpret_cast<const volatile unsigned char*>(m);
    EXPECT_DEATH({ [[maybe_unused]] unsigned char b = bytes[nameAt]; }, "use-after-poison");
}
#endif

}  // namespace MethodPool_test
