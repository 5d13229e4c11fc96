// ds_map through the function table: keys of mixed kinds, iteration, set/replace semantics, nesting
// with cascading destroys, texts in every layout, hostile texts, and the native entry points.
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "DsMap_Fixture.h"
#include "Files/Support/Support_Json.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/ScriptArray.h"

namespace DsMap_test {

namespace {

using DsMap = MapGridFixture;

Val Vec3() { return Val::Of(KIND_VEC3, 0x1234); }

TEST_F(DsMap, KeysOfDifferentKindsThatCompareEqualAreOneKey) {
    Val m = Call("ds_map_create");
    EXPECT_EQ(Call("ds_map_add", {m, Val::Int32(7), S("int")}).Num(), 1);
    struct Case {
        const char* what;
        Val key;
        bool same;
    } cases[] = {
        {"real 7.0", R(7), true},
        {"int64 7", Val::Int64(7), true},
        {"real 7.5", R(7.5), false},
        {"string 7", S("7"), false},  // different hash: text is hashed as text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("ds_map_exists", {m, c.key}).Num(), c.same ? 1 : 0) << c.what;
        if (c.same) {
            EXPECT_EQ(Call("ds_map_find_value", {m, c.key}).Text(), "int") << c.what;
        }
    }
    EXPECT_EQ(Call("ds_map_add", {m, R(7), S("real")}).Num(), 0);
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), 1);
    // 0.1 + 0.2 and 0.3 differ in their doubles, so in their hashes: two keys.
    Call("ds_map_add", {m, R(0.1 + 0.2), R(1)});
    Call("ds_map_add", {m, R(0.3), R(2)});
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), 3);
    // Set over the int32 key with a real key: the stored key takes the real's kind.
    Call("ds_map_set", {m, R(7), S("set")});
    EXPECT_EQ(Call("ds_map_find_value", {m, Val::Int32(7)}).Text(), "set");
    Val seven = R(7);
    DsMapEntry* entry = Map(m)->Find(&seven.v);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->key.Kind(), (uint32_t)KIND_REAL);
}

TEST_F(DsMap, FindFirstAndNextVisitEveryKeyOnceAndPreviousWalksBack) {
    Val m = Call("ds_map_create");
    std::set<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        std::string name = "key" + std::to_string(i);
        if (i % 3 == 0) Call("ds_map_add", {m, S(name.c_str()), R(i)});
        else Call("ds_map_add", {m, R(i), R(i)});
        expected.insert(i % 3 == 0 ? name : std::to_string(i));
    }
    std::vector<Val> forward;
    for (Val k = Call("ds_map_find_first", {m}); k.Kind() != KIND_UNDEFINED; k = Call("ds_map_find_next", {m, k})) {
        forward.push_back(k);
        ASSERT_LE(forward.size(), 300u) << "iteration does not end";
    }
    std::set<std::string> seen;
    for (const Val& k : forward) seen.insert(k.Kind() == KIND_STRING ? k.Text() : std::to_string((int)k.Num()));
    EXPECT_EQ(forward.size(), 300u);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Call("ds_map_find_last", {m}).Num(), forward.back().Num());
    EXPECT_EQ(Call("ds_map_find_previous", {m, forward.front()}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(Call("ds_map_find_next", {m, forward.back()}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(Call("ds_map_find_next", {m, S("absent")}).Kind(), (uint32_t)KIND_UNDEFINED);
    // Backwards from the last key gives the same keys in reverse.
    size_t i = forward.size();
    for (Val k = Call("ds_map_find_last", {m}); k.Kind() != KIND_UNDEFINED; k = Call("ds_map_find_previous", {m, k})) {
        ASSERT_GT(i, 0u);
        --i;
        EXPECT_EQ(RValue_Compare(&k.v, &forward[i].v, 0), 0);
    }
    EXPECT_EQ(i, 0u);
    // Iteration follows the buckets: ascending key hashes.
    uint32_t previousBucket = 0;
    for (const Val& k : forward) {
        uint32_t bucket = DsMap_KeyHash(&k.v) & 255u;
        EXPECT_GE(bucket, previousBucket);
        previousBucket = bucket;
    }
}

TEST_F(DsMap, AddSetReplaceAndTheirResults) {
    Val m = Call("ds_map_create");
    EXPECT_EQ(Call("ds_map_add", {m, S("a"), R(1)}).Num(), 1);
    EXPECT_EQ(Call("ds_map_add", {m, S("a"), R(2)}).Num(), 0);
    EXPECT_EQ(Call("ds_map_find_value", {m, S("a")}).Num(), 1);
    EXPECT_EQ(Call("ds_map_replace", {m, S("b"), R(3)}).Num(), 0);  // absent: inserted
    EXPECT_EQ(Call("ds_map_replace", {m, S("b"), R(4)}).Num(), 1);
    EXPECT_EQ(Call("ds_map_find_value", {m, S("b")}).Num(), 4);
    EXPECT_EQ(Call("ds_map_set_post", {m, S("a"), R(5)}).Num(), 1);  // the old value
    EXPECT_EQ(Call("ds_map_set_post", {m, S("c"), R(6)}).Num(), 6);  // absent: the new value
    EXPECT_EQ(Call("ds_map_set_pre", {m, S("a"), R(7)}).Num(), 7);
    Call("ds_map_delete", {m, S("a")});
    EXPECT_EQ(Call("ds_map_exists", {m, S("a")}).Num(), 0);
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), 2);
    EXPECT_EQ(Call("ds_map_empty", {m}).Num(), 0);
    Call("ds_map_clear", {m});
    EXPECT_EQ(Call("ds_map_empty", {m}).Num(), 1);
    EXPECT_EQ(Call("ds_map_find_first", {m}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(Call("ds_map_find_value", {m, S("b")}).Kind(), (uint32_t)KIND_UNDEFINED);
}

TEST_F(DsMap, IllegalSetKeysAndBadIndices) {
    Val m = Call("ds_map_create");
    EXPECT_RAISES(Call("ds_map_set", {m, Vec3(), R(1)}), "Illegal key type for ds_map");
    EXPECT_EQ(Call("ds_map_add", {m, Vec3(), R(1)}).Num(), 1);
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), 1);
    const char* missing = "Data structure with index does not exist.";
    EXPECT_RAISES(Call("ds_map_size", {R(5)}), missing);
    EXPECT_RAISES(Call("ds_map_add", {R(-1), S("k"), R(1)}), missing);
    EXPECT_RAISES(Call("ds_map_copy", {m, R(9)}), missing);
    Call("ds_map_destroy", {m});
    Call("ds_map_destroy", {m});  // an emptied slot is passed over silently
    EXPECT_RAISES(Call("ds_map_clear", {m}), missing);
    EXPECT_RAISES(Call("ds_map_destroy", {R(40)}), missing);
    EXPECT_EQ(Call("ds_map_secure_load_buffer", {R(-1)}).Num(), -1.0);  // no such buffer: no map, no error
}

// A map made with a bucket count walks its keys by key hash & (count - 1), the count as given: a
// count that is not a power of two is not rounded up (which would walk them in another order).
TEST_F(DsMap, AGivenBucketCountSetsTheWalkOrder) {
    for (uint32_t buckets : {100u, 3u, 1000u, 64u}) {
        Val m = Call("ds_map_create", {R(buckets)});
        for (int i = 0; i < 300; ++i) {
            const std::string name = "key" + std::to_string(i);
            Call("ds_map_add", {m, i % 3 ? R(i * 7) : S(name.c_str()), R(i)});
        }
        uint32_t previousBucket = 0;
        int visited = 0;
        for (Val k = Call("ds_map_find_first", {m}); k.Kind() != KIND_UNDEFINED; k = Call("ds_map_find_next", {m, k})) {
            const uint32_t bucket = DsMap_KeyHash(&k.v) & (buckets - 1);
            EXPECT_GE(bucket, previousBucket) << buckets;
            previousBucket = bucket;
            ASSERT_LE(++visited, 300) << buckets;
        }
        EXPECT_EQ(visited, 300) << buckets;
        Call("ds_map_destroy", {m});
    }
}

// A map's entries moved into one of another bucket count, by a copy or through its text, are walked
// by the destination's own buckets: every key once, forwards and backwards, each found with its
// value. Counts of every shape: one bucket, odd and even ones that are no power of two, the largest.
TEST_F(DsMap, CopiesAndTextsIntoMapsOfOtherBucketCountsWalkAndFindEveryKey) {
    const double counts[] = {1, 3, 100, 1000, 1 << 20};
    auto check = [this](const Val& m, double buckets, const char* how) {
        const uint32_t mask = (uint32_t)buckets - 1;
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), 300) << how;
        std::vector<std::string> forward;
        uint32_t previous = 0;
        for (Val k = Call("ds_map_find_first", {m}); k.Kind() != KIND_UNDEFINED; k = Call("ds_map_find_next", {m, k})) {
            const uint32_t bucket = DsMap_KeyHash(&k.v) & mask;
            EXPECT_GE(bucket, previous) << how;
            previous = bucket;
            forward.push_back(k.Kind() == KIND_STRING ? k.Text() : std::to_string(k.Num()));
            ASSERT_LE(forward.size(), 300u) << how;
        }
        std::vector<std::string> backward;
        for (Val k = Call("ds_map_find_last", {m}); k.Kind() != KIND_UNDEFINED; k = Call("ds_map_find_previous", {m, k})) {
            backward.insert(backward.begin(), k.Kind() == KIND_STRING ? k.Text() : std::to_string(k.Num()));
            ASSERT_LE(backward.size(), 300u) << how;
        }
        EXPECT_EQ(forward, backward) << how;
        for (int i = 0; i < 300; ++i) {
            const std::string name = "key" + std::to_string(i);
            EXPECT_EQ(Call("ds_map_find_value", {m, i % 3 ? R(i * 7) : S(name.c_str())}).Num(), i) << how << " " << i;
        }
    };
    for (double from : counts) {
        Val source = Call("ds_map_create", {R(from)});
        for (int i = 0; i < 300; ++i) {
            const std::string name = "key" + std::to_string(i);
            Call("ds_map_add", {source, i % 3 ? R(i * 7) : S(name.c_str()), R(i)});
        }
        const Val text = Call("ds_map_write", {source});
        for (double to : counts) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            Val copy = Call("ds_map_create", {R(to)});
            Call("ds_map_add", {copy, S("stale"), R(-1)});
            Call("ds_map_copy", {copy, source});
            check(copy, to, "copy");
            Val read = Call("ds_map_create", {R(to)});
            Call("ds_map_read", {read, text});
            check(read, to, "read");
            Call("ds_map_destroy", {copy});
            Call("ds_map_destroy", {read});
        }
        Call("ds_map_destroy", {source});
    }
}

