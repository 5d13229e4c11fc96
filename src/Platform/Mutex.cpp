// Sleeping and waking on the lock word of the run-time's Mutex.
#include "Platform/Mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "the futex waits on the lock word itself");

namespace {
void FutexWait(std::atomic<int32_t>* word, int32_t expected) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<int32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
}  // namespace

void Mutex::Wait(int32_t seen) {
    // Whoever takes the lock from here on marks it as having waiters (2), since it cannot tell
    // whether others still sleep: the release that follows then wakes one of them.
    if (seen != 2) seen = m_word.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        FutexWait(&m_word, 2);
        seen = m_word.exchange(2, std::memory_order_acquire);
    }
}

void Mutex::Wake() { FutexWake(&m_word); }
