// Input recording and playback: the replay buffer recorded, saved, loaded and played (device 0
// replayed, the rest live, the random numbers repeated, one end event), its refusals and messages,
// refused files that never play with an earlier replay's flags, a replay cut inside a frame; the
// command-line file's records and its playback-wins rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/IO/FileRoots.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/IO/IO_Replay.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Random.h"
#include "Platform/RValue.h"

namespace IO_Replay_test {

namespace {

std::vector<std::string>* s_Lines = nullptr;

class Replay : public FileRoots {
protected:
    std::vector<std::string> lines;
    void SetUp() override {
        FileRoots::SetUp();
        s_Lines = &lines;
        OutputChannel_SetCaptureSink([](const char* text) {
            if (s_Lines) s_Lines->push_back(text);
        });
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        IO_Init();
        IO_SetDoubleClickEnabled(false);
        AsyncQueue_Clear();
    }
    void TearDown() override {
        // Buttons up and pointers back at the corner: mouse_x and its kin read these in later tests.
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        IO_ResetMousePositions();
        IO_End();
        AsyncQueue_Clear();
        OutputChannel_SetCaptureSink(nullptr);
        s_Lines = nullptr;
        g_CommandLine.record = g_CommandLine.playback = false;
        FileRoots::TearDown();
    }
    bool Said(const std::string& text) const {
        for (const std::string& l : lines)
            if (l == text) return true;
        return false;
    }
    int32_t Count(const std::string& text) const {
        int32_t n = 0;
        for (const std::string& l : lines) n += l == text;
        return n;
    }
    // Frame f's live input: device 0 down on even frames at (f, 2f), device 1 down on odd frames,
    // key 65 down every third frame.
    static void Live(int32_t f) {
        IO_UpdateMousePos(0, f, 2 * f);
        IO_SetRawButtons(0, f % 2 == 0 ? 1 : 0);
        IO_SetRawButtons(1, f % 2 == 1 ? 1 : 0);
        if (f % 3 == 0) IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 65, 65);
    }
    static std::string Device0() {
        return std::to_string(IO_MouseRawX(0)) + "," + std::to_string(IO_MouseRawY(0)) +
               (IO_ButtonDown(1, 0) ? " d" : "") + (IO_ButtonPressed(1, 0) ? " p" : "") +
               (IO_ButtonReleased(1, 0) ? " r" : "");
    }
    // Records 100 frames with flags 1 and saves them; what device 0 and the random generator did.
    void Record(const char* name, std::vector<std::string>* device0, std::vector<uint32_t>* randoms) {
        Random_SetSeed(1234);
        InputReplay_StartRecording(INPUT_REPLAY_MOUSE0);
        for (int32_t f = 0; f < 100; ++f) {
            Live(f);
            IO_Update();
            if (device0) device0->push_back(Device0());
        }
        for (int32_t i = 0; i < 5 && randoms; ++i) randoms->push_back(Random_Next());
        InputReplay_SaveRecording(name);
    }
    // The replay file as its decompressed values would be, written compressed into the save area.
    void PutReplay(const char* name, const std::vector<int32_t>& values) {
        LocalBuffer b(0, buffer_grow, 1);
        for (int32_t v : values) {
            RValue value{};
            RValue_SetReal(&value, v);
            b.Write(buffer_s32, &value);
        }
        int32_t length = 0;
        uint8_t* packed = b.Compress(0, b.m_position, &length);
        ASSERT_NE(packed, nullptr);
        ASSERT_EQ(LoadSave_WriteFile(name, packed, uint32_t(length)), 1);
        MM_Free(packed);
    }
};

TEST_F(Replay, ARecordingWithDeviceZeroPlaysBackDeviceZeroAndTheRandomNumbersWhileTheRestStaysLive) {
    std::vector<std::string> recorded;
    std::vector<uint32_t> randoms;
    Record("run.rec", &recorded, &randoms);
    EXPECT_FALSE(InputReplay_IsRecording());

    Random_SetSeed(99);
    InputReplay_LoadPlayback("run.rec");
    EXPECT_TRUE(Said("Found input playback of 100 frames \n"));
    InputReplay_StartPlayback();
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(Random_Next(), randoms[size_t(i)]) << i;
    for (int32_t f = 0; f < 100; ++f) {
        // Live input that differs from the recording: device 0 never down, device 1 always.
        IO_UpdateMousePos(0, 500, 500);
        IO_SetRawButtons(0, 0);
        IO_SetRawButtons(1, 1);
        if (f == 50) IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 66, 66);
        IO_Update();
        ASSERT_EQ(Device0(), recorded[size_t(f)]) << f;
        EXPECT_TRUE(IO_ButtonDown(1, 1)) << f;
        if (f == 50) {
            EXPECT_TRUE(IO_KeyPressed(66));
        }
    }
    EXPECT_TRUE(InputReplay_IsPlaying());
    EXPECT_EQ(AsyncQueue_Count(), 0);
    IO_Update();
    EXPECT_FALSE(InputReplay_IsPlaying());
    EXPECT_EQ(InputReplay_Frame(), 100);
    EXPECT_EQ(AsyncQueue_Count(), 1);
    IO_Update();
    IO_Update();
    EXPECT_EQ(AsyncQueue_Count(), 1);
    int32_t ends = 0;
    for (const std::string& l : lines) ends += l.rfind("Ending playback as we have reached the end of the buffer", 0) == 0;
    EXPECT_EQ(ends, 1);
}

