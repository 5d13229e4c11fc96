/*
 * Turns launch settings into JSON text and stores it as a bundle's Info.json. WriteInfoJson gets
 * its text from InfoJsonText, which leaves out unset options.
 */
#include "kit/InfoJson.h"

#include <fstream>
#include <sstream>

namespace kit {

std::string InfoJsonText(const InfoSettings& s) {
    std::ostringstream out;
    out << "{\n  \"UISupportedInterfaceOrientations\": [";
    for (size_t i = 0; i < s.orientations.size(); ++i) out << (i ? ", " : "") << '"' << s.orientations[i] << '"';
    out << "]";
    const struct {
        const char* key;
        const std::optional<double>& value;
    } numbers[] = {{"PZLaunchScreenBackgroundRed", s.red},
                   {"PZLaunchScreenBackgroundGreen", s.green},
                   {"PZLaunchScreenBackgroundBlue", s.blue}};
    // The orientation list is written even when empty, so each later member can start with its own
    // comma.
    for (const auto& n : numbers)
        if (n.value) out << ",\n  \"" << n.key << "\": " << *n.value;
    if (s.fill) out << ",\n  \"PZLaunchScreenBackgroundFill\": " << *s.fill;
    out << "\n}\n";
    return out.str();
}

// The directory must exist, as opening the stream does not create it.
bool WriteInfoJson(const std::string& bundleDir, const InfoSettings& settings) {
    std::ofstream file(bundleDir + "/Info.json", std::ios::binary);
    file << InfoJsonText(settings);
    return bool(file);
}

}  // namespace kit