TEST_F(DsMap, BucketCountsAreKeptSafe) {
    for (double buckets : {0.0, -5.0, 1.0, 3.0, 1e9}) {
        Val m = Call("ds_map_create", {R(buckets)});
        for (int i = 0; i < 50; ++i) Call("ds_map_add", {m, R(i), R(i * 2)});
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), 50) << buckets;
        EXPECT_EQ(Call("ds_map_find_value", {m, R(49)}).Num(), 98) << buckets;
        int visited = 0;
        for (Val k = Call("ds_map_find_first", {m}); k.Kind() != KIND_UNDEFINED; k = Call("ds_map_find_next", {m, k})) ++visited;
        EXPECT_EQ(visited, 50) << buckets;
        Call("ds_map_destroy", {m});
    }
}

TEST_F(DsMap, NestedListsAndMapsAreMarkedAndDestroyedWithTheirHolder) {
    Val m = Call("ds_map_create");
    Val list = Call("ds_list_create");
    Val inner = Call("ds_map_create");
    EXPECT_EQ(Call("ds_map_add_list", {m, S("l"), list}).Num(), 1);
    EXPECT_EQ(Call("ds_map_add_map", {m, S("m"), inner}).Num(), 1);
    Val found = Call("ds_map_find_value", {m, S("l")});
    EXPECT_EQ(found.v.kind, (uint32_t)KIND_REAL);  // the mark is removed
    EXPECT_EQ(found.Num(), list.Num());
    Val isList = Call("ds_map_is_list", {m, S("l")});
    EXPECT_EQ(isList.Kind(), (uint32_t)KIND_BOOL);
    EXPECT_EQ(isList.Num(), 1);
    EXPECT_EQ(Call("ds_map_is_map", {m, S("l")}).Num(), 0);
    EXPECT_EQ(Call("ds_map_is_map", {m, S("m")}).Num(), 1);
    EXPECT_EQ(Call("ds_map_is_list", {m, S("absent")}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_RAISES(Call("ds_map_add_list", {m, S("x"), R(17)}), "Invalid list index for value");
    EXPECT_RAISES(Call("ds_map_add_list", {m, S("x"), Val::Int32(0)}), "Invalid list index for value");
    EXPECT_RAISES(Call("ds_map_add_map", {m, S("x"), R(17)}), "Invalid map index for value");
    EXPECT_RAISES(Call("ds_map_replace_map", {m, S("x"), m}), "Unable to use same map for replace");
    // Destroying the holder takes the nested containers with it.
    Call("ds_map_destroy", {m});
    EXPECT_EQ(Call("ds_exists", {list, R(DS_KIND_LIST)}).Num(), 0);
    EXPECT_EQ(Call("ds_exists", {inner, R(DS_KIND_MAP)}).Num(), 0);
}

TEST_F(DsMap, DeletingTheKeyFirstLeavesTheNestedContainerAlive) {
    Val m = Call("ds_map_create");
    Val list = Call("ds_list_create");
    Call("ds_map_add_list", {m, S("l"), list});
    Call("ds_map_delete", {m, S("l")});
    Call("ds_map_destroy", {m});
    EXPECT_EQ(Call("ds_exists", {list, R(DS_KIND_LIST)}).Num(), 1);
    // Replace with a marked index keeps the value's kind and adds the mark.
    Val n = Call("ds_map_create");
    EXPECT_EQ(Call("ds_map_replace_list", {n, S("l"), Val::Int32((int32_t)list.Num())}).Num(), 0);
    Val key = S("l");
    EXPECT_EQ(Map(n)->Find(&key.v)->value.kind, (uint32_t)KIND_INT32 | DS_MARK_LIST);
    Call("ds_map_clear", {n});
    EXPECT_EQ(Call("ds_exists", {list, R(DS_KIND_LIST)}).Num(), 0);
    EXPECT_EQ(Call("ds_exists", {n, R(DS_KIND_MAP)}).Num(), 1);
}

// A clear looks for nested containers only in a map that was given a marked value since its last
// clear: every way one comes in must count, a second time after a clear too.
TEST_F(DsMap, EveryWayAMarkedValueComesInIsFoundByTheClear) {
    struct Way {
        const char* what;
        bool map;  // the nested container is a map (else a list)
        void (*put)(const Val& holder, const Val& nested);
    } ways[] = {
        {"add_list", false, [](const Val& h, const Val& n) { CallBuiltin("ds_map_add_list", {h, S("k"), n}); }},
        {"add_map", true, [](const Val& h, const Val& n) { CallBuiltin("ds_map_add_map", {h, S("k"), n}); }},
        {"replace_list of an absent key", false, [](const Val& h, const Val& n) { CallBuiltin("ds_map_replace_list", {h, S("k"), n}); }},
        {"replace_map of a present key", true,
         [](const Val& h, const Val& n) {
             CallBuiltin("ds_map_add", {h, S("k"), R(1)});
             CallBuiltin("ds_map_replace_map", {h, S("k"), n});
         }},
        {"copy of a map holding one", false,
         [](const Val& h, const Val& n) {
             Val source = CallBuiltin("ds_map_create", {});
             CallBuiltin("ds_map_add_list", {source, S("k"), n});
             CallBuiltin("ds_map_copy", {h, source});
             CallBuiltin("ds_map_delete", {source, S("k")});
             CallBuiltin("ds_map_destroy", {source});
         }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        Val holder = Call("ds_map_create");
        Call("ds_map_add", {holder, R(0), S("plain")});
        for (int round = 0; round < 2; ++round) {
            Val nested = Call(w.map ? "ds_map_create" : "ds_list_create");
            const Val kind = R(w.map ? DS_KIND_MAP : DS_KIND_LIST);
            w.put(holder, nested);
            Call("ds_map_clear", {holder});
            EXPECT_EQ(Call("ds_exists", {nested, kind}).Num(), 0) << "round " << round;
        }
        Call("ds_map_destroy", {holder});
    }
}

TEST_F(DsMap, SelfMarksAndCyclesAreDestroyedOnce) {
    Val self = Call("ds_map_create");
    Call("ds_map_add_map", {self, S("me"), self});
    Call("ds_map_clear", {self});  // cleared in place: its own mark does not destroy it
    EXPECT_EQ(Call("ds_exists", {self, R(DS_KIND_MAP)}).Num(), 1);
    Call("ds_map_add_map", {self, S("me"), self});
    Call("ds_map_destroy", {self});
    EXPECT_EQ(Call("ds_exists", {self, R(DS_KIND_MAP)}).Num(), 0);
    Val a = Call("ds_map_create"), b = Call("ds_map_create");
    Val list = Call("ds_list_create");
    Call("ds_map_add_map", {a, S("b"), b});
    Call("ds_map_add_map", {b, S("a"), a});
    Call("ds_map_add_list", {b, S("l"), list});
    Call("ds_list_add", {list, R(a.Num())});
    Call("ds_list_mark_as_map", {list, R(0)});
    Call("ds_map_destroy", {a});
    for (const Val& index : {a, b}) EXPECT_EQ(Call("ds_exists", {index, R(DS_KIND_MAP)}).Num(), 0);
    EXPECT_EQ(Call("ds_exists", {list, R(DS_KIND_LIST)}).Num(), 0);
}

TEST_F(DsMap, CopyKeepsNestedIndicesSharedAndCopyOntoItselfKeepsTheContents) {
    Val a = Call("ds_map_create"), b = Call("ds_map_create");
    Val list = Call("ds_list_create");
    Call("ds_map_add", {a, S("x"), R(1)});
    Call("ds_map_add_list", {a, S("l"), list});
    Call("ds_map_add", {b, S("old"), R(1)});
    Call("ds_map_copy", {b, a});
    EXPECT_EQ(Call("ds_map_exists", {b, S("old")}).Num(), 0);
    EXPECT_EQ(Call("ds_map_find_value", {b, S("l")}).Num(), list.Num());
    EXPECT_EQ(Call("ds_map_is_list", {b, S("l")}).Num(), 1);
    Call("ds_map_copy", {a, a});
    EXPECT_EQ(Call("ds_map_size", {a}).Num(), 2);
}

// ---- Texts ----

TEST_F(DsMap, TextRoundTripKeepsKeysValuesAndKinds) {
    Val m = Call("ds_map_create");
    Val list = Call("ds_list_create");
    Call("ds_map_add", {m, S("text"), S("hello")});
    Call("ds_map_add", {m, R(2.5), Val::Int64(-9)});
    Call("ds_map_add", {m, Val::Int32(3), Val::Bool(true)});
    Call("ds_map_add", {m, S("nothing"), U()});
    Call("ds_map_add", {m, S("empty"), S("")});
    Call("ds_map_add_list", {m, S("list"), list});
    Val text = Call("ds_map_write", {m});
    ASSERT_EQ(text.Text().substr(0, 8), "93010000");  // 403
    Val back = Call("ds_map_create");
    Call("ds_map_read", {back, text});
    EXPECT_EQ(Call("ds_map_size", {back}).Num(), 6);
    EXPECT_EQ(Call("ds_map_find_value", {back, S("text")}).Text(), "hello");
    Val i64 = Call("ds_map_find_value", {back, R(2.5)});
    EXPECT_EQ(i64.Kind(), (uint32_t)KIND_INT64);
    EXPECT_EQ(i64.v.v64, -9);
    EXPECT_EQ(Call("ds_map_find_value", {back, R(3)}).Kind(), (uint32_t)KIND_BOOL);
    EXPECT_EQ(Call("ds_map_find_value", {back, S("empty")}).Kind(), (uint32_t)KIND_STRING);
    EXPECT_EQ(Call("ds_map_exists", {back, S("nothing")}).Num(), 1);
    // The nested list comes back as its bare index, without the mark.
    EXPECT_EQ(Call("ds_map_find_value", {back, S("list")}).Num(), list.Num());
    EXPECT_EQ(Call("ds_map_is_list", {back, S("list")}).Num(), 0);
    // Writing what was read gives the same text.
    EXPECT_EQ(Call("ds_map_write", {back}).Text().size(), text.Text().size());
}

// A map text with identifier id whose values are written by hand in the first or second layout.
std::string OldLayoutMapText(int32_t id) {
    CStream s;
    s.WriteInt32(id);
    s.WriteInt32(2);
    s.WriteInt32(KIND_STRING), s.WriteString("k");
    s.WriteInt32(KIND_REAL), s.WriteDouble(4.5);
    s.WriteInt32(KIND_REAL), s.WriteDouble(1);
    s.WriteInt32(KIND_STRING), s.WriteString("one");
    return StreamHex(s);
}

TEST_F(DsMap, ReadsEveryLayoutAndTheOlderText) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"first layout (401)", OldLayoutMapText(401)},
        {"second layout (402)", OldLayoutMapText(402)},
        {"current layout (403)", OldLayoutMapText(403)},
        // Older text: flag, separator, key field, value field. Flag '3': both strings; '1': string key, real value.
        {"older text", std::string("3:6B:6F6E65,1:6B32:4012000000000000")},
    };
    for (const Case& c : cases) {
        Val m = Call("ds_map_create");
        Call("ds_map_read", {m, S(c.text.c_str()), R(1)});  // the legacy flag means nothing to maps
        if (std::string(c.what) == "older text") {
            EXPECT_EQ(Call("ds_map_find_value", {m, S("k")}).Text(), "one") << c.what;
            EXPECT_EQ(Call("ds_map_find_value", {m, S("k2")}).Num(), 4.5) << c.what;
        } else {
            EXPECT_EQ(Call("ds_map_find_value", {m, S("k")}).Num(), 4.5) << c.what;
            EXPECT_EQ(Call("ds_map_find_value", {m, R(1)}).Text(), "one") << c.what;
        }
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), 2) << c.what;
        Call("ds_map_destroy", {m});
    }
}

