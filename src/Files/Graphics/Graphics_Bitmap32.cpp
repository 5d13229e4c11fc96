// CBitmap32: building from images, parts and colours, the background, edge and alpha passes,
// nearest-neighbour resizing, opaque bounds and the way back to a TBitmap.
#include "Files/Graphics/Graphics_Bitmap32.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Files/Platform/TBitmap.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr uint32_t RGB_MASK = 0x00FFFFFF;
constexpr uint32_t ALPHA_MASK = 0xFF000000;
// Moving the cursor out of range ends this side while the other continues.
constexpr uint32_t ALPHA_STEP = 32;

uint32_t AlphaOf(uint32_t pixel) { return pixel >> 24; }
}  // namespace

// Adopted blocks are released here too, so they must come from the memory manager.
CBitmap32::~CBitmap32() { MM_Free(m_pixels); }

void CBitmap32::Clear() {
    MM_Free(m_pixels);
    m_pixels = nullptr;
    m_valid = false;
    m_width = m_height = m_byteLength = 0;
}

// The old pixels are dropped first, so a refusal leaves the bitmap empty and invalid. A size with
// a zero side succeeds with no block: valid, but with null pixels.
bool CBitmap32::Allocate(int32_t w, int32_t h) {
    Clear();
    // Computed in 64 bits so that the limit can be tested: 32768 x 16384 pixels need 2,147,483,648
    // bytes, one more than the length field can hold, and are refused.
    const int64_t bytes = int64_t(w) * h * 4;
    if (w < 0 || h < 0 || bytes > INT32_MAX) return false;
    if (bytes > 0) {
        m_pixels = static_cast<uint32_t*>(MM_AllocZero(size_t(bytes)));
        if (!m_pixels) return false;
    }
    m_valid = true;
    m_width = w;
    m_height = h;
    m_byteLength = int32_t(bytes);
    return true;
}

void CBitmap32::TakeOver(CBitmap32& other) {
    Clear();
    m_valid = other.m_valid;
    m_width = other.m_width;
    m_height = other.m_height;
    m_byteLength = other.m_byteLength;
    m_pixels = other.m_pixels;
    // The pointer must be nulled before Clear, or Clear would free the block that this bitmap now
    // owns.
    other.m_pixels = nullptr;
    other.Clear();
}

// The source must be another bitmap, because this one is emptied before the source is read.
void CBitmap32::CopyFrom(const CBitmap32* other) {
    Clear();
    if (!other || !other->m_valid) return;
    if (Allocate(other->m_width, other->m_height) && m_byteLength > 0)
        std::memcpy(m_pixels, other->m_pixels, size_t(m_byteLength));
}

void CBitmap32::CreatePart(const CBitmap32* other, int32_t x, int32_t y, int32_t w, int32_t h) {
    Clear();
    if (!other || !other->m_valid || x < 0 || y < 0 || w < 0 || h < 0) return;
    // The sums are 64-bit so that a large x plus w cannot wrap and pass. In a bitmap 10 wide, x 8
    // with w 3 reaches 11 and is refused.
    if (int64_t(x) + w > other->m_width || int64_t(y) + h > other->m_height) return;
    if (!Allocate(w, h) || m_byteLength == 0) return;
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(m_pixels + int64_t(row) * w, other->m_pixels + int64_t(y + row) * other->m_width + x,
                    size_t(w) * 4);
}

void CBitmap32::CreateFilled(int32_t w, int32_t h, uint32_t colour) {
    if (w < 2) w = 1;
    if (h < 2) h = 1;
    if (!Allocate(w, h)) return;
    // The top byte of the colour is ignored: 0x123456 is stored as 0xFF123456.
    std::fill(m_pixels, m_pixels + int64_t(w) * h, (colour & RGB_MASK) | ALPHA_MASK);
}

