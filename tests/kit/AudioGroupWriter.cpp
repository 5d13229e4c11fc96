// Test kit: audio group side files.
#include "kit/AudioGroupWriter.h"

#include <cstdio>
#include <cstring>

namespace kit {

namespace {

// Overwrites four bytes in host byte order without growing the buffer, so at + 4 must already lie
// within it.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }

}  // namespace

std::vector<uint8_t> AudioGroupFile::Build() {
    const uint32_t count = uint32_t(entries.size());
    // Made at its whole size at once: GCC 12 reads a grow of a 16-byte vector as a write past it.
    std::vector<uint8_t> out(16 + 4 + 4 * size_t(count), 0);
    std::memcpy(out.data(), "FORM", 4);
    std::memcpy(out.data() + 8, "AUDO", 4);
    Put32(out, 16, count);
    entryAt.assign(entries.size(), 0);
    for (size_t j = 0; j < entries.size(); ++j) {
        if (!entries[j]) continue;
        while (out.size() % 4) out.push_back(0);
        // Points at the entry's length word, not its data. A nullopt entry never gets here and
        // keeps 0 in both entryAt and the table.
        entryAt[j] = uint32_t(out.size());
        Put32(out, offsetTable + 4 * j, entryAt[j]);
        const uint32_t n = uint32_t(entries[j]->size());
        out.resize(out.size() + 4);
        Put32(out, entryAt[j], n);
        out.insert(out.end(), entries[j]->begin(), entries[j]->end());
    }
    while (out.size() % 4) out.push_back(0);
    // Both sizes wait for the final padding. A single 5-byte entry has its length at 24 and data
    // from 28 to 33, is padded to 36, and gives sizes 28 and 20.
    Put32(out, 4, uint32_t(out.size() - 8));
    Put32(out, sizeWord, uint32_t(out.size() - 16));
    return out;
}

bool AudioGroupFile::WriteTo(const std::string& dir, int32_t group) {
    const std::vector<uint8_t> bytes = Build();
    const std::string path = dir + "/audiogroup" + std::to_string(group) + ".dat";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first so that it happens even after a short write; a failed close also gives
    // false.
    return std::fclose(f) == 0 && ok;
}

}  // namespace kit
