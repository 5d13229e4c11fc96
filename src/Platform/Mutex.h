// The named recursive mutex behind every lock of the run-time, and a scoped holder for it.
#pragma once
#include <atomic>
#include <cstdint>

// Under ThreadSanitizer the lock word is announced as the mutex it is: atomics alone would hide the
// lock-order inversions and stray unlocks it reports for the system's mutexes.
#if defined(__SANITIZE_THREAD__)
#define VANTLE_MUTEX_ANNOUNCED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTLE_MUTEX_ANNOUNCED 1
#endif
#endif
#ifdef VANTLE_MUTEX_ANNOUNCED
#include <sanitizer/tsan_interface.h>
#endif

// A lock word of its own (0 free, 1 held, 2 held with waiters asleep on it) with the recursion kept
// beside it: taking a free lock is one compare-and-swap and letting it go one exchange, with the
// system called only when a thread must sleep or wake one that does. Locks are taken on every
// container built-in and memory-manager block, mostly by a thread that meets no other.
class Mutex {
public:
    explicit Mutex(const char* name) : m_name(name) {
#ifdef VANTLE_MUTEX_ANNOUNCED
        __tsan_mutex_create(this, 0);
#endif
    }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool Lock() {
        const uintptr_t self = ThisThread();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        int32_t free = 0;
        Announce(kPreLock, 0);
        if (!m_word.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) Wait(free);
        Announce(kPostLock, 0);
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }
    // Takes the lock only when that needs no wait; true when taken.
    bool TryLock() {
        const uintptr_t self = ThisThread();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        int32_t free = 0;
        Announce(kPreLock, kTry);
        if (!m_word.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            Announce(kPostLock, kTry | kTryFailed);
            return false;
        }
        Announce(kPostLock, kTry);
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }
    // A thread that does not hold the lock releases nothing.
    void Unlock() {
        if (m_owner.load(std::memory_order_relaxed) != ThisThread()) return;
        if (--m_depth > 0) return;
        m_owner.store(0, std::memory_order_relaxed);
        Announce(kPreUnlock, 0);
        if (m_word.exchange(0, std::memory_order_release) == 2) Wake();
        Announce(kPostUnlock, 0);
    }
    const char* Name() const { return m_name; }

private:
    // A number for the calling thread, unlike any other live thread's: the address of its own
    // thread-local byte. A thread reads its own number in the owner word only while it holds the lock
    // (it wrote it, and writes 0 before it lets go), so relaxed reads of the owner are enough.
    static uintptr_t ThisThread() {
        static thread_local char t_marker;
        return reinterpret_cast<uintptr_t>(&t_marker);
    }
    // The outermost take and release as the sanitizer's mutex events; nothing in other builds.
    enum AnnounceStep { kPreLock, kPostLock, kPreUnlock, kPostUnlock };
#ifdef VANTLE_MUTEX_ANNOUNCED
    static constexpr unsigned kTry = __tsan_mutex_try_lock, kTryFailed = __tsan_mutex_try_lock_failed;
    void Announce(AnnounceStep step, unsigned flags) {
        switch (step) {
            case kPreLock: __tsan_mutex_pre_lock(this, flags); break;
            case kPostLock: __tsan_mutex_post_lock(this, flags, 0); break;
            case kPreUnlock: __tsan_mutex_pre_unlock(this, flags); break;
            case kPostUnlock: __tsan_mutex_post_unlock(this, flags); break;
        }
    }
#else
    static constexpr unsigned kTry = 0, kTryFailed = 0;
    void Announce(AnnounceStep, unsigned) {}
#endif
    // The lock was held (`seen` is what the word held): sleep until it is handed over free.
    void Wait(int32_t seen);
    void Wake();

    std::atomic<int32_t> m_word{0};
    int32_t m_depth = 0;  // read and written by the owner alone
    std::atomic<uintptr_t> m_owner{0};
    const char* m_name;
};

// Holds a mutex for a scope; an exception unwinding through the scope releases it.
class MutexLock {
public:
    explicit MutexLock(Mutex& m) : m_mutex(&m) { m_mutex->Lock(); }
    explicit MutexLock(Mutex* m) : m_mutex(m) { if (m_mutex) m_mutex->Lock(); }
    ~MutexLock() { if (m_mutex) m_mutex->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* m_mutex;
};
