// Asset tags: the TAGS reader, the tag set and asset map, and the operations the tag built-ins use.
#include "Files/Tags/TagManager.h"

#include <cstring>

#include "Files/Function/Function_Asset.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

// Maintains the set of known tag texts and, for each asset, a list of pointers into that set.
// Intern turns a text into its one stored pointer, and everything after that compares pointers, so
// tags must pass through it before they are looked up in a list. LoadChunk fills both maps from
// package data, and the editing and query methods work on the same maps, creating them on demand
// only when adding. Assets are keyed by one number with the kind in the top 8 bits and the index
// in the low 24.
TagManager g_TagManager;

namespace {

constexpr int32_t kTagsVersion = 1;
constexpr int32_t kFirstResultSize = 256;

// Releases just the array of pointers; the texts belong to the package data or to m_copies.
void FreeList(int32_t*, AssetTagList* list) {
    MM_Free(list->tags);
    list->tags = nullptr;
    list->count = list->capacity = 0;
}

// Compares addresses, not characters, so the tag must be a pointer that Intern returned.
bool Holds(const AssetTagList& list, const char* tag) {
    for (int32_t i = 0; i < list.count; ++i)
        if (list.tags[i] == tag) return true;
    return false;
}

// Appends to an MM array that starts at 256 elements and doubles. The capacity changes only once the
// array has grown: when memory ran out the value is left out and the array stays as it was.
template <class T>
void Append(T** items, int32_t* n, int32_t* capacity, T value) {
    if (*n == *capacity) {
        const int32_t grown = *capacity ? *capacity * 2 : kFirstResultSize;
        auto* moved = static_cast<T*>(MM_ReAlloc(*items, sizeof(T) * size_t(grown)));
        if (!moved) return;
        *items = moved;
        *capacity = grown;
    }
    (*items)[(*n)++] = value;
}

}  // namespace

void TagManager::MakeMaps() {
    if (!m_tags) m_tags = new StringHashMap<const char*>(128);
    if (!m_assets) {
        m_assets = new IntHashMap<AssetTagList>(128);
        m_assets->SetDeleteFn(&FreeList);
    }
}

// The maps go before the copied texts, because their keys and lists point at those texts. Pointers
// handed out by Intern for copied tags end here too.
void TagManager::Free() {
    if (m_assets) m_assets->Clear();
    delete m_assets;
    delete m_tags;
    m_assets = nullptr;
    m_tags = nullptr;
    for (int32_t i = 0; i < m_copyCount; ++i) MM_Free(m_copies[i]);
    MM_Free(m_copies);
    m_copies = nullptr;
    m_copyCount = m_copyCapacity = 0;
}

// Returns the stored pointer for a text, or null if it is unknown and may not be added. Without
// copy, the caller's own pointer is stored, so that text must outlive the set; with copy, a
// duplicate is made and recorded in m_copies for Free. An empty text is never added.
const char* TagManager::Intern(const char* text, bool create, bool copy) {
    if (!text) return nullptr;
    if (!m_tags) {
        if (!create) return nullptr;
        MakeMaps();
    }
    if (const char** stored = m_tags->Find(text)) return *stored;
    if (!create || !*text) return nullptr;
    const char* kept = text;
    if (copy) {
        char* made = pz_strdup(text);
        Append(&m_copies, &m_copyCount, &m_copyCapacity, made);
        kept = made;
    }
    m_tags->Insert(kept, kept);
    return kept;
}