TEST_F(DsMap, TextsThatAreNoMapTextLeaveTheMapEmpty) {
    CStream stack;
    stack.WriteInt32(301);
    stack.WriteInt32(0);
    for (std::string text : {std::string(""), std::string("9"), StreamHex(stack), std::string("zz")}) {
        Val m = Call("ds_map_create");
        Call("ds_map_add", {m, S("a"), R(1)});
        Call("ds_map_read", {m, S(text.c_str())});
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), 0) << "'" << text << "'";
    }
}

TEST_F(DsMap, HostileTextsAreRefusedWithAConsoleLine) {
    auto header = [](CStream& s, int32_t count) {
        s.WriteInt32(403);
        s.WriteInt32(count);
    };
    CStream negative, mostNegative, huge, lying, longString, cutPair, hugeArray;
    header(negative, -1);
    header(mostNegative, INT32_MIN);  // twice it, the number of values, would overflow
    header(huge, 0x7FFFFFFF);
    header(lying, 1000);
    lying.WriteInt32(KIND_REAL), lying.WriteDouble(1), lying.WriteInt32(KIND_REAL), lying.WriteDouble(2);
    header(longString, 1);
    longString.WriteInt32(KIND_STRING), longString.WriteInt32(0x7FFFFFF0), longString.WriteInt32(0x41414141);
    header(cutPair, 2);
    cutPair.WriteInt32(KIND_REAL), cutPair.WriteDouble(1), cutPair.WriteInt32(KIND_REAL), cutPair.WriteDouble(2);
    cutPair.WriteInt32(KIND_REAL);
    header(hugeArray, 1);
    hugeArray.WriteInt32(KIND_REAL), hugeArray.WriteDouble(1), hugeArray.WriteInt32(KIND_ARRAY), hugeArray.WriteInt32(0x40000000);
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"negative count", StreamHex(negative)},
        {"count of -2^31", StreamHex(mostNegative)},
        {"count near 2^31", StreamHex(huge)},
        {"count beyond the data", StreamHex(lying)},
        {"string longer than the data", StreamHex(longString)},
        {"text cut inside a pair", StreamHex(cutPair)},
        {"array count beyond the data", StreamHex(hugeArray)},
        {"older text with a character that is no hex digit", "3:6B:6G"},
    };
    for (const Case& c : cases) {
        Val m = Call("ds_map_create");
        Call("ds_map_add", {m, S("a"), R(1)});
        std::string log = CaptureConsole([&] { Call("ds_map_read", {m, S(c.text.c_str())}); });
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), 0) << c.what;
        EXPECT_NE(log.find("ds_map_read"), std::string::npos) << c.what << ": " << log;
    }
}

