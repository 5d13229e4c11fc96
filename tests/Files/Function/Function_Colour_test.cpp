// Colour conversions against known values: packing, HSV to colour and back, clamping and merging.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Function/Function_Colour.h"

namespace Function_Colour_test {

namespace {

// Pins how a colour is laid out in an integer and the arithmetic around it: red is the low byte,
// green the middle one and blue the high one, while hue, saturation and value are floats on a 0 to
// 255 scale. Known rows check each direction by itself, then a round trip feeds what Colour_ToHSV
// writes straight into Colour_FromHSV, so the two must agree on that scale. The remaining tests
// cover limits and rounding.
TEST(Colour, PackAndBytes) {
    EXPECT_EQ(Colour_Pack(0x12, 0x34, 0x56), 0x123456);
    EXPECT_EQ(Colour_Pack(0x12, 0x1234, 0x1256), 0x123456);  // b and c are masked to a byte
    EXPECT_EQ(Colour_Pack(0x1FF, 0, 0), 0x1FF0000);            // a is not
    const uint8_t bytes[3] = {0xAB, 0xCD, 0xEF};
    EXPECT_EQ(Colour_FromBytes(bytes), 0xABCDEF);
}

TEST(Colour, FromHSVKnownValues) {
    const struct {
        float h, s, v;
        int32_t colour;
    } rows[] = {
        {0, 255, 255, 0x0000FF},     {85, 255, 255, 0x00FF00},   {170, 255, 255, 0xFF0000},
        {0, 0, 128, 0x808080},       {200, 0, 128, 0x808080},    {42.5f, 255, 255, 0x00FFFF},
        {255, 255, 255, 0x0000FF},   {0, 0, 0, 0x000000},        {0, 0, 255, 0xFFFFFF},
        {212.5f, 255, 255, 0xFF00FF}, {127.5f, 255, 255, 0xFFFF00}, {0, 255, 128, 0x000080},
    };
    // A full turn of hue is 255, so 85 and 170 are a third and two thirds of it, 42.5 is a sixth,
    // and 255 gives the same red as 0. With saturation 0 the hue has no effect: 200 and 0 both
    // give grey 0x808080 for value 128.
    for (const auto& r : rows)
        EXPECT_EQ(Colour_FromHSV(r.h, r.s, r.v), r.colour) << r.h << "," << r.s << "," << r.v;
}

TEST(Colour, ToHSVKnownValues) {
    const struct {
        int32_t colour;
        float h, s, v;
    } rows[] = {
        {0x0000FF, 0, 255, 255}, {0x00FF00, 85, 255, 255}, {0xFF0000, 170, 255, 255},
        {0x808080, 0, 0, 128},   {0x000000, 0, 0, 0},      {0x00FFFF, 42.5f, 255, 255},
        {0xFF00FF, 212.5f, 255, 255}, {0x7F0000FF, 0, 255, 255},  // bits above the colour are ignored
    };
    for (const auto& r : rows) {
        // Starting at -1, which no row expects, makes an output left unwritten fail.
        float h = -1, s = -1, v = -1;
        Colour_ToHSV(r.colour, &h, &s, &v);
        EXPECT_NEAR(h, r.h, 1e-3) << std::hex << r.colour;
        EXPECT_NEAR(s, r.s, 1e-3) << std::hex << r.colour;
        EXPECT_NEAR(v, r.v, 1e-3) << std::hex << r.colour;
    }
}

TEST(Colour, HSVRoundTripsEveryPrimaryAndSecondary) {
    for (int32_t colour : {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0xFF00FF, 0xFFFFFF, 0x404040}) {
        float h, s, v;
        Colour_ToHSV(colour, &h, &s, &v);
        EXPECT_EQ(Colour_FromHSV(h, s, v), colour) << std::hex << colour;
    }
}

TEST(Colour, ClampAndOutOfRangeInput) {
    float h = -5, s = 300, v = 12.5f;
    Colour_ClampHSV(&h, &s, &v);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(s, 255.0f);
    EXPECT_EQ(v, 12.5f);
    // Wild input never leaves the 24-bit range.
    for (float x : {-1000.0f, 1e30f, NAN, INFINITY}) {
        const int32_t c = Colour_FromHSV(x, x, x);
        // Also rules out a negative result, whose top bits would be set.
        EXPECT_EQ(c & ~0xFFFFFF, 0) << x;
    }
}

TEST(Colour, MergeRoundsHalfToEven) {
    const struct {
        int32_t a, b;
        float amount;
        int32_t colour;
    } rows[] = {
        {0x000000, 0xFFFFFF, 0.5f, 0x808080},   // 127.5 -> 128
        {0x000000, 0xFFFFFF, 0.0f, 0x000000},   {0x000000, 0xFFFFFF, 1.0f, 0xFFFFFF},
        {0x000001, 0x000002, 0.5f, 0x000002},   // 1.5 -> 2
        {0x000002, 0x000003, 0.5f, 0x000002},   // 2.5 -> 2
        {0x0000FF, 0xFF0000, 0.25f, 0x4000BF},  // red 191.25 -> 191, blue 63.75 -> 64
    };
    // The rows 1.5 -> 2 and 2.5 -> 2 together rule out both truncation and rounding halves up.
    for (const auto& r : rows) EXPECT_EQ(Colour_Merge(r.a, r.b, r.amount), r.colour) << std::hex << r.a << " " << r.b;
}

}  // namespace

}  // namespace Function_Colour_test
