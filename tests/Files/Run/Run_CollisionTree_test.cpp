// Collision tree: splits and underflow reinsertion keep the node invariants, rectangle and segment
// searches agree with a brute-force scan over thousands of random boxes (before and after removals),
// touching edges and the one-unit segment tolerance.
#include "Files/Run/Run_CollisionTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace Run_CollisionTree_test {

namespace {

// Leaves hold instance pointers that the tree never reads: distinct addresses are enough.
CInstance* Fake(size_t index) { return reinterpret_cast<CInstance*>(uintptr_t(0x1000 + 16 * index)); }
size_t IndexOf(const CInstance* p) { return (reinterpret_cast<uintptr_t>(p) - 0x1000) / 16; }

bool Collect(CInstance* candidate, void* context) {
    static_cast<std::vector<size_t>*>(context)->push_back(IndexOf(candidate));
    return true;
}

std::vector<size_t> Found(const CollisionTree& tree, const CollisionRect& r) {
    std::vector<size_t> out;
    int32_t counter = 0;
    tree.Search(r, &counter, Collect, &out);
    EXPECT_EQ(counter, int32_t(out.size()));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<size_t> FoundOnLine(const CollisionTree& tree, float x1, float y1, float x2, float y2) {
    std::vector<size_t> out;
    if (x1 <= x2) tree.SearchLine(x1, y1, x2 - x1, y2 - y1, nullptr, Collect, &out);
    else tree.SearchLine(x2, y2, x1 - x2, y1 - y2, nullptr, Collect, &out);
    std::sort(out.begin(), out.end());
    return out;
}

bool RectsOverlap(const CollisionRect& q, const CollisionRect& b) {
    return !(q.minX > b.maxX || b.minX > q.maxX || q.minY > b.maxY || b.minY > q.maxY);
}

// The candidate rule of a segment against one box, written out independently of the tree.
bool SegmentCandidate(float x1, float y1, float x2, float y2, const CollisionRect& b) {
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    if (x1 >= b.maxX + 1 || x2 < b.minX) return false;
    if (std::min(y1, y2) >= b.maxY + 1 || std::max(y1, y2) < b.minY) return false;
    float sx = x1, sy = y1, ey = y2;
    if (x1 < b.minX) {
        sy = y1 + (y2 - y1) * (b.minX - x1) / (x2 - x1);
        sx = b.minX;
    }
    if (b.maxX < x2 && x2 - sx > 0) ey -= (x2 - b.maxX) * (ey - sy) / (x2 - sx);
    return !((sy < b.minY && ey < b.minY) || (sy >= b.maxY + 1 && ey >= b.maxY + 1));
}

// Whether the segment really meets the closed box (parametric clipping).
bool SegmentMeets(float x1, float y1, float x2, float y2, const CollisionRect& b) {
    double t0 = 0, t1 = 1;
    const double dx = x2 - x1, dy = y2 - y1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x1 - b.minX, b.maxX - x1, y1 - b.minY, b.maxY - y1};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
    }
    return t0 <= t1;
}

// Every non-root node holds 2-6 branches, levels fall by one, and each branch covers its child exactly.
int32_t CheckNode(const CollisionNode* n, bool isRoot, std::set<size_t>* leaves) {
    EXPECT_LE(n->count, COLLISION_NODE_BRANCHES);
    if (!isRoot) {
        EXPECT_GE(n->count, COLLISION_MIN_FILL);
    }
    int32_t total = 0;
    for (int32_t i = 0; i < n->count; ++i) {
        const CollisionBranch& b = n->branch[i];
        if (n->level == 0) {
            EXPECT_TRUE(leaves->insert(IndexOf(static_cast<CInstance*>(b.item))).second) << "an item twice";
            ++total;
            continue;
        }
        auto* child = static_cast<const CollisionNode*>(b.item);
        EXPECT_EQ(child->level, n->level - 1);
        float minX = child->branch[0].minX, minY = child->branch[0].minY;
        float maxX = child->branch[0].maxX, maxY = child->branch[0].maxY;
        for (int32_t k = 1; k < child->count; ++k) {
            minX = std::min(minX, child->branch[k].minX), minY = std::min(minY, child->branch[k].minY);
            maxX = std::max(maxX, child->branch[k].maxX), maxY = std::max(maxY, child->branch[k].maxY);
        }
        EXPECT_EQ(b.minX, minX);
        EXPECT_EQ(b.minY, minY);
        EXPECT_EQ(b.maxX, maxX);
        EXPECT_EQ(b.maxY, maxY);
        total += CheckNode(child, false, leaves);
    }
    return total;
}

