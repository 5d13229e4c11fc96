// The thread record: start, join, the stop request guarded by its "TermMutex", and a short sleep.
#pragma once
#include "Platform/Mutex.h"
#include <atomic>
#include <cstdint>
#include <pthread.h>

class Thread;
// The entry receives the record; its argument is in `arg`.
using ThreadEntry = void (*)(Thread* thread);

class Thread {
public:
    Thread();
    // A thread still running is asked to stop and joined, so its record never outlives it.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Stores the entry and argument and starts a platform thread with default attributes; false
    // (with `running` cleared and the platform's result in `error`) when it cannot be created.
    // The name and flag are accepted for the callers' documentation.
    bool Start(ThreadEntry entry, void* arg, const char* name, int flag);
    // Waits for the thread to end; nothing happens when it was never started or already joined.
    void Join();
    // The owner's stop request, and the thread's check of it; both under `termMutex`.
    void RequestStop();
    bool StopRequested();

    // Sleeps for less than one second.
    static void SleepMs(int milliseconds);

    pthread_t handle{};
    int32_t error = 0;
    uint8_t stopRequested = 0;
    std::atomic<uint8_t> running{0};
    void* arg = nullptr;
    ThreadEntry entry = nullptr;
    Mutex* termMutex;

private:
    static void* Trampoline(void* record);
    bool m_joinable = false;
};
