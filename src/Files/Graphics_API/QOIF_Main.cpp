// The QOI-like image format: a 12-byte header ("fioq", uint16 width, uint16 height, uint32) and an
// opcode stream; "2zoq" packs a whole "fioq" file with bzip2 and gives its length at offset 8.
//
// Opcodes (first byte, most significant bit first; channel arithmetic wraps modulo 256):
//   00iiiiii                      pixel = index[i]
//   010nnnnn                      the current pixel n + 1 times
//   011nnnnn xxxxxxxx             the current pixel ((n << 8) | x) + 33 times
//   10rrggbb                      R, G, B += signed 2-bit values
//   110rrrrr ggggbbbb             R += signed 5 bits; G, B += signed 4 bits
//   1110rrrr rgggggbb bbbaaaaa    R, G, B, A += signed 5-bit values
//   1111rgba [r] [g] [b] [a]      each flagged channel replaced by the next byte
// The last four store the new pixel in index[(R ^ G ^ B ^ A) & 63] and write it once.
#include <bzlib.h>

#include <algorithm>
#include <cstring>

#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kHeader = 12;
// The most pixels one byte of stream can yield (a two-byte run of 8224): a header claiming more
// than this allows for its stream is cut, whatever the stream holds.
constexpr uint64_t kMaxPixelsPerByte = 8224 / 2 + 1;

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

int32_t Signed(uint32_t v, int bits) { return int32_t(v << (32 - bits)) >> (32 - bits); }

// Decodes the stream of a "fioq" file into out (count pixels); false when the data end first.
bool DecodeStream(const uint8_t* p, const uint8_t* end, uint32_t* out, uint64_t count) {
    uint8_t px[4] = {0, 0, 0, 255};
    uint32_t index[64] = {};
    uint32_t current;
    std::memcpy(&current, px, 4);
    uint64_t n = 0;
    while (n < count) {
        if (p >= end) return false;
        const uint8_t b = *p++;
        if ((b & 0xC0) == 0x00) {
            std::memcpy(&current, &index[b & 63], 4);
            std::memcpy(px, &current, 4);
            out[n++] = current;
            continue;
        }
        if ((b & 0xE0) == 0x40 || (b & 0xE0) == 0x60) {
            uint64_t run = (b & 31) + 1;
            if (b & 0x20) {
                if (p >= end) return false;
                run = ((uint64_t(b & 31) << 8) | *p++) + 33;
            }
            // A run that overshoots the image ends it.
            run = std::min(run, count - n);
            for (uint64_t i = 0; i < run; ++i) out[n++] = current;
            continue;
        }
        if ((b & 0xC0) == 0x80) {
            px[0] = uint8_t(px[0] + Signed((b >> 4) & 3, 2));
            px[1] = uint8_t(px[1] + Signed((b >> 2) & 3, 2));
            px[2] = uint8_t(px[2] + Signed(b & 3, 2));
        } else if ((b & 0xE0) == 0xC0) {
            if (p >= end) return false;
            const uint8_t b1 = *p++;
            px[0] = uint8_t(px[0] + Signed(b & 31, 5));
            px[1] = uint8_t(px[1] + Signed(b1 >> 4, 4));
            px[2] = uint8_t(px[2] + Signed(b1 & 15, 4));
        } else if ((b & 0xF0) == 0xE0) {
            if (end - p < 2) return false;
            const uint8_t b1 = p[0], b2 = p[1];
            p += 2;
            px[0] = uint8_t(px[0] + Signed(uint32_t(b & 15) << 1 | b1 >> 7, 5));
            px[1] = uint8_t(px[1] + Signed((b1 >> 2) & 31, 5));
            px[2] = uint8_t(px[2] + Signed(uint32_t(b1 & 3) << 3 | b2 >> 5, 5));
            px[3] = uint8_t(px[3] + Signed(b2 & 31, 5));
        } else {
            for (int c = 0; c < 4; ++c) {
                if (!(b & (8 >> c))) continue;
                if (p >= end) return false;
                px[c] = *p++;
            }
        }
        std::memcpy(&current, px, 4);
        index[(px[0] ^ px[1] ^ px[2] ^ px[3]) & 63] = current;
        out[n++] = current;
    }
    return true;
}

