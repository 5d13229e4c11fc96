// A game that keeps its files in the save area: writes a text and a binary file, reads them back,
// lists them, deletes one, and tries patterns and links that lead out of the save area. Nothing
// it does prints a failed attempt at the other root, and what an interrupted write left behind is
// gone before the game starts.
#include <filesystem>
#include <fstream>

#include "games/GameRun.h"

namespace SaveArea_game {

namespace {

namespace fs = std::filesystem;

std::string Text(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Real(int value) { return "push.d " + std::to_string(value) + "\nconv.d.v\n"; }
// Calls a built-in whose arguments are already pushed (last argument first) and prints its result.
std::string CallAndPrint(const std::string& name, int argc) {
    return "call.i " + name + ", " + std::to_string(argc) + "\n" + games::PrintTop();
}
std::string CallAndDrop(const std::string& name, int argc) {
    return "call.i " + name + ", " + std::to_string(argc) + "\npopz.v\n";
}

TEST(SaveAreaGame, WritesReadsListsAndDeletesItsFiles) {
    const std::string create =
        // A text file: written, then read back through a new handle.
        games::Print("open write") + Text("saves/slot1.txt") + CallAndPrint("file_text_open_write", 1) +
        Text("hello save") + Real(1) + CallAndDrop("file_text_write_string", 2) + Real(1) +
        CallAndDrop("file_text_close", 1) + games::Print("exists") + Text("saves/slot1.txt") +
        CallAndPrint("file_exists", 1) + games::Print("open read") + Text("saves/slot1.txt") +
        CallAndPrint("file_text_open_read", 1) + games::Print("read") + Real(1) +
        CallAndPrint("file_text_read_string", 1) + Real(1) + CallAndDrop("file_text_close", 1) +
        // A binary file of one byte, read back.
        Real(1) + Text("saves/data.bin") + CallAndDrop("file_bin_open", 2) + Real(65) + Real(1) +
        CallAndDrop("file_bin_write_byte", 2) + Real(1) + CallAndDrop("file_bin_close", 1) + Real(0) +
        Text("saves/data.bin") + CallAndDrop("file_bin_open", 2) + games::Print("byte") + Real(1) +
        CallAndPrint("file_bin_read_byte", 1) + Real(1) + CallAndDrop("file_bin_close", 1) +
        // The listing holds the two files and nothing else.
        games::Print("find 1") + Real(0) + Text("saves/*") + CallAndPrint("file_find_first", 2) +
        games::Print("find 2") + CallAndPrint("file_find_next", 0) + games::Print("find 3") +
        "call.i file_find_next, 0\ncall.i string_length, 1\n" + games::PrintTop() +
        CallAndDrop("file_find_close", 0) +
        // Patterns and links that lead out of the save area find nothing.
        games::Print("find parent") + Real(0) + Text(".?/*") +
        "call.i file_find_first, 2\ncall.i string_length, 1\n" + games::PrintTop() + games::Print("find system") +
        Real(0) + Text(".?/.?/.?/.?/.?/.?/.?/.?/.?/.?/.?/.?/etc/host*") +
        "call.i file_find_first, 2\ncall.i string_length, 1\n" + games::PrintTop() + games::Print("link out") +
        Text("saves/leak") + CallAndPrint("file_exists", 1) +
        // Deleting.
        games::Print("delete") + Text("saves/slot1.txt") + CallAndPrint("file_delete", 1) +
        games::Print("exists after delete") + Text("saves/slot1.txt") + CallAndPrint("file_exists", 1) +
        games::EndGame(0) + "exit.i";
    kit::Package game = games::SingleRoomGame(create);

    games::RunOptions options;
    options.saveDir = games::FreshDir("save");
    const std::string outside = games::FreshDir("outside") + "/secret.txt";
    std::ofstream(outside) << "not the game's";
    fs::create_directories(options.saveDir + "/saves");
    fs::create_symlink(outside, options.saveDir + "/saves/leak");
    // What a write cut short left behind.
    std::ofstream(options.saveDir + "/saves/slot0.txt.~wrAbCdEf") << "half";

    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    const std::pair<const char*, const char*> expected[] = {
        {"open write", "1"}, {"exists", "1"},      {"open read", "1"},   {"read", "hello save"},
        {"byte", "65"},      {"find 1", "data.bin"}, {"find 2", "slot1.txt"}, {"find 3", "0"},
        {"find parent", "0"}, {"find system", "0"}, {"link out", "0"},  {"delete", "1"},
        {"exists after delete", "0"},
    };
    for (const auto& [marker, value] : expected) EXPECT_EQ(run.LineAfter(marker), value) << marker << "\n" << run.output;
    for (const std::string& line : run.lines) {
        EXPECT_EQ(line.rfind("Unable to open file", 0), std::string::npos) << line;
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    }
    EXPECT_EQ(std::ifstream(options.saveDir + "/saves/data.bin").get(), 65);
    EXPECT_FALSE(fs::exists(options.saveDir + "/saves/slot1.txt"));
    EXPECT_FALSE(fs::exists(options.saveDir + "/saves/slot0.txt.~wrAbCdEf"));
    std::ifstream secret(outside);
    std::string kept((std::istreambuf_iterator<char>(secret)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "not the game's");
}

// A name of the form the run time gives its write temporaries would be removed as an interrupted
// write at the next start: the game cannot open or make such a file, while a name that only
// resembles the form is its own and survives the next start.
TEST(SaveAreaGame, ANameOfTheTemporaryFilesFormIsRefusedAndALookAlikeSurvivesTheNextStart) {
    const std::string create =
        games::Print("temporary form") + Text("notes.~wrAbCdEf") + CallAndPrint("file_text_open_write", 1) +
        games::Print("look-alike") + Text("notes.~wrAbCdE") + CallAndPrint("file_text_open_write", 1) + Real(1) +
        CallAndDrop("file_text_close", 1) + games::EndGame(0) + "exit.i";
    kit::Package game = games::SingleRoomGame(create);
    games::RunOptions options;
    options.saveDir = games::FreshDir("save");
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"temporary form", "ERROR!!! :: Failed to open file: notes.~wrAbCdEf", "-1",
                                          "look-alike", "1"}))
        << run.output;
    EXPECT_FALSE(fs::exists(options.saveDir + "/notes.~wrAbCdEf"));
    // The next start's clean-up leaves the look-alike where it is.
    const std::string probe = games::Print("kept") + Text("notes.~wrAbCdE") + CallAndPrint("file_exists", 1) +
                              games::EndGame(0) + "exit.i";
    kit::Package next = games::SingleRoomGame(probe);
    const games::GameResult again = games::RunGame(next, options);
    EXPECT_TRUE(games::ExitedWith(again, 0));
    EXPECT_EQ(again.LineAfter("kept"), "1") << again.output;
}

// buffer_load_async outside a group looks for "default/NAME" first, in the save area and then in the
// bundle, and then for the bare name: a file found under its bare name in the save area loads with
// no "Unable to open file" line from the places tried before.
TEST(SaveAreaGame, AnAsyncLoadFindsASaveAreaFileWithoutAFalseFailure) {
    const std::string create = Text("data.txt") + CallAndPrint("file_text_open_write", 1) + Text("AB") + Real(1) +
                               CallAndDrop("file_text_write_string", 2) + Real(1) + CallAndDrop("file_text_close", 1) +
                               Real(1) + Real(1) + Real(8) + CallAndDrop("buffer_create", 3) + Real(-1) + Real(0) +
                               Text("data.txt") + Real(0) + CallAndDrop("buffer_load_async", 4) +
                               Real(0) + "pop.v.v self.frames\nexit.i";
    // Two frames later the request has been served: the buffer holds the file's first byte ('A').
    const std::string step = "push.v self.frames\npush.d 1\nadd.d.v\npop.v.v self.frames\n"
                             "push.v self.frames\npush.d 3\ncmp.d.v eq\nbf wait\n" +
                             Real(1) + Real(0) + Real(0) + CallAndPrint("buffer_peek", 3) + games::EndGame(0) + "wait:\nexit.i";
    kit::Package game = games::SingleRoomGame(create, step);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"65", "###game_end###0"}));
    EXPECT_FALSE(run.OutputContains("Unable to open file")) << run.output;
}

}  // namespace

}  // namespace SaveArea_game
