// The built-in font data (Font_Data.cpp, made by tools/font_data from the DejaVu faces): the debug
// image with its rectangles and the embedded default font, and the texture made from the image.
#pragma once
#include <cstdint>

#include "Files/Font/Font_Class.h"

struct TextureObject;

// The debug image: a 256 x 128 PNG of white glyphs on transparent pixels, one rectangle per
// character of g_DebugFontGlyphs.
constexpr int32_t DEBUG_FONT_IMAGE_WIDTH = 256;
constexpr int32_t DEBUG_FONT_IMAGE_HEIGHT = 128;
extern const uint8_t g_DebugFontImage[];
extern const int32_t g_DebugFontImageLength;

// The built-in image table's entry 15 is the debug image.
constexpr int32_t BUILTIN_IMAGE_DEBUG_FONT = 15;
// A new texture object made from entry `index` of the built-in image table (the caller frees it);
// null for an entry this run-time does not have (the particle shapes, 0 to 14, are not built yet).
TextureObject* BuiltinImage_CreateTexture(int32_t index);
