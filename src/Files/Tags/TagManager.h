// Asset tags: the tag set (one stored copy of each tag text, compared by identity once looked up)
// and the asset map from an asset key (kind << 24 | index) to the asset's tag list, filled from the
// package's TAGS chunk and changed by the tag built-ins.
#pragma once
#include <cstdint>

#include "Platform/HashMap.h"

struct PackageSpan;

inline uint32_t AssetKey(int32_t index, int32_t kind) {
    return uint32_t(kind) << 24 | (uint32_t(index) & 0xFFFFFFu);
}

// An asset's tags: tag-set copies, no duplicates, in the order they were added.
struct AssetTagList {
    int32_t count;
    int32_t capacity;
    const char** tags;
};

class TagManager {
public:
    TagManager() = default;
    TagManager(const TagManager&) = delete;
    TagManager& operator=(const TagManager&) = delete;

    // Makes both maps anew and reads the chunk into them. A chunk of another version is logged and
    // leaves them empty (true); one whose counts or offsets do not fit the package fails (false).
    bool LoadChunk(uint8_t* data, uint32_t size, const PackageSpan& package);
    // Both maps empty, the run-time tag copies freed (the package texts are the package's).
    void Free();

    // Replaces each text by the tag set's copy in place, packing the kept ones at the front: a text
    // not in the set is dropped unless `create` (and it is not empty). Returns how many were kept.
    int32_t InternTags(const char** tags, int32_t count, bool create);
    AssetTagList* FindAssetTags(int32_t index, int32_t kind);
    bool AddAssetTags(int32_t index, int32_t kind, const char** tags, int32_t count);
    bool RemoveAssetTags(int32_t index, int32_t kind, const char** tags, int32_t count);
    bool ClearAssetTags(int32_t index, int32_t kind);
    bool AssetHasTags(int32_t index, int32_t kind, const char** tags, int32_t count, bool all);
    // New arrays (MM_Free) of the indices, or of the names, of the assets that carry one of the tags
    // (of that kind, -1 any); null when none of the tags is known.
    int32_t* GetAssetIdsByTags(const char** tags, int32_t kind, int32_t count, int32_t* n);
    const char** GetAssetNamesByTags(const char** tags, int32_t count, int32_t* n);

    int32_t TagCount() const { return m_tags ? m_tags->Count() : 0; }
    int32_t AssetCount() const { return m_assets ? m_assets->Count() : 0; }

private:
    // The stored copy of a text, inserted when `create`; null when it is not in the set.
    const char* Intern(const char* text, bool create, bool copy);
    bool Qualifies(const AssetTagList& list, const char* const* tags, int32_t count) const;
    AssetTagList* Entry(int32_t index, int32_t kind, bool create);

    // Made when the chunk is read or the first tag is added: until then (no TAGS chunk) every
    // query finds nothing.
    void MakeMaps();
    StringHashMap<const char*>* m_tags = nullptr;
    IntHashMap<AssetTagList>* m_assets = nullptr;
    char** m_copies = nullptr;  // texts added at run time
    int32_t m_copyCount = 0, m_copyCapacity = 0;
};

extern TagManager g_TagManager;