TEST_F(Replay, RefusalsAreConsoleMessages) {
    InputReplay_StartRecording(INPUT_REPLAY_KEYBOARD);
    InputReplay_StartRecording(INPUT_REPLAY_KEYBOARD);
    EXPECT_TRUE(Said("Input already recording, can't record\n"));
    InputReplay_StartPlayback();
    EXPECT_TRUE(Said("Input already recording, can't playback\n"));
    InputReplay_SaveRecording("keys.rec");
    InputReplay_SaveRecording("keys.rec");
    EXPECT_TRUE(Said("Unable to find RecordBuffer, can't save recording\n"));
    InputReplay_RecordFrame();
    EXPECT_TRUE(Said("Not recording, can't record frame\n"));
    InputReplay_LoadPlayback("missing.rec");
    EXPECT_TRUE(Said("Unable to load file unable to playback input missing.rec\n"));

    InputReplay_LoadPlayback("keys.rec");
    EXPECT_TRUE(Said("Found input playback of 0 frames \n"));
    InputReplay_StartPlayback();
    InputReplay_StartPlayback();
    EXPECT_TRUE(Said("Input already playing back\n"));
    InputReplay_StartRecording(INPUT_REPLAY_MOUSE0);
    EXPECT_TRUE(Said("Input already playing back, can't record\n"));
    EXPECT_FALSE(InputReplay_IsRecording());
}

TEST_F(Replay, ARefusedFileNeverPlaysWithAnEarlierReplaysFlagsAndLength) {
    Record("good.rec", nullptr, nullptr);
    InputReplay_LoadPlayback("good.rec");
    // Another version, then bytes that are no zlib stream: each load replaces the good one.
    std::vector<int32_t> older(22, 0);
    older[0] = 20816;
    PutReplay("old.rec", older);
    ASSERT_EQ(LoadSave_WriteFile("junk.rec", "not packed", 10), 1);
    for (const char* name : {"old.rec", "junk.rec"}) {
        SCOPED_TRACE(name);
        InputReplay_End();
        AsyncQueue_Clear();
        lines.clear();
        InputReplay_LoadPlayback("good.rec");
        InputReplay_LoadPlayback(name);
        if (std::string(name) == "old.rec") {
            EXPECT_TRUE(Said("Version mismatch in input playback 20816 to 20817 \n"));
        }
        InputReplay_StartPlayback();
        IO_Update();
        EXPECT_FALSE(InputReplay_IsPlaying());
        EXPECT_TRUE(Said("Ending playback as we have reached the end of the buffer 0\n"));
        EXPECT_EQ(AsyncQueue_Count(), 1);
    }
}

