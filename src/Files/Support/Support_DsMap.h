// ds_map: the key/value container of the ds_* family over a fixed-size chained hash, with its
// iteration, nesting marks, text form and slot table. Every operation on a published map runs under
// the ds lock (DsLock, or "DsMutex" from Ds_GetMutex); a map still being built and with no slot is
// private to its builder.
#pragma once
#include <bit>
#include <cstdint>

#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Hash.h"

// One key and its stored value; both are owned copies (counted payloads hold a reference).
struct DsMapEntry {
    RValue key;
    RValue value;
};

// Buckets of every map made without a bucket count (script maps, built maps, JSON maps).
constexpr int32_t DS_MAP_DEFAULT_BUCKETS = 256;
// A script's bucket count is kept within these bounds: at least one bucket, and never an allocation
// that a hostile number could make huge.
constexpr int32_t DS_MAP_MAX_BUCKETS = 1 << 20;

class CDsMap {
public:
    // Bucket counts below 1 give one bucket, above DS_MAP_MAX_BUCKETS the maximum.
    explicit CDsMap(int32_t buckets = DS_MAP_DEFAULT_BUCKETS);
    CDsMap(const CDsMap&) = delete;
    CDsMap& operator=(const CDsMap&) = delete;

    // A node holds its entry: one node per key, from the map's own blocks.
    using Node = HashNode<DsMapEntry>;

    // True when inserted, false when the key was present (nothing changes then).
    bool Add(const RValue* key, const RValue* value);
    // Inserts or overwrites key and value; `previous` (may be null) receives the old value when the
    // key was present, else the new one. Keys of kinds a map cannot key on raise "Illegal key type for ds_map".
    void Set(const RValue* key, const RValue* value, RValue* previous);
    // True when an existing value was replaced; false when the key was absent and has been added.
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    // Overwrites the value of an entry of this map in place (the debugger edits entries by position):
    // the map notes what the value may need when the map is emptied.
    void StoreEntryValue(DsMapEntry* entry, const RValue* value) { StoreValue(&entry->value, value); }
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    // Inline for the key most look-ups give: a real whose double is a whole number inside the
    // whole-number array (below), where the node found, when its key is a real, is that very key.
    // (No bucket-count test as FindAny has: the array has slots only once a key went into a bucket.)
    DsMapEntry* Find(const RValue* key) const {
        const int64_t slot = DenseSlotOfReal(key);
        if (slot >= 0) {
            Node* n = m_dense[slot];
            if (!n) return nullptr;
            if (n->value.key.Kind() == KIND_REAL) {
                ++m_lookupVisits;
                return &n->value;
            }
        }
        return FindAny(key);
    }
    int32_t Size() const { return m_hash.Count(); }
    bool IsEmpty() const { return m_hash.Count() == 0; }
    // Add with a string key; the value is the text when one is given, else the real.
    bool AddStringOrReal(const char* key, const char* text, double real);

    // Iteration in bucket order, then insertion order within a bucket. Null at either end or when the
    // key is absent.
    DsMapEntry* FindFirst() const;
    DsMapEntry* FindLast() const;
    DsMapEntry* FindNext(const RValue* key) const;
    DsMapEntry* FindPrevious(const RValue* key) const;
    // Calls fn(DsMapEntry*) for every entry in iteration order.
    template <class F>
    void ForEach(F&& fn) const {
        for (int32_t b = 0; b < m_hash.BucketCount(); ++b)
            for (Node* n = m_hash.BucketAt(b).first; n; n = n->next) fn(&n->value);
    }

    // The cascading destroy of the contents; the map stays, empty.
    void Clear();
    // Destination <- source: nested indices are shared, not duplicated. Copying a map onto itself
    // keeps its contents.
    void CopyFrom(const CDsMap* source);
    char* WriteText() const;
    // The map is emptied first; then the text's entries are added. A text that is not map text, or
    // that lies about its counts or ends early, leaves the map empty (with a console line for the
    // latter). False when nothing was read.
    bool ReadText(const char* text, bool legacy);
    void MarkValues() const;

    // A number unique to this map for the life of the process: a slot that holds a map with the same
    // serial still holds the same map.
    uint64_t Serial() const { return m_serial; }
    CDsGCProxy* proxy = nullptr;

