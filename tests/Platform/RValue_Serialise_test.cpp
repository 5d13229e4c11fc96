// Value serialisation: the exact byte form of each kind, nested round trips, and streams that must be
// refused (an array inside itself, negative or impossible counts, nesting without end).
#include <cstring>
#include <string>
#include <vector>
#include "Files/Buffer/Buffer_Class.h"
#include "Platform/RValue_Containers.h"
#include "RValue_WorldUtil.h"

namespace RValue_Serialise_test {

namespace {

using RValueSerialise = ValueWorld;

// Only the first m_position bytes are the written form; the buffer may have grown larger. They are
// copied out because the buffer ends with the function.
std::vector<uint8_t> Bytes(const RValue& v) {
    LocalBuffer buffer(16, buffer_grow, 1);
    RValue_Serialise(&v, &buffer);
    return std::vector<uint8_t>(buffer.m_data, buffer.m_data + buffer.m_position);
}

// A fixed buffer holding exactly these bytes, read from the start.
RValue Read(const std::vector<uint8_t>& bytes) {
    // The buffer is exactly as long as the input, so the reader's checks on the bytes left work
    // with the true end of the stream.
    LocalBuffer buffer(static_cast<int32_t>(bytes.size()), buffer_fixed, 1);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) memcpy(buffer.m_data, bytes.data(), bytes.size());
    RValue v = MakeUndefined();
    RValue_Deserialise(&v, &buffer);
    // The caller owns the value and has to free it when it holds a string or an array.
    return v;
}

// Lowest byte first, as in the stream: 0x7FF80000 becomes 00 00 F8 7F.
std::vector<uint8_t> U32(uint32_t x) { return {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}; }
// Joins pieces so that an expected stream reads from left to right. The left side is taken by
// value and serves as the result.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void Push(RValue* arrayValue, const RValue& element) { PushValue(arrayValue, element); }

std::string Text(const RValue& v) { return AppendedText(v); }

}  // namespace

TEST_F(RValueSerialise, ByteFormOfEachKind) {
    ScopedString abc("abc");
    RValue missing = MakeUndefined();
    missing.kind = KIND_STRING;
    // A string value without a record has a byte form too: the one-character text "\x04" and its
    // ending zero. Reading it back gives that text and not a missing string, as the check in the
    // loop allows for.
    missing.pString = nullptr;
    RValue i32 = MakeUndefined(), i64 = MakeUndefined(), ref = MakeUndefined(), boolean = MakeUndefined(),
           null = MakeUndefined(), unset = MakeUndefined(), tagged = MakeReal(2);
    RValue_SetInt32(&i32, -2);
    RValue_SetInt64(&i64, 0x0102030405060708);
    RValue_SetRef(&ref, 100001);
    RValue_SetBool(&boolean, true);
    RValue_SetNull(&null);
    unset.kind = KIND_UNSET;
    // The extra bit lies above the kind number, so Kind() still sees a real while the raw word
    // differs. The loop therefore compares the raw kind after reading back.
    tagged.kind |= 0x01000000;  // the whole kind word is written
    const struct { const char* label; RValue v; std::vector<uint8_t> bytes; } cases[] = {
        {"real 1.5", MakeReal(1.5), U32(0) + std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"string abc", abc.v, U32(1) + std::vector<uint8_t>{'a', 'b', 'c', 0}},
        {"missing string", missing, U32(1) + std::vector<uint8_t>{4, 0}},
        {"int32", i32, U32(7) + U32(0xFFFFFFFE)},
        {"int64", i64, U32(10) + std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}},
        {"ref", ref, U32(15) + U32(100001) + U32(0x7FF80000)},
        {"bool", boolean, U32(13) + std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"undefined", MakeUndefined(), U32(5)},
        {"null", null, U32(12)},
        {"unset", unset, U32(0xFFFFFF)},
        {"struct", MakeObject(NewStruct()), U32(6)},
        {"tagged real", tagged, U32(0x01000000) + std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x40}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Bytes(c.v), c.bytes) << c.label;
        RValue back = Read(c.bytes);
        // A struct has no byte form beyond its kind: it reads back undefined, never as an object
        // value without an object.
        EXPECT_EQ(back.kind, c.v.Kind() == KIND_OBJECT ? uint32_t(KIND_UNDEFINED) : c.v.kind) << c.label;
        if (c.v.Kind() == KIND_STRING) {
            EXPECT_STREQ(RValue_GetText(&back), c.v.pString ? "abc" : "\x04") << c.label;
        } else if (c.v.Kind() == KIND_OBJECT) {
            EXPECT_EQ(back.v64, 0) << c.label;
        } else if (c.v.Kind() != KIND_UNDEFINED && c.v.Kind() != KIND_NULL && c.v.Kind() != KIND_UNSET) {
            // Payloads are compared bit for bit, which covers doubles, integers and the tag in a
            // ref's upper half. Undefined, null and unset write only their kind, so they have no
            // payload to compare.
            EXPECT_EQ(back.v64, c.v.v64) << c.label;
        }
        RValue_Free(&back);
    }
}