// Asks the image for its first row and row length, then checks that the block really holds height
// x row length bytes, since the callers step through it without further checks.
const uint8_t* CBitmap32::ImageRows(TBitmap* image, int32_t* rowLength) {
    uint8_t* row0 = nullptr;
    if (!image || image->GetWidth() < 0 || image->GetHeight() < 0) return nullptr;
    image->BeginAccess(0, &row0, rowLength);
    // A block made before the size or format last changed may be smaller than the rows now claim.
    const int64_t wanted = int64_t(image->GetHeight()) * *rowLength;
    if (*rowLength < 0 || wanted > image->PixelBytes()) return nullptr;
    // Callers read null as a refusal, so an image with no bytes gets a non-null pointer, which
    // they never read through.
    return wanted == 0 ? reinterpret_cast<const uint8_t*>("") : row0;
}

void CBitmap32::CreateFromImage(TBitmap* image, bool removeBackground, bool smooth) {
    CreateFromImageOpaque(image, removeBackground, smooth);
}

void CBitmap32::CreateFromImageOpaque(TBitmap* image, bool removeBackground, bool smooth) {
    Clear();
    if (!image) return;
    const int32_t format = image->GetFormat();
    if (format != TBITMAP_24BIT && format != TBITMAP_32BIT) return;
    int32_t rowLength = 0;
    const uint8_t* rows = ImageRows(image, &rowLength);
    if (!rows || !Allocate(image->GetWidth(), image->GetHeight())) return;
    // Bytes per source pixel; the 24-bit format has no alpha byte to step over.
    const int32_t step = format == TBITMAP_24BIT ? 3 : 4;
    for (int32_t y = 0; y < m_height; ++y) {
        // Rows are found by the image's own row length, which may differ from width x step.
        const uint8_t* src = rows + int64_t(y) * rowLength;
        uint32_t* dst = m_pixels + int64_t(y) * m_width;
        // Bytes 10, 20, 30 become 0xFF1E140A; in the 32-bit format the fourth byte is skipped.
        for (int32_t x = 0; x < m_width; ++x, src += step)
            dst[x] = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 | ALPHA_MASK;
    }
    ApplyPasses(removeBackground, smooth);
}

void CBitmap32::CreateFromImageRaw(TBitmap* image, bool removeBackground, bool smooth) {
    Clear();
    if (!image || image->GetFormat() != TBITMAP_32BIT) return;
    int32_t rowLength = 0;
    const uint8_t* rows = ImageRows(image, &rowLength);
    if (!rows || !Allocate(image->GetWidth(), image->GetHeight())) return;
    // The width test keeps memcpy from being called with the null pixels of an empty bitmap.
    for (int32_t y = 0; y < m_height && m_width > 0; ++y)
        std::memcpy(m_pixels + int64_t(y) * m_width, rows + int64_t(y) * rowLength, size_t(m_width) * 4);
    ApplyPasses(removeBackground, smooth);
}

// Builds in a temporary and moves the result in, so a source that cannot be used leaves this
// bitmap empty and invalid rather than with its old picture.
void CBitmap32::CreateFromImageEx(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha) {
    CBitmap32 built;
    if (keepAlpha)
        built.CreateFromImageRaw(image, removeBackground, smooth);
    else
        built.CreateFromImage(image, removeBackground, smooth);
    TakeOver(built);
}

bool CBitmap32::Adopt(uint32_t* pixels, int32_t w, int32_t h) {
    const int64_t bytes = int64_t(w) * h * 4;
    // All refusals come before Clear, so a failed call changes neither this bitmap nor the
    // caller's block.
    if (w < 0 || h < 0 || bytes > INT32_MAX || (bytes > 0 && !pixels)) return false;
    Clear();
    m_pixels = bytes > 0 ? pixels : nullptr;
    // An empty bitmap stores no pixels, yet the call succeeded and ownership has passed, so the
    // block is freed here.
    if (bytes == 0) MM_Free(pixels);
    m_valid = true;
    m_width = w;
    m_height = h;
    m_byteLength = int32_t(bytes);
    return true;
}