bool TagManager::LoadChunk(uint8_t* data, uint32_t size, const PackageSpan& package) {
    Free();
    MakeMaps();
    PackageReader r = PackageReader::Chunk(package, "TAGS", data, size);
    const int32_t version = r.S32();
    if (!r.Ok()) return false;
    // Another version isn't a load failure: the maps stay empty and loading reports success.
    if (version != kTagsVersion) {
        ConsoleChannel.Printf("unknown TAGS_VERSION:%d expected:%d\n", version, kTagsVersion);
        return true;
    }
    const uint32_t tagCount = r.U32();
    if (!r.Count(tagCount, 4, "tag offsets")) return false;
    for (uint32_t i = 0; i < tagCount; ++i) {
        // A 0 offset names no text: it adds no tag.
        Intern(r.Text(r.U32(), "a tag"), true, false);
    }
    const uint32_t assetCount = r.U32();
    if (!r.Count(assetCount, 4, "asset entry offsets")) return false;
    for (uint32_t i = 0; i < assetCount && r.Ok(); ++i) {
        // Each entry gets a reader of its own at its offset, so r stays in the table and its next
        // read is the next entry's offset.
        PackageReader e = r.Rest(r.U32());
        const uint32_t key = e.U32();
        const uint32_t count = e.U32();
        if (!e.Count(count, 4, "an asset's tag offsets")) return false;
        // The capacity is the number of offsets, while the count grows only with distinct tags.
        // Three offsets with two naming the same text give count 2 and capacity 3.
        AssetTagList list{0, int32_t(count), count ? static_cast<const char**>(MM_Alloc(sizeof(char*) * count)) : nullptr};
        if (count && !list.tags) return false;
        for (uint32_t k = 0; k < count; ++k) {
            // The asset lists hold the very copies the tag set holds, so tags compare by identity;
            // null texts are left out.
            const char* tag = Intern(e.Text(e.U32(), "an asset's tag"), true, false);
            if (tag && !Holds(list, tag)) list.tags[list.count++] = tag;
        }
        if (!e.Ok()) {
            MM_Free(list.tags);
            return false;
        }
        // Until the map accepts the list, its array still belongs to this function and has to be
        // freed on failure.
        if (!m_assets->InsertAndGet(int32_t(key), list)) {
            MM_Free(list.tags);
            return false;
        }
    }
    return r.Ok();
}

// Rewrites the caller's array in place: stored pointers are packed to the front and their number
// returned. If the second of three tags is unknown and create is false, the result is 2, with the
// first and third in slots 0 and 1. Only that many leading slots may be used afterwards.
int32_t TagManager::InternTags(const char** tags, int32_t count, bool create) {
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (const char* t = Intern(tags[i], create, true)) tags[kept++] = t;
    return kept;
}

AssetTagList* TagManager::Entry(int32_t index, int32_t kind, bool create) {
    if (!m_assets) {
        if (!create) return nullptr;
        MakeMaps();
    }
    const int32_t key = int32_t(AssetKey(index, kind));
    if (!create) return m_assets->Find(key);
    // A new entry starts without an array; AddAssetTags allocates one when it has tags to store.
    return m_assets->FindOrInsert(key, AssetTagList{0, 0, nullptr});
}

AssetTagList* TagManager::FindAssetTags(int32_t index, int32_t kind) { return Entry(index, kind, false); }

bool TagManager::AddAssetTags(int32_t index, int32_t kind, const char** tags, int32_t count) {
    if (index < 0) return false;
    // Interned first: interning may grow the tag set, never the asset map.
    const int32_t n = InternTags(tags, count, true);
    AssetTagList* list = Entry(index, kind, true);
    if (!list) return false;
    // Reserves for the case that every tag is new, so the loop below can append without checking.
    // With 2 tags held and 3 given, the capacity becomes 5 even if some turn out to be duplicates.
    if (list->capacity < list->count + n) {
        const int32_t capacity = list->count + n;
        auto* grown = static_cast<const char**>(MM_Alloc(sizeof(char*) * size_t(capacity)));
        if (list->count) std::memcpy(grown, list->tags, sizeof(char*) * size_t(list->count));
        MM_Free(list->tags);
        list->tags = grown;
        list->capacity = capacity;
    }
    bool added = false;
    for (int32_t i = 0; i < n; ++i) {
        // The list is searched as it grows, so a tag given twice in one call is added once.
        if (!tags[i] || Holds(*list, tags[i])) continue;
        list->tags[list->count++] = tags[i];
        added = true;
    }
    return added;
}

