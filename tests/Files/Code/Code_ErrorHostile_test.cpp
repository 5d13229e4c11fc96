// Run-time errors raised by real code at the edges of their texts: a message longer than the main
// text's bound (cut inside a character of two bytes), code names of 2,000 characters, a call stack
// deeper than the lines an error names, and the same raised through finally blocks holding an
// exception at every level. The texts stay bounded and whole, and nothing is left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/RuntimeState.h"

namespace Code_ErrorHostile_test {

namespace {

std::string s_message;
bool s_wholeCharacters = false;  // whether the cut texts are checked for half characters

// rev4_fail(): raises a run-time error with the test's message.
void Fail(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Error_Report("%s", s_message.c_str()); }

class ErrorHostile : public vmtest::TryBuiltins {
protected:
    void SetUp() override {
        TryBuiltins::SetUp();
        if (Function_Find("rev4_fail") < 0) Function_Register("rev4_fail", &Fail, 0);
    }
};

// Whether the text is valid UTF-8 (a cut may not leave half a character).
bool WholeCharacters(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if (((unsigned char)s[i + k] >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// recurse(n): n > 0 ? recurse(n - 1) : rev4_fail(), each level in try { ... } finally { } when
// `holding`, where the level below's error goes through the finally block.
std::string Recurse(bool holding) {
    const std::string body = "push.v arg.#0\n" + vmtest::Num(0) + "cmp.v.v gt\nbf last\npush.v arg.#0\n" + vmtest::Num(1) +
                             "sub.v.v\ncall.i 100001, 1\npopz.v\nb over\nlast:\ncall.i rev4_fail, 0\npopz.v\nover:\n";
    return (holding ? vmtest::TryFinally("h", body, "") : body) + vmtest::Num(0) + "ret.v\n";
}

// Raises from each depth, with and without finally blocks holding, and checks what the error says.
void RaiseAtTheEdges() {
    // 40,000 bytes of two-byte characters: the bounds of the report (1,023 bytes) and of the main text
    // fall inside one.
    s_message = "";
    while (s_message.size() < 40000) s_message += "\xC3\xA9";
    const std::string longName = "s" + std::string(2000, 'n');
    int raised = 0;
    for (bool holding : {false, true}) {
        for (int depth : {0, 99, 300}) {
            SCOPED_TRACE(std::string(holding ? "holding, " : "") + "depth " + std::to_string(depth));
            vmtest::Program p;
            p.Add("main", vmtest::Num(depth) + "call.i 100001, 1\nret.v\n", 0, 4);
            p.Add(longName, vmtest::WithOffsets(Recurse(holding)), 1, 4);
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            for (int run = 0; run < 3; ++run) {
                try {
                    RValue r = p.Run(0);
                    RValue_Free(&r);
                    ADD_FAILURE() << "no error";
                } catch (const PZVSLException& e) {
                    ++raised;
                    ExceptionFields fields{};
                    ASSERT_TRUE(Exception_ReadStruct(&e.value, &fields));
                    const std::string message = fields.message ? fields.message : "";
                    const std::string full = fields.longMessage ? fields.longMessage : "";
                    // The message: whole, or cut where the report's bound is (whole characters).
                    EXPECT_EQ(s_message.compare(0, message.size(), message), 0) << "not a prefix";
                    if (s_wholeCharacters) {
                        EXPECT_TRUE(WholeCharacters(message)) << "the message's cut splits a character at " << message.size();
                    }
                    // The main text is bounded; the current code's place follows it.
                    EXPECT_LT(full.size(), 32767u + 2 * longName.size() + 200);
                    std::printf("message %zu bytes, full text %zu bytes, %d lines\n", message.size(), full.size(),
                                fields.stackCount);
                    if (s_wholeCharacters) {
                        EXPECT_TRUE(WholeCharacters(full)) << "the main text's cut splits a character";
                    }
                    EXPECT_LE(fields.stackCount, kErrorFramesNamed);
                    EXPECT_EQ(fields.stackCount, std::min(depth + 2, kErrorFramesNamed));
                    for (int32_t i = 0; i < fields.stackCount; ++i) {
                        const std::string line = fields.stackLines[i] ? fields.stackLines[i] : "";
                        EXPECT_TRUE(line.rfind(i + 1 < depth + 2 ? longName : "main", 0) == 0) << i << ": " << line.substr(0, 40);
                    }
                    MM_Free(fields.stackLines);
                }
            }
        }
    }
    EXPECT_EQ(raised, 2 * 3 * 3);
}

}  // namespace

TEST_F(ErrorHostile, LongTextsDeepStacksAndLongNamesGiveBoundedTexts) {
    s_wholeCharacters = false;
    RaiseAtTheEdges();
}

// The report's bound of 1,023 bytes falls inside a character of two bytes: the cut steps back to the
// character's start, so the error's message and long message never end in half a character.
TEST_F(ErrorHostile, ACutMessageEndsOnAWholeCharacter) {
    s_wholeCharacters = true;
    RaiseAtTheEdges();
}

}  // namespace Code_ErrorHostile_test

namespace Code_ErrorHostile_test {

namespace {
bool WalkExtremeLines(VMErrorFrameVisitor visit, void* user) {
    visit(user, VMErrorFrame{"vsl_Script_a", "scripts/a.vsl", "x();", INT32_MAX, true, false});
    visit(user, VMErrorFrame{"vsl_Script_b", "scripts/b.vsl", "y();", INT32_MIN, true, false});
    return true;
}
}  // namespace

// A stack line's number is written whole at the ends of its range (a line table is package data).
TEST(ErrorStackLines, LineNumbersAtTheEndsOfTheirRangeAreWrittenWhole) {
    kit::ResetErrorState();
    const VMErrorFrameWalker walker = Error_SetFrameWalker(WalkExtremeLines);
    {
        ErrorTexts texts;
        Error_BuildTexts("boom", &texts);
        ASSERT_EQ(texts.stackCount, 2);
        EXPECT_EQ(std::string(texts.stackLines[0]), "scripts/a.vsl (line 2147483647) - x();");
        EXPECT_EQ(std::string(texts.stackLines[1]), "scripts/b.vsl (line -2147483648) - y();");
    }
    Error_SetFrameWalker(walker);
    kit::ResetErrorState();
}

}  // namespace Code_ErrorHostile_test
