// Holders of buffers: a run-time free of a held buffer only takes it out of the table and the last
// holder's release deletes it; the clean-up of an asynchronous event lets go of the event's buffer
// that way, and never of a later buffer that took its index; the end of a game deletes every buffer.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "kit/RuntimeState.h"

namespace Buffer_Holders_test {

namespace {

std::function<void()> g_DuringEvent;

void RunDuringEvent(int32_t) {
    if (g_DuringEvent) g_DuringEvent();
}

template <class Fn>
std::string CaptureStdout(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

class BufferHolders : public testing::Test {
protected:
    void SetUp() override {
        Buffer_FreeAll();
        g_DuringEvent = nullptr;
        m_previous = AsyncQueue_SetDeliverer(RunDuringEvent);
    }
    void TearDown() override {
        AsyncQueue_SetDeliverer(m_previous);
        g_DuringEvent = nullptr;
        AsyncQueue_Clear();
        Buffer_FreeAll();
        kit::ResetContainers();
    }
    // A fixed buffer of `size` bytes, each `fill`.
    static int32_t Filled(int32_t size, uint8_t fill) {
        const int32_t index = Buffer_Create(size, buffer_fixed, 1);
        memset(Buffer_Get(index)->m_data, fill, size_t(size));
        return index;
    }

private:
    AsyncEventDeliverFn m_previous = nullptr;
};

TEST_F(BufferHolders, AHeldBufferOutlivesItsOwnerUntilTheLastRelease) {
    const int32_t index = Filled(64, 0x5A);
    IBuffer* held = Buffer_Get(index);
    Buffer_AddRef(held);
    Buffer_AddRef(held);
    Buffer_Free(index);
    EXPECT_EQ(Buffer_Get(index), nullptr);
    EXPECT_EQ(Buffer_DetachedCount(), 1);
    // The index is free again; the holders still read their own bytes.
    const int32_t next = Filled(64, 0x11);
    EXPECT_EQ(next, index);
    EXPECT_FALSE(Buffer_IsAt(next, held));
    Buffer_Release(held);
    EXPECT_EQ(held->m_data[63], 0x5A);
    EXPECT_EQ(Buffer_DetachedCount(), 1);
    Buffer_Release(held);
    EXPECT_EQ(Buffer_DetachedCount(), 0);
    // The later buffer was never touched.
    ASSERT_NE(Buffer_Get(next), nullptr);
    EXPECT_EQ(Buffer_Get(next)->m_refCount, 0);
    EXPECT_EQ(Buffer_Get(next)->m_data[0], 0x11);
}

TEST_F(BufferHolders, AnUnheldBufferGoesAtOnceAndAReleaseWithoutAHoldSaysSo) {
    const int32_t index = Filled(8, 1);
    IBuffer* buffer = Buffer_Get(index);
    Buffer_AddRef(buffer);
    Buffer_Release(buffer);
    const std::string console = CaptureStdout([&] { Buffer_Release(buffer); });
    EXPECT_EQ(console, "Decrementing buffer ref count to less than zero\n");
    EXPECT_EQ(buffer->m_refCount, 0);
    Buffer_Free(index);
    EXPECT_EQ(Buffer_Get(index), nullptr);
    EXPECT_EQ(Buffer_DetachedCount(), 0);
}

// The voice-chat pattern: a buffer sound holds the buffer of a networking event; the event's
// clean-up lets go of it, and the sound's release deletes it.
TEST_F(BufferHolders, TheEventCleanUpLetsGoOfAHeldBufferWithoutDeletingIt) {
    const int32_t index = Filled(32, 0x42);
    IBuffer* sound = nullptr;
    g_DuringEvent = [&] {
        sound = Buffer_Get(index);
        Buffer_AddRef(sound);
    };
    PostAsyncEventWithBuffer(-1, index, 68);
    AsyncQueue_Drain();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(Buffer_Get(index), nullptr);
    EXPECT_EQ(sound->m_data[31], 0x42);
    EXPECT_EQ(Buffer_DetachedCount(), 1);
    Buffer_Release(sound);
    EXPECT_EQ(Buffer_DetachedCount(), 0);
}

// The event deletes its buffer and makes another, which takes the index: the clean-up leaves it.
TEST_F(BufferHolders, TheEventCleanUpLeavesALaterBufferAtTheIndex) {
    const int32_t index = Filled(32, 0x42);
    int32_t later = -1;
    g_DuringEvent = [&] {
        Buffer_Free(index);
        later = Filled(32, 0x24);
    };
    PostAsyncEventWithBuffer(-1, index, 68);
    AsyncQueue_Drain();
    ASSERT_EQ(later, index);
    ASSERT_NE(Buffer_Get(later), nullptr);
    EXPECT_EQ(Buffer_Get(later)->m_data[0], 0x24);
}

TEST_F(BufferHolders, EveryBufferHeldOrNotGoesWithTheGame) {
    IBuffer* inTable = Buffer_Get(Filled(16, 1));
    Buffer_AddRef(inTable);
    const int32_t index = Filled(16, 2);
    Buffer_AddRef(Buffer_Get(index));
    Buffer_Free(index);
    EXPECT_EQ(Buffer_DetachedCount(), 1);
    Buffer_FreeAll();
    EXPECT_EQ(Buffer_DetachedCount(), 0);
    EXPECT_EQ(Buffer_GetUsage(nullptr, nullptr), 0);
}

TEST_F(BufferHolders, EveryBufferHasItsOwnIdentity) {
    const int32_t first = Filled(4, 0);
    const uint64_t serial = Buffer_SerialAt(first);
    EXPECT_NE(serial, 0u);
    Buffer_Free(first);
    EXPECT_EQ(Buffer_SerialAt(first), 0u);
    EXPECT_EQ(Filled(4, 0), first);
    EXPECT_NE(Buffer_SerialAt(first), serial);
    EXPECT_EQ(Buffer_SerialAt(-1), 0u);
}

}  // namespace

}  // namespace Buffer_Holders_test