// The unpacked "fioq" file of a "2zoq" one, exactly the declared length; null when the bzip2
// stream is damaged or unpacks to another length. Grows with what bzip2 actually yields, so a
// header that claims a huge length costs nothing until the data bear it out.
uint8_t* Unpack(const uint8_t* data, uint32_t length, uint32_t declared) {
    bz_stream bz{};
    // Small-memory mode: about 2.5 MB of decoder state instead of 3.5 MB, for some speed.
    if (BZ2_bzDecompressInit(&bz, 0, 1) != BZ_OK) return nullptr;
    uint32_t capacity = std::min<uint32_t>(declared, 1u << 20);
    auto* out = static_cast<uint8_t*>(MM_Alloc(capacity ? capacity : 1));
    uint32_t used = 0;
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(data + kHeader));
    bz.avail_in = length - kHeader;
    int status = BZ_OK;
    while (out) {
        if (used == capacity) {
            if (capacity == declared) {
                // Full: anything more than the declared length is a mismatch.
                char extra;
                bz.next_out = &extra;
                bz.avail_out = 1;
                status = BZ2_bzDecompress(&bz);
                if (status == BZ_STREAM_END && bz.avail_out == 1) break;
                status = BZ_DATA_ERROR;
                break;
            }
            capacity = uint32_t(std::min<uint64_t>(uint64_t(capacity) * 2, declared));
            auto* grown = static_cast<uint8_t*>(MM_ReAllocNoFill(out, capacity));
            if (!grown) {
                status = BZ_MEM_ERROR;
                break;
            }
            out = grown;
        }
        bz.next_out = reinterpret_cast<char*>(out + used);
        bz.avail_out = capacity - used;
        status = BZ2_bzDecompress(&bz);
        used = capacity - bz.avail_out;
        if (status == BZ_STREAM_END) break;
        if (status != BZ_OK || (bz.avail_in == 0 && used < capacity)) {
            if (status == BZ_OK) status = BZ_UNEXPECTED_EOF;
            break;
        }
    }
    BZ2_bzDecompressEnd(&bz);
    if (status != BZ_STREAM_END || used != declared) {
        MM_Free(out);
        return nullptr;
    }
    return out;
}

}  // namespace

bool GetQOIFSize(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height) {
    *width = *height = 0;
    if (!data || length < kHeader) return false;
    const uint32_t magic = U32(data);
    if (magic != kQOIFMagic && magic != kQOIFPacked) return false;
    *width = U16(data + 4);
    *height = U16(data + 6);
    return true;
}

uint8_t* DecodeQOIF(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height) {
    *width = *height = -1;
    int32_t w, h;
    if (!GetQOIFSize(data, length, &w, &h) || w == 0 || h == 0) return nullptr;
    const uint64_t count = uint64_t(w) * uint64_t(h);
    if (int64_t(count) > Image_MaxPixels()) return nullptr;

    uint8_t* unpacked = nullptr;
    const uint8_t* file = data;
    uint32_t fileLength = length;
    if (U32(data) == kQOIFPacked) {
        const uint32_t declared = U32(data + 8);
        // Every pixel costs at most five bytes of stream.
        if (declared < kHeader || declared > kHeader + count * 5 + 64) return nullptr;
        unpacked = Unpack(data, length, declared);
        if (!unpacked) return nullptr;
        file = unpacked;
        fileLength = declared;
        if (U32(file) != kQOIFMagic || U16(file + 4) != w || U16(file + 6) != h) {
            MM_Free(unpacked);
            return nullptr;
        }
    }
    uint8_t* pixels = nullptr;
    if (count <= uint64_t(fileLength - kHeader) * kMaxPixelsPerByte) {
        pixels = static_cast<uint8_t*>(MM_Alloc(size_t(count) * 4));
        if (pixels && !DecodeStream(file + kHeader, file + fileLength, reinterpret_cast<uint32_t*>(pixels), count)) {
            MM_Free(pixels);
            pixels = nullptr;
        }
    }
    MM_Free(unpacked);
    if (pixels) {
        *width = w;
        *height = h;
    }
    return pixels;
}

void FreeQOIF(uint8_t* pixels) { MM_Free(pixels); }
