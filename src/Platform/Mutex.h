// The named recursive mutex behind every lock of the run-time, and a scoped holder for it.
#pragma once
#include <pthread.h>

class Mutex {
public:
    explicit Mutex(const char* name);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool Lock();
    // Takes the lock only when that needs no wait; true when taken.
    bool TryLock();
    void Unlock();
    const char* Name() const { return m_name; }

private:
    pthread_mutex_t m_mutex;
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
