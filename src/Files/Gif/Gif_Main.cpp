// The GIF table and giflib's encoder: opening into a grow buffer, frames with their extension blocks
// and colour maps, the fixed and quantised rasters, and finishing into the buffer.
#include "Files/Gif/Gif_Main.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Gif/Gif_Quantise.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

constexpr int32_t kColours = 256;
constexpr int32_t kColourResolution = 8;
constexpr intptr_t kDiscardOutput = -1;

struct GifSlot {
    GifFileType* gif;
    int32_t buffer;
};

GifSlot* s_Slots = nullptr;
int32_t s_Capacity = 0;

// The encoder's output: appended at the buffer's position. It never reports a failure, so a
// finishing encoder always runs to its own clean-up (errors while finishing are ignored anyway).
int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int count) {
    const intptr_t index = reinterpret_cast<intptr_t>(gif->UserData);
    if (index == kDiscardOutput) return count;
    if (IBuffer* buffer = Buffer_Get(int32_t(index))) buffer->WriteBlock(buffer_u8, bytes, count);
    return count;
}

void FixedPalette(GifColorType colours[kColours]) {
    for (int32_t n = 0; n < kColours; ++n) {
        uint8_t rgb[3];
        Gif_FixedColour(n, rgb);
        colours[n] = GifColorType{rgb[0], rgb[1], rgb[2]};
    }
}

GifSlot* SlotOf(int32_t handle) {
    if (handle < 0 || handle >= s_Capacity || !s_Slots[handle].gif) return nullptr;
    return &s_Slots[handle];
}

// The first empty slot, doubling the table when every slot is taken; -1 when it cannot grow.
int32_t FreeSlot() {
    for (int32_t i = 0; i < s_Capacity; ++i)
        if (!s_Slots[i].gif) return i;
    const int32_t grown = s_Capacity == 0 ? 1 : s_Capacity * 2;
    auto* slots = static_cast<GifSlot*>(MM_ReAlloc(s_Slots, sizeof(GifSlot) * size_t(grown)));
    if (!slots) return -1;
    for (int32_t i = s_Capacity; i < grown; ++i) slots[i] = GifSlot{nullptr, -1};
    const int32_t first = s_Capacity;
    s_Slots = slots;
    s_Capacity = grown;
    return first;
}

// The buffer is held while its GIF is open, so buffer_delete cannot pull it from under the encoder.
void HoldBuffer(int32_t index, int32_t change) {
    if (IBuffer* buffer = Buffer_Get(index)) buffer->m_refCount += change;
}

// The parts of a frame until the GIF takes them over; whatever is still here is freed on the way out
// (also when the quantiser raises). giflib frees them with free(), so they come from malloc.
struct FrameParts {
    ColorMapObject* map = nullptr;
    GifByteType* raster = nullptr;
    ExtensionBlock* blocks = nullptr;
    int blockCount = 0;
    ~FrameParts() {
        GifFreeMapObject(map);
        free(raster);
        GifFreeExtensions(&blockCount, &blocks);
    }
};

struct MMDelete {
    void operator()(void* p) const { MM_Free(p); }
};

bool AddExtensions(FrameParts& frame, int32_t delay) {
    static const char kLoop[] = "NETSCAPE2.0";
    unsigned char loopForever[3] = {1, 0, 0};
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    control.DelayTime = int(delay & 0xFFFF);
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType controlBytes[4];
    EGifGCBToExtension(&control, controlBytes);
    return GifAddExtensionBlock(&frame.blockCount, &frame.blocks, APPLICATION_EXT_FUNC_CODE, 11,
                                reinterpret_cast<unsigned char*>(const_cast<char*>(kLoop))) == GIF_OK &&
           GifAddExtensionBlock(&frame.blockCount, &frame.blocks, CONTINUE_EXT_FUNC_CODE, 3, loopForever) == GIF_OK &&
           GifAddExtensionBlock(&frame.blockCount, &frame.blocks, GRAPHICS_EXT_FUNC_CODE, 4, controlBytes) == GIF_OK;
}

bool Inside(int64_t v, int32_t size) { return v >= 0 && v < size; }

