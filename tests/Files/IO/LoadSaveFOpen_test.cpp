// Buffered handles: root order, byte-order marks, append, CR LF conversion, the end rules of the
// readers, number parsing, seeking, and the whole-file write-back.
#include "FileRoots.h"

#include <cstring>

#include "Files/IO/LoadSaveFOpen.h"
#include "Platform/MemoryManager.h"

namespace LoadSaveFOpen_test {

namespace {

using FileHandles = FileRoots;

// Reads one byte at a time from the handle's current position and stops at the first read that
// does not return 1. The handle stays open, so the caller still has to close it.
std::string ReadAll(LoadSaveFile* f) {
    std::string out;
    char c;
    while (LoadSave_FRead(&c, 1, 1, f) == 1) out += c;
    return out;
}

TEST_F(FileHandles, ReadPrefersTheBundleAndWritesLandInTheSaveArea) {
    Put(working + "both.txt", "bundle");
    Put(save + "both.txt", "save");
    // The same name lies in both roots with different contents, so the bytes read tell which root
    // the open chose.
    LoadSaveFile* f = LoadSave_FOpen("both.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "bundle");
    EXPECT_EQ(LoadSave_FClose(f), 1);

    f = LoadSave_FOpen("both.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_FWrite("new", 1, 3, f), 3);
    EXPECT_EQ(Get(save + "both.txt"), "save");  // nothing reaches the file before the close
    EXPECT_EQ(LoadSave_FClose(f), 1);
    EXPECT_EQ(Get(save + "both.txt"), "new");
    EXPECT_EQ(Get(working + "both.txt"), "bundle");

    EXPECT_EQ(LoadSave_FOpen("nowhere.txt", "r"), nullptr);
    f = LoadSave_FOpen("fresh/empty.txt", "w");
    ASSERT_NE(f, nullptr);
    // Closing without a single write still has to create the folder and a file of length zero.
    EXPECT_EQ(LoadSave_FClose(f), 1);
    EXPECT_TRUE(Exists(save + "fresh/empty.txt"));
    EXPECT_EQ(Get(save + "fresh/empty.txt"), "");
}

TEST_F(FileHandles, TextModeSkipsTheByteOrderMark) {
    Put(save + "bom.txt", "\xEF\xBB\xBFhi");
    // Both handles are open on the same file at once and differ only in the mode letter; each must
    // start reading at its own beginning.
    LoadSaveFile* t = LoadSave_FOpen("bom.txt", "rt");
    LoadSaveFile* b = LoadSave_FOpen("bom.txt", "rb");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ReadAll(t), "hi");
    EXPECT_EQ(ReadAll(b), "\xEF\xBB\xBFhi");
    LoadSave_FClose(t);
    LoadSave_FClose(b);
}

TEST_F(FileHandles, AppendKeepsTheOldBytes) {
    Put(save + "log.txt", "old");
    LoadSaveFile* f = LoadSave_FOpen("log.txt", "a");
    ASSERT_NE(f, nullptr);
    // An append handle starts behind the existing bytes, so the position is 3 before anything is
    // written.
    EXPECT_EQ(LoadSave_FTell(f), 3);
    LoadSave_FWrite("+new", 1, 4, f);
    EXPECT_EQ(LoadSave_FClose(f), 1);
    EXPECT_EQ(Get(save + "log.txt"), "old+new");
}

TEST_F(FileHandles, PutsWritesCrLfLineEnds) {
    // A bare LF gains a CR, while an LF that already follows a CR is left alone, so the second
    // text is not turned into CR CR LF.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {{"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"\nx\n", "\r\nx\r\n"}, {"", ""}};
    for (const Case& c : cases) {
        LoadSaveFile* f = LoadSave_FOpen("puts.txt", "w");
        ASSERT_NE(f, nullptr);
        // The result counts the bytes after conversion: "a\nb" has 3 characters but returns 4.
        EXPECT_EQ(LoadSave_FPuts(f, c.text), int64_t(strlen(c.written))) << c.text;
        LoadSave_FClose(f);
        EXPECT_EQ(Get(save + "puts.txt"), c.written);
    }
}

TEST_F(FileHandles, ReadersAtTheEnd) {
    Put(save + "end.bin", std::string("\xC3", 1));
    LoadSaveFile* f = LoadSave_FOpen("end.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(LoadSave_FEof(f));
    // 0xC3 is 195, and 195 - 256 = -61. By the same rule a 0xFF byte comes back as -1, the value
    // also returned at the end, so only LoadSave_FEof tells the two apart.
    EXPECT_EQ(LoadSave_FGetc(f), -61);  // sign-extended
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LoadSave_FGetc(f), -1);
        // Reading at the end still moves the position on: it is 1 after the only byte, then 2, 3
        // and 4. The end tests must therefore hold beyond the length, not just at it.
        EXPECT_EQ(LoadSave_FTell(f), 2 + i);
        EXPECT_TRUE(LoadSave_FEof(f));
        EXPECT_TRUE(LoadSave_FEoln(f));
    }
    char c;
    // The position is now 4 in a one-byte file, so length minus position is negative and must
    // count as nothing left to read.
    EXPECT_EQ(LoadSave_FRead(&c, 1, 1, f), 0);
    // Starting from 5 shows that the output is set to 0 even when no number was found.
    double d = 5;
    EXPECT_EQ(LoadSave_FReadReal(f, &d), 0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(LoadSave_FSeek(f, 0, 2), 1);
    EXPECT_EQ(LoadSave_FSeek(f, 0, 7), 1);  // an unknown whence changes nothing
    LoadSave_FClose(f);
}

TEST_F(FileHandles, ReadRealSkipsWhiteSpaceAndStopsAtTheNumber) {
    // Skipped white space moves the position but is not part of the parsed count: "  12.5x" skips
    // 2 and parses 4, ending at 6. In "1e" the exponent has no digits, so only the "1" is taken.
    struct Case {
        const char* text;
        double value;
        int32_t parsed;
        int32_t position;
    } cases[] = {
        {"  12.5x", 12.5, 4, 6}, {"\r\n-3e2;", -300, 4, 6}, {"abc", 0, 0, 0}, {"1e", 1, 1, 1}, {"  ", 0, 0, 2},
    };
    for (const Case& c : cases) {
        LoadSaveFile* f = LoadSave_FOpenMemory(c.text, strlen(c.text));
        ASSERT_NE(f, nullptr);
        double d = -1;
        EXPECT_EQ(LoadSave_FReadReal(f, &d), c.parsed) << c.text;
        EXPECT_EQ(d, c.value) << c.text;
        EXPECT_EQ(LoadSave_FTell(f), c.position) << c.text;
        LoadSave_FClose(f);
    }
}

TEST_F(FileHandles, FailedWriteBackIsReportedAndKeepsNothingHalfDone) {
    // The open succeeds even for a name that leaves the save area; the failure shows only in the
    // result of the close, so a caller that ignores it loses the data unnoticed.
    LoadSaveFile* f = LoadSave_FOpen("../escape.txt", "w");
    ASSERT_NE(f, nullptr);
    LoadSave_FPuts(f, "x");
    EXPECT_EQ(LoadSave_FClose(f), 0);
    EXPECT_FALSE(Exists((root / "escape.txt").string()));

    std::filesystem::create_directories(save + "a_dir");
    f = LoadSave_FOpen("a_dir", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_FClose(f), 0);
}

TEST_F(FileHandles, ReadBundleFileThenHandsOverTheBlock) {
    Put(working + "cb.txt", "abc");
    struct Seen {
        std::string bytes;
        int calls = 0;
    } seen;
    // The callback owns the block and frees it. A missing file still gets its call, with a null
    // block, which is why the bytes stay "abc" after the second one; a null name returns false and
    // makes no call.
    auto callback = [](uint8_t* block, uint32_t length, void* user) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        if (block) s->bytes.assign(reinterpret_cast<char*>(block), length);
        MM_Free(block);
    };
    EXPECT_TRUE(LoadSave_ReadBundleFileThen("CB.txt", callback, &seen));
    EXPECT_TRUE(LoadSave_ReadBundleFileThen("missing", callback, &seen));
    EXPECT_FALSE(LoadSave_ReadBundleFileThen(nullptr, callback, &seen));
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.bytes, "abc");
}

}  // namespace

}  // namespace LoadSaveFOpen_test
