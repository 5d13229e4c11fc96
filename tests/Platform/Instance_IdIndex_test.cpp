// The id map's constant-time index: ids that share their low bits (one chain of the map, 512 apart),
// negative ids and the ends of the int32 range are told apart, found and removed one by one.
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

}  // namespace

}  // namespace Instance_IdIndex_test
