// Review cases for the rollback session layer.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Multiplayer/Lib/Rollback_Session.h"

namespace RollbackReview_test {

namespace {

// Fault: the checksum keeps its sums in signed 32-bit integers and adds 360 words a block; 360 words
// of 0x7FFF take sum2 past INT32_MAX inside the first block, which is undefined (the sanitizer build
// stops). The sums must wrap as 32-bit values; the value below is the wrapped one.
TEST(RollbackReviewChecksum, LargePositiveWordsWrapInsteadOfOverflowing) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 360; ++i) bytes.insert(bytes.end(), {0xFF, 0x7F});
    EXPECT_EQ(Rollback_Checksum(bytes.data(), int32_t(bytes.size())), 0x8114FF4Bu);
}

}  // namespace

}  // namespace RollbackReview_test
