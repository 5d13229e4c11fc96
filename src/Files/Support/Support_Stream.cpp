// CStream: growth, little-endian numbers and strings, the hex text form and zlib inflation.
#include "Files/Support/Support_Stream.h"

#include <zlib.h>

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

// Keeps one block of bytes and one position that reads and writes share. There is no separate
// length: the capacity is where reading ends, including any zeroed space that growth has added.
// Writes pass through Write and Reserve, which may move the block, while number reads pass through
// ReadFixed, which records an overrun instead of failing. The inflation functions at the end join
// two such streams, reading compressed bytes from one and appending the result to the other.
CStream::CStream(int64_t capacity)
    : m_notOwned(0), m_capacity(capacity > 0 ? capacity : 0), m_position(0), m_data(nullptr), m_overrun(false) {
    if (m_capacity > 0) m_data = (uint8_t*)MM_AllocZero((size_t)m_capacity);
    if (!m_data) m_capacity = 0;
}

CStream::~CStream() {
    if (!m_notOwned) MM_Free(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

// Lets go of the stream's own block first, then starts at position 0 with a clean overrun mark.
// Writes that fit go straight into the borrowed block; one that doesn't fit moves the stream to a
// block of its own through Reserve.
void CStream::Borrow(uint8_t* data, int64_t capacity) {
    if (!m_notOwned) MM_Free(m_data);
    m_notOwned = 1;
    m_data = data;
    m_capacity = data ? capacity : 0;
    m_position = 0;
    m_overrun = false;
}

bool CStream::Reserve(int64_t bytes) {
    if (m_capacity - m_position >= bytes) return true;
    // With capacity 10, position 8 and 4 bytes to write, only 2 are left, so the block grows to
    // 20. After a seek past the end, say capacity 8 and position 20, doubling gives 16, which is
    // too small, so 24 is taken and the skipped bytes 8 to 19 read as zero.
    int64_t wanted = m_capacity * 2;
    if (wanted < m_position + bytes) wanted = m_position + bytes;
    uint8_t* block = (uint8_t*)MM_AllocZero((size_t)wanted);
    if (!block) return false;
    // The whole old block is copied, not just the part before the position, because a seek back
    // may have left valid bytes after it.
    if (m_data && m_capacity > 0) memcpy(block, m_data, (size_t)m_capacity);
    if (!m_notOwned) MM_Free(m_data);
    m_notOwned = 0;
    m_data = block;
    m_capacity = wanted;
    return true;
}

int32_t CStream::Write(const void* bytes, int32_t count) {
    // A negative position, which Seek can produce, is refused here before it can reach the copy.
    if (count < 1 || !bytes || m_position < 0) return 0;
    if (!Reserve(count)) return 0;
    memcpy(m_data + m_position, bytes, (size_t)count);
    m_position += count;
    return count;
}

// The host is little-endian, like the texts: numbers are copied byte for byte.
void CStream::WriteInt32(int32_t v) { Write(&v, 4); }
void CStream::WriteInt64(int64_t v) { Write(&v, 8); }
void CStream::WriteDouble(double d) { Write(&d, 8); }

void CStream::WriteString(const char* text) {
    // "abc" becomes 03 00 00 00 61 62 63. For null, Write refuses the null pointer, so the count
    // stands alone.
    int32_t length = text ? (int32_t)strlen(text) : 0;
    WriteInt32(length);
    Write(text, length);
}

// Reads a fixed-width number. At or past the end: 0 and no move. A number cut short by the end is
// read zero-padded, the position goes to the end and the stream remembers the overrun.
static inline void ReadFixed(uint8_t* data, int64_t capacity, int64_t* position, bool* overrun, void* out, int32_t width) {
    // Clearing first supplies both the 0 of a read past the end and the high bytes of a short one:
    // if only 2A 01 is left for an int32, the result is 0x12A, or 298.
    memset(out, 0, (size_t)width);
    if (*position < 0 || *position >= capacity) {
        *overrun = true;
        return;
    }
    int64_t available = capacity - *position;
    if (available < width) {
        memcpy(out, data + *position, (size_t)available);
        *position = capacity;
        *overrun = true;
        return;
    }
    memcpy(out, data + *position, (size_t)width);
    *position += width;
}

int32_t CStream::ReadInt32() {
    int32_t v;
    ReadFixed(m_data, m_capacity, &m_position, &m_overrun, &v, 4);
    return v;
}

int64_t CStream::ReadInt64() {
    int64_t v;
    ReadFixed(m_data, m_capacity, &m_position, &m_overrun, &v, 8);
    return v;
}

double CStream::ReadDouble() {
    double v;
    ReadFixed(m_data, m_capacity, &m_position, &m_overrun, &v, 8);
    return v;
}

char* CStream::ReadString() {
    int32_t count = ReadInt32();
    if (count == 0) return nullptr;
    if (count < 0) {
        m_overrun = true;
        return nullptr;
    }
    int64_t take = Remaining();
    if (take > count) take = count;
    else if (take < count) m_overrun = true;  // the count claims more than the data holds
    // The extra zeroed byte is the terminator. A positive count with nothing left therefore gives
    // an empty text, not null, with the overrun mark set.
    char* text = (char*)MM_AllocZero((size_t)take + 1);
    if (!text) return nullptr;
    if (take > 0) memcpy(text, m_data + m_position, (size_t)take);
    m_position += take;
    return text;
}

int32_t CStream::Read(void* dest, int32_t count) {
    // A short read is normal here and doesn't set the overrun mark; CStream_Inflate takes 0 as the
    // end of its input.
    int64_t take = Remaining();
    if (take > count) take = count;
    if (take <= 0 || !dest) return 0;
    memcpy(dest, m_data + m_position, (size_t)take);
    m_position += take;
    return (int32_t)take;
}

// The result isn't clamped to the block: the number reads and Write do their own checks on the
// position.
int64_t CStream::Seek(int64_t offset, int32_t base) {
    switch (base) {
    case 0: m_position = offset; break;
    case 1: m_position += offset; break;
    case 2: m_position = m_capacity + offset; break;
    default: break;
    }
    return m_position;
}

static const char kHexDigits[] = "0123456789ABCDEF";

char* CStream::ToHex() const {
    if (m_position <= 0 || !m_data) return nullptr;
    // Seek can put the position past the block, so the count stops at the capacity.
    int64_t count = m_position < m_capacity ? m_position : m_capacity;
    char* text = (char*)MM_Alloc((size_t)(2 * count + 1));
    if (!text) return nullptr;
    for (int64_t i = 0; i < count; ++i) {
        text[2 * i] = kHexDigits[m_data[i] >> 4];
        text[2 * i + 1] = kHexDigits[m_data[i] & 15];
    }
    text[2 * count] = '\0';
    return text;
}

// Digit value of a hex character, or -1.
static inline int32_t StreamHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void CStream::FromHex(const char* text) {
    if (!text || !*text) return;
    int64_t pairs = 0;
    // The first character of a pair is tested before the second is read, so the scan stops at the
    // terminator. "4FA" yields the single byte 4F, and "zz" yields no pairs and empties the
    // stream.
    while (text[2 * pairs] && text[2 * pairs + 1] && StreamHexValue(text[2 * pairs]) >= 0 &&
           StreamHexValue(text[2 * pairs + 1]) >= 0)
        ++pairs;
    // The new block is had before the old one goes: a refused one raises, leaving no freed block.
    uint8_t* fresh = pairs > 0 ? (uint8_t*)MM_Alloc((size_t)pairs) : nullptr;
    if (!m_notOwned) MM_Free(m_data);
    m_notOwned = 0;
    m_data = fresh;
    m_capacity = m_data ? pairs : 0;
    m_position = 0;
    m_overrun = false;
    for (int64_t i = 0; i < m_capacity; ++i)
        m_data[i] = (uint8_t)(StreamHexValue(text[2 * i]) << 4 | StreamHexValue(text[2 * i + 1]));
}

// ---- zlib inflation ----

static voidpf ZAlloc(voidpf, uInt items, uInt size) { return MM_AllocZero((size_t)items * size); }
static void ZFree(voidpf, voidpf block) { MM_Free(block); }

constexpr int32_t kInflateChunk = 16384;

int32_t CStream_Inflate(CStream* input, CStream* output) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    int32_t ret = inflateInit(&zs);
    if (ret != Z_OK) return ret;
    uint8_t* in = (uint8_t*)MM_Alloc(kInflateChunk);
    uint8_t* out = (uint8_t*)MM_Alloc(kInflateChunk);
    if (!in || !out) {
        MM_Free(in);
        MM_Free(out);
        inflateEnd(&zs);
        return Z_MEM_ERROR;
    }
    ret = Z_OK;
    while (ret != Z_STREAM_END) {
        int32_t got = input->Read(in, kInflateChunk);
        if (got == 0) {
            ret = Z_DATA_ERROR;  // the input ended before the zlib stream did
            break;
        }
        zs.avail_in = (uInt)got;
        zs.next_in = in;
        // Full output means more may be waiting, so the same input is continued with an empty
        // buffer. A chunk inflating to 40000 bytes is written as 16384, 16384 and 7232; the last
        // leaves space over and ends the loop.
        do {
            zs.avail_out = kInflateChunk;
            zs.next_out = out;
            ret = inflate(&zs, Z_NO_FLUSH);
            // No preset dictionary is ever supplied, so a stream asking for one can't continue.
            if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
            // Z_BUF_ERROR is left out on purpose: zlib returns it when output ended exactly at the
            // buffer's edge and more input is needed, which the outer loop then provides.
            if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) break;
            output->Write(out, kInflateChunk - (int32_t)zs.avail_out);
        } while (zs.avail_out == 0 && ret != Z_STREAM_END);
        if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) break;
    }
    MM_Free(in);
    MM_Free(out);
    inflateEnd(&zs);
    return ret == Z_STREAM_END ? 0 : ret;
}

