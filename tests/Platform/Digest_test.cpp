// CRC-32 (uninverted), MurmurHash3 x86 32-bit, MD5 and SHA-1 against published and known vectors.
#include "Platform/Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Digest_test {

namespace {

// Feeds the text to the context in pieces of at most chunk bytes, so the tests can show that the
// digest doesn't depend on where the input is split. A chunk of 0 means the whole text in one
// update.
std::string Md5Hex(const std::string& text, size_t chunk = 0) {
    MD5Context ctx;
    MD5Context_Init(&ctx);
    // A step of zero would never advance the loop below, so the default becomes the full length.
    // Empty text skips the loop and goes straight to the final step.
    if (chunk == 0) chunk = text.size() ? text.size() : 1;
    // The last piece is cut to what remains: 80 bytes in pieces of 63 go in as 63 and then 17.
    for (size_t at = 0; at < text.size(); at += chunk)
        MD5Context_Update(&ctx, text.data() + at, static_cast<uint32_t>(std::min(chunk, text.size() - at)));
    MD5Context_Final(&ctx);
    // Two hex digits for each of 16 bytes, plus the terminator that the conversion to std::string
    // relies on.
    char hex[33];
    Digest_ToHex(ctx.digest, 16, hex);
    return hex;
}

// Splits the text as Md5Hex does, but asking for the result can fail here, and the failure has to
// reach the caller's comparison.
std::string Sha1Hex(const std::string& text, size_t chunk = 0) {
    SHA1Context ctx;
    SHA1Context_Reset(&ctx);
    if (chunk == 0) chunk = text.size() ? text.size() : 1;
    for (size_t at = 0; at < text.size(); at += chunk)
        SHA1Context_Input(&ctx, text.data() + at, static_cast<uint32_t>(std::min(chunk, text.size() - at)));
    // The result is asked for before the bytes are read out. The word returned on failure can't
    // equal a 40-digit digest, so a failed context shows up as a mismatch.
    if (!SHA1Context_Result(&ctx)) return "corrupted";
    uint8_t bytes[20];
    SHA1Context_Bytes(&ctx, bytes);
    char hex[41];
    Digest_ToHex(bytes, 20, hex);
    return hex;
}

}  // namespace

// Each expected value is the complement of the usual CRC-32: for "abc", 0x352441C2 ^ 0xFFFFFFFF =
// 0xCADBBE3D. Empty text therefore gives the untouched starting value, 0xFFFFFFFF.
TEST(Digest, Crc32LeavesOutTheFinalInversion) {
    CRC32_InitTable();
    CRC32_InitTable();  // a second call changes nothing
    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0xFFFFFFFFu},
        {"abc", 0xCADBBE3Du},        // usual CRC-32 0x352441C2
        {"123456789", 0x340BC6D9u},  // usual CRC-32 0xCBF43926
        {"The quick brown fox jumps over the lazy dog", 0xBEB05CC6u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRC32_CalcString(c.text), c.crc) << c.text;
        EXPECT_EQ(CRC32_Calc(c.text, static_cast<int32_t>(std::strlen(c.text))), c.crc) << c.text;
    }
    // A null string counts as empty, and a negative length reads nothing, just like a length of
    // zero.
    EXPECT_EQ(CRC32_CalcString(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Calc("abc", -3), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Calc("abc", 0), 0xFFFFFFFFu);
    const uint8_t withZero[] = {'a', 0, 'b'};
    EXPECT_NE(CRC32_Calc(withZero, 3), CRC32_CalcString("a"));  // lengths count, not terminators
}

TEST(Digest, Crc32OfAWordMatchesItsEightBytes) {
    // Map keys hash through the word form: a difference would move keys to other buckets, and so
    // change the order a map is walked in.
    std::vector<uint64_t> words = {0, ~0ull, 1, 1ull << 63, 0x8000000000000000ull, 0x7FF8000000000000ull,
                                   0x3FF0000000000000ull, 0x00000000FFFFFFFFull, 0xFFFFFFFF00000000ull};
    // A fixed nonzero start gives the same 2000 words on every run, and these xor-shift steps
    // never turn a nonzero value into zero.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int32_t i = 0; i < 2000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        words.push_back(x);
    }
    for (uint64_t word : words) {
        unsigned char bytes[8];
        // The copy keeps the machine's own byte order, so the word form must equal a hash of the
        // key as it lies in memory.
        std::memcpy(bytes, &word, sizeof bytes);
        EXPECT_EQ(CRC32_Calc8(word), CRC32_Calc(bytes, 8)) << std::hex << word;
    }
}

