// Bounds on buffer work: copies, fills and checksums over wrap buffers cost the buffer's size
// rather than the length asked for (and give what the lap-by-lap walk gives), and inflation stops
// at its size limit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/IO/IO_Limits.h"
#include "Platform/Digest.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace Buffer_Bounds_test {

namespace {

// Takes the whole allocation, not just the used part, so a stray write anywhere in the buffer
// shows up in a comparison.
std::vector<uint8_t> Bytes(const IBuffer& b) { return std::vector<uint8_t>(b.m_data, b.m_data + b.m_size); }

// Neighbouring bytes differ, so a copy that is off by one is visible. With seed 1 the bytes run 1,
// 8, 15 and so on, with no zero at the sizes used here, so a zeroed gap stands out too.
void Pattern(IBuffer& b, uint8_t seed) {
    for (int32_t i = 0; i < b.m_size; ++i) b.m_data[i] = static_cast<uint8_t>(seed + i * 7);
}

// The % operator keeps the sign of its left operand, so negative offsets need the extra step: -1
// in a buffer of 4 gives -1, then 3, which is the last byte.
int64_t Mod(int64_t v, int64_t m) { return ((v % m) + m) % m; }

// The fill walk byte by byte, as the lap-by-lap rule states it: a gap to the first element, then
// elements one period apart with gaps between, every point taken modulo the size.
std::vector<uint8_t> ReferenceFill(std::vector<uint8_t> bytes, int32_t alignment, int64_t offset, int64_t size,
                                   const std::vector<uint8_t>& element, int32_t stride, bool zeroGaps) {
    const int64_t s = static_cast<int64_t>(bytes.size());
    const int64_t start = Mod(offset, s), end = start + size;
    const bool strided = stride >= 1;
    // A stride shorter than the element cuts the element down: stride 3 writes A1 B2 C3 back to
    // back with no gap. Stride 6 writes all four bytes and leaves a gap of two. A stride below 1
    // means spacing by alignment instead.
    const int64_t e = strided && stride <= static_cast<int64_t>(element.size()) ? stride : element.size();
    auto up = [&](int64_t v) { return (v + alignment - 1) / alignment * alignment; };
    const int64_t period = strided ? stride : up(e);
    // Only the aligned form moves the first element. With alignment 4 and offset 1 it lands at 4,
    // and positions 1 to 3 form the leading gap.
    int64_t at = strided ? start : up(start);
    auto zero = [&](int64_t from, int64_t to) {
        for (int64_t p = from; zeroGaps && p < to; ++p) bytes[p % s] = 0;
    };
    // Elements are not split at the end of the range. If not even one fits, the whole range counts
    // as gap.
    if (at + e > end) {
        zero(start, end);
        return bytes;
    }
    zero(start, at);
    // Positions run on past the size and are reduced only on access, so later laps overwrite
    // earlier ones and the last write to a byte wins. The fill under test must reach that same
    // final state.
    for (;;) {
        for (int64_t i = 0; i < e; ++i) bytes[(at + i) % s] = element[i];
        const int64_t next = at + period;
        // Looks one element ahead, so the closing gap runs from the end of the last element to the
        // end of the range. For size 5 and length 5, one element covers 0 to 3 and byte 4 is the
        // gap.
        if (next + e > end) {
            zero(at + e, end);
            break;
        }
        zero(at + e, next);
        at = next;
    }
    return bytes;
}

TEST(WrapBufferBounds, FillMatchesTheLapByLapWalk) {
    struct Case {
        int32_t size, alignment, offset, length, stride;
        bool zeroGaps;
    };
    const Case cases[] = {
        {7, 1, 3, 100, 0, true},   {7, 1, 3, 100, 0, false}, {8, 4, 1, 90, 0, true},   {8, 4, 1, 90, 0, false},
        {10, 1, 0, 77, 3, true},   {10, 1, 4, 77, 6, false}, {9, 1, 2, 200, 6, true},  {9, 1, 2, 200, 6, false},
        {6, 2, 5, 61, 0, true},    {5, 1, 0, 5, 0, false},   {3, 1, 1, 50, 2, false},  {13, 8, 3, 300, 0, false},
        {12, 1, 0, 1000, 12, false}, {4, 1, 2, 33, 9, true},
    };
    const std::vector<uint8_t> element = {0xA1, 0xB2, 0xC3, 0xD4};
    BufferEncoded item;
    // The number is stored low byte first, which gives the same A1 B2 C3 D4 as the element list
    // above.
    ASSERT_TRUE(Buffer_EncodeNumber(buffer_u32, 0xD4C3B2A1u, item));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " align " << c.alignment << " offset " << c.offset
                                        << " length " << c.length << " stride " << c.stride << " zero " << c.zeroGaps);
        LocalBuffer b(c.size, buffer_wrap, c.alignment);
        Pattern(b, 1);
        // Must be computed before FillItem, since it starts from the untouched pattern and,
        // without zeroed gaps, keeps parts of it.
        std::vector<uint8_t> expected =
            ReferenceFill(Bytes(b), b.m_alignment, c.offset, c.length, element, c.stride, c.zeroGaps);
        b.FillItem(c.offset, c.length, item, c.stride, c.zeroGaps);
        EXPECT_EQ(Bytes(b), expected);
        // The used size reaches to the end of the fill, capped at the buffer: offset 1 and length
        // 90 in 8 bytes give min(91, 8) = 8.
        EXPECT_EQ(b.m_usedSize, std::min<int64_t>(Mod(c.offset, c.size) + c.length, c.size));
    }
}

