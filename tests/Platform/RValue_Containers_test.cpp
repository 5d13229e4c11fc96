// Values that hold arrays and structs: counted copies and releases of arrays, kind names of methods,
// and the text of nested containers with their recursion guards.
#include <string>
#include "RValue_WorldUtil.h"

namespace RValue_Containers_test {

namespace {

using RValueContainers = ValueWorld;

std::string Text(const RValue& v) { return AppendedText(v); }

void Push(RValue* arrayValue, const RValue& element) { PushValue(arrayValue, element); }

void PushString(RValue* arrayValue, const char* text) {
    ScopedString s(text);
    Push(arrayValue, s.v);
}

}  // namespace

TEST_F(RValueContainers, ArrayCopiesCountReferencesAndTakeAnOwner) {
    RValue_NewArray(&a);
    CScriptArray* array = a.pArray;
    array->owner = 0;
    g_CurrentArrayOwner = 0x77;
    ASSERT_EQ(array->refCount, 1);
    RValue_Copy(&b, &a);
    EXPECT_EQ(array->refCount, 2);
    EXPECT_EQ(array->owner, 0x77);  // the first store gives it the current owner

    // A string copied over an array slot releases the array and shares the record.
    ScopedString s("text");
    RValue_Copy(&b, &s.v);
    EXPECT_EQ(array->refCount, 1);
    EXPECT_EQ(s.v.pString->refCount.load(), 2);

    // Releasing an array value whose array has no owner gives it the current owner.
    array->owner = 0;
    g_CurrentArrayOwner = 0x99;
    RValue_Free(&a);
    EXPECT_EQ(array->refCount, 0);
    EXPECT_EQ(array->owner, 0x99);
    a = MakeUndefined();
}

TEST_F(RValueContainers, KindNamesOfObjects) {
    RValue method = MakeObject(JS_CreateBuiltinFunction(Struct_ToString, 0, false));
    RValue plain = MakeObject(NewStruct());
    RValue none = MakeObject(nullptr);
    EXPECT_STREQ(RValue_KindName(&method), "method");
    EXPECT_STREQ(RValue_KindName(&plain), "struct");
    EXPECT_STREQ(RValue_KindName(&none), "struct");
}

TEST_F(RValueContainers, NestedArraysQuoteTheirStrings) {
    Push(&a, MakeReal(1));
    PushString(&a, "a");
    RValue_NewArray(&b);
    Push(&b, MakeReal(2));
    Push(&a, b);
    EXPECT_EQ(Text(a), "[ 1,\"a\",[ 2 ] ]");
    ScopedString top("a");
    EXPECT_EQ(Text(top.v), "a");
    RValue empty = MakeUndefined();
    RValue_NewArray(&empty);
    EXPECT_EQ(Text(empty), "[  ]");
    RValue_Free(&empty);
}

TEST_F(RValueContainers, AnArrayInsideItselfPrintsAWarningButTwiceSideBySidePrintsInFull) {
    Push(&a, MakeReal(0));
    RValue_AssignIndexed(&a, &a, nullptr, 0);  // a[0] = a
    EXPECT_EQ(Text(a), "[ \"Warning: recursive array found\" ]");

    RValue_NewArray(&b);
    Push(&b, MakeReal(5));
    RValue outer = MakeUndefined();
    Push(&outer, b);
    Push(&outer, b);
    EXPECT_EQ(Text(outer), "[ [ 5 ],[ 5 ] ]");
    RValue_Free(&outer);
    RValue_AssignIndexed(&a, &b, nullptr, 0);  // break the cycle before the collector runs
}

TEST_F(RValueContainers, AnErrorInsideAContainerLeavesTheWriterAsItWas) {
    Push(&a, MakeReal(1));
    RValue unset = MakeUndefined();
    unset.kind = KIND_UNSET;
    CScriptArray* array = a.pArray;
    array->elements[0] = unset;
    EXPECT_RAISES(Text(a), "STRING argument is unset");
    // Depths and the visited set were restored: the array prints in full and a top-level string
    // prints unquoted.
    array->elements[0] = MakeReal(3);
    EXPECT_EQ(Text(a), "[ 3 ]");
    ScopedString s("plain");
    EXPECT_EQ(Text(s.v), "plain");
    EXPECT_FALSE(VisitedSet_Contains(array));
}

namespace {
void ToStringHello(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetString(result, "hello"); }

// Prints its own struct from inside toString: the writer must see the struct being printed.
void ToStringSelf(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
    RValue me = MakeObject(reinterpret_cast<CScriptObject*>(self));
    RValue_SetString(result, ("<" + Text(me) + ">").c_str());
}
}  // namespace

TEST_F(RValueContainers, StructsPrintThroughTheirCallableToString) {
    Variable_GetOrAddID("toString");
    CScriptObject* s = NewStruct();
    Root("s", s);
    s->AddMemberObject("toString", JS_CreateBuiltinFunction(ToStringHello, 0, false), 7);
    RValue v = MakeObject(s);
    EXPECT_EQ(Text(v), "hello");
    Push(&a, v);
    EXPECT_EQ(Text(a), "[ hello ]");  // the method's text is not quoted

    CScriptObject* numeric = NewStruct();
    Root("n", numeric);
    numeric->AddMemberReal("toString", 4, 7);
    EXPECT_EQ(Text(MakeObject(numeric)), "");

    CScriptObject* selfish = NewStruct();
    Root("m", selfish);
    selfish->AddMemberObject("toString", JS_CreateBuiltinFunction(ToStringSelf, 0, false), 7);
    EXPECT_EQ(Text(MakeObject(selfish)), "<\"Warning: recursive struct found\">");
}

TEST_F(RValueContainers, ConversionsOfContainers) {
    Push(&a, MakeReal(1));
    EXPECT_EQ(RValue_Hash(&a), (uint32_t)reinterpret_cast<uintptr_t>(a.pArray->elements));
    EXPECT_EQ(RValue_ToPointer(&a), reinterpret_cast<intptr_t>(a.pArray));
    EXPECT_RAISES(RValue_ToBool(&a), "bool argument is array");
    CScriptObject* s = NewStruct();
    Root("s", s);
    RValue v = MakeObject(s);
    EXPECT_TRUE(RValue_ToBool(&v));
    EXPECT_EQ(RValue_Hash(&v), (uint32_t)reinterpret_cast<uintptr_t>(s));
    Error_ClearFlag();
    {
        ErrorSilentScope silent;
        EXPECT_EQ(RValue_ToInt32(&v), 0);  // through the number conversion of structs
        EXPECT_FALSE(Error_GetFlag());
    }
}

}  // namespace RValue_Containers_test
