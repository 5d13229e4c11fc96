// Struct run-time: conversions (with the int32 wrap of 2^31 and failing unknown kinds), equality,
// comparison, typeof, the property protocol, new with constructors and prototypes, instanceof.
#include "Platform/ScriptSemantics.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "ObjectTestUtil.h"
#include "../Files/Code/VM_TestSupport.h"

namespace ScriptSemantics_test {

namespace {

// The returned value owns its string, so the test that calls this must end it with RValue_Free.
RValue Str(const char* t) {
    RValue v = {{0}, 0, KIND_UNSET};
    RValue_InitString(&v, t);
    return v;
}
// Only stores the pointer; nothing here roots the object. Tests that keep an object across later
// calls pass it to Root themselves.
RValue Obj(CScriptObject* o) {
    RValue v = {{0}, 0, KIND_OBJECT};
    v.pObj = o;
    return v;
}
// An INT64 value keeps its payload in v64, the real kinds in val, so reading the wrong field would
// give meaningless bits. The cast is exact for the values used here: 8589934591 is far below 2^53.
double Num(const RValue& v) { return v.Kind() == KIND_INT64 ? (double)v.v64 : v.val; }

class ScriptSemantics : public ObjectWorld {};

TEST_F(ScriptSemantics, ToNumberReadsTextsAsTheRulesSay) {
    // The kind is checked as well as the value, because hexadecimal text picks its kind by size:
    // 0x1F gives the real 31, while 0x1FFFFFFFF is 2^33 - 1, too wide for 32 bits, and comes back
    // as INT64. White space around a number is skipped, multi-byte UTF-8 white space included, and
    // a text with nothing in it counts as 0, not as NaN.
    struct Case {
        const char* text;
        double expected;
        uint32_t kind;
    } cases[] = {
        {"  42 \t\n", 42, KIND_REAL}, {"0x1F", 31, KIND_REAL}, {"0x1FFFFFFFF", 8589934591.0, KIND_INT64},
        {"+Infinity", INFINITY, KIND_REAL}, {"-Infinity", -INFINITY, KIND_REAL}, {"", 0, KIND_REAL},
        {"\xC2\xA0 7.5\xE2\x80\xA8", 7.5, KIND_REAL}, {"-.5", -0.5, KIND_REAL},
    };
    for (const Case& c : cases) {
        RValue s = Str(c.text), out = {{0}, 0, KIND_UNSET};
        EXPECT_EQ(JS_ToNumber(&out, &s, false), 0) << c.text;
        EXPECT_EQ(out.Kind(), c.kind) << c.text;
        EXPECT_EQ(Num(out), c.expected) << c.text;
        RValue_Free(&s);
    }
    // Text that is no number is not a failure: the call still returns 0 and the answer is NaN.
    // "12abc" shows that a valid beginning is not enough, and "1 2" that white space is skipped
    // only at the ends.
    for (const char* bad : {"12abc", "abc", "0xZZ", "1 2"}) {
        RValue s = Str(bad), out = {{0}, 0, KIND_UNSET};
        EXPECT_EQ(JS_ToNumber(&out, &s, false), 0);
        EXPECT_TRUE(std::isnan(out.val)) << bad;
        RValue_Free(&s);
    }
    RValue u = {{0}, 0, KIND_UNDEFINED}, out = {{0}, 0, KIND_UNSET};
    EXPECT_EQ(JS_ToNumber(&out, &u, false), 0);
    // Undefined converts to 0 here, unlike in standard JavaScript, where it gives NaN.
    EXPECT_EQ(out.val, 0);
}

TEST_F(ScriptSemantics, ToNumberOfAnUnknownKindFails) {
    // Here the return code carries the failure: 1 means the kind has no conversion, whereas
    // unreadable text returns 0 with NaN. Callers have to check the code before they use out.
    RValue ptr = {{0}, 0, KIND_PTR}, vec = {{0}, 0, KIND_VEC3}, out = {{0}, 0, KIND_UNSET};
    EXPECT_EQ(JS_ToNumber(&out, &ptr, false), 1);
    EXPECT_EQ(JS_ToNumber(&out, &vec, false), 1);
    RValue i32 = {{0}, 0, KIND_UNSET};
    // ToInt32 passes on the failure of the number conversion instead of storing some default and
    // returning 0.
    EXPECT_EQ(JS_ToInt32(&i32, &ptr), 1);
}

TEST_F(ScriptSemantics, ToInt32WrapsTwoToThe31ToTheNegativeEnd) {
    // The fraction is cut toward zero, then the value wraps modulo 2^32 into the signed range. So
    // 2147483648 - 4294967296 gives -2147483648, 4294967295 gives -1, and -2147483649 + 4294967296
    // gives 2147483647. NaN and infinity have no integer to wrap and give 0.
    struct Case {
        double in, out;
    } cases[] = {{2147483648.0, -2147483648.0}, {2147483647.0, 2147483647.0}, {4294967295.0, -1},
                 {4294967296.0, 0}, {-2147483649.0, 2147483647.0}, {3.9, 3}, {-3.9, -3}, {NAN, 0}, {INFINITY, 0}};
    for (const Case& c : cases) {
        RValue in = MakeReal(c.in), out = {{0}, 0, KIND_UNSET};
        ASSERT_EQ(JS_ToInt32(&out, &in), 0);
        EXPECT_EQ(out.val, c.out) << c.in;
    }
    RValue neg = MakeReal(-1), out = {{0}, 0, KIND_UNSET};
    // The same bits read as unsigned: -1 + 4294967296 = 4294967295. The result is read from val, a
    // double, which holds the whole unsigned range.
    JS_ToUint32(&out, &neg);
    EXPECT_EQ(out.val, 4294967295.0);
}

TEST_F(ScriptSemantics, ToStringAndToBoolean) {
    // Negative zero prints without its sign, so the text alone can't tell the two zeros apart.
    RValue negZero = MakeReal(-0.0), out = {{0}, 0, KIND_UNSET};
    JS_ToString(&out, &negZero);
    EXPECT_STREQ(RValue_GetText(&out), "0");
    // out owns the string it was given, so it is released before the next conversion writes to it.
    RValue_Free(&out);
    RValue five = {{0}, 0, KIND_INT32};
    five.v32 = 5;
    JS_ToString(&out, &five);
    EXPECT_STREQ(RValue_GetText(&out), "5");
    RValue_Free(&out);
    // The INT64 zero has to be tested through its own payload, and a string is false only by being
    // empty: neither goes through the real-number case.
    RValue zero64 = {{0}, 0, KIND_INT64}, empty = Str(""), b = {{0}, 0, KIND_UNSET};
    JS_ToBoolean(&b, &zero64);
    EXPECT_EQ(b.val, 0);
    JS_ToBoolean(&b, &empty);
    EXPECT_EQ(b.val, 0);
    RValue_Free(&empty);
}

// Numbers as text: the shortest decimal form that reads back as the same number, positional up to
// 21 digits before the point and 6 zeros after it, else with an exponent.
TEST_F(ScriptSemantics, ToStringGivesTheShortestDecimalFormOfANumber) {
    // Besides plain values, the table holds the ends of the double range, 5e-324 and
    // 1.7976931348623157e+308. 0.1 + 0.2 needs 17 digits, as a shorter text would read back as
    // another double. 9007199254740993 is 2^53 + 1, which no double can hold: the literal itself
    // is already 9007199254740992 before the conversion sees it.
    struct Case {
        double in;
        const char* text;
    } cases[] = {
        {1e8, "100000000"}, {100000, "100000"}, {1e-7, "1e-7"}, {1.5e21, "1500000000000000000000"},
        {1e21, "1e+21"}, {1.5e22, "1.5e+22"}, {2.5e-6, "0.0000025"}, {0.000001, "0.000001"}, {0.1, "0.1"},
        {123.456, "123.456"}, {-0.5, "-0.5"}, {1.0 / 3.0, "0.3333333333333333"}, {0.1 + 0.2, "0.30000000000000004"},
        {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"}, {9007199254740993.0, "9007199254740992"},
        {-1e-7, "-1e-7"}, {NAN, "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"}, {-0.0, "0"},
    };
    for (const Case& c : cases) {
        RValue in = MakeReal(c.in), out = {{0}, 0, KIND_UNSET};
        ASSERT_EQ(JS_ToString(&out, &in), 0);
        EXPECT_STREQ(RValue_GetText(&out), c.text) << c.in;
        RValue_Free(&out);
    }
    // Integer kinds keep every digit; a ref prints its id.
    RValue big = {{0}, 0, KIND_INT64}, ref = {{0}, 0, KIND_REF}, out = {{0}, 0, KIND_UNSET};
    // Going through a double would round this to 2^63 and print a number ending in 808, so the
    // integer kinds need a path of their own.
    big.v64 = INT64_MAX;
    ASSERT_EQ(JS_ToString(&out, &big), 0);
    EXPECT_STREQ(RValue_GetText(&out), "9223372036854775807");
    RValue_Free(&out);
    ref.v64 = 100003;
    ASSERT_EQ(JS_ToString(&out, &ref), 0);
    EXPECT_STREQ(RValue_GetText(&out), "100003");
    RValue_Free(&out);
}

// ToUint32 truncates through int64 first: past its range the nearest limit, whose low 32 bits
// are all ones at the top and all zeros at the bottom.
TEST_F(ScriptSemantics, ToUint32SaturatesBeyondTheInt64Range) {
    // A plain remainder modulo 2^32 would give 0 for 2^63; clamping to INT64_MAX first gives
    // 4294967295. Inside the int64 range it does wrap: 4294967296 * 3 + 7.9 is cut to 12884901895,
    // whose low 32 bits are 7, and -4294967297 has the same low bits as -1. Infinity is not
    // clamped like 1e300 but gives 0, as NaN does.
    struct Case {
        double in, out;
    } cases[] = {
        {9223372036854775808.0, 4294967295.0}, {1e19, 4294967295.0}, {1e300, 4294967295.0},
        {-9223372036854775808.0, 0}, {-1e19, 0}, {-1e300, 0}, {4294967296.0 * 3 + 7.9, 7},
        {-1, 4294967295.0}, {-4294967297.0, 4294967295.0}, {2147483648.0, 2147483648.0}, {0.5, 0},
        {NAN, 0}, {INFINITY, 0}, {-INFINITY, 0}, {-0.0, 0},
    };
    for (const Case& c : cases) {
        RValue in = MakeReal(c.in), out = {{0}, 0, KIND_UNSET};
        ASSERT_EQ(JS_ToUint32(&out, &in), 0);
        EXPECT_EQ(out.val, c.out) << c.in;
    }
    // An int64 from a hexadecimal text keeps its low bits.
    RValue hex = Str("0x1FFFFFFFF"), out = {{0}, 0, KIND_UNSET};
    // The text becomes the INT64 2^33 - 1 first; its low 32 bits are all ones, hence 4294967295.
    ASSERT_EQ(JS_ToUint32(&out, &hex), 0);
    EXPECT_EQ(out.val, 4294967295.0);
    RValue_Free(&hex);
}

TEST_F(ScriptSemantics, TypeOfNamesEveryKind) {
    CScriptObject* s = JS_CreateObject();
    Root("s", s);
    RValue sv = Obj(s), unset = {{0}, 0, KIND_UNSET}, nul = {{0}, 0, KIND_NULL}, str = Str("x");
    // A function has the same value kind as a plain struct, KIND_OBJECT, so typeof must look at
    // the object itself to tell "function" from "object".
    RValue fn = Obj(JS_CreateBuiltinFunction(Struct_ToString, 0, false));
    Root("fn", fn.pObj);
    EXPECT_STREQ(JS_TypeOf(&sv), "object");
    EXPECT_STREQ(JS_TypeOf(&fn), "function");
    EXPECT_STREQ(JS_TypeOf(&unset), "undefined");
    // Null answers "object", as in JavaScript, while an unset value answers "undefined".
    EXPECT_STREQ(JS_TypeOf(&nul), "object");
    EXPECT_STREQ(JS_TypeOf(&str), "string");
    RValue_Free(&str);
}

TEST_F(ScriptSemantics, EqualityAndComparison) {
    RValue u = {{0}, 0, KIND_UNDEFINED}, n = {{0}, 0, KIND_NULL}, one = MakeReal(1), s1 = Str("1"), out{};
    // Loose equality treats undefined and null as equal and converts the string "1" to a number.
    // Strict equality converts nothing, so the same string and number differ.
    JS_LooseEquals(&out, &u, &n);
    EXPECT_EQ(out.val, 1.0);
    JS_LooseEquals(&out, &s1, &one);
    EXPECT_EQ(out.val, 1.0);
    EXPECT_EQ(JS_StrictEquals(&s1, &one), 0);
    RValue nan = MakeReal(NAN);
    // NaN is unequal even to itself, so comparing the same address must not be a shortcut to true.
    EXPECT_EQ(JS_StrictEquals(&nan, &nan), 0);
    JS_RelationalCompare(&out, &nan, &one, true);
    // The comparison has three outcomes: 1, 0, and undefined when a side is NaN. Code that reads
    // only val would miss the third.
    EXPECT_EQ(out.Kind(), (uint32_t)KIND_UNDEFINED);
    RValue ab = Str("ab"), abc = Str("abc"), b = Str("b");
    // Strings compare character by character: "ab" is less than "abc" because it is a prefix of
    // it, and "abc" is less than "b" because the first character decides, whatever the lengths.
    JS_RelationalCompare(&out, &ab, &abc, true);
    EXPECT_EQ(out.val, 1.0);
    JS_RelationalCompare(&out, &abc, &ab, true);
    EXPECT_EQ(out.val, 0.0);
    JS_RelationalCompare(&out, &abc, &b, true);
    EXPECT_EQ(out.val, 1.0);
    for (RValue* v : {&s1, &ab, &abc, &b}) RValue_Free(v);
}

// Stands in as a valueOf method: it ignores self and always answers 3, so an equality with 3 can
// only come from calling it.
void ValueOfThree(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 3); }

TEST_F(ScriptSemantics, PropertyProtocolInheritsAndGuardsAttributes) {
    CScriptObject* base = JS_CreateObject();
    Root("base", base);
    CScriptObject* child = JS_CreateObject();
    Root("child", child);
    child->prototype = base;
    RValue seven = MakeReal(7);
    JS_Put(base, &seven, "inherited", false);
    RValue got{};
    JS_Get(child, &got, "inherited");
    EXPECT_EQ(got.val, 7);
    EXPECT_TRUE(JS_HasPropertyByName(child, "inherited"));
    RValue own{};
    // JS_Get walks the prototype chain and finds 7, but the own-property lookup stops at child and
    // leaves the result unset. Reading an inherited member must not copy it into the child.
    JS_GetOwnPropertyByName(child, &own, "inherited");
    EXPECT_EQ(own.Kind(), (uint32_t)KIND_UNSET);

    // A fixed member: neither configurable nor writable.
    RValue fixed = MakeReal(1);
    // With no attribute bits set, the member can be neither rewritten, redefined as writable, nor
    // deleted. The checks below depend on this.
    fixed.flags = 0;
    ASSERT_EQ(JS_DefineOwnPropertyDefault(child, "fixed", &fixed, false), 1);
    RValue writable = MakeReal(2);
    writable.flags = RVALUE_ATTR_WRITABLE;
    // Defining the member the first time returned 1; the refused change returns 2, so a caller
    // must not take any nonzero result as success.
    EXPECT_EQ(JS_DefineOwnPropertyDefault(child, "fixed", &writable, true), 2);
    EXPECT_FALSE(JS_CanPut(child, "fixed"));
    RValue deleted{};
    // The last argument picks how a refusal is reported: false leaves 0 in the result, true raises
    // an exception.
    JS_DeletePropertyDefault(child, &deleted, "fixed", false);
    EXPECT_EQ(deleted.val, 0);
    EXPECT_THROW(JS_DeletePropertyDefault(child, &deleted, "fixed", true), PZVSLException);
    // Still 1, so neither the refused redefinition with 2 nor the two refused deletes touched the
    // member. got held 7 from the earlier read, so this value is a fresh one.
    JS_Get(child, &got, "fixed");
    EXPECT_EQ(got.val, 1);

    // valueOf decides loose equality with a number.
    RValue valueOf = Obj(JS_CreateBuiltinFunction(ValueOfThree, 0, false));
    JS_Put(child, &valueOf, "valueOf", false);
    RValue cv = Obj(child), three = MakeReal(3), out{};
    JS_LooseEquals(&out, &cv, &three);
    EXPECT_EQ(out.val, 1.0);
}

// Works on self, the new struct, and leaves its result argument alone; new has to hand back the
// struct, not what the constructor returned.
void PointConstructor(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    auto* object = reinterpret_cast<CScriptObject*>(self);
    object->AddMemberValue("x", argc > 0 ? &args[0] : nullptr, 7);
}

TEST_F(ScriptSemantics, NewBuildsThroughTheConstructorAndInstanceofFollowsThePrototype) {
    // Must come first: the operators are looked up by name below, and the pointers stay null if
    // they are not registered.
    JS_RegisterBuiltins();
    CMethodObject* ctor = JS_CreateBuiltinFunction(PointConstructor, 1, true);
    Root("Point", ctor);
    CScriptObject* proto = JS_CreateObject();
    ctor->constructorPrototype = proto;
    // The prototype is set in two places, the constructorPrototype field and the member cell with
    // id 0. Both name the same object here, so new and instanceof agree whichever one they read.
    RValue* protoCell = ctor->FindOrAllocMember(0);
    RValue_SetObject(protoCell, proto);

    BuiltinRoutine newObject = nullptr, instanceOf = nullptr, typeOf = nullptr;
    Function_GetInfo(Function_Find("@@NewVSLObject@@"), nullptr, &newObject, nullptr);
    Function_GetInfo(Function_Find("@@instanceof@@"), nullptr, &instanceOf, nullptr);
    Function_GetInfo(Function_Find("@@typeof@@"), nullptr, &typeOf, nullptr);
    ASSERT_TRUE(newObject && instanceOf && typeOf);

    // The constructor goes first and its own arguments follow, so the 12 in args[1] reaches
    // PointConstructor as args[0] and ends up in x.
    RValue args[2] = {Obj(ctor), MakeReal(12)};
    RValue made = {{0}, 0, KIND_UNDEFINED};
    newObject(&made, nullptr, nullptr, 2, args);
    ASSERT_EQ(made.Kind(), (uint32_t)KIND_OBJECT);
    Root("made", made.pObj);
    EXPECT_EQ(made.pObj->prototype, proto);
    RValue x{};
    JS_Get(made.pObj, &x, "x");
    EXPECT_EQ(x.val, 12);

    // instanceof takes the constructor first and the object second, the reverse of how the
    // operator is written in JavaScript.
    RValue io[2] = {Obj(ctor), made}, result = {{0}, 0, KIND_UNDEFINED};
    instanceOf(&result, nullptr, nullptr, 2, io);
    EXPECT_EQ(result.val, 1.0);
    CScriptObject* stranger = JS_CreateObject();
    Root("stranger", stranger);
    io[1] = Obj(stranger);
    instanceOf(&result, nullptr, nullptr, 2, io);
    EXPECT_EQ(result.val, 0.0);

    // A method without the constructor flag refuses new.
    CMethodObject* plain = JS_CreateBuiltinFunction(PointConstructor, 1, false);
    Root("plain", plain);
    RValue bad[1] = {Obj(plain)};
    RValue r2 = {{0}, 0, KIND_UNDEFINED};
    EXPECT_THROW(newObject(&r2, nullptr, nullptr, 1, bad), PZVSLException);

    RValue t = {{0}, 0, KIND_UNDEFINED};
    typeOf(&t, nullptr, nullptr, 1, &made);
    EXPECT_STREQ(RValue_GetText(&t), "object");
    RValue_Free(&t);
}

// Each refusal of new leaves a struct as the call's result, as a new that got that far had made it:
// a plain object while no constructor is known, else one with the constructor's prototype (none
// when it has none), and says why.
TEST_F(ScriptSemantics, EachRefusalOfNewLeavesTheStructMadeSoFar) {
    JS_RegisterBuiltins();
    BuiltinRoutine newObject = nullptr;
    Function_GetInfo(Function_Find("@@NewVSLObject@@"), nullptr, &newObject, nullptr);
    ASSERT_TRUE(newObject);
    CMethodObject* plain = JS_CreateBuiltinFunction(PointConstructor, 1, false);
    Root("plain", plain);
    CScriptObject* proto = JS_CreateObject();
    Root("proto", proto);
    // plain and bare both lack the constructor flag and differ only in this prototype, which shows
    // that the struct's prototype is taken from the function before the flag refuses the call.
    plain->constructorPrototype = proto;
    CMethodObject* bare = JS_CreateBuiltinFunction(PointConstructor, 1, false);
    Root("bare", bare);
    CScriptObject* stranger = JS_CreateObject();
    Root("stranger", stranger);
    // Each case gives the prototype the leftover struct must have and a part of the message. 4e9
    // is beyond the int32 range, so it can't name a script; such a number gets the same answer as
    // a struct that is no function.
    struct Case {
        const char* name;
        RValue function;
        int32_t argc;
        CScriptObject* prototype;
        const char* message;
    } cases[] = {
        {"no argument", {{0}, 0, KIND_UNDEFINED}, 0, JS_GetObjectPrototype(), "constructor which does not exist"},
        {"unset", {{0}, 0, KIND_UNSET}, 1, JS_GetObjectPrototype(), "constructor which does not exist"},
        {"a struct", Obj(stranger), 1, JS_GetObjectPrototype(), "isn't a function"},
        {"no script id", MakeReal(4e9), 1, JS_GetObjectPrototype(), "isn't a function"},
        {"no constructor", Obj(plain), 1, proto, "must be a constructor"},
        {"no constructor nor prototype", Obj(bare), 1, nullptr, "must be a constructor"},
    };
    for (Case& c : cases) {
        RValue made = {{0}, 0, KIND_UNDEFINED};
        // If nothing is raised, this text stays, the search for the message fails, and the output
        // says so.
        std::string raised = "<none>";
        try {
            newObject(&made, nullptr, nullptr, c.argc, &c.function);
        } catch (const PZVSLException& e) {
            raised = vmtest::MessageOf(e);
        }
        EXPECT_NE(raised.find(c.message), std::string::npos) << c.name << ": " << raised;
        // The result is read after the exception, so new must store the struct before it raises.
        // The assertion also guards the pObj reads that follow.
        ASSERT_EQ(made.Kind(), (uint32_t)KIND_OBJECT) << c.name;
        EXPECT_EQ(made.pObj->prototype, c.prototype) << c.name;
        EXPECT_STREQ(made.pObj->className, "Object") << c.name;
    }
}

TEST_F(ScriptSemantics, ErrorStructsCarryMessageAndName) {
    RValue msg = Str("gone"), e{};
    JS_CreateError("ReferenceError", JS_GetReferenceErrorPrototype(), &e, 1, &msg);
    Root("err", e.pObj);
    // The class name is the general "Error"; which error it is shows only in the name member, read
    // below.
    EXPECT_STREQ(e.pObj->className, "Error");
    RValue m{};
    JS_Get(e.pObj, &m, "message");
    EXPECT_STREQ(RValue_GetText(&m), "gone");
    RValue_Free(&m);
    JS_Get(e.pObj, &m, "name");
    EXPECT_STREQ(RValue_GetText(&m), "ReferenceError");
    RValue_Free(&m);
    RValue_Free(&msg);
}

}  // namespace

}  // namespace ScriptSemantics_test
