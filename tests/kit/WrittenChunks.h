// Test kit: reading back a written package's chunks (what a chunk writer needs to know of those
// written before it, and where a finished package holds one chunk).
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

// A chunk's data inside a built package: its offset and size; found is false when the package has
// no chunk with that id.
struct ChunkSpan {
    bool found = false;
    uint32_t data = 0, size = 0;
};
ChunkSpan FindChunk(const std::vector<uint8_t>& package, const char id[4]);

}  // namespace kit
