// The collision tree: an R-tree (quadratic split, reinsertion on underflow) over the bounding boxes
// of the current room's instances, filled per object type on the first query that names it.
#pragma once
#include <cstdint>

#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

class CInstance;
class CObject;

struct CollisionRect {
    float minX, minY, maxX, maxY;
};

constexpr int32_t COLLISION_NODE_BRANCHES = 6;
constexpr int32_t COLLISION_MIN_FILL = 2;
constexpr int32_t COLLISION_NODES_PER_BLOCK = 1024;

struct CollisionNode;
struct CollisionBranch {
    float minX, minY, maxX, maxY;
    void* item;  // the child node in an inner node, the instance in a leaf
};
struct CollisionNode {
    int32_t count;  // branches in use
    int32_t level;  // 0 for a leaf
    CollisionBranch branch[COLLISION_NODE_BRANCHES];
};

// Nodes in blocks of 1024; freed nodes are reused through a free list, blocks go with the pool.
struct CollisionNodePool {
    CollisionNode** blocks = nullptr;
    int32_t blockCount = 0;
    int32_t usedInNewest = COLLISION_NODES_PER_BLOCK;
    CollisionNode* freeList = nullptr;
    int32_t freeCount = 0;  // nodes on the free list

    // Makes sure n nodes (at most a block's) can be taken without allocating. False, with the pool
    // as it was, when memory ran out.
    bool Reserve(int32_t n);
    // Null, with the pool as it was, when memory ran out.
    CollisionNode* Take();
    void Give(CollisionNode* node);
    void FreeAll();
};

// Called for each candidate; false stops the search.
using CollisionCallback = bool (*)(CInstance* candidate, void* context);

class CollisionTree {
public:
    CollisionTree();
    virtual ~CollisionTree();
    CollisionTree(const CollisionTree&) = delete;
    CollisionTree& operator=(const CollisionTree&) = delete;

    // Every change first makes sure of the nodes it may need, so that none is left half done: false,
    // with the tree as it was, when memory ran out.
    bool Reserve();
    // False (the instance left out) when memory ran out.
    bool Insert(const CollisionRect& rect, CInstance* instance);
    // False when the branch was removed, true when it was not found (or, memory having run out, left).
    bool Remove(const CollisionRect& rect, CInstance* instance);
    // Counts every candidate in *counter (may be null); false when a callback stopped the search.
    bool Search(const CollisionRect& rect, int32_t* counter, CollisionCallback callback, void* context) const;
    // The segment from (x0, y0) to (x0 + w, y0 + h), w ≥ 0.
    bool SearchLine(float x0, float y0, float w, float h, int32_t* counter, CollisionCallback callback,
                    void* context) const;

    int32_t Height() const { return m_pRoot->level; }
    CollisionRect Cover() const;  // the union of the root's branches
    const CollisionNode* Root() const { return m_pRoot; }

private:
    CollisionNodePool m_Pool;
    // The first root, kept in the tree itself so that a tree always has one; once it is not the root
    // any more it serves as any node of the tree (it lives as long as the pool's blocks).
    CollisionNode m_FirstRoot{};
    CollisionNode* m_pRoot;

    CollisionNode* NewNode(int32_t level);
    void InsertAtLevel(const CollisionBranch& branch, int32_t level);
    bool InsertInto(const CollisionBranch& branch, CollisionNode* node, CollisionNode** split, int32_t level);
    bool AddBranch(const CollisionBranch& branch, CollisionNode* node, CollisionNode** split);
    void SplitNode(CollisionNode* node, const CollisionBranch& extra, CollisionNode** split);
    bool RemoveFrom(const CollisionRect& rect, CInstance* instance, CollisionNode* node, CollisionNode** removed,
                    int32_t* removedCount);
};

// ---- The current room's tree and its lazy filling ----

extern CollisionTree* g_pCollisionTree;   // null when there is none
extern uint32_t g_CollisionExcludeMask;    // instance flags kept out of the tree
extern bool g_CollisionExclusionActive;    // managed instances are kept out and looked for linearly

// The rectangle of an instance (min/max of its box), recomputing a box marked out of date.
CollisionRect Collision_InstanceRect(CInstance* instance);
// Whether the instance belongs in the tree now.
bool Collision_BelongsInTree(const CInstance* instance);

void Collision_CreateTree();
void Collision_RebuildTree(bool resetObjectMarks);
void Collision_UpdateInstanceInTree(CInstance* instance, const CollisionBox& oldBox);
void Collision_UpdateDirtyBoxes();
// -1 nothing can match, 1 search the tree, 2 scan linearly. foundObject gets the target's object.
int32_t Collision_PrepareTarget(int32_t target, CObject** foundObject);
void Collision_ExcludeManaged();
void Collision_IncludeManaged();
