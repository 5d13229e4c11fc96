// The built-in function table: registration, growth, look-up by name and index, rebinding, the name
// field limit; and the typed argument getters with their values and exact messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "kit/ScopedBuiltins.h"

namespace Code_Function_test {

namespace {

void BuiltinA(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 1); }
void BuiltinB(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 2); }

// Empties the table before and after a test, because the tests count on the first registration
// getting index 0.
class FunctionTable : public ::testing::Test {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override { Function_Free(); }
    void TearDown() override { Function_Free(); }
};

TEST_F(FunctionTable, RegistrationKeepsOrderAndIndicesAcrossGrowth) {
    char name[32];
    // The argument count cycles through -1, 0 and 1 and the routine alternates, so an entry that
    // lands in the wrong slot shows up in more than its name. 501 is the smallest count that
    // forces growth: i = 499 fills the 500th slot, i = 500 needs a larger table.
    for (int i = 0; i < 501; ++i) {
        snprintf(name, sizeof name, "fn_%d", i);
        ASSERT_EQ(Function_Register(name, i % 2 ? BuiltinB : BuiltinA, i % 3 - 1, true), i);
        if (i == 499) {
            EXPECT_EQ(g_BuiltinCapacity, 500);
        }
    }
    EXPECT_EQ(g_BuiltinCount, 501);
    EXPECT_EQ(g_BuiltinCapacity, 1000);
    // Samples the first slot, a middle one and both sides of the growth step. Index 499, for
    // example, must give BuiltinB (odd) and 0 arguments (499 % 3 - 1), and 500 must give BuiltinA
    // and 1.
    for (int i : {0, 250, 499, 500}) {
        BuiltinFunction* entry = nullptr;
        BuiltinRoutine routine = nullptr;
        // 99 is outside the registered range of -1 to 1, so a count that was not written cannot
        // pass.
        int32_t argc = 99;
        ASSERT_TRUE(Function_GetInfo(i, &entry, &routine, &argc));
        snprintf(name, sizeof name, "fn_%d", i);
        EXPECT_STREQ(entry->name, name);
        EXPECT_EQ(routine, i % 2 ? BuiltinB : BuiltinA);
        EXPECT_EQ(argc, i % 3 - 1);
        EXPECT_EQ(entry->id, -1);
    }
}

TEST_F(FunctionTable, GetInfoOutsideTheTableLeavesOutputsAlone) {
    Function_Register("only", BuiltinA, 1);
    // With one entry the valid index is 0: the list tries the index just below it, the one just
    // above it and one far past the capacity.
    for (int32_t index : {-1, 1, 100000}) {
        // A marker address that is compared but not dereferenced. A null here could not be told
        // from a look-up that clears its output.
        BuiltinFunction* entry = (BuiltinFunction*)0x1;
        BuiltinRoutine routine = BuiltinB;
        int32_t argc = 42;
        EXPECT_FALSE(Function_GetInfo(index, &entry, &routine, &argc));
        EXPECT_EQ(entry, (BuiltinFunction*)0x1);
        EXPECT_EQ(routine, BuiltinB);
        EXPECT_EQ(argc, 42);
    }
}

TEST_F(FunctionTable, LookupFindsTheFirstOfTwoEqualNamesAndRebindChangesOnlyIt) {
    Function_Register("ds_grid_get", BuiltinA, 3);
    Function_Register("other", BuiltinA, 0);
    Function_Register("ds_grid_get", BuiltinA, 3);
    // The wanted index is 0, so the variable starts at another value to show that the look-up
    // wrote it.
    int32_t id = 77;
    ASSERT_TRUE(Function_Lookup("ds_grid_get", &id));
    EXPECT_EQ(id, 0);
    Function_Rebind("ds_grid_get", BuiltinB);
    // Slots 0 and 2 share the name. The rebind follows the same first-match rule as the look-up,
    // so the later duplicate keeps its old routine.
    EXPECT_EQ(g_pBuiltins[0].entry, BuiltinB);
    EXPECT_EQ(g_pBuiltins[2].entry, BuiltinA);
    Function_Rebind("no_such_function", BuiltinB);  // nothing happens
    EXPECT_EQ(g_pBuiltins[1].entry, BuiltinA);
}

