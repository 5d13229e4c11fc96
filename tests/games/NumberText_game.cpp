// Numbers as the struct layer writes them (the shortest decimal form that reads back as the same
// number): in a concatenation of the dynamic add, as the key of a struct used as a map (written,
// read back by its text and printed), on the left of `in`, and in the report of an exception no
// handler took.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace NumberText_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
// target[key] = value and target[key] through the keyed selector.
std::string KeyedStore(const std::string& target, const std::string& key, const std::string& value) {
    return value + key + target + "pop.v.v keyed.x\n";
}
std::string KeyedRead(const std::string& target, const std::string& key) { return key + target + "push.v keyed.x\n"; }
// a + b with the dynamic rules (a text on either side makes both texts).
std::string Concat(const std::string& a, const std::string& b) { return a + b + "add.v.v mode=1\n"; }
// key in target, as a real.
std::string In(const std::string& key, const std::string& target) { return key + target + "cmp.v.v 11\nconv.b.v\n"; }

const struct {
    double number;
    const char* text;
} kNumbers[] = {
    {1e8, "100000000"}, {100000, "100000"}, {1e-7, "1e-7"}, {1.5e21, "1500000000000000000000"},
    {2.5e-6, "0.0000025"}, {1e21, "1e+21"}, {0.1, "0.1"}, {-123.456, "-123.456"},
};

TEST(NumberTextGame, NumbersBecomeTheirShortestTextInConcatenationKeysAndIn) {
    std::string code = "call.i @@NewObject@@, 0\npop.v.v global.st\n";
    std::vector<std::string> expected;
    for (const auto& n : kNumbers) {
        code += Show(Concat(Num(n.number), Str("|")));
        expected.push_back(std::string(n.text) + "|");
    }
    // A struct as a map: numeric keys are stored under their text, so the text reads them back.
    code += KeyedStore(Global("st"), Num(100000), Num(7)) + KeyedStore(Global("st"), Num(1e-7), Num(8)) +
            Show(KeyedRead(Global("st"), Str("100000"))) + Show(KeyedRead(Global("st"), Str("1e-7"))) +
            Show(KeyedRead(Global("st"), Num(1e5))) + Show(In(Num(100000), Global("st"))) +
            Show(In(Num(1e-7), Global("st"))) + Show(In(Str("1e-07"), Global("st"))) +
            Show(Invoke("variable_struct_names_count", {Global("st")}));
    expected.insert(expected.end(), {"7", "8", "7", "1", "1", "0", "2"});
    kit::Package game = kit::SingleRoomGame(code + Show(Str("done")) + EndGame(0) + "exit.i\n");
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    expected.push_back("done");
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
}

// A thrown number no handler takes is reported by its text.
TEST(NumberTextGame, AnUncaughtNumberIsReportedByItsShortestText) {
    for (const auto& n : {kNumbers[0], kNumbers[2], kNumbers[4]}) {
        SCOPED_TRACE(n.text);
        kit::Package game = kit::SingleRoomGame(Drop(Invoke("@@throw@@", {Num(n.number)})) + EndGame(0) + "exit.i\n");
        const GameResult run = RunGame(game);
        EXPECT_FALSE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(run.OutputContains(std::string("Unable to find a handler for exception ") + n.text + "\n"))
            << run.output << run.errors;
    }
}

}  // namespace

}  // namespace NumberText_game