TEST_F(Replay, AFrameCutShortEndsPlaybackLikeTheBuffersEnd) {
    // Header (version, seed, index, 16 words, reserved, 2 frames, flags 4, no name) and one whole
    // keyboard frame, then 100 values of the next: more than 16 bytes, less than a frame.
    std::vector<int32_t> values = {20817, 7, 0};
    values.resize(values.size() + 16, 1);
    values.insert(values.end(), {0, 2, INPUT_REPLAY_KEYBOARD});
    std::vector<int32_t> frame(773, 0);
    frame[2 + 65 * 3] = 1;  // key 65 down
    values.insert(values.end(), frame.begin(), frame.end());
    values.insert(values.end(), 100, 1);
    // The name: the single byte 4 and its terminator fit no s32, so the header is written by hand.
    LocalBuffer b(0, buffer_grow, 1);
    for (size_t i = 0; i < values.size(); ++i) {
        RValue v{};
        RValue_SetReal(&v, values[i]);
        b.Write(buffer_s32, &v);
        if (i == 21) b.WriteCString(nullptr);
    }
    int32_t length = 0;
    uint8_t* packed = b.Compress(0, b.m_position, &length);
    ASSERT_EQ(LoadSave_WriteFile("cut.rec", packed, uint32_t(length)), 1);
    MM_Free(packed);

    InputReplay_LoadPlayback("cut.rec");
    EXPECT_TRUE(Said("Found input playback of 2 frames \n"));
    InputReplay_StartPlayback();
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(65));
    EXPECT_TRUE(InputReplay_IsPlaying());
    IO_Update();
    EXPECT_FALSE(InputReplay_IsPlaying());
    EXPECT_FALSE(IO_KeyDown(2));
    EXPECT_EQ(AsyncQueue_Count(), 1);
}

TEST_F(Replay, TheCommandLineFileHoldsOneRecordAFrameAndPlaybackWins) {
    const std::string path = save + "input.bin";
    // Recording: N frames, N records.
    g_CommandLine.record = true;
    g_CommandLine.playback = false;
    MM_Free(g_CommandLine.recordFile);
    g_CommandLine.recordFile = String_Duplicate(path.c_str());
    IO_Init();
    IO_SetDoubleClickEnabled(false);
    for (int32_t f = 0; f < 7; ++f) {
        Live(f);
        IO_Update();
    }
    IO_End();
    EXPECT_EQ(std::filesystem::file_size(path), 7u * IO_FRAME_RECORD_BYTES);

    // Both flags: the file is only read. Frame 3 of the recording had key 65 pressed and device 0
    // up at (3, 6).
    g_CommandLine.record = g_CommandLine.playback = true;
    IO_Init();
    EXPECT_FALSE(g_CommandLine.record);
    EXPECT_TRUE(IO_PlaybackFileActive());
    EXPECT_FALSE(IO_RecordFileActive());
    for (int32_t f = 0; f < 4; ++f) {
        IO_SetRawButtons(0, 1);
        IO_Update();
    }
    EXPECT_TRUE(IO_KeyPressed(65));
    EXPECT_EQ(Device0(), "3,6 r");
    IO_End();
    EXPECT_EQ(std::filesystem::file_size(path), 7u * IO_FRAME_RECORD_BYTES);

    // A record whose text fills every entry: the last one still ends it.
    std::vector<uint8_t> record(IO_FRAME_RECORD_BYTES, 0);
    for (size_t i = 0; i < 1025; ++i) {
        const uint32_t c = 'x';
        std::memcpy(&record[4 + 4 * i], &c, 4);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(record.data(), 1, record.size(), f);
    std::fwrite(record.data(), 1, 100, f);  // a record cut short
    std::fclose(f);
    g_CommandLine.record = false;
    IO_Init();
    IO_Update();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'x'));
    IO_Update();
    IO_Update();
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 1024u);
}

// Hostile replay files: each loads or is refused, and plays to its end without a fault.
std::vector<int32_t> ReplayHeader() {
    std::vector<int32_t> header = {INPUT_REPLAY_VERSION, 1, 2};
    for (int32_t w = 0; w < 16; ++w) header.push_back(w);
    header.push_back(0);
    return header;
}

// A header cut short: reads past the data give the buffer's outside value (-3), which never becomes
// a seed, count or flags; the file is refused and plays nothing.
TEST_F(Replay, AReplayHeaderCutShortLoadsWithoutAFault) {
    std::vector<int32_t> nameless = ReplayHeader();
    nameless.insert(nameless.end(), {5, 1});  // the flags and the name missing
    for (const std::vector<int32_t>& file : {std::vector<int32_t>{INPUT_REPLAY_VERSION}, std::vector<int32_t>{INPUT_REPLAY_VERSION, 1}, nameless}) {
        PutReplay("short.rep", file);
        lines.clear();
        InputReplay_LoadPlayback("short.rep");
        EXPECT_TRUE(Said("Input playback short.rep is cut short in its header\n"));
        InputReplay_StartPlayback();
        for (int32_t f = 0; f < 6 && InputReplay_IsPlaying(); ++f) IO_Update();
        EXPECT_FALSE(InputReplay_IsPlaying());
        IO_End();
        IO_Init();
    }
}

