// The run-time's Mutex under contention: threads that must sleep for the lock and be woken, a try
// that fails while another thread holds it, and deep re-entry. (A release by a thread that holds
// nothing is misuse the ThreadSanitizer build reports, so no test makes one.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Mutex.h"

namespace MutexContention_test {

TEST(MutexContention, ThreadsThatWaitAreWokenAndNeverOverlap) {
    Mutex m("TestMutex");
    constexpr int32_t kThreads = 4, kRounds = 20000;
    int64_t counter = 0;  // changed only under the lock: a lost update shows an overlap
    std::atomic<int32_t> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int32_t i = 0; i < kRounds; ++i) {
                MutexLock hold(m);
                MutexLock again(m);  // the owner re-enters under contention too
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                ++counter;
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, (int64_t)kThreads * kRounds);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
}

TEST(MutexContention, OthersCannotTakeAHeldLock) {
    Mutex m("TestMutex");
    ASSERT_TRUE(m.Lock());
    bool taken = true;
    std::thread other([&] {
        taken = m.TryLock();
    });
    other.join();
    EXPECT_FALSE(taken);
    EXPECT_TRUE(m.TryLock());  // the owner re-enters by a try as well
    m.Unlock();
    m.Unlock();
    std::thread after([&] {
        taken = m.TryLock();
        if (taken) m.Unlock();
    });
    after.join();
    EXPECT_TRUE(taken);
}

TEST(MutexContention, SleepersUnderMixedTakesAreAllWokenAndTheLockEndsFree) {
    // Holders that linger (so others go to sleep on the lock), tries that spin and deep re-entry, all
    // at once: a lost wake-up hangs here, an overlap shows in the count.
    Mutex m("TestMutex");
    constexpr int32_t kThreads = 8, kRounds = 3000;
    int64_t counter = 0;
    std::atomic<int32_t> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int32_t i = 0; i < kRounds; ++i) {
                const int32_t way = (t + i) % 4;
                if (way == 0) {
                    while (!m.TryLock()) std::this_thread::yield();
                } else {
                    m.Lock();
                }
                const int32_t depth = way == 2 ? 50 : 1;
                for (int32_t d = 1; d < depth; ++d) m.Lock();
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                ++counter;
                if (way == 3) std::this_thread::yield();  // hold it while others arrive
                inside.fetch_sub(1);
                for (int32_t d = 0; d < depth; ++d) m.Unlock();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, (int64_t)kThreads * kRounds);
    EXPECT_EQ(overlaps.load(), 0);
    bool taken = false;
    std::thread after([&] {
        taken = m.TryLock();
        if (taken) m.Unlock();
    });
    after.join();
    EXPECT_TRUE(taken);
}

TEST(MutexContention, ARecursiveOwnerReleasesOnlyAtItsLastUnlock) {
    Mutex m("TestMutex");
    constexpr int32_t kDepth = 100000;
    for (int32_t d = 0; d < kDepth; ++d) ASSERT_TRUE(m.Lock());
    auto triedElsewhere = [&] {
        bool taken = true;
        std::thread other([&] {
            taken = m.TryLock();
            if (taken) m.Unlock();
        });
        other.join();
        return taken;
    };
    for (int32_t d = 0; d < kDepth - 1; ++d) m.Unlock();
    EXPECT_FALSE(triedElsewhere());
    m.Unlock();
    EXPECT_TRUE(triedElsewhere());
    EXPECT_TRUE(triedElsewhere());
    EXPECT_TRUE(m.TryLock());
    m.Unlock();
}

}  // namespace MutexContention_test
