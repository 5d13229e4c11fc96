// Colour conversions behind the colour built-ins, colour-ramped text and particle colours: colours are
// 24-bit integers laid out 0xBBGGRR; hue, saturation and value are each on a 0..255 scale.
#pragma once
#include <cstdint>

// (a << 16) | ((b & 0xFF) << 8) | (c & 0xFF); a is not masked.
int32_t Colour_Pack(int32_t a, int32_t b, int32_t c);
// (p0 << 16) | (p1 << 8) | p2 of three bytes.
int32_t Colour_FromBytes(const uint8_t bytes[3]);
// Clamps each of the three to 0..255 in place.
void Colour_ClampHSV(float* h, float* s, float* v);
// The colour of a hue, saturation and value (single precision throughout).
int32_t Colour_FromHSV(float h, float s, float v);
// Hue, saturation and value of a colour, each 0..255.
void Colour_ToHSV(int32_t colour, float* h, float* s, float* v);
// Each of red, green and blue blended as (1 - amount) * c1 + amount * c2, rounded half to even.
int32_t Colour_Merge(int32_t colour1, int32_t colour2, float amount);
