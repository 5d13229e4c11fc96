// TBitmap and TBitmapFrames: the header-and-rows pixel block, its creation on first access, copies,
// take-overs, and frames taken from decoded 32-bit pixels.
#include "Files/Platform/TBitmap.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

namespace H = PixelBlockHeader;

// Builds the value byte by byte, low byte first, so the result does not depend on the host's byte
// order or on the field's alignment: bytes 52, 0, 0, 0 read as 52.
uint32_t ReadU32(const uint8_t* block, int32_t offset) {
    const uint8_t* p = block + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadU16(const uint8_t* block, int32_t offset) {
    return uint16_t(block[offset] | block[offset + 1] << 8);
}
void WriteU32(uint8_t* block, int32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[offset + i] = uint8_t(value >> (8 * i));
}
void WriteU16(uint8_t* block, int32_t offset, uint16_t value) {
    block[offset] = uint8_t(value);
    block[offset + 1] = uint8_t(value >> 8);
}

// Indexed by the TBitmapFormat value. Formats start at 1, so entry 0 only fills the gap, and an
// index must be range-checked first.
constexpr uint16_t kBitsPerPixel[] = {0, 1, 4, 8, 15, 16, 24, 32};

// The reverse of kBitsPerPixel, for a count read back from a header. A count outside the table, 0
// included, is taken as 32-bit.
int32_t FormatOfBits(uint16_t bits) {
    switch (bits) {
        case 1: return TBITMAP_1BIT;
        case 4: return TBITMAP_4BIT;
        case 8: return TBITMAP_8BIT;
        case 15: return TBITMAP_15BIT;
        case 16: return TBITMAP_16BIT;
        case 24: return TBITMAP_24BIT;
        default: return TBITMAP_32BIT;
    }
}

// Fills every header field this system sets: pixel offset, info size, size, planes, bits, compression.
void FillHeader(uint8_t* block, int32_t width, int32_t height, uint16_t bits) {
    WriteU32(block, H::PIXEL_OFFSET, H::LENGTH);
    WriteU32(block, H::INFO_SIZE, H::INFO_LENGTH);
    WriteU32(block, H::WIDTH, uint32_t(width));
    WriteU32(block, H::HEIGHT, uint32_t(height));
    WriteU16(block, H::PLANES, 1);
    WriteU16(block, H::BITS_PER_PIXEL, bits);
    WriteU32(block, H::COMPRESSION, 0);
}

// A header that places its rows inside the block: the pixel offset is past the header and within
// the length, and a 32-bit image of the stated size fits after it.
bool HeaderFits(const uint8_t* block, int32_t length) {
    // The length test comes first because the reads below need a whole header in the block.
    if (!block || length < H::LENGTH) return false;
    const uint32_t offset = ReadU32(block, H::PIXEL_OFFSET);
    const int32_t width = int32_t(ReadU32(block, H::WIDTH));
    const int32_t height = int32_t(ReadU32(block, H::HEIGHT));
    if (offset < uint32_t(H::LENGTH) || offset > uint32_t(length) || width < 0 || height < 0) return false;
    // Four bytes a pixel: a 10 x 10 image needs 400 bytes, so with its rows at offset 52 the block
    // must hold at least 452.
    return int64_t(width) * height * 4 <= int64_t(length) - offset;
}

}  // namespace

int64_t TBitmap_RowLength(int32_t format, int64_t width) {
    switch (format) {
        case TBITMAP_1BIT: return width / 8;
        case TBITMAP_4BIT: return width / 2;
        case TBITMAP_8BIT: return width;
        case TBITMAP_15BIT:
        case TBITMAP_16BIT: return 2 * width;
        case TBITMAP_24BIT: return 3 * width;
        case TBITMAP_32BIT: return 4 * width;
        default: return 0;
    }
}

TBitmap::TBitmap() { Recompute(); }

TBitmap::~TBitmap() { MM_Free(m_block); }

// Must follow each change of width or format. The product is made in 64 bits, and one past the
// int32 range is stored as 0: 600,000,000 pixels of 32 bits would need 2,400,000,000 bytes a row.
void TBitmap::Recompute() {
    const int64_t length = TBitmap_RowLength(m_format, m_width);
    m_rowLength = length > INT32_MAX || length < INT32_MIN ? 0 : int32_t(length);
}

void TBitmap::SetWidth(int32_t width) {
    m_width = width;
    Recompute();
    ++m_changeCount;
}

void TBitmap::SetHeight(int32_t height) {
    m_height = height;
    Recompute();
    ++m_changeCount;
}

void TBitmap::SetFormat(int32_t format) {
    m_format = format;
    Recompute();
    ++m_changeCount;
}

