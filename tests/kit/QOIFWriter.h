// Test kit: writes images in the run-time's QOI-like format ("fioq") and its bzip2-packed form
// ("2zoq"), the way texture pages arrive in a package.
#pragma once
#include <cstdint>
#include <vector>

namespace kit {

// RGBA pixels (width x height, rows top to bottom) as a "fioq" file: runs, index hits, the three
// difference opcodes and full channel replacements, as an encoder picks them.
std::vector<uint8_t> EncodeQOIF(const uint8_t* rgba, int width, int height);
// A "fioq" file packed with bzip2 behind a "2zoq" header that gives the unpacked length.
std::vector<uint8_t> PackQOIF(const std::vector<uint8_t>& fioq);

}  // namespace kit
