// Buffers seen through script values: typed writes and reads with their result kinds, C strings,
// digests (MD5, SHA-1, CRC-32, also across the end of a wrap buffer) and base64.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Buffer/Buffer_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace Buffer_Value_test {

namespace {

// A script value slot released at the end of its scope.
struct Value {
    RValue v{};
    Value() { v.kind = KIND_UNDEFINED; }
    explicit Value(double d) { RValue_SetReal(&v, d); }
    explicit Value(const char* text) {
        v.kind = KIND_UNDEFINED;
        RValue_SetString(&v, text);
    }
    ~Value() { RValue_Free(&v); }
    // Lets a test write &value and hand the RValue slot itself to buffer calls, which take an
    // RValue*.
    RValue* operator&() { return &v; }
    std::string Text() const {
        // A value without text reads as an empty string, so comparing never builds a std::string
        // from null.
        const char* t = RValue_GetText(&v);
        return t ? t : "";
    }
};

// Fills the buffer behind its own interface: no terminator is copied and the position does not
// move. m_usedSize must be set by hand because a size of -1 in the digests and in base64 reaches
// to the used size. The buffer must already hold strlen(bytes) bytes.
void Put(IBuffer& b, const char* bytes) {
    size_t n = strlen(bytes);
    memcpy(b.m_data, bytes, n);
    b.m_usedSize = static_cast<int32_t>(n);
}

TEST(BufferValues, ReadsGiveTheKindOfTheirType) {
    // Types up to 32 bits signed come back as int32. 4294967295 does not fit there, so u32 reads
    // as int64, as u64 does. -7.9 is cut toward zero to -7, where rounding down would give -8. The
    // fractions 0.25 and 1.5 are exact in their formats, so plain equality holds.
    const struct {
        int32_t type;
        double in;
        uint32_t kind;
        double out;
    } cases[] = {
        {buffer_u8, 255, KIND_INT32, 255},       {buffer_s8, -1, KIND_INT32, -1},
        {buffer_u16, 65535, KIND_INT32, 65535},  {buffer_s16, -300, KIND_INT32, -300},
        {buffer_u32, 4294967295.0, KIND_INT64, 4294967295.0}, {buffer_s32, -7.9, KIND_INT32, -7},
        {buffer_f16, 0.25, KIND_REAL, 0.25},     {buffer_f32, 1.5, KIND_REAL, 1.5},
        {buffer_f64, 1e300, KIND_REAL, 1e300},   {buffer_bool, 1, KIND_INT32, 1},
        {buffer_u64, 1e15, KIND_INT64, 1e15},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        LocalBuffer b(16, buffer_grow, 4);
        Value in(c.in), out;
        ASSERT_EQ(b.Write(c.type, &in), BUFFER_OK);
        // The write moved the position past the value, so the read must start again from the
        // beginning.
        b.Seek(0, 0);
        ASSERT_EQ(b.Read(c.type, &out), BUFFER_OK);
        EXPECT_EQ(out.v.Kind(), c.kind);
        EXPECT_EQ(RValue_ToReal(&out.v), c.out);
    }
}

TEST(BufferValues, TextsAndTheirFailures) {
    LocalBuffer b(32, buffer_fixed, 1);
    Value word("hello"), number(3.0), out;
    ASSERT_EQ(b.Write(buffer_string, &word), BUFFER_OK);
    ASSERT_EQ(b.Write(buffer_string, &number), BUFFER_OK);  // written in its text form
    b.Seek(0, 0);
    ASSERT_EQ(b.Read(buffer_string, &out), BUFFER_OK);
    EXPECT_EQ(out.Text(), "hello");
    ASSERT_EQ(b.Read(buffer_string, &out), BUFFER_OK);
    EXPECT_EQ(out.Text(), "3");

    EXPECT_EQ(b.Write(0, &word), BUFFER_BAD_TYPE);
    EXPECT_EQ(b.Read(14, &out), BUFFER_BAD_TYPE);
    // A refused type still overwrites the out value: the text "3" from the last read is replaced
    // by a real 0.
    EXPECT_EQ(out.v.Kind(), KIND_REAL);
    EXPECT_EQ(out.v.val, 0.0);
    // The first argument is the base and 2 is the end, so no byte is left for the read below. It
    // gives the same code as an unknown type, but the out value differs: -3 here, 0 there.
    b.Seek(2, 0);
    EXPECT_EQ(b.Read(buffer_u8, &out), BUFFER_BAD_TYPE);
    EXPECT_EQ(out.v.val, -3.0);

    Value untouched("keep");
    // Unlike Read, a Peek outside the 32 bytes, on either side, leaves the out value as it was.
    b.Peek(40, buffer_u8, &untouched);
    b.Peek(-1, buffer_u8, &untouched);
    EXPECT_EQ(untouched.Text(), "keep");
    b.Peek(0, buffer_text, &untouched);
    EXPECT_EQ(untouched.Text(), "hello");

    // A text that fills the buffer to its end reads back without a terminator of its own.
    LocalBuffer full(3, buffer_fixed, 1);
    Value abc("abc");
    full.Poke(0, buffer_text, &abc);
    full.Peek(0, buffer_string, &out);
    EXPECT_EQ(out.Text(), "abc");
}

TEST(BufferValues, CStringsThroughTheScratchValue) {
    LocalBuffer b(0, buffer_grow, 1);
    ASSERT_EQ(b.WriteCString("one"), BUFFER_OK);
    // A null pointer is stored as the one-character string "\x04", so it stays distinct from
    // having nothing to read, which gives null below.
    ASSERT_EQ(b.WriteCString(nullptr), BUFFER_OK);
    // The scratch value must not keep the text after a write.
    EXPECT_EQ(b.m_scratch.Kind(), KIND_UNDEFINED);
    b.Seek(0, 0);
    char* one = b.ReadCString();
    char* marker = b.ReadCString();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(marker, nullptr);
    EXPECT_STREQ(one, "one");
    EXPECT_STREQ(marker, "\x04");
    // The strings returned by ReadCString belong to the caller and go back through MM_Free.
    MM_Free(one);
    MM_Free(marker);
    b.Seek(2, 0);
    EXPECT_EQ(b.ReadCString(), nullptr);  // past the end: not a string
}

TEST(BufferValues, FastBufferGivesReals) {
    struct LocalFast final : CFastBuffer {
        using CFastBuffer::CFastBuffer;
        ~LocalFast() override = default;
    } b(2, 1);
    Value seven(7.0), out;
    ASSERT_EQ(b.Write(buffer_u8, &seven), BUFFER_OK);
    // The type alone decides: 7 would fit in a byte, yet s16 is refused.
    EXPECT_EQ(b.Write(buffer_s16, &seven), BUFFER_ONLY_U8);
    b.Seek(0, 0);
    ASSERT_EQ(b.Read(buffer_u8, &out), BUFFER_OK);
    // The general buffer gives int32 for the same type.
    EXPECT_EQ(out.v.Kind(), KIND_REAL);
    EXPECT_EQ(out.v.val, 7.0);
    b.Poke(1, buffer_u8, &seven);
    b.Peek(1, buffer_u8, &out);
    EXPECT_EQ(out.v.val, 7.0);
}

TEST(BufferValues, FillReadsMiddleTypesAsInt32) {
    LocalBuffer b(8, buffer_fixed, 4);
    Value minusOne(-1.0);
    b.Fill(0, -1, buffer_u32, &minusOne, 0, false);
    Value out;
    // -1 becomes four 0xFF bytes, which read unsigned are 4294967295; clamping to the unsigned
    // range would give 0. Offset 4 is the second of the two elements, so the repeat is checked
    // too.
    b.Peek(4, buffer_u32, &out);
    EXPECT_EQ(out.v.v64, 4294967295LL);
    EXPECT_EQ(b.m_usedSize, 8);
}

TEST(BufferDigests, KnownValues) {
    LocalBuffer b(3, buffer_fixed, 1);
    Put(b, "abc");
    Value md5, sha1, crc;
    b.MD5(&md5, 0, -1);
    b.SHA1(&sha1, 0, -1);
    b.CRC32(&crc, 0, -1);
    EXPECT_EQ(md5.Text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1.Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // This is the CRC register without the usual final inversion: the common CRC-32 of "abc" is
    // 891568578, and 4294967295 - 891568578 = 3403398717. An empty range therefore gives the
    // starting value 4294967295.
    EXPECT_EQ(crc.v.val, 3403398717.0);

    // A longer message crossing the 64-byte block of both digests.
    const char* fox = "The quick brown fox jumps over the lazy dog";
    LocalBuffer f(static_cast<int32_t>(strlen(fox)), buffer_fixed, 1);
    Put(f, fox);
    f.MD5(&md5, 0, -1);
    f.SHA1(&sha1, 0, -1);
    EXPECT_EQ(md5.Text(), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(sha1.Text(), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
    // Offsets and sizes clamp into the buffer.
    f.CRC32(&crc, 40, 100);
    // The text has 43 bytes, so offset 40 with size 100 is cut to the last three, "dog".
    LocalBuffer tail(3, buffer_fixed, 1);
    Put(tail, "dog");
    Value crcTail;
    tail.CRC32(&crcTail, 0, -1);
    EXPECT_EQ(crc.v.val, crcTail.v.val);
}

TEST(BufferDigests, EmptyRanges) {
    LocalBuffer empty(0, buffer_fixed, 1);
    Value md5("untouched"), sha1, crc;
    // The three digests treat an empty range differently: MD5 leaves the out value alone, SHA-1
    // gives the digest of an empty message, and CRC-32 gives its starting value.
    empty.MD5(&md5, 0, -1);
    empty.SHA1(&sha1, 0, -1);
    empty.CRC32(&crc, 0, -1);
    EXPECT_EQ(md5.Text(), "untouched");
    EXPECT_EQ(sha1.Text(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(crc.v.val, 4294967295.0);
    LocalBuffer three(3, buffer_fixed, 1);
    // Size 0 is an empty range; -1 is what asks for the rest of the buffer.
    three.CRC32(&crc, 1, 0);
    EXPECT_EQ(crc.v.val, 4294967295.0);
    LocalBuffer emptyWrap(0, buffer_wrap, 1);
    // Offset 5 cannot be reduced by a ring length of 0, so this must end as an empty range before
    // any modulo.
    emptyWrap.CRC32(&crc, 5, 10);
    EXPECT_EQ(crc.v.val, 4294967295.0);
    empty.MD5(nullptr, 0, -1);  // a missing out value does nothing
}

// Every digest of a wrap buffer runs on from the start when the range passes the end.
TEST(BufferDigests, WrapRangesContinueFromTheStart) {
    LocalBuffer wrap(3, buffer_wrap, 1);
    Put(wrap, "cab");
    Value md5, sha1, crc;
    // From offset 1 the ring "cab" reads a, b, then c from the start: "abc". Offset 4 below is 4
    // mod 3 = 1, the same range.
    wrap.MD5(&md5, 1, 3);
    wrap.SHA1(&sha1, -2, 3);  // -2 counts back from the end: offset 1
    wrap.CRC32(&crc, 4, 3);
    EXPECT_EQ(md5.Text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha1.Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(crc.v.val, 3403398717.0);

    // Laps: "abcabc" from a three-byte ring.
    LocalBuffer six(6, buffer_fixed, 1);
    Put(six, "abcabc");
    Value lapped, straight;
    wrap.CRC32(&lapped, 1, 6);
    six.CRC32(&straight, 0, -1);
    EXPECT_EQ(lapped.v.val, straight.v.val);
    wrap.MD5(&lapped, 1, 6);
    six.MD5(&straight, 0, -1);
    EXPECT_EQ(lapped.Text(), straight.Text());
}

TEST(BufferBase64, EncodeAndDecodeRanges) {
    LocalBuffer b(8, buffer_fixed, 1);
    Put(b, "hello");
    Value text;
    b.Base64Encode(&text, 0, -1);
    EXPECT_EQ(text.Text(), "aGVsbG8=");
    b.Base64Encode(&text, 1, 2);
    EXPECT_EQ(text.Text(), "ZWw=");
    LocalBuffer empty(4, buffer_fixed, 1);
    // Four bytes are allocated but none used, so -1 covers nothing.
    empty.Base64Encode(&text, 0, -1);
    EXPECT_EQ(text.Text(), "");

    LocalBuffer grow(0, buffer_grow, 1);
    // Five decoded bytes at offset 2 need 2 + 5 = 7 bytes, and the empty buffer grows to that.
    EXPECT_EQ(grow.Base64Decode("aGVsbG8=", 2, -1), 1);
    EXPECT_EQ(grow.m_size, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(grow.m_data) + 2, 5), "hello");
    LocalBuffer wrap(4, buffer_wrap, 1);
    // The size limits the decoded bytes to "hell": h lands at offset 3, then e, l, l wrap to 0, 1
    // and 2.
    EXPECT_EQ(wrap.Base64Decode("aGVsbG8=", 3, 4), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wrap.m_data), 4), "ellh");
    EXPECT_EQ(wrap.Base64Decode("", 0, -1), 0);
    // Padding with no data before it decodes to nothing and fails, like the empty and the null
    // text.
    EXPECT_EQ(wrap.Base64Decode("=abc", 0, -1), 0);
    EXPECT_EQ(wrap.Base64Decode(nullptr, 0, -1), 0);
}

}  // namespace

}  // namespace Buffer_Value_test
