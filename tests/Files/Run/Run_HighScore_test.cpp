// The high-score table: insertion order and ties, the "hiscore.dat" layout byte by byte, round trips
// through the save area, and missing, short and damaged files leaving the cleared table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/IO/FileRoots.h"
#include "Files/Run/Run_HighScore.h"
#include "Platform/MemoryManager.h"

namespace Run_HighScore_test {

namespace {

class HighScore : public FileRoots {
protected:
    void SetUp() override {
        FileRoots::SetUp();
        // HighScore_Clear() leaves the changed flag as it is, so the load is needed to give each
        // test a known start.
        HighScore_Clear();
        HighScore_Load();  // clears the changed flag
    }
    void TearDown() override {
        HighScore_Free();
        FileRoots::TearDown();
    }
    static void ExpectCleared() {
        for (int32_t rank = 1; rank <= HIGHSCORE_ENTRIES; ++rank) {
            EXPECT_STREQ(HighScore_GetName(rank), "<nobody>") << rank;
            EXPECT_EQ(HighScore_GetValue(rank), 0) << rank;
        }
    }
    // The encoder hands over an allocated block that the caller must free. The string is built
    // with the length because the data contains zero bytes.
    static std::string Encoded() {
        uint32_t n = 0;
        uint8_t* bytes = HighScore_Encode(&n);
        std::string out(reinterpret_cast<char*>(bytes), n);
        MM_Free(bytes);
        return out;
    }
    std::string File() const { return save + HIGHSCORE_FILE; }
};

// The low byte comes first: 300 is 0x012C and becomes 2C 01 00 00.
std::string U32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST_F(HighScore, AddKeepsOlderEqualScoresAboveAndDropsTheTenth) {
    for (int i = 0; i < 10; ++i) HighScore_Add(("p" + std::to_string(i)).c_str(), 100);
    EXPECT_STREQ(HighScore_GetName(1), "p0");
    EXPECT_STREQ(HighScore_GetName(10), "p9");
    HighScore_Add("late", 100);  // no rank has a lower score: unchanged
    EXPECT_STREQ(HighScore_GetName(10), "p9");
    // The new best entry takes rank 1 and pushes the others down one: p0 goes to rank 2, p8 to
    // rank 10, and p9 falls off the end.
    HighScore_Add("best", 101);
    EXPECT_STREQ(HighScore_GetName(1), "best");
    EXPECT_EQ(HighScore_GetValue(1), 101);
    EXPECT_STREQ(HighScore_GetName(2), "p0");
    EXPECT_STREQ(HighScore_GetName(10), "p8");
    EXPECT_TRUE(HighScore_Changed());
    // Ranks run from 1 to 10. Those outside give the score 0 and an empty name instead of failing.
    EXPECT_EQ(HighScore_GetValue(0), 0);
    EXPECT_STREQ(HighScore_GetName(11), "");
}

TEST_F(HighScore, FileLayoutPadsNamesWithF0) {
    HighScore_Add("abcde", 7);
    const std::string bytes = Encoded();
    // "HISC", size, then "abcde": 4 + 5 + 3 bytes of 0xF0 + 4 bytes of score.
    std::string expect = "HISC" + U32(0) + U32(5) + "abcde" + std::string(3, char(0xF0)) + U32(7);
    // "<nobody>" already fills 8 bytes and gets no padding. Each entry here takes 4 + 8 + 4 = 16
    // bytes, so the file has 8 + 10 * 16 = 168.
    for (int i = 0; i < 9; ++i) expect += U32(8) + "<nobody>" + U32(0);
    // The stored size counts the whole file, tag and size field included, so it can be filled in
    // only when the rest is complete.
    memcpy(&expect[4], U32(uint32_t(expect.size())).data(), 4);
    EXPECT_EQ(bytes, expect);
}

TEST_F(HighScore, RoundTripsThroughTheSaveArea) {
    HighScore_Add("alice", 300);
    HighScore_Add("bob", 200);
    HighScore_Add("x", -5);  // below every score of the cleared table: not entered
    HighScore_Add(std::string(300, 'n').c_str(), 150);  // kept to the longest name a file may hold
    HighScore_Save();
    EXPECT_FALSE(HighScore_Changed());
    ASSERT_TRUE(Exists(File()));
    const std::string written = Get(File());
    EXPECT_EQ(written, Encoded());

    // The table is emptied first, so the names checked below can only come from the file.
    HighScore_Clear();
    HighScore_Load();
    EXPECT_STREQ(HighScore_GetName(1), "alice");
    EXPECT_EQ(HighScore_GetValue(1), 300);
    EXPECT_STREQ(HighScore_GetName(2), "bob");
    EXPECT_EQ(std::string(HighScore_GetName(3)), std::string(HIGHSCORE_MAX_NAME, 'n'));
    EXPECT_EQ(HighScore_GetValue(3), 150);
    EXPECT_STREQ(HighScore_GetName(4), "<nobody>");
    EXPECT_STREQ(HighScore_GetName(10), "<nobody>");
    EXPECT_EQ(HighScore_GetValue(10), 0);
    EXPECT_FALSE(HighScore_Changed());
}

TEST_F(HighScore, ClearWithoutAddWritesNothing) {
    HighScore_Add("kept", 9);
    HighScore_Save();
    const std::string before = Get(File());
    HighScore_Clear();
    HighScore_Save();  // the changed flag stayed clear
    EXPECT_EQ(Get(File()), before);
}

TEST_F(HighScore, MissingShortOrDamagedFilesLeaveTheClearedTable) {
    HighScore_Add("good", 50);
    // This file has 164 bytes: 8 of header, 4 + 4 + 4 for "good", and nine entries of 16. The
    // first name length therefore sits at offset 8, where the next variants change it.
    const std::string good = Encoded();
    std::string longName = good;
    memcpy(&longName[8], U32(257).data(), 4);
    // In 32 bits, 0xFFFFFFF0 + 16 wraps to 0, so a bounds check that simply adds to this length
    // could take it for a small one.
    std::string hugeName = good;
    memcpy(&hugeName[8], U32(0xFFFFFFF0u).data(), 4);
    std::string bigger = good;
    memcpy(&bigger[4], U32(uint32_t(good.size()) + 1).data(), 4);
    std::string smallStored = good;
    memcpy(&smallStored[4], U32(uint32_t(good.size()) - 4).data(), 4);  // ends inside the last score
    std::string tinyStored = good;
    memcpy(&tinyStored[4], U32(3).data(), 4);
    std::string wrongTag = good;
    wrongTag[0] = 'X';
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"tag only", "HISC"},
        {"header only", "HISC" + U32(8)},
        {"cut in an entry", good.substr(0, good.size() / 2)},
        {"cut before the last score", good.substr(0, good.size() - 2)},
        {"stored size larger than the file", bigger},
        {"stored size ends inside an entry", smallStored},
        {"stored size below the header", tinyStored},
        {"name longer than 256", longName},
        {"name length near 2^32", hugeName},
        {"wrong tag", wrongTag},
    };
    for (const auto& r : rows) {
        Put(File(), r.bytes);
        HighScore_Clear();
        HighScore_Load();
        // Several rows still begin with the intact entry "good". The table must stay cleared for
        // them too, so entries read before the damage is found may not be kept.
        ExpectCleared();
        EXPECT_FALSE(HighScore_Changed()) << r.what;
    }
    std::filesystem::remove(File());
    HighScore_Clear();
    HighScore_Load();
    ExpectCleared();

    // A file with room to spare after its stored size is read up to that size.
    Put(File(), good + "trailing bytes");
    // The table is still cleared from the step before, so finding "good" shows that the extra
    // bytes did not make the load fail.
    HighScore_Load();
    EXPECT_STREQ(HighScore_GetName(1), "good");
}

TEST_F(HighScore, EmptyNameInTheFileReadsAsEmpty) {
    // An empty name takes no bytes and no padding, so each entry is 8 bytes and the file 8 + 10 *
    // 8 = 88. The name must come back as "" and not as the "<nobody>" of a cleared table.
    std::string bytes = "HISC" + U32(0) + U32(0) + U32(42);
    for (int i = 0; i < 9; ++i) bytes += U32(0) + U32(1);
    memcpy(&bytes[4], U32(uint32_t(bytes.size())).data(), 4);
    Put(File(), bytes);
    HighScore_Load();
    EXPECT_STREQ(HighScore_GetName(1), "");
    EXPECT_EQ(HighScore_GetValue(1), 42);
    EXPECT_EQ(HighScore_GetValue(10), 1);
}

}  // namespace

}  // namespace Run_HighScore_test
