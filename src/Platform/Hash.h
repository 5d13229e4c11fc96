// The chained hash table with a fixed bucket count and 32-bit integer keys (instance ids, object
// types, ds_map containers). Nodes come from the memory manager, or with Pooled from blocks the table
// owns; the table never grows.
#pragma once
#include <cstdint>
#include <new>
#include <utility>

#include "Platform/MemoryManager.h"

#if defined(__SANITIZE_ADDRESS__)
#define HASH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HASH_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef HASH_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define HASH_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HASH_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HASH_POISON(p, n) ((void)(p), (void)(n))
#define HASH_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

template <class V>
struct HashNode {
    HashNode* prev;
    HashNode* next;
    int32_t key;
    V value;
};

template <class V>
struct HashBucket {
    HashNode<V>* first;
    HashNode<V>* last;
};

// Nodes of a pooled table: carved from blocks the table allocates (a few larger ones as it fills), and
// a deleted node goes on a free list for the next insert. The blocks are given back when the table is
// emptied or destroyed, so a table's memory is bounded by its largest size. A free node is poisoned
// for the address sanitizer, its link word aside.
template <class Node>
class HashNodePool {
public:
    HashNodePool() = default;
    ~HashNodePool() { Release(); }
    HashNodePool(const HashNodePool&) = delete;
    HashNodePool& operator=(const HashNodePool&) = delete;

    __attribute__((always_inline)) Node* Take() {
        if (m_free) {
            FreeNode* node = m_free;
            HASH_UNPOISON(node, sizeof(Node));
            m_free = node->next;
            return reinterpret_cast<Node*>(node);
        }
        if (m_freshLeft == 0 && !NewBlock()) return nullptr;
        --m_freshLeft;
        return m_fresh++;
    }
    void Give(Node* node) {
        auto* free = reinterpret_cast<FreeNode*>(node);
        free->next = m_free;
        m_free = free;
        HASH_POISON(reinterpret_cast<char*>(node) + sizeof(FreeNode), sizeof(Node) - sizeof(FreeNode));
    }
    // Every node goes back at once: the caller holds none of them any more.
    void Release() {
        while (m_blocks) {
            Block* next = m_blocks->next;
            HASH_UNPOISON(m_blocks, m_blocks->bytes);
            MM_Free(m_blocks);
            m_blocks = next;
        }
        m_free = nullptr;
        m_fresh = nullptr;
        m_freshLeft = 0;
        m_blockNodes = kFirstBlockNodes;
    }

private:
    struct FreeNode {
        FreeNode* next;
    };
    static_assert(sizeof(Node) >= sizeof(FreeNode), "a free node holds its link");
    struct Block {
        Block* next;
        size_t bytes;
    };
    // Blocks double from a few nodes (most tables stay small) up to the memory manager's largest
    // pooled size, whose chunks come from pages it maps in bulk: a table filled with many thousands
    // of keys then takes no page fault per page of its nodes.
    static constexpr int32_t kFirstBlockNodes = 8;
    static constexpr size_t kLargestBlockBytes = 16384;
    static constexpr size_t kNodesOffset = (sizeof(Block) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
    static constexpr int32_t kLargestBlockNodes = (int32_t)((kLargestBlockBytes - kNodesOffset) / sizeof(Node));
    static_assert(kLargestBlockNodes >= kFirstBlockNodes, "a block holds more than a few nodes");

    // Out of line: a take is inline wherever a table inserts, and a new block is rare.
    __attribute__((noinline)) bool NewBlock() {
        // The largest block asks for the pooled size itself, its tail past the last node unused.
        const size_t bytes = m_blockNodes == kLargestBlockNodes ? kLargestBlockBytes : kNodesOffset + sizeof(Node) * (size_t)m_blockNodes;
        auto* block = static_cast<Block*>(MM_Alloc(bytes));
        if (!block) return false;
        block->next = m_blocks;
        block->bytes = bytes;
        m_blocks = block;
        m_fresh = reinterpret_cast<Node*>(reinterpret_cast<char*>(block) + kNodesOffset);
        m_freshLeft = m_blockNodes;
        m_blockNodes = m_blockNodes * 2 < kLargestBlockNodes ? m_blockNodes * 2 : kLargestBlockNodes;
        return true;
    }

    FreeNode* m_free = nullptr;
    Block* m_blocks = nullptr;
    Node* m_fresh = nullptr;  // the untouched nodes of the newest block
    int32_t m_freshLeft = 0;
    int32_t m_blockNodes = kFirstBlockNodes;
};

// Where a table's nodes come from: the memory manager one by one, or the table's own pool.
template <class Node, bool Pooled>
struct HashNodeSource {
    Node* Take() { return static_cast<Node*>(MM_Alloc(sizeof(Node))); }
    void Give(Node* node) { MM_Free(node); }
    void Emptied() {}
};
template <class Node>
struct HashNodeSource<Node, true> {
    HashNodePool<Node> pool;
    __attribute__((always_inline)) Node* Take() { return pool.Take(); }
    void Give(Node* node) { pool.Give(node); }
    void Emptied() { pool.Release(); }
};

template <class V = void*, bool Pooled = false>
class Hash {
public:
    using Node = HashNode<V>;
    using Bucket = HashBucket<V>;

