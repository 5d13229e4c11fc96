// ds_map under keys made to share one hash (the CRC is linear, so a hostile text can hold thousands):
// every change and look-up stays a few node visits whatever the map holds, the buckets keep their
// order, repeats of a key in the older map text keep their meaning, and keys the hash tells apart
// only by chance are two keys.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CrcCollisions.h"
#include "DsMap_Fixture.h"

namespace DsMapCollisions_test {

namespace {

using DsMapCollisions = MapGridFixture;

std::vector<Val> CollidingKeys(bool texts, int count) {
    std::vector<Val> keys;
    if (texts)
        for (const std::string& t : crc_collisions::CollidingTexts(count)) keys.push_back(S(t.c_str()));
    else
        for (double d : crc_collisions::CollidingReals(1e12, count)) keys.push_back(R(d));
    return keys;
}

std::string Name(const Val& key) {
    char text[32];
    const char* t = RValue_GetText(&key.v);
    if (!t) std::snprintf(text, sizeof text, "%.17g", key.Num());
    return t ? t : text;
}

// The keys in the order ds_map_find_first / ds_map_find_next give them.
std::vector<std::string> Walk(const Val& m) {
    std::vector<std::string> walked;
    for (Val k = CallBuiltin("ds_map_find_first", {m}); k.v.Kind() != KIND_UNDEFINED && walked.size() <= 100000;
         k = CallBuiltin("ds_map_find_next", {m, k}))
        walked.push_back(Name(k));
    return walked;
}

// Adds, finds, deletes, adds again and walks keys of one hash, in maps of 256 buckets below the
// average chain that builds the index (1,000 keys) and above it, and in a map of one bucket. Without
// the index each add would visit every key before it (millions of visits); with it, each operation
// visits about one node.
TEST_F(DsMapCollisions, KeysOfOneHashStayQuickToAddFindDeleteAndWalkInTheirOrder) {
    struct Case {
        bool texts;
        int count;
        int buckets;
    } cases[] = {{false, 1000, 256}, {false, 4000, 256}, {true, 1000, 256}, {true, 4000, 256}, {false, 3000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.texts ? "texts " : "reals ") + std::to_string(c.count) + " in " + std::to_string(c.buckets));
        const std::vector<Val> keys = CollidingKeys(c.texts, c.count);
        int differentHash = 0;
        for (const Val& k : keys) differentHash += DsMap_KeyHash(&k.v) != DsMap_KeyHash(&keys[0].v);
        ASSERT_EQ(differentHash, 0);
        Val m = Call("ds_map_create", {R(c.buckets)});
        CDsMap* map = Map(m);
        int wrong = 0;
        for (int i = 0; i < c.count; ++i) wrong += Call("ds_map_add", {m, keys[i], R(i)}).Num() != 1;
        for (int i = 0; i < c.count; ++i) wrong += Call("ds_map_add", {m, keys[i], R(-1)}).Num() != 0;
        for (int i = 0; i < c.count; ++i) wrong += Call("ds_map_find_value", {m, keys[i]}).Num() != i;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), c.count);
        // One bucket holds them all: the walk is the order they came in.
        std::vector<std::string> expected;
        for (const Val& k : keys) expected.push_back(Name(k));
        EXPECT_EQ(Walk(m), expected);

        for (int i = 0; i < c.count; i += 2) Call("ds_map_delete", {m, keys[i]});
        for (int i = 0; i < c.count; ++i) {
            const Val found = Call("ds_map_find_value", {m, keys[i]});
            wrong += i % 2 ? found.Num() != i : found.v.Kind() != KIND_UNDEFINED;
        }
        for (int i = 0; i < c.count; i += 2) Call("ds_map_set", {m, keys[i], R(i)});
        for (int i = 1; i < c.count; i += 2) wrong += Call("ds_map_replace", {m, keys[i], R(i)}).Num() != 1;
        for (int i = 0; i < c.count; ++i) wrong += Call("ds_map_find_value", {m, keys[i]}).Num() != i;
        EXPECT_EQ(wrong, 0);
        expected.clear();
        for (int i = 1; i < c.count; i += 2) expected.push_back(Name(keys[i]));
        for (int i = 0; i < c.count; i += 2) expected.push_back(Name(keys[i]));
        EXPECT_EQ(Walk(m), expected);

        // A copy and a text read back find them as quickly.
        Val copy = Call("ds_map_create");
        Call("ds_map_copy", {copy, m});
        Val text = Call("ds_map_write", {m});
        Val read = Call("ds_map_create");
        Call("ds_map_read", {read, text});
        for (const Val& other : {copy, read}) {
            for (int i = 0; i < c.count; ++i) wrong += Call("ds_map_find_value", {other, keys[i]}).Num() != i;
            EXPECT_LT(Map(other)->LookupVisits(), 4u * (uint64_t)c.count + 2000);
        }
        EXPECT_EQ(wrong, 0);
        // About 14 operations a key were made; a look-up walking the bucket would visit thousands.
        EXPECT_LT(map->LookupVisits(), 20u * (uint64_t)c.count + 2000) << map->LookupVisits();
        Call("ds_map_clear", {m});
        for (int i = 0; i < c.count; ++i) wrong += Call("ds_map_find_value", {m, keys[i]}).v.Kind() != KIND_UNDEFINED;
        EXPECT_EQ(wrong, 0);
        for (const Val& d : {m, copy, read}) Call("ds_map_destroy", {d});
    }
}

