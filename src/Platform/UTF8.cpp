// UTF-8 step, decode, encode, word-at-a-time character count, backward search and white space.
#include "Platform/UTF8.h"

#include <cstring>

uint32_t UTF8_DecodeNext(const char** cursor) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*cursor);
    const uint8_t b = p[0];
    uint32_t cp;
    switch (UTF8_StepLength(b)) {
        case 1:
            cp = b;
            break;
        case 2:
            cp = uint32_t(b & 0x1F) << 6 | (p[1] & 0x3Fu);
            break;
        case 3:
            cp = uint32_t(b & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3Fu);
            break;
        default:
            cp = uint32_t(b & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3Fu);
            break;
    }
    *cursor += UTF8_StepLength(b);
    return cp;
}

int32_t UTF8_EncodedLength(uint32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

void UTF8_EncodeChar(char** cursor, uint32_t cp) {
    uint8_t* p = reinterpret_cast<uint8_t*>(*cursor);
    switch (UTF8_EncodedLength(cp)) {
        case 1:
            p[0] = uint8_t(cp);
            break;
        case 2:
            p[0] = uint8_t(0xC0 | (cp >> 6));
            p[1] = uint8_t(0x80 | (cp & 0x3F));
            break;
        case 3:
            p[0] = uint8_t(0xE0 | (cp >> 12));
            p[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            p[2] = uint8_t(0x80 | (cp & 0x3F));
            break;
        default:
            p[0] = uint8_t(0xF0 | ((cp >> 18) & 0x07));
            p[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
            p[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
            p[3] = uint8_t(0x80 | (cp & 0x3F));
            break;
    }
    *cursor += UTF8_EncodedLength(cp);
}

namespace {

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Number of bytes of the word that are continuation bytes (top bits 10).
inline int32_t ContinuationCount(uint64_t w) {
    // Bit 7 set and bit 6 clear in the same byte.
    const uint64_t marks = w & ~(w << 1) & kHighs;
    return __builtin_popcountll(marks);
}

inline bool HasZeroByte(uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }

}  // namespace

// The aligned word reads may look at bytes after the terminator within the same 8-byte word, which
// never leaves the page but lies outside the text's block: the address checker must not see them.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
int32_t UTF8_Length(const char* text) {
    if (!text) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    int32_t count = 0;
    // Bytes up to an 8-byte boundary one at a time, then whole words until a word holds the terminator.
    while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        if (*p == 0) return count;
        count += IsContinuation(*p) ? 0 : 1;
        ++p;
    }
    for (;;) {
        uint64_t w;
        __builtin_memcpy(&w, p, 8);  // aligned: the word never crosses into another page
        if (HasZeroByte(w)) break;
        count += 8 - ContinuationCount(w);
        p += 8;
    }
    for (; *p; ++p) count += IsContinuation(*p) ? 0 : 1;
    return count;
}

const char* UTF8_FindLastOf(const char* text, uint32_t a, uint32_t b) {
    if (!text) return nullptr;
    const char* p = text + std::strlen(text);
    for (;;) {
        const char* cursor = p;
        const uint32_t cp = UTF8_DecodeNext(&cursor);
        if (cp == a || cp == b) return p;
        if (p == text) return nullptr;
        --p;
        while (p > text && IsContinuation(uint8_t(*p))) --p;
    }
}

bool UTF8_IsWhiteSpaceCode(uint32_t cp) {
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x20) return true;
    if (cp < 0x85) return false;
    if (cp >= 0x2000 && cp <= 0x200D) return true;
    switch (cp) {
        case 0x0085: case 0x00A0: case 0x1680: case 0x180E: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x2060: case 0x3000: case 0xFEFF:
            return true;
        default:
            return false;
    }
}

bool UTF8_IsWhiteSpace(const char* p) {
    const char* cursor = p;
    return UTF8_IsWhiteSpaceCode(UTF8_DecodeNext(&cursor));
}
