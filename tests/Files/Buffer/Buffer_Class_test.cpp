// The buffer object at byte level: alignment, item types and their encodings, the fixed, grow and
// wrap end rules, seek, resize, raw transfers and fast buffers.
#include "Files/Buffer/Buffer_Class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Buffer_Class_test {

namespace {

// A failed encode here is a non-fatal failure: the test is marked as failed, but the item is still
// returned and the caller runs on. The refusal tests therefore call Buffer_EncodeNumber directly
// instead of this helper.
BufferEncoded Num(int32_t type, double v) {
    BufferEncoded e;
    EXPECT_TRUE(Buffer_EncodeNumber(type, v, e));
    return e;
}
BufferEncoded Int(int32_t type, int64_t v) {
    BufferEncoded e;
    EXPECT_TRUE(Buffer_EncodeInt64(type, v, e));
    return e;
}
BufferEncoded Text(int32_t type, const char* t) {
    BufferEncoded e;
    EXPECT_TRUE(Buffer_EncodeText(type, t, e));
    return e;
}
// Copies straight from m_data and checks no range, so the caller must keep from + n inside the
// buffer's size. Bytes past the used size may be read, and some tests do so to show that they are
// still zero.
std::vector<uint8_t> Bytes(const IBuffer& b, int32_t from, int32_t n) {
    return std::vector<uint8_t>(b.m_data + from, b.m_data + from + n);
}
// Takes the first two bytes of the encoded item as a 16-bit number in the machine's own byte
// order. The memcpy avoids reading the byte array through a pointer of another type.
uint16_t Half(double v) {
    BufferEncoded e = Num(buffer_f16, v);
    uint16_t h;
    memcpy(&h, e.bytes, 2);
    return h;
}

TEST(BufferObject, AlignmentRequestsRoundToAPowerOfTwo) {
    // Pairs of the requested and the resulting alignment. Each result is a power of two, but from
    // 512 up it is not the next one: 512 and 1024 give 1, and 600 gives 128.
    const int32_t cases[][2] = {{0, 1}, {1, 1}, {3, 4}, {256, 256}, {300, 512}, {512, 1}, {600, 128}, {1024, 1}, {5, 8}};
    for (auto& c : cases) {
        LocalBuffer b(16, buffer_fixed, c[0]);
        EXPECT_EQ(b.m_alignment, c[1]) << "request " << c[0];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_data) % b.m_alignment, 0u);
        // The block is larger than the data by one whole alignment, which leaves room to move
        // m_data forward to an aligned address. For a request of 3 that is 16 + 4 = 20 bytes.
        EXPECT_EQ(b.m_blockSize, 16 + c[1]);
    }
}

TEST(BufferObject, SizeOfTypeTable) {
    // The index is the type code. A 0 means that the code has no fixed item size, which covers
    // codes that are refused, such as 0 and 14, as well as buffer_string, whose length depends on
    // its text.
    const int32_t expect[] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0, 0};
    for (int32_t t = 0; t <= 14; t++) EXPECT_EQ(Buffer_SizeOfType(t), expect[t]) << t;
    // A negative code must be caught before it is used as an index into a table.
    EXPECT_EQ(Buffer_SizeOfType(-1), 0);
}

