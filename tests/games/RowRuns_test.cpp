// Rows that share a run: a failed shared run is reported once and then each row runs alone, the
// failure of a row alone naming that row; a shared run that passes runs nothing more.
#include "games/RowRuns.h"

namespace RowRuns_test {

namespace {

// The messages of the checks that fail in `body`.
std::vector<std::string> Failures(const std::function<void()>& body) {
    std::vector<std::string> messages;
    for (const ::testing::TestPartResult& f : games::CaptureFailures(body)) messages.push_back(f.message());
    return messages;
}

TEST(RowRuns, AFailedSharedRunIsReportedOnceThenTheRowAtFaultIsNamed) {
    std::vector<size_t> ranAlone;
    const std::vector<std::string> failures = Failures([&] {
        games::RunRowsTogetherOrAlone(
            {"first row", "second row", "third row"},
            [] {
                // A fault after row 0's line blames rows 1 and 2 in the shared run.
                EXPECT_TRUE(false) << "exit by signal";
                EXPECT_TRUE(false) << "second row missing";
                EXPECT_TRUE(false) << "third row missing";
            },
            [&](size_t row) {
                ranAlone.push_back(row);
                EXPECT_NE(row, 0u) << "the fault";
            });
    });
    EXPECT_EQ(ranAlone, (std::vector<size_t>{0, 1, 2}));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("the run all rows share failed 3 check(s)"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("exit by signal"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("third row missing"), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find("the fault"), std::string::npos) << failures[1];
    EXPECT_NE(failures[1].find("row run alone: first row"), std::string::npos) << failures[1];
    EXPECT_EQ(failures[1].find("second row"), std::string::npos) << failures[1];
}

TEST(RowRuns, ASharedRunThatPassesRunsNoRowAlone) {
    bool together = false, alone = false;
    const std::vector<std::string> failures = Failures([&] {
        games::RunRowsTogetherOrAlone({"a", "b"}, [&] { together = true; }, [&](size_t) { alone = true; });
    });
    EXPECT_TRUE(together);
    EXPECT_FALSE(alone);
    EXPECT_TRUE(failures.empty());
}

// A fault only the rows together show, each passing alone, still fails through the shared run.
TEST(RowRuns, AFaultOnlyTheSharedRunShowsStillFails) {
    const std::vector<std::string> failures =
        Failures([] { games::RunRowsTogetherOrAlone({"a", "b"}, [] { ADD_FAILURE() << "leak at exit"; }, [](size_t) {}); });
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("leak at exit"), std::string::npos) << failures[0];
}

}  // namespace

}  // namespace RowRuns_test
