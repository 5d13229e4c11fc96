// String built-ins as script code meets them: the text form of reals, fixed-width formatting,
// character access on multibyte text, splitting and joining, and the digests of known vectors.
// Each row is a code entry assembled with the test kit and run by the interpreter.
#include <string>

#include "../Code/VM_TestSupport.h"
#include "FunctionTestUtil.h"
#include "Files/Function/Pazu_Functions.h"

namespace stringbytecode {

// The general built-ins and the digest family, with the object model for arrays.
class StringBytecode : public ObjectBuiltinTest {
protected:
    void SetUp() override {
        ObjectBuiltinTest::SetUp();
        Function_Pazu_Init();
    }
};

}  // namespace stringbytecode

namespace {

using stringbytecode::StringBytecode;
using vmtest::Error;
using vmtest::Invoke;
using vmtest::Num;
using vmtest::Real;
using vmtest::Return;
using vmtest::Str;
using vmtest::Text;

// "é" two bytes, "€" three, "😀" four.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST_F(StringBytecode, TextFormsAndWidths) {
    vmtest::RunRows({
        {"string(0.1) keeps two decimals", Return(Invoke("string", {Num(0.1)})), Text("0.10")},
        {"string of a whole number", Return(Invoke("string", {Num(7)})), Text("7")},
        {"width 5, two decimals", Return(Invoke("string_format", {Num(3.14159), Num(5), Num(2)})), Text("    3.14")},
        {"no decimals", Return(Invoke("string_format", {Num(3.14159), Num(0), Num(0)})), Text("3")},
        {"a negative number in width 3", Return(Invoke("string_format", {Num(-2.5), Num(3), Num(1)})), Text(" -2.5")},
        {"wider than the field is not cut", Return(Invoke("string_format", {Num(1234567), Num(2), Num(0)})), Text("1234567")},
    });
}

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

}  // namespace