uint8_t* TBitmap::BeginAccess(int32_t row, uint8_t** rowAddress, int32_t* rowLength) {
    if (!m_block) {
        const int64_t bytes = int64_t(m_height) * m_rowLength;
        // The height is tested by itself because a negative one times a row length of 0 gives 0
        // bytes and would pass. The upper limit leaves room for the header in the int32 block
        // length.
        if (m_height < 0 || m_rowLength < 0 || bytes > INT32_MAX - H::LENGTH) return nullptr;
        m_blockLength = int32_t(H::LENGTH + bytes);
        m_block = static_cast<uint8_t*>(MM_AllocZero(size_t(m_blockLength)));
        if (!m_block) {
            m_blockLength = 0;
            return nullptr;
        }
        // The length and size fields are recorded too: Assign copies by the block length and reads
        // the width back from the copy's header.
        const bool known = m_format >= TBITMAP_1BIT && m_format <= TBITMAP_32BIT;
        // The range test keeps the index inside the table. An unknown format has a row length of
        // 0, so its block is a header alone, marked 32 bits.
        FillHeader(m_block, m_width, m_height, known ? kBitsPerPixel[m_format] : 32);
        m_pixels = m_block + H::LENGTH;
    }
    if (rowAddress) {
        // Measured against the block rather than m_height, which may have changed since the block
        // was made. With 16-byte rows and 32 pixel bytes, row 1 ends at 32 and is given, while row
        // 2 would end at 48 and gives null.
        const bool inside = row >= 0 && (int64_t(row) + 1) * m_rowLength <= PixelBytes();
        *rowAddress = inside ? m_pixels + int64_t(row) * m_rowLength : nullptr;
    }
    if (rowLength) *rowLength = m_rowLength;
    return m_pixels;
}

int64_t TBitmap::PixelBytes() const { return m_block ? int64_t(m_blockLength) - (m_pixels - m_block) : 0; }

// Size and format stay, so the next BeginAccess makes a new zero-filled block from them.
void TBitmap::FreePixels() {
    MM_Free(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockLength = 0;
    ++m_changeCount;
}

void TBitmap::Assign(const TBitmap* other) {
    MM_Free(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockLength = 0;
    if (!other) return;
    m_width = other->m_width;
    m_height = other->m_height;
    if (!other->m_block || other->m_blockLength < H::LENGTH) {
        // The width has just changed, and a later BeginAccess sizes its block from the row length.
        Recompute();
        return;
    }
    m_block = static_cast<uint8_t*>(MM_Alloc(size_t(other->m_blockLength)));
    if (!m_block) {
        Recompute();
        return;
    }
    std::memcpy(m_block, other->m_block, size_t(other->m_blockLength));
    m_blockLength = other->m_blockLength;
    uint32_t offset = ReadU32(m_block, H::PIXEL_OFFSET);
    // An offset outside the block falls back to the end of the header, which keeps m_pixels within
    // the copy.
    if (offset < uint32_t(H::LENGTH) || offset > uint32_t(m_blockLength)) offset = H::LENGTH;
    m_pixels = m_block + offset;
    // Setters on the other image change its fields but not its block, so the header is what
    // describes the copied rows.
    m_width = int32_t(ReadU32(m_block, H::WIDTH));
    m_format = FormatOfBits(ReadU16(m_block, H::BITS_PER_PIXEL));
    Recompute();
    ++m_changeCount;
}

bool TBitmap::Attach(uint8_t* block, int32_t length) {
    // Tested before any member changes, so a refusal leaves this image as it was. After success
    // the destructor releases the block with MM_Free, so it must come from that allocator.
    if (!HeaderFits(block, length)) return false;
    m_block = block;
    m_blockLength = length;
    m_pixels = block + ReadU32(block, H::PIXEL_OFFSET);
    m_width = int32_t(ReadU32(block, H::WIDTH));
    m_height = int32_t(ReadU32(block, H::HEIGHT));
    m_format = TBITMAP_32BIT;
    Recompute();
    return true;
}

TBitmapFrames::TBitmapFrames(const void* pixels, int32_t width, int32_t height) {
    const int64_t bytes = int64_t(width) * height * 4;
    // Returning here leaves the block null and the frame count 0, so GetFrame gives null.
    if (!pixels || width < 0 || height < 0 || bytes > INT32_MAX - H::LENGTH) return;
    m_blockLength = int32_t(H::LENGTH + bytes);
    m_block = static_cast<uint8_t*>(MM_AllocZero(size_t(m_blockLength)));
    if (!m_block) {
        m_blockLength = 0;
        return;
    }
    FillHeader(m_block, width, height, 32);
    // An image of no pixels still gets its header block and counts as a frame.
    if (bytes > 0) std::memcpy(m_block + H::LENGTH, pixels, size_t(bytes));
    m_frameCount = 1;
}

TBitmapFrames::~TBitmapFrames() { MM_Free(m_block); }

TBitmap* TBitmapFrames::GetFrame(int32_t n) const {
    if (n < 0 || n >= m_frameCount) return nullptr;
    // Each call copies the whole block, so the frame the caller receives does not depend on this
    // object's lifetime.
    auto* copy = static_cast<uint8_t*>(MM_Alloc(size_t(m_blockLength)));
    if (!copy) return nullptr;
    std::memcpy(copy, m_block, size_t(m_blockLength));
    auto* frame = new TBitmap();
    // A refused copy was not taken over, so it is freed here separately from the frame.
    if (!frame->Attach(copy, m_blockLength)) {
        MM_Free(copy);
        delete frame;
        return nullptr;
    }
    return frame;
}
