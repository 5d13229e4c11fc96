// Test kit: the bundle side file "audiogroup%d.dat" of an audio group: an 8-byte header (an IFF-style
// "FORM" word and the size after it), then an "AUDO" chunk whose entry offsets count from the file's
// start. The layout offsets let a test damage any part afterwards.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct AudioGroupFile {
    // The "AUDO" entries (indexed by a sound's audio index); nullopt writes a 0 offset.
    std::vector<std::optional<std::vector<uint8_t>>> entries;

    // Filled by Build(): where the body's size word, the offset table and each entry's count word lie.
    uint32_t sizeWord = 12, offsetTable = 20;
    std::vector<uint32_t> entryAt;

    std::vector<uint8_t> Build();
    // Writes Build() to dir/"audiogroup<group>.dat"; false when the file cannot be written.
    bool WriteTo(const std::string& dir, int32_t group);
};

}  // namespace kit
