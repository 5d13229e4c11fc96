// The colour quantiser of GIF frames: a 256-neuron self-organising network (Dekker's NeuQuant, in
// floating point) with three reserved neurons (black, white and the first sampled colour), its
// colour map sorted by green, and the nearest-colour search over that map.
#pragma once
#include <cstdint>

constexpr int32_t GIFQ_NETSIZE = 256;
constexpr int32_t GIFQ_SPECIALS = 3;         // reserved neurons: 0 black, 1 white, 2 background
constexpr int32_t GIFQ_BACKGROUND = 2;       // the neuron that takes the first sampled colour
constexpr int32_t GIFQ_CYCLES = 100;         // learning cycles
constexpr int32_t GIFQ_SAMPLING = 30;        // one pixel in 30 is sampled
constexpr int32_t GIFQ_MIN_PIXELS = 503;     // fewer pixels raise "Gif too small"
constexpr int32_t GIFQ_RADIUS_BIAS_SHIFT = 6;
constexpr int32_t GIFQ_INIT_RADIUS = 32 << GIFQ_RADIUS_BIAS_SHIFT;
constexpr int32_t GIFQ_RADIUS_DECREASE = 30;
constexpr int32_t GIFQ_INIT_ALPHA = 1 << 10;
constexpr double GIFQ_BETA = 1.0 / 1024.0;
constexpr double GIFQ_BETA_GAMMA = 1.0;      // beta x gamma (gamma 1024)

class GifQuantiser {
public:
    // Pixels are 32-bit, bytes red, green, blue, alpha in memory order. A count of 502 or less raises
    // "Gif too small" (when the error is caught the work goes on). The network starts with black,
    // white, black and a grey ramp; learning has not run yet.
    GifQuantiser(const uint32_t* pixels, int64_t count);

    // Learns, builds the colour map and sorts it by green: what a frame needs before Search.
    void Run();
    void Learn();
    void BuildColourMap();
    void BuildIndex();
    // The position in the sorted map of the colour nearest to (r, g, b); -1 only when the map is empty.
    int32_t Search(int32_t r, int32_t g, int32_t b) const;

    // Network neuron: blue, green, red.
    const double* Neuron(int32_t i) const { return m_network[i]; }
    // Colour-map entry: blue, green, red, neuron number before sorting.
    const int32_t* Entry(int32_t i) const { return m_colourMap[i]; }

private:
    void Contest(double b, double g, double r, int32_t* winner);
    void AlterNeighbours(int32_t winner, int32_t rad, double f, double b, double g, double r);

    double m_network[GIFQ_NETSIZE][3];
    double m_bias[GIFQ_NETSIZE];
    double m_freq[GIFQ_NETSIZE];
    int32_t m_colourMap[GIFQ_NETSIZE][4];
    int32_t m_netIndex[GIFQ_NETSIZE];
    const uint32_t* m_pixels;
    int64_t m_count;
};