TEST_F(FunctionTable, LookupOfMissingOrEmptyNames) {
    Function_Register("draw_sprite", BuiltinA, 4);
    // The near misses are a name one letter short, a longer name that begins with the registered
    // one and the same name in capitals: the match covers the whole name and respects case.
    for (const char* name : {(const char*)nullptr, "", "draw_sprit", "draw_sprite_ext", "DRAW_SPRITE"}) {
        int32_t id = 5;
        EXPECT_FALSE(Function_Lookup(name, &id)) << (name ? name : "(null)");
        // A failed look-up overwrites the output with -1, unlike Function_GetInfo, which leaves
        // its outputs as they were.
        EXPECT_EQ(id, -1);
    }
}

TEST_F(FunctionTable, NamesThatDoNotFitTheirFieldAreRefused) {
    // The field also holds the terminating zero, so the longest name that fits has
    // BUILTIN_NAME_SIZE - 1 characters. The next string is too long by exactly one.
    std::string fits(BUILTIN_NAME_SIZE - 1, 'a');
    std::string tooLong(BUILTIN_NAME_SIZE, 'b');
    std::string muchTooLong(4096, 'c');
    // Keeps anything the refusals print out of the test output; the text itself is not checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Function_Register(fits.c_str(), BuiltinA, 0), 0);
    EXPECT_EQ(Function_Register(tooLong.c_str(), BuiltinA, 0), -1);
    EXPECT_EQ(Function_Register(muchTooLong.c_str(), BuiltinA, 0), -1);
    EXPECT_EQ(Function_Register("", BuiltinA, 0), -1);
    EXPECT_EQ(Function_Register(nullptr, BuiltinA, 0), -1);
    EXPECT_EQ(Function_Register("no_entry", nullptr, 0), -1);
    // Ends the capture, which would otherwise go on swallowing the output that follows.
    testing::internal::GetCapturedStdout();
    // A refusal uses up no slot: of the six calls just one left an entry.
    EXPECT_EQ(g_BuiltinCount, 1);
    EXPECT_STREQ(g_pBuiltins[0].name, fits.c_str());
    int32_t id = -1;
    EXPECT_TRUE(Function_Lookup(fits.c_str(), &id));
    // A refused name is not found under its first 63 characters either.
    std::string prefix(63, 'b');
    // Had the name of b's been cut to fit instead of refused, this shorter text would find it.
    EXPECT_FALSE(Function_Lookup(prefix.c_str(), &id));
}

// ---- Typed argument getters ----

RValue Real(double d) { RValue v{}; v.kind = KIND_REAL; v.val = d; return v; }
RValue Bool(bool b) { RValue v{}; v.kind = KIND_BOOL; v.val = b ? 1.0 : 0.0; return v; }
RValue Int32(int32_t i) { RValue v{}; v.kind = KIND_INT32; v.v32 = i; return v; }
RValue Int64(int64_t i) { RValue v{}; v.kind = KIND_INT64; v.v64 = i; return v; }
// The id goes through uint32_t so that a negative one is not sign-extended over the tag bits: -1
// adds just 0xFFFFFFFF in the low half.
RValue Ref(int32_t id) { RValue v{}; v.kind = KIND_REF; v.v64 = (int64_t)(RVALUE_REF_TAG | (uint32_t)id); return v; }
// Leaves the payload zeroed, which is enough for kinds that a getter judges by the kind alone.
RValue Kind(uint32_t kind) { RValue v{}; v.kind = kind; return v; }
RValue Ptr(void* p) { RValue v{}; v.kind = KIND_PTR; v.ptr = p; return v; }

// A string value that frees its record when the test case ends.
struct Str {
    // The kind is set to undefined first, so that the string is stored into a value that holds
    // none yet. Tests take v out of a Str, so the Str has to outlive the cases that use it.
    explicit Str(const char* text) { v.kind = KIND_UNDEFINED; RValue_SetString(&v, text); }
    ~Str() { RValue_Free(&v); }
    RValue v{};
};