TEST(Digest, MurmurHash3MatchesReferenceValues) {
    struct Case {
        // Held as a std::string because it carries its length: some cases contain zero bytes,
        // where a plain pointer would seem to end early.
        std::string bytes;
        uint32_t seed, hash;
    };
    // Lengths 0 to 4 cover each tail size and one whole four-byte block; "Hello, world!" is 13
    // bytes, three blocks and a one-byte tail. Seed 0x5082EDEE cancels the mixed block of
    // "!Ce\x87", leaving the same state as four zero bytes with seed 0, hence the same 0x2362F9DE.
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7u},
        {"", 0xFFFFFFFFu, 0x81F16F39u},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DEu},
        {std::string("\0\0\0", 3), 0, 0x85F0B427u},
        {std::string("\0\0", 2), 0, 0x30F4C306u},
        {std::string("\0", 1), 0, 0x514E28B7u},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50u},
        {"!Ce\x87", 0, 0xF55B516Bu},
        {"!Ce\x87", 0x5082EDEEu, 0x2362F9DEu},
        {"!Ce", 0, 0x7E4A8634u},
        {"!C", 0, 0xA0F7B07Au},
        {"!", 0, 0x72661CF4u},
        {"aaaa", 0x9747B28Cu, 0x5A97808Au},
        {"aaa", 0x9747B28Cu, 0x283E0130u},
        {"aa", 0x9747B28Cu, 0x5D211726u},
        {"a", 0x9747B28Cu, 0x7FA09EA6u},
        {"abcd", 0x9747B28Cu, 0xF0478627u},
        {"abc", 0x9747B28Cu, 0xC84A62DDu},
        {"ab", 0x9747B28Cu, 0x74875592u},
        {"Hello, world!", 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MurmurHash3_32(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.seed), c.hash) << c.bytes << " seed " << c.seed;
}

TEST(Digest, Md5MatchesPublishedVectors) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"},
        // Padding boundaries: 55 bytes fit the length in one block, 56 need a second.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
        // Pieces around the 64-byte block size leave a block one byte short, fill it exactly, or
        // spill one byte into the next. At 63, the 1000-byte text takes 15 full pieces and one of
        // 55.
        for (size_t chunk : {1, 7, 63, 64, 65}) EXPECT_EQ(Md5Hex(c.text, chunk), c.digest) << c.text << " in pieces of " << chunk;
    }
}

TEST(Digest, Sha1MatchesPublishedVectors) {
    std::string tenTimes;
    // 64 characters ten times make 640 bytes, exactly ten blocks, so the padding needs a block of
    // its own.
    for (int i = 0; i < 10; ++i) tenTimes += "0123456701234567012345670123456701234567012345670123456701234567";
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {tenTimes, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    };
    for (const Case& c : cases) {
        // Only the start of the text is printed, as one case is a million bytes long.
        EXPECT_EQ(Sha1Hex(c.text), c.digest) << c.text.substr(0, 64);
        // Leaves out the million-byte text, which would take a million calls in one-byte pieces.
        if (c.text.size() < 5000) {
            for (size_t chunk : {1, 63, 64, 65}) {
                EXPECT_EQ(Sha1Hex(c.text, chunk), c.digest) << c.text << " in pieces of " << chunk;
            }
        }
    }
}

// Taking the result closes the message. Input after that spoils the context, and it stays spoiled
// until a reset.
TEST(Digest, Sha1InputAfterResultCorruptsTheContext) {
    SHA1Context ctx;
    SHA1Context_Reset(&ctx);
    SHA1Context_Input(&ctx, "abc", 3);
    ASSERT_TRUE(SHA1Context_Result(&ctx));
    ASSERT_TRUE(SHA1Context_Result(&ctx));  // asking twice keeps the digest
    EXPECT_EQ(ctx.hash[0], 0xA9993E36u);
    SHA1Context_Input(&ctx, "d", 1);
    EXPECT_FALSE(SHA1Context_Result(&ctx));
    // More input must not bring a spoiled context back.
    SHA1Context_Input(&ctx, "e", 1);
    EXPECT_FALSE(SHA1Context_Result(&ctx));
    // Reset clears the failure as well as the hash state: a result with no input is the digest of
    // empty text, whose first word is checked below.
    SHA1Context_Reset(&ctx);
    EXPECT_TRUE(SHA1Context_Result(&ctx));
    EXPECT_EQ(ctx.hash[0], 0xDA39A3EEu);
}

}  // namespace Digest_test
