// The video fixtures' folder and frame colours (the table of tests/tools/encode_video.c).
#include "games/VideoFixtures.h"

namespace videotest {

std::string FixturePath(const std::string& name) { return std::string(VANTLE_VIDEO_FIXTURES) + "/" + name; }

Colour FrameColour(int frame) {
    static const Colour kColours[20] = {
        {255, 0, 0},     {0, 255, 0},   {0, 0, 255},     {255, 255, 0},   {0, 255, 255},
        {255, 0, 255},   {255, 255, 255}, {255, 128, 0},  {128, 0, 255},   {128, 128, 128},
        {0, 128, 255},   {255, 0, 128}, {128, 255, 0},   {0, 255, 128},   {255, 128, 128},
        {0, 128, 0},     {128, 128, 255}, {255, 255, 128}, {64, 64, 64},   {128, 255, 255}};
    return kColours[((frame % 20) + 20) % 20];
}

}  // namespace videotest
