// The profiler on a test clock: the call tree and its counts, the overhead taken out, the debugger
// block and its measuring periods, the frame records, the dump file and its interval.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Profiler.h"
#include "Files/Runner/Runner_GameData.h"

namespace Profiler_test {

namespace {

// The clock: each reading returns the time and then moves it on by the tick (the cost of a reading).
int64_t s_Now = 0;
int64_t s_Tick = 0;
int64_t TestClock() {
    const int64_t t = s_Now;
    s_Now += s_Tick;
    return t;
}

// Reads a debugger block back.
struct Reader {
    const uint8_t* p;
    uint32_t U32() {
        uint32_t v;
        std::memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    int32_t S32() { return int32_t(U32()); }
    float F32() {
        float v;
        std::memcpy(&v, p, 4);
        p += 4;
        return v;
    }
};

struct Node {
    uint32_t code, calls, total;
    int32_t child, sibling;
};
struct Block {
    int32_t frames = 0;
    float frameMs = 0, stepMs = 0, frameToFrameMs = 0;
    std::vector<Node> nodes;
    uint32_t recorded = 0;
    std::vector<uint32_t> words;
};

class Profiler : public ::testing::Test {
protected:
    void SetUp() override {
        s_Now = 1000;
        s_Tick = 0;
        m_newFormat = g_GameHeader.newFormat;
        g_GameHeader.newFormat = true;
        CProfiler::SetClock(TestClock);
    }
    void TearDown() override {
        g_Profiler.Shutdown();
        CProfiler::SetClock(nullptr);
        g_GameHeader.newFormat = m_newFormat;
        if (!m_dump.empty()) std::remove(m_dump.c_str());
    }
    // A debugger-enabled profiler (no dump file).
    void Enable() {
        g_Profiler.Setup(nullptr, 0);
        g_Profiler.SetEnabled(true);
    }
    // One frame: the given work inside, the clock advanced by `length` in all.
    template <class F>
    void Frame(int64_t length, F&& work) {
        const int64_t start = s_Now;
        g_Profiler.StartFrame();
        work();
        if (s_Now < start + length) s_Now = start + length;
        g_Profiler.EndFrame();
    }
    void Section(int32_t kind, int32_t id, int64_t length) {
        g_Profiler.Push(kind, id);
        s_Now += length;
        g_Profiler.Pop();
    }
    Block Send(bool* single = nullptr) {
        LocalBuffer b(64, buffer_grow, 1);
        g_Profiler.WriteToBuffer(&b);
        Reader r{b.m_data};
        Block out;
        out.frames = r.S32();
        if (single) *single = b.m_position == 4;
        if (out.frames == 0) return out;
        out.frameMs = r.F32();
        out.stepMs = r.F32();
        out.frameToFrameMs = r.F32();
        const int32_t n = r.S32();
        for (int32_t i = 0; n >= 2 && i < n; ++i) {
            Node node;
            node.code = r.U32();
            node.calls = r.U32();
            node.total = r.U32();
            node.child = r.S32();
            node.sibling = r.S32();
            out.nodes.push_back(node);
        }
        out.recorded = r.U32();
        while (r.p < b.m_data + b.m_position) out.words.push_back(r.U32());
        return out;
    }
    std::string DumpPath(const char* name) {
        m_dump = ::testing::TempDir() + name;
        return m_dump;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool m_newFormat = false;
    std::string m_dump;
};

TEST_F(Profiler, SameScriptSharesANodeUnderOneParentAndGetsItsOwnUnderAnother) {
    Enable();
    Frame(1000, [&] {
        g_Profiler.Push(PROFILE_KIND_PASS, PROFILE_PASS_HANDLE_STEP);
        Section(PROFILE_KIND_CODE, 5, 10);
        Section(PROFILE_KIND_CODE, 5, 30);
        g_Profiler.Pop();
        g_Profiler.Push(PROFILE_KIND_PASS, PROFILE_PASS_HANDLE_ALARM);
        Section(PROFILE_KIND_CODE, 5, 7);
        g_Profiler.Pop();
    });
    const Block b = Send();
    ASSERT_EQ(b.frames, 1);
    // root, step pass, its script, alarm pass, its script: links root -> step -> script, step's
    // sibling alarm -> script.
    ASSERT_EQ(b.nodes.size(), 5u);
    EXPECT_EQ(b.nodes[0].code, 0u);
    EXPECT_EQ(b.nodes[0].child, 1);
    EXPECT_EQ(b.nodes[1].code, 600004u);
    EXPECT_EQ(b.nodes[1].sibling, 3);
    EXPECT_EQ(b.nodes[2].code, 100005u);
    EXPECT_EQ(b.nodes[2].calls, 2u);
    EXPECT_EQ(b.nodes[2].total, 40u);
    EXPECT_EQ(b.nodes[3].code, 600008u);
    EXPECT_EQ(b.nodes[4].code, 100005u);
    EXPECT_EQ(b.nodes[4].calls, 1u);
    EXPECT_EQ(b.nodes[4].total, 7u);
    EXPECT_EQ(b.recorded, 0u);  // new-format package: no frame records
}

TEST_F(Profiler, OpeningCostIsTakenOutOfEveryFigure) {
    Enable();
    s_Tick = 1;  // every reading costs a microsecond
    Frame(0, [&] {
        g_Profiler.Push(PROFILE_KIND_CODE, 1);
        s_Now += 100;
        g_Profiler.Pop();
    });
    const Block b = Send();
    ASSERT_EQ(b.nodes.size(), 2u);
    // Push reads twice (1 µs of overhead); the section's own 100 µs and the Pop's reading remain.
    EXPECT_EQ(b.nodes[1].total, 101u);
}

TEST_F(Profiler, ASendWithoutFramesIsOneZeroAndTheNextCarriesThem) {
    Enable();
    bool single = false;
    EXPECT_EQ(Send(&single).frames, 0);
    EXPECT_TRUE(single);
    Frame(2000, [] {});
    Frame(3000, [] {});
    // Inside a frame nothing is sent and nothing is reset.
    g_Profiler.StartFrame();
    EXPECT_EQ(Send(&single).frames, 0);
    EXPECT_TRUE(single);
    s_Now += 4000;
    g_Profiler.EndFrame();
    const Block b = Send();
    EXPECT_EQ(b.frames, 3);
    EXPECT_FLOAT_EQ(b.frameMs, 9.0f);
    EXPECT_FLOAT_EQ(b.frameToFrameMs, 5.0f);
    EXPECT_TRUE(b.nodes.empty());  // only the root: no node list
    // A new period starts empty.
    EXPECT_EQ(Send().frames, 0);
}

TEST_F(Profiler, StepTimeAndDoAStepNode) {
    Enable();
    Frame(1000, [&] {
        g_Profiler.StepStart();
        s_Now += 250;
        g_Profiler.StepEnd();
    });
    const Block b = Send();
    EXPECT_FLOAT_EQ(b.stepMs, 0.25f);
    ASSERT_EQ(b.nodes.size(), 2u);
    EXPECT_EQ(b.nodes[1].code, 600021u);
}

TEST_F(Profiler, PausedOrDisabledFramesAreNotMeasured) {
    Enable();
    g_Profiler.SetPaused(true);
    Frame(1000, [] { EXPECT_FALSE(g_ProfilerActive); });
    g_Profiler.SetPaused(false);
    g_Profiler.SetEnabled(false);
    Frame(1000, [] { EXPECT_FALSE(g_ProfilerActive); });
    EXPECT_EQ(Send().frames, 0);
    // Pausing inside a frame stops the sections at once; the next frame mends the open ones.
    g_Profiler.SetEnabled(true);
    Frame(1000, [&] {
        g_Profiler.Push(PROFILE_KIND_CODE, 3);
        g_Profiler.SetPaused(true);
    });
    g_Profiler.SetPaused(false);
    Frame(1000, [&] { Section(PROFILE_KIND_CODE, 4, 5); });
    const Block b = Send();
    EXPECT_EQ(b.frames, 1);
    ASSERT_EQ(b.nodes.size(), 3u);
    EXPECT_EQ(b.nodes[2].code, 100004u);
    EXPECT_EQ(b.nodes[2].calls, 1u);
    EXPECT_EQ(b.nodes[0].child, 1);  // a root child, not under the section left open
    EXPECT_EQ(b.nodes[1].sibling, 2);
}

TEST_F(Profiler, PopToClosesOnlyTheSectionsAboveItsDepth) {
    Enable();
    Frame(1000, [&] {
        const int32_t depth = g_Profiler.Depth();
        g_Profiler.Push(PROFILE_KIND_CODE, 1);
        g_Profiler.Push(PROFILE_KIND_CODE, 2);
        g_Profiler.Push(PROFILE_KIND_BUILTIN, 3);
        EXPECT_EQ(g_Profiler.Depth(), depth + 3);
        g_Profiler.PopTo(depth);
        EXPECT_EQ(g_Profiler.Depth(), depth);
        g_Profiler.PopTo(depth);  // nothing more
        g_Profiler.Pop();         // an empty stack ignores it
    });
    EXPECT_EQ(Send().nodes.size(), 4u);
}

TEST_F(Profiler, OldFormatKeepsFrameRecords) {
    g_GameHeader.newFormat = false;
    Enable();
    Frame(1000, [&] { Section(PROFILE_KIND_CODE, 9, 40); });
    Frame(500, [] {});
    const Block b = Send();
    ASSERT_EQ(b.recorded, 1u);
    // Frame 1: time, step, n = 2, root {0, 0, links}, node {100009, 40, links}; frame 2 has the
    // same two nodes with the node's frame time cleared.
    const std::vector<uint32_t> want = {1000, 0, 2, 0, 0, (0xFFFFu << 16) | 1u, 100009, 40, 0xFFFFFFFFu,
                                        500,  0, 2, 0, 0, (0xFFFFu << 16) | 1u, 100009, 0,  0xFFFFFFFFu};
    EXPECT_EQ(b.words, want);
    EXPECT_EQ(Send().frames, 0);
}

// Frame records link nodes in 16 bits (0xFFFF for none): a tree past 65,535 nodes is written up to
// that many, no link pointing past them; figures past 32 bits saturate instead of wrapping.
TEST_F(Profiler, FrameRecordsNeitherWrapLinksNorTimes) {
    g_GameHeader.newFormat = false;
    Enable();
    constexpr int32_t kDepth = 70000;
    Frame(1000, [&] {
        for (int32_t i = 0; i < kDepth; ++i) g_Profiler.Push(PROFILE_KIND_CODE, i);
        g_Profiler.PopTo(0);
    });
    Block b = Send();
    ASSERT_EQ(b.recorded, 1u);
    ASSERT_GE(b.words.size(), 3u);
    const uint32_t n = b.words[2];
    EXPECT_EQ(n, 0xFFFFu);
    ASSERT_EQ(b.words.size(), 3u + 3u * n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t links = b.words[3 + 3 * i + 2];
        const uint32_t child = links & 0xFFFFu, sibling = links >> 16;
        EXPECT_TRUE(child == 0xFFFFu || child < n) << i;
        EXPECT_TRUE(sibling == 0xFFFFu || sibling < n) << i;
    }
    EXPECT_EQ(b.words[3 + 3 * (n - 1) + 2] & 0xFFFFu, 0xFFFFu);  // its child was not written

    constexpr int64_t kLong = 5000000000;  // past 2^32 microseconds
    Frame(kLong + 10, [&] { Section(PROFILE_KIND_CODE, 9, kLong); });
    b = Send();
    ASSERT_EQ(b.nodes.size(), 2u);
    EXPECT_EQ(b.nodes[1].total, 0xFFFFFFFFu);
    ASSERT_GE(b.words.size(), 9u);
    EXPECT_EQ(b.words[0], 0xFFFFFFFFu);  // the frame's time
    EXPECT_EQ(b.words[7], 0xFFFFFFFFu);  // the section's frame time
}

TEST_F(Profiler, TreeAndStackGrowPastTheirFirstSizes) {
    Enable();
    Frame(1000, [&] {
        for (int32_t i = 0; i < 40; ++i) g_Profiler.Push(PROFILE_KIND_CODE, i);  // a deep chain
        g_Profiler.PopTo(0);
        for (int32_t i = 0; i < 300; ++i) Section(PROFILE_KIND_BUILTIN, i, 1);  // a wide level
    });
    const Block b = Send();
    ASSERT_EQ(b.nodes.size(), 341u);
    EXPECT_EQ(b.nodes[40].code, 100039u);
    EXPECT_EQ(b.nodes[340].calls, 1u);
}

TEST_F(Profiler, DumpMergesByKeyNamesEntriesAndKeepsTheHeader) {
    const std::string path = DumpPath("profile_dump.txt");
    g_Profiler.Setup(path.c_str(), 0);
    const int32_t beyond = g_BuiltinCount + 7;
    Frame(2000, [&] {
        g_Profiler.StepStart();
        g_Profiler.Push(PROFILE_KIND_PASS, PROFILE_PASS_HANDLE_STEP);
        Section(PROFILE_KIND_CODE, 12345, 300);
        g_Profiler.Pop();
        Section(PROFILE_KIND_CODE, 12345, 100);  // the same code under another parent
        Section(PROFILE_KIND_BUILTIN, beyond, 50);
        g_Profiler.StepEnd();
    });
    g_Profiler.Finish();
    const std::string text = ReadFile(path);
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 11u);
    EXPECT_NE(lines[0].find(" (iOS)"), std::string::npos);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Frame Count:                   1");
    EXPECT_EQ(lines[3], "Frame total ms:                2");
    EXPECT_EQ(lines[4], "Average frame time(ms):        2.00");
    EXPECT_EQ(lines[5], "Average step time(ms):         0.45");
    EXPECT_EQ(lines[6], "");
    char header[128];
    snprintf(header, sizeof header, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    EXPECT_EQ(lines[7], header);
    // Largest first: the step (450), the merged code (400 in 2 calls), the pass (300), the built-in.
    char row[128];
    snprintf(row, sizeof row, "%-50s %-12.3f %-12.3f %.3f", "[DoAStep]", 0.45, 0.45, 1.0);
    EXPECT_EQ(lines[8], row);
    snprintf(row, sizeof row, "%-50s %-12.3f %-12.3f %.3f", "<?>", 0.4, 0.2, 2.0);
    EXPECT_EQ(lines[9], row);
    snprintf(row, sizeof row, "%-50s %-12.3f %-12.3f %.3f", "[HandleStep]", 0.3, 0.3, 1.0);
    EXPECT_EQ(lines[10], row);
    snprintf(row, sizeof row, "%-50s %-12.3f %-12.3f %.3f", "<?>", 0.05, 0.05, 1.0);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[11], row);
}

TEST_F(Profiler, DumpsAtTheFirstFrameEndPastTheInterval) {
    const std::string path = DumpPath("profile_interval.txt");
    g_Profiler.Setup(path.c_str(), 5);
    std::remove(path.c_str());
    Frame(1000000, [] {});  // its end starts the interval
    const auto exists = [&] {
        FILE* f = fopen(path.c_str(), "rb");
        if (f) fclose(f);
        return f != nullptr;
    };
    for (int32_t i = 0; i < 5; ++i) Frame(1000000, [] {});  // exactly 5 s later: not more than 5
    EXPECT_FALSE(exists());
    Frame(1, [] {});
    EXPECT_TRUE(exists());
    EXPECT_NE(ReadFile(path).find("Frame Count:                   7"), std::string::npos);
}

TEST_F(Profiler, UnwritableDumpIsLoggedAndSkipped) {
    g_Profiler.Setup("/nonexistent-dir/profile.txt", 0);
    Frame(1000, [] {});
    g_Profiler.Finish();  // no crash, nothing written
    EXPECT_EQ(Send().frames, 1);
}

TEST_F(Profiler, PassAndPlatformNames) {
    EXPECT_STREQ(Profiler_PassName(21), "DoAStep");
    EXPECT_STREQ(Profiler_PassName(26), "End_Frame");
    EXPECT_EQ(Profiler_PassName(27), nullptr);
    EXPECT_STREQ(Profiler_PlatformName(3), "iOS");
    EXPECT_STREQ(Profiler_PlatformName(18), "Windows UWP");
    EXPECT_STREQ(Profiler_PlatformName(19), "?");
}

// A frame's end closes profiling until the next frame starts (the game-end events after the last
// frame are outside every frame), and a second end of the same frame counts nothing.
TEST_F(Profiler, AFrameEndStopsProfilingUntilTheNextFrame) {
    Enable();
    Frame(1000, [] { EXPECT_TRUE(g_ProfilerActive); });
    EXPECT_FALSE(g_ProfilerActive);
    g_Profiler.EndFrame();
    EXPECT_EQ(Send().frames, 1);
}

}  // namespace

}  // namespace Profiler_test
