// Buffer operations on whole ranges: copies (wrapping and overlapping), fill, whole-file save and
// load, zlib compression, digests, base64 and surface transfers.
#include <zlib.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/IO/IO_Limits.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Digest.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

constexpr int64_t kRangeMaxSize = INT32_MAX - 512;

int64_t RangeMod(int64_t v, int64_t m) {
    int64_t r = v % m;
    return r < 0 ? r + m : r;
}

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }

// The source side of the copy rule: a wrapping source takes the offset modulo its size (negative
// offsets count back from the end); a non-wrapping one clamps the offset and cuts the count.
void PrepareSource(int32_t srcSize, int32_t srcOffset, int32_t count, bool srcWraps, int64_t& s, int64_t& n) {
    n = count < 0 ? srcSize : count;
    if (srcWraps) {
        s = RangeMod(srcOffset, srcSize);
    } else {
        s = srcOffset < 0 ? 0 : (srcOffset >= srcSize ? srcSize - 1 : srcOffset);
        n = Min64(n, srcSize - s);
    }
}

// Gathers n bytes from s on, wrapping at the end of the source, into dst.
void Gather(uint8_t* dst, const uint8_t* src, int64_t srcSize, int64_t s, int64_t n) {
    while (n > 0) {
        int64_t piece = Min64(n, srcSize - s);
        memcpy(dst, src + s, static_cast<size_t>(piece));
        dst += piece;
        n -= piece;
        s += piece;
        if (s == srcSize) s = 0;
    }
}

bool Overlaps(const void* a, int64_t aSize, const void* b, int64_t bSize) {
    auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + static_cast<uintptr_t>(bSize) && pb < pa + static_cast<uintptr_t>(aSize);
}

// A copy into a wrapping destination longer than the destination overwrites its own first bytes:
// only the last destination-size bytes remain. Both sides move past the others, so the copy costs
// the destination's size rather than the count asked for; the end offset and the bytes left are
// the same.
void SkipOverwritten(int64_t& s, int64_t srcSize, bool sWrap, int64_t& d, int64_t dstSize, int64_t& n) {
    if (n <= dstSize) return;
    const int64_t skip = n - dstSize;
    s = sWrap ? (s + skip) % srcSize : s + skip;
    d = (d + skip) % dstSize;
    n = dstSize;
}

// Copies n bytes in pieces, each no longer than the room left before the end of either side; a
// wrapping side goes on from its start. When the two areas share memory and either side wraps,
// the source is first taken whole into a scratch block, so that no byte is overwritten before it
// has been read. onPiece(end) runs after every piece. Returns the destination end offset.
template <class OnPiece>
int64_t CopyPieces(uint8_t* dst, int64_t dstSize, int64_t d, bool dWrap, const uint8_t* src, int64_t srcSize,
                   int64_t s, bool sWrap, int64_t n, OnPiece onPiece) {
    if (n <= 0) return d;
    if (!dWrap && !sWrap) {
        memmove(dst + d, src + s, static_cast<size_t>(n));
        onPiece(d + n);
        return d + n;
    }
    uint8_t* scratch = nullptr;
    if (Overlaps(dst, dstSize, src, srcSize)) {
        scratch = static_cast<uint8_t*>(MM_Alloc(static_cast<size_t>(n)));
        if (scratch == nullptr) return -1;
        Gather(scratch, src, srcSize, s, n);
        src = scratch;
        srcSize = n;
        s = 0;
        sWrap = false;
    }
    while (n > 0) {
        int64_t piece = Min64(n, Min64(dstSize - d, srcSize - s));
        if (piece <= 0) break;
        memcpy(dst + d, src + s, static_cast<size_t>(piece));
        d += piece;
        s += piece;
        n -= piece;
        onPiece(d);
        if (dWrap && d == dstSize) d = 0;
        if (sWrap && s == srcSize) s = 0;
    }
    if (scratch) MM_Free(scratch);
    return d;
}

BufferSurfaceAccess g_surfaceAccess{};

bool SurfaceExists(int32_t surface) {
    return g_surfaceAccess.exists && g_surfaceAccess.width && g_surfaceAccess.height && g_surfaceAccess.exists(surface);
}

}  // namespace

