// The command line: word splitting with quotes, option matching and arguments, the game-switch rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Run/Run_Command.h"
#include "Vantle.h"
#include "kit/RuntimeState.h"

namespace Run_Command_test {

namespace {

std::vector<std::string> Words(const char* text) {
    Runner_ParseCommandLine(text);
    std::vector<std::string> out;
    for (int32_t i = 0; i < Run_ParameterCount(); ++i) out.push_back(Run_Parameter(i));
    return out;
}

class RunCommandTest : public ::testing::Test {
protected:
    void TearDown() override {
        Runner_FreeCommandLine();
        g_CommandLine = RunCommandLine{};
        kit::ResetPendingGame();
    }
};

TEST_F(RunCommandTest, SplitsWordsWithQuotesToggling) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } const cases[] = {
        {"", {}},
        {"-game \"/a b/games/game.ios\"", {"-game", "/a b/games/game.ios"}},
        {"a\"b c\"d", {"ab cd"}},
        {"  x\t\ty  ", {"x", "y"}},
        {"/p\xC3\xA9/q", {"/p", "/q"}},              // unquoted non-ASCII bytes separate
        {"\"/p\xC3\xA9/q\"", {"/p\xC3\xA9/q"}},      // quoted they stay
        {"-dir \"\"", {"-dir", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(Words(c.text), c.words) << c.text;
}

TEST_F(RunCommandTest, OptionsAndArguments) {
    Runner_ParseCommandLine("-game \"/b/games/game.ios\" -debug -exit next.ios -sleepmargin 7 -runtest -noaudio");
    EXPECT_STREQ(g_CommandLine.gameFile, "/b/games/game.ios");
    EXPECT_STREQ(g_CommandLine.exitFile, "next.ios");
    EXPECT_FALSE(g_CommandLine.debug);  // after -game it does nothing
    EXPECT_EQ(g_CommandLine.sleepMargin, 7);
    EXPECT_TRUE(g_CommandLine.sleepMarginGiven);
    EXPECT_FALSE(g_CommandLine.runTest);  // case-sensitive
    EXPECT_TRUE(g_CommandLine.audioOff);

    Runner_FreeCommandLine();  // -debug acts only while no game file is named
    Runner_ParseCommandLine("-debug -profiledump prof.txt -noaudio -inawindow");
    EXPECT_TRUE(g_CommandLine.debug);
    EXPECT_EQ(g_CommandLine.debugLevel, 2);
    EXPECT_STREQ(g_CommandLine.profileFile, "prof.txt");
    EXPECT_EQ(g_CommandLine.profileFrames, 0);
    EXPECT_FALSE(g_CommandLine.audioOff);  // taken as the frame count, and reset by this parse
    EXPECT_TRUE(g_CommandLine.inAWindow);

    Runner_ParseCommandLine("-exit");  // an argument at the end of the text is empty
    EXPECT_STREQ(g_CommandLine.exitFile, "");
}

TEST_F(RunCommandTest, LongWordsAndManyWordsAreCutNotOverrun) {
    std::string many;
    for (int i = 0; i < 150; ++i) many += "w ";
    EXPECT_EQ(Words(many.c_str()).size(), size_t(RUN_MAX_PARAMETERS));
    std::string huge(10000, 'x');
    EXPECT_EQ(Words(huge.c_str()).at(0).size(), size_t(RUN_MAX_WORD - 1));
}

TEST_F(RunCommandTest, GameSwitchTargetWithQuoteIsRefused) {
    // A quote inside the target would close the quoted argument and let the rest read as options.
    EXPECT_FALSE(Runner_RequestGameSwitch("/g/x\" -debugoutput \"y", nullptr));
    EXPECT_FALSE(Runner_RequestGameSwitch("/g/ok.ios", "a\"b"));
    ASSERT_TRUE(Runner_RequestGameSwitch("/g/next game.ios", "p q"));
    Runner_SwitchGame();
    EXPECT_STREQ(Runner_GetCommandLine(), "-game \"/g/next game.ios\" -exit \"p q\"");
    Runner_ParseCommandLine(Runner_GetCommandLine());
    EXPECT_STREQ(g_CommandLine.gameFile, "/g/next game.ios");
    EXPECT_STREQ(g_CommandLine.exitFile, "p q");

    // The exit package becomes the next start's game and is forgotten.
    Runner_SwitchGame();
    EXPECT_STREQ(Runner_GetCommandLine(), "-game \"p q\"");
    EXPECT_EQ(g_CommandLine.exitFile, nullptr);
    Runner_SetCommandLine(nullptr);
}

}  // namespace

}  // namespace Run_Command_test
