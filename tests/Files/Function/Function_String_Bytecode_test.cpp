// String built-ins as script code meets them: the text forms of values, placeholders, fixed-width
// formatting, searching, copying and case mapping of multibyte text, splitting and joining over
// ranges, the digests of known vectors (the 16-bit-unit forms included) and Base64 round trips.
// Each row is a code entry assembled with the test kit and run by the interpreter.
#include <string>

#include "../Code/VM_TestSupport.h"
#include "FunctionTestUtil.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Pazu_Functions.h"

namespace Function_String_Bytecode_test {

namespace stringbytecode {

// The general built-ins and the digest family, with the object model for arrays.
class StringBytecode : public ObjectBuiltinTest {
protected:
    // Both registrars add to the table that the base has prepared. It is not emptied in between,
    // so the base's names stay callable next to the new ones, and rows can mix them freely.
    void SetUp() override {
        ObjectBuiltinTest::SetUp();
        Function_Pazu_Init();
        Function_Misc_Init();  // window_handle() gives an undefined value
    }
};

}  // namespace stringbytecode

namespace {

using stringbytecode::StringBytecode;
using vmtest::Error;
using vmtest::Drop;
using vmtest::Invoke;
using vmtest::Loc;
using vmtest::Num;
using vmtest::Real;
using vmtest::Return;
using vmtest::Store;
using vmtest::Str;
using vmtest::Text;

// "é" two bytes, "€" three, "😀" four.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST_F(StringBytecode, TextFormsAndWidths) {
    // A row is a label, the source of a code entry and the expected result. The helpers return
    // source text, so one call can be nested in another as an argument, or statements put in front
    // with a plus.
    vmtest::RunRows({
        {"string(0.1) keeps two decimals", Return(Invoke("string", {Num(0.1)})), Text("0.10")},
        {"string of a whole number", Return(Invoke("string", {Num(7)})), Text("7")},
        {"width 5, two decimals", Return(Invoke("string_format", {Num(3.14159), Num(5), Num(2)})), Text("    3.14")},
        {"no decimals", Return(Invoke("string_format", {Num(3.14159), Num(0), Num(0)})), Text("3")},
        {"a negative number in width 3", Return(Invoke("string_format", {Num(-2.5), Num(3), Num(1)})), Text(" -2.5")},
        {"wider than the field is not cut", Return(Invoke("string_format", {Num(1234567), Num(2), Num(0)})), Text("1234567")},
    });
}

// Positions start at 1 and count characters, while the bytes per character vary. The five
// characters take 1 + 2 + 3 + 4 + 1 = 11 bytes, so character 4 begins after 6 bytes. Copying three
// characters from position 2 takes 2 + 3 + 4 = 9 bytes and must not cut one apart.
TEST_F(StringBytecode, MultibyteCharacters) {
    vmtest::RunRows({
        {"length counts characters", Return(Invoke("string_length", {Str(kMixed)})), Real(5)},
        {"byte length counts bytes", Return(Invoke("string_byte_length", {Str(kMixed)})), Real(11)},
        {"char_at a two-byte character", Return(Invoke("string_char_at", {Str(kMixed), Num(2)})), Text("\xC3\xA9")},
        {"char_at a four-byte character", Return(Invoke("string_char_at", {Str(kMixed), Num(4)})), Text("\xF0\x9F\x98\x80")},
        {"ord_at the euro sign", Return(Invoke("string_ord_at", {Str(kMixed), Num(3)})), Real(0x20AC)},
        {"ord_at the emoji", Return(Invoke("string_ord_at", {Str(kMixed), Num(4)})), Real(0x1F600)},
        {"copy across widths", Return(Invoke("string_copy", {Str(kMixed), Num(2), Num(3)})), Text("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {"copy past the end stops at the end", Return(Invoke("string_copy", {Str(kMixed), Num(4), Num(10)})), Text("\xF0\x9F\x98\x80z")},
    });
}

// "a,b,,c" has four pieces, the third of them empty. Joining with + makes the empty one visible as
// "a+b++c"; with the extra argument 1 it is dropped and the result is "a+b+c". The digests are the
// well-known values for the empty text and for abc, written as lower-case hexadecimal.
TEST_F(StringBytecode, SplitJoinAndDigests) {
    vmtest::RunRows({
        {"split then join", Return(Invoke("string_join_ext", {Str("+"), Invoke("string_split", {Str("a,b,,c"), Str(",")})})), Text("a+b++c")},
        {"split drops empty pieces when asked",
         Return(Invoke("string_join_ext", {Str("+"), Invoke("string_split", {Str("a,b,,c"), Str(","), Num(1)})})), Text("a+b+c")},
        {"split on a multibyte separator",
         Return(Invoke("array_length", {Invoke("string_split", {Str("x\xC3\xA9y\xC3\xA9z"), Str("\xC3\xA9")})})), Real(3)},
        {"join of mixed values", Return(Invoke("string_join", {Str(", "), Num(1), Str("a")})), Text("1, a")},
        {"md5 of the empty text", Return(Invoke("md5_string_utf8", {Str("")})), Text("d41d8cd98f00b204e9800998ecf8427e")},
        {"md5 of abc", Return(Invoke("md5_string_utf8", {Str("abc")})), Text("900150983cd24fb0d6963f7d28e17f72")},
        {"sha1 of abc", Return(Invoke("sha1_string_utf8", {Str("abc")})), Text("a9993e364706816aba3e25717850c26c9cd0d89d")},
        {"sha1 of the empty text", Return(Invoke("sha1_string_utf8", {Str("")})), Text("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
    });
}

// [1, 2, 3, 4] in the local "a".
std::string FourInA() {
    // This builds source text and makes no array itself: the statements must stand in front of a
    // row's own code, which then refers to the local. The array is created at its full length of
    // 4, filled with zeros, before the items are set.
    std::string source = vmtest::Store("a", Invoke("array_create", {Num(4), Num(0)}));
    // Item i gets i + 1, so a value in a result tells which index it came from: 2 is index 1. Drop
    // discards what array_set leaves behind, so that nothing lies under the values of the code
    // that follows.
    for (int i = 0; i < 4; ++i) source += Drop(Invoke("array_set", {Loc("a"), Num(i), Num(i + 1)}));
    return source;
}
// Source for a call, not a value: window_handle runs again in each row that uses it. This is how
// the rows get an undefined argument.
const std::string kUndefined = Invoke("window_handle");
// Written out by hand to pass a real bool, which Num would not do. The second instruction converts
// it to the general value form that a call takes its arguments in.
const std::string kTrue = "push.b 1\nconv.b.v\n";

// Numbers with a fraction get two decimals, and whole ones none as long as they fit a 64-bit
// integer. 1e20 is whole but beyond that range, about 9.2e18, so it is written with .00. Minus
// zero loses its sign, and a bool is written as 1, not as a word.
TEST_F(StringBytecode, TextFormsOfValues) {
    // In an array the strings are quoted and the numbers are not. The opening bracket brings a
    // space after it and the closing one a space before it, so an empty array has two spaces
    // between them.
    vmtest::RunRows({
        {"a third has two decimals", Return(Invoke("string", {Num(1.0 / 3)})), Text("0.33")},
        {"minus zero is 0", Return(Invoke("string", {Num(-0.0)})), Text("0")},
        {"2.5 keeps its decimals", Return(Invoke("string", {Num(2.5)})), Text("2.50")},
        {"beyond 64-bit integers", Return(Invoke("string", {Num(1e20)})), Text("100000000000000000000.00")},
        {"a bool", Return(Invoke("string", {kTrue})), Text("1")},
        {"undefined", Return(Invoke("string", {kUndefined})), Text("undefined")},
        {"an array quotes its strings",
         Store("a", Invoke("array_create", {Num(1), Num(1)})) + Drop(Invoke("array_push", {Loc("a"), Str("a")})) +
             Return(Invoke("string", {Loc("a")})),
         Text("[ 1,\"a\" ]")},
        {"an empty array", Return(Invoke("string", {Invoke("array_create", {Num(0)})})), Text("[  ]")},
        {"a number as a string argument", Return(Invoke("string_length", {Num(123)})), Real(3)},
    });
}

// A placeholder is replaced when its number has a value and is left as it stands when it has not.
// Doubled braces are not an escape: in "{{0}}" the inner {0} becomes 7 and the outer pair remains,
// giving {7}.
TEST_F(StringBytecode, PlaceholdersWithMissingArguments) {
    // With the four-item array, {3} gives 4 and {0} gives 1, while {4} is one past the last index
    // and stays. The errors of string_ext carry its own name, and they number the arguments from
    // 0.
    vmtest::RunRows({
        {"a missing argument keeps its placeholder", Return(Invoke("string", {Str("{0} and {1}"), Str("a")})),
         Text("a and {1}")},
        {"placeholders in any order", Return(Invoke("string", {Str("{1}{0}"), Num(1), Num(2)})), Text("21")},
        {"braces around a placeholder stay", Return(Invoke("string", {Str("{{0}}"), Num(7)})), Text("{7}")},
        {"a lone format is its own text", Return(Invoke("string", {Str("{0}")})), Text("{0}")},
        {"a repeated placeholder", Return(Invoke("string", {Str("{0}{0}"), Str("ab")})), Text("abab")},
        {"string_ext with an empty array", Return(Invoke("string_ext", {Str("x{0}"), Invoke("array_create", {Num(0)})})),
         Text("x{0}")},
        {"string_ext fills from the array",
         FourInA() + Return(Invoke("string_ext", {Str("{3}-{0}-{4}"), Loc("a")})), Text("4-1-{4}")},
        {"string_ext wants a string format", Return(Invoke("string_ext", {Num(1), Invoke("array_create", {Num(0)})})),
         Error("string_ext :: argument 0 is not a string")},
        {"string_ext wants an array", Return(Invoke("string_ext", {Str("{0}"), Num(1)})),
         Error("string_ext :: argument 1 is not an array")},
    });
}

// An offset counts from 0, or from the end when negative, and a negative length walks backwards.
// On 1, 2, 3, 4 the range 1, 2 gives 2 and 3, while -1, -2 starts at the last item and gives 4 and
// then 3. Without a length the range runs to the end, so offset 2 gives 3 and 4.
TEST_F(StringBytecode, SplitAndJoinOverRanges) {
    // Turns a split result into one text for comparison. None of the inputs contains a plus, so
    // each plus in the result marks a border between two pieces: "a+b,,c" is two pieces, with the
    // later commas untouched.
    auto joined = [](const std::string& array) { return Return(Invoke("string_join_ext", {Str("+"), array})); };
    // The split of an empty text is checked by length, because an empty array and an array with
    // one empty piece would both join to "". The error rows share the name string_build_ext and
    // differ in the argument number, as the array comes second in one call and first in the other.
    vmtest::RunRows({
        {"join a middle range", FourInA() + Return(Invoke("string_join_ext", {Str("-"), Loc("a"), Num(1), Num(2)})), Text("2-3")},
        {"join backwards from the end", FourInA() + Return(Invoke("string_join_ext", {Str("-"), Loc("a"), Num(-1), Num(-2)})),
         Text("4-3")},
        {"join an empty range", FourInA() + Return(Invoke("string_join_ext", {Str("-"), Loc("a"), Num(1), Num(0)})), Text("")},
        {"join with no values", Return(Invoke("string_join", {Str("-")})), Text("")},
        {"concat backwards", FourInA() + Return(Invoke("string_concat_ext", {Loc("a"), Num(-1), Num(-2)})), Text("43")},
        {"concat from an offset to the end", FourInA() + Return(Invoke("string_concat_ext", {Loc("a"), Num(2)})), Text("34")},
        {"concat of values", Return(Invoke("string_concat", {Num(1), Str("b"), Num(0.5)})), Text("1b0.50")},
        {"split at most once", joined(Invoke("string_split", {Str("a,b,,c"), Str(","), Num(0), Num(1)})), Text("a+b,,c")},
        {"split on an empty delimiter keeps the text", joined(Invoke("string_split", {Str("abc"), Str("")})), Text("abc")},
        {"split on a two-character delimiter", joined(Invoke("string_split", {Str("a--b"), Str("--")})), Text("a+b")},
        {"split of the empty text dropping empties",
         Return(Invoke("array_length", {Invoke("string_split", {Str(""), Str(","), Num(1)})})), Real(0)},
        {"split on any of several delimiters",
         Store("d", Invoke("array_create", {Num(1), Str(",")})) + Drop(Invoke("array_push", {Loc("d"), Str(";")})) +
             joined(Invoke("string_split_ext", {Str("a,b;c"), Loc("d")})),
         Text("a+b+c")},
        {"join_ext wants an array", Return(Invoke("string_join_ext", {Str("-"), Num(1)})),
         Error("string_build_ext :: argument 1 is not an array")},
        {"concat_ext wants an array", Return(Invoke("string_concat_ext", {Num(1)})),
         Error("string_build_ext :: argument 0 is not an array")},
    });
}

// Results and positions are in characters: the emoji is found at 4 although 6 bytes precede it.
// ord_at separates one past the end, position 6, which gives 0, from anything further, which gives
// -1. Copying from 0 acts as if from 1 and still takes two characters. Literals such as "\xC3\xA9"
// "a" are split because a hexadecimal escape would take the following a as another digit.
TEST_F(StringBytecode, SearchingAndEditingMultibyteText) {
    // kMixed: a, é (2 bytes), € (3), 😀 (4), z.
    vmtest::RunRows({
        {"pos of a three-byte character", Return(Invoke("string_pos", {Str("\xE2\x82\xAC"), Str(kMixed)})), Real(3)},
        {"pos across widths", Return(Invoke("string_pos", {Str("\xF0\x9F\x98\x80z"), Str(kMixed)})), Real(4)},
        {"pos of the empty text", Return(Invoke("string_pos", {Str(""), Str(kMixed)})), Real(1)},
        {"pos_ext from a later character", Return(Invoke("string_pos_ext", {Str("\xC3\xA9"), Str("\xC3\xA9" "a" "\xC3\xA9"), Num(2)})),
         Real(3)},
        {"last pos counts characters", Return(Invoke("string_last_pos", {Str("\xC3\xA9"), Str("\xC3\xA9" "a" "\xC3\xA9")})), Real(3)},
        {"count of a multibyte text", Return(Invoke("string_count", {Str("\xC3\xA9"), Str("\xC3\xA9" "a" "\xC3\xA9")})), Real(2)},
        {"ord_at just past the end is 0", Return(Invoke("string_ord_at", {Str(kMixed), Num(6)})), Real(0)},
        {"ord_at further on is -1", Return(Invoke("string_ord_at", {Str(kMixed), Num(7)})), Real(-1)},
        {"char_at past the end is empty", Return(Invoke("string_char_at", {Str(kMixed), Num(9)})), Text("")},
        {"copy from before the start", Return(Invoke("string_copy", {Str(kMixed), Num(0), Num(2)})), Text("a\xC3\xA9")},
        {"delete a multibyte character", Return(Invoke("string_delete", {Str(kMixed), Num(3), Num(1)})),
         Text("a\xC3\xA9\xF0\x9F\x98\x80z")},
        {"insert before a four-byte character", Return(Invoke("string_insert", {Str("-"), Str(kMixed), Num(4)})),
         Text("a\xC3\xA9\xE2\x82\xAC-\xF0\x9F\x98\x80z")},
        {"replace all of a multibyte text", Return(Invoke("string_replace_all", {Str("\xC3\xA9" "x" "\xC3\xA9"), Str("\xC3\xA9"), Str("e")})),
         Text("exe")},
    });
}

// Case can change more than the last byte of a letter. Cyrillic D1 80 becomes D0 A0 and Greek CE
// A3 becomes CF 83, so the mapping has to work on whole characters.
TEST_F(StringBytecode, CaseOfMultibyteLetters) {
    // The last row puts characters without case in front of a letter. They pass through unchanged,
    // and the "a" behind them must still become "A".
    vmtest::RunRows({
        {"upper of accented letters", Return(Invoke("string_upper", {Str("\xC3\xA9" "t" "\xC3\xA9")})), Text("\xC3\x89T\xC3\x89")},
        {"lower of accented letters", Return(Invoke("string_lower", {Str("\xC3\x80" "B" "\xC3\x87")})), Text("\xC3\xA0" "b" "\xC3\xA7")},
        {"upper of Cyrillic", Return(Invoke("string_upper", {Str("\xD0\xBF\xD1\x80\xD0\xB8")})), Text("\xD0\x9F\xD0\xA0\xD0\x98")},
        {"lower of Greek", Return(Invoke("string_lower", {Str("\xCE\xA3\xCE\x91")})), Text("\xCF\x83\xCE\xB1")},
        {"marks and digits stay", Return(Invoke("string_upper", {Str("1\xE2\x82\xAC\xF0\x9F\x98\x80" "a")})),
         Text("1\xE2\x82\xAC\xF0\x9F\x98\x80" "A")},
    });
}

// These forms hash the text as 16-bit units, so abc is six bytes of input instead of three and has
// a different digest from the UTF-8 form. The empty text has no units, and its digest is the same
// in both forms.
TEST_F(StringBytecode, SixteenBitUnitDigests) {
    // The units are the low and the high half of the code point: 0x1F600 & 0xFFFF is 0xF600 and
    // 0x1F600 >> 16 is 1. They are not a UTF-16 surrogate pair, so a standard UTF-16 conversion
    // would give other digests.
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: the units 0xF600 then 0x0001
    vmtest::RunRows({
        {"md5 of abc as units", Return(Invoke("md5_string_unicode", {Str("abc")})), Text("ce1473cf80c6b3fda8e3dfc006adc315")},
        {"sha1 of abc as units", Return(Invoke("sha1_string_unicode", {Str("abc")})), Text("9f04f41a848514162050e3d68c1a7abb441dc2b5")},
        {"md5 above U+FFFF", Return(Invoke("md5_string_unicode", {Str(emoji)})), Text("3a027bf5e5541e10f98dc576cc42b991")},
        {"sha1 above U+FFFF", Return(Invoke("sha1_string_unicode", {Str(emoji)})), Text("c7caa935d2910f33488d8a17bd12be06d29cee1c")},
        {"units between others", Return(Invoke("md5_string_unicode", {Str("a" + emoji + "b")})), Text("facb8c0eaa879c615ce9d4e4dee334e4")},
        {"the empty text hashes nothing either way", Return(Invoke("md5_string_unicode", {Str("")})),
         Text("d41d8cd98f00b204e9800998ecf8427e")},
    });
}

// Three bytes become four characters. The accented text has 13 bytes, four groups and one byte
// over, hence 20 characters ending in two padding signs; "ab" is one byte short of a group and
// gets one.
TEST_F(StringBytecode, Base64RoundTripsAndBadInput) {
    const std::string accented = "h\xC3\xA9" "llo w\xC3\xB6" "rld";
    // 1000 is 333 groups of three and one byte over, so the round trip covers many full groups as
    // well as a padded end.
    const std::string longText(1000, 'q');
    // Decoding keeps the whole bytes it has when it stops. In "YW*I" two characters give 12 bits,
    // which is the byte a and four bits that are dropped. "YQBi" decodes to a, a zero byte and b,
    // and the text ends at the zero. "YWJjZA" has no padding, yet its last two characters still
    // give the d.
    vmtest::RunRows({
        {"encode multibyte text", Return(Invoke("base64_encode", {Str(accented)})), Text("aMOpbGxvIHfDtnJsZA==")},
        {"round trip", Return(Invoke("base64_decode", {Invoke("base64_encode", {Str(accented)})})), Text(accented)},
        {"round trip of a long text", Return(Invoke("base64_decode", {Invoke("base64_encode", {Str(longText)})})), Text(longText)},
        {"one padding character", Return(Invoke("base64_encode", {Str("ab")})), Text("YWI=")},
        {"a number is encoded as its text", Return(Invoke("base64_encode", {Num(12)})), Text("MTI=")},
        {"decoding stops outside the alphabet", Return(Invoke("base64_decode", {Str("YW*I")})), Text("a")},
        {"nothing but bad characters", Return(Invoke("base64_decode", {Str("!!!!")})), Text("")},
        {"a zero byte ends the text", Return(Invoke("base64_decode", {Str("YQBi")})), Text("a")},
        {"a trailing group of two", Return(Invoke("base64_decode", {Str("YWJjZA")})), Text("abcd")},
        {"the empty text", Return(Invoke("base64_decode", {Str("")})), Text("")},
    });
}

}  // namespace

}  // namespace Function_String_Bytecode_test
