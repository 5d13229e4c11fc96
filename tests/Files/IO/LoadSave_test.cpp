// The save-area and bundle rules (escapes and links out of a root refused), whole-file reads and
// writes, existence tests, and the temporary files of interrupted writes.
#include "FileRoots.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "Platform/MemoryManager.h"

namespace LoadSave_test {

namespace {

using LoadSavePaths = FileRoots;

// The buffer is returned whatever the result code, so this relies on LoadSave_MapSavePath leaving
// an empty, terminated string when it refuses a name.
std::string MapSave(const char* name, int32_t* code = nullptr) {
    char dest[LOADSAVE_PATH_SIZE];
    int32_t r = LoadSave_MapSavePath(dest, name);
    if (code) *code = r;
    return dest;
}

// Unlike the save rule, the bundle rule returns 0 even for a name it refuses; only a null name
// gives -1. A refusal has to be recognised by the empty path.
std::string MapBundle(const char* name) {
    char dest[LOADSAVE_PATH_SIZE];
    EXPECT_EQ(LoadSave_MapBundlePath(dest, name), name ? 0 : -1);
    return dest;
}

TEST_F(LoadSavePaths, SaveRuleMapsIntoTheSaveAreaAndRefusesEscapes) {
    // Absolute names below the working directory move to the same place in the save area, and
    // those already in the save area stay put. Dot steps are worked out before the check, so
    // "a/./b/../c.txt" is accepted while "a/../../x" ends one level too high. Letter case is kept,
    // and an overlong name is refused, not cut short.
    struct Case {
        std::string name;
        std::string expected;  // empty: refused
    } cases[] = {
        {"data.sav", save + "data.sav"},
        {"sub\\x.txt", save + "sub/x.txt"},
        {working + "a.txt", save + "a.txt"},
        {working + "deep\\b.txt", save + "deep/b.txt"},
        {save + "kept/c.txt", save + "kept/c.txt"},
        {"a/./b/../c.txt", save + "a/c.txt"},
        {"a//b", save + "a/b"},
        {"dir/", save + "dir/"},
        {"Mixed Case.TXT", save + "Mixed Case.TXT"},
        {"a/..", save},
        {"../x", ""},
        {"..\\x", ""},
        {"a/../../x", ""},
        {"/etc/hosts", ""},
        {"/var/x", ""},
        {working + "../escape.txt", ""},
        {save + "../outside", ""},
        {std::string(5000, 'n'), ""},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters because one of the names is 5000 long.
        SCOPED_TRACE(c.name.substr(0, 80));
        // 99 is neither of the expected codes, so a call that left it unset would fail the
        // comparison.
        int32_t code = 99;
        EXPECT_EQ(MapSave(c.name.c_str(), &code), c.expected);
        EXPECT_EQ(code, c.expected.empty() ? -1 : 0);
    }
    int32_t code = 0;
    EXPECT_EQ(MapSave(nullptr, &code), "");
    EXPECT_EQ(code, -1);
}

TEST_F(LoadSavePaths, SaveRuleUsesTheBundleForAbsoluteNamesBeforeTheWorkingDirectoryIsKnown) {
    LoadSave_SetWorkingDirectory(nullptr);
    EXPECT_EQ(MapSave((bundle + "x.txt").c_str()), save + "x.txt");
    // Now only the bundle root is stripped from the front, so the working directory's own folder
    // name stays in the result as "games/".
    EXPECT_EQ(MapSave((working + "x.txt").c_str()), save + "games/x.txt");
    EXPECT_EQ(MapSave("/etc/passwd"), "");
}

TEST_F(LoadSavePaths, BundleRuleFoldsBelowTheRootAndStaysInside) {
    // Names are lower-cased, spaces become underscores, and a path found inside the bundle is
    // rebuilt below the working directory. One step up from there is still inside the bundle, so
    // "../Info.plist" is accepted; the longer climbs leave it and are refused.
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"My File.TXT", working + "my_file.txt"},
        {"../Info.plist", working + "info.plist"},
        {"Sub\\Dir/./X.PNG", working + "sub/dir/x.png"},
        {bundle + "Other/F.txt", working + "other/f.txt"},
        {working + "A B", working + "a_b"},
        {"/etc/hosts", ""},
        {"../../../../../../etc/hosts", ""},
        {"..\\..\\..\\..\\..\\..\\etc\\hosts", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MapBundle(c.name.c_str()), c.expected);
    }
    EXPECT_EQ(MapBundle(nullptr), "");

