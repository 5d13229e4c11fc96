// An object type's instance list: appends at the tail, and a removal takes the instance's first node
// in list order, whatever the list's length (long lists index their nodes) and in whatever order
// the instances go, duplicates included; and removing them newest first costs no more than oldest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Files/Object/Object_Class.h"
#include "Platform/Instance.h"

namespace Object_Class_test {

namespace {

std::vector<CInstance*> Walk(const ObjectInstanceList& list) {
    std::vector<CInstance*> seen;
    for (const ObjectInstanceNode* n = list.first; n; n = n->next) seen.push_back(n->instance);
    return seen;
}

// Each step compares the list with a plain model: a vector whose removal erases the first match.
TEST(ObjectInstanceListTest, RemovalTakesTheFirstNodeInAnyOrderAtAnyLength) {
    // The list never reads an instance: distinct addresses stand for distinct instances.
    static char storage[200][sizeof(CInstance)];
    auto instance = [](int32_t k) { return reinterpret_cast<CInstance*>(storage[k]); };
    int32_t checkedRemovals = 0;
    for (int32_t count : {5, 31, 32, 40, 150}) {
        SCOPED_TRACE(count);
        ObjectInstanceList list;
        std::vector<CInstance*> model;
        auto append = [&](CInstance* i) {
            list.Append(i);
            model.push_back(i);
        };
        for (int32_t k = 0; k < count; ++k) append(instance(k));
        // Duplicates (the lists keep one node per instance, but a removal must stay right if not).
        append(instance(count / 2));
        append(instance(0));
        append(instance(count / 2));
        ASSERT_EQ(Walk(list), model);
        // Every seventh position from the back, then the rest from the front; then ones never listed.
        std::vector<CInstance*> order;
        for (int32_t k = count - 1; k >= 0; k -= 7) order.push_back(instance(k));
        for (int32_t k = 0; k < count; ++k)
            if ((count - 1 - k) % 7 != 0) order.push_back(instance(k));
        order.insert(order.end(), {instance(count / 2), instance(0), instance(count / 2), instance(count + 10)});
        bool appendedLate = false;
        for (CInstance* i : order) {
            auto at = std::find(model.begin(), model.end(), i);
            const bool listed = at != model.end();
            if (listed) model.erase(at);
            EXPECT_EQ(list.Remove(i), listed);
            ASSERT_EQ(Walk(list), model);
            EXPECT_EQ(list.count, int32_t(model.size()));
            EXPECT_EQ(list.last ? list.last->instance : nullptr, model.empty() ? nullptr : model.back());
            checkedRemovals += listed;
            // An append between removals goes at the tail, indexed or not.
            if (!appendedLate && model.size() == size_t(count / 3)) {
                appendedLate = true;
                append(instance(count + 1));
            }
        }
        ASSERT_TRUE(appendedLate);
        EXPECT_TRUE(list.Remove(instance(count + 1)));
        EXPECT_EQ(list.first, nullptr);
        EXPECT_EQ(list.last, nullptr);
        EXPECT_EQ(list.Remove(instance(1)), false);
    }
    EXPECT_GT(checkedRemovals, 250);
}

// A room removes its instances in its own (depth) order, which may be the reverse of the order
// they joined their object type's list: that must not walk the list for each of them. Timed against
// removal from the head, which finds each instance at once: walking makes the reverse order
// thousands of times slower.
TEST(ObjectInstanceListTest, RemovingNewestFirstCostsAboutWhatOldestFirstDoes) {
    constexpr int32_t kCount = 32768;
    static char storage[kCount][sizeof(CInstance)];
    auto instance = [](int32_t k) { return reinterpret_cast<CInstance*>(storage[k]); };
    int32_t removed = 0;
    auto run = [&](bool newestFirst) {
        ObjectInstanceList list;
        for (int32_t k = 0; k < kCount; ++k) list.Append(instance(k));
        const auto start = std::chrono::steady_clock::now();
        for (int32_t k = 0; k < kCount; ++k) removed += list.Remove(instance(newestFirst ? kCount - 1 - k : k));
        EXPECT_EQ(list.count, 0);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double oldestFirst = run(false);
    const double newestFirst = run(true);
    EXPECT_EQ(removed, 2 * kCount);
    EXPECT_LT(newestFirst, 4 * oldestFirst + 0.1) << "newest first: " << newestFirst << " s, oldest first: " << oldestFirst << " s";
}

}  // namespace

}  // namespace Object_Class_test