TEST_F(DsMap, KeysAndValuesToArray) {
    Val m = Call("ds_map_create");
    Val list = Call("ds_list_create");
    Call("ds_map_add", {m, S("a"), R(1)});
    Call("ds_map_add_list", {m, S("b"), list});
    Val keys = Call("ds_map_keys_to_array", {m});
    ASSERT_EQ(keys.Kind(), (uint32_t)KIND_ARRAY);
    ASSERT_EQ(keys.v.pArray->GetLength(), 2);
    Val values = Call("ds_map_values_to_array", {m});
    ASSERT_EQ(values.v.pArray->GetLength(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(keys.v.pArray->GetElement(i)->Kind(), (uint32_t)KIND_STRING);
        EXPECT_EQ(values.v.pArray->GetElement(i)->kind & DS_MARKS, 0u);  // marks stay inside the map
    }
    // Appended after what an array given already holds.
    Val more = Call("ds_map_keys_to_array", {m, keys});
    EXPECT_EQ(more.v.pArray->GetLength(), 4);
    EXPECT_RAISES(Call("ds_map_keys_to_array", {m, R(3)}), "expected array got number");
}

// ---- Native entry points ----

TEST_F(DsMap, BuildPublishesCompleteMaps) {
    int32_t empty = DsMap_Build(0);
    ASSERT_GE(empty, 0);
    EXPECT_EQ(Call("ds_map_size", {R(empty)}).Num(), 0);
    int32_t built = DsMap_Build(3, "status", 200.0, (const char*)nullptr, "text", 1.0, "body", "status", 404.0,
                                (const char*)nullptr);
    EXPECT_EQ(Call("ds_map_find_value", {R(built), S("status")}).Num(), 200);  // the first value stays
    EXPECT_EQ(Call("ds_map_find_value", {R(built), S("text")}).Text(), "body");  // the text wins
    EXPECT_EQ(Call("ds_map_size", {R(built)}).Num(), 2);
    Call("ds_map_destroy", {R(empty)});
    EXPECT_EQ(DsMap_Build(0), empty);  // the emptied slot is taken again
    EXPECT_EQ(DsMap_AddRealByIndex(built, "extra", 5), 1);
    EXPECT_EQ(DsMap_AddRealByIndex(built, "extra", 6), 1);  // 1 even when the key was there
    EXPECT_EQ(Call("ds_map_find_value", {R(built), S("extra")}).Num(), 5);
    EXPECT_EQ(DsMap_AddRealByIndex(99, "x", 1), 0);
    EXPECT_EQ(DsMap_AddRealByIndex(built, nullptr, 1), 0);
    EXPECT_TRUE(DsMap_AddStringLocked(built, "s", "t"));
    EXPECT_TRUE(DsMap_AddRealLocked(built, "r", 2));
    EXPECT_FALSE(DsMap_AddRealLocked(built, "r", 3));
    int32_t highest = 0, count = 0;
    EXPECT_EQ(DsMap_GetUsage(&highest, &count), 2);
    EXPECT_EQ(highest, built);
    EXPECT_RAISES(DsMap_DestroyByIndex(77), "Data structure with index does not exist.");
    DsMap_DestroyByIndex(built);
    EXPECT_EQ(DsMap_GetByIndex(built), nullptr);
}

TEST_F(DsMap, DestroyAllEmptiesEveryKindAndForgetsAsyncLoad) {
    Val m = Call("ds_map_create"), l = Call("ds_list_create"), s = Call("ds_stack_create");
    Val q = Call("ds_queue_create"), g = Call("ds_grid_create", {R(2), R(2)}), p = Call("ds_priority_create");
    Call("ds_map_add_list", {m, S("l"), l});
    g_AsyncLoadMap = (int32_t)m.Num();
    DsAll_DestroyAll();
    struct Case {
        Val index;
        int32_t kind;
    } cases[] = {{m, DS_KIND_MAP}, {l, DS_KIND_LIST}, {s, DS_KIND_STACK}, {q, DS_KIND_QUEUE}, {g, DS_KIND_GRID}, {p, DS_KIND_PRIORITY}};
    for (const Case& c : cases) EXPECT_EQ(Call("ds_exists", {c.index, R(c.kind)}).Num(), 0) << c.kind;
    EXPECT_EQ(g_AsyncLoadMap, -1);
    EXPECT_EQ(Call("ds_map_create").Num(), 0);
    EXPECT_EQ(Call("ds_grid_create", {R(1), R(1)}).Num(), 0);
}

// Producers on other threads build and fill maps while the main thread creates, fills and destroys
// maps through the built-ins: every built map gets a slot of its own and keeps exactly its contents.
TEST_F(DsMap, MapsBuiltOnOtherThreadsWhileTheMainThreadUsesTheTable) {
    constexpr int kThreads = 4, kMapsEach = 200;
    std::vector<std::vector<int32_t>> built(kThreads);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t, &built] {
            for (int i = 0; i < kMapsEach; ++i) {
                int32_t index = DsMap_Build(2, "thread", (double)t, (const char*)nullptr, "n", (double)i, (const char*)nullptr);
                DsMap_AddRealByIndex(index, "late", i * 2.0);
                built[t].push_back(index);
            }
        });
    }
    for (int i = 0; i < 400; ++i) {
        Val m = Call("ds_map_create");
        Call("ds_map_add", {m, S("main"), R(i)});
        EXPECT_EQ(Call("ds_map_find_value", {m, S("main")}).Num(), i);
        Call("ds_map_destroy", {m});
    }
    for (std::thread& p : producers) p.join();
    std::set<int32_t> indices;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kMapsEach; ++i) {
            int32_t index = built[t][i];
            EXPECT_TRUE(indices.insert(index).second) << "slot " << index << " handed out twice";
            EXPECT_EQ(Call("ds_map_find_value", {R(index), S("thread")}).Num(), t);
            EXPECT_EQ(Call("ds_map_find_value", {R(index), S("n")}).Num(), i);
            EXPECT_EQ(Call("ds_map_find_value", {R(index), S("late")}).Num(), i * 2.0);
            EXPECT_EQ(Call("ds_map_size", {R(index)}).Num(), 3);
        }
    }
}

// The game thread's built-ins go without "DsMutex" until another thread asks for it. Each case starts
// with the data the test thread's alone (its earlier threads have ended).
class DsSharing : public MapGridFixture {
protected:
    void SetUp() override {
        MapGridFixture::SetUp();
        Ds_ForgetOtherThreads();
    }
    // Whether another thread can take "DsMutex" while this one is inside a ds lock (once the data is
    // shared: before, the other thread would wait for the lock to end).
    static bool MutexFreeDuringDsLock() {
        DsLock lock;
        bool taken = false;
        std::thread([&taken] {
            Mutex* mutex = Ds_GetMutex();
            taken = mutex->TryLock();
            if (taken) mutex->Unlock();
        }).join();
        return taken;
    }
};

TEST_F(DsSharing, TheGameThreadTakesTheMutexOnlyOnceAnotherThreadAsked) {
    Val m = Call("ds_map_create");
    Call("ds_map_set", {m, R(1), R(1)});
    EXPECT_FALSE(g_DsLockState.shared.load());
    EXPECT_FALSE(g_DsLockState.gameInside.load());
    // The first thread asking marks the data shared, after which a ds lock on the game thread holds
    // the mutex, and another thread's try fails.
    std::thread([] { MutexLock lock(Ds_GetMutex()); }).join();
    EXPECT_TRUE(g_DsLockState.shared.load());
    EXPECT_FALSE(MutexFreeDuringDsLock());
    // Nested locks on the game thread: the inner one takes the mutex again, recursively.
    {
        DsLock outer;
        Call("ds_map_set", {m, R(1), R(2)});
        EXPECT_EQ(Call("ds_map_find_value", {m, R(1)}).Num(), 2);
    }
    EXPECT_FALSE(MutexFreeDuringDsLock());
}

// The identity the ds lock tells threads apart by: the same on one thread each time it is read, another
// on every other thread alive at once, and the C library's own identity of the thread.
TEST_F(DsSharing, EachLiveThreadHasAnIdentityOfItsOwn) {
    const void* mine = Ds_ThisThread();
    EXPECT_EQ(Ds_ThisThread(), mine);
    EXPECT_EQ(mine, reinterpret_cast<const void*>(pthread_self()));
    constexpr int kThreads = 4;
    const void* seen[kThreads] = {};
    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, &started, &go, i] {
            seen[i] = Ds_ThisThread();
            EXPECT_EQ(seen[i], reinterpret_cast<const void*>(pthread_self()));
            EXPECT_EQ(Ds_ThisThread(), seen[i]);
            ++started;
            while (!go.load()) std::this_thread::yield();  // all alive together until each has read its own
        });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    std::set<const void*> distinct(seen, seen + kThreads);
    distinct.insert(mine);
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(distinct.size(), (size_t)kThreads + 1);
}

TEST_F(DsSharing, AThreadAskingWaitsUntilTheGameThreadLeavesItsLockFreeSection) {
    std::atomic<bool> got{false};
    std::thread asking;
    {
        DsLock outer;
        DsLock inner;  // nested: still lock-free
        asking = std::thread([&got] {
            MutexLock lock(Ds_GetMutex());
            got = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(got.load()) << "another thread went ahead while the game thread was inside";
    }
    asking.join();
    EXPECT_TRUE(got.load());
}

// A worker adds keys to the very map the game thread is filling and reading through the built-ins,
// both starting while the data is the game thread's alone (ThreadSanitizer reports any access the
// switch to the mutex leaves unguarded): every key of both ends up in the map.
TEST_F(DsSharing, AWorkerAndTheGameThreadFillOneMapAtOnce) {
    constexpr int kKeys = 2000;
    Val m = Call("ds_map_create");
    const int32_t index = (int32_t)m.Num();
    std::atomic<bool> go{false};
    int32_t seen = 0;
    std::thread worker([&go, &seen, index] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kKeys; ++i) {
            {
                // A read before anything else of the worker's: no allocation's lock orders it after
                // the game thread's writes, only the ds lock does.
                MutexLock lock(Ds_GetMutex());
                if (CDsMap* map = g_DsMaps.Get(index)) seen = std::max(seen, map->Size());
            }
            std::string key = "w" + std::to_string(i);
            DsMap_AddRealByIndex(index, key.c_str(), i);
        }
    });
    for (int i = 0; i < kKeys; ++i) {
        if (i == 10) {
            // The worker starts while the game thread is inside a section with writes of its own.
            DsLock section;
            go = true;
            Call("ds_map_set", {m, R(-1), R(0)});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Call("ds_map_delete", {m, R(-1)});
        }
        Call("ds_map_set", {m, R(i), R(i * 3)});
        EXPECT_EQ(Call("ds_map_find_value", {m, R(i)}).Num(), i * 3);
    }
    worker.join();
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), 2 * kKeys);
    EXPECT_GT(seen, 10);
    for (int i = 0; i < kKeys; i += 97) {
        std::string key = "w" + std::to_string(i);
        EXPECT_EQ(Call("ds_map_find_value", {m, S(key.c_str())}).Num(), i) << key;
        EXPECT_EQ(Call("ds_map_find_value", {m, R(i)}).Num(), i * 3);
    }
}