namespace {
// The range rule on the used size: the offset clamped into the used bytes, a negative size
// meaning the rest of them.
void UsedRange(const IBuffer& b, int32_t offset, int32_t size, int64_t& start, int64_t& len) {
    start = 0;
    len = 0;
    if (b.m_usedSize <= 0) return;
    start = offset < 0 ? 0 : (offset >= b.m_usedSize ? b.m_usedSize - 1 : offset);
    len = size < 0 ? b.m_usedSize - start : Min64(size, b.m_usedSize - start);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Copies

int32_t IBuffer::CopyMemoryIn(const void* src, int32_t srcSize, int32_t srcOffset, int32_t count, int32_t destOffset,
                              bool mayGrow, bool destWraps, bool srcWraps) {
    if (src == nullptr || srcSize <= 0) return -1;
    int64_t s, n;
    PrepareSource(srcSize, srcOffset, count, srcWraps, s, n);
    const uint8_t* source = static_cast<const uint8_t*>(src);
    uint8_t* owned = nullptr;

    int64_t d = destOffset > 0 ? destOffset : 0;
    bool dWrap = false;
    if (mayGrow && m_type == buffer_grow) {
        if (d + n > kRangeMaxSize) return -1;
        if (m_size < d + n) {
            // Growing frees the old block: a source inside it is taken aside first.
            if (m_block && Overlaps(source, srcSize, m_block, m_blockSize)) {
                owned = static_cast<uint8_t*>(MM_Alloc(static_cast<size_t>(n > 0 ? n : 1)));
                if (owned == nullptr) return -1;
                Gather(owned, source, srcSize, s, n);
                source = owned;
                srcSize = static_cast<int32_t>(n);
                s = 0;
                srcWraps = false;
            }
            if (!Resize(static_cast<int32_t>(d + n))) {
                MM_Free(owned);
                return -1;
            }
        }
    } else {
        if (m_size < 1) return -1;
        if (destWraps) {
            d = RangeMod(destOffset, m_size);
            dWrap = true;
            SkipOverwritten(s, srcSize, srcWraps, d, m_size, n);
        } else {
            if (d >= m_size) return -1;
            n = Min64(n, m_size - d);
        }
    }
    int64_t end = CopyPieces(m_data, m_size, d, dWrap, source, srcSize, s, srcWraps, n,
                             [this](int64_t e) { NoteUsed(e); });
    if (owned) MM_Free(owned);
    if (dWrap && end == m_size) end = 0;
    return static_cast<int32_t>(end);
}

int32_t CopyMemoryWrapped(void* dest, int32_t destSize, const void* src, int32_t srcSize, int32_t srcOffset,
                          int32_t count, int32_t destOffset, bool destWraps, bool srcWraps) {
    if (dest == nullptr || src == nullptr || destSize < 1 || srcSize < 1) return -1;
    int64_t s, n;
    PrepareSource(srcSize, srcOffset, count, srcWraps, s, n);
    int64_t d;
    if (destWraps) {
        d = RangeMod(destOffset, destSize);
        SkipOverwritten(s, srcSize, srcWraps, d, destSize, n);
    } else {
        d = destOffset > 0 ? destOffset : 0;
        if (d >= destSize) return -1;
        n = Min64(n, destSize - d);
    }
    int64_t end = CopyPieces(static_cast<uint8_t*>(dest), destSize, d, destWraps, static_cast<const uint8_t*>(src),
                             srcSize, s, srcWraps, n, [](int64_t) {});
    if (destWraps && end == destSize) end = 0;
    return static_cast<int32_t>(end);
}

int32_t IBuffer::CopyTo(int32_t srcOffset, int32_t count, IBuffer* dest, int32_t destOffset) {
    if (dest == nullptr || count == 0 || m_size <= 0) return -1;
    int64_t from = (m_type == buffer_wrap) ? RangeMod(srcOffset, m_size) : (srcOffset > 0 ? srcOffset : 0);
    if (m_usedSize - from <= 0) return -1;  // nothing written from there on
    bool mayGrow = dest->m_type == buffer_grow || dest->m_size == 0;
    return dest->CopyMemoryIn(m_data, m_size, srcOffset, count, destOffset, mayGrow, dest->m_type == buffer_wrap,
                              m_type == buffer_wrap);
}

// ---------------------------------------------------------------------------------------------
// Fill

void IBuffer::FillItem(int32_t offset, int32_t size, const BufferEncoded& item, int32_t stride, bool zeroGaps) {
    if (m_size <= 0 || item.length <= 0) return;
    const bool wrap = m_type == buffer_wrap;
    int64_t total = size < 0 ? m_size : size;
    int64_t start;
    if (wrap) {
        start = RangeMod(offset, m_size);
    } else {
        if (offset < 0 || offset >= m_size) return;
        start = offset;
        total = Min64(total, m_size - start);
    }
    const bool strided = stride >= 1;
    const int32_t e = (strided && stride <= item.length) ? stride : item.length;
    const int64_t end = start + total;
    const int64_t a = m_alignment > 0 ? m_alignment : 1;
    auto roundUp = [a](int64_t v) { return (v + a - 1) / a * a; };

    // The walk: a gap up to the first element, then elements one period apart, each followed by a
    // gap up to the next (the last one's up to the end). Elements start on the alignment when no
    // stride is given, so the period is then the element rounded up to it.
    const int64_t period = strided ? stride : roundUp(e);
    const int64_t first = strided ? start : roundUp(start);
    const int64_t count = first + e <= end ? (end - e - first) / period + 1 : 0;

    // On a wrap buffer a walk longer than the buffer goes over the same bytes again and again, and
    // only the last writes to each byte remain. The walk starts late enough to make those writes and
    // no earlier, so its cost follows the buffer's size rather than the length asked for.
    int64_t firstKept = 0;
    if (wrap && total > m_size && count > 1) {
        if (e >= m_size) {
            firstKept = count - 1;  // each element covers the whole buffer
        } else if (zeroGaps) {
            // Every byte of the walk is written: its last buffer-size bytes decide everything.
            if (end - m_size > first) firstKept = Min64(count - 1, (end - m_size - first) / period);
        } else {
            // Element k and element k + laps write the same bytes at the same places.
            int64_t laps = m_size / std::gcd(period, static_cast<int64_t>(m_size));
            firstKept = count - 1 - laps > 0 ? count - 1 - laps : 0;
        }
    }

    auto gap = [&](int64_t from, int64_t to) {
        if (!zeroGaps || to <= from) return;
        if (wrap && to - from >= m_size) {
            memset(m_data, 0, static_cast<size_t>(m_size));
            return;
        }
        for (int64_t p = from; p < to;) {
            int64_t at = wrap ? p % m_size : p;
            int64_t piece = Min64(to - p, m_size - at);
            memset(m_data + at, 0, static_cast<size_t>(piece));
            p += piece;
        }
    };

    if (count == 0) {
        gap(start, end);
    } else {
        if (firstKept == 0) gap(start, first);
        for (int64_t k = firstKept; k < count; ++k) {
            const int64_t at = first + k * period;
            StoreWrapped(at, item.Data(), e);
            gap(at + e, k + 1 < count ? at + period : end);
        }
    }
    NoteUsed(wrap && end > m_size ? m_size : end);
}

void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride, bool zeroGaps) {
    if (m_size <= 0 || !Buffer_IsDataType(type)) return;
    BufferEncoded item;
    if (Buffer_EncodeValue(type, value, item, true)) FillItem(offset, size, item, stride, zeroGaps);
}

// ---------------------------------------------------------------------------------------------
// Digests

namespace {
// The range rule on the size: a negative size means the whole size; wrap buffers take the offset
// modulo the size and keep the length (the range then runs on from the start, lap after lap).
void SizeRange(const IBuffer& b, int32_t offset, int32_t size, int64_t& start, int64_t& len) {
    start = 0;
    len = 0;
    if (b.m_size <= 0) return;
    int64_t total = size < 0 ? b.m_size : size;
    if (b.m_type == buffer_wrap) {
        start = RangeMod(offset, b.m_size);
        len = total;
    } else {
        start = offset < 0 ? 0 : (offset >= b.m_size ? b.m_size - 1 : offset);
        len = Min64(total, b.m_size - start);
    }
}

// Hands the range to feed(bytes, count) in contiguous pieces.
template <class Feed>
void WalkRange(const IBuffer& b, int64_t start, int64_t len, Feed feed) {
    while (len > 0) {
        int64_t piece = Min64(len, b.m_size - start);
        feed(b.m_data + start, piece);
        len -= piece;
        start = 0;
    }
}
}  // namespace

bool IBuffer::MD5Hex(int32_t offset, int32_t size, char out[33]) const {
    if (m_size <= 0) return false;
    int64_t start, len;
    SizeRange(*this, offset, size, start, len);
    MD5Context context;
    MD5Context_Init(&context);
    WalkRange(*this, start, len, [&](const uint8_t* p, int64_t n) {
        MD5Context_Update(&context, p, static_cast<uint32_t>(n));
    });
    MD5Context_Final(&context);
    Digest_ToHex(context.digest, 16, out);
    return true;
}

void IBuffer::SHA1Hex(int32_t offset, int32_t size, char out[41]) const {
    int64_t start, len;
    SizeRange(*this, offset, size, start, len);
    SHA1Context context;
    SHA1Context_Reset(&context);
    WalkRange(*this, start, len, [&](const uint8_t* p, int64_t n) {
        SHA1Context_Input(&context, p, static_cast<uint32_t>(n));
    });
    uint8_t bytes[20] = {};
    if (SHA1Context_Result(&context)) SHA1Context_Bytes(&context, bytes);
    Digest_ToHex(bytes, 20, out);
}

// The register of the checksum module (no final inversion), which is the complement of the common
// CRC-32. A range of a wrap buffer that runs past its end goes on from the start like the other
// digests: the tail from the offset, whole laps of the buffer, then a head. zlib continues and
// combines common CRC-32 values, and equal laps are combined by doubling, so the cost follows the
// buffer's size rather than the length asked for.
uint32_t IBuffer::CRC32Value(int32_t offset, int32_t size) const {
    int64_t start, len;
    SizeRange(*this, offset, size, start, len);
    if (len <= 0) return 0xFFFFFFFFu;
    if (start + len <= m_size) return CRC32_Calc(m_data + start, static_cast<int32_t>(len));
    uLong crc = crc32(0L, m_data + start, static_cast<uInt>(m_size - start));
    int64_t left = len - (m_size - start);
    int64_t laps = left / m_size;
    const int64_t head = left % m_size;
    uLong lap = crc32(0L, m_data, static_cast<uInt>(m_size));
    int64_t lapLength = m_size;
    while (laps > 0) {
        if (laps & 1) crc = crc32_combine64(crc, lap, static_cast<z_off64_t>(lapLength));
        laps >>= 1;
        if (laps > 0) {
            lap = crc32_combine64(lap, lap, static_cast<z_off64_t>(lapLength));
            lapLength *= 2;
        }
    }
    if (head > 0) crc = crc32(crc, m_data, static_cast<uInt>(head));
    return ~static_cast<uint32_t>(crc);
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t size) {
    char hex[33];
    if (out && MD5Hex(offset, size, hex)) RValue_SetString(out, hex);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size) {
    if (out == nullptr) return;
    char hex[41];
    SHA1Hex(offset, size, hex);
    RValue_SetString(out, hex);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size) {
    if (out) RValue_SetReal(out, static_cast<double>(CRC32Value(offset, size)));
}

// ---------------------------------------------------------------------------------------------
// Base64

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size) {
    if (out == nullptr) return;
    int64_t start, len;
    UsedRange(*this, offset, size, start, len);
    if (len <= 0) {
        RValue_SetString(out, "");
        return;
    }
    int64_t room = (len + 2) / 3 * 4 + 1;
    char* text = static_cast<char*>(MM_Alloc(static_cast<size_t>(room)));
    if (text == nullptr) return;
    text[0] = 0;
    base64_encode(m_data + start, static_cast<int32_t>(len), text, static_cast<int32_t>(room));
    const MMOwned<char> ownedText(text);  // freed however the string's making ends (it may raise)
    RValue_SetString(out, text);
}

