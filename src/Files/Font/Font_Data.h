// The built-in font data (Font_Data.cpp, made by tools/font_data from the DejaVu faces): the debug
// image with its rectangles and the embedded default font. The built-in image table carries the
// debug image as raw pixels (entry 15).
#pragma once
#include <cstdint>

#include "Files/Font/Font_Class.h"

// The debug image: a 256 x 128 PNG of white glyphs on transparent pixels, one rectangle per
// character of g_DebugFontGlyphs.
constexpr int32_t DEBUG_FONT_IMAGE_WIDTH = 256;
constexpr int32_t DEBUG_FONT_IMAGE_HEIGHT = 128;
extern const uint8_t g_DebugFontImage[];
extern const int32_t g_DebugFontImageLength;

// The built-in image table's entry 15 is the debug image.
constexpr int32_t BUILTIN_IMAGE_DEBUG_FONT = 15;
