// ds_map: key hashing, lookup and iteration over the chained hash, insertion, set, replace and delete,
// the cascading clear, copy, the map text in both its forms, and the map table.
#include "Files/Support/Support_DsMap.h"

#include <sys/random.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_DsGCProxy.h"
#include "Platform/Digest.h"
#include "Platform/Mutex.h"

namespace {

std::atomic<uint64_t> s_NextMapSerial{1};

int32_t ClampBuckets(int32_t buckets) {
    if (buckets < 1) return 1;
    return buckets > DS_MAP_MAX_BUCKETS ? DS_MAP_MAX_BUCKETS : buckets;
}

// Kinds ds_map_set accepts as keys: real, string, array, ptr, undefined, struct, int32, int64, bool, ref.
constexpr uint32_t kSetKeyKinds = (1u << KIND_REAL) | (1u << KIND_STRING) | (1u << KIND_ARRAY) | (1u << KIND_PTR) |
                                  (1u << KIND_UNDEFINED) | (1u << KIND_OBJECT) | (1u << KIND_INT32) |
                                  (1u << KIND_INT64) | (1u << KIND_BOOL) | (1u << KIND_REF);

// What a new node holds until its key and value are stored.
constexpr DsMapEntry kEmptyEntry = {{{0}, 0, KIND_UNDEFINED}, {{0}, 0, KIND_UNDEFINED}};

// Releases what an entry holds (its node's memory goes with the node).
void ReleaseEntry(DsMapEntry& entry) {
    entry.value.kind &= ~DS_MARKS;
    // Numbers hold nothing to release (most keys and values of most maps).
    if (!Ds_IsPlain(&entry.key)) RValue_Free(&entry.key);
    if (!Ds_IsPlain(&entry.value)) RValue_Free(&entry.value);
}

}  // namespace

namespace {
// The kinds DsMap_KeyHash hashes as they are, with no conversion to a real.
constexpr uint32_t kUnconvertedHashKinds = (1u << KIND_REAL) | (1u << KIND_STRING) | (1u << KIND_ARRAY) | (1u << KIND_PTR) |
                                           (1u << KIND_VEC3) | (1u << KIND_OBJECT) | (1u << KIND_VEC4) |
                                           (1u << KIND_VEC44) | (1u << KIND_ACCESSOR) | (1u << KIND_UNDEFINED);
bool HashedWithoutConversion(const RValue* key) {
    const uint32_t kind = key->Kind();
    return kind < 32 && ((kUnconvertedHashKinds >> kind) & 1) != 0;
}
}  // namespace

uint32_t DsMap_KeyHash(const RValue* key) {
    switch (key->Kind()) {
    case KIND_STRING:
        return CRC32_CalcString(RValue_GetText(key));
    case KIND_ARRAY:
    case KIND_PTR:
    case KIND_VEC3:
    case KIND_OBJECT:
    case KIND_VEC4:
    case KIND_VEC44:
    case KIND_ACCESSOR:
    case KIND_REAL:
        return CRC32_Calc8((uint64_t)key->v64);
    case KIND_UNDEFINED:
    case KIND_UNSET:
        return 0;
    default: {
        const double d = RValue_ToReal(key);
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        return CRC32_Calc8(bits);
    }
    }
}

namespace {
// DsMap_KeyHash with a real key's hash taken in place: a map filled with numbers takes one a key.
__attribute__((always_inline)) inline uint32_t BucketHashOf(const RValue* key) {
    return key->Kind() == KIND_REAL ? CRC32_Calc8((uint64_t)key->v64) : DsMap_KeyHash(key);
}
}  // namespace

CDsMap::CDsMap(int32_t buckets) : m_hash(ClampBuckets(buckets)), m_serial(s_NextMapSerial.fetch_add(1)) {}

CDsMap::~CDsMap() {
    ClearInPlace(nullptr, true);
    DropIndex();
    DropDense();
}

static inline int32_t BucketOf(int32_t hash, int32_t mask) { return (int32_t)((uint32_t)hash & (uint32_t)mask); }

// ---- The hash index ----
// Key hashes are CRCs, which anyone can make collide by the thousand; the index is keyed by a second
// hash, seeded per process from the system, so that colliding keys still find their own nodes at
// once. That hash is taken over the very bytes the CRC reads: keys the CRC tells apart only by chance
// are two keys (two reals of one CRC within the precision of each other, say).