// Every item type after a single byte, in a buffer aligned to 8: each item starts on the next
// multiple of 8, the padding stays zero, and the item reads back as the kind its type gives.
TEST(BufferObject, EveryItemTypeRoundTripsWithAlignmentPadding) {
    // Only one of the two expected values is compared: real when the kind is Real, integer for
    // Int32 and Int64. The other is a filler, as the real value 0 in the buffer_u64 row.
    struct Case {
        int32_t type;
        BufferEncoded item;
        BufferItem::Kind kind;
        double real;
        int64_t integer;
    };
    // The rows also pin the conversions: 300 keeps its low byte, 300 - 256 = 44; -123456.9 is cut
    // towards zero; 0.1 stored as buffer_f32 comes back as the nearest single. The buffer_u64 row
    // uses Int because a double has too few digits for INT64_MIN + 5, and its bits come back as a
    // signed number.
    const Case cases[] = {
        {buffer_u8, Num(buffer_u8, 300), BufferItem::Int32, 44, 44},
        {buffer_s8, Num(buffer_s8, -5), BufferItem::Int32, -5, -5},
        {buffer_u16, Num(buffer_u16, 65535), BufferItem::Int32, 65535, 65535},
        {buffer_s16, Num(buffer_s16, -2), BufferItem::Int32, -2, -2},
        {buffer_u32, Num(buffer_u32, 4294967295.0), BufferItem::Int64, 4294967295.0, 4294967295LL},
        {buffer_s32, Num(buffer_s32, -123456.9), BufferItem::Int32, -123456, -123456},
        {buffer_f16, Num(buffer_f16, 1.5), BufferItem::Real, 1.5, 0},
        {buffer_f32, Num(buffer_f32, 0.1), BufferItem::Real, static_cast<double>(0.1f), 0},
        {buffer_f64, Num(buffer_f64, 0.1), BufferItem::Real, 0.1, 0},
        {buffer_bool, Num(buffer_bool, 0.7), BufferItem::Int32, 1, 1},
        {buffer_u64, Int(buffer_u64, INT64_MIN + 5), BufferItem::Int64, 0, INT64_MIN + 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        LocalBuffer b(64, buffer_fixed, 8);
        ASSERT_EQ(b.WriteItem(buffer_u8, Num(buffer_u8, 0xAB)), BUFFER_OK);
        ASSERT_EQ(b.WriteItem(c.type, c.item), BUFFER_OK);
        const int32_t n = Buffer_SizeOfType(c.type);
        // The single byte leaves the position at 1, which is rounded up to 8 before the item of n
        // bytes goes in. A buffer_f64 thus ends at 16 and a buffer_u16 at 10.
        EXPECT_EQ(b.m_position, 8 + n);
        EXPECT_EQ(b.m_usedSize, 8 + n);
        EXPECT_EQ(Bytes(b, 1, 7), std::vector<uint8_t>(7, 0));

        // The reads must repeat the order of the writes, since a read skips the same padding: one
        // byte at 0, then from 1 up to 8.
        b.Seek(0, 0);
        BufferItem first, item;
        ASSERT_EQ(b.ReadItem(buffer_u8, first), BUFFER_OK);
        EXPECT_EQ(first.integer, 0xAB);
        ASSERT_EQ(b.ReadItem(c.type, item), BUFFER_OK);
        EXPECT_EQ(item.kind, c.kind);
        if (c.kind == BufferItem::Real) {
            EXPECT_DOUBLE_EQ(item.real, c.real);
        } else {
            EXPECT_EQ(item.integer, c.integer);
        }
        EXPECT_EQ(b.m_position, 8 + n);
    }
}

TEST(BufferObject, TextTypesWriteTheirTerminatorAndReadToNulOrEnd) {
    LocalBuffer b(8, buffer_fixed, 1);
    ASSERT_EQ(b.WriteItem(buffer_string, Text(buffer_string, "ab")), BUFFER_OK);
    ASSERT_EQ(b.WriteItem(buffer_text, Text(buffer_text, "cd")), BUFFER_OK);
    EXPECT_EQ(Bytes(b, 0, 6), (std::vector<uint8_t>{0x61, 0x62, 0x00, 0x63, 0x64, 0x00}));
    // "ab" and its zero take three bytes, but buffer_text moves on by its two letters only. The
    // position rests on the zero at byte 5, so the next item would overwrite it.
    EXPECT_EQ(b.m_position, 5);

    b.Seek(0, 0);
    BufferItem s;
    // The types are swapped on purpose: buffer_text reads what buffer_string wrote and the other
    // way round. Both stop at the zero and leave the position behind it.
    ASSERT_EQ(b.ReadItem(buffer_text, s), BUFFER_OK);
    EXPECT_EQ(std::string(s.text, s.length), "ab");
    EXPECT_EQ(b.m_position, 3);
    ASSERT_EQ(b.ReadItem(buffer_string, s), BUFFER_OK);
    EXPECT_EQ(std::string(s.text, s.length), "cd");
    EXPECT_EQ(b.m_position, 6);

    // A text that runs to the end of the size stops there; the position still moves one past it.
    LocalBuffer full(3, buffer_fixed, 1);
    full.WriteItem(buffer_text, Text(buffer_text, "xyz"));
    full.Seek(0, 0);
    ASSERT_EQ(full.ReadItem(buffer_string, s), BUFFER_OK);
    // The text must be taken with its length, because the three letters fill the buffer and no
    // zero follows them inside its size.
    EXPECT_EQ(std::string(s.text, s.length), "xyz");
    EXPECT_EQ(full.m_position, 4);
}

TEST(BufferObject, ReadsOfUnsignedSignedAndBoolBytes) {
    LocalBuffer b(8, buffer_fixed, 1);
    // Four bytes of 0xFF are read in two ways. As buffer_u32 the value 4294967295 does not fit 32
    // signed bits and so comes as Int64; as buffer_s32 the same bits are -1.
    b.WriteItem(buffer_u32, Int(buffer_u32, 0xFFFFFFFFLL));
    BufferItem v;
    ASSERT_TRUE(b.PeekItem(0, buffer_u32, v));
    EXPECT_EQ(v.kind, BufferItem::Int64);
    EXPECT_EQ(v.integer, 4294967295LL);
    ASSERT_TRUE(b.PeekItem(0, buffer_s32, v));
    EXPECT_EQ(v.kind, BufferItem::Int32);
    EXPECT_EQ(v.integer, -1);
    // A bool is not a plain test for nonzero: 0.2 is stored as 0, while 3, and 0.7 in the
    // round-trip test, are stored as 1.
    b.PokeItem(4, buffer_bool, Num(buffer_bool, 0.2));
    b.PokeItem(5, buffer_bool, Num(buffer_bool, 3));
    ASSERT_TRUE(b.PeekItem(4, buffer_bool, v));
    EXPECT_EQ(v.integer, 0);
    ASSERT_TRUE(b.PeekItem(5, buffer_bool, v));
    EXPECT_EQ(v.integer, 1);
}

TEST(BufferObject, TypeCodesOutsideTheTableAreRefused) {
    LocalBuffer b(8, buffer_fixed, 1);
    BufferEncoded e;
    EXPECT_FALSE(Buffer_EncodeNumber(0, 1, e));
    EXPECT_FALSE(Buffer_EncodeNumber(buffer_string, 1, e));
    EXPECT_FALSE(Buffer_EncodeText(buffer_u8, "x", e));
    // A null text is refused by the encoder, so e still carries no text when it is passed to
    // WriteItem below.
    EXPECT_FALSE(Buffer_EncodeText(buffer_string, nullptr, e));
    EXPECT_EQ(b.WriteItem(14, Num(buffer_u8, 1)), BUFFER_BAD_TYPE);
    EXPECT_EQ(b.WriteItem(buffer_string, e), BUFFER_BAD_TYPE);  // no text
    BufferItem v;
    EXPECT_EQ(b.ReadItem(99, v), BUFFER_BAD_TYPE);
    // A bad type and a read outside the buffer share the code BUFFER_BAD_TYPE. The real value
    // tells them apart: 0 here, BUFFER_READ_OUTSIDE for a read that leaves the buffer.
    EXPECT_EQ(v.real, 0.0);
    EXPECT_FALSE(b.PokeItem(0, 0, Num(buffer_u8, 1)));
}

TEST(BufferObject, FixedBufferRefusesAnItemThatDoesNotFit) {
    LocalBuffer b(4, buffer_fixed, 1);
    b.Seek(0, 2);
    // Four bytes from position 2 would end at 6 in a buffer of 4. The item is refused as a whole:
    // no byte is written, and the position and used size stay as they were.
    EXPECT_EQ(b.WriteItem(buffer_u32, Num(buffer_u32, 7)), BUFFER_NO_ROOM);
    EXPECT_EQ(b.m_position, 2);
    EXPECT_EQ(b.m_usedSize, 0);
    EXPECT_EQ(Bytes(b, 0, 4), std::vector<uint8_t>(4, 0));

    b.Seek(0, 4);
    BufferItem v;
    EXPECT_EQ(b.ReadItem(buffer_u8, v), BUFFER_BAD_TYPE);
    EXPECT_EQ(v.real, BUFFER_READ_OUTSIDE);
    // Two bytes are left here, but an item that fits only in part is refused just like one that
    // starts at the end.
    b.Seek(0, 2);
    EXPECT_EQ(b.ReadItem(buffer_u32, v), BUFFER_BAD_TYPE);
    EXPECT_EQ(v.real, BUFFER_READ_OUTSIDE);
}

TEST(BufferObject, GrowBufferDoublesFromFour) {
    LocalBuffer b(0, buffer_grow, 1);
    ASSERT_EQ(b.WriteItem(buffer_u8, Num(buffer_u8, 9)), BUFFER_OK);
    // A size of 0 cannot be doubled, so growth starts from 4.
    EXPECT_EQ(b.m_size, 4);
    ASSERT_EQ(b.WriteItem(buffer_f64, Num(buffer_f64, 2.5)), BUFFER_OK);
    // The double needs bytes 1 to 8, nine in all, so the size goes from 4 over 8 to 16, while the
    // used size counts just the nine.
    EXPECT_EQ(b.m_size, 16);
    EXPECT_EQ(b.m_usedSize, 9);
    BufferItem v;
    ASSERT_TRUE(b.PeekItem(1, buffer_f64, v));
    EXPECT_EQ(v.real, 2.5);
    ASSERT_TRUE(b.PeekItem(0, buffer_u8, v));
    EXPECT_EQ(v.integer, 9);
}

TEST(BufferObject, OnlyWriteAndReadAlignThePosition) {
    LocalBuffer b(16, buffer_fixed, 4);
    b.Seek(0, 1);
    ASSERT_TRUE(b.PokeItem(1, buffer_u8, Num(buffer_u8, 0x11)));
    BufferItem v;
    ASSERT_TRUE(b.PeekItem(1, buffer_u8, v));
    EXPECT_EQ(v.integer, 0x11);
    EXPECT_EQ(b.m_position, 1);
    // The write starts at position 1, which the alignment of 4 moves to 4, and ends at 5. The poke
    // above stayed at offset 1 and did not move the position.
    ASSERT_EQ(b.WriteItem(buffer_u8, Num(buffer_u8, 0x22)), BUFFER_OK);
    EXPECT_EQ(b.m_data[4], 0x22);
    EXPECT_EQ(b.m_position, 5);
    // Seek keeps 6 as given. The read is what rounds it up to 8 and so ends at 9.
    b.Seek(0, 6);
    ASSERT_EQ(b.ReadItem(buffer_u8, v), BUFFER_OK);
    EXPECT_EQ(b.m_position, 9);
}

// A wrap buffer of 6 bytes aligned to 4: alignment is kept on the stream of bytes written.
TEST(BufferObject, WrapBufferKeepsStreamAlignmentAcrossTheEnd) {
    LocalBuffer b(6, buffer_wrap, 4);
    ASSERT_EQ(b.WriteItem(buffer_u32, Int(buffer_u32, 0x04030201)), BUFFER_OK);
    ASSERT_EQ(b.WriteItem(buffer_u32, Int(buffer_u32, 0x08070605)), BUFFER_OK);
    EXPECT_EQ(b.m_position, 2);
    // After eight stream bytes the position is 2, one lap of 6 behind the stream. The wrap offset
    // holds that lap modulo the alignment, 6 % 4 = 2, so position plus offset is 4 and counts as
    // aligned.
    EXPECT_EQ(b.m_wrapOffset, 2);
    // The second item starts at 4: its bytes 5 and 6 fill the end and 7 and 8 go on at 0, over the
    // first item's 1 and 2.
    EXPECT_EQ(Bytes(b, 0, 6), (std::vector<uint8_t>{7, 8, 3, 4, 5, 6}));
    EXPECT_EQ(b.m_usedSize, 6);
    // Stream position 8 is buffer position 2: already aligned.
    ASSERT_EQ(b.WriteItem(buffer_u32, Int(buffer_u32, 0x0C0B0A09)), BUFFER_OK);
    EXPECT_EQ(Bytes(b, 0, 6), (std::vector<uint8_t>{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(b.m_position, 6);  // wraps on the next access

    // Reading follows the same rule.
    b.Seek(0, 4);
    BufferItem v;
    ASSERT_EQ(b.ReadItem(buffer_u32, v), BUFFER_OK);
    // The read starts at 4, so the absolute seek has dropped the old wrap offset; with 2 added,
    // position 4 would have counted as 6 and been padded. Bytes 4 and 5 hold 0x0B and 0x0C, and 0
    // and 1 hold 7 and 8, lowest byte first.
    EXPECT_EQ(v.integer, 0x08070C0B);
    EXPECT_EQ(b.m_position, 2);
    EXPECT_EQ(b.m_wrapOffset, 2);

    // Peek and poke take offsets modulo the size and wrap the item.
    ASSERT_TRUE(b.PokeItem(11, buffer_u16, Int(buffer_u16, 0xBBAA)));
    // Offset 11 is 11 % 6 = 5, the last byte, so the second byte of the item lands at 0.
    EXPECT_EQ(b.m_data[5], 0xAA);
    EXPECT_EQ(b.m_data[0], 0xBB);
    ASSERT_TRUE(b.PeekItem(5, buffer_u16, v));
    EXPECT_EQ(v.integer, 0xBBAA);
}

TEST(BufferObject, WrapRelativeSeekKeepsTheWrapOffset) {
    LocalBuffer b(6, buffer_wrap, 4);
    // Eight steps from 0 pass the end once: 8 - 6 = 2, and the lap of 6 leaves an offset of 6 % 4
    // = 2.
    EXPECT_EQ(b.Seek(1, 8), 2);
    EXPECT_EQ(b.m_wrapOffset, 2);
    EXPECT_EQ(b.Seek(1, -8), 0);  // back to the stream start
    EXPECT_EQ(b.m_wrapOffset, 0);
    // Many laps are one step, not a loop per lap.
    EXPECT_EQ(b.Seek(1, INT32_MAX), INT32_MAX % 6);
    // INT32_MAX % 6 is 1, so the seek back starts at 1 and has to undo 357913941 laps. Both the
    // position and the wrap offset must return to 0, or later items would be padded wrongly.
    EXPECT_EQ(b.Seek(1, -INT32_MAX), 0);
    EXPECT_EQ(b.m_wrapOffset, 0);
}

TEST(BufferObject, SeekBasesAndLimits) {
    LocalBuffer b(10, buffer_fixed, 1);
    EXPECT_EQ(b.Seek(0, -5), 0);
    EXPECT_EQ(b.Seek(2, 0), 10);  // the end is the size, not the used size
    // From base 2 the offset counts backwards: 10 - 3 = 7. An offset of 11 would give -1 and is
    // held at 0.
    EXPECT_EQ(b.Seek(2, 3), 7);
    EXPECT_EQ(b.Seek(2, 11), 0);
    EXPECT_EQ(b.Seek(1, -4), 0);
    EXPECT_EQ(b.Seek(1, 25), 25);  // no base limits the position
    // An unknown base leaves the position alone and returns it, here the 25 of the seek before.
    EXPECT_EQ(b.Seek(7, 3), 25);
}

// An empty wrap buffer holds nothing and never loops.
TEST(BufferObject, EmptyWrapBufferBehavesAsEmpty) {
    LocalBuffer b(0, buffer_wrap, 4);
    // With a size of 0 there is no valid offset modulo the size, so each call must be refused
    // before it divides or wraps.
    EXPECT_EQ(b.WriteItem(buffer_u32, Num(buffer_u32, 1)), BUFFER_NO_ROOM);
    BufferItem v;
    EXPECT_EQ(b.ReadItem(buffer_u8, v), BUFFER_BAD_TYPE);
    EXPECT_EQ(v.real, BUFFER_READ_OUTSIDE);
    EXPECT_FALSE(b.PeekItem(3, buffer_u8, v));
    EXPECT_FALSE(b.PokeItem(3, buffer_u8, Num(buffer_u8, 1)));
    EXPECT_EQ(b.Seek(1, 100), 0);
    EXPECT_EQ(b.Seek(1, -100), 0);
    uint8_t raw[4] = {1, 2, 3, 4};
    EXPECT_EQ(b.WriteRaw(raw, 1, 4), 0);
    EXPECT_EQ(b.ReadRaw(raw, 1, 4), 0);
    // FillItem gives nothing back to check here; the test is that it returns at all and leaves the
    // used size at 0.
    b.FillItem(0, 10, Num(buffer_u8, 1), 0, true);
    EXPECT_EQ(b.m_usedSize, 0);
}

TEST(BufferObject, HalfPrecisionEncoding) {
    // 65504 is the largest finite half, and 65520, half way to the next step, already becomes
    // infinity. Values too small for a denormal become a zero that keeps its sign. For
    // 1.00048828125, half way between 0x3C00 and 0x3C01, rounding to even would give 0x3C00.
    const struct {
        double value;
        uint16_t half;
    } cases[] = {
        {1.0, 0x3C00},      {-2.0, 0xC000},     {65504, 0x7BFF},    {65520, 0x7C00},
        {70000, 0x7C00},    {1e-20, 0x0000},    {-1e-20, 0x8000},   {0.5, 0x3800},
        {6.103515625e-05, 0x0400},  // smallest normal
        {5.960464477539063e-08, 0x0001},  // smallest denormal
        {std::numeric_limits<double>::infinity(), 0x7C00},
        {-std::numeric_limits<double>::infinity(), 0xFC00},
        {std::numeric_limits<double>::quiet_NaN(), 0x7E00},
        {1.0009765625, 0x3C01},     // exactly representable
        {1.00048828125, 0x3C01},    // half way rounds up
    };
    for (auto& c : cases) EXPECT_EQ(Half(c.value), c.half) << c.value;
}

TEST(BufferObject, HalfPrecisionDecoding) {
    EXPECT_EQ(Buffer_HalfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(Buffer_HalfToFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(Buffer_HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    // 0x03FF is the largest denormal: its exponent bits are zero, so the value is 1023 steps of
    // 2^-24 without a leading one.
    EXPECT_EQ(Buffer_HalfToFloat(0x03FF), std::ldexp(1023.0f, -24));
    // The sign needs its own check, since -0.0f compares equal to 0.0f.
    EXPECT_TRUE(std::signbit(Buffer_HalfToFloat(0x8000)));
    EXPECT_EQ(Buffer_HalfToFloat(0x8000), 0.0f);
    EXPECT_EQ(Buffer_HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Buffer_HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(Buffer_HalfToFloat(0x7E00)));
    // Every finite half survives a trip through single precision and back.
    for (uint32_t h = 0; h < 0x10000; h++) {
        // Exponent bits that are all ones mean infinity or NaN, which are not finite and are
        // checked one by one above. The counter has 32 bits because a 16-bit one could never reach
        // 0x10000.
        if ((h & 0x7C00) == 0x7C00) continue;
        ASSERT_EQ(Buffer_FloatToHalf(Buffer_HalfToFloat(static_cast<uint16_t>(h))), h) << std::hex << h;
    }
}

TEST(BufferObject, ResizeKeepsThePrefixAndZeroesTheRest) {
    LocalBuffer b(8, buffer_fixed, 1);
    for (int i = 0; i < 8; i++) b.WriteItem(buffer_u8, Num(buffer_u8, i + 1));
    ASSERT_TRUE(b.Resize(4));
    EXPECT_EQ(b.m_usedSize, 4);
    // The eight writes left the position at 8, beyond the new size of 4, and the shrink takes it
    // back to 0.
    EXPECT_EQ(b.m_position, 0);
    // Growing again must not bring back the old bytes 5 to 8: the new tail is zero.
    ASSERT_TRUE(b.Resize(8));
    EXPECT_EQ(Bytes(b, 0, 8), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(b.m_blockSize, 9);

    // A refused size must leave the buffer usable, with its size and bytes unchanged.
    EXPECT_FALSE(b.Resize(-1));
    EXPECT_EQ(b.m_size, 8);
    EXPECT_EQ(Bytes(b, 0, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(BufferObject, ResizeOfOutsideMemoryLeavesItToItsOwner) {
    uint8_t outside[4] = {5, 6, 7, 8};
    // The last argument says that the buffer does not own the memory. It is an array on the stack,
    // so freeing it would be an error.
    LocalBuffer b(outside, 4, buffer_fixed, 1, false);
    EXPECT_EQ(b.m_data, outside);
    ASSERT_TRUE(b.Resize(6));
    EXPECT_NE(b.m_data, outside);
    // The resize copied the four bytes to a block of its own, so from here on the buffer has
    // memory to free.
    EXPECT_EQ(b.m_ownsBlock, 1);
    EXPECT_EQ(Bytes(b, 0, 6), (std::vector<uint8_t>{5, 6, 7, 8, 0, 0}));
    EXPECT_EQ(outside[0], 5);
}

TEST(BufferObject, WriteBlockTakesOnlyBytes) {
    LocalBuffer b(4, buffer_grow, 4);
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(b.WriteBlock(buffer_u16, data, 6), BUFFER_ONLY_U8);
    b.Seek(0, 1);
    ASSERT_EQ(b.WriteBlock(buffer_u8, data, 6), BUFFER_OK);  // no aligning
    // Six bytes from position 1 end at 7, so the size doubles from 4 to 8. With aligning, the
    // block would have started at 4 and ended at 10.
    EXPECT_EQ(b.m_size, 8);
    EXPECT_EQ(b.m_position, 7);
    LocalBuffer w(4, buffer_wrap, 1);
    // A block larger than the wrap buffer is refused, while WriteRaw below goes round as often as
    // needed.
    EXPECT_EQ(w.WriteBlock(buffer_u8, data, 6), BUFFER_NO_ROOM);
}

TEST(BufferObject, RawTransfersByType) {
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    LocalBuffer fixed(4, buffer_fixed, 1);
    fixed.Seek(0, 1);
    // Three items of two bytes are asked for, but three bytes are left from position 1. The result
    // counts bytes, and the cut may fall inside an item.
    EXPECT_EQ(fixed.WriteRaw(data, 2, 3), 3);  // cut to the room left
    EXPECT_EQ(fixed.m_position, 4);
    EXPECT_EQ(fixed.WriteRaw(data, 1, 1), 0);

    LocalBuffer grow(2, buffer_grow, 1);
    EXPECT_EQ(grow.WriteRaw(data, 3, 2), 6);
    EXPECT_EQ(grow.m_size, 6);  // exactly what was needed
    EXPECT_EQ(grow.m_usedSize, 6);

    LocalBuffer wrap(4, buffer_wrap, 1);
    wrap.Seek(0, 3);
    EXPECT_EQ(wrap.WriteRaw(data, 1, 6), 6);
    // Byte 3 takes the 1, bytes 0 to 3 then take 2 to 5, and the 6 goes to byte 0.
    EXPECT_EQ(Bytes(wrap, 0, 4), (std::vector<uint8_t>{6, 3, 4, 5}));  // second lap overwrote byte 0..
    EXPECT_EQ(wrap.m_position, 1);
    uint8_t out[5] = {};
    wrap.Seek(0, 2);
    EXPECT_EQ(wrap.ReadRaw(out, 1, 5), 5);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{4, 5, 6, 3, 4}));
    EXPECT_EQ(wrap.m_position, 3);
}

TEST(BufferObject, FastBufferTakesSingleBytesOnly) {
    struct LocalFast final : CFastBuffer {
        using CFastBuffer::CFastBuffer;
        ~LocalFast() override = default;
    } b(2, 1);
    // Only the low byte of 0x101 is kept, which reads back as 1.
    EXPECT_EQ(b.WriteByte(buffer_u8, 0x101), BUFFER_OK);
    EXPECT_EQ(b.WriteByte(buffer_u8, 2), BUFFER_OK);
    EXPECT_EQ(b.WriteByte(buffer_u8, 3), BUFFER_NO_ROOM);
    // The buffer is full as well, but the type is judged first, so the answer is BUFFER_ONLY_U8
    // and not BUFFER_NO_ROOM.
    EXPECT_EQ(b.WriteByte(buffer_s16, 3), BUFFER_ONLY_U8);
    EXPECT_EQ(b.m_usedSize, 2);
    b.Seek(0, 0);
    double v;
    EXPECT_EQ(b.ReadByte(buffer_u8, &v), BUFFER_OK);
    EXPECT_EQ(v, 1.0);
    b.PokeByte(1, buffer_u8, 200);
    b.PeekByte(1, buffer_u8, &v);
    EXPECT_EQ(v, 200.0);
    // v still holds 200 from the peek before, so the 0 shows that a peek past the end writes its
    // result.
    b.PeekByte(2, buffer_u8, &v);
    EXPECT_EQ(v, 0.0);
}

}  // namespace

}  // namespace Buffer_Class_test