// The message of the script exception a call raises, or "" when it raises none.
template <typename F>
std::string Refusal(F call) {
    // Turns a raised exception into its plain message, so that tests can compare whole texts. An
    // empty result means that the call returned normally.
    try {
        call();
    } catch (const PZVSLException& e) {
        ExceptionFields fields{};
        if (Exception_ReadStruct(&e.value, &fields)) {
            // The message is copied into a std::string before anything of the struct is freed.
            std::string message = fields.message ? fields.message : "";
            MM_Free(fields.stackLines);
            return message;
        }
        // Without the struct run-time the value is the full text: header, "\n\n\n", message, "\n".
        std::string text = RValue_GetText(&e.value);
        // Finds where the header ends. For "H\n\n\nabc\n" the size is 8 and start is 1, so the
        // last line takes 8 - 1 - 4 = 3 characters from position 4, "abc": the 4 stands for three
        // separating newlines and the final one.
        size_t start = text.find("\n\n\n");
        // Without the separator the whole text is returned, so a failing comparison shows what was
        // really raised.
        if (start == std::string::npos || text.empty()) return text;
        return text.substr(start + 3, text.size() - start - 4);
    }
    return "";
}

// Sets up the state in which a refusal throws and names "test_builtin" as the function at fault.
// Tests that want silence or no running built-in change that state themselves.
class Getters : public ::testing::Test {
protected:
    void SetUp() override {
        Function_Free();
        Function_Register("test_builtin", BuiltinA, -1);
        // Taken after the registration, since the entry has to exist before its address can be
        // used.
        g_pCurrentBuiltin = &g_pBuiltins[0];
        // Silence off and variable tables ready are what make a refusal arrive as an exception; in
        // silence the getters return failure values instead.
        Error_SetSilent(false);
        Error_ClearFlag();
        Error_SetVariableTablesReady(true);
        g_ErrorContext = ErrorContext{};
    }
    void TearDown() override {
        // Cleared before the table goes, so that the pointer does not outlast the entry it refers
        // to.
        g_pCurrentBuiltin = nullptr;
        Function_Free();
        FrameArena_Free();
    }
};

// Builds the text of the "expecting a" refusals. The position is the one shown to the user,
// counted from 1: index 0 of PZGR with a string gives "test_builtin argument 1 incorrect type
// (string) expecting a Number (PZGR)".
std::string Message(const char* kind, int position, const char* expecting) {
    char text[256];
    snprintf(text, sizeof text, "test_builtin argument %d incorrect type (%s) expecting a %s", position, kind, expecting);
    return text;
}

TEST_F(Getters, Int32FromEveryAcceptedKind) {
    Str digits("42"), digitsTail("7abc");
    // Reals are cut toward zero (3.9 to 3, -3.9 to -3) and go through 64 bits, of which the low 32
    // are kept: 4294967296 is 2^32 and leaves 0, while 2147483648 sets just the top bit and reads
    // as INT32_MIN. The int64 0x100000005 leaves 5 in the same way.
    const struct {
        RValue v;
        int32_t expected;
    } cases[] = {
        {Real(3.9), 3},
        {Real(-3.9), -3},
        {Real(4294967296.0), 0},
        {Real(2147483648.0), INT32_MIN},
        {Real(NAN), 0},
        {Real(1e300), -1},  // saturates to INT64_MAX, whose low 32 bits are all set
        {Bool(true), 1},
        {Int32(-17), -17},
        {Int64(0x100000005ll), 5},
        {Ref(100042), 100042},
        {digits.v, 42},
        {digitsTail.v, 0},  // NaN by the script rules, and NaN reads as 0
    };
    for (const auto& c : cases) {
        // The value sits at index 1 behind a 0, so a getter that ignored its index would return 0
        // and fail most rows.
        RValue args[2] = {Real(0), c.v};
        EXPECT_EQ(PZGI32(args, 1), c.expected) << "kind " << c.v.kind;
    }
    // Letters after the digits make the whole text NaN, which the real getter keeps.
    RValue tail[1] = {digitsTail.v};
    EXPECT_TRUE(std::isnan(PZGR(tail, 0)));
}

