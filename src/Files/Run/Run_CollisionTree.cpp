// The collision tree (insertion with quadratic splits, removal with reinsertion of underfull nodes,
// rectangle and segment searches over pooled nodes) and the current room's tree: which instances
// belong in it, filling it per object type for a query, moving branches and rebuilding.
#include "Files/Run/Run_CollisionTree.h"

#include <algorithm>
#include <cstring>

#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Collision.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MemoryManager.h"

// Keeps the bounding boxes of a room's instances in a tree of nested rectangles, so that a
// rectangle or segment query descends just the branches it may touch. Insertion goes down by least
// growth and passes splits back up to the root; removal unhooks underfull nodes and reinserts what
// they held. Both reserve pool nodes before they change anything. The room half fills the tree on
// demand: Collision_PrepareTarget marks the queried object and puts its instances in, and
// INSTFLAG_IN_TREE on an instance records that it has a branch. Boxes waiting in
// g_CollisionDirtyBoxes have to go through Collision_UpdateDirtyBoxes before a search.
CollisionTree* g_pCollisionTree = nullptr;
uint32_t g_CollisionExcludeMask = 0;
bool g_CollisionExclusionActive = false;

namespace {

// A split shares out a full node's 6 branches plus the new one, 7 in all. A group stops growing at
// 7 - 2 = 5, which leaves at least 2 for the other, the minimum fill.
constexpr int32_t SPLIT_TOTAL = COLLISION_NODE_BRANCHES + 1;
constexpr int32_t SPLIT_MAX_GROUP = SPLIT_TOTAL - COLLISION_MIN_FILL;
// At most one node per level leaves the tree in one removal.
constexpr int32_t MAX_REMOVED = 64;

float Min(float a, float b) { return a < b ? a : b; }
float Max(float a, float b) { return a > b ? a : b; }

CollisionRect RectOf(const CollisionBranch& b) { return {b.minX, b.minY, b.maxX, b.maxY}; }
CollisionRect Union(const CollisionRect& a, const CollisionRect& b) {
    return {Min(a.minX, b.minX), Min(a.minY, b.minY), Max(a.maxX, b.maxX), Max(a.maxY, b.maxY)};
}
float Area(const CollisionRect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }
// Edges that just touch count as overlapping: a query ending at x = 10 meets a branch starting at
// x = 10. RemoveFrom relies on this too, as a box of zero width or height must still be found.
bool Overlaps(const CollisionRect& q, const CollisionBranch& b) {
    return !(q.minX > b.maxX || b.minX > q.maxX || q.minY > b.maxY || b.minY > q.maxY);
}

CollisionRect NodeCover(const CollisionNode* n) {
    // The zero rectangle stands for an empty root. It must not be merged into a union, where it
    // would stretch the result to the origin.
    if (n->count == 0) return {0, 0, 0, 0};
    CollisionRect r = RectOf(n->branch[0]);
    for (int32_t i = 1; i < n->count; ++i) r = Union(r, RectOf(n->branch[i]));
    return r;
}
// Leaves item alone, so a branch can be resized while it keeps its child.
void SetRect(CollisionBranch* b, const CollisionRect& r) {
    b->minX = r.minX, b->minY = r.minY, b->maxX = r.maxX, b->maxY = r.maxY;
}
CollisionBranch BranchFor(CollisionNode* child) {
    const CollisionRect r = NodeCover(child);
    return {r.minX, r.minY, r.maxX, r.maxY, child};
}

// The branch needing the least growth; then the smaller area; then the first.
int32_t PickBranch(const CollisionRect& r, const CollisionNode* n) {
    int32_t best = 0;
    float bestGrowth = 0, bestArea = 0;
    for (int32_t i = 0; i < n->count; ++i) {
        const CollisionRect b = RectOf(n->branch[i]);
        const float area = Area(b), growth = Area(Union(r, b)) - area;
        // The i == 0 test seeds the best values. Zero-area boxes often tie on growth, and the
        // smaller area then decides.
        if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
            best = i;
            bestGrowth = growth;
            bestArea = area;
        }
    }
    return best;
}