int32_t IBuffer::Base64Decode(const char* text, int32_t destOffset, int32_t size) {
    if (text == nullptr) return 0;
    int32_t length = Base64_DecodedLength(text);
    if (length <= 0) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(MM_Alloc(static_cast<size_t>(length) + 1));
    if (bytes == nullptr) return 0;
    int32_t got = Base64_Decode(text, length, bytes, false);
    bool mayGrow = m_type == buffer_grow || m_size == 0;
    if (got > 0) CopyMemoryIn(bytes, got, 0, size, destOffset, mayGrow, m_type == buffer_wrap, false);
    MM_Free(bytes);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Files

int32_t Buffer_WriteWholeFile(const char* path, const void* data, int64_t count) {
    if (path == nullptr || *path == 0 || count < 0 || (count > 0 && data == nullptr)) return 0;
    // The new contents replace the old file only when whole and on the disk.
    LoadSaveTempFile file(path);
    return file.IsOpen() && file.Write(data, count) && file.Commit() ? 1 : 0;
}

uint8_t* Buffer_ReadWholeFile(const char* path, int64_t* outLength) {
    if (outLength) *outLength = 0;
    if (path == nullptr) return nullptr;
    // Opened without waiting, so that a pipe or a device in a game's folder can be refused rather
    // than read for ever.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        ConsoleChannel.Printf("Unable to open file %s (%s)\n", path, strerror(errno));
        if (fd >= 0) close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int64_t capacity = st.st_size > 0 ? st.st_size : 0;
    if (capacity > kRangeMaxSize) {
        fclose(f);
        return nullptr;
    }
    // The size found first is only a guess: the count kept is what was actually read.
    uint8_t* block = static_cast<uint8_t*>(MM_Alloc(static_cast<size_t>(capacity + 1)));
    int64_t got = 0;
    while (block != nullptr) {
        if (got == capacity) {
            int c = fgetc(f);
            if (c == EOF) break;
            if (capacity >= kRangeMaxSize) {
                MM_Free(block);
                block = nullptr;
                break;
            }
            capacity = Min64(capacity < 4096 ? 4096 : capacity * 2, kRangeMaxSize);
            auto* grown = static_cast<uint8_t*>(MM_ReAlloc(block, static_cast<size_t>(capacity + 1)));
            if (grown == nullptr) {  // memory ran out: the old block is still ours to free
                MM_Free(block);
                block = nullptr;
                break;
            }
            block = grown;
            block[got++] = static_cast<uint8_t>(c);
            continue;
        }
        size_t r = fread(block + got, 1, static_cast<size_t>(capacity - got), f);
        if (r == 0) break;
        got += static_cast<int64_t>(r);
    }
    bool failed = ferror(f) != 0;
    fclose(f);
    if (block == nullptr || failed) {
        MM_Free(block);
        return nullptr;
    }
    block[got] = 0;
    if (outLength) *outLength = got;
    return block;
}


int32_t IBuffer::Save(const char* path, int32_t offset, int32_t size) {
    int64_t start, len;
    UsedRange(*this, offset, size, start, len);
    return Buffer_WriteWholeFile(path, len > 0 ? m_data + start : m_data, len);
}

int32_t IBuffer::Load(const char* path, int32_t srcOffset, int32_t srcSize, int32_t destOffset) {
    if (path == nullptr || strncmp(path, "http://", 7) == 0 || strncmp(path, "https://", 8) == 0) return 0;
    int64_t length = 0;
    uint8_t* bytes = Buffer_ReadWholeFile(path, &length);
    if (bytes == nullptr) return 0;
    bool mayGrow = m_type == buffer_grow || m_size == 0;
    CopyMemoryIn(bytes, static_cast<int32_t>(length), srcOffset, srcSize, destOffset, mayGrow, m_type == buffer_wrap,
                 false);
    MM_Free(bytes);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Compression

namespace {
voidpf ZAlloc(voidpf, uInt items, uInt size) { return pz_calloc(items, size); }
void ZFree(voidpf, voidpf p) { pz_free(p); }
}  // namespace

uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outLength) {
    if (outLength) *outLength = 0;
    int64_t start, len;
    UsedRange(*this, offset, size, start, len);
    if (len <= 0) return nullptr;
    // Room for incompressible input too: never less than zlib's own bound.
    int64_t room = len + len / 100 + 12;
    int64_t bound = static_cast<int64_t>(compressBound(static_cast<uLong>(len)));
    if (bound > room) room = bound;
    if (room > kRangeMaxSize) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(MM_Alloc(static_cast<size_t>(room)));
    if (block == nullptr) return nullptr;

    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
        MM_Free(block);
        return nullptr;
    }
    zs.next_in = m_data + start;
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = block;
    zs.avail_out = static_cast<uInt>(room);
    int rc = deflate(&zs, Z_FINISH);
    int64_t produced = static_cast<int64_t>(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        MM_Free(block);
        return nullptr;
    }
    uint8_t* shrunk = static_cast<uint8_t*>(MM_ReAlloc(block, static_cast<size_t>(produced)));
    if (shrunk) block = shrunk;
    if (outLength) *outLength = static_cast<int32_t>(produced);
    return block;
}

