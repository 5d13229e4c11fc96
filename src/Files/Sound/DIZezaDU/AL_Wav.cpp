// A buffer from a RIFF/WAVE image in memory. The image comes from the game package: every header
// and body is checked against the image size before it is read, and a failure leaves no buffer.
#include <cstring>

#include "Files/Sound/DIZezaDU/AL.h"

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

int32_t FormatOf(uint32_t channels, uint32_t bits) {
    if (channels == 1 && bits == 8) return AL_FORMAT_MONO8;
    if (channels == 1 && bits == 16) return AL_FORMAT_MONO16;
    if (channels == 2 && bits == 8) return AL_FORMAT_STEREO8;
    if (channels == 2 && bits == 16) return AL_FORMAT_STEREO16;
    return 0;
}

}  // namespace

int32_t alCreateBufferFromWAV(const uint8_t* image, uint32_t size) {
    // The RIFF header is 12 bytes: anything shorter cannot hold "WAVE".
    if (!image || size < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0) return 0;
    bool haveFormat = false;
    uint32_t channels = 0, rate = 0, bits = 0;
    uint32_t at = 12;
    while (size - at >= 8) {
        const uint8_t* header = image + at;
        const uint32_t body = Le32(header + 4);
        if (body > size || body > size - at - 8) return 0;
        const uint8_t* data = header + 8;
        if (!std::memcmp(header, "fmt ", 4)) {
            if (body < 16) return 0;
            if (Le16(data) != 1) return 0;
            channels = Le16(data + 2);
            rate = Le32(data + 4);
            bits = Le16(data + 14);
            haveFormat = true;
        } else if (!std::memcmp(header, "data", 4)) {
            if (!haveFormat) return 0;
            const int32_t format = FormatOf(channels, bits);
            if (!format || rate > uint32_t(INT32_MAX) || body > uint32_t(INT32_MAX)) return 0;
            alGetError();
            int32_t id = 0;
            alGenBuffers(1, &id);
            if (alGetError() != AL_NO_ERROR || id == 0) return 0;
            alBufferData(id, format, data, int32_t(body), int32_t(rate));
            if (alGetError() != AL_NO_ERROR) {
                alDeleteBuffers(1, &id);
                return 0;
            }
            return id;
        }
        const uint64_t next = uint64_t(at) + 8 + body + (body & 1);
        if (next > size) return 0;
        at = uint32_t(next);
    }
    return 0;
}