bool SearchNode(const CollisionNode* n, const CollisionRect& r, int32_t* counter, CollisionCallback callback,
                void* context) {
    for (int32_t i = 0; i < n->count; ++i) {
        const CollisionBranch& b = n->branch[i];
        if (!Overlaps(r, b)) continue;
        if (n->level > 0) {
            // A false from below is passed straight up, so one refusal ends the whole search and
            // not just this subtree.
            if (!SearchNode(static_cast<const CollisionNode*>(b.item), r, counter, callback, context)) return false;
        } else {
            // Counted before the callback runs, so the candidate that stops the search is
            // included. Without a callback the search just counts.
            if (counter) ++*counter;
            if (callback && !callback(static_cast<CInstance*>(b.item), context)) return false;
        }
    }
    return true;
}

struct Segment {
    float x0, y0, w, h;
};

// Whether the segment may cross the branch; the maximum edges reach one unit further.
bool SegmentMayCross(const Segment& s, const CollisionBranch& b) {
    // The segment runs left to right (w is not negative), so x0 is its left end and endX its right
    // end.
    const float endX = s.x0 + s.w;
    if (s.x0 >= b.maxX + 1 || endX < b.minX) return false;
    if (Min(s.y0, s.y0 + s.h) >= b.maxY + 1 || Max(s.y0, s.y0 + s.h) < b.minY) return false;
    float startX = s.x0, startY = s.y0, endY = s.y0 + s.h;
    // The segment is clipped to the branch's x range and the y values at both cuts are compared.
    // Example: from (0, 0) with w = h = 10 against x 4 to 6, y 7 to 9: startY = 10 * 4 / 10 = 4
    // and endY = 10 - 4 * 6 / 6 = 6. Both lie above minY = 7, so the branch is passed over
    // although the plain range tests let it through.
    if (s.x0 < b.minX) {  // then w > 0
        startY = s.y0 + s.h * (b.minX - s.x0) / s.w;
        startX = b.minX;
    }
    // Uses the start point as already clipped, so this step has to follow the one for the left
    // edge. The second test keeps a vertical segment from dividing by zero.
    if (b.maxX < endX && endX - startX > 0) endY -= (endX - b.maxX) * (endY - startY) / (endX - startX);
    if (startY < b.minY && endY < b.minY) return false;
    return !(startY >= b.maxY + 1 && endY >= b.maxY + 1);
}

bool SearchLineNode(const CollisionNode* n, const Segment& s, int32_t* counter, CollisionCallback callback,
                    void* context) {
    for (int32_t i = 0; i < n->count; ++i) {
        const CollisionBranch& b = n->branch[i];
        if (!SegmentMayCross(s, b)) continue;
        if (n->level > 0) {
            if (!SearchLineNode(static_cast<const CollisionNode*>(b.item), s, counter, callback, context)) return false;
        } else {
            if (counter) ++*counter;
            if (callback && !callback(static_cast<CInstance*>(b.item), context)) return false;
        }
    }
    return true;
}

}  // namespace

// ---- Node pool ----

bool CollisionNodePool::Reserve(int32_t n) {
    // Counts both the free list and the untouched tail of the newest block. With 10 free nodes and
    // 1020 of 1024 used, 14 can be taken; a request for 16 gets a new block.
    if (freeCount + (COLLISION_NODES_PER_BLOCK - usedInNewest) >= n) return true;
    // A new block: what is left of the newest one is given up. The block is in hand before the block
    // list grows, and the count changes only once both are.
    auto* block = static_cast<CollisionNode*>(MM_Alloc(sizeof(CollisionNode) * size_t(COLLISION_NODES_PER_BLOCK)));
    if (!block) return false;
    CollisionNode** grown = nullptr;
    try {
        grown = static_cast<CollisionNode**>(MM_ReAlloc(blocks, sizeof(CollisionNode*) * size_t(blockCount + 1)));
    } catch (...) {  // a failed growth may raise: the block in hand goes with it
        MM_Free(block);
        throw;
    }
    if (!grown) {
        MM_Free(block);
        return false;
    }
    blocks = grown;
    blocks[blockCount++] = block;
    usedInNewest = 0;
    return true;
}

