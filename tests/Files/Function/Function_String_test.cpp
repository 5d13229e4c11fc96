// Character-wise string members through the built-in function table: positions over multibyte text,
// searches forward and backward, copies, bytes, editing, case conversion of multibyte letters,
// filtering, replacing, counting and number formatting past the old fixed buffer.
#include <cmath>
#include <string>

#include "FunctionTestUtil.h"

namespace Function_String_test {

namespace {

// Runs tables of calls against the character-wise string built-ins, each row naming the member,
// its arguments and the result. ExpectNumbers and ExpectTexts check the kind before the value, and
// Describe turns a failing row back into a readable call. Positions count from 1 and in
// characters, except in the members that work on bytes, which is why many rows use multibyte text.
// Errors are seen either as a raised message or, in silent mode, through the error flag and the
// returned value.
Val S(const char* text) { return Val::Str(text); }
Val R(double d) { return Val::Real(d); }

// A row whose result must be a real. The expected values in these tables are whole numbers, so
// they can be compared exactly.
struct NumberCase {
    const char* name;
    std::vector<Val> args;
    double expected;
};

// A row whose result must be a string; a number with the same text form fails on its kind.
struct TextCase {
    const char* name;
    std::vector<Val> args;
    std::string expected;
};

// Rebuilds the call for the failure message, for example string_pos("lo", "héllo"). Numbers go
// through std::to_string and show six decimals, so a position of 3 reads 3.000000.
std::string Describe(const char* name, const std::vector<Val>& args) {
    std::string text = std::string(name) + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) text += ", ";
        text += args[i].Kind() == KIND_STRING ? "\"" + args[i].Text() + "\"" : std::to_string(args[i].Real());
    }
    return text + ")";
}

// Table helpers: each case names the member, its arguments and the expected result.
class StringBuiltins : public BuiltinTest {
protected:
    static void ExpectNumbers(std::vector<NumberCase> cases) {
        for (NumberCase& c : cases) {
            Val r = CallWith(c.name, c.args);
            EXPECT_EQ(r.Kind(), KIND_REAL) << Describe(c.name, c.args);
            EXPECT_EQ(r.Real(), c.expected) << Describe(c.name, c.args);
        }
    }
    static void ExpectTexts(std::vector<TextCase> cases) {
        for (TextCase& c : cases) {
            Val r = CallWith(c.name, c.args);
            EXPECT_EQ(r.Kind(), KIND_STRING) << Describe(c.name, c.args);
            EXPECT_EQ(r.Text(), c.expected) << Describe(c.name, c.args);
        }
    }
};

// é is one character but two bytes, so "héllo" has length 5 and byte length 6. In the cut-short
// row the lead byte gives 0x2000 and the one continuation byte 0x80; the absent third byte adds
// nothing, hence 0x2080.
TEST_F(StringBuiltins, LengthsAndCodesCountCharacters) {
    ExpectNumbers({
        {"string_length", {S("héllo")}, 5},
        {"string_byte_length", {S("héllo")}, 6},
        {"string_length", {R(123)}, 3},  // numbers count by their text form
        {"string_length", {S("")}, 0},
        {"ord", {S("€uro")}, 0x20AC},
        {"ord", {S("")}, 0},
        {"ord", {S("\xF0\x9F\x98\x80")}, 0x1F600},
        // A lead byte cut short by the end of the text is decoded without reading past it.
        {"ord", {S("\xE2\x82")}, 0x2080},
        {"string_length", {S("a\xF0")}, 2},
    });
    // chr encodes the code point as UTF-8, so 0xE9 becomes the two bytes of é, while ansi_char
    // writes one raw byte from the low 8 bits: 0x1E9 gives \xE9. 256 leaves a zero byte there,
    // which reads as empty text, as chr of 0 does.
    ExpectTexts({
        {"chr", {R(65)}, "A"},
        {"chr", {R(0xE9)}, "é"},
        {"chr", {R(0x1F600)}, "\xF0\x9F\x98\x80"},
        {"chr", {R(0)}, ""},
        {"ansi_char", {R(0x1E9)}, "\xE9"},
        {"ansi_char", {R(256)}, ""},
    });
    // chr and ord are inverse over the planes.
    for (double code : {0x41, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}) {
        // The codes sit on the edges of the UTF-8 lengths: 0x7FF is the last two-byte code, 0x800
        // the first with three bytes, 0xFFFF the last of those and 0x10000 the first with four. A
        // wrong boundary in either direction breaks the round trip.
        Val c = Call("chr", {R(code)});
        EXPECT_EQ(Call("ord", {c}).Real(), code);
        EXPECT_EQ(Call("string_length", {c}).Real(), 1);
    }
}