    // Nodes that look-ups have looked at since the map was made (bucket walks and index hits):
    // tests read it to show that a look-up stays short whatever the keys.
    uint64_t LookupVisits() const { return m_lookupVisits; }

private:
    // The cascading clear (nested marked containers go too), then the storage. A map keeps its layout
    // without virtual operations, so it is no GuardedRecord; the one way to free it is
    // DsMap_DeleteDetached, which Ds_Dispose runs through the guard (DsMap_Discard for a map that
    // never had a slot).
    ~CDsMap();
    friend void DsMap_DeleteDetached(CDsMap* map);
    // Long chains (a map holding many times its bucket count, or one bucket a walk found long) are
    // found through an index beside the buckets: a second, seeded hash of the key to the node of that
    // key, in an open table that grows with the map. The buckets stay as they are (iteration follows
    // them); without the index, or when it could not be made, a lookup walks the bucket.
    // An index slot is one word, 0 when empty: the node's address (8-byte aligned, below 2^48); in
    // bit 0 the repeats flag (later nodes of the bucket may hold the very same key, found when this
    // one goes); and eighteen bits of the key's seeded hash: two in bits 1-2 and, above bit 48, the
    // sixteen its home slot is read from. A look-up reads a node only when those eighteen bits match,
    // and an index of up to 65536 slots moves its slots without reading a node. Half the room of a
    // whole hash beside the address: a map of many keys faults in and walks half as many pages.
    struct IndexSlot {
        static constexpr uint64_t kRepeats = 1;
        static constexpr uint64_t kAddressBits = 0x0000FFFFFFFFFFF8ull;
        static constexpr uint64_t kHashBits = ~kAddressBits & ~kRepeats;
        static constexpr int kHomeShift = 48;
        uint64_t word;
        // The bits of a key's index hash that a slot keeps.
        static uint64_t HashBitsOf(uint64_t hash) { return ((hash >> 32) << kHomeShift) | (hash & 6); }
        // False for an address the slot cannot hold (the index is then given up).
        static bool Holds(const void* node) { return ((uintptr_t)node & ~kAddressBits) == 0; }
        bool Empty() const { return word == 0; }
        Node* node() const { return reinterpret_cast<Node*>(word & kAddressBits); }
        uint64_t HashBits() const { return word & kHashBits; }
        bool Repeats() const { return (word & kRepeats) != 0; }
        void SetNode(const Node* n) { word = (word & ~kAddressBits) | (uint64_t)(uintptr_t)n; }
        void SetRepeats(bool on) { word = on ? word | kRepeats : word & ~kRepeats; }
    };
    Node* FindNode(const RValue* key) const;
    DsMapEntry* FindAny(const RValue* key) const;  // Find for every key
    // The same with the key's hash taken already: a change finds and inserts with one hash. (A hash
    // that reports an error reports it at the first taking: raised, nothing more runs; silent, the
    // second report would only set the flag the first set.)
    Node* FindHashed(const RValue* key, int32_t hash) const;
    Node* IndexFind(const RValue* key) const;
    Node* IndexFindHashed(const RValue* key, uint64_t hash) const;
    IndexSlot* IndexSlotOf(const Node* node) const;
    void TryBuildIndex() const;
    // After a node was appended to its bucket (with its key's index hash when the caller took it
    // already) / before one is unlinked / before its key changes kind.
    void IndexAppended(Node* node, const uint64_t* indexHash = nullptr);
    void IndexPutAppended(Node* node, const uint64_t* indexHash);  // a node the index takes
    void IndexRemoving(const Node* node);
    void IndexKeyChanging(const Node* node);
    void DropIndex() const;
    bool BuildIndex(uint32_t capacity) const;
    // False when the node's address cannot go in a slot.
    bool IndexPut(uint64_t hash, Node* node) const;
    // The home of an occupied slot in the index as it is now.
    uint32_t SlotHome(const IndexSlot& slot) const;
    // Repeats of a key in one bucket (the older map text keeps them), linked from each node to the
    // next, and from the first to the last: the one found is the first, and when it goes the next
    // takes its slot at once.
    struct RepeatLink {
        const Node* node;  // null: an empty link slot
        Node* next;
        Node* last;  // on the first node of the key only
    };
    RepeatLink* RepeatFind(const Node* node) const;
    RepeatLink* RepeatInsert(const Node* node) const;
    void RepeatErase(const Node* node) const;
    void RepeatAppended(IndexSlot* slot, Node* node) const;
    void DropRepeats() const;
    Node* NodeAfter(const Node* node) const;
    Node* NodeBefore(const Node* node) const;
    bool Append(const RValue* key, const RValue* value);
    // Every stored value and key goes in through these (keys are never read for marks).
    void StoreValue(RValue* slot, const RValue* value);
    void StoreKey(RValue* slot, const RValue* key);
    bool AppendHashed(const RValue* key, const RValue* value, int32_t hash, const uint64_t* indexHash = nullptr);
    // AppendHashed for a key or value that is not a plain number (or is marked): copied into the node.
    bool AppendCopied(const RValue* key, const RValue* value, int32_t hash, const uint64_t* indexHash);
    // Set and Replace on an indexed map, for a key whose bucket hash is taken with no conversion: the
    // index finds an existing key without the bucket hash, and a new key is put in the index with the
    // hash its look-up took. Null when the key is new.
    Node* IndexedFindForChange(const RValue* key, uint64_t* indexHash) const;
    // Set over an existing key.
    void SetFound(Node* n, const RValue* key, const RValue* value, RValue* previous);

