// Held records: a record released while any hold (or built-in) is up is freed when the last one
// ends, one released with none up is freed at once, holds moved between scopes keep their count,
// and an error unwinding through holds leaves none behind.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "Files/Code/Code_Guard.h"
#include "Files/Support/Support_Hold.h"

namespace Hold_test {

namespace {

std::vector<const void*> s_freed;
void RecordFree(void* object) { s_freed.push_back(object); }

TEST(Hold, ARecordReleasedWhileHeldIsFreedWhenTheLastHoldEnds) {
    s_freed.clear();
    int a = 0, b = 0;
    Guard_Release(RecordFree, &b);  // nothing held: at once
    EXPECT_EQ(s_freed, std::vector<const void*>{&b});
    {
        Held<int> outer(&a);
        {
            Held<int> inner(&a);
            Guard_Release(RecordFree, &a);
            EXPECT_EQ(Guard_Pending(), 1);
        }
        EXPECT_TRUE(Guard_Active());
        EXPECT_EQ(s_freed.size(), 1u);
    }
    EXPECT_EQ(s_freed, (std::vector<const void*>{&b, &a}));
    EXPECT_FALSE(Guard_Active());
    // An empty hold (a look-up that found nothing) holds nothing.
    Held<int> none(nullptr);
    EXPECT_FALSE(none);
    EXPECT_FALSE(Guard_Active());
}

TEST(Hold, MovedHoldsKeepTheirCount) {
    s_freed.clear();
    int a = 0, b = 0;
    {
        Held<int> first(&a);
        Held<int> moved(std::move(first));
        EXPECT_FALSE(first);
        Held<int> other(&b);
        other = std::move(moved);  // b's hold ends, a's goes on
        Guard_Release(RecordFree, &a);
        EXPECT_TRUE(s_freed.empty());
    }
    EXPECT_EQ(s_freed, std::vector<const void*>{&a});
    EXPECT_FALSE(Guard_Active());
}

TEST(Hold, AFreeThatTakesHoldsAndAnErrorUnwindingThroughHoldsLeaveNoneBehind) {
    s_freed.clear();
    static int a = 0, b = 0, c = 0;
    // Freeing a runs code that holds c and releases b: as script run from a container's
    // destruction may. b waits for that hold, and goes in the same pass.
    try {
        Held<int> outer(&b);
        Held<int> middle(&a);
        Held<int> inner(&c);
        Guard_Release(
            [](void* object) {
                RecordFree(object);
                Held<int> during(&c);
                Guard_Release(RecordFree, &b);
                EXPECT_EQ(s_freed.size(), 1u);
            },
            &a);
        throw std::runtime_error("a built-in's error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(s_freed, (std::vector<const void*>{&a, &b}));
    EXPECT_FALSE(Guard_Active());
    EXPECT_EQ(Guard_Pending(), 0);
}

}  // namespace

}  // namespace Hold_test
