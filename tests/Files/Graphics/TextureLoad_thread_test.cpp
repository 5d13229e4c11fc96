// The load manager's publish path across threads: decoding jobs on the workers and file completions
// on other threads store into queued requests under "TextureLoadMutex" with release stores, the
// main thread reads them with acquire loads, completions for requests that are gone free their
// results, and emptying the queue waits for the jobs still decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "kit/TextureWriter.h"

namespace TextureLoad_thread_test {

namespace {

void Decoded(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    TextureLoadManager::OnImageDecoded(pixels, width, height, int32_t(reinterpret_cast<intptr_t>(user)));
}

std::atomic<int> s_StrayDone{0};
void DecodedStray(uint8_t* pixels, int32_t width, int32_t height, void* user) {
    Decoded(pixels, width, height, user);
    s_StrayDone.fetch_add(1, std::memory_order_acq_rel);
}

class TextureLoadThreads : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_pJobManager) {
            g_pJobManager = new JobManager;
            g_pJobManager->Init(2);
            g_pJobManager->StartThreads();
        }
        g_TextureLoadManager.CreateMutex();
        g_TextureLoadManager.Init();
        const auto px = kit::SolidPixels(16, 16, 0xFF3366CCu);
        png = kit::PngImage(px.data(), 16, 16);
    }
    void TearDown() override { g_TextureLoadManager.Clear(); }
    // A request as the main thread queues it, already waiting in `state`.
    PageLoadRequest* Queue(int32_t state) {
        PageLoadRequest* r = PageLoadRequest_New(-1, true);
        r->state.store(state, std::memory_order_release);
        MutexLock lock(g_TextureLoadManager.mutex);
        TextureLoadManager& m = g_TextureLoadManager;
        r->prev = m.pageTail;
        if (m.pageTail) m.pageTail->next = r;
        else m.pageHead = r;
        m.pageTail = r;
        ++m.pageCount;
        return r;
    }
    std::vector<uint8_t> png;
};

TEST_F(TextureLoadThreads, DecodedPixelsReachTheQueuedRequestAndStrayResultsAreFreed) {
    s_StrayDone.store(0);
    std::vector<PageLoadRequest*> requests;
    for (int i = 0; i < 12; ++i) {
        PageLoadRequest* r = Queue(4);
        requests.push_back(r);
        ASSERT_TRUE(DecodePNGAsync(png.data(), uint32_t(png.size()), Decoded, reinterpret_cast<void*>(intptr_t(r->id)),
                                   true));
        // A job whose request is gone: its pixels are freed by the completion.
        ASSERT_TRUE(DecodePNGAsync(png.data(), uint32_t(png.size()), DecodedStray,
                                   reinterpret_cast<void*>(intptr_t(r->id + 100000)), true));
    }
    for (PageLoadRequest* r : requests) {
        while (r->state.load(std::memory_order_acquire) != 6) std::this_thread::yield();
        const uint8_t* p = r->pixels.load(std::memory_order_acquire);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(r->width.load(std::memory_order_acquire), 16);
        EXPECT_EQ(p[0], 0xCC);
        EXPECT_EQ(p[2], 0x33);
    }
    g_TextureLoadManager.Clear();
    // The stray jobs read the test's image: they must be done before it goes.
    while (s_StrayDone.load(std::memory_order_acquire) != 12) std::this_thread::yield();
    EXPECT_EQ(g_TextureLoadManager.PageRequestCount(), 0);
}

TEST_F(TextureLoadThreads, FileCompletionsFromOtherThreadsPublishDataOrFailure) {
    std::vector<PageLoadRequest*> requests;
    for (int i = 0; i < 16; ++i) requests.push_back(Queue(2));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < requests.size(); ++i) {
        const int32_t id = requests[i]->id;
        const bool fail = i % 4 == 3;
        threads.emplace_back([id, fail] {
            uint8_t* data = fail ? nullptr : static_cast<uint8_t*>(MM_Alloc(8));
            if (data) std::memset(data, int(id & 0x7F), 8);
            TextureLoadManager::OnFileLoaded(data, fail ? 0 : 8, id);
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < requests.size(); ++i) {
        PageLoadRequest* r = requests[i];
        const int32_t state = r->state.load(std::memory_order_acquire);
        if (i % 4 == 3) {
            EXPECT_EQ(state, 12);
            continue;
        }
        EXPECT_EQ(state, 3);
        const uint8_t* data = r->fileData.load(std::memory_order_acquire);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data[7], uint8_t(r->id & 0x7F));
        EXPECT_EQ(r->fileLength.load(std::memory_order_acquire), 8u);
    }
}

TEST_F(TextureLoadThreads, EmptyingTheQueueWaitsForJobsStillDecoding) {
    for (int i = 0; i < 8; ++i) {
        PageLoadRequest* r = Queue(4);
        // The request owns the data the job reads: it may only go once the job is done.
        auto* data = static_cast<uint8_t*>(MM_Alloc(png.size()));
        std::memcpy(data, png.data(), png.size());
        r->fileData.store(data, std::memory_order_release);
        r->fileLength.store(uint32_t(png.size()), std::memory_order_release);
        ASSERT_TRUE(DecodePNGAsync(data, uint32_t(png.size()), Decoded, reinterpret_cast<void*>(intptr_t(r->id)), true));
    }
    g_TextureLoadManager.Clear();
    EXPECT_EQ(g_TextureLoadManager.PageRequestCount(), 0);
}

}  // namespace

}  // namespace TextureLoad_thread_test
