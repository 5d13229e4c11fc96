// Thread records over POSIX threads.
#include "Platform/Thread.h"
#include "host/Host_Time.h"

// Start hands the record itself to Trampoline, which runs the stored entry and clears `running`
// once it returns. Stopping is cooperative: unless the entry polls StopRequested and returns, Join
// and the destructor keep waiting.
Thread::Thread() : termMutex(new Mutex("TermMutex")) {}

Thread::~Thread() {
    if (m_joinable) {
        RequestStop();
        Join();
    }
    delete termMutex;
}

void* Thread::Trampoline(void* record) {
    Thread* thread = static_cast<Thread*>(record);
    thread->entry(thread);
    thread->running.store(0);
    return nullptr;
}

bool Thread::Start(ThreadEntry entryFunction, void* argument, const char*, int) {
    if (m_joinable || !entryFunction) return false;
    arg = argument;
    entry = entryFunction;
    // Set before the create call: set afterwards, it could overwrite the 0 Trampoline stores when
    // a short entry has already returned.
    running.store(1);
    error = pthread_create(&handle, nullptr, Trampoline, this);
    if (error != 0) {
        running.store(0);
        return false;
    }
    m_joinable = true;
    return true;
}

void Thread::Join() {
    if (!m_joinable) return;
    pthread_join(handle, nullptr);
    m_joinable = false;
}

void Thread::RequestStop() {
    MutexLock hold(termMutex);
    stopRequested = 1;
}

bool Thread::StopRequested() {
    MutexLock hold(termMutex);
    return stopRequested != 0;
}

void Thread::SleepMs(int milliseconds) { Host_SleepNanoseconds(int64_t(milliseconds) * 1000000); }
