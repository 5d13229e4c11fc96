// Script values: kind names, counted copies and releases of strings, owned pointers and string records.
#include "Platform/RValue.h"
#include <gtest/gtest.h>
#include <cstring>
#include <thread>

namespace RValue_test {

namespace {

// Checks who owns what lies behind a script value: strings are shared records with a reference
// count, while an owned pointer belongs to a single slot. Slots start as undefined because
// overwriting one releases what it held before. The tests follow a record's count or a destructor
// counter through copies, overwrites and frees.
RValue Undefined() {
    RValue v{};
    v.kind = KIND_UNDEFINED;
    return v;
}

TEST(RValue, KindNamesByKindNumber) {
    // Kind 16 and the unset kind fall back to "unknown". The last case sets bits above the kind
    // number, which the name lookup must ignore.
    const struct { uint32_t kind; const char* name; } cases[] = {
        {KIND_REAL, "number"},    {KIND_STRING, "string"}, {KIND_ARRAY, "array"},     {KIND_PTR, "ptr"},
        {KIND_VEC3, "vec3"},      {KIND_UNDEFINED, "undefined"}, {KIND_OBJECT, "struct"}, {KIND_INT32, "int32"},
        {KIND_VEC4, "vec4"},      {KIND_VEC44, "vec44"},   {KIND_INT64, "int64"},     {KIND_ACCESSOR, "accessor"},
        {KIND_NULL, "null"},      {KIND_BOOL, "bool"},     {KIND_ITERATOR, "iterator"}, {KIND_REF, "ref"},
        {KIND_UNSET, "unknown"},  {16, "unknown"},         {0x05000000 | KIND_REAL, "number"},
    };
    for (const auto& c : cases) {
        RValue v{};
        v.kind = c.kind;
        EXPECT_STREQ(RValue_KindName(&v), c.name) << c.kind;
    }
}

TEST(RValue, CountedKindsAreStringArrayObject) {
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(RValue_IsCountedKind(k), k == KIND_STRING || k == KIND_ARRAY || k == KIND_OBJECT) << k;
    EXPECT_FALSE(RValue_IsCountedKind(KIND_UNSET));
    EXPECT_FALSE(RValue_IsCountedKind(33));  // 33 & 31 would alias "string"
}

TEST(RValue, StringCopiesShareOneRecordAndTheLastReleaseFreesIt) {
    RValue a = Undefined(), b = Undefined(), c = Undefined();
    RValue_SetString(&a, "hello");
    // This raw pointer adds no reference, so it may be read only while some slot still holds the
    // record.
    SharedString* record = a.pString;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->length, 5);
    RValue_Copy(&b, &a);
    RValue_Copy(&c, &b);
    EXPECT_EQ(b.pString, record);
    // One count for each of a, b and c, even though c was copied from b. Freeing a and overwriting
    // b later bring it down to 1.
    EXPECT_EQ(record->refCount.load(), 3);
    RValue_Copy(&c, &c);  // copying a slot onto itself changes nothing
    EXPECT_EQ(record->refCount.load(), 3);
    RValue_Free(&a);
    EXPECT_EQ(a.pString, nullptr);
    RValue_SetReal(&b, 2.0);  // overwriting releases too
    EXPECT_EQ(record->refCount.load(), 1);
    EXPECT_STREQ(RValue_GetText(&c), "hello");
    RValue_Free(&c);  // ASan reports a leak or a second free here
}

TEST(RValue, SetStringReplacesTheOldRecordAndCopiesTheText) {
    char text[] = "abc";
    RValue v = Undefined();
    // Nonzero flags show that the setter resets them; stale bits could otherwise be taken for a
    // property of the new value, such as ownership.
    v.flags = 7;
    RValue_SetString(&v, text);
    text[0] = 'x';
    EXPECT_STREQ(RValue_GetText(&v), "abc");
    EXPECT_EQ(v.flags, 0u);
    // Null text still produces a record, with a null text pointer and length 0, so a reader has to
    // check the text as well as the record.
    RValue_SetString(&v, nullptr);
    ASSERT_EQ(v.Kind(), KIND_STRING);
    ASSERT_NE(v.pString, nullptr);
    EXPECT_EQ(v.pString->text, nullptr);
    EXPECT_EQ(v.pString->length, 0);
    RValue_Free(&v);
}

TEST(RValue, StaticStringRecordIsDeletedButNotItsText) {
    static const char text[] = "static";
    RValue v = Undefined(), copy = Undefined();
    // The record points at the caller's array without copying it. The not-owned mark shares the
    // length field, so the length must be masked to get 6.
    RValue_InitStaticString(&v, text);
    EXPECT_EQ(v.pString->text, text);
    EXPECT_EQ(v.pString->length & INT32_MAX, 6);
    EXPECT_NE(v.pString->length & SHAREDSTRING_NOT_OWNED, 0);
    RValue_Copy(&copy, &v);
    RValue_Free(&v);
    RValue_Free(&copy);  // would free a static block if the flag were ignored
    EXPECT_STREQ(text, "static");
}

TEST(RValue, SharedRecordOfABuiltInVariableSurvivesItsReaders) {
    // The new record starts with one reference, which belongs to this test. Each reader adds and
    // drops its own, and the last line gives up the first.
    SharedString* caption = SharedString_New("Score: ");
    RValue r1 = Undefined(), r2 = Undefined();
    RValue_SetSharedString(&r1, caption);
    RValue_SetSharedString(&r2, caption);
    RValue_Free(&r1);
    RValue_Free(&r2);
    EXPECT_EQ(caption->refCount.load(), 1);
    EXPECT_STREQ(caption->text, "Score: ");
    SharedString_Release(caption);
}

// Counts destructor runs in an int outside the object, so the count can still be read after
// deletion.
struct Probe : RValueOwned {
    int* deaths;
    explicit Probe(int* d) : deaths(d) {}
    ~Probe() override { ++*deaths; }
};

TEST(RValue, OwnedPointerIsDeletedOnceWhateverIsCopied) {
    int deaths = 0;
    RValue owner = Undefined(), copy = Undefined();
    RValue_SetOwnedPtr(&owner, new Probe(&deaths));
    RValue_Copy(&copy, &owner);
    EXPECT_EQ(copy.ptr, owner.ptr);
    // A copy carries the address but not the ownership flag. It therefore deletes nothing when
    // freed, and its pointer dangles once the owner is released.
    EXPECT_EQ(copy.flags & RVALUE_FLAG_OWNED, 0u);
    RValue_Free(&copy);
    EXPECT_EQ(deaths, 0);
    RValue_Free(&owner);
    RValue_Free(&owner);  // a repeated release does not delete again
    EXPECT_EQ(deaths, 1);

    RValue_SetOwnedPtr(&owner, new Probe(&deaths));
    RValue_SetReal(&owner, 1.0);  // overwriting the owner deletes the object rather than leaking it
    EXPECT_EQ(deaths, 2);
}

TEST(RValue, ConstructorsSetKindAndPayload) {
    RValue v = Undefined();
    RValue_SetString(&v, "drop me");
    // Overwriting has to release the string record, since no other slot refers to it.
    RValue_SetInt32(&v, -7);
    EXPECT_EQ(v.Kind(), KIND_INT32);
    EXPECT_EQ(v.v32, -7);
    RValue_SetInt64(&v, INT64_MIN);
    EXPECT_EQ(v.v64, INT64_MIN);
    RValue_SetBool(&v, true);
    EXPECT_EQ(v.val, 1.0);
    RValue_SetRef(&v, 100003);
    EXPECT_EQ(v.Kind(), KIND_REF);
    EXPECT_EQ((uint64_t)v.v64, 0x7FF8000000000000ull | 100003u);
    // The index fills only the low 32 bits. If -1 were sign-extended before being combined with
    // the tag, the upper half would become all ones and the tag would be lost.
    RValue_SetRef(&v, -1);
    EXPECT_EQ((uint64_t)v.v64, 0x7FF80000FFFFFFFFull);
    RValue_SetNull(&v);
    EXPECT_EQ(v.Kind(), KIND_NULL);
    RValue_SetPtr(&v, nullptr);
    EXPECT_EQ(v.Kind(), KIND_PTR);
    RValue_Clear(&v);
    EXPECT_EQ(v.Kind(), KIND_UNDEFINED);
}

// The collector thread drops references while the main thread takes new ones.
TEST(RValue, StringCountsStayExactAcrossThreads) {
    constexpr int kCopies = 20000;
    RValue source = Undefined();
    RValue_SetString(&source, "shared");
    SharedString* record = source.pString;
    RValue* held = new RValue[kCopies];
    // All copies exist before the second thread starts, so the count is 20001 by then. Afterwards
    // the threads work on separate slots and share only the record's count, while source keeps its
    // reference so that the count cannot reach zero.
    for (int i = 0; i < kCopies; ++i) {
        held[i] = Undefined();
        RValue_Copy(&held[i], &source);
    }
    std::thread releaser([&] {
        for (int i = 0; i < kCopies; ++i) RValue_Free(&held[i]);
    });
    RValue extra[256];
    for (int round = 0; round < 50; ++round) {
        for (auto& e : extra) { e = Undefined(); RValue_Copy(&e, &source); }
        for (auto& e : extra) RValue_Free(&e);
    }
    // Joining comes first: the count is settled only when the releaser is done, and the thread
    // still uses held, which is deleted below.
    releaser.join();
    EXPECT_EQ(record->refCount.load(), 1);
    RValue_Free(&source);
    delete[] held;
}

// StrNLen stops at the limit, giving 4 for the six-character text. String_Duplicate passes null
// through, and otherwise returns a block the caller must release with VM_Free.
TEST(RValue, StrNLenAndDuplicate) {
    EXPECT_EQ(StrNLen("abc", 10), 3u);
    EXPECT_EQ(StrNLen("abcdef", 4), 4u);
    EXPECT_EQ(String_Duplicate(nullptr), nullptr);
    char* copy = String_Duplicate("xy");
    EXPECT_STREQ(copy, "xy");
    VM_Free(copy);
}

}  // namespace

}  // namespace RValue_test
