// GIF through giflib: the whole file is read (a damaged later frame fails it too), and the first
// frame is placed on the logical screen as 32-bit RGBA.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

// The read cursor lives in the file's own user data, so decodes on several threads do not meet.
struct GIFCursor {
    const uint8_t* data;
    uint32_t length;
    uint32_t position;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* c = static_cast<GIFCursor*>(gif->UserData);
    if (count <= 0) return 0;
    const uint32_t n = std::min<uint32_t>(uint32_t(count), c->length - c->position);
    std::memcpy(out, c->data + c->position, n);
    c->position += n;
    return int(n);
}

struct FirstFrame {
    bool found = false;
    int transparent = -1;  // the transparent colour index, -1 for none
    int left = 0, top = 0, width = 0, height = 0;
    ColorMapObject* ownMap = nullptr;  // the frame's map, copied: giflib frees its own on the next frame
    GifByteType* raster = nullptr;
};

bool ReadRaster(GifFileType* gif, FirstFrame& f) {
    const GifImageDesc& d = gif->Image;
    if (d.Width <= 0 || d.Height <= 0) return false;
    f.raster = static_cast<GifByteType*>(MM_AllocZero(size_t(d.Width) * size_t(d.Height)));
    if (!f.raster) return false;
    if (d.Interlace) {
        static constexpr int kOffset[4] = {0, 4, 2, 1}, kJump[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = kOffset[pass]; y < d.Height; y += kJump[pass])
                if (DGifGetLine(gif, f.raster + size_t(y) * d.Width, d.Width) == GIF_ERROR) return false;
    } else {
        for (int y = 0; y < d.Height; ++y)
            if (DGifGetLine(gif, f.raster + size_t(y) * d.Width, d.Width) == GIF_ERROR) return false;
    }
    return true;
}

bool SkipImage(GifFileType* gif) {
    int size;
    GifByteType* block;
    if (DGifGetCode(gif, &size, &block) == GIF_ERROR) return false;
    while (block)
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

// Walks every record; the first frame's raster and its transparency are kept.
bool ReadAll(GifFileType* gif, FirstFrame& f, int64_t maxPixels) {
    const auto* c = static_cast<const GIFCursor*>(gif->UserData);
    int pendingTransparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == TERMINATE_RECORD_TYPE) return f.found;
        if (type == EXTENSION_RECORD_TYPE) {
            int function;
            GifByteType* block;
            if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) return false;
            // A graphic-control block: transparency flag in bit 0, the index in its fourth byte.
            if (!f.found && function == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
                pendingTransparent = (block[1] & 1) ? block[4] : -1;
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
            if (f.found) {
                if (!SkipImage(gif)) return false;
                continue;
            }
            f.found = true;
            f.transparent = pendingTransparent;
            f.left = gif->Image.Left;
            f.top = gif->Image.Top;
            f.width = gif->Image.Width;
            f.height = gif->Image.Height;
            if (!Image_SizeFits(f.width, f.height, c->length, maxPixels, "ReadGIF")) return false;
            if (gif->Image.ColorMap)
                f.ownMap = GifMakeMapObject(gif->Image.ColorMap->ColorCount, gif->Image.ColorMap->Colors);
            if (!ReadRaster(gif, f)) return false;
        } else {
            return false;
        }
    }
}

}  // namespace

uint8_t* ReadGIF(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height, int64_t maxPixels) {
    *width = *height = -1;
    if (!data || length == 0) return nullptr;
    GIFCursor cursor{data, length, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&cursor, ReadFromMemory, &error);
    if (!gif) {
        ConsoleChannel.Printf("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    FirstFrame f;
    uint8_t* pixels = nullptr;
    const int32_t sw = gif->SWidth, sh = gif->SHeight;
    // The logical screen costs its pixels whatever the frames hold: a few bytes may claim 65535 x
    // 65535. It is judged before anything is read or made.
    if (Image_SizeFits(sw, sh, length, maxPixels, "ReadGIF") && ReadAll(gif, f, maxPixels))
        pixels = static_cast<uint8_t*>(MM_AllocZero(size_t(sw) * size_t(sh) * 4));
    if (pixels) {
        // The global colour map, else the frame's own; with neither the image stays transparent.
        const ColorMapObject* map = gif->SColorMap ? gif->SColorMap : f.ownMap;
        if (map) {
            for (int y = std::max(0, -f.top); y < f.height && f.top + y < sh; ++y) {
                for (int x = std::max(0, -f.left); x < f.width && f.left + x < sw; ++x) {
                    const int v = f.raster[size_t(y) * f.width + x];
                    // Values past the colour map and the transparent index leave the pixel clear.
                    if (v == f.transparent || v >= map->ColorCount) continue;
                    uint8_t* out = pixels + (size_t(f.top + y) * sw + size_t(f.left + x)) * 4;
                    out[0] = map->Colors[v].Red;
                    out[1] = map->Colors[v].Green;
                    out[2] = map->Colors[v].Blue;
                    out[3] = 255;
                }
            }
        }
        *width = sw;
        *height = sh;
    } else {
        ConsoleChannel.Printf("ReadGIF :: a GIF error occured\n");
    }
    MM_Free(f.raster);
    GifFreeMapObject(f.ownMap);
    DGifCloseFile(gif, &error);
    return pixels;
}
