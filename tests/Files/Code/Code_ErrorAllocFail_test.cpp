// Memory running out while a run-time error is raised: every allocation the error path makes is failed
// in turn, as the run-time reports a failed allocation (a run-time error of its own). Each time the
// texts are the whole ones or shorter ones made of whole pieces (the message kept, a prefix of the
// call-stack lines), and a raise throws the error or the out-of-memory error in its place: never a
// crash, a wrong text or a leak.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Hook.h"
#include "kit/RuntimeState.h"

namespace Code_ErrorAllocFail_test {

namespace {

// Only the test's own thread counts (the collector allocates on its own schedule). The hook
// allocates nothing.
struct Injection {
    std::thread::id thread;
    int64_t seen = 0;
    int64_t failAt = 0;  // 1-based; 0 fails none
    int64_t failed = 0;
    bool failAll = false;
};
Injection s_injection;

bool FailNth(size_t) {
    if (std::this_thread::get_id() != s_injection.thread) return false;
    if (!s_injection.failAll && ++s_injection.seen != s_injection.failAt) return false;
    ++s_injection.failed;
    return true;
}

// As start-up sets it: a failed allocation is a run-time error.
void RaiseOutOfMemory(const char* text, int32_t) { Error_Report("%s", text ? text : "Out of memory"); }

const char* const kLines[] = {
    "scripts/hurt.vsl (line 4)",
    "objects/obj_player/Step_0.vsl (line 12) - hurt(10);",
    "vsl_Object_obj_player_Step_3",
};
constexpr int32_t kLineCount = 3;

bool WalkScriptFromEvent(VMErrorFrameVisitor visit, void* user) {
    visit(user, VMErrorFrame{"vsl_Script_hurt", "scripts/hurt.vsl", "hp -= undefined_thing;", 4, true, true});
    visit(user, VMErrorFrame{"vsl_Object_obj_player_Step_3", "objects/obj_player/Step_0.vsl", "hurt(10);", 12, true, false});
    visit(user, VMErrorFrame{"vsl_Object_obj_player_Step_3", nullptr, nullptr, -1, false, false});
    return true;
}

// The full text's pieces: the main text (or, where it did not fit, the message alone), a line break,
// and the current code's place.
const char* const kMainText = "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n";
const char* const kPlace = " at scripts/hurt.vsl (line 4) - hp -= undefined_thing;\n";
const std::string kFullText = std::string(kMainText) + "\n" + kPlace;

// Whether the text is the pieces of the full one less some of them, each piece whole.
bool IsWholePieces(const std::string& text) {
    for (const char* main : {kMainText, "boom", ""})
        for (const char* br : {"\n", ""})
            for (const char* place : {kPlace, ""})
                if (text == std::string(main) + br + place) return true;
    return false;
}

class ErrorAllocFailTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::ResetErrorState();
        g_ErrorContext.eventType = ERROR_EVENT_SHADER;
        g_ErrorContext.shaderName = "sh_glow";
        m_walker = Error_SetFrameWalker(WalkScriptFromEvent);
        m_callback = MemoryManager::GetOutOfMemoryCallback();
        MemoryManager::SetOutOfMemoryCallback(RaiseOutOfMemory);
    }
    void TearDown() override {
        MemoryManager::SetAllocationFailHook(nullptr);
        MemoryManager::SetOutOfMemoryCallback(m_callback);
        Error_SetFrameWalker(m_walker);
        kit::ResetErrorState();
    }
    // Runs the step with the failAt-th allocation failed; false once the step made fewer. The step
    // allocates nothing of its own while the hook is set (the test's strings would count too).
    template <typename Step>
    static bool WithFailure(int64_t failAt, Step step) {
        s_injection = Injection{std::this_thread::get_id(), 0, failAt, 0, false};
        MemoryManager::SetAllocationFailHook(FailNth);
        step();
        MemoryManager::SetAllocationFailHook(nullptr);
        return s_injection.failed > 0;
    }

private:
    VMErrorFrameWalker m_walker = nullptr;
    MemoryOutOfMemoryCallback m_callback = nullptr;
};

