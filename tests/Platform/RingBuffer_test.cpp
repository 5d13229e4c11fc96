// The byte ring: one byte always stays free, writes are cut to the free space, and a read that runs
// past the end of the storage continues at its start.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Platform/RingBuffer.h"

namespace RingBuffer_test {

namespace {

const uint8_t kBytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(RingBuffer, HoldsOneByteLessThanItsSizeAndCutsWritesToTheFreeSpace) {
    RingBuffer full(8);
    EXPECT_EQ(full.Write(kBytes, 9), 7u);
    EXPECT_EQ(full.Readable(), 7u);
    EXPECT_EQ(full.Write(kBytes, 1), 0u);

    RingBuffer five(8);
    five.Write(kBytes, 5);
    EXPECT_EQ(five.Write(kBytes, 3), 2u);
    uint8_t out[9] = {};
    EXPECT_EQ(five.Read(out, 9), 7u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 1, 2}));
    EXPECT_EQ(five.Readable(), 0u);
}

TEST(RingBuffer, AReadAcrossTheEndTakesTwoPiecesAndLeavesTheIndexPastThem) {
    RingBuffer ring(8);
    uint8_t out[8] = {};
    ring.Write(kBytes, 6);
    ring.Read(out, 6);  // read index 6
    ASSERT_EQ(ring.ReadIndex(), 6u);
    EXPECT_EQ(ring.Write(kBytes + 2, 6), 6u);  // 3..8: two at the end, four at the start
    EXPECT_EQ(ring.Read(out, 6), 6u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ring.ReadIndex(), 4u);
}

}  // namespace

}  // namespace RingBuffer_test