    LoadSave_SetWorkingDirectory(nullptr);
    EXPECT_EQ(MapBundle("Sub/File Name.TXT"), bundle + "sub/file_name.txt");
    // With the bundle itself as the starting point, a single step up already leaves it.
    EXPECT_EQ(MapBundle("../x"), "");
}

TEST_F(LoadSavePaths, ResolveRelativeKeepsNamesBelowTheirStart) {
    // Either slash counts as a separator, so a leading backslash makes a name absolute too. A
    // trailing slash survives.
    struct Case {
        const char* name;
        const char* expected;  // null: refused
    } cases[] = {
        {"a/b.txt", "a/b.txt"}, {"a\\b.txt", "a/b.txt"}, {"./a/../b", "b"}, {"dir/", "dir/"},
        {"../x", nullptr},      {"a/../../x", nullptr},   {"/abs", nullptr}, {"\\abs", nullptr},
    };
    for (const Case& c : cases) {
        char out[64];
        bool ok = LoadSave_ResolveRelative(c.name, out, sizeof out);
        EXPECT_EQ(ok, c.expected != nullptr) << c.name;
        if (ok && c.expected) {
            EXPECT_STREQ(out, c.expected) << c.name;
        }
    }
    // "abcdef" needs 7 bytes with its terminator; a result that does not fit is refused, not
    // truncated.
    char tiny[4];
    EXPECT_FALSE(LoadSave_ResolveRelative("abcdef", tiny, sizeof tiny));
}

