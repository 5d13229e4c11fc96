// The small colour helpers the primitive drawers share: an alpha as a byte, a colour with an alpha
// byte put on top, and the per-channel blend of two colours.
#pragma once
#include <cstdint>

// Alpha clamped to 0..1 (NaN counts as 0), times 255, truncated.
uint8_t GR_Colour_AlphaToByte(float alpha);
// (colour & 0xFFFFFF) | alpha << 24.
uint32_t GR_Colour_WithAlpha(uint32_t colour, uint8_t alpha);
// Red, green and blue each blended (1 - t) * a + t * b and rounded; the top byte of the result is 0.
uint32_t GR_Colour_Merge(uint32_t a, uint32_t b, float t);
