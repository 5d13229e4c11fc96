// Open-addressing hash maps with Robin Hood displacement: IntHashMap, PtrHashMap and StringHashMap,
// one template over the key's hashing rule and the value type. Slot arrays come from the memory manager.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Platform/Digest.h"
#include "Platform/MemoryManager.h"

// A slot's hash word keeps the key's 31-bit hash in bits 0-30 and marks the slot used with bit 31.
// Keys can hash to 0 (the integer key 1903481007 does), so the hash alone cannot tell a used slot
// from an empty one; an empty slot has the word 0. The hash itself is never altered, so two keys of
// an integer map have equal words exactly when they are the same 31-bit key.
constexpr uint32_t HASHMAP_USED = 0x80000000u;
constexpr uint32_t HASHMAP_HASH_MASK = 0x7FFFFFFFu;

// One slot: the value first, then the key, then the hash word.
template <class K, class V>
struct HashMapEntry {
    V value;
    K key;
    uint32_t hash;

    bool IsUsed() const { return hash != 0; }
    uint32_t Hash() const { return hash & HASHMAP_HASH_MASK; }
};

// Hashing rules of the three key kinds. Hash() gives the 31-bit hash of a key.
struct IntHashKey {
    using Key = int32_t;
    static uint32_t Hash(int32_t key) { return (static_cast<uint32_t>(key) * 0x9E3779B1u + 1u) & HASHMAP_HASH_MASK; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

template <class P>
struct PtrHashKey {
    using Key = P*;
    static uint32_t Hash(const P* key) {
        uint32_t shifted = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) >> 6);
        return (shifted * 7u + 1u) & HASHMAP_HASH_MASK;
    }
    static bool Equal(const P* a, const P* b) { return a == b; }
};

// Keys are the caller's zero-terminated strings, which the map does not copy: they must outlive
// their entries. A null key is treated as the empty text.
struct StringHashKey {
    using Key = const char*;
    static uint32_t Hash(const char* key) {
        if (!key) return 0;
        return MurmurHash3_32(key, static_cast<uint32_t>(std::strlen(key)), 0) & HASHMAP_HASH_MASK;
    }
    static bool Equal(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }
};

// Growth limit of a capacity: capacity x 0.6 in single precision, truncated (8 -> 4, 16 -> 9, 128 -> 76).
inline int32_t HashMap_GrowThreshold(int32_t capacity) { return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f); }

// Capacity a pointer map shrinks to for `count` entries, given the owner's minimum capacity
// (16 for remembered sets, 8 for object sets).
inline int32_t HashMap_ShrinkCapacity(int32_t count, int32_t minCapacity) {
    int32_t target = static_cast<int32_t>(static_cast<float>(count) * 1.6666666f);
    if (target < minCapacity + 1) return minCapacity;
    int32_t capacity = 1;
    while (capacity < target) capacity <<= 1;
    return capacity;
}

template <class Traits, class V>
class HashMap {
public:
    using Key = typename Traits::Key;
    using Entry = HashMapEntry<Key, V>;
    // Called when a live entry is replaced, deleted or cleared; growth and shrinking move entries
    // without calling it.
    using DeleteFn = void (*)(Key* key, V* value);

    static_assert(std::is_trivially_copyable_v<V>, "hash map values are moved as plain bytes");

    explicit HashMap(int32_t capacity = 8) {
        m_capacity = 4;
        while (m_capacity < capacity) m_capacity <<= 1;
        m_mask = m_capacity - 1;
        m_growThreshold = HashMap_GrowThreshold(m_capacity);
        m_entries = static_cast<Entry*>(MM_AllocZero(sizeof(Entry) * static_cast<size_t>(m_capacity)));
        if (!m_entries) m_capacity = m_mask = m_growThreshold = 0;
    }
    ~HashMap() { MM_Free(m_entries); }

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;
    HashMap(HashMap&& other) noexcept { TakeFrom(other); }
    HashMap& operator=(HashMap&& other) noexcept {
        if (this != &other) {
            MM_Free(m_entries);
            TakeFrom(other);
        }
        return *this;
    }

    static uint32_t HashOf(Key key) { return Traits::Hash(key); }

    // Adds the key, or replaces the value of a key that is present (the old value goes through deleteFn).
    void Insert(Key key, const V& value) { Place(key, value, Traits::Hash(key)); }

