// Robin Hood maps (integer, pointer and string keys) and the chained Hash: growth, replacement,
// backward-shift removal, shrinking, the key whose hash is 0, and random runs against std::unordered_map.
#include "Platform/HashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Hook.h"

namespace HashMap_test {

namespace {

constexpr int32_t kZeroHashKey = 1903481007;

// Checks the table's shape: count matches the used slots, every entry can be reached from its home
// slot without crossing an empty slot, and along a probe run distances never drop by more than one
// (the Robin Hood order that lets lookups stop early).
template <class Map>
void ExpectWellFormed(const Map& map) {
    int32_t used = 0;
    for (int32_t s = 0; s < map.Capacity(); ++s) {
        const auto& e = map.Entries()[s];
        if (!e.IsUsed()) continue;
        ++used;
        EXPECT_EQ(e.Hash(), Map::HashOf(e.key));
        int32_t d = map.DistanceAt(s);
        for (int32_t back = 1; back <= d; ++back) {
            int32_t p = (s - back) & map.Mask();
            ASSERT_TRUE(map.Entries()[p].IsUsed()) << "hole inside the probe run of slot " << s;
        }
        if (d > 0) {
            int32_t prev = (s - 1) & map.Mask();
            EXPECT_GE(map.DistanceAt(prev), d - 1) << "slot " << s;
        }
    }
    EXPECT_EQ(used, map.Count());
}

// Integer keys whose home slot in a table of `capacity` slots is `home`.
std::vector<int32_t> KeysWithHome(int32_t capacity, int32_t home, size_t n) {
    std::vector<int32_t> keys;
    for (int32_t k = 1; keys.size() < n; ++k)
        if (static_cast<int32_t>(IntHashKey::Hash(k) & static_cast<uint32_t>(capacity - 1)) == home) keys.push_back(k);
    return keys;
}

}  // namespace

TEST(HashMap, KeyHashesAreTheStatedFormulas) {
    struct Case {
        int32_t key;
        uint32_t hash;
    };
    const Case cases[] = {
        {0, 1},
        {1, (0x9E3779B1u + 1u) & 0x7FFFFFFF},
        {-1, (0xFFFFFFFFu * 0x9E3779B1u + 1u) & 0x7FFFFFFF},
        {kZeroHashKey, 0},
        {100000, (100000u * 0x9E3779B1u + 1u) & 0x7FFFFFFF},
    };
    for (const Case& c : cases) EXPECT_EQ(IntHashMap<>::HashOf(c.key), c.hash) << c.key;

    uintptr_t p = 0x123456789AC0;
    EXPECT_EQ(PtrHashMap<>::HashOf(reinterpret_cast<void*>(p)), ((static_cast<uint32_t>(p >> 6) * 7u) + 1u) & 0x7FFFFFFF);
    EXPECT_EQ(StringHashMap<>::HashOf("abc"), MurmurHash3_32("abc", 3, 0) & 0x7FFFFFFF);
    EXPECT_EQ(StringHashMap<>::HashOf(""), 0u);
}

TEST(HashMap, GrowthThresholdsAndDoubling) {
    EXPECT_EQ(HashMap_GrowThreshold(8), 4);
    EXPECT_EQ(HashMap_GrowThreshold(16), 9);
    EXPECT_EQ(HashMap_GrowThreshold(128), 76);

    IntHashMap<int32_t> map(8);
    for (int32_t k = 0; k < 5; ++k) map.Insert(k, k * 10);
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.Count(), 5);
    map.Insert(5, 50);  // count 5 > 4 before this insertion: doubles first
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.GrowThreshold(), 9);
    EXPECT_EQ(map.Count(), 6);
    for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(map.Get(k, -1), k * 10);
    ExpectWellFormed(map);

    // 10 entries fit in 16 slots (the check is count > 9 before an insertion), the 11th doubles.
    for (int32_t k = 6; k < 10; ++k) map.Insert(k, k * 10);
    EXPECT_EQ(map.Capacity(), 16);
    map.Insert(10, 100);
    EXPECT_EQ(map.Capacity(), 32);
}

