// Colour conversions: packing, HSV to and from the 0xBBGGRR layout, and blending two colours.
#include "Files/Function/Function_Colour.h"

#include <cmath>

namespace {

// Converts colours between packed integers, bytes and hue, saturation and value, and blends two of
// them. Red sits in the low byte and blue in the third, which is why channels are read and written
// at shifts 0, 8 and 16. Channel takes a byte out, ChannelByte makes one from a 0..1 float, and no
// state is kept between calls.
float Clamp255(float x) { return x < 0.0f ? 0.0f : (x > 255.0f ? 255.0f : x); }

// A channel of 0..1 as a byte: the integer part of c * 255 + 0.5, kept within 0..255 (NaN gives 0).
uint32_t ChannelByte(float c) {
    const float scaled = c * 255.0f + 0.5f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint32_t>(scaled);
}

// The unsigned cast makes a negative colour shift in zeros.
uint32_t Channel(int32_t colour, int shift) { return (static_cast<uint32_t>(colour) >> shift) & 0xFF; }

}  // namespace

int32_t Colour_Pack(int32_t a, int32_t b, int32_t c) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << 16 | (static_cast<uint32_t>(b) & 0xFF) << 8 |
                                (static_cast<uint32_t>(c) & 0xFF));
}

int32_t Colour_FromBytes(const uint8_t bytes[3]) {
    return static_cast<int32_t>(uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2]);
}

void Colour_ClampHSV(float* h, float* s, float* v) {
    if (h) *h = Clamp255(*h);
    if (s) *s = Clamp255(*s);
    if (v) *v = Clamp255(*v);
}

int32_t Colour_FromHSV(float h, float s, float v) {
    const float sn = s / 255.0f, vn = v / 255.0f;
    float r = vn, g = vn, b = vn;
    // Without saturation all three channels stay at the value, and the hue is not used.
    if (sn != 0.0f) {
        float hue = h * 360.0f / 255.0f;
        // Hue 255 scales to 360 and wraps to 0, so both ends of the scale are red.
        if (hue == 360.0f) hue = 0.0f;
        const float sector = hue / 60.0f;
        // Bounded before the cast, because converting an out-of-range float to int is undefined.
        const int i = std::isfinite(sector) ? static_cast<int>(std::fmax(std::fmin(sector, 6.0f), -1.0f)) : 5;
        const float f = sector - static_cast<float>(i);
        const float p = vn * (1.0f - sn), q = vn * (1.0f - sn * f), t = vn * (1.0f - sn * (1.0f - f));
        // (red, green, blue) by sector; any sector outside 0..4 takes the last row.
        const float rows[6][3] = {{vn, t, p}, {q, vn, p}, {p, vn, t}, {p, q, vn}, {t, p, vn}, {vn, p, q}};
        // Hue 42.5 with full saturation and value gives sector 1 and f 0, so the row is 1, 1, 0:
        // yellow, 0x00FFFF.
        const float* row = rows[i >= 0 && i < 5 ? i : 5];
        r = row[0], g = row[1], b = row[2];
    }
    return static_cast<int32_t>(ChannelByte(r) | ChannelByte(g) << 8 | ChannelByte(b) << 16);
}

void Colour_ToHSV(int32_t colour, float* h, float* s, float* v) {
    const float r = Channel(colour, 0) / 255.0f, g = Channel(colour, 8) / 255.0f, b = Channel(colour, 16) / 255.0f;
    const float mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
    const float delta = mx - mn;
    const float sat = mx == 0.0f ? 0.0f : delta / mx;
    float hue = 0.0f;
    if (sat != 0.0f) {
        // Delta is above zero here because the saturation is. On a tie red wins, then green.
        if (r == mx)
            hue = 60.0f * (g - b) / delta;
        else if (g == mx)
            hue = 60.0f * (b - r) / delta + 120.0f;
        else
            hue = 60.0f * (r - g) / delta + 240.0f;
        // Full red and blue without green give -60, which becomes 300 and is returned as 212.5.
        if (hue < 0.0f) hue += 360.0f;
    }
    if (h) *h = Clamp255(hue * 255.0f / 360.0f);
    if (s) *s = Clamp255(sat * 255.0f);
    if (v) *v = Clamp255(mx * 255.0f);
}

int32_t Colour_Merge(int32_t colour1, int32_t colour2, float amount) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // Halfway between 0 and 255 is 127.5, which rounds to 128.
        const double mixed = (1.0 - amount) * Channel(colour1, shift) + double(amount) * Channel(colour2, shift);
        // Rounded half to even; the low 8 bits are kept (a wild amount wraps instead of overflowing).
        const double rounded = std::nearbyint(mixed);
        const int64_t whole = std::isfinite(rounded) && std::fabs(rounded) < 9.0e18 ? static_cast<int64_t>(rounded) : 0;
        out |= (static_cast<uint32_t>(whole) & 0xFF) << shift;
    }
    return static_cast<int32_t>(out);
}
