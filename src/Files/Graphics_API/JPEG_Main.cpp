// JPEG through libjpeg's 6b interface, from memory: grey, RGB and four-component images become
// 32-bit RGBA. A corrupt or cut file gives null; libjpeg's errors, and its warnings about damaged
// data, come back here rather than ending the process or decoding on.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf exit;
};

// The whole file is the buffer: libjpeg asking for more means the file is cut, and the decode
// fails there (libjpeg itself would warn and go on with zeros for the whole rest of the picture).
struct MemorySource {
    jpeg_source_mgr base;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    ERREXIT(cinfo, JERR_INPUT_EOF);
    return FALSE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (count <= 0) return;
    if (size_t(count) > src->base.bytes_in_buffer) FillInput(cinfo);
    src->base.next_input_byte += count;
    src->base.bytes_in_buffer -= size_t(count);
}

void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->exit, 1); }
void NoMessage(j_common_ptr) {}

// Warnings (level -1) about the image data end the decode: after "premature end of data segment"
// or a bad code libjpeg fills the rest with grey, row by row, for whatever size the header claimed.
// Those about metadata only (an unknown JFIF revision or Adobe transform, a bad ICC marker) leave
// the pixels sound and are let pass. Trace messages (levels 0 and up) are dropped.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    switch (cinfo->err->msg_code) {
        case JWRN_ADOBE_XFORM:
        case JWRN_JFIF_MAJOR:
        case JWRN_BOGUS_ICC:
            return;
        default:
            ErrorExit(cinfo);
    }
}

// Everything a long jump must see lives in this record, not in locals of the decoding function.
struct JPEGDecode {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    MemorySource source;
    uint8_t* pixels;
    uint8_t* row;
};

bool Decode(JPEGDecode* d, const uint8_t* data, uint32_t length, int64_t maxPixels) {
    j_decompress_ptr cinfo = &d->cinfo;
    cinfo->err = jpeg_std_error(&d->error.base);
    d->error.base.error_exit = ErrorExit;
    d->error.base.emit_message = EmitMessage;
    d->error.base.output_message = NoMessage;
    if (setjmp(d->error.exit)) return false;
    jpeg_create_decompress(cinfo);
    d->source.base.init_source = InitSource;
    d->source.base.fill_input_buffer = FillInput;
    d->source.base.skip_input_data = SkipInput;
    d->source.base.resync_to_restart = jpeg_resync_to_restart;
    d->source.base.term_source = TermSource;
    d->source.base.next_input_byte = data;
    d->source.base.bytes_in_buffer = length;
    cinfo->src = &d->source.base;

    int status;
    while ((status = jpeg_read_header(cinfo, TRUE)) == JPEG_HEADER_TABLES_ONLY) {}
    if (status != JPEG_HEADER_OK) return false;
    // The size is judged before libjpeg makes its buffers: a progressive image keeps coefficients
    // for the whole picture, so a forged header would otherwise cost gigabytes first.
    if (!Image_SizeFits(cinfo->image_width, cinfo->image_height, length, maxPixels, "ReadJPEG")) return false;
    jpeg_start_decompress(cinfo);
    const uint32_t w = cinfo->output_width, h = cinfo->output_height;
    const int components = cinfo->output_components;
    if (!Image_SizeFits(w, h, length, maxPixels, "ReadJPEG")) return false;
    if (components != 1 && components != 3 && components != 4) return false;
    d->pixels = static_cast<uint8_t*>(MM_Alloc(size_t(w) * h * 4));
    d->row = static_cast<uint8_t*>(MM_Alloc(size_t(w) * components));
    if (!d->pixels || !d->row) return false;
    while (cinfo->output_scanline < h) {
        uint8_t* out = d->pixels + size_t(cinfo->output_scanline) * w * 4;
        JSAMPROW rows[1] = {d->row};
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) return false;
        const uint8_t* in = d->row;
        for (uint32_t x = 0; x < w; ++x, out += 4) {
            if (components == 1) {
                out[0] = out[1] = out[2] = in[x];
                out[3] = 255;
            } else if (components == 3) {
                out[0] = in[x * 3];
                out[1] = in[x * 3 + 1];
                out[2] = in[x * 3 + 2];
                out[3] = 255;
            } else {
                std::memcpy(out, in + size_t(x) * 4, 4);
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

uint8_t* ReadJPEG(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height, int64_t maxPixels) {
    *width = *height = -1;
    if (!data || length == 0) return nullptr;
    auto* d = static_cast<JPEGDecode*>(MM_AllocZero(sizeof(JPEGDecode)));
    if (!d) return nullptr;
    uint8_t* pixels = nullptr;
    if (Decode(d, data, length, maxPixels)) {
        pixels = d->pixels;
        d->pixels = nullptr;
        *width = int32_t(d->cinfo.output_width);
        *height = int32_t(d->cinfo.output_height);
    }
    jpeg_destroy_decompress(&d->cinfo);
    MM_Free(d->pixels);
    MM_Free(d->row);
    MM_Free(d);
    return pixels;
}