// The text searched for comes first, the text searched second, and 0 means not found. The start
// position is inclusive in both directions: looking for "l" in "héllo" from 4 finds 4, and looking
// backwards for "a" in "banana" from 5 finds 4.
TEST_F(StringBuiltins, SearchesCountCharactersNotBytes) {
    // Out-of-range starts differ by direction. Forward, 0 searches from the beginning but -1 finds
    // nothing; backward, 0 finds nothing and 99 searches from the end. An empty search text is
    // found at the start position, limited to one past the end, so 10 in "banana" gives 7.
    // string_count counts overlapping matches: "aa" occurs in "aaaa" at 1, 2 and 3.
    ExpectNumbers({
        {"string_pos", {S(""), S("abc")}, 1},
        {"string_pos", {S(""), S("")}, 1},
        {"string_pos", {S("d"), S("abc")}, 0},
        {"string_pos", {S("bc"), S("abc")}, 2},
        {"string_pos", {S("abcd"), S("abc")}, 0},
        {"string_pos", {S("lo"), S("héllo")}, 4},
        {"string_pos", {S("ö"), S("ääö")}, 3},
        {"string_pos_ext", {S("a"), S("banana"), R(3)}, 4},
        {"string_pos_ext", {S("a"), S("banana"), R(10)}, 0},
        {"string_pos_ext", {S(""), S("banana"), R(10)}, 7},
        {"string_pos_ext", {S("a"), S("banana"), R(-1)}, 0},
        {"string_pos_ext", {S("a"), S("banana"), R(0)}, 2},
        {"string_pos_ext", {S("l"), S("héllo"), R(4)}, 4},
        {"string_last_pos", {S("a"), S("banana")}, 6},
        {"string_last_pos", {S(""), S("banana")}, 6},
        {"string_last_pos", {S("a"), S("")}, 0},
        {"string_last_pos", {S("é"), S("éaéa")}, 3},
        {"string_last_pos_ext", {S("a"), S("banana"), R(5)}, 4},
        {"string_last_pos_ext", {S("b"), S("banana"), R(0)}, 0},
        {"string_last_pos_ext", {S("b"), S("banana"), R(1)}, 1},
        {"string_last_pos_ext", {S("a"), S("banana"), R(-3)}, 0},
        {"string_last_pos_ext", {S("a"), S("banana"), R(99)}, 6},
        {"string_last_pos_ext", {S("é"), S("éaéa"), R(3)}, 3},
        {"string_count", {S(""), S("abc")}, 3},
        {"string_count", {S("aa"), S("aaaa")}, 3},
        {"string_count", {S("a"), S("")}, 0},
        {"string_count", {S("é"), S("éaé")}, 2},
    });
}

// Position 0 is read as 1, a position past the end gives empty text, and a count beyond the end
// copies what is left. A negative count copies nothing.
TEST_F(StringBuiltins, CopiesAndCharactersAtPositions) {
    ExpectTexts({
        {"string_copy", {S("abcdef"), R(0), R(2)}, "ab"},
        {"string_copy", {S("abcdef"), R(3), R(2)}, "cd"},
        {"string_copy", {S("abc"), R(5), R(1)}, ""},
        {"string_copy", {S("abc"), R(2), R(-1)}, ""},
        {"string_copy", {S("abc"), R(2), R(99)}, "bc"},
        {"string_copy", {S("héllo wörld"), R(2), R(4)}, "éllo"},
        {"string_copy", {S("a\xF0\x9F\x98\x80z"), R(2), R(1)}, "\xF0\x9F\x98\x80"},
        {"string_char_at", {S("abc"), R(0)}, "a"},
        {"string_char_at", {S("abc"), R(4)}, ""},
        {"string_char_at", {S("abc"), R(9)}, ""},
        {"string_char_at", {S("héllo"), R(2)}, "é"},
        {"string_char_at", {S("日本語"), R(3)}, "語"},
    });
    // One past the end gives 0, as if reading the terminator, and anything further gives -1.
    // string_byte_at instead limits the index to the text, so 10 in "abc" reads the last byte, 99,
    // and -4 the first, 97.
    ExpectNumbers({
        {"string_ord_at", {S("héllo"), R(2)}, 0xE9},
        {"string_ord_at", {S("abc"), R(4)}, 0},
        {"string_ord_at", {S("abc"), R(5)}, -1},
        {"string_ord_at", {S(""), R(1)}, 0},
        {"string_ord_at", {S("x\xF0\x9F\x98\x80"), R(2)}, 0x1F600},
        {"string_byte_at", {S("abc"), R(10)}, 99},
        {"string_byte_at", {S("abc"), R(-4)}, 97},
        {"string_byte_at", {S("é"), R(2)}, 0xA9},
        {"string_byte_at", {S(""), R(1)}, 0},
    });
}