    // As Insert, and gives the key's value slot; the pointer is valid until the map next changes.
    // Null only when the table could not grow for want of memory and had no room left.
    V* InsertAndGet(Key key, const V& value) {
        int32_t slot = Place(key, value, Traits::Hash(key));
        return slot < 0 ? nullptr : &m_entries[slot].value;
    }

    // The key's value slot, inserting `initial` first when the key is absent.
    V* FindOrInsert(Key key, const V& initial = V{}, bool* inserted = nullptr) {
        uint32_t hash = Traits::Hash(key);
        int32_t slot = FindSlot(key, hash);
        if (inserted) *inserted = slot < 0;
        if (slot < 0) slot = Place(key, initial, hash);
        return slot < 0 ? nullptr : &m_entries[slot].value;
    }

    // The key's value slot, or null; valid until the map next changes.
    V* Find(Key key) const { return FindWithHash(key, Traits::Hash(key)); }
    V* FindWithHash(Key key, uint32_t hash) const {
        int32_t slot = FindSlot(key, hash);
        return slot < 0 ? nullptr : &m_entries[slot].value;
    }
    // The key's value, or `fallback` when absent.
    V Get(Key key, V fallback = V{}) const {
        V* value = Find(key);
        return value ? *value : fallback;
    }
    bool Contains(Key key) const { return FindSlot(key, Traits::Hash(key)) >= 0; }

    // Removes the key by shifting the run of displaced entries behind it one slot back.
    bool Delete(Key key) {
        int32_t slot = FindSlot(key, Traits::Hash(key));
        if (slot < 0) return false;
        if (m_deleteFn) m_deleteFn(&m_entries[slot].key, &m_entries[slot].value);
        for (;;) {
            int32_t next = (slot + 1) & m_mask;
            const Entry& follower = m_entries[next];
            if (follower.hash == 0 || Distance(follower.hash, next) == 0) break;
            m_entries[slot] = follower;
            slot = next;
        }
        std::memset(static_cast<void*>(&m_entries[slot]), 0, sizeof(Entry));
        --m_count;
        return true;
    }

    // Releases every live entry through deleteFn and leaves the map empty at the same capacity.
    void Clear() {
        if (m_deleteFn) {
            for (int32_t i = 0; i < m_capacity; ++i)
                if (m_entries[i].hash) m_deleteFn(&m_entries[i].key, &m_entries[i].value);
        }
        if (m_entries) std::memset(static_cast<void*>(m_entries), 0, sizeof(Entry) * static_cast<size_t>(m_capacity));
        m_count = 0;
    }

    // Rebuilds at a smaller capacity when the entries allow it (see HashMap_ShrinkCapacity).
    void ShrinkToFit(int32_t minCapacity) {
        int32_t capacity = HashMap_ShrinkCapacity(m_count, minCapacity);
        if (capacity < m_capacity) Rebuild(capacity);
    }

    void SetDeleteFn(DeleteFn fn) { m_deleteFn = fn; }
    DeleteFn GetDeleteFn() const { return m_deleteFn; }

    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    int32_t Mask() const { return m_mask; }
    int32_t GrowThreshold() const { return m_growThreshold; }
    // The slot array, for walks in slot order: skip slots whose IsUsed() is false.
    Entry* Entries() const { return m_entries; }

    // How far the entry in `slot` sits from its home slot.
    int32_t DistanceAt(int32_t slot) const { return Distance(m_entries[slot].hash, slot); }

    // Walks the live entries in slot order. The map must not change during the walk.
    class Iterator {
    public:
        Iterator(Entry* at, Entry* end) : m_at(at), m_end(end) { Skip(); }
        Entry& operator*() const { return *m_at; }
        Entry* operator->() const { return m_at; }
        Iterator& operator++() {
            ++m_at;
            Skip();
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_at != other.m_at; }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }

    private:
        void Skip() {
            while (m_at != m_end && m_at->hash == 0) ++m_at;
        }
        Entry* m_at;
        Entry* m_end;
    };
    Iterator begin() const { return Iterator(m_entries, m_entries + m_capacity); }
    Iterator end() const { return Iterator(m_entries + m_capacity, m_entries + m_capacity); }