TEST_F(Getters, Unsigned32KeepsTheBitsOfNegativeRealsAndSaturatesPositiveOnes) {
    // The two signs take different paths. 5e9 stops at the unsigned maximum instead of wrapping to
    // 705032704, while -1e20 stops at INT32_MIN, whose bits are 0x80000000. 3000000000 is above
    // INT32_MAX and must still pass unchanged.
    const struct {
        RValue v;
        uint32_t expected;
    } cases[] = {
        {Real(-1.0), 4294967295u},
        {Real(-1e20), 0x80000000u},
        {Real(5e9), 4294967295u},
        {Real(3000000000.0), 3000000000u},
        {Int32(-2), 4294967294u},
        {Int64(-1), 4294967295u},
    };
    for (const auto& c : cases) EXPECT_EQ(PZGU32(&c.v, 0), c.expected) << c.v.val;
}

TEST_F(Getters, Int64RealAndFloatConversions) {
    RValue big = Int64(1ll << 40);
    EXPECT_EQ(Arg_GetInt64(&big, 0), 1ll << 40);
    RValue negative32 = Int32(-5);
    EXPECT_EQ(Arg_GetInt64(&negative32, 0), -5);
    // Far above the 64-bit range: the result stops at the maximum instead of wrapping.
    RValue huge = Real(1e30);
    EXPECT_EQ(Arg_GetInt64(&huge, 0), INT64_MAX);
    EXPECT_DOUBLE_EQ(PZGR(&big, 0), 1099511627776.0);
    // The reference's tag bits must not leak into the number; just the id comes out.
    RValue ref = Ref(100001);
    EXPECT_DOUBLE_EQ(PZGR(&ref, 0), 100001.0);
    // This is 2^53 + 1, which a double cannot hold. The exact result shows that the text is read
    // as an integer and not by way of a real.
    Str big64("9007199254740993");
    EXPECT_EQ(Arg_GetInt64(&big64.v, 0), 9007199254740993ll);
    RValue third = Real(1.0 / 3.0);
    EXPECT_FLOAT_EQ(PZGF(&third, 0), 1.0f / 3.0f);
}

TEST_F(Getters, NegativeNumberTextIsAFloatButNotAReal) {
    // The float getter reads the sign, while the real and int32 getters refuse the same text.
    Str text("-3.5");
    EXPECT_FLOAT_EQ(PZGF(&text.v, 0), -3.5f);
    EXPECT_EQ(Refusal([&] { PZGR(&text.v, 0); }), Message("string", 1, "Number (PZGR)"));
    EXPECT_EQ(Refusal([&] { PZGI32(&text.v, 0); }), Message("string", 1, "Number (PZGI32)"));
}

TEST_F(Getters, BoolByKind) {
    Str digits("1");
    int dummy = 0;
    // A real has to be above 0.5 to be true, so 0.5 itself is false, and NaN is false too.
    // Integers are true when positive, which makes -1 false, and a pointer is true when it is not
    // null.
    const struct {
        RValue v;
        bool expected;
    } cases[] = {
        {Real(0.5), false}, {Real(0.51), true}, {Real(NAN), false},     {Int64(-1), false},
        {Int64(2), true},   {Int32(1), true},   {Int32(0), false},      {Ref(-1), false},
        {Bool(true), true}, {Bool(false), false}, {Kind(KIND_UNDEFINED), false},
        {Ptr(nullptr), false}, {Ptr(&dummy), true}, {digits.v, true},
    };
    for (const auto& c : cases) EXPECT_EQ(PZGB(&c.v, 0), c.expected) << "kind " << c.v.kind << " " << c.v.val;
}