TEST(HashMap, ReplacingKeepsCountAndReleasesTheOldValue) {
    static std::vector<int32_t> released;
    released.clear();
    IntHashMap<int32_t> map(8);
    map.SetDeleteFn([](int32_t*, int32_t* value) { released.push_back(*value); });
    map.Insert(7, 1);
    map.Insert(8, 2);
    map.Insert(7, 3);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Get(7), 3);
    EXPECT_EQ(released, std::vector<int32_t>{1});

    map.Delete(8);
    EXPECT_EQ(released, (std::vector<int32_t>{1, 2}));
    map.Clear();
    EXPECT_EQ(released, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.Find(7), nullptr);
}

// A map at its growth point whose growth is refused (memory ran out) still replaces a key it holds:
// the replace needs no room. A caller that gave the old value back before the insert (the sequence
// reader, for a channel a key names twice) would otherwise leave the map holding what it freed.
TEST(HashMap, AReplaceNeedsNoGrowthWhenMemoryRunsOut) {
    IntHashMap<int32_t> map(4);
    for (int32_t k = 0; k < 3; ++k) map.Insert(k, k);
    ASSERT_GT(map.Count(), map.GrowThreshold()) << "the next insert grows the map";
    const MemoryOutOfMemoryCallback report = MemoryManager::GetOutOfMemoryCallback();
    MemoryManager::SetOutOfMemoryCallback(nullptr);
    MemoryManager::SetAllocationFailHook([](size_t) { return true; });
    map.Insert(2, 9);
    map.Insert(7, 7);  // a new key may be refused
    MemoryManager::SetAllocationFailHook(nullptr);
    MemoryManager::SetOutOfMemoryCallback(report);
    EXPECT_EQ(map.Get(2, -1), 9) << "the replace was refused";
    EXPECT_EQ(map.Count(), 3 + (map.Find(7) != nullptr));
}

TEST(HashMap, GrowthAndShrinkingDoNotReleaseValues) {
    static int released;
    released = 0;
    PtrHashMap<int32_t> map(16);
    map.SetDeleteFn([](void**, int32_t*) { ++released; });
    std::vector<int> objects(200);
    for (int& o : objects) map.Insert(&o, 1);
    for (size_t i = 0; i < 190; ++i) map.Delete(&objects[i]);
    EXPECT_EQ(released, 190);
    map.ShrinkToFit(16);
    EXPECT_EQ(released, 190);
    EXPECT_EQ(map.Count(), 10);
}

// The integer key 1903481007 hashes to 0, which the slot word must not mistake for an empty slot.
TEST(HashMap, KeyWithHashZeroIsKept) {
    IntHashMap<int32_t> map(8);
    map.Insert(kZeroHashKey, 42);
    EXPECT_EQ(map.Count(), 1);
    ASSERT_NE(map.Find(kZeroHashKey), nullptr);
    EXPECT_EQ(*map.Find(kZeroHashKey), 42);

    // Other keys sharing its home slot 0, then growth across several doublings.
    for (int32_t k : KeysWithHome(8, 0, 3)) map.Insert(k, k);
    for (int32_t k = 1000; k < 1100; ++k) map.Insert(k, k);
    ASSERT_NE(map.Find(kZeroHashKey), nullptr);
    EXPECT_EQ(*map.Find(kZeroHashKey), 42);
    ExpectWellFormed(map);

    int seen = 0;
    for (auto& e : map)
        if (e.key == kZeroHashKey) ++seen;
    EXPECT_EQ(seen, 1);

    map.Insert(kZeroHashKey, 43);  // replaced, not duplicated
    EXPECT_EQ(map.Count(), 1 + 3 + 100);
    EXPECT_EQ(map.Get(kZeroHashKey), 43);

    // Removing a neighbour must shift the zero-hash entry correctly; removing it must really remove it.
    for (int32_t k : KeysWithHome(map.Capacity(), 0, 2)) map.Delete(k);
    EXPECT_EQ(map.Get(kZeroHashKey), 43);
    EXPECT_TRUE(map.Delete(kZeroHashKey));
    EXPECT_EQ(map.Find(kZeroHashKey), nullptr);
    EXPECT_FALSE(map.Delete(kZeroHashKey));
    ExpectWellFormed(map);
}

