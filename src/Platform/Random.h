// The process-wide seeded WELL512 generator behind every random built-in, with save and restore of
// its whole state. Main thread only: the state is not locked.
#pragma once
#include <cstdint>

struct RandomState {
    uint32_t words[16];
    uint32_t index;  // 0..15
    uint32_t seed;   // the last seed given
};

// Fills the 16 words from a small linear congruential generator started at `seed`; index 0.
void Random_SetSeed(uint32_t seed);
uint32_t Random_GetSeed();
// The next 32-bit output.
uint32_t Random_Next();
// A double in [0, x): the next output x 2^-32 x x.
double Random_Real(double x);
// The next output modulo |n| in unsigned arithmetic; the raw output when n is 0.
uint32_t Random_Int(int32_t n);
void Random_SaveState(RandomState* record);
void Random_RestoreState(const RandomState* record);
