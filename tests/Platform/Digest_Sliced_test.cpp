// CRC-32 taken eight bytes at a time against the byte-at-a-time CRC: every length around the eight-byte
// steps, at every alignment, and the eight-byte keys a map hashes (whose buckets the CRC orders).
#include "Platform/Digest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace Digest_Sliced_test {

namespace {

// The CRC one byte at a time, from the polynomial itself.
uint32_t BitwiseCrc(const uint8_t* p, size_t length) {
    uint32_t h = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        for (int bit = 0; bit < 8; ++bit) h = (h & 1) ? (h >> 1) ^ 0xEDB88320u : h >> 1;
    }
    return h;
}

}  // namespace

TEST(DigestSliced, EveryLengthAndAlignmentGivesTheByteAtATimeCrc) {
    std::mt19937 random(78);
    std::vector<uint8_t> bytes(80);
    for (uint8_t& b : bytes) b = uint8_t(random());
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; length + offset <= bytes.size(); ++length)
            ASSERT_EQ(CRC32_Calc(bytes.data() + offset, int32_t(length)), BitwiseCrc(bytes.data() + offset, length))
                << "offset " << offset << " length " << length;
}

TEST(DigestSliced, EightByteKeysHashAsBefore) {
    const double reals[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e300, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), 4.9e-324, 123456789.0};
    for (double d : reals) {
        uint8_t bytes[8];
        std::memcpy(bytes, &d, 8);
        EXPECT_EQ(CRC32_Calc(&d, 8), BitwiseCrc(bytes, 8)) << d;
    }
    // (A string and its bytes agree too: the string form stays byte at a time.)
    EXPECT_EQ(CRC32_Calc("12345678abcdefgh", 16), CRC32_CalcString("12345678abcdefgh"));
}

}  // namespace Digest_Sliced_test