struct Boxes {
    std::vector<CollisionRect> rects;
    std::vector<bool> present;
};

Boxes RandomBoxes(std::mt19937& rng, size_t count) {
    std::uniform_real_distribution<float> pos(-500, 1500), size(0, 40);
    Boxes b;
    for (size_t i = 0; i < count; ++i) {
        const float x = pos(rng), y = pos(rng);
        const float w = i % 10 == 0 ? 0 : size(rng), h = i % 10 == 0 ? 0 : size(rng);  // some point boxes
        b.rects.push_back({x, y, x + w, y + h});
        b.present.push_back(true);
    }
    return b;
}

void CompareWithScan(const CollisionTree& tree, const Boxes& boxes, std::mt19937& rng) {
    std::uniform_real_distribution<float> pos(-600, 1600), size(0, 300);
    for (int q = 0; q < 200; ++q) {
        const float x = pos(rng), y = pos(rng);
        const CollisionRect r = {x, y, x + size(rng), y + size(rng)};
        std::vector<size_t> expect;
        for (size_t i = 0; i < boxes.rects.size(); ++i)
            if (boxes.present[i] && RectsOverlap(r, boxes.rects[i])) expect.push_back(i);
        ASSERT_EQ(Found(tree, r), expect) << "query " << q;
    }
    for (int q = 0; q < 200; ++q) {
        const float x1 = pos(rng), y1 = pos(rng);
        const float x2 = q % 7 == 0 ? x1 : pos(rng), y2 = q % 5 == 0 ? y1 : pos(rng);  // vertical, horizontal
        std::vector<size_t> expect;
        for (size_t i = 0; i < boxes.rects.size(); ++i) {
            if (!boxes.present[i]) continue;
            if (SegmentCandidate(x1, y1, x2, y2, boxes.rects[i])) expect.push_back(i);
            else EXPECT_FALSE(SegmentMeets(x1, y1, x2, y2, boxes.rects[i])) << "a crossed box is no candidate";
        }
        ASSERT_EQ(FoundOnLine(tree, x1, y1, x2, y2), expect) << "segment " << q;
        ASSERT_EQ(FoundOnLine(tree, x2, y2, x1, y1), expect) << "reversed segment " << q;
    }
}

TEST(CollisionTreeTest, AgreesWithABruteForceScanThroughInsertionsAndRemovals) {
    std::mt19937 rng(12345);
    Boxes boxes = RandomBoxes(rng, 4000);
    CollisionTree tree;
    for (size_t i = 0; i < boxes.rects.size(); ++i) tree.Insert(boxes.rects[i], Fake(i));
    std::set<size_t> leaves;
    EXPECT_EQ(CheckNode(tree.Root(), true, &leaves), 4000);
    EXPECT_GE(tree.Height(), 4);
    CompareWithScan(tree, boxes, rng);

    // Remove a random two thirds, each under its own rectangle.
    std::vector<size_t> order(boxes.rects.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k = 0; k < order.size() * 2 / 3; ++k) {
        const size_t i = order[k];
        ASSERT_FALSE(tree.Remove(boxes.rects[i], Fake(i))) << i;
        boxes.present[i] = false;
    }
    leaves.clear();
    EXPECT_EQ(CheckNode(tree.Root(), true, &leaves), int32_t(order.size() - order.size() * 2 / 3));
    CompareWithScan(tree, boxes, rng);

    // A removal under a rectangle that misses the branch reports it as not found.
    const size_t kept = order.back();
    EXPECT_TRUE(tree.Remove({5000, 5000, 5001, 5001}, Fake(kept)));
    EXPECT_FALSE(tree.Remove(tree.Cover(), Fake(kept)));
    EXPECT_TRUE(tree.Remove(tree.Cover(), Fake(kept)));
    boxes.present[kept] = false;

    for (size_t k = order.size() * 2 / 3; k + 1 < order.size(); ++k)
        ASSERT_FALSE(tree.Remove(boxes.rects[order[k]], Fake(order[k])));
    EXPECT_EQ(tree.Root()->count, 0);
    EXPECT_EQ(tree.Height(), 0);
}

