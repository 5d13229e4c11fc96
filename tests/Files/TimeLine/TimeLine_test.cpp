// Time lines: the moment look-ups the step pass uses, the edits of the built-ins (insertion order,
// one moment per time, the repeated last moment a deletion leaves), the table with its names, and
// the "TMLN" reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/MemoryManager.h"
#include "kit/TimeLineWriter.h"

namespace TimeLine_test {

// Gives the moments consecutive script numbers starting at `script`, in list order: {10, 20, 30,
// 40} with 1 makes scripts 1 to 4, so a slot read back later tells which moment it came from.
void AddMoments(CTimeLine& t, std::initializer_list<int32_t> times, int32_t script = 0) {
    for (int32_t time : times) t.AddMoment(time, script++);
}

// Walks up to GetCount(), so the repeated moments that deletions leave at the end are part of the
// result.
std::vector<int32_t> Times(const CTimeLine& t) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < t.GetCount(); ++i) out.push_back(t.GetTime(i));
    return out;
}

// Returns the raw slots: 0 means no action, and script n is held as 2n + 1, so even script 0
// differs from an empty slot.
std::vector<TimeLineSlot> Slots(const CTimeLine& t) {
    std::vector<TimeLineSlot> out;
    for (int32_t i = 0; i < t.GetCount(); ++i) out.push_back(t.GetEvent(i));
    return out;
}

// The two look-ups bracket a position that may lie between moments. At 10.5 the first at or after
// is index 1 (time 20) and the last at or before is index 0 (time 10); on an exact hit such as 10
// both give the same index. Running off the end gives the count, running off the start gives -1.
TEST(TimeLineMoments, FindFirstAtOrAfterAndLastAtOrBefore) {
    CTimeLine t;
    AddMoments(t, {10, 20, 30});
    const struct {
        double position;
        int32_t first, last;
    } cases[] = {{5, 0, -1}, {9.9, 0, -1}, {10, 0, 0}, {10.5, 1, 0}, {29.5, 2, 1}, {30, 2, 2}, {31, 3, 2}, {100, 3, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.FindFirstAtOrAfter(c.position), c.first) << c.position;
        EXPECT_EQ(t.FindLastAtOrBefore(c.position), c.last) << c.position;
    }
    // With no moments the same two limits apply: the count, here 0, and -1.
    const CTimeLine none;
    EXPECT_EQ(none.FindFirstAtOrAfter(3), 0);
    EXPECT_EQ(none.FindLastAtOrBefore(3), -1);
    EXPECT_EQ(t.FindMoment(20), 1);
    EXPECT_EQ(t.FindMoment(25), -1);
    // An index out of range reads as time 0, which is also a valid moment time, so callers have to
    // check the index rather than the result.
    EXPECT_EQ(t.GetTime(-1), 0);
    EXPECT_EQ(t.GetTime(3), 0);
    EXPECT_EQ(t.GetEvent(3), 0u);
}

TEST(TimeLineMoments, AddingKeepsTimeOrderAndOneMomentPerTime) {
    CTimeLine t;
    t.AddMoment(20, 1);
    t.AddMoment(10, 2);
    t.AddMoment(30, 3);
    t.AddMoment(15, 4);
    t.AddMoment(10, 9);  // a second moment at 10 is not made
    EXPECT_EQ(Times(t), (std::vector<int32_t>{10, 15, 20, 30}));
    // In time order the scripts are 2, 4, 1, 3, stored as 5, 9, 3, 7. The 5 in front also shows
    // that the second AddMoment at 10 left script 2 in place; script 9 would read 19.
    EXPECT_EQ(Slots(t), (std::vector<TimeLineSlot>{5, 9, 3, 7}));
    t.SetMomentScript(15, 100006);
    EXPECT_TRUE(TimeLineSlot_IsScript(t.GetEvent(1)));
    EXPECT_EQ(TimeLineSlot_Script(t.GetEvent(1)), 100006);
    t.SetMomentScript(16, 1);  // no moment there: nothing changes
    EXPECT_EQ(t.GetCount(), 4);
}

