// Table rows that share one game run to save starts of `vantle`, and are run one by one when that
// run fails: in a shared run a fault during play or at exit names no row (or the wrong one), so the
// failure is only worth reading once each row has shown on its own whether it is the one at fault.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

namespace games {

// The text up to its `lines`-th line break (all of it when it has fewer).
inline std::string FirstLines(const std::string& text, int lines) {
    size_t end = 0;
    for (int i = 0; i < lines; ++i) {
        end = text.find('\n', i == 0 ? 0 : end + 1);
        if (end == std::string::npos) return text;
    }
    return text.substr(0, end);
}

// Runs `body` with the checks that fail in it (on this thread) captured instead of reported, and
// gives them back in order.
inline std::vector<::testing::TestPartResult> CaptureFailures(const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter capture(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        body();
    }
    std::vector<::testing::TestPartResult> failures;
    for (int i = 0; i < results.size(); ++i)
        if (results.GetTestPartResult(i).failed()) failures.push_back(results.GetTestPartResult(i));
    return failures;
}

// Calls `together` (one run covering every row, checked with the usual EXPECT/ASSERT macros). When
// every check passes that is all. When one fails, its failures are reported as those of the shared
// run, then `alone(i)` runs row i by itself for each row under a trace naming it, so the row at
// fault is the one named; a fault only the rows together show still fails through the shared run.
inline void RunRowsTogetherOrAlone(const std::vector<std::string>& rowNames, const std::function<void()>& together,
                                   const std::function<void(size_t row)>& alone) {
    const std::vector<::testing::TestPartResult> failures = CaptureFailures(together);
    // One failure for the shared run: the first failed check in full (it carries the run's output),
    // the others by place and first lines (the check and its note, not the output again).
    std::string report;
    int failed = 0;
    for (const ::testing::TestPartResult& f : failures) {
        const std::string place = std::string(f.file_name() ? f.file_name() : "?") + ":" + std::to_string(f.line_number());
        const std::string message = f.message();
        if (failed++ == 0) report = place + ":\n" + message;
        else report += "\nalso " + place + ": " + FirstLines(message, 5);
    }
    if (failed == 0) return;
    ADD_FAILURE() << "the run all rows share failed " << failed << " check(s); each row is run alone next\n" << report;
    for (size_t i = 0; i < rowNames.size(); ++i) {
        SCOPED_TRACE("row run alone: " + rowNames[i]);
        alone(i);
    }
}

}  // namespace games