uint8_t* IBuffer::Decompress(int32_t* outLength) {
    if (outLength) *outLength = 0;
    if (m_data == nullptr || m_usedSize <= 0) return nullptr;
    int64_t produced = 0;
    uint8_t* block = Buffer_Inflate(m_data, m_usedSize, IO_MAX_INFLATED_BYTES, &produced);
    if (block && outLength) *outLength = static_cast<int32_t>(produced);
    return block;
}

uint8_t* Buffer_Inflate(const uint8_t* data, int64_t length, int64_t limit, int64_t* outLength) {
    if (outLength) *outLength = 0;
    if (data == nullptr || length <= 0 || length > kRangeMaxSize) return nullptr;
    if (limit > kRangeMaxSize) limit = kRangeMaxSize;
    z_stream zs{};
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.next_in = const_cast<uint8_t*>(data);
    zs.avail_in = static_cast<uInt>(length);
    int rc = inflateInit(&zs);
    if (rc != Z_OK) {
        ConsoleChannel.Printf("inflateInit failed with error:%d\n", rc);
        return nullptr;
    }
    // The block doubles rather than growing by a fixed step, so a large output costs a few copies
    // rather than one per step; it never grows past the limit.
    int64_t capacity = Min64(length * 2 > 8192 ? length * 2 : 8192, limit);
    if (capacity < 1) capacity = 1;
    uint8_t* block = static_cast<uint8_t*>(MM_Alloc(static_cast<size_t>(capacity)));
    int64_t produced = 0;
    const char* failure = nullptr;
    while (block != nullptr) {
        zs.next_out = block + produced;
        zs.avail_out = static_cast<uInt>(capacity - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = static_cast<int64_t>(zs.total_out);
        if (rc == Z_STREAM_END) break;
        // Input used up without the end of the stream is a truncated (corrupt) stream too.
        if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0)) {
            if (rc == Z_OK) rc = Z_DATA_ERROR;
            failure = zs.msg ? zs.msg : "";
            break;
        }
        if (zs.avail_out == 0) {
            if (capacity >= limit) {
                // Full at the limit: the stream may still end here without another byte.
                uint8_t probe;
                zs.next_out = &probe;
                zs.avail_out = 1;
                rc = inflate(&zs, Z_NO_FLUSH);
                if (rc == Z_STREAM_END && zs.avail_out == 1) break;
                rc = Z_BUF_ERROR;
                failure = "output larger than the limit";
                break;
            }
            capacity = Min64(capacity * 2, limit);
            uint8_t* bigger = static_cast<uint8_t*>(MM_ReAlloc(block, static_cast<size_t>(capacity)));
            if (bigger == nullptr) {
                rc = Z_MEM_ERROR;
                failure = "out of memory";
                break;
            }
            block = bigger;
        }
    }
    inflateEnd(&zs);
    if (failure != nullptr || block == nullptr) {
        if (failure) ConsoleChannel.Printf("inflate failed with error:%d %s\n", rc, failure);
        MM_Free(block);
        return nullptr;
    }
    if (outLength) *outLength = produced;
    return block;
}

