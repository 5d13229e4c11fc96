// String building by '+': a string only the operand holds grows where it is, and every string that
// anything else still holds (a local, an array element, a global, the other operand, a text the
// record does not own) keeps its text.
#include "VM_TestSupport.h"

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"
#include "Platform/SharedStringRecord.h"

namespace VM_Methods_speed_test {

using namespace vmtest;

namespace {

// A string value whose record does not own its text (the text is a constant of the program).
void MakeStaticText(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    r->v64 = 0;
    r->flags = 0;
    r->kind = KIND_UNDEFINED;
    RValue_InitStaticString(r, "static");
}

class VMStringBuilding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Function_Find("static_text_of_program") < 0) Function_Register("static_text_of_program", MakeStaticText, 0);
    }
    void SetUp() override {
        Error_SetSilent(false);
        m_globals = CScriptObject::NewPooled(4, KIND_UNSET, OBJECT_KIND_STRUCT, true);
        GC_SetGlobalObject(m_globals);
    }
    void TearDown() override {
        GC_SetGlobalObject(nullptr);
        CScriptObject::Destroy(m_globals, false);
    }
    CScriptObject* m_globals = nullptr;
};

std::string Add(const std::string& left, const std::string& right) { return left + right + "add.v.v\n"; }

// s = s + piece + "," for i below n: the step of string building the interpreter must keep cheap.
std::string BuildLoop(int n, const std::string& piece) {
    return Store("s", Str("")) + Store("i", Int(0)) +
           "b test\n"
           "body:\n" +
           Store("s", Add(Add(Loc("s"), Str(piece)), Str(","))) + Store("i", Add(Loc("i"), Int(1))) +
           "test:\n" + Loc("i") + Int(n) + "cmp.v.v lt\nbt body\n" + Return(Loc("s"));
}

std::string Repeated(int n, const std::string& piece) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece + ",";
    return s;
}

}  // namespace

TEST_F(VMStringBuilding, SharedStringsKeepTheirTextWhileTemporariesGrow) {
    RunRows({
        {"a chain of three builds left to right", Return(Add(Add(Str("ab"), Str("cd")), Str("ef"))), Text("abcdef")},
        {"typed string slots", Return("push.s \"ab\"\npush.s \"cd\"\nadd.s.s\nconv.s.v\n"), Text("abcd")},
        {"a typed slot on the left, a variable on the right",
         Return("push.s \"ab\"\n" + Str("cd") + "add.v.s\n"), Text("abcd")},
        {"the empty string on either side", Return(Add(Add(Str(""), Str("x")), Str(""))), Text("x")},
        // The local still holds the left string: t = s + "c" leaves s as it was.
        {"a string a local holds",
         Store("s", Add(Str("a"), Str("b"))) + Store("t", Add(Loc("s"), Str("c"))) +
             Return(Add(Add(Loc("s"), Str("|")), Loc("t"))),
         Text("ab|abc")},
        // One record on both sides: the text read as the right operand is the one before the append.
        {"one string on both sides", Return(Add(Str("a"), Str("b")) + "dup.v 0\nadd.v.v\n"), Text("abab")},
        {"a string an array element holds",
         Add(Str("x"), Str("y")) + Int(0) + "conv.v.i\npop.v.v local.a[]\n" + Int(0) +
             "conv.v.i\npush.v local.a[]\n" + Str("z") + "add.v.v\npop.v.v local.t\n" + Int(0) +
             "conv.v.i\npush.v local.a[]\n" + Return(Add(Add(Str(""), Loc("t")), Str("|")) + "add.v.v\n"),
         Text("xyxyz|")},  // a[0], then t followed by "|"
        {"a string a global holds",
         Add(Str("g"), Str("h")) + "pop.v.v global.vmclos_text\npushglb.v global.vmclos_text\n" + Str("i") +
             "add.v.v\npop.v.v local.t\n" + Return(Add(Add(Loc("t"), Str("|")), "pushglb.v global.vmclos_text\n")),
         Text("ghi|gh")},
        // A record that does not own its text is never resized.
        {"a text the record does not own", Return(Add(Invoke("static_text_of_program"), Str("!"))), Text("static!")},
        {"a text the record does not own, kept",
         Store("s", Invoke("static_text_of_program")) + Store("t", Add(Loc("s"), Str("?"))) +
             Return(Add(Add(Loc("s"), Str("|")), Loc("t"))),
         Text("static|static?")},
    });
}

TEST_F(VMStringBuilding, GrowingStringsKeepEveryStep) {
    // Short pieces stay in the small-block pools for the first steps and move to header blocks past
    // 512 bytes; with the pools on and off, so that both kinds of block grow in place.
    struct Case {
        int n;
        const char* piece;
    };
    const Case cases[] = {{1, "a"}, {40, "ab"}, {300, "0123456789"}, {3000, "x"}};
    for (bool pools : {true, false}) {
        bool was = MemoryManager::PoolsEnabled();
        MemoryManager::SetPoolsEnabled(pools);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.n) + (pools ? " pooled" : " unpooled"));
            Program program;
            program.Add("build", BuildLoop(c.n, c.piece), 0, 4);
            program.Load();
            ExpectOutcome(Text(Repeated(c.n, c.piece)), [&] { return program.Run(0); });
        }
        MemoryManager::SetPoolsEnabled(was);
    }
}

TEST_F(VMStringBuilding, AGrownStringDroppedByAnErrorLaterInTheExpressionIsFreedOnce) {
    // ("a" + "b") + "c" grows in place; the next '+' fails, and the unwinding releases the grown
    // record exactly once (the sanitizer sees a double free or a leak).
    RunRows({
        {"a number after the grown string", Return(Add(Add(Add(Str("a"), Str("b")), Str("c")), Int(1))),
         Error("DoAdd :: Execution Error")},
        {"empty strings grown by empty strings",
         Return(Add(Add(Add(Add(Str(""), Str("")), Str("")), Str("")), Str(""))), Text("")},
        {"a grown string kept, then grown again by a copy",
         Store("s", Add(Add(Str("a"), Str("b")), Str("c"))) + Store("t", Add(Add(Loc("s"), Str("d")), Str("e"))) +
             Return(Add(Add(Add(Loc("s"), Str("|")), Loc("t")), Str(""))),
         Text("abc|abcde")},
    });
}

// A record's length has 31 bits: a text of INT32_MAX bytes or more is refused before anything is
// read or allocated (the lengths here are larger than the buffers on purpose; the sanitizer sees a
// read past them), so the '+' paths raise their error instead of keeping a cut, never-freed text.
TEST(StringRecordLength, TextsBeyondThirtyOneBitsAreRefusedBeforeAnythingIsRead) {
    const char a[] = "ab", b[] = "cd";
    struct Row {
        size_t la, lb;
    };
    const Row refused[] = {{size_t(INT32_MAX), 0},
                           {0, size_t(INT32_MAX)},
                           {size_t(1) << 31, 2},
                           {size_t(INT32_MAX) - 1, 1},
                           {2, SIZE_MAX},  // the sum wraps around
                           {SIZE_MAX, SIZE_MAX}};
    for (const Row& row : refused) EXPECT_EQ(SharedString_NewJoined(a, row.la, b, row.lb), nullptr) << row.la << "+" << row.lb;

    SharedString* joined = SharedString_NewJoined(a, 2, b, 2);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined->text, "abcd");
    EXPECT_EQ(joined->length, 4);
    SharedString_Release(joined);
    SharedString* empty = SharedString_NewJoined(nullptr, 0, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty->text, "");
    SharedString_Release(empty);
}

}  // namespace VM_Methods_speed_test