TEST(HashMap, DeleteShiftsTheDisplacedRunBack) {
    IntHashMap<int32_t> map(32);
    // A run of five keys homed at slot 3 and two homed at slot 4 behind them.
    std::vector<int32_t> run = KeysWithHome(32, 3, 5);
    std::vector<int32_t> next = KeysWithHome(32, 4, 2);
    for (int32_t k : run) map.Insert(k, k);
    for (int32_t k : next) map.Insert(k, k);
    ExpectWellFormed(map);
    EXPECT_EQ(map.DistanceAt(3 + 6), 5);  // last of the slot-4 keys sits five slots from home

    for (int32_t victim : {run[0], run[2], next[0]}) {
        ASSERT_TRUE(map.Delete(victim));
        ExpectWellFormed(map);
        EXPECT_EQ(map.Find(victim), nullptr);
    }
    for (int32_t k : {run[1], run[3], run[4], next[1]}) EXPECT_EQ(map.Get(k, -1), k);
    // Everything moved back: slots 3..6 now hold the four survivors, slot 7 is empty.
    for (int32_t s = 3; s <= 6; ++s) EXPECT_TRUE(map.Entries()[s].IsUsed());
    EXPECT_FALSE(map.Entries()[7].IsUsed());
}

TEST(HashMap, AbsentKeysAreNotFound) {
    IntHashMap<int32_t> map(16);
    std::vector<int32_t> run = KeysWithHome(16, 5, 4);
    for (size_t i = 0; i < 3; ++i) map.Insert(run[i], 1);
    EXPECT_EQ(map.Find(run[3]), nullptr);                       // same home, past the run
    EXPECT_EQ(map.Find(KeysWithHome(16, 6, 1)[0]), nullptr);    // stops at a poorer occupant
    EXPECT_EQ(map.Find(KeysWithHome(16, 12, 1)[0]), nullptr);   // empty home slot
    EXPECT_FALSE(map.Contains(run[3]));
}

TEST(HashMap, ShrinkToFitPicksTheSmallestPowerOfTwo) {
    struct Case {
        int32_t capacity, count, minimum, expected;
    };
    const Case cases[] = {
        {64, 3, 16, 16},    // target 4, below the minimum
        {512, 20, 16, 64},  // 20 x 1.6666666 -> 33 -> 64
        {64, 10, 8, 16},    // 16.67 -> 16, exactly a power of two
        {64, 11, 8, 32},    // 18.33 -> 18 -> 32
        {16, 8, 16, 16},    // never grows
        {32, 1, 8, 8},
    };
    for (const Case& c : cases) {
        PtrHashMap<int32_t> map(c.capacity);
        std::vector<char> objects(static_cast<size_t>(c.count) * 64);
        for (int32_t i = 0; i < c.count; ++i) map.Insert(&objects[static_cast<size_t>(i) * 64], i);
        ASSERT_EQ(map.Capacity(), c.capacity);
        map.ShrinkToFit(c.minimum);
        EXPECT_EQ(map.Capacity(), c.expected) << c.capacity << "/" << c.count;
        EXPECT_EQ(map.Count(), c.count);
        for (int32_t i = 0; i < c.count; ++i) EXPECT_EQ(map.Get(&objects[static_cast<size_t>(i) * 64], -1), i);
        ExpectWellFormed(map);
    }
}

TEST(HashMap, StringKeysCompareByContent) {
    StringHashMap<int32_t> map(128);
    std::string a = "image_angle", b = "image_angle";
    map.Insert(a.c_str(), 5);
    EXPECT_EQ(map.Get(b.c_str(), -1), 5);
    map.Insert(b.c_str(), 6);
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(map.Get("image_angle", -1), 6);
    EXPECT_EQ(map.Get("image_angl", -1), -1);
    map.Insert("", 9);
    EXPECT_EQ(map.Get(nullptr, -1), 9);  // a null key reads as the empty text
}