// The older map text keeps a repeated key as a further entry: the first is found, and once it is
// deleted the next. Many repeats of many colliding keys (and keys no comparison finds, NaNs, which
// every add repeats) cost no more to read, find or delete.
TEST_F(DsMapCollisions, RepeatedKeysOfOneHashAreFoundFirstToLast) {
    constexpr int kKeys = 2000;
    const std::vector<double> reals = crc_collisions::CollidingReals(1e12, kKeys);
    auto hex = RealHexText;
    // Every key three times over: each one's repeats lie 2,000 and 4,000 entries on.
    constexpr int kRounds = 3;
    std::string older;
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kKeys; ++i) older += "0:" + hex(reals[i]) + "," + hex(i + round * 100000.0) + ",";
    older += "0:" + hex(5) + "," + hex(1) + ",0:" + hex(5) + "," + hex(2) + ",";
    Val m = Call("ds_map_create");
    Call("ds_map_read", {m, S(older.c_str())});
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), kRounds * kKeys + 2);
    int wrong = 0;
    // Each deletion of the even keys uncovers their next repeat; the odd keys keep their first.
    for (int deleted = 0; deleted <= kRounds; ++deleted) {
        for (int i = 0; i < kKeys; ++i) {
            const Val found = Call("ds_map_find_value", {m, R(reals[i])});
            if (i % 2) wrong += found.Num() != i;
            else if (deleted < kRounds) wrong += found.Num() != i + deleted * 100000.0;
            else wrong += found.v.Kind() != KIND_UNDEFINED;
        }
        for (int i = 0; i < kKeys && deleted < kRounds; i += 2) Call("ds_map_delete", {m, R(reals[i])});
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), (kRounds * kKeys + 2) - kRounds * kKeys / 2);
    // A set that makes the first of a repeated key an int32: it is still the one found, and once it
    // is deleted the repeat is.
    Call("ds_map_set", {m, Val::Int32(5), R(9)});
    EXPECT_EQ(Call("ds_map_find_value", {m, R(5)}).Num(), 9);
    Call("ds_map_delete", {m, R(5)});
    EXPECT_EQ(Call("ds_map_find_value", {m, R(5)}).Num(), 2);
    EXPECT_EQ(Call("ds_map_find_value", {m, R(reals[1])}).Num(), 1);
    // About one node a look-up: a deleted key's next repeat takes its place without a walk to it.
    EXPECT_LT(Map(m)->LookupVisits(), 20u * kKeys) << Map(m)->LookupVisits();

    Val nan = Call("ds_map_create");
    for (int i = 0; i < 3000; ++i) Call("ds_map_add", {nan, R(std::nan("")), R(i)});
    EXPECT_EQ(Call("ds_map_size", {nan}).Num(), 3000);
    EXPECT_EQ(Call("ds_map_exists", {nan, R(std::nan(""))}).Num(), 0);
    EXPECT_LT(Map(nan)->LookupVisits(), 20000u) << Map(nan)->LookupVisits();
    Call("ds_map_destroy", {m});
    Call("ds_map_destroy", {nan});
}

// Two reals of one hash within the precision of each other: the hash read different bytes, so they
// are two keys (the comparison alone would call them one). Keys of different kinds whose hashes read
// the same bytes (int32 7 and real 7) stay one key, in a map with the index and one without.
TEST_F(DsMapCollisions, KeysOfOneHashAreOneKeyOnlyWhenTheHashReadTheSameBytes) {
    Call("ds_set_precision", {R(1e-3)});
    const std::vector<double> near = crc_collisions::CollidingReals(1.0, 2);
    ASSERT_LT(std::fabs(near[0] - near[1]), 1e-3);
    ASSERT_NE(near[0], near[1]);
    for (int filler : {0, 2000}) {
        SCOPED_TRACE(filler);
        Val m = Call("ds_map_create");
        for (int i = 0; i < filler; ++i) Call("ds_map_add", {m, R(1000 + i), R(i)});
        EXPECT_EQ(Call("ds_map_add", {m, R(near[0]), S("first")}).Num(), 1);
        EXPECT_EQ(Call("ds_map_add", {m, R(near[1]), S("second")}).Num(), 1);
        EXPECT_EQ(Call("ds_map_find_value", {m, R(near[1])}).Text(), "second");
        EXPECT_EQ(Call("ds_map_add", {m, Val::Int32(7), S("int")}).Num(), 1);
        EXPECT_EQ(Call("ds_map_add", {m, R(7), S("real")}).Num(), 0);
        EXPECT_EQ(Call("ds_map_find_value", {m, Val::Int64(7)}).Text(), "int");
        Call("ds_map_destroy", {m});
    }
    Call("ds_set_precision", {R(1e-8)});
}

}  // namespace

}  // namespace DsMapCollisions_test