void FixedRaster(GifByteType* raster, int32_t width, int32_t height, const uint32_t* pixels, int32_t sw, int32_t sh,
                 int32_t x, int32_t y) {
    for (int32_t r = 0; r < height; ++r) {
        const int64_t sy = int64_t(r) + y;
        if (!Inside(sy, sh)) continue;
        GifByteType* out = raster + int64_t(r) * width;
        const uint32_t* row = pixels + sy * sw;
        for (int32_t c = 0; c < width; ++c) {
            const int64_t sx = int64_t(c) + x;
            if (!Inside(sx, sw)) continue;
            const uint32_t p = row[sx];
            out[c] = Gif_FixedIndex(p & 0xFF, p >> 8 & 0xFF, p >> 16 & 0xFF);
        }
    }
}

bool QuantisedRaster(FrameParts& frame, int32_t width, int32_t height, const uint32_t* pixels, int32_t sw,
                     int32_t sh, int32_t x, int32_t y) {
    const int64_t count = int64_t(width) * height;
    std::unique_ptr<uint32_t, MMDelete> window(static_cast<uint32_t*>(MM_AllocZero(size_t(count) * 4)));
    if (!window) return false;
    for (int32_t r = 0; r < height; ++r) {
        const int64_t sy = int64_t(r) + y;
        if (!Inside(sy, sh)) continue;
        for (int32_t c = 0; c < width; ++c) {
            const int64_t sx = int64_t(c) + x;
            if (Inside(sx, sw)) window.get()[int64_t(r) * width + c] = pixels[sy * sw + sx];
        }
    }
    auto quantiser = std::make_unique<GifQuantiser>(window.get(), count);
    quantiser->Run();
    for (int32_t i = 0; i < kColours; ++i) {
        const int32_t* e = quantiser->Entry(i);
        frame.map->Colors[i] = GifColorType{GifByteType(e[2]), GifByteType(e[1]), GifByteType(e[0])};
    }
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t p = window.get()[i];
        frame.raster[i] = GifByteType(quantiser->Search(int32_t(p & 0xFF), int32_t(p >> 8 & 0xFF), int32_t(p >> 16 & 0xFF)));
    }
    return true;
}

}  // namespace

void Gif_FixedColour(int32_t n, uint8_t rgb[3]) {
    const int32_t r = n >> 5 & 7, g = n >> 2 & 7, b = n & 3;
    rgb[0] = uint8_t((2 * r + 1) * 255 / 16);
    rgb[1] = uint8_t((2 * g + 1) * 255 / 16);
    rgb[2] = uint8_t((2 * b + 1) * 255 / 8);
}

uint8_t Gif_FixedIndex(uint32_t r, uint32_t g, uint32_t b) {
    return uint8_t((r * 8 / 256) * 32 + (g * 8 / 256) * 4 + b * 4 / 256);
}

int32_t Gif_Open(int32_t width, int32_t height) {
    if (width < 1 || width > GIF_MAX_SIDE || height < 1 || height > GIF_MAX_SIDE) {
        ConsoleChannel.Printf("gif_open: dimensions %d x %d are outside 1 to %d\n", width, height, GIF_MAX_SIDE);
        return -1;
    }
    const int32_t slot = FreeSlot();
    if (slot < 0) return -1;
    const int32_t buffer = Buffer_Create(GIF_BUFFER_SIZE, buffer_grow, 1);
    if (buffer < 0) return -1;
    int error = 0;
    GifFileType* gif = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), WriteToBuffer, &error);
    if (!gif) {
        Buffer_Free(buffer);
        return -1;
    }
    GifColorType palette[kColours];
    FixedPalette(palette);
    gif->SColorMap = GifMakeMapObject(kColours, palette);
    if (!gif->SColorMap) {
        gif->UserData = reinterpret_cast<void*>(kDiscardOutput);
        EGifCloseFile(gif, nullptr);
        Buffer_Free(buffer);
        return -1;
    }
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = kColourResolution;
    gif->SBackGroundColor = 0;
    gif->AspectByte = 0;
    gif->ExtensionBlockCount = 0;
    gif->ExtensionBlocks = nullptr;
    s_Slots[slot] = GifSlot{gif, buffer};
    HoldBuffer(buffer, +1);
    return slot;
}

