// What the decoders share: the global texture scale, the size limit, the 2 x 2 resampler and the
// decoding jobs run on the job workers.
#include "Files/Graphics_API/Image_Main.h"

#include <algorithm>
#include <atomic>

#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

// Judges image sizes, shrinks pixels and runs decodes in the background. Queue packs a request
// into a DecodeJob, a worker runs the matching Run function, and the completion receives the
// pixels before the record is freed. The scale is copied into the job at queuing, so a later
// change does not reach it, while the pixel limit is atomic and may be read from several threads
// at once.
int32_t g_TextureGlobalScale = 1;

namespace {
std::atomic<int64_t> s_MaxPixels{int64_t(16384) * 16384};
}

int64_t Image_MaxPixels() { return s_MaxPixels.load(std::memory_order_relaxed); }
// The floor of 1 makes a zero or negative argument the tightest limit rather than lifting it.
void Image_SetMaxPixels(int64_t pixels) { s_MaxPixels.store(std::max<int64_t>(pixels, 1), std::memory_order_relaxed); }

int64_t Image_RuntimeMaxPixels() { return std::min<int64_t>(int64_t(8192) * 8192, Image_MaxPixels()); }

bool Image_SizeFits(int64_t width, int64_t height, uint32_t length, int64_t maxPixels, const char* who) {
    // A caller's limit can only lower the global one.
    if (maxPixels <= 0 || maxPixels > Image_MaxPixels()) maxPixels = Image_MaxPixels();
    // Sides are tested before their product, which keeps huge claims from overflowing the
    // multiplication. By the data rule, 3000 x 3000 needs at least 550 bytes (9,000,000 / 16384,
    // rounded up).
    const char* reason = nullptr;
    if (width <= 0 || height <= 0) reason = "it has no pixels";
    else if (width > maxPixels || height > maxPixels || width * height > maxPixels)
        reason = "more pixels than this device takes";
    else if (width * height > std::max<int64_t>(kImageFloorPixels, int64_t(length) * kImagePixelsPerByte))
        reason = "more pixels than its data can describe";
    if (reason && who)
        ConsoleChannel.Printf("%s :: a %lld x %lld image is refused: %s\n", who, static_cast<long long>(width),
                              static_cast<long long>(height), reason);
    return !reason;
}

void DownsampleImage(int32_t nw, int32_t nh, uint8_t* dst, int32_t w, int32_t h, const uint8_t* src) {
    if (nw <= 0 || nh <= 0 || w <= 0 || h <= 0 || !dst || !src) return;
    // Steps are 16.16 fixed point, in 64 bits because a width of 32768 shifted by 16 no longer
    // fits a signed 32-bit value. Going from 5 to 2 columns steps by 2.5, so the pairs are 0, 1
    // and 2, 3.
    const int64_t sx = (int64_t(w) << 16) / nw, sy = (int64_t(h) << 16) / nh;
    int64_t fy = 0;
    for (int32_t y = 0; y < nh; ++y, fy += sy) {
        const int32_t y0 = std::min(int32_t(fy >> 16), h - 1), y1 = std::min(y0 + 1, h - 1);
        const uint8_t* row0 = src + size_t(y0) * size_t(w) * 4;
        const uint8_t* row1 = src + size_t(y1) * size_t(w) * 4;
        uint8_t* out = dst + size_t(y) * size_t(nw) * 4;
        int64_t fx = 0;
        for (int32_t x = 0; x < nw; ++x, fx += sx) {
            // Reads always lie at or after the pixel being written, so halving in place is safe.
            const int32_t x0 = std::min(int32_t(fx >> 16), w - 1), x1 = std::min(x0 + 1, w - 1);
            // Alpha is averaged like the colours, and the division rounds down: 1, 2, 2, 2 gives
            // 1.
            for (int32_t c = 0; c < 4; ++c)
                out[x * 4 + c] = uint8_t((row0[x0 * 4 + c] + row0[x1 * 4 + c] + row1[x0 * 4 + c] + row1[x1 * 4 + c]) / 4);
        }
    }
}

namespace {

struct DecodeJob {
    const uint8_t* data;
    uint32_t length;
    ImageDecodedCallback completion;
    void* user;
    bool mayScale;
    int32_t scale;  // the texture scale when the job was queued: the only shared state it reads
};

void RunPNGJob(void* context) {
    auto* job = static_cast<DecodeJob*>(context);
    int32_t w = -1, h = -1;
    uint8_t* pixels = DecodePNGToBuffer(job->data, job->length, &w, &h);
    if (pixels && job->mayScale) {
        // Scale 4 takes 100 x 50 to 50 x 25, then 25 x 12; a side of 1 stops the halving early.
        for (int32_t s = job->scale; s > 1 && w > 1 && h >= 2; s /= 2) {
            DownsampleImage(w / 2, h / 2, pixels, w, h, pixels);
            w /= 2;
            h /= 2;
        }
    }
    if (!pixels) w = h = -1;
    // Runs on failure as well, so user reaches the receiver once for each queued job.
    job->completion(pixels, w, h, job->user);
    MM_Free(job);
}

void RunQOIFJob(void* context) {
    auto* job = static_cast<DecodeJob*>(context);
    int32_t w = -1, h = -1;
    uint8_t* pixels = DecodeQOIF(job->data, job->length, &w, &h);
    if (!pixels) w = h = -1;
    job->completion(pixels, w, h, job->user);
    MM_Free(job);
}

bool Queue(JobFunction run, const uint8_t* data, uint32_t length, ImageDecodedCallback completion, void* user,
           bool mayScale) {
    if (!data || !length || !completion || !g_pJobManager) return false;
    auto* job = static_cast<DecodeJob*>(MM_AllocZero(sizeof(DecodeJob)));
    if (!job) return false;
    *job = DecodeJob{data, length, completion, user, mayScale, g_TextureGlobalScale};
    // After a successful AddJob the worker owns the record and may already have freed it, so it is
    // not touched again here.
    if (g_pJobManager->AddJob(run, nullptr, job) < 0) {
        MM_Free(job);
        return false;
    }
    return true;
}

}  // namespace

bool DecodePNGAsync(const uint8_t* data, uint32_t length, ImageDecodedCallback completion, void* user, bool mayScale) {
    return Queue(RunPNGJob, data, length, completion, user, mayScale);
}

bool DecodeQOIFAsync(const uint8_t* data, uint32_t length, ImageDecodedCallback completion, void* user, bool) {
    return Queue(RunQOIFJob, data, length, completion, user, false);
}
