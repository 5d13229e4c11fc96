// A byte ring shared by one writing and one reading thread, guarded by its own mutex. One byte of the
// storage always stays free, so a ring of size n holds at most n - 1 bytes.
#pragma once
#include <cstdint>

#include "Platform/Mutex.h"

class RingBuffer {
public:
    explicit RingBuffer(uint64_t size);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    uint64_t Readable();
    // Bytes written: n is cut to the free space (the rest is dropped).
    uint64_t Write(const void* source, uint64_t n);
    // Bytes read: n is cut to what is readable.
    uint64_t Read(void* destination, uint64_t n);

    uint64_t ReadIndex();

private:
    Mutex m_mutex{"PZRingBufferMutex"};
    uint8_t* m_storage;
    uint64_t m_size;
    uint64_t m_read = 0, m_write = 0;
};