TEST_F(LoadSavePaths, WholeFilesReadWriteAndExist) {
    // Writes create the directory chain and land in the save area.
    const char data[] = "hello";
    EXPECT_EQ(LoadSave_WriteFile("one/two/three.txt", data, 5), 1);
    EXPECT_EQ(Get(save + "one/two/three.txt"), "hello");
    EXPECT_TRUE(LoadSave_SaveFileExists("one/two/three.txt"));
    EXPECT_FALSE(LoadSave_BundleFileExists("one/two/three.txt"));
    // Directories are not files.
    EXPECT_FALSE(LoadSave_SaveFileExists("one/two"));

    // A zero-length file reads as one NUL byte with length 0.
    EXPECT_EQ(LoadSave_WriteFile("empty.bin", nullptr, 0), 1);
    // 99 shows that the read sets the length itself, even to 0.
    uint32_t length = 99;
    uint8_t* block = LoadSave_ReadSaveFile("empty.bin", &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(block[0], 0);
    // The block belongs to the caller, who must free it with MM_Free.
    MM_Free(block);

    Put(working + "levels/l1.dat", "bundle bytes");
    EXPECT_TRUE(LoadSave_BundleFileExists("Levels/L1.DAT"));
    block = LoadSave_ReadBundleFile("Levels\\L1.dat", &length);
    ASSERT_NE(block, nullptr);
    // The string is built from the reported length, so the test does not depend on a terminator
    // after the data.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), length), "bundle bytes");
    MM_Free(block);
    EXPECT_EQ(LoadSave_ReadSaveFile("missing.txt", &length), nullptr);

    // Refused names write nothing anywhere.
    EXPECT_EQ(LoadSave_WriteFile("../escaped.txt", data, 5), 0);
    EXPECT_EQ(LoadSave_WriteFile((root / "abs.txt").c_str(), data, 5), 0);
    EXPECT_FALSE(Exists((root / "escaped.txt").string()));
    EXPECT_FALSE(Exists((root / "abs.txt").string()));
    // The file exists and the path would lead back to it, but the name climbs above its start on
    // the way, and that alone refuses it.
    EXPECT_FALSE(LoadSave_SaveFileExists("../saves/one/two/three.txt"));

    // A write that cannot complete leaves the old file as it was (the target is a directory here).
    std::filesystem::create_directories(save + "taken");
    EXPECT_EQ(LoadSave_WriteFile("taken", data, 5), 0);
    EXPECT_TRUE(std::filesystem::is_directory(save + "taken"));
}

TEST_F(LoadSavePaths, DirectoryForPathUsesTheLastSeparator) {
    // Everything before the last separator is created as folders and the last part is left alone.
    // A name without a separator gives no folder to create, so the call returns false.
    EXPECT_TRUE(File_CreateDirectoryForPath((save + "p/q/file.txt").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(save + "p/q"));
    EXPECT_FALSE(Exists(save + "p/q/file.txt"));
    EXPECT_FALSE(File_CreateDirectoryForPath("no_separator"));
}

TEST_F(LoadSavePaths, LinksLeadingOutOfTheirRootAreNotFollowed) {
    namespace fs = std::filesystem;
    Put((root / "outside.txt").string(), "secret");
    Put(save + "real.txt", "inside");
    Put(working + "asset.txt", "asset");
    fs::create_symlink(root / "outside.txt", save + "out_file");
    // A link to a folder matters even for names that do not exist yet: "out_dir/new.txt" has no
    // file to inspect, so the folder it would be created in has to be resolved.
    fs::create_symlink(root, save + "out_dir");
    // Its target does not exist, but writing through the link would create that file outside the
    // save area.
    fs::create_symlink(root / "nothing", save + "dangling");
    fs::create_symlink(save + "real.txt", save + "in_file");
    // This link leads back to the save area itself, so "in_dir/in_dir/new.txt" passes through it
    // twice and still ends inside.
    fs::create_symlink(save, save + "in_dir");
    fs::create_symlink(root / "outside.txt", working + "out_file");
    fs::create_symlink(working + "asset.txt", working + "in_file");
    // A link from the save area into the bundle leaves the save area too.
    fs::create_symlink(working + "asset.txt", save + "to_bundle");

    fs::create_symlink(root, working + "out_dir");

    struct Case {
        const char* name;
        bool follows;
    };
    const Case saveCases[] = {
        {"out_file", false}, {"out_dir/outside.txt", false}, {"out_dir/new.txt", false}, {"dangling", false},
        {"to_bundle", false}, {"in_file", true}, {"in_dir/real.txt", true}, {"in_dir/in_dir/new.txt", true},
    };
    for (const Case& c : saveCases) {
        int32_t code = 0;
        EXPECT_EQ(!MapSave(c.name, &code).empty(), c.follows) << c.name;
        EXPECT_EQ(code, c.follows ? 0 : -1) << c.name;
    }
    const Case bundleCases[] = {
        {"out_file", false}, {"out_dir/outside.txt", false}, {"in_file", true}, {"Asset.txt", true},
    };
    for (const Case& c : bundleCases) EXPECT_EQ(!MapBundle(c.name).empty(), c.follows) << c.name;
    uint32_t length = 0;
    EXPECT_EQ(LoadSave_ReadSaveFile("out_file", &length), nullptr);
    EXPECT_EQ(LoadSave_ReadBundleFile("out_file", &length), nullptr);
    EXPECT_FALSE(LoadSave_SaveFileExists("out_file"));
    EXPECT_FALSE(LoadSave_BundleFileExists("out_file"));
    EXPECT_EQ(LoadSave_WriteFile("out_file", "x", 1), 0);
    EXPECT_EQ(LoadSave_WriteFile("out_dir/new.txt", "x", 1), 0);
    // MapSave gives an empty string for this refused name, so the folder call receives a path
    // without a separator and returns false.
    EXPECT_FALSE(File_CreateDirectoryForPath(MapSave("out_dir/made/x.txt").c_str()));
    // The result codes alone would not show a write that went through a link, so the places the
    // links point at are checked as well.
    EXPECT_EQ(Get((root / "outside.txt").string()), "secret");
    EXPECT_FALSE(Exists((root / "new.txt").string()));
    EXPECT_FALSE(Exists((root / "made").string()));
    EXPECT_FALSE(Platform_FileExists("out_file"));

    uint8_t* block = LoadSave_ReadSaveFile("in_file", &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), length), "inside");
    MM_Free(block);
    EXPECT_TRUE(LoadSave_BundleFileExists("in_file"));
    EXPECT_EQ(LoadSave_WriteFile("in_dir/sub/new.txt", "y", 1), 1);
    // The file is looked up by its real path, which shows that the write went through the link and
    // made the missing "sub" folder there.
    EXPECT_EQ(Get(save + "sub/new.txt"), "y");
}