TEST_F(ErrorAllocFailTest, TextsAreWholeOrShorterWhereverMemoryRunsOut) {
    int64_t shortened = 0;
    int64_t n = 1;
    for (; n < 200; ++n) {
        ErrorTexts texts;
        bool thrown = false;
        const bool failed = WithFailure(n, [&] {
            try {
                Error_BuildTexts("boom", &texts);
            } catch (...) {
                thrown = true;
            }
        });
        if (!failed) break;
        EXPECT_FALSE(thrown);
        const std::string full = texts.fullText ? texts.fullText : "<null>";
        const std::string script = texts.script ? texts.script : "<null>";
        std::vector<std::string> lines;
        for (int32_t i = 0; i < texts.stackCount; ++i) lines.push_back(texts.stackLines[i]);
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        EXPECT_TRUE(full == "<null>" || IsWholePieces(full)) << full;
        EXPECT_TRUE(script == "scripts/hurt.vsl" || script == "<null>") << script;
        ASSERT_LE(lines.size(), size_t(kLineCount));
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], kLines[i]);
        if (full != kFullText || lines.size() != size_t(kLineCount)) ++shortened;
    }
    // The walk reached the failures (the texts allocate), and the loop ran past the last of them.
    EXPECT_GT(n, 3);
    EXPECT_LT(n, 200);
    EXPECT_GT(shortened, 0);
}

TEST_F(ErrorAllocFailTest, ARaiseThrowsItsErrorOrTheOutOfMemoryOneWhereverMemoryRunsOut) {
    int64_t outOfMemory = 0, whole = 0;
    int64_t n = 1;
    for (; n < 2000; ++n) {
        RValue caught{};
        caught.kind = KIND_UNSET;
        bool other = false;
        const bool failed = WithFailure(n, [&] {
            try {
                Error_Report("boom");
            } catch (const PZVSLException& e) {
                MemoryManager::SetAllocationFailHook(nullptr);
                RValue_Copy(&caught, &e.value);
            } catch (...) {
                other = true;
            }
        });
        if (!failed) {
            RValue_Free(&caught);
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        EXPECT_FALSE(other);
        ExceptionFields fields{};
        ASSERT_TRUE(Exception_ReadStruct(&caught, &fields));
        // A member whose copy ran out of memory reads as no text: missing, never wrong.
        const std::string message = fields.message ? fields.message : "";
        std::vector<std::string> lines;
        for (int32_t i = 0; i < fields.stackCount; ++i) lines.push_back(fields.stackLines[i] ? fields.stackLines[i] : "");
        MM_Free(fields.stackLines);
        RValue_Free(&caught);
        if (message.rfind("Memory allocation failed", 0) == 0) {
            ++outOfMemory;
        } else {
            EXPECT_TRUE(message == "boom" || message.empty()) << message;
            if (message == "boom" && lines.size() == size_t(kLineCount)) ++whole;
        }
        ASSERT_LE(lines.size(), size_t(kLineCount));
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i] == kLines[i] || lines[i].empty()) << lines[i];
    }
    EXPECT_LT(n, 2000);
    // Failures in the struct raise the out-of-memory error; failures in the texts only shorten them.
    EXPECT_GT(outOfMemory, 0);
    EXPECT_GT(whole, 0);
}

// Memory gone for good: the raise still ends in a thrown exception (the texts empty, the
// out-of-memory error's own struct out of reach), not in a raise of a raise without end.
TEST_F(ErrorAllocFailTest, WithNoMemoryLeftARaiseStillThrows) {
    s_injection = Injection{std::this_thread::get_id(), 0, 0, 0, true};
    MemoryManager::SetAllocationFailHook(FailNth);
    bool thrown = false, other = false;
    try {
        Error_Report("boom");
    } catch (const PZVSLException&) {
        MemoryManager::SetAllocationFailHook(nullptr);
        thrown = true;
    } catch (...) {
        MemoryManager::SetAllocationFailHook(nullptr);
        other = true;
    }
    MemoryManager::SetAllocationFailHook(nullptr);
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(other);
    EXPECT_GT(s_injection.failed, 0);
}

TEST_F(ErrorAllocFailTest, TheCallStackTextIsWholeOrAPrefixOfWholeLines) {
    const std::string whole = std::string(kLines[0]) + "\n" + kLines[1] + "\n" + kLines[2];
    char* text = Error_CallStackText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(whole, text);
    MM_Free(text);
    int64_t n = 1;
    for (; n < 100; ++n) {
        char* t = nullptr;
        const bool failed = WithFailure(n, [&] { t = Error_CallStackText(); });
        const std::string got = t ? t : "";
        MM_Free(t);
        if (!failed) break;
        EXPECT_TRUE(got.empty() || whole == got || whole.rfind(got + "\n", 0) == 0) << n << ": " << got;
    }
    EXPECT_GT(n, 1);
    EXPECT_LT(n, 100);
}

}  // namespace

}  // namespace Code_ErrorAllocFail_test
