// Test kit: the images texture pages arrive in (PNG, the raw "RAW " layout, the QOI-like format is
// QOIFWriter's), the side files external pages are read from, and PNG files read back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// RGBA pixels (width x height, rows top to bottom) as an 8-bit RGBA PNG file.
std::vector<uint8_t> PngImage(const uint8_t* rgba, int width, int height);
// The raw layout: "RAW ", width, height, kind 0 (8-bit RGBA), then the pixels.
std::vector<uint8_t> RawImage(const uint8_t* rgba, int width, int height);
// width x height pixels of one colour (0xAABBGGRR).
std::vector<uint8_t> SolidPixels(int width, int height, uint32_t colour);
// Four quadrants of the given colours (top-left, top-right, bottom-right, bottom-left).
std::vector<uint8_t> QuadrantPixels(int width, int height, const uint32_t colours[4]);
// A PNG file read back as 8-bit RGBA (screenshots, written images); ok is false when it cannot be read.
struct PngFile {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
PngFile ReadPngFile(const std::string& path);
// Writes bytes to root/relative, creating the folders on the way.
void WriteSideFile(const std::string& root, const std::string& relative, const std::vector<uint8_t>& bytes);

}  // namespace kit