void Gif_SetBackground(int32_t handle, uint32_t colour) {
    if (GifSlot* slot = SlotOf(handle))
        slot->gif->SBackGroundColor = Gif_FixedIndex(colour & 0xFF, colour >> 8 & 0xFF, colour >> 16 & 0xFF);
}

bool Gif_IsOpen(int32_t handle) { return SlotOf(handle) != nullptr; }

bool Gif_GetInfo(int32_t handle, int32_t* width, int32_t* height, int32_t* background, int32_t* buffer) {
    const GifSlot* slot = SlotOf(handle);
    if (!slot) return false;
    if (width) *width = slot->gif->SWidth;
    if (height) *height = slot->gif->SHeight;
    if (background) *background = slot->gif->SBackGroundColor;
    if (buffer) *buffer = slot->buffer;
    return true;
}

int32_t Gif_AddFrame(int32_t handle, const uint32_t* pixels, int32_t sw, int32_t sh, int32_t delay, int32_t x,
                     int32_t y, bool fixedPalette) {
    GifSlot* slot = SlotOf(handle);
    if (!slot) return -1;
    GifFileType* gif = slot->gif;
    const int32_t width = gif->SWidth, height = gif->SHeight;

    FrameParts frame;
    frame.map = fixedPalette ? GifMakeMapObject(kColours, gif->SColorMap->Colors) : GifMakeMapObject(kColours, nullptr);
    if (!frame.map || !AddExtensions(frame, delay)) return -1;
    const size_t count = size_t(width) * size_t(height);
    frame.raster = static_cast<GifByteType*>(malloc(count));
    if (!frame.raster) return -1;
    memset(frame.raster, gif->SBackGroundColor, count);

    // Pixels that could not be read give no frame rather than a frame of background.
    if (!pixels || sw < 0 || sh < 0) return -1;
    if (fixedPalette)
        FixedRaster(frame.raster, width, height, pixels, sw, sh, x, y);
    else if (!QuantisedRaster(frame, width, height, pixels, sw, sh, x, y))
        return -1;

    // The frame's parts move into a new image of the GIF: giflib's copying form would share the
    // extension blocks' bytes between the copy and these parts.
    SavedImage* image = GifMakeSavedImage(gif, nullptr);
    if (!image) return -1;
    image->ImageDesc.Left = 0;
    image->ImageDesc.Top = 0;
    image->ImageDesc.Width = width;
    image->ImageDesc.Height = height;
    image->ImageDesc.Interlace = false;
    image->ImageDesc.ColorMap = frame.map;
    image->RasterBits = frame.raster;
    image->ExtensionBlockCount = frame.blockCount;
    image->ExtensionBlocks = frame.blocks;
    frame.map = nullptr;
    frame.raster = nullptr;
    frame.blocks = nullptr;
    frame.blockCount = 0;
    return 0;
}

int32_t Gif_Finish(int32_t handle) {
    GifSlot* slot = SlotOf(handle);
    if (!slot) return -1;
    GifFileType* gif = slot->gif;
    const int32_t buffer = slot->buffer;
    *slot = GifSlot{nullptr, -1};
    HoldBuffer(buffer, -1);
    // The encoder frees only what it made itself while writing (it writes from copies of the global
    // map): the frames and the global map are freed here once the file is written.
    GifFileType frames{};
    frames.SavedImages = gif->SavedImages;
    frames.ImageCount = gif->ImageCount;
    ColorMapObject* palette = gif->SColorMap;
    EGifSpew(gif);
    GifFreeSavedImages(&frames);
    GifFreeMapObject(palette);
    return buffer;
}

void Gif_FreeAll() {
    for (int32_t i = 0; i < s_Capacity; ++i) {
        GifFileType* gif = s_Slots[i].gif;
        if (!gif) continue;
        HoldBuffer(s_Slots[i].buffer, -1);
        gif->UserData = reinterpret_cast<void*>(kDiscardOutput);
        GifFreeSavedImages(gif);
        EGifCloseFile(gif, nullptr);
    }
    MM_Free(s_Slots);
    s_Slots = nullptr;
    s_Capacity = 0;
}