TEST(CollisionTreeTest, SeventhBoxSplitsTheRootLeafAndUnderflowReinserts) {
    CollisionTree tree;
    const CollisionRect rects[7] = {{0, 0, 1, 1},   {2, 0, 3, 1},   {4, 0, 5, 1},  {100, 0, 101, 1},
                                    {102, 0, 103, 1}, {104, 0, 105, 1}, {6, 0, 7, 1}};
    for (int i = 0; i < 6; ++i) tree.Insert(rects[i], Fake(size_t(i)));
    EXPECT_EQ(tree.Height(), 0);
    tree.Insert(rects[6], Fake(6));
    ASSERT_EQ(tree.Height(), 1);
    ASSERT_EQ(tree.Root()->count, 2);
    for (int b = 0; b < 2; ++b) EXPECT_GE(static_cast<const CollisionNode*>(tree.Root()->branch[b].item)->count, 2);
    // The far-apart boxes seed the split: the groups are the near boxes and the far ones.
    std::set<size_t> left, right;
    CheckNode(static_cast<const CollisionNode*>(tree.Root()->branch[0].item), false, &left);
    CheckNode(static_cast<const CollisionNode*>(tree.Root()->branch[1].item), false, &right);
    const std::set<size_t> near = {0, 1, 2, 6}, far = {3, 4, 5};
    EXPECT_TRUE((left == near && right == far) || (left == far && right == near));

    // Taking the far leaf down to one branch frees it and moves that branch into the other leaf;
    // the root then has a single child, which becomes the root.
    EXPECT_FALSE(tree.Remove(rects[3], Fake(3)));
    EXPECT_FALSE(tree.Remove(rects[4], Fake(4)));
    EXPECT_EQ(tree.Height(), 0);
    EXPECT_EQ(tree.Root()->count, 5);
    std::set<size_t> all;
    CheckNode(tree.Root(), true, &all);
    EXPECT_EQ(all, (std::set<size_t>{0, 1, 2, 5, 6}));
}

TEST(CollisionTreeTest, EdgesAndTheSegmentTolerance) {
    CollisionTree tree;
    tree.Insert({10, 10, 20, 20}, Fake(0));
    // A query that only touches an edge finds the box.
    EXPECT_EQ(Found(tree, {20, 20, 30, 30}).size(), 1u);
    EXPECT_EQ(Found(tree, {0, 0, 10, 10}).size(), 1u);
    EXPECT_EQ(Found(tree, {20.001f, 0, 30, 30}).size(), 0u);
    struct Case {
        float x1, y1, x2, y2;
        bool found;
    } const cases[] = {
        {0, 20.5f, 40, 20.5f, true},   // horizontal, half a unit below the bottom edge
        {0, 21, 40, 21, false},        // a whole unit below
        {20.5f, 0, 20.5f, 40, true},   // vertical, half a unit right of the right edge
        {21, 0, 21, 40, false},
        {0, 0, 40, 40, true},          // diagonal through
        {0, 15, 9.9f, 15, false},      // stops short of the left edge
        {0, 30, 30, 60, false},        // passes below
        {15, 15, 15, 15, true},        // a point inside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FoundOnLine(tree, c.x1, c.y1, c.x2, c.y2).size(), c.found ? 1u : 0u)
            << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
    }
}

TEST(CollisionTreeTest, ACallbackThatStopsEndsTheSearch) {
    CollisionTree tree;
    for (size_t i = 0; i < 50; ++i) tree.Insert({float(i), 0, float(i) + 1, 1}, Fake(i));
    int32_t seen = 0, calls = 0;
    const bool finished = tree.Search(
        {0, 0, 100, 1}, &seen, [](CInstance*, void* c) { return ++*static_cast<int32_t*>(c) < 3; }, &calls);
    EXPECT_FALSE(finished);
    EXPECT_EQ(seen, 3);
    int32_t counted = 0;
    EXPECT_TRUE(tree.Search({0, 0, 100, 1}, &counted, nullptr, nullptr));
    EXPECT_EQ(counted, 50);
}

}  // namespace

}  // namespace Run_CollisionTree_test
