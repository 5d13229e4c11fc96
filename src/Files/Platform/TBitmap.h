// Pixel-buffer images: TBitmap, a width, height, one of seven pixel formats and one block holding a
// 52-byte header laid out like a device-independent bitmap's followed by the rows; TBitmapFrames, a
// one-frame image made from decoded 32-bit pixels from which TBitmaps are taken.
#pragma once
#include <cstdint>

// The block header: byte offsets of its fields, little-endian, each directly after the previous one.
namespace PixelBlockHeader {
constexpr int32_t TOTAL_SIZE = 0;       // not filled in
constexpr int32_t RESERVED = 4;         // not filled in
constexpr int32_t PIXEL_OFFSET = 8;     // distance of row 0 from the start of the block
constexpr int32_t INFO_SIZE = 12;       // 40
constexpr int32_t WIDTH = 16;
constexpr int32_t HEIGHT = 20;
constexpr int32_t PLANES = 24;          // 16-bit, 1
constexpr int32_t BITS_PER_PIXEL = 26;  // 16-bit
constexpr int32_t COMPRESSION = 28;     // 0
constexpr int32_t LENGTH = 52;          // image size, resolutions and colour counts follow, unused
constexpr int32_t INFO_LENGTH = 40;
}  // namespace PixelBlockHeader

// Pixel formats: 1, 4, 8, 16 (two kinds), 24 (R, G, B) and 32 bits (R, G, B, A) per pixel.
enum TBitmapFormat : int32_t {
    TBITMAP_1BIT = 1,
    TBITMAP_4BIT = 2,
    TBITMAP_8BIT = 3,
    TBITMAP_15BIT = 4,
    TBITMAP_16BIT = 5,
    TBITMAP_24BIT = 6,
    TBITMAP_32BIT = 7,
};

// Bytes per row of a format (integer division; rows are not aligned); 0 for an unknown format.
int64_t TBitmap_RowLength(int32_t format, int64_t width);

class TBitmap {
public:
    // An empty image: format 7, 0 x 0, no block.
    TBitmap();
    virtual ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // Store the value, recompute the row length and count a change. An existing block keeps its
    // size: readers check PixelBytes before walking the rows.
    virtual void SetWidth(int32_t width);
    virtual int32_t GetWidth() const { return m_width; }
    virtual void SetHeight(int32_t height);
    virtual int32_t GetHeight() const { return m_height; }
    virtual void SetFormat(int32_t format);
    virtual int32_t GetFormat() const { return m_format; }
    // The pixel base. On first use makes a zero-filled block of 52 + height x row length bytes with
    // its header filled (pixel offset, sizes, bits per pixel). The row's address (null outside the
    // rows) and the row length go to the outputs that are given. Null when the size is negative or
    // too large for one block.
    virtual uint8_t* BeginAccess(int32_t row, uint8_t** rowAddress, int32_t* rowLength);
    virtual void EndAccess() {}
    // Frees its own block and copies the other's (with its length); the width and format come from
    // the copy's header, the height is the other's. An other without a block leaves none.
    virtual void Assign(const TBitmap* other);
    virtual void FreePixels();
    virtual void* GetExtra() const { return m_extra; }
    // Takes over a block with a filled header (a previous block is not freed): format 7, size from
    // the header. A block whose header does not fit its length is refused (false) and stays the
    // caller's.
    virtual bool Attach(uint8_t* block, int32_t length);

    int32_t GetRowLength() const { return m_rowLength; }
    int32_t GetChangeCount() const { return m_changeCount; }
    int32_t GetBlockLength() const { return m_blockLength; }
    const uint8_t* GetBlock() const { return m_block; }
    // Bytes of the block from row 0 to its end (0 without a block).
    int64_t PixelBytes() const;

private:
    void Recompute();

    uint8_t* m_block = nullptr;
    void* m_extra = nullptr;
    uint8_t* m_pixels = nullptr;
    int32_t m_blockLength = 0;
    int32_t m_format = TBITMAP_32BIT;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rowLength = 0;
    int32_t m_changeCount = -1;
};

class TBitmapFrames {
public:
    // One frame: a block of 52 + width x height x 4 bytes, header filled, the pixels copied after it.
    // Without pixels, or with a negative or too large size, the frame count is 0.
    TBitmapFrames(const void* pixels, int32_t width, int32_t height);
    virtual ~TBitmapFrames();
    TBitmapFrames(const TBitmapFrames&) = delete;
    TBitmapFrames& operator=(const TBitmapFrames&) = delete;

    virtual bool IsAnimation() const { return false; }
    virtual int32_t GetFrameCount() const { return m_frameCount; }
    // A new format-7 TBitmap owning a copy of the block; null when n is not below the frame count.
    virtual TBitmap* GetFrame(int32_t n) const;

private:
    uint8_t* m_block = nullptr;
    int32_t m_blockLength = 0;
    int32_t m_frameCount = 0;
};
