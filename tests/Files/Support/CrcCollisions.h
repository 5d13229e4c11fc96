// Keys whose ds_map hashes are all one: the CRC-32 a map hashes keys with is linear in the bytes,
// so changes whose effects on it cancel out can be combined at will. Reals and texts, as many as
// asked (up to 2^16 of each).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Digest.h"

namespace crc_collisions {

// Sets of candidate changes whose CRC effects cancel: `effects[i]` is what change i does to the
// CRC; each mask returned names changes that together leave it as it was. The masks are independent,
// so any combination of them is another such set.
inline std::vector<uint64_t> CancellingSets(const std::vector<uint32_t>& effects) {
    uint32_t pivotEffect[32] = {};
    uint64_t pivotSet[32] = {};
    std::vector<uint64_t> sets;
    for (size_t i = 0; i < effects.size(); ++i) {
        uint32_t effect = effects[i];
        uint64_t set = 1ull << i;
        for (int32_t bit = 31; bit >= 0 && effect; --bit) {
            if (!(effect >> bit & 1)) continue;
            if (!pivotSet[bit]) {
                pivotEffect[bit] = effect;
                pivotSet[bit] = set;
                effect = 0;
                set = 0;
                break;
            }
            effect ^= pivotEffect[bit];
            set ^= pivotSet[bit];
        }
        if (set) sets.push_back(set);
    }
    return sets;
}

inline uint32_t CrcOfReal(double d) { return CRC32_Calc(&d, 8); }

// `count` distinct reals near `base` (its 48 low bits vary) of one CRC, `base` first.
inline std::vector<double> CollidingReals(double base, int count) {
    uint64_t baseBits;
    std::memcpy(&baseBits, &base, 8);
    std::vector<uint32_t> effects;
    for (int bit = 0; bit < 48; ++bit) {
        double changed;
        const uint64_t bits = baseBits ^ (1ull << bit);
        std::memcpy(&changed, &bits, 8);
        effects.push_back(CrcOfReal(changed) ^ CrcOfReal(base));
    }
    const std::vector<uint64_t> sets = CancellingSets(effects);
    std::vector<double> reals;
    for (int n = 0; n < count; ++n) {
        uint64_t bits = baseBits;
        for (size_t j = 0; j < sets.size() && j < 16; ++j)
            if (n >> j & 1) bits ^= sets[j];
        double d;
        std::memcpy(&d, &bits, 8);
        reals.push_back(d);
    }
    return reals;
}

// `count` distinct texts of 48 letters 'a' and 'b' of one CRC, all 'a' first.
inline std::vector<std::string> CollidingTexts(int count) {
    const std::string base(48, 'a');
    std::vector<uint32_t> effects;
    for (size_t i = 0; i < base.size(); ++i) {
        std::string changed = base;
        changed[i] = 'b';
        effects.push_back(CRC32_CalcString(changed.c_str()) ^ CRC32_CalcString(base.c_str()));
    }
    const std::vector<uint64_t> sets = CancellingSets(effects);
    std::vector<std::string> texts;
    for (int n = 0; n < count; ++n) {
        std::string text = base;
        for (size_t j = 0; j < sets.size() && j < 16; ++j)
            if (n >> j & 1)
                for (size_t i = 0; i < base.size(); ++i)
                    if (sets[j] >> i & 1) text[i] ^= 'a' ^ 'b';
        texts.push_back(text);
    }
    return texts;
}

}  // namespace crc_collisions