// Every getter against every kind it refuses: the exact message, with the position counted from 1
// ("incorrect type") or from 0 (" :: argument").
TEST_F(Getters, RefusalsReportTheirExactMessages) {
    Str word("x42"), empty("");
    const RValue undefined = Kind(KIND_UNDEFINED), null = Kind(KIND_NULL), unset = Kind(KIND_UNSET),
                 vec3 = Kind(KIND_VEC3), iterator = Kind(KIND_ITERATOR), accessor = Kind(KIND_ACCESSOR),
                 kind16 = Kind(16), pointer = Ptr(nullptr), boolean = Bool(true), real = Real(2);
    // The lambdas below capture nothing, so they convert to this plain function pointer and
    // getters with different signatures fit one table.
    struct Case {
        const char* what;
        std::string (*call)(const RValue*);
        const RValue* arg;
        std::string message;
    };
    // Steps back from the argument to the start of its array and asks for index 2. This is valid
    // only when the pointer given is the third value of an array, which the loop at the end
    // arranges by copying the lone value into args.
    auto i32 = [](const RValue* a) { return Refusal([&] { PZGI32(a - 2, 2); }); };
    auto u32 = [](const RValue* a) { return Refusal([&] { PZGU32(a - 2, 2); }); };
    auto i64 = [](const RValue* a) { return Refusal([&] { Arg_GetInt64(a - 2, 2); }); };
    auto r = [](const RValue* a) { return Refusal([&] { PZGR(a - 2, 2); }); };
    auto f = [](const RValue* a) { return Refusal([&] { PZGF(a - 2, 2); }); };
    auto b = [](const RValue* a) { return Refusal([&] { PZGB(a - 2, 2); }); };
    auto s = [](const RValue* a) { return Refusal([&] { PZGS(a - 2, 2); }); };
    auto p = [](const RValue* a) { return Refusal([&] { Arg_GetPointer(a - 2, 2); }); };
    auto pi = [](const RValue* a) { return Refusal([&] { Arg_GetPointerOrInt(a - 2, 2); }); };
    auto st = [](const RValue* a) { return Refusal([&] { Arg_GetStruct(a - 2, 2); }); };
    auto ar = [](const RValue* a) { return Refusal([&] { Arg_GetArray(a - 2, 2, false); }); };
    // The last argument, true, makes the function required; with false an undefined value gives
    // null and no error.
    auto fn = [](const RValue* a) { return Refusal([&] { Arg_GetFunction(a - 2, 2, true); }); };
    // Index 2 appears as "argument 3" in the first style of message and as "argument 2" in the "
    // :: argument" style. Kinds without a name of their own, such as 16, are reported as
    // "unknown".
    const Case cases[] = {
        {"PZGI32 word", i32, &word.v, Message("string", 3, "Number (PZGI32)")},
        {"PZGI32 empty text", i32, &empty.v, Message("string", 3, "Number (PZGI32)")},
        {"PZGI32 undefined", i32, &undefined, Message("undefined", 3, "Number (PZGI32)")},
        {"PZGI32 pointer", i32, &pointer, Message("ptr", 3, "Number (PZGI32)")},
        {"PZGI32 unset", i32, &unset, Message("unknown", 3, "Number (PZGI32)")},
        {"PZGI32 kind 16", i32, &kind16, Message("unknown", 3, "Number (PZGI32)")},
        {"PZGU32 null", u32, &null, Message("null", 3, "Number (PZGU32)")},
        {"int64 vec3", i64, &vec3, Message("vec3", 3, "Number")},
        {"PZGR iterator", r, &iterator, Message("iterator", 3, "Number (PZGR)")},
        {"PZGF word", f, &word.v, Message("string", 3, "Number (PZGF)")},
        {"PZGB word", b, &word.v, Message("string", 3, "Boolean (PZGB)")},
        {"PZGB null", b, &null, Message("null", 3, "Boolean (PZGB)")},
        {"PZGS pointer", s, &pointer, Message("ptr", 3, "String (PZGS)")},
        {"PZGS accessor", s, &accessor, Message("accessor", 3, "String (PZGS)")},
        {"pointer real", p, &real, Message("number", 3, "Pointer")},
        {"pointer-or-int bool", pi, &boolean, Message("bool", 3, "Number or Pointer")},
        {"struct real", st, &real, "test_builtin argument 3 incorrect type (number) needs to be a struct"},
        {"struct undefined", st, &undefined, "test_builtin argument 3 incorrect type (undefined) needs to be a struct"},
        {"array real", ar, &real, "test_builtin :: argument 2 is not an array"},
        {"function string", fn, &word.v, "test_builtin :: argument 2 is neither a method or a function"},
        {"function bool", fn, &boolean, "test_builtin :: argument 2 is neither a method or a function"},
    };
    for (const Case& c : cases) {
        // The argument under test sits at index 2 of a three-value array.
        RValue args[3] = {Real(0), Real(0), *c.arg};
        EXPECT_EQ(c.call(&args[2]), c.message) << c.what;
    }
}

