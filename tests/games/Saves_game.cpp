// game_save and game_load in a running game: a load (at the start of the next frame) puts back the
// instances and their variables as they were saved, without running create events again. A corrupt
// save is refused with a warning and the game goes on as it was. Global variables come back too.
#include <fstream>

#include "games/GameRun.h"

namespace Saves_game {

namespace {

std::string SetSelf(const std::string& name, int value) {
    return "push.d " + std::to_string(value) + "\nconv.d.v\npop.v.v self." + name + "\n";
}
std::string Call1(const std::string& function, const std::string& text) {
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i " + function + ", 1\npopz.v\n";
}

// Create: hp = 7 and gold = 250, save; then both change and the save is loaded. Step (the frame
// after the load): print both and how many instances there are, then end.
kit::Package SaveGame() {
    const std::string create = games::Print("created") + SetSelf("hp", 7) + SetSelf("gold", 250) +
                               Call1("game_save", "slot.sav") + SetSelf("hp", 1) + SetSelf("gold", 1) +
                               Call1("game_load", "slot.sav") + games::Print("saved and queued") + "exit.i";
    const std::string step = games::Print("after load") + "push.v self.hp\n" + games::PrintTop() +
                             "push.v self.gold\n" + games::PrintTop() + "push.v builtin.instance_count\n" +
                             games::PrintTop() + games::EndGame(0) + "exit.i";
    return games::SingleRoomGame(create, step);
}

TEST(SavesGame, InstanceVariablesComeBackFromASave) {
    kit::Package game = SaveGame();
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"created", "saved and queued", "after load", "7", "250", "1",
                                          "###game_end###0"}));
    int created = 0;
    for (const auto& line : run.lines) created += line == "created";
    EXPECT_EQ(created, 1);  // the load runs no create event
}

// A save file damaged on disk: the load is refused with a warning and the running game keeps its
// state (the values set after the save).
TEST(SavesGame, ACorruptSaveIsRefusedAndTheGameGoesOn) {
    const std::string create = SetSelf("gold", 5) + SetSelf("hp", 6) + Call1("game_load", "broken.sav") + "exit.i";
    const std::string step = "push.v self.gold\n" + games::PrintTop() + "push.v self.hp\n" + games::PrintTop() +
                             games::EndGame(0) + "exit.i";
    kit::Package game = games::SingleRoomGame(create, step);
    games::RunOptions options;
    options.saveDir = games::FreshDir("corrupt-save");
    {
        // The format mark, then a header cut short.
        std::ofstream out(options.saveDir + "/broken.sav", std::ios::binary);
        out.write("\x54\x03\x00\x00\x01\x00", 6);
    }
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(run.HasPrefix("WARNING: Game load failed")) << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"5", "6", "###game_end###0"}));
}

// Globals set before the save come back with their values (a number, a string, an array of both);
// changes made after the save are undone by the load.
TEST(SavesGame, GlobalVariablesComeBackFromASave) {
    auto show = [](const std::string& name) { return "push.v global." + name + "\ncall.i string, 1\n" + games::PrintTop(); };
    const std::string create =
        "push.d 5\nconv.d.v\npop.v.v global.g\npush.s \"kept\"\nconv.s.v\npop.v.v global.s\n"
        "push.s \"two\"\nconv.s.v\npush.d 1\nconv.d.v\ncall.i @@NewVSLArray@@, 2\npop.v.v global.a\n" +
        Call1("game_save", "globals.sav") +
        "push.d 1\nconv.d.v\npop.v.v global.g\npush.s \"changed\"\nconv.s.v\npop.v.v global.s\n"
        "push.d 0\nconv.d.v\npop.v.v global.a\n" + Call1("game_load", "globals.sav") + "exit.i";
    const std::string step = show("g") + show("s") + show("a") + games::EndGame(0) + "exit.i";
    kit::Package game = games::SingleRoomGame(create, step);
    const games::GameResult run = games::RunGame(game);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"5", "kept", "[ 1,\"two\" ]", "###game_end###0"}));
}

}  // namespace

}  // namespace Saves_game