bool TagManager::RemoveAssetTags(int32_t index, int32_t kind, const char** tags, int32_t count) {
    if (index < 0) return false;
    AssetTagList* list = Entry(index, kind, false);
    if (!list || list->count == 0) return false;
    const int32_t n = InternTags(tags, count, false);
    bool removed = false;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < list->count; ++k)
            if (list->tags[k] == tags[i]) {
                // The last tag fills the gap, so order isn't kept: removing a from a, b, c leaves
                // c, b. One match is enough because a list holds no tag twice.
                list->tags[k] = list->tags[--list->count];
                removed = true;
                break;
            }
    return removed;
}

bool TagManager::ClearAssetTags(int32_t index, int32_t kind) {
    if (index < 0) return false;
    AssetTagList* list = Entry(index, kind, false);
    if (!list) return false;
    // The entry and its array stay for later additions, and the result is true even if the list
    // was already empty.
    list->count = 0;
    return true;
}

bool TagManager::AssetHasTags(int32_t index, int32_t kind, const char** tags, int32_t count, bool all) {
    const AssetTagList* list = Entry(index, kind, false);
    if (!list) return false;
    const int32_t n = InternTags(tags, count, false);
    if (all) {
        // Fewer tags came back than were given, so at least one isn't in the set and no asset can
        // hold it.
        if (n < count) return false;
        for (int32_t i = 0; i < n; ++i)
            if (!Holds(*list, tags[i])) return false;
        return true;
    }
    for (int32_t i = 0; i < n; ++i)
        if (Holds(*list, tags[i])) return true;
    return false;
}

bool TagManager::Qualifies(const AssetTagList& list, const char* const* tags, int32_t count) const {
    for (int32_t i = 0; i < count; ++i)
        if (Holds(list, tags[i])) return true;
    return false;
}

int32_t* TagManager::GetAssetIdsByTags(const char** tags, int32_t kind, int32_t count, int32_t* n) {
    *n = 0;
    const int32_t known = InternTags(tags, count, false);
    if (known == 0 || !m_assets) return nullptr;
    int32_t* ids = nullptr;
    int32_t capacity = 0;
    // Null thus means that no given tag is known, while an array with *n at 0 means that no asset
    // qualified.
    Append(&ids, n, &capacity, 0);  // the first block, even when nothing qualifies
    *n = 0;
    for (auto& e : *m_assets) {
        // Unsigned, so that the shift brings in zeros for kinds of 0x80 and above. Key 0x05000010
        // is kind 5, index 16. With kind -1 all kinds match, and since the kind is dropped from
        // the result, equal indexes of different kinds appear as repeated numbers.
        const uint32_t key = uint32_t(e.key);
        if (kind != -1 && int32_t(key >> 24) != (kind & 0xFF)) continue;
        if (Qualifies(e.value, tags, known)) Append(&ids, n, &capacity, int32_t(key & 0xFFFFFFu));
    }
    return ids;
}

const char** TagManager::GetAssetNamesByTags(const char** tags, int32_t count, int32_t* n) {
    *n = 0;
    const int32_t known = InternTags(tags, count, false);
    if (known == 0 || !m_assets) return nullptr;
    const char** names = nullptr;
    int32_t capacity = 0;
    Append(&names, n, &capacity, static_cast<const char*>(nullptr));
    *n = 0;
    for (auto& e : *m_assets) {
        if (!Qualifies(e.value, tags, known)) continue;
        const uint32_t key = uint32_t(e.key);
        // The kind and index are unpacked from the key to look up the name; assets without one are
        // left out.
        if (const char* name = Asset_GetName(int32_t(key & 0xFFFFFFu), int32_t(key >> 24)))
            Append(&names, n, &capacity, name);
    }
    return names;
}
