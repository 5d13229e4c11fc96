// zip_unzip of archives of many tiny entries, made at test time: up to the entry limit every file
// comes out whole; one entry more and the archive is refused as one that cannot be opened (result 0,
// nothing written). The syncs an extraction makes are counted by the file built-ins' unit tests; the
// time a call took is printed, not held to a figure.
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <iterator>
#include <string>

#include "Files/IO/IO_Limits.h"
#include "games/GameExpr.h"
#include "games/ZipWriter.h"

namespace ZipEntries_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

std::string EntryName(int i) { return "d" + std::to_string(i % 16) + "/f" + std::to_string(i) + ".txt"; }
std::string EntryText(int i) { return std::to_string(i * 7919 % 100003); }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Unzipped {
    games::GameResult run;
    double count = -1;   // zip_unzip's result
    double millis = -1;  // how long the call took in the game
};

// A game that unzips many.zip (in its save area) into "out" and prints the result and the time the
// call took, in milliseconds.
Unzipped RunUnzip(int entries) {
    const std::string save = games::FreshDir("zipentries") + "/save";
    fs::create_directories(save);
    // `entries` entries, each a few bytes, spread over 16 folders, stored.
    EXPECT_TRUE(ziptest::WriteZip(save + "/many.zip", entries,
                                  [](int i) { return ziptest::ZipEntry{EntryName(i), EntryText(i)}; }));
    const std::string create = SetGlobal("t", Call("get_timer")) +
                               SetGlobal("n", Call("zip_unzip", {Str("many.zip"), Str("out")})) +
                               SetGlobal("t", Call("get_timer") + Global("t") + "sub.v.v\n") +
                               games::Print("count") + Show(Global("n")) + games::Print("micros") +
                               Show(Global("t")) + games::EndGame(0);
    kit::Package p = games::SingleRoomGame(create, "");
    games::RunOptions options;
    options.saveDir = save;
    Unzipped u;
    u.run = games::RunGame(p, options);
    u.count = u.run.NumberOnLineAfter("count");
    u.millis = u.run.NumberOnLineAfter("micros") / 1000.0;
    return u;
}

TEST(ZipEntriesGame, UpToTheLimitEveryTinyFileComesOutWhole) {
    const int entries = int(IO_MAX_ZIP_ENTRIES);
    const Unzipped u = RunUnzip(entries);
    EXPECT_TRUE(games::ExitedWith(u.run, 0)) << u.run.output << u.run.errors;
    EXPECT_EQ(u.count, entries) << u.run.output;
    const std::string out = u.run.saveDir + "/out/";
    int right = 0;
    for (int i = 0; i < entries; ++i) right += ReadText(out + EntryName(i)) == EntryText(i);
    EXPECT_EQ(right, entries);
    // Each file is still written whole before it takes its name: no temporary file stays behind.
    int files = 0;
    for (const auto& item : fs::recursive_directory_iterator(out)) files += item.is_regular_file();
    EXPECT_EQ(files, entries);
    std::printf("%d entries unzipped in %.0f ms\n", entries, u.millis);
}

TEST(ZipEntriesGame, OneEntryOverTheLimitIsRefusedAtOnceAndWritesNothing) {
    for (const int entries : {int(IO_MAX_ZIP_ENTRIES) + 1, 20000}) {
        SCOPED_TRACE(entries);
        const Unzipped u = RunUnzip(entries);
        EXPECT_TRUE(games::ExitedWith(u.run, 0)) << u.run.output << u.run.errors;
        EXPECT_EQ(u.count, 0) << u.run.output;
        EXPECT_TRUE(u.run.HasPrefix("Unable to open " + u.run.saveDir + "/many.zip for decompression"))
            << u.run.output;
        EXPECT_FALSE(fs::exists(u.run.saveDir + "/out")) << "nothing is extracted";
        std::printf("%d entries refused in %.0f ms\n", entries, u.millis);
    }
}

}  // namespace

}  // namespace ZipEntries_game
