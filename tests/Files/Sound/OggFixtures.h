// The Ogg Vorbis fixtures the build encodes from generated signals (tests/tools/encode_vorbis.c),
// and a reference decode of them straight through the integer decoder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace oggtest {

// mono22050.ogg (3 s), stereo44100.ogg (3 s), short_mono.ogg (6615 frames at 22050 Hz),
// stereo1000.ogg (1000 frames), six44100.ogg (6 channels, 0.5 s), stereo48000.ogg and mono48000.ogg
// (1 s each).
std::string FixturePath(const std::string& name);
std::vector<uint8_t> Fixture(const std::string& name);

struct Decoded {
    int channels = 0;
    long rate = 0;
    std::vector<int16_t> samples;  // interleaved
};
// The whole stream as ov_read gives it.
Decoded Reference(const std::vector<uint8_t>& ogg);

}  // namespace oggtest