CollisionNode* CollisionNodePool::Take() {
    CollisionNode* n;
    if (freeList) {
        n = freeList;
        // The link to the next free node lies over count and level, which is why both are set
        // again below before the node is handed out.
        memcpy(&freeList, static_cast<const void*>(n), sizeof freeList);
        --freeCount;
    } else {
        // A pool without blocks starts with usedInNewest at the block size, so this test also
        // covers the first node and blocks[-1] is not touched.
        if (usedInNewest == COLLISION_NODES_PER_BLOCK && !Reserve(1)) return nullptr;
        n = &blocks[blockCount - 1][usedInNewest++];
    }
    n->count = 0;
    n->level = -1;
    return n;
}

void CollisionNodePool::Give(CollisionNode* n) {
    memcpy(static_cast<void*>(n), &freeList, sizeof freeList);  // the free list runs through the first word
    freeList = n;
    ++freeCount;
}

// Every node from the blocks becomes invalid at once, whether in a tree or on the free list. The
// list may also hold the tree's built-in first root, which is not in a block, so freeing goes by
// block and not by node. Setting usedInNewest to the full size makes the next request allocate.
void CollisionNodePool::FreeAll() {
    for (int32_t i = 0; i < blockCount; ++i) MM_Free(blocks[i]);
    MM_Free(blocks);
    blocks = nullptr;
    blockCount = 0;
    usedInNewest = COLLISION_NODES_PER_BLOCK;
    freeList = nullptr;
    freeCount = 0;
}

// ---- Tree ----

CollisionTree::CollisionTree() : m_pRoot(&m_FirstRoot) {}
CollisionTree::~CollisionTree() { m_Pool.FreeAll(); }

CollisionNode* CollisionTree::NewNode(int32_t level) {
    CollisionNode* n = m_Pool.Take();
    n->level = level;
    return n;
}

CollisionRect CollisionTree::Cover() const { return NodeCover(m_pRoot); }

// An insertion splits at most one node per level and adds a root; a removal reinserts at most one
// branch for each level it empties.
bool CollisionTree::Reserve() {
    // A root at level 2 means three levels: three splits and a new root, 4 nodes per insertion.
    // The square allows for 4 such insertions, 16 nodes, capped at what one block can supply.
    const int32_t perInsert = m_pRoot->level + 2;
    return m_Pool.Reserve(std::min(perInsert * perInsert, COLLISION_NODES_PER_BLOCK));
}

bool CollisionTree::Insert(const CollisionRect& r, CInstance* instance) {
    if (!Reserve()) return false;
    InsertAtLevel({r.minX, r.minY, r.maxX, r.maxY, instance}, 0);
    return true;
}

// The level says which nodes may take the branch: 0 for an instance, higher for a subtree put back
// by Remove, which keeps all leaves at the same depth. When the root itself splits, its two halves
// go under a new root; this is the one place where the tree grows taller.
void CollisionTree::InsertAtLevel(const CollisionBranch& branch, int32_t level) {
    CollisionNode* split = nullptr;
    if (!InsertInto(branch, m_pRoot, &split, level)) return;
    CollisionNode* root = NewNode(m_pRoot->level + 1);
    root->branch[0] = BranchFor(m_pRoot);
    root->branch[1] = BranchFor(split);
    root->count = 2;
    m_pRoot = root;
}

bool CollisionTree::InsertInto(const CollisionBranch& branch, CollisionNode* n, CollisionNode** split, int32_t level) {
    if (n->level <= level) return AddBranch(branch, n, split);
    const int32_t i = PickBranch(RectOf(branch), n);
    auto* child = static_cast<CollisionNode*>(n->branch[i].item);
    CollisionNode* other = nullptr;
    const bool childSplit = InsertInto(branch, child, &other, level);
    // Refreshed whether or not the child split: it has grown by the new branch or lost some to its
    // sibling. The sibling is added only afterwards, because AddBranch may split this node and
    // copy its branches away.
    SetRect(&n->branch[i], NodeCover(child));
    return childSplit && AddBranch(BranchFor(other), n, split);
}

