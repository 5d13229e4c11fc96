// Writes a bundle's Info.json (the settings the run-time reads in place of the device's Info.plist).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct InfoSettings {
    // UISupportedInterfaceOrientations entries, e.g. "UIInterfaceOrientationPortrait".
    std::vector<std::string> orientations;
    // PZLaunchScreenBackgroundRed/Green/Blue (0 ... 1) and PZLaunchScreenBackgroundFill.
    std::optional<double> red, green, blue;
    std::optional<int> fill;
};

std::string InfoJsonText(const InfoSettings& settings);
// BUNDLE/Info.json; false when it cannot be written.
bool WriteInfoJson(const std::string& bundleDir, const InfoSettings& settings);

}  // namespace kit
