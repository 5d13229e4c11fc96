// CBitmap32, the 32-bit RGBA bitmap that sprites and backgrounds keep for editing at run time (built
// from a TBitmap, background removal, edge softening, alpha from another bitmap, resizing, opaque
// bounds, back to a TBitmap), and write_png_file, which writes RGBA pixels as a PNG in the save area.
#pragma once
#include <cstdint>

class TBitmap;

class CBitmap32 {
public:
    // Every constructor starts from an empty, invalid bitmap and builds through the member of the
    // same meaning below; a source it cannot use leaves the bitmap invalid (0 x 0, no pixels).
    CBitmap32() = default;
    explicit CBitmap32(const CBitmap32* other) { CopyFrom(other); }
    CBitmap32(const CBitmap32* other, int32_t x, int32_t y, int32_t w, int32_t h) { CreatePart(other, x, y, w, h); }
    CBitmap32(int32_t w, int32_t h, uint32_t colour) { CreateFilled(w, h, colour); }
    CBitmap32(TBitmap* image, bool removeBackground, bool smooth) { CreateFromImage(image, removeBackground, smooth); }
    CBitmap32(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha) {
        CreateFromImageEx(image, removeBackground, smooth, keepAlpha);
    }
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    void CopyFrom(const CBitmap32* other);
    // The rectangle (x, y, w, h) of a valid bitmap; negative values and rectangles that pass its right
    // or bottom edge are refused.
    void CreatePart(const CBitmap32* other, int32_t x, int32_t y, int32_t w, int32_t h);
    // Sides below 2 become 1; every pixel the colour (0xBBGGRR) with alpha 255.
    void CreateFilled(int32_t w, int32_t h, uint32_t colour);
    void CreateFromImage(TBitmap* image, bool removeBackground, bool smooth);
    // Formats 6 and 7, alpha set to 255; then the optional background removal and smoothing.
    void CreateFromImageOpaque(TBitmap* image, bool removeBackground, bool smooth);
    // Format 7 only, rows copied with their alpha; then the same optional passes.
    void CreateFromImageRaw(TBitmap* image, bool removeBackground, bool smooth);
    void CreateFromImageEx(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha);
    // Takes over a memory-manager block of w x h pixels (R, G, B, A bytes), freed with the bitmap:
    // decoded images become bitmaps without a copy. False, the block staying the caller's, when the
    // size is negative or too large for one bitmap.
    bool Adopt(uint32_t* pixels, int32_t w, int32_t h);
    // In place, what CreateFromImageEx does to the copied rows: alpha made opaque unless kept, then
    // the optional background removal and smoothing.
    void Convert(bool removeBackground, bool smooth, bool keepAlpha);

    // Each pixel's alpha becomes min(alpha, (R + G + B) / 3 of the other's pixel) over the common size.
    void AlphaFromBitmap(const CBitmap32* other);
    // Nearest-neighbour resize; nothing when invalid, unchanged, or a side is below 1.
    void Resize(int32_t w, int32_t h);
    // A new four-float rectangle (left, top, right, bottom) from the memory manager, owned by the
    // caller: the bounds of the pixels with non-zero alpha; (width - 1, height - 1, 0, 0) when there
    // are none; all zero for an invalid or empty bitmap.
    float* GetOpaqueBounds() const;
    // A new format-7 TBitmap of the same size and rows; null for an invalid bitmap.
    TBitmap* ToImage() const;

    // The background colour (the bottom-left pixel's RGB) becomes transparent, then edge colours spread.
    void RemoveBackground();
    // Each transparent pixel takes the RGB of its first opaque neighbour (left, right, above, below).
    void SpreadEdgeColours();
    // Lowers by 32 the alpha of every pixel of at least 32 next to (or at) each transparent pixel.
    void SmoothEdges();

    bool IsValid() const { return m_valid; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    uint32_t* GetPixelArray(int32_t* byteLength) const {
        if (byteLength) *byteLength = m_byteLength;
        return m_pixels;
    }

private:
    void Clear();
    // Makes room for w x h pixels (zero-filled) and marks the bitmap valid; false when it cannot.
    bool Allocate(int32_t w, int32_t h);
    void TakeOver(CBitmap32& other);
    // The image's rows when the block holds them all at the row length of its format; else null.
    static const uint8_t* ImageRows(TBitmap* image, int32_t* rowLength);
    void ApplyPasses(bool removeBackground, bool smooth);

    bool m_valid = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_byteLength = 0;
    uint32_t* m_pixels = nullptr;
};

// Writes width x height RGBA pixels (rows top to bottom, R G B A in memory) as an 8-bit RGBA PNG to
// the named file in the save area, creating its folders. True only when every step succeeded; on a
// failure the step's "[write_png_file] ..." line goes to the console and the file is left as it was.
bool write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height);