bool CollisionTree::AddBranch(const CollisionBranch& branch, CollisionNode* n, CollisionNode** split) {
    if (n->count < COLLISION_NODE_BRANCHES) {
        n->branch[n->count++] = branch;
        return false;
    }
    SplitNode(n, branch, split);
    return true;
}

// Needs a full node, since it copies all 6 slots. The node keeps group 0 and a new sibling at the
// same level takes group 1; the caller must hook the sibling in and refresh this node's rectangle.
void CollisionTree::SplitNode(CollisionNode* n, const CollisionBranch& extra, CollisionNode** split) {
    CollisionBranch all[SPLIT_TOTAL];
    memcpy(all, n->branch, sizeof n->branch);
    all[COLLISION_NODE_BRANCHES] = extra;
    float area[SPLIT_TOTAL];
    for (int32_t i = 0; i < SPLIT_TOTAL; ++i) area[i] = Area(RectOf(all[i]));

    // Seeds: the pair that would waste the most area together.
    int32_t seed0 = 0, seed1 = 1;
    float worst = 0;
    for (int32_t i = 0; i < SPLIT_TOTAL - 1; ++i)
        for (int32_t j = i + 1; j < SPLIT_TOTAL; ++j) {
            const float waste = Area(Union(RectOf(all[i]), RectOf(all[j]))) - area[i] - area[j];
            // Waste is negative for overlapping boxes: two equal ones of area 4 give 4 - 4 - 4 =
            // -4. The first pair is therefore taken unconditionally, as comparing with 0 alone
            // would pass over it.
            if ((i == 0 && j == 1) || waste > worst) {
                worst = waste;
                seed0 = i;
                seed1 = j;
            }
        }
    int8_t group[SPLIT_TOTAL];
    memset(group, -1, sizeof group);
    int32_t count[2] = {1, 1};
    CollisionRect cover[2] = {RectOf(all[seed0]), RectOf(all[seed1])};
    float coverArea[2] = {area[seed0], area[seed1]};
    group[seed0] = 0;
    group[seed1] = 1;
    int32_t assigned = 2;
    // Each round places the branch that cares most which group it joins, then widens that group's
    // cover, so the growths have to be worked out afresh every time.
    while (assigned < SPLIT_TOTAL && count[0] < SPLIT_MAX_GROUP && count[1] < SPLIT_MAX_GROUP) {
        int32_t chosen = -1, chosenGroup = 0;
        float chosenDiff = -1;
        for (int32_t k = 0; k < SPLIT_TOTAL; ++k) {
            if (group[k] >= 0) continue;
            const CollisionRect r = RectOf(all[k]);
            const float growth0 = Area(Union(cover[0], r)) - coverArea[0];
            const float growth1 = Area(Union(cover[1], r)) - coverArea[1];
            const float diff = growth1 - growth0;
            const int32_t preferred = diff >= 0 ? 0 : 1;
            const float magnitude = diff >= 0 ? diff : -diff;
            // Starting from -1 lets the first ungrouped branch win even with a difference of 0. On
            // equal differences the branch whose group is smaller goes first.
            if (magnitude > chosenDiff || (magnitude == chosenDiff && count[preferred] < count[chosenGroup])) {
                chosen = k;
                chosenGroup = preferred;
                chosenDiff = magnitude;
            }
        }
        group[chosen] = int8_t(chosenGroup);
        ++count[chosenGroup];
        cover[chosenGroup] = Union(cover[chosenGroup], RectOf(all[chosen]));
        coverArea[chosenGroup] = Area(cover[chosenGroup]);
        ++assigned;
    }
    // If one group reached 5, the leftovers must go to the other to give it its 2. If the loop
    // ended with everything placed, this has no effect.
    const int8_t rest = count[0] >= SPLIT_MAX_GROUP ? 1 : 0;
    for (int8_t& g : group)
        if (g < 0) g = rest;

    CollisionNode* other = NewNode(n->level);
    // The node can be emptied and refilled in place because all 7 branches were copied at the
    // start.
    n->count = 0;
    for (int32_t k = 0; k < SPLIT_TOTAL; ++k) {
        CollisionNode* to = group[k] == 0 ? n : other;
        to->branch[to->count++] = all[k];
    }
    *split = other;
}

