// WELL512 with the run-time's tempering mask 0xDA442D20, seeded through a linear congruential
// generator so a game that sets a seed sees the same sequence on every run.
#include "Platform/Random.h"

namespace {

constexpr RandomState SeededState(uint32_t seed) {
    RandomState state{};
    uint32_t s = seed;
    for (uint32_t& word : state.words) {
        s = (s * 214013u + 2531011u) >> 16;
        word = s;
    }
    state.index = 0;
    state.seed = seed;
    return state;
}

// At program start the generator is as if seeded with 0.
RandomState s_state = SeededState(0);

}  // namespace

void Random_SetSeed(uint32_t seed) { s_state = SeededState(seed); }

uint32_t Random_GetSeed() { return s_state.seed; }

uint32_t Random_Next() {
    uint32_t* w = s_state.words;
    const uint32_t i = s_state.index & 15;
    uint32_t a = w[i];
    uint32_t c = w[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = w[(i + 9) & 15];
    c ^= c >> 11;
    a = b ^ c;
    w[i] = a;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D20u);
    s_state.index = (i + 15) & 15;
    a = w[s_state.index];
    w[s_state.index] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    return w[s_state.index];
}

double Random_Real(double x) { return static_cast<double>(Random_Next()) * (1.0 / 4294967296.0) * x; }

uint32_t Random_Int(int32_t n) {
    const uint32_t out = Random_Next();
    if (n == 0) return out;
    const uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return out % range;
}

void Random_SaveState(RandomState* record) { *record = s_state; }

void Random_RestoreState(const RandomState* record) { s_state = *record; }
