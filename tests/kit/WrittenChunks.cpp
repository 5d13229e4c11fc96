// Test kit: reading back the chunks written into a package.
#include "kit/WrittenChunks.h"

#include <cstring>
#include <stdexcept>

namespace kit {

// Walks the chunks from offset 8, past the outer id and size, stepping by each stated size. The
// result is a snapshot: chunks added to `out` later don't show in it.
WrittenChunks ReadWrittenChunks(const Out& out) {
    WrittenChunks w;
    uint32_t at = 8;
    while (at + 8 <= out.Pos()) {
        const uint32_t size = out.Read32(at + 4);
        const uint32_t data = at + 8;
        if (std::memcmp(&out.bytes[at], "GEN8", 4) == 0 && size >= 2) {
            w.version = out.bytes[data + 1];
            // The word at 44 ends at byte 48, hence the size test; a shorter header leaves
            // newFormat false.
            if (size >= 48) w.newFormat = w.version >= 8 && int32_t(out.Read32(data + 44)) > 1;
        } else if (std::memcmp(&out.bytes[at], "TPAG", 4) == 0 && size >= 4) {
            const uint32_t count = out.Read32(data);
            for (uint32_t i = 0; i < count; ++i) w.pageEntry.push_back(out.Read32(data + 4 + 4 * i));
        }
        at = data + size;
    }
    return w;
}

ChunkSpan FindChunk(const std::vector<uint8_t>& package, const char id[4]) {
    // The position has 64 bits so that adding a huge stated size can't wrap round and loop.
    for (uint64_t at = 8; at + 8 <= package.size();) {
        uint32_t size;
        std::memcpy(&size, &package[size_t(at) + 4], 4);
        if (std::memcmp(&package[size_t(at)], id, 4) == 0) {
            // A matching chunk that runs past the package's end counts as not found.
            if (at + 8 + size > package.size()) return {};
            return {true, uint32_t(at + 8), size};
        }
        at += 8 + uint64_t(size);
    }
    return {};
}

uint32_t WrittenChunks::EntryOffset(int32_t entry, const std::string& who) const {
    if (entry < 0) return 0;
    if (size_t(entry) >= pageEntry.size())
        throw std::runtime_error(who + " names page entry " + std::to_string(entry) + ", which the package does not have");
    return pageEntry[size_t(entry)];
}

}  // namespace kit