TEST(WrapBufferBounds, HugeLengthsOnTinyWrapBuffers) {
    const int32_t huge = INT32_MAX;
    // A fill of 2^31 - 1 bytes into one byte: the last element's last byte stays.
    LocalBuffer one(1, buffer_wrap, 1);
    BufferEncoded item;
    ASSERT_TRUE(Buffer_EncodeNumber(buffer_u16, 0x0201, item));
    one.FillItem(0, huge, item, 0, true);
    // The element is the bytes 01 02. An odd length leaves one byte after the last whole pair, and
    // that gap byte is written last, so it decides the result. Without zeroed gaps the 02 before
    // it stays.
    EXPECT_EQ(one.m_data[0], huge % 2 == 1 ? 0 : 2) << "an odd length ends with the zeroed gap byte";
    one.FillItem(0, huge, item, 0, false);
    EXPECT_EQ(one.m_data[0], 2);

    // A copy of 2^31 - 1 bytes from a wrap source into a one-byte wrap buffer: the last byte copied stays.
    LocalBuffer source(3, buffer_wrap, 1);
    source.m_data[0] = 10, source.m_data[1] = 11, source.m_data[2] = 12;
    source.m_usedSize = 3;
    EXPECT_EQ(source.CopyTo(0, huge, &one, 0), 0);
    // The last byte copied comes from source index 2147483646 % 3 = 0, so the value is 10.
    EXPECT_EQ(one.m_data[0], 10 + (huge - 1) % 3);
    // Within one wrap buffer (the overlapping path takes a scratch copy of what it copies).
    LocalBuffer ring(5, buffer_wrap, 1);
    Pattern(ring, 0);
    ring.m_usedSize = 5;
    // Taken before the copy, because source and destination are the same memory.
    std::vector<uint8_t> before = Bytes(ring);
    ring.CopyTo(2, huge, &ring, 1);
    std::vector<uint8_t> expected(5);
    const int64_t skip = int64_t(huge) - 5;
    // Only the last five bytes copied can survive in a ring of five, so the walk starts at skip.
    // Here skip % 5 is 2: the first step puts old byte 4 at index 3, the next puts old byte 0 at
    // index 4.
    for (int64_t i = 0; i < 5; ++i) expected[(1 + skip + i) % 5] = before[(2 + skip + i) % 5];
    EXPECT_EQ(Bytes(ring), expected);

    // The checksum of 2^31 - 1 laps of one byte.
    LocalBuffer a(1, buffer_wrap, 1);
    a.m_data[0] = 'a';
    uint32_t crc = a.CRC32Value(0, huge);
    uLong common = 0;
    std::vector<uint8_t> chunk(1 << 20, 'a');
    // zlib takes the bytes in runs of one megabyte, and the last run is one byte shorter, since
    // the total is 2^31 - 1.
    for (int64_t left = huge; left > 0; left -= static_cast<int64_t>(chunk.size()))
        common = crc32(common, chunk.data(), static_cast<uInt>(left < int64_t(chunk.size()) ? left : chunk.size()));
    // CRC32Value leaves out the final inversion that zlib applies, hence the complement.
    EXPECT_EQ(crc, ~static_cast<uint32_t>(common));
}

