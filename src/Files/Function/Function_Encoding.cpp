// The Base64 codec (standard alphabet, '=' padding, no line breaks) behind the base64 built-ins and
// the buffer ranges: an encoder that never writes past its destination and a decoder that stops at
// the first '=' or character outside the alphabet.
#include <cstdint>
#include <climits>

#include "Files/Function/Function_Encoding.h"
#include "Platform/OutputChannel.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each byte, -1 outside the alphabet (the terminator, '=' and everything else).
struct DecodeTable {
    int8_t value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
};
constexpr DecodeTable kDecode;

inline int32_t SixBits(char c) { return kDecode.value[static_cast<uint8_t>(c)]; }

// Characters before the first one outside the alphabet.
int64_t AlphabetRun(const char* text) {
    int64_t n = 0;
    while (SixBits(text[n]) >= 0) ++n;
    return n;
}

// Bytes that n characters of the alphabet give: 3 per full group; 1 or 2 for a trailing 2 or 3.
int64_t BytesOf(int64_t n) {
    static const int64_t kTail[4] = {0, 0, 1, 2};
    return n / 4 * 3 + kTail[n % 4];
}

}  // namespace

void base64_encode(const void* bytes, int32_t count, char* dest, int32_t destSize) {
    const int64_t n = count > 0 ? count : 0;
    const int64_t need = (n + 2) / 3 * 4 + 1;  // the terminator included
    if (dest == nullptr || need > destSize) {
        ConsoleChannel.Printf(
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
            static_cast<int32_t>(need > INT32_MAX ? INT32_MAX : need), destSize);
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    char* out = dest;
    int64_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    if (i < n) {
        const bool two = i + 1 < n;
        const uint32_t v = uint32_t(in[i]) << 16 | (two ? uint32_t(in[i + 1]) << 8 : 0);
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = two ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = 0;
}

int32_t Base64_DecodedLength(const char* text) {
    if (text == nullptr) return 0;
    const int64_t length = BytesOf(AlphabetRun(text));
    return static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length);
}

int32_t Base64_Decode(const char* text, int32_t destSize, uint8_t* dest, bool terminate) {
    if (text == nullptr || dest == nullptr || destSize < 0) return 0;
    int32_t out = 0;
    uint32_t bits = 0;
    int32_t held = 0;
    for (const char* c = text; out < destSize; ++c) {
        const int32_t v = SixBits(*c);
        if (v < 0) break;
        bits = (bits << 6 | uint32_t(v)) & 0xFFFFFF;
        held += 6;
        if (held >= 8) {
            held -= 8;
            dest[out++] = static_cast<uint8_t>(bits >> held);
        }
    }
    if (terminate && out < destSize) dest[out] = 0;
    return out;
}