// Deletion moves the later moments down one place but keeps the count, so the freed last place
// repeats the final time with slot 0.
TEST(TimeLineMoments, DeletingLeavesAnEmptyMomentRepeatingTheLastTime) {
    CTimeLine t;
    AddMoments(t, {10, 20, 30, 40}, 1);
    t.DeleteMoment(20);
    EXPECT_EQ(Times(t), (std::vector<int32_t>{10, 30, 40, 40}));
    EXPECT_EQ(Slots(t), (std::vector<TimeLineSlot>{3, 7, 9, 0}));
    t.DeleteMoment(25);  // no moment at 25
    t.DeleteMoment(50);  // past the last
    EXPECT_EQ(t.GetCount(), 4);
    t.DeleteMoment(40);
    EXPECT_EQ(Times(t), (std::vector<int32_t>{10, 30, 40, 40}));
    // Time 40 now stands at indexes 2 and 3, and the delete takes the first, which held 9. The
    // empty moment moves down into index 2 and the last place is filled again, so both end up with
    // slot 0.
    EXPECT_EQ(Slots(t), (std::vector<TimeLineSlot>{3, 7, 0, 0}));
    t.Clear();
    EXPECT_EQ(t.GetCount(), 0);
    t.DeleteMoment(10);
    EXPECT_EQ(t.GetCount(), 0);
}

class TimeLineTable : public ::testing::Test {
protected:
    uint8_t* block = nullptr;
    void SetUp() override {
        TimeLine_Init();
        Code_ClearLoadError();
    }
    // The table is freed before the block, because it was loaded from those bytes.
    void TearDown() override {
        TimeLine_Free();
        MM_Free(block);
    }
    // Reads a TMLN chunk of these time lines; `corrupt` may change the bytes first.
    bool Load(const std::vector<kit::TimeLineDef>& defs,
              const std::function<void(std::vector<uint8_t>&, const kit::TimeLineChunk&)>& corrupt = {}) {
        // Load can run several times in one test, so the old table is dropped before its block is
        // freed below.
        TimeLine_Init();
        kit::Package p(17);
        auto chunk = kit::AddTimeLines(p, defs);
        std::vector<uint8_t> bytes = p.Build();
        // Runs after Build, when the bytes exist and the chunk's offsets can be used to index
        // them.
        if (corrupt) corrupt(bytes, *chunk);
        MM_Free(block);
        block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        return TimeLine_Load(block + chunk->chunk, chunk->chunkSize, PackageSpan{block, uint32_t(bytes.size())});
    }
};

TEST_F(TimeLineTable, LoadsNamesGapsAndMomentsInStoredOrder) {
    ASSERT_TRUE(Load({{.name = "tl_a", .moments = {{5, -1}, {1, -1}}},
                      {.absent = true},
                      {.name = "", .moments = {{0, -1}}},
                      {.name = "tl_d"}}))
        << Code_LastLoadError();
    EXPECT_EQ(TimeLine_Count(), 4);
    // The absent entry still takes up index 1: it counts towards the table length but not among
    // the existing time lines.
    EXPECT_EQ(TimeLine_CountExisting(), 3);
    EXPECT_STREQ(TimeLine_GetName(0), "tl_a");
    EXPECT_STREQ(TimeLine_GetName(1), "<undefined>");
    EXPECT_EQ(TimeLine_GetName(2), nullptr);  // a record without a name
    EXPECT_STREQ(TimeLine_GetName(-1), "<undefined>");
    EXPECT_EQ(TimeLine_Find("tl_d"), 3);
    EXPECT_EQ(TimeLine_Find(""), -1);
    EXPECT_EQ(TimeLine_Find("tl_b"), -1);
    // Not sorted again, and a moment without an action list has no action.
    EXPECT_EQ(Times(*TimeLine_Get(0)), (std::vector<int32_t>{5, 1}));
    EXPECT_EQ(TimeLine_Get(0)->GetEvent(0), 0u);
    // Exact look-ups have to work on unsorted times. With 5, 1 a binary search would miss one of
    // the two, whichever it probed first.
    EXPECT_EQ(TimeLine_Get(0)->FindMoment(1), 1);
    EXPECT_EQ(TimeLine_Get(0)->FindMoment(5), 0);
    EXPECT_EQ(TimeLine_MomentCount(0), 2);
    EXPECT_EQ(TimeLine_MomentCount(1), 0);
    EXPECT_EQ(TimeLine_MomentTime(0, 1), 1);
}

