// Text forms, placeholder formatting, trimming, prefix tests, splitting, joining and character walks
// through the built-in function table, with script arrays for the array-taking members.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Function/Function_String.h"

namespace Function_String_Format_test {

namespace {

// Calls the string built-ins by name and compares their results with expected texts, lists of
// pieces or recorded visits. Most tests loop over a table whose rows hold the arguments and the
// outcome, going through Call, with Pieces flattening array results so that a mismatch prints
// readably. One test calls String_ForeachRange directly to see the character walk without a script
// callback. The script-level walk records into g_visits, which outlives a single call and so must
// be cleared before each one.
Val S(const char* text) { return Val::Str(text); }
Val R(double d) { return Val::Real(d); }

// Builtins over a live object world, so that arrays can be made, passed and returned.
class StringFormatBuiltins : public ObjectBuiltinTest {
protected:
    // Takes the arguments as a vector so that a test can write them as a braced list; the empty
    // default serves calls without arguments, such as Call("string").
    static Val Call(const char* name, std::vector<Val> args = {}) { return CallWith(name, args); }

    // The texts of an array result; "<kind N>" for an element that is not a string.
    static std::vector<std::string> Pieces(const Val& v) {
        std::vector<std::string> out;
        EXPECT_EQ(v.Kind(), KIND_ARRAY);
        // EXPECT_EQ lets the function run on after a failure, so this return is what keeps the
        // loop from reading pArray of a value that is not an array.
        if (v.Kind() != KIND_ARRAY) return out;
        for (int32_t i = 0; i < v.v.pArray->length; ++i) {
            const RValue* e = &v.v.pArray->elements[i];
            const char* t = RValue_GetText(e);
            // The text pointer is tested as well as the kind, because a std::string must not be
            // built from a null pointer. The kind number in the marker shows what arrived instead
            // of a string.
            out.push_back(e->Kind() == KIND_STRING && t ? t : "<kind " + std::to_string(e->Kind()) + ">");
        }
        return out;
    }
};

using Texts = std::vector<std::string>;

// Whole reals print without decimals and others with two, so 3 gives "3" and 1/3 gives "0.33".
// 1e20 is whole but is expected with ".00", and negative zero loses its sign.
TEST_F(StringFormatBuiltins, TextFormsOfValues) {
    const struct {
        Val value;
        const char* text;
    } cases[] = {
        {R(0.1), "0.10"},     {R(3), "3"},           {R(1.0 / 3), "0.33"}, {R(-0.0), "0"},
        {R(2.5), "2.50"},     {R(1e20), "100000000000000000000.00"},
        {Val::Bool(true), "1"}, {Val::Undefined(), "undefined"}, {Val::Int32(-7), "-7"},
        {Val::Int64(1234567890123), "1234567890123"}, {S("plain"), "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("string", {c.value}).Text(), c.text) << c.text;
    // Strings inside arrays are quoted; an empty array keeps its two blanks.
    EXPECT_EQ(Call("string", {ArrayOf({R(1), S("a")})}).Text(), "[ 1,\"a\" ]");
    EXPECT_EQ(Call("string", {ArrayOf({})}).Text(), "[  ]");
    // The nested array prints in its own brackets without quotes, and its 0.5 follows the same
    // two-decimal rule as a top-level real.
    EXPECT_EQ(Call("string", {ArrayOf({ArrayOf({R(0.5)}), S("b")})}).Text(), "[ [ 0.50 ],\"b\" ]");
    // A non-string first argument: the others are ignored.
    EXPECT_EQ(Call("string", {R(5), S("x")}).Text(), "5");
    // No argument at all gives an empty text, not an error.
    EXPECT_EQ(Call("string").Text(), "");
    // Unset is not the same as undefined: undefined has the text "undefined" in the table above,
    // while an unset value raises.
    Val unset;
    RValue_SetUnset(&unset.v);
    EXPECT_RAISES(Call("string", {unset}), "STRING argument is unset");
}

TEST_F(StringFormatBuiltins, AnArrayHoldingItselfWarnsAtTheInnerLevelOnly) {
    Val a = ArrayOf({R(1), R(2)});
    // Overwrites the 2 with a reference to the array itself, so element 1 leads back to a. The
    // outer level still prints its 1, and the warning takes the place of the repeated array,
    // quoted like a string element.
    RValue_Copy(a.v.pArray->GetElement(1), &a.v);
    EXPECT_EQ(Call("string", {a}).Text(), "[ 1,\"Warning: recursive array found\" ]");
    // Break the cycle so the array can be freed.
    RValue_SetReal(a.v.pArray->GetElement(1), 0);
}

// Index 0 is the argument after the template. A placeholder without a matching argument stays as
// written, and so does anything that is not plain digits without a leading zero between two
// braces. In "{{0}}" only the inner "{0}" is replaced, so 7 gives "{7}". "{10}{2}" reads two
// digits for the first index and gives "10" followed by "2".
TEST_F(StringFormatBuiltins, PlaceholdersWithMissingAndReorderedArguments) {
    const struct {
        std::vector<Val> args;
        const char* text;
    } cases[] = {
        {{S("{0} and {1}"), S("a")}, "a and {1}"},
        {{S("{1}{0}"), R(1), R(2)}, "21"},
        {{S("{{0}}"), R(7)}, "{7}"},
        {{S("{0}{0}"), R(0.25)}, "0.250.25"},
        {{S("no placeholders"), R(1)}, "no placeholders"},
        {{S("{0"), R(1)}, "{0"},
        {{S("{01}{-1}{ 0}"), R(1), R(2)}, "{01}{-1}{ 0}"},
        {{S("é{0}ü{1}"), S("ä"), Val::Bool(false)}, "éäü0"},
        {{S("{10}{2}"), R(0), R(1), R(2), R(3), R(4), R(5), R(6), R(7), R(8), R(9), R(10)}, "102"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("string", c.args).Text(), c.text) << c.text;

    // The array elements take the role of the extra arguments, with element 0 filling {0}. A
    // string element is inserted without quotes, but strings inside a nested array keep theirs, as
    // the "q" row shows.
    EXPECT_EQ(Call("string_ext", {S("{0}-{1}-{2}"), ArrayOf({R(1), S("b")})}).Text(), "1-b-{2}");
    EXPECT_EQ(Call("string_ext", {S("keep {0}"), ArrayOf({})}).Text(), "keep {0}");
    EXPECT_EQ(Call("string_ext", {S("{0}"), ArrayOf({ArrayOf({S("q")})})}).Text(), "[ \"q\" ]");
    EXPECT_RAISES(Call("string_ext", {R(1), ArrayOf({})}), "string_ext :: argument 0 is not a string");
    EXPECT_RAISES(Call("string_ext", {S("x"), R(1)}), "string_ext :: argument 1 is not an array");
}

TEST_F(StringFormatBuiltins, PlaceholderIndicesBeyondTheOldCacheAreExact) {
    std::vector<Val> args{S("{1000}|{100}|{1000")};
    // Argument i carries the value i, so any index that resolves wrongly shows up as a different
    // number. 1001 values make 1000 the last valid index, and the unclosed "{1000" must survive as
    // text.
    for (int i = 0; i < 1001; ++i) args.push_back(R(i));
    EXPECT_EQ(Call("string", args).Text(), "1000|100|{1000");
}

// Whitespace here includes Unicode spaces and U+FEFF, not just ASCII blanks. The one-sided members
// must leave the other end alone: string_trim_start keeps the trailing U+2003 and string_trim_end
// keeps the leading U+00A0. Text made only of whitespace becomes empty.
TEST_F(StringFormatBuiltins, TrimmingAndPrefixes) {
    const struct {
        const char* name;
        const char* in;
        const char* out;
    } trims[] = {
        {"string_trim", "\u3000\t \u3000", ""},
        {"string_trim", "  a b  ", "a b"},
        {"string_trim_start", "\u00A0\u2003x\u2003", "x\u2003"},
        {"string_trim_end", "\u00A0x\u2003\ufeff", "\u00A0x"},
        {"string_trim_end", " \t\n", ""},
        {"string_trim", "é", "é"},
        {"string_trim", "", ""},
    };
    for (const auto& t : trims) EXPECT_EQ(Call(t.name, {S(t.in)}).Text(), t.out) << t.name << "(" << t.in << ")";

    // An empty part matches any text, even an empty one, and a part longer than the text is false.
    const struct {
        const char* name;
        const char* str;
        const char* part;
        bool expected;
    } tests[] = {
        {"string_starts_with", "héllo", "hé", true}, {"string_starts_with", "héllo", "", true},
        {"string_starts_with", "hé", "héllo", false}, {"string_ends_with", "héllo", "llo", true},
        {"string_ends_with", "héllo", "é", false},    {"string_ends_with", "", "", true},
        {"string_ends_with", "lo", "hello", false},
    };
    for (const auto& t : tests) {
        Val r = Call(t.name, {S(t.str), S(t.part)});
        // The kind is checked separately, because a real 1 or 0 would pass the comparison below
        // just as well.
        EXPECT_EQ(r.Kind(), KIND_BOOL);
        EXPECT_EQ(r.Real() != 0, t.expected) << t.name << "(" << t.str << ", " << t.part << ")";
    }
}

// The third argument drops empty pieces and the fourth limits the number of splits, not of pieces:
// a limit of 1 on "a,b,,c" gives "a" and the unsplit rest "b,,c". Matching runs left to right
// without overlap, so "a---b" cut at "--" leaves "-b". Empty text gives one empty piece, or an
// empty array when empties are dropped.
TEST_F(StringFormatBuiltins, SplittingWithEmptyPiecesAndLimits) {
    const struct {
        std::vector<Val> args;
        Texts pieces;
    } cases[] = {
        {{S("a,b,,c"), S(",")}, {"a", "b", "", "c"}},
        {{S("a,b,,c"), S(","), Val::Bool(true)}, {"a", "b", "c"}},
        {{S("a,b,,c"), S(","), Val::Bool(false), R(1)}, {"a", "b,,c"}},
        {{S(",a,"), S(","), Val::Bool(false)}, {"", "a", ""}},
        {{S(",a,"), S(","), Val::Bool(true), R(1)}, {"a,"}},  // a skipped empty piece still counts
        {{S(""), S(",")}, {""}},
        {{S(""), S(","), Val::Bool(true)}, {}},
        {{S("a--b"), S("--")}, {"a", "b"}},
        {{S("a---b"), S("--")}, {"a", "-b"}},
        {{S("abc"), S("")}, {"abc"}},
        {{S("a,b"), S(","), Val::Bool(false), R(0)}, {"a,b"}},
        {{S("é,ü"), S(",")}, {"é", "ü"}},
        {{S("ab"), S("abc")}, {"ab"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Pieces(Call("string_split", c.args)), c.pieces) << c.args[0].Text();

    // A limit of zero or less hands back argument 0 itself, even when it is not a string.
    Val whole = Call("string_split", {R(12), S(","), Val::Bool(false), R(-1)});
    // ASSERT stops the test here, since the next lines go through pArray and then read element 0.
    ASSERT_EQ(whole.Kind(), KIND_ARRAY);
    ASSERT_EQ(whole.v.pArray->length, 1);
    // The element is still a real, which shows that 12 was not turned into the text "12".
    EXPECT_EQ(whole.v.pArray->elements[0].Kind(), KIND_REAL);
    // The result belongs to the current array owner.
    g_CurrentArrayOwner = 0x4242;
    EXPECT_EQ(Call("string_split", {S("a b"), S(" ")}).v.pArray->owner, 0x4242);
}

// At each position the delimiters are tried in array order and the first match wins, not the
// longest. For "a,;b" the order ",;" then "," consumes both characters at once, while "," first
// leaves ";b".
TEST_F(StringFormatBuiltins, SplittingAtAnyOfSeveralDelimiters) {
    const struct {
        std::vector<Val> args;
        Texts pieces;
    } cases[] = {
        {{S("a,b;c"), ArrayOf({S(","), S(";")})}, {"a", "b", "c"}},
        {{S("a,;b"), ArrayOf({S(",;"), S(",")})}, {"a", "b"}},        // array order decides
        {{S("a,;b"), ArrayOf({S(","), S(",;")})}, {"a", ";b"}},
        {{S("a,;b"), ArrayOf({S(","), S(";")})}, {"a", "", "b"}},
        {{S("a,;b"), ArrayOf({S(","), S(";")}), Val::Bool(true)}, {"a", "b"}},
        {{S("a1b2c"), ArrayOf({R(1), R(2)})}, {"a", "b", "c"}},      // delimiters by their text form
        {{S("a,b"), ArrayOf({S(""), S(",")})}, {"a", "b"}},          // empty delimiters are skipped
        {{S("abc"), ArrayOf({})}, {"abc"}},
        {{S(""), ArrayOf({}), Val::Bool(true)}, {}},
        {{S("a,b,c"), ArrayOf({S(",")}), Val::Bool(false), R(1)}, {"a", "b,c"}},
        {{S("x,y"), ArrayOf({S("toolong")})}, {"x,y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Pieces(Call("string_split_ext", c.args)), c.pieces) << c.args[0].Text();

    // Silent mode lets the refused call return, so its flag and result can be inspected. It is
    // switched off again before the same call is checked for its message.
    Error_SetSilent(true);
    Val bad = Call("string_split_ext", {S("a"), S(",")});
    EXPECT_TRUE(Error_GetFlag());
    // Pieces also checks the kind, so the refused call must still return an array, with no
    // elements.
    EXPECT_EQ(Pieces(bad), Texts{});
    Error_SetSilent(false);
    EXPECT_RAISES(Call("string_split_ext", {S("a"), S(",")}), "string_split_ext :: argument 1 is not an array");
}

TEST_F(StringFormatBuiltins, JoiningAndConcatenatingRanges) {
    // Shared by many rows, so the expected texts hold only while the members leave their input
    // array unchanged.
    Val abc = ArrayOf({R(1), R(2), R(3)});
    // After the array come an offset and a count. A negative offset counts from the end and a
    // negative count walks backwards: -1 and -3 start at the 3 and give "3-2-1". An offset of -10
    // is limited to the first element, so a count of 2 gives "1-2". With 1.9 and 1.9 both become
    // 1, which picks just the "2".
    const struct {
        const char* name;
        std::vector<Val> args;
        const char* text;
    } cases[] = {
        {"string_join", {S(", "), R(1), S("a")}, "1, a"},
        {"string_join", {S("-")}, ""},
        {"string_join", {S("-"), R(0.5)}, "0.50"},
        {"string_join", {S("é"), S("a"), S("b"), S("c")}, "aébéc"},
        {"string_join_ext", {S("-"), abc}, "1-2-3"},
        {"string_join_ext", {S("-"), abc, R(1)}, "2-3"},
        {"string_join_ext", {S("-"), abc, R(-1), R(-3)}, "3-2-1"},
        {"string_join_ext", {S("-"), abc, R(10)}, "3"},          // the offset is limited to the last
        {"string_join_ext", {S("-"), abc, R(-10), R(2)}, "1-2"},
        {"string_join_ext", {S("-"), abc, R(0), R(0)}, ""},
        {"string_join_ext", {S("-"), ArrayOf({})}, ""},
        {"string_join_ext", {S("-")}, ""},
        {"string_join_ext", {S(","), ArrayOf({S("x"), ArrayOf({S("y")})})}, "x,[ \"y\" ]"},
        {"string_concat", {R(1), S("b"), Val::Bool(true)}, "1b1"},
        {"string_concat_ext", {abc, R(-1), R(-2)}, "32"},
        {"string_concat_ext", {abc}, "123"},
        {"string_concat_ext", {abc, R(1.9), R(1.9)}, "2"},       // fractions truncate after limiting
    };
    for (const auto& c : cases) EXPECT_EQ(Call(c.name, c.args).Text(), c.text) << c.name << " -> " << c.text;
    // The two _ext members report under one shared prefix and differ in the argument index,
    // because string_join_ext takes its separator first.
    EXPECT_RAISES(Call("string_concat"), "string_contact :: needs at least 1 argument to operate on");
    EXPECT_RAISES(Call("string_concat_ext", {S("x")}), "string_build_ext :: argument 0 is not an array");
    EXPECT_RAISES(Call("string_join_ext", {S("-"), S("x")}), "string_build_ext :: argument 1 is not an array");
}

TEST(StringForeach, VisitsCharactersOfTheRangeWithTheirPositions) {
    using Visit = std::pair<std::string, int32_t>;
    // The callback captures nothing and reaches the vector through the user pointer. It copies
    // exactly the given number of bytes, so é arrives as one two-byte piece, while positions count
    // characters from 1.
    auto walk = [](const char* text, double pos, double length, bool hasLength) {
        std::vector<Visit> visits;
        String_ForeachRange(text, pos, length, hasLength,
                            [](void* user, const char* c, int32_t bytes, int32_t position) {
                                static_cast<std::vector<Visit>*>(user)->push_back({std::string(c, bytes), position});
                            },
                            &visits);
        return visits;
    };
    // Position -1 is the last character, 5, and length -2 walks back over two characters, visiting
    // 5 and then 4.
    EXPECT_EQ(walk("héllo", -1, -2, true), (std::vector<Visit>{{"o", 5}, {"l", 4}}));
    // Without a length the 0 passed here is ignored and the walk runs to the end.
    EXPECT_EQ(walk("héllo", 1, 0, false),
              (std::vector<Visit>{{"h", 1}, {"é", 2}, {"l", 3}, {"l", 4}, {"o", 5}}));
    EXPECT_EQ(walk("héllo", 2, 1, true), (std::vector<Visit>{{"é", 2}}));
    // Position 0 starts at the first character, just like 1.
    EXPECT_EQ(walk("héllo", 0, 2, true), (std::vector<Visit>{{"h", 1}, {"é", 2}}));
    // The four-byte character takes a single position, so z is number 3 and not 6.
    EXPECT_EQ(walk("a\xF0\x9F\x98\x80z", 3, -3, true),
              (std::vector<Visit>{{"z", 3}, {"\xF0\x9F\x98\x80", 2}, {"a", 1}}));
    // A start past the end is limited to the last character, and the forward walk then ends there
    // despite the length of 5.
    EXPECT_EQ(walk("abc", 99, 5, true), (std::vector<Visit>{{"c", 3}}));
    EXPECT_TRUE(walk("", 1, 5, true).empty());
}

// Kept at namespace level because Record has the fixed signature of a script function, which
// offers no user pointer.
std::vector<std::pair<std::string, double>> g_visits;
void Record(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* a) {
    // "?" stands for an argument without text and -1 for a missing position; neither can be
    // mistaken for a real visit in these tests.
    g_visits.push_back({RValue_GetText(&a[0]) ? RValue_GetText(&a[0]) : "?", argc > 1 ? a[1].val : -1});
    RValue_SetReal(r, 1);
}

TEST_F(StringFormatBuiltins, ForeachCallsTheFunctionPerCharacter) {
    using Visits = std::vector<std::pair<std::string, double>>;
    g_visits.clear();
    Call("string_foreach", {S("héllo"), MethodOf(Record), R(-1), R(-2)});
    EXPECT_EQ(g_visits, (Visits{{"o", 5}, {"l", 4}}));
    g_visits.clear();
    Val r = Call("string_foreach", {S("aé"), MethodOf(Record)});
    EXPECT_EQ(g_visits, (Visits{{"a", 1}, {"é", 2}}));
    // Record sets its own result to 1, so undefined here shows that the callback's result is not
    // passed on.
    EXPECT_EQ(r.Kind(), KIND_UNDEFINED);
    g_visits.clear();
    Call("string_foreach", {S(""), MethodOf(Record)});
    EXPECT_TRUE(g_visits.empty());
    // A string is refused as the callback, even though the text to walk is not empty.
    EXPECT_RAISES(Call("string_foreach", {S("abc"), S("nope")}), "string_foreach :: argument 1 is neither a method or a function");
}

}  // namespace

}  // namespace Function_String_Format_test