TEST_F(Getters, SilentRefusalsGiveTheFailureValues) {
    // While this scope lives a refusal does not throw, so the getters have to return something.
    ErrorSilentScope silent;
    RValue undefined = Kind(KIND_UNDEFINED), pointer = Ptr(nullptr), boolean = Bool(true);
    Str word("nope");
    EXPECT_EQ(PZGI32(&undefined, 0), 0);
    EXPECT_EQ(PZGU32(&undefined, 0), 0u);
    EXPECT_EQ(Arg_GetInt64(&word.v, 0), 0);
    EXPECT_EQ(PZGR(&undefined, 0), 0.0);
    EXPECT_EQ(PZGF(&word.v, 0), 0.0f);
    EXPECT_FALSE(PZGB(&word.v, 0));
    EXPECT_STREQ(PZGS(&pointer, 0), "");
    EXPECT_EQ(Arg_GetPointer(&undefined, 0), nullptr);
    // This getter reports failure as -1, where the plain number getters give 0.
    EXPECT_EQ(Arg_GetPointerOrInt(&boolean, 0), -1);
    EXPECT_EQ(Arg_GetStruct(&undefined, 0), nullptr);
    EXPECT_EQ(Arg_GetArray(&undefined, 0, true), nullptr);
    EXPECT_EQ(Arg_GetFunction(&undefined, 0, true), nullptr);
    // Silence suppresses the exception but not the record of it: the flag is still raised.
    EXPECT_TRUE(Error_GetFlag());
}

TEST_F(Getters, PointersAndFunctionIds) {
    int target = 0;
    RValue pointer = Ptr(&target), negative = Int32(-3), id = Real(100002.0), undefined = Kind(KIND_UNDEFINED);
    EXPECT_EQ(Arg_GetPointer(&pointer, 0), &target);
    EXPECT_EQ(Arg_GetPointerOrInt(&pointer, 0), (intptr_t)&target);
    EXPECT_EQ(Arg_GetPointerOrInt(&negative, 0), -3);
    // The result is the address of the argument itself and not a copy, so it is good only as long
    // as the argument is.
    EXPECT_EQ(Arg_GetFunction(&id, 0, true), &id);
    // An optional function argument that is missing is no error.
    EXPECT_EQ(Arg_GetFunction(&undefined, 0, false), nullptr);
    EXPECT_FALSE(Error_GetFlag());
}

TEST_F(Getters, MessagesWithoutARunningBuiltinStillFormat) {
    // Undoes what SetUp prepared; the message then needs a placeholder for the function name.
    g_pCurrentBuiltin = nullptr;
    RValue undefined = Kind(KIND_UNDEFINED);
    EXPECT_EQ(Refusal([&] { PZGI32(&undefined, 0); }),
              "<unknown> argument 1 incorrect type (undefined) expecting a Number (PZGI32)");
}

TEST_F(Getters, StringsAreReadInPlaceAndOtherKindsAsTextUntilTheNextFrame) {
    Str word("hello");
    // Compares addresses, not contents: for a string the getter hands out the record's own text,
    // which lives only as long as the record.
    EXPECT_EQ(PZGS(&word.v, 0), word.v.pString->text);
    RValue missing{};
    missing.kind = KIND_STRING;  // a string value without a record reads as the empty text
    EXPECT_STREQ(PZGS(&missing, 0), "");
    const struct {
        RValue v;
        const char* text;
    } cases[] = {
        {Real(3), "3"},
        {Int32(-12), "-12"},
        {Kind(KIND_UNDEFINED), "undefined"},
        {Bool(true), "1"},
    };
    // Holds the pointers without copying the texts, so that the second loop can notice a later
    // conversion overwriting an earlier one.
    const char* texts[4];
    for (int i = 0; i < 4; ++i) {
        texts[i] = PZGS(&cases[i].v, 0);
        EXPECT_STREQ(texts[i], cases[i].text);
    }
    // Earlier results stay readable while later ones are made in the same frame.
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(texts[i], cases[i].text);
    // Ends the frame. The pointers in texts must not be read after this.
    FrameArena_Reset();
}

