// The pooled chained Hash: nodes reused from the table's own blocks, every node reachable after
// deletes and refills, the blocks given back when the table empties, and a random run against a
// plain table.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "Platform/Hash.h"

namespace HashPool_test {

namespace {

using Pooled = Hash<int64_t, true>;

// The table's contents as key -> values in bucket order (repeats of a key keep their order).
std::multimap<int32_t, int64_t> Contents(Pooled& table) {
    std::multimap<int32_t, int64_t> out;
    table.ForEach([&](int32_t key, int64_t& value) { out.emplace(key, value); });
    return out;
}

TEST(HashPool, DeletedNodesAreReusedBeforeNewOnesAreCarved) {
    Pooled table(16);
    std::vector<Pooled::Node*> nodes;
    for (int32_t k = 0; k < 40; ++k) nodes.push_back(table.Insert(k, k * 10));
    std::set<Pooled::Node*> distinct(nodes.begin(), nodes.end());
    EXPECT_EQ(distinct.size(), nodes.size());
    // Three go; the next three inserts take exactly their nodes.
    std::set<Pooled::Node*> freed = {table.FindNode(3), table.FindNode(17), table.FindNode(39)};
    ASSERT_TRUE(table.Delete(3) && table.Delete(17) && table.Delete(39));
    std::set<Pooled::Node*> reused = {table.Insert(100, 1), table.Insert(101, 2), table.Insert(102, 3)};
    EXPECT_EQ(reused, freed);
    EXPECT_EQ(table.Count(), 40);
    for (int32_t k = 0; k < 40; ++k) {
        if (k == 3 || k == 17 || k == 39) {
            EXPECT_EQ(table.Find(k), nullptr) << k;
        } else {
            ASSERT_NE(table.Find(k), nullptr) << k;
        }
    }
    EXPECT_EQ(table.Get(101), 2);
}

TEST(HashPool, EmptyingByEitherWayLeavesATableThatFillsAgain) {
    struct Case {
        const char* how;
        void (*empty)(Pooled&, int32_t);
    } cases[] = {
        {"DeleteAll", [](Pooled& t, int32_t) { t.DeleteAll([](int64_t&) {}); }},
        {"Delete one by one", [](Pooled& t, int32_t n) {
             for (int32_t k = 0; k < n; ++k) t.Delete(k);
         }},
    };
    for (const Case& c : cases) {
        Pooled table(8);
        for (int32_t round = 0; round < 3; ++round) {
            const int32_t n = 50 + 700 * round;  // more than one block, then several
            for (int32_t k = 0; k < n; ++k) ASSERT_NE(table.Insert(k, k), nullptr) << c.how;
            EXPECT_EQ(table.Count(), n) << c.how;
            EXPECT_EQ(table.Get(n - 1, -1), n - 1) << c.how;
            c.empty(table, n);
            EXPECT_EQ(table.Count(), 0) << c.how;
            EXPECT_EQ(table.Find(0), nullptr) << c.how;
        }
    }
}

TEST(HashPool, ANodePutBackWhileTheTableIsClearedSurvivesTheClear) {
    Pooled table(4);
    for (int32_t k = 0; k < 20; ++k) table.Insert(k, k);
    bool reinserted = false;
    // A release that adds to the table (as a value's release can, through script) keeps its node. The
    // last bucket is cleared first: a key of it is not met again.
    table.DeleteAll([&](int64_t&) {
        if (!reinserted) {
            reinserted = true;
            table.Insert(1003, 7);
        }
    });
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.Get(1003, -1), 7);
    table.RemoveAll();
    EXPECT_EQ(table.Count(), 0);
}

TEST(HashPool, ATableEmptiedFromInsideTheLastReleaseKeepsTheNodeBeingReleased) {
    // DeleteAll counts a node out before its release runs. A release that empties the table meanwhile
    // (a clear of its own, or a key added and deleted again) brings the count to zero while the node
    // in hand is not yet back in the pool: its block must outlive the release.
    struct Case {
        const char* how;
        void (*reenter)(Pooled&);
    } cases[] = {
        {"a clear", [](Pooled& t) { t.RemoveAll(); }},
        {"a key added and deleted", [](Pooled& t) {
             t.Insert(5000, 1);
             t.Delete(5000);
         }},
    };
    for (const Case& c : cases) {
        Pooled table(4);
        for (int32_t k = 0; k < 3; ++k) table.Insert(k, k);
        int32_t released = 0;
        table.DeleteAll([&](int64_t& value) {
            if (++released == 3) {
                c.reenter(table);
                value = -1;  // the release still owns its value's storage
            }
        });
        EXPECT_EQ(table.Count(), 0) << c.how;
        // The nodes handed out next must be live memory, and distinct.
        std::set<Pooled::Node*> nodes;
        for (int32_t k = 0; k < 20; ++k) nodes.insert(table.Insert(k, k));
        EXPECT_EQ(nodes.size(), 20u) << c.how;
        for (int32_t k = 0; k < 20; ++k) EXPECT_EQ(table.Get(k, -1), k) << c.how;
    }
}

TEST(HashPool, ARandomRunMatchesAPlainTable) {
    Pooled pooled(32);
    Hash<int64_t> plain(32);
    std::mt19937 random(7);
    for (int32_t step = 0; step < 20000; ++step) {
        const int32_t key = (int32_t)(random() % 500);
        if (random() % 3 == 0) {
            EXPECT_EQ(pooled.Delete(key), plain.Delete(key));
        } else {
            pooled.Insert(key, step);
            plain.Insert(key, step);
        }
        if (step % 997 == 0) {
            std::multimap<int32_t, int64_t> expected;
            plain.ForEach([&](int32_t k, int64_t& v) { expected.emplace(k, v); });
            ASSERT_EQ(Contents(pooled), expected) << step;
        }
    }
    EXPECT_EQ(pooled.Count(), plain.Count());
}

}  // namespace

}  // namespace HashPool_test