// Kinds whose payload is an address never take one from the stream: the pointer's body is read
// past, and the value (alone or inside an array) comes back undefined with the stream still aligned.
TEST_F(RValueSerialise, PointerAndObjectKindsFromAStreamComeBackUndefined) {
    const struct { const char* label; std::vector<uint8_t> bytes; } cases[] = {
        {"pointer", U32(3) + U32(0x41414140) + U32(0x4141)},
        {"method", U32(6)},
        {"vector", U32(4)},
        {"accessor", U32(11)},
        {"iterator", U32(14)},
        {"unknown kind", U32(99)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> stream = c.bytes + U32(7) + U32(42);  // an int32 42 follows
        RValue back = Read(stream);
        EXPECT_EQ(back.kind, uint32_t(KIND_UNDEFINED)) << c.label;
        EXPECT_EQ(back.v64, 0) << c.label;
        // An array of two: the refused kind, then int32 42. The second element comes out as 42
        // only if the reader took exactly the refused element's bytes, which is 8 after the kind
        // for a pointer and none for the others.
        std::vector<uint8_t> inArray = U32(2) + U32(2) + c.bytes + U32(7) + U32(42);
        RValue array = Read(inArray);
        ASSERT_EQ(array.Kind(), KIND_ARRAY) << c.label;
        RValue* elements = ScriptArray_Elements(array.pArray);
        EXPECT_EQ(elements[0].kind, uint32_t(KIND_UNDEFINED)) << c.label;
        EXPECT_EQ(elements[1].kind, uint32_t(KIND_INT32)) << c.label;
        EXPECT_EQ(elements[1].v32, 42) << c.label;
        RValue_Free(&array);
    }
}

TEST_F(RValueSerialise, ArraysOfInt32AndEmptyArrays) {
    RValue seven = MakeUndefined(), minus = MakeUndefined();
    RValue_SetInt32(&seven, 7);
    RValue_SetInt32(&minus, -1);
    Push(&a, seven);
    Push(&a, minus);
    // Read in order: kind 2 (array), length 2, kind 7 (int32) with value 7, then kind 7 with value
    // -1. The third 7 is data and the others are kinds.
    std::vector<uint8_t> expected = U32(2) + U32(2) + U32(7) + U32(7) + U32(7) + U32(0xFFFFFFFF);
    EXPECT_EQ(Bytes(a), expected);

    RValue_NewArray(&b);
    EXPECT_EQ(Bytes(b), U32(2) + U32(0));
    RValue back = Read(U32(2) + U32(0));
    ASSERT_EQ(back.Kind(), KIND_ARRAY);
    ASSERT_NE(back.pArray, nullptr);
    EXPECT_EQ(back.pArray->length, 0);
    EXPECT_EQ(back.pArray->refCount, 1);
    // An array fresh from a stream has one reference, held by the value, and no owner yet.
    EXPECT_EQ(back.pArray->owner, 0);
    Root("back", back.pArray);
}

TEST_F(RValueSerialise, NestedValuesRoundTripInTheirByteForm) {
    ScopedString text("nested");
    RValue inner = MakeUndefined(), big = MakeUndefined(), ref = MakeUndefined();
    RValue_SetInt64(&big, -5);
    RValue_SetRef(&ref, 100002);
    Push(&inner, big);
    Push(&inner, text.v);
    Push(&inner, ref);
    Push(&a, MakeReal(0.25));
    Push(&a, inner);
    Push(&a, MakeUndefined());
    Push(&a, inner);  // the same array twice side by side is written twice
    // The outer array holds its own references to the inner one, so this gives up only the local
    // one and the array lives on.
    RValue_Free(&inner);

    // The int64 -5 is written low half first, as 0xFFFFFFFB and then 0xFFFFFFFF. The ref is its
    // number followed by the tag word.
    std::vector<uint8_t> innerBytes = U32(2) + U32(3) + U32(10) + U32(0xFFFFFFFB) + U32(0xFFFFFFFF) + U32(1) +
                                      std::vector<uint8_t>{'n', 'e', 's', 't', 'e', 'd', 0} + U32(15) + U32(100002) +
                                      U32(0x7FF80000);
    std::vector<uint8_t> expected = U32(2) + U32(4) + U32(0) + std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xD0, 0x3F} +
                                    innerBytes + U32(5) + innerBytes;
    std::vector<uint8_t> bytes = Bytes(a);
    EXPECT_EQ(bytes, expected);

    b = Read(bytes);
    ASSERT_EQ(b.Kind(), KIND_ARRAY);
    EXPECT_EQ(Text(b), Text(a));
    EXPECT_EQ(Text(b), "[ 0.25,[ -5,\"nested\",ref 100002 ],undefined,[ -5,\"nested\",ref 100002 ] ]");
    // Sharing is lost in the stream: one array stored in two slots comes back as two equal arrays,
    // so a later change to one no longer shows in the other.
    EXPECT_NE(b.pArray->elements[1].pArray, b.pArray->elements[3].pArray);  // read back as two arrays
    EXPECT_EQ(Bytes(b), bytes);
}

