// The run-time's Mutex under contention and misuse: threads that must sleep for the lock and be
// woken, a try that fails while another thread holds it, and a release by a thread that holds nothing.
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

TEST(MutexContention, OthersCannotTakeOrReleaseAHeldLock) {
    Mutex m("TestMutex");
    ASSERT_TRUE(m.Lock());
    bool taken = true;
    std::thread other([&] {
        m.Unlock();  // not the owner: nothing is released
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

}  // namespace MutexContention_test
