// Test kit: what a chunk writer needs to know of the chunks written before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

// The header's version and format, and the page entries' offsets, as written so far into `out`.
struct WrittenChunks {
    int32_t version = 17;  // with no header yet
    bool newFormat = false;
    std::vector<uint32_t> pageEntry;
    // The offset of page entry `entry` (0 for a negative one); `who` names the writer in the error
    // thrown when the package has no such entry.
    uint32_t EntryOffset(int32_t entry, const std::string& who) const;
};

WrittenChunks ReadWrittenChunks(const Out& out);

}  // namespace kit
