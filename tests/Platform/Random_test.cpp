// The seeded WELL512 generator: seeding, fixed sequences, ranges, save and restore, and spread.
#include "Platform/Random.h"

#include <gtest/gtest.h>

#include <vector>

namespace Random_test {

namespace {

// Keeps the process-wide generator as the test found it.
class RandomTest : public ::testing::Test {
protected:
    void SetUp() override { Random_SaveState(&m_saved); }
    void TearDown() override { Random_RestoreState(&m_saved); }
    RandomState m_saved;
};

}  // namespace

TEST_F(RandomTest, SeedZeroGivesTheStartState) {
    Random_SetSeed(0);
    RandomState state;
    Random_SaveState(&state);
    const uint32_t expected[16] = {38, 162, 567, 1890, 6210, 20317, 849, 2811, 9218, 30140, 32927, 42028, 6212, 20324, 872, 2886};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(state.words[i], expected[i]) << i;
    EXPECT_EQ(state.index, 0u);
    EXPECT_EQ(state.seed, 0u);
}

TEST_F(RandomTest, SeedsGiveFixedSequences) {
    struct Case {
        uint32_t seed;
        uint32_t outputs[6];
    };
    const Case cases[] = {
        {0, {0xCF0C5FEC, 0xE6E40FCE, 0x4D8D590E, 0xEE447205, 0x8CA676E8, 0x53EA9F82}},
        {1, {0xAE0B7C02, 0x97CDD7C5, 0x851854DD, 0xD219384B, 0xD9BDBD54, 0x8145E78E}},
        {12345, {0x9F2E1BC8, 0xEA6D9B00, 0x3610B680, 0x57740F7F, 0x855F164B, 0x7C933449}},
        {0xFFFFFFFF, {0x012963B2, 0xD56008E0, 0xA3ED13C4, 0xC68D1B96, 0x0DF8CFA6, 0x81A730E8}},
    };
    for (const Case& c : cases) {
        Random_SetSeed(c.seed);
        EXPECT_EQ(Random_GetSeed(), c.seed);
        for (uint32_t out : c.outputs) EXPECT_EQ(Random_Next(), out) << "seed " << c.seed;
    }
}

TEST_F(RandomTest, IntAndRealFollowTheNextOutput) {
    Random_SetSeed(777);
    RandomState start;
    Random_SaveState(&start);
    std::vector<uint32_t> raw;
    for (int i = 0; i < 50; ++i) raw.push_back(Random_Next());

    Random_RestoreState(&start);
    EXPECT_EQ(Random_Int(0), raw[0]);  // full 32-bit output
    EXPECT_EQ(Random_Int(-6), raw[1] % 6u);
    EXPECT_EQ(Random_Int(6), raw[2] % 6u);
    EXPECT_EQ(Random_Int(INT32_MIN), raw[3] % 0x80000000u);
    EXPECT_EQ(Random_Real(1.0), raw[4] / 4294967296.0);
    EXPECT_EQ(Random_Real(10.0), raw[5] / 4294967296.0 * 10.0);
    for (int i = 6; i < 50; ++i) {
        uint32_t v = Random_Int(-6);
        EXPECT_LT(v, 6u);
    }
}

// Builds a state whose next output is 0xFFFFFFFF: the last word is the only input of the final mix
// not used before it, and x ^ (x << 2) can be undone bit by bit from the bottom.
TEST_F(RandomTest, RealOfTheLargestOutputStaysBelowOne) {
    Random_SetSeed(5);
    RandomState state;
    Random_SaveState(&state);
    const uint32_t* w = state.words;
    uint32_t b = w[0] ^ w[13] ^ (w[0] << 16) ^ (w[13] << 15);
    uint32_t c = w[9] ^ (w[9] >> 11);
    uint32_t a = b ^ c;
    uint32_t d = a ^ ((a << 5) & 0xDA442D20u);
    uint32_t y = 0xFFFFFFFFu ^ b ^ d ^ (b << 18) ^ (c << 28);  // must equal x ^ (x << 2)
    uint32_t x = 0;
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t prior = bit >= 2 ? (x >> (bit - 2)) & 1u : 0u;
        x |= (((y >> bit) & 1u) ^ prior) << bit;
    }
    state.words[15] = x;
    Random_RestoreState(&state);
    double r = Random_Real(1.0);
    EXPECT_EQ(r, 1.0 - 1.0 / 4294967296.0);
    EXPECT_LT(r, 1.0);
}

TEST_F(RandomTest, RestoringStateRepeatsTheOutputs) {
    Random_SetSeed(42);
    for (int i = 0; i < 7; ++i) Random_Next();  // index away from 0
    RandomState saved;
    Random_SaveState(&saved);
    uint32_t first[10], second[10];
    for (uint32_t& v : first) v = Random_Next();
    Random_RestoreState(&saved);
    for (uint32_t& v : second) v = Random_Next();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(first[i], second[i]) << i;

    // A record with an out-of-range index cannot send the generator outside its words.
    saved.index = 1000;
    Random_RestoreState(&saved);
    Random_Next();
}

// Spread over ranges for fixed seeds: the draws are deterministic, so a chi-square bound at the
// 0.1% level either always holds or points at a real fault.
TEST_F(RandomTest, OutputsSpreadEvenlyOverARange) {
    struct Case {
        uint32_t seed;
        int32_t buckets;
        double chiSquareLimit;  // 99.9th percentile for buckets - 1 degrees of freedom
    };
    const Case cases[] = {{1, 10, 27.88}, {2024, 16, 37.70}, {99, 6, 20.52}};
    const int draws = 200000;
    for (const Case& c : cases) {
        Random_SetSeed(c.seed);
        std::vector<int> counts(static_cast<size_t>(c.buckets));
        std::vector<int> realCounts(static_cast<size_t>(c.buckets));
        for (int i = 0; i < draws; ++i) {
            counts[Random_Int(c.buckets)]++;
            double r = Random_Real(c.buckets);
            ASSERT_GE(r, 0.0);
            ASSERT_LT(r, c.buckets);
            realCounts[static_cast<size_t>(r)]++;
        }
        double expected = static_cast<double>(draws) / c.buckets;
        double chiInt = 0, chiReal = 0;
        for (int b = 0; b < c.buckets; ++b) {
            chiInt += (counts[b] - expected) * (counts[b] - expected) / expected;
            chiReal += (realCounts[b] - expected) * (realCounts[b] - expected) / expected;
        }
        EXPECT_LT(chiInt, c.chiSquareLimit) << "seed " << c.seed;
        EXPECT_LT(chiReal, c.chiSquareLimit) << "seed " << c.seed;
    }
}

}  // namespace Random_test
