// The chained hash table with a fixed bucket count and 32-bit integer keys (instance ids, object
// types, ds_map containers). Nodes come from the memory manager; the table never grows.
#pragma once
#include <cstdint>
#include <new>
#include <utility>

#include "Platform/MemoryManager.h"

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

template <class V = void*>
class Hash {
public:
    using Node = HashNode<V>;
    using Bucket = HashBucket<V>;

    // The bucket count is rounded up to a power of two; a key's bucket is key & mask, unmixed.
    explicit Hash(int32_t bucketCount) {
        int32_t buckets = 1;
        while (buckets < bucketCount) buckets <<= 1;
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
    // Find keeps returning the older node. Null when memory ran out.
    Node* Insert(int32_t key, const V& value) {
        if (!m_buckets) return nullptr;
        Node* node = static_cast<Node*>(MM_Alloc(sizeof(Node)));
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
        MM_Free(n);
        --m_count;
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
        for (int32_t i = m_mask; i >= 0; --i) {
            Node* n = m_buckets[i].first;
            m_buckets[i].first = m_buckets[i].last = nullptr;
            while (n) {
                Node* next = n->next;
                --m_count;
                release(n->value);
                n->~Node();
                MM_Free(n);
                n = next;
            }
        }
    }
    void RemoveAll() {
        DeleteAll([](V&) {});
    }

    int32_t Count() const { return m_count; }
    int32_t Mask() const { return m_mask; }
    int32_t BucketCount() const { return m_mask + 1; }
    const Bucket& BucketAt(int32_t index) const { return m_buckets[index]; }

private:
    int32_t BucketIndex(int32_t key) const { return static_cast<int32_t>(static_cast<uint32_t>(key) & static_cast<uint32_t>(m_mask)); }

    Bucket* m_buckets = nullptr;
    int32_t m_mask = -1;
    int32_t m_count = 0;
};
