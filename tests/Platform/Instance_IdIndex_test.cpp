// The id map's constant-time index: ids that share their low bits (one chain of the map, 512 apart),
// negative ids and the ends of the int32 range are told apart, found and removed one by one; and the
// ids a game makes, one after another or 512 apart, spread over the index so no look-up walks far.
#include <cstdint>
#include <string>
#include <vector>

#include "ObjectTestUtil.h"
#include "Platform/Instance.h"

namespace Instance_IdIndex_test {

namespace {

class InstanceIdIndexTest : public ObjectWorld {
protected:
    void TearDown() override {
        Instance_ForgetAll();
        ObjectWorld::TearDown();
    }
};

// Registers every id with its own instance, checks each is found as itself, then removes them in a
// mixed order and checks after each removal that the removed id is gone and a survivor stays.
TEST_F(InstanceIdIndexTest, IdsThatShareLowOrHighBitsAreToldApart) {
    std::vector<int32_t> ids;
    for (int32_t k = 0; k < 64; ++k) ids.push_back(100000 + 512 * k);  // one chain of the map
    for (int32_t k = 0; k < 64; ++k) ids.push_back(int32_t(uint32_t(k) << 23) | 5);  // same low 23 bits
    for (int32_t id : {0, 1, -1, 511, 512, -512, INT32_MAX, INT32_MIN, INT32_MIN + 512, INT32_MAX - 511})
        ids.push_back(id);
    std::vector<CInstance*> made;
    for (size_t k = 0; k < ids.size(); ++k) {
        auto* instance = new CInstance(ids[k], 1, true, 0, 0);
        Root(("i" + std::to_string(k)).c_str(), instance);
        Instance_Register(instance);
        made.push_back(instance);
    }
    size_t found = 0;
    for (size_t k = 0; k < ids.size(); ++k) found += Instance_Find(ids[k]) == made[k];
    EXPECT_EQ(found, ids.size());
    for (size_t step = 0; step < ids.size(); ++step) {
        const size_t k = (step * 37) % ids.size();  // 37 is prime to the count: each once
        Instance_Unregister(made[k]);
        EXPECT_EQ(Instance_Find(ids[k]), nullptr) << ids[k];
        const size_t survivor = (k * 37 + 1) % ids.size();
        bool gone = false;
        for (size_t s = 0; s <= step; ++s) gone |= (s * 37) % ids.size() == survivor;
        if (!gone) {
            EXPECT_EQ(Instance_Find(ids[survivor]), made[survivor]) << ids[survivor];
        }
    }
}

// Registers 16,384 ids of each pattern (one instance standing for each id in turn) and checks the
// farthest any id sits from its home slot. A well-spread table at its fill keeps that to a few dozen;
// a key whose low bits ignore the bits the pattern varies piles the ids into runs hundreds long.
TEST_F(InstanceIdIndexTest, IdsMadeInARowOrOneChainApartSpreadOverTheIndex) {
    struct Pattern {
        const char* name;
        int32_t first, stride;
    };
    const Pattern patterns[] = {{"one after another", 100000, 1}, {"one chain, 512 apart", 100000, 512},
                                {"65,536 apart", 7, 65536}, {"from the top down", INT32_MAX, -3}};
    constexpr int32_t kIds = 16384;
    auto* stand = new CInstance(1, 1, true, 0, 0);
    Root("stand", stand);
    for (const Pattern& p : patterns) {
        for (int32_t k = 0; k < kIds; ++k) {
            stand->id = int32_t(int64_t(p.first) + int64_t(p.stride) * k);
            Instance_Register(stand);
        }
        ASSERT_EQ(Instance_DirectIdCount(), kIds) << p.name;  // every id went into the index
        EXPECT_LE(Instance_DirectIdLongestProbe(), 40) << p.name;
        for (int32_t k = 0; k < kIds; ++k) {
            stand->id = int32_t(int64_t(p.first) + int64_t(p.stride) * k);
            Instance_Unregister(stand);
        }
        EXPECT_EQ(Instance_DirectIdCount(), 0) << p.name;
    }
}

}  // namespace

}  // namespace Instance_IdIndex_test