TEST_F(StringBuiltins, SetByteAtChecksTheIndex) {
    ExpectTexts({
        {"string_set_byte_at", {S("abc"), R(2), R(0x5A)}, "aZc"},
        {"string_set_byte_at", {S("abc"), R(3), R(0x161)}, "aba"},  // the low 8 bits
        {"string_set_byte_at", {S("abc"), R(2), R(0)}, "a"},        // a zero byte ends the text
    });
    // Valid indices run from 1 to the byte length, so for "abc" both 4 and 0 are refused. The
    // index is not limited to the range as it is in string_byte_at.
    EXPECT_RAISES(Call("string_set_byte_at", {S("abc"), R(4), R(65)}), "string_set_byte_at : index beyond end of string");
    EXPECT_RAISES(Call("string_set_byte_at", {S("abc"), R(0), R(65)}), "string_set_byte_at : index beyond end of string");
    // Caught silently, the result is the unchanged copy.
    Error_SetSilent(true);
    EXPECT_EQ(Call("string_set_byte_at", {S("abc"), R(7), R(65)}).Text(), "abc");
    // In silent mode the flag is the sign of the refusal, since the returned text alone looks like
    // a normal result.
    EXPECT_TRUE(Error_GetFlag());
}

// Deleting ignores a position of 0 or past the end, whereas string_copy reads 0 as 1. Inserting
// limits the position instead: 10 appends to "abc" and -2 puts the text in front. Otherwise the
// new text goes before the character at that position, so 2 gives "aXbc".
TEST_F(StringBuiltins, DeletingAndInserting) {
    ExpectTexts({
        {"string_delete", {S("abcdef"), R(2), R(3)}, "aef"},
        {"string_delete", {S("abcdef"), R(0), R(3)}, "abcdef"},
        {"string_delete", {S("abcdef"), R(2), R(0)}, "abcdef"},
        {"string_delete", {S("abcdef"), R(9), R(1)}, "abcdef"},
        {"string_delete", {S("abcdef"), R(5), R(99)}, "abcd"},
        {"string_delete", {S("héllo"), R(2), R(2)}, "hlo"},
        {"string_insert", {S("X"), S("abc"), R(10)}, "abcX"},
        {"string_insert", {S("X"), S("abc"), R(-2)}, "Xabc"},
        {"string_insert", {S("X"), S("abc"), R(2)}, "aXbc"},
        {"string_insert", {S("ü"), S("héllo"), R(3)}, "héüllo"},
    });
}

TEST_F(StringBuiltins, CaseConversionMapsMultibyteLetters) {
    // Characters without case, such as the Japanese ones and the emoji, must pass through whole.
    // In "\xC4\xB1x" the x is not a hexadecimal digit, so the escape ends before it and x is a
    // letter of its own.
    ExpectTexts({
        {"string_upper", {S("héllo wörld")}, "HÉLLO WÖRLD"},
        {"string_lower", {S("ÀÉÎÕÜ ABC 123")}, "àéîõü abc 123"},
        {"string_upper", {S("straße")}, "STRAßE"},  // no one-to-one upper case: kept
        {"string_upper", {S("αβγ")}, "ΑΒΓ"},
        {"string_lower", {S("ΑΒΓ")}, "αβγ"},
        {"string_upper", {S("кириллица")}, "КИРИЛЛИЦА"},
        {"string_upper", {S("日本 \xF0\x9F\x98\x80")}, "日本 \xF0\x9F\x98\x80"},
        // A mapping may change the byte length: U+0131 (2 bytes) upper-cases to 'I' (1 byte).
        {"string_upper", {S("\xC4\xB1x")}, "IX"},
        {"string_lower", {S("")}, ""},
    });
}

// The filters drop whatever is outside their ASCII set, including é, blanks, "_" and "!".
// Repeating zero or fewer times gives empty text.
TEST_F(StringBuiltins, FilteringKeepsAsciiOnly) {
    ExpectTexts({
        {"string_letters", {S("a1é b2")}, "ab"},
        {"string_digits", {S("a1é b2")}, "12"},
        {"string_lettersdigits", {S("a1é b2_Z!9")}, "a1b2Z9"},
        {"string_digits", {S("٣")}, ""},  // non-ASCII digits are dropped
        {"string_repeat", {S("ab"), R(3)}, "ababab"},
        {"string_repeat", {S("é"), R(2)}, "éé"},
        {"string_repeat", {S("ab"), R(0)}, ""},
        {"string_repeat", {S("ab"), R(-5)}, ""},
    });
}