void CBitmap32::Convert(bool removeBackground, bool smooth, bool keepAlpha) {
    if (!m_valid) return;
    if (!keepAlpha) {
        const int64_t count = int64_t(m_width) * m_height;
        for (int64_t i = 0; i < count; ++i) m_pixels[i] |= ALPHA_MASK;
    }
    ApplyPasses(removeBackground, smooth);
}

// Smoothing depends on background removal: asking for smooth alone changes nothing.
void CBitmap32::ApplyPasses(bool removeBackground, bool smooth) {
    if (!removeBackground) return;
    RemoveBackground();
    if (smooth) SmoothEdges();
}

void CBitmap32::RemoveBackground() {
    if (!m_valid || m_width == 0 || m_height == 0) return;
    // Rows run top to bottom, so the bottom-left pixel starts the last row: index 8 in a 4 x 3
    // bitmap. Its alpha is left out of the comparison.
    const uint32_t background = m_pixels[int64_t(m_height - 1) * m_width] & RGB_MASK;
    const int64_t count = int64_t(m_width) * m_height;
    // Every pixel of that colour is cleared, even one enclosed by the picture. The RGB stays and
    // only the alpha becomes 0.
    for (int64_t i = 0; i < count; ++i)
        if ((m_pixels[i] & RGB_MASK) == background) m_pixels[i] = background;
    SpreadEdgeColours();
}

// Works in place, yet colours travel just one pixel: a filled pixel keeps alpha 0 and so never
// serves as a source for the next. The scan order therefore does not affect the result.
void CBitmap32::SpreadEdgeColours() {
    if (!m_valid) return;
    for (int32_t y = 0; y < m_height; ++y) {
        uint32_t* row = m_pixels + int64_t(y) * m_width;
        for (int32_t x = 0; x < m_width; ++x) {
            if (AlphaOf(row[x]) != 0) continue;
            // Neighbours beyond the bitmap's edge are null and are skipped below.
            const uint32_t* candidates[4] = {
                x > 0 ? &row[x - 1] : nullptr,
                x + 1 < m_width ? &row[x + 1] : nullptr,
                y > 0 ? &row[x - m_width] : nullptr,
                y + 1 < m_height ? &row[x + m_width] : nullptr,
            };
            for (const uint32_t* n : candidates) {
                if (n && AlphaOf(*n) != 0) {
                    row[x] = *n & RGB_MASK;
                    break;
                }
            }
        }
    }
}

// Reductions add up in place: an opaque pixel touching three transparent ones falls from 255 to
// 159. From 255 it stops at 31 and stays visible, but an alpha of 64 can reach 0 and, if the scan
// has not passed it yet, then counts as transparent itself.
void CBitmap32::SmoothEdges() {
    if (!m_valid) return;
    for (int32_t y = 0; y < m_height; ++y) {
        for (int32_t x = 0; x < m_width; ++x) {
            if (AlphaOf(m_pixels[int64_t(y) * m_width + x]) != 0) continue;
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, m_height - 1); ++ny) {
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, m_width - 1); ++nx) {
                    uint32_t& p = m_pixels[int64_t(ny) * m_width + nx];
                    // The test keeps the alpha from wrapping below 0; the subtraction touches only
                    // the top byte, so the colour is unchanged.
                    if (AlphaOf(p) >= ALPHA_STEP) p -= ALPHA_STEP << 24;
                }
            }
        }
    }
}

