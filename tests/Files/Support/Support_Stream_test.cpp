// CStream: little-endian numbers, strings, reads past the end, growth, the hex text both ways and zlib
// inflation of a stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace Support_Stream_test {

namespace {

std::string Hex(const CStream& s) {
    char* text = s.ToHex();
    std::string out = text ? text : "<null>";
    MM_Free(text);
    return out;
}

TEST(CStream, NumbersAndStringsRoundTripLittleEndian) {
    CStream s;
    s.WriteInt32(101);
    s.WriteInt64(-2);
    s.WriteDouble(1.5);
    s.WriteString("hi");
    s.WriteString(nullptr);
    EXPECT_EQ(Hex(s), "65000000" "FEFFFFFFFFFFFFFF" "000000000000F83F" "020000006869" "00000000");
    s.Seek(0, 0);
    EXPECT_EQ(s.ReadInt32(), 101);
    EXPECT_EQ(s.ReadInt64(), -2);
    EXPECT_EQ(s.ReadDouble(), 1.5);
    char* text = s.ReadString();
    EXPECT_STREQ(text, "hi");
    MM_Free(text);
    EXPECT_EQ(s.ReadString(), nullptr);  // count 0
    EXPECT_FALSE(s.Overrun());
    // Past the end: zeros, no move, and the stream remembers it.
    int64_t end = s.Seek(0, 2);  // reads stop at the capacity, which growth may have set beyond the data
    EXPECT_EQ(s.ReadInt32(), 0);
    EXPECT_EQ(s.Position(), end);
    EXPECT_TRUE(s.Overrun());
}

TEST(CStream, GrowthDoublesOrFitsTheWrite) {
    CStream s(4);
    s.WriteInt32(1);
    EXPECT_EQ(s.Size(), 4);
    s.WriteInt32(2);
    EXPECT_EQ(s.Size(), 8);
    char big[20] = {};
    s.Write(big, 20);
    EXPECT_EQ(s.Size(), 28);
    EXPECT_EQ(s.Write(big, 0), 0);
    EXPECT_EQ(s.Write(nullptr, 4), 0);
}

TEST(CStream, SeekBases) {
    CStream s(16);
    EXPECT_EQ(s.Seek(4, 0), 4);
    EXPECT_EQ(s.Seek(2, 1), 6);
    EXPECT_EQ(s.Seek(-1, 2), 15);
    EXPECT_EQ(s.Seek(3, 7), 15);
}

TEST(CStream, StringCountsBeyondTheDataNeverAllocateThem) {
    struct Case {
        const char* hex;
        const char* text;  // null: no text
        bool overrun;
    } cases[] = {
        {"03000000616263", "abc", false},
        {"0500000061", "a", true},      // count 5, one byte left: truncated, flagged
        {"FFFFFF7F", "", true},         // count 2^31-1 at the very end: an empty text, no huge block
        {"FFFFFFFF6162", nullptr, true},  // negative count
    };
    for (const Case& c : cases) {
        CStream s;
        s.FromHex(c.hex);
        char* text = s.ReadString();
        if (c.text) {
            ASSERT_NE(text, nullptr) << c.hex;
            EXPECT_STREQ(text, c.text) << c.hex;
        } else {
            EXPECT_EQ(text, nullptr) << c.hex;
        }
        EXPECT_EQ(s.Overrun(), c.overrun) << c.hex;
        MM_Free(text);
    }
}

TEST(CStream, HexTextInStopsAtTheFirstPairThatIsNotHex) {
    struct Case {
        const char* text;
        const char* bytes;  // hex of what was read
    } cases[] = {
        {"65000000", "65000000"},
        {"65000000zz", "65000000"},
        {"6500000", "650000"},       // a lone last digit does not count
        {"6a0B", "6A0B"},            // lower case accepted, written upper case
        {"g5000000", "<null>"},      // nothing from the first character: an empty stream
        {"65 000000", "65"},
    };
    for (const Case& c : cases) {
        CStream s;
        s.FromHex(c.text);
        s.Seek(0, 2);  // the position marks what ToHex writes
        EXPECT_EQ(Hex(s), c.bytes) << c.text;
    }
    CStream kept;
    kept.WriteInt32(7);
    kept.FromHex("");
    EXPECT_EQ(Hex(kept), "07000000");  // an empty text changes nothing
    CStream empty;
    EXPECT_EQ(empty.ToHex(), nullptr);
}

TEST(CStream, InflatesALengthPrefixedZlibBlock) {
    const char message[] = "container text container text container text";
    uLongf packedSize = compressBound(sizeof message);
    unsigned char packed[256];
    ASSERT_EQ(compress(packed, &packedSize, (const Bytef*)message, sizeof message), Z_OK);

    CStream source;
    source.WriteInt32((int32_t)packedSize);
    source.Write(packed, (int32_t)packedSize);
    source.WriteInt32(99);  // what follows the block stays readable
    source.Seek(0, 0);
    testing::internal::CaptureStdout();
    CStream* out = ZDecompressStream(&source);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(memcmp(out->Data(), message, sizeof message), 0);
    EXPECT_EQ(out->Position(), 0);
    EXPECT_EQ(source.ReadInt32(), 99);
    EXPECT_NE(log.find("ZDecompressStream " + std::to_string(packedSize)), std::string::npos);
    EXPECT_NE(log.find("Done ZDecompressStream"), std::string::npos);
    delete out;

    // A damaged block, and a length that claims more than the data: null, nothing read outside.
    CStream bad;
    bad.WriteInt32(1000);
    bad.Write(packed, 6);
    bad.Seek(0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZDecompressStream(&bad), nullptr);
    testing::internal::GetCapturedStdout();
}

}  // namespace

}  // namespace Support_Stream_test
