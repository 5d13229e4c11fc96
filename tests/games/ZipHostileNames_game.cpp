// zip_unzip of an archive whose entry names try to leave the destination folder or to make what the
// folder already holds lead elsewhere: names that climb ("../", "a/../../", with '\\' too), absolute
// names, drive names, a write temporary's name, two entries of one name, a file and a folder of one
// name, a link entry, and a link already in the save area that leads outside it. Nothing is written
// outside the destination; a link entry comes out as a plain file; of two entries of one name the
// last stays.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "games/ZipWriter.h"

namespace ZipHostileNames_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces every `from` in the file's bytes with `to` (of the same length): the local header's name
// and the central directory's.
int RenameInBytes(const std::string& path, const std::string& from, const std::string& to) {
    std::string bytes = ReadText(path);
    int n = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1), ++n)
        bytes.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return n;
}

}  // namespace

TEST(ZipHostileNamesGame, NothingIsWrittenOutsideTheDestination) {
    const std::string base = games::FreshDir("ziphostile");
    const std::string save = base + "/save", outside = base + "/outside";
    fs::create_directories(save + "/out");
    fs::create_directories(outside);
    // A link in the destination that leads outside the save area (left by a device, not a game).
    fs::create_directory_symlink(outside, save + "/out/away");
    // samf.txt is renamed same.txt in the written bytes: libzip will not add two entries of one name.
    const std::vector<ziptest::ZipEntry> entries = {
        {"../climb1.txt", "x"},         {"a/../../climb2.txt", "x"}, {"..\\climb3.txt", "x"},
        {"a\\..\\..\\climb4.txt", "x"}, {"/abs1.txt", "x"},          {"//abs2.txt", "x"},
        {"C:drive.txt", "x"},           {"away/through.txt", "x"},  {"away/../../climb5.txt", "x"},
        {"same.txt", "first"},          {"samf.txt", "second"},     {"d", "a file"},
        {"d/inner.txt", "x"},           {"t.~wrABCDEF", "x"},        {"link.txt", "/etc/passwd", true},
        {"./dot/./ok.txt", "ok"},
    };
    ASSERT_TRUE(ziptest::WriteZip(save + "/hostile.zip", entries));
    ASSERT_EQ(RenameInBytes(save + "/hostile.zip", "samf.txt", "same.txt"), 2) << "both names of the second entry";
    const std::string create = SetGlobal("n", Call("zip_unzip", {Str("hostile.zip"), Str("out")})) + games::Print("count") +
                               Show(Global("n")) + games::EndGame(0);
    kit::Package p = games::SingleRoomGame(create, "");
    games::RunOptions options;
    options.saveDir = save;
    const games::GameResult run = games::RunGame(p, options);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(run.NumberOnLineAfter("count"), double(entries.size())) << run.output;
    // Nothing outside the destination: the folder outside stays empty, and every file the save
    // area holds but the archive lies below out/.
    int outsideFiles = 0;
    for (const auto& item : fs::recursive_directory_iterator(outside)) {
        ++outsideFiles;
        ADD_FAILURE() << "written outside the save area: " << item.path();
    }
    EXPECT_EQ(outsideFiles, 0);
    for (const auto& item : fs::recursive_directory_iterator(base)) {
        if (!item.is_regular_file() || item.is_symlink()) continue;
        const std::string path = item.path().string();
        if (path == save + "/hostile.zip") continue;
        EXPECT_EQ(path.rfind(save + "/out/", 0), 0u) << "written outside the destination: " << path;
        EXPECT_EQ(path.find(".~wr"), std::string::npos) << "a write temporary left: " << path;
    }
    EXPECT_EQ(ReadText(save + "/out/same.txt"), "second") << "the last of two entries of one name stays";
    EXPECT_EQ(ReadText(save + "/out/dot/ok.txt"), "ok");
    struct stat info;
    if (lstat((save + "/out/link.txt").c_str(), &info) == 0) {
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "a link entry is a file";
    }
    EXPECT_TRUE(fs::is_symlink(save + "/out/away")) << "the link in the destination is left as it was";
}

}  // namespace ZipHostileNames_game
