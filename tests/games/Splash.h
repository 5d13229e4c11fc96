// The splash a bundle shows before its runner starts: the launch-screen image with the Info.json
// that has it fill a landscape display, and where the splash video for the 4:3 display goes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/Host_Display.h"
#include "kit/InfoJson.h"

namespace games {

// BUNDLE/launchscreen.png (8 × 4, white) and BUNDLE/Info.json.
inline void WriteSplash(const std::string& bundle) {
    std::vector<uint8_t> pixels(8 * 4 * 4, 255);
    ASSERT_TRUE(Host_Display_WritePNG((bundle + "/launchscreen.png").c_str(), pixels.data(), 8, 4));
    kit::InfoSettings info;
    info.orientations = {"UIInterfaceOrientationLandscapeLeft"};
    info.fill = 1;
    ASSERT_TRUE(kit::WriteInfoJson(bundle, info));
}

// The 4:3 display's splash video under BUNDLE, its folders made; the file is the caller's to write.
inline std::string SplashVideoPath(const std::string& bundle) {
    std::filesystem::create_directories(bundle + "/games/h265/4x3");
    return bundle + "/games/h265/4x3/4x3_landscape.mp4";
}

}  // namespace games
