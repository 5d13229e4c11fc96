// Built-ins given sizes far past what their data holds: a formatting precision of hundreds of
// millions of digits, a copy length of 2^31-1, a month of -2^31. Each answers at the cost of what it
// produces (or with its invalid-date error), never at the cost of what it was asked for, and no
// integer overflows on the way (the sanitizer build reports one).
#include <cmath>
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace BoundedArguments_game {

namespace {

using namespace games;

std::string G(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetG(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
std::string Text(const std::string& value) { return Invoke("string", {value}); }
std::string Concat(const std::string& a, const std::string& b) { return a + b + "add.v.v\n"; }
GameResult RunCreate(const std::string& create, const RunOptions& options = {}) {
    kit::Package game = GameWithScripts(create, {});
    return RunGame(game, options);
}

// Memory is short, as on a small device (RunOptions::memoryCapMegabytes: 768 MB, well above what
// these games need): committing a gigabyte for what was asked, not for what is made, fails under it.
RunOptions ShortOfMemory() {
    RunOptions options;
    options.memoryCapMegabytes = 768;
    return options;
}

}  // namespace

// The digits past what a double holds are zeros, written without asking the C library for them:
// string_format with a precision of 50 million makes its 50 MB answer, every digit of it, with
// memory short.
TEST(BoundedArgumentsGame, StringFormatCostsWhatItsAnswerHolds) {
    const std::string exact = SetG("third", Invoke("string_format", {Num(1.0 / 3), Num(0), Num(2000)})) +
                              Show(Concat(Str("third length "), Text(Invoke("string_length", {G("third")})))) +
                              Show(Concat(Str("third head "), Invoke("string_copy", {G("third"), Num(1), Num(20)}))) +
                              Show(Concat(Str("third tail "), Invoke("string_copy", {G("third"), Num(1990), Num(13)}))) +
                              Show(Concat(Str("padded "),
                                          Invoke("string_copy", {Invoke("string_format", {Num(-2.5), Num(3), Num(1200)}), Num(1), Num(5)}))) +
                              Show(Concat(Str("nan "), Text(Invoke("string_length", {Invoke("string_format", {Num(std::nan("")), Num(0), Num(2000000)})}))));
    const GameResult small = RunCreate(exact);
    ASSERT_TRUE(ExitedWith(small, 0)) << small.output << small.errors;
    // 1/3 to 1,080 places as the library gives them, then zeros.
    EXPECT_TRUE(LinesInOrder(small, {"third length 2002", "third head 0.333333333333333314", "third tail 0000000000000",
                                     "padded  -2.5", "nan 2000001"}))
        << small.output;

    constexpr double kDigits = 5e7;
    const GameResult formatted =
        RunCreate(SetG("s", Invoke("string_format", {Num(1), Num(0), Num(kDigits)})) +
                      Show(Concat(Str("length "), Text(Invoke("string_length", {G("s")})))) +
                      Show(Concat(Str("last "), Invoke("string_char_at", {G("s"), Num(kDigits + 2)}))),
                  ShortOfMemory());
    ASSERT_TRUE(ExitedWith(formatted, 0)) << formatted.output << formatted.errors;
    EXPECT_TRUE(LinesInOrder(formatted, {"length 50000002", "last 0"})) << formatted.output;
}

// array_copy copies what the source holds, whatever length it is asked for: within one array,
// overlapping either way, to before the start, and into an empty array, each with a length of
// 2^31-1 (one index at a time, this took a minute under the sanitizers).
TEST(BoundedArgumentsGame, ArrayCopyClampsToWhatExists) {
    auto ten = [] {
        return Array({Num(1), Num(2), Num(3), Num(4), Num(5), Num(6), Num(7), Num(8), Num(9), Num(10)});
    };
    const char* names[] = {"up", "down", "before", "fresh"};
    std::string create = SetG("up", ten()) + Drop(Invoke("array_copy", {G("up"), Num(2), G("up"), Num(1), Num(2147483647)}));
    create += SetG("down", ten()) + Drop(Invoke("array_copy", {G("down"), Num(1), G("down"), Num(4), Num(2147483647)}));
    create += SetG("src", ten()) + SetG("before", Array({Num(0), Num(0), Num(0)})) +
              Drop(Invoke("array_copy", {G("before"), Num(-2), G("src"), Num(0), Num(2147483647)}));
    create += SetG("fresh", Array({})) + Drop(Invoke("array_copy", {G("fresh"), Num(0), G("src"), Num(7), Num(2147483647)}));
    for (const char* name : names) create += Show(Concat(Str(std::string(name) + " "), Invoke("json_stringify", {G(name)})));
    const GameResult run = RunCreate(create);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"up [ 1.0, 2.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0 ]",
                                   "down [ 1.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 8.0, 9.0, 10.0 ]",
                                   "before [ 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0 ]", "fresh [ 8.0, 9.0, 10.0 ]"}))
        << run.output;
}

