// The GIF colour quantiser: network set-up, learning by sampling one pixel in 30 at prime steps, the
// unbiased colour map, the green-sorted index and the nearest-colour search.
#include "Files/Gif/Gif_Quantise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Files/Code/Code_Error.h"

namespace {
constexpr int32_t kMaxNetPos = GIFQ_NETSIZE - 1;
constexpr double kLargestFloat = 3.4028234663852886e38;
// The learning rate loses 1/39 of itself at each cooling step in Learn, while the radius loses
// 1/30.
constexpr int32_t kAlphaDecrease = GIFQ_RADIUS_DECREASE + (GIFQ_RADIUS_DECREASE - 1) / 3;  // 39
// Primes near 500: the sampling step is the first that does not divide the pixel count.
constexpr int32_t kPrimes[] = {499, 491, 487};
// Taken without a divisibility test, because it is reached only when the count is a multiple of
// 499, 491 and 487, that is at least 119,319,383 pixels.
constexpr int32_t kLastPrime = 503;

// The radius is kept with 6 fraction bits, so 2048 means 32 neurons. A whole part of 1 becomes 0
// because AlterNeighbours excludes both ends of its range and would move nothing.
int32_t RadiusOf(int32_t biasedRadius) {
    const int32_t rad = biasedRadius >> GIFQ_RADIUS_BIAS_SHIFT;
    return rad < 2 ? 0 : rad;
}
}  // namespace

// Only the pointer is kept, so the pixels must stay alive until Learn has run.
GifQuantiser::GifQuantiser(const uint32_t* pixels, int64_t count) : m_pixels(pixels), m_count(count) {
    // Before anything is set up: the error may unwind out of here.
    if (count < GIFQ_MIN_PIXELS) Error_Report("Gif too small");
    for (int32_t c = 0; c < 3; ++c) {
        m_network[0][c] = 0.0;
        m_network[1][c] = 255.0;
        m_network[GIFQ_BACKGROUND][c] = 0.0;
    }
    // The ramp runs from 0 at neuron 3 to 252 x 255 / 253 = 253.99 at neuron 255, just short of
    // the white that neuron 1 holds.
    const int32_t ramp = GIFQ_NETSIZE - GIFQ_SPECIALS;  // 253
    for (int32_t k = 0; k < ramp; ++k) {
        const double level = double(k) * 255.0 / ramp;
        for (int32_t c = 0; c < 3; ++c) m_network[GIFQ_SPECIALS + k][c] = level;
    }
    for (int32_t i = 0; i < GIFQ_NETSIZE; ++i) {
        m_freq[i] = 1.0 / GIFQ_NETSIZE;
        m_bias[i] = 0.0;
    }
}

// The order matters: the map is rounded from the learned network, and the index sorts that map in
// place.
void GifQuantiser::Run() {
    Learn();
    BuildColourMap();
    BuildIndex();
}

// Finds two winners among the unreserved neurons: the closest one is charged for winning, while
// the one closest after its bias is returned to be moved. Frequent winners lose bias, so neurons
// that seldom win get their turn.
void GifQuantiser::Contest(double b, double g, double r, int32_t* winner) {
    double bestd = kLargestFloat, bestbiasd = kLargestFloat;
    int32_t best = -1, bestbias = -1;
    for (int32_t j = GIFQ_SPECIALS; j < GIFQ_NETSIZE; ++j) {
        const double* n = m_network[j];
        const double dist = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
        if (dist < bestd) {
            bestd = dist;
            best = j;
        }
        const double biasdist = dist - m_bias[j];
        if (biasdist < bestbiasd) {
            bestbiasd = biasdist;
            bestbias = j;
        }
        // Each contest decays every frequency by 1/1024 and then raises the bias by the decayed
        // value, so a neuron that does not win becomes slowly more attractive.
        m_freq[j] -= GIFQ_BETA * m_freq[j];
        m_bias[j] += GIFQ_BETA_GAMMA * m_freq[j];
    }
    m_freq[best] += GIFQ_BETA;
    m_bias[best] -= GIFQ_BETA_GAMMA;
    *winner = bestbias;
}

// Pulls the neurons on both sides of the winner towards the sample, less with distance. With rad
// 32 the nearest pair moves by the full f and the pair 31 away by f x (1024 - 900) / 1024. rad
// must not be 0, since its square is the divisor.
void GifQuantiser::AlterNeighbours(int32_t winner, int32_t rad, double f, double b, double g, double r) {
    // Both limits are exclusive, so the lower one stops at neuron 2 and keeps the reserved colours
    // unchanged.
    const int32_t lo = std::max(winner - rad, GIFQ_SPECIALS - 1);
    const int32_t hi = std::min(winner + rad, GIFQ_NETSIZE);
    const double radSquared = double(rad) * rad;
    int32_t j = winner + 1, k = winner - 1, m = 0;
    while (j < hi || k > lo) {
        const double a = f * (radSquared - double(m) * m) / radSquared;
        if (j < hi) {
            double* n = m_network[j++];
            n[0] -= a * (n[0] - b);
            n[1] -= a * (n[1] - g);
            n[2] -= a * (n[2] - r);
        }
        if (k > lo) {
            double* n = m_network[k--];
            n[0] -= a * (n[0] - b);
            n[1] -= a * (n[1] - g);
            n[2] -= a * (n[2] - r);
        }
        ++m;
    }
}