// The game thread is whichever thread takes a ds lock first. Here a short-lived thread does, and ends;
// then this thread and a second worker (which the system may give the ended thread's identity) fill one
// map at once, one through the built-ins and one through the table calls other threads use. Neither may
// go without the mutex while the other works (ThreadSanitizer reports an unguarded access), and every
// key of both arrives.
TEST_F(DsSharing, AThreadThatTookTheFirstLockAndEndedLeavesNoOneLockFreeWhileTwoShare) {
    int32_t index = -1;
    std::thread([&index] {
        DsLock lock;  // the first ds lock of this case: this thread becomes the game thread
        index = DsMap_Publish(new CDsMap());
    }).join();
    ASSERT_GE(index, 0);
    ASSERT_NE(g_DsLockState.gameThread.load(), Ds_ThisThread());
    Val m = R(index);
    constexpr int kKeys = 1500;
    std::atomic<bool> go{false};
    std::thread worker([&go, index] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kKeys; ++i) {
            DsLock lock;  // a nested ds lock on a thread that is not the game thread
            std::string key = "w" + std::to_string(i);
            DsMap_AddRealByIndex(index, key.c_str(), i);
        }
    });
    // Either may come first: the worker, maybe lock-free as the ended thread's double, or this thread.
    go = true;
    for (int i = 0; i < kKeys; ++i) {
        Call("ds_map_set", {m, R(i), R(i * 2)});
        EXPECT_EQ(Call("ds_map_find_value", {m, R(i)}).Num(), i * 2);
    }
    worker.join();
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), 2 * kKeys);
    EXPECT_EQ(Call("ds_map_find_value", {m, S("w1499")}).Num(), 1499);
}

// A table that another thread grows keeps the arrays it outgrew, since the game thread may be inside a
// look-up on one of them (AddressSanitizer reports the read below if one was freed); the game thread's
// own growth frees them all, and the rest of the table is intact throughout.
TEST_F(DsSharing, ArraysOutgrownOnAnotherThreadStayUntilTheGameThreadGrowsTheTable) {
    DsSlotTable<int> table;
    int values[70] = {};
    EXPECT_EQ(table.Add(&values[0]), 0);  // this thread's: the first ds lock of the case
    EXPECT_EQ(Ds_RetiredSlotsCount(), 0);  // a growth on the game thread keeps nothing
    int** first = table.slots;
    std::thread([&table, &values] {
        for (int i = 1; i < 40; ++i) table.Add(&values[i]);  // 16 slots, then 32, then 64
    }).join();
    EXPECT_EQ(table.capacity, 64);
    ASSERT_NE(table.slots.load(), first);
    EXPECT_EQ(first[0], &values[0]);
    EXPECT_EQ(Ds_RetiredSlotsCount(), 2);
    for (int i = 40; i < 70; ++i) table.Add(&values[i]);  // 128 slots, grown here
    EXPECT_EQ(Ds_RetiredSlotsCount(), 0);
    int wrong = 0;
    for (int i = 0; i < 70; ++i)
        if (table.Get(i) != &values[i]) ++wrong;
    EXPECT_EQ(wrong, 0);
    MM_Free(table.slots);
}

// A worker decodes JSON texts, each making a map and lists that it adds to their tables under the
// mutex, while the game thread goes on through the list, stack, queue, priority and grid built-ins (no
// ds lock of their own), makes and destroys lists, and reads the table counts as the debugger does. The
// list and map tables grow under both threads at once: a look-up on the game thread must never read a
// table while the worker moves it (ThreadSanitizer reports the unguarded access, AddressSanitizer a read
// of the freed table). Every decoded container ends up whole in a slot of its own.
TEST_F(DsSharing, TablesGrowOnAWorkerWhileTheGameThreadLooksContainersUp) {
    constexpr int kDecodes = 300;
    Val list = Call("ds_list_create"), stack = Call("ds_stack_create"), queue = Call("ds_queue_create");
    Val priority = Call("ds_priority_create"), grid = Call("ds_grid_create", {R(2), R(2)});
    Call("ds_list_add", {list, R(5)});
    Call("ds_stack_push", {stack, R(6)});
    Call("ds_queue_enqueue", {queue, R(7)});
    Call("ds_priority_add", {priority, R(8), R(1)});
    Call("ds_grid_set", {grid, R(1), R(1), R(9)});
    std::atomic<bool> done{false};
    std::vector<int32_t> decoded;
    std::thread worker([&done, &decoded] {
        for (int i = 0; i < kDecodes; ++i) decoded.push_back(JSON_DecodeToMap("{\"a\":[1,[2,3]],\"b\":[4]}", -1));
        done = true;
    });
    std::vector<Val> own;
    int rounds = 0, wrong = 0;
    for (; !done.load() || rounds < 50; ++rounds) {
        if (Call("ds_list_find_value", {list, R(0)}).Num() != 5 || Call("ds_list_size", {list}).Num() != 1) ++wrong;
        if (!DsList_Get((int32_t)list.Num())) ++wrong;
        if (Call("ds_stack_top", {stack}).Num() != 6 || Call("ds_queue_head", {queue}).Num() != 7) ++wrong;
        if (Call("ds_priority_find_max", {priority}).Num() != 8 || Call("ds_grid_get", {grid, R(1), R(1)}).Num() != 9) ++wrong;
        if (g_DsLists.count < 1 || g_DsMaps.count < 0) ++wrong;  // what the debugger's counts read
        own.push_back(Call("ds_list_create"));
        if (rounds % 3 == 0) {
            Call("ds_list_destroy", {own.back()});  // its slot goes to the next list made, on either thread
            own.pop_back();
        }
    }
    worker.join();
    EXPECT_EQ(wrong, 0) << "of " << rounds << " rounds";
    std::set<int32_t> maps, lists;
    for (int32_t m : decoded) {
        ASSERT_GE(m, 0);
        EXPECT_TRUE(maps.insert(m).second) << "map slot " << m << " handed out twice";
        const int32_t a = (int32_t)Call("ds_map_find_value", {R(m), S("a")}).Num();
        const int32_t b = (int32_t)Call("ds_map_find_value", {R(m), S("b")}).Num();
        const int32_t inner = (int32_t)Call("ds_list_find_value", {R(a), R(1)}).Num();
        for (int32_t l : {a, b, inner}) EXPECT_TRUE(lists.insert(l).second) << "list slot " << l << " handed out twice";
        EXPECT_EQ(Call("ds_list_size", {R(a)}).Num(), 2);
        EXPECT_EQ(Call("ds_list_find_value", {R(inner), R(1)}).Num(), 3);
        EXPECT_EQ(Call("ds_list_find_value", {R(b), R(0)}).Num(), 4);
        Call("ds_map_destroy", {R(m)});
    }
    EXPECT_EQ(Call("ds_list_find_value", {list, R(0)}).Num(), 5);
}

}  // namespace

// ---- Through bytecode ----


namespace {

// A map holding hundreds of times its bucket count is searched through its hash index: every key of
// each kind is found (an int32 key by its real value too) while the index grows, after deletes (the
// gaps they leave), after sets over existing keys, after a clear and in a copy; and iteration walks the
// buckets as it did before the index existed.
TEST_F(DsMap, LongChainsFindEveryKeyOfEveryKindThroughGrowthDeletesClearsAndCopies) {
    Val m = Call("ds_map_create", {R(4)});
    constexpr int kKeys = 3000;
    auto key = [](int i) {
        switch (i % 4) {
        case 0: return R(i);
        case 1: return Val::Int32(i);
        case 2: return Val::Int64(i);
        default: {
            std::string text = "k" + std::to_string(i);
            return S(text.c_str());
        }
        }
    };
    auto checkAll = [&](const char* when, auto present) {
        int wrong = 0;
        for (int i = 0; i < kKeys; ++i) {
            Val found = Call("ds_map_find_value", {m, key(i)});
            bool expected = present(i);
            if (expected ? found.Num() != i : found.v.Kind() != KIND_UNDEFINED) ++wrong;
            if (expected && i % 4 == 1 && Call("ds_map_find_value", {m, R(i)}).Num() != i) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << when;
    };
    // A walk goes through the buckets (key hash & 3), each in insertion order, as it did before maps
    // had an index.
    std::vector<std::pair<uint32_t, std::string>> expected;
    for (int i = 0; i < kKeys; ++i) {
        Val k = key(i);
        const char* t = RValue_GetText(&k.v);
        expected.emplace_back(DsMap_KeyHash(&k.v) & 3u, t ? t : "?");
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> order, walked;
    for (const auto& e : expected) order.push_back(e.second);
    for (int i = 0; i < kKeys; ++i) Call("ds_map_add", {m, key(i), R(i)});
    checkAll("after adding", [](int) { return true; });
    Map(m)->ForEach([&walked](DsMapEntry* e) {
        const char* t = RValue_GetText(&e->key);
        walked.push_back(t ? t : "?");
    });
    EXPECT_EQ(walked, order);
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), kKeys);

    for (int i = 0; i < kKeys; i += 3) Call("ds_map_delete", {m, key(i)});
    checkAll("after deleting every third key", [](int i) { return i % 3 != 0; });
    for (int i = 0; i < kKeys; ++i) Call("ds_map_set", {m, key(i), R(i)});
    checkAll("after setting every key again", [](int) { return true; });
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), kKeys);

    Val copy = Call("ds_map_create");
    Call("ds_map_copy", {copy, m});
    std::swap(m, copy);
    checkAll("in the copy", [](int) { return true; });
    std::swap(m, copy);

    Call("ds_map_clear", {m});
    checkAll("after the clear", [](int) { return false; });
    for (int i = 0; i < kKeys; i += 2) Call("ds_map_add", {m, key(i), R(i)});
    checkAll("after adding again", [](int i) { return i % 2 == 0; });
    Call("ds_map_destroy", {m});
    Call("ds_map_destroy", {copy});
}

