// Run-time errors: silent mode, errors before a game is loaded, the error texts with the VSL call
// stack, the error form layout and the uncaught-exception exit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Run/Run_Frame.h"
#include "Platform/MemoryManager.h"
#include "kit/RuntimeState.h"

namespace Code_Error_test {

namespace {

// Puts the error module back into the state a loaded game runs in, and restores it afterwards.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { kit::ResetErrorState(); }
    static void Reset() {
        kit::ResetErrorState();
        // A shader error's header names no object or event, so the texts below do not depend on them.
        g_ErrorContext.eventType = ERROR_EVENT_SHADER;
        g_ErrorContext.shaderName = "sh_glow";
    }
};

std::string ThrownText(void (*raise)()) {
    try {
        raise();
    } catch (const PZVSLException& e) {
        ExceptionFields fields{};
        if (Exception_ReadStruct(&e.value, &fields)) {
            std::string text = fields.message ? fields.message : "";
            MM_Free(fields.stackLines);
            return text;
        }
        const char* t = RValue_GetText(&e.value);
        return t ? t : "";
    }
    return "<nothing thrown>";
}

TEST_F(ErrorTest, SilentModeSetsTheFlagAndRaisesNothing) {
    {
        ErrorSilentScope silent;
        EXPECT_NO_THROW(Error_Report("bad %s", "thing"));
        EXPECT_TRUE(Error_GetFlag());
        EXPECT_NO_THROW(VM_FatalError(nullptr, "DoCall :: Execution Engine type error"));
    }
    EXPECT_FALSE(Error_IsSilent());
    EXPECT_FALSE(Error_Occurred());
    EXPECT_EQ(g_PendingRoom, -1);
}

TEST_F(ErrorTest, ReportThrowsTheScriptExceptionWithTheFormattedMessage) {
    std::string text = ThrownText([] { Error_Report("%s argument %d incorrect type (%s)", "draw_text", 2, "undefined"); });
    EXPECT_NE(text.find("draw_text argument 2 incorrect type (undefined)"), std::string::npos) << text;
    EXPECT_FALSE(Error_GetFlag());
}

TEST_F(ErrorTest, MessageIsCutAtItsBuffer) {
    std::string longText(5000, 'x');
    try {
        Error_Report("%s", longText.c_str());
        FAIL() << "nothing thrown";
    } catch (const PZVSLException& e) {
        const char* t = RValue_GetText(&e.value);
        ExceptionFields fields{};
        if (Exception_ReadStruct(&e.value, &fields)) {
            EXPECT_EQ(strlen(fields.message), 1023u);
            MM_Free(fields.stackLines);
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(std::string(t).find(std::string(1024, 'x')), std::string::npos);
            EXPECT_NE(std::string(t).find(std::string(1023, 'x')), std::string::npos);
        }
    }
}

TEST_F(ErrorTest, BeforeTheGameIsLoadedErrorsAreShownNotThrown) {
    Error_SetVariableTablesReady(false);
    g_ErrorOptions.noDialog = true;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(Error_Report("unable to load %d", 7));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR!!! :: FATAL ERROR in Vertex Shader compilation"), std::string::npos) << out;
    EXPECT_NE(out.find("unable to load 7"), std::string::npos);
    EXPECT_TRUE(Error_Occurred());
    ASSERT_NE(Error_LastText(), nullptr);
    EXPECT_NE(std::string(Error_LastText()->text).find("unable to load 7"), std::string::npos);
    // A reported error may abort: the game is stopped and later errors are not shown again.
    EXPECT_TRUE(Error_ShownLatch());
    EXPECT_EQ(g_PendingRoom, -400);
    testing::internal::CaptureStdout();
    Error_Report("second");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ErrorTest, ShowWithoutAbortKeepsTheGameRunningWhenNoFormIsShown) {
    g_ErrorOptions.noDialog = true;
    testing::internal::CaptureStdout();
    Error_Show("just a warning", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR!!! :: just a warning\n");
    EXPECT_FALSE(Error_ShownLatch());
    EXPECT_EQ(g_PendingRoom, -1);
    // The abort-on-errors option turns every shown error into an abort.
    g_ErrorOptions.abortOnErrors = true;
    testing::internal::CaptureStdout();
    Error_Show("now fatal", false);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Error_ShownLatch());
    EXPECT_EQ(g_PendingRoom, -400);
}

TEST_F(ErrorTest, SilentShowRecordsTheTextWithoutPrinting) {
    g_ErrorOptions.noDialog = true;
    Error_SetSilent(true);
    testing::internal::CaptureStdout();
    Error_Show("quiet", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_STREQ(Error_LastText()->text, "quiet");
    EXPECT_TRUE(Error_Occurred());
}

// A script called from an object's step event, called in turn from a native built-in's nested run.
bool WalkScriptFromEvent(VMErrorFrameVisitor visit, void* user) {
    visit(user, VMErrorFrame{"vsl_Script_hurt", "scripts/hurt.vsl", "hp -= undefined_thing;", 4, true, true});
    visit(user, VMErrorFrame{"vsl_Object_obj_player_Step_3", "objects/obj_player/Step_0.vsl", "hurt(10);", 12, true, false});
    visit(user, VMErrorFrame{"vsl_Object_obj_boss_Create_0", nullptr, nullptr, -1, false, true});
    visit(user, VMErrorFrame{"vsl_Script_spawn", nullptr, nullptr, -1, false, false});
    return true;
}

TEST_F(ErrorTest, TextsCarryTheCallStackInnermostFirst) {
    Error_SetFrameWalker(WalkScriptFromEvent);
    g_ErrorContext = ErrorContext{};
    g_ErrorContext.eventType = ERROR_EVENT_SHADER;
    g_ErrorContext.shaderFragment = true;
    g_ErrorContext.shaderName = "sh_glow";
    ErrorTexts texts;
    Error_BuildTexts("boom", &texts);
    ASSERT_TRUE(texts.codeRunning);
    EXPECT_STREQ(texts.fullText,
                 "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"
                 " at scripts/hurt.vsl (line 4) - hp -= undefined_thing;\n");
    EXPECT_STREQ(texts.script, "scripts/hurt.vsl");
    EXPECT_EQ(texts.line, 4);
    ASSERT_EQ(texts.stackCount, 4);
    EXPECT_STREQ(texts.stackLines[0], "scripts/hurt.vsl (line 4)");
    EXPECT_STREQ(texts.stackLines[1], "objects/obj_player/Step_0.vsl (line 12) - hurt(10);");
    EXPECT_STREQ(texts.stackLines[2], "vsl_Object_obj_boss_Create_0 (line -1)");
    EXPECT_STREQ(texts.stackLines[3], "vsl_Script_spawn");
}

bool WalkEventWithoutDebugInfo(VMErrorFrameVisitor visit, void* user) {
    visit(user, VMErrorFrame{"vsl_Object_obj_player_Step_3", nullptr, nullptr, -1, false, true});
    visit(user, VMErrorFrame{"vsl_Object_obj_spawner_Alarm_12", nullptr, nullptr, -1, false, true});
    return true;
}

TEST_F(ErrorTest, ActionNumberComesFromTheOutermostObjectCode) {
    Error_SetFrameWalker(WalkEventWithoutDebugInfo);
    g_ErrorContext = ErrorContext{};
    g_ErrorContext.eventType = ERROR_EVENT_TIMELINE;
    g_ErrorContext.eventSubtype = 30;
    g_ErrorContext.actionIndex = 0;
    ErrorTexts texts;
    Error_BuildTexts("oops", &texts);
    std::string full = texts.fullText;
    EXPECT_EQ(full.rfind("ERROR in\naction number 12\nat time step30\nof time line ", 0), 0u) << full;
    EXPECT_NE(full.find(":\n\n\noops\nat vsl_Object_obj_player_Step_3\n"), std::string::npos) << full;
    EXPECT_STREQ(texts.script, "vsl_Object_obj_player_Step_3");
    EXPECT_EQ(texts.line, 0);
}

TEST_F(ErrorTest, WithoutRunningCodeTheTextIsTheMainTextAlone) {
    g_ErrorContext.actionIndex = 4;
    ErrorTexts texts;
    Error_BuildTexts(nullptr, &texts);
    EXPECT_FALSE(texts.codeRunning);
    EXPECT_STREQ(texts.fullText, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\n\n\n");
    EXPECT_STREQ(texts.script, "unknown");
    EXPECT_EQ(texts.stackCount, 0);
}

// Without game code running the error is the run-time's own, whatever the last event left in the
// context; a shader error keeps its header (it never runs game code).
TEST_F(ErrorTest, AnErrorOutsideGameCodeNamesNoEventOrObject) {
    g_ErrorContext = ErrorContext{};
    g_ErrorContext.objectIndex = 3;
    ErrorTexts texts;
    Error_BuildTexts("no room to start", &texts);
    EXPECT_FALSE(texts.codeRunning);
    EXPECT_STREQ(texts.fullText, "ERROR in the run-time (no game code running):\n\n\nno room to start\n");
    // The same context with code running names the event and the object as before.
    Error_SetFrameWalker(WalkEventWithoutDebugInfo);
    ErrorTexts inEvent;
    Error_BuildTexts("no room to start", &inEvent);
    EXPECT_EQ(std::string(inEvent.fullText).rfind("ERROR in\naction number 12\nof ", 0), 0u) << inEvent.fullText;
}

TEST_F(ErrorTest, CopiesOfTheExceptionShareItsValue) {
    RValue v{};
    v.kind = KIND_UNDEFINED;
    RValue_SetString(&v, "thrown");
    {
        PZVSLException a(v);
        PZVSLException b(a);
        PZVSLException c(v);
        c = b;
        EXPECT_EQ(v.pString->refCount.load(), 4);
        EXPECT_EQ(b.value.pString, v.pString);
    }
    EXPECT_EQ(v.pString->refCount.load(), 1);
    RValue_Free(&v);
}

struct FormCase {
    const char* text;
    const char* body;  // what follows the rule line
};

// A break character ends a line; a pair of them (CR/LF, LF/LF, LF/CR, CR/CR) is one break, so runs of
// three or four keep one blank line, and the blank line of an error text's header stays.
TEST(ErrorForm, LayoutExpandsTabsAndEndsALineAtEachBreakOrPairOfBreaks) {
    const std::string head = "\r\n" + std::string(43, '_') + "\r\n";
    const FormCase cases[] = {
        {"", ""},
        {"one line", "one line"},
        {"a\tb", "a       b"},
        {"first\nsecond", "first\r\nsecond"},
        {"first\r\nsecond\n", "first\r\nsecond\r\n"},
        {"first\n\nsecond", "first\r\nsecond"},
        {"first\n\rsecond", "first\r\nsecond"},
        {"first\n\n\nsecond", "first\r\n\r\nsecond"},
        {"first\n\r\n\rsecond", "first\r\n\r\nsecond"},
        {"first\r\n\r\nsecond", "first\r\n\r\nsecond"},
        {"first\n\n\n\n\nsecond", "first\r\n\r\n\r\nsecond"},
        {"\n\n\n", "\r\n\r\n"},
        {"for object o_x:\n\n\nDivide by zero\n", "for object o_x:\r\n\r\nDivide by zero\r\n"},
        {"\tx\n\ty", "       x\r\n       y"},
    };
    for (const FormCase& c : cases) {
        char* laid = ErrorForm_Layout(c.text);
        EXPECT_EQ(std::string(laid), head + c.body) << "text: " << c.text;
        MM_Free(laid);
    }
}

TEST(ErrorForm, TextOfTabsDoesNotOverrunTheLayoutBuffer) {
    // Seven spaces per tab outgrow a buffer of twice the text plus 256 bytes.
    std::string tabs(4000, '\t');
    char* laid = ErrorForm_Layout(tabs.c_str());
    EXPECT_EQ(strlen(laid), 2 + 43 + 2 + tabs.size() * 7);
    MM_Free(laid);
}

TEST(ErrorUncaught, WithoutAHandlerTheErrorIsShownAndTheProcessEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_ErrorOptions.noDialog = true;
            RValue v{};
            v.kind = KIND_UNDEFINED;
            RValue_SetString(&v, "thrown text");
            Exception_HandleUncaught(v);
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace

}  // namespace Code_Error_test