// Value cells of a struct type (as member maps keep them) stay put until the map changes.
TEST(HashMap, CellValuesAndFindOrInsert) {
    struct Cell {
        double number;
        int32_t flags;
        int32_t kind;
    };
    IntHashMap<Cell> map(8);
    bool inserted = false;
    Cell* cell = map.FindOrInsert(100001, Cell{0, 0, 5}, &inserted);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(inserted);
    cell->number = 2.5;
    EXPECT_EQ(map.FindOrInsert(100001, Cell{}, &inserted)->number, 2.5);
    EXPECT_FALSE(inserted);
    Cell* placed = map.InsertAndGet(100002, Cell{7, 0, 0});
    EXPECT_EQ(placed, map.Find(100002));
    // InsertAndGet reports the slot of the new key even when it displaced others.
    for (int32_t k : KeysWithHome(8, 2, 4)) {
        Cell* c = map.InsertAndGet(k, Cell{static_cast<double>(k), 0, 0});
        ASSERT_EQ(c, map.Find(k));
        EXPECT_EQ(c->number, k);
    }
}

TEST(HashMap, MovedMapsKeepTheirEntries) {
    IntHashMap<int32_t> a(8);
    a.Insert(1, 10);
    IntHashMap<int32_t> b(std::move(a));
    EXPECT_EQ(b.Get(1), 10);
    EXPECT_EQ(a.Find(1), nullptr);  // NOLINT: a moved-from map is empty and still usable
    a.Insert(2, 20);
    EXPECT_EQ(a.Get(2), 20);
    a = std::move(b);
    EXPECT_EQ(a.Get(1), 10);
    EXPECT_EQ(a.Find(2), nullptr);
}

// Random inserts, replacements and deletes checked against std::unordered_map after every step.
template <class Map, class MakeKey>
void RunAgainstOracle(uint32_t seed, int32_t capacity, int32_t keySpace, int32_t steps, MakeKey makeKey) {
    using Key = typename Map::Key;
    Map map(capacity);
    std::unordered_map<int32_t, int32_t> oracle;  // key index -> value
    std::mt19937 rng(seed);
    for (int32_t step = 0; step < steps; ++step) {
        int32_t index = static_cast<int32_t>(rng() % static_cast<uint32_t>(keySpace));
        Key key = makeKey(index);
        if (rng() % 3 == 0) {
            EXPECT_EQ(map.Delete(key), oracle.erase(index) == 1);
        } else {
            map.Insert(key, step);
            oracle[index] = step;
        }
        ASSERT_EQ(map.Count(), static_cast<int32_t>(oracle.size()));
        if (step % 97 == 0) ExpectWellFormed(map);
    }
    ExpectWellFormed(map);
    for (int32_t index = 0; index < keySpace; ++index) {
        auto it = oracle.find(index);
        int32_t* value = map.Find(makeKey(index));
        if (it == oracle.end()) {
            EXPECT_EQ(value, nullptr) << index;
        } else {
            ASSERT_NE(value, nullptr) << index;
            EXPECT_EQ(*value, it->second);
        }
    }
    int32_t walked = 0;
    for (auto& e : map) {
        (void)e;
        ++walked;
    }
    EXPECT_EQ(walked, map.Count());
}

TEST(HashMap, RandomRunsMatchUnorderedMap) {
    struct Case {
        uint32_t seed;
        int32_t capacity, keySpace, steps;
    };
    const Case cases[] = {{1, 8, 16, 2000}, {2, 8, 3000, 20000}, {3, 128, 500, 20000}, {4, 16, 100000, 30000}};

    // Integer keys spread over the whole range, with the zero-hash key and its neighbours included.
    std::vector<int32_t> ints;
    std::mt19937 pick(99);
    for (int32_t i = 0; i < 100000; ++i) ints.push_back(static_cast<int32_t>(pick()));
    ints[0] = kZeroHashKey;
    ints[1] = 0;
    ints[2] = -1;
    ints[3] = INT32_MIN;
    ints[4] = INT32_MIN + kZeroHashKey;  // same 31-bit hash as the zero-hash key, different key
    std::sort(ints.begin(), ints.end());
    ints.erase(std::unique(ints.begin(), ints.end()), ints.end());
    std::shuffle(ints.begin(), ints.end(), pick);
    std::vector<char> objects(100000 * 16);
    std::vector<std::string> names;
    for (int32_t i = 0; i < 100000; ++i) names.push_back("name_" + std::to_string(i));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        int32_t keySpace = std::min<int32_t>(c.keySpace, static_cast<int32_t>(ints.size()));
        RunAgainstOracle<IntHashMap<int32_t>>(c.seed, c.capacity, keySpace, c.steps, [&](int32_t i) { return ints[i]; });
        RunAgainstOracle<PtrHashMap<int32_t>>(c.seed, c.capacity, keySpace, c.steps,
                                              [&](int32_t i) { return static_cast<void*>(&objects[static_cast<size_t>(i) * 16]); });
        RunAgainstOracle<StringHashMap<int32_t>>(c.seed, c.capacity, keySpace, c.steps, [&](int32_t i) { return names[i].c_str(); });
    }
}