// Keys of different kinds whose hashes are equal (a string and the real whose eight bytes are its
// text) share one place in the index: each is found, and either stays found once the other goes.
TEST_F(DsMap, KeysWithEqualHashesOfDifferentKindsStayApartInTheIndex) {
    const char text[] = "ABCDEFGH";
    double real;
    std::memcpy(&real, text, 8);
    Val stringKey = S(text), realKey = R(real);
    ASSERT_EQ(DsMap_KeyHash(&stringKey.v), DsMap_KeyHash(&realKey.v));
    for (bool realFirst : {true, false}) {
        Val m = Call("ds_map_create", {R(1)});
        for (int i = 0; i < 40; ++i) Call("ds_map_add", {m, R(1000 + i), R(i)});
        Call("ds_map_add", {m, realFirst ? realKey : stringKey, S(realFirst ? "real" : "string")});
        Call("ds_map_add", {m, realFirst ? stringKey : realKey, S(realFirst ? "string" : "real")});
        EXPECT_EQ(Call("ds_map_find_value", {m, realKey}).Text(), "real") << realFirst;
        EXPECT_EQ(Call("ds_map_find_value", {m, stringKey}).Text(), "string") << realFirst;
        Call("ds_map_delete", {m, realKey});
        EXPECT_EQ(Call("ds_map_find_value", {m, realKey}).v.Kind(), (uint32_t)KIND_UNDEFINED) << realFirst;
        EXPECT_EQ(Call("ds_map_find_value", {m, stringKey}).Text(), "string") << realFirst;
        Call("ds_map_add", {m, realKey, S("real again")});
        Call("ds_map_delete", {m, stringKey});
        EXPECT_EQ(Call("ds_map_find_value", {m, realKey}).Text(), "real again") << realFirst;
        EXPECT_EQ(Call("ds_map_find_value", {m, stringKey}).v.Kind(), (uint32_t)KIND_UNDEFINED) << realFirst;
        Call("ds_map_destroy", {m});
    }
}

// Random adds, sets, deletes and look-ups over keys of every kind (numbers given as reals, int32 and
// int64, texts, and reals whose eight bytes are a text's, so that hashes collide across kinds) against
// a plain model, in maps of one and of many buckets; walks that delete behind themselves, copies and
// clears in between. Every look-up must agree with the model whatever the index did meanwhile.
TEST_F(DsMap, RandomChangesOverMixedKeysAgreeWithAModel) {
    constexpr int kUniverse = 600;
    auto key = [](int u, int form) -> Val {
        const int n = u / 3;
        switch (u % 3) {
        case 0: return form == 0 ? R(n) : form == 1 ? Val::Int32(n) : Val::Int64(n);
        case 1: {
            char text[16];  // 8 characters for the keys here (n below 1,000,000)
            std::snprintf(text, sizeof text, "Ka%06d", n % 1000000);
            return S(text);
        }
        default: {
            char text[16];  // 8 characters for the keys here (n below 1,000,000)
            std::snprintf(text, sizeof text, "Ka%06d", n % 1000000);
            double real;
            std::memcpy(&real, text, 8);
            return R(real);
        }
        }
    };
    for (int buckets : {1, 64}) {
        SCOPED_TRACE(buckets);
        uint32_t seed = 12345u + (uint32_t)buckets;
        auto next = [&seed](uint32_t below) {
            seed = seed * 1664525u + 1013904223u;
            return (seed >> 8) % below;
        };
        Val m = Call("ds_map_create", {R(buckets)});
        std::vector<int> model(kUniverse, -1);
        int size = 0, wrong = 0;
        auto checkAll = [&](int step) {
            for (int u = 0; u < kUniverse; ++u) {
                Val found = Call("ds_map_find_value", {m, key(u, (int)next(3))});
                const bool ok = model[u] < 0 ? found.v.Kind() == KIND_UNDEFINED : found.v.Kind() == KIND_REAL && found.Num() == model[u];
                if (!ok && wrong++ < 5) ADD_FAILURE() << "step " << step << " key " << u << " model " << model[u];
            }
            if (Call("ds_map_size", {m}).Num() != size && wrong++ < 5) ADD_FAILURE() << "size at step " << step;
        };
        for (int step = 0; step < 20000; ++step) {
            const int u = (int)next(kUniverse);
            const Val k = key(u, (int)next(3));
            const uint32_t op = next(10);
            if (op < 4) {
                const bool added = Call("ds_map_add", {m, k, R(step)}).Num() != 0;
                if (added != (model[u] < 0) && wrong++ < 5) ADD_FAILURE() << "add at step " << step;
                if (model[u] < 0) model[u] = step, ++size;
            } else if (op < 6) {
                Call("ds_map_delete", {m, k});
                if (model[u] >= 0) model[u] = -1, --size;
            } else if (op < 7) {
                Call("ds_map_set", {m, k, R(step)});
                if (model[u] < 0) ++size;
                model[u] = step;
            } else {
                Val found = Call("ds_map_find_value", {m, k});
                const bool ok = model[u] < 0 ? found.v.Kind() == KIND_UNDEFINED : found.Num() == model[u];
                if (!ok && wrong++ < 5) ADD_FAILURE() << "find at step " << step << " key " << u;
            }
            if (step % 2500 == 2499) checkAll(step);
            if (step % 5000 == 4999) {
                // A walk that deletes every other key it passes, the next key taken first.
                int walked = 0;
                for (Val k2 = Call("ds_map_find_first", {m}); k2.v.Kind() != KIND_UNDEFINED;) {
                    Val after = Call("ds_map_find_next", {m, k2});
                    if (++walked % 2 == 0) {
                        Call("ds_map_delete", {m, k2});
                        bool gone = false;
                        for (int v = 0; v < kUniverse && !gone; ++v)
                            if (model[v] >= 0 && Call("ds_map_exists", {m, key(v, 0)}).Num() == 0) model[v] = -1, --size, gone = true;
                        if (!gone && wrong++ < 5) ADD_FAILURE() << "walk delete at step " << step;
                    }
                    k2 = after;
                }
                checkAll(step);
                // A copy finds the same; the map cleared and refilled from it finds them again.
                Val copy = Call("ds_map_create", {R(buckets)});
                Call("ds_map_copy", {copy, m});
                Call("ds_map_clear", {m});
                if (Call("ds_map_size", {m}).Num() != 0 && wrong++ < 5) ADD_FAILURE() << "clear at step " << step;
                Call("ds_map_copy", {m, copy});
                Call("ds_map_destroy", {copy});
                checkAll(step);
            }
        }
        checkAll(-1);
        EXPECT_EQ(wrong, 0);
        Call("ds_map_destroy", {m});
    }
}