TEST_F(TimeLineTable, AddNamesByTheTableLengthAndDeleteShiftsLaterTimeLinesWithTheirNames) {
    ASSERT_TRUE(Load({{.name = "P"}, {.name = "Q"}, {.name = "R"}, {.name = "S"}, {.absent = true}}));
    // The new time line goes to the end, index 5, although index 4 is a gap; the number in its
    // name is the table length before the addition.
    EXPECT_EQ(TimeLine_Add(), 5);
    EXPECT_STREQ(TimeLine_GetName(5), "__newtimeline5");
    EXPECT_TRUE(TimeLine_Delete(1));
    EXPECT_STREQ(TimeLine_GetName(1), "R");
    EXPECT_STREQ(TimeLine_GetName(2), "S");
    // It moved from index 5 to 4 but keeps its name, so the number in a generated name need not
    // match the index.
    EXPECT_STREQ(TimeLine_GetName(4), "__newtimeline5");
    EXPECT_STREQ(TimeLine_GetName(5), "<undefined>");
    EXPECT_EQ(TimeLine_Count(), 6);
    EXPECT_EQ(TimeLine_Find("R"), 1);
    EXPECT_EQ(TimeLine_Find("__newtimeline5"), 4);
    // Index 5 is within the table length of 6 but was emptied by the shift, so there is nothing to
    // delete.
    EXPECT_FALSE(TimeLine_Delete(5));
    EXPECT_FALSE(TimeLine_Delete(-1));
    EXPECT_TRUE(TimeLine_Delete(4));  // the owned name goes with it
    EXPECT_EQ(TimeLine_Find("__newtimeline5"), -1);
}

TEST_F(TimeLineTable, CorruptChunksAreRefusedNamingTheChunk) {
    // Overwrites four bytes in little-endian order, lowest byte first.
    auto put = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    // Each case damages one field. The positions in `c` count from the start of the package, as
    // they index `b` directly. The last two cases put the largest int32 and then a value that is
    // negative as an int32 into the same field, so an upper bound check on a signed count would
    // not be enough.
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&, const kit::TimeLineChunk&)> corrupt;
    } cases[] = {
        {"table", [&](std::vector<uint8_t>& b, const kit::TimeLineChunk& c) { put(b, c.chunk, 0x40000000u); }},
        {"record", [&](std::vector<uint8_t>& b, const kit::TimeLineChunk& c) { put(b, c.chunk + 4, 0xFFFFFF00u); }},
        {"name", [&](std::vector<uint8_t>& b, const kit::TimeLineChunk& c) { put(b, c.records[0], 0xFFFFFF00u); }},
        {"count", [&](std::vector<uint8_t>& b, const kit::TimeLineChunk& c) { put(b, c.records[0] + 4, 0x7FFFFFFFu); }},
        {"negative", [&](std::vector<uint8_t>& b, const kit::TimeLineChunk& c) { put(b, c.records[0] + 4, 0x80000000u); }},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Load({{.name = "tl", .moments = {{0, -1}, {4, -1}}}}, c.corrupt)) << c.what;
        EXPECT_NE(std::string(Code_LastLoadError()).find("TMLN"), std::string::npos) << c.what << ": " << Code_LastLoadError();
        // A refused chunk leaves no half-read table behind.
        EXPECT_EQ(TimeLine_Count(), 0) << c.what;
    }
}

}  // namespace TimeLine_test