TEST(WrapBufferBounds, CopiesAndChecksumsMatchTheLapByLapWalk) {
    struct Case {
        int32_t sourceSize, destSize, sourceOffset, destOffset, count;
        bool sourceWraps;
    };
    const Case cases[] = {
        {3, 7, 1, 5, 100, true}, {7, 3, 6, 2, 100, true}, {10, 4, 2, -1, 31, false},
        {1, 5, 0, 3, 16, true},  {5, 5, 4, 4, 26, true},  {8, 6, 0, 0, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceSize << "->" << c.destSize << " from " << c.sourceOffset << " to "
                                        << c.destOffset << " count " << c.count);
        std::vector<uint8_t> source(c.sourceSize);
        for (int32_t i = 0; i < c.sourceSize; ++i) source[i] = static_cast<uint8_t>(100 + i);
        LocalBuffer dest(c.destSize, buffer_wrap, 1);
        Pattern(dest, 1);
        std::vector<uint8_t> expected = Bytes(dest);
        int64_t n = c.count, s = c.sourceWraps ? Mod(c.sourceOffset, c.sourceSize) : c.sourceOffset;
        // A source that does not wrap ends the copy early. Ten bytes read from offset 2 supply 8
        // of the 31 asked for, so with destination offset -1, which is 3 in a ring of 4, the
        // returned end is (3 + 8) % 4 = 3.
        if (!c.sourceWraps) n = std::min<int64_t>(n, c.sourceSize - s);
        int64_t d = Mod(c.destOffset, c.destSize);
        for (int64_t i = 0; i < n; ++i) expected[(d + i) % c.destSize] = source[(s + i) % c.sourceSize];
        int32_t end = dest.CopyMemoryIn(source.data(), c.sourceSize, c.sourceOffset, c.count, c.destOffset, false,
                                        true, c.sourceWraps);
        EXPECT_EQ(Bytes(dest), expected);
        EXPECT_EQ(end, (d + n) % c.destSize);

        // Supplies the same starting pattern again, so the raw-memory function can be held to the
        // same bytes and the same end position as the buffer method.
        LocalBuffer fresh(c.destSize, buffer_wrap, 1);
        Pattern(fresh, 1);
        std::vector<uint8_t> raw = Bytes(fresh);
        EXPECT_EQ(CopyMemoryWrapped(raw.data(), c.destSize, source.data(), c.sourceSize, c.sourceOffset, c.count,
                                    c.destOffset, true, c.sourceWraps),
                  end);
        EXPECT_EQ(raw, expected);
    }

    // Checksums running lap after lap: the same as the checksum of the bytes laid out in a row.
    LocalBuffer b(11, buffer_wrap, 1);
    Pattern(b, 3);
    for (int32_t offset : {0, 4, -3, 10}) {
        // Lengths below, at and just past one lap, then whole laps (99) and laps with a remainder
        // (106, 1000), so the joins between laps are covered as well as the plain case.
        for (int32_t length : {5, 11, 12, 30, 11 * 9, 11 * 9 + 7, 1000}) {
            std::vector<uint8_t> row;
            for (int32_t i = 0; i < length; ++i) row.push_back(b.m_data[Mod(int64_t(offset) + i, 11)]);
            EXPECT_EQ(b.CRC32Value(offset, length), CRC32_Calc(row.data(), length))
                << "offset " << offset << " length " << length;
        }
    }
}