TEST_F(LoadSavePaths, PipesAreNotReadAsFiles) {
    // A reader would wait for ever on a pipe nobody writes to.
    ASSERT_EQ(mkfifo((save + "pipe").c_str(), 0600), 0);
    uint32_t length = 7;
    EXPECT_EQ(LoadSave_ReadSaveFile("pipe", &length), nullptr);
    // The length started at 7, so a failed read also resets it to 0.
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(LoadSave_SaveFileExists("pipe"));
}

TEST_F(LoadSavePaths, WritesLeaveNoTemporaryFileAndOrphansAreRemovedAtStart) {
    namespace fs = std::filesystem;
    EXPECT_EQ(LoadSave_WriteFile("kept.sav", "new", 3), 1);
    EXPECT_EQ(LoadSave_WriteFile("kept.sav", "newer", 5), 1);
    EXPECT_EQ(Get(save + "kept.sav"), "newer");
    size_t files = 0;
    // The walk covers the whole save area, so a temporary file left in a subfolder would be
    // counted too.
    for (const auto& entry : fs::recursive_directory_iterator(save)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "no temporary file is left beside the target";

    // What interrupted writes leave, beside names that only look alike.
    struct Case {
        const char* name;
        bool orphan;
    };
    // An orphan's name has something before ".~wr" and exactly six letters or digits after it. The
    // near misses have none, only three, an empty front part, or a dash among the six.
    const Case cases[] = {
        {"a.sav.~wrAb12Cd", true}, {"deep/er/b.~wrZZZZZZ", true}, {"c.~wr", false},
        {"d.~wrABC", false},       {".~wrABCDEF", false},         {"e.~wrAB-DEF", false},
        {"f.sav", false},
    };
    for (const Case& c : cases) {
        Put(save + c.name, "partial");
        EXPECT_EQ(LoadSave_IsWriteTemporary(c.name), c.orphan) << c.name;
    }
    // One still being written by another running game: its writer holds the lock.
    Put(save + "busy.~wrQwErTy", "in progress");
    // An flock lock belongs to this one opening of the file, so the sweep, opening the file
    // afresh, finds it taken although both run in the same process.
    int busy = open((save + "busy.~wrQwErTy").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    // A link is never followed to remove what it points at.
    Put((root / "outside.~wrAAAAAA").string(), "not ours");
    // The link's own name has the orphan form as well, yet it must neither be counted nor lead to
    // the file behind it.
    fs::create_symlink(root / "outside.~wrAAAAAA", save + "link.~wrBBBBBB");

    // Only the two table entries marked as orphans count; the locked file and the link do not.
    EXPECT_EQ(LoadSave_RemoveWriteOrphans(), 2);
    for (const Case& c : cases) EXPECT_EQ(Exists(save + c.name), !c.orphan) << c.name;
    EXPECT_TRUE(Exists(save + "busy.~wrQwErTy"));
    EXPECT_TRUE(Exists((root / "outside.~wrAAAAAA").string()));
    // Closing the only descriptor drops the lock, so the next sweep takes the file as an orphan.
    close(busy);
    EXPECT_EQ(LoadSave_RemoveWriteOrphans(), 1) << "once its writer is gone";
}

// The start-up sweep walks no link to a folder (a loop back into the save area, or a folder outside
// it holding what looks like an orphan), and stops at its depth limit on a deep tree.
TEST_F(LoadSavePaths, OrphanSweepFollowsNoFolderLinkAndStopsOnDeepTrees) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "elsewhere");
    Put((root / "elsewhere" / "kept.~wrAAAAAA").string(), "not ours");
    fs::create_directory_symlink(root / "elsewhere", save + "out");
    fs::create_directories(save + "loop");
    // "again" points at the folder that holds it and "top" at the save area above it; a sweep that
    // followed either would come back to the same folder over and over.
    fs::create_directory_symlink(save + "loop", save + "loop/again");
    fs::create_directory_symlink(save, save + "loop/top");
    std::string deep = save;
    // Forty nested folders, chosen to lie beyond the sweep's depth limit.
    for (int i = 0; i < 40; ++i) deep += "d/";
    fs::create_directories(deep);
    Put(save + "loop/x.~wrBBBBBB", "orphan");
    Put(deep + "y.~wrCCCCCC", "orphan out of reach");
    // Following "out" would have removed the file in "elsewhere" and raised the count, so 1 shows
    // that only the real folders were walked.
    EXPECT_EQ(LoadSave_RemoveWriteOrphans(), 1) << "the orphan inside the real folder, once";
    EXPECT_FALSE(Exists(save + "loop/x.~wrBBBBBB"));
    EXPECT_TRUE(Exists((root / "elsewhere" / "kept.~wrAAAAAA").string()));
    EXPECT_TRUE(Exists(deep + "y.~wrCCCCCC")) << "past the depth limit nothing is looked at";
}

