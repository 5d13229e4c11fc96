// Checksums, hashes and digests: the table-driven CRC-32 (without its final inversion), MurmurHash3
// x86 32-bit, and the MD5 and SHA-1 message digests.
#pragma once
#include <cstdint>

// Builds the CRC table; later calls return at once. The table is also built on first use.
void CRC32_InitTable();
// CRC-32 of `length` bytes, left uninverted (the bitwise NOT of the usual CRC-32); 0xFFFFFFFF when
// the length is 0 or less.
uint32_t CRC32_Calc(const void* bytes, int32_t length);
// CRC32_Calc of eight bytes held in a word (little-endian, as they lie in memory): map keys that are
// numbers or references are hashed this way, with no loop over a length.
uint32_t CRC32_Calc8(uint64_t bytes);
// The same over a zero-terminated text; 0xFFFFFFFF for a null pointer or an empty text.
uint32_t CRC32_CalcString(const char* text);

uint32_t MurmurHash3_32(const void* bytes, uint32_t length, uint32_t seed);

struct MD5Context {
    uint32_t bits[2];  // message length in bits: low, high
    uint32_t state[4];
    uint8_t block[64];
    uint8_t digest[16];  // filled by MD5Context_Final
};
void MD5Context_Init(MD5Context* context);
void MD5Context_Update(MD5Context* context, const void* bytes, uint32_t length);
void MD5Context_Final(MD5Context* context);

struct SHA1Context {
    uint32_t hash[5];
    uint32_t lengthLow;  // message length in bits
    uint32_t lengthHigh;
    uint8_t block[64];
    int32_t blockIndex;
    int32_t computed;
    int32_t corrupted;
};
void SHA1Context_Reset(SHA1Context* context);
void SHA1Context_Input(SHA1Context* context, const void* bytes, uint32_t length);
// True when the five hash words hold the digest; false for a corrupted context.
bool SHA1Context_Result(SHA1Context* context);
// The 20 digest bytes: the five hash words, each big-endian. Call after a true SHA1Context_Result.
void SHA1Context_Bytes(const SHA1Context* context, uint8_t out[20]);

// Lower-case hex of `length` bytes into `out`, which takes 2 * length + 1 characters.
void Digest_ToHex(const uint8_t* bytes, int32_t length, char* out);
