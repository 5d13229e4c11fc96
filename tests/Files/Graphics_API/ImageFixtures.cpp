// The fixture encoders of ImageFixtures.h.
#include "ImageFixtures.h"

#include <cstdio>
#include <jpeglib.h>
#include <gif_lib.h>
#include <png.h>

#include <cstring>
#include <stdexcept>

namespace imagefix {

namespace {

// Appends one piece of the stream to the Bytes that EncodePNG registers as libpng's io pointer.
// libpng hands over the file in many pieces, so each goes at the end of what is already there.
void WriteToVector(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Must be a real function: given null, libpng would use its default flush, which treats the io
// pointer as a FILE.
void NoFlush(png_structp) {}

}  // namespace

Bytes EncodePNG(const PNGSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks set, libpng reports a failure by jumping back here. The structs are
    // released first, then the failure goes on as an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("EncodePNG failed");
    }
    png_set_write_fn(png, &out, WriteToVector, NoFlush);
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // An incomplete last triple is ignored: 7 bytes give two colours.
    for (size_t i = 0; i + 2 < s.palette.size(); i += 3) palette.push_back({s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // May hold fewer alphas than the palette has colours; PNG reads the entries without one as
    // opaque.
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    png_write_info(png, info);
    // Known only once the IHDR is set, and rounded up to whole bytes: two 1-bit pixels take 1
    // byte, two 16-bit RGB pixels 12.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(size_t(s.height));
    std::vector<uint8_t> data = s.rows;
    // Rows given short are filled with zeros and surplus bytes dropped, so the row pointers below
    // stay inside the buffer.
    data.resize(rowBytes * size_t(s.height));
    for (int y = 0; y < s.height; ++y) rows[size_t(y)] = data.data() + rowBytes * size_t(y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes EncodePNGRGBA(const uint8_t* rgba, int width, int height) {
    PNGSpec s;
    s.width = width;
    s.height = height;
    // Depends on the PNGSpec defaults, colour type 6 at 8 bits, which make a pixel 4 bytes.
    s.rows.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
    return EncodePNG(s);
}

Bytes EncodeJPEG(const uint8_t* samples, int width, int height, int components, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // Has to be in place before jpeg_create_compress, which can already report errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from null, libjpeg allocates and grows the buffer itself. Pointer and size are
    // final only after jpeg_finish_compress, and the caller releases the buffer with free.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so that is set before; it also resets the quality, so the caller's
    // quality comes after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples + size_t(c.next_scanline) * size_t(width) * size_t(components));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

namespace {

// Returns the full count because giflib takes a different one for a write error.
int WriteGIFBytes(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Null stands for "no map" in the giflib calls below. giflib also returns null when the number of
// colours is not a power of two.
ColorMapObject* MakeMap(const std::vector<uint8_t>& rgb) {
    if (rgb.empty()) return nullptr;
    std::vector<GifColorType> colours;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) colours.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    return GifMakeMapObject(int(colours.size()), colours.data());
}

}  // namespace

Bytes EncodeGIF(const GIFSpec& s) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteGIFBytes, &error);
    if (!gif) throw std::runtime_error("EGifOpen failed");
    // Graphic-control blocks belong to GIF89a. The version is written with the screen descriptor,
    // so it is chosen before that.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(s.globalColours);
    ColorMapObject* local = MakeMap(s.localColours);
    int bits = 1;
    if (global) bits = global->BitsPerPixel;
    EGifPutScreenDesc(gif, s.screenWidth, s.screenHeight, bits, 0, global);
    // Inclusive bound: extraFrames 0 still writes the one frame.
    for (int frame = 0; frame <= s.extraFrames; ++frame) {
        if (s.transparent >= 0) {
            // Flag byte 1 says that a transparent index is present; the delay is zero and the
            // index comes last. The block applies only to the image after it, hence one per frame.
            const GifByteType gce[4] = {1, 0, 0, GifByteType(s.transparent)};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        }
        EGifPutImageDesc(gif, s.left, s.top, s.width, s.height, s.interlaced, local);
        std::vector<GifPixelType> line(size_t(s.width));
        if (s.interlaced) {
            // giflib expects interlaced lines already in pass order. For 9 rows that is 0, 8, then
            // 4, then 2, 6, then 1, 3, 5, 7.
            static constexpr int kOffset[4] = {0, 4, 2, 1}, kJump[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kOffset[pass]; y < s.height; y += kJump[pass]) {
                    // EGifPutLine masks the pixels in place, so it gets a copy and the raster
                    // stays intact for the next frame.
                    std::memcpy(line.data(), s.raster.data() + size_t(y) * size_t(s.width), size_t(s.width));
                    EGifPutLine(gif, line.data(), s.width);
                }
        } else {
            for (int y = 0; y < s.height; ++y) {
                std::memcpy(line.data(), s.raster.data() + size_t(y) * size_t(s.width), size_t(s.width));
                EGifPutLine(gif, line.data(), s.width);
            }
        }
    }
    // Writes the trailer into out, so it precedes the return. giflib kept its own copies of the
    // maps, which leaves these two to be freed here.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    return out;
}

}  // namespace imagefix