// A month of -2^31 has no month before it: the date cannot be made, and the game is told so the way
// it is told of any date that cannot be composed.
TEST(BoundedArgumentsGame, DateWithTheLowestMonthIsInvalid) {
    const std::string create =
        TryShowMessage("low", Show(Concat(Str("low "), Text(Invoke("date_create_datetime",
                                                                   {Num(2020), Num(-2147483648.0), Num(1), Num(0), Num(0), Num(0)}))))) +
        Show(Concat(Str("valid "), Text(Invoke("date_valid_datetime", {Num(2020), Num(-2147483648.0), Num(1), Num(0), Num(0), Num(0)})))) +
        Show(Concat(Str("year "), Text(Invoke("date_get_year", {Invoke("date_create_datetime",
                                                                          {Num(2020), Num(13), Num(1), Num(0), Num(0), Num(0)})}))));
    const GameResult run = RunCreate(create);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught low", "valid 0", "year 2021"})) << run.output;
    EXPECT_NE(run.output.find("invalid date conversion"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("low "), std::string::npos) << run.output;
}

// A position too far for any list (past 2^27 entries, or past the last int32 index) is refused
// before anything changes, with an error the game can catch (as a failed allocation): the list keeps
// its three entries and its storage, and still grows to an ordinary position afterwards. (The count
// once changed before the storage grew, and 2^31-1 + 1 overflowed.) No gigabyte is committed on the
// way. An insert past the end changes nothing and raises nothing.
TEST(BoundedArgumentsGame, ListsKeepTheirSizeWhenAPositionIsTooFar) {
    std::string create = SetG("l", Invoke("ds_list_create")) + Drop(Invoke("ds_list_add", {G("l"), Num(1), Num(2), Num(3)}));
    int tag = 0;
    for (double position : {2147483647.0, 1e9, 134217728.0}) {
        for (const char* name : {"ds_list_set", "ds_list_set_post", "ds_list_set_pre"}) {
            create += TryShowMessage("set" + std::to_string(tag++), Drop(Invoke(name, {G("l"), Num(position), Num(7)})));
            create += TryShowMessage("insert" + std::to_string(tag++), Drop(Invoke("ds_list_insert", {G("l"), Num(position), Num(7)})));
        }
    }
    create += Show(Concat(Str("size "), Text(Invoke("ds_list_size", {G("l")})))) +
              Show(Concat(Str("last "), Text(Invoke("ds_list_find_value", {G("l"), Num(2)})))) +
              Drop(Invoke("ds_list_set", {G("l"), Num(5), Num(9)})) +
              Show(Concat(Str("grown "), Text(Invoke("ds_list_size", {G("l")})))) +
              Show(Concat(Str("sixth "), Text(Invoke("ds_list_find_value", {G("l"), Num(5)})))) +
              Drop(Invoke("ds_list_destroy", {G("l")})) + Show(Str("destroyed"));
    const GameResult run = RunCreate(create, ShortOfMemory());
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught set0", "caught set2", "caught set4", "caught set6", "caught set16", "size 3",
                                   "last 3", "grown 6", "sixth 9", "destroyed"}))
        << run.output;
    for (int insert = 1; insert < tag; insert += 2)
        EXPECT_FALSE(run.Has("caught insert" + std::to_string(insert))) << run.output;
    // 2^31 and 2^27 + 1 values of 16 bytes.
    EXPECT_TRUE(run.OutputContains("Memory allocation failed: Attempting to allocate 34359738368 bytes")) << run.output;
    EXPECT_TRUE(run.OutputContains("Memory allocation failed: Attempting to allocate 2147483664 bytes")) << run.output;
}

