// The save folder however --save names it (relative, with "./", absolute, through a symbolic link):
// a game writes a file, reads it back, and a second run of the game finds it, in the folder named,
// as the files on disk show.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace HostSaveFolder_game {

namespace {

using namespace gamecode;

// Prints what an earlier run left in notes.txt (or "none"), writes "hello" there and reads it back.
kit::Package NotesGame() {
    const std::string readEarlier =
        SetGlobal("f", Call("file_text_open_read", {Str("notes.txt")})) +
        Show(Add(Str("earlier: "), Call("file_text_read_string", {Global("f")}))) + Do("file_text_close", {Global("f")});
    const std::string create =
        IfEq(Call("file_exists", {Str("notes.txt")}), Num(1), readEarlier) +
        SetGlobal("f", Call("file_text_open_write", {Str("notes.txt")})) +
        Do("file_text_write_string", {Global("f"), Str("hello")}) + Do("file_text_close", {Global("f")}) +
        SetGlobal("f", Call("file_text_open_read", {Str("notes.txt")})) +
        Show(Add(Str("back: "), Call("file_text_read_string", {Global("f")}))) + Do("file_text_close", {Global("f")}) +
        games::EndGame(0);
    return games::SingleRoomGame(create + "exit.i");
}

std::string Contents(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HostSaveFolderGame, SavesWorkHoweverTheFolderIsNamed) {
    const struct {
        const char* save;      // as typed on the command line, in the run's current folder
        const char* onDisk;    // where the file must land, relative to that folder
        bool link;             // "linked" is a symbolic link to the folder "real"
    } cases[] = {
        {"saves", "saves", false},
        {"./dot/saves", "dot/saves", false},
        {"deep/../saves2/", "saves2", false},
        {"", "absolute", false},  // the absolute path of <folder>/absolute
        {"linked", "real", true},
    };
    kit::Package game = NotesGame();
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.save ? c.save : "absolute");
        const std::string work = games::FreshDir("save-folder");
        const std::string bundle = work + "/bundle";
        std::filesystem::create_directories(bundle + "/games");
        game.WriteFile(bundle + "/games/game.ios");
        if (c.link) {
            std::filesystem::create_directories(work + "/real");
            std::filesystem::create_directory_symlink(work + "/real", work + "/linked");
        }
        const std::string save = *c.save ? c.save : work + "/absolute";
        games::RunOptions options;
        options.workDir = work;
        options.commandLine = std::vector<std::string>{"--fast", "--frames", "60", "--no-window", "--audio", "off",
                                                       "--save", save, "bundle"};
        const games::GameResult first = games::RunBundle(bundle, options);
        EXPECT_TRUE(games::ExitedWith(first, 0)) << first.output << first.errors;
        EXPECT_TRUE(first.Has("back: hello")) << first.output;
        EXPECT_FALSE(first.HasPrefix("earlier: ")) << first.output;
        EXPECT_EQ(Contents(work + "/" + c.onDisk + "/notes.txt"), "hello");
        // Nothing was written under a second copy of the relative name.
        EXPECT_FALSE(std::filesystem::exists(work + "/" + c.onDisk + "/" + c.onDisk)) << c.onDisk;

        const games::GameResult second = games::RunBundle(bundle, options);
        EXPECT_TRUE(games::ExitedWith(second, 0)) << second.output << second.errors;
        EXPECT_TRUE(games::LinesInOrder(second, {"earlier: hello", "back: hello"})) << second.output;
    }
}

}  // namespace

}  // namespace HostSaveFolder_game