// Keys that are whole numbers are found by their number, whatever order they come in: each key is
// found in every kind that holds its number, through the growth of the map and after deletes and adds
// again; numbers the map does not hold (-0.0 beside 0, neighbours, fractions) are not found; the walk
// visits every key once. A map read from the older text with a number twice keeps both entries: the
// first is found, then the second once the first is deleted, and the map goes on taking keys.
TEST_F(DsMap, WholeNumberKeysInAnyOrderAreFoundThroughGrowthDeletesAndRepeats) {
    constexpr int kKeys = 3000;
    struct Case {
        const char* what;
        std::vector<double> keys;
    };
    std::vector<Case> cases = {{"ascending from 0", {}}, {"descending", {}}, {"from 1", {}},
                               {"a far key first", {1e6}}, {"negatives and fractions between", {}}};
    for (int i = 0; i < kKeys; ++i) {
        cases[0].keys.push_back(i);
        cases[1].keys.push_back(kKeys - 1 - i);
        cases[2].keys.push_back(i + 1);
        cases[3].keys.push_back(i);
        cases[4].keys.push_back(i % 3 == 0 ? -i - 1 : i % 3 == 1 ? i : i + 0.5);
    }
    // The same number as a real, an int32 or an int64 (a fraction only as a real).
    auto asKind = [](double k, int form) {
        if (k != (double)(int64_t)k || form == 0) return R(k);
        return form == 1 ? Val::Int32((int32_t)k) : Val::Int64((int64_t)k);
    };
    auto number = [](const Val& k) {
        return k.Kind() == KIND_INT32 ? (double)k.v.v32 : k.Kind() == KIND_INT64 ? (double)k.v.v64 : k.Num();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Val m = Call("ds_map_create");
        std::set<double> present;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            Call("ds_map_set", {m, asKind(c.keys[i], (int)(i % 3)), R(c.keys[i] * 2)});
            present.insert(c.keys[i]);
        }
        auto check = [&](const char* step) {
            SCOPED_TRACE(step);
            int wrong = 0;
            for (double k : present) {
                for (int form = 0; form < 3; ++form) {
                    const Val found = Call("ds_map_find_value", {m, asKind(k, form)});
                    wrong += found.Kind() != KIND_REAL || found.Num() != k * 2;
                }
            }
            for (double k : {-0.0, 0.25, -1.0, *present.rbegin() + 1, *present.rbegin() + 64, 2e6}) {
                // -0.0 is another key than 0 (the set takes them for one).
                const bool held = present.count(k) && !(k == 0 && std::signbit(k));
                if (!held) wrong += Call("ds_map_exists", {m, R(k)}).Num() != 0;
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(Call("ds_map_size", {m}).Num(), (double)present.size());
            std::set<double> walked;
            int steps = 0;
            for (Val k = Call("ds_map_find_first", {m}); k.Kind() != KIND_UNDEFINED && steps <= 4 * kKeys; ++steps)
                walked.insert(number(k)), k = Call("ds_map_find_next", {m, k});
            EXPECT_EQ(steps, (int)present.size());
            EXPECT_TRUE(walked == present);
        };
        check("filled");
        for (size_t i = 0; i < c.keys.size(); i += 3) {
            Call("ds_map_delete", {m, asKind(c.keys[i], 1)});
            present.erase(c.keys[i]);
        }
        check("every third deleted");
        for (size_t i = 0; i < c.keys.size(); i += 3) {
            EXPECT_EQ(Call("ds_map_add", {m, R(c.keys[i]), R(c.keys[i] * 2)}).Num(), 1);
            present.insert(c.keys[i]);
        }
        check("added again");
        // Past the end, once nothing lies beyond it.
        if (present.count(1e6)) {
            Call("ds_map_delete", {m, R(1e6)});
            present.erase(1e6);
        }
        for (int i = kKeys + 1; i < 2 * kKeys; ++i) Call("ds_map_replace", {m, R(i), R(i * 2)}), present.insert(i);
        check("grown past the end");
        Call("ds_map_clear", {m});
        present.clear();
        Call("ds_map_set", {m, R(5), R(10)});
        present.insert(5);
        check("cleared");
        Call("ds_map_destroy", {m});
    }

    auto hex = RealHexText;
    std::string older;
    for (int i = 0; i < 40; ++i) older += "0:" + hex(i) + "," + hex(i * 2) + ",";
    older += "0:" + hex(7) + "," + hex(-1) + ",0:" + hex(60) + "," + hex(120) + ",";
    Val m = Call("ds_map_create");
    Call("ds_map_read", {m, S(older.c_str())});
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), 42);
    EXPECT_EQ(Call("ds_map_find_value", {m, R(7)}).Num(), 14);
    Call("ds_map_delete", {m, Val::Int32(7)});
    EXPECT_EQ(Call("ds_map_find_value", {m, R(7)}).Num(), -1);
    Call("ds_map_delete", {m, R(7)});
    EXPECT_EQ(Call("ds_map_exists", {m, R(7)}).Num(), 0);
    for (int i = 0; i < 500; ++i) Call("ds_map_set", {m, R(i), R(i * 3)});
    int wrong = 0;
    for (int i = 0; i < 500; ++i) wrong += Call("ds_map_find_value", {m, Val::Int32(i)}).Num() != i * 3;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Call("ds_map_size", {m}).Num(), 500);
    Call("ds_map_destroy", {m});
}

// A device that cannot give a map the room its look-up tables grow into, with an out-of-memory report
// that raises: the key being set when the report came is kept (it was in its bucket already) and is
// found like every key before it, and once memory is back, setting every key again adds none twice.
TEST_F(DsMap, ARaisedOutOfMemoryWhileTheLookUpTablesGrowLosesNoKey) {
    static const MemoryManager::SystemAllocator kRefusesLargeBlocks{
        [](size_t bytes, bool zero) -> void* {
            if (bytes >= 60000) return nullptr;
            return zero ? calloc(1, bytes) : malloc(bytes);
        },
        free};
    constexpr int kKeys = 12000;
    const MemoryOutOfMemoryCallback previous = MemoryManager::GetOutOfMemoryCallback();
    for (bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole numbers (the array)" : "texts (the index)");
        auto key = [whole](int i) { return whole ? R(i) : S(("key " + std::to_string(i)).c_str()); };
        Val m = Call("ds_map_create", {R(4)});
        MemoryManager::SetOutOfMemoryCallback([](const char* text, int32_t) { throw std::runtime_error(text); });
        MemoryManager::SetSystemAllocator(&kRefusesLargeBlocks);
        int raisedAt = -1;
        for (int i = 0; i < kKeys && raisedAt < 0; ++i) {
            try {
                Call("ds_map_set", {m, key(i), R(i)});
            } catch (const std::runtime_error&) {
                raisedAt = i;
            }
        }
        MemoryManager::SetSystemAllocator(nullptr);
        MemoryManager::SetOutOfMemoryCallback(previous);
        ASSERT_GE(raisedAt, 0) << "the tables never needed a large block";
        int wrong = 0;
        for (int i = 0; i <= raisedAt; ++i) wrong += Call("ds_map_find_value", {m, key(i)}).Num() != i;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), raisedAt + 1);
        for (int i = 0; i < kKeys; ++i) Call("ds_map_set", {m, key(i), R(i)});
        EXPECT_EQ(Call("ds_map_size", {m}).Num(), kKeys);
        for (int i = 0; i < kKeys; ++i) wrong += Call("ds_map_find_value", {m, key(i)}).Num() != i;
        EXPECT_EQ(wrong, 0);
        Call("ds_map_destroy", {m});
    }
}

