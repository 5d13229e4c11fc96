/*
 * Packs an alpha into a colour's top byte for the shape drawers; blending is left to Colour_Merge,
 * and the result's top byte is masked off.
 */
#include "Files/Graphics_API/CommonOpenGL/ColourM.h"

#include <algorithm>

#include "Files/Function/Function_Colour.h"

uint8_t GR_Colour_AlphaToByte(float alpha) { return alpha > 0.0f ? uint8_t(std::min(alpha, 1.0f) * 255.0f) : 0; }

uint32_t GR_Colour_WithAlpha(uint32_t colour, uint8_t alpha) { return (colour & 0xFFFFFFu) | uint32_t(alpha) << 24; }

uint32_t GR_Colour_Merge(uint32_t a, uint32_t b, float t) {
    return uint32_t(Colour_Merge(int32_t(a), int32_t(b), t)) & 0xFFFFFFu;
}
