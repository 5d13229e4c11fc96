// Paths: splitting, directory creation, the bundle and save-area prefixes and their host defaults.
#include "Platform/MemoryManager.h"
#include "Platform/PlatformPaths.h"
#include "host/Host_Log.h"
#include "host/Host_Paths.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace PlatformPaths_test {

namespace fs = std::filesystem;

namespace {

// Takes ownership of a returned text.
std::string Take(char* text) {
    // A null result becomes "<null>", so a comparison with it fails with readable text instead of
    // building a std::string from a null pointer. The copy has to come before the free, which ends
    // the life of the text.
    std::string copy = text ? text : "<null>";
    MM_Free(text);
    return copy;
}

TEST(Path, Splitting) {
    struct Case {
        const char* path;
        const char* withSeparator;
        const char* withoutSeparator;
        const char* fileName;
        const char* extension;
    };
    // Both '/' and '\' count as separators, and the last of either kind ends the directory:
    // "a\b/c.png" splits after "a\b/". The extension runs from the last dot of the whole path,
    // even one in a folder name, so "dir.v2/file" gives ".v2/file"; a path without a dot gives an
    // empty text.
    const Case cases[] = {
        {"dir/sub/file.txt", "dir/sub/", "dir/sub", "file.txt", ".txt"},
        {"file.txt", "", "", "file.txt", ".txt"},
        {"/file.txt", "/", "", "file.txt", ".txt"},
        {"a\\b/c.png", "a\\b/", "a\\b", "c.png", ".png"},
        {"c.tar.gz", "", "", "c.tar.gz", ".gz"},
        {"README", "", "", "README", ""},
        {"dir.v2/file", "dir.v2/", "dir.v2", "file", ".v2/file"},
        {"dir\\", "dir\\", "dir", "", ""},
        {"ünï/çødé.txt", "ünï/", "ünï", "çødé.txt", ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The second argument decides whether the final separator stays: "/file.txt" gives "/"
        // with 1 and an empty text with 0.
        EXPECT_EQ(Take(Path_GetDirectory(c.path, 1)), c.withSeparator);
        EXPECT_EQ(Take(Path_GetDirectory(c.path, 0)), c.withoutSeparator);
        EXPECT_EQ(Take(Path_GetFileName(c.path)), c.fileName);
        EXPECT_EQ(Take(Path_GetExtension(c.path)), c.extension);
        // No drive is split off: the whole path comes back, in a text of its own that Take frees.
        EXPECT_EQ(Take(Platform_GetDrive(c.path)), c.path);
    }
}

TEST(Path, NextPowerOfTwo) {
    // Zero stays zero and a power of two is its own answer, so 8 gives 8 while 5 rounds up to 8.
    // 0x80000000 is the largest power of two that 32 bits hold, which makes it the last input with
    // an exact answer.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {1000, 1024}, {0x80000000u, 0x80000000u}};
    for (auto [n, expected] : cases) EXPECT_EQ(NextPowerOfTwo(n), expected) << n;
}

TEST(Platform, EnvironmentAndFixedAnswers) {
    setenv("VANTLE_TEST_VARIABLE", "value 1", 1);
    EXPECT_EQ(Take(Platform_GetEnvironmentVariable("VANTLE_TEST_VARIABLE")), "value 1");
    unsetenv("VANTLE_TEST_VARIABLE");
    // An unset variable gives a null pointer rather than an empty text, so the result is compared
    // directly and there is nothing to free.
    EXPECT_EQ(Platform_GetEnvironmentVariable("VANTLE_TEST_VARIABLE"), nullptr);
    EXPECT_EQ(Platform_GetTempDirectory(), nullptr);
    EXPECT_FALSE(VertexFormat_NeedsConversion());
    std::string executable = Platform_GetExecutablePath();
    // This depends on the test program's own file or folder name containing "vantle_tests";
    // renaming the binary means changing the text here.
    EXPECT_NE(executable.find("vantle_tests"), std::string::npos) << executable;
}

// A scratch folder for each test; the path settings are put back afterwards.
class PathsOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/vantle_paths_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = fs::canonical(pattern);
        const char* xdg = getenv("XDG_DATA_HOME");
        // Kept apart from the text because an unset variable and one set to an empty text would
        // both leave m_xdg empty, yet TearDown must restore them differently.
        m_hadXdg = xdg != nullptr;
        // Copied now, since a later setenv or unsetenv can invalidate the pointer getenv returned.
        if (xdg) m_xdg = xdg;
    }
    void TearDown() override {
        Platform_SetBundlePath(nullptr);
        Platform_SetSavePath(nullptr);
        Platform_SetPendingGamePath(nullptr);
        if (m_hadXdg) setenv("XDG_DATA_HOME", m_xdg.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        fs::remove_all(m_root);
    }
    // Pass a path without a leading '/': joining an absolute path would replace m_root and leave
    // the scratch folder. A trailing separator is kept, which the directory tests rely on.
    std::string At(const std::string& relative) const { return (m_root / relative).string(); }

    fs::path m_root;
    bool m_hadXdg = false;
    std::string m_xdg;
};

TEST_F(PathsOnDisk, CreateDirectoriesMakesEveryLevel) {
    EXPECT_TRUE(Path_CreateDirectories(At("a/b/c/").c_str()));
    EXPECT_TRUE(fs::is_directory(At("a/b/c")));
    EXPECT_TRUE(Path_CreateDirectories(At("a/b").c_str())) << "already there";
    EXPECT_TRUE(Path_CreateDirectories(At("a\\").c_str()) || fs::is_directory(At("a\\"))) << "one trailing '\\' goes";
    // The temporary stream closes at the end of the statement, so the file exists on disk before
    // the next check.
    std::ofstream(At("file")) << "x";
    EXPECT_FALSE(Path_CreateDirectories(At("file/sub").c_str())) << "a file stands in the way";
    EXPECT_FALSE(Path_CreateDirectories(nullptr));
    EXPECT_FALSE(Path_CreateDirectories(""));
    EXPECT_TRUE(Path_CreateDirectories("/"));
}

TEST_F(PathsOnDisk, PrefixesFromTheHostSettings) {
    fs::create_directories(At("bundle/games"));
    Platform_SetBundlePath(At("bundle").c_str());
    Platform_SetSavePath(At("saves").c_str());
    EXPECT_EQ(std::string(Platform_GetBundleDirectory()), At("bundle") + "/");
    EXPECT_EQ(std::string(Platform_GetSaveDirectory()), At("saves") + "/");
    EXPECT_FALSE(fs::exists(At("saves"))) << "the save area is made by the game's first write, not by asking for it";

    fs::create_directories(At("saves"));
    // Each file exists in only one of the two places, so finding both proves that the lookup
    // covers the bundle as well as the save area.
    std::ofstream(At("bundle/options.ini")) << "[iOS]";
    std::ofstream(At("saves/hiscore.dat")) << "1";
    EXPECT_TRUE(Platform_FileExists("options.ini"));
    EXPECT_TRUE(Platform_FileExists("hiscore.dat"));
    EXPECT_FALSE(Platform_FileExists("missing.dat"));
}

TEST_F(PathsOnDisk, DefaultSaveAreaIsAPerGameFolderUnderTheDataHome) {
    fs::create_directories(At("My Game!/games"));
    // No save path is set in this test, so the save directory has to be derived: data home, then
    // "vantle", then the last name of the bundle path.
    setenv("XDG_DATA_HOME", At("data").c_str(), 1);
    Platform_SetBundlePath(At("My Game!").c_str());
    EXPECT_EQ(std::string(Platform_GetSaveDirectory()), At("data/vantle/My Game!") + "/");
    EXPECT_FALSE(fs::exists(At("data/vantle"))) << "nothing is made until the game writes";

    unsetenv("XDG_DATA_HOME");
    char save[4096];
    setenv("HOME", "/home/player", 1);  // restored by the process ending; nothing here reads it later
    // With XDG_DATA_HOME unset the data home falls back to .local/share under HOME. The last name
    // here is "..", which would climb out of the vantle folder, so "game" takes its place.
    ASSERT_TRUE(Host_DefaultSaveDirectory("/games/..", save, sizeof save));
    EXPECT_STREQ(save, "/home/player/.local/share/vantle/game") << "no folder name escapes the data home";
}

// The save folder's name keeps the bundle folder's name readable and keeps different names apart:
// printable text and whole UTF-8 characters stay, anything else (and '%' itself) is "%XX".
TEST(Path, SaveFolderNamesKeepDifferentBundleNamesApart) {
    const char* xdg = getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate xdg; afterwards xdg is only tested for null. This
    // test has no fixture to put the variable back.
    const std::string before = xdg ? xdg : "";
    setenv("XDG_DATA_HOME", "/data", 1);
    // The '%' rows show why the escape character is itself escaped: "100%" becomes "100%25", so a
    // folder really named "100%25" has to become "100%2525" or the two would share saves. Bytes
    // that form no valid UTF-8, such as overlong forms and surrogates, are escaped one by one.
    struct Row {
        const char* bundle;
        const char* folder;
    } rows[] = {
        {"/games/my game \xC3\xBC\xC3\xB1\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC", "my game \xC3\xBC\xC3\xB1\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC"},
        {"/games/my_game___", "my_game___"},
        {"/games/100%", "100%25"},
        {"/games/100%25", "100%2525"},
        {"/games/tab\there", "tab%09here"},
        {"/games/broken\xFF\xC3", "broken%FF%C3"},
        {"/games/overlong\xC0\xAF", "overlong%C0%AF"},
        {"/games/surrogate\xED\xA0\x80", "surrogate%ED%A0%80"},
        {"/games/..", "game"},
        {"/", "game"},
    };
    char save[4096];
    for (const Row& row : rows) {
        ASSERT_TRUE(Host_DefaultSaveDirectory(row.bundle, save, sizeof save)) << row.bundle;
        EXPECT_EQ(std::string(save), std::string("/data/vantle/") + row.folder) << row.bundle;
    }
    // Names too long to keep whole are cut within a file system's 255 bytes and still differ.
    const std::string stem(300, 'x');
    std::string a, b;
    // The two names differ only in their 301st character, well past the 255-byte limit, so simply
    // cutting them would make them equal.
    ASSERT_TRUE(Host_DefaultSaveDirectory(("/games/" + stem + "a").c_str(), save, sizeof save));
    a = save;
    ASSERT_TRUE(Host_DefaultSaveDirectory(("/games/" + stem + "b").c_str(), save, sizeof save));
    b = save;
    EXPECT_NE(a, b);
    EXPECT_LE(a.size() - std::string("/data/vantle/").size(), 255u);
    // The 19 characters are the 13 of "/data/vantle/" and the first 6 of the stem, so a shortened
    // name still begins readably.
    EXPECT_EQ(a.compare(0, 19, "/data/vantle/xxxxxx"), 0) << a;
    if (xdg) setenv("XDG_DATA_HOME", before.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

TEST_F(PathsOnDisk, BundleOfAGameFile) {
    fs::create_directories(At("shipped/games"));
    fs::create_directories(At("loose"));
    std::ofstream(At("shipped/games/game.ios")) << "x";
    std::ofstream(At("loose/game.ios")) << "x";
    char bundle[4096];
    // A game inside a folder named "games" belongs to the bundle one level up; otherwise its own
    // folder is the bundle. The result has no trailing '/', unlike the prefixes from
    // Platform_GetBundleDirectory.
    ASSERT_TRUE(Host_BundleDirectoryForGame(At("shipped/games/game.ios").c_str(), bundle, sizeof bundle));
    EXPECT_EQ(std::string(bundle), At("shipped"));
    ASSERT_TRUE(Host_BundleDirectoryForGame(At("loose/game.ios").c_str(), bundle, sizeof bundle));
    EXPECT_EQ(std::string(bundle), At("loose"));
}

TEST_F(PathsOnDisk, PendingGameMovesBothPrefixes) {
    Platform_SetSavePath(At("saves").c_str());
    // The pending game wins over the save path set just before. Both prefixes become the folder
    // holding the file, with "games" kept, and that folder need not exist.
    Platform_SetPendingGamePath(At("next/games/game.ios").c_str());
    EXPECT_EQ(std::string(Platform_GetBundleDirectory()), At("next/games") + "/");
    EXPECT_EQ(std::string(Platform_GetSaveDirectory()), At("next/games") + "/");

    std::vector<std::string> log;
    // The lambda captures nothing, so it can serve as a plain function pointer; the log reaches it
    // through the user pointer.
    HostLogSink previous = Host_SetLogSink({[](void* user, const char* line) {
                                                static_cast<std::vector<std::string>*>(user)->push_back(line);
                                            },
                                            &log});
    Platform_SetPendingGamePath(std::string(2039, 'p').c_str());
    EXPECT_EQ(Platform_GetBundleDirectory(), nullptr);
    EXPECT_EQ(Platform_GetSaveDirectory(), nullptr);
    // Restored before the ASSERT below, which can leave the test early: the sink points at the
    // local log and must not outlive it.
    Host_SetLogSink(previous);
    ASSERT_EQ(log.size(), 2u) << "each use tries again and says why it failed";
    EXPECT_EQ(log[0], "Path error attempting to set save pre pend.");
}

}  // namespace

}  // namespace PlatformPaths_test
