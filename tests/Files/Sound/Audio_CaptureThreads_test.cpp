// The capture device with its input on a thread of its own, as the platform's callback is: the input
// pushes while the engine's tick reads the ring, and recording is started and stopped under it.
// Run by the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "Files/Sound/DIZezaDU/ALCcapture.h"
#include "Platform/RingBuffer.h"

namespace Audio_CaptureThreads_test {

namespace {

// 48 kHz samples counting up from 1 in blocks of 480, pushed from a thread of its own; stopping and
// closing wait for the thread as a platform's callback device does.
class ThreadInput : public ALCcaptureInput {
public:
    ~ThreadInput() override { Join(); }
    bool Open(ALCcapture* d, int32_t* rate) override {
        device = d;
        *rate = 48000;
        return true;
    }
    bool Start() override {
        Join();
        running = true;
        thread = std::thread([this] {
            std::vector<int16_t> block(480);
            while (running) {
                for (int16_t& s : block) s = int16_t(next++ % 30000);
                device->Push(block.data(), int32_t(block.size()));
                std::this_thread::yield();
            }
        });
        return true;
    }
    void Stop() override { Join(); }
    void Close() override { Join(); }
    void Join() {
        running = false;
        if (thread.joinable()) thread.join();
    }
    ALCcapture* device = nullptr;
    std::atomic<bool> running{false};
    std::thread thread;
    int32_t next = 1;
};

TEST(CaptureThreads, TheInputPushesWhileTheTickReadsAndRecordingStopsAndStartsUnderIt) {
    ThreadInput input;
    alcSetCaptureInput(&input);
    {
        ALCcapture device;
        std::vector<int16_t> out(16000);
        int64_t read = 0;
        for (int cycle = 0; cycle < 20; ++cycle) {
            device.startRecording();
            for (int k = 0; k < 50; ++k) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                const int32_t n = std::min<int32_t>(device.availableSamples(), 8000);
                if (n <= 0) continue;
                device.captureSamples(out.data(), n);
                read += n;
                // Inputs count up by one: within a read the converted samples never go down, but for
                // the wrap at 30000 (whose span averages to about 15000, then starts again near 0).
                for (int32_t i = 1; i < n; ++i) {
                    if (out[size_t(i)] < out[size_t(i - 1)]) {
                        ASSERT_TRUE(out[size_t(i - 1)] > 29000 || out[size_t(i)] < 100)
                            << i << ": " << out[size_t(i - 1)] << " then " << out[size_t(i)];
                    }
                }
            }
            device.stopRecording();
        }
        EXPECT_GT(read, 0);
    }
    alcSetCaptureInput(nullptr);
}

TEST(CaptureThreads, ARingWrittenAndReadFromTwoThreadsKeepsTheOrder) {
    RingBuffer ring(1001);
    constexpr uint32_t kCount = 200000;
    std::thread writer([&] {
        uint32_t next = 0;
        while (next < kCount) {
            uint8_t bytes[37];
            for (uint8_t& b : bytes) b = uint8_t(next++ % 251);
            uint64_t done = 0;
            while (done < sizeof bytes) done += ring.Write(bytes + done, sizeof bytes - done);
        }
    });
    uint32_t expected = 0;
    uint8_t bytes[53];
    const uint32_t total = (kCount + 36) / 37 * 37;
    while (expected < total) {
        const uint64_t n = ring.Read(bytes, sizeof bytes);
        for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], uint8_t(expected++ % 251));
    }
    writer.join();
}

}  // namespace

}  // namespace Audio_CaptureThreads_test
