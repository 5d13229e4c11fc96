// The byte ring: copies in at most two pieces (to the end of the storage, then from its start).
#include "Platform/RingBuffer.h"

#include <cstring>

#include "Platform/MemoryManager.h"

// Write and Read each hold the mutex while they clamp the request, copy, and advance their own
// index modulo the size. Equal indexes mean empty, so writing stops one byte short of the read
// index. A size of 0 becomes 1, which keeps the modulo valid but holds nothing.
RingBuffer::RingBuffer(uint64_t size)
    : m_storage(static_cast<uint8_t*>(MM_Alloc(size_t(size > 0 ? size : 1)))), m_size(size > 0 ? size : 1) {}

RingBuffer::~RingBuffer() { MM_Free(m_storage); }

uint64_t RingBuffer::Readable() {
    MutexLock hold(m_mutex);
    return (m_size + m_write - m_read) % m_size;
}

uint64_t RingBuffer::ReadIndex() {
    MutexLock hold(m_mutex);
    return m_read;
}

uint64_t RingBuffer::Write(const void* source, uint64_t n) {
    MutexLock hold(m_mutex);
    // With size 8, read 2 and write 6, room is 3: two bytes go at the end, one at the start, and
    // the write index becomes 1.
    const uint64_t room = (m_size + m_read - m_write - 1) % m_size;
    if (n > room) n = room;
    const uint64_t first = n < m_size - m_write ? n : m_size - m_write;
    std::memcpy(m_storage + m_write, source, size_t(first));
    std::memcpy(m_storage, static_cast<const uint8_t*>(source) + first, size_t(n - first));
    m_write = (m_write + n) % m_size;
    return n;
}

uint64_t RingBuffer::Read(void* destination, uint64_t n) {
    MutexLock hold(m_mutex);
    const uint64_t readable = (m_size + m_write - m_read) % m_size;
    if (n > readable) n = readable;
    const uint64_t first = n < m_size - m_read ? n : m_size - m_read;
    std::memcpy(destination, m_storage + m_read, size_t(first));
    std::memcpy(static_cast<uint8_t*>(destination) + first, m_storage, size_t(n - first));
    m_read = (m_read + n) % m_size;
    return n;
}