    // The bucket count is kept as given (at least one) and a key's bucket is key & (count - 1),
    // unmixed: with a count that is not a power of two only the buckets whose index is a sub-mask of
    // that are used, but a map's walk order, which scripts see, follows the count they asked for.
    explicit Hash(int32_t bucketCount) {
        const int32_t buckets = bucketCount > 1 ? bucketCount : 1;
        m_buckets = static_cast<Bucket*>(MM_AllocZero(sizeof(Bucket) * static_cast<size_t>(buckets)));
        m_mask = m_buckets ? buckets - 1 : -1;
    }
    // Frees every node (values are destroyed as objects, not released: see DeleteAll).
    ~Hash() {
        RemoveAll();
        MM_Free(m_buckets);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    // Appends a node at the tail of the key's bucket; a key already present is not replaced, so
    // Find keeps returning the older node. Null when memory ran out. Inline in every caller: a map
    // filled in a loop inserts once a key, and a call costs a fair part of the insert.
    __attribute__((always_inline)) Node* Insert(int32_t key, const V& value) {
        if (!m_buckets) return nullptr;
        Node* node = m_nodes.Take();
        if (!node) return nullptr;
        new (node) Node{nullptr, nullptr, key, value};
        Bucket& b = m_buckets[BucketIndex(key)];
        node->prev = b.last;
        if (b.last) b.last->next = node;
        else b.first = node;
        b.last = node;
        ++m_count;
        return node;
    }

    Node* FindNode(int32_t key) const {
        if (!m_buckets) return nullptr;
        for (Node* n = m_buckets[BucketIndex(key)].first; n; n = n->next)
            if (n->key == key) return n;
        return nullptr;
    }
    V* Find(int32_t key) const {
        Node* n = FindNode(key);
        return n ? &n->value : nullptr;
    }
    V Get(int32_t key, V fallback = V{}) const {
        Node* n = FindNode(key);
        return n ? n->value : fallback;
    }

    // Unlinks and frees the first node of the key; false when the key is absent.
    bool Delete(int32_t key) {
        Node* n = FindNode(key);
        if (!n) return false;
        DeleteNode(n);
        return true;
    }
    void DeleteNode(Node* n) {
        Bucket& b = m_buckets[BucketIndex(n->key)];
        if (n->prev) n->prev->next = n->next;
        else b.first = n->next;
        if (n->next) n->next->prev = n->prev;
        else b.last = n->prev;
        n->~Node();
        m_nodes.Give(n);
        if (--m_count == 0 && m_releasing == 0) m_nodes.Emptied();
    }

    // Calls fn(key, value&) for every node, buckets in order and nodes in bucket order. The callback
    // may delete the node it was given, but no other.
    template <class F>
    void ForEach(F&& fn) {
        for (int32_t i = 0; i <= m_mask; ++i) {
            for (Node* n = m_buckets[i].first; n;) {
                Node* next = n->next;
                fn(n->key, n->value);
                n = next;
            }
        }
    }

    // Unlinks every node, hands its value to release(value&) and frees the node; the table stays usable.
    template <class F>
    void DeleteAll(F&& release) {
        // The nodes still to walk lie in the pool's blocks: a release that empties the table (a clear
        // of its own, or a key added and deleted) must not give the blocks back under the walk.
        ++m_releasing;
        for (int32_t i = m_mask; i >= 0; --i) {
            Node* n = m_buckets[i].first;
            m_buckets[i].first = m_buckets[i].last = nullptr;
            while (n) {
                Node* next = n->next;
                --m_count;
                release(n->value);
                n->~Node();
                m_nodes.Give(n);
                n = next;
            }
        }
        // A release that put a node back (script run by a value's release) keeps the blocks, and so
        // does a walk inside another's release: the outer walk gives them back when it ends.
        if (--m_releasing == 0 && m_count == 0) m_nodes.Emptied();
    }
    void RemoveAll() {
        DeleteAll([](V&) {});
    }
    // Every node goes at once, none of them read: for a pooled table whose values hold nothing to
    // release. During a DeleteAll walk (whose nodes lie in the blocks) the nodes are freed one by one.
    void ForgetAll() {
        static_assert(Pooled, "nodes from the memory manager are freed one by one");
        if (m_releasing > 0 || !m_buckets) {
            RemoveAll();
            return;
        }
        for (int32_t i = 0; i <= m_mask; ++i) m_buckets[i] = Bucket{nullptr, nullptr};
        m_count = 0;
        m_nodes.Emptied();
    }

    int32_t Count() const { return m_count; }
    int32_t Mask() const { return m_mask; }
    int32_t BucketCount() const { return m_mask + 1; }
    const Bucket& BucketAt(int32_t index) const { return m_buckets[index]; }

private:
    int32_t BucketIndex(int32_t key) const { return static_cast<int32_t>(static_cast<uint32_t>(key) & static_cast<uint32_t>(m_mask)); }

    Bucket* m_buckets = nullptr;
    [[no_unique_address]] HashNodeSource<Node, Pooled> m_nodes;
    int32_t m_mask = -1;
    int32_t m_count = 0;
    int32_t m_releasing = 0;  // DeleteAll walks under way
};