// Many keys inserted and then removed in another order: every remaining key survives each step.
TEST(HashMap, ManyKeysSurviveGrowthAndRemoval) {
    IntHashMap<int32_t> map(8);
    const int32_t n = 4000;
    for (int32_t k = 0; k < n; ++k) map.Insert(k * 7919, k);
    EXPECT_EQ(map.Capacity(), 8192);  // 4000 entries pass the limit of 4096 slots (2457), not of 8192 (4915)
    std::vector<int32_t> order(n);
    for (int32_t k = 0; k < n; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(map.Delete(order[i] * 7919));
        if (i % 500 == 0) {
            for (int32_t j = i + 1; j < n; ++j) ASSERT_EQ(map.Get(order[j] * 7919, -1), order[j]);
        }
    }
    EXPECT_EQ(map.Count(), 0);
}

TEST(Hash, SharedBucketsChainAndRemove) {
    Hash<int32_t> ids(512);
    EXPECT_EQ(ids.Mask(), 511);
    const int32_t keys[] = {100000, 100000 + 512, 100000 + 1024, 100001, -512};
    for (int32_t k : keys) ids.Insert(k, k / 2);
    EXPECT_EQ(ids.Count(), 5);
    for (int32_t k : keys) EXPECT_EQ(ids.Get(k, -1), k / 2) << k;
    EXPECT_EQ(ids.Find(100000 + 2048), nullptr);

    const auto& bucket = ids.BucketAt(100000 & 511);
    ASSERT_NE(bucket.first, nullptr);
    EXPECT_EQ(bucket.first->key, 100000);  // insertion order within a bucket
    EXPECT_EQ(bucket.last->key, 100000 + 1024);

    EXPECT_TRUE(ids.Delete(100000 + 512));  // middle of a chain
    EXPECT_FALSE(ids.Delete(100000 + 512));
    EXPECT_EQ(ids.Get(100000, -1), 50000);
    EXPECT_EQ(ids.Get(100000 + 1024, -1), (100000 + 1024) / 2);
    EXPECT_TRUE(ids.Delete(100000 + 1024));  // tail
    EXPECT_EQ(bucket.last->key, 100000);
    EXPECT_EQ(ids.Count(), 3);
}

TEST(Hash, WalkMayDeleteTheVisitedNodeAndDeleteAllReleasesEverything) {
    Hash<int32_t*> map(8);
    std::vector<int32_t> values(40);
    for (int32_t i = 0; i < 40; ++i) map.Insert(i, &values[i]);
    std::vector<int32_t> visited;
    map.ForEach([&](int32_t key, int32_t*&) {
        visited.push_back(key);
        if (key % 2) map.Delete(key);
    });
    EXPECT_EQ(visited.size(), 40u);
    EXPECT_EQ(visited[0], 0);
    EXPECT_EQ(visited[1], 8);  // bucket 0 in insertion order, then bucket 1
    EXPECT_EQ(map.Count(), 20);

    int released = 0;
    map.DeleteAll([&](int32_t*& v) {
        *v = -1;
        ++released;
    });
    EXPECT_EQ(released, 20);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(values[2], -1);
    EXPECT_EQ(values[3], 0);
    map.Insert(3, &values[3]);
    EXPECT_EQ(map.Get(3), &values[3]);
}

}  // namespace HashMap_test
