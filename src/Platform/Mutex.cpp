// Recursive pthread mutex with a name for diagnostics.
#include "Platform/Mutex.h"

// Only the pointer is kept, so the text must outlive the mutex.
Mutex::Mutex(const char* name) : m_name(name) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The holding thread may lock again; two locks then need two unlocks.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

// No thread may still hold the mutex here.
Mutex::~Mutex() { pthread_mutex_destroy(&m_mutex); }

bool Mutex::Lock() { return pthread_mutex_lock(&m_mutex) == 0; }

bool Mutex::TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

void Mutex::Unlock() { pthread_mutex_unlock(&m_mutex); }
