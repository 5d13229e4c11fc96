// Where the build put the Ogg fixtures (only this file knows the build folder, so the other test
// sources stay the same across build folders), and the reference decode.
#include "Files/Sound/OggFixtures.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "Files/Sound/Audio_Ogg.h"

namespace oggtest {

std::string FixturePath(const std::string& name) { return std::string(VANTLE_OGG_FIXTURES) + "/" + name; }

std::vector<uint8_t> Fixture(const std::string& name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Decoded Reference(const std::vector<uint8_t>& ogg) {
    Decoded out;
    OggMemSource memory{ogg.data(), int64_t(ogg.size()), 0};
    OggVorbis_File vf{};
    if (ov_open_callbacks(&memory, &vf, nullptr, 0, kOggMemCallbacks) < 0) return out;
    const vorbis_info* info = ov_info(&vf, -1);
    out.channels = info->channels;
    out.rate = info->rate;
    char block[4096];
    for (;;) {
        int bitstream = 0;
        const long n = ov_read(&vf, block, sizeof block, &bitstream);
        if (n <= 0) break;
        const size_t at = out.samples.size();
        out.samples.resize(at + size_t(n) / 2);
        std::memcpy(out.samples.data() + at, block, size_t(n));
    }
    ov_clear(&vf);
    return out;
}

}  // namespace oggtest
