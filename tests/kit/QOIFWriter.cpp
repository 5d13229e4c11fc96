// The QOI-like encoder and the bzip2 packer of the test kit.
#include "kit/QOIFWriter.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kit {

namespace {

// Turns RGBA pixels into an opcode stream behind a 12-byte header, and can pack that result with
// bzip2. EncodeQOIF compares each pixel with the one before it and with a 64-slot table of earlier
// colours, then picks the first opcode that fits. Equal pixels are only counted, and FlushRun
// writes the count before another opcode goes out. PackQOIF compresses the finished file, its
// header included.
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Lengths are stored less their minimum: 1 to 32 take one byte, 33 to 8224 take two with 13 bits.
// A run of 100 gives 0x60 0x43, as 100 - 33 = 67. Longer runs loop, and run is 0 on return.
void FlushRun(std::vector<uint8_t>& out, int& run) {
    while (run > 0) {
        if (run <= 32) {
            out.push_back(uint8_t(0x40 | (run - 1)));
            run = 0;
        } else {
            const int n = std::min(run, 8224);
            out.push_back(uint8_t(0x60 | ((n - 33) >> 8)));
            out.push_back(uint8_t((n - 33) & 0xFF));
            run -= n;
        }
    }
}

bool Fits(int v, int lo, int hi) { return v >= lo && v <= hi; }
// Differences count modulo 256, so a channel going from 255 to 0 is +1 and still fits a short
// opcode.
int Wrap(int v) { return int(int8_t(uint8_t(v))); }

}  // namespace

std::vector<uint8_t> EncodeQOIF(const uint8_t* rgba, int width, int height) {
    std::vector<uint8_t> out = {'f', 'i', 'o', 'q'};
    PutU16(out, uint32_t(width));
    PutU16(out, uint32_t(height));
    PutU32(out, 0);
    uint8_t index[64][4] = {};
    uint8_t prev[4] = {0, 0, 0, 255};
    int run = 0;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* px = rgba + i * 4;
        if (!std::memcmp(px, prev, 4)) {
            ++run;
            continue;
        }
        FlushRun(out, run);
        const int slot = (px[0] ^ px[1] ^ px[2] ^ px[3]) & 63;
        // The slot is a hash that different colours share, so the whole pixel must match.
        if (!std::memcmp(index[slot], px, 4)) {
            out.push_back(uint8_t(slot));
            std::memcpy(prev, px, 4);
            continue;
        }
        const int dr = Wrap(px[0] - prev[0]), dg = Wrap(px[1] - prev[1]), db = Wrap(px[2] - prev[2]),
                  da = Wrap(px[3] - prev[3]);
        if (da == 0 && Fits(dr, -2, 1) && Fits(dg, -2, 1) && Fits(db, -2, 1)) {
            // Two's complement fields without a bias: differences 1, -1, 0 give 0x9C.
            out.push_back(uint8_t(0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3)));
        } else if (da == 0 && Fits(dr, -16, 15) && Fits(dg, -8, 7) && Fits(db, -8, 7)) {
            out.push_back(uint8_t(0xC0 | (dr & 31)));
            out.push_back(uint8_t((dg & 15) << 4 | (db & 15)));
        } else if (Fits(dr, -16, 15) && Fits(dg, -16, 15) && Fits(db, -16, 15) && Fits(da, -16, 15)) {
            out.push_back(uint8_t(0xE0 | (dr & 31) >> 1));
            out.push_back(uint8_t((dr & 1) << 7 | (dg & 31) << 2 | (db & 31) >> 3));
            out.push_back(uint8_t((db & 7) << 5 | (da & 31)));
        } else {
            uint8_t flags = 0;
            for (int c = 0; c < 4; ++c)
                if (px[c] != prev[c]) flags |= uint8_t(8 >> c);
            out.push_back(uint8_t(0xF0 | flags));
            for (int c = 0; c < 4; ++c)
                if (px[c] != prev[c]) out.push_back(px[c]);
        }
        std::memcpy(prev, px, 4);
        std::memcpy(index[slot], px, 4);
    }
    // A run that reaches the last pixel has no later pixel to flush it.
    FlushRun(out, run);
    return out;
}

std::vector<uint8_t> PackQOIF(const std::vector<uint8_t>& fioq) {
    if (fioq.size() < 12) throw std::invalid_argument("PackQOIF: not a fioq file");
    std::vector<uint8_t> out(fioq.begin(), fioq.begin() + 12);
    std::memcpy(out.data(), "2zoq", 4);
    out[8] = uint8_t(fioq.size());
    out[9] = uint8_t(fioq.size() >> 8);
    out[10] = uint8_t(fioq.size() >> 16);
    out[11] = uint8_t(fioq.size() >> 24);
    // Room for bzip2's worst case, 1% plus 600 bytes over the input. The call replaces this
    // capacity with the packed size.
    unsigned packedLength = unsigned(fioq.size() + fioq.size() / 100 + 600);
    std::vector<char> packed(packedLength);
    if (BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, const_cast<char*>(reinterpret_cast<const char*>(fioq.data())),
                                 unsigned(fioq.size()), 9, 0, 0) != BZ_OK)
        throw std::runtime_error("PackQOIF: bzip2 failed");
    out.insert(out.end(), packed.begin(), packed.begin() + packedLength);
    return out;
}

}  // namespace kit
