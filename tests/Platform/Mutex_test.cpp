// Recursive mutex: re-entry by the owner, exclusion of other threads.
#include "Platform/Mutex.h"
#include <gtest/gtest.h>
#include <thread>

namespace Mutex_test {

TEST(Mutex, OwnerReentersAndOthersWait) {
    Mutex m("TestMutex");
    ASSERT_TRUE(m.Lock());
    ASSERT_TRUE(m.Lock());
    int counter = 0;
    std::thread other([&] { MutexLock hold(m); counter = 2; });
    counter = 1;
    m.Unlock();
    EXPECT_EQ(counter, 1);  // still held once
    m.Unlock();
    other.join();
    EXPECT_EQ(counter, 2);
}

TEST(Mutex, ScopedHoldIsReleasedByAnUnwindingError) {
    Mutex m("TestMutex");
    try {
        MutexLock hold(m);
        MutexLock again(&m);  // re-entry by the owner
        throw 1;
    } catch (int) {
    }
    bool taken = false;
    std::thread other([&] {
        taken = m.TryLock();
        if (taken) m.Unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}

}  // namespace Mutex_test
