// CRC-32, MurmurHash3 x86 32-bit, MD5 and SHA-1: the run-time's checksums and message digests.
#include "Platform/Digest.h"

#include <array>
#include <cstring>

namespace {

// Entry i is i run through eight shift steps of the reflected polynomial 0xEDB88320.
constexpr std::array<uint32_t, 256> BuildCrcTable() {
    // The value-initialising braces matter: before C++20, a constexpr function may not declare an
    // uninitialised variable.
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // The low bit leaves first, and the polynomial goes in only when that bit was 1. For i =
        // 128, seven plain shifts give 1 and the eighth gives 0xEDB88320, which is table[128].
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}
// Table k gives a byte's contribution k bytes further on (table 0 is the byte-at-a-time table, built at
// compile time like the others, so no CRC can be taken before it exists): eight bytes are taken at once,
// each by its own look-up, in place of a chain of eight dependent ones. The XOR of the eight is the
// byte-at-a-time CRC exactly (a map key's hash, which orders the map's buckets, is one).
constexpr std::array<std::array<uint32_t, 256>, 8> BuildSlicedCrcTables() {
    std::array<std::array<uint32_t, 256>, 8> tables{};
    tables[0] = BuildCrcTable();
    // Each entry is the previous table's entry run through one more zero byte, so the tables must
    // be filled in rising k, after table 0.
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}
constexpr std::array<std::array<uint32_t, 256>, 8> s_crcSliced = BuildSlicedCrcTables();

// r must be 1 to 31, since 0 would shift by 32, which is undefined. The calls here pass 1 to 30.
uint32_t Rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Building the word from single bytes makes the result independent of the host's byte order and of
// p's alignment. The casts come before the shifts so that a top byte of 128 or more does not
// overflow a signed int.
uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void StoreLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t LoadBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

// The tables are compile-time constants, so there is nothing to build and the call may come at any
// moment or not at all.
void CRC32_InitTable() {}

// The nine bytes "123456789" take one pass of the eight-byte loop and one of the byte loop, and
// give 0x340BC6D9, the inverse of the familiar 0xCBF43926.
uint32_t CRC32_Calc(const void* bytes, int32_t length) {
    uint32_t h = 0xFFFFFFFFu;
    if (length <= 0 || !bytes) return h;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    const auto& t = s_crcSliced;
    for (; length >= 8; length -= 8, p += 8) {
        // The running CRC is 32 bits wide, so it meets only the first four bytes. The first byte
        // has seven more after it and uses table 7; the eighth has none and uses table 0.
        const uint32_t one = LoadLE32(p) ^ h, two = LoadLE32(p + 4);
        h = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^ t[3][two & 0xFF] ^
            t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    for (int32_t i = 0; i < length; ++i) h = s_crcSliced[0][(h ^ p[i]) & 0xFF] ^ (h >> 8);
    return h;
}

// This is one pass of CRC32_Calc's eight-byte loop from the same start value, with the low half as
// the first four bytes. The two must change together, or equal bytes would hash differently.
uint32_t CRC32_Calc8(uint64_t bytes) {
    const auto& t = s_crcSliced;
    const uint32_t one = (uint32_t)bytes ^ 0xFFFFFFFFu, two = (uint32_t)(bytes >> 32);
    return t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^ t[3][two & 0xFF] ^
           t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
}

uint32_t CRC32_CalcString(const char* text) {
    uint32_t h = 0xFFFFFFFFu;
    if (!text) return h;
    // Reading through an unsigned pointer keeps bytes above 127 from being sign-extended before
    // they are mixed in.
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) h = s_crcSliced[0][(h ^ *p) & 0xFF] ^ (h >> 8);
    return h;
}

uint32_t MurmurHash3_32(const void* bytes, uint32_t length, uint32_t seed) {
    constexpr uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    uint32_t h = seed;
    // A length of 11 gives two blocks and leaves a tail of three bytes at offset 8.
    const uint32_t blocks = length / 4;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint32_t k = LoadLE32(data + i * 4);
        k *= c1;
        k = Rotl(k, 15);
        k *= c2;
        h ^= k;
        h = Rotl(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    const uint8_t* tail = data + blocks * 4;
    uint32_t k = 0;
    // The cases fall through to gather one to three bytes in little-endian order; with no tail, h
    // stays as it is.
    switch (length & 3) {
        case 3: k ^= uint32_t(tail[2]) << 16; [[fallthrough]];
        case 2: k ^= uint32_t(tail[1]) << 8; [[fallthrough]];
        case 1:
            k ^= tail[0];
            k *= c1;
            k = Rotl(k, 15);
            k *= c2;
            h ^= k;
    }
    // Zero tail bytes leave k at 0 and h unchanged, so without the length an empty input and a
    // single zero byte would hash alike.
    h ^= length;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// ---- MD5 ----

namespace {

constexpr uint32_t kMd5Sine[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};
// Left-rotation amounts, four per round.
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + i * 4);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        // Sixteen steps make a round, and the odd multipliers of i make each round read all
        // sixteen words once. Step 17 is in round 1, takes word (5 * 17 + 1) & 15 = 6 and rotates
        // by 9.
        const int round = i >> 4;
        uint32_t f;
        int g;
        switch (round) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
            default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kMd5Sine[i] + x[g], kMd5Shift[round][i & 3]);
        a = t;
    }
    // The result is added to the old state, not stored over it, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void MD5Context_Init(MD5Context* context) {
    context->bits[0] = context->bits[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
}

void MD5Context_Update(MD5Context* context, const void* bytes, uint32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // This must be read before the bit count is updated. After 100 bytes the count is 800, so 36
    // bytes are waiting.
    uint32_t used = (context->bits[0] >> 3) & 0x3F;  // bytes already waiting in the block
    const uint32_t low = context->bits[0] + (length << 3);
    // A sum smaller than the old value means the low word wrapped. The three bits lost by length
    // << 3 are added to the high word separately.
    if (low < context->bits[0]) context->bits[1]++;
    context->bits[0] = low;
    context->bits[1] += length >> 29;

    if (used) {
        const uint32_t room = 64 - used;
        if (length < room) {
            std::memcpy(context->block + used, p, length);
            return;
        }
        std::memcpy(context->block + used, p, room);
        Md5Transform(context->state, context->block);
        p += room;
        length -= room;
    }
    for (; length >= 64; p += 64, length -= 64) Md5Transform(context->state, p);
    // Any partly filled block was completed above, so the remainder, at most 63 bytes, starts at
    // the front of the block.
    if (length) std::memcpy(context->block, p, length);
}

// Padding runs through the state itself, so the context needs MD5Context_Init before it takes
// another message.
void MD5Context_Final(MD5Context* context) {
    uint32_t used = (context->bits[0] >> 3) & 0x3F;
    context->block[used++] = 0x80;
    // The last eight bytes hold the length. A 55-byte message still fits in one block; a 56-byte
    // one reaches 57 with the marker and needs a second.
    if (used > 56) {
        std::memset(context->block + used, 0, 64 - used);
        Md5Transform(context->state, context->block);
        used = 0;
    }
    std::memset(context->block + used, 0, 56 - used);
    StoreLE32(context->block + 56, context->bits[0]);
    StoreLE32(context->block + 60, context->bits[1]);
    Md5Transform(context->state, context->block);
    for (int i = 0; i < 4; ++i) StoreLE32(context->digest + i * 4, context->state[i]);
}

// ---- SHA-1 ----

namespace {

void Sha1ProcessBlock(SHA1Context* context) {
    static constexpr uint32_t k[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBE32(context->block + t * 4);
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = context->hash[0], b = context->hash[1], c = context->hash[2], d = context->hash[3], e = context->hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20) f = (b & c) | (~b & d);
        else if (t < 40) f = b ^ c ^ d;
        else if (t < 60) f = (b & c) | (b & d) | (c & d);
        else f = b ^ c ^ d;
        const uint32_t temp = Rotl(a, 5) + f + e + w[t] + k[t / 20];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    context->hash[0] += a;
    context->hash[1] += b;
    context->hash[2] += c;
    context->hash[3] += d;
    context->hash[4] += e;
    // Both callers rely on this reset: the next input byte, or the padding of an extra block,
    // starts at index 0.
    context->blockIndex = 0;
}

void Sha1Pad(SHA1Context* context) {
    context->block[context->blockIndex++] = 0x80;
    if (context->blockIndex > 56) {
        while (context->blockIndex < 64) context->block[context->blockIndex++] = 0;
        Sha1ProcessBlock(context);
    }
    while (context->blockIndex < 56) context->block[context->blockIndex++] = 0;
    // The length goes in high word first and big-endian, the reverse of MD5.
    StoreBE32(context->block + 56, context->lengthHigh);
    StoreBE32(context->block + 60, context->lengthLow);
    Sha1ProcessBlock(context);
}

}  // namespace

void SHA1Context_Reset(SHA1Context* context) {
    context->lengthLow = context->lengthHigh = 0;
    context->blockIndex = 0;
    context->hash[0] = 0x67452301u;
    context->hash[1] = 0xEFCDAB89u;
    context->hash[2] = 0x98BADCFEu;
    context->hash[3] = 0x10325476u;
    context->hash[4] = 0xC3D2E1F0u;
    context->computed = 0;
    context->corrupted = 0;
}

void SHA1Context_Input(SHA1Context* context, const void* bytes, uint32_t length) {
    if (!length) return;
    // The hash already includes the padding once computed, so further input marks the context
    // corrupted, and results fail until SHA1Context_Reset.
    if (context->computed || context->corrupted) {
        context->corrupted = 1;
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length && !context->corrupted; ++i) {
        context->block[context->blockIndex++] = p[i];
        context->lengthLow += 8;
        // The low word grows in steps of 8, so it wraps to exactly 0, after 2^29 bytes, and then
        // carries into the high word.
        if (context->lengthLow == 0 && ++context->lengthHigh == 0) context->corrupted = 1;  // message too long
        if (context->blockIndex == 64) Sha1ProcessBlock(context);
    }
}

bool SHA1Context_Result(SHA1Context* context) {
    if (context->corrupted) return false;
    // The flag keeps a repeated call from padding and hashing again, so the digest stays the same.
    if (!context->computed) {
        Sha1Pad(context);
        std::memset(context->block, 0, sizeof(context->block));
        context->lengthLow = context->lengthHigh = 0;
        context->computed = 1;
    }
    return true;
}

void SHA1Context_Bytes(const SHA1Context* context, uint8_t out[20]) {
    for (int i = 0; i < 5; ++i) StoreBE32(out + i * 4, context->hash[i]);
}

void Digest_ToHex(const uint8_t* bytes, int32_t length, char* out) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int32_t i = 0; i < length; ++i) {
        out[i * 2] = kDigits[bytes[i] >> 4];
        out[i * 2 + 1] = kDigits[bytes[i] & 15];
    }
    // A zero or negative length writes just the terminator, at out[0]. A 16-byte digest needs 33
    // characters and a 20-byte one 41.
    out[length > 0 ? length * 2 : 0] = '\0';
}