// A name without its terminator, counts and flags of any value, positions at the int32 ends.
TEST_F(Replay, HostileNamesCountsAndPositionsPlayToTheEnd) {
    std::vector<int32_t> unterminated = ReplayHeader();
    unterminated.insert(unterminated.end(), {INT32_MAX, -1, 0x61616161, 0x61616161});
    std::vector<int32_t> extremes = ReplayHeader();
    extremes.insert(extremes.end(), {-5, 1, 4});
    for (int32_t f = 0; f < 3; ++f) {
        extremes.insert(extremes.end(), {f % 2 ? INT32_MIN : INT32_MAX, f % 2 ? INT32_MAX : INT32_MIN, INT32_MIN, INT32_MAX});
        for (int32_t k = 0; k < 17; ++k) extremes.push_back(k % 2 ? INT32_MIN : INT32_MAX);
    }
    for (const std::vector<int32_t>& file : {unterminated, extremes}) {
        PutReplay("hostile.rep", file);
        InputReplay_LoadPlayback("hostile.rep");
        InputReplay_StartPlayback();
        for (int32_t f = 0; f < 6 && InputReplay_IsPlaying(); ++f) IO_Update();
        EXPECT_FALSE(InputReplay_IsPlaying());
        IO_End();
        IO_Init();
    }
}

// A replay whose flags hold no device and no keyboard has empty frame blocks, which never move the
// read position: bytes after the header (more than 16 of them) must not keep it playing for ever.
// It ends on its first frame, as such a replay without the extra bytes does.
TEST_F(Replay, AReplayWithEmptyBlocksAndTrailingBytesEnds) {
    std::vector<int32_t> file = ReplayHeader();
    file.insert(file.end(), {100, 0, 4});  // 100 frames, flags 0, no name
    for (int32_t i = 0; i < 10; ++i) file.push_back(0);
    PutReplay("empty.rep", file);
    InputReplay_LoadPlayback("empty.rep");
    InputReplay_StartPlayback();
    for (int32_t f = 0; f < 300 && InputReplay_IsPlaying(); ++f) IO_Update();
    EXPECT_FALSE(InputReplay_IsPlaying());
    EXPECT_EQ(InputReplay_Frame(), 0);
    int32_t ends = 0;
    for (const std::string& l : lines) ends += l.rfind("Ending playback as we have reached the end of the buffer", 0) == 0;
    EXPECT_EQ(ends, 1);
}

// A replay asked for while recording or while another plays is refused at the start of its playback;
// the load before it must leave the frame count, flags, random state and the playing buffer as they
// were (a saved recording with the loaded file's frame count would describe blocks it lacks).
TEST_F(Replay, ALoadDuringARecordingLeavesTheRecordingWhole) {
    Record("first.rep", nullptr, nullptr);
    lines.clear();
    InputReplay_StartRecording(INPUT_REPLAY_MOUSE0);
    for (int32_t f = 0; f < 10; ++f) {
        Live(f);
        IO_Update();
    }
    Random_Next();  // the generator is no longer where first.rep starts it
    RandomState before, after;
    Random_SaveState(&before);
    InputReplay_LoadPlayback("first.rep");
    InputReplay_StartPlayback();
    EXPECT_TRUE(Said("Input already recording, can't playback\n"));
    EXPECT_FALSE(Said("Found input playback of 100 frames \n"));
    Random_SaveState(&after);
    EXPECT_EQ(after.seed, before.seed);
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(std::memcmp(after.words, before.words, sizeof after.words), 0);
    for (int32_t f = 10; f < 20; ++f) {
        Live(f);
        IO_Update();
    }
    InputReplay_SaveRecording("second.rep");
    lines.clear();
    InputReplay_LoadPlayback("second.rep");
    EXPECT_TRUE(Said("Found input playback of 20 frames \n"));

    // While the 20 frames play, asking for the 100 changes neither the frames left nor the buffer.
    InputReplay_StartPlayback();
    for (int32_t f = 0; f < 5; ++f) IO_Update();
    lines.clear();
    InputReplay_LoadPlayback("first.rep");
    InputReplay_StartPlayback();
    EXPECT_TRUE(Said("Input already playing back\n"));
    EXPECT_FALSE(Said("Found input playback of 100 frames \n"));
    int32_t played = 5;
    while (InputReplay_IsPlaying() && played < 200) {
        IO_Update();
        ++played;
    }
    EXPECT_EQ(played, 21);
}

}  // namespace

}  // namespace IO_Replay_test
