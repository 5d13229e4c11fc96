// The buffer object: construction, alignment, the three end rules (stop, grow, wrap), typed item
// encoding including half precision, seek, resize and raw transfers; the fast-buffer variant.
#include "Files/Buffer/Buffer_Class.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Platform/MemoryManager.h"

// Moves typed values between script values and a block of bytes in two steps: a value becomes a
// BufferEncoded that WriteItem or PokeItem stores, and stored bytes become a BufferItem that
// Buffer_ItemToValue hands to the script. Write and Read share one position and align it first,
// while Peek and Poke take an offset and leave the position alone. m_size is the room, m_usedSize
// the high-water mark, and m_wrapOffset what alignment must remember of finished laps. Growth goes
// through Resize, which replaces the block, so pointers into m_data do not outlive it. CFastBuffer
// works on single bytes over the same fields.
static_assert(std::endian::native == std::endian::little, "buffer items are stored in host order");

namespace {

// The largest result of RoundAlignment, reached for requests whose low nine bits are 257 to 511.
constexpr int32_t kMaxAlignment = 512;
// Sizes stay clear of int32 overflow once the alignment is added to them.
constexpr int64_t kMaxSize = INT32_MAX - kMaxAlignment;

// Byte counts of the item types, indexed by code; 0 for the text types.
constexpr int32_t kItemSize[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};

// Rounds up to a power of two, which the masks in AlignUp and AlignPosition depend on. Only the
// low nine bits of the request count: 12 gives 16, 300 gives 512, and 512 itself masks to 0 and
// gives 1.
int32_t RoundAlignment(int32_t requested) {
    int32_t v = requested & 511;
    if (v <= 1) return 1;
    int32_t a = 1;
    while (a < v) a <<= 1;
    return a;
}

// Adding alignment - 1 and clearing the low bits gives the next multiple, at most alignment - 1
// bytes further on. That is why blocks are allocated with the alignment added to the size.
uint8_t* AlignUp(uint8_t* p, int32_t alignment) {
    uintptr_t u = reinterpret_cast<uintptr_t>(p);
    u = (u + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    return reinterpret_cast<uint8_t*>(u);
}

// Truncation toward zero with a defined result for NaN and out-of-range reals.
int64_t TruncToInt64(double v) {
    if (std::isnan(v)) return 0;
    // The literal rounds to 2^63 as a double, one more than int64 holds, so equality has to be
    // caught here too; the cast below is undefined for such values.
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// The C++ remainder takes the sign of v, so a negative result is lifted by m: Mod(-3, 10) is -3 +
// 10 = 7. m must be above 0.
int64_t Mod(int64_t v, int64_t m) {
    int64_t r = v % m;
    return r < 0 ? r + m : r;
}

}  // namespace

// Gives 0 for the text types as well as for unknown codes, so a 0 alone does not mean that the
// type is invalid; Buffer_IsDataType decides that.
int32_t Buffer_SizeOfType(int32_t type) {
    return (type >= 0 && type <= buffer_text) ? kItemSize[type] : 0;
}

bool Buffer_IsDataType(int32_t type) { return type >= buffer_u8 && type <= buffer_text; }

// ---------------------------------------------------------------------------------------------
// Half precision

uint16_t Buffer_FloatToHalf(float value) {
    // Works on the raw bits: sign, 8-bit exponent with bias 127 and 23-bit fraction. The half
    // keeps 10 fraction bits and has bias 15, hence the shifts by 13 and the exponent difference
    // of 112.
    uint32_t bits = std::bit_cast<uint32_t>(value);
    uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    int32_t e = static_cast<int32_t>((bits >> 23) & 0xFF);
    uint32_t m = bits & 0x7FFFFF;
    // Rounds on the highest of the 13 dropped bits: if it is set, one unit of the kept fraction is
    // added. r can then reach 0x800000, a carry out of the fraction.
    uint32_t r = m + ((m & 0x1000) ? 0x2000 : 0);
    // A NaN stays a NaN with its payload replaced by one fixed pattern. This must come before the
    // next test, which would turn it into infinity.
    if (e == 255 && m != 0) return sign | 0x7E00;
    // From 2^16 upwards (143 - 127 = 16), infinity included, nothing fits a half, so the result is
    // infinity with the same sign.
    if (e >= 143) return sign | 0x7C00;
    if (e >= 113) {
        // For 1.0, e is 127 and r is 0, which gives 15 * 1024 = 0x3C00.
        if (r < 0x800000) return sign | static_cast<uint16_t>((e - 112) * 1024 + (r >> 13));
        // The rounding carried, so the exponent goes up by one with a zero fraction. For 65520, e
        // is 142 and the result is 31 * 1024 = 0x7C00, which is infinity.
        return sign | static_cast<uint16_t>((e - 111) * 1024);
    }
    // Half denormals have no implied leading 1, so it is put in explicitly and shifted down. For
    // 2^-15, e is 112 and the fraction 0: 0x800000 >> 1 >> 13 = 512, and 512 x 2^-24 is 2^-15
    // again.
    if (e >= 102) return sign | static_cast<uint16_t>(((r | 0x800000) >> (113 - e)) >> 13);
    return sign;
}

float Buffer_HalfToFloat(uint16_t half) {
    uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    uint32_t e = (half >> 10) & 0x1F;
    uint32_t m = half & 0x3FF;
    if (e == 0) {
        // Zero and denormals: m x 2^-24 is exact in single precision.
        float v = std::ldexp(static_cast<float>(m), -24);
        // The sign is applied by negation, so a half of 0x8000 comes back as -0.0.
        return sign ? -v : v;
    }
    // Exponent 31 marks infinity (fraction 0) or NaN; it must map to the all-ones exponent of a
    // float, which adding 112 would not give.
    if (e == 31) return std::bit_cast<float>(sign | 0x7F800000u | (m << 13));
    return std::bit_cast<float>(sign | ((e + 112) << 23) | (m << 13));
}

// ---------------------------------------------------------------------------------------------
// Item encoding

bool Buffer_EncodeInt64(int32_t type, int64_t value, BufferEncoded& out) {
    // The integer types keep the low bytes of the value without a range check: 300 as buffer_u8
    // stores 44, and -1 as buffer_u16 stores 0xFFFF. The real types go to Buffer_EncodeNumber,
    // which handles all three itself, so the two functions cannot call each other endlessly.
    out.text = nullptr;
    out.length = Buffer_SizeOfType(type);
    uint64_t u = static_cast<uint64_t>(value);
    switch (type) {
        case buffer_u8:
        case buffer_s8:
        case buffer_bool:
            // For this type anything above 0 is true; zero and negative values are false.
            if (type == buffer_bool) u = value > 0 ? 1 : 0;
            out.bytes[0] = static_cast<uint8_t>(u);
            return true;
        case buffer_u16:
        case buffer_s16: {
            uint16_t v = static_cast<uint16_t>(u);
            memcpy(out.bytes, &v, 2);
            return true;
        }
        case buffer_u32:
        case buffer_s32: {
            uint32_t v = static_cast<uint32_t>(u);
            memcpy(out.bytes, &v, 4);
            return true;
        }
        case buffer_u64:
            memcpy(out.bytes, &u, 8);
            return true;
        case buffer_f16:
        case buffer_f32:
        case buffer_f64:
            return Buffer_EncodeNumber(type, static_cast<double>(value), out);
        default:
            // Text types and unknown codes end here. The length of -1 replaces the 0 from the size
            // table, which would otherwise look like an empty item.
            out.length = -1;
            return false;
    }
}

bool Buffer_EncodeNumber(int32_t type, double value, BufferEncoded& out) {
    out.text = nullptr;
    out.length = Buffer_SizeOfType(type);
    switch (type) {
        case buffer_f16: {
            uint16_t h = Buffer_FloatToHalf(static_cast<float>(value));
            memcpy(out.bytes, &h, 2);
            return true;
        }
        case buffer_f32: {
            float f = static_cast<float>(value);
            memcpy(out.bytes, &f, 4);
            return true;
        }
        case buffer_f64:
            memcpy(out.bytes, &value, 8);
            return true;
        case buffer_bool:
            // Needs its own case, because truncating first would turn 0.7 into 0. Here 0.7 is
            // true, while 0.5 and NaN are false.
            out.bytes[0] = value > 0.5 ? 1 : 0;
            return true;
        default:
            // The fraction is dropped toward zero before the low bytes are taken: -1.9 as
            // buffer_s8 becomes -1. NaN becomes 0.
            return Buffer_EncodeInt64(type, TruncToInt64(value), out);
    }
}

// Keeps a pointer to the text instead of copying it, so the text must live until the item is
// stored. buffer_string counts the NUL and buffer_text does not: "ab" takes 3 bytes or 2. Null, a
// wrong type or a text too long for a buffer leaves the length at -1.
bool Buffer_EncodeText(int32_t type, const char* text, BufferEncoded& out) {
    out.text = nullptr;
    out.length = -1;
    if (text == nullptr || (type != buffer_string && type != buffer_text)) return false;
    size_t n = strlen(text) + (type == buffer_string ? 1 : 0);
    if (n > static_cast<size_t>(kMaxSize)) return false;
    out.text = reinterpret_cast<const uint8_t*>(text);
    out.length = static_cast<int32_t>(n);
    return true;
}

bool Buffer_DecodeItem(int32_t type, const uint8_t* b, BufferItem& out) {
    // The real types below set only the number and keep the kind a fresh BufferItem starts with,
    // so this reset matters when an item is reused.
    out = BufferItem{};
    auto asInt32 = [&](int32_t v) { out.kind = BufferItem::Int32; out.integer = v; out.real = v; };
    auto asInt64 = [&](int64_t v) {
        out.kind = BufferItem::Int64;
        out.integer = v;
        out.real = static_cast<double>(v);
    };
    switch (type) {
        case buffer_u8: asInt32(b[0]); return true;
        case buffer_s8: asInt32(static_cast<int8_t>(b[0])); return true;
        case buffer_bool: asInt32(b[0]); return true;
        case buffer_u16: { uint16_t v; memcpy(&v, b, 2); asInt32(v); return true; }
        case buffer_s16: { int16_t v; memcpy(&v, b, 2); asInt32(v); return true; }
        // Given out as a 64-bit integer because the upper half of the unsigned range does not fit
        // int32.
        case buffer_u32: { uint32_t v; memcpy(&v, b, 4); asInt64(v); return true; }
        case buffer_s32: { int32_t v; memcpy(&v, b, 4); asInt32(v); return true; }
        // Read as signed, so stored values with the top bit set come out negative. The real copy
        // is rounded once the magnitude goes beyond 2^53.
        case buffer_u64: { int64_t v; memcpy(&v, b, 8); asInt64(v); return true; }
        case buffer_f16: { uint16_t h; memcpy(&h, b, 2); out.real = Buffer_HalfToFloat(h); return true; }
        case buffer_f32: { float f; memcpy(&f, b, 4); out.real = f; return true; }
        case buffer_f64: memcpy(&out.real, b, 8); return true;
        default: return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Construction

uint64_t Buffer_NextSerial() {
    static std::atomic<uint64_t> s_nextSerial{1};
    // Relaxed order is enough: the atomic addition alone makes the numbers differ between threads,
    // and no other data is published with them. The first number is 1.
    return s_nextSerial.fetch_add(1, std::memory_order_relaxed);
}

IBuffer::IBuffer() { InitEmptyFields(); }

// Overwrites the fields without freeing anything, so a live buffer must first go through FreeBlock
// and RValue_Free, as InitEmpty does. The constructors call it first so that the destructor finds
// defined fields.
void IBuffer::InitEmptyFields() {
    m_block = nullptr;
    m_blockSize = 0;
    m_data = nullptr;
    m_size = 0;
    m_alignment = 1;
    m_type = buffer_grow;
    m_position = 0;
    m_usedSize = 0;
    m_wrapOffset = 0;
    m_ownsBlock = 1;
    m_refCount = 0;
    m_scratch.v64 = 0;
    m_scratch.val = 0.0;
    m_scratch.flags = 0;
    m_scratch.kind = KIND_REAL;
}

// A negative or too large size gives an empty buffer, not an error. The block is larger than the
// size by the alignment, so m_data can move up to an aligned address and still have size bytes
// behind it. The bytes start as zero.
IBuffer::IBuffer(int32_t size, int32_t type, int32_t alignment) {
    InitEmptyFields();
    if (size < 0 || size > kMaxSize) size = 0;
    m_type = type;
    m_alignment = RoundAlignment(alignment);
    m_blockSize = size + m_alignment;
    m_block = static_cast<uint8_t*>(MM_AllocZero(static_cast<size_t>(m_blockSize)));
    m_data = AlignUp(m_block, m_alignment);
    m_size = m_block ? size : 0;
}

// Uses the given memory in place. Its start is not moved to an aligned address; the alignment only
// steers the position. With owns set, the block is later released with MM_Free, so it must come
// from the memory manager; otherwise it must outlive its use here.
IBuffer::IBuffer(void* data, int32_t size, int32_t type, int32_t alignment, bool owns) {
    InitEmptyFields();
    if (size < 0 || data == nullptr) size = 0;
    m_type = type;
    m_alignment = RoundAlignment(alignment);
    m_block = static_cast<uint8_t*>(data);
    m_data = m_block;
    m_size = size;
    m_blockSize = size + m_alignment;
    m_ownsBlock = owns ? 1 : 0;
}

IBuffer::~IBuffer() {
    FreeBlock();
    RValue_Free(&m_scratch);
}

CBuffer::~CBuffer() = default;

// Memory of an outside owner is only let go of, not freed. The pointers are cleared so that a
// second call does nothing; position, type and alignment stay as they were.
void IBuffer::FreeBlock() {
    if (m_ownsBlock && m_block) MM_Free(m_block);
    m_block = nullptr;
    m_data = nullptr;
    m_size = 0;
    m_usedSize = 0;
}

// The block and the scratch value are freed before the fields are overwritten, since their
// pointers would be lost afterwards. The type goes back to grow, the alignment to 1 and the
// reference count to 0.
void IBuffer::InitEmpty() {
    FreeBlock();
    RValue_Free(&m_scratch);
    InitEmptyFields();
}

// ---------------------------------------------------------------------------------------------
// Position rules

void IBuffer::AlignPosition() {
    int64_t a = m_alignment;
    // Rounds the point in the whole stream, not the position in the block. With size 10, alignment
    // 4 and one lap done, m_wrapOffset is 2; position 1 is stream point 3, rounds to 4 and becomes
    // position 2.
    int64_t p = ((static_cast<int64_t>(m_position) + m_wrapOffset + a - 1) & ~(a - 1)) - m_wrapOffset;
    m_position = static_cast<int32_t>(p > INT32_MAX ? INT32_MAX : p);
}

// Brings the position of a wrap buffer back into 0..size-1; the wrap offset keeps alignment
// measured on the whole stream of bytes, also when the size is not a multiple of the alignment.
// Callers make sure the size is above 0.
void IBuffer::WrapPosition() {
    if (m_position < m_size) return;
    int64_t laps = m_position / m_size;
    m_position = static_cast<int32_t>(m_position - laps * m_size);
    // Only the remainder of the laps is kept, since nothing else affects alignment. With size 10
    // and alignment 4, position 12 becomes 2 and the offset grows by 1 * (10 % 4) = 2.
    m_wrapOffset = static_cast<int32_t>((m_wrapOffset + laps * (m_size % m_alignment)) % m_alignment);
}

// Raises the high-water mark to end, capped at the size; a smaller end does not lower it.
void IBuffer::NoteUsed(int64_t end) {
    int64_t used = end > m_usedSize ? end : m_usedSize;
    m_usedSize = static_cast<int32_t>(used < m_size ? used : m_size);
}

// Doubles a grow buffer (from 4 when empty) until end fits.
bool IBuffer::GrowFor(int64_t end) {
    if (end > kMaxSize) return false;
    int64_t s = m_size > 0 ? m_size : 4;
    while (s < end) s *= 2;
    // Near the limit doubling would overshoot, so the buffer gets exactly the size needed. end was
    // checked above, so this fits.
    if (s > kMaxSize) s = end;
    return Resize(static_cast<int32_t>(s));
}

// Writes n bytes at stream point `at`, taken modulo the size, wrapping to the start as often as
// needed. Callers make sure the size is above 0.
void IBuffer::StoreWrapped(int64_t at, const uint8_t* bytes, int32_t n) {
    int64_t p = Mod(at, m_size);
    while (n > 0) {
        int32_t piece = static_cast<int32_t>(m_size - p < n ? m_size - p : n);
        memcpy(m_data + p, bytes, static_cast<size_t>(piece));
        bytes += piece;
        n -= piece;
        p += piece;
        if (p == m_size) p = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Element access

int32_t IBuffer::WriteItem(int32_t type, const BufferEncoded& item) {
    // Comes before every check, so even a refused write can leave the position moved up to the
    // next aligned point.
    AlignPosition();
    const bool wrap = m_type == buffer_wrap;
    if (wrap) {
        if (m_size <= 0) return BUFFER_NO_ROOM;  // an empty wrap buffer holds nothing
        WrapPosition();
    }
    // Room is checked before the type: at the end of a buffer that does not grow, a bad type also
    // reports BUFFER_NO_ROOM. A grow buffer may stand beyond its size after a seek, and the gap is
    // zero-filled when it grows.
    if (m_position < 0 || (m_position >= m_size && m_type != buffer_grow)) return BUFFER_NO_ROOM;
    if (!Buffer_IsDataType(type) || !item.Valid()) return BUFFER_BAD_TYPE;

    const int32_t n = item.length;
    int64_t end = static_cast<int64_t>(m_position) + n;
    if (end > m_size) {
        if (wrap) {
            // Byte by byte in pieces; each time the position reaches the end it wraps to the start.
            const uint8_t* src = item.Data();
            int32_t left = n;
            while (left > 0) {
                int32_t piece = m_size - m_position < left ? m_size - m_position : left;
                memcpy(m_data + m_position, src, static_cast<size_t>(piece));
                src += piece;
                left -= piece;
                m_position += piece;
                if (m_position == m_size) {
                    m_usedSize = m_size;
                    m_position = 0;
                    // One more lap is done, so the offset moves on by the size. Without this,
                    // later items would be aligned to the block's start and not to the stream.
                    m_wrapOffset = (m_size + m_wrapOffset) % m_alignment;
                }
            }
            NoteUsed(m_position);
            return BUFFER_OK;
        }
        if (m_type != buffer_grow || !GrowFor(end)) return BUFFER_NO_ROOM;
    }
    memcpy(m_data + m_position, item.Data(), static_cast<size_t>(n));
    // An item that ends exactly at the size leaves the position equal to the size, also in a wrap
    // buffer; WrapPosition brings it to the start on the next access.
    m_position = static_cast<int32_t>(end);
    NoteUsed(m_position);
    return BUFFER_OK;
}

int32_t IBuffer::ReadItem(int32_t type, BufferItem& out) {
    out = BufferItem{};
    AlignPosition();
    const bool wrap = m_type == buffer_wrap;
    if (wrap && m_size > 0) WrapPosition();
    if (m_position < 0 || m_position >= m_size) {
        // The marker goes into the item as well as the failure into the result, because Read hands
        // the item on to the script either way.
        out.real = BUFFER_READ_OUTSIDE;
        return BUFFER_BAD_TYPE;
    }
    if (type == buffer_string || type == buffer_text) {
        // Strings never wrap: the text ends at a NUL or at the end of the size.
        const uint8_t* start = m_data + m_position;
        const void* nul = memchr(start, 0, static_cast<size_t>(m_size - m_position));
        int32_t len = nul ? static_cast<int32_t>(static_cast<const uint8_t*>(nul) - start) : m_size - m_position;
        out.kind = BufferItem::Text;
        // Points into the block itself, so it is valid only until the buffer is written to,
        // resized or freed.
        out.text = reinterpret_cast<const char*>(start);
        out.length = len;
        out.terminated = nul != nullptr;
        // Steps over the NUL too: "ab" read at 0 leaves the position at 3. Without a NUL the
        // position ends one past the size, so the next read from a buffer that does not wrap is
        // outside.
        m_position += len + 1;
        return BUFFER_OK;
    }
    // An unknown type has size 0: nothing is read, and the decoding at the end reports
    // BUFFER_BAD_TYPE.
    const int32_t n = Buffer_SizeOfType(type);
    uint8_t bytes[8] = {};
    if (static_cast<int64_t>(m_position) + n > m_size) {
        if (!wrap) {
            out.real = BUFFER_READ_OUTSIDE;
            return BUFFER_BAD_TYPE;
        }
        for (int32_t i = 0; i < n; i++) {
            bytes[i] = m_data[m_position++];
            if (m_position == m_size) {
                m_position = 0;
                m_wrapOffset = (m_size + m_wrapOffset) % m_alignment;
            }
        }
    } else {
        memcpy(bytes, m_data + m_position, static_cast<size_t>(n));
        m_position += n;
    }
    return Buffer_DecodeItem(type, bytes, out) ? BUFFER_OK : BUFFER_BAD_TYPE;
}

// Reads at the exact offset without aligning it. False means the offset is out of range and out is
// untouched; a type without a decoding still gives true with a fresh item. In a wrap buffer the
// offset is taken modulo the size and a number may run over the end.
bool IBuffer::PeekItem(int32_t offset, int32_t type, BufferItem& out) const {
    if (offset < 0 || m_size < 0) return false;
    const bool wrap = m_type == buffer_wrap;
    const int32_t n = Buffer_SizeOfType(type);
    if (wrap) {
        if (m_size == 0) return false;
        // Text has size 0 in the test below, so in the other buffers an offset equal to the size
        // passes and gives an empty, unterminated text.
        offset %= m_size;
    } else if (static_cast<int64_t>(offset) > static_cast<int64_t>(m_size) - n) {
        return false;
    }
    if (type == buffer_string || type == buffer_text) {
        const uint8_t* start = m_data + offset;
        const void* nul = m_size > offset ? memchr(start, 0, static_cast<size_t>(m_size - offset)) : nullptr;
        out = BufferItem{};
        out.kind = BufferItem::Text;
        out.text = reinterpret_cast<const char*>(start);
        out.length = nul ? static_cast<int32_t>(static_cast<const uint8_t*>(nul) - start) : m_size - offset;
        out.terminated = nul != nullptr;
        return true;
    }
    uint8_t bytes[8] = {};
    for (int32_t i = 0, p = offset; i < n; i++) {
        bytes[i] = m_data[p];
        if (++p == m_size) p = 0;
    }
    if (!Buffer_DecodeItem(type, bytes, out)) out = BufferItem{};
    return true;
}

// Neither aligns nor grows: outside wrap buffers the whole item must fit the present size or
// nothing is stored. A wrap buffer splits it over the end, and the mark is then capped at the
// size.
bool IBuffer::PokeItem(int32_t offset, int32_t type, const BufferEncoded& item) {
    if (offset < 0 || !Buffer_IsDataType(type) || !item.Valid()) return false;
    const int32_t n = item.length;
    if (m_type == buffer_wrap) {
        if (m_size <= 0) return false;
        offset %= m_size;
        StoreWrapped(offset, item.Data(), n);
    } else {
        if (static_cast<int64_t>(offset) > static_cast<int64_t>(m_size) - n) return false;
        memcpy(m_data + offset, item.Data(), static_cast<size_t>(n));
    }
    NoteUsed(static_cast<int64_t>(offset) + n);
    return true;
}

// Copies bytes at the position as it stands, without aligning. The copy is whole or refused, and a
// wrap buffer refuses a block that crosses its end. An empty or null block counts as success.
int32_t IBuffer::WriteBlock(int32_t type, const void* bytes, int32_t count) {
    if (type != buffer_u8) return BUFFER_ONLY_U8;
    if (count <= 0 || bytes == nullptr) return BUFFER_OK;
    if (m_position < 0) return BUFFER_NO_ROOM;
    int64_t end = static_cast<int64_t>(m_position) + count;
    if (end > m_size) {
        if (m_type != buffer_grow) return BUFFER_NO_ROOM;
        int64_t twice = static_cast<int64_t>(m_size) * 2;
        int64_t want = twice > end ? twice : end;
        // Twice the size is only a wish to make later growth rarer; past the limit the exact need
        // is tried instead.
        if (want > kMaxSize) want = end;
        if (want > kMaxSize || !Resize(static_cast<int32_t>(want))) return BUFFER_NO_ROOM;
    }
    memmove(m_data + m_position, bytes, static_cast<size_t>(count));
    m_position = static_cast<int32_t>(end);
    NoteUsed(m_position);
    return BUFFER_OK;
}

int32_t IBuffer::Seek(int32_t base, int32_t offset) {
    switch (base) {
        case 0:
            // No upper limit: a position beyond the size is kept, and the next access decides what
            // it means for the buffer's type.
            m_position = offset > 0 ? offset : 0;
            m_wrapOffset = 0;
            break;
        case 1: {
            int64_t p = static_cast<int64_t>(m_position) + offset;
            if (m_type == buffer_wrap) {
                if (m_size <= 0) {
                    p = 0;  // an empty wrap buffer has only the one position
                } else if (p < 0) {
                    // Laps are rounded up so that the result is not negative. Size 10, position 3
                    // and offset -5 give p = -2, so laps is (2 + 9) / 10 = 1 and p becomes 8.
                    int64_t laps = (-p + m_size - 1) / m_size;
                    p += laps * m_size;
                    // Going back a lap subtracts the size from the stream point; adding this
                    // complement does the same modulo the alignment without going negative. Size
                    // 10 and alignment 4 give 4 - 2 = 2.
                    int64_t step = m_alignment - (m_size % m_alignment);
                    m_wrapOffset = static_cast<int32_t>((m_wrapOffset + laps * step) % m_alignment);
                } else if (p >= m_size) {
                    int64_t laps = p / m_size;
                    p -= laps * m_size;
                    m_wrapOffset = static_cast<int32_t>((m_wrapOffset + laps * (m_size % m_alignment)) % m_alignment);
                }
            } else if (p < 0) {
                p = 0;
            }
            m_position = static_cast<int32_t>(p > INT32_MAX ? INT32_MAX : p);
            break;
        }
        case 2: {
            // Counts backward from the end: 3 in a buffer of 10 gives position 7. A negative
            // offset gives the end itself, and one larger than the size gives 0.
            int32_t back = offset > 0 ? offset : 0;
            m_position = back > m_size ? 0 : m_size - back;
            m_wrapOffset = 0;
            break;
        }
        default:
            break;
    }
    return m_position;
}

// The new block is had before the old one is touched, so a false result leaves the buffer as it
// was. Bytes up to the smaller of both sizes are kept and added ones are zero.
bool IBuffer::Resize(int32_t newSize) {
    if (newSize < 0 || newSize > kMaxSize) return false;
    int32_t blockSize = newSize + m_alignment;
    uint8_t* block = static_cast<uint8_t*>(MM_AllocZero(static_cast<size_t>(blockSize)));
    if (block == nullptr) return false;
    uint8_t* data = AlignUp(block, m_alignment);
    int32_t keep = m_size < newSize ? m_size : newSize;
    if (keep > 0 && m_data) memcpy(data, m_data, static_cast<size_t>(keep));
    // Memory of an outside owner stays with that owner; the new block is ours from now on.
    if (m_ownsBlock && m_block) MM_Free(m_block);
    m_block = block;
    m_blockSize = blockSize;
    m_data = data;
    m_size = newSize;
    m_ownsBlock = 1;
    // A position equal to the new size is also sent back to 0. Callers that grow for a write
    // therefore work out their end point beforehand and set the position from it afterwards.
    if (m_position >= newSize) {
        m_position = 0;
        m_wrapOffset = 0;
    }
    int32_t used = m_usedSize > m_position ? m_usedSize : m_position;
    m_usedSize = used < newSize ? used : newSize;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Raw transfers

static int64_t RawCount(int64_t elementSize, int64_t count) {
    if (elementSize <= 0 || count <= 0) return 0;
    if (elementSize > kMaxSize || count > kMaxSize / elementSize) return kMaxSize;
    return elementSize * count;
}

// Returns bytes, not elements, and does not align. A grow buffer takes everything or nothing and
// grows to exactly the end needed; a wrap buffer takes everything, overwriting from the start;
// others take what fits, so 8 bytes at position 6 of 10 store 4.
int64_t IBuffer::WriteRaw(const void* bytes, int64_t elementSize, int64_t count) {
    if (bytes == nullptr) return 0;
    int64_t n = RawCount(elementSize, count);
    if (n <= 0) {
        // Even an empty write counts the bytes up to the position as used, which matters after a
        // seek.
        NoteUsed(m_position);
        return 0;
    }
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    if (m_type == buffer_grow) {
        int64_t p = m_position > 0 ? m_position : 0;
        if (p + n > kMaxSize) return 0;
        if (p + n > m_size && !Resize(static_cast<int32_t>(p + n))) return 0;
        memmove(m_data + p, src, static_cast<size_t>(n));
        m_position = static_cast<int32_t>(p + n);
        NoteUsed(m_position);
        return n;
    }
    if (m_size < 1) return 0;
    if (m_type == buffer_wrap) {
        int64_t p = Mod(m_position, m_size);
        int64_t left = n;
        while (left > 0) {
            int64_t piece = m_size - p < left ? m_size - p : left;
            memmove(m_data + p, src, static_cast<size_t>(piece));
            src += piece;
            left -= piece;
            p += piece;
            NoteUsed(p);
            if (p == m_size) p = 0;
        }
        m_position = static_cast<int32_t>(p);
        return n;
    }
    int64_t p = m_position > 0 ? m_position : 0;
    if (p >= m_size) return 0;
    if (n > m_size - p) n = m_size - p;
    memmove(m_data + p, src, static_cast<size_t>(n));
    m_position = static_cast<int32_t>(p + n);
    NoteUsed(m_position);
    return n;
}

// The counterpart of WriteRaw. Outside wrap buffers it is cut at m_size and not at m_usedSize, so
// bytes that were never written can be returned. A wrap buffer repeats its content until the
// request is filled.
int64_t IBuffer::ReadRaw(void* bytes, int64_t elementSize, int64_t count) {
    int64_t n = RawCount(elementSize, count);
    if (bytes == nullptr || n <= 0 || m_size < 1) return 0;
    uint8_t* dst = static_cast<uint8_t*>(bytes);
    if (m_type == buffer_wrap) {
        int64_t p = Mod(m_position, m_size);
        int64_t left = n;
        while (left > 0) {
            int64_t piece = m_size - p < left ? m_size - p : left;
            memmove(dst, m_data + p, static_cast<size_t>(piece));
            dst += piece;
            left -= piece;
            p += piece;
            if (p == m_size) p = 0;
        }
        m_position = static_cast<int32_t>(p);
        return n;
    }
    int64_t p = m_position > 0 ? m_position : 0;
    if (p >= m_size) return 0;
    if (n > m_size - p) n = m_size - p;
    memmove(dst, m_data + p, static_cast<size_t>(n));
    m_position = static_cast<int32_t>(p + n);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Fast buffers: single bytes only, no aligning, growing or wrapping.

int32_t CFastBuffer::WriteByte(int32_t type, int32_t value) {
    if (type != buffer_u8) return BUFFER_ONLY_U8;
    if (m_position < 0 || m_position >= m_size) return BUFFER_NO_ROOM;
    // Must come before the position moves on, since the mark is the index of this byte plus one.
    if (m_position >= m_usedSize) m_usedSize = m_position + 1;
    m_data[m_position++] = static_cast<uint8_t>(value);
    return BUFFER_OK;
}

int32_t CFastBuffer::ReadByte(int32_t type, double* out) {
    *out = 0.0;
    if (type != buffer_u8) return BUFFER_ONLY_U8;
    if (m_position < 0 || m_position >= m_size) return BUFFER_NO_ROOM;
    *out = m_data[m_position++];
    return BUFFER_OK;
}

void CFastBuffer::PeekByte(int32_t offset, int32_t type, double* out) const {
    *out = 0.0;
    if (type == buffer_u8 && offset >= 0 && offset < m_size) *out = m_data[offset];
}

void CFastBuffer::PokeByte(int32_t offset, int32_t type, int32_t value) {
    if (type != buffer_u8 || offset < 0 || offset >= m_size) return;
    m_data[offset] = static_cast<uint8_t>(value);
    if (offset >= m_usedSize) m_usedSize = offset + 1;
}

// ---------------------------------------------------------------------------------------------
// Script values

bool Buffer_EncodeValue(int32_t type, const RValue* value, BufferEncoded& out, bool int32Only) {
    // Picks the conversion by type, so that a script value is read as signed, unsigned, 64-bit or
    // real before it is cut to size. A false result leaves an item that WriteItem and PokeItem
    // refuse.
    out = BufferEncoded{};
    if (value == nullptr || !Buffer_IsDataType(type)) return false;
    if (type == buffer_string || type == buffer_text) return Buffer_EncodeText(type, PZGS(value, 0), out);
    // Relies on the 16-bit and 32-bit integer codes lying next to each other. With the flag set,
    // the unsigned ones are also read through PZGI32.
    if (int32Only && type >= buffer_u16 && type <= buffer_s32) return Buffer_EncodeInt64(type, PZGI32(value, 0), out);
    switch (type) {
        case buffer_u8:
        case buffer_s8:
        case buffer_s16:
        case buffer_s32: return Buffer_EncodeInt64(type, PZGI32(value, 0), out);
        case buffer_u16:
        case buffer_u32: return Buffer_EncodeInt64(type, PZGU32(value, 0), out);
        case buffer_f16:
        case buffer_f64: return Buffer_EncodeNumber(type, PZGR(value, 0), out);
        case buffer_f32: return Buffer_EncodeNumber(type, PZGF(value, 0), out);
        case buffer_bool: return Buffer_EncodeInt64(type, PZGB(value, 0) ? 1 : 0, out);
        case buffer_u64: return Buffer_EncodeInt64(type, Arg_GetInt64(value, 0), out);
        default: return false;
    }
}

void Buffer_ItemToValue(const BufferItem& item, RValue* out) {
    switch (item.kind) {
        case BufferItem::Int32: RValue_SetInt32(out, static_cast<int32_t>(item.integer)); return;
        case BufferItem::Int64: RValue_SetInt64(out, item.integer); return;
        case BufferItem::Real: RValue_SetReal(out, item.real); return;
        case BufferItem::Text: break;
    }
    if (item.terminated) {
        // A terminated text can be passed straight from the block, because the NUL stops the
        // reading in time; the other case needs a copy with a NUL of its own.
        RValue_SetString(out, item.text);
        return;
    }
    // A text that ran to the end of the size has no terminator of its own.
    char* copy = static_cast<char*>(MM_Alloc(static_cast<size_t>(item.length) + 1));
    if (copy == nullptr) {
        RValue_SetString(out, "");
        return;
    }
    memcpy(copy, item.text, static_cast<size_t>(item.length));
    copy[item.length] = 0;
    const MMOwned<char> ownedCopy(copy);  // freed however the string's making ends (it may raise)
    RValue_SetString(out, copy);
}

// An unknown type is not encoded but still goes to WriteItem, so that the position is aligned and
// the result code chosen in one place.
int32_t IBuffer::Write(int32_t type, const RValue* value) {
    BufferEncoded item;
    if (Buffer_IsDataType(type)) Buffer_EncodeValue(type, value, item);
    return WriteItem(type, item);
}

// On failure out is still set, for instance to the outside marker from ReadItem; out may be null
// to skip a value.
int32_t IBuffer::Read(int32_t type, RValue* out) {
    BufferItem item;
    int32_t result = ReadItem(type, item);
    if (out) Buffer_ItemToValue(item, out);
    return result;
}

// Leaves out unchanged when the offset is out of range, unlike the fast buffer's Peek, which sets
// 0.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
    BufferItem item;
    if (out && PeekItem(offset, type, item)) Buffer_ItemToValue(item, out);
}

void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
    if (offset < 0 || !Buffer_IsDataType(type)) return;
    BufferEncoded item;
    if (Buffer_EncodeValue(type, value, item)) PokeItem(offset, type, item);
}

// A null text is stored as the single character 4, which keeps it distinct from an empty string.
// The scratch value is reset afterwards so that it does not hold the text between calls.
int32_t IBuffer::WriteCString(const char* text) {
    RValue_SetString(&m_scratch, text ? text : "\x04");
    int32_t result = Write(buffer_string, &m_scratch);
    RValue_SetUndefined(&m_scratch);
    return result;
}

// Gives the caller a copy of its own, or null when the position was outside: Read then leaves a
// number in the scratch value instead of a string. The copy is made before the scratch value is
// reset, as the text belongs to it.
char* IBuffer::ReadCString() {
    Read(buffer_string, &m_scratch);
    char* copy = nullptr;
    if (m_scratch.Kind() == KIND_STRING) {
        const char* text = RValue_GetText(&m_scratch);
        copy = String_Duplicate(text ? text : "");
    }
    RValue_SetUndefined(&m_scratch);
    return copy;
}

int32_t CFastBuffer::Write(int32_t type, const RValue* value) {
    if (type != buffer_u8) return BUFFER_ONLY_U8;
    // Checked here as well as in WriteByte, so that the value is converted only when there is a
    // byte to put it in.
    if (m_position < 0 || m_position >= m_size) return BUFFER_NO_ROOM;
    return WriteByte(type, PZGI32(value, 0));
}

int32_t CFastBuffer::Read(int32_t type, RValue* out) {
    double v = 0.0;
    int32_t result = ReadByte(type, &v);
    if (out) RValue_SetReal(out, v);
    return result;
}

// Sets out to 0 for a wrong type or an offset outside the buffer, so a stored 0 and a failed peek
// look the same.
void CFastBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
    double v = 0.0;
    PeekByte(offset, type, &v);
    if (out) RValue_SetReal(out, v);
}

void CFastBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
    if (type != buffer_u8 || offset < 0 || offset >= m_size) return;
    PokeByte(offset, type, PZGI32(value, 0));
}