// Finds the instance by descending where the rectangle overlaps, so the caller must pass the box
// it was inserted with, or one that covers it. The pool is reserved first because putting branches
// back can split nodes.
bool CollisionTree::Remove(const CollisionRect& r, CInstance* instance) {
    CollisionNode* removed[MAX_REMOVED];
    int32_t removedCount = 0;
    if (!Reserve()) return true;
    if (RemoveFrom(r, instance, m_pRoot, removed, &removedCount)) return true;
    for (int32_t k = 0; k < removedCount; ++k) {
        CollisionNode* n = removed[k];
        // The branches go back in at the level of the node that held them. A leaf left with 1
        // instance reinserts it at level 0; a level 1 node reinserts its leaf at level 1. The node
        // itself is given up only after its branches have been read.
        for (int32_t i = 0; i < n->count; ++i) InsertAtLevel(n->branch[i], n->level);
        m_Pool.Give(n);
    }
    // Done after the reinsertions, since these can give the root a second branch again. An inner
    // root with a single child adds a level for nothing, so the child takes its place.
    if (m_pRoot->count == 1 && m_pRoot->level > 0) {
        CollisionNode* old = m_pRoot;
        m_pRoot = static_cast<CollisionNode*>(old->branch[0].item);
        m_Pool.Give(old);
    }
    return false;
}

bool CollisionTree::RemoveFrom(const CollisionRect& r, CInstance* instance, CollisionNode* n, CollisionNode** removed,
                               int32_t* removedCount) {
    if (n->level == 0) {
        for (int32_t i = 0; i < n->count; ++i)
            if (n->branch[i].item == instance) {
                // The last branch fills the gap, so order within a node is not kept. The loop
                // returns at once and does not go on with the moved branch.
                n->branch[i] = n->branch[--n->count];
                return false;
            }
        return true;
    }
    for (int32_t i = 0; i < n->count; ++i) {
        if (!Overlaps(r, n->branch[i])) continue;
        auto* child = static_cast<CollisionNode*>(n->branch[i].item);
        // True means not found here. Sibling rectangles can overlap, so the next one has to be
        // tried as well.
        if (RemoveFrom(r, instance, child, removed, removedCount)) continue;
        // A child with at least 2 branches stays and gets a tighter rectangle. A thinner one is
        // unhooked and listed for Remove; with the list full it stays in the tree as it is.
        if (child->count >= COLLISION_MIN_FILL || *removedCount == MAX_REMOVED) {
            SetRect(&n->branch[i], NodeCover(child));
        } else {
            removed[(*removedCount)++] = child;
            n->branch[i] = n->branch[--n->count];
        }
        return false;
    }
    return true;
}

bool CollisionTree::Search(const CollisionRect& r, int32_t* counter, CollisionCallback callback, void* context) const {
    return SearchNode(m_pRoot, r, counter, callback, context);
}

bool CollisionTree::SearchLine(float x0, float y0, float w, float h, int32_t* counter, CollisionCallback callback,
                               void* context) const {
    return SearchLineNode(m_pRoot, Segment{x0, y0, w, h}, counter, callback, context);
}

// ---- The current room's tree ----