// A name of the write temporaries' form would be taken for an interrupted write and removed at the
// next start: the game cannot make (or read) such a file; names that only resemble it stay its own.
TEST_F(LoadSavePaths, ANameOfTheTemporaryFilesFormIsRefusedAndNoFileIsMade) {
    EXPECT_NE(LoadSave_WriteFile("notes.~wrAbCdEf", "mine", 4), 1);
    EXPECT_NE(LoadSave_WriteFile("sub/notes.~wr123456", "mine", 4), 1);
    EXPECT_FALSE(Exists(save + "notes.~wrAbCdEf"));
    char mapped[LOADSAVE_PATH_SIZE];
    // The refusal comes from the mapping itself, with -1 and an empty path, so it does not depend
    // on the write failing later.
    EXPECT_EQ(LoadSave_MapSavePath(mapped, "notes.~wrAbCdEf"), -1);
    EXPECT_STREQ(mapped, "");
    // Each name misses the form in one way: five characters after the mark, seven, a dash among
    // the six, or no dot before the tilde.
    for (const char* kept : {"notes.~wrAbCdE", "notes.~wrAbCdEfg", "notes.~wrAbCd-f", "notes~wrAbCdEf"}) {
        EXPECT_EQ(LoadSave_WriteFile(kept, "mine", 4), 1) << kept;
        // The sweep runs after each write, with the files of the earlier rounds still there, so 0
        // means that none of them is taken for an orphan.
        EXPECT_EQ(LoadSave_RemoveWriteOrphans(), 0) << kept;
        EXPECT_TRUE(Exists(save + kept)) << kept;
    }
}

}  // namespace

}  // namespace LoadSave_test
