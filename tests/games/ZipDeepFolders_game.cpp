// zip_unzip of an archive whose entries, within the entry limit, each lie in a folder chain of its
// own hundreds of folders deep: every entry makes as many folders as its name has parts. The folders
// an extraction makes must be bounded as its entries are (or the names' depth): here 400 entries 500
// deep must not make 200,000 folders. (Disabled, fails now: every folder is made. At 2,000 entries,
// a 4.2 MB archive, the optimised build froze for 74 s making 1,000,000 folders; at the entry limit,
// with names of the longest path, it would make ten million.) The time the call took is printed.
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "games/GameExpr.h"

namespace ZipDeepFolders_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

constexpr int kEntries = 400;
constexpr int kDepth = 500;

// Entry i: "e<i>/d/d/.../d/f" with kDepth folders, one byte, stored.
bool WriteDeepZip(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    std::string chain;
    for (int d = 1; d < kDepth; ++d) chain += "d/";
    static const char kByte[] = "x";
    bool ok = true;
    for (int i = 0; i < kEntries && ok; ++i) {
        const std::string name = "e" + std::to_string(i) + "/" + chain + "f";
        zip_source_t* source = zip_source_buffer(archive, kByte, 1, 0);
        const zip_int64_t index = source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW) : -1;
        if (source && index < 0) zip_source_free(source);
        ok = index >= 0 && zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0;
    }
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

}  // namespace

TEST(ZipDeepFoldersGame, DISABLED_TheFoldersAnArchiveMakesAreBounded) {
    const std::string save = games::FreshDir("zipdeep") + "/save";
    fs::create_directories(save);
    ASSERT_TRUE(WriteDeepZip(save + "/deep.zip"));
    std::printf("archive of %d entries %d folders deep: %ju bytes\n", kEntries, kDepth, uintmax_t(fs::file_size(save + "/deep.zip")));
    const std::string create = SetGlobal("t", Call("get_timer")) +
                               SetGlobal("n", Call("zip_unzip", {Str("deep.zip"), Str("out")})) +
                               SetGlobal("t", Call("get_timer") + Global("t") + "sub.v.v\n") + games::Print("count") +
                               Show(Global("n")) + games::Print("micros") + Show(Global("t")) + games::EndGame(0);
    kit::Package p = games::SingleRoomGame(create, "");
    games::RunOptions options;
    options.saveDir = save;
    options.timeoutSeconds = 900;
    const games::GameResult run = games::RunGame(p, options);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    const double seconds = run.NumberOnLineAfter("micros") / 1e6;
    long folders = 0;
    if (fs::exists(save + "/out"))
        for (const auto& item : fs::recursive_directory_iterator(save + "/out")) folders += item.is_directory();
    std::printf("zip_unzip gave %.0f in %.1f s and made %ld folders\n", run.NumberOnLineAfter("count"), seconds, folders);
    EXPECT_LT(folders, 100000);
    fs::remove_all(save + "/out");
}

}  // namespace ZipDeepFolders_game
