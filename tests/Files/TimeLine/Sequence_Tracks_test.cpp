// The track-path maps of sequence instances: entries found by the content of their paths through
// growth and removal (the gap behind a removed entry closed), replacement keeping the count and
// releasing the old value once, and every value released when the map is freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Files/TimeLine/Sequence_Tracks.h"
#include "Platform/MemoryManager.h"

namespace Sequence_Tracks_test {

namespace {

int32_t s_released = 0;
void Count(void* value) {
    ++s_released;
    MM_Free(value);
}

int32_t* Value(int32_t v) {
    auto* p = static_cast<int32_t*>(MM_Alloc(sizeof(int32_t)));
    *p = v;
    return p;
}

// Path i: the shared prefix (a sequence and a track) and two entries of its own; some share their
// low 32 bits' rotation pattern so that slots collide.
std::vector<void*> PathOf(int32_t i) {
    auto at = [](uintptr_t v) { return reinterpret_cast<void*>(v); };
    return {at(0x1000), at(0x2000), at(0x3000 + uintptr_t(i) * 8), at(0x40 + uintptr_t(i % 3) * 0x100000)};
}

int32_t Find(const TrackPathMap& map, int32_t i) {
    const std::vector<void*> path = PathOf(i);
    const auto* v = static_cast<int32_t*>(TrackPathMap_Find(map, path.data(), int32_t(path.size())));
    return v ? *v : -1;
}

TEST(TrackPathMaps, EntriesAreFoundByTheirPathsThroughGrowthAndRemoval) {
    s_released = 0;
    TrackPathMap map;
    constexpr int32_t n = 100;
    for (int32_t i = 0; i < n; ++i) {
        std::vector<void*> path = PathOf(i);
        ASSERT_TRUE(TrackPathMap_Insert(map, path.data(), int32_t(path.size()), Value(i), Count));
        path[2] = nullptr;  // the map holds its own copy
    }
    EXPECT_EQ(map.count, n);
    EXPECT_LE(float(map.count), 0.6f * float(map.capacity));
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(Find(map, i), i);
    // Removing every other entry leaves the rest reachable (the entries behind each are moved back).
    for (int32_t i = 0; i < n; i += 2) {
        const std::vector<void*> path = PathOf(i);
        TrackPathMap_RemoveAt(map, TrackPathMap_FindIndex(map, path.data(), int32_t(path.size())), Count);
    }
    EXPECT_EQ(map.count, n / 2);
    EXPECT_EQ(s_released, n / 2);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(Find(map, i), i % 2 ? i : -1) << i;
    // A shorter path with the same first entries is another key.
    const std::vector<void*> prefix = {PathOf(1)[0], PathOf(1)[1], PathOf(1)[2]};
    EXPECT_EQ(TrackPathMap_Find(map, prefix.data(), 3), nullptr);
    TrackPathMap_Free(map, Count);
    EXPECT_EQ(s_released, n);
    EXPECT_EQ(map.slots, nullptr);
    EXPECT_EQ(map.count, 0);
}

TEST(TrackPathMaps, InsertingAPresentPathReplacesItsValueAndKeepsTheCount) {
    s_released = 0;
    TrackPathMap map;
    const std::vector<void*> path = PathOf(7);
    ASSERT_TRUE(TrackPathMap_Insert(map, path.data(), 4, Value(1), Count));
    ASSERT_TRUE(TrackPathMap_Insert(map, path.data(), 4, Value(2), Count));
    EXPECT_EQ(map.count, 1);
    EXPECT_EQ(s_released, 1);
    EXPECT_EQ(Find(map, 7), 2);
    TrackPathMap_Free(map, Count);
    EXPECT_EQ(s_released, 2);
}

TEST(TrackPathMaps, APathHashingToZeroIsStillKept) {
    // The empty-slot mark is a hash of 0: no path may hash to it.
    void* none[1] = {nullptr};
    EXPECT_NE(TrackPathMap_Hash(none, 1), 0u);
    EXPECT_NE(TrackPathMap_Hash(none, 0), 0u);
    TrackPathMap map;
    ASSERT_TRUE(TrackPathMap_Insert(map, none, 1, Value(5), Count));
    const auto* v = static_cast<int32_t*>(TrackPathMap_Find(map, none, 1));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, 5);
    TrackPathMap_Free(map, Count);
}

}  // namespace

}  // namespace Sequence_Tracks_test