private:
    int32_t Distance(uint32_t hashWord, int32_t slot) const {
        return (m_capacity + slot - static_cast<int32_t>(hashWord & static_cast<uint32_t>(m_mask))) & m_mask;
    }

    int32_t FindSlot(Key key, uint32_t hash) const {
        if (!m_entries) return -1;
        const uint32_t word = hash | HASHMAP_USED;
        int32_t slot = static_cast<int32_t>(hash) & m_mask;
        for (int32_t distance = 0;; ++distance) {
            const Entry& e = m_entries[slot];
            if (e.hash == 0) return -1;
            if (e.hash == word && Traits::Equal(e.key, key)) return slot;
            if (Distance(e.hash, slot) < distance) return -1;
            slot = (slot + 1) & m_mask;
        }
    }

    // Inserts or replaces; returns the slot the key ends in, or -1 when there was no room.
    int32_t Place(Key key, const V& value, uint32_t hash) {
        // A key already held is replaced where it lies: that needs no room, so it never waits on a
        // growth that memory may refuse.
        const int32_t held = FindSlot(key, hash);
        if (held >= 0) {
            Entry& e = m_entries[held];
            if (m_deleteFn) m_deleteFn(&e.key, &e.value);
            e = Entry{value, key, hash | HASHMAP_USED};
            return held;
        }
        if (!m_entries || m_count > m_growThreshold) {
            // Out of memory: go on in the old array only while one slot stays free, so probes end.
            if (!Rebuild(m_entries ? m_capacity * 2 : 8) && (!m_entries || m_count + 1 >= m_capacity)) return -1;
        }
        ++m_count;
        Entry carried{value, key, hash | HASHMAP_USED};
        int32_t slot = static_cast<int32_t>(hash) & m_mask;
        int32_t placed = -1;  // where the new key landed once displaced occupants are carried on
        for (int32_t distance = 0;; ++distance) {
            Entry& e = m_entries[slot];
            if (e.hash == 0) {
                e = carried;
                return placed < 0 ? slot : placed;
            }
            int32_t occupant = Distance(e.hash, slot);
            if (occupant < distance) {
                std::swap(e, carried);
                if (placed < 0) placed = slot;
                distance = occupant;
            }
            slot = (slot + 1) & m_mask;
        }
    }

    // Moves every live entry, in old slot order, into a fresh array of `capacity` slots.
    bool Rebuild(int32_t capacity) {
        Entry* fresh = static_cast<Entry*>(MM_AllocZero(sizeof(Entry) * static_cast<size_t>(capacity)));
        if (!fresh) return false;
        Entry* old = m_entries;
        int32_t oldCapacity = m_capacity;
        m_entries = fresh;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_growThreshold = HashMap_GrowThreshold(capacity);
        for (int32_t i = 0; i < oldCapacity; ++i) {
            if (old[i].hash == 0) continue;
            Entry carried = old[i];
            int32_t slot = static_cast<int32_t>(carried.hash) & m_mask;
            for (int32_t distance = 0;; ++distance) {
                Entry& e = m_entries[slot];
                if (e.hash == 0) {
                    e = carried;
                    break;
                }
                int32_t occupant = Distance(e.hash, slot);
                if (occupant < distance) {
                    std::swap(e, carried);
                    distance = occupant;
                }
                slot = (slot + 1) & m_mask;
            }
        }
        MM_Free(old);
        return true;
    }

    void TakeFrom(HashMap& other) {
        m_capacity = other.m_capacity;
        m_count = other.m_count;
        m_mask = other.m_mask;
        m_growThreshold = other.m_growThreshold;
        m_entries = other.m_entries;
        m_deleteFn = other.m_deleteFn;
        other.m_entries = nullptr;
        other.m_capacity = other.m_count = other.m_mask = other.m_growThreshold = 0;
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_growThreshold = 0;
    Entry* m_entries = nullptr;
    DeleteFn m_deleteFn = nullptr;
};

// 32-bit integer keys: member maps of script objects, layer, room, sequence and event tables.
template <class V = void*>
using IntHashMap = HashMap<IntHashKey, V>;
// Pointer keys: the collector's remembered sets and object sets.
template <class V = void*, class P = void>
using PtrHashMap = HashMap<PtrHashKey<P>, V>;
// Zero-terminated string keys, not copied: name lookups and the variable-name map.
template <class V = void*>
using StringHashMap = HashMap<StringHashKey, V>;
