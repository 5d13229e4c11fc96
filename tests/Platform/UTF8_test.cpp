// UTF-8 routines: character counts over the word-at-a-time path, encodings at every width boundary,
// decode round trips, the backward search and the white-space set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/UTF8.h"

namespace UTF8_test {

namespace {

// Both long rows hold 100 characters, one in 100 bytes and the other in 250, so a count of bytes
// or words cannot pass for a count of characters.
TEST(UTF8, LengthCountsCharactersOfEveryWidthAtEveryAlignment) {
    // a, e-acute, euro sign, an emoji: 1 + 2 + 3 + 4 bytes, four characters.
    const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        int32_t expected;
    } cases[] = {
        {"", 0},
        {mixed, 4},
        {"\xBF", 0},  // a stray continuation byte is no character
        {std::string(100, 'x'), 100},
        {[&] { std::string s; for (int i = 0; i < 25; ++i) s += mixed; return s; }(), 100},
    };
    for (const Case& c : cases) {
        // Every offset from an 8-byte boundary exercises the byte prologue and the word loop.
        for (size_t shift = 0; shift < 8; ++shift) {
            alignas(8) char buffer[512];
            // Keeps the copy inside the buffer: the longest row needs 7 + 250 + 1 = 258 bytes. A
            // longer row must still fit at shift 7.
            ASSERT_LT(shift + c.text.size() + 1, sizeof buffer);
            std::memcpy(buffer + shift, c.text.c_str(), c.text.size() + 1);
            EXPECT_EQ(UTF8_Length(buffer + shift), c.expected) << c.text.size() << " bytes, shift " << shift;
        }
    }
    EXPECT_EQ(UTF8_Length(nullptr), 0);
}

// The width depends on bit patterns, not on whether the byte is a valid lead. Among stray
// continuation bytes, 0x80 to 0x9F have bit 0x20 clear and step 2, while 0xA0 to 0xBF have it set
// and step 3. The rows from 0xF8 up step 3, not 4.
TEST(UTF8, StepRuleGivesStrayBytesTheirWidths) {
    struct Case {
        uint8_t lead;
        int32_t length;
    } cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 2}, {0x9F, 2}, {0xA0, 3}, {0xBF, 3}, {0xC3, 2},
                 {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 3}, {0xFF, 3}};
    for (const Case& c : cases) EXPECT_EQ(UTF8_StepLength(c.lead), c.length) << int(c.lead);
}

// The code points sit on both sides of each change of width: 0x7F takes one byte and 0x80 two,
// 0x7FF two and 0x800 three, 0xFFFF three and 0x10000 four.
TEST(UTF8, EncodingWidthsAtEveryBoundaryAndRoundTrip) {
    struct Case {
        uint32_t cp;
        const char* bytes;
    } cases[] = {
        {0x00, "\x00"},          {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},     {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x1F600, "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        // strlen sees an empty text for code point 0, yet its encoding is one zero byte, so that
        // length is set by hand.
        const size_t n = c.cp == 0 ? 1 : std::strlen(c.bytes);
        char buffer[8] = {};
        char* cursor = buffer;
        UTF8_EncodeChar(&cursor, c.cp);
        ASSERT_EQ(size_t(cursor - buffer), n) << std::hex << c.cp;
        EXPECT_EQ(UTF8_EncodedLength(c.cp), int32_t(n));
        EXPECT_EQ(std::memcmp(buffer, c.bytes, n), 0) << std::hex << c.cp;
        const char* read = buffer;
        EXPECT_EQ(UTF8_DecodeNext(&read), c.cp);
        // The decoder must stop exactly where the encoder did, or a loop over a text would drift
        // off character boundaries.
        EXPECT_EQ(read, cursor);
    }
    // Bits above bit 20 are dropped in the four-byte form.
    char buffer[8] = {};
    char* cursor = buffer;
    // The value is 0x30FFFF; masking it with 0x1FFFFF clears bit 21 and leaves 0x10FFFF.
    UTF8_EncodeChar(&cursor, 0x20FFFF | 0x100000);
    const char* read = buffer;
    EXPECT_EQ(UTF8_DecodeNext(&read), 0x10FFFFu & 0x1FFFFFu);
}

TEST(UTF8, FindLastOfStepsBackOverWholeCharacters) {
    const char* path = "a/b\\c";
    // Either of the two characters may match and the later one wins: the backslash at offset 3,
    // not the slash at 1.
    EXPECT_EQ(UTF8_FindLastOf(path, '/', '\\'), path + 3);
    EXPECT_EQ(UTF8_FindLastOf("abc", '/', '/'), nullptr);
    const char* text = "x\xE2\x82\xAC" "y\xE2\x82\xAC";  // the euro sign twice
    // The bytes are x at 0, the euro sign at 1 to 3, y at 4, the euro sign at 5 to 7 and the
    // terminator at 8. A match points to the first byte of its character, hence 5.
    EXPECT_EQ(UTF8_FindLastOf(text, 0x20AC, 0x20AC), text + 5);
    EXPECT_EQ(UTF8_FindLastOf(text, 'x', 'x'), text);
    EXPECT_EQ(UTF8_FindLastOf(text, 0, 0), text + 8);  // the terminator itself
    EXPECT_EQ(UTF8_FindLastOf("", '/', '/'), nullptr);
}

TEST(UTF8, WhiteSpaceSet) {
    const uint32_t spaces[] = {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x180E, 0x2000, 0x200B,
                               0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF};
    // Most of these are direct neighbours of members, such as 0x08 before 0x09, 0x0E after 0x0D
    // and 0x2061 after 0x2060, so a range that is one too wide fails here.
    const uint32_t others[] = {0x00, 0x08, 0x0E, 0x1F, 'a', 0x84, 0x200E, 0x2027, 0x2061, 0xFEFE};
    for (uint32_t cp : spaces) {
        char buffer[8] = {};
        char* cursor = buffer;
        UTF8_EncodeChar(&cursor, cp);
        // This form takes encoded text, so the members also cover one-, two- and three-byte
        // characters; the loop below passes code points directly.
        EXPECT_TRUE(UTF8_IsWhiteSpace(buffer)) << std::hex << cp;
    }
    for (uint32_t cp : others) EXPECT_FALSE(UTF8_IsWhiteSpaceCode(cp)) << std::hex << cp;
}

}  // namespace

}  // namespace UTF8_test
