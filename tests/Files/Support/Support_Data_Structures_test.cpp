// The shared container machinery: the comparison table, the grid value operations, the value layouts
// of container texts, the slot-table rule, and the scoped lock on "DsMutex".
#include <cmath>
#include <limits>
#include <thread>

#include "Ds_TestUtil.h"
#include "Files/Support/Support_DsMutexLock.h"
#include "Platform/Mutex.h"

namespace Support_Data_Structures_test {

namespace {

// Table-driven checks of the code the containers share: comparing values, grid operations, reading
// and writing values as hex text, slot tables, the identifier at the head of a container text, and
// the scoped mutex lock. Small builders make values that script code would not easily give, such
// as a string without text. ReadHex and WriteHex pass single values through a CStream, so a layout
// is tested without a whole container around it. Each table row carries its own label or text,
// which a failure prints.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two calls with the same address stand for the same struct, which is what the equal case in the
// table relies on.
Val Struct(uintptr_t address) {
    Val v;
    v.v.ptr = (void*)address;  // compared by address only; never dereferenced
    v.v.kind = KIND_OBJECT;
    return v;
}
Val Pointer(uintptr_t address) { return ValOf(KIND_PTR, (int64_t)address); }
Val Ref(int32_t id) {
    Val v;
    RValue_SetRef(&v.v, id);
    return v;
}
// A string value whose pString is null, which differs in memory from S(""). The comparison treats
// the two as equal, and the writer gives it a count of 0.
Val NoText() {
    Val v;
    v.v.kind = KIND_STRING;
    v.v.pString = nullptr;
    return v;
}

// The result is 0 for equal, 1 or -1 for an order, and -2 where undefined meets a defined value.
// The order is not always the natural one: the lower of two pointers gives 1.
TEST(DsCompare, PairsOfKinds) {
    struct Case {
        const char* what;
        Val a, b;
        int32_t expected;
    } cases[] = {
        {"reals within the precision", R(1), R(1.000000001), 0},
        {"reals outside it", R(1), R(1.0001), -1},
        {"greater real", R(2), R(1), 1},
        {"NaN against a real", R(NAN), R(1), 1},
        {"+inf against +inf", R(kInf), R(kInf), 0},
        {"+inf against -inf", R(kInf), R(-kInf), 1},
        {"bool against real", Val::Bool(true), R(1), 0},
        {"real 5 against text 5", R(5), S("5"), 0},
        {"real 5 against text 5.0000001: no precision for text", R(5), S("5.0000001"), -1},
        {"real against text that is no number", R(5), S("abc"), 1},
        {"real against text with ref prefix", R(5), S("ref 5"), 0},
        {"text against real", S("4"), R(5), -1},
        {"TRUE against bool true", S("TRUE"), Val::Bool(true), 0},
        {"bool true against tRuE", Val::Bool(true), S("tRuE"), 0},
        {"text that is no bool against bool", S("maybe"), Val::Bool(false), 1},
        {"abc against abd", S("abc"), S("abd"), -1},
        {"abd against abc", S("abd"), S("abc"), 1},
        {"string without text against empty text", NoText(), S(""), 0},
        {"string without text against text", NoText(), S("x"), 1},
        {"text against string without text", S("x"), NoText(), 1},
        {"undefined against undefined", U(), U(), 0},
        {"undefined against 0", U(), R(0), -2},
        {"0 against undefined", R(0), U(), -2},
        {"undefined against a struct", U(), Struct(64), -2},
        {"real against struct", R(1), Struct(64), -1},
        {"struct against real", Struct(64), R(1), 1},
        {"int32 16777217 against real 16777216 (single precision)", Val::Int32(16777217), R(16777216), 0},
        {"int32 16777217 against int64 16777216", Val::Int32(16777217), Val::Int64(16777216), 1},
        {"int32 max against int32 -1", Val::Int32(2147483647), Val::Int32(-1), 1},
        {"int64 against int32 widened", Val::Int64(-1), Val::Int32(-1), 0},
        {"bool against int32", Val::Bool(true), Val::Int32(1), 0},
        {"int64 against text", Val::Int64(12), S("12"), 0},
        {"text against int32 uses the low 32 bits", S("4294967297"), Val::Int32(1), 0},
        {"int32 against ref falls to the last rule", Val::Int32(3), Ref(3), 1},
        {"ref against ref", Ref(3), Ref(3), 0},
        {"lower pointer first gives 1", Pointer(16), Pointer(32), 1},
        {"higher pointer first gives -1", Pointer(32), Pointer(16), -1},
        {"same struct", Struct(64), Struct(64), 0},
        {"real against pointer", R(1), Pointer(8), -1},
        {"pointer against real", Pointer(8), R(1), 1},
    };
    // The precision decides the first rows: 1 and 1.000000001 differ by 1e-09, below 1e-08, so
    // they are equal, while 1.0001 is not. It has no say in the row with 16777217, where single
    // precision rounds the int32 to 16777216, nor in the one with 4294967297, which is 2^32 + 1
    // and keeps only 1 in its low 32 bits.
    for (const Case& c : cases) EXPECT_EQ(RValue_Compare(&c.a.v, &c.b.v, 1e-08), c.expected) << c.what;
}

TEST(DsCompare, ZeroPrecisionAndUnsetValues) {
    Val nan = R(NAN), one = R(1);
    // With a zero precision a NaN difference against a finite side is "equal": 2 x 0 is not above 0.
    EXPECT_EQ(RValue_Compare(&nan.v, &one.v, 0), 0);
    EXPECT_EQ(RValue_Compare(&one.v, &one.v, 0), 0);

    Val unset;
    RValue_SetUnset(&unset.v);
    EXPECT_RAISES(RValue_Compare(&unset.v, &one.v, 1e-08), "Cannot compare unset variables");
    EXPECT_RAISES(RValue_Compare(&one.v, &unset.v, 1e-08), "Cannot compare unset variables");
    // With errors silenced the comparison returns instead of raising, which makes its fallback
    // result visible.
    ErrorSilentScope silent;
    EXPECT_EQ(RValue_Compare(&unset.v, &one.v, 1e-08), 0);
    Val text = S("x");
    EXPECT_EQ(RValue_Compare(&unset.v, &text.v, 1e-08), 1);  // not among the unset pairs: the last rule
}

TEST(DsPrecision, StoresTheAbsoluteValue) {
    Ds_SetPrecision(-0.5);
    EXPECT_EQ(Ds_GetPrecision(), 0.5);
    // The precision is shared state that outlives the test, so it is set back from 0.5 for
    // whatever runs next.
    Ds_SetPrecision(1e-08);
}

TEST(DsGridOps, SetAddMultiply) {
    struct Case {
        const char* what;
        int32_t op;
        Val target, operand;
        // The kind expected after the operation, which may differ from the target's own: adding a
        // text to a number leaves a string, and adding a real to a bool leaves a real.
        uint32_t kind;
        double number;
        const char* text;
    } cases[] = {
        {"add strings joins", DS_OP_ADD, S("a"), S("b"), KIND_STRING, 0, "ab"},
        {"add string to number copies it", DS_OP_ADD, R(3), S("b"), KIND_STRING, 0, "b"},
        {"add numbers", DS_OP_ADD, R(3), Val::Int32(4), KIND_REAL, 7, nullptr},
        {"add bool to real", DS_OP_ADD, Val::Bool(true), R(2), KIND_REAL, 3, nullptr},
        {"multiply string leaves it", DS_OP_MULTIPLY, S("a"), R(2), KIND_STRING, 0, "a"},
        {"multiply by a string leaves it", DS_OP_MULTIPLY, R(3), S("2"), KIND_REAL, 3, nullptr},
        {"multiply numbers", DS_OP_MULTIPLY, R(3), R(2.5), KIND_REAL, 7.5, nullptr},
        {"set copies", DS_OP_SET, R(3), S("z"), KIND_STRING, 0, "z"},
        {"other operations do nothing", 9, R(3), R(4), KIND_REAL, 3, nullptr},
    };
    // Not const, because DsGrid_ApplyOp changes the target in place.
    for (Case& c : cases) {
        DsGrid_ApplyOp(c.op, &c.target.v, &c.operand.v);
        EXPECT_EQ(c.target.Kind(), c.kind) << c.what;
        // A row with a text is checked as a string and its number is ignored; a null text means
        // the number counts.
        if (c.text) {
            EXPECT_EQ(c.target.Text(), c.text) << c.what;
        } else {
            EXPECT_EQ(c.target.Real(), c.number) << c.what;
        }
    }
    // Joined strings keep their whole length.
    std::string longer(3000, 'x');
    // 3000 characters and one more have to give 3001, so a join through a shorter fixed buffer
    // would show up here.
    Val a = S(longer.c_str()), b = S("y");
    DsGrid_ApplyOp(DS_OP_ADD, &a.v, &b.v);
    EXPECT_EQ(a.Text().size(), 3001u);
}

// ---- Value layouts ----

// Reads one value from a hex text in a layout.
Val ReadHex(const char* hex, int32_t mode, bool* overrun = nullptr) {
    // The stream lives only in this function, so its overrun mark is copied out before returning.
    // Callers that pass no pointer do not learn of an overrun.
    CStream s;
    s.FromHex(hex);
    Val v;
    ReadValue(&v.v, &s, mode);
    if (overrun) *overrun = s.Overrun();
    return v;
}

std::string WriteHex(const Val& v) {
    CStream s;
    WriteValue(&s, &v.v);
    // ToHex hands over a text that the caller frees with MM_Free, so it is copied first. A null
    // result becomes an empty string.
    char* text = s.ToHex();
    std::string out = text ? text : "";
    MM_Free(text);
    return out;
}

// Each value is a four-byte kind followed by its data, low byte first: int64 258 is 0x102 and is
// written as 0201000000000000. Adjacent literals keep the kind, the count and the data apart for
// the reader.
TEST(DsValueLayout, CurrentLayoutWritesEachKind) {
    struct Case {
        const char* what;
        Val value;
        const char* hex;
    } cases[] = {
        {"real", R(5), "00000000" "0000000000001440"},
        {"bool", Val::Bool(true), "0D000000" "000000000000F03F"},
        {"string", S("x"), "01000000" "01000000" "78"},
        {"string without text", NoText(), "01000000" "00000000"},
        {"int32", Val::Int32(-2), "07000000" "FEFFFFFF"},
        {"int64", Val::Int64(258), "0A000000" "0201000000000000"},
        {"undefined", U(), "05000000"},
        {"array value without an array", ValOf(KIND_ARRAY, 0), "02000000" "00000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteHex(c.value), c.hex) << c.what;
        // The expected hex is read back instead of the written text, so the reader is checked
        // against the table even if the writer is wrong.
        Val back = ReadHex(c.hex, DS_LAYOUT_CURRENT);
        if (c.value.Kind() == KIND_ARRAY) continue;  // reads back as an empty array
        EXPECT_EQ(back.Kind(), c.value.Kind() == KIND_STRING ? KIND_STRING : c.value.Kind()) << c.what;
        // A precision of 0 asks for the exact number. The string without text passes as well,
        // since it reads back as an empty string and the two compare as equal.
        EXPECT_EQ(RValue_Compare(&back.v, &c.value.v, 0), 0) << c.what;
    }
    // Marks are not written.
    Val marked = R(3);
    // The mark is a bit inside kind, so the written kind has to come out as a plain 0, the same as
    // for an unmarked real.
    marked.v.kind |= DS_MARK_LIST;
    EXPECT_EQ(WriteHex(marked), "00000000" "0000000000000840");
}

// Only the four kind bytes are written and no data follows, so the reader can take the kind,
// report it and go on without losing its place.
TEST(DsValueLayout, UnsupportedKindsAreBareAndReadAsUndefined) {
    Val vec = ValOf(KIND_VEC3, 0);
    std::string log = CaptureConsole([&] { EXPECT_EQ(WriteHex(vec), "04000000"); });
    EXPECT_NE(log.find("Attempting to WriteValue for unsupported type 4"), std::string::npos);
    Val back;
    // back is captured by reference, so the value read while the console is captured can be
    // checked afterwards.
    log = CaptureConsole([&] { back = ReadHex("04000000", DS_LAYOUT_CURRENT); });
    EXPECT_EQ(back.Kind(), KIND_UNDEFINED);
    EXPECT_NE(log.find("Attempting to ReadValue for unsupported type 4"), std::string::npos);
}

TEST(DsValueLayout, OlderLayouts) {
    // Legacy: kind, a double, a string; the value is the string.
    Val legacy = ReadHex("00000000" "0000000000001440" "02000000" "6869", DS_LAYOUT_LEGACY);
    EXPECT_EQ(legacy.Kind(), KIND_STRING);
    EXPECT_EQ(legacy.Text(), "hi");
    // A string of count 0 reads as the empty string, not undefined.
    Val empty = ReadHex("01000000" "00000000", DS_LAYOUT_CURRENT);
    EXPECT_EQ(empty.Kind(), KIND_STRING);
    EXPECT_EQ(empty.Text(), "");
    // First layout: kinds other than real, string and array carry nothing. Kinds that refer to
    // something (a struct) would be a null reference: they become undefined.
    Val bare = ReadHex("07000000", DS_LAYOUT_FIRST);
    EXPECT_EQ(bare.Kind(), KIND_INT32);
    EXPECT_EQ(bare.v.v32, 0);
    Val structKind = ReadHex("06000000", DS_LAYOUT_FIRST);
    EXPECT_EQ(structKind.Kind(), KIND_UNDEFINED);
    // Marks in a text are never taken over.
    Val forged = ReadHex("00000080" "0000000000000840", DS_LAYOUT_CURRENT);
    EXPECT_EQ(forged.v.kind, (uint32_t)KIND_REAL);
}

// ReadValue returns no error for bad data; the stream's overrun mark is the only sign checked
// here. Counts are signed, so FFFFFF7F is the largest int32, FFFFFFFF is -1 and FEFFFFFF is -2,
// and none of them may lead to a matching allocation or loop.
TEST(DsValueLayout, CountsBeyondTheDataAndDeepNestingMarkTheStream) {
    struct Case {
        const char* what;
        const char* hex;
        int32_t mode;
    } cases[] = {
        {"array count beyond the data", "02000000" "FFFFFF7F", DS_LAYOUT_CURRENT},
        {"negative array count", "02000000" "FFFFFFFF", DS_LAYOUT_CURRENT},
        {"negative row count", "02000000" "FEFFFFFF", DS_LAYOUT_FIRST},
        {"string count beyond the data", "01000000" "10000000" "41", DS_LAYOUT_CURRENT},
        {"real cut short", "00000000" "0000", DS_LAYOUT_CURRENT},
        {"nothing at all", "", DS_LAYOUT_CURRENT},
    };
    for (const Case& c : cases) {
        bool overrun = false;
        ReadHex(c.hex, c.mode, &overrun);
        EXPECT_TRUE(overrun) << c.what;
    }
    // One-element arrays nested past the limit.
    std::string deep;
    // The loop runs DS_MAX_VALUE_NESTING + 2 times, each pass adding an array of one element that
    // holds the next.
    for (int i = 0; i <= DS_MAX_VALUE_NESTING + 1; ++i) deep += "02000000" "01000000";
    // An undefined value closes the innermost array, so the data is complete and the overrun can
    // come only from the nesting limit.
    deep += "05000000";
    bool overrun = false;
    ReadHex(deep.c_str(), DS_LAYOUT_CURRENT, &overrun);
    EXPECT_TRUE(overrun);
}

// ---- Slot tables ----

TEST(DsSlotTable, LowestEmptySlotIsReusedAndBadIndicesReport) {
    DsSlotTable<int> table;
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(table.Add(&a), 0);
    EXPECT_EQ(table.Add(&b), 1);
    EXPECT_EQ(table.Add(&c), 2);
    // Detach gives the entry back and empties the slot without freeing anything, which matters
    // here as the entries are local variables.
    EXPECT_EQ(table.Detach(1), &b);
    EXPECT_EQ(table.Get(1), nullptr);
    int32_t highest = 0, count = 0;
    // After slot 1 is emptied, two entries remain, while the highest index stays 2 and the count
    // stays 3, so the count includes the gap.
    EXPECT_EQ(table.GetUsage(&highest, &count), 2);
    EXPECT_EQ(highest, 2);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(table.Add(&b), 1);
    // The same pointer may be added repeatedly. With 3 entries before, 20 more fill indices 0 to
    // 22, and the capacity ends at 32.
    for (int i = 0; i < 20; ++i) table.Add(&a);
    EXPECT_EQ(table.capacity, 32);
    EXPECT_RAISES(table.Resolve(-1), "Data structure with index does not exist.");
    // Index 23 is the first unused one. It lies inside the capacity of 32, so checking against the
    // capacity alone would not catch it.
    EXPECT_RAISES(table.Resolve(23), "Data structure with index does not exist.");
    // The test frees the slot array itself; the entries are ints on the stack and must not be
    // freed.
    MM_Free(table.slots);
}

}  // namespace

namespace {

// The identifier of a container text is any int32 the text holds: identifiers far from every
// family's (the extremes of int32 included) are refused without arithmetic overflow, for every family
// and in both the current and the legacy reading.
TEST(DsTextFrame, IdentifiersOfAnyInt32AreCheckedWithoutOverflow) {
    const struct {
        // The identifier as four bytes in hex, low byte first: 2F010000 is 0x12F, which is 303.
        const char* text;
        int32_t expectFor3;  // the layout family 3 (lists) gets
    } cases[] = {
        {"70000080", -1},  // 0x80000070, near INT32_MIN
        {"00000080", -1},  // INT32_MIN
        {"FFFFFF7F", -1},  // INT32_MAX
        {"D4FEFFFF", -1},  // -300
        {"2F010000", DS_LAYOUT_CURRENT},  // 303
        {"2D010000", DS_LAYOUT_FIRST},    // 301
    };
    for (const auto& c : cases) {
        for (int32_t family = 1; family <= 6; ++family) {
            for (bool legacy : {false, true}) {
                // A new stream for each attempt, so nothing left by an earlier text can affect the
                // next.
                CStream stream;
                const int32_t layout = DsText_Open(&stream, c.text, family, legacy);
                // Identifiers 301 and 303 belong to family 3 alone, so the other families have to
                // refuse them just as they refuse the extremes.
                if (family != 3) {
                    EXPECT_EQ(layout, -1) << c.text << " family " << family;
                } else if (c.expectFor3 < 0) {
                    EXPECT_EQ(layout, -1) << c.text;
                } else {
                    // The legacy flag overrides the layout the identifier names: 301 and 303 both
                    // give the legacy layout when it is set.
                    EXPECT_EQ(layout, legacy ? DS_LAYOUT_LEGACY : c.expectFor3) << c.text;
                }
            }
        }
    }
}

// Another thread sees "DsMutex" taken while a lock lives, nested or not, and free once it is gone,
// also when an exception left its scope.
TEST(DsMutexLockTest, HoldsTheMutexForItsScopeOnEveryWayOut) {
    // The attempt needs a second thread, because the thread that holds the mutex can take it
    // again, as the nested lock below does. It unlocks on the thread that locked, and join comes
    // before taken is read, so the result is settled.
    auto otherThreadCanTake = [] {
        bool taken = false;
        std::thread other([&taken] {
            if (Ds_GetMutex()->TryLock()) {
                taken = true;
                Ds_GetMutex()->Unlock();
            }
        });
        other.join();
        return taken;
    };
    {
        DsMutexLock outer;
        { DsMutexLock inner; }
        // The inner lock is already gone here, so its release must not have given up the outer
        // one.
        EXPECT_FALSE(otherThreadCanTake());
    }
    EXPECT_TRUE(otherThreadCanTake());
    // The exception is caught in this function, so the stack unwinds and the lock's destructor
    // runs before the last check.
    try {
        DsMutexLock lock;
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(otherThreadCanTake());
}

}  // namespace

}  // namespace Support_Data_Structures_test