// A zlib stream of n zero bytes, deflated piece by piece.
std::vector<uint8_t> ZerosStream(int64_t n) {
    // Zeroed fields select zlib's default allocators, and deflateInit reads them, so this has to
    // come first.
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, Z_BEST_SPEED), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0), out;
    std::vector<uint8_t> piece(1 << 16);
    int64_t left = n;
    int flush = Z_NO_FLUSH;
    // The body runs at least once, so n = 0 still reaches Z_FINISH and yields a complete, empty
    // stream.
    do {
        uInt take = static_cast<uInt>(left < int64_t(zeros.size()) ? left : zeros.size());
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = zeros.data();
        zs.avail_in = take;
        // A full output piece may mean more is pending, so deflate is called again with the same
        // flush until it leaves room to spare.
        do {
            zs.next_out = piece.data();
            zs.avail_out = static_cast<uInt>(piece.size());
            deflate(&zs, flush);
            out.insert(out.end(), piece.data(), piece.data() + (piece.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

class InflateBounds : public ::testing::Test {
protected:
    // The sink is a plain function with no object behind it, so the text it gathers has to be
    // static. SetUp therefore clears it for each test.
    static void Keep(const char* text) { s_console += text; }
    void SetUp() override {
        s_console.clear();
        OutputChannel_SetCaptureSink(Keep);
    }
    // Detaches the sink so that output from later tests is not collected here.
    void TearDown() override { OutputChannel_SetCaptureSink(nullptr); }
    static std::string s_console;
};
std::string InflateBounds::s_console;

TEST_F(InflateBounds, OutputStopsAtTheLimit) {
    struct Case {
        int64_t bytes, limit;
        bool inflates;
    };
    const Case cases[] = {
        {1000, 1000, true},    // exactly at the limit
        {1001, 1000, false},   // one byte past it
        {100000, 1000, false}, // far past it: only the limit is ever held
        {10, 8192, true},
        {0, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, limit " << c.limit);
        // All cases share one SetUp, so without this a message from an earlier case would still be
        // there for the comparison.
        s_console.clear();
        std::vector<uint8_t> stream = ZerosStream(c.bytes);
        // Starts at a value no result can have, which shows that a refusal really sets the count
        // to 0.
        int64_t produced = -1;
        uint8_t* block = Buffer_Inflate(stream.data(), static_cast<int64_t>(stream.size()), c.limit, &produced);
        // An empty stream counts as success: the block is non-null although 0 bytes were produced,
        // so callers must tell failure by the pointer and not by the count.
        EXPECT_EQ(block != nullptr, c.inflates);
        EXPECT_EQ(produced, c.inflates ? c.bytes : 0);
        if (!c.inflates) {
            EXPECT_EQ(s_console, "inflate failed with error:-5 output larger than the limit\n");
        }
        MM_Free(block);
    }
}

TEST_F(InflateBounds, DecompressRefusesABombPastTheStandardLimit) {
    // Under two megabytes of zlib data that would inflate to more than the limit.
    std::vector<uint8_t> bomb = ZerosStream(IO_MAX_INFLATED_BYTES + 1);
    // Confirms the premise that the input is small, so the refusal comes from the output size and
    // not from the size of the compressed data.
    ASSERT_LT(bomb.size(), size_t(2) << 20);
    uint8_t* bytes = static_cast<uint8_t*>(MM_Alloc(bomb.size()));
    memcpy(bytes, bomb.data(), bomb.size());
    LocalBuffer b(bytes, static_cast<int32_t>(bomb.size()), buffer_fixed, 1, true);  // the buffer owns the copy
    // The bytes were placed in the block directly, so the used size is set by hand to cover the
    // whole stream.
    b.m_usedSize = b.m_size;
    int32_t length = -1;
    EXPECT_EQ(b.Decompress(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(s_console, "inflate failed with error:-5 output larger than the limit\n");
}

}  // namespace

}  // namespace Buffer_Bounds_test