TEST_F(RValueSerialise, AnArrayInsideItselfIsRefusedAndTheStreamStaysReadable) {
    Push(&a, MakeReal(1));
    Push(&a, MakeReal(2));
    RValue_AssignIndexed(&a, &a, nullptr, 1);  // a[1] = a
    LocalBuffer buffer(16, buffer_grow, 1);
    EXPECT_RAISES(RValue_Serialise(&a, &buffer), "RValue_Serialise :: array contains itself");

    std::vector<uint8_t> bytes;
    {
        ErrorSilentScope silent;
        // With errors silenced the writer carries on past the inner array, so the complete output
        // can be compared.
        bytes = Bytes(a);
    }
    // The inner occurrence is written as an empty array.
    std::vector<uint8_t> one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(bytes, U32(2) + U32(2) + U32(0) + one + U32(2) + U32(0));
    // Overwrites a[1] to break the cycle; while the array refers to itself, its reference count
    // cannot reach zero.
    RValue_AssignIndexed(&a, &b, nullptr, 1);
}

TEST_F(RValueSerialise, CountsFromTheStreamAreChecked) {
    // An element takes at least the 4 bytes of its kind, which bounds the count. In the third row
    // 8 bytes follow a count of 3, room for 2 at most. Without the bound, a few bytes could ask
    // for billions of elements.
    const struct { const char* label; std::vector<uint8_t> bytes; } cases[] = {
        {"negative", U32(2) + U32(0xFFFFFFFF) + U32(5)},
        {"most negative", U32(2) + U32(0x80000000)},
        {"more than the bytes left", U32(2) + U32(3) + U32(5) + U32(5)},
        {"huge", U32(2) + U32(0x7FFFFFFF) + U32(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_RAISES(RValue back = Read(c.bytes); RValue_Free(&back), "invalid array element count");
        ErrorSilentScope silent;
        // With errors silenced, a refused count gives an empty array that is still valid and still
        // has to be freed.
        RValue back = Read(c.bytes);
        ASSERT_EQ(back.Kind(), KIND_ARRAY) << c.label;
        EXPECT_EQ(back.pArray->length, 0) << c.label;
        RValue_Free(&back);
    }
    // Exactly as many elements as the bytes allow is accepted.
    RValue back = Read(U32(2) + U32(2) + U32(5) + U32(5));
    ASSERT_EQ(back.Kind(), KIND_ARRAY);
    EXPECT_EQ(back.pArray->length, 2);
    RValue_Free(&back);
}

TEST_F(RValueSerialise, EndlessNestingIsRefusedWithoutExhaustingTheStack) {
    std::vector<uint8_t> level = U32(2) + U32(1), bytes;
    // Each level is 8 bytes, an array kind and a count of 1. Every count passes the check against
    // the bytes left, so only the depth limit can stop the reader.
    for (int i = 0; i < 20000; ++i) bytes.insert(bytes.end(), level.begin(), level.end());
    bytes = bytes + U32(5);
    EXPECT_RAISES(RValue back = Read(bytes); RValue_Free(&back), "nested more than 1024 deep");
}

TEST_F(RValueSerialise, ATruncatedStreamReadsAsZeros) {
    RValue back = Read(U32(0));
    EXPECT_EQ(back.Kind(), KIND_REAL);
    EXPECT_EQ(back.val, 0.0);
    // With no bytes at all even the kind reads as 0, which is a real. The values in this test own
    // nothing, so back can be overwritten without being freed.
    back = Read({});
    EXPECT_EQ(back.Kind(), KIND_REAL);
    back = Read(U32(10));
    EXPECT_EQ(back.Kind(), KIND_INT64);
    EXPECT_EQ(back.v64, 0);
}

TEST_F(RValueSerialise, FlagsOfTheSlotAreKept) {
    LocalBuffer buffer(8, buffer_fixed, 1);
    RValue v = MakeUndefined();
    // The flags belong to the slot and not to the value: reading replaces kind and payload but
    // must leave these bits alone.
    v.flags = 7;
    RValue_Deserialise(&v, &buffer);
    EXPECT_EQ(v.flags, 7u);
    EXPECT_EQ(v.Kind(), KIND_REAL);
}

}  // namespace RValue_Serialise_test
