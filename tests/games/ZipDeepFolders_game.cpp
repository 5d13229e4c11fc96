// zip_unzip of archives whose names imply many folders: every part of an entry's name is a folder
// made on the disk, so a few entries with names hundreds of parts deep, or many entries each in
// folders of their own, made folders without bound (2,000 entries 500 deep, a 4.2 MB archive, froze
// the game for 74 s making a million folders). An archive whose names pass the folder limits is
// refused whole, as one past the entry limit is, and so is one whose names have more parts in all
// than the limit (each part is looked for on the disk); one at the limits extracts.
#include <filesystem>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "games/ZipWriter.h"

namespace ZipDeepFolders_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

// "d/d/.../d/" of `folders` folders.
std::string Chain(int folders) {
    std::string chain;
    for (int d = 0; d < folders; ++d) chain += "d/";
    return chain;
}

struct Archive {
    const char* what;
    int entries;
    std::string (*name)(int);
    bool extracts;  // else refused whole: nothing written, the call gives 0
    long folders;   // the folders made under the destination when it extracts
};

const Archive kArchives[] = {
    {"400 entries each in a chain 500 deep", 400,
     [](int i) { return "e" + std::to_string(i) + "/" + Chain(499) + "f"; }, false, 0},
    {"one name of 65 parts", 1, [](int) { return Chain(64) + "f"; }, false, 0},
    {"5,001 entries in two folders of their own each", 5001,
     [](int i) { return "e" + std::to_string(i) + "/a/f"; }, false, 0},
    {"1,600 names of 64 parts in one chain (102,400 parts in all)", 1600,
     [](int i) { return Chain(63) + "f" + std::to_string(i); }, false, 0},
    {"one name of 64 parts", 1, [](int) { return Chain(63) + "f"; }, true, 63},
    {"5,000 entries in two folders of their own each", 5000,
     [](int i) { return "e" + std::to_string(i) + "/a/f"; }, true, 10000},
    {"300 entries sharing one chain 63 deep", 300, [](int i) { return Chain(63) + "f" + std::to_string(i); }, true, 63},
};

}  // namespace

TEST(ZipDeepFoldersGame, ArchivesNamingMoreFoldersThanTheLimitsAreRefusedWhole) {
    for (const Archive& a : kArchives) {
        SCOPED_TRACE(a.what);
        const std::string save = games::FreshDir("zipdeep") + "/save";
        fs::create_directories(save);
        // One-byte stored entries, entry i named by a.name(i).
        ASSERT_TRUE(ziptest::WriteZip(save + "/deep.zip", a.entries,
                                      [&a](int i) { return ziptest::ZipEntry{a.name(i), "x"}; }));
        const std::string create = SetGlobal("n", Call("zip_unzip", {Str("deep.zip"), Str("out")})) +
                                   games::Print("count") + Show(Global("n")) + games::EndGame(0);
        kit::Package p = games::SingleRoomGame(create, "");
        games::RunOptions options;
        options.saveDir = save;
        const games::GameResult run = games::RunGame(p, options);
        ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
        long folders = 0, files = 0;
        if (fs::exists(save + "/out"))
            for (const auto& item : fs::recursive_directory_iterator(save + "/out")) {
                folders += item.is_directory();
                files += item.is_regular_file();
            }
        if (a.extracts) {
            EXPECT_EQ(run.NumberOnLineAfter("count"), a.entries);
            EXPECT_EQ(files, a.entries);
            EXPECT_EQ(folders, a.folders);
        } else {
            EXPECT_EQ(run.NumberOnLineAfter("count"), 0);
            EXPECT_TRUE(run.OutputContains("nothing extracted")) << run.output;
            EXPECT_EQ(folders + files, 0);
        }
    }
}

}  // namespace ZipDeepFolders_game