// An array longer than 2^27 elements is refused with an error the game can catch, before any of it
// is committed: a store at an index past that is out of range, a resize or a creation of that length
// raises, and the array keeps its length. An ordinary growth still works.
TEST(BoundedArgumentsGame, ArraysPastTheLongestAreRefused) {
    std::string create = SetG("a", Array({Num(1), Num(2), Num(3)}));
    int tag = 0;
    for (double at : {2147483646.0, 1e9, 134217728.0}) {
        create += TryShowMessage("set" + std::to_string(tag++), Drop(Invoke("array_set", {G("a"), Num(at), Num(7)})));
        create += TryShowMessage("resize" + std::to_string(tag++), Drop(Invoke("array_resize", {G("a"), Num(at + 1)})));
        create += TryShowMessage("insert" + std::to_string(tag++), Drop(Invoke("array_insert", {G("a"), Num(at), Num(7)})));
        create += TryShowMessage("create" + std::to_string(tag++), Drop(Invoke("array_create", {Num(at + 1), Num(0)})));
    }
    create += Show(Concat(Str("length "), Text(Invoke("array_length", {G("a")})))) +
              Drop(Invoke("array_set", {G("a"), Num(9), Num(10)})) + Show(Concat(Str("grown "), Text(Invoke("array_length", {G("a")}))));
    const GameResult run = RunCreate(create, ShortOfMemory());
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught set0", "caught resize1", "length 3", "grown 10"})) << run.output;
    EXPECT_TRUE(run.OutputContains("is more than an array holds (134217728 elements)")) << run.output;
}

// User event 2^31 - 1 is other event 2^31 + 9, which no object has: nothing runs, and the subtype is
// not made by an overflowing sum. The other event numbers at the ends of the range find no event too.
TEST(BoundedArgumentsGame, UserEventsPastTheLastSubtypeRunNothing) {
    std::string create;
    for (double n : {2147483647.0, 2147483638.0, -2147483648.0, 1e10, -1e10})
        create += Drop(Invoke("event_user", {Num(n)})) + Drop(Invoke("event_perform", {Num(7), Num(n)})) +
                  Drop(Invoke("event_perform", {Num(n), Num(0)}));
    create += Show(Str("after the events"));
    const GameResult run = RunCreate(create);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(run.Has("after the events")) << run.output;
}

// A width converted from 1e10 wraps to 1,410,065,408: string_format refuses an answer past 256 MiB
// with an error the game can catch, before it is made, rather than committing 1.4 GB of blanks.
// Ordinary widths stay exact.
TEST(BoundedArgumentsGame, StringFormatRefusesAnAnswerPastItsLimit) {
    std::string create = TryShowMessage("wide", Drop(Invoke("string_format", {Num(1), Num(1e10), Num(0)}))) +
                         TryShowMessage("precise", Drop(Invoke("string_format", {Num(1), Num(0), Num(1e10)}))) +
                         TryShowMessage("both", Drop(Invoke("string_format", {Num(1), Num(2147483647.0), Num(2147483647.0)}))) +
                         Show(Concat(Str("["), Concat(Invoke("string_format", {Num(3.14159), Num(5), Num(2)}), Str("]"))));
    const GameResult run = RunCreate(create, ShortOfMemory());
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"caught wide", "caught precise", "caught both", "[    3.14]"})) << run.output;
    EXPECT_TRUE(run.OutputContains("is longer than a formatted number may be")) << run.output;
}

}  // namespace BoundedArguments_game