// ---------------------------------------------------------------------------------------------
// Surfaces

void Buffer_SetSurfaceAccess(const BufferSurfaceAccess* access) {
    g_surfaceAccess = access ? *access : BufferSurfaceAccess{};
}

bool Buffer_SurfaceExists(int32_t surface) { return SurfaceExists(surface); }

void IBuffer::GetSurface(int32_t surface) {
    if (!SurfaceExists(surface) || !g_surfaceAccess.readPixels) return;
    int32_t w = g_surfaceAccess.width(surface), h = g_surfaceAccess.height(surface);
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * 4 > kRangeMaxSize) return;
    uint8_t* pixels = g_surfaceAccess.readPixels(surface);
    if (pixels == nullptr) return;
    const int32_t row = w * 4;
    for (int32_t y = 0; y < h; y++) WriteBlock(buffer_u8, pixels + static_cast<int64_t>(y) * row, row);
    MM_Free(pixels);
}

void IBuffer::SetSurface(int32_t surface, int32_t offset) {
    if (!SurfaceExists(surface) || !g_surfaceAccess.writePixels || offset < 0) return;
    int64_t w = g_surfaceAccess.width(surface), h = g_surfaceAccess.height(surface);
    if (w <= 0 || h <= 0) return;
    if (m_size < offset + w * h * 4) return;
    g_surfaceAccess.writePixels(surface, m_data + offset);
}