namespace {

bool Excluded(const CInstance* i) {
    return (i->instFlags & g_CollisionExcludeMask) || (g_CollisionExclusionActive && (i->instFlags & INSTFLAG_MANAGED));
}

// A mask of 0 or more takes the place of the instance's own sprite.
bool HasCollisionSprite(const CInstance* i) { return Sprite_Exists(i->maskIndex >= 0 ? i->maskIndex : i->spriteIndex); }

// Puts an instance into the tree for a query; one already there keeps its single branch.
void PutInTree(CInstance* i) {
    // This mark is what prevents a second branch for the same instance. It is set only if the
    // insertion worked.
    if (i->instFlags & INSTFLAG_IN_TREE) return;
    if (g_pCollisionTree->Insert(Collision_InstanceRect(i), i)) i->instFlags |= INSTFLAG_IN_TREE;
}

// Children are marked too, because Collision_BelongsInTree looks just at an instance's own object
// and not at its parents.
void MarkQueryTarget(CObject* o) {
    o->m_Flags |= OBJECT_QUERY_TARGET;
    for (auto& child : o->m_Children) MarkQueryTarget(child.value);
}

}  // namespace

CollisionRect Collision_InstanceRect(CInstance* i) {
    if (i->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(i, false);
    // Left can be greater than right, and top than bottom; the searches need ordered edges.
    return {Min(i->bboxLeft, i->bboxRight), Min(i->bboxTop, i->bboxBottom), Max(i->bboxLeft, i->bboxRight),
            Max(i->bboxTop, i->bboxBottom)};
}

bool Collision_BelongsInTree(const CInstance* i) {
    // An instance with a skip flag is turned away unless it already has a branch, so that the
    // branch can still be updated.
    if ((i->instFlags & INSTANCE_SKIP_MASK) && !(i->instFlags & INSTFLAG_IN_TREE)) return false;
    if (Excluded(i)) return false;
    return g_CollisionHoldsEveryInstance || (i->instFlags & INSTFLAG_SOLID) ||
           (i->object && (i->object->m_Flags & (OBJECT_COLLISIONS | OBJECT_QUERY_TARGET)));
}

void Collision_CreateTree() {
    if (!g_pCollisionTree) g_pCollisionTree = new CollisionTree();
}

void Collision_UpdateInstanceInTree(CInstance* i, const CollisionBox& oldBox) {
    if (!Collision_BelongsInTree(i)) return;
    Collision_CreateTree();
    // Memory ran out: the instance stays where the tree had it rather than half moved.
    if (!g_pCollisionTree->Reserve()) return;
    if (i->instFlags & INSTFLAG_IN_TREE) {
        const CollisionRect old = {Min(oldBox.left, oldBox.right), Min(oldBox.top, oldBox.bottom),
                                   Max(oldBox.left, oldBox.right), Max(oldBox.top, oldBox.bottom)};
        // If the old box no longer leads to the branch, the search is repeated over the root's
        // whole cover, which overlaps every branch. It is slower, but it avoids a stale branch
        // beside the new one.
        if (g_pCollisionTree->Remove(old, i)) g_pCollisionTree->Remove(g_pCollisionTree->Cover(), i);
    }
    if (g_pCollisionTree->Insert(Collision_InstanceRect(i), i)) i->instFlags |= INSTFLAG_IN_TREE;
    else i->instFlags &= ~INSTFLAG_IN_TREE;
}

void Collision_UpdateDirtyBoxes() {
    while (!g_CollisionDirtyBoxes.Empty()) {
        CInstance* i = CollisionList_Instance(g_CollisionDirtyBoxes.head.next, COLLISION_LINK_DIRTY);
        // Unlinked before anything else: the skip below would otherwise leave the instance at the
        // head and the loop would not end.
        CollisionList_Unlink(i, COLLISION_LINK_DIRTY);
        if (i->instFlags & INSTANCE_SKIP_MASK) continue;
        if (i->skeleton) {
            // Taken before the box is recomputed, since the tree still files the instance under
            // these edges.
            const CollisionBox old = {i->bboxLeft, i->bboxTop, i->bboxRight, i->bboxBottom};
            if (!Instance_BoxFromSkeleton(i)) Compute_BoundingBox(i, false);
            Collision_UpdateInstanceInTree(i, old);
        } else {
            Compute_BoundingBox(i, true);
        }
    }
}

// foundObject is written only once the early returns are passed. For a managed target under
// exclusion, a target from 100000 up, or -3, the caller's variable keeps its value.
int32_t Collision_PrepareTarget(int32_t target, CObject** foundObject) {
    if (target >= 0 && target < 100000) {
        CObject* o = Object_Get(target);
        if (o && g_CollisionExclusionActive && (o->m_Flags & OBJECT_MANAGED)) return 2;
    }
    if (target >= 100000) return 2;
    if (target == -3) {
        Collision_CreateTree();
        if (!g_CollisionHoldsEveryInstance) {
            g_CollisionHoldsEveryInstance = true;
            Object_ForEach(
                [](CObject* o, void*) {
                    // Objects already marked were dealt with by an earlier query or have their
                    // instances in the tree through OBJECT_COLLISIONS.
                    if (o->m_Flags & (OBJECT_COLLISIONS | OBJECT_QUERY_TARGET)) return;
                    o->m_Flags |= OBJECT_QUERY_TARGET;
                    for (ObjectInstanceNode* n = o->m_Instances.first; n; n = n->next) {
                        CInstance* i = n->instance;
                        if (Excluded(i) || (i->instFlags & INSTANCE_SKIP_MASK) || !HasCollisionSprite(i)) continue;
                        PutInTree(i);
                    }
                },
                nullptr);
        }
        return 1;
    }
    CObject* o = Object_Get(target);
    if (foundObject) *foundObject = o;
    if (!o || o->m_AllInstances.count == 0) return -1;
    // With fewer instances than the tree has levels a scan is the shorter way: 2 instances against
    // a root at level 3, for example. The object stays unmarked and the tree is not filled for it.
    if (g_pCollisionTree && o->m_AllInstances.count < g_pCollisionTree->Height()) return 2;
    if (g_CollisionHoldsEveryInstance || (o->m_Flags & (OBJECT_COLLISIONS | OBJECT_QUERY_TARGET))) return 1;
    // Marked before the filling, so later queries for the object return 1 above without walking
    // its instances again.
    MarkQueryTarget(o);
    Collision_CreateTree();
    for (ObjectInstanceNode* n = o->m_AllInstances.first; n; n = n->next) {
        CInstance* i = n->instance;
        if (Excluded(i) || (i->instFlags & INSTANCE_SKIP_MASK)) continue;
        PutInTree(i);
    }
    return 1;
}

// Without resetObjectMarks, objects named by earlier queries keep their mark, and their instances
// still pass Collision_BelongsInTree for the new tree.
void Collision_RebuildTree(bool resetObjectMarks) {
    // The new tree is had before the old one goes: a failed allocation may raise, and the old tree
    // (which the instances' marks describe) must stay whole.
    auto* tree = new CollisionTree();
    delete g_pCollisionTree;
    g_pCollisionTree = tree;
    if (resetObjectMarks) Object_ForEach([](CObject* o, void*) { o->m_Flags &= ~OBJECT_QUERY_TARGET; }, nullptr);
    if (!CurrentRoom) return;
    for (CInstance* i = CurrentRoom->active.first; i; i = i->nextInRoom) {
        // The new tree is empty, so the old mark has to go before the instance is added; left set,
        // it would claim a branch that does not exist.
        i->instFlags &= ~INSTFLAG_IN_TREE;
        i->instFlags |= INSTFLAG_BBOX_DIRTY;
        Collision_AddInstance(i);
        if (!Excluded(i)) Compute_BoundingBox(i, true);
    }
    // Deactivated instances lose the mark as well but are not put into the new tree.
    for (CInstance* i = CurrentRoom->deactivated.first; i; i = i->nextInRoom) i->instFlags &= ~INSTFLAG_IN_TREE;
}

void Collision_ExcludeManaged() {
    // The mask must change before the rebuild, which decides through Excluded what is kept out.
    g_CollisionExcludeMask |= INSTFLAG_MANAGED;
    Collision_RebuildTree(false);
}

void Collision_IncludeManaged() {
    g_CollisionExcludeMask &= ~INSTFLAG_MANAGED;
    Collision_RebuildTree(false);
}