// ---- Frame text arena ----

TEST_F(Getters, ArenaBumpsThenSettlesAtTheLargestDemand) {
    // Starts from an empty arena, because the capacities below hold only when nothing was kept
    // from before.
    FrameArena_Free();
    // The 10 bytes leave 5 of the 15 free, b uses them up, and so even a single further byte needs
    // another block.
    char* a = (char*)FrameArena_Alloc(10);  // capacity 15: one overflow block
    char* b = (char*)FrameArena_Alloc(5);   // fits exactly
    EXPECT_EQ(b, a + 10);
    char* c = (char*)FrameArena_Alloc(1);  // capacity 22: another block
    EXPECT_NE(c, b + 5);
    // Writes to both blocks, since a must stay usable after the arena has moved on to a new one.
    memset(a, 'a', 10);
    memset(c, 'c', 1);
    FrameArena_Reset();
    // After the reset one base block of 22 bytes serves the same demand with no further block.
    char* d = (char*)FrameArena_Alloc(22);
    // A request for 0 bytes returns the current position without moving it. Here that is the end
    // of the block, so nothing may be written there.
    char* e = (char*)FrameArena_Alloc(0);
    EXPECT_EQ(e, d + 22);
    FrameArena_Reset();
    // The same address again: a reset rewinds the block and does not replace it.
    EXPECT_EQ(FrameArena_Alloc(22), d);
}

TEST_F(Getters, ArenaGivesBackWhatAHeavyFrameGrewPastItsUsualSize) {
    FrameArena_Free();
    // Frame demand in 1 KiB texts; returns what the arena held at the frame's end.
    auto frame = [](size_t bytes) {
        for (size_t done = 0; done < bytes; done += 1024) {
            char* p = (char*)FrameArena_Alloc(1024);
            EXPECT_NE(p, nullptr);
            if (p) memset(p, 'x', 1024);
        }
        // Measured before the reset, which may give memory back, so the result is what the frame
        // held at its peak.
        const size_t held = FrameArena_Retained();
        FrameArena_Reset();
        return held;
    };
    // A light game settles: its frames fit the base block and make no further block.
    for (int i = 0; i < 4; ++i) frame(100 * 1024);
    // Read once the arena is idle; a further light frame has to end with exactly this size.
    const size_t settled = FrameArena_Retained();
    EXPECT_GE(settled, size_t(100 * 1024));
    EXPECT_EQ(frame(100 * 1024), settled);
    // One heavy frame holds its text while it runs, then gives back everything past the usual size.
    EXPECT_GT(frame(64u << 20), size_t(64u << 20));
    EXPECT_LE(FrameArena_Retained(), kFrameArenaKept);
    EXPECT_EQ(frame(100 * 1024), FrameArena_Retained());
    // A game whose every frame needs more than the kept size settles at that demand instead of
    // growing new blocks each frame.
    for (int i = 0; i < kFrameArenaWindow; ++i) frame(3u << 20);
    const size_t heavy = FrameArena_Retained();
    EXPECT_GE(heavy, size_t(3u << 20));
    EXPECT_EQ(frame(3u << 20), heavy);
    // And when it goes light again the base follows the typical demand back down.
    for (int i = 0; i < kFrameArenaWindow; ++i) frame(100 * 1024);
    EXPECT_LE(FrameArena_Retained(), kFrameArenaKept);
    FrameArena_Free();
    EXPECT_EQ(FrameArena_Retained(), 0u);
}

}  // namespace

}  // namespace Code_Function_test