void GifQuantiser::Learn() {
    const int64_t samplePixels = m_count / GIFQ_SAMPLING;
    // Fewer than 30 pixels can arrive here when the size error was caught; the network then keeps
    // its starting colours, and a count of 0 never reaches the modulo below.
    if (samplePixels < 1) return;
    // A prime that does not divide the count visits every position before repeating. With 998
    // pixels, 499 would only alternate between two positions, so 491 is taken.
    int64_t step = kLastPrime;
    for (int32_t prime : kPrimes) {
        if (m_count % prime != 0) {
            step = prime;
            break;
        }
    }
    int32_t alpha = GIFQ_INIT_ALPHA;
    int32_t radius = GIFQ_INIT_RADIUS;
    int32_t rad = RadiusOf(radius);
    // Sets about 100 cooling steps: 307,200 pixels give 10,240 samples and a step every 102. Below
    // 3,000 pixels it is 0 and neither rate nor radius shrinks.
    const int64_t delta = samplePixels / 100;
    int64_t position = 0;
    for (int64_t i = 1; i <= samplePixels; ++i) {
        const uint32_t pixel = m_pixels[position];
        const double r = double(pixel & 0xFF), g = double(pixel >> 8 & 0xFF), b = double(pixel >> 16 & 0xFF);
        if (i == 1) {
            m_network[GIFQ_BACKGROUND][0] = b;
            m_network[GIFQ_BACKGROUND][1] = g;
            m_network[GIFQ_BACKGROUND][2] = r;
        }
        // Exact comparison works because both sides hold whole byte values. Colours already
        // reserved, including the first sample itself, teach the network nothing.
        bool reserved = false;
        for (int32_t s = 0; s < GIFQ_SPECIALS && !reserved; ++s)
            reserved = m_network[s][0] == b && m_network[s][1] == g && m_network[s][2] == r;
        if (!reserved) {
            int32_t winner = 0;
            Contest(b, g, r, &winner);
            const double f = double(alpha) / GIFQ_INIT_ALPHA;
            double* n = m_network[winner];
            n[0] -= (n[0] - b) * f;
            n[1] -= (n[1] - g) * f;
            n[2] -= (n[2] - r) * f;
            if (rad >= 1) AlterNeighbours(winner, rad, f, b, g, r);
        }
        position = (position + step) % m_count;
        if (delta != 0 && i % delta == 0) {
            // The first step takes alpha from 1024 to 998 and the radius from 2048 to 1980, which
            // is 30 neurons.
            alpha -= alpha / kAlphaDecrease;
            radius -= radius / GIFQ_RADIUS_DECREASE;
            rad = RadiusOf(radius);
        }
    }
}

void GifQuantiser::BuildColourMap() {
    for (int32_t i = 0; i < GIFQ_NETSIZE; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t v = int32_t(m_network[i][c] + 0.5);
            // Green later serves as an index into m_netIndex, so it must stay within 0..255.
            m_colourMap[i][c] = std::clamp(v, 0, 255);
        }
        m_colourMap[i][3] = i;
    }
}

// Selection sort by green, recording for each green value where Search should start.
void GifQuantiser::BuildIndex() {
    int32_t previous = 0, start = 0;
    for (int32_t i = 0; i < GIFQ_NETSIZE; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < GIFQ_NETSIZE; ++j)
            if (m_colourMap[j][1] < m_colourMap[smallest][1]) smallest = j;
        if (smallest != i) std::swap_ranges(m_colourMap[i], m_colourMap[i] + 4, m_colourMap[smallest]);
        const int32_t green = m_colourMap[i][1];
        if (green != previous) {
            // A green that occurs points to the middle of its run, and the missing greens after it
            // to the next run. If entries 0..3 have green 0 and entry 4 has green 5, slot 0 holds
            // 2 and slots 1..4 hold 4.
            m_netIndex[previous] = (start + i) >> 1;
            for (int32_t v = previous + 1; v < green; ++v) m_netIndex[v] = i;
            previous = green;
            start = i;
        }
    }
    m_netIndex[previous] = (start + kMaxNetPos) >> 1;
    for (int32_t v = previous + 1; v < GIFQ_NETSIZE; ++v) m_netIndex[v] = kMaxNetPos;
}

int32_t GifQuantiser::Search(int32_t r, int32_t g, int32_t b) const {
    // Entries from the index upward have a green of at least g and those below it at most g (white,
    // always in the map, is the largest), so the green differences below are never negative.
    int32_t i = m_netIndex[g & 0xFF], j = i - 1, bestd = 1000, best = -1;
    // Walks outwards in both directions. Green alone is a lower bound of the distance and grows
    // along each walk, so a side ends once it reaches the best distance. The starting 1000 exceeds
    // the largest possible distance, 765.
    while (i < GIFQ_NETSIZE || j >= 0) {
        if (i < GIFQ_NETSIZE) {
            const int32_t* e = m_colourMap[i];
            int32_t d = e[1] - g;
            if (d >= bestd) {
                i = GIFQ_NETSIZE;
            } else {
                d += std::abs(e[0] - b);
                if (d < bestd) {
                    d += std::abs(e[2] - r);
                    if (d < bestd) {
                        best = i;
                        bestd = d;
                    }
                }
                ++i;
            }
        }
        if (j >= 0) {
            const int32_t* e = m_colourMap[j];
            int32_t d = g - e[1];
            if (d >= bestd) {
                j = -1;
            } else {
                d += std::abs(e[0] - b);
                if (d < bestd) {
                    d += std::abs(e[2] - r);
                    if (d < bestd) {
                        best = j;
                        bestd = d;
                    }
                }
                --j;
            }
        }
    }
    return best;
}