CStream* ZDecompressStream(CStream* source) {
    int32_t length = 0;
    if (source->m_position >= 0 && source->m_position + 4 <= source->m_capacity)
        memcpy(&length, source->m_data + source->m_position, 4);
    CStream* input = new CStream(0);
    if (length != 0) {
        // With capacity 100, position 10 and a length of 500, the data starts at 14, 86 bytes are
        // taken and the source ends at 100. A negative length takes nothing, so inflation fails
        // and null is returned.
        int64_t start = source->m_position + 4;
        int64_t available = source->m_capacity - start;
        // A length beyond the data (or negative) would point outside the block: take what is there.
        int64_t take = length < 0 ? 0 : (length > available ? available : length);
        // The input only borrows the source's bytes, so deleting it below leaves them alone.
        input->Borrow(source->m_data + start, take);
        source->m_position = start + take;
    } else {
        input->Write(source->m_data, (int32_t)source->m_capacity);
        input->m_position = 0;
        source->m_position = source->m_capacity;
    }
    ConsoleChannel.Printf("ZDecompressStream %d\n", length);
    CStream* output = new CStream(0);
    int32_t ret = CStream_Inflate(input, output);
    delete input;
    if (ret != 0) {
        delete output;
        return nullptr;
    }
    ConsoleChannel.Printf("Done ZDecompressStream\n");
    output->m_position = 0;
    return output;
}
