// The video clips the build encodes (tests/tools/encode_video.c): where they are, and the colour each
// frame of the solid-colour clips shows.
#pragma once
#include <string>

namespace videotest {

// clip.mp4 (64 × 48, 2 s at 10 frames a second, 440 Hz tone), silent.mp4 (no sound),
// sound_only.mp4 (no video stream), empty.mp4 (0 frames), truncated.mp4, damaged.mp4, hd.mp4.
std::string FixturePath(const std::string& name);

struct Colour {
    int r, g, b;
};
// The colour of frame i.
Colour FrameColour(int frame);

// Writes a 2-second clip whose sound stream is declared stereo but turns mono after a second (see
// the definition); false when the system's libraries cannot write it.
bool WriteChannelChangeClip(const std::string& path);

}  // namespace videotest