// Set and replace take a path of their own once a map is searched through its index (the key hashed
// once for the look-up and the insertion). For pairs of keys of every kind (the same key, keys that are
// one key though their kinds or bytes differ, keys that only look alike), the same steps on a map with
// an index and on one without give the same results, stored key kinds and walk order.
TEST_F(DsMap, SetAndReplaceAgreeWithAndWithoutTheIndexForKeysOfEveryKind) {
    Val array, otherArray;
    RValue_NewArray(&array.v);
    RValue_NewArray(&otherArray.v);
    const double nan = std::nan("");
    struct Case {
        const char* what;
        Val key, alias;
        double precision;
    } cases[] = {
        {"real, same real", R(1.5), R(1.5), 1e-08},
        {"0 and -0", R(0.0), R(-0.0), 1e-08},
        {"NaN twice", R(nan), R(nan), 1e-08},
        {"reals within the precision", R(1.0), R(1.0 + 1e-9), 1e-08},
        {"reals within a coarse precision", R(1.0), R(1.2), 0.5},
        {"int32 then real", Val::Int32(5), R(5), 1e-08},
        {"real then int32", R(5), Val::Int32(5), 1e-08},
        {"int64 past 2^53 and the real it rounds to", Val::Int64((1LL << 53) + 1), R(9007199254740992.0), 1e-08},
        {"int64 and int32", Val::Int64(7), Val::Int32(7), 1e-08},
        {"bool and real 1", Val::Bool(true), R(1), 1e-08},
        {"text, equal text", S("abc"), S("abc"), 1e-08},
        {"empty text and undefined", S(""), U(), 1e-08},
        {"undefined twice", U(), U(), 1e-08},
        {"text 7 and real 7", S("7"), R(7), 1e-08},
        {"array, same array", array, array, 1e-08},
        {"two arrays", array, otherArray, 1e-08},
    };
    auto describe = [](const Val& v) {
        switch (v.Kind()) {
        case KIND_UNDEFINED: return std::string("undefined");
        case KIND_STRING: return "'" + v.Text() + "'";
        case KIND_REAL: return std::to_string(v.Num());
        default: return "kind " + std::to_string(v.Kind());
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string transcripts[2];
        for (int indexed = 0; indexed < 2; ++indexed) {
            Ds_SetPrecision(c.precision);
            // One bucket each: a walk follows the order keys were stored in, fillers first.
            Val m = Call("ds_map_create", {R(1)});
            if (indexed)
                for (int i = 0; i < 200; ++i) Call("ds_map_add", {m, R(100000 + i), R(i)});
            const double base = Call("ds_map_size", {m}).Num();
            std::string& t = transcripts[indexed];
            auto note = [&t](const char* step, const std::string& what) { t += std::string(step) + "=" + what + " "; };
            auto storedKind = [&](const Val& k) {
                DsMapEntry* e = Map(m)->Find(&k.v);
                return e ? std::to_string(e->key.Kind()) : std::string("none");
            };
            auto size = [&] { return std::to_string(Call("ds_map_size", {m}).Num() - base); };
            Call("ds_map_set", {m, c.key, S("a")});
            note("find", describe(Call("ds_map_find_value", {m, c.key})));
            note("alias", describe(Call("ds_map_find_value", {m, c.alias})));
            note("replace alias", describe(Call("ds_map_replace", {m, c.alias, S("b")})));
            note("after", describe(Call("ds_map_find_value", {m, c.key})) + "/" + size() + "/" + storedKind(c.key));
            Call("ds_map_set", {m, c.alias, S("c")});
            note("set alias", describe(Call("ds_map_find_value", {m, c.key})) + "/" + size() + "/" + storedKind(c.alias));
            note("replace key", describe(Call("ds_map_replace", {m, c.key, S("d")})) + "/" + size());
            Call("ds_map_delete", {m, c.alias});
            note("deleted alias", describe(Call("ds_map_find_value", {m, c.key})) + "/" + size());
            note("replace new", describe(Call("ds_map_replace", {m, c.key, S("e")})) + "/" + size());
            Call("ds_map_set", {m, c.key, S("f")});
            Call("ds_map_set", {m, c.alias, S("g")});
            note("set both", describe(Call("ds_map_find_value", {m, c.key})) + describe(Call("ds_map_find_value", {m, c.alias})) + "/" + size());
            // The walk, the filler keys left out: the order the test keys were stored in.
            std::string walk;
            // Counted: an undefined key is a key, so undefined does not end the walk.
            Val k = Call("ds_map_find_first", {m});
            for (int n = (int)Call("ds_map_size", {m}).Num(); n > 0; --n, k = Call("ds_map_find_next", {m, k}))
                if (!(k.Kind() == KIND_REAL && k.Num() >= 100000)) walk += describe(Call("ds_map_find_value", {m, k})) + ",";
            note("walk", walk);
            if (indexed) {
                EXPECT_GT(Map(m)->LookupVisits(), 0u) << "the map was never searched through its index";
            }
            Call("ds_map_destroy", {m});
        }
        EXPECT_EQ(transcripts[1], transcripts[0]);
    }
}

// The same key rule as a script meets it: an int32 key added by one instruction stream is found by a
// real key, and a missing key reads as undefined.
TEST_F(DsMap, ScriptCodeFindsAnInt32KeyByItsRealValue) {
    vmtest::Program program;
    program.Add("main",
                "call.i ds_map_create, 0\npopz.v\n"
                "push.s \"int\"\nconv.s.v\npush.i 7\nconv.i.v\npush.d 0\nconv.d.v\ncall.i ds_map_add, 3\npopz.v\n"
                "push.s \"real\"\nconv.s.v\npush.d 7\nconv.d.v\npush.d 0\nconv.d.v\ncall.i ds_map_add, 3\npopz.v\n"
                "push.d 7\nconv.d.v\npush.d 0\nconv.d.v\ncall.i ds_map_find_value, 2\nret.v");
    program.Add("missing", "push.d 8\nconv.d.v\npush.d 0\nconv.d.v\ncall.i ds_map_find_value, 2\nret.v");
    program.Load();
    RValue found = program.Run(0);
    EXPECT_EQ(found.Kind(), (uint32_t)KIND_STRING);
    EXPECT_STREQ(RValue_GetText(&found), "int");
    RValue_Free(&found);
    EXPECT_EQ(Call("ds_map_size", {R(0)}).Num(), 1);
    RValue missing = program.Run(1);
    EXPECT_EQ(missing.Kind(), (uint32_t)KIND_UNDEFINED);
    RValue_Free(&missing);
}

// A key's place in the walk follows from its bucket hash alone: a map filled by set, by replace and by
// add with the same keys in the same order walks them in one order, for keys of every kind and for
// odd bucket counts. A set or replace that took a new key's hash any other way than an add does would
// put the key in another bucket, and the walk (and a find after the key's array slot is gone) would
// tell.
TEST_F(DsMap, SetReplaceAndAddOfTheSameKeysWalkThemInOneOrder) {
    Val array;
    RValue_NewArray(&array.v);
    const std::vector<Val> keys = {R(2),          R(-0.0),           R(15),         R(16),       R(17),
                                   R(31),         R(1000),           R(2.5),        R(-3),       R(std::nan("")),
                                   R(1e300),      Val::Int32(3),     Val::Int64(40), Val::Bool(true),
                                   Val::Int64((1LL << 53) + 1),      S("12"),       S("abc"),    S("-0"),
                                   array,         R(4),              R(8),          R(1e15)};
    // A key as the walk gives it: its kind and its payload's bits (its text for a string).
    auto describe = [](const Val& k) {
        if (k.Kind() == KIND_STRING) return "s:" + k.Text();
        return std::to_string(k.Kind()) + ":" + std::to_string((unsigned long long)k.v.v64);
    };
    const char* routes[] = {"ds_map_add", "ds_map_set", "ds_map_replace"};
    for (double buckets : {1.0, 3.0, 7.0, 13.0, 64.0}) {
        SCOPED_TRACE(buckets);
        std::vector<std::string> walks[3];
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(routes[r]);
            Val m = Call("ds_map_create", {R(buckets)});
            for (size_t i = 0; i < keys.size(); ++i) Call(routes[r], {m, keys[i], R((double)i)});
            EXPECT_EQ(Call("ds_map_size", {m}).Num(), (double)keys.size());
            for (Val k = Call("ds_map_find_first", {m}); k.Kind() != KIND_UNDEFINED; k = Call("ds_map_find_next", {m, k})) {
                walks[r].push_back(describe(k));
                ASSERT_LE(walks[r].size(), keys.size()) << "the walk does not end";
            }
            // Every key but NaN (never equal to itself) is found by each way in.
            for (size_t i = 0; i < keys.size(); ++i) {
                if (keys[i].Kind() == KIND_REAL && std::isnan(keys[i].Num())) continue;
                EXPECT_EQ(Call("ds_map_find_value", {m, keys[i]}).Num(), (double)i) << describe(keys[i]);
                const DsMapEntry* e = Map(m)->Find(&keys[i].v);
                ASSERT_NE(e, nullptr) << describe(keys[i]);
                EXPECT_EQ(e->value.val, (double)i) << describe(keys[i]);
            }
            // Deleting the whole-number reals leaves them to the buckets alone: found again once set back.
            for (double d : {2.0, 4.0, 8.0, 15.0}) Call("ds_map_delete", {m, R(d)});
            for (double d : {2.0, 4.0, 8.0, 15.0}) {
                EXPECT_EQ(Call("ds_map_exists", {m, R(d)}).Num(), 0) << d;
                Call(routes[r], {m, Val::Int32((int32_t)d), R(d * 10)});
                EXPECT_EQ(Call("ds_map_find_value", {m, R(d)}).Num(), d * 10) << d;
            }
            Call("ds_map_destroy", {m});
        }
        EXPECT_EQ(walks[1], walks[0]);
        EXPECT_EQ(walks[2], walks[0]);
    }
}

// A real look-up meets whatever key holds the slot of its whole number: another kind of the same
// number is that key, and a real that only reads near it (a sign, a fraction, past the array) is not.
TEST_F(DsMap, ARealFindsTheKeyOfItsNumberWhateverKindItWasStoredAs) {
    Val m = Call("ds_map_create");
    const struct {
        Val key;
        const char* value;
    } stored[] = {{Val::Int32(3), "int32 3"},  {Val::Int64(5), "int64 5"}, {Val::Bool(true), "bool true"},
                  {R(9), "real 9"},            {S("12"), "text 12"},      {R(15), "real 15"},
                  {Val::Int64(1LL << 40), "int64 2^40"}, {Val::Of(KIND_PTR, std::bit_cast<int64_t>(6.0)), "pointer"}};
    for (const auto& s : stored) Call("ds_map_set", {m, s.key, S(s.value)});
    const struct {
        const char* what;
        Val key;
        const char* found;  // null: missing
    } cases[] = {
        {"real 3 finds int32 3", R(3), "int32 3"},
        {"real 5 finds int64 5", R(5), "int64 5"},
        {"real 1 finds bool true", R(1), "bool true"},
        {"int32 9 finds real 9", Val::Int32(9), "real 9"},
        {"int64 9 finds real 9", Val::Int64(9), "real 9"},
        {"real 15, the array's last first slot", R(15), "real 15"},
        {"real 2^40 finds int64 2^40, past the array", R(1099511627776.0), "int64 2^40"},
        {"real 12 is not text 12", R(12), nullptr},
        {"real 6 is not a pointer whose bits are 6.0's", R(6), nullptr},
        {"the pointer finds itself", Val::Of(KIND_PTR, std::bit_cast<int64_t>(6.0)), "pointer"},
        {"text 3 is not int32 3", S("3"), nullptr},
        {"real 3.5", R(3.5), nullptr},
        {"real 16, just past the array", R(16), nullptr},
        {"real 0, an empty slot", R(0), nullptr},
        {"NaN", R(std::nan("")), nullptr},
        {"a huge real", R(1e300), nullptr},
        {"negative 3", R(-3), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DsMapEntry* e = Map(m)->Find(&c.key.v);
        EXPECT_EQ(Call("ds_map_exists", {m, c.key}).Num(), c.found ? 1 : 0);
        if (!c.found) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(RValue_GetText(&e->value), c.found);
        EXPECT_EQ(Call("ds_map_find_value", {m, c.key}).Text(), c.found);
    }
    Call("ds_map_destroy", {m});
}

}  // namespace

}  // namespace DsMap_test
