// Files in the save area in a real run: a text file written, found, read back and deleted; a file
// left behind is on disk in the save folder; a file put there before the game starts reads cleanly.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "games/GameExpr.h"

namespace Files_game {

namespace {

using namespace gamecode;
namespace fs = std::filesystem;

// The handle lives in global.h because the write and the close are separate calls that both need
// it. ReadFirstLine reuses that global, so one file must be closed before the next is opened. No
// line end is written after the text.
std::string WriteText(const std::string& name, const std::string& text) {
    return SetGlobal("h", Call("file_text_open_write", {Str(name)})) +
           Do("file_text_write_string", {Global("h"), Str(text)}) + Do("file_text_close", {Global("h")});
}

std::string ReadFirstLine(const std::string& name) {
    return SetGlobal("h", Call("file_text_open_read", {Str(name)})) +
           Show(Call("file_text_read_string", {Global("h")})) + Do("file_text_close", {Global("h")});
}

TEST(FilesGame, TextFilesAreWrittenReadAndDeletedInTheSaveArea) {
    std::string create = WriteText("notes.txt", "hello save area");
    create += ShowString(Call("file_exists", {Str("notes.txt")}));
    create += ReadFirstLine("notes.txt");
    create += Do("file_delete", {Str("notes.txt")});
    create += ShowString(Call("file_exists", {Str("notes.txt")}));
    // Unlike notes.txt, this file is never deleted, so the test can inspect it on disk once the
    // game has ended.
    create += WriteText("kept.txt", "kept for later");
    create += ReadFirstLine("given.txt");
    kit::Package p = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");

    games::RunOptions options;
    options.saveDir = games::FreshDir("save");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before RunGame starts the game.
    std::ofstream(fs::path(options.saveDir) / "given.txt") << "put there before the game\n";
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(
        run, {"1", "hello save area", "0", "put there before the game", "###game_end###0"}));

    // Looks at the disk from outside the game, so the deletion does not rest on the game's own
    // file_exists answer.
    EXPECT_FALSE(fs::exists(fs::path(options.saveDir) / "notes.txt"));
    std::ifstream kept(fs::path(options.saveDir) / "kept.txt");
    std::stringstream text;
    text << kept.rdbuf();
    // Compares the whole file, so a line end added by the write or the close would fail here.
    EXPECT_EQ(text.str(), "kept for later");
}

TEST(FilesGame, ReadingFromTheSaveAreaPrintsNoOpenError) {
    kit::Package p = games::SingleRoomGame(WriteText("notes.txt", "fine") + ReadFirstLine("notes.txt") +
                                           games::EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"fine", "###game_end###0"}));
    // The read can succeed even if an open error was printed on the way, which the ordered lines
    // above would not reveal.
    EXPECT_FALSE(run.OutputContains("Unable to open file")) << run.output;
}

}  // namespace

}  // namespace Files_game