    // Keys that read as a whole number (0, 1, 2, ...: ids, positions, counters) are found by that
    // number in a plain array of nodes, which grows by doubling while at least half of it is used: no
    // hash, and a map filled and read in order walks the array in order. Such a node lies in the
    // array or (at or beyond its end) is counted, and is never in the index. Once the map holds two
    // nodes whose keys read as the same number, the array is given up until the map is emptied, and
    // the index (or the bucket walk) serves every key.
    // True when the array answers for the key: *found is its node, or null when the key is absent.
    bool DenseLookup(const RValue* key, Node** found) const;
    bool DenseLookupAny(const RValue* key, Node** found) const;  // keys of every kind
    // After a node was appended / before one is unlinked: true when the array holds it.
    bool DenseAppended(Node* node);
    bool DenseAppendedAny(Node* node);  // keys of every kind
    bool DenseRemoving(const Node* node);
    bool GrowDense(int32_t slots);
    void DropDense();
    void GiveUpDense();
    // True when the node lies in the array.
    bool InDense(const Node* node) const;
    // Frees every node and entry; with cascade, marked values destroy the containers they name.
    void ClearInPlace(const void* clearedInPlace, bool cascade);
    // The index, then every node with what its entry holds released (no cascade).
    void DropEntries();
    bool ReadOlderText(const char* text);

    // Nodes from the map's own blocks: a map filled and read in a loop makes no allocation per key.
    Hash<DsMapEntry, true> m_hash;
    uint64_t m_serial;
    // The index (null until the chains grow long; kept up to date by every change from then on).
    mutable IndexSlot* m_index = nullptr;
    mutable uint32_t m_indexMask = 0;
    mutable int32_t m_indexUsed = 0;
    // The map's size when making the index last failed: the next try waits for it to double.
    mutable int32_t m_indexFailedAt = 0;
    mutable uint64_t m_lookupVisits = 0;
    mutable RepeatLink* m_repeats = nullptr;
    mutable uint32_t m_repeatsMask = 0;
    mutable int32_t m_repeatsUsed = 0;
    // The slot of the whole-number array a real key names when its double is a whole number inside
    // the array (its bits compared, as -0.0 is not the key 0), else -1: the test most keys pass.
    int64_t DenseSlotOfReal(const RValue* key) const {
        if (key->Kind() != KIND_REAL || m_denseOff) return -1;
        const double d = key->val;
        if (!(d >= 0 && d < (double)m_denseSlots)) return -1;
        const int64_t whole = (int64_t)d;
        return std::bit_cast<uint64_t>((double)whole) == (uint64_t)key->v64 ? whole : -1;
    }
    // The whole-number array (null until a whole-number key comes; given up while m_denseOff).
    Node** m_dense = nullptr;
    int32_t m_denseSlots = 0;
    int32_t m_denseUsed = 0;
    // Nodes whose key reads as a whole number at or beyond the array's end: while there are none, such
    // a key is known to be absent, and the array may grow over its number.
    int32_t m_wholeBeyond = 0;
    bool m_denseOff = false;
    // Set once a marked value was stored, until the map is cleared: while false no value names a
    // nested container, and a clear has none to look for.
    bool m_mayHoldMarks = false;
    // Set once a key or value that is not a plain number was stored, until the map is emptied: while
    // false, dropping the entries releases nothing.
    bool m_mayHoldCounted = false;
};

// The 32-bit hash of a key: strings by their text, reference-like kinds by their payload, reals by
// their double, other numbers through their real value (so int32 7 and real 7.0 hash alike).
uint32_t DsMap_KeyHash(const RValue* key);

// ---- The map table (all under the ds lock) ----
// The lowest empty slot, else a new one. The slot stays empty: the caller must store its map there
// before releasing "DsMutex", or another thread may be handed the same slot.
int32_t DsMap_NewSlot();
// Takes a slot and stores the map in it as one step under "DsMutex"; -1 (map not stored) when the
// table cannot grow.
int32_t DsMap_Publish(CDsMap* map);
// The live map at the index, or null; reports nothing.
CDsMap* DsMap_GetByIndex(int32_t index);
// The serial of the live map at the index, 0 when there is none.
uint64_t DsMap_SerialAt(int32_t index);
// Destroys the map at the index only when the slot still holds the map of that serial; silent.
// True when something was destroyed.
bool DsMap_DestroyIfSame(int32_t index, uint64_t serial);
// Add under "DsMutex" for the whole step; false when the index names no live map or the key exists.
bool DsMap_AddRealLocked(int32_t index, const char* key, double real);
bool DsMap_AddStringLocked(int32_t index, const char* key, const char* text);
// Number of live maps; the highest live index (-1 when none) and the table count.
int32_t DsMap_GetUsage(int32_t* highest, int32_t* count);
