// Encoded images for the decoder and texture tests, written at test time with the real libraries
// (libpng, libjpeg, giflib) so that each fixture shows exactly the case it tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace imagefix {

using Bytes = std::vector<uint8_t>;

struct PNGSpec {
    int width = 1, height = 1;
    int colourType = 6;  // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<uint8_t> palette;  // r, g, b triples
    std::vector<uint8_t> trns;     // palette alphas (empty: no tRNS chunk)
    std::vector<uint8_t> rows;     // packed rows as PNG stores them (width x height samples)
};
Bytes EncodePNG(const PNGSpec& spec);
// An 8-bit RGBA PNG of the pixels.
Bytes EncodePNGRGBA(const uint8_t* rgba, int width, int height);

// RGB pixels (width x height x 3) or grey (components 1) as a baseline JPEG of the quality.
Bytes EncodeJPEG(const uint8_t* samples, int width, int height, int components, int quality = 95);

struct GIFSpec {
    int screenWidth = 1, screenHeight = 1;
    std::vector<uint8_t> globalColours;  // r, g, b triples (a power of two of them), empty for none
    std::vector<uint8_t> localColours;
    int transparent = -1;                // index marked transparent by a graphic-control block
    int left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    std::vector<uint8_t> raster;         // width x height values
    int extraFrames = 0;                 // more frames after the first (copies of it)
};
Bytes EncodeGIF(const GIFSpec& spec);

}  // namespace imagefix
