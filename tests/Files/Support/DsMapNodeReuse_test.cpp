// ds_map whose nodes are reused: keys of every kind deleted and added again in a map of few buckets (so
// the seeded index is built and kept), emptied now and then (the node blocks go back) and refilled.
// Every look-up, the size and the walk must agree with a plain model after each change.
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DsMap_Fixture.h"

namespace DsMapNodeReuse_test {

namespace {

using DsMapNodeReuse = MapGridFixture;

struct Key {
    Val value;
    std::string name;  // kind and payload: two keys are one exactly when their names are
};

std::vector<Key> KeysOfEveryKind() {
    std::vector<Key> keys;
    const double reals[] = {-0.0, 0.0, 0.5, -2.5, 1e300, 4.9e-324, 2147483648.0, -2147483649.0, 1e15 + 0.5};
    for (double d : reals) {
        char name[48];
        std::snprintf(name, sizeof name, "real %a", d);
        keys.push_back({R(d), name});
    }
    for (int32_t i = 0; i < 12; ++i) keys.push_back({R(i * 7 + 100), "real " + std::to_string(i * 7 + 100)});
    for (int32_t i = 0; i < 12; ++i) {
        const std::string text = "key " + std::to_string(i);
        keys.push_back({S(text.c_str()), "text " + text});
    }
    keys.push_back({S(""), "text "});
    for (int32_t i = 0; i < 6; ++i) keys.push_back({Val::Int32(-1000 - i), "int " + std::to_string(-1000 - i)});
    for (int32_t i = 0; i < 6; ++i) keys.push_back({Val::Int64((int64_t)1 << 40 | i), "int64 " + std::to_string(i)});
    keys.push_back({U(), "undefined"});
    return keys;
}

}  // namespace

TEST_F(DsMapNodeReuse, ChurnOfEveryKeyKindAgreesWithAModel) {
    const std::vector<Key> keys = KeysOfEveryKind();
    std::mt19937 random(11);
    for (int32_t buckets : {1, 4, 64}) {
        CDsMap& map = *new CDsMap(buckets);
        struct Discard {
            CDsMap* map;
            ~Discard() { DsMap_Discard(map); }
        } discard{&map};
        std::map<std::string, double> model;
        auto check = [&](int32_t step) {
            ASSERT_EQ(map.Size(), (int32_t)model.size()) << buckets << " buckets, step " << step;
            for (const Key& k : keys) {
                const DsMapEntry* e = map.Find(&k.value.v);
                auto it = model.find(k.name);
                ASSERT_EQ(e != nullptr, it != model.end()) << k.name << ", step " << step;
                if (e) {
                    ASSERT_EQ(e->value.val, it->second) << k.name << ", step " << step;
                }
            }
            int32_t walked = 0;
            for (const DsMapEntry* e = map.FindFirst(); e && walked <= map.Size(); e = map.FindNext(&e->key)) ++walked;
            ASSERT_EQ(walked, map.Size()) << buckets << " buckets, step " << step;
        };
        for (int32_t step = 0; step < 6000; ++step) {
            const Key& k = keys[random() % keys.size()];
            const uint32_t what = random() % 100;
            if (what < 55) {
                const Val value = R(step);
                map.Set(&k.value.v, &value.v, nullptr);
                model[k.name] = step;
            } else if (what < 97) {
                map.Delete(&k.value.v);
                model.erase(k.name);
            } else if (what < 99) {
                // Emptied key by key: the last delete gives the blocks back while the map lives on.
                for (const Key& each : keys) map.Delete(&each.value.v);
                model.clear();
            } else {
                map.Clear();
                model.clear();
            }
            if (step % 50 == 0 || what >= 97) check(step);
            if (HasFatalFailure()) return;
        }
        check(-1);
    }
}

}  // namespace DsMapNodeReuse_test