// The scan goes on behind each match in the source text. In "aaa" with "aa" to "a", the first two
// letters become "a" and the third is copied, giving "aa"; searching the output again would shrink
// it to "a". An empty search text changes nothing, since it would match everywhere.
TEST_F(StringBuiltins, ReplacingNeverSearchesReplacedText) {
    ExpectTexts({
        {"string_replace", {S("aXbXc"), S("X"), S("-")}, "a-bXc"},
        {"string_replace_all", {S("aXbXc"), S("X"), S("")}, "abc"},
        {"string_replace_all", {S("aaa"), S("aa"), S("a")}, "aa"},
        {"string_replace_all", {S("abc"), S(""), S("x")}, "abc"},
        {"string_replace", {S("abc"), S(""), S("x")}, "abc"},
        {"string_replace_all", {S("héllo héllo"), S("é"), S("e")}, "hello hello"},
        {"string_replace_all", {S("aaa"), S("a"), S("aa")}, "aaaaaa"},
        {"string_replace_all", {S("abc"), S("abcd"), S("x")}, "abc"},
        // Matches start only at character starts: the continuation byte of é is not a match.
        {"string_replace_all", {S("é"), S("\xA9"), S("x")}, "é"},
    });
}

// A backslash directly before "#" keeps the "#" and is itself dropped; elsewhere it is ordinary
// text. With two backslashes before "#", the first is kept and the second protects the "#", so the
// result is one backslash and "#".
TEST_F(StringBuiltins, HashToNewline) {
    ExpectTexts({
        {"string_hash_to_newline", {S("a#b\\#c")}, "a\r\nb#c"},
        {"string_hash_to_newline", {S("#")}, "\r\n"},
        {"string_hash_to_newline", {S("a\\b")}, "a\\b"},
        {"string_hash_to_newline", {S("\\\\#")}, "\\#"},
        {"string_hash_to_newline", {S("é#é")}, "é\r\né"},
    });
}

TEST_F(StringBuiltins, FormatPadsToTheFieldAndGrowsToFit) {
    // The field is the width plus the decimals plus one for the point: 5 and 2 make 8 characters,
    // so "3.14" gets four blanks. Without decimals no point is counted, and 3 with width 0 stays
    // "3". Negative widths and decimals add nothing here, and a string is returned unformatted.
    ExpectTexts({
        {"string_format", {R(3.14159), R(5), R(2)}, "    3.14"},
        {"string_format", {R(3.14159), R(0), R(0)}, "3"},
        {"string_format", {R(-2.5), R(3), R(1)}, " -2.5"},
        {"string_format", {R(1234567), R(2), R(0)}, "1234567"},  // wider than the field: not cut
        {"string_format", {R(7), R(-3), R(-2)}, "7"},
        {"string_format", {S("text"), R(10), R(2)}, "text"},
    });
    // Fields and values far beyond 255 bytes are neither cut nor overflowed.
    Val wide = Call("string_format", {R(1.5), R(1000), R(3)});
    EXPECT_EQ(wide.Text(), std::string(999, ' ') + "1.500");  // width 3 + 1000 + 1
    Val big = Call("string_format", {R(1e300), R(0), R(2)});
    // 1e300 has 301 digits before the point, and ".00" brings it to 304. Only the leading "10" is
    // compared, because the double nearest to 1e300 is not an exact power of ten and its later
    // digits are not all zero.
    EXPECT_EQ(big.Text().size(), 304u);
    EXPECT_EQ(big.Text().substr(0, 2), "10");
    EXPECT_EQ(big.Text().substr(301), ".00");
    Val precise = Call("string_format", {R(0.5), R(0), R(400)});
    // 0.5 is exact in binary, so the 399 places after the 5 must all be zero.
    EXPECT_EQ(precise.Text(), "0.5" + std::string(399, '0'));
}

TEST_F(StringBuiltins, RefusedArgumentsReportTheGettersMessage) {
    Val unset;
    RValue_SetUnset(&unset.v);
    // Only the presence of a message is checked, so the getter's wording can change without
    // breaking this test.
    EXPECT_NE(RaisedMessage([&] { Call("string_length", {unset}); }), "");
}

}  // namespace

}  // namespace Function_String_test
