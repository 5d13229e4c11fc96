// Output channels: console entries, the debug switch, verbatim text, the string collector and the
// event trace.
#include "Platform/OutputChannel.h"
#include "host/Host_Log.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace OutputChannel_test {

namespace {

// Collects the platform log entries that the console channel writes.
class LogCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures nothing, so it reaches m_lines through the user pointer. Each line
        // is copied into a std::string and need not outlive the call.
        m_previous = Host_SetLogSink({[](void* user, const char* line) {
                                          static_cast<std::vector<std::string>*>(user)->push_back(line);
                                      },
                                      &m_lines});
    }
    // The sink holds a pointer to this fixture's m_lines, so it must be replaced before the
    // fixture is destroyed. The debug switch and capture sink are global too and would carry over
    // into later tests.
    void TearDown() override {
        Host_SetLogSink(m_previous);
        OutputChannel_SetDebugOutput(false);
        OutputChannel_SetCaptureSink(nullptr);
    }
    std::vector<std::string> m_lines;
    HostLogSink m_previous{};
};

TEST_F(LogCapture, ConsolePrintIsOneEntryWithoutItsNewline) {
    ConsoleChannel.Printf("Error: Can't listen to socket\n");
    ReleaseChannel.Printf("count %d", 3);
    ConsoleChannel.Printf("two\n\n");
    ASSERT_EQ(m_lines.size(), 3u);
    EXPECT_EQ(m_lines[0], "Error: Can't listen to socket");
    EXPECT_EQ(m_lines[1], "count 3");
    EXPECT_EQ(m_lines[2], "two\n") << "only one trailing newline goes";
}

TEST_F(LogCapture, LongConsoleTextIsCut) {
    std::string text(2000, 'x');
    ConsoleChannel.Print(text.c_str());
    ASSERT_EQ(m_lines.size(), 1u);
    // The remaining 977 characters are dropped and do not become a second entry.
    EXPECT_EQ(m_lines[0].size(), 1023u);
}

// Text printed while the switch is off is lost, not queued: turning it on later does not bring
// back the first line.
TEST_F(LogCapture, DebugChannelDiscardsUntilSwitchedOn) {
    DebugChannel.Printf("Create Error Form\n");
    EXPECT_TRUE(m_lines.empty());
    OutputChannel_SetDebugOutput(true);
    DebugChannel.Printf("VM Init\n");
    OutputChannel_SetDebugOutput(false);
    DebugChannel.Printf("hidden again\n");
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0], "VM Init");
}

TEST_F(LogCapture, TextIsPrintedVerbatim) {
    // Treated as a format, this would make %s and %n use arguments that were never passed.
    const char* scriptText = "100% of %s and %n";
    ConsoleChannel.Print(scriptText);
    StringOutputChannel collected;
    collected.Print(scriptText);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0], scriptText);
    EXPECT_STREQ(collected.Text(), scriptText);
}

TEST_F(LogCapture, CaptureSeesTheWholeText) {
    // Static, so that the lambda can use it without a capture. It is cleared first because it
    // outlives a single run of the test.
    static std::string captured;
    captured.clear();
    OutputChannel_SetCaptureSink([](const char* text) { captured += text; });
    ConsoleChannel.Printf("to the debugger\n");
    // The capture sink gets the newline that the log entry loses.
    EXPECT_EQ(captured, "to the debugger\n");
    EXPECT_EQ(m_lines.back(), "to the debugger");
}

TEST(StringOutputChannel, GrowsAndKeepsEveryPieceInOrder) {
    StringOutputChannel channel;
    EXPECT_EQ(channel.Capacity(), 102400u);
    EXPECT_STREQ(channel.Text(), "");
    std::string expected;
    for (int i = 0; i < 150; ++i) {
        // The letter changes with each piece, so a lost or swapped piece shows. The 103rd piece
        // brings the total to 103000, past the initial 102400, and forces the channel to grow.
        std::string piece(1000, char('a' + i % 26));
        channel.Printf("%s", piece.c_str());
        expected += piece;
    }
    EXPECT_GT(channel.Capacity(), 102400u);
    EXPECT_EQ(channel.Length(), 150000u);
    EXPECT_EQ(std::string(channel.Text()), expected);
    channel.Clear();
    channel.Printf("%d-%s", 7, "x");
    EXPECT_STREQ(channel.Text(), "7-x");
}

TEST(EventLog, WritesRecordsOnlyWithASink) {
    // mkstemp writes the chosen name over the X's, so the path must be a writable array.
    char path[] = "/tmp/vantle_eventlog_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EventLog_Printf("SwitchRoom to %s", "nowhere");  // no sink: nothing
    ASSERT_TRUE(EventLog_Open(path));
    EventLog_Printf("SwitchRoom to %s", "rm_start");
    // The percent sign arrives in an argument and must reach the record unchanged.
    EventLog_Printf("%s", "50% done");
    EventLog_Close();
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    unlink(path);
    std::string expected;
    for (std::string text : {"SwitchRoom to rm_start", "50% done"}) {
        // A record is the four letters EVNT, a four-byte length in the machine's byte order, then
        // the text without a terminator. The first text has 22 characters and the second 8, so the
        // file holds 30 + 16 = 46 bytes, with nothing from the call made before the log was
        // opened.
        int32_t length = int32_t(text.size());
        expected += "EVNT";
        expected.append(reinterpret_cast<const char*>(&length), 4);
        expected += text;
    }
    EXPECT_EQ(bytes.str(), expected);
}

}  // namespace

}  // namespace OutputChannel_test
