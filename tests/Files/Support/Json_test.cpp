// JSON conversion through the json_* built-ins: exact text forms of maps, lists, numbers and 64-bit
// integers, round trips of nested containers and structs, cycles, and the decoding rules.
#include <json-c/json.h>

#include <string>

#include "DsMap_Fixture.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_Json.h"
#include "Platform/GC.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

namespace Json_test {

namespace {

// The tests call the json_* built-ins through the function table and compare exact text. Encode
// goes from a container index to text, Stringify from any value to text, and Find reads a decoded
// map. SetUp starts the collector too, since json_parse builds structs and arrays.
class JsonTest : public MapGridFixture {
protected:
    void SetUp() override {
        MapGridFixture::SetUp();
        Function_File_Init();
        GC_Init();
    }
    int32_t NewMap() { return (int32_t)Call("ds_map_create").Num(); }
    std::string Encode(int32_t map) { return Call("json_encode", {R(map)}).Text(); }
    Val Find(int32_t map, const char* key) { return Call("ds_map_find_value", {R(map), S(key)}); }
    std::string Stringify(const Val& v) { return Call("json_stringify", {v}).Text(); }
};

// Gives the same value as Val::Int64.
Val Int64Val(int64_t v) {
    Val r;
    RValue_SetInt64(&r.v, v);
    return r;
}

TEST_F(JsonTest, EncodeWritesTheMapTextForm) {
    int32_t m = NewMap();
    // An empty map has one space between its braces.
    EXPECT_EQ(Encode(m), "{ }");
    Call("ds_map_add", {R(m), S("a"), R(1)});
    // A whole real keeps ".0", which tells it from an integer in the text.
    EXPECT_EQ(Encode(m), "{ \"a\": 1.0 }");
    int32_t list = (int32_t)Call("ds_list_create").Num();
    Call("ds_list_add", {R(list), R(1)});
    Call("ds_list_add", {R(list), S("x/\"q\"\n")});
    // Adding the list this way marks the entry as a list, so its contents are written and not its
    // index as a number.
    Call("ds_map_add_list", {R(m), S("k"), R(list)});
    // Searches for the member because the order of members is not fixed. The slash, the quotes and
    // the line break must each come out escaped.
    EXPECT_EQ(Encode(m).find("\"k\": [ 1.0, \"x\\/\\\"q\\\"\\n\" ]") != std::string::npos, true) << Encode(m);
    Call("ds_map_destroy", {R(m)});
    EXPECT_EQ(Encode(m), "");
    // An index that was never created gives the same empty text as the destroyed map above.
    EXPECT_EQ(Encode(57), "");
}

TEST_F(JsonTest, NonStringKeysUseTheirTextAndCollideWithStrings) {
    int32_t m = NewMap();
    Call("ds_map_add", {R(m), R(2.5), S("half")});
    EXPECT_EQ(Encode(m), "{ \"2.50\": \"half\" }");
    // The real 1 and the string "1" are different keys in the map, but both have the text "1", so
    // the JSON object can hold only one of them. The test does not fix which value stays.
    int32_t n = NewMap();
    Call("ds_map_add", {R(n), R(1), S("real")});
    Call("ds_map_add", {R(n), S("1"), S("text")});
    std::string text = Encode(n);
    // The first and the last occurrence are at the same place, so the name appears once.
    EXPECT_EQ(text.find("\"1\""), text.rfind("\"1\"")) << text;  // one member
}

TEST_F(JsonTest, NumberForms) {
    // Reals carry up to 32 significant digits, which is why 0.1 shows the exact value of its
    // double. An int64 of 2^40 fits a double and is written as a real, while 2^53 + 1 does not and
    // becomes a string with its hexadecimal digits, 20000000000001, between markers. NaN and the
    // infinities have no JSON number form, so they are strings.
    const struct {
        Val value;
        const char* text;
    } cases[] = {
        {R(0.1), "0.10000000000000000555111512312578"},
        {R(-3), "-3.0"},
        {R(1e300), "1.0000000000000000525047602552044e+300"},
        {Int64Val(1ll << 40), "1099511627776.0"},
        {Int64Val((1ll << 53) + 1), "\"@i64@20000000000001$i64$\""},
        {Int64Val(-1), "-1"},
        {Int64Val(-2), "-2"},
        {Int64Val(INT64_MIN + 1), "\"@i64@8000000000000001$i64$\""},
        {Val::Int32(7), "7"},
        {Val::Bool(true), "true"},
        {R(std::nan("")), "\"nan\""},
        {R(HUGE_VAL), "\"infinity\""},
        {R(-HUGE_VAL), "\"-infinity\""},
        {U(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(Stringify(c.value), c.text);
}

TEST_F(JsonTest, Int64BeyondDoublesRoundTrips) {
    // None of these fits a double exactly, so a round trip through a JSON number would change
    // them. The parser has to recognise the marked string and return an int64, not a string.
    for (int64_t v : {int64_t((1ll << 53) + 1), int64_t(INT64_MAX), int64_t(INT64_MIN + 1)}) {
        Val parsed = Call("json_parse", {S(Stringify(Int64Val(v)).c_str())});
        ASSERT_EQ(parsed.Kind(), (uint32_t)KIND_INT64);
        // Compares the 64-bit field, because a comparison as doubles would hide a difference in
        // the low digits.
        EXPECT_EQ(parsed.v.v64, v);
    }
    // A whole JSON number beyond 32 bits keeps its value.
    EXPECT_EQ(Call("json_parse", {S("[12345678901]")}).v.pArray->GetElement(0)->val, 12345678901.0);
}

TEST_F(JsonTest, IntegersBeyondSixtyFourBitsParseAsDoubles) {
    struct Row {
        const char* text;
        double value;
    } rows[] = {
        {"[123456789012345678901234567890]", 123456789012345678901234567890.0},
        {"[-123456789012345678901234567890]", -123456789012345678901234567890.0},
        {"[18446744073709551615]", 18446744073709551615.0},    // beyond int64, within uint64
        {"[9223372036854775807]", 9223372036854775807.0},
        {"[-9223372036854775809]", -9223372036854775809.0},
        {"[123456789012345678]", 123456789012345678.0},        // 18 digits stay an integer
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Val parsed = Call("json_parse", {S(row.text)});
        ASSERT_EQ(parsed.Kind(), (uint32_t)KIND_ARRAY);
        // Both sides are rounded to the nearest double: 18446744073709551615, for example, becomes
        // 2^64 on each side.
        EXPECT_EQ(parsed.v.pArray->GetElement(0)->val, row.value);
    }
    // Long digit runs inside strings and keys are text, not numbers.
    Val s = Call("json_parse", {S("{\"k12345678901234567890\": \"12345678901234567890\"}")});
    // Had the digits been read as a number, the text would have come back rounded.
    EXPECT_EQ(Stringify(s), "{ \"k12345678901234567890\": \"12345678901234567890\" }");
    // json_decode reads numbers the same way.
    int32_t m = (int32_t)Call("json_decode", {S("{\"big\": 123456789012345678901234567890}")}).Num();
    EXPECT_EQ(Find(m, "big").Num(), 123456789012345678901234567890.0);
}

TEST_F(JsonTest, NestingDeeperThanTheBoundIsAnError) {
    // Arrays, structs and maps each nested one level past the bound; one level less is written.
    auto nestedArrays = [](int32_t depth) {
        Val v;
        RValue_NewArray(&v.v);
        // Starts at 1 because v is already the first level, so a depth of 1 returns the empty
        // array itself.
        for (int32_t i = 1; i < depth; ++i) {
            Val outer;
            RValue_NewArray(&outer.v);
            RValue_AssignIndexed(&outer.v, &v.v, nullptr, 0);
            v = outer;
        }
        return v;
    };
    // Each wrapping level adds four characters, "[ " before and " ]" after, so the length of the
    // text shows that no level was left out.
    EXPECT_EQ(Stringify(nestedArrays(JSON_NESTING_MAX)).size(), size_t(4 * JSON_NESTING_MAX));
    EXPECT_RAISES(Stringify(nestedArrays(JSON_NESTING_MAX + 1)), "json_stringify :: value nested more than 512 deep");
    // At this depth the error has to come while the walk is still near the top, not after it has
    // gone through every level.
    EXPECT_RAISES(Stringify(nestedArrays(40000)), "json_stringify :: value nested more than 512 deep");

    int32_t top = NewMap();
    int32_t inner = top;
    // Adds 512 maps below top, which makes 513 levels, one more than allowed. At the end inner is
    // the deepest map and is empty.
    for (int32_t i = 1; i <= JSON_NESTING_MAX; ++i) {
        int32_t next = NewMap();
        Call("ds_map_add_map", {R(inner), S("m"), R(next)});
        inner = next;
    }
    EXPECT_RAISES(Encode(top), "json_encode :: containers nested more than 512 deep");
    // The next conversion starts afresh.
    EXPECT_EQ(Encode(inner), "{ }");
    Call("ds_map_destroy", {R(top)});
}

TEST_F(JsonTest, SelfContainingContainersWriteNull) {
    Val array;
    RValue_NewArray(&array.v);
    Val one = R(1);
    RValue_AssignIndexed(&array.v, &one.v, nullptr, 0);
    // The array now holds itself as its second element. The writer puts null where it meets a
    // container it is already inside, and the other elements are written as usual.
    RValue_AssignIndexed(&array.v, &array.v, nullptr, 1);
    EXPECT_EQ(Stringify(array), "[ 1.0, null ]");
    // Breaks the cycle so the array can go.
    RValue_AssignIndexed(&array.v, &one.v, nullptr, 1);

    int32_t m = NewMap();
    Call("ds_map_add_map", {R(m), S("me"), R(m)});
    EXPECT_EQ(Encode(m), "{ \"me\": null }");
    // A dangling nested index is null too.
    int32_t n = NewMap();
    int32_t list = (int32_t)Call("ds_list_create").Num();
    Call("ds_map_add_list", {R(n), S("gone"), R(list)});
    Call("ds_list_destroy", {R(list)});
    EXPECT_EQ(Encode(n), "{ \"gone\": null }");
}

TEST_F(JsonTest, NestedMapsAndListsRoundTrip) {
    const char* text = "{ \"name\": \"a \\\"q\\\"\", \"n\": 0.1, \"list\": [ 1, { \"deep\": [ [ ], true, null ] } ], \"z\": null }";
    int32_t m = (int32_t)Call("json_decode", {S(text)}).Num();
    ASSERT_GE(m, 0);
    EXPECT_EQ(Find(m, "name").Text(), "a \"q\"");
    EXPECT_EQ(Find(m, "n").Num(), 0.1);
    Val z = Find(m, "z");
    // A null stored in a map is a null pointer value, while the null in the list further down is
    // undefined. Both are written back as null.
    EXPECT_EQ(z.Kind(), (uint32_t)KIND_PTR);
    EXPECT_EQ(Call("ds_map_is_list", {R(m), S("list")}).Num(), 1.0);
    // The nested container is stored as a plain index; only the mark checked on the line above
    // tells it from a number.
    int32_t list = (int32_t)Find(m, "list").Num();
    EXPECT_EQ(Call("ds_list_is_map", {R(list), R(1)}).Num(), 1.0);
    int32_t inner = (int32_t)Call("ds_list_find_value", {R(list), R(1)}).Num();
    int32_t deep = (int32_t)Find(inner, "deep").Num();
    EXPECT_EQ(Call("ds_list_size", {R(deep)}).Num(), 3.0);
    EXPECT_EQ(Call("ds_list_find_value", {R(deep), R(2)}).Kind(), (uint32_t)KIND_UNDEFINED);

    // Encoding and decoding again gives the same text.
    std::string once = Encode(m);
    int32_t again = (int32_t)Call("json_decode", {S(once.c_str())}).Num();
    // Compares the second text with the first one and not with the input, whose 0.1 has already
    // become its long form.
    EXPECT_EQ(Encode(again), once);
    EXPECT_NE(once.find("\"n\": 0.10000000000000000555111512312578"), std::string::npos) << once;
    Call("ds_map_destroy", {R(m)});
    Call("ds_map_destroy", {R(again)});
}

TEST_F(JsonTest, DecodeWrapsWhatIsNotAnObject) {
    int32_t a = (int32_t)Call("json_decode", {S("  [1,2] ")}).Num();
    // A top-level array has no key of its own, so it is stored as a list under "default".
    int32_t list = (int32_t)Find(a, "default").Num();
    EXPECT_EQ(Call("ds_map_is_list", {R(a), S("default")}).Num(), 1.0);
    EXPECT_EQ(Call("ds_list_size", {R(list)}).Num(), 2.0);
    EXPECT_EQ(Call("ds_list_find_value", {R(list), R(1)}).Num(), 2.0);

    // Texts that are not JSON objects are kept whole, quotes and all.
    for (const char* text : {"hello", "say \"hi\" \\ bye", "{ broken", "{\"a\": }", "[1, 2"}) {
        int32_t m = (int32_t)Call("json_decode", {S(text)}).Num();
        ASSERT_GE(m, 0) << text;
        EXPECT_EQ(Find(m, "default").Text(), text);
        EXPECT_EQ(Call("ds_map_size", {R(m)}).Num(), 1.0) << text;
    }
    // A real argument is turned into text first, with two decimals, and that text is kept as a
    // string because it is not an object or an array.
    EXPECT_EQ(Find((int32_t)Call("json_decode", {R(3.14159)}).Num(), "default").Text(), "3.14");
    // 1e300 has 301 digits before the point; the point and two decimals make 304, so the text is
    // not cut short.
    EXPECT_EQ(Find((int32_t)Call("json_decode", {R(1e300)}).Num(), "default").Text().size(), 304u);
    // Empty text creates no map at all.
    EXPECT_EQ(Call("json_decode", {S("")}).Num(), -1.0);
    // The three bytes at the start are the UTF-8 byte order mark, which must be skipped for the
    // object to be recognised.
    int32_t bom = (int32_t)Call("json_decode", {S("\xEF\xBB\xBF{\"k\": 2}")}).Num();
    EXPECT_EQ(Find(bom, "k").Num(), 2.0);
}

TEST_F(JsonTest, ParseBuildsStructsAndArrays) {
    Val v = Call("json_parse", {S("{\"a\": [1, true, null], \"b\": {\"c\": \"d\"}, \"n\": 2.5}")});
    ASSERT_EQ(v.Kind(), (uint32_t)KIND_OBJECT);
    EXPECT_STREQ(v.v.pObj->className, "___struct___");
    RValue* a = v.v.pObj->GetMemberByName("a");
    ASSERT_EQ(a->Kind(), (uint32_t)KIND_ARRAY);
    ASSERT_EQ(a->pArray->GetLength(), 3);
    EXPECT_EQ(a->pArray->GetElement(1)->val, 1.0);
    EXPECT_EQ(a->pArray->GetElement(2)->Kind(), (uint32_t)KIND_PTR);
    RValue* b = v.v.pObj->GetMemberByName("b");
    ASSERT_EQ(b->Kind(), (uint32_t)KIND_OBJECT);
    EXPECT_STREQ(RValue_GetText(b->pObj->GetMemberByName("c")), "d");

    // The struct writes back as the same members (order follows the struct's own table).
    Val back = Call("json_parse", {S(Stringify(v).c_str())});
    EXPECT_EQ(back.v.pObj->GetMemberByName("n")->val, 2.5);
    EXPECT_EQ(back.v.pObj->GetMemberByName("a")->pArray->GetLength(), 3);
    // The text must hold no toString member, as the input had none.
    EXPECT_EQ(Stringify(v).find("toString"), std::string::npos);

    // This is valid JSON, yet it raises the same error as broken text: json-c represents a JSON
    // null by a null pointer.
    EXPECT_RAISES(Call("json_parse", {S("null")}), "JSON parse error");
    EXPECT_RAISES(Call("json_parse", {S("{oops")}), "JSON parse error");
    // Unlike json_decode, this built-in does not turn a number into text.
    EXPECT_RAISES(Call("json_parse", {R(1)}), "json_parse : expects a string argument");
    EXPECT_RAISES(Call("json_stringify", {}), "json_stringify expects a parameter");
    // Empty text is not an error here and gives undefined.
    EXPECT_EQ(Call("json_parse", {S("")}).Kind(), (uint32_t)KIND_UNDEFINED);
}

TEST_F(JsonTest, DecodeToMapNeedsAnObject) {
    // Unlike json_decode, this function wraps nothing under "default": a text that is not an
    // object gives -1.
    for (const char* text : {"null", "3", "[1]", "\"s\"", "{", ""}) EXPECT_EQ(JSON_DecodeToMap(text, -1), -1) << text;
    int32_t m = NewMap();
    Call("ds_map_add", {R(m), S("keep"), R(1)});
    // The result is -1 even though members were added, so with a map passed in it says nothing
    // about failure. A key already present keeps its old value, and only "new" is added.
    EXPECT_EQ(JSON_DecodeToMap("{\"keep\": 2, \"new\": 3}", m), -1);
    EXPECT_EQ(Find(m, "keep").Num(), 1.0);
    EXPECT_EQ(Find(m, "new").Num(), 3.0);
}

}  // namespace

}  // namespace Json_test