namespace {
// Chains averaging more nodes than this make the index worth its room.
constexpr int32_t kIndexChainLength = 4;
// A walk without the index that passes more nodes than this builds it whatever the average: chance
// keeps the buckets of a map below the average far shorter, so such a bucket was made long on purpose.
constexpr int32_t kIndexWalkLimit = 32;
// The largest index: maps beyond half of it walk their buckets.
constexpr uint32_t kIndexMaxSlots = 1u << 26;
// An index of fewer slots than this (a table below 512 KiB) grows four times over, a larger one twice:
// while a map is filled, its small index moves about a third as many slots one by one (each time into
// zero-filled new memory), and a large index never takes four times the room it needs.
constexpr uint32_t kIndexQuadGrowthBelow = 1u << 16;

struct IndexSeed {
    uint64_t text0, text1;                    // SipHash keys for texts
    uint64_t bytes0, bytes1, bytes2, bytes3;  // and the mix of the eight bytes of the other kinds
};

IndexSeed MakeIndexSeed() {
    uint64_t words[6] = {};
    size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    while (got < sizeof words) {
        const ssize_t n = getrandom(bytes + got, sizeof words - got, 0);
        if (n <= 0) break;
        got += (size_t)n;
    }
    if (got < sizeof words) {
        // No system randomness: the clock and an address still keep the seed from being known ahead.
        const uint64_t mixed = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^ (uint64_t)(uintptr_t)&got;
        for (int32_t i = 0; i < 6; ++i) words[i] ^= mixed * (0x9E3779B97F4A7C15ull + 2 * (uint64_t)i) + (uint64_t)i;
    }
    // Multipliers are odd, so that neither fold can lose bits to a factor of two.
    return {words[0], words[1], words[2], words[3] | 1, words[4], words[5] | 1};
}

// Made as the program starts (no map hashes a key before main), so a look-up reads it without a
// first-use check.
const IndexSeed s_DsMapIndexSeed = MakeIndexSeed();
const IndexSeed& TheIndexSeed() { return s_DsMapIndexSeed; }

// SipHash-1-3: one round a word, three to finish.
struct SipState {
    uint64_t v0, v1, v2, v3;
    SipState(uint64_t k0, uint64_t k1)
        : v0(k0 ^ 0x736F6D6570736575ull), v1(k1 ^ 0x646F72616E646F6Dull), v2(k0 ^ 0x6C7967656E657261ull), v3(k1 ^ 0x7465646279746573ull) {}
    static uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void Round() {
        v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
        v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
    }
    void Absorb(uint64_t m) {
        v3 ^= m;
        Round();
        v0 ^= m;
    }
    uint64_t Finish() {
        v2 ^= 0xFF;
        Round();
        Round();
        Round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

uint64_t SipHashText(const char* text, size_t length) {
    const IndexSeed& seed = TheIndexSeed();
    SipState sip(seed.text0, seed.text1);
    const char* p = text;
    for (size_t left = length; left >= 8; left -= 8, p += 8) {
        uint64_t m;
        memcpy(&m, p, 8);  // the run-time is little-endian only
        sip.Absorb(m);
    }
    uint64_t last = (uint64_t)length << 56;
    for (size_t i = 0; i < (length & 7); ++i) last |= (uint64_t)(unsigned char)p[i] << (8 * i);
    sip.Absorb(last);
    return sip.Finish();
}

// Eight bytes through two keyed multiply-folds (the 128-bit product's halves combined): a strong
// mix at a fraction of SipHash's cost, for the kinds most maps key on.
uint64_t MultiplyFold(uint64_t a, uint64_t b) {
    const unsigned __int128 product = (unsigned __int128)a * b;
    return (uint64_t)product ^ (uint64_t)(product >> 64);
}

uint64_t HashEight(uint64_t bits) {
    const IndexSeed& seed = TheIndexSeed();
    return MultiplyFold(MultiplyFold(bits ^ seed.bytes0, seed.bytes1) ^ seed.bytes2, seed.bytes3);
}

// Whole numbers in runs of this many share one seeded home and take the slots after it in order:
// a map keyed by counting numbers (ids, positions) is then filled and read along the index, not at
// a random place of it each time. Runs stay short, so keys chosen to share a home only fill a run.
constexpr int32_t kIndexRunShift = 3;
constexpr uint64_t kIndexRunKeys = uint64_t(1) << kIndexRunShift;

// The whole number that eight key bytes read as, when they are exactly that number's double (so
// -0.0 reads as none).
bool WholeOfBits(uint64_t bits, int64_t* whole) {
    double d;
    memcpy(&d, &bits, sizeof d);
    if (!(d > -9.0e18 && d < 9.0e18)) return false;
    const int64_t number = (int64_t)d;
    const double back = (double)number;
    uint64_t backBits;
    memcpy(&backBits, &back, sizeof backBits);
    if (backBits != bits) return false;
    *whole = number;
    return true;
}

// The index hash of eight key bytes. Bytes that read as a whole number are hashed by their run, plus
// their place in it above the bits the home is read from.
uint64_t IndexHashEight(uint64_t bits) {
    int64_t whole;
    if (WholeOfBits(bits, &whole)) {
        // Shifted as a signed number (rounding down), so that negative numbers form runs too.
        const uint64_t place = (uint64_t)whole & (kIndexRunKeys - 1);
        return HashEight((uint64_t)(whole >> kIndexRunShift)) + (place << 32);
    }
    return HashEight(bits);
}

// What DsMap_KeyHash reads of a key: the text of a string, eight bytes of the other kinds it hashes,
// nothing of undefined (whose hash is a constant). Taken without converting, so that nothing is
// reported twice; a kind the conversion refuses reads as 0.0, the value it then gives.
struct IndexKeyBytes {
    enum Form : uint8_t { NONE, TEXT, EIGHT } form;
    const char* text;
    uint64_t bits;
};

IndexKeyBytes IndexKeyBytesOf(const RValue* key) {
    auto real = [](double d) {
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        return IndexKeyBytes{IndexKeyBytes::EIGHT, nullptr, bits};
    };
    switch (key->Kind()) {
    case KIND_STRING: {
        const char* text = RValue_GetText(key);
        return {IndexKeyBytes::TEXT, text ? text : "", 0};
    }
    case KIND_ARRAY:
    case KIND_PTR:
    case KIND_VEC3:
    case KIND_OBJECT:
    case KIND_VEC4:
    case KIND_VEC44:
    case KIND_ACCESSOR:
    case KIND_REAL:
        return {IndexKeyBytes::EIGHT, nullptr, (uint64_t)key->v64};
    case KIND_UNDEFINED:
    case KIND_UNSET:
        return {IndexKeyBytes::NONE, nullptr, 0};
    case KIND_BOOL: return real(key->val);
    case KIND_INT32:
    case KIND_REF: return real((double)key->v32);
    case KIND_INT64: return real((double)key->v64);
    default: return real(0.0);
    }
}

// The seeded hash of a key.
uint64_t IndexKeyHash(const RValue* key) {
    if (key->Kind() == KIND_REAL) return IndexHashEight((uint64_t)key->v64);  // most keys
    const IndexKeyBytes bytes = IndexKeyBytesOf(key);
    if (bytes.form == IndexKeyBytes::TEXT) return SipHashText(bytes.text, strlen(bytes.text));
    if (bytes.form == IndexKeyBytes::EIGHT) return IndexHashEight(bytes.bits);
    return TheIndexSeed().text0 ^ TheIndexSeed().bytes1;
}

// The whole number a key's hashed bytes read as: any key that is the same key reads as it too.
bool WholeKeyNumber(const RValue* key, int64_t* whole) {
    const uint32_t kind = key->Kind();
    if (kind == KIND_REAL) return WholeOfBits((uint64_t)key->v64, whole);  // most keys
    if (kind == KIND_STRING) return false;
    const IndexKeyBytes bytes = IndexKeyBytesOf(key);
    return bytes.form == IndexKeyBytes::EIGHT && WholeOfBits(bytes.bits, whole);
}

// The whole-number array's first size and its bound (maps beyond half of it use the index).
constexpr int32_t kDenseFirstSlots = 16;
constexpr int32_t kDenseMaxSlots = 1 << 26;

bool SameKeyBytes(const RValue* a, const RValue* b) {
    const IndexKeyBytes x = IndexKeyBytesOf(a), y = IndexKeyBytesOf(b);
    if (x.form != y.form) return false;
    if (x.form == IndexKeyBytes::TEXT) return strcmp(x.text, y.text) == 0;
    return x.bits == y.bits;
}

// Keys of one kind and payload: every comparison treats them alike, so the first one in the bucket
// answers for all, and only it is in the index.
bool IdenticalKeys(const RValue* a, const RValue* b) {
    const uint32_t kind = a->Kind();
    if (kind != b->Kind()) return false;
    switch (kind) {
    case KIND_STRING: {
        const char* x = RValue_GetText(a);
        const char* y = RValue_GetText(b);
        return strcmp(x ? x : "", y ? y : "") == 0;
    }
    case KIND_INT32: return a->v32 == b->v32;
    case KIND_UNDEFINED:
    case KIND_UNSET: return true;
    default: return a->v64 == b->v64;
    }
}

// Two keys are one when the hash read the same bytes of both and the comparison finds them equal.
// Two reals: the same double (a NaN equals nothing), found without the comparison's kind table.
// The ds precision is read only for the comparison, which two reals or two texts never reach.
bool SameKey(const RValue* stored, const RValue* key) {
    const uint32_t kind = stored->Kind();
    if (kind == KIND_REAL && key->Kind() == KIND_REAL) return stored->v64 == key->v64 && stored->val == key->val;
    // Two texts compare equal exactly when they are the same text.
    if (kind == KIND_STRING && key->Kind() == KIND_STRING) return SameKeyBytes(stored, key);
    return SameKeyBytes(stored, key) && RValue_Compare(stored, key, Ds_GetPrecision()) == 0;
}

uint32_t IndexHome(uint64_t hash, uint32_t mask) { return (uint32_t)(hash >> 32) & mask; }
}  // namespace

bool CDsMap::IndexPut(uint64_t hash, Node* node) const {
    if (!IndexSlot::Holds(node)) return false;
    const uint64_t bits = IndexSlot::HashBitsOf(hash);
    for (uint32_t i = IndexHome(hash, m_indexMask);; i = (i + 1) & m_indexMask) {
        IndexSlot& slot = m_index[i];
        if (slot.Empty()) {
            slot.word = bits | (uint64_t)(uintptr_t)node;
            ++m_indexUsed;
            return true;
        }
        // Nodes come in bucket order, so an earlier node holds the same key: it stays the one found.
        if (slot.HashBits() == bits && IdenticalKeys(&slot.node()->value.key, &node->value.key)) {
            RepeatAppended(&slot, node);
            return true;
        }
    }
}

uint32_t CDsMap::SlotHome(const IndexSlot& slot) const {
    if (m_indexMask >> 16 == 0) return (uint32_t)(slot.word >> IndexSlot::kHomeShift) & m_indexMask;
    return IndexHome(IndexKeyHash(&slot.node()->value.key), m_indexMask);
}

bool CDsMap::BuildIndex(uint32_t capacity) const {
    // Emptied by writing: memory fresh from the system that is read before it is written is
    // faulted in twice (a shared zero page first, then a copy of it at the first write).
    auto* slots = (IndexSlot*)MM_Alloc(sizeof(IndexSlot) * capacity);
    if (!slots) return false;
    memset((void*)slots, 0, sizeof(IndexSlot) * capacity);
    IndexSlot* old = m_index;
    const uint32_t oldSlots = old ? m_indexMask + 1 : 0;
    m_index = slots;
    m_indexMask = capacity - 1;
    m_indexUsed = 0;
    if (old) {
        // A larger index holds the same nodes: moved over without walking the buckets (and, up to
        // 65536 slots, without reading a node or hashing again). Slots of one hash lie in one run,
        // in bucket order (a look-up takes the first that matches); starting after an empty slot
        // moves each run whole and in order.
        uint32_t start = 0;
        while (!old[start].Empty()) ++start;  // at most half full: there is one
        for (uint32_t k = 0; k < oldSlots; ++k) {
            const IndexSlot& from = old[(start + k) & (oldSlots - 1)];
            if (from.Empty()) continue;
            uint32_t i = SlotHome(from);
            while (!m_index[i].Empty()) i = (i + 1) & m_indexMask;
            m_index[i] = from;
            ++m_indexUsed;
        }
        MM_Free(old);
        return true;
    }
    // Bucket order, and nodes in bucket order: the first node of each key is put first.
    DropRepeats();
    for (int32_t b = 0; b < m_hash.BucketCount(); ++b) {
        for (Node* n = m_hash.BucketAt(b).first; n; n = n->next) {
            if (InDense(n)) continue;
            if (!IndexPut(IndexKeyHash(&n->value.key), n)) {
                DropIndex();
                return false;
            }
        }
    }
    return true;
}

void CDsMap::TryBuildIndex() const {
    if (m_hash.Count() < 2 * m_indexFailedAt) return;
    const uint64_t need = (uint64_t)(m_hash.Count() - m_denseUsed) * 2 + 2;
    uint32_t capacity = 64;
    while (capacity < need && capacity < kIndexMaxSlots) capacity *= 2;
    bool built = false;
    try {
        built = capacity >= need && BuildIndex(capacity);
    } catch (...) {
        // A raised report of exhausted memory part way: no index is better than one missing nodes.
        DropIndex();
        m_indexFailedAt = m_hash.Count() > 0 ? m_hash.Count() : 1;
        throw;
    }
    if (!built) m_indexFailedAt = m_hash.Count() > 0 ? m_hash.Count() : 1;
}

void CDsMap::DropIndex() const {
    DropRepeats();
    MM_Free(m_index);
    m_index = nullptr;
    m_indexMask = 0;
    m_indexUsed = 0;
    m_indexFailedAt = 0;
}

__attribute__((always_inline)) inline void CDsMap::IndexAppended(Node* node, const uint64_t* indexHash) {
    if (DenseAppended(node) || !m_index) return;
    IndexPutAppended(node, indexHash);
}

void CDsMap::IndexPutAppended(Node* node, const uint64_t* indexHash) {
    // Memory for the index can run out, and its report can raise a script error: the node is in its
    // bucket already, so the index goes (made again when needed) rather than go on without it.
    try {
        // At most half full, so that probes stay short and an empty slot always ends them.
        if ((uint32_t)(m_indexUsed + 1) * 2 > m_indexMask + 1) {
            const uint32_t slots = m_indexMask + 1;
            const uint32_t grown = slots < kIndexQuadGrowthBelow ? slots * 4 : slots * 2;
            if (slots >= kIndexMaxSlots || !BuildIndex(grown)) {
                DropIndex();
                m_indexFailedAt = m_hash.Count();
                return;
            }
        }
        if (!IndexPut(indexHash ? *indexHash : IndexKeyHash(&node->value.key), node)) {
            DropIndex();
            m_indexFailedAt = m_hash.Count();
        }
    } catch (...) {
        DropIndex();
        m_indexFailedAt = m_hash.Count();
        throw;
    }
}

CDsMap::IndexSlot* CDsMap::IndexSlotOf(const Node* node) const {
    const uint64_t hash = IndexKeyHash(&node->value.key);
    for (uint32_t i = IndexHome(hash, m_indexMask); !m_index[i].Empty(); i = (i + 1) & m_indexMask)
        if (m_index[i].node() == node) return &m_index[i];
    return nullptr;
}

void CDsMap::IndexRemoving(const Node* node) {
    if (DenseRemoving(node) || !m_index) return;
    IndexSlot* slot = IndexSlotOf(node);
    if (!slot) return;  // a later node of a key that is in the bucket twice: the slot names the first
    if (slot->Repeats()) {
        // The next node of the bucket with the same key takes its place (and may have repeats too).
        if (RepeatLink* link = RepeatFind(node)) {
            Node* next = link->next;
            Node* last = link->last;
            RepeatErase(node);
            if (!IndexSlot::Holds(next)) {
                DropIndex();
                m_indexFailedAt = m_hash.Count();
                return;
            }
            slot->SetNode(next);
            if (next == last) slot->SetRepeats(false);
            else if (RepeatLink* onward = RepeatFind(next)) onward->last = last;
            return;
        }
        // Links that could not be made: the bucket is walked for the next.
        for (Node* n = node->next; n; n = n->next) {
            ++m_lookupVisits;
            if (IdenticalKeys(&n->value.key, &node->value.key)) {
                if (!IndexSlot::Holds(n)) {
                    DropIndex();
                    m_indexFailedAt = m_hash.Count();
                    return;
                }
                slot->SetNode(n);
                return;
            }
        }
    }
    // The slot empties, and the slots after it that would not be found across the gap move back
    // into it (in order: slots of one hash keep the bucket's order).
    uint32_t i = (uint32_t)(slot - m_index);
    m_index[i].word = 0;
    --m_indexUsed;
    for (uint32_t gap = i, j = (i + 1) & m_indexMask; !m_index[j].Empty(); j = (j + 1) & m_indexMask) {
        uint32_t home = SlotHome(m_index[j]);
        // j's entry may fill the gap when its home does not lie cyclically in (gap, j].
        if (((j - home) & m_indexMask) >= ((j - gap) & m_indexMask)) {
            m_index[gap] = m_index[j];
            m_index[j].word = 0;
            gap = j;
        }
    }
}

void CDsMap::IndexKeyChanging(const Node* node) {
    if (!m_index) return;
    // A key that changes kind is no longer the same key as its repeats: the index is made again
    // when next needed, rather than searched for them.
    const IndexSlot* slot = IndexSlotOf(node);
    if (slot && slot->Repeats()) DropIndex();
}

namespace {
uint32_t RepeatHome(const void* node, uint32_t mask) { return (uint32_t)(((uint64_t)(uintptr_t)node * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
}  // namespace

CDsMap::RepeatLink* CDsMap::RepeatFind(const Node* node) const {
    if (!m_repeats) return nullptr;
    for (uint32_t i = RepeatHome(node, m_repeatsMask); m_repeats[i].node; i = (i + 1) & m_repeatsMask)
        if (m_repeats[i].node == node) return &m_repeats[i];
    return nullptr;
}

// The link of `node`, made empty when it had none; null when the links cannot grow.
CDsMap::RepeatLink* CDsMap::RepeatInsert(const Node* node) const {
    if (RepeatLink* link = RepeatFind(node)) return link;
    if (!m_repeats || (uint32_t)(m_repeatsUsed + 1) * 2 > m_repeatsMask + 1) {
        const uint32_t slots = m_repeats ? (m_repeatsMask + 1) * 2 : 16;
        if (slots > kIndexMaxSlots) return nullptr;
        auto* grown = (RepeatLink*)MM_AllocZero(sizeof(RepeatLink) * slots);
        if (!grown) return nullptr;
        RepeatLink* old = m_repeats;
        const uint32_t oldSlots = old ? m_repeatsMask + 1 : 0;
        m_repeats = grown;
        m_repeatsMask = slots - 1;
        for (uint32_t k = 0; k < oldSlots; ++k) {
            if (!old[k].node) continue;
            uint32_t i = RepeatHome(old[k].node, m_repeatsMask);
            while (m_repeats[i].node) i = (i + 1) & m_repeatsMask;
            m_repeats[i] = old[k];
        }
        MM_Free(old);
    }
    uint32_t i = RepeatHome(node, m_repeatsMask);
    while (m_repeats[i].node) i = (i + 1) & m_repeatsMask;
    m_repeats[i] = RepeatLink{node, nullptr, nullptr};
    ++m_repeatsUsed;
    return &m_repeats[i];
}

void CDsMap::RepeatErase(const Node* node) const {
    RepeatLink* link = RepeatFind(node);
    if (!link) return;
    uint32_t i = (uint32_t)(link - m_repeats);
    m_repeats[i].node = nullptr;
    --m_repeatsUsed;
    for (uint32_t gap = i, j = (i + 1) & m_repeatsMask; m_repeats[j].node; j = (j + 1) & m_repeatsMask) {
        uint32_t home = RepeatHome(m_repeats[j].node, m_repeatsMask);
        if (((j - home) & m_repeatsMask) >= ((j - gap) & m_repeatsMask)) {
            m_repeats[gap] = m_repeats[j];
            m_repeats[j].node = nullptr;
            gap = j;
        }
    }
}

// `node` repeats the key of the slot's node, and comes after every node of that key so far.
void CDsMap::RepeatAppended(IndexSlot* slot, Node* node) const {
    const Node* first = slot->node();
    const bool linked = !slot->Repeats() || RepeatFind(first);
    slot->SetRepeats(true);
    // Links that could not be made before are not made now: the bucket walk finds the next instead.
    if (!linked) return;
    RepeatLink* head = RepeatFind(first);
    Node* last = head ? head->last : nullptr;
    RepeatLink* tail = RepeatInsert(last ? last : first);
    if (!tail || !RepeatInsert(first)) {
        // Out of room: every link goes, and with the flags still set, the walk serves every key.
        DropRepeats();
        return;
    }
    tail = RepeatFind(last ? last : first);  // the table may have grown under the second insert
    tail->next = node;
    RepeatFind(first)->last = node;
}

void CDsMap::DropRepeats() const {
    MM_Free(m_repeats);
    m_repeats = nullptr;
    m_repeatsMask = 0;
    m_repeatsUsed = 0;
}

CDsMap::Node* CDsMap::IndexFind(const RValue* key) const { return IndexFindHashed(key, IndexKeyHash(key)); }

CDsMap::Node* CDsMap::IndexFindHashed(const RValue* key, uint64_t hash) const {
    const uint64_t bits = IndexSlot::HashBitsOf(hash);
    for (uint32_t i = IndexHome(hash, m_indexMask); !m_index[i].Empty(); i = (i + 1) & m_indexMask) {
        if (m_index[i].HashBits() != bits) continue;
        ++m_lookupVisits;
        Node* n = m_index[i].node();
        if (SameKey(&n->value.key, key)) return n;
    }
    return nullptr;
}

// ---- The whole-number array ----

bool CDsMap::InDense(const Node* node) const {
    int64_t whole;
    return !m_denseOff && WholeKeyNumber(&node->value.key, &whole) && whole >= 0 && whole < m_denseSlots;
}

__attribute__((always_inline)) inline bool CDsMap::DenseLookup(const RValue* key, Node** found) const {
    // Most keys: a real node in the slot reads as the same number: it is the very key.
    const int64_t slot = DenseSlotOfReal(key);
    if (slot >= 0) {
        Node* n = m_dense[slot];
        if (n) ++m_lookupVisits;
        *found = n && (n->value.key.Kind() == KIND_REAL || SameKey(&n->value.key, key)) ? n : nullptr;
        return true;
    }
    return DenseLookupAny(key, found);
}

bool CDsMap::DenseLookupAny(const RValue* key, Node** found) const {
    int64_t whole;
    if (m_denseOff || !WholeKeyNumber(key, &whole) || whole < 0) return false;
    if (whole < m_denseSlots) {
        // The only node whose key reads as this number, if any: it is the key when the comparison says so.
        Node* n = m_dense[whole];
        if (n) ++m_lookupVisits;
        *found = n && SameKey(&n->value.key, key) ? n : nullptr;
        return true;
    }
    if (m_wholeBeyond > 0) return false;
    *found = nullptr;
    return true;
}

__attribute__((always_inline)) inline bool CDsMap::DenseAppended(Node* node) {
    // Most keys: a real whose number lies inside the array, in an empty slot.
    const int64_t slot = DenseSlotOfReal(&node->value.key);
    if (slot >= 0 && !m_dense[slot]) {
        m_dense[slot] = node;
        ++m_denseUsed;
        return true;
    }
    return DenseAppendedAny(node);
}

bool CDsMap::DenseAppendedAny(Node* node) {
    int64_t whole;
    if (m_denseOff || !WholeKeyNumber(&node->value.key, &whole) || whole < 0) return false;
    if (whole >= m_denseSlots && m_wholeBeyond == 0 && whole < kDenseMaxSlots) {
        // Grown over the number when at least half of the grown array is then used (a first small
        // array always): nothing at or beyond the end needs moving in.
        int32_t slots = m_denseSlots > 0 ? m_denseSlots : kDenseFirstSlots;
        while (slots <= whole) slots *= 2;
        if (slots == kDenseFirstSlots || (int64_t)(m_denseUsed + 1) * 2 >= slots) {
            // The node is in its bucket already: when a raised report of exhausted memory cuts this
            // short, the array goes and the buckets (and the index made from them) serve its key.
            try {
                GrowDense(slots);
            } catch (...) {
                GiveUpDense();
                throw;
            }
        }
    }
    if (whole < m_denseSlots) {
        if (m_dense[whole]) {
            // A second node of that number (the older map text keeps repeats; an int32 key and a
            // real of its value may both be added as text and number elsewhere): the index serves.
            GiveUpDense();
            return false;
        }
        m_dense[whole] = node;
        ++m_denseUsed;
        return true;
    }
    ++m_wholeBeyond;
    return false;
}

bool CDsMap::DenseRemoving(const Node* node) {
    int64_t whole;
    if (m_denseOff || !WholeKeyNumber(&node->value.key, &whole) || whole < 0) return false;
    if (whole < m_denseSlots) {
        if (m_dense[whole] != node) return false;
        m_dense[whole] = nullptr;
        --m_denseUsed;
        return true;
    }
    --m_wholeBeyond;
    return false;
}

bool CDsMap::GrowDense(int32_t slots) {
    // Grown in place where the block can be (new space zero-filled by writing, so that fresh pages
    // are faulted in once each), which a map filled in order makes the usual case.
    Node** grown;
    if (m_dense) {
        grown = (Node**)MM_ReAlloc(m_dense, sizeof(Node*) * (size_t)slots);
    } else {
        grown = (Node**)MM_Alloc(sizeof(Node*) * (size_t)slots);
        if (grown) memset((void*)grown, 0, sizeof(Node*) * (size_t)slots);
    }
    if (!grown) return false;
    m_dense = grown;
    m_denseSlots = slots;
    return true;
}

void CDsMap::DropDense() {
    MM_Free(m_dense);
    m_dense = nullptr;
    m_denseSlots = 0;
    m_denseUsed = 0;
    m_wholeBeyond = 0;
}

void CDsMap::GiveUpDense() {
    DropDense();
    m_denseOff = true;
    // The index holds no node of the array: made again from the buckets when next needed.
    DropIndex();
}

// ---- Lookup ----

__attribute__((always_inline)) inline CDsMap::Node* CDsMap::FindNode(const RValue* key) const {
    if (m_hash.BucketCount() == 0) return nullptr;
    // A look-up through the array or the index needs no bucket, so no CRC: skipped for the kinds
    // whose CRC is taken without a conversion (a conversion that reports an error must still report it).
    if (HashedWithoutConversion(key)) {
        Node* n;
        if (DenseLookup(key, &n)) return n;
        if (m_index) return IndexFind(key);
    }
    return FindHashed(key, (int32_t)DsMap_KeyHash(key));
}

CDsMap::Node* CDsMap::FindHashed(const RValue* key, int32_t hash) const {
    if (m_hash.BucketCount() == 0) return nullptr;
    Node* dense;
    if (DenseLookup(key, &dense)) return dense;
    if (!m_index && m_hash.Count() > kIndexChainLength * m_hash.BucketCount()) TryBuildIndex();
    if (m_index) return IndexFind(key);
    int32_t walked = 0;
    Node* found = nullptr;
    for (Node* n = m_hash.BucketAt(BucketOf(hash, m_hash.Mask())).first; n; n = n->next) {
        ++walked;
        if (n->key == hash && SameKey(&n->value.key, key)) {
            found = n;
            break;
        }
    }
    m_lookupVisits += (uint64_t)walked;
    if (walked > kIndexWalkLimit) TryBuildIndex();
    return found;
}

DsMapEntry* CDsMap::FindAny(const RValue* key) const {
    Node* n = FindNode(key);
    return n ? &n->value : nullptr;
}

CDsMap::Node* CDsMap::NodeAfter(const Node* node) const {
    if (node->next) return node->next;
    for (int32_t b = BucketOf(node->key, m_hash.Mask()) + 1; b < m_hash.BucketCount(); ++b)
        if (m_hash.BucketAt(b).first) return m_hash.BucketAt(b).first;
    return nullptr;
}

CDsMap::Node* CDsMap::NodeBefore(const Node* node) const {
    if (node->prev) return node->prev;
    for (int32_t b = BucketOf(node->key, m_hash.Mask()) - 1; b >= 0; --b)
        if (m_hash.BucketAt(b).last) return m_hash.BucketAt(b).last;
    return nullptr;
}

DsMapEntry* CDsMap::FindFirst() const {
    for (int32_t b = 0; b < m_hash.BucketCount(); ++b)
        if (Node* n = m_hash.BucketAt(b).first) return &n->value;
    return nullptr;
}

DsMapEntry* CDsMap::FindLast() const {
    for (int32_t b = m_hash.BucketCount() - 1; b >= 0; --b)
        if (Node* n = m_hash.BucketAt(b).last) return &n->value;
    return nullptr;
}

DsMapEntry* CDsMap::FindNext(const RValue* key) const {
    Node* n = FindNode(key);
    Node* next = n ? NodeAfter(n) : nullptr;
    return next ? &next->value : nullptr;
}

DsMapEntry* CDsMap::FindPrevious(const RValue* key) const {
    Node* n = FindNode(key);
    Node* previous = n ? NodeBefore(n) : nullptr;
    return previous ? &previous->value : nullptr;
}

// ---- Changes ----

void CDsMap::StoreValue(RValue* slot, const RValue* value) {
    if (value->kind & DS_MARKS) m_mayHoldMarks = true;
    if (!Ds_IsPlain(value)) m_mayHoldCounted = true;
    Ds_StoreValue(&proxy, DS_KIND_MAP, this, slot, value);
}

void CDsMap::StoreKey(RValue* slot, const RValue* key) {
    if (!Ds_IsPlain(key)) m_mayHoldCounted = true;
    Ds_StoreValue(&proxy, DS_KIND_MAP, this, slot, key);
}

// The entry lives in its node: one block a key. Unmarked numbers go in as they are (nothing to count,
// root or mark), inline in every caller; other values are copied into the new node's empty entry.
__attribute__((always_inline)) inline bool CDsMap::AppendHashed(const RValue* key, const RValue* value, int32_t hash,
                                                               const uint64_t* indexHash) {
    if (!(Ds_IsPlain(key) && Ds_IsPlain(value) && !(value->kind & DS_MARKS))) return AppendCopied(key, value, hash, indexHash);
    Node* node = m_hash.Insert(hash, DsMapEntry{*key, *value});
    if (!node) return false;
    IndexAppended(node, indexHash);
    return true;
}

bool CDsMap::AppendCopied(const RValue* key, const RValue* value, int32_t hash, const uint64_t* indexHash) {
    Node* node = m_hash.Insert(hash, kEmptyEntry);
    if (!node) return false;
    // Copying a key or value in may make the map's collector proxy, whose out-of-memory report may
    // raise. The node is in its bucket already: without its key it goes again; with it, it joins the
    // look-up tables before the error goes on, or the next set of its key would store it a second time.
    bool keyIn = false;
    try {
        StoreKey(&node->value.key, key);
        keyIn = true;
        StoreValue(&node->value.value, value);
    } catch (...) {
        if (keyIn) IndexAppended(node, indexHash);
        else m_hash.DeleteNode(node);
        throw;
    }
    IndexAppended(node, indexHash);
    return true;
}

bool CDsMap::Append(const RValue* key, const RValue* value) { return AppendHashed(key, value, (int32_t)DsMap_KeyHash(key)); }

CDsMap::Node* CDsMap::IndexedFindForChange(const RValue* key, uint64_t* indexHash) const {
    *indexHash = IndexKeyHash(key);
    return IndexFindHashed(key, *indexHash);
}

bool CDsMap::Add(const RValue* key, const RValue* value) {
    const int32_t hash = (int32_t)DsMap_KeyHash(key);
    if (FindHashed(key, hash)) return false;
    return AppendHashed(key, value, hash);
}

void CDsMap::Set(const RValue* key, const RValue* value, RValue* previous) {
    uint32_t kind = key->Kind();
    if (kind >= 32 || !(kSetKeyKinds & (1u << kind))) Error_Report("Illegal key type for ds_map");
    Node* dense;
    if (HashedWithoutConversion(key) && DenseLookup(key, &dense)) {
        if (dense) {
            SetFound(dense, key, value, previous);
            return;
        }
        if (previous) RValue_Copy(previous, value);
        AppendHashed(key, value, (int32_t)BucketHashOf(key));
        return;
    }
    if (m_index && HashedWithoutConversion(key)) {
        uint64_t indexHash;
        if (Node* n = IndexedFindForChange(key, &indexHash)) {
            SetFound(n, key, value, previous);
            return;
        }
        if (previous) RValue_Copy(previous, value);
        AppendHashed(key, value, (int32_t)DsMap_KeyHash(key), &indexHash);
        return;
    }
    const int32_t hash = (int32_t)DsMap_KeyHash(key);
    if (Node* n = FindHashed(key, hash)) {
        SetFound(n, key, value, previous);
        return;
    }
    if (previous) RValue_Copy(previous, value);
    AppendHashed(key, value, hash);
}

void CDsMap::SetFound(Node* n, const RValue* key, const RValue* value, RValue* previous) {
    if (previous) RValue_Copy(previous, &n->value.value);
    // The stored key takes the new key's kind (an int32 key set over a real one becomes int32).
    if (n->value.key.Kind() != key->Kind()) IndexKeyChanging(n);
    StoreKey(&n->value.key, key);
    StoreValue(&n->value.value, value);
}

bool CDsMap::Replace(const RValue* key, const RValue* value) {
    Node* dense;
    if (HashedWithoutConversion(key) && DenseLookup(key, &dense)) {
        if (dense) {
            StoreValue(&dense->value.value, value);
            return true;
        }
        AppendHashed(key, value, (int32_t)BucketHashOf(key));
        return false;
    }
    if (m_index && HashedWithoutConversion(key)) {
        uint64_t indexHash;
        if (Node* n = IndexedFindForChange(key, &indexHash)) {
            StoreValue(&n->value.value, value);
            return true;
        }
        AppendHashed(key, value, (int32_t)DsMap_KeyHash(key), &indexHash);
        return false;
    }
    const int32_t hash = (int32_t)DsMap_KeyHash(key);
    Node* n = FindHashed(key, hash);
    if (!n) {
        AppendHashed(key, value, hash);
        return false;
    }
    StoreValue(&n->value.value, value);
    return true;
}

void CDsMap::Delete(const RValue* key) {
    Node* n = FindNode(key);
    if (!n) return;
    // The values are released after the node is gone, as they always were: moved out of it first.
    DsMapEntry entry = n->value;
    IndexRemoving(n);
    m_hash.DeleteNode(n);
    ReleaseEntry(entry);
}

bool CDsMap::AddStringOrReal(const char* key, const char* text, double real) {
    // Released however the add ends: a failed allocation may raise from any step of it.
    struct Made {
        RValue k{}, v{};
        ~Made() {
            RValue_Free(&k);
            RValue_Free(&v);
        }
    } made;
    RValue_InitString(&made.k, key);
    if (text) RValue_InitString(&made.v, text);
    else RValue_SetReal(&made.v, real);
    return Add(&made.k, &made.v);
}

// ---- Clearing and copying ----

void CDsMap::ClearInPlace(const void* clearedInPlace, bool cascade) {
    if (cascade) {
        DsCascadeScope scope(clearedInPlace);
        // Only a marked value names a container to destroy: a map that never held one has none to find.
        if (m_mayHoldMarks) ForEach([](DsMapEntry* e) { Ds_DestroyMarked(&e->value); });
        DropEntries();
    } else {
        DropEntries();
    }
    m_mayHoldMarks = false;
    DsGCProxy_Release(&proxy);
}

void CDsMap::DropEntries() {
    DropIndex();
    DropDense();
    // A release below may run script that uses this map while the walk frees its nodes: until the
    // walk ends, keys are found by the bucket walk (and an index made meanwhile is dropped after).
    m_denseOff = true;
    // Keys and values that are all numbers hold nothing to release: the nodes go without a walk,
    // which on a large map visits them in bucket order, a cache miss each.
    if (m_mayHoldCounted) m_hash.DeleteAll([](DsMapEntry& e) { ReleaseEntry(e); });
    else m_hash.ForgetAll();
    DropIndex();
    // What such script stored stays, found by the bucket walk: only an empty map starts afresh.
    m_denseOff = m_hash.Count() > 0;
    if (m_hash.Count() == 0) m_mayHoldCounted = false;
}

void CDsMap::Clear() { ClearInPlace(this, true); }

void CDsMap::CopyFrom(const CDsMap* source) {
    if (!source || source == this) return;
    DropEntries();
    if (source->proxy && !proxy) proxy = DsGCProxy_Create(DS_KIND_MAP, this);
    DsRootScope root(proxy);
    for (int32_t b = 0; b < source->m_hash.BucketCount(); ++b) {
        for (Node* n = source->m_hash.BucketAt(b).first; n; n = n->next) {
            Node* node = m_hash.Insert(n->key, kEmptyEntry);
            if (!node) continue;
            StoreKey(&node->value.key, &n->value.key);
            StoreValue(&node->value.value, &n->value.value);
            IndexAppended(node);
        }
    }
}

// ---- Text ----

char* CDsMap::WriteText() const {
    CStream stream;
    DsText_Begin(&stream, 4);
    stream.WriteInt32(Size());
    ForEach([&stream](DsMapEntry* e) {
        WriteValue(&stream, &e->key);
        WriteValue(&stream, &e->value);
    });
    return stream.ToHex();
}

bool CDsMap::ReadText(const char* text, bool legacy) {
    (void)legacy;  // maps have no legacy layout: the flag is accepted and ignored
    Clear();
    if (!text || !text[0] || !text[1]) return false;
    if (text[1] == ':') return ReadOlderText(text);
    CStream stream;
    int32_t layout = DsText_Open(&stream, text, 4, false);
    if (layout < 0) return false;
    int32_t count = stream.ReadInt32();
    // Keys and values are 2 * count values: a count outside 0 .. INT32_MAX / 2 would overflow that.
    if (count < 0 || count > INT32_MAX / 2) {
        DsText_Refuse("ds_map_read", "its entry count is too large");
        return false;
    }
    // Keys and values alternate, so the pairs are read as one run of values.
    RValue* values = DsText_ReadValues(&stream, count * 2, layout, "ds_map_read");
    if (!values) return false;
    for (int32_t i = 0; i < count; ++i) Add(&values[2 * i], &values[2 * i + 1]);
    Ds_ReleaseValues(values, count * 2);
    return true;
}

namespace {

int32_t HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The next field of an older map text: up to the first ',' or ':' or the end; the terminator is skipped.
struct Field {
    const char* start;
    size_t length;
};
Field NextField(const char* text, size_t size, size_t* pos) {
    size_t start = *pos < size ? *pos : size;
    size_t end = start;
    while (end < size && text[end] != ',' && text[end] != ':') ++end;
    *pos = end < size ? end + 1 : end;
    return {text + start, end - start};
}

// Bytes from hex digit pairs (at most `capacity` bytes; digits beyond are ignored, as is a final
// single digit). False when a used character is no hex digit.
bool DecodeHexField(const Field& field, uint8_t* out, size_t capacity, size_t* written) {
    size_t bytes = field.length / 2;
    if (bytes > capacity) bytes = capacity;
    for (size_t i = 0; i < bytes; ++i) {
        int32_t hi = HexValue(field.start[2 * i]), lo = HexValue(field.start[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    *written = bytes;
    return true;
}

// A string field (the hex of its bytes) or a real field (its double, most significant byte first).
bool DecodeOlderValue(const Field& field, bool isString, RValue* out) {
    if (isString) {
        size_t capacity = field.length / 2, written = 0;
        auto* bytes = (uint8_t*)MM_Alloc(capacity + 1);
        if (!bytes) return false;
        const MMOwned<uint8_t> owned(bytes);  // freed however the string's making ends (it may raise)
        bool ok = DecodeHexField(field, bytes, capacity, &written);
        bytes[written] = 0;
        if (ok) RValue_SetString(out, (const char*)bytes);
        return ok;
    }
    uint8_t bytes[8] = {};
    size_t written = 0;
    if (!DecodeHexField(field, bytes, sizeof bytes, &written)) return false;
    uint64_t bits = 0;
    for (int32_t i = 0; i < 8; ++i) bits = bits << 8 | bytes[i];
    double d;
    memcpy(&d, &bits, sizeof d);
    RValue_SetReal(out, d);
    return true;
}

}  // namespace

// Records of a flag character (bit 0: the key is a string, bit 1: the value is), a separator and two
// fields. Entries are appended as they come, a repeated key included.
bool CDsMap::ReadOlderText(const char* text) {
    size_t size = strlen(text), pos = 0;
    RValue key{}, value{};
    key.kind = value.kind = KIND_UNDEFINED;
    bool ok = true;
    while (pos < size && ok) {
        char flag = text[pos];
        pos += 2;
        Field keyField = NextField(text, size, &pos);
        Field valueField = NextField(text, size, &pos);
        ok = DecodeOlderValue(keyField, flag & 1, &key) && DecodeOlderValue(valueField, flag & 2, &value);
        if (ok) Append(&key, &value);
    }
    RValue_Free(&key);
    RValue_Free(&value);
    if (!ok) {
        DropEntries();
        DsText_Refuse("ds_map_read", "a field of the older map text holds a character that is no hex digit");
    }
    return ok;
}

void CDsMap::MarkValues() const {
    ForEach([](DsMapEntry* e) {
        Ds_MarkValue(&e->key);
        Ds_MarkValue(&e->value);
    });
}

// ---- The map table ----

void DsMap_DeleteDetached(CDsMap* map) { delete map; }

int32_t DsMap_NewSlot() {
    DsLock lock;
    return g_DsMaps.TakeSlot();
}

int32_t DsMap_Publish(CDsMap* map) {
    DsLock lock;
    return g_DsMaps.Add(map);
}

CDsMap* DsMap_GetByIndex(int32_t index) {
    DsLock lock;
    return g_DsMaps.Get(index);
}

uint64_t DsMap_SerialAt(int32_t index) {
    DsLock lock;
    CDsMap* map = g_DsMaps.Get(index);
    return map ? map->Serial() : 0;
}

bool DsMap_DestroyIfSame(int32_t index, uint64_t serial) {
    DsLock lock;
    CDsMap* map = g_DsMaps.Get(index);
    if (!map || serial == 0 || map->Serial() != serial) return false;
    // The slot is emptied first: a cascade that comes back to this map finds nothing to destroy.
    Ds_Dispose(DS_KIND_MAP, g_DsMaps.Detach(index));
    return true;
}

bool DsMap_AddRealLocked(int32_t index, const char* key, double real) {
    DsLock lock;
    CDsMap* map = g_DsMaps.Get(index);
    return map && key && map->AddStringOrReal(key, nullptr, real);
}

bool DsMap_AddStringLocked(int32_t index, const char* key, const char* text) {
    DsLock lock;
    CDsMap* map = g_DsMaps.Get(index);
    if (!map || !key) return false;
    return text ? map->AddStringOrReal(key, text, 0) : map->AddStringOrReal(key, "", 0);
}

int32_t DsMap_GetUsage(int32_t* highest, int32_t* count) {
    DsLock lock;
    return g_DsMaps.GetUsage(highest, count);
}
