// Test kit: the TAGS chunk. A test lists the tag texts and, per asset (kind and index), the texts
// it carries; an empty text is written as offset 0 (no string).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct TaggedAssetDef {
    int32_t kind = 1;
    int32_t index = 0;
    std::vector<std::string> tags;
};

struct TagsDef {
    int32_t version = 1;
    std::vector<std::string> tags;
    std::vector<TaggedAssetDef> assets;
};

// Adds the TAGS chunk (after the built-in chunks).
void AddTags(Package& package, const TagsDef& tags);

}  // namespace kit