void CBitmap32::AlphaFromBitmap(const CBitmap32* other) {
    if (!m_valid || !other) return;
    // An invalid other bitmap is 0 x 0, so the common area is empty and nothing changes.
    const int32_t w = std::min(m_width, other->m_width);
    const int32_t h = std::min(m_height, other->m_height);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t& p = m_pixels[int64_t(y) * m_width + x];
            const uint32_t q = other->m_pixels[int64_t(y) * other->m_width + x];
            // The other's RGB average acts as a mask that can only lower alpha: 90, 120, 30 give
            // 80, so 255 becomes 80 while 50 stays 50. Its own alpha is not used.
            const uint32_t grey = ((q & 0xFF) + (q >> 8 & 0xFF) + (q >> 16 & 0xFF)) / 3;
            p = (p & RGB_MASK) | std::min(AlphaOf(p), grey) << 24;
        }
    }
}

void CBitmap32::Resize(int32_t w, int32_t h) {
    if (!m_valid || (w == m_width && h == m_height) || w < 1 || h < 1) return;
    const int64_t bytes = int64_t(w) * h * 4;
    if (bytes > INT32_MAX) return;
    // The block need not be zeroed because the loops write every pixel. The old pixels remain in
    // place until it is filled, so a failed allocation leaves the bitmap as it was.
    auto* resized = static_cast<uint32_t*>(MM_Alloc(size_t(bytes)));
    if (!resized) return;
    for (int32_t y = 0; y < h; ++y) {
        // Rounds down, so the source row is always below m_height: going from 3 rows to 5 takes
        // rows 0, 0, 1, 1, 2.
        const int64_t sy = int64_t(y) * m_height / h;
        for (int32_t x = 0; x < w; ++x) {
            const int64_t sx = int64_t(x) * m_width / w;
            // An empty source has no pixel to take: the result is transparent black.
            resized[int64_t(y) * w + x] = m_byteLength > 0 ? m_pixels[sy * m_width + sx] : 0;
        }
    }
    MM_Free(m_pixels);
    m_pixels = resized;
    m_width = w;
    m_height = h;
    m_byteLength = int32_t(bytes);
}

float* CBitmap32::GetOpaqueBounds() const {
    auto* bounds = static_cast<float*>(MM_AllocZero(4 * sizeof(float)));
    // The caller can receive null when the rectangle itself could not be allocated.
    if (!bounds || !m_valid || m_width == 0 || m_height == 0) return bounds;
    // Starts inverted so that the first visible pixel sets all four edges. They are inclusive: a
    // single visible pixel at (2, 1) gives 2, 1, 2, 1. A 1 x 1 bitmap gives all zeros whether its
    // pixel is visible or not.
    int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
    for (int32_t y = 0; y < m_height; ++y) {
        const uint32_t* row = m_pixels + int64_t(y) * m_width;
        for (int32_t x = 0; x < m_width; ++x) {
            if (AlphaOf(row[x]) == 0) continue;
            left = std::min(left, x);
            top = std::min(top, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    bounds[0] = float(left);
    bounds[1] = float(top);
    bounds[2] = float(right);
    bounds[3] = float(bottom);
    return bounds;
}

TBitmap* CBitmap32::ToImage() const {
    if (!m_valid) return nullptr;
    // Owned until it is handed out: a refused allocation raises part way through.
    std::unique_ptr<TBitmap> image(new TBitmap());
    // Format and size are set before access is requested, because the rows are laid out from them.
    image->SetFormat(TBITMAP_32BIT);
    image->SetWidth(m_width);
    image->SetHeight(m_height);
    int32_t rowLength = 0;
    // A refused access returns null, and the owning pointer deletes the unfinished image.
    if (!image->BeginAccess(0, nullptr, &rowLength)) return nullptr;
    for (int32_t y = 0; y < m_height && m_width > 0; ++y) {
        uint8_t* row = nullptr;
        // Each row's address is asked for separately, so nothing is assumed about the spacing
        // between the image's rows.
        image->BeginAccess(y, &row, nullptr);
        std::memcpy(row, m_pixels + int64_t(y) * m_width, size_t(m_width) * 4);
    }
    image->EndAccess();
    // From here the caller owns the image and must delete it.
    return image.release();
}
