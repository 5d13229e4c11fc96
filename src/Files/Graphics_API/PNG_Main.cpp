// PNG through libpng: the header, the whole image as 8-bit RGBA (palette, grey, low-depth and
// 16-bit images all converted), the one-image slot of the main thread and the halving for the
// global texture scale.
#include <png.h>

#include <csetjmp>
#include <new>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// One decode: the memory cursor libpng reads through, and what it produced.
struct PNGReader {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t position = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    uint8_t* pixels = nullptr;
    png_bytep* rows = nullptr;
    int32_t width = -1, height = -1;
    int64_t maxPixels = 0;  // 0: Image_MaxPixels
};

void PngReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* r = static_cast<PNGReader*>(png_get_io_ptr(png));
    // The data end where they end: a short file is an error, not a read past the block.
    if (count > r->length - r->position) png_error(png, "PNG data end early");
    std::memcpy(out, r->data + r->position, count);
    r->position += uint32_t(count);
}

void Quiet(png_structp, png_const_charp) {}
// Errors return to the reader's jump point without libpng's own line on stderr.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void Destroy(PNGReader* r) {
    if (r->png) png_destroy_read_struct(&r->png, r->info ? &r->info : nullptr, r->end ? &r->end : nullptr);
    r->png = nullptr;
    r->info = r->end = nullptr;
    MM_Free(r->rows);
    r->rows = nullptr;
}

// The libpng calls proper. Everything a long jump must see lives in the reader, not in locals.
// Header only: stops after the transformations are known (the size is all that is wanted).
bool ReadCore(PNGReader* r, bool headerOnly) {
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (!r->png) return false;
    r->info = png_create_info_struct(r->png);
    r->end = png_create_info_struct(r->png);
    if (!r->info || !r->end) return false;
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_set_read_fn(r->png, r, PngReadFromMemory);
    r->position = 8;
    png_set_sig_bytes(r->png, 8);
    png_read_info(r->png, r->info);

    const int type = png_get_color_type(r->png, r->info);
    const int depth = png_get_bit_depth(r->png, r->info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(r->png);
        if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r->png);
        else png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);
    } else {
        if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r->png);
        if (!(type & PNG_COLOR_MASK_ALPHA)) png_set_filler(r->png, 0xFF, PNG_FILLER_AFTER);
    }
    if (depth == 16) png_set_strip_16(r->png);
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);

    const png_uint_32 w = png_get_image_width(r->png, r->info), h = png_get_image_height(r->png, r->info);
    if (!Image_SizeFits(w, h, r->length, r->maxPixels, "ReadPNG")) png_error(r->png, "image too large");
    if (png_get_rowbytes(r->png, r->info) != size_t(w) * 4) png_error(r->png, "unexpected row size");
    r->width = int32_t(w);
    r->height = int32_t(h);
    if (headerOnly) return true;

    if (!r->pixels) r->pixels = static_cast<uint8_t*>(MM_Alloc(size_t(w) * h * 4));
    r->rows = static_cast<png_bytep*>(MM_Alloc(sizeof(png_bytep) * h));
    if (!r->pixels || !r->rows) png_error(r->png, "out of memory");
    for (png_uint_32 y = 0; y < h; ++y) r->rows[y] = r->pixels + size_t(y) * w * 4;
    png_read_image(r->png, r->rows);
    png_read_end(r->png, r->end);
    return true;
}

bool IsPNG(const uint8_t* data, uint32_t length) { return data && length >= 8 && !std::memcmp(data, kSignature, 8); }

// Reads a PNG (or only its header); prints the failure with the caller's text.
bool ReadPNG(PNGReader* r, const uint8_t* data, uint32_t length, bool headerOnly, const char* failure) {
    if (!IsPNG(data, length)) {
        ConsoleChannel.Printf("Not a PNG\n");
        return false;
    }
    r->data = data;
    r->length = length;
    const bool ok = ReadCore(r, headerOnly);
    Destroy(r);
    if (!ok) {
        ConsoleChannel.Printf("%s", failure);
        r->width = r->height = -1;
    }
    return ok;
}

// The decoded PNG slot of the main thread.
PNGReader* s_Slot = nullptr;

}  // namespace

bool GetPNGSize(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height) {
    PNGReader r;
    const bool ok = ReadPNG(&r, data, length, true, "ReadPNG :: a PNG error occured\n");
    *width = ok ? r.width : -1;
    *height = ok ? r.height : -1;
    return ok;
}

bool getTextureInfo(TextureObject* t) {
    if (!t) return false;
    PNGReader r;
    if (!ReadPNG(&r, t->source, t->sourceLength, true, "getTextureInfo :: a PNG error occured\n")) return false;
    t->width = r.width;
    t->height = r.height;
    t->format = 6;
    return true;
}

uint8_t* DecodePNGToBuffer(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height, int64_t maxPixels) {
    PNGReader r;
    r.maxPixels = maxPixels;
    if (!ReadPNG(&r, data, length, false, "ReadPNG :: a PNG error occured\n")) {
        MM_Free(r.pixels);
        *width = *height = -1;
        return nullptr;
    }
    *width = r.width;
    *height = r.height;
    return r.pixels;
}

uint8_t* DecodePNG(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height, bool mayScale) {
    if (!s_Slot) {
        auto* r = new (MM_AllocZero(sizeof(PNGReader))) PNGReader;
        if (!ReadPNG(r, data, length, false, "ReadPNG :: a PNG error occured\n")) {
            MM_Free(r->pixels);
            MM_Free(r);
            *width = *height = -1;
            return nullptr;
        }
        s_Slot = r;
        if (mayScale) {
            // A scale of 2 or 3 halves once, 4 to 7 twice, 8 three times.
            int32_t s = g_TextureGlobalScale;
            while (s > 1 && r->width >= 2 && r->height >= 2) {
                DownsampleImage(r->width / 2, r->height / 2, r->pixels, r->width, r->height, r->pixels);
                r->width /= 2;
                r->height /= 2;
                const bool again = s > 3;
                s /= 2;
                if (!again) break;
            }
        }
    }
    *width = s_Slot->width;
    *height = s_Slot->height;
    return s_Slot->pixels;
}

void FreePNGFile() {
    if (!s_Slot) return;
    MM_Free(s_Slot->pixels);
    MM_Free(s_Slot);
    s_Slot = nullptr;
}
