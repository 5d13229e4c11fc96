// The TAGS reader given hostile chunks: every one is read or refused, never read outside the
// package, and what it made is freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Tags/TagManager.h"

namespace {

// A package: 8 bytes of header, the chunk's words at offset 8, then `tail` (texts and entries),
// whose first byte is at offset 8 + 4 * words.size().
struct Built {
    std::vector<uint8_t> bytes;
    uint32_t chunkSize;
};

Built Build(const std::vector<uint32_t>& words, const std::string& tail) {
    Built b;
    b.bytes.assign(8, 0xAB);
    for (uint32_t w : words) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&w);
        b.bytes.insert(b.bytes.end(), p, p + 4);
    }
    b.chunkSize = uint32_t(words.size() * 4);
    b.bytes.insert(b.bytes.end(), tail.begin(), tail.end());
    return b;
}

TEST(TagManagerChunks, HostileChunksAreReadOrRefusedInsideThePackage) {
    // Offsets of the tail: 8 + 4 * (number of words).
    const struct {
        const char* what;
        std::vector<uint32_t> words;
        std::string tail;
        bool loads;
    } cases[] = {
        // tag "ab" at 24 with no terminator before the package ends
        {"a text running to the package's end", {1, 1, 24, 0}, std::string("ab", 2), false},
        {"a text offset far past the end", {1, 1, 0xFFFFFFF0u, 0}, "", false},
        // entry at 24: key, count 0x3FFFFFFF
        {"an entry counting more tags than the package holds", {1, 0, 1, 24}, std::string("\x01\x00\x00\x00\xFF\xFF\xFF\x3F", 8), false},
        {"an entry at offset 0", {1, 0, 1, 0}, "", false},
        {"an entry that is the chunk's own last word", {1, 0, 1, 20}, "", false},
        // text "x" at 32; two entries at 34 and 50 with the same key, each naming "x" twice
        {"the same key twice, the same text twice",
         {1, 1, 32, 2, 34, 50},
         std::string("x\0", 2) + std::string("\x05\x00\x00\x01\x02\x00\x00\x00\x20\x00\x00\x00\x20\x00\x00\x00", 16) +
             std::string("\x05\x00\x00\x01\x02\x00\x00\x00\x20\x00\x00\x00\x20\x00\x00\x00", 16),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Built b = Build(c.words, c.tail);
        const PackageSpan span{b.bytes.data(), uint32_t(b.bytes.size())};
        TagManager tags;
        EXPECT_EQ(tags.LoadChunk(b.bytes.data() + 8, b.chunkSize, span), c.loads);
        if (!c.loads) {
            EXPECT_NE(std::string(Code_LastLoadError()).find("TAGS"), std::string::npos) << Code_LastLoadError();
        }
        tags.Free();
        Code_ClearLoadError();
    }
}

}  // namespace
