// zip_unzip of archives whose records are unusual but sound: a zip64 end record (the classic record's
// counts set to 0xFFFF, the real count in the zip64 record, as writers of zip64 archives put it), and an
// archive that holds a file of its own name, extracted over itself.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "games/GameExpr.h"
#include "games/ZipWriter.h"

namespace ZipArchiveEdges_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Appends each field, least significant byte first: (value, bytes).
void Put(std::string& out, std::initializer_list<std::pair<uint64_t, int>> fields) {
    for (const auto& field : fields)
        for (int i = 0; i < field.second; ++i) out.push_back(char((field.first >> (8 * i)) & 0xff));
}
uint64_t Get(const std::string& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | uint8_t(in[at + size_t(i)]);
    return v;
}

// Rewrites a libzip archive (no comment) with a zip64 end record and locator before its end record,
// whose counts become 0xFFFF ("look in the zip64 record").
bool MakeZip64End(const std::string& path) {
    std::string data = ReadText(path);
    if (data.size() < 22) return false;
    const size_t eocd = data.size() - 22;
    if (Get(data, eocd, 4) != 0x06054b50) return false;
    const uint64_t entries = Get(data, eocd + 10, 2), cdSize = Get(data, eocd + 12, 4), cdOffset = Get(data, eocd + 16, 4);
    std::string out = data.substr(0, eocd);
    const uint64_t record = out.size();
    // The zip64 end record: signature, size of the rest, versions made by and needed, disk numbers,
    // entries on this disk and in all, the central directory's size and offset.
    Put(out, {{0x06064b50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4}, {entries, 8}, {entries, 8}, {cdSize, 8},
              {cdOffset, 8}});
    // Its locator: signature, disk, the record's offset, the number of disks.
    Put(out, {{0x07064b50, 4}, {0, 4}, {record, 8}, {1, 4}});
    // The end record, its counts 0xFFFF, no comment.
    Put(out, {{0x06054b50, 4}, {0, 4}, {0xffff, 2}, {0xffff, 2}, {cdSize, 4}, {cdOffset, 4}, {0, 2}});
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
    return true;
}

games::GameResult Unzip(const std::string& save, const std::string& archive, const std::string& into) {
    const std::string create = SetGlobal("n", Call("zip_unzip", {Str(archive), Str(into)})) + games::Print("count") +
                               Show(Global("n")) + games::EndGame(0);
    kit::Package p = games::SingleRoomGame(create, "");
    games::RunOptions options;
    options.saveDir = save;
    options.timeoutSeconds = 120;
    return games::RunGame(p, options);
}

TEST(ZipArchiveEdgesGame, AZip64EndRecordOfAFewEntriesExtracts) {
    const std::string save = games::FreshDir("zipedges") + "/save";
    fs::create_directories(save);
    const std::string path = save + "/z64.zip";
    ASSERT_TRUE(ziptest::WriteZip(path, {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}},
                                  ziptest::ZipMethod::Deflated));
    ASSERT_TRUE(MakeZip64End(path));
    // The fixture is an archive libzip itself reads as three entries.
    int error = 0;
    zip_t* check = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(check, nullptr) << "libzip error " << error;
    EXPECT_EQ(zip_get_num_entries(check, 0), 3);
    zip_discard(check);
    const games::GameResult run = Unzip(save, "z64.zip", "out");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(run.NumberOnLineAfter("count"), 3) << run.output;
    EXPECT_EQ(ReadText(save + "/out/b.txt"), "beta") << run.output;
}

TEST(ZipArchiveEdgesGame, AnArchiveExtractedOverItselfComesOutWhole) {
    const std::string save = games::FreshDir("zipedges") + "/save";
    fs::create_directories(save);
    std::string big(200000, 'q');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
    ASSERT_TRUE(ziptest::WriteZip(save + "/self.zip", {{"self.zip", "replaced"}, {"after.txt", big}},
                                  ziptest::ZipMethod::Deflated));
    const games::GameResult run = Unzip(save, "self.zip", "");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(run.NumberOnLineAfter("count"), 2) << run.output;
    EXPECT_EQ(ReadText(save + "/self.zip"), "replaced");
    EXPECT_EQ(ReadText(save + "/after.txt"), big);
}

}  // namespace

}  // namespace ZipArchiveEdges_game
