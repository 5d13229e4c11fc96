// Holds on native objects: an object disposed of while held is freed when its last hold ends, one
// not held is freed at once, and many holds at once (more than the list first has room for) keep
// their counts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "Files/Support/Support_Hold.h"

namespace Hold_test {

namespace {

std::vector<const void*> s_freed;
void RecordFree(void* object) { s_freed.push_back(object); }

TEST(Hold, ADisposedObjectIsFreedWhenItsLastHoldEnds) {
    s_freed.clear();
    int a = 0, b = 0;
    Hold_Dispose(&b, RecordFree);  // not held: at once
    EXPECT_EQ(s_freed, std::vector<const void*>{&b});
    {
        Held<int> outer(&a);
        {
            Held<int> inner(&a);
            Hold_Dispose(&a, RecordFree);
            EXPECT_EQ(Hold_PendingCount(), 1);
        }
        EXPECT_TRUE(Hold_IsHeld(&a));
        EXPECT_EQ(s_freed.size(), 1u);
    }
    EXPECT_FALSE(Hold_IsHeld(&a));
    EXPECT_EQ(Hold_PendingCount(), 0);
    EXPECT_EQ(s_freed, (std::vector<const void*>{&b, &a}));
}

TEST(Hold, ManyObjectsHeldAtOnceEndInAnyOrder) {
    s_freed.clear();
    constexpr int32_t kObjects = 40;
    int objects[kObjects] = {};
    for (int32_t i = 0; i < kObjects; ++i) {
        Hold_Take(&objects[i]);
        Hold_Take(&objects[i]);
    }
    for (int32_t i = 0; i < kObjects; i += 2) Hold_Dispose(&objects[i], RecordFree);
    EXPECT_EQ(Hold_PendingCount(), kObjects / 2);
    // The first holds end oldest first, the second newest first: only the second frees.
    for (int32_t i = 0; i < kObjects; ++i) Hold_Release(&objects[i]);
    EXPECT_TRUE(s_freed.empty());
    for (int32_t i = kObjects - 1; i >= 0; --i) {
        EXPECT_TRUE(Hold_IsHeld(&objects[i])) << i;
        Hold_Release(&objects[i]);
        EXPECT_FALSE(Hold_IsHeld(&objects[i])) << i;
    }
    EXPECT_EQ(s_freed.size(), (size_t)kObjects / 2);
    EXPECT_EQ(Hold_PendingCount(), 0);
    Hold_Release(&objects[0]);  // no hold left: nothing happens
    EXPECT_EQ(s_freed.size(), (size_t)kObjects / 2);
}

TEST(Hold, AFreeThatTakesHoldsAndAnErrorUnwindingThroughHoldsLeaveNoneBehind) {
    s_freed.clear();
    static int a = 0, b = 0, c = 0;
    // Freeing a runs code that holds c, disposes of b (still held further out) and ends its hold:
    // as script run from a container's destruction may.
    static auto freeA = [](void* object) {
        RecordFree(object);
        Held<int> during(&c);
        Hold_Dispose(&b, RecordFree);
        EXPECT_TRUE(Hold_IsHeld(&b));
    };
    try {
        Held<int> outer(&b);
        Held<int> middle(&a);
        Held<int> inner(&c);
        Hold_Dispose(&a, [](void* object) { freeA(object); });
        throw std::runtime_error("a built-in's error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(s_freed, (std::vector<const void*>{&a, &b}));
    for (const int* object : {&a, &b, &c}) EXPECT_FALSE(Hold_IsHeld(object));
    EXPECT_EQ(Hold_PendingCount(), 0);
    // The list is usable afterwards, from empty.
    {
        Held<int> again(&c);
        EXPECT_TRUE(Hold_IsHeld(&c));
    }
    EXPECT_FALSE(Hold_IsHeld(&c));
}

}  // namespace

}  // namespace Hold_test
